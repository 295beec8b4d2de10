/*
 * Cuts a copied H.264, H.265 or other picture stream exactly at the part's start and end times.
 * Packets are gathered into groups that each begin at a key frame. A group wholly inside the part
 * is copied. A group that holds the start is decoded and its pictures from the start on are
 * re-encoded. A group that holds the end is copied up to the end only when no earlier picture
 * follows a later one; otherwise it is re-encoded. Call Open first, then Packet for each packet in
 * decoding order, then Finish. written_to_ and last_dts_ keep the times of copied and encoded
 * pictures increasing.
 */
#include "media/engine/run/smart_cut.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavutil/opt.h>
}

#include "media/engine/options_values.h"
#include "media/engine/run/demuxer.h"
#include "media/engine/run/output_stream.h"
#include "media/engine/run/progress.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/logger.h"

namespace {

// Group times, start_ and end_ are compared in microseconds.
constexpr AVRational kMicros{1, AV_TIME_BASE};

// Reads Exp-Golomb coded numbers from the start of a parameter set.
class TBitReader {
public:
  // Reads bits with the most significant bit first; reading past the end throws out_of_range,
  // which AvcParameterSetIds turns into false.
  TBitReader(const uint8_t* AData, int ASize) : data_(AData), size_(ASize) {}
  int Bit() {
    if (pos_ >= size_ * 8)
      throw std::out_of_range("parameter set");
    const int bit = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return bit;
  }
  // Counts the zeros before the first 1, then reads that many bits after it. For example, 00111
  // gives two zeros, then 11, so the value is binary 111 minus 1, which is 6.
  unsigned Ue() {
    int zeros = 0;
    while (Bit() == 0)
      if (++zeros > 31)
        throw std::out_of_range("parameter set");
    unsigned value = 1;
    for (int i = 0; i < zeros; ++i)
      value = (value << 1) | static_cast<unsigned>(Bit());
    return value - 1;
  }
  // Not bounds-checked here; the next Bit throws if the position is past the end.
  void Skip(int ABits) { pos_ += ABits; }

private:
  const uint8_t* data_;
  int size_;
  int pos_ = 0;
};

const char* X264Profile(int AProfile) {
  // With the constrained flag masked off, constrained baseline maps to "baseline". An unknown
  // profile gives null, and then no profile option is set.
  switch (AProfile & ~FF_PROFILE_H264_CONSTRAINED) {
    case FF_PROFILE_H264_BASELINE: return "baseline";
    case FF_PROFILE_H264_MAIN: return "main";
    case FF_PROFILE_H264_HIGH: return "high";
    case FF_PROFILE_H264_HIGH_10: return "high10";
    case FF_PROFILE_H264_HIGH_422: return "high422";
    case FF_PROFILE_H264_HIGH_444_PREDICTIVE: return "high444";
    default: return nullptr;
  }
}

}  // namespace

// Collects the parameter set identifiers from an avcC record, whose first byte must be 1. Byte 5's
// low five bits give the count of sequence sets, and a single byte after them gives the count of
// picture sets. Each unit has a two-byte length; its header byte is skipped. A sequence set's
// identifier comes after 24 bits, while a picture set's is the first number. Returns false on a
// truncated or malformed record, possibly after some identifiers were already appended.
bool AvcParameterSetIds(const uint8_t* AData, int ASize, std::vector<int>& ASps,
                        std::vector<int>& APps) {
  if (!AData || ASize < 7 || AData[0] != 1)
    return false;
  try {
    int pos = 5;
    for (int pass = 0; pass < 2; ++pass) {
      if (pos >= ASize)
        return false;
      const int count = pass == 0 ? AData[pos] & 0x1f : AData[pos];
      ++pos;
      for (int i = 0; i < count; ++i) {
        if (pos + 2 > ASize)
          return false;
        const int length = (AData[pos] << 8) | AData[pos + 1];
        pos += 2;
        // A unit needs at least its header byte plus one byte for an identifier.
        if (length < 2 || pos + length > ASize)
          return false;
        TBitReader bits(AData + pos + 1, length - 1);
        if (pass == 0) {
          bits.Skip(24);  // profile, constraints, level
          ASps.push_back(static_cast<int>(bits.Ue()));
        } else {
          APps.push_back(static_cast<int>(bits.Ue()));
        }
        pos += length;
      }
    }
  } catch (const std::out_of_range&) {
    return false;
  }
  return true;
}

