// The per-task engine on its own: creation, conversions into several outputs and joined,
// opening failures, start, worker thread, pause, resume, stop, termination of a never-started
// engine, failures during a run and priorities.
#include <csignal>

#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>

extern "C" {
#include <libavutil/error.h>
}

#include "../tasks/task_manager_support.h"
#include "engine_watch.h"
#include "media/base/ffutils.h"

using namespace tmtest;

// Checks the constructor's bounds case by case. 0, -1 and 513 must throw std::invalid_argument,
// while 1 and 512, the two ends of the range, must construct. For each accepted size it also
// checks the starting report and preview intervals, and that the total output duration starts at
// -1, the value it has while no input is open.
TEST(EngineCreate, CapacityMustLieIn1To512) {
  struct Case {
    int max_files;
    bool accepted;
  };
  for (Case c :
       {Case{0, false}, Case{-1, false}, Case{513, false}, Case{1, true}, Case{512, true}}) {
    SCOPED_TRACE(c.max_files);
    if (c.accepted) {
      TFFmpeg engine(c.max_files);
      EXPECT_EQ(engine.MaxFiles(), c.max_files);
      EXPECT_EQ(engine.ReportInterval.load(), 500000);
      EXPECT_EQ(engine.PreviewInterval.load(), 100000);
      EXPECT_EQ(engine.TotalOutputDuration(), -1);
      // Option slots are indexed from 0 to MaxFiles()-1. With a capacity of 512, index 511 is the
      // last valid slot and index 512 throws std::out_of_range.
      EXPECT_NO_THROW(engine.InputOptions(c.max_files - 1));
      EXPECT_THROW(engine.OutputOptions(c.max_files), std::out_of_range);
    } else {
      // The whole declaration sits inside the macro, so the rejected engine is never constructed
      // outside it.
      EXPECT_THROW(TFFmpeg engine(c.max_files), std::invalid_argument);
    }
  }
}

