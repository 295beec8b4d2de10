// Snapshot pictures: numbering, the four picture types, failures.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "app/snapshot.h"

namespace {

// Width x height of a picture file as ffprobe reads it, e.g. "64x48"; empty when unreadable.
QString ProbeSize(const QString& path) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                      "stream=width,height", "-of", "csv=s=x:p=0", path});
  p.waitForFinished(30000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Red rises by 4 a column (0 to 252), green by 5 a row (0 to 235), blue stays 128, so pixel (32,
// 24) is red 128, green 120, blue 128, a known colour for the lossy checks.
QImage TestPicture() {
  QImage image(64, 48, QImage::Format_RGB888);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      image.setPixel(x, y, qRgb(x * 4, y * 5, 128));
  return image;
}

}  // namespace

class SnapshotTest : public QObject {
  Q_OBJECT

private slots:
  void numberedFilesOfEachType_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("ext");
    QTest::newRow("BMP") << int(TSnapshotType::stBMP) << ".bmp";
    QTest::newRow("JPG") << int(TSnapshotType::stJPG) << ".jpg";
    QTest::newRow("GIF") << int(TSnapshotType::stGIF) << ".gif";
    QTest::newRow("PNG") << int(TSnapshotType::stPNG) << ".png";
  }

  void numberedFilesOfEachType() {
    QFETCH(int, type);
    QFETCH(QString, ext);
    QTemporaryDir dir;
    QString error;
    // The path written is returned; a second save with the same base name and type gets the next
    // number instead of overwriting movie_1.
    const QString first =
        SaveSnapshotPicture(TestPicture(), dir.path(), "movie", TSnapshotType(type), &error);
    QCOMPARE(first, dir.path() + "/movie_1" + ext);
    const QString second =
        SaveSnapshotPicture(TestPicture(), dir.path(), "movie", TSnapshotType(type), &error);
    QCOMPARE(second, dir.path() + "/movie_2" + ext);
    QCOMPARE(ProbeSize(first), QString("64x48"));
    QCOMPARE(ProbeSize(second), QString("64x48"));
  }

  void typesNumberSeparately() {
    QTemporaryDir dir;
    SaveSnapshotPicture(TestPicture(), dir.path(), "movie", TSnapshotType::stBMP);
    SaveSnapshotPicture(TestPicture(), dir.path(), "movie", TSnapshotType::stBMP);
    // Two BMP saves already exist, yet the PNG still gets number 1, so numbering is kept apart for
    // each extension.
    QCOMPARE(SaveSnapshotPicture(TestPicture(), dir.path(), "movie", TSnapshotType::stPNG),
             dir.path() + "/movie_1.png");
  }

  void gifKeepsTheColoursRoughly() {
    QTemporaryDir dir;
    const QString path = SaveSnapshotPicture(TestPicture(), dir.path(), "g", TSnapshotType::stGIF);
    QImage back(path);
    QVERIFY(!back.isNull());
    // At the centre, red and blue were both 128; the GIF palette may move them, so each may be off
    // by less than 40, and green is not checked.
    const QRgb c = back.pixel(32, 24);
    QVERIFY(qAbs(qRed(c) - 128) < 40);
    QVERIFY(qAbs(qBlue(c) - 128) < 40);
  }

  void unwritableFolderFailsWithAMessage_data() {
    QTest::addColumn<int>("type");
    QTest::newRow("PNG") << int(TSnapshotType::stPNG);
    QTest::newRow("GIF") << int(TSnapshotType::stGIF);
  }

  void unwritableFolderFailsWithAMessage() {
    QFETCH(int, type);
    QTemporaryDir dir;
    // A plain file stands where the folder should be, so saving "into" it cannot succeed.
    QFile plain(dir.path() + "/file");
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QString error;
    QVERIFY(
        SaveSnapshotPicture(TestPicture(), dir.path() + "/file", "x", TSnapshotType(type), &error)
            .isEmpty());
    // Failure is reported twice: by the empty path returned and by the error text filled in.
    QVERIFY(!error.isEmpty());
  }

  void bitmapBecomesAnImage() {
    TBitmap24 bitmap(3, 2);
    // A TBitmap24 row holds three bytes a pixel in blue, green, red order, so pixel 2 of row 1
    // starts at byte 6.
    bitmap.Row(1)[2 * 3 + 0] = 10;  // blue
    bitmap.Row(1)[2 * 3 + 1] = 20;  // green
    bitmap.Row(1)[2 * 3 + 2] = 30;  // red
    const QImage image = ToImage(bitmap);
    QCOMPARE(image.size(), QSize(3, 2));
    QCOMPARE(image.pixel(2, 1), qRgb(30, 20, 10));
    // A bitmap with no size gives a null image rather than an empty one.
    QVERIFY(ToImage(TBitmap24()).isNull());
  }
};

QTEST_MAIN(SnapshotTest)
#include "snapshot_test.moc"
