// Joining a restarted MP3 encoder's frames to an earlier run's: the ffmpeg tool encodes a sound
// whole and again from a later frame (as a continuing conversion restarts its encoder); the
// joined frames must leave every frame the bytes it borrows, decode without an error, play the
// old frames before the boundary and the new ones after it exactly, and not click between.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixtures.h"
#include "media/engine/run/mp3_splice.h"

namespace {

// Output of a shell command (stdout and stderr).
std::string Capture(const std::string& ACommand) { return enginetest::Run(ACommand); }

std::vector<uint8_t> ReadAll(const std::string& AName) {
  std::ifstream in(AName, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The frames of a file that holds nothing but frames, time stamps in frames.
std::vector<TMp3Packet> Frames(const std::string& AName) {
  const std::vector<uint8_t> data = ReadAll(AName);
  std::vector<TMp3Packet> out;
  for (size_t at = 0; at + 4 <= data.size();) {
    const int size = Mp3FrameBytes(data.data() + at);
    if (size <= 0 || at + static_cast<size_t>(size) > data.size())
      break;
    out.push_back({static_cast<int64_t>(out.size()),
                   std::vector<uint8_t>(data.begin() + at, data.begin() + at + size)});
    at += static_cast<size_t>(size);
  }
  return out;
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& ABytes) {
  std::vector<int16_t> out(ABytes.size() / 2);
  std::memcpy(out.data(), ABytes.data(), out.size() * 2);
  return out;
}

// Each frame finds the bytes it borrows unused by the frames before it.
bool ReservoirHolds(const std::vector<TMp3Packet>& AFrames, std::string& AWhere) {
  int unused = 0;
  for (size_t i = 0; i < AFrames.size(); ++i) {
    TMp3FrameData d;
    if (!ParseMp3Frame(AFrames[i].bytes.data(), AFrames[i].bytes.size(), d)) {
      AWhere = "frame " + std::to_string(i) + " unreadable";
      return false;
    }
    if (d.main_data_begin > unused) {
      AWhere = "frame " + std::to_string(i) + " borrows " + std::to_string(d.main_data_begin) +
               " of " + std::to_string(unused);
      return false;
    }
    unused = d.area_bytes + d.main_data_begin - d.main_data_bytes;
  }
  return true;
}

struct TCase {
  const char* name;
  const char* source;  // lavfi
  const char* codec;   // ffmpeg tool's encoder options
  int samples;         // per frame
};

class Mp3Splice : public ::testing::TestWithParam<TCase> {
protected:
  // Encodes the case's sound from frame AFrom on into AName (frames only); "" on success.
  std::string Encode(const TCase& ACase, int AFrom, const std::string& AName) const {
    return Capture("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i '" +
                   std::string(ACase.source) +
                   "' -af atrim=start_sample=" + std::to_string(AFrom * ACase.samples) + " " +
                   ACase.codec + " -write_xing 0 -id3v2_version 0 -f mp3 " + dir_ + "/" + AName);
  }
  TempDir temp_;
  const std::string dir_ = temp_.Path();
};

TEST_P(Mp3Splice, JoinedFramesDecodeLikeTheWholeEncoding) {
  const TCase& c = GetParam();
  constexpr int kRestart = 200;  // the new encoder's first frame
  ASSERT_EQ(Encode(c, 0, "whole.mp3"), "");
  ASSERT_EQ(Encode(c, kRestart, "part.mp3"), "");
  const std::vector<TMp3Packet> whole = Frames(dir_ + "/whole.mp3");
  std::vector<TMp3Packet> fresh = Frames(dir_ + "/part.mp3");
  ASSERT_GT(whole.size(), 400u);
  for (TMp3Packet& f : fresh)
    f.pts += kRestart;

  for (int mark : {kRestart + 15, kRestart + 24}) {
    SCOPED_TRACE("continuing at frame " + std::to_string(mark));
    const std::vector<TMp3Packet> old(whole.begin(), whole.begin() + mark);
    const TMp3Splice joined = SpliceMp3(old, fresh, 1, mark, 4);
    ASSERT_TRUE(joined.found);
    EXPECT_LE(joined.boundary, mark);
    EXPECT_GE(joined.boundary, kRestart + 4);
    for (const TMp3Packet& p : joined.patched)
      EXPECT_LT(p.pts, joined.boundary);

    std::vector<TMp3Packet> out(old.begin(), old.begin() + joined.boundary);
    for (const TMp3Packet& p : joined.patched)
      out[static_cast<size_t>(p.pts)] = p;
    for (const TMp3Packet& p : fresh)
      if (p.pts >= joined.boundary)
        out.push_back(p);
    ASSERT_EQ(out.size(), whole.size());
    std::string where;
    EXPECT_TRUE(ReservoirHolds(out, where)) << where;

    {
      std::ofstream file(dir_ + "/joined.mp3", std::ios::binary | std::ios::trunc);
      for (const TMp3Packet& p : out)
        file.write(reinterpret_cast<const char*>(p.bytes.data()),
                   static_cast<std::streamsize>(p.bytes.size()));
    }
    for (const char* name : {"joined", "whole", "part"})
      EXPECT_EQ(Capture("ffmpeg -nostdin -v error -i " + dir_ + "/" + name + ".mp3 -f s16le -y " +
                        dir_ + "/" + name + ".raw"),
                "");
    const std::vector<int16_t> a = Samples(ReadAll(dir_ + "/whole.raw"));
    const std::vector<int16_t> b = Samples(ReadAll(dir_ + "/joined.raw"));
    const std::vector<int16_t> p = Samples(ReadAll(dir_ + "/part.raw"));
    ASSERT_EQ(a.size(), b.size());
    // The old run's sound up to a frame before the boundary, the new encoder's from two frames
    // after it, exactly (a frame decodes from its own bytes, those it borrows and what the
    // decoder keeps of the frame before it, which for one-granule frames reaches one frame
    // further); in between no click.
    const size_t channels = c.samples == 1152 ? 2 : 1;
    const size_t frame = static_cast<size_t>(c.samples) * channels;
    const size_t join = static_cast<size_t>(joined.boundary) * frame;
    const size_t restart = static_cast<size_t>(kRestart) * frame;
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + static_cast<long>(join - frame), b.begin()));
    ASSERT_EQ(p.size() + restart, b.size());
    EXPECT_TRUE(std::equal(b.begin() + static_cast<long>(join + 2 * frame), b.end(),
                           p.begin() + static_cast<long>(join + 2 * frame - restart)));
    int peak_around = 0, peak_joined = 0;
    for (size_t i = join - frame; i < join + 2 * frame; ++i) {
      peak_around = std::max({peak_around, std::abs(static_cast<int>(a[i])),
                              std::abs(static_cast<int>(p[i - restart]))});
      peak_joined = std::max(peak_joined, std::abs(static_cast<int>(b[i])));
    }
    EXPECT_LE(peak_joined, peak_around * 11 / 10 + 64);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sounds, Mp3Splice,
    ::testing::Values(
        TCase{"stereo128k",
              "aevalsrc=0.3*sin(2*PI*440*t)*sin(2*PI*0.7*t)+0.1*sin(2*PI*3000*t)+0.05*random(0):"
              "s=44100:d=12,aformat=channel_layouts=stereo",
              "-c:a libmp3lame -b:a 128k", 1152},
        TCase{"stereo64kNoise",
              "anoisesrc=d=12:c=pink:a=0.4:r=44100:seed=7,aformat=channel_layouts=stereo",
              "-c:a libmp3lame -b:a 64k", 1152},
        TCase{"stereo320k",
              "anoisesrc=d=12:c=white:a=0.3:r=48000:seed=9,aformat=channel_layouts=stereo",
              "-c:a libmp3lame -b:a 320k", 1152},
        TCase{"mono22kLowRate",
              "aevalsrc=0.4*sin(2*PI*330*t)+0.05*random(0):s=22050:d=20,"
              "aformat=channel_layouts=mono",
              "-c:a libmp3lame -b:a 32k", 576}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

TEST(Mp3SpliceLimits, NoBoundaryWithoutOldFramesToTakeTheBorrowedBytes) {
  // Old frames that are not MP3 at all, and too few old frames, leave nothing to join.
  const std::vector<TMp3Packet> noise = {{0, std::vector<uint8_t>(417, 0x55)}};
  EXPECT_FALSE(SpliceMp3(noise, noise, 1, 0, 0).found);
  TMp3FrameData d;
  EXPECT_FALSE(ParseMp3Frame(noise[0].bytes.data(), noise[0].bytes.size(), d));
  EXPECT_FALSE(SpliceMp3({}, {}, 1, 10, 4).found);
}

}  // namespace
