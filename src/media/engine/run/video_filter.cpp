/*
 * Carries decoded pictures of one input stream to its encoder, either through a libavfilter graph
 * or directly by cropping and swscale. SetUp picks the graph when the output stream has filter
 * text, when source filters are set, or when the picture must be fitted with borders; otherwise it
 * prepares a cropped view and, when size or pixel format differ from the encoder's, a scaler. Send
 * routes each picture by whether the graph is active, End flushes the graph, and EncodeFiltered
 * drains the sink with its time stamps converted to microseconds. On the direct path Convert
 * rebuilds the scaler when the pictures' size or format change, rescaling the crop bands.
 * filtered_ and scaled_ are reused from call to call.
 */
#include "media/engine/run/video_filter.h"

#include <cmath>
#include <stdexcept>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "media/base/ffutils.h"
#include "media/engine/job.h"
#include "media/engine/options_values.h"
#include "media/engine/run/demuxer.h"
#include "media/engine/run/output_stream.h"
#include "media/log/logger.h"

namespace {
// Time base of the times handed to EncodePicture.
constexpr AVRational kMicros{1, AV_TIME_BASE};
}  // namespace

TVideoFilter::TVideoFilter(TEncoder& AEncoder, const TInputStream& ASource, bool ASyncToOther,
                           const TRunSettings& ASettings, TRunControl& AControl)
    : encoder_(AEncoder),
      source_(ASource),
      sync_to_other_(ASyncToOther),
      settings_(ASettings),
      control_(AControl) {
  // filtered_ serves both as the sink's output frame and as the cropped view in Convert.
  filtered_ = av_frame_alloc();
  if (!filtered_)
    throw std::runtime_error("Out of memory");
}

TVideoFilter::~TVideoFilter() {
  // Each step accepts what was never set up, so one destructor serves both the direct and the
  // graph path.
  av_frame_free(&filtered_);
  av_frame_free(&scaled_);
  sws_freeContext(scaler_);
  graph_.Free();
}

void TVideoFilter::SetUp(bool AFirstUse) {
  AVCodecContext* enc = encoder_.Context();
  const AVCodecParameters* ipar = source_.st->codecpar;
  if (enc->pix_fmt == AV_PIX_FMT_NONE)
    throw std::runtime_error("Video pixel format is unknown, stream cannot be encoded");
  // crop_bands holds top, bottom, left and right; the originals stay fixed so that Convert can
  // rescale them when the picture size changes.
  top_ = original_top_ = settings_.crop_bands[0];
  bottom_ = original_bottom_ = settings_.crop_bands[1];
  left_ = original_left_ = settings_.crop_bands[2];
  right_ = original_right_ = settings_.crop_bands[3];
  crop_ = top_ || bottom_ || left_ || right_;
  const int in_w = ipar->width, in_h = ipar->height;
  const auto in_fmt = static_cast<AVPixelFormat>(ipar->format);
  // The reader may not have learnt the pictures' format or size (a damaged file): nothing can be
  // scaled or filtered then.
  if (!KnownPictureFormat(in_fmt, in_w, in_h))
    throw std::runtime_error(UndeterminedFormatText(source_));
  const int crop_w = in_w - left_ - right_;
  const int crop_h = in_h - top_ - bottom_;
  // Source filters may turn the picture: the encoder then takes the size the graph gives.
  if (AFirstUse && (enc->width <= 0 || enc->height <= 0) && source_filters_.empty()) {
    enc->width = crop_w;
    enc->height = crop_h;
  }
  if (!encoder_.Stream().Desc().vfilters.empty() || !source_filters_.empty() ||
      FitsWithBorders(crop_w, crop_h)) {
    SetUpGraph(AFirstUse);
    return;
  }
  // With no difference the pictures reach the encoder unscaled, only cropped when bands are set.
  resample_ = crop_w != enc->width || crop_h != enc->height || in_fmt != enc->pix_fmt;
  if (resample_) {
    scaled_ = AllocPicture(enc->pix_fmt, enc->width, enc->height);
    if (!scaled_)
      throw std::runtime_error("Cannot allocate temp picture, check pix fmt");
    scaler_ = sws_getContext(crop_w, crop_h, in_fmt, enc->width, enc->height, enc->pix_fmt,
                             settings_.sws_flags, nullptr, nullptr, nullptr);
    if (!scaler_)
      throw std::runtime_error("Cannot get resampling context");
  }
  // The geometry Convert compares each picture against; any change rebuilds the scaler.
  original_width_ = in_w;
  original_height_ = in_h;
  resample_width_ = crop_w;
  resample_height_ = crop_h;
  resample_pix_fmt_ = in_fmt;
}