// A 2 s 160x120 clip and a 3 s tone feed two outputs in one run in the calling thread. The checks
// cover the outputs' streams, the clean-up that follows the run, and the last progress report the
// watch collected.
TEST(EngineConvert, ConvertsIntoEveryOutputAndReportsAtTheEnd) {
  TempDir dir;
  const std::string clip = enginetest::MakeClip(dir / "clip.avi", 2.0, "160x120");
  const std::string tone = enginetest::MakeTone(dir / "tone.wav", 3.0);
  EngineWatch watch;
  TFFmpeg engine(4);
  watch.Attach(engine);
  ASSERT_TRUE(engine.OpenInput(clip)) << engine.LastErrMsg();
  ASSERT_TRUE(engine.OpenInput(tone)) << engine.LastErrMsg();
  // Durations are in microseconds, hence the division by 1e6. Without join mode the total is the
  // longest input, 3 s, not the sum of 5 s.
  EXPECT_NEAR(engine.TotalOutputDuration() / 1e6, 3.0, 0.05);  // the longest input
  // OpenOutput returns the number of outputs open so far: 1 for the first call and 2 for the
  // second.
  EXPECT_EQ(engine.OpenOutput(dir / "o1.mkv", false), 1) << engine.LastErrMsg();
  EXPECT_EQ(engine.OpenOutput(dir / "o2.wav", false), 2) << engine.LastErrMsg();

  // With false the run happens inside this call, so no thread is returned and every state checked
  // below is already final.
  EXPECT_EQ(engine.StartConvert(false, tpNormal), nullptr);  // ran in this thread
  EXPECT_TRUE(engine.Terminated());
  EXPECT_TRUE(engine.Finished()) << engine.FatalMessage();
  EXPECT_FALSE(engine.FatalException());
  EXPECT_EQ(watch.terminations, 1);
  // The termination event came on the calling thread, because the run itself did.
  EXPECT_EQ(watch.term_thread, std::this_thread::get_id());
  // Both counts drop back to 0 after the run because the clean-up releases the inputs and outputs.
  EXPECT_EQ(engine.InputCount(), 0);  // released by the clean-up
  EXPECT_EQ(engine.OutputCount(), 0);

  const auto o1 = enginetest::Probe(dir / "o1.mkv", true);
  ASSERT_TRUE(o1.ok) << o1.log;
  ASSERT_NE(o1.First("video"), nullptr);
  EXPECT_EQ(o1.First("video")->Int("width"), 160);
  // The 2 s clip yields 50 read frames in the mkv output. The same number reappears as the frame
  // number of the last report.
  EXPECT_EQ(o1.First("video")->Int("nb_read_frames"), 50);
  ASSERT_NE(o1.First("audio"), nullptr);
  const auto o2 = enginetest::Probe(dir / "o2.wav");
  ASSERT_TRUE(o2.ok) << o2.log;
  EXPECT_EQ(o2.Count("video"), 0);
  ASSERT_NE(o2.First("audio"), nullptr);
  EXPECT_EQ(o2.First("audio")->Int("sample_rate"), 44100);

  ASSERT_FALSE(watch.reports.empty());
  const Report& last = watch.reports.back();
  // The final report carries file_index -1. Its size equals o1.mkv's size on disk, its duration
  // the 2 s of video, and its total the 3 s fixed before the run.
  EXPECT_EQ(last.file_index, -1);
  EXPECT_EQ(last.frame_number, 50);
  EXPECT_GE(last.fps, 0);
  EXPECT_GT(last.quality, 0.0f);
  EXPECT_EQ(last.size, static_cast<int64_t>(std::filesystem::file_size(dir / "o1.mkv")));
  EXPECT_NEAR(last.duration / 1e6, 2.0, 0.1);
  EXPECT_NEAR(last.total / 1e6, 3.0, 0.05);
  // The bit rate is checked in kbit/s: bytes times 8, divided by the seconds, divided by 1000. For
  // example, 250000 bytes over 2 s gives 1000.
  EXPECT_NEAR(last.bitrate, last.size * 8.0 / (last.duration / 1e6) / 1000.0, 1.0);
}

// Three clips of 1, 2 and 1.5 s are joined into a single output on a worker thread. The joined
// file must hold every frame of the parts, and the report frame counter must run on across the
// parts.
TEST(EngineConvert, JoinSumsDurationsAndTakesOneOutput) {
  TempDir dir;
  const double lengths[] = {1.0, 2.0, 1.5};
  std::vector<std::string> names;
  int frames = 0;
  for (int i = 0; i < 3; ++i) {
    names.push_back(
        enginetest::MakeClip(dir / ("part" + std::to_string(i) + ".avi"), lengths[i], "160x120"));
    // The expected frame total is summed from probing each part, so it does not depend on the
    // frame rate the clip maker uses.
    frames += enginetest::Probe(names.back(), true).First("video")->Int("nb_read_frames");
  }
  EngineWatch watch;
  TFFmpeg engine(8);
  watch.Attach(engine);
  for (const std::string& name : names)
    ASSERT_TRUE(engine.OpenInput(name)) << engine.LastErrMsg();
  // In join mode one output name takes one entry per open input, so with three inputs the call
  // returns 3.
  EXPECT_EQ(engine.OpenOutput(dir / "joined.avi", true), 3);  // one output entry per input
  EXPECT_TRUE(engine.JoinMode());
  // When joining, the total is the sum of the parts: 1.0 + 2.0 + 1.5 = 4.5 s.
  EXPECT_NEAR(engine.TotalOutputDuration() / 1e6, 4.5, 0.1);
  // A second output is refused before any file is created, as the Exists check two lines down
  // confirms.
  EXPECT_EQ(engine.OpenOutput(dir / "second.avi", false), -1);
  EXPECT_EQ(engine.LastErrMsg(), "Cannot join more than one output file.");
  EXPECT_FALSE(Exists(dir / "second.avi"));

  // A threaded start returns the thread without running it; the conversion begins only on Resume.
  TConvertThread* thread = engine.StartConvert(true, tpNormal);
  ASSERT_NE(thread, nullptr);
  thread->Resume();
  // The termination arrives on the worker thread, so the test waits for it instead of checking at
  // once.
  ASSERT_TRUE(watch.Wait([&] { return watch.terminations == 1; }));
  EXPECT_TRUE(engine.Finished()) << engine.FatalMessage();
  EXPECT_NE(watch.term_thread, std::this_thread::get_id());
  const auto joined = enginetest::Probe(dir / "joined.avi", true);
  ASSERT_TRUE(joined.ok) << joined.log;
  ASSERT_NE(joined.First("video"), nullptr);
  EXPECT_EQ(joined.First("video")->Int("nb_read_frames"), frames);
  EXPECT_NEAR(joined.Duration(), 4.5, 0.15);
  // The frame number of the reports goes on counting across the segments.
  ASSERT_FALSE(watch.reports.empty());
  EXPECT_EQ(watch.reports.back().frame_number, frames);
}