// Rewrites start-code-separated units as length-prefixed ones, with big-endian lengths of
// ALengthSize bytes. For example, 00 00 00 01 65 AA 00 00 01 41 BB with size 4 gives 00 00 00 02
// 65 AA 00 00 00 02 41 BB. Bytes before the first start code are dropped. Data with no start code
// is returned unchanged.
std::vector<uint8_t> AnnexBToLengthPrefixed(const uint8_t* AData, int ASize, int ALengthSize) {
  std::vector<uint8_t> out;
  // The start of each unit (after its start code).
  std::vector<std::pair<int, int>> units;
  int i = 0;
  int begin = -1;
  while (i + 2 < ASize) {
    if (AData[i] == 0 && AData[i + 1] == 0 && AData[i + 2] == 1) {
      if (begin >= 0) {
        int end = i;
        // Trailing zeros are trimmed from each unit, so the extra zero of a four-byte start code
        // is not counted in the previous unit.
        while (end > begin && AData[end - 1] == 0)
          --end;  // the zero before a four-byte start code
        units.emplace_back(begin, end);
      }
      i += 3;
      begin = i;
      continue;
    }
    ++i;
  }
  if (begin < 0)
    return std::vector<uint8_t>(AData, AData + ASize);  // length-prefixed already
  units.emplace_back(begin, ASize);
  for (const auto& [from, to] : units) {
    const int length = to - from;
    if (length <= 0)
      continue;
    for (int b = ALengthSize - 1; b >= 0; --b)
      out.push_back(static_cast<uint8_t>((length >> (8 * b)) & 0xff));
    out.insert(out.end(), AData + from, AData + to);
  }
  return out;
}

void TSmartCut::TGroup::Clear() {
  for (AVPacket*& p : packets)
    av_packet_free(&p);
  packets.clear();
  key_pts = AV_NOPTS_VALUE;
  // The opposite extremes let the first known time set both the minimum and the maximum.
  min_pts = INT64_MAX;
  max_pts = INT64_MIN;
  open = false;
  unknown_times = false;
}

TSmartCut::TSmartCut(TInputStream& AInput, TOutputStream& AOut, int64_t AStart, int64_t AEnd,
                     int AThreads, TRunControl& AControl, TRunCounters& ACounters)
    : input_(AInput),
      out_(AOut),
      start_(AStart),
      end_(AEnd),
      threads_(AThreads),
      control_(AControl),
      counters_(ACounters),
      tb_(AInput.st->time_base) {
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  // Both are freed when either allocation fails.
  if (!frame_ || !packet_) {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    throw std::runtime_error("Out of memory");
  }
}

TSmartCut::~TSmartCut() {
  group_.Clear();
  previous_.Clear();
  if (dec_ || enc_) {
    // Codec contexts are opened and freed under the same CodecLock.
    std::lock_guard lock(CodecLock());
    avcodec_free_context(&dec_);
    avcodec_free_context(&enc_);
  }
  av_frame_free(&frame_);
  av_packet_free(&packet_);
}

