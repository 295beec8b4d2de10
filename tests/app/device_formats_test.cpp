// Formats made for a device or a disc play there: converted through `varnosk --batch` with
// their default option choices, the iPod formats give H.264 Baseline at the level of their
// picture size, and the DVD, SVCD and VCD outputs carry the disc standard's values and are taken
// by dvdauthor and vcdimager without a warning.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "app/app_test_env.h"
#include "app/batch_command.h"
#include "app/core/qt_dispatcher.h"
#include "app/media_fixtures.h"

namespace {

// Runs a tool in AFolder; its exit code, and its output lines in ALines.
int RunTool(const QString& AFolder, const QString& ATool, const QStringList& AArguments,
            QStringList& ALines) {
  // The tool runs inside the output folder, so relative names in its arguments such as clip.mpg,
  // dvd or s.cue are read and written there.
  QProcess p;
  p.setWorkingDirectory(AFolder);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VIDEO_FORMAT", "PAL");  // dvdauthor's norm when the stream does not say
  p.setProcessEnvironment(env);
  // Merging puts the tool's error output into the same stream as its standard output, so ALines
  // also holds the messages that Warnings searches for "WARN".
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(ATool, AArguments);
  // A tool still running after two minutes gives -1 and leaves ALines as the caller passed it.
  if (!p.waitForFinished(120000))
    return -1;
  // Skipping empty parts keeps a trailing newline from adding an empty line.
  ALines = QString::fromUtf8(p.readAll()).split('\n', Qt::SkipEmptyParts);
  // A crash also gives -1, so a tool that dies can never pass the caller's check for exit code 0.
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Keeps every line that contains "WARN" anywhere, matching case, so a line with "WARNING" counts
// as well.
QStringList Warnings(const QStringList& ALines) {
  QStringList found;
  for (const QString& line : ALines)
    if (line.contains("WARN"))
      found << line;
  return found;
}

}  // namespace

class DeviceFormatsTest : public QObject {
  Q_OBJECT

private slots:
  // Runs once before all test functions, so every data row converts the same clip; each row writes
  // to its own folder.
  void initTestCase() {
    env_ = std::make_unique<TTestHome>();
    QVERIFY(env_->WriteIni("[Options]\nAfter_Done=3\n"));  // no completion action from a test
    clip_ = env_->home.path() + "/clip.avi";
    // 320x240 at 25 fps with a 44100 Hz tone: every disc format has to convert size and rate.
    QVERIFY(MakeClip(clip_, 3.0, "320x240"));
  }
  void cleanupTestCase() { env_.reset(); }

  // The level column holds ffprobe's H.264 level number, for example 13 for level 1.3 and 30 for
  // level 3.0; -1 marks a row whose level and B-frames go unchecked.
  void ipodFormatsAreBaseline_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("width");
    QTest::newRow("400 iPod 320x240") << "400"
                                      << "clip.mp4"
                                      << "Constrained Baseline" << 13 << 320;
    QTest::newRow("405 iPod Video2 640x480") << "405"
                                             << "clip.mp4"
                                             << "Constrained Baseline" << 30 << 640;
    QTest::newRow("409 iPod touch 640x480") << "409"
                                            << "clip.mp4"
                                            << "Constrained Baseline" << 30 << 640;
    // Rows of other categories keep libx264-default.
    QTest::newRow("304 MP4 H264") << "304"
                                  << "clip.mp4"
                                  << "High" << -1 << 320;
  }

  void ipodFormatsAreBaseline() {
    QFETCH(QString, code);
    QFETCH(QString, output);
    QFETCH(QString, profile);
    QFETCH(int, level);
    QFETCH(int, width);
    TQtDispatcher dispatcher;
    // The format code in the folder name, such as "out400", keeps the outputs of different rows
    // apart.
    const QString out = env_->home.path() + "/out" + code;
    QCOMPARE(RunBatchCommand({"--format", code, "--out", out, clip_}), 0);
    const TProbedStreams s = ProbeStreams(out + "/" + output);
    QCOMPARE(s.video.value("codec_name").toString(), QString("h264"));
    QCOMPARE(s.video.value("profile").toString(), profile);
    // Only the iPod rows check level and B-frames, because the Baseline profile allows no
    // B-frames; row 304, with level -1, is High profile and may have them.
    if (level > 0) {
      QCOMPARE(s.video.value("level").toInt(), level);
      QCOMPARE(s.video.value("has_b_frames").toInt(), 0);
    }
    QCOMPARE(s.video.value("width").toInt(), width);
  }

  void discFormatsMakeDiscs_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("video");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("audio");
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("audioBitrate");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    // 720x576 at 25 fps is the PAL picture, which matches the VIDEO_FORMAT value that RunTool
    // gives dvdauthor.
    QTest::newRow("211 DVD") << "211"
                             << "mpeg2video" << 720 << 576 << "ac3" << 48000 << 448000
                             << "dvdauthor" << QStringList{"-o", "dvd", "-t", "clip.mpg"};
    QTest::newRow("212 SVCD") << "212"
                              << "mpeg2video" << 480 << 576 << "mp2" << 44100 << 224000
                              << "vcdimager" << QStringList{"-t", "svcd",  "-c",      "s.cue",
                                                            "-b", "s.bin", "clip.mpg"};
    QTest::newRow("213 VCD") << "213"
                             << "mpeg1video" << 352 << 288 << "mp2" << 44100 << 224000
                             << "vcdimager"
                             << QStringList{"-t", "vcd2", "-c", "v.cue", "-b", "v.bin", "clip.mpg"};
  }

  void discFormatsMakeDiscs() {
    QFETCH(QString, code);
    QFETCH(QString, video);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, audio);
    QFETCH(int, sampleRate);
    QFETCH(int, audioBitrate);
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    // A missing tool fails the row instead of skipping it.
    QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(),
             qPrintable(tool + " is missing (scripts/setup.sh installs it)"));
    TQtDispatcher dispatcher;
    const QString out = env_->home.path() + "/out" + code;
    QCOMPARE(RunBatchCommand({"--format", code, "--out", out, clip_}), 0);
    const TProbedStreams s = ProbeStreams(out + "/clip.mpg");
    QCOMPARE(s.video.value("codec_name").toString(), video);
    QCOMPARE(s.video.value("width").toInt(), width);
    QCOMPARE(s.video.value("height").toInt(), height);
    // The clip was made at 25 fps, so this also checks that the disc formats keep that rate.
    QCOMPARE(s.video.value("r_frame_rate").toString(), QString("25/1"));
    QCOMPARE(s.audio.value("codec_name").toString(), audio);
    // ffprobe reports sample rate and bit rate as text, so they are read as strings before being
    // turned into numbers.
    QCOMPARE(s.audio.value("sample_rate").toString().toInt(), sampleRate);
    QCOMPARE(s.audio.value("bit_rate").toString().toInt(), audioBitrate);

    QStringList lines;
    // A nonzero exit prints the tool's whole output; any WARN line fails the row even when the
    // exit code is 0.
    const int rc = RunTool(out, tool, arguments, lines);
    QVERIFY2(rc == 0, qPrintable(lines.join('\n')));
    QVERIFY2(Warnings(lines).isEmpty(), qPrintable(Warnings(lines).join('\n')));
  }

private:
  std::unique_ptr<TTestHome> env_;
  QString clip_;
};

QTEST_MAIN(DeviceFormatsTest)
#include "device_formats_test.moc"
