/*
 * Fills a TParameterSet from a format's preset values, resolves texts chosen in the option lists
 * into its fields, and turns the result into (column, text) cells for a file row. Loading always
 * starts from a reset set that keeps only the added file's name, and ApplyParameterSet also names
 * the output file. kOptionFields binds each option list, by its TOptionList value, to a resolver
 * writing one field and a getter reading it back as text. The change functions keep the row's
 * option code column in step with the choices.
 */
#include "presets/parameter_set.h"

#include <cstdint>
#include <limits>

#include "presets/option_code.h"

void ResetParameterSet(TParameterSet& AParams) {
  // The file name survives the reset; every other field returns to its default.
  std::string add_file = std::move(AParams.Video_AddFileName);
  AParams = TParameterSet{};
  AParams.Video_AddFileName = std::move(add_file);
}

namespace {

std::string Text(const char* AValue) { return AValue ? AValue : ""; }

// Texts that mean "keep the source's value" or "no video" in a list: they resolve to empty.
constexpr std::string_view kResolutionEmpty[] = {"保持原分辨率", "该格式无视频"};
constexpr std::string_view kFrameRateEmpty[] = {"保持原帧速率", "无视频"};
constexpr std::string_view kNoVideo = "无视频";
constexpr std::string_view kNoAudio = "无音频";
constexpr std::string_view kConstantQuality = "恒定质量";
// The formats that only change the container: the input's bitrate and sample rate are kept
// (the bitrate fields keep the set's value for what has to be encoded).
constexpr std::string_view kKeepBitrate = "保持原比特率";
constexpr std::string_view kKeepSampleRate = "保持原采样率";

// Maps a shown aspect choice to the value stored; two of the choices map to empty text.
struct TAspectText {
  std::string_view Shown;
  const char* Value;
};
constexpr TAspectText kAspectTexts[] = {
    {"保持原视频模式", ""},         {"普通视频4:3模式", "4:3"},     {"宽屏视频16:9模式", "16:9"},
    {"宽屏视频37:20模式", "37:20"}, {"宽屏视频47:20模式", "47:20"}, {"无视频", ""},
};

template <size_t N>
bool OneOf(std::string_view AText, const std::string_view (&AList)[N]) {
  for (auto t : AList)
    if (t == AText)
      return true;
  return false;
}

std::string_view TrimBlanks(std::string_view AText) {
  while (!AText.empty() && (AText.front() == ' ' || AText.front() == '\t'))
    AText.remove_prefix(1);
  while (!AText.empty() && (AText.back() == ' ' || AText.back() == '\t'))
    AText.remove_suffix(1);
  return AText;
}

bool ResolveResolution(TParameterSet& P, std::string_view T) {
  // Any other text is kept verbatim, such as a width-only "480*等比例" size that later becomes a
  // scaling filter.
  P.Video_FrameSize = OneOf(T, kResolutionEmpty) ? "" : std::string(T);
  return true;
}
bool ResolveFrameRate(TParameterSet& P, std::string_view T) {
  P.Video_FrameRate = OneOf(T, kFrameRateEmpty) ? "" : std::string(T);
  return true;
}
bool ResolveVideoBitrate(TParameterSet& P, std::string_view T) {
  // The keep text leaves the loaded bitrate. Constant quality is matched as a prefix, so any
  // suffix is accepted. Other text must parse as whole kbps; on failure the field is left
  // unchanged and false is returned.
  if (T == kKeepBitrate)
    return true;
  if (T == kNoVideo) {
    P.Video_VideoBitrate = kBitrateNoValue;
    return true;
  }
  if (T.substr(0, kConstantQuality.size()) == kConstantQuality) {
    P.Video_VideoBitrate = kBitrateConstantQuality;
    return true;
  }
  auto bitrate = ParseKbps(T, false);
  if (bitrate)
    P.Video_VideoBitrate = *bitrate;
  return bitrate.has_value();
}
bool ResolveSampleRate(TParameterSet& P, std::string_view T) {
  P.Video_AudioSampleRate = T == kNoAudio || T == kKeepSampleRate ? "" : std::string(T);
  return true;
}
bool ResolveAudioBitrate(TParameterSet& P, std::string_view T) {
  if (T == kKeepBitrate)
    return true;
  if (T == kNoAudio) {
    P.Video_AudioBitrate = kBitrateNoValue;
    return true;
  }
  auto bitrate = ParseKbps(T, true);
  if (bitrate)
    P.Video_AudioBitrate = *bitrate;
  return bitrate.has_value();
}
bool ResolveAspect(TParameterSet& P, std::string_view T) {
  for (const auto& a : kAspectTexts)
    if (a.Shown == T) {
      P.Video_FrameAspectRatio = a.Value;
      return true;
    }
  return false;
}

// How each option list reaches its field, indexed by TOptionList.
struct TOptionField {
  bool (*Resolve)(TParameterSet&, std::string_view);
  std::string (*Text)(const TParameterSet&);
};
// Rows follow the TOptionList values: resolution, video bitrate, frame rate, audio bitrate, sample
// rate, aspect. Reordering them would bind lists to the wrong fields.
constexpr TOptionField kOptionFields[kOptionListCount] = {
    {ResolveResolution, [](const TParameterSet& P) { return P.Video_FrameSize; }},
    {ResolveVideoBitrate,
     [](const TParameterSet& P) { return std::to_string(P.Video_VideoBitrate); }},
    {ResolveFrameRate, [](const TParameterSet& P) { return P.Video_FrameRate; }},
    {ResolveAudioBitrate,
     [](const TParameterSet& P) { return std::to_string(P.Video_AudioBitrate); }},
    {ResolveSampleRate, [](const TParameterSet& P) { return P.Video_AudioSampleRate; }},
    {ResolveAspect, [](const TParameterSet& P) { return P.Video_FrameAspectRatio; }},
};

// Each resolver writes a separate field, so this order covers every option list once and does not
// affect the result.
constexpr TOptionList kReadOrder[] = {olResolution, olFrameRate,    olVideoBitrate,
                                      olSampleRate, olAudioBitrate, olAspect};

bool ValidList(TOptionList AList) { return AList >= 0 && AList < kOptionListCount; }

}  // namespace

