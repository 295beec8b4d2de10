// Trimming: "剪辑..." in a row's context menu, the dialog's time fields and its player's
// "设为开始" / "设为结束", the length the list shows, and the part the run converts.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/media_fixtures.h"
#include "app/row_gestures.h"
#include "app/trim_dialog.h"
#include "media/player/player.h"

namespace {

// Opens the trim dialog of ARow from its context menu; null when it did not open.
TTrimDialog* OpenTrim(TWindowFixture& f, int ARow) {
  if (!RowMenuEntry(*f.w, ARow, "剪辑..."))
    return nullptr;
  const bool shown =
      QTest::qWaitFor([&] { return f.w->TrimDialog() && f.w->TrimDialog()->isVisible(); }, 5000);
  return shown ? f.w->TrimDialog() : nullptr;
}

void Type(QLineEdit* AEdit, const QString& AText) {
  AEdit->selectAll();
  QTest::keyClick(AEdit, Qt::Key_Delete);
  QTest::keyClicks(AEdit, AText);
}

// The player's position once it has stood still, paused, for 400 ms (a paused display may
// still show a picture queued before the pause, later on a loaded machine); -1 when it never
// settles.
int64_t SettledPosition(TPreviewPlayer& APlayer) {
  int64_t last = -2;
  int still = 0;
  const bool settled = QTest::qWaitFor(
      [&] {
        const int64_t now = APlayer.CurrentPTS();
        still = APlayer.Paused() && now == last ? still + 1 : 0;
        last = now;
        QTest::qWait(100);
        return still >= 4;
      },
      20000);
  return settled ? last : -1;
}

}  // namespace

