// A subtitle file's encoding as the conversion reads it: Chinese subtitles written at test time
// in the encodings such files come in, each detected, and what the subtitle decoder is told.
#include <QTemporaryDir>
#include <QtTest>

#include <iconv.h>

#include "app/core/text_encoding.h"

namespace {

// Three SRT cues of simplified Chinese, held as UTF-8 in the source; each row re-encodes this same
// content at run time, so every encoding is checked against identical text.
const char kSimplified[] =
    "1\n00:00:01,000 --> 00:00:04,000\n第一行字幕：你好，世界！我们今天去公园散步。\n\n"
    "2\n00:00:05,000 --> 00:00:08,000\n这是一个简体中文的字幕文件，用来检查编码的识别。\n\n"
    "3\n00:00:09,000 --> 00:00:12,000\n电影里的人物说话很快，观众需要看字幕才能明白。\n\n";
// The same cues with traditional characters; the Big5 rows use this text, and iconv would fail on
// characters outside the target set, leaving Encoded to return an empty array.
const char kTraditional[] =
    "1\n00:00:01,000 --> 00:00:04,000\n第一行字幕：你好，世界！我們今天去公園散步。\n\n"
    "2\n00:00:05,000 --> 00:00:08,000\n這是一個繁體中文的字幕檔案，用來檢查編碼的識別。\n\n"
    "3\n00:00:09,000 --> 00:00:12,000\n電影裡的人物說話很快，觀眾需要看字幕才能明白。\n\n";

// AUtf8 in AEncoding (iconv's name), with ABom in front.
QByteArray Encoded(const char* AUtf8, const char* AEncoding, const QByteArray& ABom = {}) {
  // iconv_open takes the target encoding first and the source second; an unknown encoding name
  // yields (iconv_t)-1, and the null array returned then is caught by the first check in
  // detectsTheEncoding.
  iconv_t cd = iconv_open(AEncoding, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1))
    return {};
  QByteArray in(AUtf8);
  // Four times the input plus 16 bytes covers every target used: a three-byte UTF-8 CJK character
  // becomes two bytes in UTF-16, GBK or Big5, and a one-byte ASCII character becomes at most two.
  QByteArray out(in.size() * 4 + 16, '\0');
  char* src = in.data();
  size_t left = static_cast<size_t>(in.size());
  char* dst = out.data();
  size_t room = static_cast<size_t>(out.size());
  // iconv advances src and dst and counts down left and room as it goes; it returns (size_t)-1
  // when a character cannot be converted or the output buffer runs out.
  const size_t done = iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1))
    return {};
  // room is the unused tail of out, so cutting it off keeps only the bytes written: with a
  // 100-byte buffer and 40 left, 60 remain.
  out.truncate(out.size() - static_cast<qsizetype>(room));
  // The BOM is added after conversion, so iconv never sees it; the explicit LE and BE encoding
  // names make iconv write no BOM of its own.
  return ABom + out;
}

}  // namespace

