// A row's edits as the saved list keeps them: what is written, what comes back, and what a
// damaged or later file's fields do.
#include <QJsonDocument>
#include <QtTest>

#include "app/core/row_edits.h"

class RowEditsTest : public QObject {
  Q_OBJECT

private slots:
  // An untouched record serialises to an empty object, so default values are never written out.
  void aFreshRecordWritesNothing() { QVERIFY(EditsToJson(TRowEdits{}).isEmpty()); }

  void everyFieldComesBack() {
    TRowEdits e;
    e.SubtitleMode = TSubtitleMode::Burn;
    e.SubtitleFile = "/媒体/片 名.srt";
    e.SubtitleTrack = 2;
    e.SubtitleSize = 30;
    e.AudioTrack = TRowEdits::kAllAudioTracks;
    e.AutoCrop = true;
    e.CropTop = 4;
    e.CropBottom = 6;
    e.CropLeft = 8;
    e.CropRight = 10;
    e.AutoRotate = false;
    e.Rotate = 270;
    e.FlipHorizontal = true;
    e.FlipVertical = true;
    e.Deinterlace = TDeinterlace::Off;
    e.WatermarkText = "© 水印";
    e.WatermarkFont = "Noto Sans";
    e.WatermarkSize = 40;
    e.WatermarkColor = "#ff0000";
    e.WatermarkImage = "/logo.png";
    e.WatermarkCorner = TCorner::TopLeft;
    e.WatermarkMargin = 3;
    e.WatermarkOpacity = 50;
    e.VolumeDb = -3.5;
    e.LoudnessLufs = -16;
    e.Title = "标题";
    e.Artist = "A";
    e.Album = "B";
    e.Reencode = true;
    e.TargetSizeMb = 9.5;
    // Through the file's text, as the list is kept.
    const QByteArray text = QJsonDocument(EditsToJson(e)).toJson();
    TRowEdits back;
    QVERIFY(EditsFromJson(QJsonDocument::fromJson(text).object(), back));
    // This comparison relies on TRowEdits' operator== to cover every field set above.
    QVERIFY(back == e);
  }

  void badFieldsKeepTheirDefault_data() {
    QTest::addColumn<QByteArray>("json");
    // Each row carries a single bad field; the read must report failure and leave the record equal
    // to a default one.
    QTest::newRow("turn not by quarters") << QByteArray(R"({"rotate": 45})");
    QTest::newRow("opacity above 100") << QByteArray(R"({"watermarkOpacity": 200})");
    QTest::newRow("a text for a number") << QByteArray(R"({"cropTop": "4"})");
    QTest::newRow("a fraction for a whole number") << QByteArray(R"({"audioTrack": 1.5})");
    QTest::newRow("an unknown subtitle mode") << QByteArray(R"({"subtitleMode": 7})");
    QTest::newRow("a number for a flag") << QByteArray(R"({"autoRotate": 0})");
    // -2 is refused, though kAllAudioTracks survives the round trip above.
    QTest::newRow("no audio track below all") << QByteArray(R"({"audioTrack": -2})");
    QTest::newRow("a target size below nothing") << QByteArray(R"({"targetSizeMb": -5})");
  }
  void badFieldsKeepTheirDefault() {
    QFETCH(QByteArray, json);
    TRowEdits e;
    QVERIFY(!EditsFromJson(QJsonDocument::fromJson(json).object(), e));
    QVERIFY(e == TRowEdits{});
  }

  // A list kept before rows could refuse copying: its rows copy what fits.
  void anOlderListCopiesWhatFits() {
    TRowEdits e;
    // An object without "reencode" still reads successfully, and Reencode keeps its default of
    // false.
    QVERIFY(EditsFromJson(QJsonDocument::fromJson(R"({"rotate": 90})").object(), e));
    QVERIFY(!e.Reencode);
    TRowEdits reencode;
    reencode.Reencode = true;
    QCOMPARE(EditsToJson(reencode).value("reencode").toBool(), true);
  }

  void aBadFieldLeavesTheOthers() {
    TRowEdits e;
    // Rotate 45 fails the read and stays 0, while the valid volumeDb and title in the same object
    // are still taken.
    QVERIFY(!EditsFromJson(
        QJsonDocument::fromJson(R"({"rotate": 45, "volumeDb": 2, "title": "t"})").object(), e));
    QCOMPARE(e.Rotate, 0);
    QCOMPARE(e.VolumeDb, 2.0);
    QCOMPARE(e.Title, QString("t"));
  }
};

QTEST_GUILESS_MAIN(RowEditsTest)
#include "row_edits_test.moc"
