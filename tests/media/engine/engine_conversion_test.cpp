// What a conversion does to the media: volume, frame-rate conversion with duplicated frames,
// the streams an output takes from its inputs, two-pass logs, video statistics, the report
// line, progress of audio-only tasks, refusals of stream copy, and bad inputs and outputs.
#include <cstring>
#include <mutex>

#include <unistd.h>

extern "C" {
#include <libavutil/error.h>
}

#include "../../damaged_media.h"
#include "../tasks/task_manager_support.h"
#include "media/base/ffutils.h"
#include "media/log/logger.h"

using namespace tmtest;
using enginetest::MakeClip;
using enginetest::MakeTone;
using enginetest::Probe;

namespace {

// The 16-bit samples of a WAV file's data chunk.
std::vector<int16_t> WavSamples(const std::string& APath) {
  // The walk starts after the 12-byte RIFF header. Each chunk has a 4-byte id and a 4-byte size,
  // read here in host byte order.
  const std::string bytes = ReadFile(APath);
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    uint32_t size;
    std::memcpy(&size, bytes.data() + pos + 4, 4);
    if (bytes.compare(pos, 4, "data") == 0) {
      // The size is clamped to the bytes actually present, so a header that overstates its data
      // cannot read past the end.
      size = std::min<uint32_t>(size, static_cast<uint32_t>(bytes.size() - pos - 8));
      // An odd byte count gives size/2 samples, which drops the last byte.
      std::vector<int16_t> samples(size / 2);
      std::memcpy(samples.data(), bytes.data() + pos + 8, samples.size() * 2);
      return samples;
    }
    // Chunks are padded to an even length, so an odd size skips one more byte. A chunk of size 5,
    // for instance, moves pos by 14.
    pos += 8 + size + (size & 1);
  }
  // A file with no data chunk yields an empty vector.
  return {};
}

// Runs one task synchronously; returns its termination record.
TTerminateInfo RunTask(TTaskManager& ATM) {
  TTerminateInfo result;
  // A TaskIndex of -2 marks a record that was never filled. The handler copies only the record of
  // task 0.
  result.TaskIndex = -2;
  ATM.SetOnTerminate([&](TCustomTaskManager*, const TTerminateInfo& AInfo) {
    if (AInfo.TaskIndex == 0)
      result = AInfo;
  });
  ATM.Start(0);
  // The record is read right after Start returns, so this relies on Start(0) delivering task 0's
  // termination before it returns.
  return result;
}

}  // namespace

// Each sample must equal (s*v+128)>>8 clamped to 16 bits, so a volume of 256 is unity. With 2048,
// a sample of 12000 gives 96000 and clips to 32767. With 100 it gives 4688.
TEST(EngineConversion, VolumeScalesSamplesAndClips) {
  TempDir dir;
  // A loud tone: peaks near 12000, so doubling keeps them and eight times clips them.
  const std::string in = enginetest::FFmpeg(
      "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.5,volume=3 -c:a pcm_s16le",
      dir / "in.wav");
  const std::vector<int16_t> source = WavSamples(in);
  ASSERT_FALSE(source.empty());
  for (int volume : {512, 2048, 100}) {
    SCOPED_TRACE(volume);
    TTaskManager tm;
    ASSERT_EQ(tm.AddTask(in), 0);
    const std::string out = dir / ("out" + std::to_string(volume) + ".wav");
    TOutputOptions rec;
    rec.AudioVolume = volume;
    ASSERT_TRUE(tm.SetOutputFile(0, out, &rec)) << tm.LastErrMsg();
    const TTerminateInfo t = RunTask(tm);
    ASSERT_TRUE(t.Finished) << t.ExceptionMsg;
    const std::vector<int16_t> scaled = WavSamples(out);
    ASSERT_EQ(scaled.size(), source.size());
    bool clipped = false;
    for (size_t i = 0; i < source.size(); ++i) {
      // Adding 128 before the shift by 8 rounds to the nearest value instead of truncating.
      int expected = (source[i] * volume + 128) >> 8;
      clipped = clipped || expected > 32767;
      expected = std::clamp(expected, -32768, 32767);
      ASSERT_EQ(scaled[i], expected) << "sample " << i;
    }
    // Only 2048 clips: 512 doubles a 12000 peak to 24000, which still fits in 16 bits.
    EXPECT_EQ(clipped, volume == 2048);
  }
}

