#include "app/app_setup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "app/about_box.h"
#include "media/base/ffutils.h"

bool SetUpApplication(QApplication& AApplication) {
  QApplication::setApplicationName("Varnosk");
  QApplication::setApplicationVersion(VarnoskVersion());
  AApplication.setProperty("helpFile", "help.chm");
  // Qt's catalogue from the system's Qt, or one shipped beside the program.
  auto* translator = new QTranslator(&AApplication);
  const QString name = "qtbase_zh_CN";
  if (!translator->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      !translator->load(name, QString::fromStdString(ExeFolder()) + "translations")) {
    delete translator;
    return false;
  }
  QApplication::installTranslator(translator);
  return true;
}
