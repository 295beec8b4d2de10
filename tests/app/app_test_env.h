// Test fixtures of the window tests: a private program folder and home folder per test, and
// fakes for everything that would leave the process.
#pragma once

#include <QFile>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

#include "app/main_window.h"
#include "app/screen_widget.h"
#include "app/shell.h"

// Records what would have been opened instead of opening it.
class TRecordingShell : public TShellLauncher {
public:
  void Open(const QString& target) override { opened << target; }
  QStringList opened;
};

// Services of a window under test: message boxes recorded into AWarnings ("caption|text"),
// nothing powered off, no sound played.
inline TMainWindowServices RecordingServices(QStringList& AWarnings) {
  TMainWindowServices s;
  s.showWarning = [&AWarnings](QWidget*, const QString& c, const QString& t) {
    AWarnings << c + "|" + t;
  };
  s.powerOff = [] {};
  s.playSound = [](const QString&) {};
  return s;
}

// Points VARNOSK_HOME, HOME and XDG_RUNTIME_DIR (where the window's hand-off socket lies) at
// fresh temporary folders for its lifetime.
class TTestHome {
public:
  TTestHome() {
    oldHome_ = qgetenv("HOME");
    oldRuntime_ = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")
                      ? std::optional<QByteArray>(qgetenv("XDG_RUNTIME_DIR"))
                      : std::nullopt;
    qputenv("VARNOSK_HOME", program.path().toUtf8());
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  }
  ~TTestHome() {
    qunsetenv("VARNOSK_HOME");
    qputenv("HOME", oldHome_);
    if (oldRuntime_)
      qputenv("XDG_RUNTIME_DIR", *oldRuntime_);
    else
      qunsetenv("XDG_RUNTIME_DIR");
  }
  QString IniPath() const { return program.path() + "/option.ini"; }
  // The environment for the program started as a process on this settings folder, headless.
  QProcessEnvironment ProgramEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VARNOSK_HOME", program.path());
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("SDL_AUDIODRIVER", "dummy");
    return env;
  }
  // Replaces option.ini with AText.
  bool WriteIni(const QByteArray& AText) const {
    QFile ini(IniPath());
    return ini.open(QIODevice::WriteOnly) && ini.write(AText) == AText.size();
  }

  QTemporaryDir program;
  QTemporaryDir home;
  QTemporaryDir runtime;  // made with mode 0700

private:
  QByteArray oldHome_;
  std::optional<QByteArray> oldRuntime_;
};
