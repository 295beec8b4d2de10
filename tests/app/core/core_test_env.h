// Fixtures of the application core's tests: a private settings and home folder per test, the
// files the process holds open, a core whose list is checked without any widget.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include "app/core/add_controller.h"
#include "app/core/app_core.h"
#include "app/media_fixtures.h"
#include "app/open_files.h"

// Points VARNOSK_HOME and HOME at fresh temporary folders for its lifetime; media files go to
// Media(), outputs to Out().
class TCoreHome {
public:
  TCoreHome() {
    oldHome_ = qgetenv("HOME");
    qputenv("VARNOSK_HOME", program.path().toUtf8());
    qputenv("HOME", home.path().toUtf8());
    QDir().mkpath(Media(""));
    QDir().mkpath(Out());
  }
  ~TCoreHome() {
    qunsetenv("VARNOSK_HOME");
    qputenv("HOME", oldHome_);
  }
  QString Media(const QString& AName) const { return home.path() + "/media/" + AName; }
  QString Out() const { return home.path() + "/out"; }

  QTemporaryDir program;
  QTemporaryDir home;

private:
  QByteArray oldHome_;
};

// A core as an application makes it: its output folder set, adds prepared, the format chosen.
struct TCoreFixture {
  explicit TCoreFixture(int ACategory = 0, int AFormat = 0) {
    core.SetOutputFolder(home.Out());
    core.Adder().SetChoiceSource([this] { return choice; });
    choice = DefaultAddChoice(ACategory, AFormat);
  }
  // Adds AName of the media folder; the result of the add.
  TAddController::TAddResult Add(const QString& AName) {
    if (!core.Adder().Prepare())
      return TAddController::arFailed;
    return core.Adder().AddFile(home.Media(AName));
  }
  const TConversionRow& Row(int ARow) const { return core.List().Row(ARow); }
  int Rows() const { return core.List().Count(); }

  TCoreHome home;
  TAppCore core;
  TAddChoice choice;
};
