// Joining the MP3 frames of a restarted encoder to those of an earlier run.
//
// An MP3 frame may begin its data in the unused bytes at the end of the frames before it (the
// bit reservoir: "main_data_begin" counts them back from the frame's side information). After
// a restart, the first frame the new encoder contributes looks for its first bytes in frames
// the old run made, where other bytes sit. The splice finds a frame boundary where the old
// frames leave enough of their bytes unused, and copies the new encoder's reservoir bytes into
// those unused bytes (nothing an old frame reads changes); the new frames from that boundary
// on then read exactly what their encoder wrote. Where no boundary is left that way the frames
// cannot be joined exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// What the side information of one MP3 frame says about its data.
struct TMp3FrameData {
  int data_offset = 0;      // where its data area starts (after header, CRC, side info)
  int main_data_begin = 0;  // bytes of its data lying in the frames before it
  int main_data_bytes = 0;  // bytes of its data in all
  int area_bytes = 0;       // bytes of its own data area
};

// The size in bytes of the frame whose 4-byte header is at AHeader; 0 when it is no MPEG-1,
// 2 or 2.5 layer III header.
int Mp3FrameBytes(const uint8_t* AHeader);

// Parses one whole frame (MPEG-1, 2 or 2.5 layer III); false when AData is no such frame.
bool ParseMp3Frame(const uint8_t* AData, size_t ASize, TMp3FrameData& AFrame);

struct TMp3Packet {
  int64_t pts = 0;
  std::vector<uint8_t> bytes;  // one frame
};

struct TMp3Splice {
  bool found = false;
  int64_t boundary = 0;  // time stamp of the first new frame used
  // Old frames at the end of the kept ones (time stamps before the boundary) whose unused
  // bytes took the new encoder's reservoir: they replace the old frames of their time stamps.
  std::vector<TMp3Packet> patched;
};

// AOld: the old run's frames in order, ending where it stopped (every frame's successor
// follows it directly); ANew: the new encoder's frames in order from its start. Both have the
// same frame duration ADuration and share the time stamps' grid. The boundary is the latest
// new frame's time stamp at or before ALatest, at least AWarmUp frames after the new encoder's
// first, that joins exactly.
TMp3Splice SpliceMp3(const std::vector<TMp3Packet>& AOld, const std::vector<TMp3Packet>& ANew,
                     int64_t ADuration, int64_t ALatest, int AWarmUp);
