// Damaged media made from good files at test time (plain C++, shared by the media and window
// tests).
#pragma once

#include <string>

namespace damaged_media {

// The ffmpeg arguments (all but the output name, no quoting needed) of a whole file for
// CutIntoFirstCluster: 2 s of MPEG-4 video at 320x240, written to a .mkv name.
inline constexpr char kWholeMatroskaArgs[] =
    "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -c:v mpeg4";

// A Matroska file cut a few bytes into its first cluster: the track headers still give the
// codec and the frame size, but no picture can be decoded, so the reader never learns the
// pixel format, and the file ends prematurely. AMatroska is a whole file whose video stream
// keeps its first picture in the first cluster (the ffmpeg tool's MPEG-4 video does); empty
// when it holds no cluster.
inline std::string CutIntoFirstCluster(const std::string& AMatroska) {
  static const std::string kClusterId("\x1F\x43\xB6\x75", 4);
  const size_t cluster = AMatroska.find(kClusterId);
  if (cluster == std::string::npos)
    return {};
  return AMatroska.substr(0, cluster + 8);
}

}  // namespace damaged_media
