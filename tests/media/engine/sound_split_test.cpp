// A long MP3 output encoded in two halves at once when the task has two cores: the halves join
// at an MP3 frame boundary into the sound of one encoding (frame count, samples, bit
// reservoir), the first half is the one-core encoding sample for sample, and the split gives
// way to one encoder where the halves could not agree. Stop and pause reach both halves. The
// core count is injected; the ffmpeg tool makes the inputs and decodes the outputs.
#include <cmath>
#include <cstring>

#include "../tasks/task_manager_support.h"
#include "mp3_reservoir_check.h"

using namespace tmtest;

namespace {

struct TRun {
  TTerminateInfo result;
  std::vector<TCodecThreading> codecs;
  std::vector<TProgressInfo> progress;
  size_t joins = 0, drops = 0;  // the run's log lines that say the halves joined, or did not
};

// Converts AInput into AOutput with AOptions on a machine of ACores cores, waiting for the end.
TRun Convert(const std::string& AInput, const std::string& AOutput, int ACores,
             const std::string& AOptions) {
  CoresScope cores(ACores);
  LogCapture lines;
  RunLog log;  // outlives the task manager, whose last events it receives
  TestTaskManager tm;
  log.Attach(tm);
  TRun run;
  EXPECT_EQ(tm.AddTask(AInput), 0) << tm.LastErrMsg();
  EXPECT_TRUE(tm.SetOutputFile(0, AOutput, AOptions)) << tm.LastErrMsg();
  tm.SetProgressInterval(100);
  tm.Start(1);
  EXPECT_TRUE(log.Wait([&] { return log.TermCount(-1) == 1; }));
  log.With([&] {
    run.result = *log.TermOf(0);
    run.progress = log.progress;
  });
  run.codecs = tm.FFmpegList().Get(0)->CodecThreading();
  run.joins = lines.With("encoded beside the first, follows it from").size();
  run.drops = lines.With("The sound is encoded in one piece after all").size();
  return run;
}

int LameEncoders(const std::vector<TCodecThreading>& ACodecs) {
  return static_cast<int>(std::count_if(ACodecs.begin(), ACodecs.end(), [](const auto& c) {
    return c.encoder && c.codec == "libmp3lame";
  }));
}

// The MP3 frames of AFile (copied out by the ffmpeg tool, without tags and Xing frame): where a
// frame borrows more bytes than the frames before it leave unused, or cannot be read; empty
// when every frame finds its bytes.
std::string ReservoirFault(const std::string& AFile, const TempDir& ADir) {
  const std::string raw = ADir / "frames.mp3";
  enginetest::FFmpeg("-i " + enginetest::Quote(AFile) +
                         " -map 0:a:0 -c copy -f mp3 -write_xing 0 -id3v2_version 0",
                     raw);
  return ReservoirFaultOfFrames(ReadFile(raw));
}

// The decoded sound of AFile as 32-bit floats, channels interleaved.
std::vector<float> Decoded(const std::string& AFile, const TempDir& ADir) {
  const std::string raw = ADir / "decoded.f32";
  enginetest::FFmpeg("-i " + enginetest::Quote(AFile) + " -f f32le", raw);
  const std::string data = ReadFile(raw);
  std::vector<float> samples(data.size() / sizeof(float));
  std::memcpy(samples.data(), data.data(), samples.size() * sizeof(float));
  return samples;
}

// The largest energy of ASplit's difference from AWhole over a window of AWindow values from
// AFrom on, against AWhole's energy in that window: a frame decoded from wrong bytes comes near
// 1, another encoding of the same sound stays far below.
double WorstWindowDifference(const std::vector<float>& ASplit, const std::vector<float>& AWhole,
                             size_t AFrom, size_t AWindow) {
  double worst = 0;
  for (size_t w = AFrom; w + AWindow <= std::min(ASplit.size(), AWhole.size()); w += AWindow) {
    double diff = 0, energy = 1e-9;
    for (size_t i = w; i < w + AWindow; ++i) {
      diff += (ASplit[i] - AWhole[i]) * (ASplit[i] - AWhole[i]);
      energy += AWhole[i] * AWhole[i];
    }
    worst = std::max(worst, diff / energy);
  }
  return worst;
}

// 40 s of pink noise over a tone (stereo unless AMono) at ARate in AFile.
std::string MakeNoise(const std::string& AFile, int ARate, bool AMono, const std::string& ACodec) {
  const std::string rate = std::to_string(ARate);
  return enginetest::FFmpeg(
      "-f lavfi -i anoisesrc=d=40:c=pink:a=0.3:seed=7:r=" + rate +
          " -f lavfi -i sine=f=300:d=40:r=" + rate + " -filter_complex " +
          (AMono ? "\"[0][1]amix=inputs=2\"" : "\"[0][1]amerge=inputs=2,volume=0.8\"") + " " +
          ACodec,
      AFile);
}

}  // namespace

