// The application object's set-up at start: its name, version, help file and icon, and the
// interface language: the program's own texts and Qt's (dialog labels, standard buttons).
#pragma once

#include <QLocale>

#include "settings/settings_file.h"

class QCoreApplication;

// Chinese or English: "system" is English unless ALocale is Chinese.
TInterfaceLanguage ResolveInterfaceLanguage(TInterfaceLanguage AChoice, const QLocale& ALocale);

// Names the application "Varnosk" (no display name is set: Qt would append one to every other
// window's caption) and installs the translations of the language option.ini names (replacing
// those of an earlier call): for Chinese, the program's own texts as they are and Qt's Chinese
// translations; for English, the program's English translation and Qt's own English texts.
// Returns false when a translation was not found; the texts it would have changed stay as
// they are. AWindowIcon: the windows of a QApplication get the program's icon (its seven sizes
// are drawn now); a batch, which shows none, goes without, as do the modes that only print
// (help, the format list), which run on a QCoreApplication.
bool SetUpApplication(QCoreApplication& AApplication, bool AWindowIcon = true);
