#include "app/app_setup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "app/about_box.h"
#include "app/icons.h"
#include "media/base/ffutils.h"

bool SetUpApplication(QApplication& AApplication) {
  QApplication::setApplicationName("Varnosk");
  QApplication::setApplicationVersion(VarnoskVersion());
  AApplication.setProperty("helpFile", "help.chm");
  QApplication::setWindowIcon(ProgramIcon());
  // Qt's catalogue from the system's Qt, or one shipped with the program.
  auto* translator = new QTranslator(&AApplication);
  const QString name = "qtbase_zh_CN";
  if (!translator->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      !translator->load(name, QString::fromStdString(DataFolder()) + "translations")) {
    delete translator;
    return false;
  }
  QApplication::installTranslator(translator);
  return true;
}
