// A trimmed row's subtitles: the lines of its part at their times in the part, kept as a
// stream or drawn into the pictures; a subtitle file that is gone fails the row.
#include <QtTest>

#include "app/core/run_controller.h"
#include "app/subtitle_fixtures.h"
#include "core_test_env.h"

namespace {

bool RunToEnd(TAppCore& ACore) {
  return ACore.Runner().Start() == TRunController::srStarted &&
         QTest::qWaitFor([&] { return ACore.Runner().RunEnded(); }, 120000);
}

}  // namespace

class SubtitleRunTest : public QObject {
  Q_OBJECT

private slots:
  // The part from 1.0 s to 4.0 s of a clip whose subtitle file shows a line from 0.5 s to
  // 2.5 s and one from 3.0 s to 3.5 s: the first shows from the output's start to 1.5 s, the
  // second from 2.0 s to 2.5 s.
  void aTrimmedRowKeepsItsPartsLines() {
    TCoreFixture f(1, 1);  // MP4
    QVERIFY(MakeStillClip(f.home.Media("clip.avi")));
    QVERIFY(WriteText(f.home.Media("clip.srt"), kTwoLinesSrt));
    QCOMPARE(f.Add("clip.avi"), TAddController::arSuccess);
    TConversionRow& row = f.core.List().MutableRow(0);
    row.Source.TrimStart = 1000000;
    row.Source.TrimEnd = 4000000;
    row.Edits.SubtitleMode = TSubtitleMode::Soft;
    row.Edits.SubtitleFile = f.home.Media("clip.srt");
    QVERIFY(RunToEnd(f.core));
    QCOMPARE(f.Row(0).Status.State, TRowState::Finished);
    const QList<TReadLine> lines = ReadSubtitleLines(f.home.Out() + "/clip.mp4");
    QString read;
    for (const TReadLine& l : lines)
      read += QString("[%1 %2 %3]").arg(l.start).arg(l.end).arg(l.text);
    const TReadLine expected[] = {{0.0, 1.5, "你好，世界"}, {2.0, 2.5, "第二行"}};
    QCOMPARE(lines.size(), 2);
    for (int i = 0; i < 2; ++i)
      QVERIFY2(std::abs(lines[i].start - expected[i].start) < 0.05 &&
                   std::abs(lines[i].end - expected[i].end) < 0.05 &&
                   lines[i].text == expected[i].text,
               qPrintable(read));
  }

  // Drawn into a trimmed row's pictures: at 0.5 s of the output (1.5 s of the input) the
  // first line, at 1.8 s none, at 2.2 s the second.
  void aTrimmedRowDrawsItsPartsLines() {
    TCoreFixture f(1, 1);
    QVERIFY(MakeStillClip(f.home.Media("clip.avi")));
    QVERIFY(WriteText(f.home.Media("clip.srt"), kTwoLinesSrt));
    QCOMPARE(f.Add("clip.avi"), TAddController::arSuccess);
    QCOMPARE(f.Add("clip.avi"), TAddController::arSuccess);
    for (int r = 0; r < 2; ++r) {
      TConversionRow& row = f.core.List().MutableRow(r);
      row.Source.TrimStart = 1000000;
      row.Source.TrimEnd = 4000000;
    }
    f.core.List().MutableRow(1).Edits.SubtitleMode = TSubtitleMode::Burn;
    f.core.List().MutableRow(1).Edits.SubtitleFile = f.home.Media("clip.srt");
    QVERIFY(RunToEnd(f.core));
    QCOMPARE(f.Row(0).Status.State, TRowState::Finished);
    QCOMPARE(f.Row(1).Status.State, TRowState::Finished);
    const QString plain = f.core.RowOutputPath(0), burned = f.core.RowOutputPath(1);
    QVERIFY(plain != burned);
    for (double t : {0.5, 1.8, 2.2}) {
      const QString b = f.home.Media(QString("b%1.png").arg(t));
      const QString p = f.home.Media(QString("p%1.png").arg(t));
      QVERIFY(FfmpegPictureAt(burned, t, b));
      QVERIFY(FfmpegPictureAt(plain, t, p));
      const double bottom = RegionPsnrDb(b, p, 0, 180, 320, 60);
      const bool shown = t != 1.8;
      QVERIFY2(shown ? bottom < 35 : bottom > 40,
               qPrintable(QString("bottom at %1 s: %2 dB").arg(t).arg(bottom)));
    }
  }

  void aSubtitleFileThatIsGoneFailsTheRow() {
    TCoreFixture f(1, 1);
    QVERIFY(MakeStillClip(f.home.Media("clip.avi")));
    QCOMPARE(f.Add("clip.avi"), TAddController::arSuccess);
    f.core.List().MutableRow(0).Edits.SubtitleMode = TSubtitleMode::Burn;
    f.core.List().MutableRow(0).Edits.SubtitleFile = f.home.Media("gone.srt");
    f.core.Runner().BuildTasks();
    QCOMPARE(f.core.TaskMgr().TasksCount(), 0);
    QCOMPARE(f.Row(0).Status.State, TRowState::Failed);
    QVERIFY(f.core.Runner().RowError(0).contains("gone.srt") ||
            f.Row(0).Status.Error.contains("gone.srt"));
  }
};

QTEST_GUILESS_MAIN(SubtitleRunTest)
#include "subtitle_run_test.moc"
