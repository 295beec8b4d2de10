// Test support: whether every frame of an MP3 stream finds the bytes it borrows (its bit
// reservoir) unused in the frames before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "media/engine/run/mp3_splice.h"

// Where the MP3 frames of AData (frames one after another, without tags or Xing frame) have a
// frame that borrows more bytes than the frames before it leave unused, or a frame that cannot
// be read; empty when every frame finds its bytes.
inline std::string ReservoirFaultOfFrames(const std::string& AData) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(AData.data());
  int unused = 0, index = 0;
  for (size_t at = 0; at + 4 <= AData.size(); ++index) {
    const int size = Mp3FrameBytes(bytes + at);
    TMp3FrameData frame;
    if (size <= 0 || at + size > AData.size() || !ParseMp3Frame(bytes + at, size, frame))
      return "frame " + std::to_string(index) + " cannot be read";
    if (frame.main_data_begin > unused)
      return "frame " + std::to_string(index) + " borrows " +
             std::to_string(frame.main_data_begin) + " bytes, " + std::to_string(unused) +
             " are left";
    unused = frame.area_bytes + frame.main_data_begin - frame.main_data_bytes;
    at += static_cast<size_t>(size);
  }
  return index > 0 ? std::string() : "no MP3 frames";
}