TEST(SoundSplit, TwoCoresEncodeALongMp3InTwoHalvesThatJoinIntoOneSound) {
  struct Case {
    const char* what;
    const char* input;
    int rate;
    bool mono;
    const char* codec;    // of the input
    const char* options;  // of the output
    int out_rate, channels, frame;
  };
  for (const Case& c : {
           Case{"44.1 kHz stereo", "in.wav", 44100, false, "-c:a pcm_s16le", "", 44100, 2, 1152},
           Case{"48 kHz resampled", "in.wav", 48000, false, "-c:a pcm_s16le", "ar=44100", 44100, 2,
                1152},
           Case{"an MP3 input, which its reader seeks by estimate", "in.mp3", 44100, false,
                "-c:a libmp3lame -b:a 160k", "ab=128000", 44100, 2, 1152},
           Case{"22.05 kHz mono, one granule a frame", "in.wav", 22050, true, "-c:a pcm_s16le",
                "ab=32000<CRLF>ar=22050<CRLF>ac=1", 22050, 1, 576},
       }) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string input = MakeNoise(dir / c.input, c.rate, c.mono, c.codec);
    const TRun split = Convert(input, dir / "split.mp3", 2, c.options);
    const TRun whole = Convert(input, dir / "whole.mp3", 1, c.options);
    ASSERT_TRUE(split.result.Finished) << split.result.ExceptionMsg;
    ASSERT_TRUE(whole.result.Finished) << whole.result.ExceptionMsg;
    EXPECT_EQ(LameEncoders(split.codecs), 2);  // the helper's encoder besides the run's
    EXPECT_EQ(LameEncoders(whole.codecs), 1);
    EXPECT_EQ(split.joins, 1u);
    EXPECT_EQ(split.drops, 0u);
    EXPECT_EQ(whole.joins + whole.drops, 0u);

    // One stream of as many frames, that decodes cleanly, every frame finding its bytes.
    const auto probed = enginetest::Probe(dir / "split.mp3", true);
    const auto probed_whole = enginetest::Probe(dir / "whole.mp3", true);
    ASSERT_TRUE(probed.ok) << probed.log;
    ASSERT_NE(probed.First("audio"), nullptr);
    EXPECT_EQ(probed.First("audio")->Int("nb_read_frames"),
              probed_whole.First("audio")->Int("nb_read_frames"));
    EXPECT_EQ(probed.First("audio")->Int("sample_rate"), c.out_rate);
    EXPECT_EQ(enginetest::Run("ffmpeg -v error -i " + enginetest::Quote(dir / "split.mp3") +
                              " -f null -"),
              "");
    EXPECT_EQ(ReservoirFault(dir / "split.mp3", dir), "");

    // The first half is the one-core encoding sample for sample; after the join the sound is
    // another encoding of the same input (or the same one, where the helper's encoder came to
    // the run's state in its first frames), without a frame decoded from wrong bytes.
    const std::vector<float> a = Decoded(dir / "split.mp3", dir);
    const std::vector<float> b = Decoded(dir / "whole.mp3", dir);
    ASSERT_EQ(a.size(), b.size());
    const size_t half = b.size() / 2 / c.channels;           // samples per channel
    const size_t same = (half - 60 * c.frame) * c.channels;  // before the earliest join
    size_t first_difference = 0;
    while (first_difference < a.size() && a[first_difference] == b[first_difference])
      ++first_difference;
    EXPECT_GE(first_difference, same);
    EXPECT_LT(WorstWindowDifference(a, b, same, static_cast<size_t>(c.frame) * c.channels), 0.25);

    // The progress counts both halves: it never passes the end and reaches it.
    for (const TProgressInfo& p : split.progress)
      EXPECT_LE(p.CurrentDuration, p.TotalDuration + 100000);
    EXPECT_NEAR(static_cast<double>(split.progress.back().CurrentDuration),
                static_cast<double>(split.progress.back().TotalDuration), 100000.0);
  }
}

