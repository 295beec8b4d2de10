/*
 * Checks the preset catalogue through its lookup functions: five categories of output formats,
 * each format's display text, file extension, image index and three-digit code, and the six option
 * lists with the entry each format selects by default. A format is named either by a category and
 * format index pair or by its code, where code = (category + 1) * 100 + format, so FormatCode(1,
 * 3) is 203 and "413" decodes to category 3, format 13. Each format carries one TListChoice per
 * option list, an item list plus a default index into it, and the window walks those lists in
 * fixed orders pinned here. Further groups check the modern formats' quality settings and encoder
 * needs, and the formats that only change the container.
 */
#include "presets/catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies an item list's C strings into std::string so that EXPECT_EQ compares the texts rather
// than the pointers.
std::vector<std::string> Items(TItemList AList) {
  std::vector<std::string> out;
  for (const char* item : ItemListItems(AList))
    out.push_back(item);
  return out;
}

// Categories must come in this order with these image indices and format counts, 13 + 15 + 5 + 14
// + 12 = 59 formats in all; the counts fix which format indices the later lookups accept.
TEST(Catalogue, CategoriesInOrderWithImages) {
  struct Case {
    const char* Text;
    int Image;
    size_t Formats;
  };
  const Case cases[] = {{"常用音频", 1, 13},
                        {"常用视频", 0, 15},
                        {"MP4视频", 10, 5},
                        {"iPod视频", 3, 14},
                        {"新一代格式", 11, 12}};
  // ASSERT rather than EXPECT: with a different category count the loop below would read past the
  // end of one of the two sequences.
  ASSERT_EQ(Categories().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Tags each failure with the category index, since the same three checks repeat for every row.
    SCOPED_TRACE(i);
    EXPECT_STREQ(Categories()[i].DisplayText, cases[i].Text);
    EXPECT_EQ(Categories()[i].ImageIndex, cases[i].Image);
    EXPECT_EQ(FormatsOf(static_cast<int>(i)).size(), cases[i].Formats);
  }
  // Of the first two categories only category 0 counts as audio; later tests rely on this to
  // decide which formats have no picture.
  EXPECT_TRUE(IsAudioCategory(0));
  EXPECT_FALSE(IsAudioCategory(1));
}

