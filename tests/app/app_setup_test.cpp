// Start-up of the application object: the captions the windows really show, and Qt's own
// dialog and message-box texts in Chinese.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>

#include <functional>
#include <map>

#include "app/about_box.h"
#include "app/app_setup.h"
#include "app/app_test_env.h"
#include "app/edit_dialog.h"
#include "app/file_list_model.h"
#include "settings/options_dialog.h"

namespace {

// The texts of a dialog's labels and buttons, each once.
QStringList TextsOf(const QWidget* ADialog) {
  QStringList texts;
  for (const QLabel* l : ADialog->findChildren<QLabel*>())
    if (!l->text().isEmpty() && !texts.contains(l->text()))
      texts << l->text();
  for (const QAbstractButton* b : ADialog->findChildren<QAbstractButton*>())
    if (!b->text().isEmpty() && !texts.contains(b->text()))
      texts << b->text();
  return texts;
}

// Runs AOpen, which shows a modal dialog, and returns that dialog's caption and texts as it
// showed them; the dialog is closed with Escape.
QStringList ShownModal(const std::function<void()>& AOpen, QString* ACaption) {
  QStringList texts;
  QTimer::singleShot(0, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog)
      return;
    *ACaption = dialog->windowTitle();
    if (dialog->windowHandle())
      *ACaption += "|" + dialog->windowHandle()->title();
    texts = TextsOf(dialog);
    QTest::keyClick(dialog, Qt::Key_Escape);
  });
  AOpen();
  return texts;
}

// The texts of AWindow's shown labels, buttons, lists, group boxes and list headers that do not
// fit their place: each as "text (needs N, has M)".
QStringList CutTexts(QWidget* AWindow) {
  QStringList cut;
  auto check = [&](const QString& AText, int ANeeds, int AHas) {
    if (!AText.isEmpty() && ANeeds > AHas)
      cut << QString("%1 (needs %2, has %3)").arg(AText).arg(ANeeds).arg(AHas);
  };
  for (QLabel* l : AWindow->findChildren<QLabel*>())
    if (l->isVisible() && !l->wordWrap() && l->pixmap().isNull() && l->objectName() != "lblStatus")
      check(l->text(), l->fontMetrics().horizontalAdvance(l->text()), l->contentsRect().width());
  for (QAbstractButton* b : AWindow->findChildren<QAbstractButton*>())
    if (b->isVisible() && !b->text().isEmpty())
      check(b->text(), b->sizeHint().width(), b->width());
  for (QGroupBox* g : AWindow->findChildren<QGroupBox*>())
    if (g->isVisible())
      check(g->title(), g->fontMetrics().horizontalAdvance(g->title()) + 16, g->width());
  for (QComboBox* c : AWindow->findChildren<QComboBox*>()) {
    if (!c->isVisible() || c->currentText().isEmpty())
      continue;
    QStyleOptionComboBox option;
    option.initFrom(c);
    option.currentText = c->currentText();
    option.currentIcon = c->itemIcon(c->currentIndex());
    option.iconSize = c->iconSize();
    const QRect field =
        c->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, c);
    const int icon = option.currentIcon.isNull() ? 0 : option.iconSize.width() + 4;
    check(c->currentText(), c->fontMetrics().horizontalAdvance(c->currentText()) + icon,
          field.width());
  }
  for (QTreeView* t : AWindow->findChildren<QTreeView*>()) {
    QHeaderView* h = t->header();
    if (!t->isVisible())
      continue;
    for (int s = 0; s < h->count(); ++s)
      if (!h->isSectionHidden(s)) {
        const QString text = t->model()->headerData(s, Qt::Horizontal).toString();
        check(text, h->fontMetrics().horizontalAdvance(text) + 12, h->sectionSize(s));
      }
  }
  return cut;
}

