// A made-up packet source for the tests of the muxer and the pieces: an output of two streams
// (raw grey pictures of 16×16 at 25 fps, mono 16-bit sound at 48 kHz in frames of 1024 samples)
// whose packets the container takes without parsing them, packets numbered in their payload,
// and ffprobe's list of the packets a written file holds.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "media/engine/engine_fixtures.h"

namespace stagetest {

constexpr int kVideo = 0, kSound = 1;
constexpr AVRational kPictureBase{1, 25};
constexpr int kSoundRate = 48000;
constexpr int kSoundFrame = 1024;
constexpr AVRational kSoundBase{1, kSoundRate};
constexpr int kPictureBytes = 16 * 16;        // one grey picture
constexpr int kSoundBytes = kSoundFrame * 2;  // one frame of mono 16-bit samples

// An output context of AFormat for APath with the two streams, their time bases set as the
// engine sets them before the header (no file opened). Null on failure (the test fails).
inline AVFormatContext* MakeOutput(const std::string& APath, bool AWithVideo = true,
                                   bool AWithSound = true, const char* AFormat = "nut") {
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, AFormat, APath.c_str()) < 0 || !oc) {
    ADD_FAILURE() << "no " << AFormat << " output context";
    return nullptr;
  }
  if (AWithVideo) {
    AVStream* st = avformat_new_stream(oc, nullptr);
    st->time_base = kPictureBase;
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_RAWVIDEO;
    par->width = 16;
    par->height = 16;
    par->format = AV_PIX_FMT_GRAY8;
    par->codec_tag = 0;
    st->avg_frame_rate = AVRational{25, 1};
  }
  if (AWithSound) {
    AVStream* st = avformat_new_stream(oc, nullptr);
    st->time_base = kSoundBase;
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_PCM_S16LE;
    par->sample_rate = kSoundRate;
    av_channel_layout_default(&par->ch_layout, 1);
    par->format = AV_SAMPLE_FMT_S16;
    par->bits_per_coded_sample = 16;
    par->block_align = 2;
    par->frame_size = kSoundFrame;
  }
  return oc;
}

// One packet of the made-up source: AIndex-th of its stream, its payload numbered.
struct TMadePacket {
  int stream = 0;
  int64_t index = 0;  // picture or sound frame number
  bool key = true;
  double Seconds() const {
    return stream == kVideo ? index / 25.0 : static_cast<double>(index) * kSoundFrame / kSoundRate;
  }
};

// The packet AMade in the time base ABase (the stream's own by default); its payload starts
// with the stream and the packet's number.
inline AVPacket* MakePacket(const TMadePacket& AMade, AVRational ABase = AVRational{0, 0}) {
  const bool video = AMade.stream == kVideo;
  const AVRational own = video ? kPictureBase : kSoundBase;
  const int64_t step = video ? 1 : kSoundFrame;
  const AVRational base = ABase.den ? ABase : own;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt || av_new_packet(pkt, video ? kPictureBytes : kSoundBytes) < 0) {
    ADD_FAILURE() << "out of memory";
    return pkt;
  }
  std::memset(pkt->data, 0x40 + AMade.stream, static_cast<size_t>(pkt->size));
  const int64_t tag = AMade.stream * 1000000 + AMade.index;
  std::memcpy(pkt->data, &tag, sizeof tag);
  pkt->pts = pkt->dts = av_rescale_q(AMade.index * step, own, base);
  pkt->duration = av_rescale_q(step, own, base);
  pkt->flags = AMade.key ? AV_PKT_FLAG_KEY : 0;
  return pkt;
}

// The source's packets in time order (a picture before a sound frame of the same time): the
// pictures of ASeconds (key frames at AKeys) and the sound frames that start within them.
inline std::vector<TMadePacket> MadeSource(double ASeconds, const std::set<int64_t>& AKeys,
                                           bool AWithVideo = true, bool AWithSound = true) {
  std::vector<TMadePacket> out;
  if (AWithVideo)
    for (int64_t i = 0; i < std::llround(ASeconds * 25); ++i)
      out.push_back({kVideo, i, AKeys.count(i) > 0});
  if (AWithSound)
    for (int64_t i = 0; static_cast<double>(i) * kSoundFrame < ASeconds * kSoundRate; ++i)
      out.push_back({kSound, i, true});
  std::stable_sort(out.begin(), out.end(), [](const TMadePacket& a, const TMadePacket& b) {
    return a.Seconds() < b.Seconds();
  });
  return out;
}

// A packet of a written file, as ffprobe lists it.
struct TProbedPacket {
  int stream = -1;
  double pts = 0, dts = 0;  // seconds
  int size = 0;
  // The packet's number in its stream, from its time.
  int64_t Index() const {
    return std::llround(stream == kVideo ? pts * 25 : pts * kSoundRate / kSoundFrame);
  }
};

// Every packet of APath in the file's order; AOk false when ffprobe cannot read it all.
inline std::vector<TProbedPacket> ProbePackets(const std::string& APath, bool& AOk) {
  int status = -1;
  const std::string text = enginetest::Run(
      "ffprobe -v error -show_entries packet=stream_index,pts_time,dts_time,"
      "size -of csv=p=0 " +
          enginetest::Quote(APath),
      &status);
  AOk = status == 0;
  std::vector<TProbedPacket> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ','))
      f.push_back(field);
    if (f.size() < 4) {
      AOk = false;  // an error line
      continue;
    }
    TProbedPacket p;
    p.stream = std::atoi(f[0].c_str());
    p.pts = std::atof(f[1].c_str());
    p.dts = std::atof(f[2].c_str());
    p.size = std::atoi(f[3].c_str());
    out.push_back(p);
  }
  return out;
}

// The packets of AStream among APackets.
inline std::vector<TProbedPacket> OfStream(const std::vector<TProbedPacket>& APackets,
                                           int AStream) {
  std::vector<TProbedPacket> out;
  for (const TProbedPacket& p : APackets)
    if (p.stream == AStream)
      out.push_back(p);
  return out;
}

// Checks that AStream's packets among APackets are its first ACount, each once, in order.
inline void ExpectWholeStream(const std::vector<TProbedPacket>& APackets, int AStream,
                              int64_t ACount) {
  const std::vector<TProbedPacket> mine = OfStream(APackets, AStream);
  EXPECT_EQ(static_cast<int64_t>(mine.size()), ACount) << "packets of stream " << AStream;
  for (size_t i = 0; i < mine.size(); ++i)
    if (mine[i].Index() != static_cast<int64_t>(i)) {
      ADD_FAILURE() << "stream " << AStream << ": packet " << i << " is number " << mine[i].Index();
      return;
    }
}

}  // namespace stagetest
