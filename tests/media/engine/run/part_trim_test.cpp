// Parts of a file converted with their pictures and sound re-encoded are exact: the first
// picture is the input's picture at the start (or the first after it), the last the one before
// the end, and the sound lasts as long as the part.
#include <gtest/gtest.h>

#include "cut_support.h"

using namespace cuttest;

namespace {

struct TrimCase {
  const char* name;
  double start;   // seconds; 0: from the beginning
  double length;  // seconds; 0: to the end
};

class FrameExactTrim : public ::testing::TestWithParam<const char*> {};

TEST_P(FrameExactTrim, FirstPictureAtTheStartAndNoneFromTheEnd) {
  TempDir dir;
  const std::string input = MakeInput(dir / "in.mp4", GetParam());
  const std::vector<double> times = PictureTimes(input);
  ASSERT_GT(times.size(), 90u);
  const TrimCase cases[] = {
      {"inside groups of pictures", 1.72, 1.5}, {"on key frames", 1.0, 2.0},
      {"from the beginning", 0.0, 1.3},         {"to the end", 2.3, 0.0},
      {"a single picture", 2.5, 0.04},
  };
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = dir / "part.mp4";
    const TTerminateInfo t =
        Cut(input, output, c.start, c.length, "vcodec=libx264<CRLF>crf=14<CRLF>acodec=aac");
    ASSERT_TRUE(t.Finished) << t.ExceptionMsg;
    const double end = c.length > 0 ? c.start + c.length : 1e9;
    const std::vector<double> out_times = PictureTimes(output);
    ASSERT_FALSE(out_times.empty());
    EXPECT_EQ(static_cast<int>(out_times.size()), PicturesIn(times, c.start, end));
    EXPECT_NEAR(out_times.front(), 0.0, 0.001);
    const int first = FirstPictureAt(times, c.start);
    EXPECT_GE(Psnr(Picture(output, 0, dir / "out.yuv"), Picture(input, first, dir / "in.yuv")),
              40.0);
    EXPECT_EQ(DecodeErrors(output), "");
    // The sound: the part's length, within one AAC frame (the encoder's last one is padded).
    const double part = c.length > 0 ? c.length : SoundSeconds(input) - c.start;
    EXPECT_NEAR(SoundSeconds(output), part, 1024.0 / 48000);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, FrameExactTrim,
                         ::testing::Values("-c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p",
                                           "-c:v mpeg4 -q:v 3 -g 25 -bf 2"),
                         [](const auto& AInfo) {
                           return std::string(AInfo.index == 0 ? "H264" : "Mpeg4");
                         });

}  // namespace
