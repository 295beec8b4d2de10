// Runs of the task manager: scheduling with 0..3 threads, stop, pause, resume, errors inside a
// run, main-thread delivery of progress and waiting stops that keep the main thread serviced.
#include <csignal>

#include <poll.h>

extern "C" {
#include <libavutil/error.h>
}

#include "media/base/dispatcher.h"
#include "media/base/ffutils.h"
#include "task_manager_support.h"

using namespace tmtest;

namespace {

// Builds numbered file names, for example Name("in", 3) gives "in3".
std::string Name(const char* APrefix, int AIndex) { return APrefix + std::to_string(AIndex); }

// Checks the notifications of a whole run: every task once, then -1 once and last.
void ExpectCompleteRun(const std::vector<TTerminateInfo>& ATerms, int ATasks) {
  // A run gives exactly one notification more than it has tasks (5 tasks give 6); only the -1
  // notification's position, last, is checked, while task notifications may come in any order.
  ASSERT_EQ(static_cast<int>(ATerms.size()), ATasks + 1);
  for (int i = 0; i < ATasks; ++i)
    EXPECT_EQ(std::count_if(ATerms.begin(), ATerms.end(),
                            [&](const TTerminateInfo& t) { return t.TaskIndex == i; }),
              1)
        << "task " << i;
  const TTerminateInfo& last = ATerms.back();
  EXPECT_EQ(last.TaskIndex, -1);
  EXPECT_TRUE(last.Finished);
  EXPECT_FALSE(last.Exception);
  EXPECT_EQ(last.ExceptionMsg, "");
}

// A task manager over endless inputs: each task runs until its source is finished.
struct EndlessRun {
  // Task i reads the endless source in<i> and writes out<i>.wav, so the position of each task
  // matches its source and its output.
  explicit EndlessRun(int ATasks) {
    tm.SetTriggerEventInMainThread(false);  // handlers run on the workers
    tm.SetProgressInterval(100);
    log.Attach(tm);
    for (int i = 0; i < ATasks; ++i) {
      sources.push_back(std::make_unique<EndlessSource>(dir / Name("in", i)));
      EXPECT_EQ(tm.AddTask(sources.back()->Path(), kEndlessFormat), i) << tm.LastErrMsg();
      EXPECT_TRUE(tm.SetOutputFile(i, dir / Name("out", i) + ".wav")) << tm.LastErrMsg();
    }
  }
  // Waits until the log shows exactly ACount tasks running at the same time.
  bool WaitAlive(int ACount) {
    return log.Wait([&] { return log.alive == ACount; });
  }

  // Destroyed in reverse: the task manager first, while the sources still feed its tasks.
  TempDir dir;
  RunLog log;
  std::vector<std::unique_ptr<EndlessSource>> sources;
  TTaskManager tm;
};

}  // namespace

TEST(TaskManagerRun, ThreadModeRunsAtMostThreadCountTasksAtOnce) {
  for (int threads : {1, 2, 3}) {
    SCOPED_TRACE(threads);
    EndlessRun run(5);
    run.tm.Start(threads);  // returns at once
    EXPECT_TRUE(run.tm.Working());
    EXPECT_FALSE(run.tm.Terminated());
    for (int done = 0; done < 5; ++done) {
      // The number running is the thread count, capped by the tasks left; with 3 threads and 3
      // tasks done, only 2 tasks remain to run.
      const int expect = std::min(threads, 5 - done);
      ASSERT_TRUE(run.WaitAlive(expect));
      // While these run no further task may start.
      std::this_thread::sleep_for(300ms);
      run.log.With([&] {
        EXPECT_EQ(run.log.alive, expect);
        std::set<int> first;  // tasks start in list order
        // Started tasks must be exactly the first done + expect positions; with 2 threads after
        // one task ended, that is {0, 1, 2}.
        for (int i = 0; i < done + expect; ++i)
          first.insert(i);
        EXPECT_EQ(run.log.started, first);
        EXPECT_LE(run.log.max_alive, threads);
        EXPECT_TRUE(run.log.terms.size() == static_cast<size_t>(done));
      });
      // End the oldest running task: the next one starts only now.
      run.sources[done]->Finish();
      ASSERT_TRUE(run.log.Wait([&] { return run.log.TermCount(done) == 1; }));
    }
    ASSERT_TRUE(run.log.Wait([&] { return run.log.TermCount(-1) == 1; }));
    EXPECT_TRUE(run.tm.Terminated());
    run.log.With([&] {
      ExpectCompleteRun(run.log.terms, 5);
      for (const auto& t : run.log.terms)
        EXPECT_TRUE(t.Finished && !t.Exception) << t.TaskIndex << " " << t.ExceptionMsg;
      // Handlers run where the notification is raised; with main-thread delivery off, that must be
      // a worker thread, not the test thread.
      for (auto id : run.log.term_threads)
        EXPECT_NE(id, std::this_thread::get_id());
    });
  }
}

