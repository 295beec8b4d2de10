// The pictures of one route into an encoded video stream (in join mode each segment has its
// own): cropping and scaling to the encoder's size and format, or the filter graph of the
// stream's filter text; each picture then goes to the encoder.
//
// Threads: set up on the worker, then on the encoder's stage.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

extern "C" {
#include <libavutil/frame.h>
}

#include "media/engine/run/encoder.h"
#include "media/engine/run/filter_graph.h"
#include "media/engine/run/run_control.h"

struct SwsContext;
struct TInputStream;

class TVideoFilter {
public:
  TVideoFilter(TEncoder& AEncoder, const TInputStream& ASource, bool ASyncToOther,
               const TRunSettings& ASettings, TRunControl& AControl);
  ~TVideoFilter();
  TVideoFilter(const TVideoFilter&) = delete;
  TVideoFilter& operator=(const TVideoFilter&) = delete;

  // Worker, before SetUp: filter text on the source's pictures (the crop of the borders found,
  // the stream's "vfin": crop, turn, flip). It acts before the output's size, which then
  // applies to the turned picture; without an output size the encoder takes the size it gives.
  void SetSourceFilters(std::string AText) { source_filters_ = std::move(AText); }
  // Worker, before SetUp: the source's pictures are fitted whole into the encoder's, keeping
  // their display aspect, with black borders where it differs (a join's segments, each of its
  // own shape, into the first one's picture).
  void FitWhole() { fit_whole_ = true; }

  // Worker, before the encoder opens. With AFirstUse (the first route into the encoder) an
  // encoder without a size takes the cropped input's, and the filter graph's. Throws "Error
  // opening filters: ..." and the other set-up errors.
  void SetUp(bool AFirstUse);

  // Stage: a picture of the source at ATimes.pts.
  void Send(AVFrame* APicture, const TFrameTimes& ATimes);
  // Stage: the source ended: the graph gives what it holds.
  void End(const TFrameTimes& ATimes);

private:
  void SetUpGraph(bool ASetEncoderSize);
  // Whether fitting the source whole into the encoder's picture changes it from a plain
  // scaling (the display aspects differ; source filters may change it, so they count).
  bool FitsWithBorders(int ACropWidth, int ACropHeight) const;
  // The filters bringing the source's pictures into the encoder's size.
  std::string SizeFilters() const;
  // The graph's pictures so far, each to the encoder.
  void EncodeFiltered(const TFrameTimes& ATimes);
  // Crops and scales APicture as the encoder wants it; null when the crop failed (and that is
  // not fatal).
  AVFrame* Convert(AVFrame* APicture);

  TEncoder& encoder_;
  const TInputStream& source_;
  const bool sync_to_other_;
  const TRunSettings& settings_;
  TRunControl& control_;
  std::string source_filters_;
  bool fit_whole_ = false;
  // with a filter graph
  TFilterGraph graph_;
  AVRational graph_time_base_{1, AV_TIME_BASE};
  AVFrame* filtered_ = nullptr;
  // without one
  bool resample_ = false;
  AVFrame* scaled_ = nullptr;
  SwsContext* scaler_ = nullptr;
  int resample_width_ = 0, resample_height_ = 0;
  AVPixelFormat resample_pix_fmt_ = AV_PIX_FMT_NONE;
  int original_width_ = 0, original_height_ = 0;
  bool crop_ = false;
  int top_ = 0, bottom_ = 0, left_ = 0, right_ = 0;
  int original_top_ = 0, original_bottom_ = 0, original_left_ = 0, original_right_ = 0;
};
