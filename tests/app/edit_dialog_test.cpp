// "编辑输出...": opened from the row menu and the 编辑 menu on the selected rows, its lists
// offering the input's tracks and the subtitle file beside it; OK gives every selected row the
// edits (kept in the saved list), Cancel none; a finished row whose edits change converts again.
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include "app/core/list_store.h"
#include "app/edit_dialog.h"
#include "app/media_fixtures.h"
#include "app/row_gestures.h"
#include "media/player/player.h"

namespace {

// A clip with two sound tracks (tones of 440 and 880 Hz), the second named and in Chinese.
bool MakeTwoTrackClip(const QString& APath) {
  return RunFfmpeg({"-f",
                    "lavfi",
                    "-i",
                    "testsrc=size=64x48:rate=25:duration=1",
                    "-f",
                    "lavfi",
                    "-i",
                    "sine=frequency=440:duration=1",
                    "-f",
                    "lavfi",
                    "-i",
                    "sine=frequency=880:duration=1",
                    "-map",
                    "0",
                    "-map",
                    "1",
                    "-map",
                    "2",
                    "-c:v",
                    "mpeg4",
                    "-c:a",
                    "aac",
                    "-metadata:s:a:1",
                    "language=chi",
                    "-metadata:s:a:1",
                    "title=解说",
                    APath});
}

QPushButton* DialogButton(TEditDialog* ADialog, const QString& AText) {
  for (QPushButton* b : ADialog->findChildren<QPushButton*>())
    if (b->text() == AText)
      return b;
  return nullptr;
}

}  // namespace