// With VARNOSK_SCREENSHOTS naming a folder, AWidget's picture as it shows goes there as
// AName.png (to look at the windows as a user's screen shows them, for example on a screen of
// scale 1.5 given to the offscreen platform's configfile).
void SaveScreenshot(QWidget* AWidget, const QString& AName) {
  const QString folder = qEnvironmentVariable("VARNOSK_SCREENSHOTS");
  if (!folder.isEmpty())
    AWidget->grab().save(folder + "/" + AName + ".png");
}

}  // namespace

class AppSetupTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() { QVERIFY(SetUpApplication(*qApp)); }

  void applicationNamesAndNoDisplayNameToAppend() {
    QCOMPARE(QApplication::applicationName(), QString("Varnosk"));
    QCOMPARE(qApp->property("helpFile").toString(), QString("help.chm"));
    // No display name of its own: it follows the application name, so Qt appends nothing to
    // the windows' captions.
    QApplication::setApplicationName("Other");
    QCOMPARE(QApplication::applicationDisplayName(), QString("Other"));
    QApplication::setApplicationName("Varnosk");
  }

  // The windows and dialogs of the program, shown as the user reaches them (the dialogs are
  // the real ones of the window's desktop services): their captions and Qt's texts in them.
  void dialogsShowTheirCaptionsAndChineseTexts_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("texts");
    const QStringList open{"查找范围：", "文件名称(&N)：", "文件类型：", "打开(&O)", "取消"};
    const QStringList folder{"查找范围：", "目录：", "选择(&C)", "取消"};
    QTest::newRow("添加一个文件") << "add one"
                                  << "打开文件" << open;
    QTest::newRow("添加多个文件") << "add many"
                                  << "打开文件" << open;
    QTest::newRow("添加整个目录") << "add folder"
                                  << "选择目录" << folder;
    QTest::newRow("浏览...") << "browse"
                             << "选择输出目录" << folder;
    QTest::newRow("删除 without a selection")
        << "remove"
        << "提示" << QStringList{"请先选择您需要删除的项目！", "确定"};
  }

  void dialogsShowTheirCaptionsAndChineseTexts() {
    QFETCH(QString, command);
    QFETCH(QString, caption);
    QFETCH(QStringList, texts);
    TTestHome env;
    TForm1 w;  // the desktop's dialogs and message boxes
    w.show();
    const std::map<QString, std::function<void()>> commands{
        {"add one", [&] { w.btnAddClick(); }},   {"add many", [&] { w.AddMultipleFiles(); }},
        {"add folder", [&] { w.AddFolder(); }},  {"browse", [&] { w.btnBrowse->click(); }},
        {"remove", [&] { w.btnRemoveClick(); }},
    };
    QString shown;
    const QStringList shownTexts = ShownModal(commands.at(command), &shown);
    QCOMPARE(shown, caption + "|" + caption);
    for (const QString& t : texts)
      QVERIFY2(shownTexts.contains(t), qPrintable(shownTexts.join(", ")));
    for (const char* english : {"Look in:", "File &name:", "Files of type:", "&Open", "Cancel",
                                "&Choose", "Directory:", "OK"})
      QVERIFY2(!shownTexts.contains(english), english);
  }

  // A 1366x768 screen at a scale of 1.5 leaves about 911x480 for a window below a panel: the
  // window and the options dialog fit it, and at that size every text they show stands whole,
  // in Chinese and in English. The window is resizable and its list takes what it grows by.
  void textsStandWholeOnASmallScreen_data() {
    QTest::addColumn<int>("language");
    QTest::newRow("中文") << int(TInterfaceLanguage::Chinese);
    QTest::newRow("English") << int(TInterfaceLanguage::English);
  }
  void textsStandWholeOnASmallScreen() {
    QFETCH(int, language);
    TTestHome env;
    QVERIFY(SaveInterfaceLanguage(TInterfaceLanguage(language)));
    QVERIFY(SetUpApplication(*qApp));
    const QSize room(911, 480);
    {
      TForm1 w;
      TForm5 options(&w);
      w.SetOptionsDialog(&options);
      w.show();
      QVERIFY(QTest::qWaitForWindowExposed(&w));
      QVERIFY(w.minimumSize() != w.maximumSize());
      QVERIFY2(
          w.minimumSizeHint().width() <= room.width() &&
              w.minimumSizeHint().height() <= room.height(),
          qPrintable(
              QString("%1x%2").arg(w.minimumSizeHint().width()).arg(w.minimumSizeHint().height())));
      w.resize(room);
      QTest::qWait(50);
      QVERIFY2(CutTexts(&w).isEmpty(), qPrintable(CutTexts(&w).join("; ")));
      SaveScreenshot(&w, QString("window-%1").arg(language));
      // Every category's first format, and the option lists of a video format.
      for (int c = 0; c < w.bsSkinOfficeComboBox2->count(); ++c) {
        w.SelectCategory(c);
        QVERIFY2(CutTexts(&w).isEmpty(), qPrintable(CutTexts(&w).join("; ")));
      }
      const int listHeight = w.lvFiles->height(), listWidth = w.lvFiles->width();
      w.resize(1300, 900);
      QTest::qWait(50);
      QVERIFY(w.lvFiles->height() >= listHeight + 300);
      QVERIFY(w.lvFiles->width() >= listWidth + 300);
      options.show();
      QVERIFY(QTest::qWaitForWindowExposed(&options));
      QVERIFY2(options.width() <= room.width() && options.height() <= room.height(),
               qPrintable(QString("%1x%2").arg(options.width()).arg(options.height())));
      QVERIFY2(CutTexts(&options).isEmpty(), qPrintable(CutTexts(&options).join("; ")));
      SaveScreenshot(&options, QString("options-%1").arg(language));
      // The edit dialog, each of its pages.
      TInputTracks tracks;
      tracks.Audio << TInputTrack{1, "chi", "Director's commentary", "aac", 6, false};
      TEditDialog edits(&w, TRowEdits{}, QString(), tracks, 3);
      edits.show();
      QVERIFY(QTest::qWaitForWindowExposed(&edits));
      QVERIFY2(edits.width() <= room.width() && edits.height() <= room.height(),
               qPrintable(QString("%1x%2").arg(edits.width()).arg(edits.height())));
      for (int page = 0; page < edits.Tabs()->count(); ++page) {
        edits.Tabs()->setCurrentIndex(page);
        QTest::qWait(20);
        QVERIFY2(CutTexts(&edits).isEmpty(), qPrintable(CutTexts(&edits).join("; ")));
        SaveScreenshot(&edits, QString("edit-%1-page%2").arg(language).arg(page));
      }
    }
    QVERIFY(SaveInterfaceLanguage(TInterfaceLanguage::Chinese));
    QVERIFY(SetUpApplication(*qApp));
  }

  // Chosen in option.ini (the options dialog writes it): the window, its dialogs and Qt's own
  // texts in English; back to Chinese, the original texts exactly.
  void englishInterface() {
    TTestHome env;
    QVERIFY(SaveInterfaceLanguage(TInterfaceLanguage::English));
    QVERIFY(SetUpApplication(*qApp));
    {
      TForm1 w;
      TForm5 options(&w);
      w.show();
      QStringList menus;
      for (QAction* a : w.menuBar()->actions())
        menus << a->text();
      QCOMPARE(menus, QStringList({"File", "Edit", "Actions", "Help"}));
      QCOMPARE(w.actAddOne->text(), QString("Add a file"));
      QCOMPARE(w.btnStart->text(), QString("Start"));
      QCOMPARE(w.lvFiles->model()->headerData(0, Qt::Horizontal).toString(), QString("Input file"));
      // The catalogue as the lists show it; the catalogue's own texts stay behind the entries.
      QCOMPARE(w.bsSkinOfficeComboBox2->itemText(0), QString("Common audio"));
      QCOMPARE(w.bsSkinOfficeComboBox1->currentText(), QString("MP3 - MPEG Layer-3 audio (*.mp3)"));
      w.SelectCategory(1);
      QCOMPARE(w.bsSkinComboBox1->itemText(0), QString("Keep the original size"));
      QCOMPARE(w.bsSkinComboBox1->itemData(0).toString(), QString("保持原分辨率"));
      QCOMPARE(options.windowTitle(), QString("Options"));
      QCOMPARE(options.OkButton()->text(), QString("OK"));
      QString shown;
      const QStringList texts = ShownModal([&] { w.btnAddClick(); }, &shown);
      QCOMPARE(shown, QString("Open File|Open File"));
      for (const char* english : {"Look in:", "File &name:", "Files of type:", "&Open", "Cancel"})
        QVERIFY2(texts.contains(english), qPrintable(texts.join(", ")));
      QCOMPARE(w.OpenFileDialog(false)->nameFilters().value(0), QString("All files (*.*)"));
      const QStringList box = ShownModal([&] { w.btnRemoveClick(); }, &shown);
      QCOMPARE(shown, QString("Note|Note"));
      QVERIFY2(
          box.contains("Please select the items you want to remove first!") && box.contains("OK"),
          qPrintable(box.join(", ")));
    }
    QVERIFY(SaveInterfaceLanguage(TInterfaceLanguage::Chinese));
    QVERIFY(SetUpApplication(*qApp));
    TForm1 w;
    QCOMPARE(w.menuBar()->actions().value(0)->text(), QString("文件"));
    QCOMPARE(w.actAddOne->text(), QString("添加一个文件"));
  }

  // The options dialog's list keeps the choice in option.ini.
  void languageChosenInTheOptionsDialog() {
    TTestHome env;
    TForm5 options;
    QCOMPARE(options.LanguageList()->currentText(), QString("中文"));
    QCOMPARE(options.LanguageList()->count(), 3);
    QTest::keyClick(options.LanguageList(), Qt::Key_Down);  // the entry below "中文"
    QTest::mouseClick(options.OkButton(), Qt::LeftButton);
    QCOMPARE(ReadInterfaceLanguage(), TInterfaceLanguage::English);
    TForm5 again;
    QCOMPARE(again.LanguageList()->currentText(), QString("English"));
  }

  void systemLanguageFollowsTheLocale_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("chinese");
    QTest::newRow("zh_CN") << "zh_CN" << true;
    QTest::newRow("zh_TW") << "zh_TW" << true;
    QTest::newRow("en_US") << "en_US" << false;
    QTest::newRow("de_DE") << "de_DE" << false;
  }

  void systemLanguageFollowsTheLocale() {
    QFETCH(QString, locale);
    QFETCH(bool, chinese);
    QCOMPARE(ResolveInterfaceLanguage(TInterfaceLanguage::System, QLocale(locale)),
             chinese ? TInterfaceLanguage::Chinese : TInterfaceLanguage::English);
    QCOMPARE(ResolveInterfaceLanguage(TInterfaceLanguage::Chinese, QLocale(locale)),
             TInterfaceLanguage::Chinese);
    QCOMPARE(ResolveInterfaceLanguage(TInterfaceLanguage::English, QLocale(locale)),
             TInterfaceLanguage::English);
  }

  void windowCaptions() {
    TTestHome env;
    TForm1 w;
    TAboutBox about(&w);
    TForm5 options(&w);
    for (QWidget* window : std::initializer_list<QWidget*>{&w, &about, &options})
      window->show();
    QCOMPARE(w.windowTitle(), QString("Varnosk"));
    QCOMPARE(options.windowTitle(), QString("选项"));
    QCOMPARE(options.windowHandle()->title(), QString("选项"));
    QCOMPARE(about.windowTitle(), QString("关于软件"));
    QCOMPARE(w.OpenFileDialog(false)->windowTitle(), QString("打开文件"));
    QCOMPARE(w.OpenFileDialog(true)->windowTitle(), QString("打开文件"));
  }
};

QTEST_MAIN(AppSetupTest)
#include "app_setup_test.moc"