TEST(TaskManagerRun, SynchronousModeRunsTasksOneAfterAnotherInTheCaller) {
  TempDir dir;
  RunLog log;
  TTaskManager tm;
  tm.SetTriggerEventInMainThread(false);
  log.Attach(tm);
  for (int i = 0; i < 5; ++i) {
    enginetest::MakeTone(dir / Name("in", i) + ".wav", 0.2 + 0.1 * i);
    ASSERT_EQ(tm.AddTask(dir / Name("in", i) + ".wav"), i);
    ASSERT_TRUE(tm.SetOutputFile(i, dir / Name("out", i) + ".mp2"));
  }
  // Start(0) runs every task in the calling thread and returns only after the final notification.
  tm.Start(0);
  // Everything has happened by the time Start returns, in the caller's thread.
  EXPECT_TRUE(tm.Terminated());
  ASSERT_EQ(log.terms.size(), 6u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(log.terms[i].TaskIndex, i);
    EXPECT_TRUE(log.terms[i].Finished);
  }
  ExpectCompleteRun(log.terms, 5);
  for (auto id : log.term_threads)
    EXPECT_EQ(id, std::this_thread::get_id());
  for (auto id : log.progress_threads)
    EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(log.max_alive, 1);
  EXPECT_EQ(log.start_order, (std::vector<int>{0, 1, 2, 3, 4}));
  for (int i = 0; i < 5; ++i) {
    const auto out = enginetest::Probe(dir / Name("out", i) + ".mp2");
    ASSERT_TRUE(out.ok) << out.log;
    // Each output keeps its input's length: task 4, for example, must last 0.2 + 0.1 * 4 = 0.6 s,
    // give or take 0.05 s.
    EXPECT_NEAR(out.Duration(), 0.2 + 0.1 * i, 0.05) << i;
  }
}

// A waiting stop from the termination handler of the first task: the tasks that never started
// terminate without running before the stop returns, and the run ends, all in the caller of
// Start. (Their termination needs the termination bookkeeping that the handler's own
// notification holds, so it cannot be left to other threads to wait for.)
TEST(TaskManagerRun, SynchronousStopFromATerminationHandlerEndsTheRun) {
  TempDir dir;
  TTaskManager tm;
  tm.SetTriggerEventInMainThread(false);
  for (int i = 0; i < 3; ++i) {
    enginetest::MakeTone(dir / Name("in", i) + ".wav", 0.2);
    ASSERT_EQ(tm.AddTask(dir / Name("in", i) + ".wav"), i);
    ASSERT_TRUE(tm.SetOutputFile(i, dir / Name("out", i) + ".mp2"));
  }
  std::vector<TTerminateInfo> terms;
  std::vector<std::thread::id> threads;
  // The number of notifications recorded when Stop returns inside the first task's handler: 3
  // means task 0 plus tasks 1 and 2, which never ran.
  size_t after_stop = 0;
  tm.SetOnTerminate([&](TCustomTaskManager* ASender, const TTerminateInfo& AInfo) {
    terms.push_back(AInfo);
    threads.push_back(std::this_thread::get_id());
    if (AInfo.TaskIndex == 0) {
      ASender->Stop(true);
      after_stop = terms.size();
    }
  });
  {
    // The watchdog covers only Start(0), which includes the stop made from inside the handler.
    Watchdog watchdog(kTimeout, "Stop(true) from OnTerminate in synchronous mode");
    tm.Start(0);
  }
  EXPECT_TRUE(tm.Terminated());
  ExpectCompleteRun(terms, 3);
  EXPECT_EQ(after_stop, 3u);  // tasks 1 and 2 had terminated when the stop returned
  ASSERT_EQ(terms.size(), 4u);
  EXPECT_EQ(terms[0].TaskIndex, 0);
  EXPECT_TRUE(terms[0].Finished);
  for (int i : {1, 2}) {
    EXPECT_EQ(terms[i].TaskIndex, i);
    // A task that never ran ends as not finished, yet without an exception.
    EXPECT_FALSE(terms[i].Finished);
    EXPECT_FALSE(terms[i].Exception) << terms[i].ExceptionMsg;
  }
  for (auto id : threads)
    EXPECT_EQ(id, std::this_thread::get_id());
}

