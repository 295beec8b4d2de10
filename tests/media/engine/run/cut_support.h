// Parts of a clip cut by the engine, judged by the ffmpeg tools: the input's pictures and their
// times as ffprobe sees them, a picture of the input or the output as ffmpeg decodes it, and the
// PSNR between two pictures.
#pragma once

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "../../tasks/task_manager_support.h"
#include "../engine_fixtures.h"

namespace cuttest {

using enginetest::Quote;
using enginetest::Run;

// A clip of ASeconds: a moving test picture (320x240, 25 fps) and a tone, with AVideo (the
// ffmpeg arguments of the picture codec) and AAudio; the extension chooses the container.
inline std::string MakeInput(const std::string& APath, const std::string& AVideo,
                             const std::string& AAudio = "-c:a aac", double ASeconds = 4.0) {
  const std::string d = std::to_string(ASeconds);
  return enginetest::FFmpeg("-f lavfi -i testsrc2=size=320x240:rate=25:duration=" + d +
                                " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + d +
                                " " + AVideo + " " + AAudio + " -shortest",
                            APath);
}

// The presentation times of a file's pictures, in their order, as ffprobe decodes them.
inline std::vector<double> PictureTimes(const std::string& APath) {
  std::istringstream lines(
      Run("ffprobe -v error -select_streams v:0 -show_entries "
          "frame=best_effort_timestamp_time -of csv=p=0 " +
          Quote(APath)));
  std::vector<double> times;
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty() && line != "N/A")
      times.push_back(std::atof(line.c_str()));
  return times;
}

// The index of the first picture at or after ATime, and how many lie in [AFrom, ATo).
inline int FirstPictureAt(const std::vector<double>& ATimes, double ATime) {
  for (size_t i = 0; i < ATimes.size(); ++i)
    if (ATimes[i] >= ATime - 1e-6)
      return static_cast<int>(i);
  return -1;
}
inline int PicturesIn(const std::vector<double>& ATimes, double AFrom, double ATo) {
  int n = 0;
  for (double t : ATimes)
    n += t >= AFrom - 1e-6 && t < ATo - 1e-6;
  return n;
}

// Picture AIndex of a file (in presentation order) as ffmpeg decodes it: 8-bit 4:2:0 planes.
inline std::string Picture(const std::string& APath, int AIndex, const std::string& AScratch) {
  Run("ffmpeg -v error -nostdin -y -i " + Quote(APath) + " -map 0:v:0 -fps_mode passthrough " +
      "-vf " + Quote("select=eq(n\\," + std::to_string(AIndex) + ")") +
      " -frames:v 1 -f rawvideo -pix_fmt yuv420p " + Quote(AScratch));
  std::ifstream in(AScratch, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// PSNR of two pictures of the same size, dB (99 when equal, 0 when the sizes differ).
inline double Psnr(const std::string& AA, const std::string& AB) {
  if (AA.empty() || AA.size() != AB.size())
    return 0.0;
  double sum = 0.0;
  for (size_t i = 0; i < AA.size(); ++i) {
    const double d = static_cast<unsigned char>(AA[i]) - static_cast<unsigned char>(AB[i]);
    sum += d * d;
  }
  if (sum == 0.0)
    return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(AA.size())));
}

// Runs one task of the engine: AInput from AStart seconds (0: from the beginning) into AOutput
// for ALength seconds (0: to the end), with the output option lines AOptions.
inline TTerminateInfo Cut(const std::string& AInput, const std::string& AOutput, double AStart,
                          double ALength, const std::string& AOptions) {
  TTaskManager tm;
  std::string in_options;
  if (AStart > 0)
    in_options = "TimeStart=" + std::to_string(std::llround(AStart * 1e6));
  std::string out_options = AOptions;
  if (ALength > 0)
    out_options += "<CRLF>TimeLength=" + std::to_string(std::llround(ALength * 1e6));
  TTerminateInfo result;
  result.TaskIndex = -2;
  if (tm.AddTask(AInput, in_options) != 0 || !tm.SetOutputFile(0, AOutput, out_options)) {
    result.ExceptionMsg = tm.LastErrMsg();
    return result;
  }
  tm.SetOnTerminate([&](TCustomTaskManager*, const TTerminateInfo& AInfo) {
    if (AInfo.TaskIndex == 0)
      result = AInfo;
  });
  tm.Start(0);
  return result;
}

// What the ffmpeg tool reports when it decodes the whole file (empty: no error).
inline std::string DecodeErrors(const std::string& APath) {
  return Run("ffmpeg -v error -nostdin -i " + Quote(APath) + " -f null -");
}

// Seconds of the first audio stream: from its first packet's time to its last packet's end.
inline double SoundSeconds(const std::string& APath) {
  std::istringstream lines(
      Run("ffprobe -v error -select_streams a:0 -show_entries "
          "packet=pts_time,duration_time -of csv=p=0 " +
          Quote(APath)));
  double first = -1.0;
  double end = 0.0;
  std::string line;
  while (std::getline(lines, line)) {
    const double pts = std::atof(line.c_str());
    const size_t comma = line.find(',');
    const double duration = comma == std::string::npos ? 0.0 : std::atof(line.c_str() + comma + 1);
    if (first < 0)
      first = pts;
    end = std::max(end, pts + duration);
  }
  return first < 0 ? 0.0 : end - first;
}

}  // namespace cuttest
