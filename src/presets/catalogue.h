// The output preset catalogue: four categories of formats, the six option lists each format
// offers with their defaults, and each format's encoder parameter values. All of it is constant
// data (catalogue_data.cpp); the functions here only look it up. No toolkit, no state.
#pragma once

// Marks a text of the catalogue that the window shows in the interface's language; the text
// itself is what the catalogue holds and compares (translations are looked up by it under the
// context "Catalogue").
#define CATALOGUE_TEXT(context, text) text

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The six option lists of the window, in the order the window fills them. The enum value is the
// index into per-list arrays (TOptionAssignment, TOptionTexts, TOptionIndexes).
enum TOptionList {
  olResolution,    // bsSkinComboBox1
  olVideoBitrate,  // bsSkinComboBox2
  olFrameRate,     // bsSkinComboBox9
  olAudioBitrate,  // bsSkinComboBox3
  olSampleRate,    // bsSkinComboBox10
  olAspect,        // bsSkinComboBox4
};
inline constexpr int kOptionListCount = 6;

// Orders in which the window walks the option lists.
inline constexpr std::array<TOptionList, 6> kOptionClearOrder = {
    olResolution, olVideoBitrate, olAudioBitrate, olAspect, olFrameRate, olSampleRate};
inline constexpr std::array<TOptionList, 6> kOptionFillOrder = {
    olResolution, olVideoBitrate, olFrameRate, olAudioBitrate, olSampleRate, olAspect};
// Lists disabled, in this order, after filling them for an audio format.
inline constexpr std::array<TOptionList, 4> kAudioDisableOrder = {olResolution, olVideoBitrate,
                                                                  olAspect, olFrameRate};
// Order of the six two-digit pairs in an option code.
inline constexpr std::array<TOptionList, 6> kOptionCodeOrder = {
    olResolution, olVideoBitrate, olAudioBitrate, olAspect, olFrameRate, olSampleRate};

struct TOptionListInfo {
  const char* Label;        // caption in front of the list, e.g. "视频分辨率："
  const char* ControlName;  // the window's name for the list, e.g. "bsSkinComboBox1"
  int Column;               // file-list column that holds the list's resolved value
};
// Indexed by TOptionList.
const TOptionListInfo& OptionListInfo(TOptionList AList);

// The item lists the option lists are filled from.
// R6-R8, VB7-VB9, FR4, AB4-AB5 and SR3-SR4 show the fixed values of the disc standards (PAL
// norm): DVD, SVCD and VCD take them whatever a list would offer. The lists after them belong
// to the formats of "新一代格式".
enum TItemList {
  ilR0,
  ilR1,
  ilR2,
  ilR3,
  ilR4,
  ilR5,
  ilR6,   // DVD
  ilR7,   // SVCD
  ilR8,   // VCD
  ilR9,   // 新一代格式: up to 3840x2160
  ilR10,  // GIF: widths, the height keeps the picture's proportions
  ilVB0,
  ilVB1,
  ilVB2,
  ilVB3,
  ilVB4,
  ilVB5,
  ilVB6,
  ilVB7,   // DVD
  ilVB8,   // SVCD
  ilVB9,   // VCD
  ilVB10,  // H.265: constant quality, then bitrates up to 20000 kbps
  ilVB11,  // AV1
  ilVB12,  // VP9
  ilVB13,  // H.264 1080P: bitrates up to 20000 kbps
  ilVB14,  // GIF: no bitrate
  ilFR0,
  ilFR1,
  ilFR2,
  ilFR3,
  ilFR4,  // the PAL discs
  ilFR5,  // 新一代格式: up to 60 frames a second
  ilFR6,  // GIF
  ilAB0,
  ilAB1,
  ilAB2,
  ilAB3,
  ilAB4,  // DVD
  ilAB5,  // SVCD and VCD
  ilAB6,  // Opus 32 to 256 kbps
  ilAB7,  // AAC of 新一代格式
  ilAB8,  // no sound
  ilSR0,
  ilSR1,
  ilSR2,
  ilSR3,  // DVD
  ilSR4,  // SVCD and VCD
  ilSR5,  // AAC of 新一代格式
  ilSR6,  // Opus
  ilSR7,  // no sound
  ilAS0,
  ilAS1,
  ilAS2,
  ilAS3,  // GIF, and the formats that only change the container
  // The formats that only change the container: every list keeps the input's value.
  ilR11,
  ilVB15,
  ilFR7,
  ilAB9,
  ilSR8,
};
inline constexpr int kItemListCount = ilSR8 + 1;

// The entries of an item list, in order (UTF-8).
std::span<const char* const> ItemListItems(TItemList AList);
// "R0", "VB3", ... for messages and tests.
const char* ItemListName(TItemList AList);

// Which item list an option list shows for a format, and the entry selected by default.
struct TListChoice {
  TItemList List;
  int DefaultIndex;
};
using TOptionAssignment = std::array<TListChoice, kOptionListCount>;  // indexed by TOptionList

// A format's fixed encoder parameter values. Null pointers stand for the empty text. The
// output extension is not stored: it always follows from the display text.
struct TPresetValues {
  const char* FileExt;
  const char* VideoCodec;
  const char* VideoTag;
  const char* FrameSize;
  const char* FrameRate;
  const char* FrameAspectRatio;
  int32_t VideoBitrate;  // bit/s; -1 not set, -1000 no value, -3000 constant quality
  const char* AudioCodec;
  const char* AudioChannels;
  const char* AudioSampleRate;
  int32_t AudioBitrate;  // bit/s; -1 not set, -1000 no value
  bool DisableVideo;
  const char* TargetType;
  const char* NormType;
};

