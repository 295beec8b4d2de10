// Files the probe must refuse cleanly, and awkward names it must accept.
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../../watchdog.h"
#include "media/log/logger.h"
#include "media_probe_fixtures.h"

using namespace fixtures;

namespace {

class ProbeBadInput : public ::testing::Test {
protected:
  void SetUp() override { LoadLibraries(probe_); }

  // LoadFile refuses the file with exactly this text and leaves the probe closed.
  void ExpectRefused(const std::string& file, const std::string& text) {
    SCOPED_TRACE(file);
    EXPECT_FALSE(probe_.LoadFile(file));
    EXPECT_EQ(probe_.LastErrMsg(), text);
    EXPECT_EQ(probe_.FileHandle(), nullptr);
    EXPECT_EQ(probe_.StreamCount(), -1);
    EXPECT_EQ(probe_.FileSize(), -1);
    EXPECT_EQ(probe_.FileInfoText(), "");
  }

  std::string RandomBytes(size_t n) {
    std::mt19937 gen(12345);
    std::string bytes(n, '\0');
    for (auto& b : bytes)
      b = static_cast<char>(gen());
    return bytes;
  }

  TempDir dir_;
  TMediaProbe probe_;
};

}  // namespace

TEST_F(ProbeBadInput, RefusedFiles) {
  std::string good = MakeCounterVideo(dir_, "good.mp4");
  std::string head;
  {
    std::ifstream in(good, std::ios::binary);
    head.assign(100, '\0');
    in.read(head.data(), 100);
  }
  std::filesystem::create_directory(dir_.Path("folder.mp4"));
  // No demuxer recognises the data, or one takes it and cannot read it.
  const std::string unknown = ": Unknown format";
  const std::string invalid = ": Invalid data found when processing input";
  const struct {
    std::string file;
    std::string text;
  } cases[] = {
      {dir_.Write("empty.mp4", ""), unknown},
      {dir_.Write("text.mp4", "This is not a video.\nJust two lines of text.\n"), unknown},
      {dir_.Write("notes.txt", "Plain notes, nothing to play.\n"), unknown},
      {dir_.Write("random.bin", RandomBytes(20000)), unknown},
      {dir_.Write("header-cut.mp4", head), invalid},
      {dir_.Write("nostreams.ffmeta", ";FFMETADATA1\ntitle=nothing\n"),
       ": could not find codec parameters"},
      {dir_.Path("missing.mp4"), ": No such file or directory"},
      {dir_.Path("folder.mp4"), ": Error number -21 occurred"},
      {dir_.Path("缺少的 'file' \"x\".mp4"), ": No such file or directory"},
  };
  for (const auto& c : cases)
    ExpectRefused(c.file, c.file + c.text);
  // The refusals leave a probe that still opens good files.
  ASSERT_TRUE(probe_.LoadFile(good)) << probe_.LastErrMsg();
  EXPECT_TRUE(probe_.Decode());
}

TEST_F(ProbeBadInput, AwkwardNamesAreOpened) {
  for (std::string name : {"with space.mkv", "quote's \"double\".mkv", "中文 视频.mkv"}) {
    SCOPED_TRACE(name);
    std::string file = MakeAVFile(dir_, name);
    ASSERT_TRUE(probe_.LoadFile(file)) << probe_.LastErrMsg();
    EXPECT_EQ(probe_.FileName(), file);
    EXPECT_EQ(probe_.FileSize(), FileSizeOf(file));
    EXPECT_EQ(probe_.FileInfoText().rfind("File Name: " + file + "\n", 0), 0u);
  }
}

TEST_F(ProbeBadInput, DataCutShortEndsDecodingCleanly) {
  std::string good = MakeCounterVideo(dir_, "good.mkv");
  auto size = std::filesystem::file_size(good);
  std::filesystem::resize_file(good, size * 2 / 3);
  ASSERT_TRUE(probe_.LoadFile(good)) << probe_.LastErrMsg();
  int pictures = 0;
  while (probe_.Decode())
    ++pictures;
  EXPECT_TRUE(probe_.Eof());
  EXPECT_GT(pictures, 0);
  EXPECT_LT(pictures, kCounterFrames);
  EXPECT_TRUE(probe_.DecodePreviousKeyFrame()) << probe_.LastErrMsg();
}

// A Matroska file cut inside its first picture: codec and size are known, the pixel format
// never is. The frame operations refuse with their reasons, and the probe opens the next file.
TEST_F(ProbeBadInput, APictureFormatThatCannotBeDeterminedDecodesNothing) {
  const std::string file = MakeUndeterminedPicture(dir_);
  ASSERT_TRUE(probe_.LoadFile(file)) << probe_.LastErrMsg();
  EXPECT_EQ(probe_.FirstVideoStreamInfo().PixFmt, -1);
  EXPECT_EQ(probe_.FirstVideoStreamInfo().Width, 320);
  EXPECT_FALSE(probe_.Decode());
  EXPECT_EQ(probe_.LastErrMsg(), "stream eof reached.");
  TBitmap24 bitmap;
  EXPECT_FALSE(probe_.CopyToBitmap(bitmap));
  EXPECT_EQ(probe_.LastErrMsg(), "picture not ready, please decode first");
  EXPECT_FALSE(probe_.DecodePreviousKeyFrame());
  EXPECT_FALSE(probe_.DecodeNextKeyFrame());
  EXPECT_FALSE(probe_.CopyToBitmap(bitmap));
  const std::string good = MakeCounterVideo(dir_, "good.mkv");
  ASSERT_TRUE(probe_.LoadFile(good)) << probe_.LastErrMsg();
  ASSERT_TRUE(probe_.Decode());
  EXPECT_TRUE(probe_.CopyToBitmap(bitmap));
  EXPECT_EQ(bitmap.Width(), 64);
}

