// Joining: rows selected with Ctrl, "合并为一个文件" from the list's context menu and from "编辑",
// the joined row (caption, summed duration, progress), the joined output measured with ffprobe,
// and the joins that are refused.
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>

#include <filesystem>

#include "app/core/list_texts.h"
#include "app/media_fixtures.h"
#include "app/row_gestures.h"

namespace {

// A clip of ASeconds: test picture of ASize at ARate pictures a second, a tone at ASampleRate
// with AChannels.
bool MakePart(const QString& APath, double ASeconds, const QString& ASize, int ARate,
              int ASampleRate, int AChannels) {
  const QString d = QString::number(ASeconds);
  return RunFfmpeg(
      {"-f", "lavfi", "-i",
       QString("testsrc=size=%1:rate=%2:duration=%3").arg(ASize).arg(ARate).arg(d), "-f", "lavfi",
       "-i", QString("sine=frequency=440:sample_rate=%1:duration=%2").arg(ASampleRate).arg(d),
       "-ac", QString::number(AChannels), "-c:v", "mpeg4", "-c:a", "mp2", "-shortest", APath});
}

bool MakeTonePart(const QString& APath, double ASeconds, int ASampleRate, int AChannels) {
  return RunFfmpeg(
      {"-f", "lavfi", "-i",
       QString("sine=frequency=330:sample_rate=%1:duration=%2").arg(ASampleRate).arg(ASeconds),
       "-ac", QString::number(AChannels), APath});
}

// Rows 0 .. ACount-1 selected as the user does: a click on the first, Ctrl+click on the others.
void SelectRows(TForm1& AWindow, int ACount) {
  ClickRow(AWindow, 0);
  for (int r = 1; r < ACount; ++r)
    ClickRow(AWindow, r, Qt::ControlModifier);
}

// The MD5 of each packet of AFile's stream ASpec, in order (the ffmpeg tool's framemd5 of its
// copied packets, without their times).
QStringList PacketHashes(const QString& AFile, const QString& ASpec) {
  QProcess p;
  p.start("ffmpeg",
          {"-v", "error", "-i", AFile, "-map", "0:" + ASpec, "-c", "copy", "-f", "framemd5", "-"});
  p.waitForFinished(60000);
  QStringList hashes;
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n'))
    if (!line.startsWith('#') && line.count(',') >= 5)
      hashes << line.section(',', -1).trimmed();
  return hashes;
}

double InputsSeconds(const QStringList& APaths) {
  double sum = 0;
  for (const QString& p : APaths)
    sum += ProbeDuration(p);
  return sum;
}

}  // namespace

class JoinTest : public QObject {
  Q_OBJECT

private slots:
  // Three video rows of different picture sizes, rates and sounds joined from the context
  // menu: one row in their place with the summed duration, converted into one file of the
  // first one's size and rate, as long as the three together.
  void threeRowsOfDifferentSizesJoinIntoOne() {
    TWindowFixture f;
    QVERIFY(MakePart(f.Media("p1.avi"), 1, "64x48", 25, 44100, 1));
    QVERIFY(MakePart(f.Media("p2.avi"), 2, "160x120", 30, 22050, 2));
    QVERIFY(MakePart(f.Media("p3.mp4"), 1.5, "96x96", 15, 48000, 1));
    const QStringList parts = {f.Media("p1.avi"), f.Media("p2.avi"), f.Media("p3.mp4")};
    f.w->SelectCategory(1);                 // AVI, the source's picture size
    f.Add({"p3.mp4", "p2.avi", "p1.avi"});  // appended in reverse: p1, p2, p3
    QCOMPARE(f.Rows(), 3);
    SelectRows(*f.w, 3);
    QCOMPARE(f.w->SelectedRows(), QList<int>({0, 1, 2}));
    // The joined output keeps the source's frame rate too: chosen in the list as a user does.
    f.w->bsSkinComboBox9->setCurrentIndex(f.w->bsSkinComboBox9->findText("保持原帧速率"));
    QVERIFY(RowMenuEntry(*f.w, 1, "合并为一个文件"));
    QCOMPARE(f.Rows(), 1);
    QCOMPARE(f.w->TaskMgr().TasksCount(), 0);  // the run builds the joined row's task
    QCOMPARE(f.Text(0, fcTaskNumber), QString("1"));
    QCOMPARE(f.Text(0, fcInputFile), parts.join(" + "));
    QCOMPARE(f.w->filesModel->Source(0).Inputs, parts);
    const int64_t summed = f.w->filesModel->Source(0).Duration;
    QVERIFY(std::abs(summed / 1e6 - InputsSeconds(parts)) < 0.01);
    QCOMPARE(f.Text(0, fcDuration), DurationColumnText(summed));
    QCOMPARE(f.Text(0, fcOutputFile), QString("p1.avi"));
    QCOMPARE(f.w->SelectedRow(), 0);
    QCOMPARE(f.w->T_Movie_PLayer_FileName, parts.first());  // the preview plays the first part

    QList<TProgressInfo> reports;  // of the joined row
    connect(f.w.get(), &TForm1::RowProgress, [&](int ARow, const TProgressInfo& AInfo) {
      if (ARow == 0)
        reports << AInfo;
    });
    QVERIFY(f.Run());
    QCOMPARE(f.Text(0, fcProgress), QString("100%"));
    QVERIFY(!reports.isEmpty());
    QVERIFY(std::abs(reports.last().TotalDuration - summed) < 100000);  // of the summed duration

    const TProbedStreams made = ProbeStreams(f.Output(0));
    QCOMPARE(made.video.value("width").toInt(), 64);
    QCOMPARE(made.video.value("height").toInt(), 48);
    QCOMPARE(made.video.value("r_frame_rate").toString(), QString("25/1"));
    QVERIFY(!made.audio.isEmpty());
    const double seconds = ProbeDuration(f.Output(0));
    QVERIFY2(std::abs(seconds - InputsSeconds(parts)) < 0.15, qPrintable(QString::number(seconds)));
  }

