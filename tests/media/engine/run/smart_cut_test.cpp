// A part of a file whose pictures are copied: the groups of pictures inside it are copied byte
// for byte, the pictures around them re-encoded with the same codec, and the whole decodes
// without an error into exactly the part's pictures.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "cut_support.h"
#include "media/engine/run/smart_cut.h"
#include "media/engine/smart_cut.h"
#include "media/log/logger.h"

using namespace cuttest;

namespace {

// The MD5 sums of the packets of a file's first picture stream.
std::vector<std::string> PacketSums(const std::string& APath) {
  std::istringstream lines(
      Run("ffprobe -v error -select_streams v:0 -show_entries "
          "packet=data_hash -show_data_hash md5 -of csv=p=0 " +
          Quote(APath)));
  std::vector<std::string> sums;
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty())
      sums.push_back(line);
  return sums;
}

struct CutCase {
  const char* name;
  const char* video;      // the input's picture codec (ffmpeg arguments)
  const char* container;  // of the input and the output
  double start;           // seconds; 0: from the beginning
  double length;          // seconds; 0: to the end
  int copied_at_least;    // packets copied as they are
  bool all_copied;        // no picture re-encoded (the part begins and ends at key frames)
};

TEST(SmartCut, CopiesTheInsideGroupsAndReencodesTheEdges) {
  TempDir dir;
  const char* h264 = "-c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p";
  const char* hevc = "-c:v libx265 -x265-params log-level=error:keyint=25:bframes=2 -tag:v hvc1";
  const char* mpeg4 = "-c:v mpeg4 -q:v 3 -g 25 -bf 2";
  const CutCase cases[] = {
      {"H.264 inside groups, Matroska", h264, "mkv", 1.72, 1.5, 24, false},
      {"H.264 inside groups, MP4", h264, "mp4", 1.72, 1.5, 24, false},
      {"H.264 on key frames", h264, "mp4", 1.0, 2.0, 50, true},
      {"H.264 from the beginning", h264, "mkv", 0.0, 1.25, 25, false},
      {"H.264 to the end", h264, "mp4", 1.72, 0.0, 50, false},
      {"H.265 inside groups", hevc, "mkv", 1.72, 1.5, 20, false},
      {"MPEG-4 inside groups", mpeg4, "mp4", 1.72, 1.5, 15, false},
  };
  std::string made;
  std::string input;
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = std::string(c.video) + c.container;
    if (key != made) {
      input = MakeInput(dir / (std::string("in.") + c.container), c.video);
      made = key;
    }
    const std::vector<double> times = PictureTimes(input);
    const std::string output = dir / (std::string("part.") + c.container);
    const TTerminateInfo t = Cut(input, output, c.start, c.length, "vcodec=copy<CRLF>acodec=copy");
    ASSERT_TRUE(t.Finished) << t.ExceptionMsg;
    EXPECT_EQ(DecodeErrors(output), "");
    const double end = c.length > 0 ? c.start + c.length : 1e9;
    const std::vector<double> out_times = PictureTimes(output);
    ASSERT_FALSE(out_times.empty());
    EXPECT_EQ(static_cast<int>(out_times.size()), PicturesIn(times, c.start, end));
    const int first = FirstPictureAt(times, c.start);
    EXPECT_GE(Psnr(Picture(output, 0, dir / "out.yuv"), Picture(input, first, dir / "in.yuv")),
              40.0);
    // The packets of the groups inside are the input's.
    const std::vector<std::string> in_sums = PacketSums(input);
    const std::set<std::string> known(in_sums.begin(), in_sums.end());
    const std::vector<std::string> out_sums = PacketSums(output);
    const auto copied = std::count_if(out_sums.begin(), out_sums.end(),
                                      [&](const std::string& s) { return known.count(s) > 0; });
    EXPECT_GE(copied, c.copied_at_least);
    if (c.all_copied)
      EXPECT_EQ(static_cast<size_t>(copied), out_sums.size());
    else
      EXPECT_LT(static_cast<size_t>(copied), out_sums.size());
    // The sound is copied and cut at its nearest frames.
    const double part = c.length > 0 ? c.length : SoundSeconds(input) - c.start;
    EXPECT_NEAR(SoundSeconds(output), part, 1024.0 / 48000);
  }
}

// A stream the engine cannot cut at its pictures is copied from the key frame before the start,
// as before, and the log says why.
TEST(SmartCut, RefusedStreamIsCopiedFromTheKeyFrameBefore) {
  TempDir dir;
  const std::string input =
      MakeInput(dir / "in.avi", "-c:v mpeg4 -q:v 3 -g 25 -bf 2", "-c:a libmp3lame");
  const std::string output = dir / "part.avi";
  std::mutex mutex;
  std::vector<std::string> why;
  LoggerInstance().SetTriggerEventInMainThread(false);
  LoggerInstance().SetOnLog([&](const void*, uint32_t, TLogLevel, const std::string& AText) {
    std::lock_guard lock(mutex);
    if (AText.find("copied from the key frame before") != std::string::npos)
      why.push_back(AText);
  });
  const TTerminateInfo t = Cut(input, output, 1.72, 1.5, "vcodec=copy<CRLF>acodec=copy");
  LoggerInstance().SetOnLog(nullptr);
  ASSERT_TRUE(t.Finished) << t.ExceptionMsg;
  ASSERT_EQ(why.size(), 1u);
  EXPECT_EQ(why[0],
            "Stream #0.0 is copied from the key frame before the part's start: its pictures are "
            "reordered and its container does not say when they show");
  EXPECT_EQ(DecodeErrors(output), "");
  const std::vector<std::string> out_sums = PacketSums(output);
  const std::vector<std::string> in_sums = PacketSums(input);
  const std::set<std::string> known(in_sums.begin(), in_sums.end());
  for (const std::string& s : out_sums)
    EXPECT_TRUE(known.count(s)) << "a packet that is not the input's";
  EXPECT_GT(out_sums.size(), 38u);  // from the key frame at 1 s
}

