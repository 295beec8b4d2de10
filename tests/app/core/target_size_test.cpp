// The rates that fill a target size, the correction after an encode that missed, and the size
// a row's rates lead to.
#include <QtTest>

#include "app/core/target_size.h"

namespace {

constexpr qint64 kMb = kTargetMegabyte;
constexpr qint64 kSecond = 1000000;

}  // namespace

class TargetSizeTest : public QObject {
  Q_OBJECT

private slots:
  // The rates and what they make: the streams plus the container's bytes land between 95 %
  // and 100 % of the target whenever they fit.
  void rates_data() {
    QTest::addColumn<qint64>("target");
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<bool>("video");
    QTest::addColumn<int>("audio");
    QTest::addColumn<QList<int>>("audioRates");
    QTest::addColumn<int>("maxVideo");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<int>("wantVideo");  // -1: none; 0: whatever fills the target
    QTest::addColumn<int>("wantAudio");
    QTest::addColumn<bool>("fits");
    const QList<int> opus{32000, 64000, 96000, 128000, 160000, 192000, 256000};
    const QList<int> none;
    QTest::newRow("10 MB of 60 s, MP4 with AAC 128k")
        << 10 * kMb << 60 * kSecond << true << 128000 << opus << 0 << ".mp4" << 0 << 128000 << true;
    QTest::newRow("100 MB of 10 min, WebM with Opus 96k")
        << 100 * kMb << 600 * kSecond << true << 96000 << opus << 20000000 << ".webm" << 0 << 96000
        << true;
    // The sound would take more than a quarter: it goes down the format's list.
    QTest::newRow("2 MB of 10 min: the sound gives way")
        << 2 * kMb << 600 * kSecond << true << 128000 << opus << 0 << ".mkv" << 0 << 0 << false;
    QTest::newRow("the format's highest video rate")
        << 100 * kMb << 10 * kSecond << true << 128000 << none << 2000000 << ".mp4" << 2000000
        << 128000 << true;
    QTest::newRow("no sound") << 5 * kMb << 30 * kSecond << true << -1 << none << 0 << ".mp4" << 0
                              << -1 << true;
    QTest::newRow("sound only: the highest rate that fits")
        << 1 * kMb << 60 * kSecond << false << 128000
        << QList<int>{32000, 64000, 96000, 128000, 160000} << 0 << ".mp3" << -1 << 128000 << true;
    QTest::newRow("sound only: even the lowest is too much")
        << 1 * kMb << 600 * kSecond << false << 128000 << QList<int>{32000, 64000} << 0 << ".mp3"
        << -1 << 32000 << false;
    QTest::newRow("no duration") << 10 * kMb << qint64(0) << true << 128000 << none << 0 << ".mp4"
                                 << -1 << -1 << false;
  }
  void rates() {
    QFETCH(qint64, target);
    QFETCH(qint64, duration);
    QFETCH(bool, video);
    QFETCH(int, audio);
    QFETCH(QList<int>, audioRates);
    QFETCH(int, maxVideo);
    QFETCH(QString, ext);
    QFETCH(int, wantVideo);
    QFETCH(int, wantAudio);
    QFETCH(bool, fits);
    const TContainerOverhead overhead = ContainerOverheadOf(ext.toStdString());
    const TTargetRates r =
        TargetRates(target, duration, video, audio,
                    std::vector<int>(audioRates.begin(), audioRates.end()), maxVideo, overhead);
    QCOMPARE(r.Fits, fits);
    if (duration <= 0)
      return;
    if (wantVideo > 0)
      QCOMPARE(r.VideoBitrate, wantVideo);
    else if (wantVideo < 0)
      QCOMPARE(r.VideoBitrate, -1);
    if (wantAudio != 0)
      QCOMPARE(r.AudioBitrate, wantAudio);
    else
      QVERIFY2(r.AudioBitrate < audio && r.AudioBitrate > 0,
               qPrintable(QString::number(r.AudioBitrate)));
    const int64_t made = EstimatedBytes(duration, r.VideoBitrate, r.AudioBitrate, overhead);
    QVERIFY2(made <= target || !fits, qPrintable(QString::number(made)));
    if (fits && wantVideo == 0)
      QVERIFY2(made >= target * kTargetLowestShare, qPrintable(QString::number(made)));
  }