  // Sound rows of different rates and channels joined from the "编辑" menu give one sound file
  // as long as they are together; with "保留原文件的修改时间" it takes the newest input's time.
  void soundRowsJoinIntoOneSoundFile() {
    TWindowFixture f("After_Done=3\nKeep_File_Time=1\n");
    QVERIFY(MakeTonePart(f.Media("a.wav"), 1, 44100, 1));
    QVERIFY(MakeTonePart(f.Media("b.ogg"), 2, 22050, 2));
    QVERIFY(MakeTonePart(f.Media("c.wav"), 1.5, 48000, 2));
    const QStringList parts = {f.Media("a.wav"), f.Media("b.ogg"), f.Media("c.wav")};
    namespace fs = std::filesystem;
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    for (int i = 0; i < 3; ++i)
      fs::last_write_time(parts[i].toStdString(), old + std::chrono::seconds(i == 1 ? 500 : i));
    f.Add({"c.wav", "b.ogg", "a.wav"});
    SelectRows(*f.w, 3);
    QVERIFY(MenuBarEntry(*f.w, "编辑", "合并为一个文件"));
    QCOMPARE(f.Rows(), 1);
    QCOMPARE(f.Text(0, fcOutputFile), QString("a.mp3"));
    QVERIFY(f.Run());
    QCOMPARE(ProbeCodecs(f.Output(0)), QString("mp3"));
    const double seconds = StreamSeconds(f.Output(0), "a");
    QVERIFY2(std::abs(seconds - InputsSeconds(parts)) < 0.1, qPrintable(QString::number(seconds)));
    struct stat newest {
    }, made{};
    ::stat(parts[1].toUtf8().constData(), &newest);
    ::stat(f.Output(0).toUtf8().constData(), &made);
    QCOMPARE(made.st_mtim.tv_sec, newest.st_mtim.tv_sec);
    QCOMPARE(made.st_mtim.tv_nsec, newest.st_mtim.tv_nsec);
  }

  // Inputs whose streams share codecs and parameters are joined without encoding: the joined
  // output's packets are the inputs' one after another, byte for byte.
  void alikeInputsJoinWithoutEncoding() {
    TWindowFixture f;
    const QStringList parts = {f.Media("a.mkv"), f.Media("b.mkv")};
    for (int i = 0; i < 2; ++i)
      QVERIFY(RunFfmpeg(
          {"-f", "lavfi", "-i", QString("testsrc=size=96x64:rate=25:duration=%1").arg(1 + i), "-f",
           "lavfi", "-i", QString("sine=frequency=%1:duration=%2").arg(440 * (i + 1)).arg(1 + i),
           "-c:v", "libx264", "-g", "25", "-c:a", "aac", "-ac", "2", parts[i]}));
    f.w->SelectCategory(kModernCategory);
    f.w->SelectFormat(9);  // MKV, the container only
    f.Add({"b.mkv", "a.mkv"});
    SelectRows(*f.w, 2);
    QVERIFY(RowMenuEntry(*f.w, 0, "合并为一个文件"));
    QCOMPARE(f.Rows(), 1);
    QVERIFY(f.Run());
    QCOMPARE(f.Text(0, fcProgress), QString("100%"));
    for (const char* stream : {"v:0", "a:0"}) {
      const QStringList joined = PacketHashes(f.Output(0), stream);
      QVERIFY(!joined.isEmpty());
      QCOMPARE(joined, PacketHashes(parts[0], stream) + PacketHashes(parts[1], stream));
    }
    const double seconds = ProbeDuration(f.Output(0));
    QVERIFY2(std::abs(seconds - 3) < 0.15, qPrintable(QString::number(seconds)));
  }

