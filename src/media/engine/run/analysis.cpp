#include "media/engine/run/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "media/base/ffutils.h"
#include "media/engine/options_values.h"
#include "media/engine/run/filter_graph.h"
#include "media/engine/run/run_control.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/probe/open_input.h"

namespace {

// Packets read between two looks at whether the run is to stop.
constexpr int kPacketsBetweenChecks = 64;
// Where the borders are looked for: these shares of the duration, a few pictures at each.
constexpr double kCropPlaces[] = {0.1, 0.3, 0.5, 0.7, 0.9};
constexpr int kCropPicturesPerPlace = 6;

// One stream of a file opened on its own, decoded frame by frame.
class TSourceReader {
public:
  ~TSourceReader() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    if (dec_) {
      std::lock_guard lock(CodecLock());
      avcodec_free_context(&dec_);
    }
    avformat_close_input(&ctx_);
  }

  bool Open(const std::string& AName, int AStream) {
    if (OpenInputFile(&ctx_, AName, nullptr, nullptr) < 0)
      return false;
    {
      std::lock_guard lock(CodecLock());
      if (avformat_find_stream_info(ctx_, nullptr) < 0)
        return false;
    }
    if (AStream < 0 || AStream >= static_cast<int>(ctx_->nb_streams))
      return false;
    stream_ = AStream;
    for (unsigned s = 0; s < ctx_->nb_streams; ++s)
      ctx_->streams[s]->discard =
          static_cast<int>(s) == AStream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const AVCodecParameters* par = ctx_->streams[AStream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec || !(dec_ = avcodec_alloc_context3(codec)) ||
        avcodec_parameters_to_context(dec_, par) < 0)
      return false;
    dec_->pkt_timebase = ctx_->streams[AStream]->time_base;
    dec_->thread_count = 1;
    {
      std::lock_guard lock(CodecLock());
      if (avcodec_open2(dec_, codec, nullptr) < 0)
        return false;
    }
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    return frame_ && packet_;
  }

  AVStream* Stream() const { return ctx_->streams[stream_]; }
  int64_t Duration() const { return ctx_->duration; }  // microseconds, or AV_NOPTS_VALUE

  // Seeks to AMicros (the key frame before it); false when the file cannot be sought.
  bool Seek(int64_t AMicros) {
    const int64_t start = ctx_->start_time != AV_NOPTS_VALUE ? ctx_->start_time : 0;
    if (av_seek_frame(ctx_, -1, start + AMicros, AVSEEK_FLAG_BACKWARD) < 0)
      return false;
    avcodec_flush_buffers(dec_);
    return true;
  }

  // Decodes on, handing each frame to AOnFrame until it returns false, the stream ends (the
  // decoder flushed) or the run is to stop. False when the run is to stop.
  bool Read(TRunControl& AControl, const std::function<bool(AVFrame*)>& AOnFrame) {
    bool more = true;
    int packets = 0;
    while (more) {
      if (++packets % kPacketsBetweenChecks == 0 && !AControl.CheckContinue())
        return false;
      const int read = av_read_frame(ctx_, packet_);
      if (read < 0) {
        avcodec_send_packet(dec_, nullptr);
        more = Drain(AOnFrame);
        break;
      }
      if (packet_->stream_index == stream_ && avcodec_send_packet(dec_, packet_) >= 0)
        more = Drain(AOnFrame);
      av_packet_unref(packet_);
    }
    return true;
  }

private:
  bool Drain(const std::function<bool(AVFrame*)>& AOnFrame) {
    while (avcodec_receive_frame(dec_, frame_) >= 0) {
      const bool more = AOnFrame(frame_);
      av_frame_unref(frame_);
      if (!more)
        return false;
    }
    return true;
  }

  AVFormatContext* ctx_ = nullptr;
  AVCodecContext* dec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int stream_ = -1;
};