// Short tasks end while Start is still starting others: each task must start and terminate
// exactly once however the two callers of the next-task start interleave.
TEST(TaskManagerRun, ShortTasksEachRunExactlyOnce) {
  TempDir dir;
  for (int i = 0; i < 5; ++i)
    enginetest::MakeTone(dir / Name("in", i) + ".wav", 0.05);
  // Every thread count is repeated for eight rounds, so that the different orders in which short
  // tasks end and new tasks start all get a chance to occur.
  for (int threads : {1, 2, 3}) {
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(testing::Message() << threads << " threads, round " << round);
      RunLog log;
      TTaskManager tm;
      tm.SetTriggerEventInMainThread(false);
      log.Attach(tm);
      for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(tm.AddTask(dir / Name("in", i) + ".wav"), i);
        ASSERT_TRUE(tm.SetOutputFile(i, dir / Name("out", i) + ".wav"));
      }
      tm.Start(threads);
      ASSERT_TRUE(log.Wait([&] { return log.TermCount(-1) == 1; }));
      log.With([&] {
        ExpectCompleteRun(log.terms, 5);
        for (const auto& t : log.terms)
          EXPECT_TRUE(t.Finished);
      });
      for (int i = 0; i < 5; ++i)  // PCM to PCM: the same file
        EXPECT_EQ(ReadFile(dir / Name("out", i) + ".wav").size(),
                  ReadFile(dir / Name("in", i) + ".wav").size());
    }
  }
}

TEST(TaskManagerRun, StopWithWaitEndsRunningAndNeverStartedTasks) {
  EndlessRun run(4);
  // Four tasks on two threads: tasks 2 and 3 are still waiting when the stop comes.
  run.tm.Start(2);
  ASSERT_TRUE(run.WaitAlive(2));
  {
    Watchdog dog(60s, "Stop(true)");
    run.tm.Stop(true);
  }
  // Five notifications: all four tasks plus the final -1.
  ASSERT_TRUE(run.log.Wait([&] { return run.log.terms.size() == 5; }));
  EXPECT_TRUE(run.tm.Terminated());
  run.log.With([&] {
    ExpectCompleteRun(run.log.terms, 4);
    for (int i = 0; i < 4; ++i) {
      const TTerminateInfo* t = run.log.TermOf(i);
      ASSERT_NE(t, nullptr);
      EXPECT_FALSE(t->Finished) << i;
      EXPECT_FALSE(t->Exception) << i;
    }
    EXPECT_EQ(run.log.started, (std::set<int>{0, 1}));  // 2 and 3 never ran
  });
  const auto out0 = enginetest::Probe(run.dir / "out0.wav");
  // A task that was stopped still closes its output properly, so the file can be probed and has a
  // length above zero.
  ASSERT_TRUE(out0.ok) << out0.log;  // stopped, and playable
  EXPECT_GT(out0.Duration(), 0.0);
  run.tm.ClearTasks();
  EXPECT_FALSE(Exists(run.dir / "out2.wav"));  // empty outputs are deleted with their tasks
  EXPECT_TRUE(Exists(run.dir / "out0.wav"));
}