  // A 16:9 clip joined with a 4:3 one: the output has the first one's picture and square
  // pixels, and the second is fitted into it whole, with borders left and right (the ffmpeg
  // tool's picture of it scaled and padded so); neither is squeezed or stretched.
  void eachPartKeepsItsShape() {
    TWindowFixture f;
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=1", "-f",
                       "lavfi", "-i", "sine=duration=1", "-c:v", "libx264", "-c:a", "aac",
                       f.Media("wide.mp4")}));
    // A still picture: the same whatever picture of it is taken.
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "smptebars=size=320x240:rate=25:duration=1", "-f",
                       "lavfi", "-i", "sine=duration=1", "-c:v", "mpeg4", "-q:v", "2", "-c:a",
                       "mp3", f.Media("narrow.avi")}));
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox2, "MP4视频"));
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox1, "MP4 H264编码视频(*.mp4)"));
    QVERIFY(ChooseInList(f.w->bsSkinComboBox2, "2000 kbps"));
    f.Add({"narrow.avi", "wide.mp4"});
    SelectRows(*f.w, 2);
    QVERIFY(RowMenuEntry(*f.w, 0, "合并为一个文件"));
    QVERIFY(f.Run());
    QCOMPARE(f.Text(0, fcProgress), QString("100%"));
    const TProbedStreams made = ProbeStreams(f.Output(0));
    QCOMPARE(made.video.value("width").toInt(), 640);
    QCOMPARE(made.video.value("height").toInt(), 360);
    const QString sar = made.video.value("sample_aspect_ratio").toString();
    QVERIFY2(sar.isEmpty() || sar == "1:1" || sar == "0:1", qPrintable(sar));
    // A picture of the second part against the ffmpeg tool's fitting of it.
    const QString ours = f.Media("ours.png"), theirs = f.Media("theirs.png");
    QVERIFY(RunFfmpeg({"-ss", "1.5", "-i", f.Output(0), "-frames:v", "1", ours}));
    QVERIFY(RunFfmpeg({"-ss", "0.5", "-i", f.Media("narrow.avi"), "-frames:v", "1", "-vf",
                       "scale=480:360,pad=640:360:80:0", theirs}));
    const double psnr = PicturePsnrDb(ours, theirs);
    QVERIFY2(psnr > 25, qPrintable(QString::number(psnr)));
  }

  // Rows with edits joined: the joined row keeps the first one's (6 dB quieter, heard over the
  // whole output) and the status line says that the others' are not used.
  void aJoinKeepsTheFirstRowsEdits() {
    TWindowFixture f;
    QVERIFY(MakeTonePart(f.Media("a.wav"), 1, 44100, 2));
    QVERIFY(MakeTonePart(f.Media("b.wav"), 1, 44100, 2));
    f.Add({"b.wav", "a.wav"});
    TEditDialog* dialog = OpenEditDialog(*f.w, 0);
    QVERIFY(dialog);
    dialog->VolumeSpin()->setValue(-6);
    QVERIFY(AcceptEditDialog(*f.w, dialog));
    SelectRows(*f.w, 2);
    QVERIFY(RowMenuEntry(*f.w, 0, "合并为一个文件"));
    QCOMPARE(f.Rows(), 1);
    QCOMPARE(f.w->Core().List().Row(0).Edits.VolumeDb, -6.0);
    QCOMPARE(f.w->lblStatus->text(),
             QString("合并后的文件使用第一个文件的编辑，其他文件的编辑不再使用"));
    QVERIFY(f.Run());
    const auto peak = [](const QString& AFile) {
      QProcess p;
      p.start("ffmpeg", {"-i", AFile, "-af", "volumedetect", "-f", "null", "-"});
      p.waitForFinished(60000);
      return QString::fromUtf8(p.readAllStandardError())
          .section("max_volume:", 1)
          .section("dB", 0, 0)
          .trimmed()
          .toDouble();
    };
    const double quieter = peak(f.Media("a.wav")) - peak(f.Output(0));
    QVERIFY2(std::abs(quieter - 6) < 1, qPrintable(QString::number(quieter)));
  }

  // A joined row joined again brings its own inputs; it cannot be trimmed.
  void aJoinedRowJoinsOnAndIsNotTrimmed() {
    TWindowFixture f;
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
      QVERIFY(MakeTonePart(f.Media(name), 0.5, 44100, 1));
    f.Add({"c.wav", "b.wav", "a.wav"});
    SelectRows(*f.w, 2);
    QVERIFY(RowMenuEntry(*f.w, 0, "合并为一个文件"));
    QCOMPARE(f.Rows(), 2);
    SelectRows(*f.w, 2);
    QVERIFY(RowMenuEntry(*f.w, 1, "合并为一个文件"));
    QCOMPARE(f.Rows(), 1);
    QCOMPARE(f.w->filesModel->Source(0).Inputs,
             QStringList({f.Media("a.wav"), f.Media("b.wav"), f.Media("c.wav")}));
    QCOMPARE(f.w->TaskMgr().TasksCount(), 0);
    QVERIFY(RowMenuEntry(*f.w, 0, "剪辑..."));
    QCOMPARE(f.warnings, QStringList({"提示|合并的文件不能剪辑！"}));
    QVERIFY(!f.w->TrimDialog());
  }

  // "删除" with several rows selected removes them all; the row left keeps its file and the
  // first task number.
  void removingSeveralSelectedRows() {
    TWindowFixture f;
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
      QVERIFY(MakeTonePart(f.Media(name), 0.5, 44100, 1));
    f.Add({"c.wav", "b.wav", "a.wav"});
    SelectRows(*f.w, 2);
    QTest::mouseClick(f.w->btnRemove, Qt::LeftButton);
    QCOMPARE(f.Rows(), 1);
    QCOMPARE(f.Text(0, fcInputFile), f.Media("c.wav"));
    QCOMPARE(f.Text(0, fcTaskNumber), QString("1"));
    QCOMPARE(QString::fromStdString(f.w->IO1(0).FileName), f.Media("c.wav"));
  }

  // One row, a trimmed row among them, an output that cannot be written, a later file without
  // the sound of the first: refused with the reason, the list and its tasks as they were.
  void refusedJoins_data() {
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("trimmed");
    QTest::addColumn<bool>("unwritable");
    QTest::addColumn<bool>("silent");      // b has pictures and no sound; the format is AVI
    QTest::addColumn<QString>("warning");  // its beginning
    QTest::newRow("one row") << 1 << false << false << false << "提示|请至少选择两个文件进行合并！";
    QTest::newRow("a trimmed row") << 2 << true << false << false << "提示|剪辑过的文件不能合并！";
    QTest::newRow("output not writable")
        << 2 << false << true << false << "提示|无法合并这些文件：";
    QTest::newRow("no sound in the second")
        << 2 << false << false << true << "提示|无法合并这些文件：%1 没有音频流";
  }

  void refusedJoins() {
    QFETCH(int, selected);
    QFETCH(bool, trimmed);
    QFETCH(bool, unwritable);
    QFETCH(bool, silent);
    QFETCH(QString, warning);
    TWindowFixture f;
    const QString a = silent ? "a.avi" : "a.wav", b = silent ? "b.avi" : "b.wav";
    if (silent) {
      QVERIFY(MakePart(f.Media(a), 0.5, "64x48", 25, 44100, 1));
      QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.5", "-c:v",
                         "mpeg4", f.Media(b)}));
      f.w->SelectCategory(1);
      warning = warning.arg(f.Media(b));
    } else {
      QVERIFY(MakeTonePart(f.Media(a), 0.5, 44100, 1));
      QVERIFY(MakeTonePart(f.Media(b), 0.5, 44100, 1));
    }
    f.Add({b, a});
    f.w->filesModel->Source(1).TrimStart = trimmed ? 100000 : -1;
    if (unwritable) {  // the output folder is now below a plain file
      QVERIFY(WriteText(f.Media("plain")));
      f.w->SetOutputFolderForRun(f.Media("plain/out"));
    }
    SelectRows(*f.w, selected);
    QVERIFY(RowMenuEntry(*f.w, 0, "合并为一个文件"));
    QCOMPARE(f.warnings.size(), 1);
    QVERIFY2(f.warnings.first().startsWith(warning), qPrintable(f.warnings.first()));
    QCOMPARE(f.Rows(), 2);
    QCOMPARE(f.w->TaskMgr().TasksCount(), 0);
    QCOMPARE(f.Text(0, fcInputFile), f.Media(a));
    QStringList numbers = {f.Text(0, fcTaskNumber), f.Text(1, fcTaskNumber)};
    numbers.sort();
    QCOMPARE(numbers, QStringList({"1", "2"}));
  }
};

QTEST_MAIN(JoinTest)
#include "join_test.moc"
