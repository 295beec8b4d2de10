// Continuing an earlier run's pieces, as a plan: from the journal of the kept pieces and what the
// output's streams are, where to seek the input, where each stream's encoder and counters start
// again, which of its packets and decoded frames to drop, and which kept MP3 frames a new encoder
// joins to. A pure function; the run applies the plan when it builds its graph (pieces.h says why
// the numbers are what they are).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "media/engine/run/piece_file.h"

// One stream of the output written in pieces, as the plan needs it.
struct TResumeStreamInfo {
  bool video = false;
  AVRational time_base{1, 1};  // of the stream in the pieces
  // Sound: the encoder's sample rate, frame size and delay, and its source's sample rate.
  int out_rate = 0;
  int in_rate = 0;
  int frame_size = 0;
  int initial_padding = 0;
  bool mp3 = false;  // MP3 frames borrow bytes from the frames before them
};

struct TResumeStreamPlan {
  TStreamMark mark;                  // where the kept pieces leave the stream
  int64_t keep_from = INT64_MIN;     // packets before this time stamp are the kept pieces'
  int64_t clock = 0;                 // the encoder's clock again: frames (video), samples (sound)
  double out_time = 0.0;             // seconds the kept pieces reach
  int64_t picture_from = INT64_MIN;  // video: decoded pictures before (microseconds) are dropped
  int64_t sound_from = -1;           // sound: its decoded sound starts at this input sample
  int sound_rate = 0;                // (counted at the source's rate from the time line's origin)
  // MP3: the kept frames from this time stamp on are read back for the join, a frame lasting
  // splice_duration (stream time base).
  bool splice = false;
  int64_t splice_from = 0;
  int64_t splice_duration = 0;
};

struct TResumePlan {
  bool resume = false;    // false: the earlier run's work cannot be continued: start over
  bool complete = false;  // the kept pieces hold the whole output: only the join is left
  bool seek = false;      // the input is to be sought to seek_to (microseconds of the run)
  int64_t seek_to = 0;
  int64_t resume_from = -1;  // microseconds of the input where the run continues
  int next_piece = 0;
  int64_t piece_start = 0;                 // microseconds where the next piece starts
  int64_t kept_bytes = 0;                  // in the kept pieces
  std::vector<TResumeStreamPlan> streams;  // by the stream's index in the output
};

// The input is sought this long before the earliest point a stream continues from.
constexpr int64_t kResumeSeekMargin = 1000000;

// The plan for continuing AJournal's pieces (read, of the same settings, every piece whole) of
// an output with AStreams (its streams, by index), whose part of the input starts at
// AStartTime microseconds. Not resumable (resume false) when a sound stream's rates are unknown.
TResumePlan PlanResume(const TJournal& AJournal, const std::vector<TResumeStreamInfo>& AStreams,
                       int64_t AStartTime);