void TVideoFilter::SetUpGraph(bool ASetEncoderSize) {
  AVCodecContext* enc = encoder_.Context();
  const AVCodecParameters* ipar = source_.st->codecpar;
  TFilterGraph& fg = graph_;
  try {
    fg.graph = avfilter_graph_alloc();
    if (!fg.graph)
      throw std::runtime_error("Out of memory");
    fg.graph->nb_threads = 1;
    const int sws_flags = settings_.sws_flags;
    // Scale filters added while the graph is configured use the run's scaler flags; the graph
    // keeps the duplicated string.
    fg.graph->scale_sws_opts = av_strdup(FormatText("flags=0x%X", sws_flags).c_str());
    int ret = MakeBufferSource(fg.graph, &fg.src, ipar->width, ipar->height,
                               static_cast<AVPixelFormat>(ipar->format), ipar->sample_aspect_ratio);
    if (ret < 0)
      throw std::runtime_error(ErrorText("buffer", ret));
    // The sink accepts only the encoder's pixel format, so the graph converts to it.
    ret = MakeBufferSink(fg.graph, &fg.sink, enc->pix_fmt);
    if (ret < 0)
      throw std::runtime_error(ErrorText("buffersink", ret));
    AVFilterContext* last = fg.src;
    const int crop_w = ipar->width - left_ - right_;
    const int crop_h = ipar->height - top_ - bottom_;
    if (crop_)
      last = AppendFilter(fg.graph, last, "crop", "crop",
                          FormatText("x=%d:y=%d:w=%d:h=%d", left_, top_, crop_w, crop_h));
    // The source filters act before the output's size: a turned picture is then scaled to it.
    const bool turned = !source_filters_.empty();
    if (turned) {
      AVFilterContext* end = nullptr;
      // A pass-through filter named "source" gives the parsed source filters a fixed end to attach
      // to, and the next steps continue from it.
      ret = avfilter_graph_create_filter(&end, avfilter_get_by_name("null"), "source", nullptr,
                                         nullptr, fg.graph);
      if (ret < 0)
        throw std::runtime_error(ErrorText("null", ret));
      ParseFilters(fg.graph, source_filters_, last, end);
      last = end;
    }
    // A size step is added when the encoder's size is known and the picture may differ from it:
    // after source filters, when the crop size differs, or to fit with borders.
    if (enc->width > 0 && enc->height > 0 &&
        (turned || crop_w != enc->width || crop_h != enc->height || fit_whole_)) {
      AVFilterContext* end = nullptr;
      ret = avfilter_graph_create_filter(&end, avfilter_get_by_name("null"), "sized", nullptr,
                                         nullptr, fg.graph);
      if (ret < 0)
        throw std::runtime_error(ErrorText("null", ret));
      ParseFilters(fg.graph, SizeFilters(), last, end);
      last = end;
    }
    // The output stream's own filters come last and end at the sink.
    const std::string& text = encoder_.Stream().Desc().vfilters;
    if (text.empty()) {
      ret = avfilter_link(last, 0, fg.sink, 0);
      if (ret < 0)
        throw std::runtime_error(ErrorText("buffersink", ret));
    } else {
      ParseFilters(fg.graph, text, last, fg.sink);
    }
    ret = avfilter_graph_config(fg.graph, nullptr);
    if (ret < 0)
      throw std::runtime_error(ErrorText("avfilter_graph_config", ret));
    // The encoder takes the size the graph gives; a sink aspect with numerator 0 is unknown and
    // leaves the encoder's aspect as it was.
    if (ASetEncoderSize) {
      enc->width = av_buffersink_get_w(fg.sink);
      enc->height = av_buffersink_get_h(fg.sink);
      AVRational sar = av_buffersink_get_sample_aspect_ratio(fg.sink);
      if (sar.num) {
        enc->sample_aspect_ratio = sar;
        encoder_.Stream().Stream()->sample_aspect_ratio = sar;
      }
    }
    // Used by EncodeFiltered to convert the sink's time stamps.
    graph_time_base_ = av_buffersink_get_time_base(fg.sink);
  } catch (const std::exception& e) {
    // The partly built graph is freed before the error is rethrown with its prefix.
    fg.Free();
    throw std::runtime_error(std::string("Error opening filters: ") + e.what());
  }
}

