/*
 * Turns an input's packets into packets on the run's time line. The constructor makes one
 * TInputStream per container stream. Read pulls packets, and Place then, for each packet, adds the
 * offset, applies the stream's scale, and (unless time stamps are copied) drops a presentation
 * time far from its decoding time before either following a discontinuity or dropping stray
 * stamps. It then records where the input is and rejects packets past the recording end.
 * ts_offset_ and last_dts_ are shared by these steps, so an offset moved for one packet moves
 * every later packet of every stream; Seek clears last_dts_.
 */
#include "media/engine/run/demuxer.h"

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <thread>

extern "C" {
#include <libavutil/time.h>
}

#include "media/engine/options_values.h"
#include "media/engine/run/pieces.h"
#include "media/log/logger.h"

namespace {
// The microsecond time base that the run's clock and offsets use (AV_TIME_BASE ticks per second).
constexpr AVRational kMicros{1, AV_TIME_BASE};
}  // namespace

std::string UndeterminedFormatText(const TInputStream& AStream) {
  return FormatText("Cannot determine format of input stream #%d.%d", AStream.file_index,
                    AStream.index);
}

void TInputStream::SleepForNativeRate(const TRunSettings& ASettings) const {
  if (!ASettings.rate_emu)
    return;
  // How far the stream's time runs ahead of the wall time since reading began: with clock.pts
  // 5,000,000 and 4,000,000 elapsed, it sleeps 1 s; leads of 1 ms or less are not waited for.
  const int64_t ahead = clock.pts - (av_gettime() - rate_emu_start);
  if (ahead > 1000)
    std::this_thread::sleep_for(std::chrono::microseconds(ahead));
}

void TInputStream::ClockAtPacket(const AVPacket* APacket) {
  // On the first call next_pts takes pts (0 at first); a null packet or one without DTS leaves the
  // clock where it was.
  if (clock.next_pts == AV_NOPTS_VALUE)
    clock.next_pts = clock.pts;
  if (APacket && APacket->dts != AV_NOPTS_VALUE)
    clock.dts = clock.next_pts = clock.pts = av_rescale_q(APacket->dts, st->time_base, kMicros);
}

TDemuxer::TDemuxer(AVFormatContext* AContext, int AFileIndex, int AFirstPosition, int64_t ATsOffset,
                   const double* ATsScale, int AScaleCount, bool AFromStart,
                   const TRunSettings& ASettings, TRunControl* AControl)
    : ctx_(AContext),
      file_index_(AFileIndex),
      settings_(ASettings),
      control_(AControl),
      ts_offset_(ATsOffset),
      ts_scale_(ATsScale, ATsScale + AScaleCount) {
  // One wall-clock reading shared by every stream, taken only when reading at the native rate.
  const int64_t now = ASettings.rate_emu ? av_gettime() : 0;
  for (unsigned s = 0; s < ctx_->nb_streams; ++s) {
    auto ist = std::make_unique<TInputStream>();
    ist->file_index = file_index_;
    ist->index = static_cast<int>(s);
    ist->position = AFirstPosition + static_cast<int>(s);
    ist->st = ctx_->streams[s];
    ist->rate_emu_start = now;
    streams_.push_back(std::move(ist));
  }
  // Read from its start, the input is first where the container says it starts.
  if (AFromStart && ctx_->start_time != AV_NOPTS_VALUE)
    last_dts_ = ctx_->start_time + ts_offset_;
}

TDemuxer::TReadResult TDemuxer::Read(AVPacket* APacket) {
  const int ret = av_read_frame(ctx_, APacket);
  // EAGAIN is not the end: no_packet_ tells the caller to try again; any other negative code,
  // errors included, counts as the end.
  if (ret == AVERROR(EAGAIN)) {
    no_packet_ = true;
    return rrAgain;
  }
  if (ret < 0) {
    eof_reached_ = true;
    return rrEnd;
  }
  return rrPacket;
}

