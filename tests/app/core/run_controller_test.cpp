// The run controller without a window: runs built from typed rows (whole files, trimmed,
// joined, into sub-folders), the rows' states at the end, stopping, and the completion action
// it decides.
#include <QSignalSpy>
#include <QtTest>

#include "app/core/run_controller.h"
#include "core_test_env.h"
#include "media/probe/media_probe.h"
#include "presets/catalogue.h"

Q_DECLARE_METATYPE(TCompletionAction)

namespace {

// Media seconds of a file's sound stream, as ffprobe reads them; -1 when there is none.
double SoundSeconds(const QString& APath) {
  const TProbedStreams streams = ProbeStreams(APath);
  return streams.audio.isEmpty() ? -1 : streams.audio.value("duration").toString().toDouble();
}

// Starts the run and waits for its end; false when it did not start or end.
bool RunToEnd(TAppCore& ACore) {
  return ACore.Runner().Start() == TRunController::srStarted &&
         QTest::qWaitFor([&] { return ACore.Runner().RunEnded(); }, 120000);
}

}  // namespace

class RunControllerTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() { qRegisterMetaType<TCompletionAction>(); }

  // Each kind of row becomes its task: the whole file, a part of it, several inputs one after
  // another, an output in a sub-folder of the output folder (made by the run).
  void runsBuiltFromTypedRows_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("output");  // relative to the output folder
    QTest::addColumn<double>("seconds");  // of the output
    QTest::newRow("plain") << "plain"
                           << "a.mp3" << 3.0;
    QTest::newRow("trimmed") << "trimmed"
                             << "a.mp3" << 1.5;
    QTest::newRow("joined") << "joined"
                            << "a.mp3" << 5.0;
    QTest::newRow("sub-folder") << "sub-folder"
                                << "歌/一/a.mp3" << 3.0;
  }
  void runsBuiltFromTypedRows() {
    QFETCH(QString, kind);
    QFETCH(QString, output);
    QFETCH(double, seconds);
    TCoreFixture f;
    QVERIFY(MakeTone(f.home.Media("a.wav"), 3.0));
    QVERIFY(MakeTone(f.home.Media("b.wav"), 2.0));
    QCOMPARE(f.Add("a.wav"), TAddController::arSuccess);
    TConversionList& list = f.core.List();
    if (kind == "trimmed") {
      list.MutableRow(0).Source.TrimStart = 1000000;
      list.MutableRow(0).Source.TrimEnd = 2500000;
    } else if (kind == "joined") {
      QCOMPARE(f.Add("b.wav"), TAddController::arSuccess);
      QCOMPARE(f.core.Adder().Join({0, 1}), QString());
    } else if (kind == "sub-folder") {
      list.MutableRow(0).Source.SubFolder = "歌/一";
    }
    QCOMPARE(f.Rows(), 1);
    f.core.Runner().BuildTasks();
    TTaskManager& mgr = f.core.TaskMgr();
    QCOMPARE(mgr.TasksCount(), 1);
    const TConversionRow& row = f.Row(0);
    QCOMPARE(row.IO.TimeStart, kind == "trimmed" ? int64_t(1000000) : NoTimeStamp);
    QCOMPARE(row.OO.TimeLength, kind == "trimmed" ? int64_t(1500000) : NoTimeStamp);
    QCOMPARE(row.OO.Join, kind == "joined");
    QCOMPARE(QString::fromStdString(row.OO.FileName), f.home.Out() + "/" + output);
    QVERIFY(mgr.MediaProbes(0, 0));
    QCOMPARE(QString::fromStdString(mgr.MediaProbes(0, 0)->FileName()), f.home.Media("a.wav"));
    if (kind == "joined")
      QCOMPARE(QString::fromStdString(mgr.MediaProbes(0, 1)->FileName()), f.home.Media("b.wav"));
    QVERIFY(RunToEnd(f.core));
    QCOMPARE(f.Row(0).Status.State, TRowState::Finished);
    QCOMPARE(f.Row(0).Progress.Percent, QString("100%"));
    const double made = SoundSeconds(f.home.Out() + "/" + output);
    QVERIFY2(std::abs(made - seconds) < 0.1, qPrintable(QString::number(made)));
  }

  // A run passes by what it cannot convert and says why in the row.
  void rowsThatCannotConvert() {
    TCoreFixture f;
    QVERIFY(MakeTone(f.home.Media("good.wav")));
    QVERIFY(MakeTone(f.home.Media("gone.wav")));
    QVERIFY(MakeTone(f.home.Media("spoilt.wav")));
    for (const char* name : {"good.wav", "gone.wav", "spoilt.wav"})
      QCOMPARE(f.Add(name), TAddController::arSuccess);
    QVERIFY(QFile::remove(f.home.Media("gone.wav")));
    QVERIFY(WriteText(f.home.Media("spoilt.wav")));
    QSignalSpy ended(&f.core.Runner(), &TRunController::RowEnded);
    QVERIFY(RunToEnd(f.core));
    QCOMPARE(f.Row(0).Status.State, TRowState::Finished);
    QCOMPARE(f.Row(1).Status.State, TRowState::Missing);
    QCOMPARE(f.Row(1).Progress.Percent, QString("文件不存在"));
    QCOMPARE(f.Row(2).Status.State, TRowState::Failed);
    QCOMPARE(f.Row(2).Progress.Percent, QString("N/A"));
    QVERIFY(!f.core.Runner().RowError(2).isEmpty());
    QVERIFY(
        f.core.Log().contains("***Input file not found, passed by: " + f.home.Media("gone.wav")));
    QCOMPARE(ended.count(), 1);  // only the row that had a task
    QCOMPARE(f.core.Runner().Status().Total(), 1);
    QCOMPARE(f.core.Runner().Status().Done(), 1);
  }

  void aListOfNothingToConvertStartsNoRun() {
    TCoreFixture f;
    QCOMPARE(f.core.Runner().Start(), TRunController::srBusy);  // no rows at all
    QVERIFY(MakeTone(f.home.Media("gone.wav")));
    QCOMPARE(f.Add("gone.wav"), TAddController::arSuccess);
    QVERIFY(QFile::remove(f.home.Media("gone.wav")));
    QCOMPARE(f.core.Runner().Start(), TRunController::srNothing);
    QVERIFY(!f.core.Runner().RunEnded());
    QVERIFY(f.core.Log().last().startsWith("***Nothing to convert"));
  }

  // A stop ends the run as a run that ended by itself (its end and its completion action once);
  // the stopped row is ready for the next run.
  void aStopEndsTheRun() {
    TCoreFixture f(1, 0);
    // Every picture scaled up and encoded: the run is still converting when it is stopped (a
    // stop that comes once the output is complete finds the row finished).
    const TFormat* format = FindFormat(1, 0);
    const auto sizes = ItemListItems(format->Options[olResolution].List);
    for (size_t i = 0; i < sizes.size(); ++i)
      if (std::string_view(sizes[i]) == "1280*720") {
        f.choice.Indexes[olResolution] = static_cast<int>(i);
        f.choice.Texts[olResolution] = sizes[i];
      }
    QCOMPARE(f.choice.Texts[olResolution], std::string("1280*720"));
    QVERIFY(MakeClip(f.home.Media("long.avi"), 30, "320x240"));
    QCOMPARE(f.Add("long.avi"), TAddController::arSuccess);
    QSignalSpy ended(&f.core.Runner(), &TRunController::Ended);
    QSignalSpy stopBegun(&f.core.Runner(), &TRunController::StopBegun);
    QCOMPARE(f.core.Runner().Start(), TRunController::srStarted);
    QVERIFY(QTest::qWaitFor([&] { return !f.Row(0).Progress.Percent.isEmpty(); }, 60000));
    QCOMPARE(f.Row(0).Status.State, TRowState::Converting);
    f.core.Runner().Stop();
    QCOMPARE(stopBegun.count(), 1);
    QVERIFY(f.core.Runner().RunEnded());
    QVERIFY(!f.core.Runner().Stopping());
    QCOMPARE(ended.count(), 1);
    QCOMPARE(f.Row(0).Status.State, TRowState::Ready);
    f.core.Runner().Stop();  // after the end: nothing more
    QCOMPARE(stopBegun.count(), 1);
  }

  void completionDecision_data() {
    QTest::addColumn<int>("afterDone");
    QTest::addColumn<bool>("closing");
    QTest::addColumn<TCompletionAction>("action");
    QTest::newRow("open the folder") << 0 << false << TCompletionAction::OpenOutputFolder;
    QTest::newRow("shut down") << 1 << false << TCompletionAction::ShutDown;
    QTest::newRow("sound") << 2 << false << TCompletionAction::PlaySound;
    QTest::newRow("nothing") << 3 << false << TCompletionAction::Nothing;
    QTest::newRow("closing") << 1 << true << TCompletionAction::Nothing;
    QTest::newRow("unknown") << 7 << false << TCompletionAction::Nothing;
  }
  void completionDecision() {
    QFETCH(int, afterDone);
    QFETCH(bool, closing);
    QFETCH(TCompletionAction, action);
    QCOMPARE(CompletionActionOf(afterDone, closing), action);
  }

  // The end of a run carries the settings' action as the record says it at the end; a core
  // without a record does nothing.
  void theRunsEndCarriesTheSettingsAction() {
    TCoreFixture f;
    QVERIFY(MakeTone(f.home.Media("a.wav"), 0.5));
    QCOMPARE(f.Add("a.wav"), TAddController::arSuccess);
    QSignalSpy ended(&f.core.Runner(), &TRunController::Ended);
    QVERIFY(RunToEnd(f.core));
    QCOMPARE(ended.takeFirst().at(0).value<TCompletionAction>(), TCompletionAction::Nothing);
    TOptionValues settings;
    settings.AfterDone = 2;
    f.core.SetSettings(&settings);
    f.core.Runner().ConvertRowAgain(0);
    QCOMPARE(f.Row(0).Status.State, TRowState::Ready);
    QVERIFY(f.Row(0).Progress.Percent.isEmpty());
    QVERIFY(RunToEnd(f.core));
    QCOMPARE(ended.takeFirst().at(0).value<TCompletionAction>(), TCompletionAction::PlaySound);
    f.core.SetSettings(nullptr);
  }
};

QTEST_GUILESS_MAIN(RunControllerTest)
#include "run_controller_test.moc"
