// The progress of a whole run: the figures (rows done, percentage, speed, time left, each
// task's speed and time left), the status line under the list, the window title and the rows'
// tool tips during a run, and progress that follows a row moved while it converts.
#include <QComboBox>
#include <QDir>
#include <QItemSelectionModel>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include "app/app_test_env.h"
#include "app/core/qt_dispatcher.h"
#include "app/core/run_status.h"
#include "app/file_list_model.h"
#include "app/media_fixtures.h"
#include "settings/options_dialog.h"

namespace {

constexpr int64_t kS = 1000000;  // one second in microseconds

// An event of a run at a time of the clock.
struct TEvent {
  enum { Report, End, Fail, Pause, Resume } Kind;
  int64_t At;  // microseconds since the start
  int Task = 0;
  int64_t Current = 0, Total = 0;
  int64_t From = 0;  // where a continued task began in this run
};

struct TWindowFixture {
  TTestHome env;
  QStringList warnings;
  TQtDispatcher dispatcher;
  std::unique_ptr<TForm1> w;
  std::unique_ptr<TForm5> options;

  // What the add commands' dialogs answer.
  QString chosenFolder;
  QStringList chosenFiles;

  explicit TWindowFixture(const QByteArray& AOptions) {
    env.WriteIni("[Options]\n" + AOptions);
    TMainWindowServices services = RecordingServices(warnings);
    services.chooseFolder = [this](QWidget*, const QString&, const QString&) {
      return chosenFolder;
    };
    services.chooseOpenFile = [this](QFileDialog*) { return chosenFiles.value(0); };
    services.chooseOpenFiles = [this](QFileDialog*) { return chosenFiles; };
    w = std::make_unique<TForm1>(services);
    options = std::make_unique<TForm5>(w.get());
    w->SetOptionsDialog(options.get());
    w->show();
  }
  QString Media(const QString& name) const { return env.home.path() + "/" + name; }
  // Adds the files with the first video format at 1280*720: every picture is scaled up and
  // encoded, so a few seconds of clip convert for some seconds.
  bool AddSlow(const QStringList& ANames) {
    w->SelectCategory(1);
    w->SetOptionIndex(olResolution, w->bsSkinComboBox1->findText("1280*720"));
    QStringList paths;
    for (const QString& n : ANames)
      paths << Media(n);
    w->PrepareAdd();
    w->AddFileRows(paths, true);
    return w->filesModel->rowCount() == ANames.size();
  }
};

}  // namespace

Q_DECLARE_METATYPE(std::vector<int64_t>)
Q_DECLARE_METATYPE(std::vector<TEvent>)