// Every failing open must leave a specific message in LastErrMsg and must not add an input or an
// output. Only after all input failures does a plain open succeed.
TEST(EngineConvert, OpenFailuresSayWhy) {
  TempDir dir;
  const std::string tone = enginetest::MakeTone(dir / "in.wav", 0.2);
  WriteFile(dir / "text.avi", "not media at all\n");
  std::filesystem::create_directory(dir / "folder");
  const std::string missing = dir / "missing.avi";
  const std::string nodir = dir / "nodir/out.avi";

  TFFmpeg engine(2);
  EXPECT_FALSE(engine.OpenInput(missing));
  // For file errors the message is the path, a colon, and the library's error text.
  EXPECT_EQ(engine.LastErrMsg(), missing + ": No such file or directory");
  EXPECT_FALSE(engine.OpenInput(dir / "text.avi"));
  EXPECT_EQ(engine.LastErrMsg(), dir / "text.avi: Unknown format");
  // A demuxer takes the head of an MP4 file but finds no index in it.
  WriteFile(dir / "head.mp4",
            ReadFile(enginetest::MakeClip(dir / "whole.mp4", 0.5, "160x120")).substr(0, 100));
  EXPECT_FALSE(engine.OpenInput(dir / "head.mp4"));
  EXPECT_EQ(engine.LastErrMsg(), dir / "head.mp4: Invalid data found when processing input");
  EXPECT_FALSE(engine.OpenInput(dir / "folder"));
  // For a folder and for an unknown protocol, only the "name: " prefix of the message is fixed;
  // the rest is not checked.
  EXPECT_EQ(engine.LastErrMsg().rfind(dir / "folder: ", 0), 0u);
  EXPECT_FALSE(engine.OpenInput("stream:1234:x"));
  EXPECT_EQ(engine.LastErrMsg().rfind("stream:1234:x: ", 0), 0u);
  engine.ParseOption("f", "no_such_format");
  EXPECT_FALSE(engine.OpenInput(tone));
  EXPECT_EQ(engine.LastErrMsg(), "Unknown input format: \"no_such_format\"");
  engine.ParseOption("acodec", "no_such_decoder");
  EXPECT_FALSE(engine.OpenInput(tone));
  EXPECT_EQ(engine.LastErrMsg(), "Unknown decoder 'no_such_decoder'");
  // An existing codec of the wrong media type, here a video decoder for an audio input, gives a
  // different message from an unknown codec name.
  engine.ParseOption("acodec", "mpeg4");
  EXPECT_FALSE(engine.OpenInput(tone));
  EXPECT_EQ(engine.LastErrMsg(), "Invalid decoder type 'mpeg4'");
  EXPECT_EQ(engine.InputCount(), 0);

  // The f and acodec settings parsed above did not carry over past their failed opens, so this
  // plain open succeeds.
  ASSERT_TRUE(engine.OpenInput(tone)) << engine.LastErrMsg();  // the requests did not stay
  EXPECT_EQ(engine.OpenOutput(nodir, false), -1);
  EXPECT_EQ(engine.LastErrMsg(), nodir + ": No such file or directory");
  EXPECT_EQ(engine.OpenOutput(dir / "out.unknown_extension", false), -1);
  EXPECT_EQ(engine.LastErrMsg(), "Unable to find a suitable output format for '" +
                                     (dir / "out.unknown_extension") + "'");
  engine.ParseOption("f", "webm_chunk");  // a format that numbers its files
  EXPECT_EQ(engine.OpenOutput(dir / "chunk.chk", false), -1);
  EXPECT_EQ(engine.LastErrMsg(), dir / "chunk.chk: Number syntax expected in filename");
  engine.ParseOption("f", "ffm");  // the server feed format is gone from the libraries
  EXPECT_EQ(engine.OpenOutput(dir / "feed.ffm", false), -1);
  EXPECT_EQ(engine.LastErrMsg(), "Requested output format 'ffm' is not a suitable output format");
  // The output must never truncate an input of the same task.
  const std::string before = ReadFile(tone);
  // Naming the input itself as the output is refused. The byte comparison before and after shows
  // the refusal came before any truncation.
  EXPECT_EQ(engine.OpenOutput(tone, false), -1);
  EXPECT_NE(engine.LastErrMsg().find("same file as input #0"), std::string::npos);
  EXPECT_EQ(ReadFile(tone), before);
  EXPECT_EQ(engine.OutputCount(), 0);

  // With a capacity of 2, this open fills the engine, so the next one fails with the limit
  // message.
  ASSERT_TRUE(engine.OpenInput(tone));
  EXPECT_FALSE(engine.OpenInput(tone));
  EXPECT_EQ(engine.LastErrMsg(), "max input files 2 reached");
}