// Asking r=30 for a 2 s clip gives about 60 frames. The engine reaches that count by duplicating
// frames and logs a report line with the dup and drop counts.
TEST(EngineConversion, ConstantRateOutputDuplicatesFramesAndSaysSo) {
  TempDir dir;
  LogCapture log;
  const std::string clip = MakeClip(dir / "in.avi", 2.0, "160x120");
  TTaskManager tm;
  tm.SetTriggerEventInMainThread(false);
  std::vector<TProgressInfo> reports;
  tm.SetOnProgress([&](TCustomTaskManager*, TProgressInfo* AInfo) { reports.push_back(*AInfo); });
  ASSERT_EQ(tm.AddTask(clip), 0);
  ASSERT_TRUE(tm.SetOutputFile(0, dir / "out.avi", "r=30<CRLF>vcodec=mpeg4")) << tm.LastErrMsg();
  const TTerminateInfo t = RunTask(tm);
  ASSERT_TRUE(t.Finished) << t.ExceptionMsg;
  const auto out = Probe(dir / "out.avi", true);
  ASSERT_TRUE(out.ok) << out.log;
  EXPECT_EQ((*out.First("video"))["r_frame_rate"], "30/1");
  EXPECT_NEAR(out.First("video")->Int("nb_read_frames"), 60, 1);
  ASSERT_FALSE(reports.empty());
  // The frame number of the last progress report matches the frame count of the output file.
  EXPECT_NEAR(reports.back().FrameNumber, 60, 1);
  // The report line with the counts is logged once duplicates happened.
  const auto lines = log.With(" dup=");
  ASSERT_FALSE(lines.empty());
  // Only duplicates are expected at this rate, so the last report line shows drop=0.
  EXPECT_NE(lines.back().find(" drop=0"), std::string::npos) << lines.back();
}

TEST(EngineConversion, OutputStreamsFollowTheInputsAndTheOptions) {
  TempDir dir;
  const std::string tone = MakeTone(dir / "tone.wav", 1.0);
  const std::string clip = MakeClip(dir / "clip.avi", 1.0, "160x120");
  struct Case {
    const char* name;
    std::string input;
    const char* output;
    const char* options;
    int videos, audios;
  };
  // A tone into avi gives audio alone. vn and an remove one stream kind, and newaudio with mp2
  // adds a second audio stream next to the clip's own.
  const Case cases[] = {
      {"audio input, format with video", tone, "a.avi", "", 0, 1},
      {"video disabled", clip, "b.mkv", "vn", 0, 1},
      {"audio disabled", clip, "c.mkv", "an", 1, 0},
      {"a second audio stream", clip, "d.mkv", "newaudio<CRLF>acodec=mp2", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTaskManager tm;
    ASSERT_EQ(tm.AddTask(c.input), 0);
    ASSERT_TRUE(tm.SetOutputFile(0, dir / c.output, c.options)) << tm.LastErrMsg();
    const TTerminateInfo t = RunTask(tm);
    ASSERT_TRUE(t.Finished) << t.ExceptionMsg;
    const auto out = Probe(dir / c.output);
    ASSERT_TRUE(out.ok) << out.log;
    EXPECT_EQ(out.Count("video"), c.videos);
    EXPECT_EQ(out.Count("audio"), c.audios);
  }
}

// A 3 MB file already sits at the output path. An output under 100000 bytes, lasting 0.5 s, shows
// the old file was replaced and not overwritten in place.
TEST(EngineConversion, AnExistingOutputIsReplaced) {
  TempDir dir;
  const std::string tone = MakeTone(dir / "tone.wav", 0.5);
  WriteFile(dir / "out.mp2", std::string(3000000, 'x'));
  TTaskManager tm;
  ASSERT_EQ(tm.AddTask(tone), 0);
  ASSERT_TRUE(tm.SetOutputFile(0, dir / "out.mp2"));
  ASSERT_TRUE(RunTask(tm).Finished);
  EXPECT_LT(ReadFile(dir / "out.mp2").size(), 100000u);
  EXPECT_NEAR(Probe(dir / "out.mp2").Duration(), 0.5, 0.05);
}

TEST(EngineConversion, AudioOnlyProgressHasNoVideoFields) {
  TempDir dir;
  const std::string tone = MakeTone(dir / "tone.wav", 3.0);
  TTaskManager tm;
  tm.SetTriggerEventInMainThread(false);
  // The short interval gives several reports during the 3 s conversion.
  tm.SetProgressInterval(100);
  std::vector<TProgressInfo> reports;
  tm.SetOnProgress([&](TCustomTaskManager*, TProgressInfo* AInfo) { reports.push_back(*AInfo); });
  ASSERT_EQ(tm.AddTask(tone), 0);
  ASSERT_TRUE(tm.SetOutputFile(0, dir / "out.mp3"));
  ASSERT_TRUE(RunTask(tm).Finished);
  ASSERT_FALSE(reports.empty());
  // Without video every report carries -1 in its frame, fps and quality fields. Each one still
  // carries the 3 s total.
  for (const TProgressInfo& r : reports) {
    EXPECT_EQ(r.TaskIndex, 0);
    EXPECT_EQ(r.FrameNumber, -1);
    EXPECT_EQ(r.FPS, -1);
    EXPECT_FLOAT_EQ(r.Quality, -1.0f);
    EXPECT_NEAR(r.TotalDuration / 1e6, 3.0, 0.05);
  }
  const TProgressInfo& last = reports.back();
  EXPECT_EQ(last.FileIndex, -1);
  // The last report has file index -1, and its size equals the finished mp3 on disk.
  EXPECT_EQ(last.CurrentSize, static_cast<int64_t>(std::filesystem::file_size(dir / "out.mp3")));
  EXPECT_NEAR(last.CurrentDuration / 1e6, 3.0, 0.1);
  EXPECT_NEAR(last.BitRate, 128.0, 10.0);  // the encoder's default rate, in kbit/s
}

// The same 1 s clip is encoded in pass 1 and pass 2, with PSNR, a qp histogram and a vstats file.
// The checks cover the pass log, the per-frame statistics and the final report line in the log.
TEST(EngineConversion, ReportLineStatisticsAndTwoPassLogs) {
  TempDir dir;
  LogCapture log;
  const std::string clip = MakeClip(dir / "in.avi", 1.0, "160x120");
  char cwd[4096];
  // The current folder is saved so that it can be restored after the two passes.
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);  // two-pass logs go to the current folder
  for (int pass : {1, 2}) {
    SCOPED_TRACE(pass);
    TFFmpeg engine(1);  // no progress handler: the report lines go to the log
    ASSERT_TRUE(engine.OpenInput(clip));
    engine.ParseOption("pass", std::to_string(pass));
    engine.ParseOption("vcodec", "mpeg4");
    engine.ParseOption("psnr", "1");
    engine.ParseOption("qphist", "1");
    engine.ParseOption("vstats_file", dir / ("vstats" + std::to_string(pass) + ".log"));
    ASSERT_EQ(engine.OpenOutput(dir / ("pass" + std::to_string(pass) + ".avi"), false), 1)
        << engine.LastErrMsg();
    engine.StartConvert(false, tpNormal);
    EXPECT_TRUE(engine.Finished()) << engine.FatalMessage();
    // The pass log lands in the temporary folder because that folder is now the current one.
    EXPECT_TRUE(Exists(dir / "ffmpeg2pass-0.log"));
    // One statistics line per encoded frame.
    const std::string stats = ReadFile(dir / ("vstats" + std::to_string(pass) + ".log"));
    // The 1 s clip gives 25 encoded frames, so there are 25 lines, and the first starts with frame
    // 1.
    EXPECT_EQ(std::count(stats.begin(), stats.end(), '\n'), 25);
    EXPECT_EQ(stats.rfind("frame=     1 q= ", 0), 0u) << stats.substr(0, 80);
    EXPECT_NE(stats.find("PSNR= "), std::string::npos);
    EXPECT_NE(stats.find("type= I"), std::string::npos);
  }
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_GT(ReadFile(dir / "ffmpeg2pass-0.log").size(), 100u);
  // The report lines for the last frame, frame 25, are picked from the log; the last of them is
  // the final report.
  const auto lines = log.With("frame=   25 fps=");
  ASSERT_FALSE(lines.empty());
  const std::string& last = lines.back();
  EXPECT_NE(last.find(" L"), std::string::npos) << last;  // the final report
  EXPECT_NE(last.find("PSNR=Y:"), std::string::npos) << last;
  EXPECT_NE(last.find("*:"), std::string::npos) << last;
  EXPECT_NE(last.find("size="), std::string::npos) << last;
  EXPECT_FALSE(log.With("muxing overhead").empty());
}

