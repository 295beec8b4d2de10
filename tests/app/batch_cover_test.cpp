// The input's cover art kept by `varnosk --batch`: an MP3 with a PNG cover and an M4A with a JPEG
// cover converted to the sound formats that hold a cover (MP3, M4A, FLAC), written through the
// pieces and directly; the output's attached picture is the input's, byte for byte (ffprobe and
// the ffmpeg tool's stream copy). Inputs without a cover, formats without a place for one and a
// video converted to a video format get no such stream. A conversion continued from its pieces
// keeps the cover too.
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "app/app_test_env.h"
#include "app/batch_command.h"
#include "app/media_fixtures.h"

namespace {

QByteArray ToolOutput(const QString& AProgram, const QStringList& AArgs) {
  QProcess p;
  p.start(AProgram, AArgs);
  p.waitForFinished(120000);
  return p.readAllStandardOutput();
}

// Each stream of AFile as "type:codec:attached_pic", in order.
QStringList Streams(const QString& AFile) {
  const QString text = QString::fromUtf8(
      ToolOutput("ffprobe", {"-v", "error", "-show_entries",
                             "stream=codec_type,codec_name:stream_disposition=attached_pic", "-of",
                             "compact=p=0", AFile}));
  QStringList streams;
  for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
    QMap<QString, QString> fields;
    for (const QString& field : line.trimmed().split('|'))
      fields[field.section('=', 0, 0)] = field.section('=', 1);
    streams << fields["codec_type"] + ":" + fields["codec_name"] + ":" +
                   fields["disposition:attached_pic"];
  }
  return streams;
}

// The bytes of AFile's attached picture, copied out as they are (empty without one).
QByteArray CoverBytes(const QString& AFile) {
  const QStringList streams = Streams(AFile);
  for (int s = 0; s < streams.size(); ++s)
    if (streams[s].endsWith(":1"))
      return ToolOutput("ffmpeg", {"-v", "error", "-i", AFile, "-map", QString("0:%1").arg(s), "-c",
                                   "copy", "-frames:v", "1", "-f", "image2pipe", "-"});
  return {};
}

}  // namespace

class BatchCoverTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() {
    media_ = fixtures_.path() + "/";
    const QString tone = media_ + "tone.wav", png = media_ + "cover.png";
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", tone}));
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48", "-frames:v", "1", png}));
    QVERIFY(RunFfmpeg({"-i", tone, "-i", png, "-map", "0", "-map", "1", "-c:a", "libmp3lame",
                       "-c:v", "png", "-disposition:v", "attached_pic", media_ + "png.mp3"}));
    QVERIFY(RunFfmpeg({"-i", tone, "-i", png, "-map", "0", "-map", "1", "-c:a", "aac", "-c:v",
                       "mjpeg", "-disposition:v", "attached_pic", media_ + "jpeg.m4a"}));
    QVERIFY(RunFfmpeg({"-i", tone, "-c:a", "libmp3lame", media_ + "plain.mp3"}));
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=2", "-f", "lavfi", "-i",
                       "sine=frequency=440:duration=2", "-c:v", "mpeg4", "-c:a", "libmp3lame",
                       media_ + "clip.avi"}));
    QVERIFY(RunFfmpeg({"-i", media_ + "clip.avi", "-i", png, "-map", "0", "-map", "1", "-c:v:0",
                       "copy", "-c:a", "copy", "-c:v:1", "png", "-disposition:v:1", "attached_pic",
                       media_ + "covered.mp4"}));
    QCOMPARE(Streams(media_ + "png.mp3"), QStringList({"audio:mp3:0", "video:png:1"}));
    QCOMPARE(Streams(media_ + "jpeg.m4a"), QStringList({"audio:aac:0", "video:mjpeg:1"}));
  }

  void init() {
    env_ = std::make_unique<TTestHome>();
    QVERIFY(env_->WriteIni("[Options]\nAfter_Done=3\n"));
  }
  void cleanup() { env_.reset(); }

  // The output's streams: the sound (and the picture of a video), then the cover, if any; a
  // cover is the input's picture unchanged.
  void keptCover_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("direct");
    QTest::addColumn<QStringList>("streams");
    const QString mp3 = "audio:mp3:0", aac = "audio:aac:0", flac = "audio:flac:0";
    QTest::newRow("PNG cover, MP3") << "png.mp3"
                                    << "100" << false << QStringList{mp3, "video:png:1"};
    QTest::newRow("PNG cover, MP3 directly") << "png.mp3"
                                             << "100" << true << QStringList{mp3, "video:png:1"};
    QTest::newRow("PNG cover, M4A") << "png.mp3"
                                    << "104" << false << QStringList{aac, "video:png:1"};
    QTest::newRow("PNG cover, FLAC") << "png.mp3"
                                     << "110" << false << QStringList{flac, "video:png:1"};
    QTest::newRow("JPEG cover, M4A") << "jpeg.m4a"
                                     << "104" << false << QStringList{aac, "video:mjpeg:1"};
    QTest::newRow("JPEG cover, M4A directly") << "jpeg.m4a"
                                              << "104" << true << QStringList{aac, "video:mjpeg:1"};
    QTest::newRow("JPEG cover, MP3") << "jpeg.m4a"
                                     << "100" << false << QStringList{mp3, "video:mjpeg:1"};
    // WAV has no place for a cover; the conversion goes on without it.
    QTest::newRow("PNG cover, WAV") << "png.mp3"
                                    << "102" << false << QStringList{"audio:pcm_s16le:0"};
    QTest::newRow("no cover, MP3") << "plain.mp3"
                                   << "100" << false << QStringList{mp3};
    QTest::newRow("no cover, M4A directly") << "plain.mp3"
                                            << "104" << true << QStringList{aac};
    // A video format's picture stream is made from the video; its cover stays a cover.
    QTest::newRow("a video, MP4 video") << "clip.avi"
                                        << "201" << false << QStringList{"video:mpeg4:0", mp3};
    QTest::newRow("a video with a cover, MP4 video")
        << "covered.mp4"
        << "201" << false << QStringList{"video:mpeg4:0", mp3, "video:png:1"};
    // Without a video the cover is what the video format's picture stream is made of: a picture
    // stream like any other (MP4 refused it while it was marked as a cover).
    QTest::newRow("a cover only, MP4 video") << "png.mp3"
                                             << "201" << false << QStringList{"video:mpeg4:0", mp3};
  }
  void keptCover() {
    QFETCH(QString, input);
    QFETCH(QString, format);
    QFETCH(bool, direct);
    QFETCH(QStringList, streams);
    const QString out = env_->home.path() + "/out";
    QStringList args{"--batch", "--format", format, "--out", out};
    if (direct)
      args << "--direct";
    QProcess p;
    p.setProcessEnvironment(env_->ProgramEnvironment());
    p.start(VARNOSK_BINARY, args << media_ + input);
    QVERIFY(p.waitForFinished(180000));
    QCOMPARE(p.exitCode(), int(kBatchConverted));
    const QFileInfoList made = QDir(out).entryInfoList(QDir::Files);
    QCOMPARE(made.size(), 1);
    const QString file = made[0].filePath();
    QCOMPARE(Streams(file), streams);
    if (streams.last().endsWith(":1")) {
      const QByteArray cover = CoverBytes(media_ + input);
      QVERIFY(cover.size() > 100);
      QCOMPARE(CoverBytes(file), cover);
    }
  }

  // A conversion killed half way and continued from its pieces still gets the cover.
  void resumedKeepsCover() {
    const QString in = media_ + "long.mp3", out = env_->home.path() + "/out";
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=300", "-i",
                       media_ + "cover.png", "-map", "0", "-map", "1", "-c:a", "libmp3lame", "-c:v",
                       "png", "-disposition:v", "attached_pic", in}));
    const QStringList args{"--batch", "--format", "100", "--out", out, "--progress", "json", in};
    QProcess first;
    first.setProcessEnvironment(env_->ProgramEnvironment());
    first.start(VARNOSK_BINARY, args);
    QByteArray seen;
    bool killed = false;
    while (!killed && first.state() != QProcess::NotRunning) {
      first.waitForReadyRead(100);
      seen += first.readAllStandardOutput();
      if (QRegularExpression(R"re("percent":([2-9]\d))re")
              .match(QString::fromUtf8(seen))
              .hasMatch()) {
        first.kill();
        first.waitForFinished(30000);
        killed = true;
      }
    }
    QVERIFY2(killed, "the conversion ended before it could be killed");
    QProcess second;
    second.setProcessEnvironment(env_->ProgramEnvironment());
    second.start(VARNOSK_BINARY, args);
    QVERIFY(second.waitForFinished(180000));
    QCOMPARE(second.exitCode(), int(kBatchConverted));
    QVERIFY(QString::fromUtf8(second.readAllStandardOutput()).contains("\"state\":\"resumed\""));
    const QString made = out + "/long.mp3";
    QCOMPARE(Streams(made), QStringList({"audio:mp3:0", "video:png:1"}));
    QCOMPARE(CoverBytes(made), CoverBytes(in));
  }

private:
  QTemporaryDir fixtures_;
  QString media_;
  std::unique_ptr<TTestHome> env_;
};

QTEST_MAIN(BatchCoverTest)
#include "batch_cover_test.moc"
