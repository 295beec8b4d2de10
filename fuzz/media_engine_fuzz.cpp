// libFuzzer target: bytes opened as the input of one engine task, which converts it (demux,
// decode, filter, encode, mux) into a small AVI (MPEG-4 pictures of 64x48 at 10 frames a
// second, mono MP2 sound at 22.05 kHz) in a temporary file, as the task manager runs a task in
// its caller. Refusals and failed tasks are expected; crashes, sanitizer reports, leaks, hangs
// and outputs that grow beyond what such an input can hold are not. Built by scripts/fuzz.sh,
// not by the normal build; scripts/fuzz_seeds.sh makes its seeds.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/media_fuzz_support.h"
#include "media/tasks/task_manager.h"

namespace {

constexpr char kOutputOptions[] =
    "vcodec=mpeg4\ns=64x48\nr=10\nacodec=mp2\nar=22050\nac=1\nab=32000\nsn=1\n";
// The engine ends a task whose output reaches twice its input's length and a minute, so an
// output of these rates stays far below this.
constexpr off_t kMaxOutputBytes = 16 << 20;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  media_fuzz::QuietLogger();
  TTaskManager tm;
  if (!tm.LoadAVLib("")) {
    std::fprintf(stderr, "%s\n", tm.LastErrMsg().c_str());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string input = media_fuzz::WriteInput("input", AData, ASize);
  const std::string output = media_fuzz::WorkFile("output.avi");
  std::remove(output.c_str());
  TTaskManager tm;
  tm.SetTriggerEventInMainThread(false);
  if (tm.AddTask(input, std::string()) < 0) {
    if (tm.LastErrMsg().empty())
      std::abort();
    return 0;
  }
  if (!tm.SetOutputFile(0, output, std::string(kOutputOptions))) {
    if (tm.LastErrMsg().empty())
      std::abort();
    return 0;
  }
  int terminations = 0;
  tm.SetOnTerminate([&](TCustomTaskManager*, const TTerminateInfo& AInfo) {
    // A failed task says why.
    if (AInfo.TaskIndex == 0 && AInfo.Exception && AInfo.ExceptionMsg.empty())
      std::abort();
    ++terminations;
  });
  tm.Start(0);  // the task runs in this thread
  // The task's termination, then the run's.
  if (terminations != 2)
    std::abort();
  struct stat st {};
  if (::stat(output.c_str(), &st) == 0 && st.st_size > kMaxOutputBytes)
    std::abort();
  return 0;
}