TInputStream* TDemuxer::Place(AVPacket* APacket) {
  const int index = APacket->stream_index;
  // A packet of a stream not in the table, or not used, is rejected before its stamps are touched.
  if (index < 0 || index >= static_cast<int>(streams_.size()))
    return nullptr;
  TInputStream& ist = *streams_[index];
  if (!ist.used)
    return nullptr;
  const AVRational tb = ist.st->time_base;
  // The offset in the stream's time base: ts_offset_ 2,000,000 with 1/90000 adds 180000.
  const int64_t offset = av_rescale_q(ts_offset_, kMicros, tb);
  if (APacket->dts != AV_NOPTS_VALUE)
    APacket->dts += offset;
  if (APacket->pts != AV_NOPTS_VALUE)
    APacket->pts += offset;
  // The scale applies after the offset, so it scales the offset too: dts 100 plus offset 100 at
  // scale 2 gives 400. A missing or 0.0 entry leaves the stamps as they are.
  if (index < static_cast<int>(ts_scale_.size()) && ts_scale_[index] != 0.0) {
    const double scale = ts_scale_[index];
    if (APacket->pts != AV_NOPTS_VALUE)
      APacket->pts = std::llround(static_cast<double>(APacket->pts) * scale);
    if (APacket->dts != AV_NOPTS_VALUE)
      APacket->dts = std::llround(static_cast<double>(APacket->dts) * scale);
  }
  // With copied time stamps none of the repairs run: stamps get the offset and scale only.
  if (!settings_.copy_ts) {
    DropStrayPresentationTime(ist, APacket);
    if (ctx_->iformat->flags & AVFMT_TS_DISCONT)
      FollowDiscontinuity(ist, APacket);
    else
      DropStrayTimes(ist, APacket);
  }
  const AVMediaType type = ist.st->codecpar->codec_type;
  // Only picture and sound packets move where the input is; subtitle or data stamps never do.
  if (APacket->dts != AV_NOPTS_VALUE && (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO))
    last_dts_ = av_rescale_q(APacket->dts, tb, kMicros);
  // The end lies at start_time + recording_time on the run's time line; the first packet reaching
  // it marks the stream and is rejected, as is every later one.
  if (settings_.recording_time != INT64_MAX && APacket->dts != AV_NOPTS_VALUE &&
      av_compare_ts(APacket->dts, tb, settings_.recording_time + settings_.start_time, kMicros) >=
          0) {
    ist.past_recording_time = true;
    return nullptr;
  }
  return &ist;
}

void TDemuxer::FollowDiscontinuity(TInputStream& AStream, AVPacket* APacket) {
  if (APacket->dts == AV_NOPTS_VALUE)
    return;
  const AVRational tb = AStream.st->time_base;
  const int64_t pkt_dts = av_rescale_q(APacket->dts, tb, kMicros);
  // The threshold is in seconds: 10.0 gives 10,000,000 microseconds.
  const int64_t threshold = static_cast<int64_t>(settings_.dts_delta_threshold * AV_TIME_BASE);
  int64_t delta = 0;
  if (AStream.clock.next_pts != AV_NOPTS_VALUE) {
    // The jump is measured from where the stream's next packet was expected; the packet stays as
    // it is only within the threshold and not more than 1 µs behind the last DTS.
    delta = pkt_dts - AStream.clock.next_pts;
    // Decoded pictures come out in presentation order, so "before the stream's current time"
    // compares with the last packet's DTS, not with the last picture's time.
    if (std::llabs(delta) <= threshold &&
        !(AStream.clock.dts != AV_NOPTS_VALUE && pkt_dts + 1 < AStream.clock.dts))
      return;
  } else {
    // A stream's first packet: against where the input is.
    const AVMediaType type = AStream.st->codecpar->codec_type;
    // A stream's first packet has nothing to be compared with while the input's time is unknown,
    // or when it is neither picture nor sound.
    if (last_dts_ == AV_NOPTS_VALUE || (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO))
      return;
    delta = pkt_dts - last_dts_;
    if (std::llabs(delta) <= threshold)
      return;
  }
  // With next_pts 1,000,000, pkt_dts 100,000,000 and a 10 s threshold, delta is 99,000,000: the
  // offset drops by it, this packet moves back to 1,000,000, and later packets of all streams
  // follow through Place.
  ts_offset_ -= delta;
  if (control_ && control_->Task().Verbose() > 2)
    LoggerInstance().LogFmt(&control_->Task(), llVerbose,
                            "timestamp discontinuity %" PRId64 ", new offset= %" PRId64, delta,
                            ts_offset_);
  // The same jump in the stream's time base; the DTS is known here, the PTS only maybe.
  const int64_t shift = av_rescale_q(delta, kMicros, tb);
  APacket->dts -= shift;
  if (APacket->pts != AV_NOPTS_VALUE)
    APacket->pts -= shift;
}