// AText between AFrom and ATo of AGraph; false when it cannot be parsed.
bool LinkThrough(AVFilterGraph* AGraph, const std::string& AText, AVFilterContext* AFrom,
                 AVFilterContext* ATo) {
  if (AText.empty())
    return avfilter_link(AFrom, 0, ATo, 0) >= 0;
  try {
    ParseFilters(AGraph, AText, AFrom, ATo);
    return true;
  } catch (const std::exception&) {
    return false;  // the measure is given up, not the run
  }
}

double MetadataNumber(const AVFrame* AFrame, const char* AKey, double AFallback) {
  const AVDictionaryEntry* e = av_dict_get(AFrame->metadata, AKey, nullptr, 0);
  return e ? std::strtod(e->value, nullptr) : AFallback;
}

}  // namespace

std::optional<TCropBands> DetectBlackBorders(const std::string& ALibFileName, int AStream,
                                             TRunControl& AControl) {
  TSourceReader reader;
  if (!reader.Open(ALibFileName, AStream))
    return std::nullopt;
  const AVCodecParameters* par = reader.Stream()->codecpar;
  const int width = par->width, height = par->height;
  if (!KnownPictureFormat(par->format, width, height))
    return std::nullopt;
  TFilterGraph fg;
  struct TFree {
    TFilterGraph& g;
    ~TFree() { g.Free(); }
  } free_graph{fg};
  fg.graph = avfilter_graph_alloc();
  if (!fg.graph)
    return std::nullopt;
  fg.graph->nb_threads = 1;
  if (MakeBufferSource(fg.graph, &fg.src, width, height, static_cast<AVPixelFormat>(par->format),
                       par->sample_aspect_ratio) < 0 ||
      MakeBufferSink(fg.graph, &fg.sink, AV_PIX_FMT_NONE) < 0 ||
      // The largest picture of all the pictures looked at (reset=0), borders of even size.
      !LinkThrough(fg.graph, "cropdetect=round=2:reset=0:skip=0", fg.src, fg.sink) ||
      avfilter_graph_config(fg.graph, nullptr) < 0)
    return std::nullopt;

  AVFrame* out = av_frame_alloc();
  if (!out)
    return std::nullopt;
  double x1 = -1, x2 = -1, y1 = -1, y2 = -1;
  int pictures = 0;
  auto take = [&](AVFrame* APicture) {
    if (APicture->width != width || APicture->height != height || APicture->format != par->format)
      return true;  // another size: not compared
    APicture->pts = pictures;
    if (av_buffersrc_add_frame_flags(fg.src, APicture, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
      return false;
    ++pictures;
    while (av_buffersink_get_frame(fg.sink, out) >= 0) {
      x1 = MetadataNumber(out, "lavfi.cropdetect.x1", x1);
      x2 = MetadataNumber(out, "lavfi.cropdetect.x2", x2);
      y1 = MetadataNumber(out, "lavfi.cropdetect.y1", y1);
      y2 = MetadataNumber(out, "lavfi.cropdetect.y2", y2);
      av_frame_unref(out);
    }
    return true;
  };
  bool going = true;
  const int64_t duration = reader.Duration();
  if (duration != AV_NOPTS_VALUE && duration > 2 * AV_TIME_BASE) {
    for (double place : kCropPlaces) {
      if (!reader.Seek(static_cast<int64_t>(duration * place)))
        break;
      const int64_t from = static_cast<int64_t>(duration * place);
      const AVRational tb = reader.Stream()->time_base;
      int taken = 0;
      going = reader.Read(AControl, [&](AVFrame* APicture) {
        const int64_t t =
            APicture->best_effort_timestamp == AV_NOPTS_VALUE
                ? from
                : av_rescale_q(APicture->best_effort_timestamp, tb, AVRational{1, AV_TIME_BASE});
        if (t + AV_TIME_BASE / 10 < from)
          return true;  // decoded from the key frame up to the place
        return take(APicture) && ++taken < kCropPicturesPerPlace;
      });
      if (!going)
        break;
    }
  }
  if (going && pictures == 0)  // short or not seekable: the first pictures
    going = reader.Read(AControl, [&](AVFrame* APicture) {
      return take(APicture) && pictures < kCropPicturesPerPlace * 5;
    });
  av_frame_free(&out);
  if (!going || x1 < 0 || x2 < x1 || y1 < 0 || y2 < y1)
    return std::nullopt;
  // Even borders where the picture's format halves its colour planes; an edge pixel of the
  // picture is rather lost than a black line kept.
  auto even_up = [](int v) { return v + (v & 1); };
  TCropBands bands;
  bands.left = even_up(static_cast<int>(x1));
  bands.top = even_up(static_cast<int>(y1));
  bands.right = even_up(std::max(0, width - 1 - static_cast<int>(x2)));
  bands.bottom = even_up(std::max(0, height - 1 - static_cast<int>(y2)));
  // Never the whole picture (a black film): nothing is cropped then.
  if (bands.left + bands.right >= width - 16 || bands.top + bands.bottom >= height - 16)
    return TCropBands{};
  return bands;
}

std::optional<TLoudness> MeasureLoudness(const std::string& ALibFileName, int AStream,
                                         const std::string& AFilters, TRunControl& AControl) {
  TSourceReader reader;
  if (!reader.Open(ALibFileName, AStream))
    return std::nullopt;
  TFilterGraph fg;
  struct TFree {
    TFilterGraph& g;
    ~TFree() { g.Free(); }
  } free_graph{fg};
  AVFrame* out = av_frame_alloc();
  if (!out)
    return std::nullopt;
  double integrated = -70.0, peak = 0.0;
  bool failed = false;
  auto drain = [&] {
    while (av_buffersink_get_frame(fg.sink, out) >= 0) {
      integrated = MetadataNumber(out, "lavfi.r128.I", integrated);
      peak = std::max(peak, MetadataNumber(out, "lavfi.r128.true_peak", 0.0));
      av_frame_unref(out);
    }
  };
  const bool going = reader.Read(AControl, [&](AVFrame* ABlock) {
    if (!fg.Active()) {
      fg.graph = avfilter_graph_alloc();
      const std::string args = AudioBufferArgs(ABlock, ABlock->sample_rate);
      const std::string text =
          (AFilters.empty() ? std::string() : AFilters + ",") + "ebur128=metadata=1:peak=true";
      if (!fg.graph ||
          avfilter_graph_create_filter(&fg.src, avfilter_get_by_name("abuffer"), "src",
                                       args.c_str(), nullptr, fg.graph) < 0 ||
          avfilter_graph_create_filter(&fg.sink, avfilter_get_by_name("abuffersink"), "out",
                                       nullptr, nullptr, fg.graph) < 0 ||
          !LinkThrough(fg.graph, text, fg.src, fg.sink) ||
          avfilter_graph_config(fg.graph, nullptr) < 0) {
        failed = true;
        return false;
      }
    }
    // Times of its own: the measure wants the samples in order, nothing else.
    ABlock->pts = AV_NOPTS_VALUE;
    if (av_buffersrc_add_frame_flags(fg.src, ABlock, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
      failed = true;
      return false;
    }
    drain();
    return true;
  });
  if (going && !failed && fg.Active() && av_buffersrc_add_frame(fg.src, nullptr) >= 0)
    drain();
  av_frame_free(&out);
  // -70 LUFS is the measure's floor: silence has no loudness to bring anywhere.
  if (!going || failed || !fg.Active() || integrated <= -69.9)
    return std::nullopt;
  TLoudness loudness;
  loudness.integrated = integrated;
  loudness.true_peak = peak > 0 ? 20.0 * std::log10(peak) : -70.0;
  return loudness;
}

std::string LoudnessFilters(const TLoudness& AMeasured, double ATarget) {
  const double gain = ATarget - AMeasured.integrated;
  std::string text = FormatText("volume=%.2fdB", gain);
  // Peaks lifted above -1 dBTP are held under it (the level otherwise left as it is).
  constexpr double kCeiling = -1.0;
  if (AMeasured.true_peak + gain > kCeiling)
    text += FormatText(",alimiter=limit=%.4f:level=false:latency=true",
                       std::pow(10.0, kCeiling / 20.0));
  return text;
}
