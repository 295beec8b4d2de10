// Streams copied instead of encoded, through `varnosk --batch`: --remux into each container
// (the packets of every copied stream the input's, byte for byte, by the ffmpeg tool's packet
// hashes; subtitles, chapters and tags kept, by ffprobe), a catalogue format whose options keep
// the input's values, the options and flags that make a stream encoded again (another size or
// bitrate, --reencode, --trim), and the usage of the new flags.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include "app/app_test_env.h"
#include "app/batch_command.h"
#include "app/media_fixtures.h"

namespace {

struct TRun {
  int ExitCode = -1;
  QString Out, Err;
};

QString ToolOutput(const QString& AProgram, const QStringList& AArgs) {
  QProcess p;
  p.start(AProgram, AArgs);
  p.waitForFinished(120000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

// ffprobe's compact lines for AEntries of AFile.
QString Probe(const QString& AFile, const QString& AEntries) {
  return ToolOutput("ffprobe", {"-v", "error", "-show_entries", AEntries, "-of", "compact", AFile})
      .trimmed();
}

// H.264 at 320x240, 25 a second and about 300 kbps, AAC stereo at 44100 Hz and 96 kbps, an SRT
// subtitle track, two chapters and a title, six seconds in Matroska.
bool MakeMkv(const QString& AFolder, const QString& AName, const QString& AAudio = "aac") {
  QFile srt(AFolder + "/s.srt");
  QFile meta(AFolder + "/meta.txt");
  if (!srt.open(QIODevice::WriteOnly) || !meta.open(QIODevice::WriteOnly))
    return false;
  srt.write("1\n00:00:00,500 --> 00:00:02,000\nHello\n\n2\n00:00:03,000 --> 00:00:04,500\nWorld\n");
  meta.write(
      ";FFMETADATA1\ntitle=Remux me\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=3000\n"
      "title=One\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=3000\nEND=6000\ntitle=Two\n");
  srt.close();
  meta.close();
  return RunFfmpeg({"-f",
                    "lavfi",
                    "-i",
                    "testsrc2=size=320x240:rate=25:duration=6",
                    "-f",
                    "lavfi",
                    "-i",
                    "sine=frequency=440:sample_rate=44100:duration=6",
                    "-i",
                    srt.fileName(),
                    "-i",
                    meta.fileName(),
                    "-map",
                    "0:v",
                    "-map",
                    "1:a",
                    "-map",
                    "2:s",
                    "-map_metadata",
                    "3",
                    "-map_chapters",
                    "3",
                    "-c:v",
                    "libx264",
                    "-b:v",
                    "300k",
                    "-pix_fmt",
                    "yuv420p",
                    "-c:a",
                    AAudio,
                    "-b:a",
                    "96k",
                    "-ac",
                    "2",
                    "-c:s",
                    "srt",
                    AFolder + "/" + AName});
}

}  // namespace

class BatchCopyTest : public QObject {
  Q_OBJECT

private slots:
  void init() {
    env_ = std::make_unique<TTestHome>();
    QVERIFY(env_->WriteIni("[Options]\nAfter_Done=3\n"));
    media_ = env_->home.path() + "/media";
    out_ = env_->home.path() + "/out";
    QVERIFY(QDir().mkpath(media_));
    QVERIFY(MakeMkv(media_, "in.mkv"));
    in_ = media_ + "/in.mkv";
  }
  void cleanup() { env_.reset(); }

  // --remux into each container: video and audio packets are the input's; MP4 and MOV keep the
  // text subtitles as mov_text, Matroska as they are; chapters and the title stay. MPEG-TS
  // frames H.264 as Annex B and AAC as ADTS (its muxer adds the headers), so its packets are
  // not the input's bytes; it holds no text subtitles and no chapters.
  void remuxIntoEachContainer_data() {
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("subtitles");  // the output's subtitle codec, empty: none
    QTest::addColumn<bool>("samePackets");
    QTest::addColumn<int>("chapters");
    QTest::newRow("mp4") << "mp4"
                         << "mov_text" << true << 2;
    QTest::newRow("mkv") << "mkv"
                         << "subrip" << true << 2;
    QTest::newRow("mov") << "mov"
                         << "mov_text" << true << 2;
    QTest::newRow("ts") << "ts"
                        << "" << false << 0;
  }
  void remuxIntoEachContainer() {
    QFETCH(QString, container);
    QFETCH(QString, subtitles);
    QFETCH(bool, samePackets);
    QFETCH(int, chapters);
    const TRun run = Batch({"--remux", container, "--verbose", in_});
    QCOMPARE(run.ExitCode, int(kBatchConverted));
    QVERIFY2(run.Err.contains("video copied, audio copied"), qPrintable(run.Err));
    const QString made = out_ + "/in." + container;
    QVERIFY(QFileInfo(made).isFile());
    if (samePackets) {
      for (const char* stream : {"v:0", "a:0"}) {
        QVERIFY(!PacketHash(in_, stream).isEmpty());
        QCOMPARE(PacketHash(made, stream), PacketHash(in_, stream));
      }
    }
    const QString codecs = Probe(made, "stream=codec_name");
    QVERIFY2(codecs.contains("codec_name=h264") && codecs.contains("codec_name=aac"),
             qPrintable(codecs));
    const QString subtitleLine = Probe(made, "stream=codec_type,codec_name");
    QCOMPARE(subtitleLine.contains("codec_type=subtitle"), !subtitles.isEmpty());
    // A subtitle track the container cannot hold is left out with a line in the log.
    QCOMPARE(run.Err.contains("Subtitles not kept: the output format holds no subtitles"),
             subtitles.isEmpty());
    if (!subtitles.isEmpty())
      QVERIFY2(subtitleLine.contains("codec_name=" + subtitles), qPrintable(subtitleLine));
    QCOMPARE(Probe(made, "chapter=id").count("chapter|"), chapters);
    if (container != "ts")  // MPEG-TS has no tags of the whole file
      QVERIFY2(Probe(made, "format_tags=title").contains("Remux me"),
               qPrintable(Probe(made, "format_tags=title")));
  }

  // A sound MP4 cannot hold (PCM) becomes AAC; the picture is still copied.
  void remuxEncodesWhatTheContainerCannotHold() {
    QVERIFY(MakeMkv(media_, "pcm.mkv", "pcm_s16le"));
    const QString in = media_ + "/pcm.mkv";
    const TRun run = Batch({"--remux", "mp4", "--verbose", in});
    QCOMPARE(run.ExitCode, int(kBatchConverted));
    QVERIFY2(run.Err.contains("video copied, audio encoded (the container cannot hold the codec)"),
             qPrintable(run.Err));
    const QString made = out_ + "/pcm.mp4";
    QCOMPARE(PacketHash(made, "v:0"), PacketHash(in, "v:0"));
    QVERIFY(Probe(made, "stream=codec_name").contains("codec_name=aac"));
  }

  // Every audio track is kept, each copied.
  void remuxKeepsEveryAudioTrack() {
    const QString in = media_ + "/two.mkv";
    QVERIFY(RunFfmpeg({"-i", in_, "-f", "lavfi", "-i", "sine=frequency=1000:duration=6", "-map",
                       "0:v", "-map", "0:a", "-map", "1:a", "-c:v", "copy", "-c:a:0", "copy",
                       "-c:a:1", "aac", in}));
    QCOMPARE(Batch({"--remux", "mp4", in}).ExitCode, int(kBatchConverted));
    const QString made = out_ + "/two.mp4";
    for (const char* track : {"a:0", "a:1"})
      QCOMPARE(PacketHash(made, track), PacketHash(in, track));
  }

  // A format of the catalogue ("MP4 AVC视频": H.264 and AAC) whose options keep the input's size
  // and frame rate, with bitrates above the input's, copies both streams; another size or a
  // lower bitrate encodes the picture again (the sound still copied); --reencode encodes both.
  void catalogueFormatCopiesWhatFits_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("videoCopied");
    QTest::addColumn<bool>("audioCopied");
    QTest::addColumn<QString>("size");  // of the output's picture
    // Pairs: resolution, video bitrate, audio bitrate, aspect, frame rate, sample rate.
    QTest::newRow("source size and rate, 1200 and 128 kbps")
        << QStringList{"--options", "000410000004"} << true << true << "320x240";
    QTest::newRow("640x480") << QStringList{"--options", "110410000004"} << false << true
                             << "640x480";
    QTest::newRow("128 kbps of video")
        << QStringList{"--options", "000010000004"} << false << true << "320x240";
    QTest::newRow("the format's 29.97 pictures a second")
        << QStringList{"--options", "000410001004"} << false << true << "320x240";
    QTest::newRow("64 kbps of sound")
        << QStringList{"--options", "000406000004"} << true << false << "320x240";
    QTest::newRow("--reencode") << QStringList{"--options", "000410000004", "--reencode"} << false
                                << false << "320x240";
  }
  void catalogueFormatCopiesWhatFits() {
    QFETCH(QStringList, args);
    QFETCH(bool, videoCopied);
    QFETCH(bool, audioCopied);
    QFETCH(QString, size);
    const TRun run = Batch(QStringList{"--format", "303"} + args + QStringList{in_});
    QCOMPARE(run.ExitCode, int(kBatchConverted));
    const QString made = out_ + "/in.mp4";
    QCOMPARE(PacketHash(made, "v:0") == PacketHash(in_, "v:0"), videoCopied);
    QCOMPARE(PacketHash(made, "a:0") == PacketHash(in_, "a:0"), audioCopied);
    const QString streams = Probe(made, "stream=codec_name,width,height");
    QVERIFY2(streams.contains("codec_name=h264") && streams.contains("codec_name=aac"),
             qPrintable(streams));
    const QStringList wh = size.split('x');
    QVERIFY2(streams.contains("width=" + wh[0] + "|height=" + wh[1]), qPrintable(streams));
  }

  // A trimmed row is cut at its pictures: by default its video copied where whole groups of
  // pictures lie inside the part (the edges encoded) and its sound copied, with --reencode all
  // encoded; either way exactly the part's pictures, decoding without an error.
  void trimCutsExactly_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("streams");
    QTest::newRow("copied") << QStringList{} << "video copied, audio copied";
    QTest::newRow("--reencode") << QStringList{"--reencode"}
                                << "video encoded (the row re-encodes), audio encoded (the row "
                                   "re-encodes)";
  }
  void trimCutsExactly() {
    QFETCH(QStringList, args);
    QFETCH(QString, streams);
    // Key frames every second, pictures reordered.
    const QString in = media_ + "/av.mkv";
    QVERIFY(RunFfmpeg({"-i", in_, "-map", "0:v", "-map", "0:a", "-c:v", "libx264", "-g", "25",
                       "-bf", "2", "-c:a", "copy", in}));
    const TRun run = Batch(QStringList{"--remux", "mkv", "--trim", "1.2,00:00:03.6", "--verbose"} +
                           args + QStringList{in});
    QCOMPARE(run.ExitCode, int(kBatchConverted));
    QVERIFY2(run.Err.contains("Streams of " + in + ": " + streams), qPrintable(run.Err));
    const QString made = out_ + "/av.mkv";
    // The pictures from 1.2 s (the 31st) to before 3.6 s.
    const QString counted =
        ToolOutput("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v",
                               "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", made})
            .trimmed();
    QCOMPARE(counted, QString("60"));
    QCOMPARE(DecodeErrors(made), QString());
    const double seconds = Probe(made, "format=duration").section("duration=", 1).toDouble();
    QVERIFY2(std::abs(seconds - 2.4) < 0.1, qPrintable(QString::number(seconds)));
  }

  // A part that starts at or after the input's end (6 s) fails its row with the reason, and no
  // output is left: encoded or copied.
  void aPartAfterTheEndFails_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("output");
    QTest::newRow("encoded") << QStringList{"--format", "100", "--trim", "30,40"} << "in.mp3";
    QTest::newRow("copied") << QStringList{"--remux", "mkv", "--trim", "6.5,"} << "in.mkv";
  }
  void aPartAfterTheEndFails() {
    QFETCH(QStringList, args);
    QFETCH(QString, output);
    const TRun run = Batch(args + QStringList{in_});
    QCOMPARE(run.ExitCode, int(kBatchSomeFailed));
    QVERIFY2(run.Out.contains("剪辑的开始时间 ") && run.Out.contains(" 超出了文件的长度 00:00:06"),
             qPrintable(run.Out + run.Err));
    QVERIFY2(!run.Out.contains("100%"), qPrintable(run.Out));
    QVERIFY(!QFileInfo::exists(out_ + "/" + output));
  }

  void badUsage_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("problem");
    QTest::newRow("remux into AVI") << QStringList{"--remux", "avi"} << "--remux needs a container";
    QTest::newRow("remux of nothing") << QStringList{"--remux"} << "--remux needs a container";
    QTest::newRow("one end") << QStringList{"--remux", "mp4", "--trim", "5"} << "--trim needs";
    QTest::newRow("no ends") << QStringList{"--remux", "mp4", "--trim", ","} << "--trim needs";
    QTest::newRow("end before start")
        << QStringList{"--remux", "mp4", "--trim", "5,4"} << "--trim needs";
    QTest::newRow("a negative start")
        << QStringList{"--remux", "mp4", "--trim", "-1,4"} << "--trim needs";
    QTest::newRow("seconds of 60")
        << QStringList{"--remux", "mp4", "--trim", "0:60,"} << "--trim needs";
    QTest::newRow("words") << QStringList{"--remux", "mp4", "--trim", "a,b"} << "--trim needs";
    QTest::newRow("no format") << QStringList{"--reencode"}
                               << "--format, --remux or --preset is required";
  }
  void badUsage() {
    QFETCH(QStringList, args);
    QFETCH(QString, problem);
    const TRun run = Batch(args + QStringList{in_});
    QCOMPARE(run.ExitCode, int(kBatchUsage));
    QVERIFY2(run.Err.contains("varnosk: " + problem), qPrintable(run.Err));
  }

  // The help names the new flags; --formats lists the remux formats.
  void helpAndFormats() {
    const TRun help = Batch({"--help"});
    for (const char* flag : {"--remux mp4|mkv|mov|ts", "--reencode", "--trim START,END"})
      QVERIFY2(help.Out.contains(flag), flag);
    QProcess p;
    p.setProcessEnvironment(env_->ProgramEnvironment());
    p.start(VARNOSK_BINARY, {"--formats"});
    p.waitForFinished(60000);
    const QString formats = QString::fromUtf8(p.readAllStandardOutput());
    for (const char* line : {"508  新一代格式  MP4 - 仅换容器，不重新编码(*.mp4)",
                             "511  新一代格式  TS - 仅换容器，不重新编码(*.ts)"})
      QVERIFY2(formats.contains(QString::fromUtf8(line)), qPrintable(formats));
  }

private:
  TRun Batch(const QStringList& AArgs) {
    QProcess p;
    p.setProcessEnvironment(env_->ProgramEnvironment());
    p.start(VARNOSK_BINARY, QStringList{"--batch", "--out", out_, "--overwrite"} + AArgs);
    p.waitForFinished(180000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
  }

  std::unique_ptr<TTestHome> env_;
  QString media_, out_, in_;
};

QTEST_MAIN(BatchCopyTest)
#include "batch_copy_test.moc"
