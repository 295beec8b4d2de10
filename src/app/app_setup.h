// The application object's set-up at start: its name, version and help file, and Qt's own texts
// (dialog labels, standard buttons) in Chinese.
#pragma once

class QApplication;

// Names the application "Varnosk" (no display name is set: Qt would append one to every other
// window's caption) and installs Qt's Chinese translations. Returns false when they were not
// found; the program then runs with Qt's English texts.
bool SetUpApplication(QApplication& AApplication);