// Outputs exist on disk as soon as they are opened. The engine's clean-up deletes them when
// nothing was written, both when the engine is destroyed without a run and when the run fails.
TEST(EngineConvert, EmptyOutputsAreDeletedByTheCleanUp) {
  TempDir dir;
  const std::string clip = enginetest::MakeClip(dir / "clip.avi", 0.5, "160x120");
  {
    // Never run: the output opened when it was set is deleted with the engine.
    TFFmpeg engine(1);
    ASSERT_TRUE(engine.OpenInput(clip));
    ASSERT_EQ(engine.OpenOutput(dir / "never.avi", false), 1);
    EXPECT_TRUE(Exists(dir / "never.avi"));
  }
  EXPECT_FALSE(Exists(dir / "never.avi"));

  // A run that fails before writing anything.
  TFFmpeg engine(1);
  ASSERT_TRUE(engine.OpenInput(clip));
  // map=0.0 points the audio-only WAV output at the clip's video stream, so the run fails when the
  // streams are mapped.
  engine.ParseOption("map", "0.0");  // the video stream for the audio output
  ASSERT_EQ(engine.OpenOutput(dir / "failed.wav", false), 1);
  // The synchronous run records the fatal error in the engine instead of throwing it to the
  // caller.
  engine.StartConvert(false, tpNormal);
  EXPECT_FALSE(engine.Finished());
  EXPECT_TRUE(engine.FatalException());
  EXPECT_EQ(engine.FatalMessage(), "Codec type mismatch for mapping #0.0 (Video) -> #0.0 (Audio)");
  EXPECT_FALSE(Exists(dir / "failed.wav"));
}

