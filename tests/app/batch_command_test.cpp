// `varnosk --batch`: usage errors, a folder and files converted, failures reported.
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include "app/app_test_env.h"
#include "app/batch_command.h"
#include "app/core/qt_dispatcher.h"
#include "app/media_fixtures.h"

class BatchCommandTest : public QObject {
  Q_OBJECT

private slots:
  void init() {
    env_ = std::make_unique<TTestHome>();
    QFile ini(env_->IniPath());
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Options]\nAfter_Done=3\n");  // no completion action from a test
  }
  void cleanup() { env_.reset(); }

  void badUsage_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no format") << QStringList{"a.avi"};
    QTest::newRow("unknown format") << QStringList{"--format", "199", "a.avi"};
    QTest::newRow("format not a number") << QStringList{"--format", "mp3", "a.avi"};
    QTest::newRow("no files") << QStringList{"--format", "100"};
    QTest::newRow("short option code")
        << QStringList{"--format", "100", "--options", "0000", "a.avi"};
    QTest::newRow("option entry outside the list")
        << QStringList{"--format", "100", "--options", "990000000000", "a.avi"};
    QTest::newRow("threads zero") << QStringList{"--format", "100", "--threads", "0", "a.avi"};
    QTest::newRow("threads 20") << QStringList{"--format", "100", "--threads", "20", "a.avi"};
    QTest::newRow("unknown option") << QStringList{"--format", "100", "--fast", "a.avi"};
    QTest::newRow("missing value") << QStringList{"a.avi", "--out"};
    QTest::newRow("list that does not exist")
        << QStringList{"--format", "100", "--list", "/nonexistent/list.txt"};
    QTest::newRow("list without a name") << QStringList{"--format", "100", "--list"};
    QTest::newRow("progress kind not json")
        << QStringList{"--format", "100", "--progress", "xml", "a.avi"};
  }

  void badUsage() {
    QFETCH(QStringList, arguments);
    QCOMPARE(RunBatchCommand(arguments), 2);
  }

  void convertsAFolderAndFiles() {
    TQtDispatcher dispatcher;
    const QString in = env_->home.path() + "/in", out = env_->home.path() + "/out";
    QVERIFY(QDir().mkpath(in + "/sub"));
    QVERIFY(MakeClip(in + "/a.avi"));
    QVERIFY(MakeTone(in + "/b.wav"));
    QVERIFY(MakeClip(in + "/d.avi"));
    QVERIFY(WriteText(in + "/notes.txt"));
    QVERIFY(MakeClip(in + "/sub/deep.avi"));
    QVERIFY(MakeTone(env_->home.path() + "/c.wav"));
    QCOMPARE(RunBatchCommand({"--format", "100", "--out", out, "--threads", "2", in,
                              env_->home.path() + "/c.wav"}),
             0);
    QStringList made = QDir(out).entryList(QDir::Files);
    made.sort();
    QCOMPARE(made, QStringList({"a.mp3", "b.mp3", "c.mp3", "d.mp3"}));
    for (const QString& name : made)  // sound only, also from a video input
      QCOMPARE(ProbeCodecs(out + "/" + name), QString("mp3"));
    // The same folder into a video format and a lossless sound format.
    QCOMPARE(RunBatchCommand({"--format", "200", "--out", out + "/video", in + "/a.avi"}), 0);
    const QStringList video = QDir(out + "/video").entryList(QDir::Files);
    QCOMPARE(video.size(), 1);
    QCOMPARE(ProbeCodecs(out + "/video/" + video.first()).count(','), 1);  // picture and sound
    QCOMPARE(RunBatchCommand({"--format", "110", "--out", out + "/flac", in + "/b.wav"}), 0);
    QCOMPARE(ProbeCodecs(out + "/flac/b.flac"), QString("flac"));
  }

  void aFileThatCannotBeAddedFailsTheBatch() {
    TQtDispatcher dispatcher;
    const QString out = env_->home.path() + "/out";
    QVERIFY(MakeTone(env_->home.path() + "/c.wav"));
    QVERIFY(WriteText(env_->home.path() + "/notes.txt"));
    QCOMPARE(RunBatchCommand({"--format", "100", "--out", out, env_->home.path() + "/c.wav",
                              env_->home.path() + "/notes.txt"}),
             1);
    QVERIFY(QFileInfo::exists(out + "/c.mp3"));  // the good file is still converted
  }

  // The paths of a list file and of standard input join those of the command line; empty
  // lines and CRLF endings are allowed.
  void listFileAndStandardInput() {
    TQtDispatcher dispatcher;
    const QString home = env_->home.path(), out = home + "/out";
    QVERIFY(MakeTone(home + "/one.wav"));
    QVERIFY(MakeTone(home + "/two words.wav"));
    QVERIFY(MakeTone(home + "/three.wav"));
    QVERIFY(WriteText(home + "/list.txt",
                      (home + "/one.wav\r\n\n" + home + "/two words.wav\n").toUtf8()));
    QCOMPARE(RunBatchCommand({"--format", "100", "--out", out, "--list", home + "/list.txt",
                              home + "/three.wav"}),
             int(kBatchConverted));
    QStringList made = QDir(out).entryList(QDir::Files);
    made.sort();
    QCOMPARE(made, QStringList({"one.mp3", "three.mp3", "two words.mp3"}));

    QProcess varnosk;
    varnosk.setProcessEnvironment(Environment());
    varnosk.start(VARNOSK_BINARY,
                  {"--batch", "--format", "110", "--out", out + "/flac", "--list", "-"});
    QVERIFY(varnosk.waitForStarted());
    varnosk.write((home + "/one.wav\n" + home + "/three.wav\n").toUtf8());
    varnosk.closeWriteChannel();
    QVERIFY(varnosk.waitForFinished(120000));
    QCOMPARE(varnosk.exitCode(), int(kBatchConverted));
    QCOMPARE(ProbeCodecs(out + "/flac/one.flac"), QString("flac"));
    QCOMPARE(ProbeCodecs(out + "/flac/three.flac"), QString("flac"));
  }

  // Run from a terminal with no display (a server, ssh, cron), with no Qt platform chosen or
  // with one that does not exist: the batch asks for no window system at all, converts and
  // prints its lines to the end.
  void runsWithoutADisplay_data() {
    QTest::addColumn<QString>("platform");  // empty: none chosen
    QTest::newRow("none chosen") << QString();
    QTest::newRow("one that does not exist") << QString("no-such-platform");
  }
  void runsWithoutADisplay() {
    QFETCH(QString, platform);
    const QString home = env_->home.path(), out = home + "/out";
    QVERIFY(MakeTone(home + "/one.wav"));
    QVERIFY(MakeClip(home + "/two.avi"));
    QProcessEnvironment env = Environment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
      env.remove(name);
    if (!platform.isEmpty())
      env.insert("QT_QPA_PLATFORM", platform);
    QProcess varnosk;
    varnosk.setProcessEnvironment(env);
    varnosk.start(VARNOSK_BINARY, {"--batch", "--format", "200", "--out", out, home + "/one.wav",
                                   home + "/two.avi"});
    QVERIFY(varnosk.waitForFinished(120000));
    QCOMPARE(varnosk.exitStatus(), QProcess::NormalExit);
    QCOMPARE(varnosk.exitCode(), int(kBatchConverted));
    const QStringList lines =
        QString::fromLocal8Bit(varnosk.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines, QStringList({home + "/one.wav -> " + out + "/one.avi: 100%",
                                 home + "/two.avi -> " + out + "/two.avi: 100%"}));
    QCOMPARE(ProbeCodecs(out + "/two.avi").count(','), 1);  // picture and sound
  }

  // --progress json: every line of standard output is one JSON object; progress reports while
  // a row converts, one record per ended row, a failed record for a file that was not added.
  void progressAsJsonLines() {
    const QString home = env_->home.path(), out = home + "/out";
    QVERIFY(MakeClip(home + "/a.avi", 3.0));
    QVERIFY(WriteText(home + "/notes.txt"));
    QProcess varnosk;
    varnosk.setProcessEnvironment(Environment());
    varnosk.start(VARNOSK_BINARY, {"--batch", "--format", "200", "--out", out, "--progress", "json",
                                   home + "/a.avi", home + "/notes.txt"});
    QVERIFY(varnosk.waitForFinished(120000));
    QCOMPARE(varnosk.exitCode(), int(kBatchSomeFailed));
    QList<QJsonObject> converting, ended;
    const QList<QByteArray> lines = varnosk.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
      if (line.isEmpty())
        continue;
      QJsonParseError error;
      const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
      QVERIFY2(error.error == QJsonParseError::NoError && doc.isObject(), line.constData());
      const QJsonObject o = doc.object();
      for (const char* key : {"input", "output", "percent", "time", "size", "state", "error"})
        QVERIFY2(o.contains(key), line.constData());
      (o["state"].toString() == "converting" ? converting : ended).append(o);
    }
    QVERIFY(!converting.isEmpty());
    for (const QJsonObject& o : converting) {
      QCOMPARE(o["input"].toString(), home + "/a.avi");
      QVERIFY(o["percent"].toInt(-1) >= 0 && o["percent"].toInt() <= 100);
      QVERIFY(o["time"].toDouble(-1) >= 0);
    }
    QCOMPARE(ended.size(), 2);
    const QJsonObject& failed = ended[0];  // reported while adding, before the run
    QCOMPARE(failed["input"].toString(), home + "/notes.txt");
    QCOMPARE(failed["state"].toString(), QString("failed"));
    QVERIFY(!failed["error"].toString().isEmpty());
    QVERIFY(failed["output"].isNull());
    const QJsonObject& done = ended[1];
    QCOMPARE(done["state"].toString(), QString("finished"));
    QCOMPARE(done["percent"].toInt(), 100);
    QVERIFY(done["error"].isNull());
    const QFileInfo made(done["output"].toString());
    QVERIFY(made.isFile());
    QCOMPARE(made.absolutePath(), out);
    QCOMPARE(qint64(done["size"].toDouble()), made.size());
    QVERIFY(qAbs(done["time"].toDouble() - 3.0) < 0.2);
  }

  // A batch never runs the window's completion action, whatever the settings say. Checked with
  // "open the output folder" on the offscreen platform, which cannot open anything and says so
  // when asked.
  void noCompletionAction() {
    const QString home = env_->home.path();
    QFile ini(env_->IniPath());
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Options]\nAfter_Done=0\n");
    ini.close();
    QVERIFY(MakeTone(home + "/c.wav"));
    QProcess varnosk;
    varnosk.setProcessEnvironment(Environment());
    varnosk.start(VARNOSK_BINARY,
                  {"--batch", "--format", "100", "--out", home + "/out", home + "/c.wav"});
    QVERIFY(varnosk.waitForFinished(120000));
    QCOMPARE(varnosk.exitCode(), int(kBatchConverted));
    const QByteArray errors = varnosk.readAllStandardError();
    QVERIFY2(!errors.contains("openDocument") && !errors.contains("openUrl"), errors.constData());
  }

  // An output folder that cannot be made or written ends the batch at once with its own code.
  void outputFolderNotWritable() {
    const QString home = env_->home.path();
    QVERIFY(MakeTone(home + "/c.wav"));
    QVERIFY(WriteText(home + "/plain"));
    QCOMPARE(RunBatchCommand({"--format", "100", "--out", home + "/plain/out", home + "/c.wav"}),
             int(kBatchFolderNotWritable));
  }

private:
  QProcessEnvironment Environment() const { return env_->ProgramEnvironment(); }

  std::unique_ptr<TTestHome> env_;
};

QTEST_MAIN(BatchCommandTest)
#include "batch_command_test.moc"
