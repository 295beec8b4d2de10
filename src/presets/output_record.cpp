/*
 * Moves output settings between a parameter set, a file row's text columns 11 to 24 and the
 * TOutputOptions record. FillOutputRecord copies the set into the record, and WriteAddedRowColumns
 * stores the record as row text. UpdateOutputRecordFromColumns reads those columns back and then
 * finishes with ApplyFormatSettings, which lets the row's format rewrite filters, extra options,
 * audio and bitrate. Both directions use the same column numbers, so they must agree on them.
 */
#include "presets/output_record.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace {

int Int(const std::string& AText) { return std::atoi(AText.c_str()); }

TOptionTargetType TargetOf(const std::string& AText) {
  // Exact lower-case match; any other text, including empty, gives ttIgnore.
  return AText == "vcd" ? ttVCD : AText == "svcd" ? ttSVCD : AText == "dvd" ? ttDVD : ttIgnore;
}

TOptionNormType NormOf(const std::string& AText) {
  return AText == "PAL" ? ntPAL : AText == "NTSC" ? ntNTSC : ntAuto;
}

std::string Text(const char* AText) { return AText ? AText : ""; }

// The width of a width-only size "480*等比例"; nullopt for any other text.
std::optional<int> ProportionalWidth(std::string_view ASize) {
  // For example "480*等比例" gives 480, while the suffix alone, trailing non-digits, zero, negative
  // or out-of-range widths give nullopt.
  constexpr std::string_view kProportional = "*等比例";
  if (ASize.size() <= kProportional.size() ||
      ASize.substr(ASize.size() - kProportional.size()) != kProportional)
    return std::nullopt;
  const std::string_view digits = ASize.substr(0, ASize.size() - kProportional.size());
  int width = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), width);
  if (ec != std::errc() || ptr != digits.data() + digits.size() || width <= 0)
    return std::nullopt;
  return width;
}

// Only libx264 is handed a built-in preset.
std::string VideoPresetOf(const std::string& ACodec, std::optional<TFormatRef> AFormat,
                          const std::string& AFrameSize) {
  return ACodec == "libx264" ? X264PresetOf(AFormat, AFrameSize) : "";
}

}  // namespace

void FillOutputRecord(const TParameterSet& p, TOutputOptions& oo) {
  if (!p.Video_VideoCodec.empty()) {
    oo.VideoCodec = p.Video_VideoCodec;
    oo.VideoPreset =
        VideoPresetOf(p.Video_VideoCodec, DecodeFormatCode(p.Video_FormatCode), p.Video_FrameSize);
  }
  // Empty fields and "AUTO" keep the record's value, but DisableVideo and NormType are always
  // overwritten, so an empty norm text resets NormType to ntAuto.
  if (!p.Video_AudioCodec.empty() && p.Video_AudioCodec != "AUTO")
    oo.AudioCodec = p.Video_AudioCodec;
  if (!p.Video_FrameRate.empty())
    oo.FrameRate = p.Video_FrameRate;
  if (!p.Video_FrameSize.empty())
    oo.FrameSize = p.Video_FrameSize;
  if (!p.Video_FrameAspectRatio.empty())
    oo.FrameAspectRatio = p.Video_FrameAspectRatio;
  if (!p.Video_FileFormat.empty())
    oo.FileFormat = p.Video_FileFormat;
  if (!p.Video_VideoFilters.empty())
    oo.VideoFilters = p.Video_VideoFilters;
  if (!p.Video_VideoTag.empty())
    oo.VideoTag = p.Video_VideoTag;
  oo.DisableVideo = p.Video_DisableVideo;
  if (!p.Video_AudioChannels.empty())
    oo.AudioChannels = Int(p.Video_AudioChannels);
  if (!p.Video_AudioSampleRate.empty() && p.Video_AudioSampleRate != "AUTO")
    oo.AudioSampleRate = Int(p.Video_AudioSampleRate);
  if (!p.Video_TargetType.empty())
    oo.TargetType = TargetOf(p.Video_TargetType);
  oo.NormType = NormOf(p.Video_NormType);
  oo.AudioVolume = p.Video_AudioVolume == "256" ? 256 : Int(p.Video_AudioVolume);
  if (p.Video_AudioBitrate != -1000 && p.Video_AudioBitrate != -2000)
    oo.AudioBitrate = p.Video_AudioBitrate;
  if (p.Video_VideoBitrate != -1000)
    oo.VideoBitrate = p.Video_VideoBitrate;
}