TEST(SmartCutParts, AnnexBUnitsGetTheirLengths) {
  const uint8_t annexb[] = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 5, 6};
  const std::vector<uint8_t> out = AnnexBToLengthPrefixed(annexb, sizeof annexb, 4);
  const std::vector<uint8_t> want = {0,    0, 0, 3, 0x67, 1, 2,    0, 0, 0, 2,
                                     0x68, 3, 0, 0, 0,    4, 0x65, 4, 5, 6};
  EXPECT_EQ(out, want);
  // Units with lengths already are left as they are.
  const uint8_t prefixed[] = {0, 0, 0, 2, 0x65, 9};
  EXPECT_EQ(AnnexBToLengthPrefixed(prefixed, sizeof prefixed, 4),
            std::vector<uint8_t>(prefixed, prefixed + sizeof prefixed));
}

TEST(SmartCutParts, AvcHeaderNamesItsParameterSets) {
  // avcC with one SPS (id 0: ue "1") and two PPS (ids 0 and 2: ue "1", "011").
  const uint8_t avcc[] = {1,    0x64, 0, 0x1f, 0xff, 0xe1, 0,    5, 0x67, 0x64, 0,
                          0x1f, 0x80, 2, 0,    2,    0x68, 0x80, 0, 2,    0x68, 0x60};
  std::vector<int> sps, pps;
  ASSERT_TRUE(AvcParameterSetIds(avcc, sizeof avcc, sps, pps));
  EXPECT_EQ(sps, std::vector<int>({0}));
  EXPECT_EQ(pps, std::vector<int>({0, 2}));
  std::vector<int> none;
  EXPECT_FALSE(AvcParameterSetIds(avcc, 3, none, none));
  const uint8_t annexb[] = {0, 0, 0, 1, 0x67};
  EXPECT_FALSE(AvcParameterSetIds(annexb, sizeof annexb, none, none));
}

}  // namespace

namespace {

TEST(SmartCutRefusal, SaysWhyAStreamCannotBeCut) {
  static const uint8_t avcc[] = {1,    0x64, 0,    0x1f, 0xff, 0xe1, 0, 5,    0x67,
                                 0x64, 0,    0x1f, 0x80, 1,    0,    2, 0x68, 0x80};
  static const uint8_t annexb[] = {0, 0, 0, 1, 0x67, 0x64, 0, 0x1f, 0x80};
  struct Case {
    const char* name;
    AVMediaType type;
    AVCodecID codec;
    AVPixelFormat format;
    AVFieldOrder fields;
    const uint8_t* header;
    int header_size;
    const char* why;  // a part of the reason; null: it can be cut
  };
  const Case cases[] = {
      {"H.264 with its avcC header", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P,
       AV_FIELD_PROGRESSIVE, avcc, sizeof avcc, nullptr},
      {"H.264 with Annex B headers", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P,
       AV_FIELD_PROGRESSIVE, annexb, sizeof annexb, "avcC"},
      {"interlaced H.264", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, AV_FIELD_TT,
       avcc, sizeof avcc, "interlaced"},
      {"MPEG-2", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P,
       AV_FIELD_PROGRESSIVE, nullptr, 0, "no encoder"},
      {"unknown pixel format", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, AV_PIX_FMT_NONE,
       AV_FIELD_PROGRESSIVE, avcc, sizeof avcc, "pixel format"},
      {"sound", AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC, AV_PIX_FMT_NONE, AV_FIELD_UNKNOWN, nullptr, 0,
       "not a picture stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AVCodecParameters* par = avcodec_parameters_alloc();
    par->codec_type = c.type;
    par->codec_id = c.codec;
    par->format = c.format;
    par->field_order = c.fields;
    par->width = 320;
    par->height = 240;
    par->profile = FF_PROFILE_H264_HIGH;
    if (c.header) {
      par->extradata =
          static_cast<uint8_t*>(av_mallocz(c.header_size + AV_INPUT_BUFFER_PADDING_SIZE));
      std::memcpy(par->extradata, c.header, c.header_size);
      par->extradata_size = c.header_size;
    }
    const std::string why = SmartCutRefusal(par);
    if (c.why)
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    else
      EXPECT_EQ(why, "");
    avcodec_parameters_free(&par);
  }
  EXPECT_NE(SmartCutRefusal(nullptr), "");
}

}  // namespace
