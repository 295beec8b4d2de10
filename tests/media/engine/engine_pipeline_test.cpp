// The stages of a run (the worker decodes, a stage thread per encoded stream encodes) where
// they add risks of their own: a stop while the queues are full, a pause with frames in flight,
// the end of the input while frames are in flight, a stage that fails mid-run, and stages that
// raise events on the main thread while it runs or stops the task; the state the threads start
// with.
#include <atomic>

#include "../base/vector_state_support.h"
#include "../tasks/task_manager_support.h"
#include "engine_watch.h"
#include "media/base/dispatcher.h"
#include "media/engine/run/encode_stage.h"

using namespace tmtest;

namespace {

// Holds the video stage inside the preview bitmap event of its first picture until Release,
// and counts the events.
class StageGate {
public:
  void Attach(TCustomFFmpeg& AEngine) {
    AEngine.SetPostHooks({phBitmap});
    AEngine.PreviewInterval = 0;
    AEngine.OnPreviewBitmap = [this](TCustomFFmpeg*, TBitmap24*, int, int64_t) {
      std::unique_lock lock(mutex_);
      ++events_;
      if (events_ == 1) {
        held_ = true;
        cond_.notify_all();
        cond_.wait(lock, [this] { return released_; });
      }
    };
  }
  bool WaitHeld() {
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, kTimeout, [this] { return held_; });
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cond_.notify_all();
  }
  int Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

private:
  std::mutex mutex_;
  std::condition_variable cond_;
  int events_ = 0;
  bool held_ = false;
  bool released_ = false;
};

// Waits until the worker has stopped reporting for a while (every packet it reads reports):
// it is then blocked on a full queue, or waits for the stages at the end of its input. This
// only makes the case under test likely; no result depends on it.
void WaitWorkerBlocked(EngineWatch& AWatch) {
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  size_t seen = AWatch.ReportCount();
  while (std::chrono::steady_clock::now() < deadline) {
    if (!AWatch.Wait([&] { return AWatch.reports.size() > seen; }, 300ms))
      return;
    seen = AWatch.ReportCount();
  }
}

// An engine converting a clip of ASeconds (160x120, 25 fps, stereo) into AOutput, reporting
// every packet, its video stage held in its first preview event.
class GatedRun {
public:
  GatedRun(double ASeconds, const std::string& AOutput) {
    clip_ = enginetest::MakeClip(dir_ / "in.avi", ASeconds, "160x120");
    output_ = dir_ / AOutput;
    engine_.ReportInterval = 0;
    watch_.Attach(engine_);
    gate_.Attach(engine_);
    EXPECT_TRUE(engine_.OpenInput(clip_)) << engine_.LastErrMsg();
    EXPECT_EQ(engine_.OpenOutput(output_, false), 1) << engine_.LastErrMsg();
  }
  // Starts the worker and waits until the video stage is held and the worker blocked.
  void StartHeld() {
    TConvertThread* thread = engine_.StartConvert(true, tpNormal);
    ASSERT_NE(thread, nullptr);
    thread->Resume();
    ASSERT_TRUE(gate_.WaitHeld());
    WaitWorkerBlocked(watch_);
    EXPECT_FALSE(engine_.Terminated());
  }
  bool WaitTerminated() {
    return watch_.Wait([&] { return watch_.terminations == 1; });
  }

  TempDir dir_;
  std::string clip_, output_;
  EngineWatch watch_;  // outlive the engine, whose last events they receive
  StageGate gate_;
  TFFmpeg engine_{1};
};

}  // namespace

TEST(EnginePipeline, StopWhileTheQueuesAreFullEndsWithAPlayableOutput) {
  GatedRun run(8.0, "out.avi");
  run.StartHeld();
  // The worker waits for the held stage instead of reading on: of the clip's 200 pictures and
  // some 300 sound blocks it has read a few dozen packets at most.
  EXPECT_LT(run.watch_.ReportCount(), 100u);
  {
    Watchdog dog(60s, "a stop while the queues are full");
    run.engine_.Stop(false);
    run.gate_.Release();
    ASSERT_TRUE(run.WaitTerminated());
  }
  EXPECT_FALSE(run.engine_.Finished());
  EXPECT_TRUE(run.engine_.Broken());
  EXPECT_FALSE(run.engine_.FatalException()) << run.engine_.FatalMessage();
  const auto out = enginetest::Probe(run.output_, true);  // trailer written: it reads to its end
  ASSERT_TRUE(out.ok) << out.log;
  ASSERT_NE(out.First("video"), nullptr);
  EXPECT_GE(out.First("video")->Int("nb_read_frames"), 1);
  EXPECT_LT(out.First("video")->Int("nb_read_frames"), 100);
  EXPECT_EQ(run.watch_.reports.back().file_index, -1);  // the final report came
}

