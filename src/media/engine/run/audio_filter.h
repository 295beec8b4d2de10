// The sound of one route into an encoded audio stream (in join mode each segment has its own):
// the resampler to the encoder's format, rate and channels, and the sync rules (samples dropped
// or silence added where the sound's time and the encoder's clock part, or the drift
// compensated); the converted samples then go to the encoder's frame-size queue.
//
// Threads: made on the worker, then on the encoder's stage.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "media/engine/run/encoder.h"
#include "media/engine/run/filter_graph.h"
#include "media/engine/run/run_control.h"

struct SwrContext;
struct TInputStream;

class TAudioFilter {
public:
  TAudioFilter(TEncoder& AEncoder, const TInputStream& ASource, bool ASyncToOther,
               const TRunSettings& ASettings, TRunControl& AControl);
  ~TAudioFilter();
  TAudioFilter(const TAudioFilter&) = delete;
  TAudioFilter& operator=(const TAudioFilter&) = delete;

  // Worker, before the first block: filter text on the decoded sound (the stream's "af", the
  // gain of the loudness normalisation), before the resampler.
  void SetFilters(std::string AText) { filters_ = std::move(AText); }
  bool Filtered() const { return !filters_.empty(); }

  // Stage: a decoded block of the source at ATimes.pts.
  void Send(const AVFrame* ABlock, const TFrameTimes& ATimes);

private:
  // A block (filtered when there are filters) on to the resampler and the encoder.
  void Pass(const AVFrame* ABlock, const TFrameTimes& ATimes);
  // The filter graph for blocks like ABlock; throws "Error opening filters: ...".
  void SetUpGraph(const AVFrame* ABlock);
  // The samples of a block on their way through: where each plane begins, how many there are,
  // how much silence goes before them.
  struct TBlock {
    const uint8_t* planes[AV_NUM_DATA_POINTERS * 8] = {};
    int samples = 0;
    int pad = 0;
  };
  // The resampler for blocks like ABlock.
  void MakeResampler(const AVFrame* ABlock);
  // The sync rules: samples dropped from AOut, silence put before it, or the drift compensated;
  // without sync the encoder's clock follows the sound's time. False when nothing is left.
  bool Sync(const AVFrame& ABlock, const TFrameTimes& ATimes, TBlock& AOut);
  // AIn converted into the encoder's format, into its frame-size queue.
  void Convert(const AVFrame& ABlock, const TBlock& AIn);

  // Sample buffers in one format, grown only.
  struct TSampleBuffer {
    ~TSampleBuffer() { Free(); }
    void Free();
    // Room for ASamples samples; false when out of memory.
    bool Reserve(AVSampleFormat AFormat, int AChannels, int ASamples);
    uint8_t** data = nullptr;
    int capacity = 0;
    AVSampleFormat format = AV_SAMPLE_FMT_NONE;
    int channels = 0;
  };

  TEncoder& encoder_;
  const TInputStream& source_;
  const bool sync_to_other_;
  const TRunSettings& settings_;
  TRunControl& control_;
  std::string filters_;
  TFilterGraph graph_;
  AVFrame* filtered_ = nullptr;
  bool graph_started_ = false;  // a block has left the graph
  SwrContext* resample_ = nullptr;
  AVSampleFormat resample_in_fmt_ = AV_SAMPLE_FMT_NONE;
  int resample_in_rate_ = 0;
  AVChannelLayout resample_in_layout_{};
  TSampleBuffer out_;          // the converted samples of one block
  TSampleBuffer silence_;      // the silence added before one
  bool gap_reported_ = false;  // a gap too long to fill has been reported
  // Without the sync rules: the encoder's clock was set from the first block; it is set again
  // only when the sound's time and the samples counted part by more than 1 / kClockTolerance s.
  bool clock_set_ = false;
  static constexpr int kClockTolerance = 50;
};

// A resampler from sound like AFrame's to AEnc's format, rate and channels, with the settings
// every encoded sound stream uses; null when it cannot be made.
SwrContext* NewSoundResampler(const AVCodecContext* AEnc, const AVFrame* AFrame);
