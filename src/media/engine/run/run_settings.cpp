/*
 * Copies the engine's options and the FF options into the run's settings, field by field, and
 * gives two values derived from them: a time limit of at least one minute, and a stream type's
 * index among four per-type slots.
 */
#include "media/engine/run/run_control.h"

#include <algorithm>

extern "C" {
#include <libavutil/avutil.h>
}

#include "media/engine/options.h"

TRunSettings RunSettingsOf(const TEngineOptions& AOptions, const TFFOptions& AFFOptions) {
  TRunSettings s;
  // Only the address is kept, so AFFOptions must outlive every settings value that reads it; the
  // scaling flags are read once, here.
  s.ff_options = &AFFOptions;
  s.sws_flags = AFFOptions.SwsFlags();
  s.start_time = AOptions.start_time;
  s.recording_time = AOptions.recording_time;
  s.limit_filesize = AOptions.limit_filesize;
  s.max_frames = AOptions.max_frames;
  s.opt_shortest = AOptions.opt_shortest;
  s.input_sync = AOptions.input_sync;
  s.rate_emu = AOptions.rate_emu;
  s.copy_ts = AOptions.copy_ts;
  s.exit_on_error = AOptions.exit_on_error;
  s.do_pkt_dump = AOptions.do_pkt_dump;
  s.do_hex_dump = AOptions.do_hex_dump;
  s.copy_initial_nonkeyframes = AOptions.copy_initial_nonkeyframes;
  s.dts_delta_threshold = AOptions.dts_delta_threshold;
  s.stream_maps = AOptions.stream_maps;
  s.meta_data_maps = AOptions.meta_data_maps;
  s.burn_subtitle_file = AOptions.burn_subtitle_file;
  s.burn_subtitle_stream = AOptions.burn_subtitle_stream;
  s.video_sync_method = AOptions.video_sync_method;
  s.same_quality = AOptions.same_quality;
  s.do_deinterlace = AOptions.do_deinterlace;
  s.deinterlace_auto = AOptions.deinterlace_auto;
  s.auto_crop = AOptions.auto_crop;
  s.top_field_first = AOptions.top_field_first;
  // The bands go in the order top, bottom, left, right.
  s.crop_bands = {AOptions.frame_topBand, AOptions.frame_bottomBand, AOptions.frame_leftBand,
                  AOptions.frame_rightBand};
  s.pass_logfilename_prefix = AOptions.pass_logfilename_prefix;
  s.vstats_filename = AOptions.vstats_filename;
  s.qp_hist = AOptions.qp_hist;
  s.audio_sync_method = AOptions.audio_sync_method;
  s.audio_drift_threshold = AOptions.audio_drift_threshold;
  s.audio_volume = AOptions.audio_volume;
  s.loudness_target = AOptions.loudness_target;
  return s;
}

// Both values are in AV_TIME_BASE units: an expected duration of 30 s gives 60 s, and 90 s gives
// 90 s.
int64_t LongestFilledGap(const TRunSettings& ASettings) {
  return std::max<int64_t>(60LL * AV_TIME_BASE, ASettings.expected_duration);
}

// Every type other than video, audio and data (subtitles, attachments, unknown) shares slot 3, so
// a four-entry array covers any type.
int MaxFramesSlot(int AType) {
  return AType == AVMEDIA_TYPE_VIDEO   ? 0
         : AType == AVMEDIA_TYPE_AUDIO ? 1
         : AType == AVMEDIA_TYPE_DATA  ? 2
                                       : 3;
}