// Pictures that cannot be decoded, at a claimed 1000 and 10,000,000 pictures a second: the
// search for a key frame before the end stepped back one picture at a time, each step a seek and
// a decoding to the end, once for every picture of the duration (seconds of 90 kHz stamps took
// hours), and not at all with more than a million pictures a second (a picture then lasted 0
// microseconds: it never ended). The steps now last a microsecond at least and grow once the
// first ones found nothing, so the search gives up after a few dozen seeks.
TEST_F(ProbeBadInput, AKeyFrameSearchOverPicturesThatCannotBeDecodedGivesUp) {
  const struct {
    const char* name;
    const char* args;  // half a second of MPEG-4 pictures at 1000 a second
    int rate;          // the rate the probe reads
  } cases[] = {
      {"fast.mkv", "", 1000},
      // Each picture one tick of 1/10,000,000 s after the one before.
      {"faster.mp4", "-bsf:v setts=ts=N:time_base=1/10000000 -video_track_timescale 10000000",
       10000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each picture's start code replaced: the container and the decoder settings still give
    // codec, size and rate, but no picture decodes.
    std::string data;
    {
      std::ifstream in(dir_.FFmpeg(std::string("-f lavfi -i testsrc=size=32x24:rate=1000:"
                                               "duration=0.5 -c:v mpeg4 -q:v 31 ") +
                                       c.args,
                                   std::string("whole-") + c.name),
                       std::ios::binary);
      data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string picture("\x00\x00\x01\xB6", 4);
    int replaced = 0;
    for (size_t at = data.find(picture); at != std::string::npos; at = data.find(picture, at)) {
      data[at + 3] = '\xB5';
      ++replaced;
    }
    ASSERT_EQ(replaced, 500);
    ASSERT_TRUE(probe_.LoadFile(dir_.Write(c.name, data))) << probe_.LastErrMsg();
    const TAVRational rate = probe_.FirstVideoStreamInfo().FrameRate;
    ASSERT_EQ(rate.num / rate.den, c.rate);
    ASSERT_FALSE(probe_.Decode());

    // Every seek of the probe writes a debug line before it moves the reader.
    TMediaLogger& logger = LoggerInstance();
    const TLogLevel level = logger.LogLevel();
    const bool in_main = logger.TriggerEventInMainThread();
    int seeks = 0;
    logger.SetTriggerEventInMainThread(false);
    logger.SetLogLevel(llDebug);
    logger.SetOnLog([&](const void* ASender, uint32_t, TLogLevel, const std::string& AText) {
      if (ASender == &probe_ && AText.rfind("currunt position", 0) == 0)
        ++seeks;
    });
    bool found;
    {
      Watchdog watchdog(std::chrono::seconds(60), "the key frame search");
      TQuietLibraryLog quiet;  // the decoder's complaints about each picture
      found = probe_.DecodePreviousKeyFrame();
    }
    logger.SetOnLog(nullptr);
    logger.SetLogLevel(level);
    logger.SetTriggerEventInMainThread(in_main);
    EXPECT_FALSE(found);
    // The reason: no picture up to the end, or (MP4 keeps no picture size of its own) none
    // of a known size.
    EXPECT_EQ(probe_.LastErrMsg().rfind("Could not seek to the previous key-frame. ", 0), 0u)
        << probe_.LastErrMsg();
    EXPECT_GT(seeks, 1);
    EXPECT_LE(seeks, 40);
  }
}

// Root reads any file, so the unreadable case runs in a child process that gives up root.
TEST_F(ProbeBadInput, UnreadableFile) {
  std::string file = MakeCounterVideo(dir_, "locked.mp4");
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  ASSERT_EQ(::chmod(dir_.Root().c_str(), 0755), 0);
  if (::geteuid() != 0) {
    ExpectRefused(file, file + ": Error number -13 occurred");
    return;
  }
  int pipe_fd[2];
  ASSERT_EQ(::pipe(pipe_fd), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fd[0]);
    std::string result = "could not drop root";
    if (::setgid(65534) == 0 && ::setuid(65534) == 0)
      result = probe_.LoadFile(file) ? std::string("loaded") : probe_.LastErrMsg();
    ssize_t written = ::write(pipe_fd[1], result.data(), result.size());
    ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  ::close(pipe_fd[1]);
  std::string result;
  char buf[512];
  for (ssize_t n; (n = ::read(pipe_fd[0], buf, sizeof buf)) > 0;)
    result.append(buf, static_cast<size_t>(n));
  ::close(pipe_fd[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(result, file + ": Error number -13 occurred");
  EXPECT_FALSE(probe_.FileHandle());
}
