// libFuzzer target: bytes opened as the input of engine tasks run as the task manager runs
// them in its caller: one converts the input (demux, decode, filter, encode, mux) into a small
// AVI (MPEG-4 pictures of 64x48 at 10 frames a second, mono MP2 sound at 22.05 kHz), the other
// copies its streams into Matroska, each into a temporary file. Refusals and failed tasks are
// expected; crashes, sanitizer reports, leaks, hangs and outputs that grow beyond what such an
// input can hold are not. Built by scripts/fuzz.sh, not by the normal build;
// scripts/fuzz_seeds.sh makes its seeds.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/media_fuzz_support.h"
#include "media/tasks/task_manager.h"

namespace {

struct TOutput {
  const char* name;
  const char* options;
  off_t max_bytes;
};

const TOutput kOutputs[] = {
    // The engine ends a task whose output reaches twice its input's length and a minute, so
    // an output of these rates stays far below this.
    {"encoded.avi", "vcodec=mpeg4\ns=64x48\nr=10\nacodec=mp2\nar=22050\nac=1\nab=32000\nsn=1\n",
     16 << 20},
    // A copy writes each packet once.
    {"copied.mkv", "vcodec=copy\nacodec=copy\nscodec=copy\n", 1 << 20},
};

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
  TTaskManager tm;
  tm.SetTriggerEventInMainThread(false);
  int tasks = 0;
  for (const TOutput& out : kOutputs) {
    const std::string output = media_fuzz::WorkFile(out.name);
    std::remove(output.c_str());
    if (tm.AddTask(input, std::string()) != tasks) {
      // A refusal says why.
      if (tm.LastErrMsg().empty())
        std::abort();
      return 0;
    }
    if (!tm.SetOutputFile(tasks, output, std::string(out.options))) {
      if (tm.LastErrMsg().empty())
        std::abort();
      tm.RemoveTask(tasks);
      continue;
    }
    ++tasks;
  }
  int terminations = 0;
  tm.SetOnTerminate([&](TCustomTaskManager*, const TTerminateInfo& AInfo) {
    // A failed task says why.
    if (AInfo.TaskIndex >= 0 && AInfo.Exception && AInfo.ExceptionMsg.empty())
      std::abort();
    ++terminations;
  });
  tm.Start(0);  // the tasks run one after the other in this thread
  // Each task's termination, then the run's.
  if (terminations != tasks + 1)
    std::abort();
  for (const TOutput& out : kOutputs) {
    struct stat st {};
    if (::stat(media_fuzz::WorkFile(out.name).c_str(), &st) == 0 && st.st_size > out.max_bytes)
      std::abort();
  }
  return 0;
}
