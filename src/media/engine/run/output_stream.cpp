/*
 * Carries one output stream's packets toward its muxer and tracks how far the stream has reached.
 * Send stores the end of each timed packet in out_time and then queues the packet at the muxer's
 * input, or frees it when the stream has no container.
 */
#include "media/engine/run/output_stream.h"

#include <algorithm>

#include "media/engine/job.h"
#include "media/engine/run/encoder.h"
#include "media/engine/run/muxer.h"

TOutputStream::TOutputStream(TMuxer* AMuxer, AVStream* AStream, int AFileIndex, int AIndex,
                             TOutputStreamDesc& ADesc)
    : muxer_(AMuxer), file_index_(AFileIndex), index_(AIndex), desc_(ADesc), st_(AStream) {}

AVMediaType TOutputStream::Type() const { return desc_.type; }

double TOutputStream::OutputTime() const {
  if (encoder_ && encoder_->Context())
    return static_cast<double>(sync_opts) * av_q2d(encoder_->Context()->time_base);
  return out_time;
}

void TOutputStream::Send(AVPacket* APacket) {
  if (APacket->pts != AV_NOPTS_VALUE && st_) {
    // A negative duration counts as zero. For example, pts 900 with duration −1 in a 1/90000 time
    // base ends at 0.01 s.
    const double end = static_cast<double>(APacket->pts + std::max<int64_t>(APacket->duration, 0)) *
                       av_q2d(st_->time_base);
    // One writer: the stream's stage, or the worker for stream copy and subtitles.
    out_time = std::max(out_time.load(), end);
  }
  if (muxer_)
    muxer_->Input().Write(index_, APacket);
  else
    av_packet_unref(APacket);
}

void TOutputStream::TMuxerPort::Write(int, AVPacket* APacket) { stream_.Send(APacket); }