namespace {

// The display aspect a picture of AWidth x AHeight pixels of ASar has (0 or 0/0: square).
double DisplayAspect(int AWidth, int AHeight, AVRational ASar) {
  // A 720x576 picture with aspect 16/15 gives 16 / 15 * 720 / 576 = 1.333.
  const double sar = ASar.num > 0 && ASar.den > 0 ? av_q2d(ASar) : 1.0;
  return AHeight > 0 ? sar * AWidth / AHeight : 0.0;
}

// Aspects this close are the same one (rounded sizes).
constexpr double kSameAspect = 0.01;

}  // namespace

// Source filters may turn the picture, so its aspect is only known in the graph: borders are
// assumed possible. Otherwise a 4:3 source into a 16:9 encoder gives 1.333 / 1.778 - 1 = -0.25,
// beyond kSameAspect, so the graph pads it.
bool TVideoFilter::FitsWithBorders(int ACropWidth, int ACropHeight) const {
  const AVCodecContext* enc = encoder_.Context();
  if (!fit_whole_ || enc->width <= 0 || enc->height <= 0)
    return false;
  if (!source_filters_.empty())
    return true;
  const double source =
      DisplayAspect(ACropWidth, ACropHeight, source_.st->codecpar->sample_aspect_ratio);
  const double output = DisplayAspect(enc->width, enc->height, enc->sample_aspect_ratio);
  return source > 0 && output > 0 && std::abs(source / output - 1) > kSameAspect;
}

std::string TVideoFilter::SizeFilters() const {
  const AVCodecContext* enc = encoder_.Context();
  const int w = enc->width, h = enc->height;
  const std::string scale = FormatText("flags=0x%X", settings_.sws_flags);
  if (!fit_whole_)
    return FormatText("scale=%d:%d:", w, h) + scale;
  // The picture as large as it fits with its display aspect ("dar", after the source filters),
  // in even sizes, in the middle of the encoder's; its pixels then take the encoder's aspect.
  const AVRational sar = enc->sample_aspect_ratio.num > 0 && enc->sample_aspect_ratio.den > 0
                             ? enc->sample_aspect_ratio
                             : AVRational{1, 1};
  const double pixel = av_q2d(sar);
  const double output = pixel * w / h;
  // With a square-pixel 1920x1080 encoder (output 1.778) and dar 1.333, width becomes 2 *
  // trunc(1080 * 1.333 / 2) = 1440 and height stays 1080; pad centres it with 240 black columns on
  // each side. Within kSameAspect both sides take the encoder's size.
  return FormatText(
      "scale=w='if(lt(abs(dar/%.9f-1),%g)+gt(dar,%.9f),%d,2*trunc(%d*dar/%.9f/2))'"
      ":h='if(lt(abs(dar/%.9f-1),%g)+lte(dar,%.9f),%d,2*trunc(%d*%.9f/dar/2))':%s,"
      "pad=%d:%d:(ow-iw)/2:(oh-ih)/2:black,setsar=%d/%d",
      output, kSameAspect, output, w, h, pixel, output, kSameAspect, output, h, w, pixel,
      scale.c_str(), w, h, sar.num, sar.den);
}

void TVideoFilter::Send(AVFrame* APicture, const TFrameTimes& ATimes) {
  if (!graph_.Active()) {
    // A null result (a failed crop) skips the picture.
    if (AVFrame* picture = Convert(APicture))
      encoder_.EncodePicture(picture, ATimes.pts, ATimes, sync_to_other_);
    return;
  }
  APicture->pts = ATimes.pts;
  // KEEP_REF leaves the caller's reference to APicture in place; a picture the source refuses is
  // dropped without a message.
  if (av_buffersrc_add_frame_flags(graph_.src, APicture, AV_BUFFERSRC_FLAG_KEEP_REF) >= 0)
    EncodeFiltered(ATimes);
}

void TVideoFilter::End(const TFrameTimes& ATimes) {
  // A null frame marks the end so the graph releases what it holds; those pictures are encoded
  // with ATimes as given.
  if (graph_.Active() && av_buffersrc_add_frame(graph_.src, nullptr) >= 0)
    EncodeFiltered(ATimes);
}