TEST(TaskManagerRun, PauseStopsEventsAndResumeContinues) {
  EndlessRun run(2);
  run.tm.Start(2);
  ASSERT_TRUE(run.WaitAlive(2));
  // Pause while one worker is inside its progress handler; the other may be anywhere.
  run.log.HoldNext();
  ASSERT_TRUE(run.log.WaitHeld());
  run.tm.Pause();
  // The counts are taken while the worker is still held, so anything recorded after the release
  // happened after Pause.
  size_t count = run.log.Read<size_t>([&] { return run.log.progress.size(); });
  auto reports = run.log.Read<std::map<int, int>>([&] { return run.log.reports; });
  run.log.Release();
  // The check passes only if, for 500 ms, no further progress report and no termination arrives.
  EXPECT_FALSE(run.log.Wait(
      [&] { return run.log.progress.size() > count || !run.log.terms.empty(); }, 500ms));

  run.tm.Resume();
  ASSERT_TRUE(run.log.Wait(
      [&] { return run.log.reports[0] > reports[0] && run.log.reports[1] > reports[1]; }));
  run.sources[0]->Finish();
  run.sources[1]->Finish();
  ASSERT_TRUE(run.log.Wait([&] { return run.log.TermCount(-1) == 1; }));
  run.log.With([&] {
    ExpectCompleteRun(run.log.terms, 2);
    for (const auto& t : run.log.terms)
      EXPECT_TRUE(t.Finished);
  });
}

TEST(TaskManagerRun, StopEndsPausedTasks) {
  // Three tasks on two threads: the stop must end the two paused tasks and the one that never
  // started, and none of them is finished.
  EndlessRun run(3);
  run.tm.Start(2);
  ASSERT_TRUE(run.WaitAlive(2));
  run.log.HoldNext();
  ASSERT_TRUE(run.log.WaitHeld());
  run.tm.Pause();
  run.log.Release();
  {
    Watchdog dog(60s, "Stop(true) of paused tasks");
    run.tm.Stop(true);
  }
  ASSERT_TRUE(run.log.Wait([&] { return run.log.TermCount(-1) == 1; }));
  run.log.With([&] {
    ExpectCompleteRun(run.log.terms, 3);
    for (int i = 0; i < 3; ++i)
      EXPECT_FALSE(run.log.TermOf(i)->Finished);
  });
}

TEST(TaskManagerRun, TaskWithoutOutputEndsWithItsError) {
  // In both synchronous and thread mode, only the task without an output fails, and the tasks on
  // either side of it still finish.
  for (int threads : {0, 1}) {
    SCOPED_TRACE(threads);
    TempDir dir;
    RunLog log;
    TTaskManager tm;
    log.Attach(tm);
    const std::string in = enginetest::MakeTone(dir / "in.wav", 0.1);
    ASSERT_EQ(tm.AddTask(in), 0);
    ASSERT_EQ(tm.AddTask(in), 1);  // without output
    ASSERT_EQ(tm.AddTask(in), 2);
    ASSERT_TRUE(tm.SetOutputFile(0, dir / "out0.wav"));
    ASSERT_TRUE(tm.SetOutputFile(2, dir / "out2.wav"));
    tm.Start(threads);
    ASSERT_TRUE(log.Wait([&] { return log.TermCount(-1) == 1; }));
    log.With([&] {
      ExpectCompleteRun(log.terms, 3);
      const TTerminateInfo* failed = log.TermOf(1);
      EXPECT_TRUE(failed->Exception);
      EXPECT_FALSE(failed->Finished);
      EXPECT_EQ(failed->ExceptionMsg, "At least one output file must be specified");
      EXPECT_TRUE(log.TermOf(0)->Finished && !log.TermOf(0)->Exception);
      EXPECT_TRUE(log.TermOf(2)->Finished && !log.TermOf(2)->Exception);
    });
  }
}

