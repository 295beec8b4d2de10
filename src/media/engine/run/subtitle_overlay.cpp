/*
 * Keeps decoded bitmap subtitles, expanded through their palettes into ARGB bitmaps, in a deque
 * ordered by start time, and blends those showing at a picture's time into 8-bit planar YUV
 * pictures. Add ends any subtitle still showing when a new one starts, then inserts the new one
 * after others with the same start. Showing drops entries that have ended. Draw is const and only
 * skips entries that are not showing; it blends luma pixel by pixel, then chroma once per
 * subsampled sample, scaling bitmap positions from the canvas to the picture with integer
 * arithmetic.
 */
#include "media/engine/run/subtitle_overlay.h"

#include <algorithm>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

// Rounded alpha blend: alpha 0 keeps AOld and 255 gives ANew; old 100, new 200, alpha 128 gives
// (12700 + 25600 + 127) / 255 = 150.
inline uint8_t Mix(int AOld, int ANew, int AAlpha) {
  return static_cast<uint8_t>((AOld * (255 - AAlpha) + ANew * AAlpha + 127) / 255);
}

// Studio-range BT.601, as the subtitle pictures of discs are meant.
inline void ToYuv(uint32_t AArgb, int& AY, int& AU, int& AV) {
  const int r = (AArgb >> 16) & 0xff, g = (AArgb >> 8) & 0xff, b = AArgb & 0xff;
  // Integer approximation with results in studio range: white (255,255,255) gives Y = ((220 * 255
  // + 128) >> 8) + 16 = 235 and U = V = 128, and black gives Y = 16.
  AY = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
  AU = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
  AV = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
}

}  // namespace

void TSubtitleOverlay::Add(const AVSubtitle& ASubtitle, int64_t APts) {
  // start_display_time is in milliseconds and APts in microseconds, hence the factor 1000.
  const int64_t start = APts + static_cast<int64_t>(ASubtitle.start_display_time) * 1000;
  // Only subtitles that have started by the new start and would still show are cut there; this
  // happens even when the new subtitle turns out to have no bitmaps and is not kept.
  for (TShown& s : shown_)
    if (s.end > start && s.start <= start)
      s.end = start;
  TShown shown;
  shown.start = start;
  // An end of UINT32_MAX, or one not after the start, leaves end at INT64_MAX, so the subtitle
  // shows until a later Add cuts it.
  if (ASubtitle.end_display_time != UINT32_MAX &&
      ASubtitle.end_display_time > ASubtitle.start_display_time)
    shown.end = APts + static_cast<int64_t>(ASubtitle.end_display_time) * 1000;
  for (unsigned i = 0; i < ASubtitle.num_rects; ++i) {
    const AVSubtitleRect* r = ASubtitle.rects[i];
    // Only bitmap rectangles with a size, pixel data and a palette are drawn; text rectangles are
    // skipped.
    if (r->type != SUBTITLE_BITMAP || r->w <= 0 || r->h <= 0 || !r->data[0] || !r->data[1])
      continue;
    TBitmap b;
    b.x = r->x;
    b.y = r->y;
    b.w = r->w;
    b.h = r->h;
    b.argb.resize(static_cast<size_t>(r->w) * static_cast<size_t>(r->h));
    const auto* palette = reinterpret_cast<const uint32_t*>(r->data[1]);
    // Indexes at or past the clamped colour count map to 0, which has alpha 0 and so draws
    // nothing.
    const int colours = std::clamp(r->nb_colors, 0, 256);
    for (int y = 0; y < r->h; ++y)
      for (int x = 0; x < r->w; ++x) {
        // data[0] holds one palette index byte per pixel, with rows linesize[0] bytes apart.
        const int index = r->data[0][y * r->linesize[0] + x];
        b.argb[static_cast<size_t>(y) * r->w + x] = index < colours ? palette[index] : 0;
      }
    shown.bitmaps.push_back(std::move(b));
  }
  if (shown.bitmaps.empty())
    return;
  // upper_bound on start keeps shown_ sorted, with equal starts kept in the order they were added.
  auto at = std::upper_bound(shown_.begin(), shown_.end(), start,
                             [](int64_t t, const TShown& s) { return t < s.start; });
  shown_.insert(at, std::move(shown));
}