void TVideoFilter::EncodeFiltered(const TFrameTimes& ATimes) {
  while (av_buffersink_get_frame(graph_.sink, filtered_) >= 0) {
    // Pictures the graph leaves without a time stamp take the incoming one.
    const int64_t t = filtered_->pts == AV_NOPTS_VALUE
                          ? ATimes.pts
                          : av_rescale_q(filtered_->pts, graph_time_base_, kMicros);
    encoder_.EncodePicture(filtered_, t, ATimes, sync_to_other_);
    // Unreferenced so that the next av_buffersink_get_frame fills a clean frame.
    av_frame_unref(filtered_);
  }
}

AVFrame* TVideoFilter::Convert(AVFrame* APicture) {
  AVCodecContext* enc = encoder_.Context();
  TCustomFFmpeg& task = control_.Task();
  const auto fmt = static_cast<AVPixelFormat>(APicture->format);
  if (APicture->width != original_width_ || APicture->height != original_height_ ||
      fmt != resample_pix_fmt_) {
    if (!KnownPictureFormat(fmt, APicture->width, APicture->height))
      throw std::runtime_error(UndeterminedFormatText(source_));
    LoggerInstance().LogFmt(&task, llQuiet, "Input Stream #%d.%d frame size changed to %dx%d, %s",
                            source_.file_index, source_.index, APicture->width, APicture->height,
                            av_get_pix_fmt_name(fmt) ? av_get_pix_fmt_name(fmt) : "none");
    if (original_width_ > 0 && original_height_ > 0) {
      // Bands are scaled with the picture and rounded down to even, e.g. top 8 of 576 rows at a
      // new height of 288 gives 4, and 9 * 288 / 576 = 4 as well.
      auto even = [](int v) { return v & ~1; };
      top_ = even(original_top_ * APicture->height / original_height_);
      bottom_ = even(original_bottom_ * APicture->height / original_height_);
      left_ = even(original_left_ * APicture->width / original_width_);
      right_ = even(original_right_ * APicture->width / original_width_);
    }
    original_width_ = APicture->width;
    original_height_ = APicture->height;
    resample_pix_fmt_ = fmt;
    resample_width_ = APicture->width - left_ - right_;
    resample_height_ = APicture->height - top_ - bottom_;
    crop_ = top_ || bottom_ || left_ || right_;
    // After any change the scaler is always used, even when the new size matches the encoder's.
    resample_ = true;
    sws_freeContext(scaler_);
    scaler_ = sws_getContext(resample_width_, resample_height_, fmt, enc->width, enc->height,
                             enc->pix_fmt, settings_.sws_flags, nullptr, nullptr, nullptr);
    if (!scaler_)
      throw std::runtime_error("Cannot get resampling context");
  }
  AVFrame* picture = APicture;
  if (crop_) {
    // A cropped view of the picture, unreferenced again below.
    av_frame_unref(filtered_);
    bool ok = av_frame_ref(filtered_, APicture) >= 0;
    if (ok) {
      filtered_->crop_top = top_;
      filtered_->crop_bottom = bottom_;
      filtered_->crop_left = left_;
      filtered_->crop_right = right_;
      // Unaligned cropping moves the data pointers by exactly the bands instead of rounding them
      // for alignment.
      ok = av_frame_apply_cropping(filtered_, AV_FRAME_CROP_UNALIGNED) >= 0;
    }
    if (!ok) {
      av_frame_unref(filtered_);
      // With exit_on_error a failed crop stops the run; otherwise it is logged and the picture
      // skipped.
      if (settings_.exit_on_error)
        throw std::runtime_error("error cropping picture");
      LoggerInstance().Log(&task, llError, "error cropping picture");
      return nullptr;
    }
    picture = filtered_;
  }
  if (resample_) {
    // The encoder may still hold the last picture: scale into a buffer of our own.
    if (!scaled_ || !av_frame_is_writable(scaled_) || scaled_->width != enc->width ||
        scaled_->height != enc->height) {
      av_frame_free(&scaled_);
      scaled_ = AllocPicture(enc->pix_fmt, enc->width, enc->height);
      if (!scaled_)
        throw std::runtime_error("Cannot allocate temp picture, check pix fmt");
    }
    // Scales resample_height_ rows of the possibly cropped picture.
    sws_scale(scaler_, picture->data, picture->linesize, 0, resample_height_, scaled_->data,
              scaled_->linesize);
    // Time stamps and the other properties come from the incoming picture, not from the cropped
    // view.
    av_frame_copy_props(scaled_, APicture);
    picture = scaled_;
  }
  return picture;
}
