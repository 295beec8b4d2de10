// "优先使用硬件编码" in a run of the window: H.264 and H.265 rows prefer a hardware encoder,
// which each task chooses when it starts and names in the log; on a machine without a device
// the rows convert in software with one information line. The iPod rows, and every row while
// the box is off, ask for nothing.
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QTest>
#include <QTreeView>

#include "app/app_test_env.h"
#include "app/core/qt_dispatcher.h"
#include "app/file_list_model.h"
#include "app/media_fixtures.h"
#include "media/engine/hw_encoder.h"
#include "settings/options_dialog.h"

namespace {

struct TFixture {
  TTestHome env;
  TQtDispatcher dispatcher;
  std::unique_ptr<TForm1> w;
  std::unique_ptr<TForm5> options;
  QStringList files;

  explicit TFixture(const QByteArray& AOptions) {
    env.WriteIni("[Options]\nAfter_Done=3\n" + AOptions);
    TMainWindowServices s;
    s.chooseOpenFiles = [this](QFileDialog*) { return files; };
    w = std::make_unique<TForm1>(s);
    options = std::make_unique<TForm5>(w.get());
    w->SetOptionsDialog(options.get());
  }
  // Adds AName, made as a small clip, with format ACode chosen.
  bool Add(const QString& AName, int ACode) {
    const QString path = env.home.path() + "/" + AName;
    if (!MakeClip(path, 1.0, "320x240"))
      return false;
    w->lvFiles->selectionModel()->clearSelection();  // choosing a format changes no row
    w->SelectCategory(ACode / 100 - 1);
    w->SelectFormat(ACode % 100);
    files = QStringList{path};
    const int before = w->filesModel->rowCount();
    w->AddMultipleFiles();
    return w->filesModel->rowCount() == before + 1;
  }
  bool RunToEnd() {
    w->btnStartClick();
    return QTest::qWaitFor([this] { return w->RunEnded(); }, 120000);
  }
  QStringList LogLines(const QString& AText) const { return w->mmoLog().filter(AText); }
};

// What this machine offers for ASoftware, by the probe the runs use.
const THardwareEncoder* Available(const char* ASoftware) {
  return ChooseHardwareEncoder(ASoftware, CurrentHardwareProbe());
}

}  // namespace

class HardwareEncodingTest : public QObject {
  Q_OBJECT

private slots:
  void rowsPreferHardwareWhenTheBoxIsOn() {
    TFixture f("Hardware_Encode=1\n");
    QVERIFY(f.options->HardwareEncode());
    QVERIFY(f.Add("h264.avi", 302));  // MPEG-4视频高清晰视频: libx264
    QVERIFY(f.Add("hevc.avi", 500));  // MP4 - H.265/HEVC: libx265
    QVERIFY(f.Add("ipod.avi", 400));  // iPod (320X240): libx264 with the Baseline preset
    QVERIFY(f.Add("mpeg4.avi", 201));
    QVERIFY(f.LogLines("Hardware encoding").isEmpty());  // adding chooses nothing
    QVERIFY(f.RunToEnd());
    for (int row = 0; row < 4; ++row)
      QCOMPARE(f.w->filesModel->Text(row, fcProgress), QString("100%"));
    QCOMPARE(f.w->OO1(0).PreferHardwareEncoder, true);
    QCOMPARE(f.w->OO1(1).PreferHardwareEncoder, true);
    QCOMPARE(f.w->OO1(2).PreferHardwareEncoder, false);
    QCOMPARE(f.w->OO1(3).PreferHardwareEncoder, true);  // asked, but MPEG-4 has no stand-in

    // One line for each of the two rows that can take a hardware encoder.
    const QStringList lines = f.LogLines("Hardware encoding");
    QCOMPARE(lines.size(), 2);
    for (const char* software : {"libx264", "libx265"}) {
      const THardwareEncoder* hw = Available(software);
      const QString expected =
          hw ? QString("Hardware encoding: %1 (%2) instead of %3")
                   .arg(hw->Name, hw->KindName, software)
             : QString(
                   "Hardware encoding: no VAAPI, NVENC or QSV encoder for %1 works on this "
                   "machine; encoding in software with %1")
                   .arg(software);
      QCOMPARE(f.LogLines(expected).size(), 1);
    }
    const QString folder = f.w->FileOutPutPath() + "/";
    QCOMPARE(ProbeStreams(folder + f.w->filesModel->Text(0, fcOutputFile))
                 .video.value("codec_name")
                 .toString(),
             QString("h264"));
    QCOMPARE(ProbeStreams(folder + f.w->filesModel->Text(1, fcOutputFile))
                 .video.value("codec_name")
                 .toString(),
             QString("hevc"));
  }

  void nothingIsAskedWhileTheBoxIsOff() {
    TFixture f("");
    QVERIFY(!f.options->HardwareEncode());
    QVERIFY(f.Add("h264.avi", 302));
    QVERIFY(f.RunToEnd());
    QCOMPARE(f.w->filesModel->Text(0, fcProgress), QString("100%"));
    QCOMPARE(f.w->OO1(0).PreferHardwareEncoder, false);
    QVERIFY(f.LogLines("Hardware encoding").isEmpty());
  }
};

QTEST_MAIN(HardwareEncodingTest)
#include "hardware_encoding_test.moc"
