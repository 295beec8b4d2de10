// Subtitles through `varnosk --batch` as a user runs it: an input's text track kept in MKV and
// MP4 with its lines' times (and AVI, which holds none), a subtitle file in Chinese encodings
// kept as a stream, text and picture subtitles drawn into the pictures exactly where they stand,
// and the options' errors.
#include <QDir>
#include <QProcess>
#include <QTest>

#include "app/app_test_env.h"
#include "app/batch_command.h"
#include "app/subtitle_fixtures.h"

namespace {

// The codec of AFile's first subtitle stream as ffprobe names it; empty when there is none.
QString SubtitleCodec(const QString& AFile) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-select_streams", "s", "-show_entries", "stream=codec_name",
                      "-of", "csv=p=0", AFile});
  p.waitForFinished(30000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed().section('\n', 0, 0);
}

// The lines of kTwoLinesSrt, read back within a frame's time (the container may move every
// stream by the sound encoder's delay).
bool TwoLinesRead(const QList<TReadLine>& ALines, QString& AWhy) {
  const TReadLine expected[] = {{0.5, 2.5, "你好，世界"}, {3.0, 3.5, "第二行"}};
  AWhy.clear();
  for (const TReadLine& l : ALines)
    AWhy += QString("[%1 %2 %3]").arg(l.start).arg(l.end).arg(l.text);
  if (ALines.size() != 2)
    return false;
  for (int i = 0; i < 2; ++i)
    if (std::abs(ALines[i].start - expected[i].start) > 0.05 ||
        std::abs(ALines[i].end - expected[i].end) > 0.05 || ALines[i].text != expected[i].text)
      return false;
  return true;
}

}  // namespace

class SubtitlesTest : public QObject {
  Q_OBJECT

private slots:
  void init() {
    env_ = std::make_unique<TTestHome>();
    QVERIFY(env_->WriteIni("[Options]\nAfter_Done=3\n"));
    home_ = env_->home.path();
    out_ = home_ + "/out";
  }
  void cleanup() { env_.reset(); }

