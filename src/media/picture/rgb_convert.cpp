/*
 * Converts library pictures to and from a 24-bit bitmap with swscale. The context keeps the
 * bitmap, an RGB staging buffer and one scaler per direction so that they can be reused.
 * PictureToBitmap reads the source directly when it already matches the RGB format, has even sizes
 * and has the bitmap's row length; otherwise it scales the source into the staging picture. It
 * then copies the rows into the bitmap. BitmapToPicture copies rows straight into a target in the
 * RGB format, else into the staging picture and scales from there. sws_getCachedContext rebuilds a
 * scaler only when its sizes or formats change.
 */
#include "media/picture/rgb_convert.h"

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

TRGBConvertContext::~TRGBConvertContext() { Reset(); }

void TRGBConvertContext::Reset() {
  Bitmap.reset();
  // av_freep nulls RGBBuf and the size drops to 0, so the next LayRGBPicture allocates afresh.
  av_freep(&RGBBuf);
  RGBBufSize = 0;
  RGBPicture = TPicture{};
  RGBPictureRef = TPicture{};
  sws_freeContext(toRGB_convert_ctx);
  toRGB_convert_ctx = nullptr;
  sws_freeContext(fromRGB_convert_ctx);
  fromRGB_convert_ctx = nullptr;
  RGBPixFmt = AV_PIX_FMT_BGR24;
  BMPPixFmt = 24;
}

TBitmap24& TRGBConvertContext::EnsureBitmap() {
  if (!Bitmap)
    Bitmap = std::make_unique<TBitmap24>();
  return *Bitmap;
}

namespace {
// The scaler's fast paths write whole blocks of pixels: they leave the right edge of rows that
// are not 32-byte aligned unconverted, and they write past the end of the last row. So RGB rows
// start aligned and the buffer ends with a spare row and padding.
constexpr int kRowAlign = 32;
constexpr int kScalerPadding = 64;
}  // namespace

bool TRGBConvertContext::LayRGBPicture(int AWidth, int AHeight) {
  int size = av_image_get_buffer_size(RGBPixFmt, AWidth, AHeight, kRowAlign);
  if (size < 0)
    return false;
  // Adds a spare row and padding. Example: width 100 in BGR24 gives 300 bytes per row, aligned to
  // 320; 10 rows give 3200, plus 320 plus 64 makes 3584. Both callers check the size first, so
  // AHeight is positive here.
  size += size / AHeight + kScalerPadding;
  // The buffer only grows; a new one is zeroed. If allocation fails, RGBBuf is null and the size
  // is 0.
  if (size > RGBBufSize) {
    av_freep(&RGBBuf);
    RGBBufSize = 0;
    RGBBuf = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(size)));
    if (!RGBBuf)
      return false;
    RGBBufSize = size;
  }
  return av_image_fill_arrays(RGBPicture.data, RGBPicture.linesize, RGBBuf, RGBPixFmt, AWidth,
                              AHeight, kRowAlign) >= 0;
}

namespace {
bool UsableSize(int w, int h) {
  // Rejects non-positive sizes and those av_image_check_size refuses, such as sizes whose byte
  // count would overflow.
  return w > 0 && h > 0 && av_image_check_size(w, h, 0, nullptr) >= 0;
}
}  // namespace

bool TRGBConvertContext::PictureToBitmap(const TPicture& APicture, AVPixelFormat APixFmt,
                                         int AWidth, int AHeight) {
  TBitmap24& bmp = EnsureBitmap();
  if (!UsableSize(AWidth, AHeight)) {
    bmp.SetSize(0, 0);
    return false;
  }
  // Sized before the format check, so an unusable format leaves the bitmap at the picture's size.
  bmp.SetSize(AWidth, AHeight);
  if (APixFmt <= AV_PIX_FMT_NONE || APixFmt >= AV_PIX_FMT_NB || !APicture.data[0])
    return false;
  const int row = AWidth * 3;
  // Direct path with no scaler: RGBPictureRef points at the caller's planes and is valid only
  // while that picture lives.
  if (APixFmt == RGBPixFmt && AWidth % 2 == 0 && AHeight % 2 == 0 &&
      APicture.linesize[0] == bmp.Stride()) {
    RGBPictureRef = APicture;
  } else {
    if (!LayRGBPicture(AWidth, AHeight))
      return false;
    toRGB_convert_ctx =
        sws_getCachedContext(toRGB_convert_ctx, AWidth, AHeight, APixFmt, AWidth, AHeight,
                             RGBPixFmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!toRGB_convert_ctx)
      return false;
    if (sws_scale(toRGB_convert_ctx, APicture.data, APicture.linesize, 0, AHeight, RGBPicture.data,
                  RGBPicture.linesize) <= 0)
      return false;
    RGBPictureRef = RGBPicture;
  }
  // Each row copies AWidth * 3 bytes, e.g. 1920 for a width of 640, into the bitmap at its own
  // stride.
  for (int y = 0; y < AHeight; ++y)
    std::memcpy(bmp.Row(y),
                RGBPictureRef.data[0] + static_cast<ptrdiff_t>(y) * RGBPictureRef.linesize[0],
                static_cast<size_t>(row));
  return true;
}

bool TRGBConvertContext::BitmapToPicture(const TPicture& APicture, AVPixelFormat APixFmt,
                                         int AWidth, int AHeight) {
  if (!Bitmap || Bitmap->Width() != AWidth || Bitmap->Height() != AHeight ||
      !UsableSize(AWidth, AHeight) || APixFmt <= AV_PIX_FMT_NONE || APixFmt >= AV_PIX_FMT_NB ||
      !APicture.data[0])
    return false;
  const int row = AWidth * 3;
  if (APixFmt == RGBPixFmt) {
    for (int y = 0; y < AHeight; ++y)
      std::memcpy(APicture.data[0] + static_cast<ptrdiff_t>(y) * APicture.linesize[0],
                  Bitmap->Row(y), static_cast<size_t>(row));
    return true;
  }
  if (!LayRGBPicture(AWidth, AHeight))
    return false;
  // The rows go through the staging picture so that the scaler reads from 32-byte-aligned rows
  // followed by padding.
  for (int y = 0; y < AHeight; ++y)
    std::memcpy(RGBPicture.data[0] + static_cast<ptrdiff_t>(y) * RGBPicture.linesize[0],
                Bitmap->Row(y), static_cast<size_t>(row));
  fromRGB_convert_ctx =
      sws_getCachedContext(fromRGB_convert_ctx, AWidth, AHeight, RGBPixFmt, AWidth, AHeight,
                           APixFmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!fromRGB_convert_ctx)
    return false;
  return sws_scale(fromRGB_convert_ctx, RGBPicture.data, RGBPicture.linesize, 0, AHeight,
                   APicture.data, APicture.linesize) > 0;
}