// Samples the first and last format of each classic category (13 audio, 15 common video, 5 MP4 and
// 14 iPod formats) plus the first eight modern ones, so a shifted or dropped entry moves a text
// away from its index.
TEST(Catalogue, DisplayTextsOfSampleFormats) {
  struct Case {
    int Category, Format;
    const char* Text;
  };
  const Case cases[] = {
      {0, 0, "MP3 - MPEG Layer-3音频格式(*.mp3)"},
      {0, 6, "RA - RealAudio音频格式(*.ra)"},
      {0, 10, "FLAC-音频格式(*.flac)"},
      {0, 12, "AMR-手机音频格式(*.amr)"},
      {1, 0, "AVI - 音频视频交错格式(*.avi)"},
      {1, 3, "MOV - 苹果QuickTime视频格式(*.mov)"},
      {1, 11, "DVD - 视频格式(*.mpg)"},
      {1, 14, "RM - REAL视频格式(*.rm)"},
      {2, 0, "MP4机播放的MP4视频格式(*.mp4)"},
      {2, 4, "MP4 H264编码视频(*.mp4)"},
      {3, 0, "iPod (320X240) 高清晰视频(*.mp4)"},
      {3, 11, "iPod touch MPEG-4 480P宽屏视频(*.mp4)"},
      {3, 13, "iPod touch MPEG-4 (480X320)视频(*.mp4)"},
      {4, 0, "MP4 - H.265/HEVC高效视频格式(*.mp4)"},
      {4, 1, "MKV - H.265/HEVC高效视频格式(*.mkv)"},
      {4, 2, "MP4 - AV1视频格式(*.mp4)"},
      {4, 3, "WebM - VP9网页视频格式(*.webm)"},
      {4, 4, "WebM - AV1网页视频格式(*.webm)"},
      {4, 5, "MP4 - H.264 1080P高清视频格式(*.mp4)"},
      {4, 6, "Opus音频格式(*.opus)"},
      {4, 7, "GIF动画格式(*.gif)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const TFormat* format = FindFormat(c.Category, c.Format);
    // Stops the case before dereferencing a format that is not there.
    ASSERT_NE(format, nullptr);
    EXPECT_STREQ(format->DisplayText, c.Text);
  }
}

// Each lookup sits just past an edge: category -1 and 5 around categories 0 to 4, format 12 after
// the modern category's last index 11, format 13 after the audio category's 13 entries, a negative
// format, a far category, and format 14 after the iPod category's 14; misses give an empty list, a
// null pointer or an empty extension.
TEST(Catalogue, LookupsOutsideTheCatalogueFindNothing) {
  EXPECT_TRUE(FormatsOf(-1).empty());
  EXPECT_TRUE(FormatsOf(5).empty());
  EXPECT_EQ(FindFormat(4, 12), nullptr);
  EXPECT_EQ(FindFormat(0, 13), nullptr);
  EXPECT_EQ(FindFormat(2, -1), nullptr);
  EXPECT_EQ(FindFormat(7, 0), nullptr);
  EXPECT_EQ(FormatExtension(3, 14), "");
}

// The image index alternates with the format index's parity, even giving 0 and odd giving 1, as 12
// and 13 show.
TEST(Catalogue, FormatImagesAlternate) {
  EXPECT_EQ(FormatImageIndex(0), 0);
  EXPECT_EQ(FormatImageIndex(1), 1);
  EXPECT_EQ(FormatImageIndex(12), 0);
  EXPECT_EQ(FormatImageIndex(13), 1);
}

// The first eight rows are real format texts and give the dotted extension whether it has three or
// four letters; the made-up rows after them show that other text yields the four characters before
// the final one, counted as characters so two CJK characters stay whole, and an empty string when
// fewer than four precede it, as for "mp3)" and "".
TEST(Catalogue, ExtensionRule) {
  struct Case {
    const char* Text;
    const char* Ext;
  };
  const Case cases[] = {
      {"RA - RealAudio音频格式(*.ra)", ".ra"},
      {"RM - REAL视频格式(*.rm)", ".rm"},
      {"FLAC-音频格式(*.flac)", ".flac"},
      {"AIFF - 音频交换文件格式(*.aiff)", ".aiff"},
      {"MP3 - MPEG Layer-3音频格式(*.mp3)", ".mp3"},
      {"3GP - 视频格式(*.3gp)", ".3gp"},
      {"Opus音频格式(*.opus)", ".opus"},
      {"WebM - VP9网页视频格式(*.webm)", ".webm"},
      // Characters, not bytes: the four before the last one.
      {"格式(*.视频)", "*.视频"},
      {"(*.x)", "(*.x"},
      {"a.mp)", "a.mp"},
      {"mp3)", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(ExtensionFromDisplayText(c.Text), c.Ext);
  }
}

// One row per category, one extension per format in index order; the modern row ends with the four
// container-only formats, whose extensions the remux test checks again.
TEST(Catalogue, ExtensionOfEveryFormat) {
  const std::vector<std::vector<std::string>> expected = {
      {".mp3", ".wma", ".wav", ".aac", ".m4a", ".ogg", ".ra", ".ac3", ".aiff", ".mp2", ".flac",
       ".m4a", ".amr"},
      {".avi", ".mp4", ".avi", ".mov", ".avi", ".mkv", ".mpg", ".mpg", ".asf", ".3gp", ".wmv",
       ".mpg", ".mpg", ".mpg", ".rm"},
      {".mp4", ".mp4", ".mp4", ".mp4", ".mp4"},
      std::vector<std::string>(14, ".mp4"),
      {".mp4", ".mkv", ".mp4", ".webm", ".webm", ".mp4", ".opus", ".gif", ".mp4", ".mkv", ".mov",
       ".ts"},
  };
  // expected needs a row for every category below kCategoryCount; the failure message names the
  // format by its code, e.g. 203 for category 1, format 3.
  for (int c = 0; c < kCategoryCount; ++c)
    for (int f = 0; f < static_cast<int>(expected[c].size()); ++f)
      EXPECT_EQ(FormatExtension(c, f), expected[c][f]) << "format " << FormatCode(c, f);
}

// Encoding is (category + 1) * 100 + format: 203 splits into 2 - 1 = 1 and 3. Decoding accepts an
// int or a string; the rejected codes below are each one past a category's last format (113, 215,
// 305, 414, 512) or name category -1 or below, or 5 (99, 0, -100, 600), and the rejected texts
// carry spaces, signs, trailing letters, nothing at all, or more digits than any code.
TEST(Catalogue, FormatCodes) {
  EXPECT_EQ(FormatCode(1, 3), 203);
  auto ref = DecodeFormatCode(203);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->Category, 1);
  EXPECT_EQ(ref->Format, 3);
  // The string overload must give the same result as the integer overload above.
  ASSERT_TRUE(DecodeFormatCode("413"));
  EXPECT_EQ(DecodeFormatCode("413")->Category, 3);
  EXPECT_EQ(DecodeFormatCode("413")->Format, 13);

  // Every format's code decodes back to it.
  for (int c = 0; c < kCategoryCount; ++c)
    for (int f = 0; f < static_cast<int>(FormatsOf(c).size()); ++f) {
      // Round trip through decimal text, so the string decoder must accept every code the encoder
      // makes.
      auto back = DecodeFormatCode(std::to_string(FormatCode(c, f)));
      // ASSERT keeps the next two lines from reading an empty optional.
      ASSERT_TRUE(back) << FormatCode(c, f);
      EXPECT_EQ(back->Category, c);
      EXPECT_EQ(back->Format, f);
    }

  // Codes naming no format and texts that are no number.
  for (const char* bad : {"113", "215", "305", "414", "99", "512", "600", "0", "-100", "", "20 3",
                          "203x", " 203", "+203", "abc", "99999999999"})
    EXPECT_FALSE(DecodeFormatCode(std::string_view(bad))) << bad;
}

// Each of the six option lists binds a label, a control name and a column; the columns run 16 to
// 21 in the same order as kOptionFillOrder.
TEST(OptionLists, LabelsAndColumns) {
  struct Case {
    TOptionList List;
    const char* Label;
    const char* Control;
    int Column;
  };
  const Case cases[] = {
      {olResolution, "视频分辨率：", "bsSkinComboBox1", 16},
      {olVideoBitrate, "视频比特率：", "bsSkinComboBox2", 17},
      {olFrameRate, "视频帧率：", "bsSkinComboBox9", 18},
      {olAudioBitrate, "音频比特率：", "bsSkinComboBox3", 19},
      {olSampleRate, "音频采样率：", "bsSkinComboBox10", 20},
      {olAspect, "视频缩放：", "bsSkinComboBox4", 21},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(OptionListInfo(c.List).Label, c.Label);
    EXPECT_STREQ(OptionListInfo(c.List).ControlName, c.Control);
    EXPECT_EQ(OptionListInfo(c.List).Column, c.Column);
  }
}

// Pins every item list's name and entries; lists are shared, so one list such as AB0 serves many
// formats and a change to it shows in each of them.
TEST(OptionLists, EveryItemText) {
  struct Case {
    TItemList List;
    const char* Name;
    std::vector<std::string> Items;
  };
  const Case cases[] = {
      {ilR0, "R0", {"该格式无视频"}},
      {ilR1, "R1", {"保持原分辨率", "128*96",    "176*144",   "240*176",   "320*240",   "352*240",
                    "352*288",      "384*288",   "480*480",   "480*576",   "640*368",   "640*480",
                    "704*480",      "704*576",   "720*480",   "720*576",   "800*600",   "852*480",
                    "1024*768",     "1280*720",  "1280*1024", "1600*1024", "1600*1200", "1920*1080",
                    "1920*1200",    "1920*1200", "2048*1536", "2560*1600"}},
      {ilR2,
       "R2",
       {"112*96", "128*96", "160*112", "160*120", "176*144", "192*144", "208*176", "220*176",
        "320*208", "320*224", "320*240"}},
      {ilR3,
       "R3",
       {"保持原分辨率", "128*96", "176*144", "240*176", "320*240", "352*240", "352*288", "384*288",
        "480*480", "480*576", "640*368", "640*480", "704*480", "704*576", "720*480", "720*576",
        "800*600", "852*480", "1024*768"}},
      {ilR4, "R4", {"128*96", "176*144", "160*120", "320*240", "352*288", "368*208", "640*480"}},
      {ilR5,
       "R5",
       {"128*96", "176*144", "160*120", "320*240", "352*288", "368*208", "480*320", "480*368",
        "512*384", "640*272", "640*353", "640*480"}},
      {ilR6, "R6", {"720*576"}},
      {ilR7, "R7", {"480*576"}},
      {ilR8, "R8", {"352*288"}},
      {ilR9,
       "R9",
       {"保持原分辨率", "640*360", "854*480", "1280*720", "1920*1080", "2560*1440", "3840*2160"}},
      {ilR10,
       "R10",
       {"保持原分辨率", "240*等比例", "320*等比例", "480*等比例", "640*等比例", "800*等比例"}},
      {ilVB0, "VB0", {"无视频"}},
      {ilVB1,
       "VB1",
       {"128 kbps", "288 kbps", "528 kbps", "816 kbps", "1200 kbps", "1600 kbps", "1800 kbps",
        "2000 kbps"}},
      {ilVB2,
       "VB2",
       {"128 kbps", "288 kbps", "528 kbps", "768 kbps", "816 kbps", "1200 kbps", "1600 kbps",
        "1800 kbps", "2000 kbps"}},
      {ilVB3,
       "VB3",
       {"128 kbps", "288 kbps", "528 kbps", "816 kbps", "1000 kbps", "1200 kbps", "1600 kbps",
        "1800 kbps", "2000 kbps"}},
      {ilVB4,
       "VB4",
       {"8 kbps", "16 kbps", "24 kbps", "32 kbps", "48 kbps", "56 kbps", "64 kbps", "80 kbps",
        "96 kbps", "128 kbps", "160 kbps", "192 kbps", "256 kbps", "320 kbps", "384 kbps"}},
      {ilVB5,
       "VB5",
       {"128 kbps", "288 kbps", "528 kbps", "600 kbps", "816 kbps", "1200 kbps", "1600 kbps",
        "1800 kbps", "2000 kbps"}},
      {ilVB6,
       "VB6",
       {"192 kbps", "384 kbps", "600 kbps", "768 kbps", "1000 kbps", "1200 kbps", "1500 kbps",
        "1800 kbps", "2000 kbps"}},
      {ilVB7, "VB7", {"6000 kbps"}},
      {ilVB8, "VB8", {"2040 kbps"}},
      {ilVB9, "VB9", {"1150 kbps"}},
      {ilVB10,
       "VB10",
       {"恒定质量(CRF 28)", "500 kbps", "1000 kbps", "2000 kbps", "4000 kbps", "6000 kbps",
        "8000 kbps", "10000 kbps", "15000 kbps", "20000 kbps"}},
      {ilVB11,
       "VB11",
       {"恒定质量(CRF 32)", "500 kbps", "1000 kbps", "2000 kbps", "4000 kbps", "6000 kbps",
        "8000 kbps", "10000 kbps", "15000 kbps", "20000 kbps"}},
      {ilVB12,
       "VB12",
       {"恒定质量(CRF 31)", "500 kbps", "1000 kbps", "2000 kbps", "4000 kbps", "6000 kbps",
        "8000 kbps", "10000 kbps", "15000 kbps", "20000 kbps"}},
      {ilVB13,
       "VB13",
       {"500 kbps", "1000 kbps", "2000 kbps", "4000 kbps", "6000 kbps", "8000 kbps", "10000 kbps",
        "15000 kbps", "20000 kbps"}},
      {ilVB14, "VB14", {"256色调色板"}},
      {ilFR0, "FR0", {"无视频"}},
      {ilFR1,
       "FR1",
       {"保持原帧速率", "10.00", "13.00", "15.00", "18.00", "20.00", "23.00", "23.97", "24.00",
        "25.00", "29.97", "30.00"}},
      {ilFR2, "FR2", {"1", "2", "3", "5", "10", "12", "15"}},
      {ilFR3,
       "FR3",
       {"保持原帧速率", "10.00", "12.00", "15.00", "20.00", "23.98", "24.00", "25.00", "29.97",
        "30.00"}},
      {ilFR4, "FR4", {"25.00"}},
      {ilFR5,
       "FR5",
       {"保持原帧速率", "15.00", "23.98", "24.00", "25.00", "29.97", "30.00", "50.00", "59.94",
        "60.00"}},
      {ilFR6, "FR6", {"5.00", "8.00", "10.00", "12.00", "15.00", "20.00", "25.00"}},
      {ilAB0,
       "AB0",
       {"16 kbps", "24 kbps", "32 kbps", "40 kbps", "48 kbps", "56 kbps", "64 kbps", "80 kbps",
        "96 kbps", "112 kbps", "128 kbps", "144 kbps", "160 kbps", "192 kbps", "224 kbps",
        "256 kbps", "320 kbps"}},
      {ilAB1,
       "AB1",
       {"4.75 kbps", "5.15 kbps", "5.9 kbps", "6.7 kbps", "7.4 kbps", "7.95 kbps", "10.2 kbps",
        "12.2 kbps"}},
      {ilAB2, "AB2", {"5 kbps", "6 kbps", "7 kbps", "8 kbps", "10 kbps", "12 kbps"}},
      {ilAB3, "AB3", {"64 kbps", "96 kbps", "128 kbps", "160 kbps", "192 kbps"}},
      {ilAB4, "AB4", {"448 kbps"}},
      {ilAB5, "AB5", {"224 kbps"}},
      {ilAB6,
       "AB6",
       {"32 kbps", "48 kbps", "64 kbps", "96 kbps", "128 kbps", "160 kbps", "192 kbps",
        "256 kbps"}},
      {ilAB7,
       "AB7",
       {"64 kbps", "96 kbps", "128 kbps", "160 kbps", "192 kbps", "256 kbps", "320 kbps"}},
      {ilAB8, "AB8", {"无音频"}},
      {ilSR0, "SR0", {"11025", "16000", "22050", "32000", "44100", "48000"}},
      {ilSR1, "SR1", {"8000"}},
      {ilSR2, "SR2", {"22050", "32000", "44100", "48000"}},
      {ilSR3, "SR3", {"48000"}},
      {ilSR4, "SR4", {"44100"}},
      {ilSR5, "SR5", {"44100", "48000"}},
      {ilSR6, "SR6", {"48000"}},
      {ilSR7, "SR7", {"无音频"}},
      {ilAS0, "AS0", {"无视频"}},
      {ilAS1,
       "AS1",
       {"保持原视频模式", "普通视频4:3模式", "宽屏视频16:9模式", "宽屏视频37:20模式",
        "宽屏视频47:20模式"}},
      {ilAS2, "AS2", {"保持原视频模式", "普通视频4:3模式"}},
      {ilAS3, "AS3", {"保持原视频模式"}},
      {ilR11, "R11", {"保持原分辨率"}},
      {ilVB15, "VB15", {"保持原比特率"}},
      {ilFR7, "FR7", {"保持原帧速率"}},
      {ilAB9, "AB9", {"保持原比特率"}},
      {ilSR8, "SR8", {"保持原采样率"}},
  };
  // Fails when a list is added or removed without a matching row here, since the loop only checks
  // the rows it has.
  ASSERT_EQ(std::size(cases), static_cast<size_t>(kItemListCount));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_STREQ(ItemListName(c.List), c.Name);
    // Compares whole lists, so both the entries and their order must match.
    EXPECT_EQ(Items(c.List), c.Items);
  }
}