// Columns 22 to 24 are left empty, so a later UpdateOutputRecordFromColumns reads DisableVideo as
// false, keeps TargetType and sets NormType to ntAuto.
void WriteAddedRowColumns(const TOutputOptions& oo, TRowTexts& row) {
  row[11] = oo.VideoCodec;
  row[12] = oo.AudioCodec;
  row[13] = std::to_string(oo.AudioChannels);
  row[14] = oo.VideoTag;
  row[15] = oo.FileExt;
  row[16] = oo.FrameSize;
  row[17] = std::to_string(oo.VideoBitrate);
  row[18] = oo.FrameRate;
  row[19] = std::to_string(oo.AudioBitrate);
  row[20] = std::to_string(oo.AudioSampleRate);
  row[21] = oo.FrameAspectRatio;
  row[22].clear();
  row[23].clear();
  row[24].clear();
}

void UpdateOutputRecordFromColumns(const TRowTexts& c, TOutputOptions& oo) {
  const std::string& videoCodec = c[11];
  if (!videoCodec.empty()) {
    oo.VideoCodec = videoCodec;
    // The preset's frame size comes from column 16, or, when that is empty, from the record as it
    // stood before column 16 is copied below.
    oo.VideoPreset =
        VideoPresetOf(videoCodec, DecodeFormatCode(c[9]), !c[16].empty() ? c[16] : oo.FrameSize);
  }
  if (!c[12].empty() && c[12] != "AUTO")
    oo.AudioCodec = c[12];
  if (!c[13].empty())
    oo.AudioChannels = Int(c[13]);
  // VideoTag is always reassigned: it is cleared for libx264 rows and for an empty column.
  oo.VideoTag = !c[14].empty() && videoCodec != "libx264" ? c[14] : std::string();
  if (!c[15].empty())
    oo.FileExt = c[15];
  if (!c[16].empty())
    oo.FrameSize = c[16];
  if (!c[17].empty())
    oo.VideoBitrate = Int(c[17]);
  if (!c[18].empty())
    oo.FrameRate = c[18];
  // Column 19 has no empty check, so empty text gives AudioBitrate 0 through atoi.
  if (c[19] != "-1000" && c[19] != "-2000")
    oo.AudioBitrate = Int(c[19]);
  if (!c[20].empty() && c[20] != "AUTO")
    oo.AudioSampleRate = Int(c[20]);
  if (!c[21].empty())
    oo.FrameAspectRatio = c[21];
  oo.DisableVideo = c[22] == "True";
  if (!c[23].empty())
    oo.TargetType = TargetOf(c[23]);
  oo.NormType = NormOf(c[24]);
  // Runs last because it reads the VideoBitrate and FrameSize just taken from the columns and may
  // change both.
  ApplyFormatSettings(DecodeFormatCode(c[9]), oo);
}

void ApplyFormatSettings(std::optional<TFormatRef> AFormat, TOutputOptions& oo) {
  const TFormat* format = AFormat ? FindFormat(AFormat->Category, AFormat->Format) : nullptr;
  if (!format)
    return;
  // A known format clears the three fields first, so a format without Settings leaves them empty
  // and audio enabled.
  oo.ExtOptions.clear();
  oo.VideoFilters.clear();
  oo.DisableAudio = false;
  const TFormatSettings* s = format->Settings;
  if (!s)
    return;
  std::string options = Text(s->EncoderOptions);
  // With encoder options "a" and quality options "b" this yields "a\nb"; the bitrate becomes
  // kBitrateNotSet even when there are no quality options.
  if (oo.VideoBitrate == kBitrateConstantQuality) {
    if (s->QualityOptions)
      options += (options.empty() ? "" : "\n") + Text(s->QualityOptions);
    oo.VideoBitrate = kBitrateNotSet;
  }
  oo.ExtOptions = options;
  std::string filters;
  if (auto width = ProportionalWidth(oo.FrameSize)) {
    // The -2 lets the scale filter pick an even height that keeps the aspect ratio, and FrameSize
    // is cleared so the width-only text is not also passed on as a size. For example, "480*等比例"
    // with format filters "x" gives "scale=480:-2:flags=lanczos,x".
    filters = "scale=" + std::to_string(*width) + ":-2:flags=lanczos";
    oo.FrameSize.clear();
  }
  if (s->VideoFilters)
    filters += (filters.empty() ? "" : ",") + Text(s->VideoFilters);
  oo.VideoFilters = filters;
  oo.DisableAudio = s->NoAudio;
}
