// Packets written into a piece come back exactly as the encoders made them (every time stamp,
// flag, duration and side datum, in order, streams interleaved), and a piece cut short or
// overwritten reads as damaged, never as other packets.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

#include "engine_fixtures.h"
#include "media/engine/run/piece_file.h"

namespace {

struct TRecord {
  int stream;
  int flags;
  int64_t pts, dts, duration;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> side;  // one datum of AV_PKT_DATA_SKIP_SAMPLES when not empty
};

// Sound frames, pictures in coding order (dts before pts, a B-picture), packets without time
// stamps, flags beyond the key flag, durations that change, side data and a large time stamp.
const std::vector<TRecord> kRecords = {
    {1, AV_PKT_FLAG_KEY, -1105, -1105, 1152, std::vector<uint8_t>(417, 1), {0x51, 4, 0, 0}},
    {0, AV_PKT_FLAG_KEY, 0, -2, 1, std::vector<uint8_t>(30000, 2), {}},
    {1, AV_PKT_FLAG_KEY, 47, 47, 1152, std::vector<uint8_t>(418, 3), {}},
    {0, 0, 3, -1, 1, std::vector<uint8_t>(900, 4), {}},
    {0, 0, 1, 0, 1, std::vector<uint8_t>(200, 5), {}},
    {1, AV_PKT_FLAG_KEY, 1199, 1199, 1152, std::vector<uint8_t>(417, 6), {}},
    {0, AV_PKT_FLAG_DISCARD, 2, 1, 1, std::vector<uint8_t>(10, 7), {}},
    {2, AV_PKT_FLAG_KEY | AV_PKT_FLAG_CORRUPT, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0, {8, 8}, {}},
    {2, 0, AV_NOPTS_VALUE, 90000, 0, {9}, {}},
    {1, AV_PKT_FLAG_KEY, 2351, 2351, 700, std::vector<uint8_t>(417, 10), {1, 2, 3, 4, 5, 6}},
    {3, AV_PKT_FLAG_KEY, int64_t{1} << 50, (int64_t{1} << 50) - 7, 0, {}, {}},
};

class PieceRecords : public ::testing::Test {
protected:
  void WriteAll() {
    TPieceOut out;
    out.Open(name_);
    AVPacket* pkt = av_packet_alloc();
    for (const TRecord& r : kRecords) {
      ASSERT_EQ(av_new_packet(pkt, static_cast<int>(r.bytes.size())), 0);
      std::copy(r.bytes.begin(), r.bytes.end(), pkt->data);
      if (!r.side.empty()) {
        uint8_t* sd = av_packet_new_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, r.side.size());
        ASSERT_NE(sd, nullptr);
        std::copy(r.side.begin(), r.side.end(), sd);
      }
      pkt->flags = r.flags;
      pkt->pts = r.pts;
      pkt->dts = r.dts;
      pkt->duration = r.duration;
      out.Write(r.stream, *pkt);
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    out.Close();
    EXPECT_EQ(out.Packets(), static_cast<int64_t>(kRecords.size()));
    int64_t size = 0;
    uint32_t crc = 0;
    ASSERT_TRUE(FileSizeAndCrc(name_, size, crc));
    EXPECT_EQ(size, out.Size());
    EXPECT_EQ(crc, out.Crc());
  }
  TempDir dir_;
  const std::string name_ = dir_ / "piece-000000.vpc";
};

TEST_F(PieceRecords, ComeBackAsWritten) {
  WriteAll();
  TPieceIn in;
  ASSERT_TRUE(in.Open(name_));
  AVPacket* pkt = av_packet_alloc();
  int stream = -1;
  for (size_t i = 0; i < kRecords.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    const TRecord& r = kRecords[i];
    ASSERT_EQ(in.Next(stream, pkt), 1);
    EXPECT_EQ(stream, r.stream);
    EXPECT_EQ(pkt->flags, r.flags);
    EXPECT_EQ(pkt->pts, r.pts);
    EXPECT_EQ(pkt->dts, r.dts);
    EXPECT_EQ(pkt->duration, r.duration);
    EXPECT_EQ(std::vector<uint8_t>(pkt->data, pkt->data + pkt->size), r.bytes);
    ASSERT_EQ(pkt->side_data_elems, r.side.empty() ? 0 : 1);
    if (!r.side.empty()) {
      EXPECT_EQ(pkt->side_data[0].type, AV_PKT_DATA_SKIP_SAMPLES);
      EXPECT_EQ(std::vector<uint8_t>(pkt->side_data[0].data,
                                     pkt->side_data[0].data + pkt->side_data[0].size),
                r.side);
    }
  }
  EXPECT_EQ(in.Next(stream, pkt), 0);
  av_packet_free(&pkt);
}

TEST_F(PieceRecords, SmallPacketsCarryAFewBytesOfRecord) {
  // An MP3 stream's frames: 417 bytes each, one after another, all alike.
  TPieceOut out;
  out.Open(name_);
  AVPacket* pkt = av_packet_alloc();
  constexpr int kFrames = 1000;
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(av_new_packet(pkt, 417), 0);
    pkt->flags = AV_PKT_FLAG_KEY;
    pkt->pts = pkt->dts = -1105 + 1152LL * i;
    pkt->duration = 1152;
    out.Write(1, *pkt);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  out.Close();
  EXPECT_LE(out.Size(), 8 + kFrames * (417 + 5) + 16);
}

TEST_F(PieceRecords, APieceCutShortOrOverwrittenReadsAsDamaged) {
  WriteAll();
  const auto whole = std::filesystem::file_size(name_);
  struct TDamage {
    const char* what;
    std::uintmax_t keep;  // bytes kept
    long poke_at;         // -1: none; else a byte set to 0xff there
  };
  const TDamage damages[] = {
      {"cut inside the first record's payload", 300, -1},
      {"cut inside a record head", 8 + 1, -1},
      {"cut inside the last record", whole - 2, -1},
      {"a record head overwritten", whole, 8},
  };
  for (const TDamage& d : damages) {
    SCOPED_TRACE(d.what);
    WriteAll();
    std::filesystem::resize_file(name_, d.keep);
    if (d.poke_at >= 0) {
      FILE* f = std::fopen(name_.c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      std::fseek(f, d.poke_at, SEEK_SET);
      std::fputc(0xff, f);
      std::fclose(f);
    }
    TPieceIn in;
    ASSERT_TRUE(in.Open(name_));
    AVPacket* pkt = av_packet_alloc();
    int stream = 0, ret = 0;
    size_t read = 0;
    while ((ret = in.Next(stream, pkt)) > 0)
      ++read;
    EXPECT_EQ(ret, -1);
    EXPECT_LT(read, kRecords.size());
    av_packet_free(&pkt);
  }
}

}  // namespace