// Without an input or an output, StartConvert returns nullptr even in threaded mode. The
// termination event fires exactly once, and the run is marked fatal with the matching message.
TEST(EngineStart, MissingInputOrOutputEndsTheRunAtOnce) {
  struct Case {
    bool input, output, threaded;
    const char* message;
  };
  const Case cases[] = {
      {true, false, false, "At least one output file must be specified"},
      {true, false, true, "At least one output file must be specified"},
      {false, true, true, "At least one input file must be specified"},
      {false, false, false, "At least one output file must be specified"},
  };
  TempDir media;
  const std::string tone = enginetest::MakeTone(media / "in.wav", 0.2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    EngineWatch watch;
    TFFmpeg engine(2);
    watch.Attach(engine);
    if (c.input) {
      ASSERT_TRUE(engine.OpenInput(tone));
    }
    if (c.output) {
      ASSERT_EQ(engine.OpenOutput(dir / "out.wav", false), 1);
    }
    EXPECT_EQ(engine.StartConvert(c.threaded, tpNormal), nullptr);
    EXPECT_EQ(watch.terminations, 1);
    EXPECT_TRUE(engine.Terminated());
    EXPECT_FALSE(engine.Converting());
    EXPECT_FALSE(engine.Finished());
    EXPECT_TRUE(engine.FatalException());
    EXPECT_EQ(engine.FatalMessage(), c.message);
    EXPECT_FALSE(Exists(dir / "out.wav"));  // the clean-up deleted the empty output
  }
}

// After one run the engine is terminated, and further starts in either mode do nothing. InitEngine
// resets it so that a new input and output can run again.
TEST(EngineStart, RunsOnceUntilInitEngine) {
  TempDir dir;
  const std::string tone = enginetest::MakeTone(dir / "in.wav", 0.5);
  EngineWatch watch;
  TFFmpeg engine(1);
  watch.Attach(engine);
  ASSERT_TRUE(engine.OpenInput(tone));
  ASSERT_EQ(engine.OpenOutput(dir / "out.mp2", false), 1);
  engine.StartConvert(false, tpNormal);
  EXPECT_EQ(engine.StartConvert(false, tpNormal), nullptr);
  EXPECT_EQ(engine.StartConvert(true, tpNormal), nullptr);
  // The count is still 1, so neither repeated start ran or terminated again.
  EXPECT_EQ(watch.terminations, 1);

  engine.InitEngine();
  EXPECT_FALSE(engine.Terminated());
  ASSERT_TRUE(engine.OpenInput(tone));
  ASSERT_EQ(engine.OpenOutput(dir / "out2.wav", false), 1);
  TConvertThread* thread = engine.StartConvert(true, tpNormal);
  ASSERT_NE(thread, nullptr);
  thread->Resume();
  ASSERT_TRUE(watch.Wait([&] { return watch.terminations == 2; }));
  EXPECT_TRUE(engine.Finished());
  // PCM in, PCM out: the samples come through unchanged.
  const std::string in = ReadFile(tone), out = ReadFile(dir / "out2.wav");
  ASSERT_GT(out.size(), 1000u);
  // Only the last 1000 bytes are compared. That part is sample data, which must match byte for
  // byte, whereas the headers at the start may differ.
  EXPECT_EQ(out.substr(out.size() - 1000), in.substr(in.size() - 1000));
}

// A worker held inside a progress report; every loop turn reports (ReportInterval 0).
class EngineRun : public ::testing::Test {
protected:
  // The 20 s tone keeps the run going long enough to be held and paused. With ReportInterval 0
  // every loop turn sends a report.
  void SetUp() override {
    input_ = enginetest::MakeTone(dir_ / "in.wav", 20.0);
    engine_.ReportInterval = 0;
    watch_.Attach(engine_);
    ASSERT_TRUE(engine_.OpenInput(input_));
    ASSERT_EQ(engine_.OpenOutput(dir_ / "out.mkv", false), 1);
  }
  // Starts the worker and holds it in its first report.
  void StartHeld() {
    // The hold has to be armed before the start, so that the worker's first report blocks it.
    watch_.HoldNext();
    TConvertThread* thread = engine_.StartConvert(true, tpNormal);
    ASSERT_NE(thread, nullptr);
    thread->Resume();
    ASSERT_TRUE(watch_.WaitHeld());
    // While held inside its report, the worker is still inside the conversion, so Converting is
    // true.
    ASSERT_TRUE(engine_.Converting());
  }