bool LoadParameterSet(TParameterSet& AParams, int ACategory, int AFormat) {
  // The reset happens before the lookup, so an unknown format still leaves a reset set and returns
  // false.
  ResetParameterSet(AParams);
  const TFormat* format = FindFormat(ACategory, AFormat);
  if (!format)
    return false;
  const TPresetValues& v = format->Values;
  AParams.Video_FileExt = Text(v.FileExt);
  AParams.Video_VideoCodec = Text(v.VideoCodec);
  AParams.Video_VideoTag = Text(v.VideoTag);
  AParams.Video_FrameSize = Text(v.FrameSize);
  AParams.Video_FrameRate = Text(v.FrameRate);
  AParams.Video_FrameAspectRatio = Text(v.FrameAspectRatio);
  AParams.Video_VideoBitrate = v.VideoBitrate;
  AParams.Video_AudioCodec = Text(v.AudioCodec);
  AParams.Video_AudioChannels = Text(v.AudioChannels);
  AParams.Video_AudioSampleRate = Text(v.AudioSampleRate);
  AParams.Video_AudioBitrate = v.AudioBitrate;
  AParams.Video_DisableVideo = v.DisableVideo;
  AParams.Video_TargetType = Text(v.TargetType);
  AParams.Video_NormType = Text(v.NormType);
  AParams.Video_FormatCode = FormatCode(ACategory, AFormat);
  return true;
}

bool ApplyParameterSet(TParameterSet& AParams, int ACategory, int AFormat,
                       const std::string& AOutputFolder, TOverwriteChoice AOverwrite,
                       const TNameTaken& ATaken) {
  if (!LoadParameterSet(AParams, ACategory, AFormat))
    return false;
  // Without a kept file name only the preset values are loaded; an empty result from
  // OutputFileName is stored as it is.
  if (!AParams.Video_AddFileName.empty())
    AParams.Video_OutPutFileName =
        OutputFileName(AOutputFolder, AParams.Video_AddFileName,
                       FormatExtension(ACategory, AFormat), AOverwrite, ATaken);
  return true;
}