// Where the run's time stamps have a gap, the helper cannot find its start by them: the run
// encodes all of the sound itself, exactly as with one core. The same container without the gap
// is split.
TEST(SoundSplit, AGapInTheTimeStampsLeavesTheSoundToOneEncoder) {
  for (const bool gap : {false, true}) {
    SCOPED_TRACE(gap ? "a gap" : "no gap");
    TempDir dir;
    // NUT keeps the sound's time stamps in samples; two seconds cut out of the first half keep
    // their time as a gap.
    const std::string input = enginetest::FFmpeg(
        std::string("-f lavfi -i anoisesrc=d=40:c=pink:a=0.3:seed=7:r=44100 ") +
            (gap ? "-af \"aselect='not(between(t,5,7))'\" " : "") + "-ac 2 -c:a pcm_s16le",
        dir / "in.nut");
    const TRun split = Convert(input, dir / "split.mp3", 2, "");
    const TRun whole = Convert(input, dir / "whole.mp3", 1, "");
    ASSERT_TRUE(split.result.Finished) << split.result.ExceptionMsg;
    ASSERT_TRUE(whole.result.Finished) << whole.result.ExceptionMsg;
    EXPECT_EQ(split.joins, gap ? 0u : 1u);
    EXPECT_EQ(split.drops, gap ? 1u : 0u);
    if (gap) {
      EXPECT_EQ(ReadFile(dir / "split.mp3"), ReadFile(dir / "whole.mp3"));
    }
  }
}

// A stop while both halves encode ends with a playable output of the first half's sound so
// far; a pause holds both, and after it the run finishes whole.
TEST(SoundSplit, StopAndPauseReachBothHalves) {
  TempDir dir;
  const std::string input = MakeNoise(dir / "in.wav", 44100, false, "-c:a pcm_s16le");
  CoresScope cores(2);
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stop" : "pause");
    const std::string output = dir / (stop ? "stopped.mp3" : "paused.mp3");
    RunLog log;
    TestTaskManager tm;
    log.Attach(tm);
    ASSERT_EQ(tm.AddTask(input), 0) << tm.LastErrMsg();
    ASSERT_TRUE(tm.SetOutputFile(0, output, "")) << tm.LastErrMsg();
    tm.SetProgressInterval(100);
    log.HoldNext();  // the worker waits in its first report, the helper goes on
    tm.Start(1);
    ASSERT_TRUE(log.WaitHeld());
    TFFmpeg* task = tm.FFmpegList().Get(0);
    if (stop) {
      tm.Stop(false);
      log.Release();
      ASSERT_TRUE(log.Wait([&] { return log.TermCount(-1) == 1; }));
      EXPECT_FALSE(log.Read<bool>([&] { return log.TermOf(0)->Finished; }));
      const auto probed = enginetest::Probe(output, true);
      ASSERT_TRUE(probed.ok) << probed.log;
      EXPECT_LT(probed.First("audio")->Double("duration"), 30.0);
      EXPECT_EQ(ReservoirFault(output, dir), "");
      continue;
    }
    task->Pause();
    log.Release();
    const size_t reports = log.Read<size_t>([&] { return log.progress.size(); });
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(log.Read<size_t>([&] { return log.progress.size(); }), reports);
    EXPECT_EQ(log.Read<int>([&] { return log.TermCount(0); }), 0);
    task->Resume();
    ASSERT_TRUE(log.Wait([&] { return log.TermCount(-1) == 1; }));
    EXPECT_TRUE(log.Read<bool>([&] { return log.TermOf(0)->Finished; }));
    EXPECT_EQ(LameEncoders(task->CodecThreading()), 2);
    const auto probed = enginetest::Probe(output, true);
    ASSERT_TRUE(probed.ok) << probed.log;
    EXPECT_NEAR(probed.First("audio")->Double("duration"), 40.0, 0.1);
    EXPECT_EQ(ReservoirFault(output, dir), "");
  }
}
