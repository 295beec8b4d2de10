// Codec threads: each task's share of the machine's cores among the tasks running at the same
// time, decided when the task starts, and the threads its decoders and encoders take of it
// beside the task's own stage threads; the core count is injected.
#include <cstdlib>

#include "task_manager_support.h"

using namespace tmtest;

namespace {

struct EnvScope {
  explicit EnvScope(const char* AValue) {
    if (AValue)
      setenv("VARNOSK_CORES", AValue, 1);
    else
      unsetenv("VARNOSK_CORES");
  }
  ~EnvScope() { unsetenv("VARNOSK_CORES"); }
};

const TCodecThreading* Find(const std::vector<TCodecThreading>& AList, const std::string& ACodec,
                            bool AEncoder) {
  for (const TCodecThreading& t : AList)
    if (t.codec == ACodec && t.encoder == AEncoder)
      return &t;
  return nullptr;
}

}  // namespace

TEST(CodecThreads, CoresAreSharedAmongTheRunningTasks) {
  struct Case {
    int cores, running, threads;
  };
  for (Case c : {Case{2, 1, 2}, Case{2, 3, 1}, Case{8, 1, 8}, Case{8, 3, 2}, Case{8, 2, 4},
                 Case{1, 1, 1}, Case{4, 0, 4}, Case{3, 4, 1}}) {
    SCOPED_TRACE(std::to_string(c.cores) + " cores, " + std::to_string(c.running) + " running");
    CoresScope cores(c.cores);
    EXPECT_EQ(MachineCores(), c.cores);
    EXPECT_EQ(CodecThreadCount(c.running), c.threads);
  }
}

TEST(CodecThreads, TheCodecsTakeWhatTheStagesLeaveOfTheShare) {
  // AStages stage threads encode; libx264 takes two threads for each core of the whole share.
  struct Case {
    const char* encoder;
    int share, stages, decoder_threads, encoder_threads;
  };
  for (Case c :
       {Case{"mpeg4", 2, 2, 1, 1}, Case{"mpeg4", 8, 2, 6, 6}, Case{"mpeg4", 8, 1, 7, 7},
        Case{"mpeg4", 1, 2, 1, 1}, Case{"libmp3lame", 4, 1, 3, 3}, Case{"libx264", 2, 2, 1, 4},
        Case{"libx264", 1, 2, 1, 2}, Case{"libx264", 4, 2, 2, 8}, Case{nullptr, 4, 0, 4, 4}}) {
    SCOPED_TRACE(std::string(c.encoder ? c.encoder : "(none)") + ", share " +
                 std::to_string(c.share) + ", " + std::to_string(c.stages) + " stages");
    EXPECT_EQ(CodecThreadsBesideStages(c.share, c.stages), c.decoder_threads);
    EXPECT_EQ(EncoderThreadCount(c.encoder, c.share, c.stages), c.encoder_threads);
    EXPECT_FALSE(KeepsOneThread(c.encoder));  // no encoder of the catalogue keeps one
  }
}

TEST(CodecThreads, TheEnvironmentCanNameTheCores) {
  {
    EnvScope env("6");
    EXPECT_EQ(MachineCores(), 6);
    CoresScope fixed(3);  // what a program sets wins
    EXPECT_EQ(MachineCores(), 3);
  }
  const int machine = MachineCores();
  EXPECT_GE(machine, 1);
  for (const char* bad : {"0", "-2", "abc", "4x", ""}) {
    SCOPED_TRACE(bad);
    EnvScope env(bad);
    EXPECT_EQ(MachineCores(), machine);
  }
}

struct TTaskThreads {
  int decided = 0;                      // CodecThreads()
  std::vector<TCodecThreading> codecs;  // CodecThreading()
};

// A run of ATasks tasks with AThreadCount (0: synchronous); every task converts the same clip
// into AExtension (.avi: MPEG-4 and MP3; .mp4: H.264 and AAC).
std::vector<TTaskThreads> RunTasks(int ATasks, int AThreadCount,
                                   const std::string& AExtension = ".avi") {
  TempDir dir;
  const std::string clip = enginetest::MakeClip(dir / "clip.avi", 0.5, "320x240");
  TestTaskManager tm;
  RunLog log;
  log.Attach(tm);
  for (int i = 0; i < ATasks; ++i) {
    EXPECT_EQ(tm.AddTask(clip), i) << tm.LastErrMsg();
    EXPECT_TRUE(tm.SetOutputFile(i, dir / ("out" + std::to_string(i) + AExtension), ""))
        << tm.LastErrMsg();
  }
  tm.Start(AThreadCount);
  EXPECT_TRUE(log.Wait([&] { return log.TermCount(-1) == 1; }));
  std::vector<TTaskThreads> result;
  for (int i = 0; i < ATasks; ++i) {
    const TTerminateInfo info = log.Read<TTerminateInfo>([&] { return *log.TermOf(i); });
    EXPECT_TRUE(info.Finished) << info.ExceptionMsg;
    TFFmpeg* task = tm.FFmpegList().Get(i);
    result.push_back({task->CodecThreads(), task->CodecThreading()});
  }
  return result;
}