// The lists and default entries a format's option lists get, as texts.
struct DefaultsCase {
  // Three-digit format code, turned back into a category and format with DecodeFormatCode.
  int Code;
  const char* Lists[6];     // in fill order
  const char* Defaults[6];  // in fill order
};

// Each default is read through the format's TListChoice, whose DefaultIndex picks the entry. For
// 201 (category 1, format 1) the video bitrate list is VB2, and the expected "768 kbps" is VB2's
// entry at index 3, after 128, 288 and 528.
TEST(OptionLists, DefaultsOfRepresentativeFormats) {
  const DefaultsCase cases[] = {
      {100,
       {"R0", "VB0", "FR0", "AB0", "SR0", "AS0"},
       {"该格式无视频", "无视频", "无视频", "128 kbps", "44100", "无视频"}},
      {102,
       {"R0", "VB0", "FR0", "AB0", "SR0", "AS0"},
       {"该格式无视频", "无视频", "无视频", "192 kbps", "48000", "无视频"}},
      {112,
       {"R0", "VB0", "FR0", "AB1", "SR1", "AS0"},
       {"该格式无视频", "无视频", "无视频", "7.4 kbps", "8000", "无视频"}},
      {201,
       {"R1", "VB2", "FR1", "AB0", "SR0", "AS1"},
       {"保持原分辨率", "768 kbps", "25.00", "128 kbps", "44100", "保持原视频模式"}},
      {204,
       {"R1", "VB3", "FR1", "AB0", "SR0", "AS1"},
       {"保持原分辨率", "1000 kbps", "保持原帧速率", "128 kbps", "44100", "保持原视频模式"}},
      {209,
       {"R2", "VB4", "FR2", "AB2", "SR1", "AS2"},
       {"176*144", "128 kbps", "12", "12 kbps", "8000", "保持原视频模式"}},
      // The disc formats show the standard's values (PAL), which their outputs take.
      {211,
       {"R6", "VB7", "FR4", "AB4", "SR3", "AS1"},
       {"720*576", "6000 kbps", "25.00", "448 kbps", "48000", "保持原视频模式"}},
      {212,
       {"R7", "VB8", "FR4", "AB5", "SR4", "AS1"},
       {"480*576", "2040 kbps", "25.00", "224 kbps", "44100", "保持原视频模式"}},
      {213,
       {"R8", "VB9", "FR4", "AB5", "SR4", "AS1"},
       {"352*288", "1150 kbps", "25.00", "224 kbps", "44100", "保持原视频模式"}},
      {300,
       {"R3", "VB1", "FR1", "AB0", "SR0", "AS1"},
       {"320*240", "816 kbps", "25.00", "128 kbps", "44100", "保持原视频模式"}},
      {400,
       {"R4", "VB6", "FR3", "AB3", "SR2", "AS1"},
       {"320*240", "1000 kbps", "25.00", "128 kbps", "48000", "保持原视频模式"}},
      {408,
       {"R5", "VB6", "FR3", "AB3", "SR2", "AS1"},
       {"640*480", "768 kbps", "25.00", "128 kbps", "48000", "保持原视频模式"}},
      {411,
       {"R5", "VB6", "FR3", "AB3", "SR2", "AS1"},
       {"640*272", "768 kbps", "25.00", "128 kbps", "48000", "宽屏视频16:9模式"}},
      // 新一代格式
      {500,
       {"R9", "VB10", "FR5", "AB7", "SR5", "AS1"},
       {"保持原分辨率", "恒定质量(CRF 28)", "保持原帧速率", "128 kbps", "48000", "保持原视频模式"}},
      {501,
       {"R9", "VB10", "FR5", "AB7", "SR5", "AS1"},
       {"保持原分辨率", "恒定质量(CRF 28)", "保持原帧速率", "128 kbps", "48000", "保持原视频模式"}},
      {502,
       {"R9", "VB11", "FR5", "AB7", "SR5", "AS1"},
       {"保持原分辨率", "恒定质量(CRF 32)", "保持原帧速率", "128 kbps", "48000", "保持原视频模式"}},
      {503,
       {"R9", "VB12", "FR5", "AB6", "SR6", "AS1"},
       {"保持原分辨率", "恒定质量(CRF 31)", "保持原帧速率", "96 kbps", "48000", "保持原视频模式"}},
      {504,
       {"R9", "VB11", "FR5", "AB6", "SR6", "AS1"},
       {"保持原分辨率", "恒定质量(CRF 32)", "保持原帧速率", "96 kbps", "48000", "保持原视频模式"}},
      {505,
       {"R9", "VB13", "FR5", "AB7", "SR5", "AS1"},
       {"1920*1080", "8000 kbps", "保持原帧速率", "128 kbps", "48000", "保持原视频模式"}},
      {506,
       {"R0", "VB0", "FR0", "AB6", "SR6", "AS0"},
       {"该格式无视频", "无视频", "无视频", "96 kbps", "48000", "无视频"}},
      {507,
       {"R10", "VB14", "FR6", "AB8", "SR7", "AS3"},
       {"480*等比例", "256色调色板", "10.00", "无音频", "无音频", "保持原视频模式"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    auto ref = DecodeFormatCode(c.Code);
    ASSERT_TRUE(ref);
    const TFormat* format = FindFormat(ref->Category, ref->Format);
    for (int i = 0; i < 6; ++i) {
      // Walking by kOptionFillOrder keeps position i in step with the i-th text of the case, while
      // Options itself is indexed by TOptionList.
      TOptionList list = kOptionFillOrder[i];
      const TListChoice& choice = format->Options[list];
      EXPECT_STREQ(ItemListName(choice.List), c.Lists[i]) << "list " << i;
      auto items = ItemListItems(choice.List);
      // ASSERT keeps an out-of-range DefaultIndex from indexing past the item list on the next
      // line.
      ASSERT_LT(static_cast<size_t>(choice.DefaultIndex), items.size());
      EXPECT_STREQ(items[choice.DefaultIndex], c.Defaults[i]) << "list " << i;
    }
  }
}

// Covers every format, not only the samples above: each default index must be at least 0 and below
// its list's size.
TEST(OptionLists, EveryDefaultLiesInsideItsList) {
  for (int c = 0; c < kCategoryCount; ++c)
    for (int f = 0; f < static_cast<int>(FormatsOf(c).size()); ++f)
      for (const TListChoice& choice : FindFormat(c, f)->Options) {
        EXPECT_GE(choice.DefaultIndex, 0) << FormatCode(c, f);
        EXPECT_LT(choice.DefaultIndex, static_cast<int>(ItemListItems(choice.List).size()))
            << FormatCode(c, f) << " list " << ItemListName(choice.List);
      }
}

TEST(OptionLists, AudioFormatsShowOnlyTheNoVideoEntries) {
  // The four lists the window disables for formats without a picture (every audio format, and
  // Opus) hold one "no video" entry each; formats with a picture never show those entries (a
  // disc format's lists hold one value each).
  for (int c = 0; c < kCategoryCount; ++c)
    for (const TFormat& format : FormatsOf(c)) {
      // A format has a picture exactly when it is outside the audio category and is not Opus,
      // which sits among the modern formats.
      EXPECT_EQ(FormatHasVideo(format),
                !IsAudioCategory(c) && std::string(format.DisplayText) != "Opus音频格式(*.opus)")
          << format.DisplayText;
      // Only the four lists in kAudioDisableOrder are checked; the sound lists of a format without
      // a picture still hold real choices.
      for (TOptionList list : kAudioDisableOrder) {
        auto items = ItemListItems(format.Options[list].List);
        if (!FormatHasVideo(format)) {
          // One entry, and it must be one of the two no-video texts, which are R0's entry and the
          // entry of VB0, FR0 and AS0.
          ASSERT_EQ(items.size(), 1u) << format.DisplayText;
          EXPECT_TRUE(std::string(items[0]) == "无视频" || std::string(items[0]) == "该格式无视频");
        } else {
          // Copies each entry into std::string so != compares text, not pointers.
          for (std::string item : items)
            EXPECT_TRUE(item != "无视频" && item != "该格式无视频") << format.DisplayText;
        }
      }
    }
}

// GIF is the only format whose sound lists hold just the no-audio entry; the lists in
// kNoAudioDisableOrder of every other format must never contain it.
TEST(OptionLists, OnlyGifHasNoSound) {
  for (int c = 0; c < kCategoryCount; ++c)
    for (const TFormat& format : FormatsOf(c)) {
      const bool gif = std::string(format.DisplayText) == "GIF动画格式(*.gif)";
      EXPECT_EQ(FormatHasAudio(format), !gif) << format.DisplayText;
      for (TOptionList list : kNoAudioDisableOrder) {
        auto items = ItemListItems(format.Options[list].List);
        if (gif)
          EXPECT_EQ(std::vector<std::string>(items.begin(), items.end()),
                    std::vector<std::string>{"无音频"});
        else
          for (std::string item : items)
            EXPECT_NE(item, "无音频") << format.DisplayText;
      }
    }
}

// Clear order differs from fill order: it takes audio bitrate and aspect before frame rate and
// sample rate, while fill order matches the column order 16 to 21. The disable order holds only
// the four picture lists.
TEST(OptionLists, WalkOrders) {
  using A6 = std::array<TOptionList, 6>;
  EXPECT_EQ(kOptionClearOrder, (A6{olResolution, olVideoBitrate, olAudioBitrate, olAspect,
                                   olFrameRate, olSampleRate}));
  EXPECT_EQ(kOptionFillOrder, (A6{olResolution, olVideoBitrate, olFrameRate, olAudioBitrate,
                                  olSampleRate, olAspect}));
  EXPECT_EQ(kAudioDisableOrder,
            (std::array<TOptionList, 4>{olResolution, olVideoBitrate, olAspect, olFrameRate}));
}

}  // namespace

namespace {

// The constant-quality entry of a format's video bitrate list names the CRF that its quality
// options hand the encoder, so the list shows what is used.
TEST(ModernFormats, ConstantQualityTextMatchesTheEncoderOption) {
  // Every modern format must carry Settings and the classic formats below must carry none, so a
  // null Settings marks a classic format.
  for (const TFormat& format : FormatsOf(kModernCategory)) {
    SCOPED_TRACE(format.DisplayText);
    ASSERT_NE(format.Settings, nullptr);
    const char* first = ItemListItems(format.Options[olVideoBitrate].List)[0];
    const std::string text = first;
    // rfind with position 0 can only match at the start, making this a prefix test for the
    // constant-quality entry.
    const bool constant = text.rfind("恒定质量", 0) == 0;
    // A format shows a constant-quality first entry exactly when its settings hold quality
    // options.
    EXPECT_EQ(constant, format.Settings->QualityOptions != nullptr);
    if (!constant)
      continue;
    // Takes the two characters after "CRF "; from "(CRF 28)" this gives "28", and the quality
    // options must then read "crf=28".
    const std::string crf = text.substr(text.find("CRF ") + 4, 2);
    EXPECT_EQ(std::string(format.Settings->QualityOptions), "crf=" + crf);
    EXPECT_EQ(format.Options[olVideoBitrate].DefaultIndex, 0);  // the default
    // Every constant-quality format stores this same video bitrate value.
    EXPECT_EQ(format.Values.VideoBitrate, -3000);
  }
  for (int c = 0; c < kClassicCategoryCount; ++c)
    for (const TFormat& format : FormatsOf(c))
      EXPECT_EQ(format.Settings, nullptr) << format.DisplayText;
}

// The predicate reports every encoder as present except libsvtav1 and libopus. Per the cases,
// MissingEncoders lists libsvtav1 before libopus when a format needs both (format 4) and returns
// nothing for formats whose encoders are all present, such as 0 and 7.
TEST(ModernFormats, MissingEncodersGreyOnlyTodaysFormats) {
  const THasEncoder lacksSvtAndOpus = [](const std::string& AName) {
    return AName != "libsvtav1" && AName != "libopus";
  };
  struct Case {
    int format;
    std::vector<std::string> missing;
  };
  const Case cases[] = {{0, {}},          {2, {"libsvtav1"}},
                        {3, {"libopus"}}, {4, {"libsvtav1", "libopus"}},
                        {6, {"libopus"}}, {7, {}}};
  for (const Case& c : cases)
    EXPECT_EQ(MissingEncoders(kModernCategory, c.format, lacksSvtAndOpus), c.missing) << c.format;
  // The classic formats are not checked; nothing outside the catalogue is missing anything.
  const THasEncoder none = [](const std::string&) { return false; };
  // Classic category 0 yields nothing even when no encoder is present, and so does format 99, past
  // the modern category's end.
  EXPECT_TRUE(MissingEncoders(0, 0, none).empty());
  EXPECT_TRUE(MissingEncoders(kModernCategory, 99, none).empty());
  // The installed libraries have every encoder of today's formats.
  for (int f = 0; f < static_cast<int>(FormatsOf(kModernCategory).size()); ++f)
    EXPECT_TRUE(MissingEncoders(kModernCategory, f).empty()) << f;
}

}  // namespace

namespace {

// The formats that only change the container: found by their container's name, keeping every
// value of the input in each list, with H.264 and AAC for what has to be encoded; no other
// format is one.
TEST(RemuxFormats, FoundByContainerAndKeepingEveryValue) {
  // The four container-only formats are modern formats 8 to 11, codes 508 to 511.
  const std::pair<const char*, int> containers[] = {
      {"mp4", 508}, {"mkv", 509}, {"mov", 510}, {"ts", 511}};
  for (auto [name, code] : containers) {
    SCOPED_TRACE(name);
    // Lookup is by exact container name: "MP4" in capitals, "avi", "webm" and the empty name all
    // fail below.
    const std::optional<TFormatRef> ref = RemuxFormatOf(name);
    ASSERT_TRUE(ref);
    EXPECT_EQ(FormatCode(ref->Category, ref->Format), code);
    // RemuxFormat takes an optional ref; an empty one gives false.
    EXPECT_TRUE(RemuxFormat(ref));
    EXPECT_EQ(FormatExtension(ref->Category, ref->Format), std::string(".") + name);
    const TFormat& format = *FindFormat(ref->Category, ref->Format);
    // Every one of the kOptionListCount lists holds a single keep-original entry, so there is
    // nothing to choose.
    for (int l = 0; l < kOptionListCount; ++l) {
      const auto items = ItemListItems(format.Options[l].List);
      ASSERT_EQ(items.size(), 1u);
      // rfind at position 0 is a prefix test for the keep-original wording.
      EXPECT_EQ(std::string(items[0]).rfind("保持原", 0), 0u) << items[0];
    }
    EXPECT_STREQ(format.Values.VideoCodec, "libx264");
    EXPECT_STREQ(format.Values.AudioCodec, "aac");
  }
  for (const char* name : {"avi", "webm", "", "MP4"})
    EXPECT_FALSE(RemuxFormatOf(name)) << name;
  // Codes of 508 and above occur only among the modern category's last four formats, since every
  // other format code is at most 507, so this matches exactly the four remux formats.
  for (int c = 0; c < kCategoryCount; ++c)
    for (int f = 0; f < static_cast<int>(FormatsOf(c).size()); ++f)
      EXPECT_EQ(RemuxFormat(TFormatRef{c, f}), FormatCode(c, f) >= 508) << FormatCode(c, f);
  EXPECT_FALSE(RemuxFormat(std::nullopt));
}

}  // namespace