  // An input's text track, with no choice made: MKV keeps it as it is, MP4 as mov_text, each
  // line as long as it was (not ending where it starts); AVI holds none.
  void anInputsTextTrackIsKept_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("codec");  // of the output's subtitle stream, empty: none
    QTest::newRow("MKV") << "205"
                         << "in.mkv"
                         << "subrip";
    QTest::newRow("MP4") << "201"
                         << "in.mp4"
                         << "mov_text";
    QTest::newRow("AVI") << "200"
                         << "in.avi"
                         << "";
  }
  void anInputsTextTrackIsKept() {
    QFETCH(QString, format);
    QFETCH(QString, output);
    QFETCH(QString, codec);
    QVERIFY(WriteText(home_ + "/a.srt", kTwoLinesSrt));
    QVERIFY(MakeSubtitledClip(home_ + "/in.mkv", home_ + "/a.srt", "srt"));
    QCOMPARE(Batch({"--format", format, home_ + "/in.mkv"}), int(kBatchConverted));
    QCOMPARE(SubtitleCodec(out_ + "/" + output), codec);
    if (codec.isEmpty())
      return;
    QString why;
    QVERIFY2(TwoLinesRead(ReadSubtitleLines(out_ + "/" + output), why), qPrintable(why));
  }

  // An input's track written anew keeps its times as well: MP4 text into MKV becomes ASS lines
  // that end where they ended.
  void textWrittenAnewKeepsItsTimes() {
    QVERIFY(WriteText(home_ + "/a.srt", kTwoLinesSrt));
    QVERIFY(MakeSubtitledClip(home_ + "/in.mp4", home_ + "/a.srt", "mov_text"));
    QCOMPARE(Batch({"--format", "205", home_ + "/in.mp4"}), int(kBatchConverted));
    QCOMPARE(SubtitleCodec(out_ + "/in.mkv"), QString("ass"));
    QString why;
    QVERIFY2(TwoLinesRead(ReadSubtitleLines(out_ + "/in.mkv"), why), qPrintable(why));
  }

  // A subtitle file in the encodings Chinese subtitles come in, kept as the output's subtitle
  // stream: its text comes back as it was written, at its times.
  void aSubtitleFileIsKept_data() {
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("codec");
    QTest::newRow("GBK into MP4") << "GBK"
                                  << "201"
                                  << "clip.mp4"
                                  << "mov_text";
    QTest::newRow("Big5 into MKV") << "BIG5"
                                   << "205"
                                   << "clip.mkv"
                                   << "subrip";
    QTest::newRow("UTF-16 into MP4") << "UTF-16"
                                     << "201"
                                     << "clip.mp4"
                                     << "mov_text";
    QTest::newRow("UTF-8 into MKV") << "UTF-8"
                                    << "205"
                                    << "clip.mkv"
                                    << "subrip";
  }
  void aSubtitleFileIsKept() {
    QFETCH(QString, encoding);
    QFETCH(QString, format);
    QFETCH(QString, output);
    QFETCH(QString, codec);
    QVERIFY(MakeStillClip(home_ + "/clip.avi"));
    QVERIFY(WriteText(home_ + "/utf8.srt", kTwoLinesSrt));
    QVERIFY(Iconv(home_ + "/utf8.srt", encoding, home_ + "/字幕.srt"));
    QCOMPARE(Batch({"--format", format, "--subtitles", home_ + "/字幕.srt", home_ + "/clip.avi"}),
             int(kBatchConverted));
    QCOMPARE(SubtitleCodec(out_ + "/" + output), codec);
    QString why;
    QVERIFY2(TwoLinesRead(ReadSubtitleLines(out_ + "/" + output), why), qPrintable(why));
  }

  // The file beside the input with its name, taken with auto.
  void theFileBesideTheInput() {
    QVERIFY(MakeStillClip(home_ + "/片.avi"));
    QVERIFY(WriteText(home_ + "/片.srt", kTwoLinesSrt));
    QCOMPARE(Batch({"--format", "201", "--subtitles", "auto", home_ + "/片.avi"}),
             int(kBatchConverted));
    QString why;
    QVERIFY2(TwoLinesRead(ReadSubtitleLines(out_ + "/片.mp4"), why), qPrintable(why));
  }

  // Burned subtitles change the pictures where the line stands while it shows, and nowhere
  // else: the bottom of the picture at 1.5 s differs from an output without them, its top
  // does not, and the whole picture at 2.8 s (between the lines) is the same.
  void burnedSubtitlesStandInThePictures_data() {
    QTest::addColumn<QString>("input");  // a file the test makes
    QTest::addColumn<QString>("burn");   // --burn-subtitles' value
    QTest::newRow("a GBK file") << "clip.avi"
                                << "gbk.srt";
    QTest::newRow("the input's text track") << "text.mkv"
                                            << "1";
    QTest::newRow("the input's DVD track") << "dvd.mkv"
                                           << "1";
  }
  void burnedSubtitlesStandInThePictures() {
    QFETCH(QString, input);
    QFETCH(QString, burn);
    QVERIFY(MakeStillClip(home_ + "/clip.avi"));
    QVERIFY(WriteText(home_ + "/utf8.srt", kTwoLinesSrt));
    QVERIFY(Iconv(home_ + "/utf8.srt", "GBK", home_ + "/gbk.srt"));
    QVERIFY(MakeSubtitledClip(home_ + "/text.mkv", home_ + "/utf8.srt", "srt"));
    QVERIFY(MakeDvdSubtitles(home_ + "/dvd_track.mkv"));
    QVERIFY(MakeSubtitledClip(home_ + "/dvd.mkv", home_ + "/dvd_track.mkv"));
    const QString value = burn == "1" ? burn : home_ + "/" + burn;
    QCOMPARE(Batch({"--format", "201", "--out", out_ + "/plain", home_ + "/" + input}),
             int(kBatchConverted));
    QCOMPARE(Batch({"--format", "201", "--burn-subtitles", value, "--subtitle-size", "24",
                    home_ + "/" + input}),
             int(kBatchConverted));
    const QString name = QFileInfo(input).completeBaseName() + ".mp4";
    const QString burned = out_ + "/" + name, plain = out_ + "/plain/" + name;
    QCOMPARE(SubtitleCodec(burned), QString());
    for (double t : {1.5, 2.8}) {
      const QString b = home_ + QString("/b%1.png").arg(t), p = home_ + QString("/p%1.png").arg(t);
      QVERIFY(FfmpegPictureAt(burned, t, b));
      QVERIFY(FfmpegPictureAt(plain, t, p));
      const double top = RegionPsnrDb(b, p, 0, 0, 320, 140);
      const double bottom = RegionPsnrDb(b, p, 0, 180, 320, 60);
      QVERIFY2(top > 40, qPrintable(QString("top at %1 s: %2 dB").arg(t).arg(top)));
      if (t < 2.5)
        QVERIFY2(bottom < 25, qPrintable(QString("bottom at %1 s: %2 dB").arg(t).arg(bottom)));
      else
        QVERIFY2(bottom > 40, qPrintable(QString("bottom at %1 s: %2 dB").arg(t).arg(bottom)));
    }
  }

  // A DVD track kept in MKV as it is.
  void aPictureTrackIsKeptInMkv() {
    QVERIFY(MakeDvdSubtitles(home_ + "/dvd_track.mkv"));
    QVERIFY(MakeSubtitledClip(home_ + "/dvd.mkv", home_ + "/dvd_track.mkv"));
    QCOMPARE(Batch({"--format", "205", "--subtitles", "1", home_ + "/dvd.mkv"}),
             int(kBatchConverted));
    QCOMPARE(SubtitleCodec(out_ + "/dvd.mkv"), QString("dvd_subtitle"));
  }

  void badSubtitleOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("problem");
    QTest::newRow("no such file") << QStringList{"--subtitles", "/no/such.srt"}
                                  << "--subtitles: no such file /no/such.srt";
    QTest::newRow("track 0") << QStringList{"--burn-subtitles", "0"}
                             << "--burn-subtitles needs a track number from 1";
    QTest::newRow("no value") << QStringList{"--subtitles"}
                              << "--subtitles needs a subtitle file, a track number or auto";
    QTest::newRow("both") << QStringList{"--subtitles", "1", "--burn-subtitles", "1"}
                          << "--subtitles and --burn-subtitles exclude each other";
    QTest::newRow("size without burning")
        << QStringList{"--subtitles", "1", "--subtitle-size", "20"}
        << "--subtitle-size goes with --burn-subtitles";
    QTest::newRow("size out of range")
        << QStringList{"--burn-subtitles", "1", "--subtitle-size", "0"}
        << "--subtitle-size needs a number from 1 to 200";
  }
  void badSubtitleOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, problem);
    QVERIFY(MakeStillClip(home_ + "/clip.avi"));
    QProcess varnosk;
    varnosk.setProcessEnvironment(env_->ProgramEnvironment());
    // The option without its value is the last argument.
    const QStringList args =
        problem.contains("needs a subtitle file")
            ? QStringList{"--batch", "--format", "201", home_ + "/clip.avi"} + arguments
            : QStringList{"--batch", "--format", "201"} + arguments +
                  QStringList{home_ + "/clip.avi"};
    varnosk.start(VARNOSK_BINARY, args);
    QVERIFY(varnosk.waitForFinished(60000));
    QCOMPARE(varnosk.exitCode(), int(kBatchUsage));
    const QString error = QString::fromLocal8Bit(varnosk.readAllStandardError());
    QVERIFY2(error.startsWith("varnosk: " + problem + "\n"), qPrintable(error));
    QVERIFY(!QDir(out_).exists());
  }

