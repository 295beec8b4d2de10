// Sound: the callback's mixing, volume and mute, the stretching limits, files without video
// (waveform, spectrum, none), more than two channels, and a sound device that cannot start.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "media/player/core.h"
#include "player_fixtures.h"

namespace {

using namespace player_fixtures;

// Inherits the fixture's dummy sound driver (unless the environment already chose one), so a sound
// device opens on a machine without sound hardware.
class SoundTest : public PlayerTest {};

// Exact colours counted with CountScreenPixels or compared pixel by pixel on the visualisations
// below.
constexpr TMemoryRenderTarget::TPixel kWhite{255, 255, 255};
constexpr TMemoryRenderTarget::TPixel kBlack{0, 0, 0};

// ---- the sound callback on a core with a chunk ready ----

struct TCallbackCase {
  const char* name;
  bool mute;
  // The cases show the scale: 128 leaves 8192 as it is, and 64 halves it to 8192 * 64 / 128 =
  // 4096.
  int volume;
  int16_t expected;  // every output sample for input samples of 8192
};

// No PlayerTest here: no loop and no libraries. The callback is driven directly on a hand-filled
// core.
class CallbackTest : public ::testing::TestWithParam<TCallbackCase> {};

TEST_P(CallbackTest, MixesTheChunkAtTheVolumeOrSilence) {
  const TCallbackCase& c = GetParam();
  TPreviewPlayer player;
  TPlaySession session;
  auto is = std::make_unique<TVideoState>(&player, &session);
  player.SetMute(c.mute);
  player.SetAudioVolume(c.volume);
  is->audio_channels = 2;
  is->audio_freq = 44100;
  // 2048 samples of 16 bits fill 4096 bytes, the chunk size set below: 1024 stereo frames.
  auto* samples = reinterpret_cast<int16_t*>(is->audio_buf1);
  for (int i = 0; i < 2048; ++i)
    samples[i] = 8192;
  is->audio_buf = is->audio_buf1;
  is->audio_buf_size = 4096;
  is->audio_buf_index = 0;

  // Prefilled with 123 so that any sample the callback left untouched would fail the check.
  std::vector<int16_t> out(1024, 123);
  // Asks for 2048 bytes, half the chunk, so the read index should stop halfway at byte 2048.
  TVideoState::AudioCallback(is.get(), reinterpret_cast<Uint8*>(out.data()), 2048);
  for (int16_t s : out)
    ASSERT_EQ(s, c.expected);
  EXPECT_EQ(is->audio_buf_index, 2048);
}

INSTANTIATE_TEST_SUITE_P(Mixing, CallbackTest,
                         ::testing::Values(TCallbackCase{"full", false, 128, 8192},
                                           TCallbackCase{"half", false, 64, 4096},
                                           TCallbackCase{"silent", false, 0, 0},
                                           TCallbackCase{"muted", true, 128, 0}),
                         [](const auto& AInfo) { return std::string(AInfo.param.name); });

TEST(CallbackTest, NothingToPlayGivesSilenceAndKeepsTheClock) {
  TPreviewPlayer player;
  TPlaySession session;
  auto is = std::make_unique<TVideoState>(&player, &session);
  is->audio_channels = 2;
  is->audio_freq = 44100;
  is->paused = true;  // a paused core hands out no sound
  is->audio_clock = 3.5;
  // 2048 samples prefilled with 77, asked for as 4096 bytes. Silence must overwrite every one.
  std::vector<int16_t> out(2048, 77);
  TVideoState::AudioCallback(is.get(), reinterpret_cast<Uint8*>(out.data()), 4096);
  for (int16_t s : out)
    ASSERT_EQ(s, 0);
  EXPECT_EQ(is->audio_clock, 3.5);
  // With nothing decoded, the core still records a chunk size of 1024 bytes while the clock stays
  // put.
  EXPECT_EQ(is->audio_buf_size, 1024);
}

TEST(WantedAudioSizeTest, StretchesByTheClockDifferenceWithinLimits) {
  // 4096 bytes of stereo 16-bit = 1024 sample frames of 4 bytes.
  EXPECT_EQ(WantedAudioSize(4096, 4, 0.001, 44100, 288000), 4096 + 4 * 44);
  // 0.001 s * 44100 Hz = 44.1, so 44 whole frames of 4 bytes are added or taken away.
  EXPECT_EQ(WantedAudioSize(4096, 4, -0.001, 44100, 288000), 4096 - 4 * 44);
  // A whole second of difference is clamped to 110% of 1024 frames, 1126 frames, which is 4504
  // bytes.
  EXPECT_EQ(WantedAudioSize(4096, 4, 1.0, 44100, 288000), 4 * (1024 * 110 / 100));
  // The lower clamp is 90%: 1024 * 90 / 100 = 921 frames, which is 3684 bytes.
  EXPECT_EQ(WantedAudioSize(4096, 4, -1.0, 44100, 288000), (1024 * 90 / 100) * 4);
  // The 4402-byte buffer caps the 4504 bytes and is rounded down to whole 4-byte frames, 1100 of
  // them, which is 4400 bytes.
  EXPECT_EQ(WantedAudioSize(4096, 4, 1.0, 44100, 4402), 4400);  // never past the buffer
}

// ---- files without video ----

// Opening the sound leaves SIGTERM and SIGINT as they were: a `kill` or a logout still ends the
// program (SDL's own handlers would turn them into quit events nobody reads).
TEST_F(SoundTest, OpeningTheSoundLeavesTheSignalsAlone) {
  const std::string tone = MakeTone(dir_, "tone.wav", 1);
  const int signals[] = {SIGTERM, SIGINT};
  // Zero-initialised so that the handlers read before opening can be compared field by field after
  // it.
  struct sigaction before[2]{};
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(sigaction(signals[i], nullptr, &before[i]), 0);
  ASSERT_TRUE(player_.Open(tone, &target_, true)) << player_.LastErrMsg();
  for (int i = 0; i < 2; ++i) {
    struct sigaction after {};
    ASSERT_EQ(sigaction(signals[i], nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before[i].sa_handler) << "signal " << signals[i];
  }
}

TEST_F(SoundTest, AudioOnlyInputShowsTheWaveform) {
  std::string tone = MakeTone(dir_, "tone.wav", 3);
  recorder_.Attach(player_);
  ASSERT_TRUE(player_.Open(tone, &target_, false)) << player_.LastErrMsg();
  // The recorder starts at -2, so -1 shows the open handler ran and reported no picture size.
  EXPECT_EQ(recorder_.FrameWidth(), -1);
  EXPECT_EQ(player_.AudioStreamIndex(), 0);
  EXPECT_EQ(player_.VideoStreamIndex(), -1);
  EXPECT_EQ(player_.CurrentAudioDisplay(), saWave);
  ASSERT_TRUE(Until(
      [&] { return target_.SurfaceCount() >= 5 && target_.CountScreenPixels(kWhite) > 100; }));
  EXPECT_EQ(target_.DisplayWidth(), 320);
  EXPECT_EQ(target_.PictureCount(), 0);
  // Mostly black, the tone's bars white, one channel so no separator line.
  EXPECT_GT(target_.CountScreenPixels(kBlack), 320 * 240 / 2);
  // Row 120 is the middle of the 240-row area. A separator would make all 320 of its pixels white.
  int separator = 0;
  for (int x = 0; x < 320; ++x)
    separator += target_.ScreenPixel(x, 120).r == 255;
  EXPECT_LT(separator, 320);

  // Starts at 0 so that -1 afterwards proves CurrentFrame set it.
  int64_t pts = 0;
  EXPECT_EQ(player_.CurrentFrame(pts).Width(), 0);
  EXPECT_EQ(pts, -1);
  ASSERT_TRUE(Until([&] { return recorder_.Positions().size() >= 3; }));
  std::vector<int64_t> p = recorder_.Positions();
  EXPECT_GT(p.back(), p.front());
}

TEST_F(SoundTest, MoreThanTwoChannelsAreShownAsTwo) {
  std::string clip = dir_.FFmpeg(
      "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 "
      "-af 'pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0' -c:a pcm_s16le",
      "surround.wav");
  ASSERT_TRUE(player_.Open(clip, &target_, false)) << player_.LastErrMsg();
  // Two channels of 120 rows each: a white separator line across row 120.
  ASSERT_TRUE(Until([&] {
    // Sampling every seventh column is enough to tell a full-width line from the waveform's bars.
    for (int x = 0; x < 320; x += 7)
      if (target_.ScreenPixel(x, 120).r != 255)
        return false;
    return true;
  }));
  // Six channels of 40 rows each would part at row 40. Only the two-channel split at row 120 is
  // expected.
  EXPECT_NE(target_.ScreenPixel(5, 40).r, 255);  // no line where six channels would part
}

struct TShowCase {
  const char* name;
  TShowAudio mode;
  // Whether the mode paints the target at all, which decides the check below.
  bool drawn;
};

class ShowAudioTest : public PlayerTest, public ::testing::WithParamInterface<TShowCase> {};

TEST_P(ShowAudioTest, DrawsTheChosenVisualisation) {
  const TShowCase& c = GetParam();
  std::string tone = MakeTone(dir_, "tone.wav", 3);
  recorder_.Attach(player_);
  player_.SetShowAudio(c.mode);
  ASSERT_TRUE(player_.Open(tone, &target_, false)) << player_.LastErrMsg();
  EXPECT_EQ(player_.CurrentAudioDisplay(), c.mode);
  if (c.drawn) {
    ASSERT_TRUE(Until([&] {
      // Anything short of an all-black area means the visualisation drew something.
      return target_.SurfaceCount() >= 20 && target_.CountScreenPixels(kBlack) < 320 * 240;
    }));
  } else {
    // Time goes on (positions) while nothing is drawn.
    ASSERT_TRUE(Until([&] { return recorder_.Positions().size() >= 5; }));
    EXPECT_EQ(target_.SurfaceCount(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ShowAudioTest,
                         ::testing::Values(TShowCase{"none", saNone, false},
                                           TShowCase{"wave", saWave, true},
                                           TShowCase{"spectrum", saRDFT, true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.name); });

TEST_F(SoundTest, ToggleAudioDisplayCyclesAndClears) {
  std::string tone = MakeTone(dir_, "tone.wav", 3);
  ASSERT_TRUE(player_.Open(tone, &target_, false)) << player_.LastErrMsg();
  // The cycle wraps from none back to wave, so four entries cover one full turn.
  const TShowAudio order[] = {saWave, saRDFT, saNone, saWave};
  EXPECT_EQ(player_.CurrentAudioDisplay(), order[0]);
  for (int i = 1; i < 4; ++i) {
    player_.ToggleAudioDisplay();
    EXPECT_EQ(player_.CurrentAudioDisplay(), order[i]);
  }
  // From wave, two more toggles go through the spectrum to none.
  player_.ToggleAudioDisplay();
  player_.ToggleAudioDisplay();  // now none: the cleared area stays black
  ASSERT_EQ(player_.CurrentAudioDisplay(), saNone);
  ASSERT_TRUE(Until([&] { return target_.CountScreenPixels(kBlack) == 320 * 240; }));
}

TEST_F(SoundTest, AudioOnlyInputReachesItsEnd) {
  std::string tone = MakeTone(dir_, "tone.wav", 1);
  recorder_.Attach(player_);
  ASSERT_TRUE(player_.Open(tone, &target_, false)) << player_.LastErrMsg();
  ASSERT_TRUE(Until([&] { return recorder_.Saw(psEnd); }));
  // 900000 µs is 0.9 s of the 1 s tone, leaving room for the last chunk's rounding.
  EXPECT_GE(player_.CurrentPTS(), 900000);
}

TEST_F(SoundTest, WithoutASoundDeviceVideoStillPlays) {
  // The fixture has set this variable, so the value can be put back once Open is done.
  const std::string saved = std::getenv("SDL_AUDIODRIVER");  // set by the fixture
  ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  // Installed before opening so that the error lines of the failed device are caught. Its
  // destructor removes the log handler.
  TLogRecorder log;
  std::string clip = MakeClip(dir_, "clip.mkv", 2);
  recorder_.Attach(player_);
  // The result is kept and the driver restored before any assertion, so an early failure still
  // leaves the dummy driver for later tests.
  bool opened = player_.Open(clip, &target_, false);
  ::setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
  ASSERT_TRUE(opened) << player_.LastErrMsg();
  EXPECT_EQ(player_.AudioStreamIndex(), -1);
  EXPECT_GE(player_.VideoStreamIndex(), 0);
  ASSERT_TRUE(
      Until([&] { return target_.PictureCount() >= 10 && recorder_.Positions().size() >= 3; }));
  EXPECT_TRUE(log.Contains("Could not initialize SDL with ScreenHandle("));
  EXPECT_TRUE(log.Contains("SDL_OpenAudio() failed: "));
}

}  // namespace

// A second player while the first holds the only sound device plays its pictures without sound.
TEST_F(SoundTest, WhenTheSoundDeviceIsTakenVideoStillPlays) {
  std::string clip = MakeClip(dir_, "clip.mkv", 3);
  TPreviewPlayer first;
  TMemoryRenderTarget first_target{320, 240};
  ASSERT_TRUE(first.Open(clip, &first_target, false)) << first.LastErrMsg();
  // Waiting for pictures lets the first player finish opening, and so take the sound device,
  // before the second one opens.
  ASSERT_TRUE(Until([&] { return first_target.PictureCount() >= 2; }));
  recorder_.Attach(player_);
  ASSERT_TRUE(player_.Open(clip, &target_, false)) << player_.LastErrMsg();
  ASSERT_TRUE(Until([&] {
    return target_.PictureCount() >= 10 && recorder_.Positions().size() >= 3;
  })) << target_.PictureCount()
      << " pictures, audio stream " << player_.AudioStreamIndex();
  EXPECT_GE(first.AudioStreamIndex(), 0);
  // The second player carries on with video only rather than failing to open.
  EXPECT_EQ(player_.AudioStreamIndex(), -1);  // the device was taken
  // Local objects end in reverse order, so first_target would go before first. Stopping here ends
  // the first player's threads while its target still exists.
  first.Stop(true);
}
