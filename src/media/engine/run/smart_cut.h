// A copied picture stream cut at any picture (smart cut): the packets of the groups of pictures
// that lie wholly inside the part are copied as they are; the pictures of the others that lie
// inside (from the part's start to the next key frame, and after the last key frame inside the
// part where reordering keeps the end from being copied) are decoded and encoded again with the
// stream's own codec, profile, level, size and pixel format, as pictures the copied ones can
// follow. The part's time stamps start at 0 (the part's start).
//
// H.264: the encoded pictures carry their own parameter sets in band, under identifiers the
// stream's header does not use, so the copied packets keep theirs (from the container's header)
// and stay byte for byte the input's. H.265 and MPEG-4: the encoder's parameter sets take the
// identifiers of the stream's own, so the first copied packet after encoded pictures brings the
// stream's parameter sets (its header's) in front of it.
//
// Threads: the worker only (fed by the run's stream copy; its packets go into the output
// stream's way to the muxer as copied ones do).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/engine/run/run_control.h"

struct TInputStream;
class TOutputStream;
struct TRunCounters;

class TSmartCut {
public:
  // The pictures of AInput whose time lies in [AStart, AEnd) (microseconds of the run's time
  // line; AEnd INT64_MAX: to the end) into AOut, with AThreads codec threads.
  TSmartCut(TInputStream& AInput, TOutputStream& AOut, int64_t AStart, int64_t AEnd, int AThreads,
            TRunControl& AControl, TRunCounters& ACounters);
  ~TSmartCut();  // closes the codecs (under the codec lock)
  TSmartCut(const TSmartCut&) = delete;
  TSmartCut& operator=(const TSmartCut&) = delete;

  // Opens the decoder; returns the error text, empty on success.
  std::string Open();

  // A packet of the input stream (time stamps placed, in the stream's time base).
  void Packet(const AVPacket* APacket);
  // The input stream has ended (or the part): what is held is written, the encoder drained.
  void Finish();

  // How many pictures were copied and encoded (the log's summary).
  int CopiedPictures() const { return copied_; }
  int EncodedPictures() const { return encoded_; }

private:
  // The packets from one key frame to the next, in decoding order.
  struct TGroup {
    std::vector<AVPacket*> packets;
    int64_t key_pts = AV_NOPTS_VALUE;  // microseconds
    int64_t min_pts = INT64_MAX;
    int64_t max_pts = INT64_MIN;
    bool open = false;  // pictures after the key frame are shown before it (they refer back)
    bool unknown_times = false;  // some packet does not say when its picture shows
    void Clear();
  };

  int64_t PacketTime(const AVPacket* APacket) const;  // its presentation time, microseconds
  // The group held is complete: copied, encoded or passed by.
  void HandleGroup();
  // Writes APackets (of a group, in decoding order) as they are.
  void CopyPackets(const std::vector<const AVPacket*>& APackets);
  // Decodes AGroup (after APrevious, when its pictures refer back to it) and encodes the
  // pictures that lie inside the part, after those written and before ABefore (microseconds).
  void EncodeGroup(const TGroup& AGroup, const TGroup* APrevious, int64_t ABefore);
  void DecodePacket(const AVPacket* APacket);
  void EncodePicture(AVFrame* AFrame);
  // Opens the encoder of a run of encoded pictures; throws when it cannot be opened.
  void OpenEncoder();
  // Drains and closes the encoder of the run of encoded pictures, if one is open.
  void CloseEncoder();
  void WriteEncoded(AVPacket* APacket);
  // Writes APacket (of the stream's time base, shifted to the part) into the output stream.
  void Write(AVPacket* APacket, bool ACopied);

  TInputStream& input_;
  TOutputStream& out_;
  const int64_t start_;
  const int64_t end_;
  const int threads_;
  TRunControl& control_;
  TRunCounters& counters_;
  AVRational tb_;  // the input stream's
  AVCodecContext* dec_ = nullptr;
  AVCodecContext* enc_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  TGroup group_;
  TGroup previous_;                    // the group before, kept for an open group encoded after it
  bool previous_copied_ = false;       // the pictures written last were copied packets
  bool ended_ = false;                 // a group reached past the part's end
  bool headers_due_ = false;           // the next copied packet brings the stream's parameter sets
  int64_t written_to_ = INT64_MIN;     // the latest picture written, microseconds
  int64_t encode_before_ = INT64_MAX;  // the group encoded: its pictures from here are copied
  int64_t reorder_ = 0;                // key frame's presentation less decoding time, time base
  int64_t last_dts_ = AV_NOPTS_VALUE;
  int64_t encoder_shift_ = AV_NOPTS_VALUE;  // added to the open encoder's decoding times
  int nal_length_size_ = 0;   // H.264 / H.265 packets: bytes of each unit's length; 0: none
  int parameter_set_id_ = 0;  // H.264: the identifier the encoded pictures' sets take
  std::vector<uint8_t> parameter_sets_;  // H.265 / MPEG-4: the header's, as packet data
  int copied_ = 0;
  int encoded_ = 0;
};

// The H.264 parameter set identifiers (SPS and PPS) of an avcC header; false when it is none.
bool AvcParameterSetIds(const uint8_t* AData, int ASize, std::vector<int>& ASps,
                        std::vector<int>& APps);
// Units with start codes (Annex B) as units each after its length in ALengthSize bytes.
std::vector<uint8_t> AnnexBToLengthPrefixed(const uint8_t* AData, int ASize, int ALengthSize);
