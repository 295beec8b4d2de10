#include "media/engine/run/output_check.h"

#include <algorithm>
#include <array>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include "media/base/ffutils.h"
#include "media/engine/options_values.h"
#include "media/log/logger.h"

namespace {

constexpr AVRational kMicros{1, AV_TIME_BASE};

int64_t Micros(int64_t AStamp, AVRational ATimeBase) {
  return av_rescale_q(AStamp, ATimeBase, kMicros);
}

std::string Seconds(int64_t AMicros) {
  return FormatText("%.3f s", static_cast<double>(AMicros) / AV_TIME_BASE);
}

// The kinds that are counted: pictures (not attached ones), sound, subtitles; -1 for the rest.
int KindOf(AVMediaType AType) {
  switch (AType) {
    case AVMEDIA_TYPE_VIDEO: return 0;
    case AVMEDIA_TYPE_AUDIO: return 1;
    case AVMEDIA_TYPE_SUBTITLE: return 2;
    default: return -1;
  }
}

constexpr const char* kKindNames[] = {"picture", "sound", "subtitle"};

bool AttachedPicture(const AVStream* AStream) {
  return AStream->disposition & AV_DISPOSITION_ATTACHED_PIC;
}

// Bytes read at the end of a file whose duration its last time stamps give.
constexpr int64_t kTailBytes = 4 << 20;

// The file's duration by its packets, read to the end (from AFromByte on, where its start time is
// known already): from the earliest picture or sound time stamp to the latest one's end; -1 when
// there is none.
int64_t DurationByPackets(AVFormatContext* AFile, int64_t AFromByte = 0) {
  AVPacket* packet = av_packet_alloc();
  if (!packet)
    return -1;
  int64_t first = INT64_MAX, end = INT64_MIN;
  if (AFromByte > 0) {
    if (AFile->start_time == AV_NOPTS_VALUE ||
        avformat_seek_file(AFile, -1, INT64_MIN, AFromByte, INT64_MAX, AVSEEK_FLAG_BYTE) < 0) {
      av_packet_free(&packet);
      return -1;
    }
    first = AFile->start_time;
  }
  while (av_read_frame(AFile, packet) >= 0) {
    const AVStream* st = AFile->streams[packet->stream_index];
    const AVMediaType type = st->codecpar->codec_type;
    const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && !AttachedPicture(st) &&
        stamp != AV_NOPTS_VALUE) {
      first = std::min(first, Micros(stamp, st->time_base));
      end = std::max(end, Micros(stamp + std::max<int64_t>(packet->duration, 0), st->time_base));
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  return end > first ? end - first : -1;
}

// Seconds before its end a file is sought to, to read its last packets.
constexpr int64_t kEndMicros = 3000000;

// Where the last picture or sound packet of a file whose header gives its duration ends, on its
// time line (microseconds): sought a few seconds before its end by its own index and read to the
// end (a file cut short, whose header still tells its whole duration, ends early); -1 when it
// cannot be sought there.
int64_t LastPacketEnd(AVFormatContext* AFile) {
  const int64_t start = AFile->start_time != AV_NOPTS_VALUE ? AFile->start_time : 0;
  const int64_t target = start + std::max<int64_t>(AFile->duration - kEndMicros, 0);
  if (avformat_seek_file(AFile, -1, INT64_MIN, target, target, 0) < 0)
    return -1;
  AVPacket* packet = av_packet_alloc();
  if (!packet)
    return -1;
  int64_t end = -1;
  while (av_read_frame(AFile, packet) >= 0) {
    const AVStream* st = AFile->streams[packet->stream_index];
    const AVMediaType type = st->codecpar->codec_type;
    const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && !AttachedPicture(st) &&
        stamp != AV_NOPTS_VALUE)
      end = std::max(end,
                     Micros(stamp + std::max<int64_t>(packet->duration, 0), st->time_base) - start);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  return end;
}

}  // namespace

std::string HiddenFileOf(const std::string& AFileName) {
  const size_t slash = AFileName.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : AFileName.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? AFileName : AFileName.substr(slash + 1);
  return folder + "." + base + ".varnosk-part";
}

void TWrittenStreams::Add(const AVFormatContext* AContext, int AStream, const AVPacket& APacket) {
  if (AStream < 0 || static_cast<unsigned>(AStream) >= AContext->nb_streams)
    return;
  if (streams_.size() <= static_cast<size_t>(AStream))
    streams_.resize(static_cast<size_t>(AStream) + 1);
  TWrittenStream& s = streams_[static_cast<size_t>(AStream)];
  ++s.packets;
  const int64_t stamp = APacket.pts != AV_NOPTS_VALUE ? APacket.pts : APacket.dts;
  if (stamp == AV_NOPTS_VALUE)
    return;
  const AVRational tb = AContext->streams[AStream]->time_base;
  const int64_t duration = std::max<int64_t>(APacket.duration, 0);
  s.first = std::min(s.first, Micros(stamp, tb));
  s.end = std::max(s.end, Micros(stamp + duration, tb));
  s.frame = std::max(s.frame, Micros(duration, tb));
}

std::vector<TWrittenStream> TWrittenStreams::Of(const AVFormatContext* AContext) const {
  // A sound format (whose pictures are PNG or JPEG) keeps a picture stream as its cover, if at
  // all (FLAC's and AIFF's muxers leave out one that is not marked as a cover).
  const AVCodecID pictures = AContext->oformat->video_codec;
  const bool covers = pictures == AV_CODEC_ID_PNG || pictures == AV_CODEC_ID_MJPEG;
  std::vector<TWrittenStream> all(AContext->nb_streams);
  for (unsigned i = 0; i < AContext->nb_streams; ++i) {
    if (i < streams_.size())
      all[i] = streams_[i];
    const AVStream* st = AContext->streams[i];
    const AVCodecParameters* par = st->codecpar;
    TWrittenStream& s = all[i];
    s.type = AttachedPicture(st) || (covers && par->codec_type == AVMEDIA_TYPE_VIDEO)
                 ? AVMEDIA_TYPE_ATTACHMENT
                 : par->codec_type;
    AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && rate.num > 0 && rate.den > 0)
      s.frame = std::max(s.frame, av_rescale_q(1, av_inv_q(rate), kMicros));
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->frame_size > 0 && par->sample_rate > 0)
      s.frame = std::max(s.frame, av_rescale(par->frame_size, AV_TIME_BASE, par->sample_rate));
  }
  return all;
}

