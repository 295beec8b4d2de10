/*
 * Answers questions about the preset table returned by Categories(), addressed by a category index
 * and a format index within it. It derives a format's file extension from the end of its display
 * text and lists the encoders a format needs that are not available. It packs a category and
 * format pair into one integer code and unpacks it, with a text overload for parsed input. It also
 * picks an x264 preset name for a format.
 */
#include "presets/catalogue.h"

#include <charconv>

#include "media/engine/encoder_names.h"

std::span<const TFormat> FormatsOf(int ACategory) {
  if (ACategory < 0 || ACategory >= kCategoryCount)
    return {};
  return Categories()[ACategory].Formats;
}

const TFormat* FindFormat(int ACategory, int AFormat) {
  auto formats = FormatsOf(ACategory);
  if (AFormat < 0 || AFormat >= static_cast<int>(formats.size()))
    return nullptr;
  return &formats[AFormat];
}

int FormatImageIndex(int AFormat) { return AFormat % 2 == 0 ? 0 : 1; }

bool IsAudioCategory(int ACategory) { return ACategory == kAudioCategory; }

bool FormatHasVideo(const TFormat& AFormat) { return !AFormat.Values.DisableVideo; }

bool FormatHasAudio(const TFormat& AFormat) {
  // A format without Settings counts as having audio.
  return !(AFormat.Settings && AFormat.Settings->NoAudio);
}

std::vector<std::string> MissingEncoders(int ACategory, int AFormat,
                                         const THasEncoder& AHasEncoder) {
  std::vector<std::string> missing;
  const TFormat* format = FindFormat(ACategory, AFormat);
  // Formats without Settings, and unknown indexes, report nothing missing.
  if (!format || !format->Settings)
    return missing;
  for (const char* name : {format->Values.VideoCodec, format->Values.AudioCodec}) {
    if (!name)
      continue;
    // Without a callback, a codec counts as present when ResolveEncoderName gives a non-empty
    // name.
    const bool has = AHasEncoder ? AHasEncoder(name) : !ResolveEncoderName(name).Name.empty();
    if (!has)
      missing.emplace_back(name);
  }
  return missing;
}

namespace {

// Byte offset where the code point that ends before APos starts (UTF-8 continuation bytes
// are 10xxxxxx).
size_t PrevCodePoint(std::string_view AText, size_t APos) {
  // At position 0 this returns 0, which callers treat as running out of text.
  while (APos > 0) {
    --APos;
    if ((static_cast<unsigned char>(AText[APos]) & 0xC0) != 0x80)
      break;
  }
  return APos;
}

struct TExtensionException {
  std::string_view Tail;
  const char* Extension;
};
constexpr TExtensionException kExtensionExceptions[] = {
    {"flac", ".flac"}, {"aiff", ".aiff"}, {"*.rm", ".rm"}, {"*.ra", ".ra"},
    {"opus", ".opus"}, {"webm", ".webm"}, {"*.ts", ".ts"}};

}  // namespace

// The tail is the four code points before the final one, which is dropped. For example, "MP4
// (*.mp4)" gives ".mp4". Five-letter extensions such as "(*.flac)" give the tail "flac", and
// "(*.ts)" gives "*.ts", so the table maps these to real extensions. Text shorter than five code
// points gives an empty string.
std::string ExtensionFromDisplayText(std::string_view ADisplayText) {
  // Walk back over the last character, then four more.
  size_t end = PrevCodePoint(ADisplayText, ADisplayText.size());
  if (end == 0)
    return {};
  size_t start = end;
  for (int i = 0; i < 4; ++i) {
    if (start == 0)
      return {};
    start = PrevCodePoint(ADisplayText, start);
  }
  std::string_view tail = ADisplayText.substr(start, end - start);
  for (const auto& e : kExtensionExceptions)
    if (tail == e.Tail)
      return e.Extension;
  return std::string(tail);
}

std::string FormatExtension(int ACategory, int AFormat) {
  const TFormat* format = FindFormat(ACategory, AFormat);
  return format ? ExtensionFromDisplayText(format->DisplayText) : std::string();
}

bool RemuxFormat(std::optional<TFormatRef> AFormat) {
  const TFormat* format = AFormat ? FindFormat(AFormat->Category, AFormat->Format) : nullptr;
  return format && format->Settings && format->Settings->Remux;
}

std::optional<TFormatRef> RemuxFormatOf(std::string_view AName) {
  if (AName.empty())
    return std::nullopt;
  for (int c = 0; c < kCategoryCount; ++c)
    for (int f = 0; f < static_cast<int>(FormatsOf(c).size()); ++f)
      if (RemuxFormat(TFormatRef{c, f}) && FormatExtension(c, f) == "." + std::string(AName))
        return TFormatRef{c, f};
  return std::nullopt;
}

// Category 1, format 3 gives 203; decoding 203 gives back category 1, format 3.
int FormatCode(int ACategory, int AFormat) { return 100 * (ACategory + 1) + AFormat; }

std::optional<TFormatRef> DecodeFormatCode(int ACode) {
  if (ACode < 0)
    return std::nullopt;
  // Codes below 100 yield category -1, which FindFormat rejects.
  TFormatRef ref{ACode / 100 - 1, ACode - 100 * (ACode / 100)};
  if (!FindFormat(ref.Category, ref.Format))
    return std::nullopt;
  return ref;
}

const char* X264PresetOf(std::optional<TFormatRef> AFormat, std::string_view AFrameSize) {
  const TFormat* format = AFormat ? FindFormat(AFormat->Category, AFormat->Format) : nullptr;
  if (format && format->Settings)
    return "";
  if (!AFormat || AFormat->Category != kIpodCategory)
    return "libx264-default";
  int width = 0;
  // Only the leading digits are read, so "320x240" gives 320 and ipod320, while "640x480" or
  // unparsable text gives ipod640.
  auto [ptr, ec] = std::from_chars(AFrameSize.data(), AFrameSize.data() + AFrameSize.size(), width);
  const bool known = ec == std::errc() && ptr != AFrameSize.data() && width > 0;
  return known && width <= 320 ? "libx264-ipod320" : "libx264-ipod640";
}

bool HardwareEncodingAllowed(std::optional<TFormatRef> AFormat) {
  return !AFormat || AFormat->Category != kIpodCategory;
}

std::optional<TFormatRef> DecodeFormatCode(std::string_view ACodeText) {
  int code = 0;
  const char* first = ACodeText.data();
  const char* last = first + ACodeText.size();
  // This rejects a leading minus sign, and from_chars fails on overflow, so neither reaches
  // decoding.
  if (ACodeText.empty() || ACodeText.front() < '0' || ACodeText.front() > '9')
    return std::nullopt;
  auto [ptr, ec] = std::from_chars(first, last, code);
  if (ec != std::errc() || ptr != last)
    return std::nullopt;
  return DecodeFormatCode(code);
}
