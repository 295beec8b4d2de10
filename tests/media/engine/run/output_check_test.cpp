// Reading a finished output back before it takes its name: files made by the ffmpeg tool in the
// containers whose durations come from different places (a header, the last time stamps, the
// packets themselves) read back as what was written into them; a file cut short, one that does
// not last what was written, or one without a stream that was written, does not.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../engine_fixtures.h"
#include "media/engine/run/output_check.h"

namespace {

using enginetest::FFmpeg;

constexpr int64_t kSecond = 1000000;

// What a muxer would have written into a stream of AType lasting ASeconds from 0, in frames of
// AFrame microseconds.
TWrittenStream Written(AVMediaType AType, double ASeconds, int64_t AFrame) {
  TWrittenStream s;
  s.type = AType;
  s.packets = static_cast<int64_t>(ASeconds * kSecond / AFrame);
  s.first = 0;
  s.end = static_cast<int64_t>(ASeconds * kSecond);
  s.frame = AFrame;
  return s;
}

// Keeps the first half of AFile's bytes (a file cut short).
void CutInHalf(const std::string& AFile) {
  std::ifstream in(AFile, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::ofstream(AFile, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size() / 2);
}

struct TCase {
  const char* name;
  const char* file;     // its extension chooses the container
  const char* makes;    // the ffmpeg tool's arguments
  double written;       // seconds written into every stream
  int pictures;         // pictures a second of the picture stream written; 0: none
  bool sound;           // a sound stream was written
  bool cut;             // the file is cut in half before it is read back
  const char* problem;  // the start of what the read-back finds; empty: nothing
};

const TCase kCases[] = {
    {"Mp4DurationFromItsHeader", "a.mp4", "-c:v libx264 -c:a aac", 5, 25, true, false, ""},
    {"Mp4LastingLessThanWritten", "a.mp4", "-c:v libx264 -c:a aac", 8, 25, true, false,
     "it lasts 5."},
    {"Mp4CutShortHasNoIndex", "a.mp4", "-c:v libx264 -c:a aac", 5, 25, true, true,
     "it does not open"},
    {"AdtsDurationFromItsPackets", "a.aac", "-vn -c:a aac", 5, 0, true, false, ""},
    {"AdtsCutShort", "a.aac", "-vn -c:a aac", 5, 0, true, true, "it lasts 2."},
    {"MpegProgramStreamDurationFromItsEnd", "a.mpg", "-c:v mpeg2video -c:a mp2", 5, 25, true, false,
     ""},
    {"MatroskaCutShortDeclaresItsWholeDuration", "a.mkv", "-c:v mpeg4 -c:a mp2", 5, 25, true, true,
     "its packets end at 2."},
    {"AviCutShort", "a.avi", "-c:v mpeg4 -c:a mp2", 5, 25, true, true, "it lasts 2."},
    {"GifWithoutADuration", "a.gif", "-r 10 -an", 5, 10, false, false, ""},
    {"PicturesWrittenButNoneThere", "a.mka", "-vn -c:a flac", 5, 25, true, false,
     "it holds 0 picture streams of the 1 written"},
};

class ReadBack : public ::testing::TestWithParam<TCase> {};

TEST_P(ReadBack, FindsWhatWasWritten) {
  const TCase& c = GetParam();
  TempDir dir;
  const std::string file = dir / c.file;
  FFmpeg(std::string("-f lavfi -i testsrc=size=160x120:rate=25:duration=5 -f lavfi -i "
                     "sine=frequency=440:sample_rate=44100:duration=5 -shortest ") +
             c.makes,
         file);
  if (c.cut)
    CutInHalf(file);
  std::vector<TWrittenStream> written;
  if (c.pictures > 0)
    written.push_back(Written(AVMEDIA_TYPE_VIDEO, c.written, kSecond / c.pictures));
  if (c.sound)
    written.push_back(Written(AVMEDIA_TYPE_AUDIO, c.written, 1152 * kSecond / 44100));
  const TReadBack back = ReadBackOutput(file, written);
  EXPECT_EQ(back.problem.substr(0, std::string(c.problem).size()), c.problem) << back.problem;
  if (!*c.problem) {
    EXPECT_NEAR(back.duration, 5 * kSecond, kSecond / 10);
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, ReadBack, ::testing::ValuesIn(kCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.name); });

TEST(ReadBack, AFileThatIsNotThereDoesNotOpen) {
  TempDir dir;
  EXPECT_EQ(ReadBackOutput(dir / "none.mp4", {Written(AVMEDIA_TYPE_AUDIO, 1, 20000)}).problem,
            "it does not open (No such file or directory)");
}

TEST(ReadBack, TheHiddenNameLiesBesideTheOutput) {
  EXPECT_EQ(HiddenFileOf("/out/a b.mp4"), "/out/.a b.mp4.varnosk-part");
  EXPECT_EQ(HiddenFileOf("a.mp4"), ".a.mp4.varnosk-part");
}

}  // namespace
