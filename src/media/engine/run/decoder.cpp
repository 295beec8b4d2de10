/*
 * Decodes one input stream and hands the results to a sink. Decode feeds packets to the codec, or
 * null to flush, and passes each frame to HandleFrame. HandleFrame sets the stream clock in
 * microseconds from the frame's best-effort timestamp, or from the previous frame's end. Sound is
 * trimmed to the seek point and the cut, scaled by the volume and given to the sink. Pictures may
 * go through a yadif graph built from the first frame, then through the hooks, and reach the sink
 * only inside the start and cut bounds. Subtitles take their own path, and a flush drains the
 * deinterlacer before the sink's End.
 */
#include "media/engine/run/decoder.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <type_traits>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include "media/base/ffutils.h"
#include "media/engine/options.h"
#include "media/engine/options_values.h"
#include "media/engine/run/picture_hooks.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/logger.h"

namespace {

constexpr AVRational kMicros{1, AV_TIME_BASE};

// Volume scaling of decoded samples: 256 is unchanged; integer samples are rounded down and
// clipped to their range, floating-point samples clipped to -1..1.
template <class T>
void ScaleSamples(T* ASamples, size_t ACount, int AVolume) {
  for (size_t i = 0; i < ACount; ++i) {
    if constexpr (std::is_same_v<T, int16_t>) {
      // For example, an int16 sample of 1000 at volume 384 gives (384000 + 128) >> 8 = 1500.
      int v = (ASamples[i] * AVolume + 128) >> 8;
      ASamples[i] = static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    } else if constexpr (std::is_same_v<T, int32_t>) {
      // The product is taken in 64 bits, so a large 32-bit sample scaled up cannot overflow before
      // it is clipped.
      int64_t v = (static_cast<int64_t>(ASamples[i]) * AVolume + 128) >> 8;
      ASamples[i] = static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
    } else if constexpr (std::is_same_v<T, uint8_t>) {
      // 8-bit samples are unsigned around 128, so they are centred, scaled and shifted back. For
      // example, 200 at volume 512 gives 144 + 128 = 272, which is clipped to 255.
      int v = (((ASamples[i] - 128) * AVolume + 128) >> 8) + 128;
      ASamples[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    } else {
      T v = ASamples[i] * static_cast<T>(AVolume) / static_cast<T>(256);
      ASamples[i] = v < T(-1) ? T(-1) : v > T(1) ? T(1) : v;
    }
  }
}

// count is per plane, so one packed plane holds samples × channels values.
// av_get_packed_sample_fmt maps planar formats to their packed type, so one switch covers both
// layouts.
void ApplyVolume(AVFrame* AFrame, int AVolume) {
  const auto fmt = static_cast<AVSampleFormat>(AFrame->format);
  const int channels = AFrame->ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(fmt);
  const int planes = planar ? channels : 1;
  const size_t count = static_cast<size_t>(AFrame->nb_samples) * (planar ? 1 : channels);
  for (int p = 0; p < planes; ++p) {
    uint8_t* data = AFrame->extended_data[p];
    switch (av_get_packed_sample_fmt(fmt)) {
      case AV_SAMPLE_FMT_U8: ScaleSamples(data, count, AVolume); break;
      case AV_SAMPLE_FMT_S16: ScaleSamples(reinterpret_cast<int16_t*>(data), count, AVolume); break;
      case AV_SAMPLE_FMT_S32: ScaleSamples(reinterpret_cast<int32_t*>(data), count, AVolume); break;
      case AV_SAMPLE_FMT_FLT: ScaleSamples(reinterpret_cast<float*>(data), count, AVolume); break;
      case AV_SAMPLE_FMT_DBL: ScaleSamples(reinterpret_cast<double*>(data), count, AVolume); break;
      default: break;  // 64-bit integer samples are left as they are
    }
  }
}

// repeat_pict counts extra half frames, so the duration is 2 + repeat_pict half-frame periods. For
// example, 25 fps with repeat_pict 1 gives 3 × 1/50 s = 60000 µs. Without a frame rate, the packet
// duration in the stream's time base is used, and otherwise 0.
int64_t FrameDuration(const AVStream* ASt, const AVFrame* AFrame) {
  const AVRational fps = ASt->avg_frame_rate.num ? ASt->avg_frame_rate : ASt->r_frame_rate;
  if (fps.num > 0 && fps.den > 0)
    return av_rescale_q(2 + AFrame->repeat_pict, AVRational{fps.den, 2 * fps.num}, kMicros);
  if (AFrame->pkt_duration > 0)
    return av_rescale_q(AFrame->pkt_duration, ASt->time_base, kMicros);
  return 0;
}

std::string StreamText(int AFile, int AIndex, AVMediaType AType) {
  const char* name = AType == AVMEDIA_TYPE_VIDEO        ? "Video"
                     : AType == AVMEDIA_TYPE_AUDIO      ? "Audio"
                     : AType == AVMEDIA_TYPE_DATA       ? "Data"
                     : AType == AVMEDIA_TYPE_SUBTITLE   ? "Subtitle"
                     : AType == AVMEDIA_TYPE_ATTACHMENT ? "Attachment"
                                                        : "Unknown";
  return FormatText("#%d.%d (%s)", AFile, AIndex, name);
}

}  // namespace

// Moves the remaining samples to the front of each plane in place, which needs a writable frame.
// For example, dropping 100 packed stereo S16 samples moves the data from byte 400. Both callers
// keep ACount below nb_samples.
void DropLeadingSamples(AVFrame* AFrame, int ACount) {
  if (ACount <= 0)
    return;
  if (av_frame_make_writable(AFrame) < 0)
    throw std::runtime_error("Out of memory");
  const auto fmt = static_cast<AVSampleFormat>(AFrame->format);
  const int channels = AFrame->ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(fmt);
  const size_t sample = static_cast<size_t>(av_get_bytes_per_sample(fmt)) * (planar ? 1 : channels);
  for (int p = 0; p < (planar ? channels : 1); ++p)
    std::memmove(AFrame->extended_data[p], AFrame->extended_data[p] + ACount * sample,
                 static_cast<size_t>(AFrame->nb_samples - ACount) * sample);
  AFrame->nb_samples -= ACount;
}

TDecoder::TDecoder(TInputStream& AStream, const TRunSettings& ASettings, TRunControl& AControl,
                   TDecodedSink& ASink)
    : stream_(AStream), settings_(ASettings), control_(AControl), sink_(ASink) {
  decoded_ = av_frame_alloc();
  filtered_ = av_frame_alloc();
  // A partly allocated pair is freed here because the destructor does not run when the constructor
  // throws.
  if (!decoded_ || !filtered_) {
    av_frame_free(&decoded_);
    av_frame_free(&filtered_);
    throw std::runtime_error("Out of memory");
  }
}

// The codec lock is taken only where there is a codec to close.
TDecoder::~TDecoder() {
  if (dec_) {
    std::lock_guard lock(CodecLock());
    avcodec_free_context(&dec_);
  }
  av_frame_free(&decoded_);
  av_frame_free(&filtered_);
  deinterlace_.Free();
}

// A missing decoder or a failed open is returned as an error text, and an empty string means
// success. Only running out of memory throws. avcodec_open2 runs under CodecLock, the same lock
// the destructor takes to close the codec.
std::string TDecoder::Open(const AVCodec* AForced, int AThreads) {
  const AVCodecParameters* ipar = stream_.st->codecpar;
  const AVCodec* codec = AForced ? AForced : avcodec_find_decoder(ipar->codec_id);
  const std::string what = StreamText(stream_.file_index, stream_.index, ipar->codec_type);
  if (!codec)
    return FormatText("Decoder (codec id %d) not found for input stream %s", ipar->codec_id,
                      what.c_str());
  dec_ = avcodec_alloc_context3(codec);
  if (!dec_)
    throw std::runtime_error("Out of memory");
  avcodec_parameters_to_context(dec_, ipar);
  // pkt_timebase tells the decoder the time base of the packets' timestamps.
  dec_->pkt_timebase = stream_.st->time_base;
  const TMediaKind kind = ipar->codec_type == AVMEDIA_TYPE_AUDIO      ? mkAudio
                          : ipar->codec_type == AVMEDIA_TYPE_SUBTITLE ? mkSubtitle
                                                                      : mkVideo;
  if (settings_.ff_options)
    settings_.ff_options->CopyCodecOptions(dec_, kind, false, nullptr);
  dec_->thread_count = AThreads;  // frame or slice threads, where the decoder has them
  int ret;
  {
    std::lock_guard lock(CodecLock());
    ret = avcodec_open2(dec_, codec, nullptr);
  }
  if (ret < 0)
    return FormatText("Error while opening decoder for input stream %s", what.c_str());
  control_.RecordThreading(dec_, false);
  return {};
}

int TDecoder::Decode(const AVPacket* APacket) {
  // Subtitles use the one-packet decode call and have nothing to flush, so a null packet returns 0
  // there.
  if (stream_.st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
    if (!APacket)
      return 0;
    AVSubtitle sub{};
    int got = 0;
    const int ret = avcodec_decode_subtitle2(dec_, &sub, &got, const_cast<AVPacket*>(APacket));
    if (ret < 0)
      return ret;
    if (got) {
      // Subtitles before start_time are dropped, judged by the stream clock, which this path does
      // not update.
      if (settings_.start_time == 0 || stream_.clock.pts >= settings_.start_time)
        sink_.Subtitle(stream_, &sub);
      avsubtitle_free(&sub);
    }
    return 0;
  }

  // EOF and EAGAIN from sending are not treated as errors, since every ready frame is received
  // below either way.
  int ret = avcodec_send_packet(dec_, APacket);
  if (ret < 0 && ret != AVERROR_EOF && ret != AVERROR(EAGAIN))
    return ret;
  int frames = 0;
  const int verbose = control_.Task().Verbose();
  for (;;) {
    ret = avcodec_receive_frame(dec_, decoded_);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
      break;
    if (ret < 0)
      return ret;
    // The warning is given once, on the second frame out of one packet that is not a flush. It
    // appears only above verbosity 1, or at verbosity 1 for the stream at position 0.
    if (++frames == 2 && APacket && !showed_multi_packet_warning_ &&
        (verbose > 1 || (verbose > 0 && stream_.position == 0))) {
      LoggerInstance().LogFmt(&control_.Task(), llError,
                              "Multiple frames in a packet from stream %d", stream_.position);
      showed_multi_packet_warning_ = true;
    }
    HandleFrame(decoded_);
    av_frame_unref(decoded_);
  }
  if (APacket)
    return 0;

  // Flush: the deinterlacer, then the output streams' filters and encoders.
  flushed_ = true;
  // A null frame marks the end, so yadif gives out the pictures it still holds before the sink's
  // End.
  if (deinterlace_.Active() && av_buffersrc_add_frame(deinterlace_.src, nullptr) >= 0)
    HandleDeinterlaced();
  sink_.End(stream_);
  return 0;
}

void TDecoder::HandleFrame(AVFrame* AFrame) {
  TStreamClock& clock = stream_.clock;
  const int64_t stamp = AFrame->best_effort_timestamp;
  if (stamp != AV_NOPTS_VALUE)
    clock.pts = av_rescale_q(stamp, stream_.st->time_base, kMicros);
  else
    clock.pts = clock.next_pts;

  if (dec_->codec_type == AVMEDIA_TYPE_AUDIO) {
    if (AFrame->sample_rate > 0)
      clock.next_pts =
          clock.pts + av_rescale(AFrame->nb_samples, AV_TIME_BASE, AFrame->sample_rate);
    if (!TrimSound(AFrame) || !CutSound(AFrame))
      return;  // before where this run continues an earlier one's work, or outside the part
    // The volume is applied only when the frame can be made writable; otherwise the frame passes
    // unscaled.
    if (settings_.audio_volume != 256 && av_frame_make_writable(AFrame) >= 0)
      ApplyVolume(AFrame, settings_.audio_volume);
    stream_.SleepForNativeRate(settings_);
    // A tap, when set, can keep a block from the sink.
    if (clock.pts >= settings_.start_time && (!tap_ || tap_->Take(stream_, AFrame)))
      sink_.Frame(stream_, AFrame, clock.pts);
    stream_.is_start = false;
    return;
  }
  if (dec_->codec_type != AVMEDIA_TYPE_VIDEO)
    return;
  quality_ = AFrame->quality;
  clock.next_pts = clock.pts + FrameDuration(stream_.st, AFrame);
  if (settings_.do_deinterlace) {
    // Setup is tried again on each frame until it succeeds. Meanwhile, and whenever the source
    // refuses a frame, the picture goes on without deinterlacing after an error is logged.
    if (!deinterlace_.Active() && !ConfigureDeinterlace(AFrame))
      LoggerInstance().Log(&control_.Task(), llError, "Deinterlacing failed.");
    if (deinterlace_.Active()) {
      AFrame->pts = clock.pts;
      // KEEP_REF leaves AFrame's reference with Decode, which unreferences it after HandleFrame.
      if (av_buffersrc_add_frame_flags(deinterlace_.src, AFrame, AV_BUFFERSRC_FLAG_KEEP_REF) >= 0) {
        HandleDeinterlaced();
        stream_.is_start = false;
        return;
      }
      LoggerInstance().Log(&control_.Task(), llError, "Deinterlacing failed.");
    }
  }
  HandlePicture(AFrame, clock.pts);
  stream_.is_start = false;
}

void TDecoder::HandleDeinterlaced() {
  // The deinterlacer counts in a time base of its own (half the source's): back to microseconds.
  const AVRational time_base = av_buffersink_get_time_base(deinterlace_.sink);
  while (av_buffersink_get_frame(deinterlace_.sink, filtered_) >= 0) {
    // Each output is cloned and filtered_ unreferenced at once, so filtered_ is free for the next
    // receive. A failed clone ends the loop.
    AVFrame* picture = av_frame_clone(filtered_);
    av_frame_unref(filtered_);
    if (!picture)
      break;
    if (picture->pts != AV_NOPTS_VALUE)
      picture->pts = av_rescale_q(picture->pts, time_base, kMicros);
    HandlePicture(picture, picture->pts);
    av_frame_free(&picture);
  }
}

void TDecoder::HandlePicture(AVFrame* APicture, int64_t APts) {
  // The hooks may return a different frame. Pictures are dropped before start_time, before
  // picture_from_, or at or after cut_end_, but SleepForNativeRate runs for them all the same.
  AVFrame* picture = hooks_ ? hooks_->PreProcess(APicture, APts) : APicture;
  stream_.SleepForNativeRate(settings_);
  if (APts < settings_.start_time || APts < picture_from_ || APts >= cut_end_)
    return;
  sink_.Frame(stream_, picture, APts);
}

// Counts samples from start_time at from.rate. For example, with start_time 0, rate 48000 and
// from.sample 48500, a 1024-sample block at pts 1,000,000 has first 48000. It loses 500 samples,
// and pts becomes 1,010,417 µs. Blocks ending at or before from.sample are dropped whole. A block
// starting more than one sample after from.sample is kept as it is, with a warning, and trimming
// is then finished either way.
bool TDecoder::TrimSound(AVFrame* AFrame) {
  TSoundStart& from = sound_from_;
  if (from.rate <= 0 || from.done)
    return true;
  TStreamClock& clock = stream_.clock;
  const int64_t start_time = settings_.start_time;
  const int64_t first =
      std::llround(static_cast<double>(clock.pts - start_time) * from.rate / AV_TIME_BASE);
  const int64_t count = AFrame->nb_samples;
  if (first + count <= from.sample)
    return false;
  from.done = true;
  if (first > from.sample + 1) {
    LoggerInstance().LogFmt(&control_.Task(), llWarning,
                            "The sound of input stream #%d.%d continues %" PRId64
                            " samples late after the seek",
                            stream_.file_index, stream_.index, first - from.sample);
    return true;
  }
  DropLeadingSamples(AFrame, static_cast<int>(std::max<int64_t>(from.sample - first, 0)));
  clock.pts = start_time + av_rescale(from.sample, AV_TIME_BASE, from.rate);
  return true;
}

// Cuts in samples at the block's rate. For example, with start_time 1,000,000 and pts 990,000 at
// 48000 Hz, 480 samples are dropped and pts becomes start_time. A block reaching past cut_end_
// keeps only the samples before it, by lowering nb_samples. Without a rate or a known next_pts,
// the block is left untouched.
bool TDecoder::CutSound(AVFrame* AFrame) {
  TStreamClock& clock = stream_.clock;
  const int rate = AFrame->sample_rate;
  if (rate <= 0 || clock.next_pts == AV_NOPTS_VALUE)
    return true;
  if (clock.pts >= cut_end_)
    return false;
  if (cut_start_ && clock.pts < settings_.start_time) {
    if (clock.next_pts <= settings_.start_time)
      return false;
    const int64_t drop = av_rescale(settings_.start_time - clock.pts, rate, AV_TIME_BASE);
    if (drop >= AFrame->nb_samples)
      return false;
    DropLeadingSamples(AFrame, static_cast<int>(drop));
    clock.pts = settings_.start_time;
  }
  if (cut_end_ != INT64_MAX && clock.next_pts > cut_end_) {
    const int64_t keep = av_rescale(cut_end_ - clock.pts, rate, AV_TIME_BASE);
    if (keep <= 0)
      return false;
    AFrame->nb_samples = static_cast<int>(std::min<int64_t>(keep, AFrame->nb_samples));
  }
  return true;
}

// Builds a buffer source, yadif and a sink on one thread. With deinterlace_auto, yadif touches
// only frames marked interlaced. Any failed step frees the partial graph and returns false.
bool TDecoder::ConfigureDeinterlace(const AVFrame* AFrame) {
  TFilterGraph& fg = deinterlace_;
  if (!KnownPictureFormat(AFrame->format, AFrame->width, AFrame->height))
    return false;
  fg.graph = avfilter_graph_alloc();
  bool ok = fg.graph != nullptr;
  if (ok) {
    fg.graph->nb_threads = 1;
    ok = MakeBufferSource(fg.graph, &fg.src, AFrame->width, AFrame->height,
                          static_cast<AVPixelFormat>(AFrame->format),
                          AFrame->sample_aspect_ratio) >= 0 &&
         MakeBufferSink(fg.graph, &fg.sink, AV_PIX_FMT_NONE) >= 0;
  }
  if (ok) {
    AVFilterContext* yadif = nullptr;
    const char* args = settings_.deinterlace_auto ? "mode=send_frame:parity=auto:deint=interlaced"
                                                  : "mode=send_frame:parity=auto:deint=all";
    ok = avfilter_graph_create_filter(&yadif, avfilter_get_by_name("yadif"), "deinterlace", args,
                                      nullptr, fg.graph) >= 0 &&
         avfilter_link(fg.src, 0, yadif, 0) >= 0 && avfilter_link(yadif, 0, fg.sink, 0) >= 0 &&
         avfilter_graph_config(fg.graph, nullptr) >= 0;
  }
  if (!ok)
    fg.Free();
  return ok;
}
