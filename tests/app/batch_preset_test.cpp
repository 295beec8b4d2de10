// `varnosk --batch --preset NAME|FILE`: a preset of the settings folder by its name, and the same
// preset exported to a file on a fresh settings folder, convert as --format, --options and the
// edit flags do; what cannot be a preset is bad usage and converts nothing.
#include <QDir>
#include <QProcess>
#include <QTest>

#include <memory>

#include "app/app_test_env.h"
#include "app/batch_command.h"
#include "app/core/user_presets.h"
#include "app/media_fixtures.h"

namespace {

// ExitCode stays -1 when the program did not exit normally, so a crash never passes for a usage or
// success code.
struct TRun {
  int ExitCode = -1;
  QString Out, Err;
};

// Runs the program with --batch in front of AArgs under the test home's environment, waiting up to
// three minutes, and returns its exit code with both output streams.
TRun Batch(const TTestHome& AHome, const QStringList& AArgs) {
  QProcess p;
  p.setProcessEnvironment(AHome.ProgramEnvironment());
  p.start(VARNOSK_BINARY, QStringList{"--batch"} + AArgs);
  p.waitForFinished(180000);
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

// Only standard output is kept; the tool's errors are dropped, so a failed run just yields less
// text.
QString ToolOutput(const QString& AProgram, const QStringList& AArgs) {
  QProcess p;
  p.start(AProgram, AArgs);
  p.waitForFinished(60000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

// An output's streams, its title and the hash of every packet.
QString Fingerprint(const QString& AFile) {
  // One bare CSV line for each stream (codec, then size or rate and channels), followed by the
  // format's title tag.
  QString text = ToolOutput(
      "ffprobe", {"-v", "error", "-show_entries",
                  "stream=codec_name,width,height,sample_rate,channels:format_tags=title", "-of",
                  "csv=p=0", AFile});
  // framemd5 over stream copy hashes each packet without decoding it; its lines starting with '#'
  // are header lines, dropped so that only the per-packet lines are compared.
  for (const QString& line : ToolOutput("ffmpeg", {"-v", "error", "-i", AFile, "-map", "0", "-c",
                                                   "copy", "-f", "framemd5", "-"})
                                 .split('\n'))
    if (!line.startsWith('#'))
      text += line + "\n";
  return text;
}

// MP4 - MPEG-4 (201) at its third resolution and sixth video bitrate, turned, quieter, titled.
TUserPreset Phone() {
  // Each field matches a flag of the by-flags run below: Category 1 with Format 1 stands for
  // --format 201, the option code for --options, and the three edits for --rotate, --volume and
  // --title.
  TUserPreset p;
  p.Name = "手机";
  p.Category = 1;
  p.Format = 1;
  p.Options = *DecodeOptionCode("020510000904");
  p.Edits.Rotate = 90;
  p.Edits.VolumeDb = -6;
  p.Edits.Title = "标题";
  return p;
}

}  // namespace

class BatchPresetTest : public QObject {
  Q_OBJECT

private slots:
  // Each test starts from a fresh home holding a one-second 160x120 clip and a preset store that
  // holds only 手机.
  void init() {
    home_ = std::make_unique<TTestHome>();
    clip_ = home_->home.path() + "/clip.avi";
    QVERIFY(MakeClip(clip_, 1.0, "160x120"));
    store_ = home_->program.path() + "/presets.json";
    TUserPresets store(store_);
    QString given, error;
    // Add reports through error why it refused, and that text is shown when it fails.
    QVERIFY2(store.Add(Phone(), given, error), qPrintable(error));
  }
  void cleanup() { home_.reset(); }

  void aNameAndAnExportedFileConvertAsTheFlagsDo() {
    const QString out = home_->home.path() + "/out";
    const TRun byName = Batch(*home_, {"--preset", "手机", "--out", out + "/name", clip_});
    QVERIFY2(byName.ExitCode == kBatchConverted, qPrintable(byName.Out + byName.Err));
    // The same settings given as flags; its output is the reference the other runs must match.
    const TRun byFlags =
        Batch(*home_, {"--format", "201", "--options", "020510000904", "--rotate", "90", "--volume",
                       "-6", "--title", "标题", "--out", out + "/flags", clip_});
    QVERIFY2(byFlags.ExitCode == kBatchConverted, qPrintable(byFlags.Out + byFlags.Err));
    const QString reference = Fingerprint(out + "/flags/clip.mp4");
    // A sanity check on the reference itself, so that two identically wrong outputs cannot pass
    // the comparisons below.
    QVERIFY2(reference.startsWith("mpeg4,176,144\nmp3,44100,") && reference.contains("\n标题\n"),
             qPrintable(reference));
    QCOMPARE(Fingerprint(out + "/name/clip.mp4"), reference);

    // Exported, then on a fresh settings folder that holds no preset at all.
    TUserPresets store(store_);
    QVERIFY(store.Load());
    QString error;
    const QString file = home_->home.path() + "/手机.json";
    QVERIFY(store.Export(file, {"手机"}, error));
    // The exported file stays in the first home, so only the settings folder differs in this run.
    TTestHome fresh;
    const TRun byFile = Batch(fresh, {"--preset", file, "--out", out + "/file", clip_});
    QVERIFY2(byFile.ExitCode == kBatchConverted, qPrintable(byFile.Out + byFile.Err));
    QCOMPARE(Fingerprint(out + "/file/clip.mp4"), reference);
    QVERIFY(!QFile::exists(fresh.program.path() + "/presets.json"));  // a batch keeps nothing

    // An edit flag adds to the preset's edits.
    const TRun flipped =
        Batch(*home_, {"--preset", "手机", "--flip", "h", "--out", out + "/flipped", clip_});
    // kBatchConverted is cast so that QCOMPARE sees two values of the same type.
    QCOMPARE(flipped.ExitCode, int(kBatchConverted));
    const QString flippedPrint = Fingerprint(out + "/flipped/clip.mp4");
    QVERIFY(flippedPrint.startsWith("mpeg4,176,144\n"));
    QVERIFY(flippedPrint.contains("\n标题\n"));
    // Streams and title match the reference's, so the difference lies in the packet hashes,
    // meaning the picture was flipped.
    QVERIFY(flippedPrint != reference);  // mirrored
  }

  // Each row gives the arguments, the bytes of an optional preset file, and a piece of text that
  // standard error must contain.
  void whatIsNoPresetConvertsNothing_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("file");  // written to bad.json when not empty
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown name") << QStringList{"--preset", "电脑"} << QByteArray()
                                  << "no preset file and no preset named 电脑 (the presets: 手机)";
    QTest::newRow("no value") << QStringList{"--preset"} << QByteArray() << "--preset needs";
    QTest::newRow("with --format") << QStringList{"--preset", "手机", "--format", "100"}
                                   << QByteArray() << "takes the place of --format";
    // --options placed before --preset is refused with the same message as --format.
    QTest::newRow("with --options") << QStringList{"--options", "000000000000", "--preset", "手机"}
                                    << QByteArray() << "takes the place of --format";
    QTest::newRow("twice") << QStringList{"--preset", "手机", "--preset", "手机"} << QByteArray()
                           << "once";
    // BAD is replaced with the path of bad.json before the run.
    QTest::newRow("not JSON") << QStringList{"--preset", "BAD"} << QByteArray("{{{")
                              << "不是 JSON 文件";
    QTest::newRow("wrong version")
        << QStringList{"--preset", "BAD"}
        << QByteArray(R"({"format":"varnosk-presets","version":3,"presets":[]})") << "版本 3";
    QTest::newRow("unknown format code")
        << QStringList{"--preset", "BAD"}
        << QByteArray(
               R"({"format":"varnosk-presets","version":1,"presets":[{"name":"x","format":215,"options":"000000000000"}]})")
        << "215";
    QTest::newRow("option out of range")
        << QStringList{"--preset", "BAD"}
        << QByteArray(
               R"({"format":"varnosk-presets","version":1,"presets":[{"name":"x","format":100,"options":"000050000000"}]})")
        << "范围";
    // A file used with --preset must hold a single preset; two are refused.
    QTest::newRow("two presets")
        << QStringList{"--preset", "BAD"}
        << QByteArray(
               R"({"format":"varnosk-presets","version":1,"presets":[{"name":"x","format":100,"options":"000010000004"},{"name":"y","format":100,"options":"000010000004"}]})")
        << "holds 2 presets";
  }
  void whatIsNoPresetConvertsNothing() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    const QString bad = home_->home.path() + "/bad.json";
    if (!file.isEmpty())
      QVERIFY(WriteText(bad, file));
    // Only the literal argument BAD becomes the path; rows without a file keep their arguments as
    // they are.
    args.replaceInStrings("BAD", bad);
    const QString out = home_->home.path() + "/out";
    // --out and the clip come first, so the "no value" row ends with a bare --preset.
    const TRun run = Batch(*home_, QStringList{"--out", out, clip_} + args);
    QCOMPARE(run.ExitCode, int(kBatchUsage));
    QVERIFY2(run.Err.contains(message), qPrintable(run.Err));
    // No output folder at all shows that nothing was converted.
    QVERIFY(!QDir(out).exists());
    TUserPresets store(store_);
    QVERIFY(store.Load());
    // A refused --preset leaves the store with just 手机, neither adding to it nor removing from it.
    QCOMPARE(store.Names(), QStringList({"手机"}));
  }

  void aDamagedStoreIsNamed() {
    // "[]" is valid JSON but not a preset store, so the error must name the store's path.
    QVERIFY(WriteText(store_, "[]"));
    // Without --out the run must still fail on the store before any conversion.
    const TRun run = Batch(*home_, {"--preset", "手机", clip_});
    QCOMPARE(run.ExitCode, int(kBatchUsage));
    QVERIFY2(run.Err.contains(store_) && run.Err.contains("不是 Varnosk 的预设文件"),
             qPrintable(run.Err));
  }

private:
  std::unique_ptr<TTestHome> home_;
  QString clip_, store_;
};

QTEST_MAIN(BatchPresetTest)
#include "batch_preset_test.moc"