  // After an encode: over the target the rate goes down by more than the miss, under it up by
  // the miss, never above the format's highest rate nor below 1 kbit/s.
  void correction_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<qint64>("actual");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("lowest");
    QTest::addColumn<int>("highest");
    const int64_t target = 10 * kMb;
    Q_UNUSED(target);
    QTest::newRow("10 % over") << 1000000 << qint64(11 * kMb) << 0 << 820000 << 880000;
    QTest::newRow("20 % under") << 1000000 << qint64(8 * kMb) << 0 << 1180000 << 1280000;
    QTest::newRow("under at the highest rate")
        << 2000000 << qint64(5 * kMb) << 2000000 << 2000000 << 2000000;
    QTest::newRow("far over") << 1000000 << qint64(1000 * kMb) << 0 << 1000 << 20000;
  }
  void correction() {
    QFETCH(int, rate);
    QFETCH(qint64, actual);
    QFETCH(int, max);
    QFETCH(int, lowest);
    QFETCH(int, highest);
    const int other = 0;
    const int corrected = CorrectedVideoBitrate(rate, 10 * kMb, actual, other, max);
    QVERIFY2(corrected >= lowest && corrected <= highest, qPrintable(QString::number(corrected)));
  }

  // The sound and the container's bytes stay out of the correction: only the pictures' share
  // is scaled.
  void correctionKeepsTheOtherBytes() {
    // 4 MB of sound and container, 8 MB of pictures made of a 10 MB target: the pictures
    // should have taken 10 * 0.975 - 4 = 5.75 MB.
    const int corrected = CorrectedVideoBitrate(800000, 10 * kMb, 12 * kMb, 4 * kMb, 0);
    QVERIFY2(qAbs(corrected - 800000 * 5.75 / 8 * 0.97) < 2000,
             qPrintable(QString::number(corrected)));
  }

  // With an earlier encode at another rate, the line through both: 330 kbit/s made 8.5 MB and
  // 420 made 10.3 MB of a 10 MB target, so 9.75 MB wants 392.5 kbit/s (the ratio alone would
  // say 387); kept within half and twice the last rate.
  void correctionOnTheLineThroughTwoEncodes() {
    QCOMPARE(CorrectedVideoBitrate(420000, 10 * kMb, qint64(10.3 * kMb), 0, 0, 330000,
                                   qint64(8.5 * kMb)),
             392500);
    QCOMPARE(
        CorrectedVideoBitrate(400000, 10 * kMb, qint64(5 * kMb), 0, 0, 390000, qint64(4.99 * kMb)),
        800000);
    // A line going down (the encoder made less at the higher rate) is no guide: the ratio.
    QCOMPARE(
        CorrectedVideoBitrate(420000, 10 * kMb, qint64(8 * kMb), 0, 0, 330000, qint64(8.5 * kMb)),
        CorrectedVideoBitrate(420000, 10 * kMb, qint64(8 * kMb), 0, 0));
  }

  void twoPassEncoders() {
    QVERIFY(TwoPassEncoder("libx264"));
    QVERIFY(TwoPassEncoder("libx265"));
    QVERIFY(TwoPassEncoder("libvpx-vp9"));
    QVERIFY(!TwoPassEncoder("libsvtav1"));
    QVERIFY(!TwoPassEncoder("mpeg4"));
  }

  // The sound takes back the room pictures left: up to the row's own rate, within the target.
  void raisedAudioBitrate_data() {
    QTest::addColumn<qint64>("videoBytes");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("ceiling");
    QTest::addColumn<QList<int>>("rates");
    QTest::addColumn<int>("expected");
    // 10 MB over 600 s; the MP4 overhead takes 4096 + 900 bytes a second.
    QTest::newRow("up to the row's own rate")
        << qint64(300000) << 32000 << 128000 << QList<int>{} << 121565;
    QTest::newRow("the ceiling") << qint64(300000) << 32000 << 96000 << QList<int>{} << 96000;
    QTest::newRow("a rate of the list")
        << qint64(300000) << 32000 << 128000 << QList<int>{32000, 64000, 96000, 112000, 128000}
        << 112000;
    QTest::newRow("no room") << qint64(9800000) << 32000 << 128000 << QList<int>{} << 32000;
    QTest::newRow("never lower") << qint64(300000) << 64000 << 48000 << QList<int>{} << 64000;
  }
  void raisedAudioBitrate() {
    QFETCH(qint64, videoBytes);
    QFETCH(int, current);
    QFETCH(int, ceiling);
    QFETCH(QList<int>, rates);
    QFETCH(int, expected);
    QCOMPARE(RaisedAudioBitrate(10 * 1048576, 600000000, videoBytes, current, ceiling,
                                std::vector<int>(rates.begin(), rates.end()),
                                ContainerOverheadOf(".mp4")),
             expected);
  }

  void ratesOfAList() {
    QCOMPARE(RatesOfList({"恒定质量(CRF 28)", "500 kbps", "7.4 kbps", "无视频", "20000 kbps"}),
             (std::vector<int>{500000, 7400, 20000000}));
  }

  void estimateText() {
    QCOMPARE(QString::fromStdString(EstimateText(12897485)), QString("约 12.3MB"));
    // Under 10 MB two decimals: 0.22 MB is not shown as 0.2.
    QCOMPARE(QString::fromStdString(EstimateText(230686)), QString("约 0.22MB"));
    QCOMPARE(QString::fromStdString(EstimateText(1048576 * 9.99)), QString("约 9.99MB"));
    QCOMPARE(QString::fromStdString(EstimateText(1048576 * 9.996)), QString("约 10.0MB"));
    QCOMPARE(QString::fromStdString(EstimateText(0)), QString("约 0.00MB"));
  }
};

QTEST_GUILESS_MAIN(TargetSizeTest)
#include "target_size_test.moc"
