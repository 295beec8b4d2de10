// Inputs found by the media fuzzers (fuzz/media_engine_fuzz.cpp) that a task once mishandled,
// made again at test time: the task ends with its error, and releases all it took.
#include <malloc.h>

#include <cstddef>
#include <string>

#include "../tasks/task_manager_support.h"

using namespace tmtest;

namespace {

// Runs a task of AInput converted to AOutput with AOptions in this thread; returns its
// termination record.
TTerminateInfo Convert(const std::string& AInput, const std::string& AOutput,
                       const std::string& AOptions) {
  TTerminateInfo result;
  result.TaskIndex = -2;
  TTaskManager tm;
  tm.SetVerbose(-1);  // no format dumps
  if (tm.AddTask(AInput, std::string()) != 0 || !tm.SetOutputFile(0, AOutput, AOptions)) {
    ADD_FAILURE() << tm.LastErrMsg();
    return result;
  }
  tm.SetOnTerminate([&](TCustomTaskManager*, const TTerminateInfo& AInfo) {
    if (AInfo.TaskIndex == 0)
      result = AInfo;
  });
  tm.Start(0);
  return result;
}

// Bytes of the heap in use (the main arena; a sanitizer's heap reads as nothing: its leak check
// judges those builds at exit).
size_t HeapInUse() { return mallinfo2().uordblks; }

}  // namespace

// A run that fails while it sets up (here: its output would hold no stream) released neither of
// the two packets it had allocated: about 260 bytes of heap a run. What the heap gains without a
// leak levels off (some 40 KB over these runs).
TEST(EngineBadInput, ARunThatCannotStartReleasesWhatItTook) {
  TempDir dir;
  const std::string subtitles = dir / "only.srt";
  WriteFile(subtitles, "1\n00:00:00,000 --> 00:00:01,000\nHi\n");
  const std::string out = dir / "out.avi";
  auto run = [&] {
    const TTerminateInfo t = Convert(subtitles, out, "sn=1");
    EXPECT_TRUE(t.Exception);
    EXPECT_EQ(t.ExceptionMsg, "Output file #0 does not contain any stream");
  };
  // What the first runs keep for good (the library's tables, the logger) is kept by now.
  for (int i = 0; i < 10; ++i)
    run();
  constexpr int kRuns = 1000;
  const size_t before = HeapInUse();
  for (int i = 0; i < kRuns; ++i)
    run();
  const size_t after = HeapInUse();
  EXPECT_LT(after, before + kRuns * 100) << "the heap grew by " << (after - before) << " bytes";
}
