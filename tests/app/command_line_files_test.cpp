// Files and folders on the command line, and a later start of the program handing its files to
// the open window.
#include <QDir>
#include <QProcess>
#include <QTest>
#include <QToolButton>

#include "app/app_test_env.h"
#include "app/core/qt_dispatcher.h"
#include "app/file_list_model.h"
#include "app/media_fixtures.h"
#include "app/single_instance.h"
#include "settings/options_dialog.h"

namespace {

struct TFixture {
  TTestHome env;
  TRecordingShell shell;
  QStringList warnings;
  std::unique_ptr<TForm1> w;
  std::unique_ptr<TForm5> options;

  TFixture() {
    QFile ini(env.IniPath());
    ini.open(QIODevice::WriteOnly);
    ini.write("[Options]\nAfter_Done=3\n");
    ini.close();
    TMainWindowServices s;
    s.shell = &shell;
    s.showWarning = [this](QWidget*, const QString& c, const QString& t) {
      warnings << c + "|" + t;
    };
    s.powerOff = [] {};
    s.playSound = [](const QString&) {};
    w = std::make_unique<TForm1>(s);
    options = std::make_unique<TForm5>(w.get());
    w->SetOptionsDialog(options.get());
  }
  QString Media(const QString& name) const { return env.home.path() + "/" + name; }
  QStringList Inputs() const {
    QStringList texts;
    for (int r = 0; r < w->filesModel->rowCount(); ++r)
      texts << w->filesModel->Text(r, fcInputFile);
    return texts;
  }
};

}  // namespace

class CommandLineFilesTest : public QObject {
  Q_OBJECT

private slots:
  // Files in their order; a folder adds its own media files as "添加整个目录" does.
  void filesAndFoldersLandInTheList() {
    TFixture f;
    QVERIFY(QDir().mkpath(f.Media("folder/sub")));
    QVERIFY(MakeTone(f.Media("first.wav")));
    QVERIFY(MakeTone(f.Media("folder/b.wav")));
    QVERIFY(MakeTone(f.Media("folder/a.wav")));
    QVERIFY(WriteText(f.Media("folder/notes.txt")));
    QVERIFY(MakeTone(f.Media("folder/sub/deep.wav")));
    QVERIFY(MakeTone(f.Media("last.wav")));
    f.w->AddCommandLinePaths({f.Media("first.wav"), f.Media("folder"), f.Media("last.wav")});
    QCOMPARE(f.Inputs(), QStringList({f.Media("first.wav"), f.Media("folder/b.wav"),
                                      f.Media("folder/a.wav"), f.Media("last.wav")}));
  }

  // Paths that arrive during a run wait for it to end, then are added.
  void pathsDuringARunWaitForItsEnd() {
    TQtDispatcher dispatcher;
    TFixture f;
    QVERIFY(MakeClip(f.Media("clip.avi"), 2.0));
    QVERIFY(MakeTone(f.Media("later.wav")));
    f.w->AddCommandLinePaths({f.Media("clip.avi")});
    QCOMPARE(f.Inputs().size(), 1);
    f.w->btnStartClick();  // the run's end is handled on this thread, so it cannot end yet
    QVERIFY(!f.w->btnAdd->isEnabled());
    f.w->AddCommandLinePaths({f.Media("later.wav")});
    QCOMPARE(f.Inputs().size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(f.w->RunEnded(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(f.Inputs(), QStringList({f.Media("clip.avi"), f.Media("later.wav")}),
                              5000);
  }

  // A second start of the real program with files gives them to this window and ends; so does
  // a third one, whose files join the list.
  void laterStartsHandTheirFilesToTheWindow() {
    TFixture f;
    TSingleInstance instance;
    QVERIFY(instance.Listen());
    f.w->AttachSingleInstance(instance);
    QVERIFY(MakeTone(f.Media("a.wav")));
    QVERIFY(MakeTone(f.Media("b.wav")));
    QVERIFY(MakeTone(f.Media("c.wav")));
    const QStringList starts[] = {{f.Media("a.wav"), f.Media("b.wav")}, {f.Media("c.wav")}};
    QStringList expected;
    for (const QStringList& files : starts) {
      QProcess second;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("QT_QPA_PLATFORM", "offscreen");
      second.setProcessEnvironment(env);
      second.start(VARNOSK_BINARY, files);
      QVERIFY(second.waitForStarted());
      // This window must keep answering while the second start waits for it.
      QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 30000);
      QCOMPARE(second.exitStatus(), QProcess::NormalExit);
      QCOMPARE(second.exitCode(), 0);
      expected += files;
      QTRY_COMPARE_WITH_TIMEOUT(f.Inputs(), expected, 10000);
    }
  }

  // The command-line modes do their own work while a window is open.
  void commandLineModesNeverHandOff() {
    TFixture f;
    TSingleInstance instance;
    QVERIFY(instance.Listen());
    f.w->AttachSingleInstance(instance);
    QVERIFY(MakeTone(f.Media("a.wav")));
    QProcess batch;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    batch.setProcessEnvironment(env);
    batch.start(VARNOSK_BINARY,
                {"--batch", "--format", "100", "--out", f.Media("out"), f.Media("a.wav")});
    QTRY_COMPARE_WITH_TIMEOUT(batch.state(), QProcess::NotRunning, 60000);
    QCOMPARE(batch.exitCode(), 0);
    QVERIFY(QFileInfo::exists(f.Media("out/a.mp3")));
    QTest::qWait(200);
    QCOMPARE(f.Inputs(), QStringList());
  }

  // Another settings folder is another window: nothing answers there.
  void anotherSettingsFolderHasItsOwnWindow() {
    TFixture f;
    TSingleInstance instance;
    QVERIFY(instance.Listen());
    const QString name = TSingleInstance::ServerName();
    QTemporaryDir other;
    qputenv("VARNOSK_HOME", other.path().toUtf8());
    QVERIFY(TSingleInstance::ServerName() != name);
    QVERIFY(!TSingleInstance::HandOff({f.Media("x.wav")}, 1000));
    qputenv("VARNOSK_HOME", f.env.program.path().toUtf8());
    QCOMPARE(TSingleInstance::ServerName(), name);
  }
};

QTEST_MAIN(CommandLineFilesTest)
#include "command_line_files_test.moc"