// Returns the error text when the decoder is missing or fails to open, and an empty string on
// success. On success it also records what the encoded pictures need: the NAL length size, a free
// parameter set identifier for H.264, the header's parameter sets for the rest, and the reorder
// delay.
std::string TSmartCut::Open() {
  const AVCodecParameters* par = input_.st->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec)
    return FormatText("Decoder (codec id %d) not found for input stream #%d.%d (Video)",
                      par->codec_id, input_.file_index, input_.index);
  dec_ = avcodec_alloc_context3(codec);
  if (!dec_)
    throw std::runtime_error("Out of memory");
  avcodec_parameters_to_context(dec_, par);
  dec_->pkt_timebase = tb_;
  dec_->thread_count = threads_;
  int ret;
  {
    std::lock_guard lock(CodecLock());
    ret = avcodec_open2(dec_, codec, nullptr);
  }
  if (ret < 0)
    return FormatText("Error while opening decoder for input stream #%d.%d (Video)",
                      input_.file_index, input_.index);

  if (par->codec_id == AV_CODEC_ID_H264) {
    // The low two bits of byte 4 give the length-field size minus one.
    nal_length_size_ = (par->extradata[4] & 3) + 1;
    std::vector<int> sps, pps;
    AvcParameterSetIds(par->extradata, par->extradata_size, sps, pps);
    // The encoded pictures' sets take an identifier the header's sets leave free, from the top.
    parameter_set_id_ = 31;
    // Takes the highest identifier at or below 31 that the header uses for neither sequence nor
    // picture sets. With sets 0 and 0 it is 31; it stops at 0 even if 0 is taken.
    while (parameter_set_id_ > 0 && (std::count(sps.begin(), sps.end(), parameter_set_id_) ||
                                     std::count(pps.begin(), pps.end(), parameter_set_id_)))
      --parameter_set_id_;
  } else if (par->codec_id == AV_CODEC_ID_HEVC) {
    const uint8_t* d = par->extradata;
    const int size = par->extradata_size;
    // Byte 21 carries the length size and byte 22 the array count. From byte 23, each array has
    // three bytes, the last two being its unit count. Each unit is rewritten with a prefix of
    // nal_length_size_ bytes.
    nal_length_size_ = (d[21] & 3) + 1;
    int pos = 23;
    for (int a = 0; a < d[22] && pos + 3 <= size; ++a) {
      const int count = (d[pos + 1] << 8) | d[pos + 2];
      pos += 3;
      for (int n = 0; n < count && pos + 2 <= size; ++n) {
        const int length = (d[pos] << 8) | d[pos + 1];
        pos += 2;
        if (pos + length > size)
          break;
        for (int b = nal_length_size_ - 1; b >= 0; --b)
          parameter_sets_.push_back(static_cast<uint8_t>((length >> (8 * b)) & 0xff));
        parameter_sets_.insert(parameter_sets_.end(), d + pos, d + pos + length);
        pos += length;
      }
    }
  } else {
    // For other codecs the header is stored as it is and placed in front of the next copied packet
    // after encoded pictures.
    parameter_sets_.assign(par->extradata, par->extradata + par->extradata_size);
  }
  // What the decoder holds back: the key frame's presentation lies this far after its decoding.
  const AVRational fps =
      input_.st->avg_frame_rate.num ? input_.st->avg_frame_rate : input_.st->r_frame_rate;
  if (par->video_delay > 0 && fps.num > 0 && fps.den > 0)
    reorder_ = av_rescale_q(par->video_delay, av_inv_q(fps), tb_);
  return {};
}

int64_t TSmartCut::PacketTime(const AVPacket* APacket) const {
  // Falls back to dts when pts is missing, and gives AV_NOPTS_VALUE only when both are missing.
  const int64_t stamp = APacket->pts != AV_NOPTS_VALUE ? APacket->pts : APacket->dts;
  return stamp == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(stamp, tb_, kMicros);
}

void TSmartCut::Packet(const AVPacket* APacket) {
  if (ended_)
    return;
  const bool key = APacket->flags & AV_PKT_FLAG_KEY;
  if (group_.packets.empty() && !key)
    return;  // before the first key frame: nothing can decode it
  // A key frame closes the current group before it starts the next one, so HandleGroup always sees
  // a whole group.
  if (key && !group_.packets.empty())
    HandleGroup();
  if (ended_)
    return;
  AVPacket* copy = av_packet_clone(APacket);
  if (!copy)
    throw std::runtime_error("Out of memory");
  group_.packets.push_back(copy);
  const int64_t t = PacketTime(APacket);
  if (key && group_.packets.size() == 1) {
    group_.key_pts = t;
    if (APacket->pts != AV_NOPTS_VALUE && APacket->dts != AV_NOPTS_VALUE &&
        APacket->pts >= APacket->dts)
      reorder_ = APacket->pts - APacket->dts;
  }
  if (APacket->pts == AV_NOPTS_VALUE)
    group_.unknown_times = true;
  if (t != AV_NOPTS_VALUE) {
    group_.min_pts = std::min(group_.min_pts, t);
    group_.max_pts = std::max(group_.max_pts, t);
    // A picture shown before its group's key frame marks the group as open: it may refer back to
    // the previous group.
    if (group_.key_pts != AV_NOPTS_VALUE && t < group_.key_pts)
      group_.open = true;
  }
}