class EditDialogTest : public QObject {
  Q_OBJECT

private slots:
  void okGivesEverySelectedRowTheEdits() {
    TWindowFixture f;
    f.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.w.get()));
    QVERIFY(MakeTwoTrackClip(f.Media("a.mkv")));
    QVERIFY(MakeClip(f.Media("b.avi")));
    QVERIFY(MakeClip(f.Media("c.avi")));
    QFile srt(f.Media("a.srt"));
    QVERIFY(srt.open(QIODevice::WriteOnly));
    srt.write("1\n00:00:00,000 --> 00:00:01,000\n你好\n");
    srt.close();
    f.Add({"a.mkv", "b.avi", "c.avi"});
    QCOMPARE(f.Rows(), 3);
    const int a = f.Text(0, fcInputFile).endsWith("a.mkv") ? 0 : 2;
    const int c = 2 - a;
    ClickRow(*f.w, a);
    ClickRow(*f.w, 1, Qt::ControlModifier);
    ClickRow(*f.w, a, Qt::ControlModifier);  // off and on again: the current row
    ClickRow(*f.w, a, Qt::ControlModifier);
    QVERIFY(RowMenuEntry(*f.w, a, "编辑输出..."));
    TEditDialog* dialog = f.w->EditDialog();
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCOMPARE(dialog->windowTitle(), QString("编辑输出（2 个文件）"));
    // The current row's input: its two tracks, and every track; the subtitle file beside it.
    QComboBox* tracks = dialog->AudioTrackList();
    QCOMPARE(tracks->count(), 3);
    QVERIFY2(tracks->itemText(1).contains("chi") && tracks->itemText(1).contains("解说"),
             qPrintable(tracks->itemText(1)));
    QCOMPARE(tracks->itemText(2), QString("全部音轨（格式允许时）"));
    QCOMPARE(dialog->SubtitleFileEdit()->text(), f.Media("a.srt"));
    // The second track, a turn by 90 degrees and a title, as the user gives them.
    dialog->Tabs()->setCurrentIndex(3);
    tracks->setFocus();
    QTest::keyClick(tracks, Qt::Key_Down);
    dialog->Tabs()->setCurrentIndex(0);
    QTest::keyClick(dialog->RotateList(), Qt::Key_Down);
    dialog->Tabs()->setCurrentIndex(5);
    QTest::keyClicks(dialog->TitleEdit(), "New title");
    QTest::mouseClick(DialogButton(dialog, "确定"), Qt::LeftButton);
    QTRY_VERIFY(!f.w->EditDialog());
    for (int row : {a, 1}) {
      const TRowEdits& e = f.w->Core().List().Row(row).Edits;
      QCOMPARE(e.AudioTrack, 2);
      QCOMPARE(e.Rotate, 90);
      QCOMPARE(e.Title, QString("New title"));
      QCOMPARE(e.SubtitleMode, TSubtitleMode::None);
    }
    QVERIFY(f.w->Core().List().Row(c).Edits.IsEmpty());
    // The saved list keeps them.
    std::vector<TSavedRow> saved;
    QString error;
    QVERIFY(ReadSavedList(SavedListText(SavedRows(f.w->Core().List())), saved, error));
    QCOMPARE(saved[static_cast<size_t>(a)].Edits.Rotate, 90);
    QVERIFY(saved[static_cast<size_t>(c)].Edits.IsEmpty());
  }

  // A row whose streams fit its format shows what it copies in its tool tip; "始终重新编码"
  // clicked in the dialog takes that away (and is kept in the saved list), clicked again gives
  // it back.
  void copyChoiceShownAndSetByClicking() {
    TWindowFixture f;
    f.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.w.get()));
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-f", "lavfi",
                       "-i", "sine=frequency=440:duration=1", "-c:v", "libx264", "-c:a", "aac",
                       f.Media("a.mkv")}));
    f.w->SelectCategory(kModernCategory);
    f.w->SelectFormat(8);  // MP4, the container only
    f.Add({"a.mkv"});
    QCOMPARE(f.Rows(), 1);
    auto tip = [&] {
      return f.w->filesModel->data(f.w->filesModel->index(0, fcOutputFile), Qt::ToolTipRole)
          .toString();
    };
    QVERIFY2(tip().contains("复制：视频、音频"), qPrintable(tip()));
    for (bool reencode : {true, false}) {
      ClickRow(*f.w, 0);
      QVERIFY(RowMenuEntry(*f.w, 0, "编辑输出..."));
      TEditDialog* dialog = f.w->EditDialog();
      QVERIFY(dialog);
      QCOMPARE(dialog->ReencodeBox()->isChecked(), !reencode);
      QTest::mouseClick(dialog->ReencodeBox(), Qt::LeftButton, {},
                        dialog->ReencodeBox()->rect().center() -
                            QPoint(dialog->ReencodeBox()->rect().width() / 2 - 8, 0));
      QCOMPARE(dialog->ReencodeBox()->isChecked(), reencode);
      QTest::mouseClick(DialogButton(dialog, "确定"), Qt::LeftButton);
      QTRY_VERIFY(!f.w->EditDialog());
      QCOMPARE(f.w->Core().List().Row(0).Edits.Reencode, reencode);
      QCOMPARE(tip().contains("复制"), !reencode);
      std::vector<TSavedRow> saved;
      QString error;
      QVERIFY(ReadSavedList(SavedListText(SavedRows(f.w->Core().List())), saved, error));
      QCOMPARE(saved[0].Edits.Reencode, reencode);
    }
  }

  // Cancel changes nothing; the dialog opens with the row's edits; "全部恢复" shows none.
  void cancelKeepsTheRowsEdits() {
    TWindowFixture f;
    f.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.w.get()));
    QVERIFY(MakeClip(f.Media("a.avi")));
    f.Add({"a.avi"});
    TRowEdits kept;
    kept.FlipVertical = true;
    kept.VolumeDb = -6;
    f.w->Core().List().Change(0, -1, [&](TConversionRow& ARow) { ARow.Edits = kept; });
    ClickRow(*f.w, 0);
    QVERIFY(MenuBarEntry(*f.w, "编辑", "编辑输出..."));
    TEditDialog* dialog = f.w->EditDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QString("编辑输出"));
    QVERIFY(dialog->FlipVerticalBox()->isChecked());
    QCOMPARE(dialog->VolumeSpin()->value(), -6.0);
    QTest::mouseClick(DialogButton(dialog, "全部恢复"), Qt::LeftButton);
    QVERIFY(!dialog->FlipVerticalBox()->isChecked());
    QTest::mouseClick(DialogButton(dialog, "取消"), Qt::LeftButton);
    QTRY_VERIFY(!f.w->EditDialog());
    QVERIFY(f.w->Core().List().Row(0).Edits == kept);
  }

  // A flip given in the dialog shows at once on the preview panel at its position: the picture
  // shown is the ffmpeg tool's flipped picture; once the dialog is gone, the file as it is.
  void pictureEditsShowOnThePreview() {
    TWindowFixture f;
    f.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.w.get()));
    QVERIFY(MakeLongGopClip(f.Media("clip.avi"), 2));
    f.files = {f.Media("clip.avi")};
    f.w->btnAddClick();
    QVERIFY(QTest::qWaitFor([&] { return f.w->mmoLog().contains("Pause"); }, 30000));
    f.w->SnapshotTypeActions()[3]->trigger();  // "PNG文件"
    TPreviewPlayer& player = f.w->PreviewPlayer();
    int64_t before = -1;
    player.CurrentFrame(before);
    QVERIFY(before >= 0);
    ClickRow(*f.w, 0);
    QVERIFY(MenuBarEntry(*f.w, "编辑", "编辑输出..."));
    TEditDialog* dialog = f.w->EditDialog();
    QVERIFY(dialog);
    QTest::mouseClick(dialog->FlipHorizontalBox(), Qt::LeftButton);
    QCOMPARE(QString::fromStdString(player.VideoFilters()),
             QString("yadif=deint=interlaced,hflip"));
    int64_t shown = -1;
    QVERIFY(QTest::qWaitFor(
        [&] {
          player.CurrentFrame(shown);
          return !player.Seeking() && shown >= 0;
        },
        20000));
    QTest::qWait(300);
    player.CurrentFrame(shown);
    const QString shot = f.w->TakeSnapshot();
    QVERIFY(!shot.isEmpty());
    const QString ref = f.Media("flipped.png");
    QVERIFY(RunFfmpeg({"-ss", QString::number(shown / 1e6, 'f', 6), "-i", f.Media("clip.avi"),
                       "-vf", "hflip", "-frames:v", "1", ref}));
    const double psnr = PicturePsnrDb(shot, ref);
    QVERIFY2(psnr >= 30, qPrintable(QString("PSNR %1 dB at %2 us").arg(psnr).arg(shown)));
    const QString plain = f.Media("plain.png");
    QVERIFY(FfmpegPictureAt(f.Media("clip.avi"), shown / 1e6, plain));
    QVERIFY(PicturePsnrDb(shot, plain) < 25);  // not the unflipped picture
    QTest::mouseClick(DialogButton(dialog, "取消"), Qt::LeftButton);
    QTRY_VERIFY(!f.w->EditDialog());
    QCOMPARE(QString::fromStdString(player.VideoFilters()), QString());
  }

  // A finished row whose edits change is ready again and converts at the next start.
  void aFinishedRowWithNewEditsConvertsAgain() {
    TWindowFixture f;
    f.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.w.get()));
    QVERIFY(MakeClip(f.Media("a.avi")));
    f.Add({"a.avi"});
    QVERIFY(f.Run());
    QCOMPARE(f.Text(0, fcProgress), QString("100%"));
    ClickRow(*f.w, 0);
    QVERIFY(MenuBarEntry(*f.w, "编辑", "编辑输出..."));
    TEditDialog* dialog = f.w->EditDialog();
    QVERIFY(dialog);
    QTest::mouseClick(dialog->FlipHorizontalBox(), Qt::LeftButton);
    QTest::mouseClick(DialogButton(dialog, "确定"), Qt::LeftButton);
    QTRY_VERIFY(!f.w->EditDialog());
    QVERIFY(f.w->Core().List().Row(0).Edits.FlipHorizontal);
    QCOMPARE(f.Text(0, fcProgress), QString());
    QVERIFY(f.Run());
    QCOMPARE(f.Text(0, fcProgress), QString("100%"));
  }
};

QTEST_MAIN(EditDialogTest)
#include "edit_dialog_test.moc"