class TrimTest : public QObject {
  Q_OBJECT

private slots:
  void timeTexts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("microseconds");  // -1: refused
    QTest::newRow("seconds") << "90" << qint64(90000000);
    QTest::newRow("seconds with decimals") << "2.25" << qint64(2250000);
    QTest::newRow("minutes") << "1:30.5" << qint64(90500000);
    QTest::newRow("hours") << "01:02:03.000004" << qint64(3723000004);
    QTest::newRow("as shown") << "00:00:01.300" << qint64(1300000);
    QTest::newRow("blanks around") << " 3 " << qint64(3000000);
    QTest::newRow("empty") << "" << qint64(-1);
    QTest::newRow("negative") << "-1" << qint64(-1);
    QTest::newRow("seconds of 60 after minutes") << "1:60" << qint64(-1);
    QTest::newRow("minutes of 60 after hours") << "1:60:00" << qint64(-1);
    QTest::newRow("seven decimals") << "1.1234567" << qint64(-1);
    QTest::newRow("no digits after the point") << "1." << qint64(-1);
    QTest::newRow("letters") << "1m30s" << qint64(-1);
    QTest::newRow("four parts") << "1:2:3:4" << qint64(-1);
  }

  void timeTexts() {
    QFETCH(QString, text);
    QFETCH(qint64, microseconds);
    const std::optional<int64_t> parsed = ParseTrimTime(text);
    QCOMPARE(parsed.value_or(-1), microseconds);
    if (parsed)
      QCOMPARE(ParseTrimTime(TrimTimeText(*parsed - *parsed % 1000)), *parsed - *parsed % 1000);
  }

  // Times typed into the fields: the list shows the part's length, the output name stays, and
  // the output is that long (within one frame of the output: 1/25 s of video, 1152 samples of
  // MP3 at 48000 Hz).
  void typedTimesTrimTheOutput_data() {
    QTest::addColumn<int>("category");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("stream");  // the stream measured: "v" video, "a" sound
    QTest::addColumn<double>("frame");
    QTest::newRow("video") << 1 << "1.3"
                           << "00:00:03.500"
                           << "00:00:02" << 2.2 << "v" << 0.04;
    QTest::newRow("sound") << 0 << "0:01"
                           << "2.25"
                           << "00:00:01" << 1.25 << "a" << 1152.0 / 48000;
    QTest::newRow("from a start to the end") << 1 << "3.2"
                                             << ""
                                             << "00:00:01" << 1.8 << "v" << 0.04;
  }

  void typedTimesTrimTheOutput() {
    QFETCH(int, category);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, shown);
    QFETCH(double, seconds);
    QFETCH(QString, stream);
    QFETCH(double, frame);
    TWindowFixture f;
    QVERIFY(MakeClip(f.Media("clip.avi"), 5));
    f.w->SelectCategory(category);
    f.Add({"clip.avi"});
    QCOMPARE(f.Rows(), 1);
    QCOMPARE(f.Text(0, fcDuration), QString("00:00:05"));
    const QString name = f.Text(0, fcOutputFile);
    TTrimDialog* dialog = OpenTrim(f, 0);
    QVERIFY(dialog);
    QCOMPARE(dialog->edtStart->text(), QString("00:00:00.000"));
    Type(dialog->edtStart, start);
    Type(dialog->edtEnd, end);
    QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
    QTRY_VERIFY(!f.w->TrimDialog());
    QCOMPARE(f.Text(0, fcDuration), shown);
    QCOMPARE(f.Text(0, fcOutputFile), name);
    QVERIFY(f.Run());
    QCOMPARE(f.Text(0, fcProgress), QString("100%"));
    const double made = StreamSeconds(f.Output(0), stream);
    QVERIFY2(std::abs(made - seconds) <= frame + 0.001, qPrintable(QString::number(made)));
  }

  // The dialog's player: play, pause, "设为开始"; play on, pause, "设为结束". The fields take the
  // positions the player shows, and the output is as long as the part between them.
  void positionButtonsTakeThePlayersPosition() {
    TWindowFixture f;
    QVERIFY(MakeClip(f.Media("clip.avi"), 6, "160x120"));
    f.w->SelectCategory(1);
    f.Add({"clip.avi"});
    TTrimDialog* dialog = OpenTrim(f, 0);
    QVERIFY(dialog);
    TPreviewPlayer& player = dialog->Player();
    // Opened paused: both pictures of a paused opening shown (the second one's time is past 0).
    // The player loses a resume that comes before that.
    QTRY_VERIFY_WITH_TIMEOUT(player.PlayState() == psPause && player.CurrentPTS() > 0, 20000);
    QTest::mouseClick(dialog->btnPlay, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(player.CurrentPTS() > 1000000, 30000);
    QTest::mouseClick(dialog->btnPause, Qt::LeftButton);
    const int64_t from = SettledPosition(player);
    QVERIFY(from > 1000000);
    QTest::mouseClick(dialog->btnSetStart, Qt::LeftButton);
    QCOMPARE(dialog->edtStart->text(), TrimTimeText(from));
    QCOMPARE(dialog->lblPosition->text(), TrimTimeText(from));
    QTest::mouseClick(dialog->btnPlay, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(player.CurrentPTS() > from + 1500000, 30000);
    QTest::mouseClick(dialog->btnPause, Qt::LeftButton);
    const int64_t to = SettledPosition(player);
    QVERIFY(to > from + 1500000 && to < 6000000);
    QTest::mouseClick(dialog->btnSetEnd, Qt::LeftButton);
    QCOMPARE(dialog->edtEnd->text(), TrimTimeText(to));
    const double part =
        (*ParseTrimTime(dialog->edtEnd->text()) - *ParseTrimTime(dialog->edtStart->text())) / 1e6;
    QCOMPARE(dialog->lblLength->text(), TrimTimeText(std::llround(part * 1e6)));
    QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
    QTRY_VERIFY(!f.w->TrimDialog());
    QVERIFY(f.Run());
    const double made = StreamSeconds(f.Output(0), "v");
    QVERIFY2(std::abs(made - part) <= 0.041, qPrintable(QString("%1 %2").arg(made).arg(part)));
  }

  // Impossible parts are refused in the dialog, which stays open with the reason; "取消" then
  // leaves the row as it was. Times that make no part are told as they are typed (and "确定"
  // waits for better ones); a time that is not one, when it is taken.
  void impossibleTrimsAreRefused_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("asTyped");
    QTest::newRow("end before start") << "3"
                                      << "2"
                                      << "结束时间必须晚于开始时间！" << true;
    QTest::newRow("end at start") << "2"
                                  << "2.0"
                                  << "结束时间必须晚于开始时间！" << true;
    QTest::newRow("start past the duration") << "00:00:06"
                                             << ""
                                             << "开始时间超出了文件的长度！" << true;
    QTest::newRow("not a time") << "abc"
                                << "3"
                                << "请输入正确的时间，例如 00:01:30.5" << false;
    QTest::newRow("seconds of 75") << "0:75"
                                   << "3"
                                   << "请输入正确的时间，例如 00:01:30.5" << false;
  }

  void impossibleTrimsAreRefused() {
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, reason);
    QFETCH(bool, asTyped);
    TWindowFixture f;
    QVERIFY(MakeClip(f.Media("clip.avi"), 5));
    f.Add({"clip.avi"});
    TTrimDialog* dialog = OpenTrim(f, 0);
    QVERIFY(dialog);
    Type(dialog->edtStart, start);
    Type(dialog->edtEnd, end);
    QCOMPARE(dialog->lblError->text(), asTyped ? reason : QString());
    QCOMPARE(dialog->btnOk->isEnabled(), !asTyped);
    QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
    QCOMPARE(dialog->lblError->text(), reason);
    QVERIFY(dialog->isVisible());
    QTest::mouseClick(dialog->btnCancel, Qt::LeftButton);
    QTRY_VERIFY(!f.w->TrimDialog());
    QCOMPARE(f.Text(0, fcDuration), QString("00:00:05"));
    QVERIFY(!f.w->filesModel->Source(0).Trimmed());
  }

  // Opened again, the dialog shows the part chosen; "恢复完整长度" brings the whole file back,
  // and an end past the file is its end.
  void aTrimIsShownAgainAndUndone() {
    TWindowFixture f;
    QVERIFY(MakeTone(f.Media("tone.wav"), 4));
    f.Add({"tone.wav"});
    TTrimDialog* dialog = OpenTrim(f, 0);
    QVERIFY(dialog);
    Type(dialog->edtStart, "1");
    Type(dialog->edtEnd, "99");
    QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
    QTRY_VERIFY(!f.w->TrimDialog());
    QCOMPARE(f.Text(0, fcDuration), QString("00:00:03"));
    QCOMPARE(f.w->filesModel->Source(0).TrimEnd, -1);
    dialog = OpenTrim(f, 0);
    QVERIFY(dialog);
    QCOMPARE(dialog->edtStart->text(), QString("00:00:01.000"));
    QCOMPARE(dialog->edtEnd->text(), QString("00:00:04.000"));
    QTest::mouseClick(dialog->btnWhole, Qt::LeftButton);
    QCOMPARE(dialog->edtStart->text(), QString("00:00:00.000"));
    QCOMPARE(dialog->lblLength->text(), QString("00:00:04.000"));
    QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
    QTRY_VERIFY(!f.w->TrimDialog());
    QCOMPARE(f.Text(0, fcDuration), QString("00:00:04"));
    QVERIFY(!f.w->filesModel->Source(0).Trimmed());
  }

  // With no row under the pointer and none selected, "剪辑..." says what is missing.
  void trimWithoutARowSaysSo() {
    TWindowFixture f;
    QVERIFY(MakeTone(f.Media("tone.wav"), 1));
    f.Add({"tone.wav"});
    f.w->lvFiles->selectionModel()->clearSelection();
    const QPoint below = f.w->lvFiles->viewport()->rect().bottomLeft() + QPoint(20, -10);
    QTest::mouseClick(f.w->windowHandle(), Qt::RightButton, {},
                      f.w->lvFiles->viewport()->mapTo(f.w.get(), below));
    QVERIFY(ClickMenuEntry(qobject_cast<QMenu*>(QApplication::activePopupWidget()), "剪辑..."));
    QCOMPARE(f.warnings, QStringList({"提示|请先选择您需要剪辑的项目！"}));
    QVERIFY(!f.w->TrimDialog());
  }
};

QTEST_MAIN(TrimTest)
#include "trim_test.moc"