class RunStatusTest : public QObject {
  Q_OBJECT

private slots:
  void figures_data() {
    QTest::addColumn<std::vector<int64_t>>("durations");
    QTest::addColumn<std::vector<TEvent>>("events");
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("speed");
    QTest::addColumn<int64_t>("secondsLeft");
    QTest::addColumn<QString>("taskSpeed");  // of task 0
    QTest::addColumn<int64_t>("taskSecondsLeft");

    QTest::newRow("nothing reported yet")
        << std::vector<int64_t>{10 * kS, 30 * kS} << std::vector<TEvent>{} << 0 << 0 << "--"
        << int64_t(-1) << "--" << int64_t(-1);
    // 5 s of 40 in 2 s: 2.5 times real time, 35 s of media left.
    QTest::newRow("first report") << std::vector<int64_t>{10 * kS, 30 * kS}
                                  << std::vector<TEvent>{{TEvent::Report, 2 * kS, 0, 5 * kS,
                                                          10 * kS}}
                                  << 0 << 12 << "2.5" << int64_t(14) << "--" << int64_t(-1);
    // Task 0 ran 1 s to 4 s from 2.5 s to 10 s of media: 2.5 times, 0 s left of it.
    QTest::newRow("one ended, one going")
        << std::vector<int64_t>{10 * kS, 30 * kS}
        << std::vector<TEvent>{{TEvent::Report, 1 * kS, 0, 2500000, 10 * kS},
                               {TEvent::Report, 4 * kS, 0, 10 * kS, 10 * kS},
                               {TEvent::End, 4 * kS, 0},
                               {TEvent::Report, 6 * kS, 1, 6 * kS, 30 * kS}}
        << 1 << 40 << "2.7" << int64_t(9) << "2.5" << int64_t(0);
    // Ten seconds paused count for nothing: 10 s of media in 4 s of work.
    QTest::newRow("a pause left out")
        << std::vector<int64_t>{20 * kS}
        << std::vector<TEvent>{{TEvent::Report, 2 * kS, 0, 5 * kS, 20 * kS},
                               {TEvent::Pause, 2 * kS},
                               {TEvent::Resume, 12 * kS},
                               {TEvent::Report, 14 * kS, 0, 10 * kS, 20 * kS}}
        << 0 << 50 << "2.5" << int64_t(4) << "2.5" << int64_t(4);
    // A task of unknown length weighs as much as the known one on average; its reports count
    // for the speed but not the percentage until it ends.
    QTest::newRow("a length unknown")
        << std::vector<int64_t>{0, 20 * kS}
        << std::vector<TEvent>{{TEvent::Report, 1 * kS, 0, 4 * kS, -1},
                               {TEvent::Report, 2 * kS, 0, 8 * kS, -1}}
        << 0 << 0 << "4.0" << int64_t(10) << "4.0" << int64_t(-1);
    // A failed task is over: its whole weight counts for the percentage, not as a done row.
    QTest::newRow("a failed task")
        << std::vector<int64_t>{10 * kS, 10 * kS}
        << std::vector<TEvent>{{TEvent::Report, 1 * kS, 0, 2 * kS, 10 * kS},
                               {TEvent::Fail, 1 * kS, 0}}
        << 0 << 50 << "2.0" << int64_t(5) << "--" << int64_t(-1);
    // A task that continues earlier work from 50 s: 60 s reached in 2 s is 5 times real time,
    // not 30; the 50 s count for the percentage.
    QTest::newRow("a continued task")
        << std::vector<int64_t>{100 * kS}
        << std::vector<TEvent>{{TEvent::Report, 1 * kS, 0, 55 * kS, 100 * kS, 50 * kS},
                               {TEvent::Report, 2 * kS, 0, 60 * kS, 100 * kS, 50 * kS}}
        << 0 << 60 << "5.0" << int64_t(8) << "5.0" << int64_t(8);
    // The first reports of a conversion whose encoders have written nothing yet say 0.01 s:
    // no speed, no time left from them.
    QTest::newRow("nothing written yet")
        << std::vector<int64_t>{10 * kS}
        << std::vector<TEvent>{{TEvent::Report, 1 * kS, 0, 10000, 10 * kS}} << 0 << 0 << "--"
        << int64_t(-1) << "--" << int64_t(-1);
    // A report beyond the length counts as the whole length.
    QTest::newRow("beyond the end")
        << std::vector<int64_t>{10 * kS}
        << std::vector<TEvent>{{TEvent::Report, 5 * kS, 0, 12 * kS, 10 * kS}} << 0 << 100 << "2.0"
        << int64_t(0) << "--" << int64_t(-1);
  }

  void figures() {
    QFETCH(std::vector<int64_t>, durations);
    QFETCH(std::vector<TEvent>, events);
    int64_t now = 1000 * kS;
    const int64_t start = now;
    TRunStatus status([&now] { return now; });
    status.Start(durations);
    for (const TEvent& e : events) {
      now = start + e.At;
      switch (e.Kind) {
        case TEvent::Report: status.Progress(e.Task, e.Current, e.Total, e.From); break;
        case TEvent::End: status.Ended(e.Task, true); break;
        case TEvent::Fail: status.Ended(e.Task, false); break;
        case TEvent::Pause: status.SetPaused(true); break;
        case TEvent::Resume: status.SetPaused(false); break;
      }
    }
    QTEST(status.Done(), "done");
    QCOMPARE(status.Total(), static_cast<int>(durations.size()));
    QTEST(status.Percent(), "percent");
    QTEST(TRunStatus::SpeedText(status.Speed()), "speed");
    QTEST(status.SecondsLeft(), "secondsLeft");
    QTEST(TRunStatus::SpeedText(status.TaskSpeed(0)), "taskSpeed");
    QTEST(status.TaskSecondsLeft(0), "taskSecondsLeft");
  }