private:
  // Runs `varnosk --batch --out OUT ARGS` (a later --out wins); its exit status.
  int Batch(const QStringList& AArguments) {
    QProcess varnosk;
    varnosk.setProcessEnvironment(env_->ProgramEnvironment());
    varnosk.start(VARNOSK_BINARY, QStringList{"--batch", "--direct", "--out", out_} + AArguments);
    if (!varnosk.waitForFinished(120000))
      return -1;
    const QString printed =
        QString::fromLocal8Bit(varnosk.readAllStandardOutput() + varnosk.readAllStandardError());
    if (varnosk.exitCode() != 0)
      qWarning("%s", qPrintable(printed));
    return varnosk.exitCode();
  }

  // AFrom (UTF-8) written in AEncoding to ATo; UTF-16 with its byte-order mark.
  static bool Iconv(const QString& AFrom, const QString& AEncoding, const QString& ATo) {
    QProcess p;
    p.setStandardOutputFile(ATo);
    p.start("iconv", {"-f", "UTF-8", "-t", AEncoding, AFrom});
    return p.waitForFinished(30000) && p.exitCode() == 0;
  }

  std::unique_ptr<TTestHome> env_;
  QString home_, out_;
};

QTEST_MAIN(SubtitlesTest)
#include "subtitles_test.moc"