TEST(EnginePipeline, PauseHoldsTheFramesInFlightAndResumeEncodesThemAll) {
  GatedRun run(8.0, "out.avi");
  run.StartHeld();
  run.engine_.Pause();
  const size_t reports = run.watch_.ReportCount();
  const int events = run.gate_.Events();
  run.gate_.Release();
  // Paused: neither the worker nor a stage goes on, so no report and no preview comes.
  EXPECT_FALSE(run.watch_.Wait([&] { return run.watch_.reports.size() > reports; }, 400ms));
  EXPECT_EQ(run.gate_.Events(), events);
  EXPECT_FALSE(run.engine_.Terminated());

  run.engine_.Resume();
  ASSERT_TRUE(run.WaitTerminated());
  EXPECT_TRUE(run.engine_.Finished()) << run.engine_.FatalMessage();
  EXPECT_GT(run.gate_.Events(), events);
  const auto out = enginetest::Probe(run.output_, true);
  ASSERT_TRUE(out.ok) << out.log;
  ASSERT_TRUE(out.First("video") && out.First("audio"));
  EXPECT_EQ(out.First("video")->Int("nb_read_frames"), 200);
  EXPECT_NEAR(out.Duration(), 8.0, 0.15);
  EXPECT_EQ(run.watch_.reports.back().frame_number, 200);
}

TEST(EnginePipeline, TheEndOfTheInputFlushesTheFramesInFlight) {
  // As many pictures as the video queue holds. MPEG-4: the video stage is held at the first,
  // so the others and the end of the input are queued when the worker reaches that end and
  // flushes. libx264 holds all of them itself until it is drained (and a drained packet has no
  // picture for the preview).
  const int frames = static_cast<int>(TEncodeStage::kVideoQueue);
  const double seconds = frames / 25.0;
  struct Case {
    const char* output;
    bool held;
  };
  for (Case c : {Case{"out.avi", true}, Case{"out.mp4", false}}) {
    SCOPED_TRACE(c.output);
    GatedRun run(seconds, c.output);
    if (c.held) {
      run.StartHeld();
      run.gate_.Release();
    } else {
      run.engine_.StartConvert(true, tpNormal)->Resume();
    }
    ASSERT_TRUE(run.WaitTerminated());
    EXPECT_TRUE(run.engine_.Finished()) << run.engine_.FatalMessage();
    const auto out = enginetest::Probe(run.output_, true);
    ASSERT_TRUE(out.ok) << out.log;
    ASSERT_TRUE(out.First("video") && out.First("audio"));
    EXPECT_EQ(out.First("video")->Int("nb_read_frames"), frames);
    EXPECT_NEAR(out.First("audio")->Double("duration"), seconds, 0.06);
    EXPECT_EQ(run.gate_.Events(), c.held ? frames : 0);
    EXPECT_EQ(run.watch_.reports.back().frame_number, frames);
  }
}

TEST(EnginePipeline, AnEncoderFailingMidRunEndsTheTaskWithItsError) {
  // A second pass over a longer clip than the first: the MPEG-4 encoder runs out of its log
  // after a second of pictures and fails while the worker and the sound stage go on.
  TempDir dir;
  const std::string short_clip = enginetest::MakeClip(dir / "short.avi", 1.0, "160x120");
  const std::string long_clip = enginetest::MakeClip(dir / "long.avi", 6.0, "160x120");
  auto prepare = [&](TFFmpeg& AEngine, int APass, const std::string& AInput,
                     const std::string& AOutput) {
    AEngine.ParseOption("pass", std::to_string(APass));
    AEngine.ParseOption("passlogfile", dir / "log");
    AEngine.ParseOption("vcodec", "mpeg4");
    AEngine.ParseOption("b", "200000");
    EXPECT_TRUE(AEngine.OpenInput(AInput)) << AEngine.LastErrMsg();
    EXPECT_EQ(AEngine.OpenOutput(AOutput, false), 1) << AEngine.LastErrMsg();
  };
  {
    TFFmpeg first(1);
    prepare(first, 1, short_clip, dir / "pass1.avi");
    first.StartConvert(false, tpNormal);
    ASSERT_TRUE(first.Finished()) << first.FatalMessage();
  }
  for (bool threaded : {true, false}) {
    SCOPED_TRACE(threaded ? "worker thread" : "caller's thread");
    EngineWatch watch;
    TFFmpeg second(1);
    watch.Attach(second);
    prepare(second, 2, long_clip, dir / "pass2.avi");
    Watchdog dog(60s, "a run whose encoder fails");
    if (threaded) {
      TConvertThread* thread = second.StartConvert(true, tpNormal);
      ASSERT_NE(thread, nullptr);
      thread->Resume();
    } else {
      EXPECT_EQ(second.StartConvert(false, tpNormal), nullptr);
    }
    ASSERT_TRUE(watch.Wait([&] { return watch.terminations == 1; }));
    EXPECT_TRUE(second.FatalException());
    EXPECT_EQ(second.FatalMessage(), "Video encoding failed");
    EXPECT_FALSE(second.Finished());
    EXPECT_EQ(watch.Terminations(), 1);
  }
}

namespace {

// A loop dispatcher that counts the calls other threads are waiting on.
class CountingDispatcher : public TLoopDispatcher {
public:
  void RunSync(const std::function<void()>& fn) override {
    ++waiting;
    TLoopDispatcher::RunSync(fn);
    --waiting;
  }
  std::atomic<int> waiting{0};
};

struct DispatcherScope {
  explicit DispatcherScope(TMainThreadDispatcher* d) { SetMainThreadDispatcher(d); }
  ~DispatcherScope() { SetMainThreadDispatcher(nullptr); }
};

}  // namespace

