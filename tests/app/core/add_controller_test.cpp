// The add controller without a window: the rows it makes from files, the files it refuses and
// why, the walks of many files and of folders, joining rows, and that an added row holds no
// open file and no task.
#include <QSignalSpy>
#include <QtTest>

#include "app/core/list_texts.h"
#include "app/core/run_controller.h"
#include "core_test_env.h"
#include "media/tasks/task_manager.h"
#include "presets/option_code.h"

class AddControllerTest : public QObject {
  Q_OBJECT

private slots:
  void aFileBecomesARowThatHoldsNothingOpen() {
    TCoreFixture f;
    QVERIFY(MakeClip(f.home.Media("clip.avi"), 2.0));
    QCOMPARE(f.Add("clip.avi"), TAddController::arSuccess);
    QCOMPARE(f.Rows(), 1);
    const TConversionRow& row = f.Row(0);
    QCOMPARE(row.Caption, f.home.Media("clip.avi"));
    QCOMPARE(row.DurationText, QString("00:00:02"));
    QVERIFY2(row.SizeText.endsWith("MB"), qPrintable(row.SizeText));
    QCOMPARE(row.OutputName, QString("clip.mp3"));  // the first format of the catalogue
    QCOMPARE(row.TaskNumber, QString("1"));
    QCOMPARE(row.FormatCode, QString("100"));
    QCOMPARE(row.OptionCode, QString::fromStdString(EncodeOptionCode(f.choice.Indexes)));
    QCOMPARE(RowText(row, fcNoVideo), QString("True"));  // a sound format of a video
    QCOMPARE(QString::fromStdString(row.IO.FileName), f.home.Media("clip.avi"));
    QCOMPARE(QString::fromStdString(row.OO.FileName), f.home.Out() + "/clip.mp3");
    QVERIFY(std::abs(row.Source.Duration - 2000000) < 100000);
    QVERIFY(!row.Source.Joined() && !row.Source.Trimmed() && row.Source.SubFolder.isEmpty());
    QCOMPARE(row.Status.State, TRowState::Ready);
    QVERIFY(f.core.Log().contains("***Can do convert."));
    QVERIFY(f.core.Adder().LastProblem().isEmpty());
    // The check let the file go: no task, nothing open, no output made under its name.
    QCOMPARE(f.core.TaskMgr().TasksCount(), 0);
    QCOMPARE(OpenFilesUnder(f.home.home.path()), QStringList());
    QVERIFY(QDir(f.home.Out())
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                .isEmpty());
  }

