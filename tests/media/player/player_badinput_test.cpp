// Bad input: files that cannot be played, files broken part-way, missing libraries, unknown
// forced formats, refused stream switches and broken filter descriptions. Each leaves the
// player stopped and able to play the next file.
#include <filesystem>
#include <fstream>
#include <random>

#include "player_fixtures.h"

namespace {

using namespace player_fixtures;

// A fixture built on PlayerTest, whose player_, target_, recorder_ and dir_ the tests below use.
class BadInputTest : public PlayerTest {
protected:
  // Plays a good file afterwards, to show the player was left in a clean state.
  void ExpectStillPlays() {
    // A target of its own, so the picture count of target_ is not changed by this check.
    TMemoryRenderTarget target(160, 120);
    std::string good = MakeQuadrants(dir_);
    ASSERT_TRUE(player_.Open(good, &target, true)) << player_.LastErrMsg();
    EXPECT_TRUE(Until([&] { return target.PictureCount() >= 1; }));
    player_.Stop(true);
  }
};

std::string RandomBytes(const TempDir& ADir, const std::string& AName, size_t ASize) {
  // A fixed seed gives the same bytes on every run.
  std::mt19937 random(1234);
  std::string bytes(ASize, '\0');
  for (char& c : bytes)
    c = static_cast<char>(random());
  return ADir.Write(AName, bytes);
}

struct TOpenCase {
  const char* name;
  std::function<std::string(const TempDir&)> make;  // the file to open
  std::function<void(TCustomPlayer&)> prepare;
  const char* message;  // LastErrMsg after the file name and ": "
};

// Each TOpenCase becomes one test instance, named by its name field.
class OpenFailureTest : public BadInputTest, public ::testing::WithParamInterface<TOpenCase> {};

TEST_P(OpenFailureTest, OpenFailsWithTheReasonAndLeavesNoThreads) {
  const TOpenCase& c = GetParam();
  std::string file = c.make(dir_);
  // prepare runs before the recorder is attached and before Open.
  if (c.prepare)
    c.prepare(player_);
  recorder_.Attach(player_);
  // The thread count before Open; a failed Open must leave no new threads behind.
  const int before = ThreadCount();
  EXPECT_FALSE(player_.Open(file, &target_, true));
  EXPECT_EQ(player_.LastErrMsg(), file + ": " + c.message);
  EXPECT_EQ(ThreadCount(), before);
  EXPECT_EQ(recorder_.Opened(), 0);
  // After the failure the player stays paused and hands out an empty picture, 0 wide.
  EXPECT_TRUE(player_.Paused());
  EXPECT_EQ(player_.CurrentFrame().Width(), 0);
  // Undoes what prepare may have changed, so that the good file plays with default settings.
  player_.SetDisableAudio(false);
  player_.SetDisableVideo(false);
  player_.SetFormat("");
  ExpectStillPlays();
}

// Shared by the cases in which no audio or video stream remains to play.
const char* const kNoStream = "could not open codecs, no stream to play.";

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailureTest,
    ::testing::Values(
        TOpenCase{"missing", [](const TempDir& d) { return d.Path("missing.mkv"); }, nullptr,
                  "No such file or directory"},
        TOpenCase{"empty", [](const TempDir& d) { return d.Write("empty.mkv", ""); }, nullptr,
                  "Unknown format"},
        TOpenCase{"random_bytes",
                  [](const TempDir& d) { return RandomBytes(d, "random.mkv", 65536); }, nullptr,
                  "Unknown format"},
        TOpenCase{"head_of_an_mp4",  // a demuxer takes it but finds no index
                  [](const TempDir& d) {
                    std::ifstream in(
                        d.FFmpeg("-f lavfi -i testsrc=duration=1 -c:v mpeg4", "whole.mp4"),
                        std::ios::binary);
                    // The first 100 bytes of a valid MP4: the format is recognized, but the index
                    // it needs is not there.
                    std::string head(100, '\0');
                    in.read(head.data(), 100);
                    return d.Write("head.mp4", head);
                  },
                  nullptr, "Invalid data found when processing input"},
        TOpenCase{"subtitles_only",
                  [](const TempDir& d) {
                    // A SubRip file holds only a subtitle stream, so there is nothing to play.
                    return d.Write("only.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n");
                  },
                  nullptr, kNoStream},
        TOpenCase{"sound_disabled", [](const TempDir& d) { return MakeTone(d, "tone.wav", 1); },
                  [](TCustomPlayer& p) { p.SetDisableAudio(true); }, kNoStream},
        TOpenCase{"video_disabled_without_sound",
                  [](const TempDir& d) { return fixtures::MakeCounterVideo(d, "c.mkv"); },
                  [](TCustomPlayer& p) { p.SetDisableVideo(true); }, kNoStream},
        TOpenCase{"forced_wrong_format",
                  [](const TempDir& d) { return fixtures::MakeCounterVideo(d, "c.mkv"); },
                  [](TCustomPlayer& p) { p.SetFormat("wav"); },
                  "Invalid data found when processing input"}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

// Cuts a file, or overwrites its middle with noise.
struct TBrokenCase {
  const char* name;
  const char* extension;
  bool truncate;  // else the middle third is overwritten
};

class BrokenFileTest : public BadInputTest, public ::testing::WithParamInterface<TBrokenCase> {};

TEST_P(BrokenFileTest, PlaybackGoesOnToTheEnd) {
  const TBrokenCase& c = GetParam();
  std::string file = MakeClip(dir_, std::string("clip.") + c.extension, 3);
  const auto size = std::filesystem::file_size(file);
  // Truncation keeps the first half; otherwise bytes from size/3 on, size/3 of them, are
  // overwritten, so a 900-byte file gets bytes 300 to 599 replaced.
  if (c.truncate) {
    std::filesystem::resize_file(file, size / 2);
  } else {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(size / 3));
    // A fixed seed makes the noise the same on every run.
    std::mt19937 random(99);
    for (size_t i = 0; i < size / 3; ++i)
      f.put(static_cast<char>(random()));
  }
  recorder_.Attach(player_);
  ASSERT_TRUE(player_.Open(file, &target_, false)) << player_.LastErrMsg();
  ASSERT_TRUE(Until([&] { return recorder_.Saw(psEnd); }));
  // Pictures still come from the undamaged parts, more than 5 of them.
  EXPECT_GT(target_.PictureCount(), 5);
  const int before_stop = ThreadCount();
  player_.Stop(true);
  // Stop must end the player's threads, so the count falls.
  EXPECT_LT(ThreadCount(), before_stop);
  EXPECT_TRUE(recorder_.Saw(psStop));
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenFileTest,
                         ::testing::Values(TBrokenCase{"truncated_mkv", "mkv", true},
                                           TBrokenCase{"truncated_ts", "ts", true},
                                           TBrokenCase{"noisy_middle_ts", "ts", false},
                                           TBrokenCase{"noisy_middle_avi", "avi", false}),
                         [](const auto& AInfo) { return std::string(AInfo.param.name); });

// A Matroska file cut inside its first picture: the reader knows the codec and the size but
// never the pixel format. It opens, shows nothing, ends, and hands out a black picture of its
// size; hook, seek and stop work as for any file.
TEST_F(BadInputTest, APictureFormatThatCannotBeDeterminedShowsNothingAndEnds) {
  const std::string file = fixtures::MakeUndeterminedPicture(dir_);
  recorder_.Attach(player_);
  int hooked = 0;
  player_.SetHook(true);
  player_.SetOnHook([&](TCustomPlayer*, TBitmap24&, int64_t) { ++hooked; });
  ASSERT_TRUE(player_.Open(file, &target_, false)) << player_.LastErrMsg();
  // The size is known when Open returns, although the pixel format never is.
  EXPECT_EQ(recorder_.FrameWidth(), 320);
  EXPECT_EQ(recorder_.FrameHeight(), 240);
  ASSERT_TRUE(Until([&] { return recorder_.Saw(psEnd); }));
  // No picture is shown and the hook is never called.
  EXPECT_EQ(target_.PictureCount(), 0);
  EXPECT_EQ(hooked, 0);
  int64_t pts = 0;
  const TBitmap24& frame = player_.CurrentFrame(pts);
  EXPECT_EQ(frame.Width(), 320);
  EXPECT_EQ(frame.Height(), 240);
  // Each pixel takes 3 bytes, so byte 480 of row 120 is pixel 160, the centre of the 320x240
  // picture; 0 means black.
  EXPECT_EQ(static_cast<unsigned char>(frame.Row(120)[480]), 0);
  player_.Seek(int64_t{1000000}, 0, true);
  player_.Stop(true);
  EXPECT_TRUE(recorder_.Saw(psStop));
  // Hook settings go back to their defaults before the good file is played.
  player_.SetHook(false);
  player_.SetOnHook(nullptr);
  ExpectStillPlays();
}

TEST_F(BadInputTest, WithoutTheLibrariesOpenIsRefused) {
  std::string clip = MakeQuadrants(dir_);
  // With the libraries unloaded, Open is refused, and SetFormat has no effect: Format stays empty.
  player_.UnloadAVLib();
  EXPECT_FALSE(player_.AVLibLoaded());
  EXPECT_FALSE(player_.Open(clip, &target_, true));
  EXPECT_EQ(player_.LastErrMsg(), "libav or libsdl not loaded.");
  player_.SetFormat("wav");
  EXPECT_EQ(player_.Format(), "");
  // Reloading from the LibAV folder next to the executable makes the player usable again.
  ASSERT_TRUE(player_.LoadAVLib(ExeFolder() + "LibAV")) << player_.LastErrMsg();
  ExpectStillPlays();
}

TEST_F(BadInputTest, AnUnknownFormatNameThrows) {
  try {
    // An unknown name throws std::runtime_error and leaves the previous format in place, here
    // none.
    player_.SetFormat("no-such-format");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unknown input format: no-such-format");
  }
  EXPECT_EQ(player_.Format(), "");
  player_.SetFormat("matroska");
  EXPECT_EQ(player_.Format(), "matroska");
  ExpectStillPlays();  // a forced format that fits plays
}

TEST_F(BadInputTest, ABrokenFilterDescriptionStopsOnlyThePictures) {
  TLogRecorder log;
  std::string clip = MakeClip(dir_, "clip.mkv", 2);
  recorder_.Attach(player_);
  player_.SetVideoFilters("no_such_filter=1");
  ASSERT_TRUE(player_.Open(clip, &target_, false)) << player_.LastErrMsg();
  // A broken description is reported in a log line that starts with the description and ": ".
  ASSERT_TRUE(Until([&] { return log.Contains("no_such_filter=1: "); }));
  EXPECT_GE(player_.AudioStreamIndex(), 0);  // the sound goes on
  EXPECT_EQ(target_.PictureCount(), 0);
  player_.Seek(int64_t{500000}, 0, true);  // returns although no picture will come
  player_.Stop(true);
  EXPECT_TRUE(recorder_.Saw(psStop));
  // The filters are cleared so that the good file shows pictures.
  player_.SetVideoFilters("");
  ExpectStillPlays();
}

struct TSwitchCase {
  const char* name;
  int kind;             // 0 audio, 1 video, 2 subtitle
  int index;            // streams: 0 video, 1 and 2 audio
  const char* message;  // nullptr: switched
};

class StreamSwitchTest : public BadInputTest, public ::testing::WithParamInterface<TSwitchCase> {};

TEST_P(StreamSwitchTest, RefusesWithTheReasonOrSwitches) {
  const TSwitchCase& c = GetParam();
  // Stream 0 is video; streams 1 and 2 are two audio tracks.
  std::string clip = dir_.FFmpeg(
      "-f lavfi -i testsrc=size=160x120:rate=25:duration=3 "
      "-f lavfi -i sine=frequency=440:duration=3 -f lavfi -i sine=frequency=880:duration=3 "
      "-map 0:v -map 1:a -map 2:a -c:v mpeg4 -c:a pcm_s16le",
      "two_tracks.mkv");
  TLogRecorder log;
  ASSERT_TRUE(player_.Open(clip, &target_, false)) << player_.LastErrMsg();
  ASSERT_EQ(player_.VideoStreamIndex(), 0);
  const int audio = player_.AudioStreamIndex();
  // The player picks one of the two audio tracks; 3 - audio is the other, 1 giving 2 and 2 giving
  // 1.
  ASSERT_TRUE(audio == 1 || audio == 2);
  ASSERT_EQ(player_.SubtitleStreamIndex(), -1);
  switch (c.kind) {
    // Index -2 stands for the other audio track.
    case 0: player_.SetAudioStreamIndex(c.index == -2 ? 3 - audio : c.index); break;
    case 1: player_.SetVideoStreamIndex(c.index); break;
    default: player_.SetSubtitleStreamIndex(c.index); break;
  }
  // A refusal is logged and leaves the audio and video indexes as they were.
  if (c.message) {
    EXPECT_TRUE(Until([&] { return log.Contains(c.message); })) << c.message;
    EXPECT_EQ(player_.AudioStreamIndex(), audio);
    EXPECT_EQ(player_.VideoStreamIndex(), 0);
  } else {
    // A switch makes the other track current while pictures keep coming, more than 5 after the
    // switch.
    EXPECT_EQ(player_.AudioStreamIndex(), 3 - audio);
    const int shown = target_.PictureCount();
    EXPECT_TRUE(Until([&] { return target_.PictureCount() > shown + 5; }));
  }
}

// Switching video to -1 is refused as an invalid index, while switches to a stream of another type
// are refused as a type mismatch.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamSwitchTest,
    ::testing::Values(TSwitchCase{"other_audio_track", 0, -2, nullptr},
                      TSwitchCase{"audio_to_video_stream", 0, 0, "the stream type is not matched."},
                      TSwitchCase{"audio_out_of_range", 0, 7, "the stream index is not valid."},
                      TSwitchCase{"video_off", 1, -1, "the stream index is not valid."},
                      TSwitchCase{"video_to_audio_stream", 1, 1, "the stream type is not matched."},
                      TSwitchCase{"subtitle_to_audio_stream", 2, 1,
                                  "the stream type is not matched."}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

TEST_F(BadInputTest, SwitchingAKindThatIsNotPlayingIsRefused) {
  std::string tone = MakeTone(dir_, "tone.wav", 2);
  TLogRecorder log;
  ASSERT_TRUE(player_.Open(tone, &target_, false)) << player_.LastErrMsg();
  // The WAV file has only an audio stream at index 0, so with no video playing the video switch is
  // refused.
  player_.SetVideoStreamIndex(0);
  EXPECT_TRUE(Until([&] { return log.Contains("the current stream is not valid."); }));
  EXPECT_EQ(player_.AudioStreamIndex(), 0);
  player_.SetSubtitleStreamIndex(-1);  // off while off: nothing
  EXPECT_EQ(player_.SubtitleStreamIndex(), -1);
}

}  // namespace
