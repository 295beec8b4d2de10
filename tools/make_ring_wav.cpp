// Writes the completion sound: a short two-note chime, 16-bit mono PCM at 22050 Hz.
// Usage: make_ring_wav OUT.wav
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Little-endian as RIFF requires: low byte first, so 0x1234 is written as 0x34, 0x12.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(v & 0xff);
  out.push_back(v >> 8);
}
// Low half first, keeping 32-bit fields little-endian.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_ring_wav OUT.wav\n");
    return 2;
  }
  const int rate = 22050;
  const double notes[] = {880.0, 1318.5};  // A5, E6
  const double noteSeconds = 0.35;
  std::vector<int16_t> samples;
  // Each note gives int(22050 * 0.35) = 7717 samples, 15434 in all, so dataBytes is 30868.
  for (double f : notes)
    for (int i = 0; i < static_cast<int>(rate * noteSeconds); ++i) {
      const double t = static_cast<double>(i) / rate;
      // Decays as e^-6t and rises linearly over the first 5 ms (t * 200 reaches 1 at t = 0.005),
      // so a note does not start at full level; the peak of 12000 stays inside int16_t.
      const double envelope = std::exp(-6.0 * t) * std::min(1.0, t * 200.0);
      samples.push_back(static_cast<int16_t>(12000.0 * envelope * std::sin(2 * M_PI * f * t)));
    }
  std::vector<uint8_t> out;
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  for (char c : {'R', 'I', 'F', 'F'})
    out.push_back(c);
  // Counts every byte after this field: 36 header bytes from WAVE through the data size, plus the
  // samples.
  Put32(out, 36 + dataBytes);
  for (char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '})
    out.push_back(c);
  Put32(out, 16);
  Put16(out, 1);  // PCM
  Put16(out, 1);  // mono
  Put32(out, rate);
  Put32(out, rate * 2);  // bytes per second
  Put16(out, 2);         // block align
  Put16(out, 16);        // bits per sample
  for (char c : {'d', 'a', 't', 'a'})
    out.push_back(c);
  Put32(out, dataBytes);
  for (int16_t s : samples)
    Put16(out, static_cast<uint16_t>(s));
  FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size()) {
    std::fprintf(stderr, "make_ring_wav: cannot write %s\n", argv[1]);
    return 1;
  }
  return std::fclose(f) == 0 ? 0 : 1;
}