class TextEncodingTest : public QObject {
  Q_OBJECT

private slots:
  void detectsTheEncoding_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("decoderCharset");  // what the subtitle decoder is told
    // Only the GB18030 and BIG5 rows expect a decoder charset; the UTF-8 and UTF-16 rows expect an
    // empty one.
    QTest::newRow("UTF-8") << Encoded(kSimplified, "UTF-8") << "UTF-8"
                           << "";
    QTest::newRow("UTF-8 with BOM") << Encoded(kTraditional, "UTF-8", "\xEF\xBB\xBF") << "UTF-8"
                                    << "";
    QTest::newRow("UTF-16LE with BOM") << Encoded(kSimplified, "UTF-16LE", "\xFF\xFE") << "UTF-16LE"
                                       << "";
    QTest::newRow("UTF-16BE with BOM")
        << Encoded(kTraditional, "UTF-16BE", "\xFE\xFF") << "UTF-16BE"
        << "";
    // GB18030 is a superset of GBK, so GBK bytes are expected to be reported as GB18030.
    QTest::newRow("GBK") << Encoded(kSimplified, "GBK") << "GB18030"
                         << "GB18030";
    QTest::newRow("GB18030") << Encoded(kSimplified, "GB18030") << "GB18030"
                             << "GB18030";
    QTest::newRow("Big5") << Encoded(kTraditional, "BIG5") << "BIG5"
                          << "BIG5";
    // Pure ASCII bytes are also valid UTF-8, so they are reported as UTF-8.
    QTest::newRow("ASCII") << QByteArray("1\n00:00:01,000 --> 00:00:02,000\nHello\n") << "UTF-8"
                           << "";
    QTest::newRow("empty") << QByteArray() << "UTF-8"
                           << "";
  }
  void detectsTheEncoding() {
    QFETCH(QByteArray, text);
    QFETCH(QString, encoding);
    QFETCH(QString, decoderCharset);
    // Encoded returns a null array when iconv fails; only rows expecting UTF-8 may carry one, so a
    // failed conversion in any other row stops here.
    QVERIFY(!text.isNull() || encoding == "UTF-8");
    QCOMPARE(DetectTextEncoding(text), encoding);
    QCOMPARE(SubtitleDecoderCharset(text), decoderCharset);

    // The same read from a file.
    QTemporaryDir dir;
    // A non-ASCII file name sends the file-based functions through a Chinese path.
    QFile file(dir.filePath("字幕.srt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    QCOMPARE(DetectFileEncoding(file.fileName()), encoding);
    QCOMPARE(SubtitleFileCharset(file.fileName()), decoderCharset);
  }

  // UTF-16 text, which the library's subtitle readers cannot read, becomes a UTF-8 copy named
  // by its content (the same at every run); other files stay as they are.
  void utf16BecomesAUtf8Copy_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("copied");
    QTest::newRow("UTF-16LE with BOM") << Encoded(kSimplified, "UTF-16LE", "\xFF\xFE") << true;
    QTest::newRow("UTF-16BE with BOM") << Encoded(kTraditional, "UTF-16BE", "\xFE\xFF") << true;
    QTest::newRow("UTF-8") << Encoded(kSimplified, "UTF-8") << false;
    QTest::newRow("GBK") << Encoded(kSimplified, "GBK") << false;
  }
  void utf16BecomesAUtf8Copy() {
    QFETCH(QByteArray, text);
    QFETCH(bool, copied);
    QTemporaryDir dir;
    const QString name = dir.filePath("字幕.srt");
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    QString error;
    const QString readable = ReadableSubtitleFile(name, dir.filePath("copies"), error);
    QCOMPARE(error, QString());
    if (!copied) {
      QCOMPARE(readable, name);
      return;
    }
    QVERIFY(readable.startsWith(dir.filePath("copies/")));
    QVERIFY(readable.endsWith(".srt"));
    QFile copy(readable);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    const QByteArray utf8 = copy.readAll();
    // Comparing with the plain strings also shows that the copy carries no BOM.
    QVERIFY(utf8 == QByteArray(kSimplified) || utf8 == QByteArray(kTraditional));
    // A second call for the same content gives the same path, since the copy is named by its
    // content.
    QCOMPARE(ReadableSubtitleFile(name, dir.filePath("copies"), error), readable);
    // A missing file gives an empty path and puts its name into the error, which was empty after
    // the earlier calls.
    QCOMPARE(ReadableSubtitleFile(dir.filePath("missing.srt"), dir.filePath("copies"), error),
             QString());
    QVERIFY(error.contains("missing.srt"));
  }

  // An unreadable file gives an empty result from both functions, unlike empty content, which is
  // reported as UTF-8.
  void aFileThatCannotBeReadHasNone() {
    QTemporaryDir dir;
    QCOMPARE(DetectFileEncoding(dir.filePath("missing.srt")), QString());
    QCOMPARE(SubtitleFileCharset(dir.filePath("missing.srt")), QString());
  }
};

QTEST_GUILESS_MAIN(TextEncodingTest)
#include "text_encoding_test.moc"