  TempDir dir_;
  std::string input_;
  EngineWatch watch_;  // outlives the engine, whose last events it receives
  TFFmpeg engine_{2};
};

TEST_F(EngineRun, PauseHoldsTheLoopAndResumeContinues) {
  StartHeld();
  // The pause is set while the worker is held, so after the release the worker stops at its next
  // loop turn.
  engine_.Pause();
  EXPECT_TRUE(engine_.Paused());
  size_t reports = watch_.ReportCount();
  watch_.Release();
  // Paused: the loop waits at its next turn and reports nothing.
  EXPECT_FALSE(watch_.Wait([&] { return watch_.reports.size() > reports; }, 400ms));
  EXPECT_EQ(watch_.Terminations(), 0);
  EXPECT_FALSE(engine_.Terminated());

  engine_.Resume();
  ASSERT_TRUE(watch_.Wait([&] { return watch_.terminations == 1; }));
  EXPECT_TRUE(engine_.Finished());
  EXPECT_FALSE(engine_.Paused());
  EXPECT_GT(watch_.reports.size(), reports);
  const auto out = enginetest::Probe(dir_ / "out.mkv");
  ASSERT_TRUE(out.ok) << out.log;
  // After Resume the whole 20 s reaches the output, so the pause lost no data.
  EXPECT_NEAR(out.Duration(), 20.0, 0.1);
}

// Stop(true) on a paused run has to end it and wait for it. The output that results is marked
// Broken, is neither finished nor fatal, and still holds playable audio.
TEST_F(EngineRun, StopEndsAPausedRunAndLeavesAPlayableOutput) {
  StartHeld();
  engine_.Pause();
  watch_.Release();
  {
    // The watchdog covers only this block, which is the blocking Stop(true) call.
    Watchdog dog(60s, "Stop(true) of a paused engine");
    engine_.Stop(true);
  }
  EXPECT_EQ(watch_.Terminations(), 1);  // the wait covered the termination
  EXPECT_FALSE(engine_.Finished());
  EXPECT_FALSE(engine_.FatalException()) << engine_.FatalMessage();
  EXPECT_TRUE(engine_.Broken());
  const auto out = enginetest::Probe(dir_ / "out.mkv", true);
  ASSERT_TRUE(out.ok) << out.log;
  ASSERT_NE(out.First("audio"), nullptr);
  EXPECT_GT(out.First("audio")->Int("nb_read_frames"), 0);
  // Less than 19 s of the 20 s input was written, which shows the run ended early.
  EXPECT_LT(out.Duration(), 19.0);
}

// Stop(true) is called from the progress handler, that is, on the worker thread itself. The
// exchange makes only the first handler call stop the run. The run must still terminate as neither
// finished nor fatal.
TEST_F(EngineRun, StopWithWaitFromTheWorkersOwnHandlerReturns) {
  std::atomic<bool> stopped{false};
  watch_.in_handler = [&](TCustomFFmpeg* ASender) {
    if (!stopped.exchange(true))
      ASender->Stop(true);  // must not wait for itself
  };
  Watchdog dog(60s, "Stop(true) on the worker");
  TConvertThread* thread = engine_.StartConvert(true, tpNormal);
  ASSERT_NE(thread, nullptr);
  thread->Resume();
  ASSERT_TRUE(watch_.Wait([&] { return watch_.terminations == 1; }));
  EXPECT_FALSE(engine_.Finished());
  EXPECT_FALSE(engine_.FatalException());
}

