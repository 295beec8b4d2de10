// `varnosk --batch` killed half way and run again with the same arguments continues the work
// of the killed run: nothing sits under the output's name meanwhile, the second run starts at
// or past where the first one's pieces end, and the output is that of an uninterrupted run. A row
// written directly (its streams copied) appears whole or not at all, and an output damaged while
// it was written fails its row. The same batch run again passes by the rows an earlier run
// finished, as long as their outputs are as it made them; --again converts them anew.
#include <algorithm>
#include <cstdlib>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <signal.h>
#include <sys/stat.h>

#include "../media/engine/mp3_reservoir_check.h"
#include "app/app_test_env.h"
#include "app/media_fixtures.h"
#include "presets/catalogue.h"
#include "presets/option_code.h"

namespace {

// The JSON records a batch printed.
QList<QJsonObject> Records(const QByteArray& AOutput) {
  QList<QJsonObject> records;
  for (const QByteArray& line : AOutput.split('\n'))
    if (const QJsonDocument doc = QJsonDocument::fromJson(line); doc.isObject())
      records << doc.object();
  return records;
}

// Frames of the first video stream and of the first audio stream as a full decode counts them;
// -1 for a stream that is not there.
struct TCounted {
  int video = -1, audio = -1;
};

TCounted CountFrames(const QString& AFile) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                      "stream=codec_type,nb_read_frames", "-of", "csv=p=0", AFile});
  p.waitForFinished(120000);
  TCounted counted;
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
    const QStringList f = line.trimmed().split(',');
    if (f.size() < 2)
      continue;
    if (f[0] == "video" && counted.video < 0)
      counted.video = f[1].toInt();
    if (f[0] == "audio" && counted.audio < 0)
      counted.audio = f[1].toInt();
  }
  return counted;
}

// The first sound of AFile decoded by the ffmpeg tool: mono, 16-bit samples.
QByteArray DecodedSound(const QString& AFile) {
  QProcess p;
  p.start("ffmpeg", {"-v", "error", "-i", AFile, "-map", "0:a:0", "-ac", "1", "-f", "s16le", "-"});
  p.waitForFinished(120000);
  return p.readAllStandardOutput();
}

// The largest difference between two decoded sounds of the same length, as a fraction of the
// first one's peak.
double LargestDifference(const QByteArray& AOne, const QByteArray& AOther) {
  const auto* a = reinterpret_cast<const int16_t*>(AOne.constData());
  const auto* b = reinterpret_cast<const int16_t*>(AOther.constData());
  int peak = 1, largest = 0;
  for (qsizetype i = 0; i < std::min(AOne.size(), AOther.size()) / 2; ++i) {
    peak = std::max(peak, std::abs(static_cast<int>(a[i])));
    largest = std::max(largest, std::abs(a[i] - b[i]));
  }
  return static_cast<double>(largest) / peak;
}

// Where the MP3 sound of AFile (its first audio stream, copied out by the ffmpeg tool) has a
// frame whose borrowed bytes (bit reservoir) the frames before it do not leave unused, or a
// frame that cannot be read; empty when every frame finds its bytes.
QString Mp3ReservoirFault(const QString& AFile) {
  QProcess p;
  p.start("ffmpeg", {"-v", "error", "-i", AFile, "-map", "0:a:0", "-c", "copy", "-f", "mp3",
                     "-write_xing", "0", "-id3v2_version", "0", "-"});
  p.waitForFinished(120000);
  const QByteArray data = p.readAllStandardOutput();
  return QString::fromStdString(ReservoirFaultOfFrames(data.toStdString()));
}

// The option code of a format with its default entries, but the frame size AFrameSize: a
// conversion that scales up takes long enough to be caught half way however fast the machine.
QString OptionsWithFrameSize(int ACode, const char* AFrameSize) {
  const auto format = DecodeFormatCode(ACode);
  std::optional<TOptionIndexes> indexes;
  if (format)
    indexes = DefaultOptionIndexes(format->Category, format->Format);
  if (!indexes)
    return {};
  const TFormat* f = FindFormat(format->Category, format->Format);
  const auto sizes = ItemListItems(f->Options[olResolution].List);
  for (size_t i = 0; i < sizes.size(); ++i)
    if (std::string_view(sizes[i]) == AFrameSize)
      (*indexes)[olResolution] = static_cast<int>(i);
  return QString::fromStdString(EncodeOptionCode(*indexes));
}