  // A run that goes on with the next step of one of its rows: the figures carry on from where
  // that row's task was, the other rows count as they ended, the clock keeps running.
  void aRunThatGoesOn() {
    int64_t now = 0;
    TRunStatus status([&now] { return now; });
    status.Start({10 * kS, 10 * kS, 20 * kS});
    status.Progress(0, 10 * kS, 10 * kS);
    status.Ended(0, true);
    status.Progress(1, 5 * kS, 10 * kS);  // half of the row's whole work: its first step ended
    status.Progress(2, 4 * kS, 20 * kS);
    now = 10 * kS;
    status.Ended(2, false);  // failed
    QCOMPARE(status.Percent(), (10 + 5 + 20) * 100 / 40);
    status.Continue({10 * kS}, {1});
    QCOMPARE(status.Total(), 3);
    QCOMPARE(status.Done(), 1);
    QCOMPARE(status.Percent(), (10 + 5 + 20) * 100 / 40);  // not back to 0
    now = 15 * kS;
    status.Progress(0, 8 * kS, 10 * kS);
    QCOMPARE(status.Percent(), (10 + 8 + 20) * 100 / 40);
    QCOMPARE(status.ElapsedSeconds(), 15);
    QCOMPARE(TRunStatus::SpeedText(status.TaskSpeed(0)), QString("--"));  // one report only
    now = 16 * kS;
    status.Progress(0, 9 * kS, 10 * kS);
    QCOMPARE(TRunStatus::SpeedText(status.TaskSpeed(0)), QString("1.0"));
    status.Ended(0, true);
    QCOMPARE(status.Done(), 2);
    QCOMPARE(status.Percent(), 100);
    // A new task that continues none is added as it comes; a bad index continues none.
    status.Continue({10 * kS, 10 * kS}, {-1, 7});
    QCOMPARE(status.Total(), 5);
    QCOMPARE(status.Percent(), 40 * 100 / 60);
  }

  void timeTexts() {
    QCOMPARE(TRunStatus::TimeText(0), QString("0:00:00"));
    QCOMPARE(TRunStatus::TimeText(3725), QString("1:02:05"));
    QCOMPARE(TRunStatus::TimeText(30 * 3600), QString("30:00:00"));  // no wrap at a day
    QCOMPARE(TRunStatus::TimeText(-1), QString("--:--:--"));
  }