void TDemuxer::DropStrayPresentationTime(TInputStream& AStream, AVPacket* APacket) {
  if (APacket->pts == AV_NOPTS_VALUE || APacket->dts == AV_NOPTS_VALUE)
    return;
  const AVRational tb = AStream.st->time_base;
  // In double: damaged stamps may lie anywhere in the 64-bit range.
  const double apart = std::fabs(static_cast<double>(av_rescale_q(APacket->pts, tb, kMicros)) -
                                 static_cast<double>(av_rescale_q(APacket->dts, tb, kMicros)));
  // 60 s apart or less is kept: a PTS 70 s from its DTS is dropped, the DTS kept.
  if (apart <= static_cast<double>(kStrayMicros))
    return;
  // Warned of once per stream; the flag is set even without a control, so no later warning comes.
  if (!AStream.stray_reported && control_)
    LoggerInstance().LogFmt(&control_->Task(), llWarning,
                            "Input stream #%d.%d has a presentation time far from its decoding "
                            "time (%s at %s): it is damaged and not used",
                            AStream.file_index, AStream.index,
                            ClockText(av_rescale_q(APacket->pts, tb, kMicros)).c_str(),
                            ClockText(av_rescale_q(APacket->dts, tb, kMicros)).c_str());
  AStream.stray_reported = true;
  APacket->pts = AV_NOPTS_VALUE;
}

void TDemuxer::DropStrayTimes(TInputStream& AStream, AVPacket* APacket) {
  const AVMediaType type = AStream.st->codecpar->codec_type;
  if (last_dts_ == AV_NOPTS_VALUE || (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO))
    return;
  // The DTS is checked, else the PTS; a packet with neither is left alone.
  const int64_t stamp = APacket->dts != AV_NOPTS_VALUE ? APacket->dts : APacket->pts;
  if (stamp == AV_NOPTS_VALUE)
    return;
  const AVRational tb = AStream.st->time_base;
  const int64_t delta = av_rescale_q(stamp, tb, kMicros) - last_dts_;
  // A packet near the input's time clears the remembered stray stream, so a later stray needs a
  // new match from another stream.
  if (std::llabs(delta) <= kStrayMicros) {
    stray_stream_ = -1;
    return;
  }
  // Another stream's packet jumped the same way just before: the whole input jumped (a format
  // whose time stamps are not meant to, but do): its offset follows, as for formats that jump.
  const int64_t threshold = static_cast<int64_t>(settings_.dts_delta_threshold * AV_TIME_BASE);
  // Stream 0 found 120 s ahead was dropped; stream 1 then 120.5 s ahead, within a 10 s threshold
  // of it, is taken as the whole input jumping: the offset drops by 120.5 s and this packet is
  // shifted. Stream 0's packet keeps no stamps.
  if (stray_stream_ >= 0 && stray_stream_ != AStream.index &&
      std::llabs(delta - stray_delta_) <= threshold) {
    stray_stream_ = -1;
    ts_offset_ -= delta;
    if (control_ && control_->Task().Verbose() > 2)
      LoggerInstance().LogFmt(&control_->Task(), llVerbose,
                              "timestamp discontinuity %" PRId64 ", new offset= %" PRId64, delta,
                              ts_offset_);
    const int64_t shift = av_rescale_q(delta, kMicros, tb);
    if (APacket->dts != AV_NOPTS_VALUE)
      APacket->dts -= shift;
    if (APacket->pts != AV_NOPTS_VALUE)
      APacket->pts -= shift;
    return;
  }
  // This stream alone: its time stamps are damaged.
  stray_stream_ = AStream.index;
  stray_delta_ = delta;
  if (!AStream.stray_reported && control_)
    LoggerInstance().LogFmt(&control_->Task(), llWarning,
                            "Input stream #%d.%d has time stamps far from the input's time (%s "
                            "at %s): they are damaged and not used",
                            AStream.file_index, AStream.index,
                            ClockText(av_rescale_q(stamp, tb, kMicros)).c_str(),
                            ClockText(last_dts_).c_str());
  AStream.stray_reported = true;
  APacket->dts = AV_NOPTS_VALUE;
  APacket->pts = AV_NOPTS_VALUE;
}

bool TDemuxer::Seek(int64_t AMicros) {
  // Forgotten first, so the next packet is not judged against where the input was before the seek.
  ForgetTime();
  // In the input's own time: 5 s of the run with a 2 s offset seeks to 3 s; stream -1 takes
  // AV_TIME_BASE units.
  const int64_t target = AMicros - ts_offset_;
  // When the first seek fails the target is clamped to 0 at most, so a positive target falls back
  // to the input's start.
  return av_seek_frame(ctx_, -1, target, AVSEEK_FLAG_BACKWARD) >= 0 ||
         av_seek_frame(ctx_, -1, std::min<int64_t>(target, 0), AVSEEK_FLAG_BACKWARD) >= 0;
}
