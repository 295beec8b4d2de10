// The formats of 新一代格式 convert through `varnosk --batch` with their default option
// choices: ffprobe finds the codecs, picture size, frame rate, sample rate and channels each one
// promises, the encoders got the settings the format chose, and the GIF is silent, 480 wide at
// 10 pictures a second, with at most 256 colours a picture and no banding.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTest>

#include "app/app_test_env.h"
#include "app/batch_command.h"
#include "app/core/qt_dispatcher.h"
#include "app/media_fixtures.h"

namespace {

QByteArray FileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs the ffmpeg tool and returns what it wrote to stdout and, in AErrors, stderr.
QByteArray FfmpegOutput(const QStringList& AArguments, QByteArray* AErrors = nullptr) {
  QProcess p;
  p.start("ffmpeg", QStringList{"-hide_banner", "-nostdin"} + AArguments);
  p.waitForFinished(120000);
  if (AErrors)
    *AErrors = p.readAllStandardError();
  return p.readAllStandardOutput();
}

}  // namespace

class ModernFormatsTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() {
    env_ = std::make_unique<TTestHome>();
    QVERIFY(env_->WriteIni("[Options]\nAfter_Done=3\n"));  // no completion action from a test
    // A 320x240 clip at 25 fps with a mono 44100 Hz tone: every format converts rate, layout
    // or size of something. A smooth gradient shows whether a GIF palette bands.
    clip_ = env_->home.path() + "/clip.avi";
    QVERIFY(MakeClip(clip_, 2.0, "320x240"));
    gradient_ = env_->home.path() + "/gradient.avi";
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "gradients=s=320x240:r=25:d=2:speed=0.02", "-c:v",
                       "mpeg4", "-q:v", "2", gradient_}));
    tone_ = env_->home.path() + "/tone.wav";
    QVERIFY(MakeTone(tone_, 2.0));
  }
  void cleanupTestCase() { env_.reset(); }

  void convertsWithTheExpectedStreams_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("toneInput");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("video");  // empty: no picture
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("audio");         // empty: no sound
    QTest::addColumn<QStringList>("settings");  // texts the encoder wrote into the stream
    QTest::newRow("500 MP4 H.265") << "500" << false << "clip.mp4"
                                   << "hevc" << 320 << 240 << "25/1"
                                   << "aac" << QStringList{"rc=crf", "crf=28.0"};
    QTest::newRow("501 MKV H.265") << "501" << false << "clip.mkv"
                                   << "hevc" << 320 << 240 << "25/1"
                                   << "aac" << QStringList{"rc=crf", "crf=28.0"};
    QTest::newRow("502 MP4 AV1") << "502" << false << "clip.mp4"
                                 << "av1" << 320 << 240 << "25/1"
                                 << "aac" << QStringList{};
    QTest::newRow("503 WebM VP9") << "503" << false << "clip.webm"
                                  << "vp9" << 320 << 240 << "25/1"
                                  << "opus" << QStringList{};
    QTest::newRow("504 WebM AV1") << "504" << false << "clip.webm"
                                  << "av1" << 320 << 240 << "25/1"
                                  << "opus" << QStringList{};
    QTest::newRow("505 MP4 H.264 1080P") << "505" << false << "clip.mp4"
                                         << "h264" << 1920 << 1080 << "25/1"
                                         << "aac" << QStringList{"rc=abr", "bitrate=8000"};
    QTest::newRow("506 Opus") << "506" << true << "tone.opus"
                              << "" << 0 << 0 << ""
                              << "opus" << QStringList{};
    QTest::newRow("507 GIF") << "507" << false << "clip.gif"
                             << "gif" << 480 << 360 << "10/1"
                             << "" << QStringList{};
  }

  void convertsWithTheExpectedStreams() {
    QFETCH(QString, code);
    QFETCH(bool, toneInput);
    QFETCH(QString, output);
    QFETCH(QString, video);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, rate);
    QFETCH(QString, audio);
    QFETCH(QStringList, settings);
    TQtDispatcher dispatcher;
    const QString out = env_->home.path() + "/out" + code;
    QCOMPARE(RunBatchCommand({"--format", code, "--out", out, toneInput ? tone_ : clip_}), 0);
    const QString file = out + "/" + output;
    const TProbedStreams s = ProbeStreams(file);
    QCOMPARE(s.video.value("codec_name").toString(), video);
    if (!video.isEmpty()) {
      QCOMPARE(s.video.value("width").toInt(), width);
      QCOMPARE(s.video.value("height").toInt(), height);
      QCOMPARE(s.video.value("r_frame_rate").toString(), rate);
      if (video != "gif")
        QCOMPARE(s.video.value("pix_fmt").toString(), QString("yuv420p"));
    }
    QCOMPARE(s.audio.value("codec_name").toString(), audio);
    if (!audio.isEmpty()) {
      QCOMPARE(s.audio.value("sample_rate").toString(), QString("48000"));
      QCOMPARE(s.audio.value("channels").toInt(), 2);
    }
    if (code == "500")  // Apple's players want this tag for HEVC in MP4
      QCOMPARE(s.video.value("codec_tag_string").toString(), QString("hvc1"));
    const QByteArray bytes = FileBytes(file);
    for (const QString& setting : settings)
      QVERIFY2(bytes.contains(setting.toUtf8()), qPrintable(setting));
  }

  void gifHasAPaletteOfItsOwn() {
    TQtDispatcher dispatcher;
    const QString out = env_->home.path() + "/gif";
    QCOMPARE(RunBatchCommand({"--format", "507", "--out", out, gradient_}), 0);
    const QString gif = out + "/gradient.gif";
    const TProbedStreams s = ProbeStreams(gif);
    QCOMPARE(s.video.value("width").toInt(), 480);
    QVERIFY(s.audio.isEmpty());

    // At most 256 colours in every picture.
    const int frameBytes = 480 * 360 * 3;
    const QByteArray pixels = FfmpegOutput({"-i", gif, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    QVERIFY(pixels.size() >= frameBytes);
    QCOMPARE(pixels.size() % frameBytes, 0);
    QCOMPARE(pixels.size() / frameBytes, 21);  // 2 seconds at 10 pictures a second, as the
                                               // ffmpeg tool's -r 10 makes them
    for (int f = 0; f < pixels.size() / frameBytes; ++f) {
      QSet<quint32> colours;
      const auto* p = reinterpret_cast<const uchar*>(pixels.constData()) + f * frameBytes;
      for (int i = 0; i < frameBytes; i += 3)
        colours.insert(p[i] << 16 | p[i + 1] << 8 | p[i + 2]);
      QVERIFY2(colours.size() <= 256, qPrintable(QString::number(colours.size())));
    }

    // Against the ffmpeg tool's own scaling of the first picture: a palette made for the clip
    // keeps a gradient smooth (a fixed 256-colour palette gives about 19 dB here).
    QByteArray log;
    FfmpegOutput({"-i", gif, "-i", gradient_, "-filter_complex",
                  "[0:v]trim=end_frame=1,format=rgb24[a];"
                  "[1:v]trim=end_frame=1,scale=480:360:flags=lanczos,format=rgb24[b];[a][b]psnr",
                  "-f", "null", "-"},
                 &log);
    const int at = log.lastIndexOf("average:");
    QVERIFY2(at >= 0, log.constData());
    const double psnr = log.mid(at + 8, log.indexOf(' ', at) - at - 8).toDouble();
    QVERIFY2(psnr >= 35.0, qPrintable(QString::number(psnr)));
  }

private:
  std::unique_ptr<TTestHome> env_;
  QString clip_, gradient_, tone_;
};

QTEST_MAIN(ModernFormatsTest)
#include "modern_formats_test.moc"
