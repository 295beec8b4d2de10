// `varnosk --batch --target-size MB`: over a small table of inputs (a busy and a still picture
// with sound, a tone), formats (H.264, H.265, VP9, MP3, WAV) and targets, every output is at
// most the target and at least 95 % of it where the input can fill it; a still clip says that
// it cannot; a format that cannot come down to the target fails its row and leaves no output.
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include "app/app_test_env.h"
#include "app/batch_command.h"
#include "app/media_fixtures.h"

namespace {

constexpr qint64 kMb = 1048576;

struct TRun {
  int ExitCode = -1;
  QString Out, Err;
};

}  // namespace

class BatchTargetSizeTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() {
    env_ = std::make_unique<TTestHome>();
    QVERIFY(env_->WriteIni("[Options]\nAfter_Done=3\n"));
    media_ = env_->home.path() + "/media/";
    QVERIFY(QDir().mkpath(media_));
    // Six seconds of a moving test picture, and of one colour, each with a tone.
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=6", "-f",
                       "lavfi", "-i", "sine=frequency=440:duration=6", "-c:v", "libx264", "-preset",
                       "ultrafast", "-c:a", "aac", media_ + "busy.mp4"}));
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "color=c=blue:size=320x240:rate=25:duration=6", "-f",
                       "lavfi", "-i", "sine=frequency=440:duration=6", "-c:v", "libx264", "-preset",
                       "ultrafast", "-c:a", "aac", media_ + "still.mp4"}));
    QVERIFY(RunFfmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=440:duration=20", "-ac", "2", media_ + "tone.wav"}));
  }
  void cleanupTestCase() { env_.reset(); }

  void videoFormats_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<double>("target");
    QTest::newRow("H.264 0.4 MB") << "304"
                                  << ".mp4" << 0.4;
    QTest::newRow("H.264 0.7 MB") << "304"
                                  << ".mp4" << 0.7;
    QTest::newRow("H.265 0.4 MB") << "500"
                                  << ".mp4" << 0.4;
    QTest::newRow("H.265 0.7 MB") << "500"
                                  << ".mp4" << 0.7;
    QTest::newRow("VP9 0.4 MB") << "503"
                                << ".webm" << 0.4;
    QTest::newRow("VP9 0.7 MB") << "503"
                                << ".webm" << 0.7;
  }
  void videoFormats() {
    QFETCH(QString, format);
    QFETCH(QString, ext);
    QFETCH(double, target);
    const QString out = env_->home.path() + "/out-" + format + "-" + QString::number(target);
    const TRun run = Batch({"--format", format, "--target-size", QString::number(target), "--out",
                            out, media_ + "busy.mp4", media_ + "still.mp4"});
    QVERIFY2(run.ExitCode == kBatchConverted, qPrintable(run.Out + run.Err));
    const qint64 bytes = static_cast<qint64>(target * kMb);
    const qint64 busy = QFileInfo(out + "/busy" + ext).size();
    const qint64 still = QFileInfo(out + "/still" + ext).size();
    QVERIFY2(busy <= bytes && busy >= bytes * 0.95,
             qPrintable(QString("%1 of %2\n%3").arg(busy).arg(bytes).arg(run.Out)));
    QVERIFY2(still > 0 && still <= bytes, qPrintable(QString::number(still)));
    // Each row says what it reached; the still one why it stayed under.
    const QString target2 = QString::number(target, 'f', 2);
    QVERIFY2(run.Out.contains(media_ + "busy.mp4: 目标 " + target2 + "MB，达到 "),
             qPrintable(run.Out));
    QVERIFY2(run.Out.contains(QRegularExpression(
                 QRegularExpression::escape(media_ + "still.mp4: 目标 " + target2 + "MB") +
                 ".*，(输入无法填满目标大小|已是该格式的最高码率)")),
             qPrintable(run.Out));
    // No work folder is left beside the outputs.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
  }

  // A still picture cannot take the pictures' share of a small target: the sound, turned down
  // for them at first (48 kbit/s of 0.5 MB over 20 s), takes the room back up to the row's own
  // 128 kbit/s. Before, the output stayed at 0.17 MB.
  void aStillClipGivesTheSoundThePicturesRoom() {
    const QString input = media_ + "still-noise.mkv";
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "smptehdbars=size=320x240:rate=25:duration=20", "-f",
                       "lavfi", "-i",
                       "sine=frequency=440:duration=20[a];anoisesrc=color=pink:amplitude=0.05:"
                       "duration=20[b];[a][b]amix=inputs=2:normalize=0[out0]",
                       "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", input}));
    const QString out = env_->home.path() + "/out-still-noise";
    const TRun run = Batch({"--format", "500", "--target-size", "0.5", "--out", out, input});
    QVERIFY2(run.ExitCode == kBatchConverted, qPrintable(run.Out + run.Err));
    const qint64 size = QFileInfo(out + "/still-noise.mp4").size();
    QVERIFY2(size <= kMb / 2 && size > kMb / 2 * 0.6, qPrintable(QString::number(size)));
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-select_streams", "a", "-show_entries",
                            "stream=bit_rate", "-of", "csv=p=0", out + "/still-noise.mp4"});
    QVERIFY(probe.waitForFinished(30000));
    const int soundRate = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toInt();
    QVERIFY2(soundRate > 100000, qPrintable(QString::number(soundRate) + "\n" + run.Out));
  }

  // Sound only: the highest rate of the format's list that fits.
  void soundOnly() {
    const QString out = env_->home.path() + "/out-mp3";
    const TRun run =
        Batch({"--format", "100", "--target-size", "0.3", "--out", out, media_ + "tone.wav"});
    QVERIFY2(run.ExitCode == kBatchConverted, qPrintable(run.Out + run.Err));
    const qint64 size = QFileInfo(out + "/tone.mp3").size();
    QVERIFY2(size > 0 && size <= 0.3 * kMb, qPrintable(QString::number(size)));
    // 0.3 MB of 20 seconds holds 112 kbps (the next rate, 128, would not fit).
    QVERIFY2(size > 0.3 * kMb * 0.85, qPrintable(QString::number(size)));
  }

  // A target the encodes cannot come down to: PCM; pictures below what even x264's coarsest
  // ones make (its second pass cannot converge and refuses to open: the row goes on in one
  // pass). After its encodes the row fails with the target's message, and no output or work
  // folder is left.
  void aTargetThatCannotBeMetFailsTheRow_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("input");
    QTest::newRow("PCM") << "102"
                         << "1"
                         << "tone.wav";
    QTest::newRow("H.264 at a few kbps") << "304"
                                         << "0.02"
                                         << "busy.mp4";
  }
  void aTargetThatCannotBeMetFailsTheRow() {
    QFETCH(QString, format);
    QFETCH(QString, target);
    QFETCH(QString, input);
    const QString out = env_->home.path() + "/out-small-" + format;
    const TRun run =
        Batch({"--format", format, "--target-size", target, "--out", out, media_ + input});
    QCOMPARE(run.ExitCode, int(kBatchSomeFailed));
    QVERIFY2(
        run.Out.contains("输出超过目标大小 " + QString::number(target.toDouble(), 'f', 2) + "MB"),
        qPrintable(run.Out + run.Err));
    // An encode over the target at the lowest rate there is (x264 at 1 kbit/s here) is the last:
    // a third one would be the same.
    QVERIFY2(run.Out.contains("（2 次编码后仍有"), qPrintable(run.Out));
    QVERIFY(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
  }

  // --progress json: a row's finished record carries its target and, for the still clip, why
  // it stayed under.
  void jsonRecords() {
    const QString out = env_->home.path() + "/out-json";
    const TRun run = Batch({"--format", "304", "--target-size", "0.4", "--progress", "json",
                            "--out", out, media_ + "busy.mp4", media_ + "still.mp4"});
    QVERIFY2(run.ExitCode == kBatchConverted, qPrintable(run.Out + run.Err));
    QMap<QString, QJsonObject> finished;
    for (const QString& line : run.Out.split('\n', Qt::SkipEmptyParts)) {
      const QJsonObject record = QJsonDocument::fromJson(line.toUtf8()).object();
      if (record["state"].toString() == "finished")
        finished[QFileInfo(record["input"].toString()).fileName()] = record;
    }
    QCOMPARE(finished.keys(), QStringList({"busy.mp4", "still.mp4"}));
    for (const QJsonObject& record : finished) {
      QCOMPARE(record["target"].toInteger(), qint64(0.4 * kMb));
      QVERIFY(record["size"].toInteger() <= record["target"].toInteger());
      QCOMPARE(record["size"].toInteger(), QFileInfo(record["output"].toString()).size());
    }
    QVERIFY(!finished["busy.mp4"].contains("target_note"));
    QVERIFY2(QStringList({"输入无法填满目标大小", "已是该格式的最高码率"})
                 .contains(finished["still.mp4"]["target_note"].toString()),
             qPrintable(run.Out));
  }

  void badValues() {
    for (const char* value : {"0", "-3", "ten"}) {
      const TRun run = Batch({"--target-size", value, media_ + "tone.wav"});
      QCOMPARE(run.ExitCode, int(kBatchUsage));
      QVERIFY2(run.Err.contains("varnosk: --target-size needs a size in MB"), qPrintable(run.Err));
    }
    QVERIFY(Batch({"--help"}).Out.contains("--target-size MB"));
  }

private:
  TRun Batch(const QStringList& AArgs) {
    QProcess p;
    p.setProcessEnvironment(env_->ProgramEnvironment());
    p.start(VARNOSK_BINARY, QStringList{"--batch"} + AArgs);
    p.waitForFinished(280000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
  }

  std::unique_ptr<TTestHome> env_;
  QString media_;
};

QTEST_MAIN(BatchTargetSizeTest)
#include "batch_target_size_test.moc"