  // During a run of two clips of known length, the status line, the title and the converting
  // row's tool tip show figures that agree with the progress the rows report; a pause shows;
  // afterwards the title is "Varnosk" again.
  void statusLineDuringARun() {
    TWindowFixture f("After_Done=3\nThread_Count=1\n");
    QVERIFY(MakeClip(f.Media("a.avi"), 20, "320x240"));
    QVERIFY(MakeClip(f.Media("b.avi"), 20, "320x240"));
    QVERIFY(f.AddSlow({"a.avi", "b.avi"}));
    TForm1& w = *f.w;
    QCOMPARE(w.windowTitle(), QString("Varnosk"));

    static const QRegularExpression line(
        "^已完成 (\\d+)/2 个文件，总进度 (\\d+)%，速度 (\\S+) 倍速，剩余时间 (\\S+)$");
    QMap<int, int64_t> totals;  // per row, from its reports
    int checked = 0, lastPercent = 0;
    QString failure;
    auto fail = [&](const QString& AWhy) {
      if (failure.isEmpty())
        failure = AWhy + " | " + w.lblStatus->text() + " | " + w.windowTitle();
    };
    connect(&w, &TForm1::RowProgress, [&](int ARow, const TProgressInfo& AInfo) {
      if (AInfo.TotalDuration <= 0)
        return fail("a report without length");
      totals[ARow] = AInfo.TotalDuration;
      const QRegularExpressionMatch m = line.match(w.lblStatus->text());
      if (!m.hasMatch())
        return fail("status line");
      const int done = m.captured(1).toInt(), percent = m.captured(2).toInt();
      // Rows above this one have ended; the second row weighs as the first until it reports.
      const int64_t weight = totals.value(0) + totals.value(1, totals.value(0));
      const int64_t reached =
          (ARow == 1 ? totals.value(0) : 0) + std::min(AInfo.CurrentDuration, AInfo.TotalDuration);
      const int expected = static_cast<int>(reached * 100 / weight);
      if (done != ARow)
        fail("rows done");
      if (std::abs(percent - expected) > 1 || percent < lastPercent)
        fail(QString("percent, expected %1").arg(expected));
      lastPercent = percent;
      if (w.windowTitle() != QString("%1% - Varnosk").arg(percent))
        fail("title");
      const double speed = m.captured(3).toDouble();
      const QStringList left = m.captured(4).split(':');
      if (speed > 0 && left.size() == 3) {
        const double seconds = left[0].toInt() * 3600 + left[1].toInt() * 60 + left[2].toInt();
        const double expectedLeft = static_cast<double>(weight - reached) / kS / speed;
        // The speed is shown to a tenth and the lengths may differ a little from the probe's:
        // the time left agrees within that, and two seconds of rounding.
        if (std::abs(seconds - expectedLeft) > 2 + expectedLeft * (0.05 / speed + 0.05))
          fail(QString("time left, expected %1 s").arg(expectedLeft));
      }
      if (AInfo.FileIndex >= 0 &&
          !w.filesModel->index(ARow, 0).data(Qt::ToolTipRole).toString().startsWith("速度 "))
        fail("tool tip");
      ++checked;
    });
    QTest::mouseClick(w.btnStart, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return checked >= 2; }, 60000));
    QTest::mouseClick(w.btnPause, Qt::LeftButton);
    QVERIFY(w.lblStatus->text().endsWith("（已暂停）"));
    QTest::mouseClick(w.btnResume, Qt::LeftButton);
    QVERIFY(!w.lblStatus->text().endsWith("（已暂停）"));
    QVERIFY(QTest::qWaitFor([&] { return w.RunEnded(); }, 120000));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(checked >= 4);
    QCOMPARE(w.windowTitle(), QString("Varnosk"));
    QVERIFY2(QRegularExpression("^已完成 2/2 个文件，用时 \\d+:\\d\\d:\\d\\d$")
                 .match(w.lblStatus->text())
                 .hasMatch(),
             qPrintable(w.lblStatus->text()));
    // The speed notes are gone: the input column's tip is its path alone, the others have none.
    for (int r = 0; r < 2; ++r) {
      QCOMPARE(w.filesModel->index(r, fcInputFile).data(Qt::ToolTipRole).toString(),
               w.filesModel->Text(r, fcInputFile));
      QVERIFY(w.filesModel->index(r, fcProgress).data(Qt::ToolTipRole).isNull());
    }
  }

  // After a run and "清空", each add command leaves its own result on the status line, not the
  // run's.
  void anAddShowsItsOwnResult() {
    TWindowFixture f("After_Done=3\n");
    TForm1& w = *f.w;
    QVERIFY(QDir().mkpath(f.Media("two")) && QDir().mkpath(f.Media("one")) &&
            QDir().mkpath(f.Media("none")));
    for (const char* name : {"two/a.wav", "two/b.wav", "one/c.wav", "d.wav", "e.wav"})
      QVERIFY(MakeTone(f.Media(name)));
    QVERIFY(WriteText(f.Media("two/notes.txt")));
    QVERIFY(WriteText(f.Media("none/notes.txt")));
    struct TCase {
      const char* name;
      QAction* command;
      QString folder;
      QStringList files;
      int added;
    } cases[] = {
        {"folder of two", w.actAddFolder, f.Media("two"), {}, 2},
        {"folder of one", w.actAddFolder, f.Media("one"), {}, 1},
        {"folder without media", w.actAddFolder, f.Media("none"), {}, 0},
        {"several files", w.actAddMany, {}, {f.Media("d.wav"), f.Media("e.wav")}, 2},
        {"one file", w.actAddOne, {}, {f.Media("d.wav")}, 1},
    };
    int run = 0;
    for (const TCase& c : cases) {
      const QString input = f.Media(QString("run%1.wav").arg(run++));
      QVERIFY(MakeTone(input));
      w.AddDropped({input});
      QTest::mouseClick(w.btnStart, Qt::LeftButton);
      QVERIFY(QTest::qWaitFor([&] { return w.RunEnded(); }, 60000));
      QVERIFY2(w.lblStatus->text().startsWith("已完成 1/1 个文件，用时 "),
               qPrintable(w.lblStatus->text()));
      QTest::mouseClick(w.btnClear, Qt::LeftButton);
      QVERIFY(w.actAddFolder->isEnabled());
      f.chosenFolder = c.folder;
      f.chosenFiles = c.files;
      c.command->trigger();
      QCOMPARE(w.filesModel->rowCount(), c.added);
      // A file the add refused (the folder's text file) is named with its reason.
      const QString said = QString("已添加 %1 个文件").arg(c.added);
      QVERIFY2(c.added > 0
                   ? w.lblStatus->text() == said
                   : w.lblStatus->text().startsWith(said + "；未能添加：File load error: ") &&
                         w.lblStatus->text().contains("notes.txt"),
               qPrintable(QString("%1: %2").arg(c.name, w.lblStatus->text())));
      QTest::mouseClick(w.btnClear, Qt::LeftButton);
    }
    QCOMPARE(f.warnings, QStringList({"提示|在该目录没有发现可以用的视频或音频文件！"}));
  }

  // A row moved while it converts takes its progress and its end along: they are the file's,
  // not the place's.
  void progressFollowsAMovedRow() {
    TWindowFixture f("After_Done=3\nThread_Count=1\n");
    QVERIFY(MakeClip(f.Media("a.avi"), 12, "320x240"));
    QVERIFY(MakeClip(f.Media("b.avi"), 1, "320x240"));
    QVERIFY(f.AddSlow({"a.avi", "b.avi"}));
    TForm1& w = *f.w;
    QStringList wrong;
    connect(&w, &TForm1::RowProgress, [&](int ARow, const TProgressInfo& AInfo) {
      const QString expected = f.Media(AInfo.TaskIndex == 0 ? "a.avi" : "b.avi");
      if (w.filesModel->Text(ARow, fcInputFile) != expected)
        wrong << QString("task %1 on row %2").arg(AInfo.TaskIndex).arg(ARow);
    });
    QTest::mouseClick(w.btnStart, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !w.filesModel->Text(0, fcProgress).isEmpty(); }, 60000));
    w.SelectRow(0);
    QTest::mouseClick(w.btnMoveDown, Qt::LeftButton);
    QCOMPARE(w.filesModel->Text(1, fcInputFile), f.Media("a.avi"));
    QVERIFY(QTest::qWaitFor([&] { return w.RunEnded(); }, 120000));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(", ")));
    for (int r = 0; r < 2; ++r) {
      QCOMPARE(w.filesModel->Text(r, fcProgress), QString("100%"));
      QCOMPARE(w.filesModel->Status(r).State, TRowState::Finished);
    }
  }
};

QTEST_MAIN(RunStatusTest)
#include "run_status_test.moc"
