// The output record of a row: from the parameter fields, into the hidden columns, and back
// from the columns when a run builds the row's task.
#include "presets/output_record.h"

#include <cctype>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

TOutputOptions Fresh() {
  TOutputOptions oo;
  oo.Reset();
  return oo;
}

}  // namespace

TEST(OutputRecord, FromParameterFields) {
  TParameterSet p;
  p.Video_VideoCodec = "libx264";
  p.Video_AudioCodec = "AUTO";
  p.Video_AudioChannels = "2";
  p.Video_AudioSampleRate = "44100";
  p.Video_AudioBitrate = -1000;
  p.Video_VideoBitrate = 816000;
  p.Video_TargetType = "dvd";
  p.Video_NormType = "NTSC";
  TOutputOptions oo = Fresh();
  oo.AudioCodec = "kept";
  FillOutputRecord(p, oo);
  EXPECT_EQ(oo.VideoCodec, "libx264");
  EXPECT_EQ(oo.VideoPreset, "libx264-default");
  EXPECT_EQ(oo.AudioCodec, "kept");  // "AUTO" hands nothing on
  EXPECT_EQ(oo.AudioChannels, 2);
  EXPECT_EQ(oo.AudioSampleRate, 44100);
  EXPECT_EQ(oo.AudioBitrate, -1);  // -1000: no value
  EXPECT_EQ(oo.VideoBitrate, 816000);
  EXPECT_EQ(oo.TargetType, ttDVD);
  EXPECT_EQ(oo.NormType, ntNTSC);
  EXPECT_EQ(oo.AudioVolume, 256);
}

TEST(OutputRecord, ColumnsRoundTrip) {
  TParameterSet p;
  p.Video_VideoCodec = "mpeg4";
  p.Video_VideoTag = "XVID";
  p.Video_AudioCodec = "libmp3lame";
  p.Video_FrameSize = "320*240";
  p.Video_FrameRate = "25";
  p.Video_AudioBitrate = 128000;
  TOutputOptions added = Fresh();
  FillOutputRecord(p, added);
  TRowTexts row;
  WriteAddedRowColumns(added, row);
  EXPECT_EQ(row[11], "mpeg4");
  EXPECT_EQ(row[14], "XVID");
  EXPECT_EQ(row[16], "320*240");
  EXPECT_EQ(row[19], "128000");
  EXPECT_EQ(row[22], "");
  TOutputOptions rebuilt = Fresh();
  UpdateOutputRecordFromColumns(row, rebuilt);
  EXPECT_EQ(rebuilt.VideoCodec, added.VideoCodec);
  EXPECT_EQ(rebuilt.VideoTag, "XVID");
  EXPECT_EQ(rebuilt.AudioCodec, added.AudioCodec);
  EXPECT_EQ(rebuilt.FrameSize, added.FrameSize);
  EXPECT_EQ(rebuilt.FrameRate, added.FrameRate);
  EXPECT_EQ(rebuilt.AudioBitrate, 128000);
}

struct TColumnCase {
  const char* name;
  int column;
  const char* text;
  std::function<bool(const TOutputOptions&)> check;
};

class OutputRecordColumns : public testing::TestWithParam<TColumnCase> {};

TEST_P(OutputRecordColumns, RunRule) {
  const TColumnCase& c = GetParam();
  TRowTexts row;
  row[19] = "-1000";
  row[c.column] = c.text;
  TOutputOptions oo = Fresh();
  oo.AudioCodec = "mp2";
  oo.AudioSampleRate = 22050;
  oo.VideoTag = "DIVX";
  oo.TargetType = ttSVCD;
  UpdateOutputRecordFromColumns(row, oo);
  EXPECT_TRUE(c.check(oo)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, OutputRecordColumns,
    testing::Values(TColumnCase{"libx264 takes its preset and drops the tag", 11, "libx264",
                                [](const TOutputOptions& o) {
                                  return o.VideoPreset == "libx264-default" && o.VideoTag.empty();
                                }},
                    TColumnCase{"AUTO audio codec keeps the record's", 12, "AUTO",
                                [](const TOutputOptions& o) { return o.AudioCodec == "mp2"; }},
                    TColumnCase{"AUTO sample rate keeps the record's", 20, "AUTO",
                                [](const TOutputOptions& o) { return o.AudioSampleRate == 22050; }},
                    TColumnCase{"empty tag column clears the tag", 14, "",
                                [](const TOutputOptions& o) { return o.VideoTag.empty(); }},
                    TColumnCase{"-1000 audio bitrate keeps the record's", 19, "-1000",
                                [](const TOutputOptions& o) { return o.AudioBitrate == -1; }},
                    TColumnCase{"-2000 audio bitrate keeps the record's", 19, "-2000",
                                [](const TOutputOptions& o) { return o.AudioBitrate == -1; }},
                    TColumnCase{"no video", 22, "True",
                                [](const TOutputOptions& o) { return o.DisableVideo; }},
                    TColumnCase{"empty target keeps the record's", 23, "",
                                [](const TOutputOptions& o) { return o.TargetType == ttSVCD; }},
                    TColumnCase{"unknown target ignored", 23, "dv",
                                [](const TOutputOptions& o) { return o.TargetType == ttIgnore; }},
                    TColumnCase{"norm PAL", 24, "PAL",
                                [](const TOutputOptions& o) { return o.NormType == ntPAL; }},
                    TColumnCase{"norm in lower case is automatic", 24, "pal",
                                [](const TOutputOptions& o) { return o.NormType == ntAuto; }}),
    [](const testing::TestParamInfo<TColumnCase>& info) {
      std::string name;
      for (const char* p = info.param.name; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p)))
          name += *p;
      return name;
    });

