// What a run of the engine is given: the settings of the option language that the run reads
// (taken once when the run starts, so the option state is never read by the run's threads),
// and the control the task object lends it (stop and pause, the thread it runs on, the share
// of the cores, progress events, the record of how its codecs thread).
#pragma once

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "media/engine/engine.h"

class TFFOptions;
struct AVCodecContext;

// The option values a run reads; made from the option state by RunSettingsOf when the run
// starts and never changed afterwards, so every thread of the run reads it freely.
struct TRunSettings {
  const TFFOptions* ff_options = nullptr;  // the generic option store, for the decoders
  int sws_flags = 4;

  int64_t start_time = 0;          // microseconds
  int64_t expected_duration = -1;  // of the output, microseconds; -1 unknown
  int64_t recording_time = INT64_MAX;
  int64_t limit_filesize = 0;
  std::array<int, 4> max_frames{INT_MAX, INT_MAX, INT_MAX,
                                INT_MAX};  // video, audio, data, subtitle
  bool opt_shortest = false;
  bool input_sync = false;
  bool rate_emu = false;
  bool copy_ts = false;
  bool exit_on_error = false;
  bool do_pkt_dump = false;
  bool do_hex_dump = false;
  int copy_initial_nonkeyframes = 0;
  double dts_delta_threshold = 10.0;
  std::vector<TAVStreamMap> stream_maps;
  std::vector<TAVMetaDataMap> meta_data_maps;
  // The input subtitle stream drawn into the pictures (file, stream; -1: none).
  int burn_subtitle_file = -1;
  int burn_subtitle_stream = -1;

  // video
  int video_sync_method = -1;
  bool same_quality = false;
  bool do_deinterlace = false;
  bool deinterlace_auto = false;  // only the pictures marked as interlaced
  bool auto_crop = false;         // the black borders found in the source cropped
  int top_field_first = -1;
  std::array<int, 4> crop_bands{};  // top, bottom, left, right
  std::string pass_logfilename_prefix;
  std::string vstats_filename;
  bool qp_hist = false;

  // audio
  int audio_sync_method = 0;
  double audio_drift_threshold = 0.1;
  int audio_volume = 256;
  double loudness_target = 0.0;  // LUFS, measured over the whole source first; 0: none
};

TRunSettings RunSettingsOf(const TEngineOptions& AOptions, const TFFOptions& AFFOptions);

// The longest gap in a stream's time that duplicated pictures or added silence fill: a minute,
// or the whole expected output when that is longer. A gap beyond it is no pause of the input but
// a damaged time stamp, and is closed instead.
int64_t LongestFilledGap(const TRunSettings& ASettings);

// The index of AType in TRunSettings::max_frames (video, audio, data, the rest).
int MaxFramesSlot(int AType);

// What a progress report tells the task's handler.
struct TProgressEventInfo {
  int file_index = -1;
  int frame_number = -1;
  int fps = -1;
  float quality = -1.0f;
  float bit_rate = 0.0f;
  int64_t size = 0;
  int64_t time = 0;  // microseconds
};

// The task object's side of a run. Every method may be called on any thread of the run unless
// its comment says otherwise.
class TRunControl {
public:
  virtual ~TRunControl() = default;
  // The task itself: its public events, hooks and state, and the sender of its log lines.
  virtual TCustomFFmpeg& Task() = 0;
  // The run has a worker thread of its own (false: it runs on the caller's thread).
  virtual bool Threaded() const = 0;
  virtual TThreadPriority Priority() const = 0;
  // The cores the run's codecs thread over.
  virtual int CoreShare() const = 0;
  // Worker, at the top of every turn: waits while paused; false when the run is to stop.
  virtual bool CheckContinue() = 0;
  // Stage and helper threads, before each thing they take: waits while paused, unless AAbort
  // is set (WakePauseWaiters makes a waiter look at it again).
  virtual void WaitWhilePaused(const std::atomic<bool>& AAbort) = 0;
  virtual void WakePauseWaiters() = 0;
  // An opened decoder or encoder of the run, for the task's record of how they thread.
  virtual void RecordThreading(const AVCodecContext* ACodec, bool AEncoder) = 0;
  // Where the run continues an earlier run's work (microseconds), -1 from the start.
  virtual void SetResumedFrom(int64_t AMicros) = 0;
  // Worker, at the end: how long the first output lasts as read back (microseconds), -1 when
  // it was not read back.
  virtual void SetOutputDuration(int64_t AMicros) = 0;
  // Raises the task's progress event unless paused. Worker.
  virtual void RaiseProgress(const TProgressEventInfo& AInfo) = 0;
};
