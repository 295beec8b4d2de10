// The preview panel: the player on the selected row, the slider, the buttons, snapshots.
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QProcess>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include "app/app_test_env.h"
#include "app/file_list_model.h"
#include "app/media_fixtures.h"
#include "media/player/player.h"
#include "settings/ini_file.h"
#include "settings/settings_file.h"

namespace {

// Builds a shown main window whose outside services are stubs. Open dialogs hand back `files` and
// the folder dialog hands back `folder`, so a test sets these before the command that asks.
// Warnings are recorded instead of shown, power-off and sounds do nothing, and the shell records
// what it is asked to open.
struct TFixture {
  TTestHome env;
  TRecordingShell shell;
  QStringList files;
  QString folder;
  QStringList warnings;  // "caption|text" of each message box
  std::unique_ptr<TForm1> w;

  TFixture() {
    TMainWindowServices s;
    s.shell = &shell;
    // QStringList::value(0) gives an empty string when `files` is empty, so the single-file dialog
    // then chooses nothing.
    s.chooseOpenFile = [this](QFileDialog*) { return files.value(0); };
    s.chooseOpenFiles = [this](QFileDialog*) { return files; };
    s.chooseFolder = [this](QWidget*, const QString&, const QString&) { return folder; };
    s.showWarning = [this](QWidget*, const QString& c, const QString& t) {
      warnings << c + "|" + t;
    };
    s.powerOff = [] {};
    s.playSound = [](const QString&) {};
    w = std::make_unique<TForm1>(s);
    // The window is shown here because isVisible() on child widgets, such as the mute buttons, is
    // only true once their window is shown.
    w->show();
  }
  QString Media(const QString& name) const { return env.home.path() + "/" + name; }
  // Adds the file (which selects it and opens the preview) and waits until it shows paused.
  bool AddAndWaitPaused(const QString& name) {
    // Replaces any earlier list, so each call adds exactly this one file. It then waits up to 30 s
    // for a log entry that is exactly "Pause", since QStringList::contains matches whole entries.
    files = {Media(name)};
    w->btnAddClick();
    return QTest::qWaitFor([this] { return w->mmoLog().contains("Pause"); }, 30000);
  }
};

// Gives the first video stream's size as "WxH", for example "64x48", and an empty string when
// ffprobe finds no picture.
QString ProbeSize(const QString& path) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                      "stream=width,height", "-of", "csv=s=x:p=0", path});
  p.waitForFinished(30000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

}  // namespace

class PreviewPanelTest : public QObject {
  Q_OBJECT

private slots:
  void selectingARowOpensThePreviewPaused() {
    TFixture f;
    QVERIFY(MakeClip(f.Media("clip.avi"), 2));
    QVERIFY(f.AddAndWaitPaused("clip.avi"));
    // The clip's sound runs a few milliseconds past its two seconds of pictures.
    QCOMPARE(
        f.w->mmoLog().filter(QRegularExpression("^duration: 2\\.0\\d, frame size: 64x48$")).size(),
        1);
    // FDuration is in microseconds: the 2 s clip gives 2000000, and the sound's few extra
    // milliseconds keep it under 2100000.
    QVERIFY(f.w->FDuration >= 2000000 && f.w->FDuration < 2100000);
    QCOMPARE(f.w->bsSkinSlider1->maximum(), f.w->bsSkinSlider1->width());
    QTRY_VERIFY(!f.w->pnlScreen->DisplayImage().isNull());
  }