// Stream copy skips decoding, so it is refused together with preview, a hook or a volume change.
// Each refusal ends the task with its reason and leaves no output. A plain copy then keeps the
// clip's codecs and frames.
TEST(EngineConversion, StreamCopyRefusals) {
  TempDir dir;
  const std::string clip = MakeClip(dir / "in.avi", 0.5, "160x120");
  struct Case {
    const char* options;
    bool preview;
    const char* message;
  };
  const Case cases[] = {
      {"vcodec=copy", true, "-vcodec copy and PostHooks are incompatible (frames are not decoded)"},
      {"vcodec=copy<CRLF>Hook", false,
       "-vcodec copy and CustomHook are incompatible (frames are not decoded)"},
      {"acodec=copy<CRLF>vol=512", false,
       "-acodec copy and -vol are incompatible (frames are not decoded)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    TTaskManager tm;
    tm.SetPreview(c.preview);
    ASSERT_EQ(tm.AddTask(clip), 0);
    ASSERT_TRUE(tm.SetOutputFile(0, dir / "out.avi", c.options)) << tm.LastErrMsg();
    const TTerminateInfo t = RunTask(tm);
    EXPECT_FALSE(t.Finished);
    EXPECT_TRUE(t.Exception);
    EXPECT_EQ(t.ExceptionMsg, c.message);
    // A refused run leaves no output file behind.
    EXPECT_FALSE(Exists(dir / "out.avi"));
  }
  // Without preview and hooks the packets are copied as they are.
  TTaskManager tm;
  ASSERT_EQ(tm.AddTask(clip), 0);
  ASSERT_TRUE(tm.SetOutputFile(0, dir / "copy.avi", "vcodec=copy<CRLF>acodec=copy"));
  ASSERT_TRUE(RunTask(tm).Finished);
  const auto out = Probe(dir / "copy.avi", true);
  EXPECT_EQ((*out.First("video"))["codec_name"], "mpeg4");
  EXPECT_EQ((*out.First("audio"))["codec_name"], "mp2");
  // The copy holds exactly as many video frames as the source clip.
  EXPECT_EQ(out.First("video")->Int("nb_read_frames"),
            Probe(clip, true).First("video")->Int("nb_read_frames"));
}

// One copy is cut to half the clip, another has 60000 bytes overwritten from a third of the way
// in. Each must convert without exception into more than 10 frames and leave the damaged input
// unchanged.
TEST(EngineConversion, DamagedInputsConvertWhatDecodesAndStayUntouched) {
  TempDir dir;
  const std::string clip = MakeClip(dir / "clip.avi", 4.0, "160x120");
  const std::string whole = ReadFile(clip);
  std::string truncated = whole.substr(0, whole.size() / 2);
  std::string garbled = whole;
  for (size_t i = whole.size() / 3; i < whole.size() / 3 + 60000 && i < garbled.size(); ++i)
    garbled[i] = static_cast<char>((i * 7919) & 0xff);
  WriteFile(dir / "truncated.avi", truncated);
  WriteFile(dir / "garbled.avi", garbled);
  for (const char* name : {"truncated.avi", "garbled.avi"}) {
    SCOPED_TRACE(name);
    const std::string before = ReadFile(dir / name);
    TTaskManager tm;
    ASSERT_EQ(tm.AddTask(dir / name), 0) << tm.LastErrMsg();
    const std::string out = dir / (std::string(name) + ".mkv");
    ASSERT_TRUE(tm.SetOutputFile(0, out));
    const TTerminateInfo t = RunTask(tm);
    EXPECT_FALSE(t.Exception) << t.ExceptionMsg;
    EXPECT_TRUE(t.Finished);
    const auto probed = Probe(out, true);
    ASSERT_TRUE(probed.ok) << probed.log;
    ASSERT_NE(probed.First("video"), nullptr);
    EXPECT_GT(probed.First("video")->Int("nb_read_frames"), 10);
    EXPECT_EQ(ReadFile(dir / name), before);
  }
}

// An input whose picture format the reader never learnt (a Matroska file cut inside its first
// picture) ends its own task with the reason, whichever way its pictures would have been
// scaled, cropped or filtered; the good files of the same run convert.
TEST(EngineConversion, APictureFormatThatCannotBeDeterminedEndsOnlyItsOwnTask) {
  TempDir dir;
  const std::string good = MakeClip(dir / "good.avi", 1.0, "160x120");
  const std::string whole =
      enginetest::FFmpeg(damaged_media::kWholeMatroskaArgs, dir / "whole.mkv");
  const std::string cut = damaged_media::CutIntoFirstCluster(ReadFile(whole));
  ASSERT_FALSE(cut.empty());
  WriteFile(dir / "cut.mkv", cut);
  // Four option sets cover no change, scaling, cropping and a filter; the damaged input must fail
  // the same way under each.
  for (const char* options : {"", "s=160x120", "croptop=8", "vf=hflip"}) {
    SCOPED_TRACE(options);
    TTaskManager tm;
    tm.SetTriggerEventInMainThread(false);
    RunLog log;
    log.Attach(tm);
    // The damaged file sits between two good ones, so the tasks both before and after it must
    // still finish.
    const std::string inputs[] = {good, dir / "cut.mkv", good};
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(tm.AddTask(inputs[i]), i) << tm.LastErrMsg();
      ASSERT_TRUE(tm.SetOutputFile(i, dir / ("out" + std::to_string(i) + ".avi"), options))
          << tm.LastErrMsg();
    }
    tm.Start(1);
    ASSERT_TRUE(log.Wait([&] { return log.TermCount(-1) == 1; }));
    log.With([&] {
      for (int i : {0, 2}) {
        ASSERT_NE(log.TermOf(i), nullptr);
        EXPECT_TRUE(log.TermOf(i)->Finished) << log.TermOf(i)->ExceptionMsg;
      }
      const TTerminateInfo* broken = log.TermOf(1);
      ASSERT_NE(broken, nullptr);
      EXPECT_FALSE(broken->Finished);
      EXPECT_TRUE(broken->Exception);
      EXPECT_EQ(broken->ExceptionMsg, "Cannot determine format of input stream #0.0");
    });
    // The damaged task writes no output.
    EXPECT_FALSE(Exists(dir / "out1.avi"));
    for (int i : {0, 2}) {
      const auto out = Probe(dir / ("out" + std::to_string(i) + ".avi"), true);
      ASSERT_TRUE(out.ok) << out.log;
      // Each good 1 s clip converts into 25 frames.
      EXPECT_EQ(out.First("video")->Int("nb_read_frames"), 25);
    }
  }
}

