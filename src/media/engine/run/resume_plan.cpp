#include "media/engine/run/resume_plan.h"

#include <algorithm>
#include <cmath>
#include <numeric>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace {

constexpr AVRational kMicros{1, AV_TIME_BASE};
// Sound encoders start again at least this long before their mark; MP3 encoders longer, so
// that the splice finds a boundary among frames made after their first few.
constexpr double kSoundLeadSeconds = 0.25;
constexpr double kMp3LeadSeconds = 0.6;
// Frames of an MP3 stream read back from the kept pieces before the new encoder's start: the
// bytes its first frames borrow reach back at most 511 bytes.
constexpr int kMp3KeptFrames = 40;

}  // namespace

TResumePlan PlanResume(const TJournal& AJournal, const std::vector<TResumeStreamInfo>& AStreams,
                       int64_t AStartTime) {
  TResumePlan plan;
  const TJournalPiece* last = AJournal.pieces.empty() ? nullptr : &AJournal.pieces.back();
  plan.streams.assign(AStreams.size(), TResumeStreamPlan{});
  int64_t resume_us = last ? INT64_MAX : AStartTime;
  int64_t seek_us = INT64_MAX;
  for (size_t s = 0; s < AStreams.size() && last; ++s) {
    const TResumeStreamInfo& info = AStreams[s];
    TResumeStreamPlan& p = plan.streams[s];
    if (s >= last->marks.size())
      return TResumePlan{};
    const TStreamMark& mark = last->marks[s];
    const AVRational tb = info.time_base;
    const int64_t end_us = av_rescale_q(mark.end, tb, kMicros) + AStartTime;
    resume_us = std::min(resume_us, end_us);
    p.mark = mark;
    p.keep_from = mark.end;
    p.out_time = static_cast<double>(mark.end) * av_q2d(tb);
    if (info.video) {
      seek_us = std::min(seek_us, end_us);
      p.clock = mark.end;
      // The picture that becomes the mark's frame lies within half a frame of it.
      const int64_t half = av_rescale_q(1, tb, kMicros) / 2;
      p.picture_from = end_us - half;
      continue;
    }
    // Sound: the encoder starts again on the grid of its frames (a frame's packet carries the
    // time of its first sample less the encoder's delay), far enough before the mark, and where
    // the input's samples fall on whole output samples.
    const int out_rate = info.out_rate;
    const int in_rate = info.in_rate;
    if (out_rate <= 0 || in_rate <= 0)
      return TResumePlan{};
    const int64_t frame = std::max(info.frame_size, 1);
    const int64_t delay = info.initial_padding;
    const int64_t mark_samples = av_rescale_q(mark.end, tb, AVRational{1, out_rate});
    const int64_t step = out_rate / std::gcd<int64_t, int64_t>(out_rate, in_rate);
    const bool mp3 = info.mp3 && !AJournal.complete;
    const int64_t lead = std::max<int64_t>(
        2, std::llround(std::ceil((mp3 ? kMp3LeadSeconds : kSoundLeadSeconds) * out_rate / frame)));
    int64_t start = mark_samples + delay - lead * frame;
    for (int64_t j = lead; j < lead + step; ++j) {
      const int64_t candidate = mark_samples + delay - j * frame;
      if (candidate >= 0 && candidate % step == 0) {
        start = candidate;
        break;
      }
    }
    while (start < 0)
      start += frame;
    p.clock = start;
    p.sound_from = av_rescale(start, in_rate, out_rate);
    p.sound_rate = in_rate;
    if (mp3) {
      p.splice = true;
      p.splice_duration = std::max<int64_t>(av_rescale_q(frame, AVRational{1, out_rate}, tb), 1);
      p.splice_from = av_rescale_q(start - delay, AVRational{1, out_rate}, tb) -
                      kMp3KeptFrames * p.splice_duration;
    }
    seek_us = std::min(seek_us, AStartTime + av_rescale(start, AV_TIME_BASE, out_rate));
  }
  plan.resume = true;
  plan.complete = AJournal.complete;
  plan.seek = !AJournal.complete && last;
  plan.seek_to = seek_us == INT64_MAX ? AStartTime : seek_us - kResumeSeekMargin;
  plan.resume_from = resume_us;
  plan.next_piece = last ? last->index + 1 : 0;
  plan.piece_start = last ? last->end_us : AStartTime;
  for (const TJournalPiece& piece : AJournal.pieces)
    plan.kept_bytes += piece.bytes;
  if (!last)
    plan.streams.assign(AStreams.size(), TResumeStreamPlan{});
  return plan;
}
