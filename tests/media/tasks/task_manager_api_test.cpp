// The task manager's operations outside the scheduling: properties, adding inputs and outputs,
// records and option text, refusals while working, capacity limits, the list operations, the
// preview post hooks and the custom hook.
#include <future>
#include <sstream>

#include "media/loader/ffmpeg_loader.h"
#include "task_manager_support.h"

using namespace tmtest;

namespace {

// Runs the operation and returns the message of any std::exception it throws; a normal return
// gives the fixed text "(no exception)", which never equals an expected refusal message.
template <class F>
std::string ErrorOf(F AOperation) {
  try {
    AOperation();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

}  // namespace

// The values a manager has before any setter is called; later tests rely on 20 files, a 500 ms
// interval and main-thread events as the starting point.
TEST(TaskManagerApi, Defaults) {
  TTaskManager tm;
  EXPECT_EQ(tm.Version(), "3.3");
  EXPECT_EQ(tm.CustomMaxFiles(), 20);
  EXPECT_EQ(tm.ProgressInterval(), 500);
  EXPECT_EQ(tm.ThreadPriority(), tpNormal);
  EXPECT_TRUE(tm.TriggerEventInMainThread());
  EXPECT_FALSE(tm.Preview());
  EXPECT_FALSE(tm.PreviewBitmap());
  EXPECT_EQ(tm.Verbose(), 1);
  EXPECT_EQ(tm.UserData(), nullptr);
  EXPECT_EQ(tm.LastErrMsg(), "");
  EXPECT_EQ(tm.TasksCount(), 0);
  EXPECT_FALSE(tm.Working());
  EXPECT_FALSE(tm.Terminated());
}

// Loading with an empty library name must succeed, and a load after UnloadAVLib must succeed again
// rather than being refused as a repeat.
TEST(TaskManagerApi, LoadsAndUnloadsTheEngineLibraries) {
  TTaskManager tm;
  ASSERT_TRUE(tm.LoadAVLib("")) << tm.LastErrMsg();
  EXPECT_TRUE(tm.AVLibLoaded());
  tm.UnloadAVLib();
  EXPECT_FALSE(tm.AVLibLoaded());
  EXPECT_TRUE(tm.LoadAVLib(""));
  EXPECT_TRUE(tm.AVLibLoaded());
}

// Each pair is the value set and the value read back: anything under 100, negatives included,
// reads as 100 (50 gives 100, -5 gives 100), while 100 and above are kept (101 stays 101).
TEST(TaskManagerApi, ProgressIntervalHasAFloorOf100) {
  TTaskManager tm;
  for (auto [set, read] : {std::pair{50, 100}, {100, 100}, {101, 101}, {-5, 100}, {2000, 2000}}) {
    tm.SetProgressInterval(set);
    EXPECT_EQ(tm.ProgressInterval(), read) << set;
  }
}

TEST(TaskManagerApi, AddTaskOfAMissingFileChangesNothing) {
  TempDir dir;
  TTaskManager tm;
  ASSERT_EQ(tm.AddTask(enginetest::MakeTone(dir / "in.wav", 0.1)), 0);
  const std::string missing = dir / "missing.mp4";
  // A failed add returns -1, sets LastErrMsg to the path followed by the system error text, and
  // leaves the one existing task as the only task.
  EXPECT_EQ(tm.AddTask(missing), -1);
  EXPECT_EQ(tm.LastErrMsg(), missing + ": No such file or directory");
  EXPECT_EQ(tm.TasksCount(), 1);
  EXPECT_FALSE(tm.AddInputFile(0, missing));
  EXPECT_EQ(tm.LastErrMsg(), missing + ": No such file or directory");
  // An output in a directory that does not exist is refused in the same way, with the full output
  // path in the message.
  EXPECT_FALSE(tm.SetOutputFile(0, dir / "nodir/out.mp4"));
  EXPECT_EQ(tm.LastErrMsg(), dir / "nodir/out.mp4: No such file or directory");
}

TEST(TaskManagerApi, RecordsAreFilledAndStored) {
  TempDir dir;
  TestTaskManager tm;
  const std::string a = enginetest::MakeTone(dir / "a.wav", 0.2);
  const std::string b = enginetest::MakeTone(dir / "b.wav", 0.1);

  TInputOptions in;
  in.Tag = 5;
  ASSERT_EQ(tm.AddTask(a, &in), 0);
  // The caller's record is updated through the pointer, not only the copy that the task keeps.
  EXPECT_EQ(in.FileName, a);  // the caller's empty FileName is filled
  TFFmpeg* task = tm.FFmpegList().Get(0);
  EXPECT_EQ(task->InputOptions(0).FileName, a);
  EXPECT_EQ(task->InputOptions(0).Tag, 5);
  // The input's probe shares the engine's container.
  ASSERT_NE(tm.MediaProbes(0, 0), nullptr);
  EXPECT_EQ(tm.MediaProbes(0, 0)->FileHandle(), task->InputHandle(0));
  EXPECT_EQ(tm.MediaProbes(0, 0)->AudioStreamCount(), 1);

  TInputOptions named;
  named.FileName = "kept";
  // A FileName that is already set in the record wins over the path argument, both in the caller's
  // record and in the task's stored copy.
  ASSERT_TRUE(tm.AddInputFile(0, b, &named));
  EXPECT_EQ(named.FileName, "kept");
  EXPECT_EQ(task->InputOptions(1).FileName, "kept");

  // Text forms build their record first.
  ASSERT_TRUE(tm.AddInputFile(0, a, "TimeStart=7000<CRLF>vcodec=mpeg4"));
  // Parts are separated by the literal text <CRLF>; a known key such as TimeStart fills its field,
  // while an unknown one such as vcodec=mpeg4 goes to ExtOptions with a newline after each entry.
  EXPECT_EQ(task->InputOptions(2).TimeStart, 7000);
  EXPECT_EQ(task->InputOptions(2).ExtOptions, "vcodec=mpeg4\n");
  EXPECT_EQ(task->InputOptions(2).FileName, a);

  // A failed output leaves its slot at the defaults.
  TOutputOptions bad;
  bad.Tag = 9;
  // The refused output must not leave the caller's Tag 9 in slot 0; the slot still holds Tag 0 and
  // an empty FileName.
  EXPECT_FALSE(tm.SetOutputFile(0, dir / "nodir/x.wav", &bad));
  EXPECT_EQ(task->OutputOptions(0).Tag, 0);
  EXPECT_EQ(task->OutputOptions(0).FileName, "");

  // The bare key Join sets the record's Join flag and also puts the whole task into join mode, and
  // ab=64000 passes through to ExtOptions.
  ASSERT_TRUE(tm.SetOutputFile(0, dir / "joined.wav", "Join<CRLF>ab=64000"));
  EXPECT_TRUE(task->OutputOptions(0).Join);
  EXPECT_EQ(task->OutputOptions(0).FileName, dir / "joined.wav");
  EXPECT_EQ(task->OutputOptions(0).ExtOptions, "ab=64000\n");
  EXPECT_TRUE(task->JoinMode());
  // Once a task joins into one output, any further output on that task is refused with this fixed
  // message.
  EXPECT_FALSE(tm.SetOutputFile(0, dir / "second.wav"));
  EXPECT_EQ(tm.LastErrMsg(), "Cannot join more than one output file.");

  // The text form of AddTask returns the new task's index, 1 here, and parses TimeStart the same
  // way as the text form of AddInputFile.
  ASSERT_EQ(tm.AddTask(b, "TimeStart=12"), 1);
  EXPECT_EQ(tm.FFmpegList().Get(1)->InputOptions(0).TimeStart, 12);
  TOutputOptions out;
  ASSERT_TRUE(tm.SetOutputFile(1, dir / "out1.wav", &out));
  EXPECT_EQ(out.FileName, dir / "out1.wav");
  EXPECT_EQ(tm.FFmpegList().Get(1)->OutputOptions(0).FileName, dir / "out1.wav");
}

TEST(TaskManagerApi, StreamFormsNameTheStreamObject) {
  TTaskManager tm;
  std::istringstream in("data");
  // The name of a stream input is "stream:", then the stream object's address in decimal, then ":"
  // and the caller's name; the error message must begin with exactly this text.
  const std::string in_name =
      "stream:" + std::to_string(reinterpret_cast<uintptr_t>(&in)) + ":private";
  EXPECT_EQ(tm.AddTask(&in, "private", nullptr), -1);  // no stream layer serves it
  // rfind with a start position of 0 only matches at the beginning, so a result of 0 means the
  // message starts with the stream name.
  EXPECT_EQ(tm.LastErrMsg().rfind(in_name + ": ", 0), 0u) << tm.LastErrMsg();

  TempDir dir;
  ASSERT_EQ(tm.AddTask(enginetest::MakeTone(dir / "in.wav", 0.1)), 0);
  std::ostringstream out;
  const std::string out_name = "stream:" + std::to_string(reinterpret_cast<uintptr_t>(&out)) + ":p";
  EXPECT_FALSE(tm.SetOutputStream(0, &out, "p", nullptr));
  EXPECT_EQ(tm.LastErrMsg().rfind(out_name + ": ", 0), 0u) << tm.LastErrMsg();
}

TEST(TaskManagerApi, CapacityLimitsInputsAndOutputs) {
  TempDir dir;
  const std::string in = enginetest::MakeTone(dir / "in.wav", 0.1);
  // Run once with the default capacity of 20 and once with a capacity set to 3; the same limits
  // must hold for both.
  for (int capacity : {20, 3}) {
    SCOPED_TRACE(capacity);
    TTaskManager tm;
    if (capacity != 20)
      tm.SetCustomMaxFiles(capacity);
    ASSERT_EQ(tm.AddTask(in), 0);
    // AddTask opens the first input, so capacity - 1 further inputs fill the task; with a capacity
    // of 3 that is 2 more.
    for (int i = 1; i < capacity; ++i)
      ASSERT_TRUE(tm.AddInputFile(0, in)) << i;
    EXPECT_FALSE(tm.AddInputFile(0, in));
    EXPECT_EQ(tm.LastErrMsg(), "max input files " + std::to_string(capacity) + " reached");
    for (int i = 0; i < capacity; ++i)
      ASSERT_TRUE(tm.SetOutputFile(0, dir / ("out" + std::to_string(i) + ".wav"))) << i;
    // The output over the limit is refused before anything is created, so no file of that name may
    // appear.
    EXPECT_FALSE(tm.SetOutputFile(0, dir / "one-more.wav"));
    EXPECT_EQ(tm.LastErrMsg(), "max output files " + std::to_string(capacity) + " reached");
    EXPECT_FALSE(Exists(dir / "one-more.wav"));
  }
}

TEST(TaskManagerApi, CapacityOutOfRangeReachesTheCaller) {
  TempDir dir;
  const std::string in = enginetest::MakeTone(dir / "in.wav", 0.1);
  TTaskManager tm;
  // Both 0 and 513 are refused only when AddTask uses the setting, and they are refused by an
  // exception rather than a -1 result, leaving no task behind.
  for (int capacity : {0, 513}) {
    tm.SetCustomMaxFiles(capacity);
    EXPECT_THROW(tm.AddTask(in), std::invalid_argument) << capacity;
    EXPECT_EQ(tm.TasksCount(), 0);
  }
}

TEST(TaskManagerApi, OperationsAreRefusedAfterARunUntilClearTasks) {
  TempDir dir;
  const std::string in = enginetest::MakeTone(dir / "in.wav", 0.2);
  RunLog log;
  TTaskManager tm;
  log.Attach(tm);
  ASSERT_EQ(tm.AddTask(in), 0);
  ASSERT_TRUE(tm.SetOutputFile(0, dir / "out.wav"));
  tm.Start(1);
  // After the run's final notification (task index -1), Working and Terminated both stay true
  // until ClearTasks is called.
  ASSERT_TRUE(log.Wait([&] { return log.TermCount(-1) == 1; }));
  EXPECT_TRUE(tm.Working());
  EXPECT_TRUE(tm.Terminated());

  struct Case {
    const char* name;
    std::function<void()> call;
  };
  // Each case's name is the text that must appear in its refusal; Start is refused under the name
  // StartTask.
  const Case cases[] = {
      {"AddTask", [&] { tm.AddTask(in); }},
      {"AddInputFile", [&] { tm.AddInputFile(0, in); }},
      {"AddInputFile", [&] { tm.AddInputFile(0, in, "vn"); }},
      {"SetOutputFile", [&] { tm.SetOutputFile(0, dir / "out2.wav"); }},
      {"SetOutputFile", [&] { tm.SetOutputFile(0, dir / "out2.wav", "Join"); }},
      {"Exchange", [&] { tm.Exchange(0, 0); }},
      {"RemoveTask", [&] { tm.RemoveTask(0); }},
      {"StartTask", [&] { tm.Start(1); }},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorOf(c.call), std::string("Cannot ") + c.name + " while working.");
  // None of the refused calls changed the list.
  EXPECT_EQ(tm.TasksCount(), 1);

  // ClearTasks is the call that resets both flags and empties the list, so that a new AddTask is
  // accepted again.
  tm.ClearTasks();
  EXPECT_FALSE(tm.Working());
  EXPECT_FALSE(tm.Terminated());
  EXPECT_EQ(tm.TasksCount(), 0);
  EXPECT_EQ(tm.AddTask(in), 0);
}

TEST(TaskManagerApi, ClearTasksIsRefusedDuringARun) {
  TempDir dir;
  RunLog log;
  EndlessSource source(dir / "in.fifo");
  TTaskManager tm;
  tm.SetTriggerEventInMainThread(false);
  tm.SetProgressInterval(100);
  log.Attach(tm);
  // The endless source keeps the task running, so both calls below are made while the task is
  // certainly alive.
  ASSERT_EQ(tm.AddTask(source.Path(), kEndlessFormat), 0);
  ASSERT_TRUE(tm.SetOutputFile(0, dir / "out.wav"));
  tm.Start(1);
  ASSERT_TRUE(log.Wait([&] { return log.alive == 1; }));
  EXPECT_EQ(ErrorOf([&] { tm.ClearTasks(); }), "Cannot ClearTasks while working.");
  EXPECT_EQ(ErrorOf([&] { tm.AddTask(dir / "x"); }), "Cannot AddTask while working.");
  EXPECT_EQ(tm.TasksCount(), 1);
  // ClearTasks is accepted only after the waiting stop and the final notification.
  tm.Stop(true);
  ASSERT_TRUE(log.Wait([&] { return log.TermCount(-1) == 1; }));
  EXPECT_NO_THROW(tm.ClearTasks());
}

TEST(TaskManagerApi, ExchangeAndRemoveWorkOnListPositions) {
  TempDir dir;
  const std::string in = enginetest::MakeTone(dir / "in.wav", 0.1);
  TestTaskManager tm;
  for (int tag : {10, 11, 12}) {
    TInputOptions rec;
    rec.Tag = tag;
    tm.AddTask(in, &rec);
  }
  // Reads back each task's first-input Tag in list order, which shows where each task moved.
  auto tags = [&] {
    std::vector<int> v;
    for (int i = 0; i < tm.TasksCount(); ++i)
      v.push_back(tm.FFmpegList().Get(i)->InputOptions(0).Tag);
    return v;
  };
  // Exchanging positions 0 and 2 turns the tags 10, 11, 12 into 12, 11, 10, and removing position
  // 1 then leaves 12, 10.
  tm.Exchange(0, 2);
  EXPECT_EQ(tags(), (std::vector<int>{12, 11, 10}));
  tm.RemoveTask(1);
  EXPECT_EQ(tags(), (std::vector<int>{12, 10}));
  // A bad index, whether too large or negative, throws with the index in the message, and the list
  // keeps both tasks.
  EXPECT_EQ(ErrorOf([&] { tm.RemoveTask(5); }), "List index out of bounds (5)");
  EXPECT_EQ(ErrorOf([&] { tm.Exchange(0, -1); }), "List index out of bounds (-1)");
  EXPECT_EQ(ErrorOf([&] { tm.AddInputFile(2, in); }), "List index out of bounds (2)");
  EXPECT_EQ(tm.TasksCount(), 2);
}

// Tasks opened on several threads at once and listed afterwards in an order of the caller's
// choosing behave as AddTask's: records filled, probes attached, events raised, outputs made;
// a file that does not open gives its error and leaves the manager as it was.
TEST(TaskManagerApi, PreparedTasksOpenOnAnyThreadAndListInTheCallersOrder) {
  TempDir dir;
  constexpr int kFiles = 6;
  std::vector<std::string> inputs;
  for (int i = 0; i < kFiles; ++i)
    inputs.push_back(enginetest::MakeTone(dir / ("in" + std::to_string(i) + ".wav"), 0.1));
  inputs.push_back(dir / "missing.wav");
  TestTaskManager tm;
  tm.SetTriggerEventInMainThread(false);
  RunLog log;
  log.Attach(tm);

  struct Prepared {
    TInputOptions record;
    std::string error;
    std::unique_ptr<TFFmpeg> task;
  };
  // There is one slot per input, and each thread takes every third index starting at its own
  // number; thread 0 takes 0, 3 and 6, so the missing file at 6 is opened on a worker thread.
  std::vector<Prepared> prepared(inputs.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      for (size_t i = t; i < inputs.size(); i += 3) {
        prepared[i].record.Tag = static_cast<int>(i);
        prepared[i].task = tm.PrepareTask(inputs[i], &prepared[i].record, prepared[i].error);
      }
    });
  for (std::thread& t : threads)
    t.join();
  // PrepareTask lists nothing and leaves LastErrMsg empty; the failure goes only into the error
  // string of that call.
  EXPECT_EQ(tm.TasksCount(), 0);
  EXPECT_EQ(prepared[kFiles].task, nullptr);
  EXPECT_EQ(prepared[kFiles].error, inputs[kFiles] + ": No such file or directory");
  EXPECT_EQ(tm.LastErrMsg(), "");

  // Listed from the last file to the first.
  for (int i = kFiles - 1; i >= 0; --i) {
    ASSERT_NE(prepared[i].task, nullptr) << prepared[i].error;
    EXPECT_EQ(prepared[i].record.FileName, inputs[i]);
    // Each AddPreparedTask returns the new task's position; file 5 lands at 0 and file 0 at 5, so
    // task t carries the tag kFiles - 1 - t.
    EXPECT_EQ(tm.AddPreparedTask(std::move(prepared[i].task)), kFiles - 1 - i);
  }
  for (int t = 0; t < kFiles; ++t) {
    TFFmpeg* task = tm.FFmpegList().Get(t);
    EXPECT_EQ(task->InputOptions(0).Tag, kFiles - 1 - t);
    ASSERT_NE(tm.MediaProbes(t, 0), nullptr);
    EXPECT_EQ(tm.MediaProbes(t, 0)->FileHandle(), task->InputHandle(0));
    ASSERT_TRUE(tm.SetOutputFile(t, dir / ("out" + std::to_string(t) + ".wav")));
  }
  // The prepared tasks must run like ordinary ones: each one finishes and writes its output.
  tm.Start(2);
  ASSERT_TRUE(log.Wait([&] { return log.TermCount(-1) == 1; }));
  for (int t = 0; t < kFiles; ++t) {
    const TTerminateInfo* term = log.Read<const TTerminateInfo*>([&] { return log.TermOf(t); });
    ASSERT_NE(term, nullptr);
    EXPECT_TRUE(term->Finished) << term->ExceptionMsg;
    EXPECT_TRUE(Exists(dir / ("out" + std::to_string(t) + ".wav")));
  }
  // After the run, adding a prepared task is refused with the same message as AddTask; PrepareTask
  // itself still runs first as the argument.
  EXPECT_EQ(ErrorOf([&] {
              std::string error;
              tm.AddPreparedTask(tm.PrepareTask(inputs[0], nullptr, error));
            }),
            "Cannot AddTask while working.");
}

// Opening a task reads the file's stream information, most of what checking an added file
// costs; it does not queue behind the codec lock, which a run opening its codecs or another
// check may hold, so the checks of an add run side by side.
TEST(TaskManagerApi, PreparingATaskDoesNotWaitForTheCodecLock) {
  TempDir dir;
  const std::string input = enginetest::MakeTone(dir / "in.wav", 0.5);
  TestTaskManager tm;
  // The test thread holds the codec lock for the whole wait, so a PrepareTask that took the lock
  // could not finish within the 20 seconds.
  std::unique_lock held(CodecLock());
  auto prepared = std::async(std::launch::async, [&] {
    std::string error;
    return tm.PrepareTask(input, nullptr, error) != nullptr;
  });
  const bool done = prepared.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  held.unlock();  // lets a waiting open finish either way
  EXPECT_TRUE(done) << "the open waited for the codec lock";
  EXPECT_TRUE(prepared.get());
}

TEST(TaskManagerApi, PreviewSettersChangeThePostHooksOfEveryTask) {
  TempDir dir;
  RunLog log;
  std::vector<std::unique_ptr<EndlessSource>> sources;
  TestTaskManager tm;
  tm.SetTriggerEventInMainThread(false);
  tm.SetProgressInterval(100);
  log.Attach(tm);
  for (int i = 0; i < 2; ++i) {
    sources.push_back(std::make_unique<EndlessSource>(dir / ("in" + std::to_string(i))));
    ASSERT_EQ(tm.AddTask(sources.back()->Path(), kEndlessFormat), i);
    ASSERT_TRUE(tm.SetOutputFile(i, dir / ("out" + std::to_string(i) + ".wav")));
  }
  // True only if every listed task's post hooks equal the expected set exactly, so any extra or
  // missing flag fails the check.
  auto hooks_of_all = [&](TPostHooks AExpected) {
    for (int i = 0; i < tm.TasksCount(); ++i)
      if (!(tm.FFmpegList().Get(i)->PostHooks() == AExpected))
        return false;
    return true;
  };
  // Preview and PreviewBitmap each add or remove their own flag (phPreview, phBitmap) on all
  // tasks, independently of the other.
  EXPECT_TRUE(hooks_of_all(TPostHooks{}));
  tm.SetPreview(true);
  EXPECT_TRUE(tm.Preview());
  EXPECT_TRUE(hooks_of_all(TPostHooks{phPreview}));
  tm.SetPreviewBitmap(true);
  EXPECT_TRUE(hooks_of_all(TPostHooks{phPreview, phBitmap}));

  // A new task takes the current settings, keeping hooks it has.
  ASSERT_EQ(tm.AddTask(enginetest::MakeTone(dir / "plain.wav", 0.1)), 2);
  // The newly added third task already carries both flags alongside the other two.
  ASSERT_TRUE(tm.SetOutputFile(2, dir / "out2.wav"));
  EXPECT_TRUE(hooks_of_all(TPostHooks{phPreview, phBitmap}));

  // During a run too.
  tm.Start(3);
  // Start(3) runs all three tasks; the short tone ends on its own, so two alive means both endless
  // tasks are running.
  ASSERT_TRUE(log.Wait([&] { return log.alive == 2; }));
  // Repeated toggles while workers use the hooks must reach every task each time.
  for (int round = 0; round < 3; ++round) {
    tm.SetPreview(false);
    EXPECT_TRUE(hooks_of_all(TPostHooks{phBitmap}));
    tm.SetPreviewBitmap(false);
    EXPECT_TRUE(hooks_of_all(TPostHooks{}));
    tm.SetPreview(true);
    tm.SetPreviewBitmap(true);
    EXPECT_TRUE(hooks_of_all(TPostHooks{phPreview, phBitmap}));
  }
  tm.Stop(true);
}

TEST(TaskManagerApi, CustomHookRunsWithTheCanvasLockedAndReturnsItsFlags) {
  TempDir dir;
  const std::string in = enginetest::MakeTone(dir / "in.wav", 0.1);
  TestTaskManager tm;
  ASSERT_EQ(tm.AddTask(in), 0);
  ASSERT_EQ(tm.AddTask(in), 1);
  TFFmpeg* task = tm.FFmpegList().Get(1);
  TBitmap24 bitmap(4, 2);
  bool update = true, stop = false;
  // Without a handler the flags pass through unchanged.
  tm.DoCustomHook(task, &bitmap, 3, 40, update, stop);  // no handler: nothing changes
  EXPECT_TRUE(update);
  EXPECT_FALSE(stop);

  bool locked_during_handler = false;
  THookInfo seen;
  tm.SetOnCustomHook([&](TCustomTaskManager* ASender, THookInfo* AInfo) {
    EXPECT_EQ(ASender, &tm);
    seen = *AInfo;
    // The check runs on another thread: if try_lock fails there, some thread holds the canvas
    // while the handler runs.
    std::thread probe([&] {
      bool got = AInfo->Bitmap->Canvas().try_lock();
      if (got)
        AInfo->Bitmap->Canvas().unlock();
      locked_during_handler = !got;
    });
    probe.join();
    AInfo->Update = false;
    AInfo->StopHook = true;
  });
  tm.DoCustomHook(task, &bitmap, 3, 40, update, stop);
  EXPECT_TRUE(locked_during_handler);
  // TaskIndex is the position of the task pointer in the list, and the frame number and PTS are
  // passed through unchanged.
  EXPECT_EQ(seen.TaskIndex, 1);
  EXPECT_EQ(seen.Bitmap, &bitmap);
  EXPECT_EQ(seen.FrameNumber, 3);
  EXPECT_EQ(seen.PTS, 40);
  EXPECT_TRUE(seen.Update);  // the engine's values go in
  EXPECT_FALSE(seen.StopHook);
  EXPECT_FALSE(update);  // the handler's values come back
  EXPECT_TRUE(stop);
  EXPECT_TRUE(bitmap.Canvas().try_lock());  // released afterwards
  bitmap.Canvas().unlock();
}