// An output path through a plain file fails with ENOTDIR. A folder without write permission fails
// with EACCES. Both refusals keep the task itself.
TEST(EngineConversion, AnOutputThatCannotBeWrittenIsRefusedWithItsReason) {
  TempDir dir;
  const std::string tone = MakeTone(dir / "tone.wav", 0.2);
  WriteFile(dir / "plain", "a file, not a folder");
  TTaskManager tm;
  ASSERT_EQ(tm.AddTask(tone), 0);
  const std::string out = dir / "plain/out.mp3";
  EXPECT_FALSE(tm.SetOutputFile(0, out));
  EXPECT_EQ(tm.LastErrMsg(), ErrorText(out, AVERROR(ENOTDIR)));
  if (::geteuid() != 0) {  // the superuser writes anywhere
    std::filesystem::create_directory(dir / "locked");
    std::filesystem::permissions(
        dir / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const std::string locked = dir / "locked/out.mp3";
    EXPECT_FALSE(tm.SetOutputFile(0, locked));
    EXPECT_EQ(tm.LastErrMsg(), ErrorText(locked, AVERROR(EACCES)));
    // Write permission is given back once the check is done.
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
  }
  // The refused SetOutputFile calls left the one task in place.
  EXPECT_EQ(tm.TasksCount(), 1);
}

TEST(EngineConversion, FlagOptionsAddToTheEncodersOwnDefaults) {
  TempDir dir;
  const std::string clip = MakeClip(dir / "in.avi", 0.5, "160x120");
  TTaskManager tm;
  ASSERT_EQ(tm.AddTask(clip), 0);
  // The preset's "flags=+loop" must not take away libx264's own closed-GOP default.
  ASSERT_TRUE(tm.SetOutputFile(0, dir / "out.mp4", "vcodec=libx264<CRLF>vpre=libx264-default"));
  ASSERT_TRUE(RunTask(tm).Finished);
  const std::string out = ReadFile(dir / "out.mp4");  // x264 writes its settings into the file
  // The presence of open_gop=0 shows libx264's own default survived the preset's added flags.
  EXPECT_NE(out.find("open_gop=0"), std::string::npos);
  EXPECT_NE(out.find("deblock=1:"), std::string::npos);
}

TEST(EngineConversion, SubtitlesAndReorderedPicturesComeThrough) {
  TempDir dir;
  WriteFile(dir / "subs.srt",
            "1\n00:00:00,200 --> 00:00:00,900\nFirst line\n\n"
            "2\n00:00:01,000 --> 00:00:01,800\nSecond line\n\n");
  // Matroska with text subtitles; MPEG-TS with B-frames (pictures decode out of packet order
  // in a format whose time stamps may jump).
  const std::string with_subs =
      enginetest::FFmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -i " +
                             enginetest::Quote(dir / "subs.srt") + " -c:v mpeg4 -bf 2 -c:s srt",
                         dir / "subs.mkv");
  const std::string reordered = enginetest::FFmpeg(
      "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -c:v libx264 -bf 3 -g 12", dir / "b.ts");
  struct Case {
    std::string input;
    const char* output;
  };
  for (const Case& c : {Case{with_subs, "subs_out.mkv"}, Case{reordered, "b_out.mkv"}}) {
    SCOPED_TRACE(c.output);
    TTaskManager tm;
    ASSERT_EQ(tm.AddTask(c.input), 0) << tm.LastErrMsg();
    ASSERT_TRUE(tm.SetOutputFile(0, dir / c.output)) << tm.LastErrMsg();
    const TTerminateInfo t = RunTask(tm);
    ASSERT_TRUE(t.Finished) << t.ExceptionMsg;
    const auto out = Probe(dir / c.output, true);
    ASSERT_TRUE(out.ok) << out.log;
    // 2 s at 25 frames per second gives 50 frames, so the reordering neither lost nor duplicated
    // any pictures.
    EXPECT_EQ(out.First("video")->Int("nb_read_frames"), 50);
    EXPECT_NEAR(out.Duration(), 2.0, 0.1);
    if (c.input == with_subs) {
      ASSERT_NE(out.First("subtitle"), nullptr) << out.log;
      // The two cues of the srt file come through as two subtitle frames.
      EXPECT_EQ(out.First("subtitle")->Int("nb_read_frames"), 2);
    }
  }
}