void TSmartCut::Finish() {
  // The last group never meets a following key frame, so it is handled here. CloseEncoder then
  // writes the encoder's held-back packets.
  if (!group_.packets.empty())
    HandleGroup();
  CloseEncoder();
  group_.Clear();
  previous_.Clear();
  if (control_.Task().Verbose() >= 0)
    LoggerInstance().LogFmt(&control_.Task(), llVerbose,
                            "Stream #%d.%d cut at its pictures: %d packets copied, %d pictures "
                            "encoded",
                            input_.file_index, input_.index, copied_, encoded_);
}

void TSmartCut::HandleGroup() {
  TGroup& g = group_;
  // A group wholly before the start, or any group once the end is reached, only replaces
  // previous_, so a following open group can still decode from it.
  if (ended_ || (g.max_pts < start_ && !g.unknown_times)) {
    // Before the part: kept while the next group may refer back to it.
    previous_.Clear();
    std::swap(previous_, group_);
    return;
  }
  if (g.min_pts >= end_ && !g.unknown_times) {
    ended_ = true;
    g.Clear();
    return;
  }
  // With unknown times or a key frame before the start, the whole group is decoded, together with
  // the previous group when it is open; EncodePicture keeps only pictures in [start_, end_).
  if (g.unknown_times || g.key_pts < start_) {
    // The start lies inside (or where the pictures show is not known): all encoded.
    EncodeGroup(g, g.open ? &previous_ : nullptr, INT64_MAX);
  } else {
    // From its key frame on the group is copied. Pictures shown before the key frame that
    // refer back to a group not copied are encoded instead (decoded with that group).
    const bool leading_encoded = g.open && !previous_copied_;
    std::vector<const AVPacket*> copied;
    for (const AVPacket* p : g.packets)
      if (!leading_encoded || PacketTime(p) >= g.key_pts)
        copied.push_back(p);
    // The end lies inside: the pictures before it are copied when they come first in decoding
    // order (none of them refers to a later one), else all encoded.
    size_t count = 0;
    // For example, times 0, 40, 80 with end 60 give count 2, and the rest is at or after the end,
    // so the first two are copied. Times 0, 80, 40 give count 1, but 40 follows, so the whole
    // group is encoded.
    while (count < copied.size() && PacketTime(copied[count]) < end_)
      ++count;
    bool prefix = true;
    for (size_t i = count; i < copied.size(); ++i)
      prefix = prefix && PacketTime(copied[i]) >= end_;
    if (!prefix) {
      EncodeGroup(g, g.open ? &previous_ : nullptr, INT64_MAX);
    } else {
      if (leading_encoded)
        EncodeGroup(g, &previous_, g.key_pts);
      copied.resize(count);
      CopyPackets(copied);
    }
  }
  // Reaching the end in this group ends the cut; later packets are ignored.
  if (g.max_pts >= end_)
    ended_ = true;
  previous_.Clear();
  std::swap(previous_, group_);
}