bool TSubtitleOverlay::Showing(int64_t APts) {
  // Dropped entries are gone for good: a later call with an earlier APts, or Draw at such a time,
  // no longer sees them.
  std::erase_if(shown_, [&](const TShown& s) { return s.end <= APts; });
  return std::any_of(shown_.begin(), shown_.end(),
                     [&](const TShown& s) { return s.start <= APts && APts < s.end; });
}

bool TSubtitleOverlay::Draw(AVFrame* APicture, int64_t APts) const {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(APicture->format));
  // Rejects RGB, paletted, big-endian, packed, fewer than three components and luma depths other
  // than 8 bits; chroma is then written through data[1] and data[2].
  if (!d || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BE)) ||
      !(d->flags & AV_PIX_FMT_FLAG_PLANAR) || d->nb_components < 3 || d->comp[0].depth != 8)
    return false;
  const int width = APicture->width, height = APicture->height;
  // A canvas size of 0 makes the scale factor 1 on that axis.
  const int cw = canvas_w_ > 0 ? canvas_w_ : width;
  const int ch = canvas_h_ > 0 ? canvas_h_ : height;
  const int sx = d->log2_chroma_w, sy = d->log2_chroma_h;
  // For full-range pictures, studio Y is stretched below, e.g. 235 becomes 219 * 255 / 219 = 255;
  // U and V are not stretched.
  const int yuv_full = APicture->color_range == AVCOL_RANGE_JPEG;
  for (const TShown& s : shown_) {
    if (s.start > APts || APts >= s.end)
      continue;
    for (const TBitmap& b : s.bitmaps) {
      // The bitmap's place on the picture, scaled from the canvas.
      const int x0 = static_cast<int>(static_cast<int64_t>(b.x) * width / cw);
      const int y0 = static_cast<int>(static_cast<int64_t>(b.y) * height / ch);
      const int x1 =
          std::min(width, static_cast<int>(static_cast<int64_t>(b.x + b.w) * width / cw));
      const int y1 =
          std::min(height, static_cast<int>(static_cast<int64_t>(b.y + b.h) * height / ch));
      // Maps a picture pixel back to the bitmap by truncating division, clamped into the bitmap
      // because the rounding of both mappings can land just outside it.
      auto source = [&](int x, int y) {
        const int bx =
            std::clamp(static_cast<int>(static_cast<int64_t>(x) * cw / width) - b.x, 0, b.w - 1);
        const int by =
            std::clamp(static_cast<int>(static_cast<int64_t>(y) * ch / height) - b.y, 0, b.h - 1);
        return b.argb[static_cast<size_t>(by) * b.w + bx];
      };
      for (int y = std::max(0, y0); y < y1; ++y) {
        uint8_t* lum = APicture->data[0] + static_cast<ptrdiff_t>(y) * APicture->linesize[0];
        for (int x = std::max(0, x0); x < x1; ++x) {
          const uint32_t p = source(x, y);
          int Y, U, V;
          ToYuv(p, Y, U, V);
          if (yuv_full)
            Y = (Y - 16) * 255 / 219;
          // The pixel's top byte is its alpha.
          lum[x] = Mix(lum[x], std::clamp(Y, 0, 255), static_cast<int>(p >> 24));
        }
      }
      // Chroma: each sample takes the bitmap's pixel at its first picture pixel.
      for (int y = std::max(0, y0) >> sy; y < ((y1 + (1 << sy) - 1) >> sy); ++y) {
        uint8_t* cb = APicture->data[1] + static_cast<ptrdiff_t>(y) * APicture->linesize[1];
        uint8_t* cr = APicture->data[2] + static_cast<ptrdiff_t>(y) * APicture->linesize[2];
        for (int x = std::max(0, x0) >> sx; x < ((x1 + (1 << sx) - 1) >> sx); ++x) {
          const int px = std::clamp(x << sx, std::max(0, x0), x1 - 1);
          const int py = std::clamp(y << sy, std::max(0, y0), y1 - 1);
          const uint32_t p = source(px, py);
          int Y, U, V;
          ToYuv(p, Y, U, V);
          const int alpha = static_cast<int>(p >> 24);
          cb[x] = Mix(cb[x], std::clamp(U, 0, 255), alpha);
          cr[x] = Mix(cr[x], std::clamp(V, 0, 255), alpha);
        }
      }
    }
  }
  // True as soon as the format can be drawn into, whether or not anything showed.
  return true;
}