// How many pictures of each type ("I", "P", "B") the first picture stream of AFile holds.
QMap<QString, int> PictureTypes(const QString& AFile) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pict_type",
                      "-of", "csv=p=0", AFile});
  p.waitForFinished(120000);
  QMap<QString, int> types;
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n'))
    if (const QString type = line.section(',', 0, 0).trimmed(); !type.isEmpty())
      ++types[type];
  return types;
}

// Everything in AFolder, hidden files included, by name.
QStringList FilesIn(const QString& AFolder) {
  QStringList names =
      QDir(AFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  names.sort();
  return names;
}

// Waits until a file in AFolder (hidden ones included) holds more than ABytes while AProcess
// runs; then calls AThen. False when the process ended first.
template <class F>
bool WhenWritten(QProcess& AProcess, const QString& AFolder, qint64 ABytes, F&& AThen) {
  QDeadlineTimer deadline(120000);
  while (AProcess.state() != QProcess::NotRunning && !deadline.hasExpired()) {
    for (const QFileInfo& file : QDir(AFolder).entryInfoList(QDir::Files | QDir::Hidden))
      if (file.size() > ABytes) {
        AThen(file.absoluteFilePath());
        return true;
      }
    QThread::usleep(500);
  }
  return false;
}

// The file system's number of the file at APath (0: none): a file replaced has another.
ino_t FileNumber(const QString& APath) {
  struct stat sb {};
  return ::stat(QFile::encodeName(APath).constData(), &sb) == 0 ? sb.st_ino : 0;
}

double ProbedDuration(const QString& AFile) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", AFile});
  p.waitForFinished(30000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toDouble();
}

}  // namespace

class BatchResumeTest : public QObject {
  Q_OBJECT

private slots:
  void init() {
    env_ = std::make_unique<TTestHome>();
    QVERIFY(env_->WriteIni("[Options]\nAfter_Done=3\n"));
  }
  void cleanup() { env_.reset(); }