void TSmartCut::CopyPackets(const std::vector<const AVPacket*>& APackets) {
  // The encoder is drained first, so its pictures are written before the copied ones and the
  // decoding times stay in order.
  CloseEncoder();
  const int64_t start = av_rescale_q(start_, kMicros, tb_);
  for (const AVPacket* source : APackets) {
    if (av_packet_ref(packet_, source) < 0)
      throw std::runtime_error("Out of memory");
    // After encoded pictures, whose sets reuse the stream's identifiers, the stream's own sets go
    // in front of the first copied packet again.
    if (headers_due_ && !parameter_sets_.empty()) {
      // The stream's own parameter sets in front of the packet.
      AVPacket* with = av_packet_alloc();
      if (!with ||
          av_new_packet(with, static_cast<int>(parameter_sets_.size()) + source->size) < 0) {
        av_packet_free(&with);
        throw std::runtime_error("Out of memory");
      }
      std::memcpy(with->data, parameter_sets_.data(), parameter_sets_.size());
      std::memcpy(with->data + parameter_sets_.size(), source->data, source->size);
      av_packet_copy_props(with, source);
      av_packet_unref(packet_);
      av_packet_move_ref(packet_, with);
      av_packet_free(&with);
    }
    headers_due_ = false;
    if (packet_->dts == AV_NOPTS_VALUE && packet_->pts != AV_NOPTS_VALUE)
      packet_->dts = packet_->pts - reorder_;
    // The part's start, in stream time, is subtracted so the output begins at zero.
    if (packet_->pts != AV_NOPTS_VALUE)
      packet_->pts -= start;
    if (packet_->dts != AV_NOPTS_VALUE)
      packet_->dts -= start;
    // Raising written_to_ makes EncodePicture skip any picture at or before a copied one.
    written_to_ = std::max(written_to_, PacketTime(source));
    Write(packet_, true);
    previous_copied_ = true;
  }
}

void TSmartCut::EncodeGroup(const TGroup& AGroup, const TGroup* APrevious, int64_t ABefore) {
  encode_before_ = ABefore;
  // The previous group's pictures serve as references; EncodePicture drops those outside the
  // window or already written.
  if (APrevious)
    for (const AVPacket* p : APrevious->packets)
      DecodePacket(p);
  for (const AVPacket* p : AGroup.packets)
    DecodePacket(p);
  // A null packet drains the decoder. The flush then lets it take the next group's packets afresh.
  DecodePacket(nullptr);
  avcodec_flush_buffers(dec_);
  // Only a whole-group encode marks the previous group as not copied; a leading-only encode is
  // followed by CopyPackets, which sets the flag back to true.
  if (ABefore == INT64_MAX)
    previous_copied_ = false;
}

void TSmartCut::DecodePacket(const AVPacket* APacket) {
  // A damaged packet is passed by, as the decoder of a decoded stream passes it by: the
  // pictures it leaves out are not written.
  int ret = avcodec_send_packet(dec_, APacket);
  if (ret < 0 && ret != AVERROR_EOF && ret != AVERROR(EAGAIN))
    return;
  for (;;) {
    ret = avcodec_receive_frame(dec_, frame_);
    // EAGAIN, the end of the stream or an error all end the loop for this packet.
    if (ret < 0)
      return;
    EncodePicture(frame_);
    av_frame_unref(frame_);
  }
}

void TSmartCut::EncodePicture(AVFrame* AFrame) {
  const int64_t stamp = AFrame->best_effort_timestamp;
  if (stamp == AV_NOPTS_VALUE)
    return;
  const int64_t t = av_rescale_q(stamp, tb_, kMicros);
  // Writes each picture once, in increasing time. It must be inside the part, before
  // encode_before_, and after anything already written.
  if (t < start_ || t >= end_ || t >= encode_before_ || t <= written_to_)
    return;
  written_to_ = t;
  if (!enc_)
    OpenEncoder();
  // H.265 and MPEG-4: the encoder's parameter sets take the identifiers of the stream's own.
  headers_due_ = input_.st->codecpar->codec_id != AV_CODEC_ID_H264;
  // For example, a stamp of 93600 in 1/90000 with a start of 1 s gives 3600. That is then rescaled
  // to the encoder's time base, which is the same as tb_ unless the MPEG-4 limit replaced it.
  AFrame->pts = av_rescale_q(stamp - av_rescale_q(start_, kMicros, tb_), tb_, enc_->time_base);
  // Clearing the picture type leaves each picture's type to the encoder.
  AFrame->pict_type = AV_PICTURE_TYPE_NONE;
  int ret = avcodec_send_frame(enc_, AFrame);
  if (ret < 0)
    throw std::runtime_error("Video encoding failed");
  while ((ret = avcodec_receive_packet(enc_, packet_)) >= 0)
    WriteEncoded(packet_);
  // After the receive loop only EAGAIN is expected; any other code, including the end of the
  // stream, throws.
  if (ret != AVERROR(EAGAIN))
    throw std::runtime_error("Video encoding failed");
  ++encoded_;
}

