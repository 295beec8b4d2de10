// `varnosk --snapshot-at`: the picture at a position written to a file, and its refusals.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "app/app_test_env.h"
#include "app/media_fixtures.h"
#include "app/snapshot_command.h"

namespace {

// Asks ffprobe for the width and height of the first video stream, printed as bare CSV with "x"
// between them, so a 64 by 48 picture reads "64x48"; output that ffprobe cannot produce comes back
// empty and fails the comparison.
QString ProbeSize(const QString& path) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                      "stream=width,height", "-of", "csv=s=x:p=0", path});
  p.waitForFinished(30000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

}  // namespace

class SnapshotCommandTest : public QObject {
  Q_OBJECT

private slots:
  void writesThePictureInTheTypeOfItsName_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("bmp") << "at.bmp";
    QTest::newRow("jpg") << "at.jpg";
    QTest::newRow("gif") << "at.gif";
    QTest::newRow("png") << "at.png";
  }

  void writesThePictureInTheTypeOfItsName() {
    QFETCH(QString, name);
    TTestHome env;
    const QString clip = env.home.path() + "/clip.avi";
    QVERIFY(MakeClip(clip, 3));
    const QString out = env.home.path() + "/" + name;
    // The name's extension is the only thing that chooses the picture type, so a result of 0 is
    // not enough: ffprobe must also read the written file back as a 64x48 picture.
    QCOMPARE(RunSnapshotAtCommand({"1.5", clip, out}), 0);
    QCOMPARE(ProbeSize(out), QString("64x48"));
  }

  // The picture written is the one at the position, the same as the ffmpeg tool's there, also
  // far from the clip's only key frame.
  void writesThePictureAtThePosition_data() {
    QTest::addColumn<double>("seconds");
    // 0.2475 and 3.499 lie between pictures (of 0.24 and 0.28, 3.48 and 3.52).
    for (double s : {0.0, 0.2475, 1.0, 2.0, 3.499, 3.5, 4.5})
      QTest::newRow(qPrintable(QString::number(s))) << s;
  }

  void writesThePictureAtThePosition() {
    QFETCH(double, seconds);
    TTestHome env;
    const QString clip = env.home.path() + "/clip.avi";
    QVERIFY(MakeLongGopClip(clip, 5));
    const QString out = env.home.path() + "/at.png", ref = env.home.path() + "/ref.png";
    QCOMPARE(RunSnapshotAtCommand({QString::number(seconds), clip, out}), 0);
    QVERIFY(FfmpegPictureAt(clip, seconds, ref));
    // Compares with ffmpeg's own picture at the same position; 30 dB leaves room for the two
    // files' compression differences while still requiring the same picture.
    const double psnr = PicturePsnrDb(out, ref);
    QVERIFY2(psnr >= 30, qPrintable(QString("PSNR %1 dB").arg(psnr)));
  }

  void refusals_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    // Code 2 marks command lines refused as malformed (count, number, sign, picture type); code 1
    // marks well-formed ones that still yield no picture: past the end, no video, no such file.
    QTest::newRow("too few") << QStringList{"1", "clip.avi"} << 2;
    QTest::newRow("not a number") << QStringList{"x", "clip.avi", "a.png"} << 2;
    QTest::newRow("negative") << QStringList{"-1", "clip.avi", "a.png"} << 2;
    QTest::newRow("unknown picture type") << QStringList{"1", "clip.avi", "a.tiff"} << 2;
    QTest::newRow("past the end") << QStringList{"60", "clip.avi", "a.png"} << 1;
    QTest::newRow("sound only") << QStringList{"0.5", "tone.wav", "a.png"} << 1;
    QTest::newRow("missing file") << QStringList{"1", "nothing.avi", "a.png"} << 1;
  }

  void refusals() {
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    TTestHome env;
    QVERIFY(MakeClip(env.home.path() + "/clip.avi", 2));
    QVERIFY(MakeTone(env.home.path() + "/tone.wav", 1));
    // Every argument after the position is put into the test home, so "clip.avi" and "tone.wav"
    // name the files made above; the position itself stays as given.
    for (int i = 1; i < arguments.size(); ++i)
      arguments[i] = env.home.path() + "/" + arguments[i];
    QCOMPARE(RunSnapshotAtCommand(arguments), code);
    // Only rows with three arguments name an output; each refusal must leave nothing at that path,
    // not even a partial picture.
    if (arguments.size() == 3)
      QVERIFY(!QFile::exists(arguments[2]));
  }
};

QTEST_MAIN(SnapshotCommandTest)
#include "snapshot_command_test.moc"
