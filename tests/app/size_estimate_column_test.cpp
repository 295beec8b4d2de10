// "预计大小" in the window's list: the text the view shows for a row before it is converted,
// checked against the size of the output the run then makes: from the rates at once for a
// format at a bit rate (within 5 %), from a background sample encode for a constant-quality
// format (within 20 %), and again when the row's format changes.
#include <QFileInfo>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTest>
#include <QTreeView>

#include "app/app_test_env.h"
#include "app/core/qt_dispatcher.h"
#include "app/file_list_model.h"
#include "app/media_fixtures.h"
#include "app/row_gestures.h"
#include "settings/options_dialog.h"

namespace {

struct TFixture {
  TTestHome env;
  TQtDispatcher dispatcher;
  TRecordingShell shell;
  QStringList files;
  QStringList warnings;
  std::unique_ptr<TForm1> w;
  std::unique_ptr<TForm5> options;

  TFixture() {
    QFile ini(env.IniPath());
    if (ini.open(QIODevice::WriteOnly))
      ini.write("[Options]\nAfter_Done=3\n");
    ini.close();
    TMainWindowServices s;
    s.shell = &shell;
    s.chooseOpenFiles = [this](QFileDialog*) { return files; };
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
  // What the view shows in the estimate column of ARow.
  QString Shown(int ARow) const {
    return w->lvFiles->model()->index(ARow, kEstimateColumn).data().toString();
  }
  // The shown estimate in bytes; -1 when it shows none.
  qint64 ShownBytes(int ARow) const {
    const QRegularExpressionMatch m = QRegularExpression("^约 ([0-9.]+)MB$").match(Shown(ARow));
    return m.hasMatch() ? qint64(m.captured(1).toDouble() * 1048576) : -1;
  }
  qint64 Converted(int ARow) {
    w->btnStartClick();
    if (!QTest::qWaitFor([this] { return w->RunEnded(); }, 120000))
      return -1;
    return QFileInfo(w->FileOutPutPath() + "/" + w->filesModel->Text(ARow, fcOutputFile)).size();
  }
};

// Within AShare of the real size, or of the text's own rounding (0.005 MB).
bool Near(qint64 AEstimate, qint64 AReal, double AShare) {
  return AEstimate >= 0 && qAbs(AEstimate - AReal) <= AReal * AShare + 0.005 * 1048576;
}

}  // namespace

class SizeEstimateColumnTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() {
    media_ = std::make_unique<QTemporaryDir>();
    clip_ = media_->path() + "/busy.mkv";
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i",
                       "testsrc2=size=320x240:rate=25:duration=10,noise=alls=12:allf=t", "-f",
                       "lavfi", "-i", "sine=frequency=440:duration=10", "-c:v", "libx264",
                       "-preset", "ultrafast", "-qp", "12", "-c:a", "aac", clip_}));
    stillClip_ = media_->path() + "/still.mkv";
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "smptehdbars=size=320x240:rate=25:duration=40", "-c:v",
                       "libx264", "-preset", "ultrafast", "-qp", "10", stillClip_}));
    silentClip_ = media_->path() + "/silent.mkv";
    QVERIFY(RunFfmpeg({"-i", clip_, "-map", "0:v", "-c", "copy", silentClip_}));
  }

  void theColumnComesAfterTheOthers() {
    TFixture f;
    QCOMPARE(f.w->lvFiles->model()->columnCount(), int(fcColumnCount) + 1);
    QCOMPARE(f.w->lvFiles->model()->headerData(kEstimateColumn, Qt::Horizontal).toString(),
             QString("预计大小"));
    QVERIFY(!f.w->lvFiles->header()->isSectionHidden(kEstimateColumn));
  }

  // H.264 at 1200 kbps: shown at once, within 5 % of the output; an input without sound is
  // estimated without the format's sound.
  void aBitRateFormat_data() {
    QTest::addColumn<bool>("withSound");
    QTest::newRow("with sound") << true;
    QTest::newRow("without sound") << false;
  }
  void aBitRateFormat() {
    QFETCH(bool, withSound);
    TFixture f;
    f.w->SelectCategory(2);
    f.w->SelectFormat(4);  // MP4 H264编码视频
    f.files = {withSound ? clip_ : silentClip_};
    f.w->AddMultipleFiles();
    QCOMPARE(f.w->filesModel->rowCount(), 1);
    const qint64 estimate = f.ShownBytes(0);
    QVERIFY2(estimate > 0, qPrintable(f.Shown(0)));
    const qint64 real = f.Converted(0);
    QVERIFY2(Near(estimate, real, 0.05),
             qPrintable(QString("%1 for %2").arg(f.Shown(0)).arg(real)));
  }

  // H.265 CRF 28: "估算中..." while the sample encodes in the background (the window keeps
  // answering), then within 20 % of the output; choosing VP9 for the row estimates it again.
  void aConstantQualityFormat() {
    TFixture f;
    f.w->SelectCategory(4);
    f.w->SelectFormat(0);  // MP4 - H.265
    f.files = {clip_};
    f.w->AddMultipleFiles();
    QCOMPARE(f.w->filesModel->rowCount(), 1);
    QCOMPARE(f.Shown(0), QString("估算中..."));
    QTRY_VERIFY_WITH_TIMEOUT(f.ShownBytes(0) > 0, 240000);
    const qint64 h265 = f.ShownBytes(0);

    f.w->lvFiles->setCurrentIndex(f.w->filesModel->index(0, 0));
    f.w->SelectFormat(3);  // WebM - VP9
    QTRY_VERIFY_WITH_TIMEOUT(f.ShownBytes(0) > 0, 240000);
    const qint64 vp9 = f.ShownBytes(0);
    const qint64 real = f.Converted(0);
    QVERIFY2(Near(vp9, real, 0.20), qPrintable(QString("%1 for %2").arg(f.Shown(0)).arg(real)));

    f.w->filesModel->SetStatus(0, TRowStatus{});  // to be converted again
    f.w->SelectFormat(0);
    QTRY_VERIFY_WITH_TIMEOUT(f.ShownBytes(0) > 0, 240000);  // kept from before
    QCOMPARE(f.ShownBytes(0), h265);
    const qint64 realH265 = f.Converted(0);
    QVERIFY2(Near(h265, realH265, 0.20),
             qPrintable(QString("%1 for %2").arg(f.Shown(0)).arg(realH265)));
    QVERIFY(f.warnings.isEmpty());
  }

  // A still picture long enough to be sampled in pieces: its few bytes a second are not lost
  // beside the container's own (a VP9 estimate of 0.16 MB once showed "约 0.0MB").
  void aStillPictureSampledInPieces_data() {
    QTest::addColumn<int>("format");
    QTest::newRow("H.265") << 0;
    QTest::newRow("VP9") << 3;
  }
  void aStillPictureSampledInPieces() {
    QFETCH(int, format);
    TFixture f;
    f.w->SelectCategory(4);
    f.w->SelectFormat(format);
    f.files = {stillClip_};
    f.w->AddMultipleFiles();
    QCOMPARE(f.w->filesModel->rowCount(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(f.ShownBytes(0) > 0, 240000);
    const qint64 estimate = f.ShownBytes(0);
    const qint64 real = f.Converted(0);
    QVERIFY2(Near(estimate, real, 0.20),
             qPrintable(QString("%1 for %2").arg(f.Shown(0)).arg(real)));
  }

  // Formats and options changed quickly, one after another, on rows whose samples are being
  // encoded: each change stops the sample under way while the next one starts. The window
  // stays, says nothing went wrong, and every row ends with its estimate.
  void quickChangesWhileSampling() {
    TWindowFixture f;
    QVERIFY(RunFfmpeg({"-f",
                       "lavfi",
                       "-i",
                       "testsrc2=size=320x240:rate=25:duration=12",
                       "-f",
                       "lavfi",
                       "-i",
                       "sine=frequency=440:duration=12",
                       "-f",
                       "lavfi",
                       "-i",
                       "sine=frequency=880:duration=12",
                       "-map",
                       "0",
                       "-map",
                       "1",
                       "-map",
                       "2",
                       "-c:v",
                       "libx264",
                       "-preset",
                       "ultrafast",
                       "-c:a",
                       "aac",
                       f.Media("twoaudio.mkv")}));
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=30:duration=12", "-f",
                       "lavfi", "-i", "sine=duration=12", "-c:v", "libx264", "-preset", "ultrafast",
                       "-c:a", "aac", f.Media("clip640.mp4")}));
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "smptebars=size=320x240:rate=25:duration=12", "-c:v",
                       "mpeg4", f.Media("bars.avi")}));
    f.Add({"twoaudio.mkv", "clip640.mp4", "bars.avi"});
    QCOMPARE(f.Rows(), 3);
    ClickRow(*f.w, 0);
    ClickRow(*f.w, 2, Qt::ShiftModifier);
    QCOMPARE(f.w->SelectedRows().size(), 3);

    QComboBox* category = f.w->bsSkinOfficeComboBox2;
    QComboBox* format = f.w->bsSkinOfficeComboBox1;
    QComboBox* videoRate = f.w->bsSkinComboBox2;
    QComboBox* frameRate = f.w->bsSkinComboBox9;
    const QStringList rates = {"816 kbps", "1200 kbps", "1600 kbps", "528 kbps"};
    const QStringList fps = {"25.00", "29.97", "15.00", "30.00"};
    for (int round = 0; round < 8; ++round) {
      QVERIFY(ChooseInList(category, "常用音频"));
      QVERIFY(ChooseInList(category, "MP4视频"));
      QVERIFY(ChooseInList(format, "MP4 H264编码视频(*.mp4)"));
      QVERIFY(ChooseInList(videoRate, rates[round % rates.size()]));
      QTest::qWait(round * 40);  // the samples reached at different points of their work
      QVERIFY(ChooseInList(frameRate, fps[round % fps.size()]));
      QVERIFY2(f.warnings.isEmpty(), qPrintable(f.warnings.join('\n')));
    }
    for (int r = 0; r < 3; ++r) {
      // The last choices (528 kbps, 30.00) are every selected row's.
      QCOMPARE(f.Text(r, fcOptionCode).mid(2, 2), QString("02"));
      QCOMPARE(f.Text(r, fcOptionCode).mid(8, 2), QString("11"));
      QCOMPARE(f.Text(r, fcVideoBitrate), QString("528000"));
      QTRY_VERIFY_WITH_TIMEOUT(
          f.w->lvFiles->model()->index(r, kEstimateColumn).data().toString().startsWith("约 "),
          120000);
    }
    QVERIFY2(f.warnings.isEmpty(), qPrintable(f.warnings.join('\n')));
  }

  // Rows that came back from the kept list show their estimates as the rows added now do: at
  // once for a bit rate, and again after their format changes (also to one that is sampled).
  void rowsRestoredAfterARestart() {
    TWindowFixture f;
    QVERIFY(QFile::copy(clip_, f.Media("busy.mkv")));
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox2, "MP4视频"));
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox1, "MP4 H264编码视频(*.mp4)"));
    f.Add({"busy.mkv"});
    QCOMPARE(f.Rows(), 1);
    const QString before = f.w->lvFiles->model()->index(0, kEstimateColumn).data().toString();
    QVERIFY2(before.startsWith("约 "), qPrintable(before));
    f.Restart();
    QCOMPARE(f.Rows(), 1);
    QCOMPARE(f.w->lvFiles->model()->index(0, kEstimateColumn).data().toString(), before);
    ClickRow(*f.w, 0);
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox1, "MPEG-4视频高清晰视频(*.mp4)"));
    QTRY_VERIFY(
        f.w->lvFiles->model()->index(0, kEstimateColumn).data().toString().startsWith("约 "));
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox2, "新一代格式"));
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox1, "WebM - VP9网页视频格式(*.webm)"));
    QTRY_VERIFY_WITH_TIMEOUT(
        f.w->lvFiles->model()->index(0, kEstimateColumn).data().toString().startsWith("约 "),
        240000);
  }

  // The format changed while "估算中..." shows: the estimate of the new format comes.
  void aFormatChangedWhileSampling() {
    TWindowFixture f;
    QVERIFY(QFile::copy(clip_, f.Media("busy.mkv")));
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox2, "新一代格式"));
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox1, "MP4 - H.265/HEVC高效视频格式(*.mp4)"));
    f.Add({"busy.mkv"});
    ClickRow(*f.w, 0);
    const auto shown = [&f] {
      return f.w->lvFiles->model()->index(0, kEstimateColumn).data().toString();
    };
    QCOMPARE(shown(), QString("估算中..."));
    QTest::qWait(300);  // its sample under way
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox1, "WebM - VP9网页视频格式(*.webm)"));
    QCOMPARE(shown(), QString("估算中..."));
    QTRY_VERIFY_WITH_TIMEOUT(shown() != "估算中...", 240000);
    QVERIFY2(shown().startsWith("约 "), qPrintable(shown()));
  }

private:
  std::unique_ptr<QTemporaryDir> media_;
  QString clip_, silentClip_, stillClip_;
};

QTEST_MAIN(SizeEstimateColumnTest)
#include "size_estimate_column_test.moc"
