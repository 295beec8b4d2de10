// The decoder of one input stream during a run: decoding its packets, the times of the decoded
// frames, deinterlacing, the volume of its sound, where a continued run's pictures and sound
// start, and handing each frame on (after the picture pre-processing hooks).
//
// Threads: the worker (a decoder of the split of a long sound: that split's helper thread).
#pragma once

#include <cstdint>
#include <map>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/engine/run/demuxer.h"
#include "media/engine/run/run_control.h"

#include "media/engine/run/filter_graph.h"

class TPictureHooks;

// Where a decoder hands what it decoded.
class TDecodedSink {
public:
  virtual ~TDecodedSink() = default;
  // A picture or a block of sound of AStream at APts microseconds, for its output streams.
  virtual void Frame(TInputStream& AStream, AVFrame* AFrame, int64_t APts) = 0;
  // A decoded subtitle of AStream (its time: the stream's clock).
  virtual void Subtitle(TInputStream& AStream, AVSubtitle* ASubtitle) = 0;
  // AStream's decoder has given all it holds.
  virtual void End(TInputStream& AStream) = 0;
};

// Looks at every decoded block of sound of one stream before it is handed on; false keeps it
// back (the split of a long sound reads no further than its cut).
class TSoundTap {
public:
  virtual ~TSoundTap() = default;
  virtual bool Take(TInputStream& AStream, const AVFrame* AFrame) = 0;
};

class TDecoder {
public:
  TDecoder(TInputStream& AStream, const TRunSettings& ASettings, TRunControl& AControl,
           TDecodedSink& ASink);
  ~TDecoder();  // closes the codec (under the codec lock)
  TDecoder(const TDecoder&) = delete;
  TDecoder& operator=(const TDecoder&) = delete;

  // Opens the decoder (AForced, or the stream's codec's) with AThreads threads. Returns the
  // error text ("Decoder (codec id %d) not found ...", "Error while opening decoder ..."), empty
  // on success.
  std::string Open(const AVCodec* AForced, int AThreads);
  bool IsOpen() const { return dec_ != nullptr; }
  AVCodecContext* Context() const { return dec_; }
  TInputStream& Stream() const { return stream_; }

  // Pictures go through AHooks before they are handed on (null: none).
  void SetPictureHooks(TPictureHooks* AHooks) { hooks_ = AHooks; }
  // Sound blocks go through ATap last (null: none).
  void SetSoundTap(TSoundTap* ATap) { tap_ = ATap; }
  // A continued run: pictures before AMicros are dropped.
  void StartPicturesAt(int64_t AMicros) { picture_from_ = AMicros; }
  // A continued run: the sound starts at input sample ASample of the time line (at ARate).
  void StartSoundAt(int64_t ASample, int ARate) { sound_from_ = {ASample, ARate, false}; }

  // The part converted: with AStart, the sound block that straddles the start time is cut
  // there (else blocks before it are dropped whole, as are pictures before it); pictures from
  // AEnd (microseconds of the run's time line; INT64_MAX: none) are dropped and the sound cut
  // at it, to the sample.
  void CutPart(bool AStart, int64_t AEnd) {
    cut_start_ = AStart;
    cut_end_ = AEnd;
  }

  // Decodes APacket (its time stamps the stream's, the clock moved already) and hands on what
  // it gives; a null APacket flushes the decoder and then ends the stream (TDecodedSink::End).
  // Returns a negative library code when decoding failed.
  int Decode(const AVPacket* APacket);
  // The stream's decoder was flushed (Decode(nullptr) ran).
  bool Flushed() const { return flushed_; }
  // Quality of the last decoded picture.
  int Quality() const { return quality_; }

private:
  void HandleFrame(AVFrame* AFrame);
  void HandlePicture(AVFrame* APicture, int64_t APts);
  // The deinterlacer's pictures so far, each handled.
  void HandleDeinterlaced();
  // Cuts a sound block to where a continued run's sound starts; false when all of it lies
  // before (the clock moves to the block's new start).
  bool TrimSound(AVFrame* AFrame);
  // Cuts a sound block to the part converted (CutPart); false when none of it lies inside.
  bool CutSound(AVFrame* AFrame);
  bool ConfigureDeinterlace(const AVFrame* AFrame);

  TInputStream& stream_;
  const TRunSettings& settings_;
  TRunControl& control_;
  TDecodedSink& sink_;
  TPictureHooks* hooks_ = nullptr;
  TSoundTap* tap_ = nullptr;
  AVCodecContext* dec_ = nullptr;
  AVFrame* decoded_ = nullptr;
  AVFrame* filtered_ = nullptr;
  TFilterGraph deinterlace_;
  bool showed_multi_packet_warning_ = false;
  bool flushed_ = false;
  int quality_ = 0;
  int64_t picture_from_ = INT64_MIN;
  bool cut_start_ = false;
  int64_t cut_end_ = INT64_MAX;
  struct TSoundStart {
    int64_t sample = 0;  // input samples from the time line's origin
    int rate = 0;        // 0: no start
    bool done = false;
  } sound_from_;
};

// Drops the first ACount samples of the decoded sound block AFrame. Throws when out of memory.
void DropLeadingSamples(AVFrame* AFrame, int ACount);