std::optional<int32_t> ParseKbps(std::string_view AText, bool AAllowDecimals) {
  // The first "kbps" ends the number; text after it is ignored and blanks around the number are
  // trimmed. "1. kbps", ".5 kbps" and any decimal when AAllowDecimals is false all give nullopt.
  size_t unit = AText.find("kbps");
  if (unit == std::string_view::npos)
    return std::nullopt;
  std::string_view number = TrimBlanks(AText.substr(0, unit));
  size_t dot = number.find('.');
  std::string_view whole = number.substr(0, dot);
  std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
  if (dot != std::string_view::npos && (!AAllowDecimals || fraction.empty()))
    return std::nullopt;
  // At most nine whole digits keep value*1000 far inside int64_t, and the int32_t limit below
  // still rejects anything above 2147483.647 kbps.
  if (whole.empty() || whole.size() > 9)
    return std::nullopt;

  int64_t value = 0;  // in bit/s
  for (char c : whole) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + (c - '0');
  }
  value *= 1000;
  // Exact decimal arithmetic: the first three fraction digits are whole bit/s, the fourth rounds.
  int64_t scale = 100;
  // For "0.1235 kbps", 100 + 20 + 3 = 123 bit/s, and the fourth digit 5 rounds this up to 124.
  // Later digits are checked but ignored, and "128 kbps" gives 128000.
  for (size_t i = 0; i < fraction.size(); ++i) {
    char c = fraction[i];
    if (c < '0' || c > '9')
      return std::nullopt;
    if (i < 3) {
      value += (c - '0') * scale;
      scale /= 10;
    } else if (i == 3 && c >= '5') {
      value += 1;
    }
  }
  if (value > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(value);
}

bool ResolveOptionText(TParameterSet& AParams, TOptionList AList, std::string_view AText) {
  if (!ValidList(AList))
    return false;
  return kOptionFields[AList].Resolve(AParams, AText);
}

void ReadOptionChoices(TParameterSet& AParams, const TOptionTexts& ATexts) {
  // Results are ignored, so a text that does not resolve leaves its field as loaded; ATexts is
  // indexed by TOptionList.
  for (TOptionList list : kReadOrder)
    ResolveOptionText(AParams, list, ATexts[list]);
}

TColumnText OptionColumnText(const TParameterSet& AParams, TOptionList AList) {
  if (!ValidList(AList))
    return {};
  // The column comes from the list's info; bitrates are written as decimal text of the stored
  // value, sentinels included.
  return {OptionListInfo(AList).Column, kOptionFields[AList].Text(AParams)};
}

std::vector<TColumnText> ParameterColumnTexts(const TParameterSet& P) {
  // Same columns as WriteAddedRowColumns, but 22 to 24 are filled; "True" matches the exact
  // comparison UpdateOutputRecordFromColumns makes for column 22.
  return {
      {11, P.Video_VideoCodec},
      {12, P.Video_AudioCodec},
      {13, P.Video_AudioChannels},
      {14, P.Video_VideoTag},
      {15, P.Video_FileExt},
      {16, P.Video_FrameSize},
      {17, std::to_string(P.Video_VideoBitrate)},
      {18, P.Video_FrameRate},
      {19, std::to_string(P.Video_AudioBitrate)},
      {20, P.Video_AudioSampleRate},
      {21, P.Video_FrameAspectRatio},
      {22, P.Video_DisableVideo ? "True" : "False"},
      {23, P.Video_TargetType},
      {24, P.Video_NormType},
  };
}

std::vector<TColumnText> FormatChangeColumnTexts(const TParameterSet& AParams, int ACategory,
                                                 int AFormat, std::string_view ARowOutputName) {
  // An unknown format gives no cells. Otherwise column 3 takes the new extension, 9 the format
  // code, 10 the code of the format's default indexes, then one cell per option list from AParams.
  auto defaults = DefaultOptionIndexes(ACategory, AFormat);
  if (!defaults)
    return {};
  std::vector<TColumnText> cells = {
      {3, ReplaceFileExt(ARowOutputName, FormatExtension(ACategory, AFormat))},
      {9, std::to_string(FormatCode(ACategory, AFormat))},
      {10, EncodeOptionCode(*defaults)},
  };
  for (int list = 0; list < kOptionListCount; ++list)
    cells.push_back(OptionColumnText(AParams, static_cast<TOptionList>(list)));
  return cells;
}

std::vector<TColumnText> ApplyOptionChange(TParameterSet& AParams, TOptionList AList, int AIndex,
                                           std::string_view AText,
                                           std::string_view ARowOptionCode) {
  if (!ValidList(AList))
    return {};
  std::vector<TColumnText> cells;
  std::string code(ARowOptionCode);
  // The code cell is sent only when the row's code decodes. The option's own cell is sent even
  // when AText does not resolve, and then shows the field's unchanged value.
  if (SetOptionCodePair(code, AList, AIndex))
    cells.push_back({10, code});
  ResolveOptionText(AParams, AList, AText);
  cells.push_back(OptionColumnText(AParams, AList));
  return cells;
}
