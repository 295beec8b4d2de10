// Picture subtitles (DVD, PGS, DVB) drawn into the pictures of a run: the decoded subtitles of
// one input stream are kept with their times, and each decoded picture gets those showing at
// its time blended in, scaled from the subtitles' canvas to the picture.
//
// Threads: the worker only (it decodes the subtitles and hands the pictures on).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

class TSubtitleOverlay {
public:
  // ACanvasWidth x ACanvasHeight: the size the subtitles' positions refer to (0: the picture's).
  TSubtitleOverlay(int ACanvasWidth, int ACanvasHeight)
      : canvas_w_(ACanvasWidth), canvas_h_(ACanvasHeight) {}

  void SetCanvas(int AWidth, int AHeight) {
    canvas_w_ = AWidth;
    canvas_h_ = AHeight;
  }
  // A decoded subtitle whose packet stands at APts (microseconds, the pictures' clock). It ends
  // at its own end, or else where the next one begins; one without pictures only ends those.
  void Add(const AVSubtitle& ASubtitle, int64_t APts);
  // Whether anything shows at APts (what has ended before is dropped).
  bool Showing(int64_t APts);
  // Blends what shows at APts into APicture, which must be writable. False when its pixel
  // format is not one drawn into (8-bit planar YUV).
  bool Draw(AVFrame* APicture, int64_t APts) const;

private:
  struct TBitmap {
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<uint32_t> argb;  // w * h pixels, 0xAARRGGBB
  };
  struct TShown {
    int64_t start = 0;
    int64_t end = INT64_MAX;
    std::vector<TBitmap> bitmaps;
  };
  int canvas_w_ = 0, canvas_h_ = 0;
  std::deque<TShown> shown_;  // by start
};
