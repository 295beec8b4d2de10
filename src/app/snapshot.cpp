/*
 * Turns media-core bitmaps into QImages and writes them as picture files. SaveSnapshotPicture
 * finds the first unused numbered name and passes it to WriteSnapshotFile. That function sends GIF
 * through the palette-based WriteGifPal8 (via WriteGif) and BMP, JPG and PNG through QImageWriter.
 * A failure returns false or an empty path, with the reason in AError when the caller passed one.
 */
#include "app/snapshot.h"

#include <QFileInfo>
#include <QImageWriter>

#include "media/picture/gif_writer.h"

QImage ToImage(const TBitmap24& ABitmap) {
  if (ABitmap.Empty())
    return {};
  // The QImage only wraps the bitmap's memory, read as three bytes per pixel in blue, green, red
  // order with the bitmap's stride. copy() gives the image its own buffer, so it stays valid after
  // ABitmap goes.
  return QImage(ABitmap.Pixels(), ABitmap.Width(), ABitmap.Height(), ABitmap.Stride(),
                QImage::Format_BGR888)
      .copy();
}

namespace {

bool WriteGif(const QImage& APicture, const QString& APath, QString* AError) {
  // Diffuse dithering brings the picture down to at most 256 colours, and the colour table of the
  // result becomes the GIF palette.
  const QImage indexed = APicture.convertToFormat(QImage::Format_Indexed8, Qt::DiffuseDither);
  uint32_t palette[256] = {};
  const QList<QRgb> colours = indexed.colorTable();
  // Alpha is forced to opaque in each used entry; palette slots past the table stay 0.
  for (int i = 0; i < colours.size() && i < 256; ++i)
    palette[i] = colours[i] | 0xff000000u;
  std::string error;
  if (!WriteGifPal8(indexed.width(), indexed.height(), indexed.constBits(),
                    static_cast<int>(indexed.bytesPerLine()), palette, APath.toStdString(),
                    error)) {
    if (AError)
      *AError = QString::fromStdString(error);
    return false;
  }
  return true;
}

}  // namespace

QString SaveSnapshotPicture(const QImage& APicture, const QString& AFolder, const QString& ABase,
                            TSnapshotType AType, QString* AError) {
  const TSnapshotTypeInfo& info = SnapshotTypeInfo(AType);
  const QString ext = QString::fromUtf8(info.Extension.data(), info.Extension.size());
  QString path;
  // Counts up from 1: with shot_1.png and shot_2.png present, ABase "shot" and PNG give
  // shot_3.png. The isSymLink test also skips a dangling link, which exists() reports as absent
  // because it follows links.
  for (int n = 1;; ++n) {
    path = AFolder + "/" + ABase + "_" + QString::number(n) + ext;
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
      break;
  }
  return WriteSnapshotFile(APicture, path, AType, AError) ? path : QString();
}

bool WriteSnapshotFile(const QImage& APicture, const QString& APath, TSnapshotType AType,
                       QString* AError) {
  if (AType == TSnapshotType::stGIF)
    return WriteGif(APicture, APath, AError);
  // Every type other than GIF, BMP and JPG is written as PNG.
  const char* format = AType == TSnapshotType::stBMP   ? "BMP"
                       : AType == TSnapshotType::stJPG ? "JPG"
                                                       : "PNG";
  QImageWriter writer(APath, format);
  if (writer.write(APicture))
    return true;
  // The path goes before QImageWriter's message; WriteGif passes its writer's message on
  // unchanged.
  if (AError)
    *AError = APath + ": " + writer.errorString();
  return false;
}