  void playMovesTheSliderAndTheEndRewinds() {
    TFixture f;
    QVERIFY(MakeClip(f.Media("clip.avi"), 1.5));
    QVERIFY(f.AddAndWaitPaused("clip.avi"));
    f.w->btnPlay->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.w->bsSkinSlider1->value() > 0, 20000);
    // At the end the preview goes back to the start and waits paused.
    QTRY_VERIFY_WITH_TIMEOUT(f.w->mmoLog().contains("End"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(f.w->PreviewPlayer().Paused(), 20000);
  }

  void sliderAndPositionArithmetic() {
    TFixture f;
    // Worked numbers: with maximum 202 and a 10 s duration, a 5 s position maps to 5/10 × 202 =
    // 101. Later, value 50 with a 404 s duration maps back to 50/202 × 404 = 100 s.
    f.w->bsSkinSlider1->setMaximum(202);
    f.w->FDuration = 10 * int64_t(1000000);
    f.w->PreviewPlayerPosition(5 * int64_t(1000000));
    QCOMPARE(f.w->bsSkinSlider1->value(), 101);
    // The held state is a string field, and only "Down" and "UP" are used here.
    f.w->bsSkinSlider1_down_UP = "Down";  // held by the user: position updates leave it
    f.w->PreviewPlayerPosition(0);
    QCOMPARE(f.w->bsSkinSlider1->value(), 101);
    f.w->bsSkinSlider1_down_UP = "UP";
    f.w->FDuration = 404 * int64_t(1000000);
    f.w->bsSkinSlider1->setValue(50);
    QCOMPARE(f.w->SliderTarget(), 100 * int64_t(1000000));
  }

  void sliderHeldAndDropped() {
    TFixture f;
    QVERIFY(MakeClip(f.Media("clip.avi"), 2));
    QVERIFY(f.AddAndWaitPaused("clip.avi"));
    // The value is set between press and release, as a drag would do. Releasing is what seeks
    // there, and the preview then plays.
    f.w->SliderMouseDown();
    QCOMPARE(f.w->bsSkinSlider1_down_UP, QString("Down"));
    f.w->bsSkinSlider1->setValue(f.w->bsSkinSlider1->maximum() / 2);
    f.w->SliderMouseUp();
    QCOMPARE(f.w->bsSkinSlider1_down_UP, QString("UP"));
    QTRY_VERIFY_WITH_TIMEOUT(!f.w->PreviewPlayer().Paused(), 20000);  // plays from there
  }

  // A click on the groove and the arrow keys move the slider as the user's own changes: each
  // seeks the paused preview to the slider's place, and a snapshot taken there is the ffmpeg
  // tool's picture at that position (the clip's only key frame is its first picture).
  void userChangesOfTheSliderSeek_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("groove click") << "click";
    QTest::newRow("arrow keys") << "keys";
  }

  void userChangesOfTheSliderSeek() {
    QFETCH(QString, how);
    TFixture f;
    QVERIFY(MakeLongGopClip(f.Media("clip.avi"), 5));
    QVERIFY(f.AddAndWaitPaused("clip.avi"));
    f.w->SnapshotTypeActions()[3]->trigger();  // "PNG文件"
    QSlider* slider = f.w->bsSkinSlider1;
    TPreviewPlayer& player = f.w->PreviewPlayer();
    for (int step = 1; step <= 3; ++step) {
      const int before = slider->value();
      // Records the picture on screen before the change, so the wait below ends only once a
      // different picture is shown and no seek is pending.
      int64_t shown = -1;
      player.CurrentFrame(shown);
      if (how == "click") {
        // Clicks 4 px from the right end of the groove, so each step must push the value above
        // where it was.
        const QPoint groove(slider->width() - 4, slider->height() / 2);
        QTest::mouseClick(slider, Qt::LeftButton, {}, groove);
      } else {
        // Presses accumulate across steps: 4, then 8, then 12 right arrows.
        for (int i = 0; i < 4 * step; ++i)
          QTest::keyClick(slider, Qt::Key_Right);
      }
      QVERIFY(slider->value() > before);
      const int64_t target = f.w->SliderTarget();
      int64_t pts = shown;
      QVERIFY2(QTest::qWaitFor(
                   [&] {
                     player.CurrentFrame(pts);
                     return !player.Seeking() && pts != shown;
                   },
                   20000),
               qPrintable(QString("shows %1 us for %2 us").arg(pts).arg(target)));
      // Gives any late position event 200 ms to arrive. A slider it had dragged back would fail
      // the next check.
      QTest::qWait(200);
      QVERIFY(slider->value() > before);  // no position event moved it back
      QVERIFY(player.Paused());
      const QString shot = f.w->TakeSnapshot();
      QVERIFY(!shot.isEmpty());
      const QString ref = f.Media(QString("ref%1.png").arg(step));
      // The reference is taken at SliderTarget converted to seconds. A snapshot within 30 dB PSNR
      // of it shows that the paused preview decoded from the key frame up to the target.
      QVERIFY(FfmpegPictureAt(f.Media("clip.avi"), target / 1e6, ref));
      const double psnr = PicturePsnrDb(shot, ref);
      QVERIFY2(psnr >= 30, qPrintable(QString("PSNR %1 dB at %2 us").arg(psnr).arg(target)));
    }
  }

