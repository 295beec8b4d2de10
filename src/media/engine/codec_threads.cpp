// How many threads a run's decoders and encoders get: the machine's cores shared among the
// tasks running at once, less the cores the run's own stage threads keep busy; the encoders
// that take more threads than cores, and those that keep one whatever the machine offers.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sched.h>
#include <unistd.h>

#include "media/engine/engine.h"

namespace {

std::atomic<int> g_fixed_cores{0};  // SetMachineCores; 0 = the machine's

// Encoders whose output changes with the thread count in a way users notice. None of the
// catalogue's does: libx264, mpeg4, mpeg1video and mpeg2video stay within a few percent of the
// one-thread bit rate (bench/codec_threads_bitrate.sh measures it) and libavcodec gives the
// others (msmpeg4, wmv2, rv20, the sound encoders) one thread by itself. The table is where
// one would go.
constexpr std::array<const char*, 0> kOneThreadEncoders{};

// Encoders whose threads each encode a frame of their own and wait for the rows of the frames
// they refer to, and which do most of a run's work: to keep N cores busy they need more threads
// than cores. libx264 chooses 1.5 a core itself; two a core keep the cores busier (the bench
// clip of bench/batch_vs_ffmpeg.sh, 2 cores: 5.3 s with 4 threads, 5.6 s with 3).
struct TFrameThreadEncoder {
  const char* name;
  int num, den;  // threads per core
};
constexpr TFrameThreadEncoder kFrameThreadEncoders[] = {
    {"libx264", 2, 1},
};

int CoresOfProcess() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0)
      return count;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace

int MachineCores() {
  if (const int fixed = g_fixed_cores; fixed > 0)
    return fixed;
  if (const char* text = std::getenv("VARNOSK_CORES")) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && value > 0 && value <= 1024)
      return static_cast<int>(value);
  }
  return CoresOfProcess();
}

void SetMachineCores(int ACores) { g_fixed_cores = std::max(ACores, 0); }

int CodecThreadCount(int ARunningTasks) {
  return std::max(1, MachineCores() / std::max(ARunningTasks, 1));
}

bool KeepsOneThread(const char* AEncoderName) {
  if (!AEncoderName)
    return false;
  for (const char* name : kOneThreadEncoders)
    if (std::strcmp(name, AEncoderName) == 0)
      return true;
  return false;
}

int CodecThreadsBesideStages(int AShare, int AStages) {
  return std::max(1, std::max(AShare, 1) - std::max(AStages, 0));
}

int EncoderThreadCount(const char* AEncoderName, int AShare, int AStages) {
  if (KeepsOneThread(AEncoderName))
    return 1;
  for (const TFrameThreadEncoder& e : kFrameThreadEncoders)
    if (AEncoderName && std::strcmp(e.name, AEncoderName) == 0)
      return std::max(1, std::max(AShare, 1) * e.num / e.den);
  return CodecThreadsBesideStages(AShare, AStages);
}
