// The option state: reset values, per-stream and per-input settings, option text.
#include "media/engine/options.h"

#include <algorithm>
#include <array>
#include <utility>

#include "media/engine/engine.h"
#include "media/engine/options_values.h"
#include "media/engine/video_hook.h"

// The table keeps at least one row even when AMaxFiles is 0 or negative; MaxFiles reads its size
// back, so Reset keeps the same size.
TEngineOptions::TEngineOptions(int AMaxFiles)
    : input_ts_scale(static_cast<size_t>(std::max(AMaxFiles, 1))) {
  for (auto& row : input_ts_scale)
    row.fill(0.0);
}

void TEngineOptions::Reset() { *this = TEngineOptions(MaxFiles()); }

TStreamSettings TEngineOptions::TakeStreamSettings(TMediaKind AKind, int AOutputIndex) {
  TStreamSettings s;
  s.kind = AKind;
  s.output_index = AOutputIndex;
  switch (AKind) {
    case mkVideo:
      // std::exchange gives the value to the stream and leaves the reset value behind, so the next
      // stream of this kind starts from the defaults. Language, codec tag, frame size and filters
      // are only copied, so they stay in force for later streams.
      s.codec_name = std::exchange(video_codec_name, {});
      s.stream_copy = std::exchange(video_stream_copy, false);
      s.language = video_language;
      s.codec_tag = video_codec_tag;
      s.bitstream_filters = std::exchange(video_bitstream_filters, {});
      s.frame_width = frame_width;
      s.frame_height = frame_height;
      s.frame_size_given = frame_size_given;
      s.pix_fmt = std::exchange(frame_pix_fmt, AV_PIX_FMT_NONE);
      s.vfilters = vfilters;
      s.vfin = vfin;
      // Creating a stream of this kind also clears its disable flag.
      video_disable = false;
      break;
    case mkAudio:
      s.codec_name = std::exchange(audio_codec_name, {});
      s.stream_copy = std::exchange(audio_stream_copy, false);
      s.language = audio_language;
      s.codec_tag = audio_codec_tag;
      s.bitstream_filters = std::exchange(audio_bitstream_filters, {});
      s.afilters = afilters;
      audio_disable = false;
      break;
    case mkSubtitle:
      s.codec_name = std::exchange(subtitle_codec_name, {});
      s.stream_copy = std::exchange(subtitle_stream_copy, false);
      s.language = subtitle_language;
      s.codec_tag = subtitle_codec_tag;
      s.bitstream_filters = std::exchange(subtitle_bitstream_filters, {});
      s.source_file = std::exchange(subtitle_source_file, -1);
      s.source_stream = std::exchange(subtitle_source_stream, -1);
      subtitle_disable = false;
      break;
    case mkData:
    case mkAttachment: break;
  }
  return s;
}

void TEngineOptions::ResetInputSettings() {
  format_name.clear();
  pgmyuv_compatibility_hack = false;
  video_codec_name.clear();
  audio_codec_name.clear();
  subtitle_codec_name.clear();
  video_channel = 0;
}

void TEngineOptions::ResetOutputSettings() {
  format_name.clear();
  standard_aspects = false;
  pgmyuv_compatibility_hack = false;
  // TakeStreamSettings is called only for its resets; the settings it returns are thrown away.
  streamid_map.fill(0);
  metadata.clear();
  for (TMediaKind kind : {mkVideo, mkAudio, mkSubtitle})
    TakeStreamSettings(kind, -1);
}

// ---- TCustomFFmpeg ------------------------------------------------------------------------

void TCustomFFmpeg::ResetOptions() {
  if (options_)
    options_->Reset();
  else
    options_ = std::make_unique<TEngineOptions>(MaxFiles());
  // The old store is freed before the new one is allocated, so there is never more than one set of
  // library contexts.
  ff_options_.reset();  // the old store goes first: only one set of contexts at a time
  ff_options_ = std::make_unique<TFFOptions>(options_->sws_flags);
  if (video_hooks_)
    video_hooks_->Clear();
  else
    video_hooks_ = std::make_unique<TVideoHooks>();
  SetVerbose(1);
}

// Takes a snapshot of the option state, a clone of the store, the hook count, the verbosity and
// the total duration. If AApply throws, all of them are put back and the exception is rethrown.
// Hooks are only truncated to the old count. If Clone throws, AApply never runs.
void TCustomFFmpeg::ApplyAtomically(const std::function<void()>& AApply) {
  TEngineOptions saved_options = *options_;
  std::unique_ptr<TFFOptions> saved_store = ff_options_->Clone();
  const int saved_hooks = video_hooks_->Count();
  const int saved_verbose = Verbose();
  const int64_t saved_duration = total_output_duration_;
  try {
    AApply();
  } catch (...) {
    *options_ = std::move(saved_options);
    ff_options_ = std::move(saved_store);
    video_hooks_->Truncate(saved_hooks);
    SetVerbose(saved_verbose);
    total_output_duration_ = saved_duration;
    throw;
  }
}

void TCustomFFmpeg::ApplyExtOptions(const std::string& AText, bool AIsInput) {
  // These names are skipped for inputs and outputs alike. Codec names and "s" are skipped only for
  // outputs: "VCodec=libx264" is ignored for an output but parsed for an input.
  static constexpr std::array<const char*, 8> kRecordLines = {
      "newvideo", "newaudio", "newsubtitle", "apre", "vpre", "spre", "vfilters", "vf"};
  static constexpr std::array<const char*, 4> kOutputDefaults = {"acodec", "vcodec", "scodec", "s"};
  auto listed = [](const auto& AList, const std::string& AName) {
    return std::any_of(AList.begin(), AList.end(), [&](const char* n) { return AName == n; });
  };
  for (const TOptionLine& line : OptionTextLines(AText)) {
    const std::string name = LowerCase(line.first);
    if (listed(kRecordLines, name) || (!AIsInput && listed(kOutputDefaults, name)))
      continue;
    // The name is lowercased and the value is passed on unchanged.
    ParseOption(name, line.second);
  }
}