  void snapshotsAreNumberedPerType() {
    TFixture f;
    QVERIFY(MakeClip(f.Media("movie.mp4"), 1));
    QVERIFY(f.AddAndWaitPaused("movie.mp4"));
    // Numbering is counted per file type: two BMPs take _1 and _2, and the first PNG starts again
    // at _1.
    const QString folder = f.env.home.path() + "/Pellum视频软件/快照";
    QCOMPARE(f.w->TakeSnapshot(), folder + "/movie_1.bmp");
    QCOMPARE(f.w->TakeSnapshot(), folder + "/movie_2.bmp");
    f.w->SnapshotTypeActions()[3]->trigger();  // "PNG文件"
    QVERIFY(f.w->SnapshotTypeActions()[3]->isChecked());
    QCOMPARE(f.w->TakeSnapshot(), folder + "/movie_1.png");
    for (const char* name : {"movie_1.bmp", "movie_2.bmp", "movie_1.png"})
      QCOMPARE(ProbeSize(folder + "/" + name), QString("64x48"));
  }

  // A snapshot that cannot be written (its folder cannot be made: a file stands in its way)
  // tells the user the picture writer's error.
  void anUnwritableSnapshotIsReported() {
    TFixture f;
    QVERIFY(MakeClip(f.Media("movie.mp4"), 1));
    QVERIFY(f.AddAndWaitPaused("movie.mp4"));
    // A plain file in the path means the shots folder cannot be made under it, so the write fails
    // before any picture exists.
    QVERIFY(WriteText(f.Media("plain-file")));
    const QString folder = f.Media("plain-file/shots");
    QVERIFY(TIniFile(SettingsFilePath()).WriteString("SnapShot", "Dir", folder.toStdString()));
    f.w->btnSnapshot->click();
    QCOMPARE(f.warnings.size(), 1);
    // The warning's text begins with the picture's full path and ": ", followed by the writer's
    // error.
    QVERIFY2(f.warnings.first().startsWith("Varnosk|" + folder + "/movie_1.bmp: "),
             qPrintable(f.warnings.first()));
    QVERIFY(!QFileInfo::exists(folder + "/movie_1.bmp"));
  }

  void snapshotWithoutPictureWritesNothing() {
    TFixture f;
    // No row has been added, so there is no picture and no path is returned.
    QVERIFY(f.w->TakeSnapshot().isEmpty());
  }

  void snapshotMenuEntries() {
    TFixture f;
    QTemporaryDir chosen;
    f.folder = chosen.path();
    // The folder dialog stub returns `folder`. A folder that does not exist leaves the stored
    // choice unchanged, as the second call shows.
    f.w->ChooseSnapshotFolder();
    QCOMPARE(f.w->ReadSnapshotFolder(), chosen.path());
    f.w->OpenSnapshotFolder();
    // Opening goes through the recording shell, so no real file manager starts.
    QCOMPARE(f.shell.opened, QStringList({chosen.path()}));
    f.folder = "/nonexistent/varnosk";
    f.w->ChooseSnapshotFolder();
    QCOMPARE(f.w->ReadSnapshotFolder(), chosen.path());
  }

  void muteButtonsShareOnePlace() {
    TFixture f;
    // The two buttons take turns in one place: exactly one is visible, and clicking it mutes or
    // unmutes the player.
    QVERIFY(f.w->btnMuteOn->isVisible());
    QVERIFY(!f.w->btnMuteOff->isVisible());
    f.w->btnMuteOn->click();
    QVERIFY(f.w->PreviewPlayer().Mute());
    QVERIFY(f.w->btnMuteOff->isVisible());
    QVERIFY(!f.w->btnMuteOn->isVisible());
    f.w->btnMuteOff->click();
    QVERIFY(!f.w->PreviewPlayer().Mute());
  }

  void removingTheLastRowStopsThePreview() {
    TFixture f;
    QVERIFY(MakeClip(f.Media("clip.avi"), 2));
    QVERIFY(f.AddAndWaitPaused("clip.avi"));
    // The slider is moved off zero first, so that its return to 0 on removal is observable.
    f.w->bsSkinSlider1->setValue(40);
    f.w->btnRemoveClick();
    QVERIFY(f.w->mmoLog().contains("Stop"));
    QCOMPARE(f.w->bsSkinSlider1->value(), 0);
    QVERIFY(f.w->pnlScreen->DisplayImage().isNull());
  }
};

QTEST_MAIN(PreviewPanelTest)
#include "preview_panel_test.moc"