// Opens libx264, libx265 or mpeg4 to match the input's size, pixel format, aspect, colour, frame
// rate and time base. A failure here throws, unlike in Open.
void TSmartCut::OpenEncoder() {
  const AVCodecParameters* par = input_.st->codecpar;
  const char* name = par->codec_id == AV_CODEC_ID_H264   ? "libx264"
                     : par->codec_id == AV_CODEC_ID_HEVC ? "libx265"
                                                         : "mpeg4";
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (!codec)
    throw std::runtime_error(FormatText("Encoder %s not found", name));
  enc_ = avcodec_alloc_context3(codec);
  if (!enc_)
    throw std::runtime_error("Out of memory");
  enc_->width = par->width;
  enc_->height = par->height;
  enc_->pix_fmt = static_cast<AVPixelFormat>(par->format);
  enc_->sample_aspect_ratio =
      par->sample_aspect_ratio.num ? par->sample_aspect_ratio : input_.st->sample_aspect_ratio;
  enc_->color_range = par->color_range;
  enc_->color_primaries = par->color_primaries;
  enc_->color_trc = par->color_trc;
  enc_->colorspace = par->color_space;
  enc_->chroma_sample_location = par->chroma_location;
  const AVRational fps =
      input_.st->avg_frame_rate.num ? input_.st->avg_frame_rate : input_.st->r_frame_rate;
  enc_->framerate = fps;
  enc_->time_base = tb_;
  enc_->max_b_frames = 0;  // pictures in their order: the copied ones' times stay free
  enc_->thread_count = threads_;
  AVDictionary* opts = nullptr;
  if (par->codec_id == AV_CODEC_ID_H264) {
    if (const char* profile = X264Profile(par->profile))
      av_dict_set(&opts, "profile", profile, 0);
    if (par->level > 0)
      enc_->level = par->level;
    av_dict_set(&opts, "preset", "veryfast", 0);
    av_dict_set(&opts, "crf", "16", 0);
    // The encoder's sets take the free identifier, so they do not replace the stream's own sets.
    av_dict_set(&opts, "x264-params", FormatText("sps-id=%d", parameter_set_id_).c_str(), 0);
  } else if (par->codec_id == AV_CODEC_ID_HEVC) {
    av_dict_set(&opts, "preset", "veryfast", 0);
    av_dict_set(&opts, "crf", "16", 0);
    // Repeated headers put the encoder's sets in its stream; the level index is level divided by
    // 30, so level 93 becomes 3.1.
    std::string params = "log-level=error:bframes=0:repeat-headers=1";
    if (par->level > 0)
      params += FormatText(":level-idc=%d.%d", par->level / 30, (par->level % 30) / 3);
    av_dict_set(&opts, "x265-params", params.c_str(), 0);
    if (par->profile == FF_PROFILE_HEVC_MAIN)
      av_dict_set(&opts, "profile", "main", 0);
    else if (par->profile == FF_PROFILE_HEVC_MAIN_10)
      av_dict_set(&opts, "profile", "main10", 0);
  } else {
    // MPEG-4 counts its time in at most 16 bits.
    if (tb_.den > 65535 && fps.num > 0)
      enc_->time_base = av_inv_q(fps);
    // The decoder keeps the pictures back as the stream's header says (its low delay flag):
    // the encoded pictures' header says the same.
    if (par->video_delay > 0)
      enc_->max_b_frames = 1;
    // A fixed quantizer of 2.
    enc_->flags |= AV_CODEC_FLAG_QSCALE;
    enc_->global_quality = 2 * FF_QP2LAMBDA;
    enc_->codec_tag = par->codec_tag;
  }
  int ret;
  {
    std::lock_guard lock(CodecLock());
    ret = avcodec_open2(enc_, codec, &opts);
  }
  av_dict_free(&opts);
  if (ret < 0) {
    std::lock_guard lock(CodecLock());
    avcodec_free_context(&enc_);
    throw std::runtime_error(
        FormatText("Error while opening encoder %s for the pictures of a cut", name));
  }
  control_.RecordThreading(enc_, true);
}