TEST(EnginePipeline, ASynchronousRunServicesTheStagesEventsOnItsOwnThread) {
  // Without worker threads the main thread reads and decodes; the preview events of the video
  // stage reach it while it waits for the stages.
  CountingDispatcher loop;
  DispatcherScope scope(&loop);
  TempDir dir;
  const std::string clip = enginetest::MakeClip(dir / "in.avi", 3.0, "160x120");
  TTaskManager tm;
  tm.SetPreviewBitmap(true);
  const std::thread::id main = std::this_thread::get_id();
  int events = 0, elsewhere = 0;
  tm.SetOnPreviewBitmap([&](TCustomTaskManager*, const TPreviewInfo&) {
    ++events;
    elsewhere += std::this_thread::get_id() != main;
  });
  RunLog log;
  log.Attach(tm);
  ASSERT_EQ(tm.AddTask(clip), 0);
  ASSERT_TRUE(tm.SetOutputFile(0, dir / "out.avi", "")) << tm.LastErrMsg();
  {
    Watchdog dog(60s, "a synchronous run with preview events");
    tm.Start(0);
  }
  EXPECT_GT(events, 0);
  EXPECT_EQ(elsewhere, 0);
  EXPECT_TRUE(log.Read<bool>([&] { return log.TermOf(0) && log.TermOf(0)->Finished; }));
}

TEST(EnginePipeline, StopWithWaitServicesAStageBlockedOnTheMainThread) {
  CountingDispatcher loop;
  DispatcherScope scope(&loop);
  TempDir dir;
  const std::string clip = enginetest::MakeClip(dir / "in.avi", 20.0, "160x120");
  TTaskManager tm;
  tm.SetPreviewBitmap(true);
  std::atomic<int> events{0};
  tm.SetOnPreviewBitmap([&](TCustomTaskManager*, const TPreviewInfo&) { ++events; });
  RunLog log;
  log.Attach(tm);
  ASSERT_EQ(tm.AddTask(clip), 0);
  ASSERT_TRUE(tm.SetOutputFile(0, dir / "out.avi", "")) << tm.LastErrMsg();
  tm.Start(1);
  ASSERT_TRUE(loop.RunPendingUntil([&] { return events > 0; }, kTimeout));
  // Not serviced now: the video stage blocks in its next preview event.
  ASSERT_TRUE(WaitUntil([&] { return loop.waiting > 0; }));
  {
    Watchdog dog(60s, "Stop(true) with a stage blocked on the main thread");
    tm.Stop(true);
  }
  ASSERT_TRUE(log.Wait([&] { return log.TermCount(-1) == 1; }));
  EXPECT_FALSE(log.Read<bool>([&] { return log.TermOf(0)->Finished; }));
}

// Whoever starts a run may have left the upper halves of the vector registers in use (the
// window's thread does, after Qt's start-up); the worker and the stages start without them, so
// the codecs' SSE code does not pay for them.
TEST(EnginePipeline, TheWorkerAndTheStagesRunWithTheUpperVectorHalvesClear) {
  if (!vectortest::CanObserve())
    GTEST_SKIP() << "the processor does not report the vector state in use";
  TempDir dir;
  const std::string clip = enginetest::MakeClip(dir / "in.avi", 1.0, "160x120");
  EngineWatch watch;
  TFFmpeg engine{1};
  std::atomic<int> worker_looks{0}, worker_in_use{0}, stage_looks{0}, stage_in_use{0};
  engine.ReportInterval = 0;  // a report, on the worker, for every packet
  watch.in_handler = [&](TCustomFFmpeg*) {
    ++worker_looks;
    worker_in_use += UpperVectorStateInUse();
  };
  watch.Attach(engine);
  engine.SetPostHooks({phBitmap});  // a preview event, on the video stage, for every picture
  engine.PreviewInterval = 0;
  engine.OnPreviewBitmap = [&](TCustomFFmpeg*, TBitmap24*, int, int64_t) {
    ++stage_looks;
    stage_in_use += UpperVectorStateInUse();
  };
  ASSERT_TRUE(engine.OpenInput(clip)) << engine.LastErrMsg();
  ASSERT_EQ(engine.OpenOutput(dir / "out.avi", false), 1) << engine.LastErrMsg();

  vectortest::DirtyUpperHalves();
  TConvertThread* thread = engine.StartConvert(true, tpNormal);
  // The worker was made while this thread had them in use.
  const bool starter_in_use = UpperVectorStateInUse();
  ClearUpperVectorState();
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(starter_in_use);
  thread->Resume();
  ASSERT_TRUE(watch.Wait([&] { return watch.terminations == 1; }));
  EXPECT_TRUE(engine.Finished());
  EXPECT_GT(worker_looks, 0);
  EXPECT_EQ(worker_in_use, 0);
  EXPECT_EQ(stage_looks, 25);
  EXPECT_EQ(stage_in_use, 0);
}