  void filesThatGiveNoRow_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");  // "-": none; "/": a folder
    QTest::addColumn<QString>("problem");     // what LastProblem begins with, %1 the path
    QTest::newRow("absent") << "gone.wav" << QByteArray("-")
                            << "File load error: %1: not a regular file";
    QTest::newRow("folder") << "folder.wav" << QByteArray("/")
                            << "File load error: %1: not a regular file";
    QTest::newRow("not media") << "junk.mp3" << QByteArray("not media at all\n")
                               << "File load error: %1: ";
    QTest::newRow("empty") << "empty.wav" << QByteArray() << "File load error: %1: ";
  }
  void filesThatGiveNoRow() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, problem);
    TCoreFixture f;
    const QString path = f.home.Media(name);
    if (content == "/")
      QVERIFY(QDir().mkpath(path));
    else if (content != "-")
      QVERIFY(WriteText(path, content));
    QCOMPARE(f.Add(name), TAddController::arSkipped);
    QCOMPARE(f.Rows(), 0);
    const QString said = f.core.Adder().LastProblem();
    QVERIFY2(said.startsWith(problem.arg(path)), qPrintable(said));
    QVERIFY(f.core.Log().contains("***" + said));
    QCOMPARE(OpenFilesUnder(f.home.home.path()), QStringList());
  }

  // Two inputs of one name (in different folders) do not share an output.
  void outputsOfOneNameAreNumbered() {
    TCoreFixture f;
    QVERIFY(QDir().mkpath(f.home.Media("other")));
    QVERIFY(MakeTone(f.home.Media("a.wav")));
    QVERIFY(MakeTone(f.home.Media("other/a.wav")));
    QCOMPARE(f.Add("a.wav"), TAddController::arSuccess);
    QCOMPARE(f.Add("other/a.wav"), TAddController::arSuccess);
    QCOMPARE(f.Row(0).OutputName, QString("a.mp3"));
    QCOMPARE(f.Row(1).OutputName, QString("a_1.mp3"));
    QCOMPARE(f.Row(1).TaskNumber, QString("2"));
  }

  // A walk checks its files on workers and lists them in their order; the workers keep only a
  // few files open ahead of the listing, and none once it has ended.
  void aWalkListsInOrderAndKeepsFewFilesOpen() {
    TCoreFixture f;
    QVERIFY(MakeTone(f.home.Media("t00.wav"), 0.2));
    QStringList paths;
    for (int i = 0; i < 60; ++i) {
      const QString path = f.home.Media(QString("t%1.wav").arg(i, 2, 10, QChar('0')));
      if (i > 0)
        QVERIFY(QFile::copy(f.home.Media("t00.wav"), path));
      paths << path;
    }
    TAddController& adder = f.core.Adder();
    adder.SetThreadCount(2);
    QVERIFY(adder.Prepare());
    int mostOpen = 0;
    bool addingSeen = false;
    QSignalSpy started(&adder, &TAddController::WalkStarted);
    QSignalSpy ended(&adder, &TAddController::WalkEnded);
    connect(&adder, &TAddController::WalkProgress, this, [&] {
      mostOpen = std::max<int>(mostOpen, static_cast<int>(OpenFilesUnder(f.home.Media("")).size()));
      addingSeen = addingSeen || adder.Adding();
    });
    QVERIFY(adder.AddFiles(paths, true));
    QCOMPARE(started.count(), 1);
    QCOMPARE(ended.count(), 1);
    QVERIFY(addingSeen);
    QVERIFY(!adder.Adding());
    QCOMPARE(f.Rows(), 60);
    for (int r = 0; r < 60; ++r) {
      QCOMPARE(f.Row(r).Caption, paths[r]);
      QCOMPARE(f.Row(r).TaskNumber, QString::number(r + 1));
    }
    QVERIFY2(mostOpen <= 24, qPrintable(QString::number(mostOpen)));
    QCOMPARE(OpenFilesUnder(f.home.home.path()), QStringList());
    QCOMPARE(f.core.TaskMgr().TasksCount(), 0);
  }

  // A path where nothing is ends a walk that asks for it (the multi-file add), not another.
  void anAbsentPathEndsOnlyAWalkThatStopsThere() {
    for (bool stop : {true, false}) {
      TCoreFixture f;
      QVERIFY(MakeTone(f.home.Media("a.wav"), 0.2));
      QVERIFY(MakeTone(f.home.Media("b.wav"), 0.2));
      const QStringList paths = {f.home.Media("a.wav"), f.home.Media("gone.wav"),
                                 f.home.Media("b.wav")};
      QVERIFY(f.core.Adder().Prepare());
      QCOMPARE(f.core.Adder().AddFiles(paths, stop), !stop);
      QCOMPARE(f.Rows(), stop ? 1 : 2);
    }
  }

  // A folder's files, with the settings' choices: its sub-folders' files too, and their
  // outputs in the same sub-folders of the output folder (made as they are listed).
  void aFolderTreeKeepsItsSubFolders() {
    TCoreFixture f;
    QVERIFY(QDir().mkpath(f.home.Media("tree/一/二")));
    QVERIFY(MakeTone(f.home.Media("tree/top.wav"), 0.2));
    QVERIFY(MakeTone(f.home.Media("tree/一/二/deep.wav"), 0.2));
    QVERIFY(WriteText(f.home.Media("tree/一/notes.txt")));
    TOptionValues settings;
    f.core.SetSettings(&settings);
    QVERIFY(f.core.Adder().Prepare());
    QVERIFY(f.core.Adder().AddFolder(f.home.Media("tree")));
    QCOMPARE(f.Rows(), 1);  // the folder itself only
    f.core.List().Clear();
    settings.IncludeSubfolders = settings.KeepFolderTree = true;
    QVERIFY(f.core.Adder().AddFolder(f.home.Media("tree")));
    // From the last file to the first; the text file gives no row and does not end the walk.
    QCOMPARE(f.Rows(), 2);
    QCOMPARE(f.Row(0).Caption, f.home.Media("tree/一/二/deep.wav"));
    QCOMPARE(f.Row(0).Source.SubFolder, QString("一/二"));
    QCOMPARE(f.core.RowOutputPath(0), f.home.Out() + "/一/二/deep.mp3");
    QCOMPARE(f.Row(1).Caption, f.home.Media("tree/top.wav"));
    QCOMPARE(f.Row(1).Source.SubFolder, QString());
    QVERIFY(QFileInfo(f.home.Out() + "/一/二").isDir());
    f.core.SetSettings(nullptr);
  }

  void joiningRows() {
    TCoreFixture f;
    QVERIFY(MakeTone(f.home.Media("a.wav"), 1.0));
    QVERIFY(MakeTone(f.home.Media("b.wav"), 2.0));
    QVERIFY(MakeTone(f.home.Media("c.wav"), 1.0));
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
      QCOMPARE(f.Add(name), TAddController::arSuccess);
    QCOMPARE(f.core.Adder().Join({0, 1}), QString());
    QCOMPARE(f.Rows(), 2);
    const TConversionRow& joined = f.Row(0);
    QCOMPARE(joined.Caption, f.home.Media("a.wav") + " + " + f.home.Media("b.wav"));
    QCOMPARE(joined.Source.Inputs, QStringList({f.home.Media("a.wav"), f.home.Media("b.wav")}));
    QVERIFY(std::abs(joined.Source.Duration - 3000000) < 100000);
    QCOMPARE(joined.DurationText, QString("00:00:03"));
    QCOMPARE(joined.OutputName, QString("a.mp3"));  // the first row's name is free again
    // The other row closed up to number 1; the joined row came last.
    QCOMPARE(f.Row(1).TaskNumber, QString("1"));
    QCOMPARE(joined.TaskNumber, QString("2"));
    QCOMPARE(f.core.TaskMgr().TasksCount(), 0);
    QCOMPARE(OpenFilesUnder(f.home.home.path()), QStringList());
  }

  // The output of a video format carries the first input's picture: every input must have one.
  void aJoinWithoutPicturesIsRefused() {
    TCoreFixture f(1, 0);
    QVERIFY(MakeClip(f.home.Media("clip.avi")));
    QVERIFY(MakeTone(f.home.Media("tone.wav")));
    QCOMPARE(f.Add("clip.avi"), TAddController::arSuccess);
    QCOMPARE(f.Add("tone.wav"), TAddController::arSuccess);
    QCOMPARE(f.core.Adder().Join({0, 1}), f.home.Media("tone.wav") + " 没有视频流");
    QCOMPARE(f.Rows(), 2);
    QCOMPARE(f.Row(0).TaskNumber, QString("1"));
    QCOMPARE(f.Row(1).TaskNumber, QString("2"));
    QVERIFY(f.core.Log().contains("***Cannot join: " + f.home.Media("tone.wav") + " 没有视频流"));
    QCOMPARE(OpenFilesUnder(f.home.home.path()), QStringList());
  }

  void removingRowsClosesUpTheirTaskNumbers() {
    TCoreFixture f;
    QVERIFY(MakeTone(f.home.Media("t.wav"), 0.2));
    for (int i = 0; i < 5; ++i)
      QCOMPARE(f.Add("t.wav"), TAddController::arSuccess);
    f.core.RemoveRows({3, 1});
    QCOMPARE(f.Rows(), 3);
    QStringList numbers;
    for (int r = 0; r < 3; ++r)
      numbers << f.Row(r).TaskNumber;
    QCOMPARE(numbers, QStringList({"1", "2", "3"}));
    QCOMPARE(f.Row(2).OutputName, QString("t_4.mp3"));  // the rows themselves stay as they were
    QCOMPARE(f.Add("t.wav"), TAddController::arSuccess);
    QCOMPARE(f.Row(3).TaskNumber, QString("4"));
  }
};

QTEST_GUILESS_MAIN(AddControllerTest)
#include "add_controller_test.moc"