// What a format of "新一代格式" hands the engine beyond its parameter values: the settings
// each encoder's own documentation recommends. Null texts stand for none.
struct TFormatSettings {
  const char* EncoderOptions;  // option lines ("preset=medium"), LF-separated: ExtOptions
  const char* QualityOptions;  // added when the constant-quality entry ("恒定质量(CRF 28)") of
                               // the video bitrate list is chosen
  const char* VideoFilters;    // after the scaling to a width-only size ("480*等比例")
  bool NoAudio;                // the output has no sound stream
  // Only the container changes: every stream the container holds is copied as it is, the
  // others are encoded with the parameter values (the container's usual codecs).
  bool Remux = false;
};

struct TFormat {
  const char* DisplayText;  // ends with the output file pattern, e.g. "(*.mp3)"
  TOptionAssignment Options;
  TPresetValues Values;
  const TFormatSettings* Settings = nullptr;  // the formats of the four classic categories: none
};

struct TCategory {
  const char* DisplayText;
  int ImageIndex;  // into the category image list
  std::span<const TFormat> Formats;
};

// The four classic categories, then "新一代格式" with today's formats (codes 500 and up).
inline constexpr int kCategoryCount = 5;
inline constexpr int kClassicCategoryCount = 4;
// The category whose formats have no video: the window disables the video lists for them.
inline constexpr int kAudioCategory = 0;
// The category of formats made for the iPod.
inline constexpr int kIpodCategory = 3;
inline constexpr int kModernCategory = 4;

std::span<const TCategory> Categories();
// The formats of a category in list order; empty for an index outside the catalogue.
std::span<const TFormat> FormatsOf(int ACategory);
// nullptr when the pair names no format.
const TFormat* FindFormat(int ACategory, int AFormat);
// Image index of the format at list position AFormat: the list alternates two pictures.
int FormatImageIndex(int AFormat);
bool IsAudioCategory(int ACategory);
// Whether a format's output has a picture (not so for the audio formats and Opus) and sound
// (not so for GIF). The window disables the lists of what an output lacks.
bool FormatHasVideo(const TFormat& AFormat);
bool FormatHasAudio(const TFormat& AFormat);
// Lists disabled, in this order, after filling them for a format without sound.
inline constexpr std::array<TOptionList, 2> kNoAudioDisableOrder = {olAudioBitrate, olSampleRate};

// Whether the installed libraries have the encoder called AName.
using THasEncoder = std::function<bool(const std::string& AName)>;
// The encoders of a format of "新一代格式" that the libraries lack, checked with AHasEncoder
// (empty: the installed libraries). Those formats cannot convert and the window greys them
// out. The formats of the classic categories are not checked: a missing encoder fails their
// add as it always did.
std::vector<std::string> MissingEncoders(int ACategory, int AFormat,
                                         const THasEncoder& AHasEncoder = {});

// Output extension taken from a display text: the four characters just before the last one;
// "flac", "aiff", "*.rm" and "*.ra" become ".flac", ".aiff", ".rm" and ".ra", and "opus" and
// "webm" (of 新一代格式) ".opus" and ".webm"; anything else is the extension as it stands
// (".mp3"). Characters are counted as code points of UTF-8 text;
// a text of fewer than five characters gives the empty text.
std::string ExtensionFromDisplayText(std::string_view ADisplayText);
// The extension of a catalogue format; empty when the pair names no format.
std::string FormatExtension(int ACategory, int AFormat);

// Format code stored with a file row: 100 * (category + 1) + format.
int FormatCode(int ACategory, int AFormat);
struct TFormatRef {
  int Category;
  int Format;
};
// Splits a code into category = code div 100 - 1 and format = code - 100 * (code div 100).
// nullopt unless the result names a catalogue format.
std::optional<TFormatRef> DecodeFormatCode(int ACode);
// The same for the code as a row stores it: decimal digits only, nothing around them.
std::optional<TFormatRef> DecodeFormatCode(std::string_view ACodeText);

// The built-in preset a row whose video encoder is libx264 converts with. The iPods play only
// H.264 Baseline, at level 1.3 up to 320x240 and 3.0 up to 640x480: rows of the iPod category
// take "libx264-ipod320" for a picture at most 320 wide and "libx264-ipod640" otherwise (also
// when the size is the source's). The rows of 新一代格式 take none: their settings name
// x264's own preset. Every other row takes "libx264-default". AFrameSize is the row's size as
// the resolution list gives it ("320*240", empty for the source's).
const char* X264PresetOf(std::optional<TFormatRef> AFormat, std::string_view AFrameSize);

// Whether the format only changes the container (its streams copied where it holds them).
bool RemuxFormat(std::optional<TFormatRef> AFormat);
// The format that only changes the container to AName ("mp4", "mkv", "mov", "ts"), or nullopt.
std::optional<TFormatRef> RemuxFormatOf(std::string_view AName);

// Whether a row of the format may take a hardware encoder when the options dialog prefers
// them. Not the iPod rows: their presets guarantee the Baseline profile the iPods need.
bool HardwareEncodingAllowed(std::optional<TFormatRef> AFormat);
