// The reader of one input during a run: its streams, reading, the time-stamp offset and scales,
// the discontinuities of formats whose time stamps jump, the end of the part to convert, join
// segments (each next input starts where the one before ended) and seeking.
//
// Threads: the worker only (a second demuxer of the same input, made by the split of a long
// sound, runs on that split's helper thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/engine/run/run_control.h"

class TDecoder;
struct TJobInput;
struct TRoute;

// Where an input stream is in time, microseconds: the last packet's decoding time, the time of
// the last decoded frame (or copied packet) and the time the next one is expected at.
struct TStreamClock {
  int64_t pts = 0;
  int64_t next_pts = AV_NOPTS_VALUE;
  int64_t dts = AV_NOPTS_VALUE;
};

// One stream of an input during a run.
struct TInputStream {
  int file_index = 0;
  int index = 0;     // in its input
  int position = 0;  // in the run's table of input streams (what stream maps and reports name)
  AVStream* st = nullptr;
  bool used = false;     // some output stream takes it
  bool decoded = false;  // its packets are decoded (some encoded output stream takes it)
  TStreamClock clock;
  bool is_start = true;  // nothing of it has been handled yet
  bool past_recording_time = false;
  bool stray_reported = false;  // its damaged time stamps have been reported
  int64_t rate_emu_start = 0;   // wall clock when reading at the native rate began
  TDecoder* decoder = nullptr;  // when its frames are decoded
  std::vector<TRoute*> routes;  // the output streams it feeds, in the run's order

  // Waits until the wall clock reaches the stream's time (reading at the native rate).
  void SleepForNativeRate(const TRunSettings& ASettings) const;
  // The clock before APacket (null: the end of the stream) is handled: it moves to the
  // packet's decoding time.
  void ClockAtPacket(const AVPacket* APacket);
};

// "Cannot determine format of input stream #%d.%d": the pictures or the sound of AStream have a
// format or size that the reader did not learn, so they cannot be scaled, filtered or
// resampled.
std::string UndeterminedFormatText(const TInputStream& AStream);

class TDemuxer {
public:
  // Reads AContext (not owned) of input AFileIndex, whose first stream is at position
  // AFirstPosition of the run's table; ATsOffset is added to every time stamp (microseconds),
  // ATsScale scales them per stream (0: not scaled). AFromStart: the input is read from where
  // the container says it starts (not sought when it was opened).
  TDemuxer(AVFormatContext* AContext, int AFileIndex, int AFirstPosition, int64_t ATsOffset,
           const double* ATsScale, int AScaleCount, bool AFromStart, const TRunSettings& ASettings,
           TRunControl* AControl);
  TDemuxer(const TDemuxer&) = delete;
  TDemuxer& operator=(const TDemuxer&) = delete;

  AVFormatContext* Context() const { return ctx_; }
  int FileIndex() const { return file_index_; }
  std::vector<std::unique_ptr<TInputStream>>& Streams() { return streams_; }
  const std::vector<std::unique_ptr<TInputStream>>& Streams() const { return streams_; }
  int64_t TsOffset() const { return ts_offset_; }
  // Join mode: the next input follows the one before, which ended AMicros later.
  void MoveTsOffset(int64_t AMicros) { ts_offset_ += AMicros; }

  enum TReadResult { rrPacket, rrAgain, rrEnd };
  // Reads the next packet into APacket as the container gives it. rrAgain: the input asked to
  // be tried again (a non-blocking read); rrEnd: the input has ended (EndReached holds).
  TReadResult Read(AVPacket* APacket);
  bool EndReached() const { return eof_reached_; }
  bool NoPacket() const { return no_packet_; }
  void SetNoPacket(bool ANoPacket) { no_packet_ = ANoPacket; }

  // The stream a read packet belongs to, with its time stamps moved by the input's offset and
  // scale and across a discontinuity, those far from the input's time dropped; null when the
  // packet is not to be used (an unknown or unused stream, or past the part to convert: the
  // stream is marked then).
  TInputStream* Place(AVPacket* APacket);

  // Seeks to AMicros of the run's time line (the input's own less its offset), to the key frame
  // at or before it, else to the input's start; false when the input cannot be sought at all.
  bool Seek(int64_t AMicros);
  // The input was sought: where it is in time is learnt again from the next packet.
  void ForgetTime() { last_dts_ = AV_NOPTS_VALUE; }

  // A picture or sound packet whose time stamp lies this far from where the input is, in a
  // format whose time stamps do not jump, has a damaged time stamp: it is not used (the stream's
  // time follows on from its last packet instead), unless the input's other streams jump the
  // same way (then the input's offset follows). Packets of interleaved files lie within seconds
  // of each other, and a stream that pauses takes up its time where the others are.
  static constexpr int64_t kStrayMicros = 60LL * AV_TIME_BASE;

private:
  // A packet whose presentation time lies more than kStrayMicros from its own decoding time
  // (pictures are reordered by a few at most) has a damaged presentation time: the packet keeps
  // its decoding time alone. In any format: the duration the container reports may come of the
  // damaged time, so the gaps it would open are not closed by the output's limits.
  void DropStrayPresentationTime(TInputStream& AStream, AVPacket* APacket);
  // Time stamps of a format that may jump: a jump of the stream (or, for a stream's first
  // packet, from where the input is) beyond the threshold moves the input's offset.
  void FollowDiscontinuity(TInputStream& AStream, AVPacket* APacket);
  // Time stamps of other formats far from where the input is are dropped.
  void DropStrayTimes(TInputStream& AStream, AVPacket* APacket);

  AVFormatContext* ctx_;
  const int file_index_;
  const TRunSettings& settings_;
  TRunControl* control_;  // for the discontinuity lines; null: none
  int64_t ts_offset_;
  std::vector<double> ts_scale_;
  std::vector<std::unique_ptr<TInputStream>> streams_;
  bool eof_reached_ = false;
  bool no_packet_ = false;  // the last read asked to try again
  // Where the input is: the decoding time of its last picture or sound packet, microseconds of
  // the run; unknown at first (then the container's start) and after a seek.
  int64_t last_dts_ = AV_NOPTS_VALUE;
  // The stream of the last packet found far from the input's time (-1: none since), and how far.
  int stray_stream_ = -1;
  int64_t stray_delta_ = 0;
};