TEST(EngineConversion, OptionsShapeTheOutput) {
  TempDir dir;
  const std::string clip = MakeClip(dir / "in.avi", 3.0, "160x120");
  struct Case {
    const char* name;
    const char* output;
    const char* options;
    std::function<void(const enginetest::TProbed&, const std::string& APath)> check;
  };
  // The frames helper returns -1 when there is no video stream, so a missing stream fails the
  // count checks instead of crashing.
  auto frames = [](const enginetest::TProbed& AOut) {
    return AOut.First("video") ? AOut.First("video")->Int("nb_read_frames") : -1;
  };
  const Case cases[] = {
      {"start and length", "part.mkv", "TimeStart=1000000<CRLF>TimeLength=1000000",
       [&](const auto& out, const auto&) {
         // TimeStart and TimeLength of 1000000 each cut one second from the middle of the 3 s
         // clip, which is 25 frames.
         EXPECT_EQ(frames(out), 25);
         EXPECT_NEAR(out.Duration(), 1.0, 0.1);
       }},
      {"frame limit", "ten.mkv", "vframes=10",
       [&](const auto& out, const auto&) { EXPECT_EQ(frames(out), 10); }},
      {"file size limit", "small.avi", "fs=60000<CRLF>vb=2000000",
       [&](const auto& out, const std::string& path) {
         // fs=60000 together with a high video rate stops the output before all 75 frames of the
         // clip.
         EXPECT_LT(frames(out), 75);
         EXPECT_LT(std::filesystem::file_size(path), 200000u);
       }},
      {"filters", "filtered.mkv", "vf=scale=80:60,hflip",
       [&](const auto& out, const auto&) {
         EXPECT_EQ(out.First("video")->Int("width"), 80);
         EXPECT_EQ(out.First("video")->Int("height"), 60);
         EXPECT_EQ(frames(out), 75);
       }},
      {"cropping", "cropped.mkv", "croptop=20<CRLF>cropleft=40",
       [&](const auto& out, const auto&) {
         // Cropping 20 rows from the top and 40 columns from the left of 160x120 leaves 120x100.
         EXPECT_EQ(out.First("video")->Int("width"), 120);
         EXPECT_EQ(out.First("video")->Int("height"), 100);
       }},
      {"cropping and scaling", "cropscale.mkv", "cropbottom=20<CRLF>s=64x48",
       [&](const auto& out, const auto&) {
         // When cropping and s are combined, the s size sets the final frame.
         EXPECT_EQ(out.First("video")->Int("width"), 64);
         EXPECT_EQ(out.First("video")->Int("height"), 48);
       }},
      {"deinterlacing", "deint.mkv", "deinterlace=1",
       [&](const auto& out, const auto&) { EXPECT_EQ(frames(out), 75); }},
      {"bitstream filter", "bsf.avi", "vcodec=copy<CRLF>vbsf=null",
       [&](const auto& out, const auto&) { EXPECT_EQ(frames(out), 75); }},
      {"metadata", "tagged.mkv", "metadata=title=Varnosk test<CRLF>metadata=artist=Engine",
       [&](const auto&, const std::string& path) {
         const std::string tags = enginetest::Run(
             "ffprobe -v error -show_entries format_tags -of flat " + enginetest::Quote(path));
         EXPECT_NE(tags.find("format.tags.title=\"Varnosk test\""), std::string::npos) << tags;
         // The artist tag is looked up under the upper-case name that ffprobe reports here.
         EXPECT_NE(tags.find("format.tags.ARTIST=\"Engine\""), std::string::npos) << tags;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTaskManager tm;
    ASSERT_EQ(tm.AddTask(clip), 0);
    ASSERT_TRUE(tm.SetOutputFile(0, dir / c.output, c.options)) << tm.LastErrMsg();
    const TTerminateInfo t = RunTask(tm);
    ASSERT_TRUE(t.Finished) << t.ExceptionMsg;
    const auto out = Probe(dir / c.output, true);
    ASSERT_TRUE(out.ok) << out.log;
    // Each case's check receives both the probed output and its path.
    c.check(out, dir / c.output);
  }
}

// The output's own streams are made before its file is opened; streams added by newvideo,
// newaudio and newsubtitle lines when their line is applied, after that. Either refusal
// refuses the output with the same text.
TEST(EngineConversion, StreamSettingsThatCannotBeMetRefuseTheOutput) {
  TempDir dir;
  const std::string clip = MakeClip(dir / "in.avi", 0.5, "160x120");
  struct Case {
    const char* options;
    const char* message;
    bool opened;  // the refused stream is an added one
  };
  const Case cases[] = {
      {"rc_override=0,10,x", "new_video_stream fail: error parsing rc_override", false},
      {"vcodec=no_such_encoder", "new_video_stream fail: Unknown encoder 'no_such_encoder'", false},
      {"acodec=mpeg4", "new_audio_stream fail: Invalid encoder type 'mpeg4'", false},
      {"vcodec=mpeg4<CRLF>newvideo<CRLF>vcodec=no_such_encoder<CRLF>newvideo",
       "new_video_stream fail: Unknown encoder 'no_such_encoder'", true},
      {"acodec=mp2<CRLF>acodec=no_such_encoder<CRLF>newaudio<CRLF>newaudio",
       "new_audio_stream fail: Unknown encoder 'no_such_encoder'", true},
      {"scodec=no_such_encoder<CRLF>newsubtitle",
       "new_subtitle_stream fail: Unknown encoder 'no_such_encoder'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // The previous case's output is removed first, so Exists reflects only this case.
    std::filesystem::remove(dir / "out.mkv");
    TTaskManager tm;
    ASSERT_EQ(tm.AddTask(clip), 0);
    EXPECT_FALSE(tm.SetOutputFile(0, dir / "out.mkv", c.options));
    EXPECT_EQ(tm.LastErrMsg(), c.message);
    // The output file exists only when the refused stream is an added one, since the output's own
    // streams are checked before the file is opened.
    EXPECT_EQ(Exists(dir / "out.mkv"), c.opened);
  }
}

// Each added stream takes the settings in force at its line: the frame rate of its own
// output, not of a later one, and the preset queued for it, not the last one.
TEST(EngineConversion, AddedStreamsTakeTheSettingsOfTheirLine) {
  TempDir dir;
  const std::string clip = MakeClip(dir / "in.avi", 1.0, "160x120");
  WriteFile(dir / "bframes.ffpreset", "bf=2\n");
  WriteFile(dir / "nobframes.ffpreset", "bf=0\n");
  TTaskManager tm;
  ASSERT_EQ(tm.AddTask(clip), 0);
  // This output has r=10 and an added video stream. Both of its video streams must show 10/1, not
  // the later output's 5.
  ASSERT_TRUE(tm.SetOutputFile(0, dir / "rate.mkv", "r=10<CRLF>newvideo")) << tm.LastErrMsg();
  // Each SetOutputFile call on task 0 adds one more output. One run writes all three files probed
  // below.
  ASSERT_TRUE(tm.SetOutputFile(0, dir / "later.mkv", "r=5")) << tm.LastErrMsg();
  TOutputOptions presets;
  presets.VideoCodec = "mpeg4";
  // Each vpre line queues a preset for the stream added by the newvideo line that follows it.
  presets.ExtOptions = "vpre=" + (dir / "bframes.ffpreset") +
                       "\nnewvideo\nvpre=" + (dir / "nobframes.ffpreset") + "\nnewvideo\n";
  ASSERT_TRUE(tm.SetOutputFile(0, dir / "presets.mkv", &presets)) << tm.LastErrMsg();
  const TTerminateInfo t = RunTask(tm);
  ASSERT_TRUE(t.Finished) << t.ExceptionMsg;

  const auto rate = Probe(dir / "rate.mkv");
  ASSERT_EQ(rate.Count("video"), 2) << rate.log;
  for (const auto& s : rate.streams) {
    if (s["codec_type"] == "video") {
      EXPECT_EQ(s["r_frame_rate"], "10/1");
    }
  }
  EXPECT_EQ((*Probe(dir / "later.mkv").First("video"))["r_frame_rate"], "5/1");

  const auto out = Probe(dir / "presets.mkv");
  ASSERT_EQ(out.Count("video"), 3) << out.log;
  std::vector<int> b_frames;
  for (const auto& s : out.streams)
    if (s["codec_type"] == "video")
      b_frames.push_back(s.Int("has_b_frames"));
  EXPECT_GT(b_frames[0], 0);  // the first vpre line is also the output's own preset
  EXPECT_GT(b_frames[1], 0);
  // The third video stream takes the nobframes preset, so it has no B-frames.
  EXPECT_EQ(b_frames[2], 0);
}

// The video rate options belong to video alone: an audio encoder without ab keeps its own
// rate (ab, the audio rate, is given to audio alone).
TEST(EngineConversion, TheVideoRateOptionsReachOnlyTheVideoEncoder) {
  TempDir dir;
  const std::string clip = MakeClip(dir / "in.avi", 0.5, "160x120");
  auto audio_rate = [&](const std::string& AName, const std::string& AOptions) {
    TTaskManager tm;
    EXPECT_EQ(tm.AddTask(clip), 0);
    EXPECT_TRUE(tm.SetOutputFile(0, dir / AName, AOptions)) << tm.LastErrMsg();
    const TTerminateInfo t = RunTask(tm);
    EXPECT_TRUE(t.Finished) << t.ExceptionMsg;
    const auto out = Probe(dir / AName);
    // The helper returns -1 when the output has no audio stream.
    return out.First("audio") ? out.First("audio")->Int("bit_rate") : -1;
  };
  const int own = audio_rate("own.avi", "");
  ASSERT_GT(own, 0);
  // The encoder's own rate must differ from 2000000, or the check of b against the audio rate
  // could not tell the cases apart.
  EXPECT_NE(own, 2000000);
  // b, maxrate and bufsize leave the audio rate unchanged, while ab sets it exactly.
  EXPECT_EQ(audio_rate("b.avi", "b=2000000<CRLF>maxrate=2500000<CRLF>bufsize=4000000"), own);
  EXPECT_EQ(audio_rate("ab.avi", "b=2000000<CRLF>ab=96000"), 96000);
}

// map=file.stream:syncfile.syncstream: the picture follows the time of the sync stream, here
// the sound, which starts a second after the pictures; without the sync part it follows its
// own.
TEST(EngineConversion, TheSyncPartOfAStreamMapIsHonoured) {
  TempDir dir;
  // The input has 3 s of pictures and 2 s of sound that starts 1 s later.
  const std::string in = enginetest::FFmpeg(
      "-f lavfi -i testsrc=size=160x120:rate=25:duration=3 -itsoffset 1 -f lavfi -i "
      "sine=frequency=440:sample_rate=44100:duration=2 -map 0:v -map 1:a -c:v mpeg4 "
      "-c:a pcm_s16le",
      dir / "late_sound.mkv");
  auto dup_and_drop = [&](const std::string& AOptions) {
    LogCapture log;
    TTaskManager tm;
    tm.SetTriggerEventInMainThread(false);
    tm.SetOnProgress([](TCustomTaskManager*, TProgressInfo*) {});
    EXPECT_EQ(tm.AddTask(in), 0);
    EXPECT_TRUE(tm.SetOutputFile(0, dir / "out.avi", AOptions)) << tm.LastErrMsg();
    const TTerminateInfo t = RunTask(tm);
    EXPECT_TRUE(t.Finished) << t.ExceptionMsg;
    const auto lines = log.With(" dup=");
    // Returns the text from " dup=" onwards in the last report line, or an empty string when no
    // such line was logged.
    return lines.empty() ? std::string() : lines.back().substr(lines.back().find(" dup="));
  };
  // Without the sync part the pictures follow their own time, so no dup line is logged.
  EXPECT_EQ(dup_and_drop("map=0.0<CRLF>map=0.1"), "");
  const std::string synced = dup_and_drop("map=0.0:0.1<CRLF>map=0.1");
  int dups = 0, drops = 0;
  // With the sound as the sync stream, the pictures are both duplicated and dropped, at least 20
  // times each.
  ASSERT_EQ(std::sscanf(synced.c_str(), " dup=%d drop=%d", &dups, &drops), 2) << synced;
  EXPECT_GE(dups, 20);
  EXPECT_GE(drops, 20);
}

// lowres halves (quarters, ...) the decoded pictures and with them the output frame size.
TEST(EngineConversion, LowresShrinksTheOutputFrameSize) {
  TempDir dir;
  const std::string clip = MakeClip(dir / "in.avi", 0.5, "320x240");
  for (int lowres : {1, 2}) {
    SCOPED_TRACE(lowres);
    TTaskManager tm;
    ASSERT_EQ(tm.AddTask(clip, "lowres=" + std::to_string(lowres)), 0) << tm.LastErrMsg();
    ASSERT_TRUE(tm.SetOutputFile(0, dir / "out.mkv")) << tm.LastErrMsg();
    const TTerminateInfo t = RunTask(tm);
    ASSERT_TRUE(t.Finished) << t.ExceptionMsg;
    const auto out = Probe(dir / "out.mkv");
    ASSERT_NE(out.First("video"), nullptr) << out.log;
    // Each lowres step halves both sides: 1 gives 160x120 and 2 gives 80x60.
    EXPECT_EQ(out.First("video")->Int("width"), 320 >> lowres);
    EXPECT_EQ(out.First("video")->Int("height"), 240 >> lowres);
  }
}

// Each target sets the rates in force. A requested video rate outside them is brought inside with
// a logged warning, and where checked, the declared stream rate is compared.
TEST(EngineConversion, AVideoBitRateOutsideTheRatesInForceIsBroughtIntoThem) {
  TempDir dir;
  const std::string clip = MakeClip(dir / "in.avi", 1.0, "160x120");
  struct Case {
    const char* target;
    int bitrate;
    int64_t expected;  // the bit rate the stream declares; 0: not checked
    bool warned;
  };
  const Case cases[] = {
      {"pal-vcd", 528000, 1150000, true},  // fixed at 1150000 as minimum and maximum
      {"pal-vcd", 2000000, 1150000, true},
      {"pal-svcd", 528000, 0, false},  // no minimum, a maximum above it
      {"pal-dvd", 9500000, 0, true},   // above the maximum (the stream says no rate)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + std::to_string(c.bitrate));
    LogCapture log;
    TTaskManager tm;
    ASSERT_EQ(tm.AddTask(clip), 0);
    TOutputOptions rec;
    rec.ExtOptions = std::string("target=") + c.target;
    rec.VideoBitrate = c.bitrate;
    ASSERT_TRUE(tm.SetOutputFile(0, dir / "out.mpg", &rec)) << tm.LastErrMsg();
    const TTerminateInfo t = RunTask(tm);
    ASSERT_TRUE(t.Finished) << t.ExceptionMsg;
    // The warning text must appear exactly in the cases marked as warned.
    EXPECT_EQ(!log.With("lies outside the rates").empty(), c.warned);
    const auto out = Probe(dir / "out.mpg");
    ASSERT_NE(out.First("video"), nullptr);
    if (c.expected) {
      EXPECT_EQ((*out.First("video"))["bit_rate"], std::to_string(c.expected));
    }
  }
}
