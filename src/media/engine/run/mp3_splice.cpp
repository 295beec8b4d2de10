// MP3 frames of a restarted encoder joined to an earlier run's (see mp3_splice.h).
#include "media/engine/run/mp3_splice.h"

#include <algorithm>

namespace {

// Reads the side information bit by bit, most significant first.
class TBits {
public:
  TBits(const uint8_t* AData, size_t ASize) : data_(AData), size_(ASize) {}
  unsigned Get(int ACount) {
    unsigned v = 0;
    for (int i = 0; i < ACount; ++i, ++pos_) {
      const size_t byte = pos_ >> 3;
      const unsigned bit = byte < size_ ? (data_[byte] >> (7 - (pos_ & 7))) & 1u : 0u;
      v = v << 1 | bit;
    }
    return v;
  }
  bool Overrun() const { return pos_ > size_ * 8; }

private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// kbit/s by bit rate index: MPEG-1 layer III, then MPEG-2/2.5 layer III.
constexpr int kRates1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr int kRates2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr int kSampleRates[3] = {44100, 48000, 32000};

}  // namespace

int Mp3FrameBytes(const uint8_t* AHeader) {
  const uint32_t h = static_cast<uint32_t>(AHeader[0]) << 24 |
                     static_cast<uint32_t>(AHeader[1]) << 16 |
                     static_cast<uint32_t>(AHeader[2]) << 8 | AHeader[3];
  const unsigned version = h >> 19 & 3, layer = h >> 17 & 3, rate_index = h >> 12 & 15,
                 sr_index = h >> 10 & 3, padding = h >> 9 & 1;
  if ((h >> 21) != 0x7ff || version == 1 || layer != 1 || rate_index == 0 || rate_index == 15 ||
      sr_index == 3)
    return 0;
  const bool lsf = version != 3;
  const int sample_rate = kSampleRates[sr_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  const int kbps = (lsf ? kRates2 : kRates1)[rate_index];
  return (lsf ? 72 : 144) * kbps * 1000 / sample_rate + static_cast<int>(padding);
}

bool ParseMp3Frame(const uint8_t* AData, size_t ASize, TMp3FrameData& AFrame) {
  if (ASize < 4 || static_cast<size_t>(Mp3FrameBytes(AData)) != ASize)
    return false;
  const uint32_t h = static_cast<uint32_t>(AData[0]) << 24 | static_cast<uint32_t>(AData[1]) << 16 |
                     static_cast<uint32_t>(AData[2]) << 8 | AData[3];
  const bool lsf = (h >> 19 & 3) != 3;  // MPEG-2 or 2.5: one granule, shorter side info
  const unsigned mode = h >> 6 & 3;
  const int channels = mode == 3 ? 1 : 2;
  const int crc_bytes = (h >> 16 & 1) ? 0 : 2;
  const int side_bytes = lsf ? (channels == 1 ? 9 : 17) : (channels == 1 ? 17 : 32);
  AFrame.data_offset = 4 + crc_bytes + side_bytes;
  AFrame.area_bytes = static_cast<int>(ASize) - AFrame.data_offset;
  if (AFrame.area_bytes < 0)
    return false;

  TBits bits(AData + 4 + crc_bytes, static_cast<size_t>(side_bytes));
  AFrame.main_data_begin = static_cast<int>(bits.Get(lsf ? 8 : 9));
  bits.Get(lsf ? channels : (channels == 1 ? 5 : 3));  // private bits
  if (!lsf)
    bits.Get(4 * channels);  // scale factor selection
  int64_t data_bits = 0;
  for (int granule = 0; granule < (lsf ? 1 : 2); ++granule)
    for (int ch = 0; ch < channels; ++ch) {
      data_bits += bits.Get(12);        // part2_3_length
      bits.Get(9 + 8 + (lsf ? 9 : 4));  // big_values, global_gain, scalefac_compress
      bits.Get(1 + 22);                 // window switching and what depends on it
      bits.Get(lsf ? 2 : 3);            // (preflag,) scalefac_scale, count1table_select
    }
  if (bits.Overrun())
    return false;
  AFrame.main_data_bytes = static_cast<int>((data_bits + 7) / 8);
  return true;
}

TMp3Splice SpliceMp3(const std::vector<TMp3Packet>& AOld, const std::vector<TMp3Packet>& ANew,
                     int64_t ADuration, int64_t ALatest, int AWarmUp) {
  TMp3Splice out;
  std::vector<TMp3FrameData> old_data(AOld.size()), new_data(ANew.size());
  for (size_t i = 0; i < AOld.size(); ++i)
    if (!ParseMp3Frame(AOld[i].bytes.data(), AOld[i].bytes.size(), old_data[i]))
      return out;
  for (size_t i = 0; i < ANew.size(); ++i)
    if (!ParseMp3Frame(ANew[i].bytes.data(), ANew[i].bytes.size(), new_data[i]))
      return out;
  if (AOld.empty() || ADuration <= 0)
    return out;

  for (size_t b = ANew.size(); b-- > static_cast<size_t>(std::max(AWarmUp, 1));) {
    const int64_t boundary = ANew[b].pts;
    if (boundary > ALatest)
      continue;
    // The old frame just before the boundary.
    const auto prev = std::find_if(AOld.begin(), AOld.end(), [&](const TMp3Packet& APacket) {
      return APacket.pts == boundary - ADuration;
    });
    if (prev == AOld.end())
      continue;
    const size_t p = static_cast<size_t>(prev - AOld.begin());
    // Old bytes after the end of that frame's data, up to the boundary: nothing old reads them.
    const TMp3FrameData& last = old_data[p];
    const int unused = last.area_bytes + last.main_data_begin - last.main_data_bytes;
    const int wanted = new_data[b].main_data_begin;
    if (wanted > unused)
      continue;
    // The new encoder's reservoir: the last `wanted` bytes of its data areas before b.
    std::vector<uint8_t> reservoir;
    for (size_t i = b; i-- > 0 && static_cast<int>(reservoir.size()) < wanted;) {
      const uint8_t* area = ANew[i].bytes.data() + new_data[i].data_offset;
      reservoir.insert(reservoir.begin(), area, area + new_data[i].area_bytes);
    }
    if (static_cast<int>(reservoir.size()) < wanted)
      continue;
    reservoir.erase(reservoir.begin(), reservoir.end() - wanted);
    // Into the ends of the old data areas before the boundary, the last frame's first.
    std::vector<TMp3Packet> patched;
    int left = wanted;
    for (size_t i = p + 1; i-- > 0 && left > 0;) {
      if (i + 1 <= p && AOld[i].pts != AOld[i + 1].pts - ADuration)
        break;  // a gap: the old frames do not reach back far enough
      TMp3Packet frame = AOld[i];
      const int n = std::min(left, old_data[i].area_bytes);
      std::copy(reservoir.begin() + (left - n), reservoir.begin() + left, frame.bytes.end() - n);
      left -= n;
      patched.insert(patched.begin(), std::move(frame));
    }
    if (left > 0)
      continue;
    out.found = true;
    out.boundary = boundary;
    out.patched = std::move(patched);
    return out;
  }
  return out;
}
