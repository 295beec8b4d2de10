/*
 * Guesses the character encoding of text, first from its byte-order mark and then from uchardet,
 * and shapes the answer for subtitle decoders. The file functions read at most the first megabyte
 * through FileStart and pass it to the byte functions. ReadableSubtitleFile reads the whole file
 * instead and detects on its first megabyte. For UTF-16 it writes a UTF-8 copy named by the SHA-1
 * of that copy's bytes, which later calls reuse when the size matches.
 */
#include "app/core/text_encoding.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <uchardet/uchardet.h>

#include <memory>

namespace {

enum class TBom { None, Utf8, Utf16LE, Utf16BE };

TBom BomOf(const QByteArray& AText) {
  if (AText.startsWith("\xEF\xBB\xBF"))
    return TBom::Utf8;
  if (AText.startsWith("\xFF\xFE"))
    return TBom::Utf16LE;
  if (AText.startsWith("\xFE\xFF"))
    return TBom::Utf16BE;
  return TBom::None;
}

QByteArray FileStart(const QString& AFileName, bool& AOk) {
  QFile file(AFileName);
  AOk = file.open(QIODevice::ReadOnly);
  return AOk ? file.read(1 << 20) : QByteArray();
}

}  // namespace

QString DetectTextEncoding(const QByteArray& AText) {
  switch (BomOf(AText)) {
    case TBom::Utf8: return "UTF-8";
    case TBom::Utf16LE: return "UTF-16LE";
    case TBom::Utf16BE: return "UTF-16BE";
    case TBom::None: break;
  }
  if (AText.isEmpty())
    return "UTF-8";
  // uchardet_delete frees the detector on every return below, the failing one included.
  const std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(
      uchardet_new(), uchardet_delete);
  // A detector that cannot be made, or a failing feed, gives the empty name, the same as when
  // nothing fits.
  if (!detector || uchardet_handle_data(detector.get(), AText.constData(),
                                        static_cast<size_t>(AText.size())) != 0)
    return {};
  uchardet_data_end(detector.get());
  QString name = QString::fromLatin1(uchardet_get_charset(detector.get())).toUpper();
  // ASCII is a subset of UTF-8, so it is reported as UTF-8.
  if (name == "ASCII")
    return "UTF-8";
  // Simplified Chinese text is read as GB18030, which holds GB2312 and GBK.
  if (name == "GB2312" || name == "GBK")
    return "GB18030";
  return name;
}

QString DetectFileEncoding(const QString& AFileName) {
  bool ok = false;
  const QByteArray text = FileStart(AFileName, ok);
  return ok ? DetectTextEncoding(text) : QString();
}

QString SubtitleDecoderCharset(const QByteArray& AText) {
  if (BomOf(AText) != TBom::None)
    return {};
  const QString name = DetectTextEncoding(AText);
  return name == "UTF-8" ? QString() : name;
}

QString SubtitleFileCharset(const QString& AFileName) {
  bool ok = false;
  const QByteArray text = FileStart(AFileName, ok);
  return ok ? SubtitleDecoderCharset(text) : QString();
}

QString ReadableSubtitleFile(const QString& AFileName, const QString& AFolder, QString& AError) {
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly)) {
    AError = "cannot read the subtitle file " + AFileName;
    return {};
  }
  const QByteArray text = file.readAll();
  const QString encoding = DetectTextEncoding(text.left(1 << 20));
  const bool le = encoding == "UTF-16LE", be = encoding == "UTF-16BE";
  if (!le && !be)
    return AFileName;
  QStringDecoder decode(le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
  QString decoded = decode(text);
  // Any leading U+FEFF that reaches the decoded text is dropped, so the copy and its hash start
  // with the text itself.
  if (decoded.startsWith(QChar(0xFEFF)))
    decoded.remove(0, 1);
  const QByteArray utf8 = decoded.toUtf8();
  const QString hash =
      QString::fromLatin1(QCryptographicHash::hash(utf8, QCryptographicHash::Sha1).toHex());
  const QString copy = QDir(AFolder).filePath(hash + "." + QFileInfo(AFileName).suffix());
  // The name is the hash of the content, so an existing copy with the same byte size is taken as
  // this content and is not written again.
  if (QFileInfo(copy).size() == utf8.size())
    return copy;
  // QSaveFile replaces the copy only on commit, so a failed write leaves no partial copy under the
  // hash name.
  QSaveFile out(copy);
  if (!QDir().mkpath(AFolder) || !out.open(QIODevice::WriteOnly) ||
      out.write(utf8) != utf8.size() || !out.commit()) {
    AError = "cannot write the UTF-8 copy " + copy + " of the subtitle file " + AFileName;
    return {};
  }
  return copy;
}