TReadBack ReadBackOutput(const std::string& AFile, const std::vector<TWrittenStream>& AWritten) {
  TReadBack result;
  // The outcome is told by its own line: the library's messages on the way stay out.
  TQuietLibraryLog quiet;
  AVFormatContext* file = nullptr;
  int ret = avformat_open_input(&file, ToLibFileName(AFile).c_str(), nullptr, nullptr);
  if (ret < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(ret, text, sizeof text);
    result.problem = std::string("it does not open (") + text + ")";
    return result;
  }
  struct TClose {
    AVFormatContext*& file;
    ~TClose() { avformat_close_input(&file); }
  } close{file};
  // A header that names its streams and its duration is enough; a container that finds its
  // streams in its packets (MPEG program and transport streams) is looked into.
  bool header = !(file->ctx_flags & AVFMTCTX_NOHEADER) && file->duration != AV_NOPTS_VALUE &&
                file->nb_streams > 0;
  for (unsigned i = 0; i < file->nb_streams; ++i)
    header = header && file->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_UNKNOWN;
  if (!header && (ret = avformat_find_stream_info(file, nullptr)) < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(ret, text, sizeof text);
    result.problem = std::string("its streams cannot be read (") + text + ")";
    return result;
  }

  // The streams: one of each kind for each written stream of that kind with packets.
  std::array<int, 3> written{}, found{};
  int64_t first = INT64_MAX, end = INT64_MIN, frame = 0;
  for (const TWrittenStream& s : AWritten) {
    const int kind = KindOf(s.type);
    if (kind < 0 || s.packets == 0)
      continue;
    ++written[kind];
    if (kind == 2 || s.end == INT64_MIN)
      continue;
    first = std::min(first, s.first);
    end = std::max(end, s.end);
    frame = std::max(frame, s.frame);
  }
  for (unsigned i = 0; i < file->nb_streams; ++i)
    if (const int kind = KindOf(file->streams[i]->codecpar->codec_type);
        kind >= 0 && !AttachedPicture(file->streams[i]))
      ++found[kind];
  for (int kind = 0; kind < 3; ++kind)
    if (found[kind] < written[kind]) {
      result.problem = FormatText("it holds %d %s streams of the %d written", found[kind],
                                  kKindNames[kind], written[kind]);
      return result;
    }

  // The duration: from the header where it gives one; by the packets at the end where the last
  // time stamps give it (they stand for a whole PES packet of sound frames: its packets are
  // parsed into frames); else by every packet.
  const int64_t size = file->pb ? avio_size(file->pb) : -1;
  const bool declared = file->duration != AV_NOPTS_VALUE && file->duration > 0 &&
                        (header || file->duration_estimation_method == AVFMT_DURATION_FROM_STREAM);
  if (declared)
    result.duration = file->duration;
  else if (file->duration_estimation_method == AVFMT_DURATION_FROM_PTS && size > 0)
    result.duration = DurationByPackets(file, std::max<int64_t>(size - kTailBytes, 1));
  else
    result.duration = DurationByPackets(file);
  if (end == INT64_MIN)
    return result;  // no picture or sound with time stamps: nothing to compare
  // Containers count from the start of the time line (an edit list's empty start, a leading
  // gap) or from the first packet (time stamps moved to begin at zero): either is right.
  const int64_t from_zero = end;
  const int64_t from_first = end - first;
  // Within a frame of either end, and one frame more: a header may count a last frame's length
  // twice (ASF's play duration does).
  const int64_t slack = 2 * frame + 1000;
  const auto near = [&](int64_t AExpected) {
    return result.duration >= 0 && std::llabs(result.duration - AExpected) <= slack;
  };
  if (!near(from_zero) && !near(from_first)) {
    result.problem = result.duration < 0 ? "its duration cannot be read"
                                         : "it lasts " + Seconds(result.duration) + " where " +
                                               Seconds(from_first) + " was written";
    return result;
  }
  // A duration its header declares: its last packets are there.
  if (declared) {
    const int64_t last = LastPacketEnd(file);
    if (last >= 0 && last < result.duration - slack)
      result.problem = "its packets end at " + Seconds(last) + " of " + Seconds(result.duration);
  }
  return result;
}