// libx264 rows of the iPod category take the iPod presets by picture width; every other row,
// and a row whose format is unknown, libx264-default.
TEST(OutputRecord, X264PresetByFormatAndSize) {
  struct Case {
    int code;
    const char* size;
    const char* preset;
  };
  const Case cases[] = {
      {400, "320*240", "libx264-ipod320"}, {400, "176*144", "libx264-ipod320"},
      {400, "640*480", "libx264-ipod640"}, {405, "640*480", "libx264-ipod640"},
      {409, "352*288", "libx264-ipod640"}, {409, "", "libx264-ipod640"},
      {302, "320*240", "libx264-default"}, {304, "", "libx264-default"},
      {-1, "320*240", "libx264-default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.size);
    TParameterSet p;
    p.Video_VideoCodec = "libx264";
    p.Video_FrameSize = c.size;
    p.Video_FormatCode = c.code;
    TOutputOptions added = Fresh();
    FillOutputRecord(p, added);
    EXPECT_EQ(added.VideoPreset, c.preset);

    // The run rebuilds the record from the row's columns: column 9 holds the format code.
    TRowTexts row;
    row[9] = c.code < 0 ? "" : std::to_string(c.code);
    row[11] = "libx264";
    row[16] = c.size;
    TOutputOptions rebuilt = Fresh();
    UpdateOutputRecordFromColumns(row, rebuilt);
    EXPECT_EQ(rebuilt.VideoPreset, c.preset);
  }
  // An empty size column keeps the record's size, and the preset follows it.
  TRowTexts row;
  row[9] = "400";
  row[11] = "libx264";
  TOutputOptions oo = Fresh();
  oo.FrameSize = "320*240";
  UpdateOutputRecordFromColumns(row, oo);
  EXPECT_EQ(oo.VideoPreset, "libx264-ipod320");
  // Other encoders take no preset, in the iPod category too.
  row[11] = "libxvid";
  UpdateOutputRecordFromColumns(row, oo);
  EXPECT_EQ(oo.VideoPreset, "");
}

// What the formats of 新一代格式 add to a row's record when the run rebuilds it from the
// columns, and what another format of the same row takes away again.
TEST(OutputRecord, FormatSettingsFollowTheRowsFormat) {
  struct Case {
    const char* name;
    const char* code;
    const char* size;
    const char* bitrate;
    const char* ext_options;
    const char* filters;
    const char* frame_size;
    int video_bitrate;
    bool no_audio;
  };
  const Case cases[] = {
      {"H.265 at constant quality", "500", "", "-3000", "preset=medium\npix_fmt=yuv420p\ncrf=28",
       "", "", -1, false},
      {"H.265 at a bitrate", "501", "1280*720", "4000000", "preset=medium\npix_fmt=yuv420p", "",
       "1280*720", 4000000, false},
      {"VP9 at constant quality", "503", "", "-3000",
       "deadline=good\ncpu-used=2\nrow-mt=1\ng=240\npix_fmt=yuv420p\ncrf=31", "", "", -1, false},
      {"AV1 at constant quality", "504", "", "-3000", "preset=6\ng=240\npix_fmt=yuv420p\ncrf=32",
       "", "", -1, false},
      {"H.264 1080P", "505", "1920*1080", "8000000", "preset=medium\npix_fmt=yuv420p", "",
       "1920*1080", 8000000, false},
      {"GIF 480 wide", "507", "480*等比例", "-1000", "pix_fmt=pal8",
       "scale=480:-2:flags=lanczos,split[a][b];[a]palettegen[p];[b][p]paletteuse", "", -1000, true},
      {"GIF at the source's size", "507", "", "-1000", "pix_fmt=pal8",
       "split[a][b];[a]palettegen[p];[b][p]paletteuse", "", -1000, true},
      {"the row is MP3 again", "100", "", "-1000", "", "", "", -1000, false},
  };
  TOutputOptions oo = Fresh();
  for (const Case& c : cases) {  // one row whose format changes from case to case
    SCOPED_TRACE(c.name);
    TRowTexts row;
    row[9] = c.code;
    row[16] = c.size;
    row[17] = c.bitrate;
    row[19] = "-1000";
    oo.FrameSize.clear();  // an empty size column keeps the record's size
    UpdateOutputRecordFromColumns(row, oo);
    EXPECT_EQ(oo.ExtOptions, c.ext_options);
    EXPECT_EQ(oo.VideoFilters, c.filters);
    EXPECT_EQ(oo.FrameSize, c.frame_size);
    EXPECT_EQ(oo.VideoBitrate, c.video_bitrate);
    EXPECT_EQ(oo.DisableAudio, c.no_audio);
    // A second run from the same columns builds the same record.
    TOutputOptions again = oo;
    UpdateOutputRecordFromColumns(row, again);
    EXPECT_EQ(again.ExtOptions, oo.ExtOptions);
    EXPECT_EQ(again.VideoFilters, oo.VideoFilters);
  }
  // Without a format code the record keeps what it holds.
  oo.ExtOptions = "kept=1";
  TRowTexts row;
  UpdateOutputRecordFromColumns(row, oo);
  EXPECT_EQ(oo.ExtOptions, "kept=1");
  // Width-only texts that are no width are no scaling.
  for (const char* size : {"*等比例", "x*等比例", "0*等比例", "480*等比"}) {
    TOutputOptions gif = Fresh();
    gif.FrameSize = size;
    ApplyFormatSettings(DecodeFormatCode(507), gif);
    EXPECT_EQ(gif.VideoFilters, "split[a][b];[a]palettegen[p];[b][p]paletteuse") << size;
  }
}