TEST(TaskManagerRun, OutputFailingMidwayEndsTheTaskWithItsError) {
  // With SIGPIPE ignored, a write to the fifo after the reader has closed returns EPIPE as an
  // error instead of killing the test process.
  std::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  RunLog log;
  TTaskManager tm;
  log.Attach(tm);
  const std::string fifo = dir / "out.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A reader must exist before the output opens the fifo; the reader is non-blocking so that the
  // poll loop below controls the waiting.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(tm.AddTask(enginetest::MakeTone(dir / "in.wav", 30.0)), 0);
  ASSERT_TRUE(tm.SetOutputFile(0, fifo, "f=wav")) << tm.LastErrMsg();
  tm.Start(1);
  size_t got = 0;
  std::vector<char> buf(65536);
  auto deadline = std::chrono::steady_clock::now() + kTimeout;
  // About 100000 bytes are read from a 30-second tone and then the reader closes, so the writer is
  // certain to be still writing when the pipe breaks.
  while (got < 100000 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{reader, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      ssize_t n = ::read(reader, buf.data(), buf.size());
      if (n > 0)
        got += static_cast<size_t>(n);
    }
  }
  ::close(reader);
  ASSERT_TRUE(log.Wait([&] { return log.TermCount(-1) == 1; }));
  log.With([&] {
    const TTerminateInfo* t = log.TermOf(0);
    EXPECT_TRUE(t->Exception);
    EXPECT_FALSE(t->Finished);
    // The message names the call that failed and gives the error text for AVERROR(EPIPE).
    EXPECT_EQ(t->ExceptionMsg, ErrorText("av_interleaved_write_frame()", AVERROR(EPIPE)));
  });
}

// A dispatcher that tells when a worker waits for the main thread.
class WatchedDispatcher : public TLoopDispatcher {
public:
  // Counts each synchronous call that a worker hands to the main thread, then runs it as the base
  // loop does.
  void RunSync(const std::function<void()>& fn) override {
    ++waiting;
    TLoopDispatcher::RunSync(fn);
  }
  std::atomic<int> waiting{0};
};

// Installs the dispatcher only for the scope and removes it at the end, so no later test finds
// this loop still installed.
struct DispatcherScope {
  explicit DispatcherScope(TMainThreadDispatcher* d) { SetMainThreadDispatcher(d); }
  ~DispatcherScope() { SetMainThreadDispatcher(nullptr); }
};

TEST(TaskManagerRun, ProgressRunsInTheMainThread) {
  WatchedDispatcher loop;
  DispatcherScope scope(&loop);
  TempDir dir;
  RunLog log;
  TTaskManager tm;  // TriggerEventInMainThread is on by default
  EXPECT_TRUE(tm.TriggerEventInMainThread());
  log.Attach(tm);
  ASSERT_EQ(tm.AddTask(enginetest::MakeTone(dir / "in.wav", 1.0)), 0);
  ASSERT_TRUE(tm.SetOutputFile(0, dir / "out.wav"));
  tm.Start(1);
  // The test thread acts as the main loop: it runs the queued calls until the final notification
  // has been logged.
  ASSERT_TRUE(loop.RunPendingUntil(
      [&] { return log.Read<bool>([&] { return log.TermCount(-1) == 1; }); }, kTimeout));
  log.With([&] {
    ASSERT_FALSE(log.progress_threads.empty());
    for (auto id : log.progress_threads)
      EXPECT_EQ(id, std::this_thread::get_id());
    // The last progress report has FileIndex -1, and its CurrentSize equals the finished output's
    // size on disk.
    EXPECT_EQ(log.progress.back().FileIndex, -1);
    EXPECT_EQ(log.progress.back().CurrentSize,
              static_cast<int64_t>(std::filesystem::file_size(dir / "out.wav")));
  });
  EXPECT_GT(loop.waiting, 0);
}

