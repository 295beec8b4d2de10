// The edits of `varnosk --batch` (--audio-track, --crop, --rotate, --flip, --deinterlace,
// --watermark-text, --watermark-image, --volume, --loudness, --title, --artist, --album), each
// checked on the output by a measure of its own: the tone of the track kept, the picture's size
// and where a known pattern lands, the ffmpeg tool's idet and ebur128, ffprobe's tags and
// chapters, the watermark's region.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <cmath>

#include "app/app_test_env.h"
#include "app/batch_command.h"
#include "app/media_fixtures.h"

namespace {

struct TRun {
  int ExitCode = -1;
  QString Out, Err;
};

QString ToolOutput(const QString& AProgram, const QStringList& AArgs, bool AStderr = false) {
  QProcess p;
  p.start(AProgram, AArgs);
  p.waitForFinished(120000);
  return QString::fromUtf8(AStderr ? p.readAllStandardError() : p.readAllStandardOutput());
}

// The strength of each of AFrequencies in audio stream AIndex of AFile (mono, 8000 Hz), by the
// Goertzel filter over the whole stream.
QList<double> ToneLevels(const QString& AFile, int AIndex, const QList<double>& AFrequencies) {
  QProcess p;
  p.start("ffmpeg", {"-v", "error", "-i", AFile, "-map", QString("0:a:%1").arg(AIndex), "-ac", "1",
                     "-ar", "8000", "-f", "s16le", "-"});
  p.waitForFinished(60000);
  const QByteArray raw = p.readAllStandardOutput();
  const auto* x = reinterpret_cast<const qint16*>(raw.constData());
  const qsizetype n = raw.size() / 2;
  QList<double> levels;
  for (double f : AFrequencies) {
    const double c = 2 * std::cos(2 * M_PI * f / 8000);
    double s1 = 0, s2 = 0;
    for (qsizetype i = 0; i < n; ++i) {
      const double s0 = x[i] + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    levels << (n ? std::sqrt(s1 * s1 + s2 * s2 - c * s1 * s2) / n : 0);
  }
  return levels;
}

// The index of the strongest of AFrequencies in that stream.
int Tone(const QString& AFile, int AIndex, const QList<double>& AFrequencies) {
  const QList<double> levels = ToneLevels(AFile, AIndex, AFrequencies);
  return static_cast<int>(std::max_element(levels.begin(), levels.end()) - levels.begin());
}

// The first picture of AFile.
QImage FirstPicture(const QString& AFile) {
  const QStringList size =
      ToolOutput("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                             "stream=width,height", "-of", "csv=p=0", AFile})
          .trimmed()
          .split(',');
  if (size.size() != 2)
    return {};
  const int w = size[0].toInt(), h = size[1].toInt();
  QProcess p;
  p.start("ffmpeg", {"-v", "error", "-i", AFile, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                     "rgb24", "-"});
  p.waitForFinished(60000);
  const QByteArray raw = p.readAllStandardOutput();
  if (raw.size() != w * h * 3)
    return {};
  return QImage(reinterpret_cast<const uchar*>(raw.constData()), w, h, w * 3, QImage::Format_RGB888)
      .copy();
}

// The mean colour of a region of APicture.
QColor Mean(const QImage& APicture, const QRect& ARegion) {
  double r = 0, g = 0, b = 0;
  int n = 0;
  for (int y = ARegion.top(); y <= ARegion.bottom(); ++y)
    for (int x = ARegion.left(); x <= ARegion.right(); ++x, ++n) {
      const QRgb c = APicture.pixel(x, y);
      r += qRed(c), g += qGreen(c), b += qBlue(c);
    }
  return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

// Which quarter of APicture is red ("tl", "tr", "bl", "br"; "" none, "many" more than one).
QString RedQuarter(const QImage& APicture) {
  const int w = APicture.width() / 2, h = APicture.height() / 2;
  const std::pair<const char*, QRect> quarters[] = {{"tl", QRect(0, 0, w, h)},
                                                    {"tr", QRect(w, 0, w, h)},
                                                    {"bl", QRect(0, h, w, h)},
                                                    {"br", QRect(w, h, w, h)}};
  QString found;
  for (const auto& [name, region] : quarters) {
    int red = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
      for (int x = region.left(); x <= region.right(); ++x)
        red += qRed(APicture.pixel(x, y)) > 150 && qBlue(APicture.pixel(x, y)) < 100;
    if (red * 4 > region.width() * region.height())
      found = found.isEmpty() ? QString(name) : QString("many");
  }
  return found;
}

// The ffmpeg tool's integrated loudness of AFile in LUFS (its ebur128 summary).
double IntegratedLoudness(const QString& AFile) {
  const QString log = ToolOutput(
      "ffmpeg", {"-hide_banner", "-nostats", "-i", AFile, "-af", "ebur128", "-f", "null", "-"},
      true);
  const QRegularExpression summary(R"(Integrated loudness:\s*I:\s*(-?[\d.]+) LUFS)");
  const QRegularExpressionMatch m = summary.match(log);
  return m.hasMatch() ? m.captured(1).toDouble() : NAN;
}

// The ffmpeg tool's idet verdict on AFile's pictures: the counts of interlaced (top or bottom
// field first) and progressive pictures.
QPair<int, int> Idet(const QString& AFile) {
  const QString log =
      ToolOutput("ffmpeg", {"-hide_banner", "-i", AFile, "-vf", "idet", "-f", "null", "-"}, true);
  const QRegularExpression multi(
      R"(Multi frame detection: TFF:\s*(\d+) BFF:\s*(\d+) Progressive:\s*(\d+))");
  const QRegularExpressionMatch m = multi.match(log);
  if (!m.hasMatch())
    return {-1, -1};
  return {m.captured(1).toInt() + m.captured(2).toInt(), m.captured(3).toInt()};
}

QString ProbeEntries(const QString& AFile, const QString& AEntries) {
  return ToolOutput("ffprobe", {"-v", "error", "-show_entries", AEntries, "-of", "compact", AFile})
      .trimmed();
}

// A red block in the top left corner of a blue picture of 96x64, one second at 25 fps.
bool MakePattern(const QString& AFile) {
  return RunFfmpeg({"-f", "lavfi", "-i",
                    "color=c=blue:s=96x64:r=25:d=1,drawbox=x=0:y=0:w=32:h=16:color=red:t=fill",
                    "-c:v", "mpeg4", "-q:v", "2", AFile});
}

}  // namespace

class BatchEditsTest : public QObject {
  Q_OBJECT

private slots:
  void init() {
    env_ = std::make_unique<TTestHome>();
    QVERIFY(env_->WriteIni("[Options]\nAfter_Done=3\n"));
    media_ = env_->home.path() + "/media/";
    out_ = env_->home.path() + "/out";
    QVERIFY(QDir().mkpath(media_));
  }
  void cleanup() { env_.reset(); }

  // Bad values are refused before anything is converted, each flag with what it needs.
  void badValues_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("problem");
    QTest::newRow("track 0") << QStringList{"--audio-track", "0"} << "--audio-track needs";
    QTest::newRow("track words") << QStringList{"--audio-track", "second"} << "--audio-track needs";
    QTest::newRow("three margins") << QStringList{"--crop", "1:2:3"} << "--crop needs";
    QTest::newRow("a negative margin") << QStringList{"--crop", "1:2:3:-4"} << "--crop needs";
    QTest::newRow("a turn of 45") << QStringList{"--rotate", "45"}
                                  << "--rotate needs 90, 180 or 270";
    QTest::newRow("a diagonal flip") << QStringList{"--flip", "d"} << "--flip needs h or v";
    QTest::newRow("deinterlace maybe")
        << QStringList{"--deinterlace", "maybe"} << "--deinterlace needs auto, on or off";
    QTest::newRow("no picture") << QStringList{"--watermark-image", "/no/such.png"}
                                << "cannot read the picture";
    QTest::newRow("an empty text")
        << QStringList{"--watermark-text", ""} << "--watermark-text needs a text";
    QTest::newRow("a volume of words") << QStringList{"--volume", "loud"} << "--volume needs";
    QTest::newRow("a volume too high") << QStringList{"--volume", "100"} << "--volume needs";
    QTest::newRow("a loudness too low") << QStringList{"--loudness", "-90"} << "--loudness needs";
    QTest::newRow("no title") << QStringList{"--title"} << "--title needs a text";
  }
  void badValues() {
    QFETCH(QStringList, args);
    QFETCH(QString, problem);
    const TRun run = Batch(QStringList{media_ + "x.wav"} + args);
    QCOMPARE(run.ExitCode, int(kBatchUsage));
    QVERIFY2(run.Err.contains("varnosk: " + problem), qPrintable(run.Err));
  }

  // Every edit's flag is listed by --batch --help.
  void helpListsTheEdits() {
    const TRun run = Batch({"--help"});
    QCOMPARE(run.ExitCode, int(kBatchConverted));
    for (const char* flag :
         {"--audio-track N|all", "--crop auto|T:B:L:R", "--rotate 90|180|270", "--flip h|v",
          "--deinterlace auto|on|off", "--watermark-text TEXT", "--watermark-image FILE",
          "--volume DB", "--loudness LUFS", "--title TEXT", "--artist TEXT", "--album TEXT"})
      QVERIFY2(run.Out.contains(flag), flag);
  }

  // The audio track kept, told by its tone: the N-th, every one where the container holds
  // several (in order), only the first where it holds one; a track the input lacks fails the
  // row.
  void audioTracks() {
    const QString in = media_ + "three.mkv";
    QVERIFY(RunFfmpeg({"-f",   "lavfi", "-i",   "testsrc=size=64x48:rate=25:duration=1",
                       "-f",   "lavfi", "-i",   "sine=frequency=440:duration=1",
                       "-f",   "lavfi", "-i",   "sine=frequency=1000:duration=1",
                       "-f",   "lavfi", "-i",   "sine=frequency=2500:duration=1",
                       "-map", "0",     "-map", "1",
                       "-map", "2",     "-map", "3",
                       "-c:v", "mpeg4", "-c:a", "mp2",
                       in}));
    const QList<double> tones{440, 1000, 2500};

    QCOMPARE(
        Batch({"--format", "100", "--out", out_ + "/second", "--audio-track", "2", in}).ExitCode,
        int(kBatchConverted));
    QCOMPARE(Tone(out_ + "/second/three.mp3", 0, tones), 1);

    QCOMPARE(
        Batch({"--format", "205", "--out", out_ + "/all", "--audio-track", "all", in}).ExitCode,
        int(kBatchConverted));
    const QString all = out_ + "/all/three.mkv";
    QCOMPARE(ProbeCodecs(all).count("mp3") + ProbeCodecs(all).count("vorbis") +
                 ProbeCodecs(all).count("aac") + ProbeCodecs(all).count("ac3"),
             3);
    for (int t = 0; t < 3; ++t)
      QCOMPARE(Tone(all, t, tones), t);

    QCOMPARE(
        Batch({"--format", "100", "--out", out_ + "/one", "--audio-track", "all", in}).ExitCode,
        int(kBatchConverted));
    QCOMPARE(ProbeCodecs(out_ + "/one/three.mp3"), QString("mp3"));
    QCOMPARE(Tone(out_ + "/one/three.mp3", 0, tones), 0);

    const TRun missing =
        Batch({"--format", "100", "--out", out_ + "/none", "--audio-track", "4", in});
    QCOMPARE(missing.ExitCode, int(kBatchSomeFailed));
    QVERIFY2(missing.Out.contains("只有 3 条音轨"), qPrintable(missing.Out));
  }

  // Crop, turn and flip, by the output's size and where the red block of the pattern lands
  // (it stands in the top left corner of the input).
  void cropTurnFlip_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("red");
    QTest::newRow("as it is") << QStringList{} << QSize(96, 64) << "tl";
    QTest::newRow("a quarter turn") << QStringList{"--rotate", "90"} << QSize(64, 96) << "tr";
    QTest::newRow("a half turn") << QStringList{"--rotate", "180"} << QSize(96, 64) << "br";
    QTest::newRow("three quarters") << QStringList{"--rotate", "270"} << QSize(64, 96) << "bl";
    QTest::newRow("mirrored") << QStringList{"--flip", "h"} << QSize(96, 64) << "tr";
    QTest::newRow("upside down") << QStringList{"--flip", "v"} << QSize(96, 64) << "bl";
    QTest::newRow("both flips") << QStringList{"--flip", "h", "--flip", "v"} << QSize(96, 64)
                                << "br";
    QTest::newRow("turned, then flipped")
        << QStringList{"--rotate", "90", "--flip", "h"} << QSize(64, 96) << "tl";
    QTest::newRow("the red block cropped away")
        << QStringList{"--crop", "16:0:32:0"} << QSize(64, 48) << "";
    QTest::newRow("cropped to the red block")
        << QStringList{"--crop", "0:48:0:64"} << QSize(32, 16) << "many";
    QTest::newRow("cropped in the input, then turned")
        << QStringList{"--crop", "0:32:0:0", "--rotate", "90"} << QSize(32, 96) << "tr";
  }
  void cropTurnFlip() {
    QFETCH(QStringList, args);
    QFETCH(QSize, size);
    QFETCH(QString, red);
    const QString in = media_ + "pattern.avi";
    QVERIFY(MakePattern(in));
    QCOMPARE(Batch(QStringList{"--format", "200", "--out", out_} + args + QStringList{in}).ExitCode,
             int(kBatchConverted));
    const QImage picture = FirstPicture(out_ + "/pattern.avi");
    QCOMPARE(picture.size(), size);
    if (red == "")
      QCOMPARE(RedQuarter(picture), QString());
    else if (red == "many")  // the whole picture is the block
      QVERIFY(Mean(picture, picture.rect()).red() > 150);
    else
      QCOMPARE(RedQuarter(picture), red);
  }

  // A phone clip whose rotation tag turns it a quarter: the output stands as the ffmpeg tool
  // shows it, and carries no rotation of its own.
  void phoneClipUpright() {
    const QString pattern = media_ + "pattern.avi", in = media_ + "phone.mp4";
    QVERIFY(MakePattern(pattern));
    QVERIFY(RunFfmpeg({"-i", pattern, "-c", "copy", "-metadata:s:v:0", "rotate=90", in}));
    QVERIFY(ProbeEntries(in, "stream_side_data=rotation").contains("rotation="));
    const QString tool = media_ + "tool.avi";
    QVERIFY(RunFfmpeg({"-i", in, "-c:v", "mpeg4", "-q:v", "2", tool}));  // turns it itself
    QCOMPARE(Batch({"--format", "201", "--out", out_, in}).ExitCode, int(kBatchConverted));
    const QImage ours = FirstPicture(out_ + "/phone.mp4"), theirs = FirstPicture(tool);
    QCOMPARE(ours.size(), QSize(64, 96));
    QCOMPARE(ours.size(), theirs.size());
    QCOMPARE(RedQuarter(ours), RedQuarter(theirs));
    QVERIFY(!ProbeEntries(out_ + "/phone.mp4", "stream_side_data=rotation").contains("rotation="));
  }

  // The black bars of a letterboxed clip are found and cropped.
  void blackBordersCropped() {
    const QString in = media_ + "letterbox.avi";
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i",
                       "smptebars=size=96x64:rate=25:duration=4,pad=96:112:0:24:black", "-c:v",
                       "mpeg4", "-q:v", "2", in}));
    QCOMPARE(Batch({"--format", "200", "--out", out_, "--crop", "auto", in}).ExitCode,
             int(kBatchConverted));
    const QImage picture = FirstPicture(out_ + "/letterbox.avi");
    QCOMPARE(picture.size(), QSize(96, 64));
    // The bars reach the top and the bottom rows: no black line is left.
    QVERIFY(QColor(Mean(picture, QRect(0, 0, 96, 1))).value() > 60);
    QVERIFY(QColor(Mean(picture, QRect(0, 63, 48, 1))).value() > 20);
  }

  // An interlaced clip (a white bar moving across its fields): deinterlaced with auto and on,
  // left as it is with off, by the ffmpeg tool's idet.
  void deinterlacing() {
    const QString in = media_ + "fields.mpg";
    QVERIFY(
        RunFfmpeg({"-f", "lavfi", "-i",
                   "color=black:s=160x120:r=50:d=2[bg];color=white:s=40x120:r=50[b];"
                   "[bg][b]overlay=x='mod(t*300,120)':y=0:shortest=1,"
                   "tinterlace=mode=interleave_top",
                   "-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-q:v", "2", "-top", "1", in}));
    const auto [inInterlaced, inProgressive] = Idet(in);
    QVERIFY(inInterlaced > 40 && inProgressive == 0);
    for (const QString mode : {"auto", "on", "off"}) {
      const QString out = out_ + "/" + mode;
      QCOMPARE(Batch({"--format", "200", "--out", out, "--deinterlace", mode, in}).ExitCode,
               int(kBatchConverted));
      const auto [interlaced, progressive] = Idet(out + "/fields.avi");
      if (mode == "off")
        QVERIFY2(interlaced > 40 && progressive == 0, qPrintable(mode));
      else
        QVERIFY2(progressive > 40 && interlaced == 0, qPrintable(mode));
    }
  }

  // Loudness brought to -23 and -16 LUFS within 1 LU (the ffmpeg tool's ebur128), from a quiet
  // tone; a volume change of -6 dB lowers it by 6.
  void loudnessAndVolume() {
    const QString in = media_ + "quiet.wav";
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=44100:duration=4,volume=0.1", "-c:a",
                       "pcm_s16le", in}));
    const double before = IntegratedLoudness(in);
    QVERIFY(before < -35);
    for (const char* target : {"-23", "-16"}) {
      const QString out = out_ + "/" + target;
      QCOMPARE(Batch({"--format", "104", "--out", out, "--loudness", target, in}).ExitCode,
               int(kBatchConverted));
      const double reached = IntegratedLoudness(out + "/quiet.m4a");
      QVERIFY2(std::fabs(reached - QString(target).toDouble()) <= 1.0,
               qPrintable(QString("%1 LUFS for %2").arg(reached).arg(target)));
    }
    QCOMPARE(Batch({"--format", "104", "--out", out_ + "/plain", in}).ExitCode,
             int(kBatchConverted));
    QCOMPARE(Batch({"--format", "104", "--out", out_ + "/softer", "--volume", "-6", in}).ExitCode,
             int(kBatchConverted));
    const double change = IntegratedLoudness(out_ + "/softer/quiet.m4a") -
                          IntegratedLoudness(out_ + "/plain/quiet.m4a");
    QVERIFY2(std::fabs(change + 6) <= 0.5, qPrintable(QString::number(change)));
  }

  // The input's tags and chapters are kept; the title and artist given replace its own.
  void tagsAndChapters() {
    const QString tone = media_ + "tone.mp3", chapters = media_ + "chapters.txt",
                  in = media_ + "tagged.mp3";
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-metadata",
                       "title=Old", "-metadata", "artist=Someone", "-metadata", "album=Album",
                       "-metadata", "date=2001", "-metadata", "comment=Hello", tone}));
    QVERIFY(WriteText(chapters,
                      ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\n"
                      "title=One\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\n"
                      "title=Two\n"));
    QVERIFY(RunFfmpeg({"-i", tone, "-i", chapters, "-map_metadata", "0", "-map_chapters", "1", "-c",
                       "copy", in}));
    for (const char* format : {"100", "104"}) {
      const QString out = out_ + "/" + format;
      QCOMPARE(
          Batch({"--format", format, "--out", out, "--title", "新的标题", "--artist", "歌手", in})
              .ExitCode,
          int(kBatchConverted));
      const QString made = QDir(out).entryInfoList(QDir::Files).value(0).filePath();
      const QString tags = ProbeEntries(made, "format_tags=title,artist,album,date,comment");
      for (const char* tag : {"tag:title=新的标题", "tag:artist=歌手", "tag:album=Album",
                              "tag:date=2001", "tag:comment=Hello"})
        QVERIFY2(tags.contains(QString::fromUtf8(tag)), qPrintable(format + (" " + tags)));
      const QString chapterTitles = ProbeEntries(made, "chapter_tags=title");
      QVERIFY2(chapterTitles.contains("tag:title=One") && chapterTitles.contains("tag:title=Two"),
               qPrintable(chapterTitles));
    }
  }

  // A PNG picture and a text laid over a black clip in the bottom right corner: that corner is
  // bright, the rest stays black.
  void watermarks() {
    const QString in = media_ + "black.avi", png = media_ + "logo.png";
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "color=c=black:s=160x120:r=25:d=1", "-c:v", "mpeg4",
                       "-q:v", "2", in}));
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "color=c=white:s=24x16", "-frames:v", "1", png}));
    QCOMPARE(
        Batch({"--format", "200", "--out", out_ + "/image", "--watermark-image", png, in}).ExitCode,
        int(kBatchConverted));
    const QImage image = FirstPicture(out_ + "/image/black.avi");
    QCOMPARE(image.size(), QSize(160, 120));
    // 24x16 at a margin of 10 from the right and the bottom.
    QVERIFY(QColor(Mean(image, QRect(160 - 10 - 22, 120 - 10 - 14, 20, 12))).value() > 200);
    QVERIFY(QColor(Mean(image, QRect(160 - 8, 120 - 8, 8, 8))).value() < 40);
    QVERIFY(QColor(Mean(image, QRect(0, 0, 120, 80))).value() < 40);

    QCOMPARE(Batch({"--format", "200", "--out", out_ + "/text", "--watermark-text", "水印:A,B", in})
                 .ExitCode,
             int(kBatchConverted));
    const QImage text = FirstPicture(out_ + "/text/black.avi");
    QVERIFY(QColor(Mean(text, QRect(80, 80, 70, 30))).value() > 20);  // strokes of the letters
    QVERIFY(QColor(Mean(text, QRect(0, 0, 160, 60))).value() < 10);
  }

  // A row killed half way continues with the same edits, and starts over with changed ones
  // (their output then has the new edits throughout).
  void changedEditsStartOver() {
    const QString in = media_ + "long.wav";
    QVERIFY(RunFfmpeg(
        {"-f", "lavfi", "-i", "aevalsrc=0.3*sin(2*PI*440*t)*sin(2*PI*0.7*t):s=44100:d=300", in}));
    const QStringList base{"--format", "100", "--out", out_, "--progress", "json"};
    auto killHalfWay = [&](const QStringList& AEdits) {
      QProcess first;
      first.setProcessEnvironment(env_->ProgramEnvironment());
      first.start(VARNOSK_BINARY, QStringList{"--batch"} + base + AEdits + QStringList{in});
      QByteArray seen;
      while (first.state() != QProcess::NotRunning) {
        first.waitForReadyRead(100);
        seen += first.readAllStandardOutput();
        if (seen.contains("\"state\":\"converting\"") &&
            QRegularExpression(R"re("percent":([2-9]\d))re")
                .match(QString::fromUtf8(seen))
                .hasMatch()) {
          first.kill();
          first.waitForFinished(30000);
          return true;
        }
      }
      return false;
    };
    auto firstState = [](const QString& AOut) {
      const QRegularExpression state(R"re("state":"(\w+)")re");
      return state.match(AOut).captured(1);
    };
    QVERIFY2(killHalfWay({"--volume", "-3"}), "the conversion ended before it could be killed");
    const TRun same = Batch(base + QStringList{"--volume", "-3", in});
    QCOMPARE(same.ExitCode, int(kBatchConverted));
    QCOMPARE(firstState(same.Out), QString("resumed"));

    QVERIFY(QFile::rename(out_ + "/long.mp3", media_ + "minus3.mp3"));
    QVERIFY2(killHalfWay({"--volume", "-3"}), "the conversion ended before it could be killed");
    const TRun changed = Batch(base + QStringList{"--volume", "-9", in});
    QCOMPARE(changed.ExitCode, int(kBatchConverted));
    QCOMPARE(firstState(changed.Out), QString("converting"));
    // 6 dB softer than the -3 dB row throughout: the whole output is the changed edit's.
    const double soft = IntegratedLoudness(out_ + "/long.mp3");
    const double louder = IntegratedLoudness(media_ + "minus3.mp3");
    QVERIFY2(std::fabs(soft - (louder - 6)) <= 0.5,
             qPrintable(QString("%1 and %2 LUFS").arg(soft).arg(louder)));
  }

private:
  TRun Batch(const QStringList& AArgs) {
    QProcess p;
    p.setProcessEnvironment(env_->ProgramEnvironment());
    p.start(VARNOSK_BINARY, QStringList{"--batch"} + AArgs);
    p.waitForFinished(180000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
  }

  std::unique_ptr<TTestHome> env_;
  QString media_, out_;
};

QTEST_MAIN(BatchEditsTest)
#include "batch_edits_test.moc"
