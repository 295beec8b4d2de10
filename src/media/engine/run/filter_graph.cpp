/*
 * Builds libavfilter graphs: video buffer sources and sinks, single filters chained after an
 * existing one, a text filter chain parsed between two existing filters, pictures to feed them,
 * and the argument text of an audio buffer source. A graph is set up by making its source and sink
 * first, then joining them with AppendFilter or ParseFilters. The makers return libavfilter's
 * negative codes; the joiners throw std::runtime_error instead.
 */
#include "media/engine/run/filter_graph.h"

#include <stdexcept>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/opt.h>
}

#include "media/base/ffutils.h"
#include "media/engine/options_values.h"

void TFilterGraph::Free() {
  // Every filter context lives in the graph, so src and sink are cleared to keep them from
  // pointing at freed filters.
  avfilter_graph_free(&graph);
  src = nullptr;
  sink = nullptr;
}

int MakeBufferSource(AVFilterGraph* AGraph, AVFilterContext** ASrc, int AWidth, int AHeight,
                     AVPixelFormat AFormat, AVRational ASampleAspect) {
  // Times are counted in microseconds (1/AV_TIME_BASE). An unknown sample aspect ratio is passed
  // as 0/1 rather than with a zero denominator.
  const std::string args =
      FormatText("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d", AWidth, AHeight,
                 AFormat, AV_TIME_BASE, ASampleAspect.num ? ASampleAspect.num : 0,
                 ASampleAspect.den ? ASampleAspect.den : 1);
  return avfilter_graph_create_filter(ASrc, avfilter_get_by_name("buffer"), "src", args.c_str(),
                                      nullptr, AGraph);
}

int MakeBufferSink(AVFilterGraph* AGraph, AVFilterContext** ASink, AVPixelFormat AFormat) {
  int ret = avfilter_graph_create_filter(ASink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                         nullptr, AGraph);
  // With AV_PIX_FMT_NONE the sink accepts whatever format the graph negotiates; otherwise it is
  // limited to the one format, in a list ended by AV_PIX_FMT_NONE.
  if (ret < 0 || AFormat == AV_PIX_FMT_NONE)
    return ret;
  const AVPixelFormat formats[] = {AFormat, AV_PIX_FMT_NONE};
  return av_opt_set_int_list(*ASink, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
}

AVFilterContext* AppendFilter(AVFilterGraph* AGraph, AVFilterContext* ALast, const char* AFilter,
                              const char* AName, const std::string& AArgs) {
  AVFilterContext* ctx = nullptr;
  int ret = avfilter_graph_create_filter(&ctx, avfilter_get_by_name(AFilter), AName, AArgs.c_str(),
                                         nullptr, AGraph);
  // Pad 0 of ALast feeds pad 0 of the new filter. On failure, the error text carries the filter's
  // name.
  if (ret >= 0)
    ret = avfilter_link(ALast, 0, ctx, 0);
  if (ret < 0)
    throw std::runtime_error(ErrorText(AFilter, ret));
  return ctx;
}

AVFrame* AllocPicture(AVPixelFormat AFormat, int AWidth, int AHeight) {
  AVFrame* frame = av_frame_alloc();
  if (!frame)
    return nullptr;
  frame->format = AFormat;
  frame->width = AWidth;
  frame->height = AHeight;
  // av_frame_free sets frame to null, so a buffer failure returns null just as a failed frame
  // allocation does.
  if (av_frame_get_buffer(frame, 0) < 0)
    av_frame_free(&frame);
  return frame;
}

void ParseFilters(AVFilterGraph* AGraph, const std::string& AText, AVFilterContext* AFrom,
                  AVFilterContext* ATo) {
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  if (!outputs || !inputs) {
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    throw std::runtime_error("Out of memory");
  }
  // The text's [in] label attaches to AFrom's output pad and [out] to ATo's input pad.
  outputs->name = av_strdup("in");
  outputs->filter_ctx = AFrom;
  outputs->pad_idx = 0;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = ATo;
  inputs->pad_idx = 0;
  const int parsed = avfilter_graph_parse_ptr(AGraph, AText.c_str(), &inputs, &outputs, nullptr);
  // The lists are freed whether or not parsing succeeded.
  avfilter_inout_free(&outputs);
  avfilter_inout_free(&inputs);
  if (parsed < 0)
    throw std::runtime_error(ErrorText(AText, parsed));
}

std::string AudioBufferArgs(const AVFrame* ABlock, int ATimeBaseDen) {
  char layout[128] = "";
  AVChannelLayout known{};
  // A layout with unspecified order is replaced by the default layout for its channel count; for 2
  // channels that is stereo.
  if (ABlock->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&known, ABlock->ch_layout.nb_channels);
  else
    av_channel_layout_copy(&known, &ABlock->ch_layout);
  av_channel_layout_describe(&known, layout, sizeof layout);
  av_channel_layout_uninit(&known);
  std::string args = FormatText("time_base=1/%d:sample_rate=%d:sample_fmt=%s:channels=%d",
                                ATimeBaseDen, ABlock->sample_rate,
                                av_get_sample_fmt_name(static_cast<AVSampleFormat>(ABlock->format)),
                                ABlock->ch_layout.nb_channels);
  // If the layout has no description, the args give only the channel count.
  if (*layout)
    args += FormatText(":channel_layout=%s", layout);
  return args;
}
