// The catalogue's tables, written once. Everything else reads them through catalogue.h.
#include "presets/catalogue.h"

namespace {

// ---- Item lists -------------------------------------------------------------------------------

constexpr const char* kR0[] = {CATALOGUE_TEXT("Catalogue", "该格式无视频")};
// "1920*1200" stands twice on purpose: stored option codes count both entries.
constexpr const char* kR1[] = {CATALOGUE_TEXT("Catalogue", "保持原分辨率"),
                               "128*96",
                               "176*144",
                               "240*176",
                               "320*240",
                               "352*240",
                               "352*288",
                               "384*288",
                               "480*480",
                               "480*576",
                               "640*368",
                               "640*480",
                               "704*480",
                               "704*576",
                               "720*480",
                               "720*576",
                               "800*600",
                               "852*480",
                               "1024*768",
                               "1280*720",
                               "1280*1024",
                               "1600*1024",
                               "1600*1200",
                               "1920*1080",
                               "1920*1200",
                               "1920*1200",
                               "2048*1536",
                               "2560*1600"};
// Has no "keep the source's size" entry, so a format using it always sets a size. 3GP preselects
// entry 4, "176*144", which matches its FrameSize value.
constexpr const char* kR2[] = {"112*96",  "128*96",  "160*112", "160*120", "176*144", "192*144",
                               "208*176", "220*176", "320*208", "320*224", "320*240"};
// The same entries as R1 up to "1024*768", without the repeated larger sizes. The MP4-player
// format preselects entry 4, "320*240", which matches its FrameSize.
constexpr const char* kR3[] = {CATALOGUE_TEXT("Catalogue", "保持原分辨率"),
                               "128*96",
                               "176*144",
                               "240*176",
                               "320*240",
                               "352*240",
                               "352*288",
                               "384*288",
                               "480*480",
                               "480*576",
                               "640*368",
                               "640*480",
                               "704*480",
                               "704*576",
                               "720*480",
                               "720*576",
                               "800*600",
                               "852*480",
                               "1024*768"};
// The iPod sizes, with no "keep" entry. The iPod rows preselect entry 3, "320*240", or entry 6,
// "640*480". These index values shift if an entry is inserted before them.
constexpr const char* kR4[] = {"128*96",  "176*144", "160*120", "320*240",
                               "352*288", "368*208", "640*480"};
// The iPod touch sizes. Entry 3 is "320*240", 6 is "480*320", 9 is "640*272" and 11 is "640*480".
// The iPod touch rows preselect these by index, so inserting an entry silently moves their
// defaults.
constexpr const char* kR5[] = {"128*96",  "176*144", "160*120", "320*240", "352*288", "368*208",
                               "480*320", "480*368", "512*384", "640*272", "640*353", "640*480"};
// The disc standards' picture sizes in the PAL norm: DVD, SVCD, VCD.
constexpr const char* kR6[] = {"720*576"};
// Single-entry lists: DefaultIndex 0 is the only valid choice for the disc formats.
constexpr const char* kR7[] = {"480*576"};
// A list of one entry leaves the user nothing to change, so the disc standard's value shows
// through whatever the window does with the list.
constexpr const char* kR8[] = {"352*288"};
// 新一代格式: up to 4K; GIF: widths whose height keeps the picture's proportions.
constexpr const char* kR9[] = {CATALOGUE_TEXT("Catalogue", "保持原分辨率"),
                               "640*360",
                               "854*480",
                               "1280*720",
                               "1920*1080",
                               "2560*1440",
                               "3840*2160"};
// Every entry is a translatable text because the width-only entries carry Chinese words. Entry n >
// 0 gives a width and leaves the height to follow the picture. GIF preselects entry 3, "480*等比例",
// which the settings' VideoFilters then follow.
constexpr const char* kR10[] = {
    CATALOGUE_TEXT("Catalogue", "保持原分辨率"), CATALOGUE_TEXT("Catalogue", "240*等比例"),
    CATALOGUE_TEXT("Catalogue", "320*等比例"),   CATALOGUE_TEXT("Catalogue", "480*等比例"),
    CATALOGUE_TEXT("Catalogue", "640*等比例"),   CATALOGUE_TEXT("Catalogue", "800*等比例")};

// Shown in the video bitrate list of every format without video (the audio category and Opus). Its
// text is the same as FR0's and AS0's.
constexpr const char* kVB0[] = {CATALOGUE_TEXT("Catalogue", "无视频")};
// Video bitrates of most common video formats. Entry 3 is "816 kbps", which matches the 816000
// bit/s these rows store. Entry 4 is "1200 kbps", which MKV preselects alongside its 1200000.
constexpr const char* kVB1[] = {"128 kbps",  "288 kbps",  "528 kbps",  "816 kbps",
                                "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps"};
// VB1 with "768 kbps" inserted at entry 3. Every later entry sits one index higher than in VB1, so
// a stored index means a different rate here.
constexpr const char* kVB2[] = {"128 kbps",  "288 kbps",  "528 kbps",  "768 kbps", "816 kbps",
                                "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps"};
// VB1 with "1000 kbps" inserted at entry 4. DivX and XviD preselect that entry.
constexpr const char* kVB3[] = {"128 kbps",  "288 kbps",  "528 kbps",  "816 kbps", "1000 kbps",
                                "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps"};
// Low rates for the 3GP format. Entry 9 is "128 kbps", which matches 3GP's VideoBitrate of 128000.
constexpr const char* kVB4[] = {"8 kbps",   "16 kbps",  "24 kbps",  "32 kbps",  "48 kbps",
                                "56 kbps",  "64 kbps",  "80 kbps",  "96 kbps",  "128 kbps",
                                "160 kbps", "192 kbps", "256 kbps", "320 kbps", "384 kbps"};
// VB1 with "600 kbps" inserted at entry 3. It is used only by WMV.
constexpr const char* kVB5[] = {"128 kbps",  "288 kbps",  "528 kbps",  "600 kbps", "816 kbps",
                                "1200 kbps", "1600 kbps", "1800 kbps", "2000 kbps"};
// The iPod rows' video bitrates, from 192 to 2000 kbps. Entry 2 is "600 kbps", 3 is "768 kbps", 4
// is "1000 kbps" and 5 is "1200 kbps".
constexpr const char* kVB6[] = {"192 kbps",  "384 kbps",  "600 kbps",  "768 kbps", "1000 kbps",
                                "1200 kbps", "1500 kbps", "1800 kbps", "2000 kbps"};
// The disc targets' video bitrates: DVD, SVCD, VCD.
constexpr const char* kVB7[] = {"6000 kbps"};
// The disc standards' fixed rates, each a one-entry list, so the index is always 0.
constexpr const char* kVB8[] = {"2040 kbps"};
// The rate shown for VCD. That format itself stores -1000 (no value) and leaves the rate to the
// engine's "vcd" target.
constexpr const char* kVB9[] = {"1150 kbps"};
// 新一代格式: each encoder's constant quality first, then bitrates up to 20000 kbps.
#define VARNOSK_MODERN_BITRATES                                                              \
  "500 kbps", "1000 kbps", "2000 kbps", "4000 kbps", "6000 kbps", "8000 kbps", "10000 kbps", \
      "15000 kbps", "20000 kbps"
// Entry 0 is the constant-quality choice, and entries 1 to 9 are the shared bitrates. The CRF
// number in the label must match the "crf=" line of the format's QualityOptions (kX265 gives
// "crf=28"). The label is the text the header says selects QualityOptions.
constexpr const char* kVB10[] = {CATALOGUE_TEXT("Catalogue", "恒定质量(CRF 28)"),
                                 VARNOSK_MODERN_BITRATES};  // x265
// Its CRF 32 matches kSvtAv1's QualityOptions. Both AV1 formats, MP4 and WebM, use this list.
constexpr const char* kVB11[] = {CATALOGUE_TEXT("Catalogue", "恒定质量(CRF 32)"),
                                 VARNOSK_MODERN_BITRATES};  // SVT-AV1
// Its CRF 31 matches kVp9's QualityOptions.
constexpr const char* kVB12[] = {CATALOGUE_TEXT("Catalogue", "恒定质量(CRF 31)"),
                                 VARNOSK_MODERN_BITRATES};  // libvpx VP9
// Has no constant-quality entry, which matches kX264 having no QualityOptions. Entry 5 is "8000
// kbps", the 1080P format's default and its stored 8000000.
constexpr const char* kVB13[] = {VARNOSK_MODERN_BITRATES};  // x264
#undef VARNOSK_MODERN_BITRATES
// GIF has no bitrate: this entry names the palette instead. The format stores -1000, meaning no
// value.
constexpr const char* kVB14[] = {
    CATALOGUE_TEXT("Catalogue", "256色调色板")};  // GIF: a palette, no bitrate

// The frame rate list of formats without video.
constexpr const char* kFR0[] = {CATALOGUE_TEXT("Catalogue", "无视频")};
// Entry 0 keeps the source's rate. Entry 9 is "25.00", which most video rows preselect to match
// their stored "25". Entry 10 is "29.97".
constexpr const char* kFR1[] = {CATALOGUE_TEXT("Catalogue", "保持原帧速率"),
                                "10.00",
                                "13.00",
                                "15.00",
                                "18.00",
                                "20.00",
                                "23.00",
                                "23.97",
                                "24.00",
                                "25.00",
                                "29.97",
                                "30.00"};
// Whole numbers without decimals, unlike the other rate lists. 3GP preselects entry 5, "12", which
// is its stored FrameRate.
constexpr const char* kFR2[] = {"1", "2", "3", "5", "10", "12", "15"};
// The iPod rows preselect entry 7, "25.00", which matches their stored "25".
constexpr const char* kFR3[] = {CATALOGUE_TEXT("Catalogue", "保持原帧速率"),
                                "10.00",
                                "12.00",
                                "15.00",
                                "20.00",
                                "23.98",
                                "24.00",
                                "25.00",
                                "29.97",
                                "30.00"};
// The one entry every disc format preselects.
constexpr const char* kFR4[] = {"25.00"};  // the PAL norm's rate
// Every video format of 新一代格式 preselects entry 0 and stores no FrameRate, so the output keeps the
// source's rate unless the user picks one.
constexpr const char* kFR5[] = {CATALOGUE_TEXT("Catalogue", "保持原帧速率"),
                                "15.00",
                                "23.98",
                                "24.00",
                                "25.00",
                                "29.97",
                                "30.00",
                                "50.00",
                                "59.94",
                                "60.00"};
// Has no "keep" entry, because a GIF always gets a set rate. Entry 2, "10.00", is GIF's default
// and matches its stored "10".
constexpr const char* kFR6[] = {"5.00", "8.00", "10.00", "12.00", "15.00", "20.00", "25.00"};

// Entry 10 is "128 kbps", the default of most rows and their stored 128000. Entry 13 is "192
// kbps", which WAV and FLAC preselect.
constexpr const char* kAB0[] = {"16 kbps",  "24 kbps",  "32 kbps",  "40 kbps",  "48 kbps",
                                "56 kbps",  "64 kbps",  "80 kbps",  "96 kbps",  "112 kbps",
                                "128 kbps", "144 kbps", "160 kbps", "192 kbps", "224 kbps",
                                "256 kbps", "320 kbps"};
// The eight AMR-NB bitrates. The AMR format preselects entry 4, "7.4 kbps", which matches its
// stored AudioBitrate of 7400.
constexpr const char* kAB1[] = {"4.75 kbps", "5.15 kbps", "5.9 kbps",  "6.7 kbps",
                                "7.4 kbps",  "7.95 kbps", "10.2 kbps", "12.2 kbps"};
// The 3GP audio bitrates. Entry 5, "12 kbps", matches 3GP's stored 12000.
constexpr const char* kAB2[] = {"5 kbps", "6 kbps", "7 kbps", "8 kbps", "10 kbps", "12 kbps"};
// The iPod rows preselect entry 2, "128 kbps".
constexpr const char* kAB3[] = {"64 kbps", "96 kbps", "128 kbps", "160 kbps", "192 kbps"};
// One entry, preselected by DVD only.
constexpr const char* kAB4[] = {"448 kbps"};  // DVD's AC-3
// Shared by two formats, so SVCD and VCD show the same audio rate.
constexpr const char* kAB5[] = {"224 kbps"};  // SVCD's and VCD's MPEG audio
// Entry 3, "96 kbps", is preselected by Opus and both WebM formats, which matches their stored
// 96000.
constexpr const char* kAB6[] = {"32 kbps",  "48 kbps",  "64 kbps",  "96 kbps",
                                "128 kbps", "160 kbps", "192 kbps", "256 kbps"};  // Opus
// Entry 2, "128 kbps", is preselected by the MP4, MKV and 1080P formats of 新一代格式.
constexpr const char* kAB7[] = {"64 kbps",  "96 kbps",  "128 kbps", "160 kbps",
                                "192 kbps", "256 kbps", "320 kbps"};  // AAC
// Shown in both audio lists of GIF, which has no sound (kGif sets NoAudio).
constexpr const char* kAB8[] = {CATALOGUE_TEXT("Catalogue", "无音频")};

// Entry 4 is "44100" and entry 5 is "48000". These are the two defaults the audio and video rows
// preselect.
constexpr const char* kSR0[] = {"11025", "16000", "22050", "32000", "44100", "48000"};
// The only rate AMR and 3GP offer.
constexpr const char* kSR1[] = {"8000"};
// The iPod rows preselect entry 3, "48000", which matches their stored AudioSampleRate.
constexpr const char* kSR2[] = {"22050", "32000", "44100", "48000"};
// One entry each for the disc formats, like the other disc lists.
constexpr const char* kSR3[] = {"48000"};           // DVD
constexpr const char* kSR4[] = {"44100"};           // SVCD and VCD
// Entry 1, "48000", is the default for the AAC formats of 新一代格式.
constexpr const char* kSR5[] = {"44100", "48000"};  // AAC
// Because Opus takes only this rate, the list offers no other.
constexpr const char* kSR6[] = {"48000"};           // Opus codes 48000 Hz only
// The same text as AB8, for the sample rate list of GIF.
constexpr const char* kSR7[] = {CATALOGUE_TEXT("Catalogue", "无音频")};

// Shown in the aspect list of the audio formats and Opus.
constexpr const char* kAS0[] = {CATALOGUE_TEXT("Catalogue", "无视频")};
// Entry 0 keeps the source's aspect. The widescreen iPod touch row preselects entry 2,
// "宽屏视频16:9模式", and stores "16:9" to match.
constexpr const char* kAS1[] = {CATALOGUE_TEXT("Catalogue", "保持原视频模式"),
                                CATALOGUE_TEXT("Catalogue", "普通视频4:3模式"),
                                CATALOGUE_TEXT("Catalogue", "宽屏视频16:9模式"),
                                CATALOGUE_TEXT("Catalogue", "宽屏视频37:20模式"),
                                CATALOGUE_TEXT("Catalogue", "宽屏视频47:20模式")};
// Used only by 3GP, which stores "4:3" as its FrameAspectRatio.
constexpr const char* kAS2[] = {CATALOGUE_TEXT("Catalogue", "保持原视频模式"),
                                CATALOGUE_TEXT("Catalogue", "普通视频4:3模式")};
// A single "keep" entry: GIF and the formats that only change the container never change the
// aspect.
constexpr const char* kAS3[] = {CATALOGUE_TEXT("Catalogue", "保持原视频模式")};

// The formats that only change the container keep every value of the input.
constexpr const char* kR11[] = {CATALOGUE_TEXT("Catalogue", "保持原分辨率")};
// VB15 and AB9 hold the same text, so both bitrate lists read "keep".
constexpr const char* kVB15[] = {CATALOGUE_TEXT("Catalogue", "保持原比特率")};
// The formats that only change the container preselect entry 0 of R11, VB15, FR7, AB9 and SR8.
// Each of those lists has no other entry.
constexpr const char* kFR7[] = {CATALOGUE_TEXT("Catalogue", "保持原帧速率")};
constexpr const char* kAB9[] = {CATALOGUE_TEXT("Catalogue", "保持原比特率")};
// The last item list, so kItemListCount in the header is ilSR8 + 1.
constexpr const char* kSR8[] = {CATALOGUE_TEXT("Catalogue", "保持原采样率")};

// A row of kItemLists: the list's short name and its entries. The table's order must follow
// TItemList exactly, because the enum value is the row index. A list inserted in one and not the
// other shifts every later lookup.
struct TItemListDef {
  // The short name ItemListName returns, e.g. "VB3".
  const char* Name;
  // A span over one of the static arrays above. It stays valid for the whole run, so callers may
  // keep it.
  std::span<const char* const> Items;
};
// Indexed by TItemList.
constexpr TItemListDef kItemLists[kItemListCount] = {
    {"R0", kR0},     {"R1", kR1},     {"R2", kR2},     {"R3", kR3},     {"R4", kR4},
    {"R5", kR5},     {"R6", kR6},     {"R7", kR7},     {"R8", kR8},     {"R9", kR9},
    {"R10", kR10},   {"VB0", kVB0},   {"VB1", kVB1},   {"VB2", kVB2},   {"VB3", kVB3},
    {"VB4", kVB4},   {"VB5", kVB5},   {"VB6", kVB6},   {"VB7", kVB7},   {"VB8", kVB8},
    {"VB9", kVB9},   {"VB10", kVB10}, {"VB11", kVB11}, {"VB12", kVB12}, {"VB13", kVB13},
    {"VB14", kVB14}, {"FR0", kFR0},   {"FR1", kFR1},   {"FR2", kFR2},   {"FR3", kFR3},
    {"FR4", kFR4},   {"FR5", kFR5},   {"FR6", kFR6},   {"AB0", kAB0},   {"AB1", kAB1},
    {"AB2", kAB2},   {"AB3", kAB3},   {"AB4", kAB4},   {"AB5", kAB5},   {"AB6", kAB6},
    {"AB7", kAB7},   {"AB8", kAB8},   {"SR0", kSR0},   {"SR1", kSR1},   {"SR2", kSR2},
    {"SR3", kSR3},   {"SR4", kSR4},   {"SR5", kSR5},   {"SR6", kSR6},   {"SR7", kSR7},
    {"AS0", kAS0},   {"AS1", kAS1},   {"AS2", kAS2},   {"AS3", kAS3},   {"R11", kR11},
    {"VB15", kVB15}, {"FR7", kFR7},   {"AB9", kAB9},   {"SR8", kSR8},
};

// Indexed by TOptionList.
constexpr TOptionListInfo kOptionLists[kOptionListCount] = {
    {CATALOGUE_TEXT("Catalogue", "视频分辨率："), "bsSkinComboBox1", 16},
    {CATALOGUE_TEXT("Catalogue", "视频比特率："), "bsSkinComboBox2", 17},
    {CATALOGUE_TEXT("Catalogue", "视频帧率："), "bsSkinComboBox9", 18},
    {CATALOGUE_TEXT("Catalogue", "音频比特率："), "bsSkinComboBox3", 19},
    {CATALOGUE_TEXT("Catalogue", "音频采样率："), "bsSkinComboBox10", 20},
    {CATALOGUE_TEXT("Catalogue", "视频缩放："), "bsSkinComboBox4", 21},
};

// ---- Formats ----------------------------------------------------------------------------------

constexpr const char* none = nullptr;  // the empty text

// Short spellings for the tables below: R1(4) is entry 4 of list R1 preselected.
#define VARNOSK_CHOICE(L)                                         \
  constexpr TListChoice L(int AIndex) { return {il##L, AIndex}; } \
  static_assert(true)
// Each use defines a constexpr function named after an item list. For example, R1(4) yields {ilR1,
// 4} through the il##L paste. The trailing static_assert(true) makes the use end in a semicolon
// like a declaration.
VARNOSK_CHOICE(R0);
VARNOSK_CHOICE(R1);
VARNOSK_CHOICE(R2);
VARNOSK_CHOICE(R3);
VARNOSK_CHOICE(R4);
VARNOSK_CHOICE(R5);
VARNOSK_CHOICE(R6);
VARNOSK_CHOICE(R7);
VARNOSK_CHOICE(R8);
VARNOSK_CHOICE(R9);
VARNOSK_CHOICE(R10);
// The video bitrate lists. VB0(0) stands for "no video" in the audio rows.
VARNOSK_CHOICE(VB0);
VARNOSK_CHOICE(VB1);
VARNOSK_CHOICE(VB2);
VARNOSK_CHOICE(VB3);
VARNOSK_CHOICE(VB4);
VARNOSK_CHOICE(VB5);
VARNOSK_CHOICE(VB6);
VARNOSK_CHOICE(VB7);
VARNOSK_CHOICE(VB8);
VARNOSK_CHOICE(VB9);
VARNOSK_CHOICE(VB10);
VARNOSK_CHOICE(VB11);
VARNOSK_CHOICE(VB12);
VARNOSK_CHOICE(VB13);
VARNOSK_CHOICE(VB14);
// The frame rate lists.
VARNOSK_CHOICE(FR0);
VARNOSK_CHOICE(FR1);
VARNOSK_CHOICE(FR2);
VARNOSK_CHOICE(FR3);
VARNOSK_CHOICE(FR4);
VARNOSK_CHOICE(FR5);
VARNOSK_CHOICE(FR6);
// The audio bitrate lists.
VARNOSK_CHOICE(AB0);
VARNOSK_CHOICE(AB1);
VARNOSK_CHOICE(AB2);
VARNOSK_CHOICE(AB3);
VARNOSK_CHOICE(AB4);
VARNOSK_CHOICE(AB5);
VARNOSK_CHOICE(AB6);
VARNOSK_CHOICE(AB7);
VARNOSK_CHOICE(AB8);
// The sample rate lists.
VARNOSK_CHOICE(SR0);
VARNOSK_CHOICE(SR1);
VARNOSK_CHOICE(SR2);
VARNOSK_CHOICE(SR3);
VARNOSK_CHOICE(SR4);
VARNOSK_CHOICE(SR5);
VARNOSK_CHOICE(SR6);
VARNOSK_CHOICE(SR7);
// The aspect lists. These fill the sixth place of each row's option assignment.
VARNOSK_CHOICE(AS0);
VARNOSK_CHOICE(AS1);
VARNOSK_CHOICE(AS2);
VARNOSK_CHOICE(AS3);
// The "keep everything" lists of the formats that only change the container.
VARNOSK_CHOICE(R11);
VARNOSK_CHOICE(VB15);
VARNOSK_CHOICE(FR7);
VARNOSK_CHOICE(AB9);
VARNOSK_CHOICE(SR8);
#undef VARNOSK_CHOICE

// Each row: display text; option lists in fill order {resolution, video bitrate, frame rate,
// audio bitrate, sample rate, aspect}; parameter values {FileExt, VideoCodec, VideoTag,
// FrameSize, FrameRate, FrameAspectRatio, VideoBitrate, AudioCodec, AudioChannels,
// AudioSampleRate, AudioBitrate, DisableVideo, TargetType, NormType}.
constexpr TFormat kAudioFormats[] = {
    {CATALOGUE_TEXT("Catalogue", "MP3 - MPEG Layer-3音频格式(*.mp3)"),
     {R0(0), VB0(0), FR0(0), AB0(10), SR0(4), AS0(0)},
     {".mp3", none, none, none, none, none, -1, "libmp3lame", "2", "48000", 128000, true, none,
      none}},
    {CATALOGUE_TEXT("Catalogue", "WMA - Windows媒体音频格式(*.wma)"),
     {R0(0), VB0(0), FR0(0), AB0(10), SR0(4), AS0(0)},
     {".wma", none, none, none, none, none, -1, "wmav2", "2", "48000", 128000, true, none, none}},
    {CATALOGUE_TEXT("Catalogue", "WAV - 波形音频格式(*.wav)"),
     {R0(0), VB0(0), FR0(0), AB0(13), SR0(5), AS0(0)},
     {".wav", none, none, none, none, none, -1, none, "2", "48000", 128000, true, none, none}},
    {CATALOGUE_TEXT("Catalogue", "AAC - 高级音频格式(*.aac)"),
     {R0(0), VB0(0), FR0(0), AB0(10), SR0(5), AS0(0)},
     {".aac", none, none, none, none, none, -1, "libfaac", "2", "48000", 128000, true, none, none}},
    {CATALOGUE_TEXT("Catalogue", "M4A - MPEG-4音频格式(*.m4a)"),
     {R0(0), VB0(0), FR0(0), AB0(9), SR0(4), AS0(0)},
     {".m4a", none, none, none, none, none, -1, none, "2", "48000", 128000, true, none, none}},
    {CATALOGUE_TEXT("Catalogue", "OGG - Ogg Vorbis音频格式(*.ogg)"),
     {R0(0), VB0(0), FR0(0), AB0(10), SR0(4), AS0(0)},
     {".ogg", none, none, none, none, none, -1, "libvorbis", "2", "48000", 128000, true, none,
      none}},
    // The output path ends in ".ra"; the stored extension is ".rm".
    {CATALOGUE_TEXT("Catalogue", "RA - RealAudio音频格式(*.ra)"),
     {R0(0), VB0(0), FR0(0), AB0(9), SR0(4), AS0(0)},
     {".rm", none, none, none, none, none, -1, none, "2", "48000", 128000, true, none, none}},
    {CATALOGUE_TEXT("Catalogue", "AC3 - 杜比数字AC-3音频格式(*.ac3)"),
     {R0(0), VB0(0), FR0(0), AB0(10), SR0(4), AS0(0)},
     {".ac3", none, none, none, none, none, -1, "ac3", "2", "48000", 128000, true, none, none}},
    {CATALOGUE_TEXT("Catalogue", "AIFF - 音频交换文件格式(*.aiff)"),
     {R0(0), VB0(0), FR0(0), AB0(10), SR0(4), AS0(0)},
     {".aiff", none, none, none, none, none, -1, none, "2", "48000", 128000, true, none, none}},
    {CATALOGUE_TEXT("Catalogue", "MP2 - MPEG Layer-2音频格式(*.mp2)"),
     {R0(0), VB0(0), FR0(0), AB0(10), SR0(4), AS0(0)},
     {".mp2", none, none, none, none, none, -1, none, "2", "44100", 128000, true, none, none}},
    {CATALOGUE_TEXT("Catalogue", "FLAC-音频格式(*.flac)"),
     {R0(0), VB0(0), FR0(0), AB0(13), SR0(5), AS0(0)},
     {".flac", none, none, none, none, none, -1, "flac", "2", "48000", 128000, true, none, none}},
    {CATALOGUE_TEXT("Catalogue", "MP4-MP4音频格式(*.m4a)"),
     {R0(0), VB0(0), FR0(0), AB0(12), SR0(5), AS0(0)},
     {".m4a", none, none, none, none, none, -1, none, "2", "48000", 128000, true, none, none}},
    {CATALOGUE_TEXT("Catalogue", "AMR-手机音频格式(*.amr)"),
     {R0(0), VB0(0), FR0(0), AB1(4), SR1(0), AS0(0)},
     {".amr", none, none, none, none, none, -1, "libopencore_amrnb", "1", "8000", 7400, true, none,
      none}},
};

// List position is the format number, so these rows have codes 200 to 214 (AVI 200, RM 214).
// Reordering or inserting rows changes what stored codes decode to. The MKV row shows how a
// default is kept in step: VB1(4) is "1200 kbps" and its VideoBitrate is 1200000.
constexpr TFormat kVideoFormats[] = {
    {CATALOGUE_TEXT("Catalogue", "AVI - 音频视频交错格式(*.avi)"),
     {R1(0), VB1(3), FR1(9), AB0(10), SR0(4), AS1(0)},
     {".avi", "mpeg4", "XVID", none, "25", none, 816000, "libmp3lame", "2", "44100", 128000, false,
      none, none}},
    {CATALOGUE_TEXT("Catalogue", "MP4 - MPEG-4视频格式(*.mp4)"),
     {R1(0), VB2(3), FR1(9), AB0(10), SR0(4), AS1(0)},
     {".mp4", "mpeg4", none, none, "25", none, 816000, "libmp3lame", "2", "44100", 128000, false,
      none, none}},
    {CATALOGUE_TEXT("Catalogue", "DivX - 视频格式(*.avi)"),
     {R1(0), VB3(4), FR1(9), AB0(10), SR0(4), AS1(0)},
     {".avi", "mpeg4", "DX50", none, "25", none, 816000, "libmp3lame", "2", "44100", 128000, false,
      none, none}},
    {CATALOGUE_TEXT("Catalogue", "MOV - 苹果QuickTime视频格式(*.mov)"),
     {R1(0), VB2(3), FR1(9), AB0(10), SR0(5), AS1(0)},
     {".mov", none, none, none, "25", none, 816000, "libfaac", "2", "44100", 128000, false, none,
      none}},
    {CATALOGUE_TEXT("Catalogue", "XviD - 视频格式(*.avi)"),
     {R1(0), VB3(4), FR1(0), AB0(10), SR0(4), AS1(0)},
     {".avi", "libxvid", none, none, "25", none, 816000, "libmp3lame", "2", "44100", 128000, false,
      none, none}},
    {CATALOGUE_TEXT("Catalogue", "MKV - Matroska视频格式(*.mkv)"),
     {R1(0), VB1(4), FR1(10), AB0(10), SR0(4), AS1(0)},
     {".mkv", "mpeg4", none, none, "25", none, 1200000, "libmp3lame", "2", "44100", 128000, false,
      none, none}},
    {CATALOGUE_TEXT("Catalogue", "MPEG-1视频格式(*.mpg)"),
     {R1(4), VB1(3), FR1(9), AB0(10), SR0(4), AS1(0)},
     {".mpg", "mpeg1video", none, none, "25", none, 528000, none, "2", "44100", 128000, false, none,
      none}},
    {CATALOGUE_TEXT("Catalogue", "MPEG-2视频格式(*.mpg)"),
     {R1(0), VB1(3), FR1(9), AB0(10), SR0(4), AS1(0)},
     {".mpg", "mpeg2video", none, none, "25", none, 816000, none, "2", "44100", 128000, false, none,
      none}},
    {CATALOGUE_TEXT("Catalogue", "ASF - 高级流视频格式(*.asf)"),
     {R1(0), VB1(3), FR1(0), AB0(10), SR0(5), AS1(0)},
     {".asf", "msmpeg4", none, none, "25", none, 816000, "wmav2", "2", "44100", 128000, false, none,
      none}},
    {CATALOGUE_TEXT("Catalogue", "3GP - 视频格式(*.3gp)"),
     {R2(4), VB4(9), FR2(5), AB2(5), SR1(0), AS2(0)},
     {".3gp", "mpeg4", none, "176*144", "12", "4:3", 128000, "libfaac", "1", "8000", 12000, false,
      none, none}},
    {CATALOGUE_TEXT("Catalogue", "WMV - 视频格式(*.wmv)"),
     {R1(0), VB5(3), FR1(9), AB0(10), SR0(4), AS1(0)},
     {".wmv", "wmv2", none, none, "25", none, 816000, "wmav2", "2", "44100", 128000, false, none,
      none}},
    // Disc formats: the engine's target presets supply codecs, sizes and rates, and the lists
    // show the standard's values in the PAL norm, which the discs take.
    {CATALOGUE_TEXT("Catalogue", "DVD - 视频格式(*.mpg)"),
     {R6(0), VB7(0), FR4(0), AB4(0), SR3(0), AS1(0)},
     {none, none, none, none, none, none, -1000, none, none, none, -1000, false, "dvd", "PAL"}},
    {CATALOGUE_TEXT("Catalogue", "SVCD - 视频格式(*.mpg)"),
     {R7(0), VB8(0), FR4(0), AB5(0), SR4(0), AS1(0)},
     {none, none, none, none, none, none, -1000, none, none, none, -1000, false, "svcd", "PAL"}},
    {CATALOGUE_TEXT("Catalogue", "VCD - 视频格式(*.mpg)"),
     {R8(0), VB9(0), FR4(0), AB5(0), SR4(0), AS1(0)},
     {none, none, none, none, none, none, -1000, none, none, none, -1000, false, "vcd", "PAL"}},
    {CATALOGUE_TEXT("Catalogue", "RM - REAL视频格式(*.rm)"),
     {R1(4), VB1(2), FR1(9), AB0(10), SR0(4), AS1(0)},
     {none, "rv20", none, "320*240", none, none, -1, none, none, none, -1, false, none, none}},
};

// Codes 300 to 304. The three libx264 rows convert with the "libx264-default" preset, because only
// iPod rows take the iPod presets.
constexpr TFormat kMp4Formats[] = {
    {CATALOGUE_TEXT("Catalogue", "MP4机播放的MP4视频格式(*.mp4)"),
     {R3(4), VB1(3), FR1(9), AB0(10), SR0(4), AS1(0)},
     {".mp4", "mpeg4", none, "320*240", "25", none, 528000, "libmp3lame", "2", "44100", 128000,
      false, none, none}},
    {CATALOGUE_TEXT("Catalogue", "电脑上使用的MP4视频格式(*.mp4)"),
     {R1(0), VB1(4), FR1(9), AB0(10), SR0(4), AS1(0)},
     {".mp4", "mpeg4", none, none, "25", none, 768000, "libmp3lame", "2", "44100", 128000, false,
      none, none}},
    {CATALOGUE_TEXT("Catalogue", "MPEG-4视频高清晰视频(*.mp4)"),
     {R1(0), VB1(4), FR1(9), AB0(10), SR0(4), AS1(0)},
     {".mp4", "libx264", none, none, "25", none, 1200000, "libmp3lame", "2", "44100", 128000, false,
      none, none}},
    {CATALOGUE_TEXT("Catalogue", "MP4 AVC视频(*.mp4)"),
     {R1(0), VB1(4), FR1(10), AB0(10), SR0(4), AS1(0)},
     {".mp4", "libx264", none, "320*240", "25", none, 1200000, "libfaac", "2", "44100", 128000,
      false, none, none}},
    {CATALOGUE_TEXT("Catalogue", "MP4 H264编码视频(*.mp4)"),
     {R1(0), VB1(4), FR1(10), AB0(10), SR0(4), AS1(0)},
     {".mp4", "libx264", none, none, "25", none, 1200000, "libmp3lame", "2", "44100", 128000, false,
      none, none}},
};

// Codes 400 to 413. This is kIpodCategory, so its libx264 rows get the iPod presets from
// X264PresetOf by frame size, and HardwareEncodingAllowed excludes all of them.
constexpr TFormat kIpodFormats[] = {
    {CATALOGUE_TEXT("Catalogue", "iPod (320X240) 高清晰视频(*.mp4)"),
     {R4(3), VB6(4), FR3(7), AB3(2), SR2(3), AS1(0)},
     {".mp4", "libx264", none, "320*240", "25", none, 512000, "libfaac", "2", "48000", 128000,
      false, none, none}},
    {CATALOGUE_TEXT("Catalogue", "iPod (320X240) 高压缩视频(*.mp4)"),
     {R4(3), VB6(2), FR3(7), AB3(2), SR2(3), AS1(0)},
     {".mp4", "libxvid", none, "320*240", "25", none, 768000, "libfaac", "2", "48000", 128000,
      false, none, none}},
    {CATALOGUE_TEXT("Catalogue", "iPod (320X240) 标准视频(*.mp4)"),
     {R4(3), VB6(3), FR3(7), AB3(2), SR2(3), AS1(0)},
     {".mp4", "libxvid", none, "640*480", "25", none, 768000, "libfaac", "2", "48000", 128000,
      false, none, none}},
    {CATALOGUE_TEXT("Catalogue", "iPod Video2 TV OutPut视频(*.mp4)"),
     {R4(6), VB6(3), FR3(7), AB3(2), SR2(3), AS1(0)},
     {".mp4", "libxvid", none, "640*480", "25", none, 768000, "libfaac", "2", "48000", 128000,
      false, none, none}},
    {CATALOGUE_TEXT("Catalogue", "iPod Video2 (640X480)视频(*.mp4)"),
     {R4(6), VB6(3), FR3(7), AB3(2), SR2(3), AS1(0)},
     {".mp4", "mpeg4", none, "640*480", "25", none, 600000, "libfaac", "2", "48000", 128000, false,
      none, none}},
    {CATALOGUE_TEXT("Catalogue", "iPod Video2 (640X480)高清晰视频(*.mp4)"),
     {R4(6), VB6(5), FR3(7), AB3(2), SR2(3), AS1(0)},
     {".mp4", "libx264", none, "640*480", "25", none, 1200000, "libfaac", "2", "48000", 128000,
      false, none, none}},
    {CATALOGUE_TEXT("Catalogue", "iPod Video2 (640X480)高压缩视频(*.mp4)"),
     {R4(6), VB6(2), FR3(7), AB3(2), SR2(3), AS1(0)},
     {".mp4", "libxvid", none, "640*480", "25", none, 512000, "libfaac", "2", "48000", 128000,
      false, none, none}},
    {CATALOGUE_TEXT("Catalogue", "iPod touch MPEG-4视频(*.mp4)"),
     {R5(6), VB6(3), FR3(7), AB3(2), SR2(3), AS1(0)},
     {".mp4", "mpeg4", none, "320*240", "25", none, 600000, "libfaac", "2", "48000", 128000, false,
      none, none}},
    {CATALOGUE_TEXT("Catalogue", "iPod touch MPEG-4 480P视频(*.mp4)"),
     {R5(11), VB6(3), FR3(7), AB3(2), SR2(3), AS1(0)},
     {".mp4", "libxvid", none, "640*480", "25", none, 768000, "libfaac", "2", "48000", 128000,
      false, none, none}},
    {CATALOGUE_TEXT("Catalogue", "iPod touch MPEG-4 480P高清晰视频(*.mp4)"),
     {R5(11), VB6(5), FR3(7), AB3(2), SR2(3), AS1(0)},
     {".mp4", "libx264", none, "640*480", "25", none, 1200000, "libfaac", "2", "48000", 128000,
      false, none, none}},
    {CATALOGUE_TEXT("Catalogue", "iPod touch MPEG-4 480P高压缩视频(*.mp4)"),
     {R5(11), VB6(2), FR3(7), AB3(2), SR2(3), AS1(0)},
     {".mp4", "libxvid", none, "640*480", "25", none, 512000, "libfaac", "2", "48000", 128000,
      false, none, none}},
    {CATALOGUE_TEXT("Catalogue", "iPod touch MPEG-4 480P宽屏视频(*.mp4)"),
     {R5(9), VB6(3), FR3(7), AB3(2), SR2(3), AS1(2)},
     {".mp4", "libxvid", none, "640*480", "25", "16:9", 1200000, "libfaac", "2", "48000", 128000,
      false, none, none}},
    {CATALOGUE_TEXT("Catalogue", "iPod touch MPEG-4 (320X240)视频(*.mp4)"),
     {R5(3), VB6(3), FR3(7), AB3(2), SR2(3), AS1(0)},
     {".mp4", "libxvid", none, "320*240", "25", none, 768000, "libfaac", "2", "48000", 128000,
      false, none, none}},
    {CATALOGUE_TEXT("Catalogue", "iPod touch MPEG-4 (480X320)视频(*.mp4)"),
     {R5(6), VB6(3), FR3(7), AB3(2), SR2(3), AS1(0)},
     {".mp4", "libxvid", none, "480*320", "25", none, 1000000, "libfaac", "2", "48000", 128000,
      false, none, none}},
};

// ---- 新一代格式 ---------------------------------------------------------------------------
//
// Each encoder as its own documentation recommends it for a general user:
// - x265: preset medium (its default, "a reasonably good job ... without spending excessive CPU
//   cycles") and CRF 28 (its default, about x264's CRF 23 at half the size); 8-bit 4:2:0 so
//   every HEVC player decodes it; in MP4 the tag hvc1, which Apple's players require.
// - SVT-AV1: preset 6 (presets 4 to 6 are its guide's "reasonable trade-off between quality and
//   encoding time"), CRF 32 and a key frame every 240 pictures, as its guide's example for
//   personal use; 8-bit 4:2:0 for the widest decoder support.
// - libvpx VP9: constant quality CRF 31 with no bitrate cap, deadline good, cpu-used 2,
//   row-mt on and a key frame every 240 pictures, after Google's VOD settings for 1080p.
// - x264: preset medium (its default) at a bitrate, 8-bit 4:2:0 (High profile).
// - Opus: 96 kbps stereo VBR at 48000 Hz: opusenc's default for a stereo pair and inside the
//   Xiph recommendation for music; AAC (the libraries' own encoder): 128 kbps stereo at 48000 Hz.
// - GIF: a palette made for the whole clip (palettegen) and applied with its default dithering
//   (paletteuse), scaled with lanczos, as FFmpeg's palette filters document it; 480 wide at 10
//   pictures a second.
constexpr TFormatSettings kX265 = {"preset=medium\npix_fmt=yuv420p", "crf=28", nullptr, false};
// EncoderOptions holds one "name=value" per line, split at LF. Remux is left at its default of
// false.
constexpr TFormatSettings kSvtAv1 = {"preset=6\ng=240\npix_fmt=yuv420p", "crf=32", nullptr, false};
// A bitrate is not capped here. A chosen bitrate entry drops QualityOptions, so "crf=31" applies
// only with the constant-quality entry.
constexpr TFormatSettings kVp9 = {"deadline=good\ncpu-used=2\nrow-mt=1\ng=240\npix_fmt=yuv420p",
                                  "crf=31", nullptr, false};
// QualityOptions is null because VB13 offers no constant-quality entry.
constexpr TFormatSettings kX264 = {"preset=medium\npix_fmt=yuv420p", nullptr, nullptr, false};
// Every field is empty or false. NoAudio stays false because Opus is an audio format, and its
// missing picture comes from DisableVideo instead.
constexpr TFormatSettings kOpus = {nullptr, nullptr, nullptr, false};
// NoAudio is set, so GIF carries no sound. The filter chain splits the picture into two streams,
// builds a palette from one with palettegen and applies it to the other with paletteuse.
// "pix_fmt=pal8" is FFmpeg's 8-bit palettized format, which that palette fills.
constexpr TFormatSettings kGif = {"pix_fmt=pal8", nullptr,
                                  "split[a][b];[a]palettegen[p];[b][p]paletteuse", true};
// Only the container changes: what it cannot hold becomes H.264 (x264's defaults) and AAC at
// 192 kbps, which MP4, MOV, Matroska and MPEG-TS all hold and every player plays.
constexpr TFormatSettings kRemux = {nullptr, nullptr, nullptr, false, true};
// Codes 500 to 511, in this order: H.265 MP4 500, H.265 MKV 501, AV1 MP4 502, VP9 WebM 503, AV1
// WebM 504, H.264 1080P 505, Opus 506, GIF 507, then the container-only MP4, MKV, MOV and TS rows
// 508 to 511. The rows keep each list default in step with the stored values. H.265 stores -3000
// for the constant-quality entry VB10(0). The 1080P row's R9(4) and VB13(5) give "1920*1080" and
// "8000 kbps", matching its FrameSize and 8000000.
constexpr TFormat kModernFormats[] = {
    {CATALOGUE_TEXT("Catalogue", "MP4 - H.265/HEVC高效视频格式(*.mp4)"),
     {R9(0), VB10(0), FR5(0), AB7(2), SR5(1), AS1(0)},
     {".mp4", "libx265", "hvc1", none, none, none, -3000, "aac", "2", "48000", 128000, false, none,
      none},
     &kX265},
    {CATALOGUE_TEXT("Catalogue", "MKV - H.265/HEVC高效视频格式(*.mkv)"),
     {R9(0), VB10(0), FR5(0), AB7(2), SR5(1), AS1(0)},
     {".mkv", "libx265", none, none, none, none, -3000, "aac", "2", "48000", 128000, false, none,
      none},
     &kX265},
    {CATALOGUE_TEXT("Catalogue", "MP4 - AV1视频格式(*.mp4)"),
     {R9(0), VB11(0), FR5(0), AB7(2), SR5(1), AS1(0)},
     {".mp4", "libsvtav1", none, none, none, none, -3000, "aac", "2", "48000", 128000, false, none,
      none},
     &kSvtAv1},
    {CATALOGUE_TEXT("Catalogue", "WebM - VP9网页视频格式(*.webm)"),
     {R9(0), VB12(0), FR5(0), AB6(3), SR6(0), AS1(0)},
     {".webm", "libvpx-vp9", none, none, none, none, -3000, "libopus", "2", "48000", 96000, false,
      none, none},
     &kVp9},
    {CATALOGUE_TEXT("Catalogue", "WebM - AV1网页视频格式(*.webm)"),
     {R9(0), VB11(0), FR5(0), AB6(3), SR6(0), AS1(0)},
     {".webm", "libsvtav1", none, none, none, none, -3000, "libopus", "2", "48000", 96000, false,
      none, none},
     &kSvtAv1},
    {CATALOGUE_TEXT("Catalogue", "MP4 - H.264 1080P高清视频格式(*.mp4)"),
     {R9(4), VB13(5), FR5(0), AB7(2), SR5(1), AS1(0)},
     {".mp4", "libx264", none, "1920*1080", none, none, 8000000, "aac", "2", "48000", 128000, false,
      none, none},
     &kX264},
    {CATALOGUE_TEXT("Catalogue", "Opus音频格式(*.opus)"),
     {R0(0), VB0(0), FR0(0), AB6(3), SR6(0), AS0(0)},
     {".opus", none, none, none, none, none, -1, "libopus", "2", "48000", 96000, true, none, none},
     &kOpus},
    {CATALOGUE_TEXT("Catalogue", "GIF动画格式(*.gif)"),
     {R10(3), VB14(0), FR6(2), AB8(0), SR7(0), AS3(0)},
     {".gif", "gif", none, none, "10", none, -1000, none, none, none, -1000, false, none, none},
     &kGif},
    {CATALOGUE_TEXT("Catalogue", "MP4 - 仅换容器，不重新编码(*.mp4)"),
     {R11(0), VB15(0), FR7(0), AB9(0), SR8(0), AS3(0)},
     {".mp4", "libx264", none, none, none, none, -1, "aac", none, none, 192000, false, none, none},
     &kRemux},
    {CATALOGUE_TEXT("Catalogue", "MKV - 仅换容器，不重新编码(*.mkv)"),
     {R11(0), VB15(0), FR7(0), AB9(0), SR8(0), AS3(0)},
     {".mkv", "libx264", none, none, none, none, -1, "aac", none, none, 192000, false, none, none},
     &kRemux},
    {CATALOGUE_TEXT("Catalogue", "MOV - 仅换容器，不重新编码(*.mov)"),
     {R11(0), VB15(0), FR7(0), AB9(0), SR8(0), AS3(0)},
     {".mov", "libx264", none, none, none, none, -1, "aac", none, none, 192000, false, none, none},
     &kRemux},
    {CATALOGUE_TEXT("Catalogue", "TS - 仅换容器，不重新编码(*.ts)"),
     {R11(0), VB15(0), FR7(0), AB9(0), SR8(0), AS3(0)},
     {".ts", "libx264", none, none, none, none, -1, "aac", none, none, 192000, false, none, none},
     &kRemux},
};

// The array position is the category index that FormatCode, kAudioCategory (0), kIpodCategory (3)
// and kModernCategory (4) rely on. Moving a category changes all of them and every stored code.
// ImageIndex selects the category's picture; it is not its position.
constexpr TCategory kCategories[kCategoryCount] = {
    {CATALOGUE_TEXT("Catalogue", "常用音频"), 1, kAudioFormats},
    {CATALOGUE_TEXT("Catalogue", "常用视频"), 0, kVideoFormats},
    {CATALOGUE_TEXT("Catalogue", "MP4视频"), 10, kMp4Formats},
    {CATALOGUE_TEXT("Catalogue", "iPod视频"), 3, kIpodFormats},
    {CATALOGUE_TEXT("Catalogue", "新一代格式"), 11, kModernFormats},
};

}  // namespace

// The span views the static table directly, so it is valid for the whole run.
std::span<const TCategory> Categories() { return kCategories; }

// Both this function and ItemListName take any integer cast to the unscoped enum, so they check
// the range before indexing.
std::span<const char* const> ItemListItems(TItemList AList) {
  // An out-of-range list gives an empty span. A caller filling a list from it then adds nothing.
  if (AList < 0 || AList >= kItemListCount)
    return {};
  // For example, ilVB13 gives the nine bitrate texts of kVB13, from "500 kbps" to "20000 kbps".
  return kItemLists[AList].Items;
}

// Returns the table's short name. Out of range it returns the empty text rather than null, so
// messages can print it as it stands.
const char* ItemListName(TItemList AList) {
  // The range test matches ItemListItems'.
  if (AList < 0 || AList >= kItemListCount)
    return "";
  // For example, ilSR8 gives "SR8".
  return kItemLists[AList].Name;
}

// Returns a reference into the static kOptionLists table, so it stays valid. An invalid list
// yields the resolution list's label, control name and column 16.
const TOptionListInfo& OptionListInfo(TOptionList AList) {
  // Out-of-range values are a programming error; clamp rather than read past the table.
  if (AList < 0 || AList >= kOptionListCount)
    return kOptionLists[0];
  // For example, olAspect gives "视频缩放：", "bsSkinComboBox4" and column 21. Columns run 16 to 21 in
  // TOptionList order.
  return kOptionLists[AList];
}