TEST(EngineControl, DestroyingARunningEngineStopsAndWaits) {
  TempDir dir;
  EndlessSource source(dir / "in.fifo");
  EngineWatch watch;
  auto engine = std::make_unique<TFFmpeg>(1);
  engine->ReportInterval = 0;
  watch.Attach(*engine);
  // The format is given with f because raw s16le samples carry no header that could be probed.
  engine->ParseOption("f", "s16le");
  ASSERT_TRUE(engine->OpenInput(source.Path())) << engine->LastErrMsg();
  ASSERT_EQ(engine->OpenOutput(dir / "out.wav", false), 1);
  engine->StartConvert(true, tpNormal)->Resume();
  // Waiting for a first report ensures the worker is inside its loop when the engine is destroyed.
  ASSERT_TRUE(watch.Wait([&] { return !watch.reports.empty(); }));
  {
    Watchdog dog(60s, "destruction of a running engine");
    // reset runs the destructor, which has to stop the running conversion and wait for it before
    // returning.
    engine.reset();
  }
  EXPECT_EQ(watch.Terminations(), 1);
  // The final report with file index -1 is still delivered while the engine is being destroyed.
  EXPECT_EQ(watch.reports.back().file_index, -1);
}

// StopOrTerminate on an engine that never started delivers its termination from another thread, in
// both wait modes, without any report. With wait true the termination has already happened when
// the call returns.
TEST(EngineControl, NeverStartedEngineTerminatesWithoutRunning) {
  TempDir media;
  const std::string tone = enginetest::MakeTone(media / "in.wav", 0.2);
  for (bool wait : {true, false}) {
    SCOPED_TRACE(wait);
    TempDir dir;
    EngineWatch watch;
    TFFmpeg engine(1);
    watch.Attach(engine);
    ASSERT_TRUE(engine.OpenInput(tone));
    ASSERT_EQ(engine.OpenOutput(dir / "out.wav", false), 1);
    engine.StopOrTerminate(wait);
    if (wait) {
      EXPECT_EQ(watch.Terminations(), 1);
    }
    // With wait false the termination may come after the call, so the test waits for it in both
    // modes.
    ASSERT_TRUE(watch.Wait([&] { return watch.terminations == 1; }));
    EXPECT_NE(watch.term_thread, std::this_thread::get_id());
    EXPECT_TRUE(watch.Wait([&] { return engine.Terminated(); }));
    EXPECT_FALSE(engine.Finished());
    EXPECT_FALSE(engine.FatalException());
    // A terminated engine cannot be started again; no thread is returned.
    EXPECT_EQ(engine.StartConvert(true, tpNormal), nullptr);
    engine.StopOrTerminate(true);  // already terminated: left alone
    EXPECT_EQ(watch.Terminations(), 1);
    EXPECT_TRUE(watch.reports.empty());
  }
}

// The engine writes a WAV stream into a FIFO, and the test reads over 100000 bytes from it before
// closing the read end. The writes that follow fail with EPIPE, and the run ends fatally with the
// muxer call's error text.
TEST(EngineControl, OutputFailingMidwayEndsTheRunWithItsError) {
  std::signal(SIGPIPE, SIG_IGN);  // a write to a closed pipe must fail, not kill the process
  TempDir dir;
  const std::string fifo = dir / "out.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The read end is opened first, without blocking. This is needed because opening a FIFO for
  // writing blocks, or fails with O_NONBLOCK, while no reader exists.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const std::string tone = enginetest::MakeTone(dir / "in.wav", 30.0);
  EngineWatch watch;
  TFFmpeg engine(1);
  watch.Attach(engine);
  ASSERT_TRUE(engine.OpenInput(tone));
  // The format is set explicitly because the .fifo name gives nothing to guess a format from.
  engine.ParseOption("f", "wav");
  ASSERT_EQ(engine.OpenOutput(fifo, false), 1) << engine.LastErrMsg();
  TConvertThread* thread = engine.StartConvert(true, tpNormal);
  ASSERT_NE(thread, nullptr);
  thread->Resume();

  size_t got = 0;
  std::vector<char> buf(65536);
  auto deadline = std::chrono::steady_clock::now() + kTimeout;
  // The loop drains the pipe until 100000 bytes have arrived or kTimeout passes. The 100 ms poll
  // timeout lets it recheck the deadline regularly.
  while (got < 100000 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{reader, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      ssize_t n = ::read(reader, buf.data(), buf.size());
      if (n > 0)
        got += static_cast<size_t>(n);
    }
  }
  ASSERT_GE(got, 100000u);
  ::close(reader);  // the reader goes away mid-way

  ASSERT_TRUE(watch.Wait([&] { return watch.terminations == 1; }));
  EXPECT_TRUE(engine.FatalException());
  // ErrorText builds the expected message from the name of the failing call and the error code.
  EXPECT_EQ(engine.FatalMessage(), ErrorText("av_interleaved_write_frame()", AVERROR(EPIPE)));
  EXPECT_FALSE(engine.Finished());
}

