/*
 * Tests the preset catalogue. LoadParameterSet fills a TParameterSet for a category and format,
 * which DecodeFormatCode derives from a three-digit code such as 106 (category 0, format 6).
 * ResolveOptionText and ReadOptionChoices turn texts shown in the six option lists into field
 * values. ParameterColumnTexts, FormatChangeColumnTexts and ApplyOptionChange return the (column,
 * text) cells a table row receives. The usual order is ApplyParameterSet, then ReadOptionChoices
 * with the lists' shown texts, then the column texts; the tests show that the shown choice, not
 * the set's own value, is what ends up in the row.
 */
#include "presets/parameter_set.h"

#include <gtest/gtest.h>

#include <map>

#include "presets/option_code.h"

namespace {

// A failed decode or load is only recorded, with the code in the message; p is still returned, so
// later checks then see whatever the failed load left.
TParameterSet Loaded(int ACode) {
  auto ref = DecodeFormatCode(ACode);
  TParameterSet p;
  EXPECT_TRUE(ref && LoadParameterSet(p, ref->Category, ref->Format)) << ACode;
  return p;
}

// One expected set: columns as in the catalogue's parameter table; "" is the empty text.
struct SetCase {
  int Code;
  const char* FileExt;
  const char* VCodec;
  const char* Tag;
  const char* Size;
  const char* Rate;
  const char* Aspect;
  // -1000 is kBitrateNoValue, as the GIF check further down shows; -1 and -3000 are the other
  // non-rate values the sets use.
  int32_t VBitrate;
  const char* ACodec;
  const char* Ch;
  const char* SRate;
  int32_t ABitrate;
  bool NoVideo;
  const char* Target;
  const char* Norm;
};

TEST(ParameterSet, RepresentativeSets) {
  // The audio sets (1xx) have no video; the disc sets 211 to 213 carry only target and norm, with
  // -1000 in both bitrates.
  const SetCase cases[] = {
      {100, ".mp3", "", "", "", "", "", -1, "libmp3lame", "2", "48000", 128000, true, "", ""},
      {106, ".rm", "", "", "", "", "", -1, "", "2", "48000", 128000, true, "", ""},
      {109, ".mp2", "", "", "", "", "", -1, "", "2", "44100", 128000, true, "", ""},
      {112, ".amr", "", "", "", "", "", -1, "libopencore_amrnb", "1", "8000", 7400, true, "", ""},
      {200, ".avi", "mpeg4", "XVID", "", "25", "", 816000, "libmp3lame", "2", "44100", 128000,
       false, "", ""},
      {202, ".avi", "mpeg4", "DX50", "", "25", "", 816000, "libmp3lame", "2", "44100", 128000,
       false, "", ""},
      {203, ".mov", "", "", "", "25", "", 816000, "libfaac", "2", "44100", 128000, false, "", ""},
      {208, ".asf", "msmpeg4", "", "", "25", "", 816000, "wmav2", "2", "44100", 128000, false, "",
       ""},
      {209, ".3gp", "mpeg4", "", "176*144", "12", "4:3", 128000, "libfaac", "1", "8000", 12000,
       false, "", ""},
      {211, "", "", "", "", "", "", -1000, "", "", "", -1000, false, "dvd", "PAL"},
      {212, "", "", "", "", "", "", -1000, "", "", "", -1000, false, "svcd", "PAL"},
      {213, "", "", "", "", "", "", -1000, "", "", "", -1000, false, "vcd", "PAL"},
      {214, "", "rv20", "", "320*240", "", "", -1, "", "", "", -1, false, "", ""},
      {300, ".mp4", "mpeg4", "", "320*240", "25", "", 528000, "libmp3lame", "2", "44100", 128000,
       false, "", ""},
      {303, ".mp4", "libx264", "", "320*240", "25", "", 1200000, "libfaac", "2", "44100", 128000,
       false, "", ""},
      {400, ".mp4", "libx264", "", "320*240", "25", "", 512000, "libfaac", "2", "48000", 128000,
       false, "", ""},
      {411, ".mp4", "libxvid", "", "640*480", "25", "16:9", 1200000, "libfaac", "2", "48000",
       128000, false, "", ""},
      {413, ".mp4", "libxvid", "", "480*320", "25", "", 1000000, "libfaac", "2", "48000", 128000,
       false, "", ""},
      // 新一代格式
      {500, ".mp4", "libx265", "hvc1", "", "", "", -3000, "aac", "2", "48000", 128000, false, "",
       ""},
      {501, ".mkv", "libx265", "", "", "", "", -3000, "aac", "2", "48000", 128000, false, "", ""},
      {502, ".mp4", "libsvtav1", "", "", "", "", -3000, "aac", "2", "48000", 128000, false, "", ""},
      {503, ".webm", "libvpx-vp9", "", "", "", "", -3000, "libopus", "2", "48000", 96000, false, "",
       ""},
      {504, ".webm", "libsvtav1", "", "", "", "", -3000, "libopus", "2", "48000", 96000, false, "",
       ""},
      {505, ".mp4", "libx264", "", "1920*1080", "", "", 8000000, "aac", "2", "48000", 128000, false,
       "", ""},
      {506, ".opus", "", "", "", "", "", -1, "libopus", "2", "48000", 96000, true, "", ""},
      {507, ".gif", "gif", "", "", "10", "", -1000, "", "", "", -1000, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    TParameterSet p = Loaded(c.Code);
    EXPECT_EQ(p.Video_FileExt, c.FileExt);
    EXPECT_EQ(p.Video_VideoCodec, c.VCodec);
    EXPECT_EQ(p.Video_VideoTag, c.Tag);
    EXPECT_EQ(p.Video_FrameSize, c.Size);
    EXPECT_EQ(p.Video_FrameRate, c.Rate);
    EXPECT_EQ(p.Video_FrameAspectRatio, c.Aspect);
    EXPECT_EQ(p.Video_VideoBitrate, c.VBitrate);
    EXPECT_EQ(p.Video_AudioCodec, c.ACodec);
    EXPECT_EQ(p.Video_AudioChannels, c.Ch);
    EXPECT_EQ(p.Video_AudioSampleRate, c.SRate);
    EXPECT_EQ(p.Video_AudioBitrate, c.ABitrate);
    EXPECT_EQ(p.Video_DisableVideo, c.NoVideo);
    EXPECT_EQ(p.Video_TargetType, c.Target);
    EXPECT_EQ(p.Video_NormType, c.Norm);
    // Every set has volume "256" and empty format and filter fields; GIF's palette filters are not
    // part of the set.
    EXPECT_EQ(p.Video_AudioVolume, "256");
    EXPECT_EQ(p.Video_FileFormat, "");
    EXPECT_EQ(p.Video_VideoFilters, "");
  }
}

TEST(ParameterSet, AudioSetsHaveNoVideoAndVideoSetsHaveVideo) {
  // The bounds come from kCategoryCount and FormatsOf, so every catalogue entry is covered,
  // including formats added later.
  for (int c = 0; c < kCategoryCount; ++c)
    for (int f = 0; f < static_cast<int>(FormatsOf(c).size()); ++f) {
      TParameterSet p;
      ASSERT_TRUE(LoadParameterSet(p, c, f));
      // Among today's formats Opus has no picture.
      EXPECT_EQ(p.Video_DisableVideo, IsAudioCategory(c) || FormatCode(c, f) == 506)
          << FormatCode(c, f);
    }
}

// The texts of today's lists beside the classic ones.
TEST(ParameterSet, ConstantQualityAndNoAudioTexts) {
  TParameterSet p = Loaded(500);
  // The sample rate is set first so that the no-audio text visibly clears it.
  p.Video_AudioSampleRate = "44100";
  // A constant-quality text maps to kBitrateConstantQuality, and "8000 kbps" parses to 8000 × 1000
  // = 8000000.
  EXPECT_TRUE(ResolveOptionText(p, olVideoBitrate, "恒定质量(CRF 28)"));
  EXPECT_EQ(p.Video_VideoBitrate, kBitrateConstantQuality);
  EXPECT_TRUE(ResolveOptionText(p, olVideoBitrate, "8000 kbps"));
  EXPECT_EQ(p.Video_VideoBitrate, 8000000);
  EXPECT_TRUE(ResolveOptionText(p, olSampleRate, "无音频"));
  EXPECT_EQ(p.Video_AudioSampleRate, "");
  EXPECT_TRUE(ResolveOptionText(p, olAudioBitrate, "无音频"));
  EXPECT_EQ(p.Video_AudioBitrate, kBitrateNoValue);
  // A width-only size is kept as the list shows it; the output record turns it into scaling.
  EXPECT_TRUE(ResolveOptionText(p, olResolution, "480*等比例"));
  // The width-only text is stored verbatim; it is not turned into a size here.
  EXPECT_EQ(p.Video_FrameSize, "480*等比例");
  // GIF's one video bitrate entry is no bitrate: the set's "no value" stays.
  TParameterSet gif = Loaded(507);
  // The call reports failure, but the set's no-value bitrate is left in place.
  EXPECT_FALSE(ResolveOptionText(gif, olVideoBitrate, "256色调色板"));
  EXPECT_EQ(gif.Video_VideoBitrate, kBitrateNoValue);
  // The container-only formats keep the input's values: the bitrates stay as the set has them
  // (for what has to be encoded), the sample rate is the input's.
  TParameterSet remux = Loaded(508);
  // The same keep-the-input text gives kBitrateNotSet for the video bitrate but leaves the audio
  // bitrate at the set's 192000; the sample rate is emptied.
  EXPECT_TRUE(ResolveOptionText(remux, olVideoBitrate, "保持原比特率"));
  EXPECT_EQ(remux.Video_VideoBitrate, kBitrateNotSet);
  EXPECT_TRUE(ResolveOptionText(remux, olAudioBitrate, "保持原比特率"));
  EXPECT_EQ(remux.Video_AudioBitrate, 192000);
  EXPECT_TRUE(ResolveOptionText(remux, olSampleRate, "保持原采样率"));
  EXPECT_EQ(remux.Video_AudioSampleRate, "");
  EXPECT_EQ(remux.Video_VideoCodec, "libx264");
  EXPECT_EQ(remux.Video_AudioCodec, "aac");
}

TEST(ParameterSet, NothingOfThePreviousFormatSurvives) {
  // Set 209 fills size, rate and aspect, so reloading as MP3 must clear each of them.
  TParameterSet p = Loaded(209);
  p.Video_AddFileName = "/in/clip.avi";
  p.Video_OutPutFileName = "/out/clip.3gp";
  // Loading resets every field except the input name, the output name included, and records the
  // new format code.
  ASSERT_TRUE(LoadParameterSet(p, 0, 0));
  EXPECT_EQ(p.Video_FrameSize, "");
  EXPECT_EQ(p.Video_FrameRate, "");
  EXPECT_EQ(p.Video_FrameAspectRatio, "");
  EXPECT_EQ(p.Video_VideoBitrate, -1);
  EXPECT_EQ(p.Video_OutPutFileName, "");
  EXPECT_EQ(p.Video_AddFileName, "/in/clip.avi");  // never reset
  EXPECT_EQ(p.Video_FormatCode, 100);              // the set now loaded

  // The MP3 lists then give "no value" for the video bitrate.
  TOptionTexts shown = {"该格式无视频", "无视频", "无视频", "128 kbps", "44100", "无视频"};
  // With MP3's no-video texts, the video bitrate becomes the no-value marker while size, rate and
  // aspect stay empty.
  ReadOptionChoices(p, shown);
  EXPECT_EQ(p.Video_VideoBitrate, kBitrateNoValue);
  EXPECT_EQ(p.Video_AudioBitrate, 128000);
  EXPECT_EQ(p.Video_AudioSampleRate, "44100");
  EXPECT_EQ(p.Video_FrameSize, "");
  EXPECT_EQ(p.Video_FrameRate, "");
  EXPECT_EQ(p.Video_FrameAspectRatio, "");
}

TEST(ParameterSet, UnknownFormatLeavesTheNeutralSet) {
  // AVI is loaded first so the failed load is seen to clear its fields rather than keep them.
  TParameterSet p = Loaded(200);
  p.Video_AddFileName = "/in/a.avi";
  // Category 1 has no format 15: the load fails but still leaves the neutral set, with only the
  // input name, volume "256" and code -1.
  EXPECT_FALSE(LoadParameterSet(p, 1, 15));
  TParameterSet neutral;
  neutral.Video_AddFileName = "/in/a.avi";
  EXPECT_EQ(ParameterColumnTexts(p), ParameterColumnTexts(neutral));
  EXPECT_EQ(p.Video_AudioVolume, "256");
  EXPECT_EQ(p.Video_FormatCode, -1);
  // A negative category fails to apply and no output name is produced.
  EXPECT_FALSE(ApplyParameterSet(p, -1, 0, "/out", ocRename));
  EXPECT_EQ(p.Video_OutPutFileName, "");
}

TEST(ParameterSet, ApplyUsesTheDisplayTextExtension) {
  TParameterSet p;
  p.Video_AddFileName = "/nonexistent-varnosk-input/song.mp3";
  // The output extension (.ra) differs from Video_FileExt (.rm); the output folder does not exist,
  // yet the name is still built.
  ASSERT_TRUE(ApplyParameterSet(p, 0, 6, "/nonexistent-varnosk-output", ocRename));
  EXPECT_EQ(p.Video_OutPutFileName, "/nonexistent-varnosk-output/song.ra");
  EXPECT_EQ(p.Video_FileExt, ".rm");

  p.Video_AddFileName.clear();
  // Without an input name the apply still succeeds but leaves the output name empty.
  ASSERT_TRUE(ApplyParameterSet(p, 0, 0, "/nonexistent-varnosk-output", ocRename));
  EXPECT_EQ(p.Video_OutPutFileName, "");
}

TEST(OptionTexts, KbpsTexts) {
  struct Case {
    const char* Text;
    bool Decimals;
    std::optional<int32_t> Value;
  };
  // The value is kbps × 1000, rounded half up: 1.2345 gives 1234.5, which becomes 1235. 2147483
  // kbps gives 2147483000, which fits int32_t, but 2147484 kbps would exceed 2147483647.
  // Surrounding spaces are accepted; a missing unit, a sign, a leading or trailing dot, or two
  // dots is rejected.
  const Case cases[] = {
      {"7.95 kbps", true, 7950},
      {"12 kbps", true, 12000},
      {"4.75 kbps", true, 4750},
      {"7.4 kbps", true, 7400},
      {"12.2 kbps", true, 12200},
      {"816 kbps", false, 816000},
      {" 128  kbps", false, 128000},
      {"1.2345 kbps", true, 1235},
      {"1.2344 kbps", true, 1234},
      {"2147483 kbps", false, 2147483000},
      {"7.95 kbps", false, std::nullopt},  // video bitrates are whole numbers
      {"2147484 kbps", false, std::nullopt},
      {"kbps", true, std::nullopt},
      {"128", true, std::nullopt},
      {"abc kbps", true, std::nullopt},
      {"-5 kbps", true, std::nullopt},
      {"5. kbps", true, std::nullopt},
      {".5 kbps", true, std::nullopt},
      {"1.2.3 kbps", true, std::nullopt},
      {"无视频", true, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseKbps(c.Text, c.Decimals), c.Value) << c.Text;
}

TEST(OptionTexts, EachListResolvesIntoItsField) {
  struct Case {
    TOptionList List;
    const char* Shown;
    const char* ColumnText;  // the field as its column shows it afterwards
  };
  // Each case starts from set 209, so a keep-the-input or no-video text shows up as an emptied
  // column; aspect texts yield only the ratio they contain.
  const Case cases[] = {
      {olResolution, "320*240", "320*240"},
      {olResolution, "保持原分辨率", ""},
      {olResolution, "该格式无视频", ""},
      {olFrameRate, "29.97", "29.97"},
      {olFrameRate, "12", "12"},
      {olFrameRate, "保持原帧速率", ""},
      {olFrameRate, "无视频", ""},
      {olVideoBitrate, "816 kbps", "816000"},
      {olVideoBitrate, "无视频", "-1000"},
      {olAudioBitrate, "7.95 kbps", "7950"},
      {olAudioBitrate, "12 kbps", "12000"},
      {olSampleRate, "8000", "8000"},
      {olAspect, "宽屏视频37:20模式", "37:20"},
      {olAspect, "宽屏视频47:20模式", "47:20"},
      {olAspect, "普通视频4:3模式", "4:3"},
      {olAspect, "宽屏视频16:9模式", "16:9"},
      {olAspect, "保持原视频模式", ""},
      {olAspect, "无视频", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Shown);
    TParameterSet p = Loaded(209);  // every field set to something first
    EXPECT_TRUE(ResolveOptionText(p, c.List, c.Shown));
    TColumnText cell = OptionColumnText(p, c.List);
    EXPECT_EQ(cell.Column, OptionListInfo(c.List).Column);
    EXPECT_EQ(cell.Text, c.ColumnText);
  }
}

TEST(OptionTexts, UnreadableTextsLeaveTheField) {
  // Set 209 holds aspect "4:3", audio 12000 and video 128000; each unreadable text returns false
  // and keeps them. List 6 lies past the six lists.
  TParameterSet p = Loaded(209);
  EXPECT_FALSE(ResolveOptionText(p, olAspect, "宽屏"));
  EXPECT_EQ(p.Video_FrameAspectRatio, "4:3");
  EXPECT_FALSE(ResolveOptionText(p, olAudioBitrate, ""));
  EXPECT_EQ(p.Video_AudioBitrate, 12000);
  EXPECT_FALSE(ResolveOptionText(p, olVideoBitrate, "fast"));
  EXPECT_EQ(p.Video_VideoBitrate, 128000);
  EXPECT_FALSE(ResolveOptionText(p, static_cast<TOptionList>(6), "320*240"));
}

// Fails the test when a column appears twice, so callers can index by column and still catch
// duplicates.
std::map<int, std::string> AsMap(const std::vector<TColumnText>& ACells) {
  std::map<int, std::string> m;
  for (const auto& c : ACells) {
    EXPECT_EQ(m.count(c.Column), 0u) << "column " << c.Column << " twice";
    m[c.Column] = c.Text;
  }
  return m;
}

TEST(RowColumns, ParameterColumnsOfDvdAndMp3) {
  auto dvd = AsMap(ParameterColumnTexts(Loaded(211)));
  // Fourteen distinct columns whose lowest is 11 and highest is 24 fill that range with no gap.
  ASSERT_EQ(dvd.size(), 14u);
  EXPECT_EQ(dvd.begin()->first, 11);
  EXPECT_EQ(dvd.rbegin()->first, 24);
  EXPECT_EQ(dvd[15], "");
  EXPECT_EQ(dvd[17], "-1000");
  EXPECT_EQ(dvd[19], "-1000");
  EXPECT_EQ(dvd[22], "False");
  EXPECT_EQ(dvd[23], "dvd");
  EXPECT_EQ(dvd[24], "PAL");

  // MP3's -1 video bitrate appears as "-1", not as the no-value "-1000".
  auto mp3 = AsMap(ParameterColumnTexts(Loaded(100)));
  EXPECT_EQ(mp3[11], "");
  EXPECT_EQ(mp3[12], "libmp3lame");
  EXPECT_EQ(mp3[13], "2");
  EXPECT_EQ(mp3[15], ".mp3");
  EXPECT_EQ(mp3[17], "-1");
  EXPECT_EQ(mp3[19], "128000");
  EXPECT_EQ(mp3[20], "48000");
  EXPECT_EQ(mp3[22], "True");

  auto avi = AsMap(ParameterColumnTexts(Loaded(200)));
  EXPECT_EQ(avi[11], "mpeg4");
  EXPECT_EQ(avi[14], "XVID");
  EXPECT_EQ(avi[18], "25");
}

// The shown texts of a format's freshly filled lists.
TOptionTexts DefaultTexts(int ACategory, int AFormat) {
  // Picks each list's item at its DefaultIndex; FindFormat is dereferenced, so only known formats
  // may be passed.
  TOptionTexts texts;
  const TFormat* format = FindFormat(ACategory, AFormat);
  for (int l = 0; l < kOptionListCount; ++l)
    texts[l] = ItemListItems(format->Options[l].List)[format->Options[l].DefaultIndex];
  return texts;
}

TEST(RowColumns, FormatChange) {
  struct Case {
    int Code;
    const char* OldName;
    const char* NewName;
  };
  // Only the last extension is replaced, and a name without one gets the new extension appended.
  const Case cases[] = {
      {106, "a.mp3", "a.ra"},
      {110, "a.mp3", "a.flac"},
      {203, "my.clip.mp3", "my.clip.mov"},
      {214, "noext", "noext.rm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    auto ref = DecodeFormatCode(c.Code);
    TParameterSet p;
    ASSERT_TRUE(ApplyParameterSet(p, ref->Category, ref->Format, "/out", ocRename));
    ReadOptionChoices(p, DefaultTexts(ref->Category, ref->Format));
    auto cells = AsMap(FormatChangeColumnTexts(p, ref->Category, ref->Format, c.OldName));
    EXPECT_EQ(cells[3], c.NewName);
    EXPECT_EQ(cells[9], std::to_string(c.Code));
    EXPECT_EQ(cells[10], EncodeOptionCode(*DefaultOptionIndexes(ref->Category, ref->Format)));
    // Columns 16 to 21 hold the six option fields; the parameter columns 11 to 15 and 22 to 24 are
    // left out of a format change.
    for (int col = 16; col <= 21; ++col)
      EXPECT_EQ(cells.count(col), 1u) << col;
    for (int col : {11, 12, 13, 14, 15, 22, 23, 24})
      EXPECT_EQ(cells.count(col), 0u) << col;
  }
  // An unknown format yields no cells at all.
  EXPECT_TRUE(FormatChangeColumnTexts(TParameterSet{}, 1, 15, "a.mp3").empty());
}

TEST(RowColumns, FormatChangeRowHoldsWhatTheListsShow) {
  // The iPod set's own bitrate (512000) differs from its list default ("1000 kbps"); the row
  // ends with the shown choice, as a row added with the same choices does.
  TParameterSet p;
  // Category 3 format 0 is set 400; its own bitrate is overwritten once the list defaults are
  // read.
  ASSERT_TRUE(ApplyParameterSet(p, 3, 0, "/out", ocRename));
  EXPECT_EQ(AsMap(ParameterColumnTexts(p))[17], "512000");
  ReadOptionChoices(p, DefaultTexts(3, 0));
  auto cells = AsMap(FormatChangeColumnTexts(p, 3, 0, "clip.avi"));
  EXPECT_EQ(cells[16], "320*240");
  EXPECT_EQ(cells[17], "1000000");
  // The frame rate comes from the list text "25.00", not from the set's "25".
  EXPECT_EQ(cells[18], "25.00");
  EXPECT_EQ(cells[19], "128000");
  EXPECT_EQ(cells[20], "48000");
  EXPECT_EQ(cells[21], "");
  // Both iPod and the common video lists show "128 kbps", at different indexes: the code
  // follows the index, not the text.
  EXPECT_EQ(cells[10], "030402000703");
}

TEST(RowColumns, OptionChange) {
  TParameterSet p = Loaded(200);
  // The first cell is column 10 with one pair of the code rewritten: frame rate index 10 turns
  // "000310040904" into "000310041004"; the second cell is the option's own column.
  auto cells = ApplyOptionChange(p, olFrameRate, 10, "29.97", "000310040904");
  EXPECT_EQ(cells, (std::vector<TColumnText>{{10, "000310041004"}, {18, "29.97"}}));
  EXPECT_EQ(p.Video_FrameRate, "29.97");

  cells = ApplyOptionChange(p, olFrameRate, 3, "15.00", "000310041004");
  EXPECT_EQ(cells, (std::vector<TColumnText>{{10, "000310040304"}, {18, "15.00"}}));

  // Audio bitrate index 5 rewrites the third pair from "10" to "05", and "7.95 kbps" becomes
  // "7950".
  cells = ApplyOptionChange(p, olAudioBitrate, 5, "7.95 kbps", "000310040904");
  EXPECT_EQ(cells, (std::vector<TColumnText>{{10, "000305040904"}, {19, "7950"}}));

  cells = ApplyOptionChange(p, olAspect, 3, "宽屏视频37:20模式", "000310040904");
  EXPECT_EQ(cells, (std::vector<TColumnText>{{10, "000310030904"}, {21, "37:20"}}));

  // A row whose code cannot be read keeps it; the field and its column still follow.
  cells = ApplyOptionChange(p, olResolution, 4, "320*240", "000-110040904");
  // A code that cannot be read yields no column 10 cell, only the option's own column.
  EXPECT_EQ(cells, (std::vector<TColumnText>{{16, "320*240"}}));
}

}  // namespace