  void killedAndRunAgain_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("input");  // the input's file name, made by ffmpeg below
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("options");    // empty: the format's defaults
    QTest::addColumn<QList<int>>("killAt");  // percents at which successive runs are killed
    QTest::newRow("AVI (MPEG-4, MP3)")
        << "200"
        << "clip.avi"
        << "clip.avi" << OptionsWithFrameSize(200, "1280*720") << QList<int>{45};
    QTest::newRow("MP4 H.264 (H.264, MP3)") << "302"
                                            << "clip.avi"
                                            << "clip.mp4" << QString() << QList<int>{45};
    QTest::newRow("MP3") << "100"
                         << "tone.wav"
                         << "tone.mp3" << QString() << QList<int>{45};
    // The second run continues the first's pieces and is killed in turn: the third joins the
    // pieces of three runs (sound frames joined twice, the second join's old frames partly the
    // first continuation's).
    QTest::newRow("MP3 killed twice") << "100"
                                      << "tone.wav"
                                      << "tone.mp3" << QString() << QList<int>{25, 60};
  }

  void killedAndRunAgain() {
    QFETCH(QString, format);
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QString, options);
    QFETCH(QList<int>, killAt);
    const QStringList chosen =
        options.isEmpty() ? QStringList() : QStringList{"--options", options};
    const QString home = env_->home.path();
    const QString in = home + "/" + input;
    // Sound alone converts fast (a long MP3 in two halves at once, five minutes in about two
    // seconds on two cores, with a progress report every half second): ten minutes of it keep
    // the run going well past the points where the test kills it, on a quiet machine too.
    if (input.endsWith(".wav"))
      QVERIFY(RunFfmpeg({"-f", "lavfi", "-i",
                         "aevalsrc=0.3*sin(2*PI*440*t)*sin(2*PI*0.7*t)+0.1*sin(2*PI*3000*t):s="
                         "44100:d=600",
                         "-ac", "2", in}));
    else
      QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=480x360:rate=25:duration=20", "-f",
                         "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=20", "-c:v",
                         "mpeg4", "-q:v", "3", "-c:a", "pcm_s16le", "-shortest", in}));
    const double inputSeconds = ProbedDuration(in);
    QVERIFY(inputSeconds > 10);

    // An uninterrupted conversion to compare with.
    const QString clean = home + "/clean", out = home + "/out";
    QProcess whole;
    whole.setProcessEnvironment(Environment());
    whole.start(VARNOSK_BINARY,
                QStringList{"--batch", "--format", format, "--out", clean, in} + chosen);
    QVERIFY(whole.waitForFinished(300000));
    QCOMPARE(whole.exitCode(), 0);
    const TCounted expected = CountFrames(clean + "/" + output);

    // Killed once it reported being about half way (or at each percent of killAt in turn).
    const QStringList arguments =
        QStringList{"--batch", "--format", format, "--out", out, "--progress", "json", in} + chosen;
    for (const int percent : killAt) {
      QProcess first;
      first.setProcessEnvironment(Environment());
      first.start(VARNOSK_BINARY, arguments);
      QVERIFY(first.waitForStarted());
      QByteArray seen;
      bool killed = false;
      while (!killed && first.state() != QProcess::NotRunning) {
        first.waitForReadyRead(100);
        seen += first.readAllStandardOutput();
        for (const QJsonObject& r : Records(seen))
          if (r["state"] == "converting" && r["percent"].toInt() >= percent) {
            first.kill();  // SIGKILL: nothing of the program runs after it
            killed = true;
            break;
          }
      }
      QVERIFY2(killed, "the conversion ended before it could be killed");
      QVERIFY(first.waitForFinished(30000));
    }
    const QString made = out + "/" + output;
    QVERIFY2(!QFileInfo::exists(made), "a partial file sits under the output's name");
    const QString work = out + "/." + output + ".varnosk-parts";
    QVERIFY(QFileInfo(work + "/journal").isFile());

    // The same batch again continues.
    QProcess second;
    second.setProcessEnvironment(Environment());
    second.start(VARNOSK_BINARY, arguments);
    QVERIFY(second.waitForFinished(300000));
    QCOMPARE(second.exitCode(), 0);
    const QList<QJsonObject> records = Records(second.readAllStandardOutput());
    QVERIFY(!records.isEmpty());
    QCOMPARE(records.first()["state"].toString(), QString("resumed"));
    const double resumedAt = records.first()["time"].toDouble();
    QVERIFY2(resumedAt >= 2.0 && resumedAt < inputSeconds, qPrintable(QString::number(resumedAt)));
    bool firstReport = true;
    for (const QJsonObject& r : records)
      if (r["state"] == "converting" && firstReport) {
        firstReport = false;
        QVERIFY2(r["time"].toDouble() >= resumedAt - 1e-6,
                 qPrintable(QString("first report at %1, resumed at %2")
                                .arg(r["time"].toDouble())
                                .arg(resumedAt)));
      }
    QCOMPARE(records.last()["state"].toString(), QString("finished"));
    QVERIFY(!QFileInfo::exists(work));

    // The output: readable, whole, as long as the input, frame for frame the uninterrupted one;
    // the MP3 frames after the join find the bytes they borrow from those before it.
    QCOMPARE(DecodeErrors(made), QString());
    QCOMPARE(Mp3ReservoirFault(made), QString());
    const TCounted counted = CountFrames(made);
    QCOMPARE(counted.video, expected.video);
    QCOMPARE(counted.audio, expected.audio);
    const TProbedStreams streams = ProbeStreams(made);
    if (counted.video >= 0)
      QVERIFY2(qAbs(counted.video / 25.0 - inputSeconds) <= 1.0 / 25 + 1e-6,
               qPrintable(QString::number(counted.video)));
    const int rate = streams.audio["sample_rate"].toString().toInt();
    QVERIFY(rate > 0);
    // Sample for sample as long as the uninterrupted one's, and as the input within a picture's
    // time (an MP3 stream keeps its encoder's start-up delay and the last frame's padding, in
    // an uninterrupted conversion too).
    const QByteArray sound = DecodedSound(made), cleanSound = DecodedSound(clean + "/" + output);
    QCOMPARE(sound.size(), cleanSound.size());
    const double seconds = static_cast<double>(sound.size()) / 2.0 / rate;
    QVERIFY2(qAbs(seconds - inputSeconds) <= 1.0 / 25, qPrintable(QString::number(seconds)));
    // After the join the sound is another encoding of the same input: close to the
    // uninterrupted one's, without the noise of a frame decoded from wrong bytes.
    const double difference = LargestDifference(cleanSound, sound);
    QVERIFY2(difference < 0.1, qPrintable(QString::number(difference)));
  }

  // A sound format whose encoder runs as it would for a direct write comes out of the pieces
  // byte for byte as written directly: the packets, their side data (FLAC's final stream
  // information: length and checksum) and the container's own end.
  void soundWrittenInPiecesEqualsDirectWriting_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("output");
    QTest::newRow("FLAC") << "110"
                          << "tone.flac";
    QTest::newRow("WAV") << "102"
                         << "tone.wav";
    QTest::newRow("M4A (AAC)") << "104"
                               << "tone.m4a";
    QTest::newRow("MP3") << "100"
                         << "tone.mp3";
  }

  void soundWrittenInPiecesEqualsDirectWriting() {
    QFETCH(QString, format);
    QFETCH(QString, output);
    const QString home = env_->home.path();
    const QString in = home + "/tone.wav";
    QVERIFY(
        RunFfmpeg({"-f", "lavfi", "-i", "aevalsrc=0.3*sin(2*PI*440*t)*sin(2*PI*0.7*t):s=44100:d=12",
                   "-ac", "2", in}));
    QByteArray made[2];
    for (int direct = 0; direct < 2; ++direct) {
      const QString out = home + (direct ? "/direct" : "/pieces");
      QProcess p;
      p.setProcessEnvironment(Environment());
      QStringList arguments{"--batch", "--format", format, "--out", out, in};
      if (direct)
        arguments << "--direct";
      p.start(VARNOSK_BINARY, arguments);
      QVERIFY(p.waitForFinished(300000));
      QCOMPARE(p.exitCode(), 0);
      QFile file(out + "/" + output);
      QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
      made[direct] = file.readAll();
    }
    QVERIFY(!made[1].isEmpty());
    QVERIFY2(made[0] == made[1], "the output written in pieces differs from the direct one");
  }

  // Written in pieces, an H.264 output is encoded as a directly written one is: the same
  // kinds of pictures (B-pictures included), only with a key frame where each piece starts.
  void piecesKeepTheEncodersPictureTypes() {
    const QString home = env_->home.path();
    const QString in = home + "/clip.avi";
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=10", "-c:v",
                       "mpeg4", "-q:v", "3", in}));
    QMap<QString, int> types[2];
    for (int direct = 0; direct < 2; ++direct) {
      const QString out = home + (direct ? "/direct" : "/pieces");
      QProcess p;
      p.setProcessEnvironment(Environment());
      QStringList arguments{"--batch", "--format", "302", "--out", out, in};
      if (direct)
        arguments << "--direct";
      p.start(VARNOSK_BINARY, arguments);
      QVERIFY(p.waitForFinished(300000));
      QCOMPARE(p.exitCode(), 0);
      types[direct] = PictureTypes(out + "/clip.mp4");
    }
    const QMap<QString, int>&pieces = types[0], &direct = types[1];
    QVERIFY2(direct["B"] > 0, "the encoder made no B-pictures at all");
    QCOMPARE(pieces["I"] + pieces["P"] + pieces["B"], direct["I"] + direct["P"] + direct["B"]);
    // One key frame a piece (four seconds) at most beside the encoder's own.
    QVERIFY2(pieces["I"] <= direct["I"] + 5, qPrintable(QString::number(pieces["I"])));
    QVERIFY2(pieces["B"] >= direct["B"] * 8 / 10,
             qPrintable(
                 QString("%1 B-pictures, %2 written directly").arg(pieces["B"]).arg(direct["B"])));
  }

  // A row that copies its streams is written directly, under a hidden name beside its output:
  // killed half way it leaves nothing under the output's name, and the same batch run again
  // writes the output under its own name (not a numbered one beside a broken one), whole, the
  // input's packets, and nothing else.
  void copyingRowKilledHalfWayAndRunAgain() {
    const QString home = env_->home.path();
    const QString in = home + "/in.mp4", out = home + "/out", made = out + "/in.mp4";
    // H.264 and MP3 at rates format 302 keeps: both streams copied, some 26 MB.
    QVERIFY(RunFfmpeg(
        {"-f",   "lavfi",      "-i",       "testsrc2=size=320x240:rate=25:duration=300",
         "-f",   "lavfi",      "-i",       "sine=frequency=440:sample_rate=44100:duration=300",
         "-c:v", "libx264",    "-preset",  "ultrafast",
         "-b:v", "600k",       "-pix_fmt", "yuv420p",
         "-c:a", "libmp3lame", "-b:a",     "96k",
         "-ac",  "2",          in}));
    const QStringList arguments{"--batch", "--format", "302", "--out", out, "--verbose", in};
    QProcess first;
    first.setProcessEnvironment(Environment());
    first.setStandardOutputFile(QProcess::nullDevice());
    first.setStandardErrorFile(QProcess::nullDevice());
    first.start(VARNOSK_BINARY, arguments);
    QVERIFY(first.waitForStarted());
    // Killed (SIGKILL: nothing of the program runs after it) once a quarter is written.
    QVERIFY2(
        WhenWritten(first, out, QFileInfo(in).size() / 4, [&](const QString&) { first.kill(); }),
        "the conversion ended before it could be killed");
    QVERIFY(first.waitForFinished(30000));
    QVERIFY2(!QFileInfo::exists(made), "a partial file sits under the output's name");

    QProcess second;
    second.setProcessEnvironment(Environment());
    second.start(VARNOSK_BINARY, arguments);
    QVERIFY(second.waitForFinished(300000));
    QCOMPARE(second.exitCode(), 0);
    const QString log = QString::fromUtf8(second.readAllStandardError());
    QVERIFY2(log.contains("video copied, audio copied"), qPrintable(log.right(2000)));
    QCOMPARE(FilesIn(out), QStringList{"in.mp4"});  // no leftover of the killed run
    QCOMPARE(DecodeErrors(made), QString());
    QVERIFY(qAbs(ProbedDuration(made) - ProbedDuration(in)) < 0.1);
    for (const QString stream : {"v:0", "a:0"}) {
      QVERIFY(!PacketHash(in, stream).isEmpty());
      QCOMPARE(PacketHash(made, stream), PacketHash(in, stream));
    }
  }

  // An output damaged on its disk while it is written (a fault the writer cannot see: its
  // header overwritten from outside) does not read back: the row fails and says why, and
  // nothing of it stays.
  void outputDamagedWhileWrittenFailsItsRow() {
    const QString home = env_->home.path();
    const QString in = home + "/clip.avi", out = home + "/out";
    QVERIFY(MakeClip(in, 20, "320x240"));
    QProcess run;
    run.setProcessEnvironment(Environment());
    run.start(VARNOSK_BINARY, QStringList{"--batch", "--format", "302", "--direct", "--options",
                                          OptionsWithFrameSize(302, "1280*720"), "--out", out, in});
    QVERIFY(run.waitForStarted());
    bool damaged = false;
    QVERIFY2(WhenWritten(run, out, 64 * 1024,
                         [&](const QString& AFile) {
                           // Held while its first bytes are overwritten.
                           ::kill(static_cast<pid_t>(run.processId()), SIGSTOP);
                           QFile file(AFile);
                           damaged = file.open(QIODevice::ReadWrite) &&
                                     file.write(QByteArray(4096, '\0')) == 4096;
                           file.close();
                           ::kill(static_cast<pid_t>(run.processId()), SIGCONT);
                         }),
             "the conversion ended before its output could be damaged");
    QVERIFY(damaged);
    QVERIFY(run.waitForFinished(300000));
    QCOMPARE(run.exitCode(), 1);
    const QString line = QString::fromUtf8(run.readAllStandardOutput());
    QVERIFY2(line.contains(in + " -> " + out + "/clip.mp4: ") &&
                 line.contains("does not read back as written: it does not open"),
             qPrintable(line));
    QCOMPARE(FilesIn(out), QStringList());
  }

  // A batch of four files killed after its first two finished, run again: those two are passed
  // by as they are (their outputs not made again under numbered names), the third continues,
  // the fourth converts: one output for each input.
  void batchKilledAfterTwoRowsFinishedAndRunAgain() {
    const QString home = env_->home.path(), out = home + "/out";
    QStringList inputs;
    for (const QString name : {"a", "b", "c", "d"}) {
      inputs << home + "/" + name + ".wav";
      // The third long enough to be killed while it converts.
      QVERIFY(RunFfmpeg(
          {"-f", "lavfi", "-i",
           QString("sine=frequency=440:sample_rate=44100:duration=%1").arg(name == "c" ? 600 : 3),
           "-ac", "2", inputs.last()}));
    }
    const QStringList arguments = QStringList{"--batch", "--format", "100",        "--threads", "1",
                                              "--out",   out,        "--progress", "json"} +
                                  inputs;
    QProcess first;
    first.setProcessEnvironment(Environment());
    first.start(VARNOSK_BINARY, arguments);
    QVERIFY(first.waitForStarted());
    QByteArray seen;
    bool killed = false;
    while (!killed && first.state() != QProcess::NotRunning) {
      first.waitForReadyRead(100);
      seen += first.readAllStandardOutput();
      int finished = 0;
      for (const QJsonObject& r : Records(seen))
        finished += r["state"] == "finished";
      if (finished == 2) {
        first.kill();
        killed = true;
      }
    }
    QVERIFY2(killed, "the batch ended before it could be killed");
    QVERIFY(first.waitForFinished(30000));
    const QDateTime madeA = QFileInfo(out + "/a.mp3").lastModified();
    QVERIFY(madeA.isValid());

    QProcess second;
    second.setProcessEnvironment(Environment());
    second.start(VARNOSK_BINARY, arguments);
    QVERIFY(second.waitForFinished(300000));
    QCOMPARE(second.exitCode(), 0);
    QMap<QString, QJsonObject> ended;
    for (const QJsonObject& r : Records(second.readAllStandardOutput()))
      if (r["state"] != "converting" && r["state"] != "resumed")
        ended[QFileInfo(r["input"].toString()).fileName()] = r;
    for (const QString name : {"a.wav", "b.wav", "c.wav", "d.wav"})
      QCOMPARE(ended[name]["state"].toString(), QString("finished"));
    QCOMPARE(ended["a.wav"]["skipped"].toBool(), true);
    QCOMPARE(ended["b.wav"]["skipped"].toBool(), true);
    QCOMPARE(ended["c.wav"]["skipped"].toBool(), false);
    QCOMPARE(FilesIn(out), (QStringList{"a.mp3", "b.mp3", "c.mp3", "d.mp3"}));
    QCOMPARE(QFileInfo(out + "/a.mp3").lastModified(), madeA);
    for (const QString name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"})
      QCOMPARE(DecodeErrors(out + "/" + name), QString());
  }

  // A finished row is passed by when the same batch runs again only while its output is what
  // the earlier run made of the same input with the same settings; --again converts it anew
  // (under a numbered name, or over it with --overwrite, which alone keeps its meaning).
  void finishedRowPassedByOnlyAsItWasMade_data() {
    QTest::addColumn<QString>("change");       // made between the runs
    QTest::addColumn<QStringList>("flags");    // of the second run
    QTest::addColumn<QStringList>("outputs");  // in the folder afterwards
    QTest::addColumn<bool>("passed");          // the row was passed by
    QTest::newRow("the same batch") << "" << QStringList() << QStringList{"tone.mp3"} << true;
    QTest::newRow("--overwrite") << "" << QStringList{"--overwrite"} << QStringList{"tone.mp3"}
                                 << true;
    QTest::newRow("--again") << "" << QStringList{"--again"}
                             << QStringList{"tone.mp3", "tone_1.mp3"} << false;
    QTest::newRow("--again --overwrite")
        << "" << QStringList{"--again", "--overwrite"} << QStringList{"tone.mp3"} << false;
    QTest::newRow("other settings")
        << "" << QStringList{"--volume", "-6"} << QStringList{"tone.mp3", "tone_1.mp3"} << false;
    QTest::newRow("another input")
        << "input" << QStringList() << QStringList{"tone.mp3", "tone_1.mp3"} << false;
    QTest::newRow("the output changed")
        << "output" << QStringList() << QStringList{"tone.mp3", "tone_1.mp3"} << false;
    QTest::newRow("the output deleted")
        << "delete" << QStringList() << QStringList{"tone.mp3"} << false;
  }

  void finishedRowPassedByOnlyAsItWasMade() {
    QFETCH(QString, change);
    QFETCH(QStringList, flags);
    QFETCH(QStringList, outputs);
    QFETCH(bool, passed);
    const QString home = env_->home.path(), out = home + "/out", in = home + "/tone.wav";
    const QString made = out + "/tone.mp3";
    QVERIFY(MakeTone(in, 3));
    const QStringList arguments{"--batch", "--format", "100", "--out", out, "--progress", "json"};
    QProcess first;
    first.setProcessEnvironment(Environment());
    first.start(VARNOSK_BINARY, arguments + QStringList{in});
    QVERIFY(first.waitForFinished(120000));
    QCOMPARE(first.exitCode(), 0);
    if (change == "input") {
      QVERIFY(QFile::remove(in));
      QVERIFY(
          RunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=880:sample_rate=44100:duration=3", in}));
    } else if (change == "output") {
      QFile file(made);
      QVERIFY(file.open(QIODevice::Append));
      file.write("more");
    } else if (change == "delete") {
      QVERIFY(QFile::remove(made));
    }
    const ino_t before = FileNumber(made);

    QProcess second;
    second.setProcessEnvironment(Environment());
    second.start(VARNOSK_BINARY, arguments + flags + QStringList{in});
    QVERIFY(second.waitForFinished(120000));
    QCOMPARE(second.exitCode(), 0);
    const QList<QJsonObject> records = Records(second.readAllStandardOutput());
    QVERIFY(!records.isEmpty());
    QCOMPARE(records.last()["state"].toString(), QString("finished"));
    QCOMPARE(records.last()["skipped"].toBool(), passed);
    QCOMPARE(FilesIn(out), outputs);
    // Passed by, or converted beside it: the same file; converted over it: a new one.
    QCOMPARE(FileNumber(made) == before, passed || outputs.size() > 1);
  }

  // Without a terminal the passed-by row says so in its line.
  void rowPassedBySaysSo() {
    const QString home = env_->home.path(), out = home + "/out", in = home + "/tone.wav";
    QVERIFY(MakeTone(in, 2));
    for (int run = 0; run < 2; ++run) {
      QProcess p;
      p.setProcessEnvironment(Environment());
      p.start(VARNOSK_BINARY, QStringList{"--batch", "--format", "100", "--out", out, in});
      QVERIFY(p.waitForFinished(120000));
      QCOMPARE(p.exitCode(), 0);
      QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
               in + " -> " + out + "/tone.mp3: 100%" +
                   (run ? QString::fromUtf8("（已转换过，跳过）") : QString()));
    }
  }

private:
  QProcessEnvironment Environment() const { return env_->ProgramEnvironment(); }

  std::unique_ptr<TTestHome> env_;
};

QTEST_MAIN(BatchResumeTest)
#include "batch_resume_test.moc"
