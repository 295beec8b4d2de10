// The progress of a run: the counters its nodes write as they go, the snapshot the report takes
// of them, the report made from a snapshot (the report line, the progress event, the final
// summary), and the video statistics file.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "media/engine/run/run_control.h"

// What the run's nodes count for the report. Written by the stages and the worker, read by the
// worker's report: atomics.
struct TRunCounters {
  std::atomic<int64_t> video_size{0}, audio_size{0};  // encoded or copied bytes
  std::atomic<int64_t> extra_size{0};                 // the encoders' global headers
  std::atomic<int> frames_dup{0}, frames_drop{0};
  std::atomic<bool> show_dup_or_drop{false};  // a dup or drop since the last report line
};

// One output stream as the report sees it at one moment.
struct TStreamSnapshot {
  bool video = false;
  bool audio = false;
  bool encoded = false;  // has an open encoder
  int frame_number = 0;
  float quality = -1.0f;                  // the encoder's last quantiser; -1 when not encoded
  std::array<uint64_t, 3> error{};        // summed squared errors, Y U V
  std::array<uint64_t, 3> frame_error{};  // of the last picture
  int packets = 0;
  bool psnr = false;  // the encoder computes errors
  int width = 0, height = 0;
  double out_time = 0.0;  // seconds reached in the output
};

// Everything a report reads, taken at one moment.
struct TRunSnapshot {
  int64_t total_size = 0;  // bytes of the first output (and a split sound's second half)
  std::vector<TStreamSnapshot> streams;  // in the order of the run's table (join: once each)
  double extra_seconds = 0.0;            // a split sound's second half, encoded beyond its join
  int64_t video_size = 0, audio_size = 0, extra_size = 0;
  int frames_dup = 0, frames_drop = 0;
  double elapsed = 0.0;  // seconds since the run's loop began
};

// The report of a snapshot.
struct TReport {
  bool skip = false;              // nothing encoded yet: no report
  std::string line;               // the report line
  bool dup_or_drop_line = false;  // the line is to be logged for a dup or drop
  TProgressEventInfo event;
  std::string summary;  // the final report's summary line (empty when there is none)
};

// The report of ASnapshot: AHandler says whether the task has a progress handler (the line is
// made then even when quiet), AQpHistogram is the run's quantiser histogram (a final or
// quantiser report adds to it).
TReport MakeReport(const TRunSnapshot& ASnapshot, bool AIsLastReport, bool AHandler, int AVerbose,
                   bool AShowDupOrDrop, bool AQpHist, std::array<int, 52>& AQpHistogram);

// The video statistics file ("vstats"), written by the video stages one line a packet.
class TVideoStats {
public:
  explicit TVideoStats(std::string AFileName) : name_(std::move(AFileName)) {}
  ~TVideoStats();
  bool On() const { return !name_.empty(); }
  // One packet of AFrameSize bytes of a video stream: its frame count, quality, errors, time and
  // the stream's video bytes so far. Throws when the file cannot be made.
  void Line(int APackets, double AQuality, bool APsnr, uint64_t AFrameError, int AWidth,
            int AHeight, int AFrameSize, double ATime, double AFrameSeconds, int64_t AVideoSize,
            char APictType);

private:
  const std::string name_;
  std::mutex mutex_;  // protects file_ and its lines (one stage per video stream)
  FILE* file_ = nullptr;
};
