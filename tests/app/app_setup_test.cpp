// Start-up of the application object: the captions the windows really show, and Qt's own
// dialog and message-box texts in Chinese.
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <functional>
#include <map>

#include "app/about_box.h"
#include "app/app_setup.h"
#include "app/app_test_env.h"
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
    QCOMPARE(w.OpenDialog->windowTitle(), QString("打开文件"));
    QCOMPARE(w.OpenMultiDialog->windowTitle(), QString("打开文件"));
  }
};

QTEST_MAIN(AppSetupTest)
#include "app_setup_test.moc"