void TSmartCut::CloseEncoder() {
  if (!enc_)
    return;
  int ret = avcodec_send_frame(enc_, nullptr);
  while (ret >= 0 && (ret = avcodec_receive_packet(enc_, packet_)) >= 0)
    WriteEncoded(packet_);
  // Resetting the shift makes the next encoder run compute its own shift from its first packet.
  encoder_shift_ = AV_NOPTS_VALUE;
  std::lock_guard lock(CodecLock());
  avcodec_free_context(&enc_);
}

void TSmartCut::WriteEncoded(AVPacket* APacket) {
  av_packet_rescale_ts(APacket, enc_->time_base, tb_);
  // Only when nal_length_size_ is above zero are the encoder's start-code units rewritten with
  // length prefixes.
  if (nal_length_size_ > 0) {
    const std::vector<uint8_t> units =
        AnnexBToLengthPrefixed(APacket->data, APacket->size, nal_length_size_);
    AVPacket* with = av_packet_alloc();
    if (!with || av_new_packet(with, static_cast<int>(units.size())) < 0) {
      av_packet_free(&with);
      throw std::runtime_error("Out of memory");
    }
    std::memcpy(with->data, units.data(), units.size());
    av_packet_copy_props(with, APacket);
    av_packet_unref(APacket);
    av_packet_move_ref(APacket, with);
    av_packet_free(&with);
  }
  // The encoder's decoding times moved so that its first picture lies as far after its
  // decoding as the copied key frames do: the copied pictures' times stay as they are.
  // After copied pictures that are not a key frame's (the leading ones of an open group) they
  // start just after the last copied one instead.
  const int64_t dts = APacket->dts != AV_NOPTS_VALUE ? APacket->dts : APacket->pts;
  if (encoder_shift_ == AV_NOPTS_VALUE) {
    // For example, a first packet with pts and dts both 3600 and reorder_ 7200 gets a shift of
    // -7200, so its dts becomes -3600, 7200 before its pts as for the copied key frames.
    encoder_shift_ = APacket->pts - dts - reorder_;
    if (last_dts_ != AV_NOPTS_VALUE && dts + encoder_shift_ <= last_dts_)
      encoder_shift_ = last_dts_ + 1 - dts;
  }
  // The dts is capped at the pts.
  APacket->dts = std::min(dts + encoder_shift_, APacket->pts);
  Write(APacket, false);
}

void TSmartCut::Write(AVPacket* APacket, bool ACopied) {
  // The muxer wants decoding times that never go back.
  if (last_dts_ != AV_NOPTS_VALUE && APacket->dts != AV_NOPTS_VALUE && APacket->dts <= last_dts_) {
    APacket->dts = last_dts_ + 1;
    if (APacket->pts != AV_NOPTS_VALUE && APacket->pts < APacket->dts)
      APacket->pts = APacket->dts;
  }
  if (APacket->dts != AV_NOPTS_VALUE)
    last_dts_ = APacket->dts;
  APacket->stream_index = out_.Index();
  APacket->pos = -1;
  av_packet_rescale_ts(APacket, tb_, out_.Stream()->time_base);
  counters_.video_size += APacket->size;
  copied_ += ACopied;
  try {
    out_.Send(APacket);
  } catch (...) {
    // The packet is unreferenced on both paths, so packet_ can be reused after a failed send.
    av_packet_unref(APacket);
    throw;
  }
  av_packet_unref(APacket);
  ++out_.frame_number;
  ++out_.sync_opts;
}
