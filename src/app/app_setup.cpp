/*
 * Sets the application's name, version, help-file property and optional window icon, then installs
 * one translator for the interface language. Install tags each translator it creates with a fixed
 * object name and parents it to the application. That lets SetUpApplication find and delete the
 * previous call's translators before installing the new one, so repeated calls do not stack
 * catalogues.
 */
#include "app/app_setup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "app/about_box.h"
#include "app/icons.h"
#include "media/base/ffutils.h"

namespace {

// The translators this set-up installed, so a later call replaces them.
constexpr char kTranslatorName[] = "varnosk-translator";

// The folders are tried in order and the first that loads is installed. On failure the translator
// is deleted, so findChildren never meets one that was not installed.
bool Install(QCoreApplication& AApplication, const QString& AName, const QStringList& AFolders) {
  auto* translator = new QTranslator(&AApplication);
  translator->setObjectName(kTranslatorName);
  for (const QString& folder : AFolders)
    if (translator->load(AName, folder)) {
      QCoreApplication::installTranslator(translator);
      return true;
    }
  delete translator;
  return false;
}

}  // namespace

// Any Chinese locale, whatever its script or country, resolves System to Chinese, and every other
// locale resolves it to English.
TInterfaceLanguage ResolveInterfaceLanguage(TInterfaceLanguage AChoice, const QLocale& ALocale) {
  if (AChoice != TInterfaceLanguage::System)
    return AChoice;
  return ALocale.language() == QLocale::Chinese ? TInterfaceLanguage::Chinese
                                                : TInterfaceLanguage::English;
}

bool SetUpApplication(QCoreApplication& AApplication, bool AWindowIcon) {
  Q_INIT_RESOURCE(translations);  // the program's compiled translations, in this library
  QCoreApplication::setApplicationName("Varnosk");
  QCoreApplication::setApplicationVersion(VarnoskVersion());
  AApplication.setProperty("helpFile", "help.chm");
  // The cast limits the window icon to a QApplication; a plain QCoreApplication has no windows.
  if (AWindowIcon && qobject_cast<QApplication*>(&AApplication))
    QApplication::setWindowIcon(ProgramIcon());

  for (QTranslator* old : AApplication.findChildren<QTranslator*>(kTranslatorName)) {
    QCoreApplication::removeTranslator(old);
    delete old;
  }
  const TInterfaceLanguage language =
      ResolveInterfaceLanguage(ReadInterfaceLanguage(), QLocale::system());
  if (language == TInterfaceLanguage::English) {
    return Install(AApplication, "varnosk_en", {":/translations"});
  }
  // Qt's catalogue from the system's Qt, or one shipped with the program.
  return Install(AApplication, "qtbase_zh_CN",
                 {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                  QString::fromStdString(DataFolder()) + "translations"});
}