TEST(TaskManagerRun, StopWithWaitServicesAWorkerBlockedOnTheMainThread) {
  WatchedDispatcher loop;
  DispatcherScope scope(&loop);
  TempDir dir;
  RunLog log;
  EndlessSource source(dir / "in.fifo");
  TTaskManager tm;
  tm.SetProgressInterval(100);
  log.Attach(tm);
  ASSERT_EQ(tm.AddTask(source.Path(), kEndlessFormat), 0);
  ASSERT_TRUE(tm.SetOutputFile(0, dir / "out.wav"));
  tm.Start(1);
  // The worker's first report waits for the main thread, which does not service it here.
  ASSERT_TRUE(WaitUntil([&] { return loop.waiting > 0; }));
  {
    Watchdog dog(60s, "Stop(true) with a worker waiting for the main thread");
    tm.Stop(true);
  }
  ASSERT_TRUE(log.Wait([&] { return log.TermCount(-1) == 1; }));
  log.With([&] {
    EXPECT_FALSE(log.TermOf(0)->Finished);
    EXPECT_FALSE(log.TermOf(0)->Exception);
    // Progress handlers still ran on this thread, which can only have happened while Stop(true)
    // was waiting.
    ASSERT_FALSE(log.progress_threads.empty());
    for (auto id : log.progress_threads)
      EXPECT_EQ(id, std::this_thread::get_id());
  });
}

TEST(TaskManagerRun, DestroyingTheManagerDuringARunStopsAndDeliversEverything) {
  TempDir dir;
  RunLog log;
  std::vector<std::unique_ptr<EndlessSource>> sources;
  auto tm = std::make_unique<TTaskManager>();
  tm->SetTriggerEventInMainThread(false);
  tm->SetProgressInterval(100);
  log.Attach(*tm);
  for (int i = 0; i < 3; ++i) {
    sources.push_back(std::make_unique<EndlessSource>(dir / Name("in", i)));
    ASSERT_EQ(tm->AddTask(sources.back()->Path(), kEndlessFormat), i);
    ASSERT_TRUE(tm->SetOutputFile(i, dir / Name("out", i) + ".wav"));
  }
  tm->Start(2);
  ASSERT_TRUE(log.Wait([&] { return log.alive == 2; }));
  {
    Watchdog dog(60s, "destruction of a running task manager");
    // Destroying the manager must stop both running tasks and also end the task that never
    // started.
    tm.reset();
  }
  // No thread outlives the manager: every notification has been delivered.
  log.With([&] { ExpectCompleteRun(log.terms, 3); });
}

TEST(TaskManagerRun, StartWithoutTasksEndsTheRunAtOnce) {
  for (int threads : {0, 2}) {
    RunLog log;
    TTaskManager tm;
    log.Attach(tm);
    // With no tasks, the -1 notification alone ends the run in both modes; ClearTasks then clears
    // Working.
    tm.Start(threads);
    ASSERT_TRUE(log.Wait([&] { return log.TermCount(-1) == 1; }));
    EXPECT_TRUE(tm.Terminated());
    tm.ClearTasks();
    EXPECT_FALSE(tm.Working());
  }
}

TEST(TaskManagerRun, StopWhileIdleLeavesTheTasksRunnable) {
  TempDir dir;
  RunLog log;
  TTaskManager tm;
  log.Attach(tm);
  const std::string in = enginetest::MakeTone(dir / "in.wav", 0.2);
  ASSERT_EQ(tm.AddTask(in), 0);
  ASSERT_TRUE(tm.SetOutputFile(0, dir / "out.wav"));
  // Stop, Pause and Resume while idle raise no notifications and do not prevent the later Start
  // from running the task.
  tm.Stop(true);
  tm.Pause();
  tm.Resume();
  EXPECT_TRUE(log.Read<bool>([&] { return log.terms.empty(); }));
  tm.Start(1);
  ASSERT_TRUE(log.Wait([&] { return log.TermCount(-1) == 1; }));
  EXPECT_TRUE(log.Read<bool>([&] { return log.TermOf(0)->Finished; }));
  // From PCM input to PCM output the copy has the same byte size as the input.
  EXPECT_EQ(ReadFile(dir / "out.wav").size(), ReadFile(in).size());
}