// Each priority from idle to normal must show up in the worker as a scheduling policy and a nice
// offset. The values are read inside the worker through the progress handler.
TEST(EnginePriority, WorkerRunsWithTheAskedPriority) {
  struct Case {
    TThreadPriority priority;
    int policy;
    int nice_delta;
  };
  // errno is cleared because getpriority may legitimately return -1, so a failure can only be told
  // apart by errno.
  errno = 0;
  const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  for (Case c : {Case{tpIdle, SCHED_IDLE, 19}, Case{tpLowest, SCHED_OTHER, 10},
                 Case{tpLower, SCHED_OTHER, 5}, Case{tpNormal, SCHED_OTHER, 0}}) {
    SCOPED_TRACE(c.priority);
    TempDir dir;
    const std::string tone = enginetest::MakeTone(dir / "in.wav", 0.1);
    EngineWatch watch;
    TFFmpeg engine(1);
    std::atomic<int> policy{-1}, nice_value{100};
    watch.in_handler = [&](TCustomFFmpeg*) {
      policy = sched_getscheduler(0);
      // The thread id is used because Linux keeps a nice value for each thread; the process id
      // would read the main thread's value.
      nice_value = getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    };
    watch.Attach(engine);
    ASSERT_TRUE(engine.OpenInput(tone));
    ASSERT_EQ(engine.OpenOutput(dir / "out.wav", false), 1);
    TConvertThread* thread = engine.StartConvert(true, c.priority);
    ASSERT_NE(thread, nullptr);
    // A threaded start returns a suspended thread that already carries the asked priority.
    EXPECT_TRUE(thread->Suspended());
    EXPECT_EQ(thread->Priority(), c.priority);
    thread->Resume();
    ASSERT_TRUE(watch.Wait([&] { return watch.terminations == 1; }));
    EXPECT_EQ(policy, c.policy);
    // The expected nice value is clamped to -20..19. For example, a base of 5 with tpLowest gives
    // 15, while a base of 12 gives 19 rather than 22.
    EXPECT_EQ(nice_value, std::clamp(base + c.nice_delta, -20, 19));
  }
}

// Raising the priority may lack the needed privileges. For each of the three higher levels, the
// run must finish anyway.
TEST(EnginePriority, RaisingIsAttemptedAndNeverFailsTheRun) {
  for (TThreadPriority p : {tpHigher, tpHighest, tpTimeCritical}) {
    TempDir dir;
    const std::string tone = enginetest::MakeTone(dir / "in.wav", 0.1);
    EngineWatch watch;
    TFFmpeg engine(1);
    watch.Attach(engine);
    ASSERT_TRUE(engine.OpenInput(tone));
    ASSERT_EQ(engine.OpenOutput(dir / "out.wav", false), 1);
    engine.StartConvert(true, p)->Resume();
    ASSERT_TRUE(watch.Wait([&] { return watch.terminations == 1; }));
    EXPECT_TRUE(engine.Finished());
  }
}
