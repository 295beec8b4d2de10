// A row's output made to fit a size: the rates that fill the size from the duration, the
// sound's rate and the container's own bytes, the correction after an encode that missed, and
// the size a row's rates lead to before it is converted.
//
// Plain functions of numbers, no state: the run and the list's estimate column share them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One megabyte as the size column counts it.
inline constexpr int64_t kTargetMegabyte = 1048576;
// Where an encode must land: never above the target, at least this share of it where the input
// can fill it; the rates aim a little below the target so that the first encode usually lands
// between the two.
inline constexpr double kTargetLowestShare = 0.95;
inline constexpr double kTargetAimShare = 0.975;
// Encodes of a row to a target at most (the first one and two corrections).
inline constexpr int kTargetEncodes = 3;

// What a container adds to the streams' own bytes: its headers, and its index and packet
// headers, which grow with the packets (so with the duration).
struct TContainerOverhead {
  int64_t FixedBytes = 0;
  double BytesPerSecond = 0;
};
// The overhead of an output with the extension AExt (".mp4", ".mkv", ...); a container this
// does not know gets a generous one.
TContainerOverhead ContainerOverheadOf(const std::string& AExt);

struct TTargetRates {
  int VideoBitrate = -1;  // bit/s; -1 without pictures
  int AudioBitrate = -1;  // bit/s; -1 without sound
  bool Fits = true;       // false: even the lowest rates make more than the target
};

// The rates that fill ATargetBytes for an output of ADurationUs microseconds.
// With pictures: the sound keeps AAudioBitrate unless it would take more than a quarter of the
// size (then it takes the highest of AAudioRates that does, or the lowest of them), and the
// pictures get the rest, at most AMaxVideoBitrate (0: no limit).
// Without pictures: the highest of AAudioRates that fits (AAudioRates empty: AAudioBitrate).
// ADurationUs of zero or less: nothing fits.
TTargetRates TargetRates(int64_t ATargetBytes, int64_t ADurationUs, bool AHasVideo,
                         int AAudioBitrate, const std::vector<int>& AAudioRates,
                         int AMaxVideoBitrate, const TContainerOverhead& AOverhead);

// The pictures' rate of the next encode after one of AVideoBitrate made AActualBytes: scaled by
// what the pictures should take over what they took (the sound and the container's bytes,
// AOtherBytes, stay), aiming at kTargetAimShare of the target; at least 1000 bit/s, at most
// AMaxVideoBitrate (0: no limit).
// With an earlier encode at another rate (AEarlierBitrate > 0 made AEarlierBytes, the sound
// the same), the rate is read off the line through both instead (an encoder's size does not
// follow its rate in proportion at a few dozen kbit/s), within half and twice AVideoBitrate.
int CorrectedVideoBitrate(int AVideoBitrate, int64_t ATargetBytes, int64_t AActualBytes,
                          int64_t AOtherBytes, int AMaxVideoBitrate, int AEarlierBitrate = 0,
                          int64_t AEarlierBytes = 0);

// The sound's rate for the next encode after one whose pictures took only AVideoBytes, less
// than their share (a still picture): the highest of AAudioRates (empty: any rate) up to
// ACeiling (the row's own choice) that fits beside them in kTargetLowestShare of the target;
// ACurrent when none is higher.
int RaisedAudioBitrate(int64_t ATargetBytes, int64_t ADurationUs, int64_t AVideoBytes, int ACurrent,
                       int ACeiling, const std::vector<int>& AAudioRates,
                       const TContainerOverhead& AOverhead);

// The bytes of the sound and the container in an output of ADurationUs: what the pictures'
// rate does not decide.
int64_t NonVideoBytes(int64_t ADurationUs, int AAudioBitrate, const TContainerOverhead& AOverhead);

// The size of an output of ADurationUs at these rates (-1 or less: no such stream); -1 when
// the duration is unknown.
int64_t EstimatedBytes(int64_t ADurationUs, int AVideoBitrate, int AAudioBitrate,
                       const TContainerOverhead& AOverhead);

// Whether the encoder runs two passes for a target (x264, x265, libvpx VP9).
bool TwoPassEncoder(const std::string& AVideoCodec);

// The rates ("128 kbps", "7.4 kbps") of a bitrate list, in bit/s, in list order; entries that
// are no rate are left out.
std::vector<int> RatesOfList(const std::vector<std::string>& ATexts);

// "约 12.3MB" (under 10 MB "约 1.23MB"): an estimated size as the list shows it.
std::string EstimateText(int64_t ABytes);