TEST(CodecThreads, EachTaskGetsItsShareWhenItStarts) {
  // The AVI's two streams are encoded on two stage threads beside the worker, which decodes.
  struct Case {
    int cores;
    int tasks;
    int thread_count;  // of the run; 0 = synchronous
    int share;         // each task's cores
    int threads;       // each task's picture decoder and encoder
  };
  for (Case c : {Case{2, 1, 1, 2, 1}, Case{2, 3, 3, 1, 1}, Case{8, 2, 1, 8, 6}, Case{8, 3, 3, 2, 1},
                 Case{8, 2, 2, 4, 2}, Case{8, 2, 0, 8, 6}, Case{12, 3, 3, 4, 2}}) {
    SCOPED_TRACE(std::to_string(c.cores) + " cores, " + std::to_string(c.tasks) + " tasks, " +
                 std::to_string(c.thread_count) + " at once");
    CoresScope cores(c.cores);
    const auto runs = RunTasks(c.tasks, c.thread_count);
    ASSERT_EQ(runs.size(), static_cast<size_t>(c.tasks));
    for (const TTaskThreads& run : runs) {
      EXPECT_EQ(run.decided, c.share);
      const std::vector<TCodecThreading>& codecs = run.codecs;
      // The picture codecs thread as far as their threads allow: frames in the decoder, slices
      // in the encoder; the sound codecs have no threads of their own.
      const TCodecThreading* video_dec = Find(codecs, "mpeg4", false);
      const TCodecThreading* video_enc = Find(codecs, "mpeg4", true);
      const TCodecThreading* audio_dec = Find(codecs, "mp2", false);
      const TCodecThreading* audio_enc = Find(codecs, "libmp3lame", true);
      ASSERT_TRUE(video_dec && video_enc && audio_dec && audio_enc);
      EXPECT_EQ(video_dec->threads, c.threads);
      EXPECT_EQ(video_dec->frame, c.threads > 1);
      EXPECT_EQ(video_enc->threads, c.threads);
      EXPECT_EQ(video_enc->slice, c.threads > 1);
      EXPECT_EQ(audio_dec->threads, 1);
      EXPECT_EQ(audio_enc->threads, 1);
    }
  }
}

TEST(CodecThreads, Libx264TakesTwoThreadsForEachCoreOfItsShare) {
  struct Case {
    int tasks, thread_count, x264_threads;
  };
  CoresScope cores(2);
  for (Case c : {Case{1, 1, 4}, Case{3, 3, 2}}) {
    SCOPED_TRACE(std::to_string(c.tasks) + " tasks at once");
    for (const TTaskThreads& run : RunTasks(c.tasks, c.thread_count, ".mp4")) {
      const TCodecThreading* x264 = Find(run.codecs, "libx264", true);
      ASSERT_NE(x264, nullptr);
      EXPECT_EQ(x264->threads, c.x264_threads);
      EXPECT_EQ(run.decided, c.tasks == 1 ? 2 : 1);
    }
  }
}

TEST(CodecThreads, ThreadedOutputMatchesTheOneThreadOutput) {
  // Same codecs, size and rates; the bit rate stays within 5 % of the one-thread output.
  TempDir dir;
  const std::string clip = enginetest::MakeClip(dir / "clip.avi", 4.0, "320x240");
  struct Case {
    const char* name;
    const char* options;
  };
  for (Case c : {Case{"mpeg4.avi", "vcodec=mpeg4<CRLF>b=400000"},
                 Case{"x264.mp4", "vcodec=libx264<CRLF>b=400000"},
                 Case{"mpeg2.mpg", "vcodec=mpeg2video<CRLF>b=800000"}}) {
    SCOPED_TRACE(c.name);
    std::map<int, enginetest::TProbed> outputs;
    for (int cores : {1, 4}) {
      CoresScope scope(cores);
      TTaskManager tm;
      RunLog log;
      log.Attach(tm);
      const std::string out = dir / (std::to_string(cores) + c.name);
      ASSERT_EQ(tm.AddTask(clip), 0);
      ASSERT_TRUE(tm.SetOutputFile(0, out, c.options)) << tm.LastErrMsg();
      tm.Start(1);
      ASSERT_TRUE(log.Wait([&] { return log.TermCount(-1) == 1; }));
      ASSERT_TRUE(log.Read<bool>([&] { return log.TermOf(0)->Finished; }));
      outputs[cores] = enginetest::Probe(out, true);
      ASSERT_TRUE(outputs[cores].ok) << outputs[cores].log;
    }
    const auto* one = outputs[1].First("video");
    const auto* many = outputs[4].First("video");
    ASSERT_TRUE(one && many);
    EXPECT_EQ(many->Int("nb_read_frames"), one->Int("nb_read_frames"));
    EXPECT_EQ(many->Int("width"), one->Int("width"));
    EXPECT_EQ(many->Int("height"), one->Int("height"));
    EXPECT_EQ((*many)["codec_name"], (*one)["codec_name"]);
    const auto size = [&](int ACores) {
      return static_cast<double>(
          std::filesystem::file_size(dir / (std::to_string(ACores) + c.name)));
    };
    EXPECT_NEAR(size(4) / size(1), 1.0, 0.05);
  }
}
