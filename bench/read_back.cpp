// What an output that appears whole or not at all costs (TOutputOptions::WholeOrNothing):
//
//   read_back_bench <file>...     the read-back of each finished file, in milliseconds
//   read_back_bench --copy <file> a copy of the file's streams into Matroska, written directly
//                                 under its own name and under a hidden name read back and
//                                 renamed, in milliseconds each: into a new name, and over the
//                                 output of the run before
//
// The read-back compares the file with what was written into it; here that is what ffprobe's
// library finds in it first (each stream's kind, start and duration), so the figure is the
// read-back's own cost. Each figure is the median of RUNS (default 9) runs, the file in the page
// cache (a run right after its output was written finds it there too).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "media/engine/run/output_check.h"
#include "media/tasks/task_manager.h"

namespace {

int Runs() {
  const char* runs = std::getenv("RUNS");
  return runs && std::atoi(runs) > 0 ? std::atoi(runs) : 9;
}

template <class F>
double Ms(F&& AWork) {
  const auto start = std::chrono::steady_clock::now();
  AWork();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double Median(std::vector<double> AMs) {
  std::sort(AMs.begin(), AMs.end());
  return AMs[AMs.size() / 2];
}

// What a muxer would have written into AFile: its streams as the library finds them.
std::vector<TWrittenStream> WrittenInto(const std::string& AFile) {
  std::vector<TWrittenStream> written;
  AVFormatContext* file = nullptr;
  if (avformat_open_input(&file, AFile.c_str(), nullptr, nullptr) < 0)
    return written;
  if (avformat_find_stream_info(file, nullptr) >= 0)
    for (unsigned i = 0; i < file->nb_streams; ++i) {
      const AVStream* st = file->streams[i];
      TWrittenStream s;
      s.type = st->codecpar->codec_type;
      s.packets = 1;
      s.first = 0;
      s.end = file->duration;
      // A duration the library only estimates from the bit rate: the packets tell.
      if (file->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
        AVPacket* packet = av_packet_alloc();
        s.end = 0;
        while (packet && av_read_frame(file, packet) >= 0) {
          if (packet->stream_index == static_cast<int>(i) && packet->pts != AV_NOPTS_VALUE)
            s.end = std::max(s.end, av_rescale_q(packet->pts + packet->duration, st->time_base,
                                                 AVRational{1, AV_TIME_BASE}));
          av_packet_unref(packet);
        }
        av_packet_free(&packet);
        avformat_seek_file(file, -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE);
      }
      const AVRational rate = st->avg_frame_rate;
      s.frame = s.type == AVMEDIA_TYPE_VIDEO && rate.num > 0
                    ? av_rescale(AV_TIME_BASE, rate.den, rate.num)
                : st->codecpar->frame_size > 0 && st->codecpar->sample_rate > 0
                    ? av_rescale(st->codecpar->frame_size, AV_TIME_BASE, st->codecpar->sample_rate)
                    : 40000;
      written.push_back(s);
    }
  avformat_close_input(&file);
  return written;
}

// One conversion of AInput copying its streams into AOutput, as the program runs one.
bool Copy(const std::string& AInput, const std::string& AOutput, bool AWhole) {
  TTaskManager tm;
  if (!tm.LoadAVLib(""))
    return false;
  bool finished = false;
  tm.SetOnTerminate([&](TCustomTaskManager*, const TTerminateInfo& AInfo) {
    if (AInfo.TaskIndex == 0)
      finished = AInfo.Finished;
  });
  TInputOptions io;
  TOutputOptions oo;
  oo.VideoCodec = "copy";
  oo.AudioCodec = "copy";
  oo.WholeOrNothing = AWhole;
  if (tm.AddTask(AInput, &io) != 0 || !tm.SetOutputFile(0, AOutput, &oo))
    return false;
  tm.Start(0);
  return finished;
}

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);
  if (argc >= 3 && std::string(argv[1]) == "--copy") {
    const std::string input = argv[2];
    const std::string output = input + ".copy.mkv";
    bool ok = true;
    // Into a new name, and over the output of the run before (where ext4 starts writing the new
    // file out when it takes the old one's name: its auto_da_alloc). In turns, so that neither
    // way finds the page cache or the disk in a better state.
    for (const bool over : {false, true}) {
      std::vector<double> directMs, wholeMs;
      Copy(input, output, false);
      for (int i = 0; i < Runs(); ++i) {
        if (!over)
          std::remove(output.c_str());
        directMs.push_back(Ms([&] { ok = Copy(input, output, false) && ok; }));
        if (!over)
          std::remove(output.c_str());
        wholeMs.push_back(Ms([&] { ok = Copy(input, output, true) && ok; }));
      }
      std::printf(
          "copy into Matroska, %s: %.1f ms written directly, %.1f ms hidden, read back and "
          "renamed%s\n",
          over ? "over an existing output" : "a new output", Median(directMs), Median(wholeMs),
          ok ? "" : " (a copy failed)");
    }
    std::remove(output.c_str());
    return ok ? 0 : 1;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string file = argv[i];
    const std::vector<TWrittenStream> written = WrittenInto(file);
    TReadBack back;
    std::vector<double> runs;
    for (int r = 0; r < Runs(); ++r)
      runs.push_back(Ms([&] { back = ReadBackOutput(file, written); }));
    const double ms = Median(runs);
    std::printf("%-28s %7.2f ms%s%s\n", file.substr(file.rfind('/') + 1).c_str(), ms,
                back.problem.empty() ? "" : "  ", back.problem.c_str());
  }
  return 0;
}
