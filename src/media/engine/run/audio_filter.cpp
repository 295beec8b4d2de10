/*
 * Carries decoded sound blocks to an audio encoder. Send runs each block through an optional
 * filter graph, which is built from the first block, and then hands it to Pass. Pass checks the
 * format and makes or keeps the resampler for that format. Sync then decides how many samples to
 * drop, how much silence to put ahead, or what drift compensation to ask of the resampler. Convert
 * resamples the silence and the samples into a reused buffer and hands them to the encoder's
 * frame-size queue. The graph, the resampler with its recorded input format, the two sample
 * buffers and the clock and gap flags are all kept from block to block.
 */
#include "media/engine/run/audio_filter.h"

#include <climits>
#include <cmath>
#include <iterator>
#include <stdexcept>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "media/base/ffutils.h"
#include "media/engine/options_values.h"
#include "media/engine/run/demuxer.h"
#include "media/engine/run/output_stream.h"
#include "media/log/logger.h"

// The encoder's layout, format and rate are the output side of swr_alloc_set_opts2, and the
// frame's are the input side. If either the allocation or swr_init fails, the context is freed and
// the caller gets null rather than a half-made resampler.
SwrContext* NewSoundResampler(const AVCodecContext* AEnc, const AVFrame* AFrame) {
  SwrContext* resample = nullptr;
  // The library's declaration takes the layouts as writable; it only reads them.
  int ret = swr_alloc_set_opts2(
      &resample, const_cast<AVChannelLayout*>(&AEnc->ch_layout), AEnc->sample_fmt,
      AEnc->sample_rate, const_cast<AVChannelLayout*>(&AFrame->ch_layout),
      static_cast<AVSampleFormat>(AFrame->format), AFrame->sample_rate, 0, nullptr);
  if (ret >= 0) {
    // These options are set before swr_init below, which takes them into account when it builds
    // the resampler.
    av_opt_set_int(resample, "filter_size", 16, 0);
    av_opt_set_int(resample, "phase_shift", 10, 0);
    av_opt_set_int(resample, "linear_interp", 0, 0);
    av_opt_set_double(resample, "cutoff", 0.8, 0);
    ret = swr_init(resample);
  }
  if (ret < 0)
    swr_free(&resample);
  return resample;
}

// av_samples_alloc_array_and_samples puts all planes in one allocation pointed to by data[0], so
// that goes first and the pointer array second. Capacity 0 makes the next Reserve allocate again.
void TAudioFilter::TSampleBuffer::Free() {
  if (data)
    av_freep(&data[0]);
  av_freep(&data);
  capacity = 0;
}

// A buffer of the same format and channel count with at least ASamples of room is reused, so a
// block smaller than the largest one seen allocates nothing. Otherwise the buffer is freed and
// exactly ASamples are allocated. On failure capacity stays 0, so the next call tries again.
bool TAudioFilter::TSampleBuffer::Reserve(AVSampleFormat AFormat, int AChannels, int ASamples) {
  if (data && capacity >= ASamples && format == AFormat && channels == AChannels)
    return true;
  Free();
  if (av_samples_alloc_array_and_samples(&data, nullptr, AChannels, ASamples, AFormat, 0) < 0)
    return false;
  capacity = ASamples;
  format = AFormat;
  channels = AChannels;
  return true;
}

TAudioFilter::TAudioFilter(TEncoder& AEncoder, const TInputStream& ASource, bool ASyncToOther,
                           const TRunSettings& ASettings, TRunControl& AControl)
    : encoder_(AEncoder),
      source_(ASource),
      sync_to_other_(ASyncToOther),
      settings_(ASettings),
      control_(AControl) {}

// The layout copy must be uninitialised because av_channel_layout_copy may allocate a custom
// channel map.
TAudioFilter::~TAudioFilter() {
  graph_.Free();
  av_frame_free(&filtered_);
  swr_free(&resample_);
  av_channel_layout_uninit(&resample_in_layout_);
}

// Without filter text, blocks skip the graph. Otherwise the graph is built from the first block's
// format, and each block is cloned with its pts set, so the caller's frame is left unchanged. The
// graph may give out zero or several blocks for one input block, and each is passed on with times
// derived from the graph's output.
void TAudioFilter::Send(const AVFrame* ABlock, const TFrameTimes& ATimes) {
  if (filters_.empty()) {
    Pass(ABlock, ATimes);
    return;
  }
  if (!graph_.Active())
    SetUpGraph(ABlock);
  AVFrame* block = av_frame_clone(ABlock);
  if (!block)
    throw std::runtime_error("Out of memory");
  // SetUpGraph passes AV_TIME_BASE as the source's time base, so the pts given here is in
  // microseconds.
  block->pts = ATimes.pts;
  const int ret = av_buffersrc_add_frame(graph_.src, block);
  av_frame_free(&block);
  if (ret < 0)
    throw std::runtime_error(ErrorText("abuffer", ret));
  const AVRational tb = av_buffersink_get_time_base(graph_.sink);
  while (av_buffersink_get_frame(graph_.sink, filtered_) >= 0) {
    TFrameTimes times = ATimes;
    // The sync time moves by as much as the filtered pts does. For example, an input pts of
    // 1,000,000 with sync_pts 1,040,000 and a filtered pts of 1,021,333 gives sync_pts 1,061,333.
    // Without a pts from the graph, the input block's times are kept.
    if (filtered_->pts != AV_NOPTS_VALUE) {
      times.pts = av_rescale_q(filtered_->pts, tb, AVRational{1, AV_TIME_BASE});
      times.sync_pts = ATimes.sync_pts + (times.pts - ATimes.pts);
    }
    // Only the first block ever to leave the graph can carry the start mark. Later blocks from the
    // same input block cannot.
    times.is_start = ATimes.is_start && !graph_started_;
    graph_started_ = true;
    // filtered_ is reused for the next receive, so it is unreferenced even when Pass throws.
    try {
      Pass(filtered_, times);
    } catch (...) {
      av_frame_unref(filtered_);
      throw;
    }
    av_frame_unref(filtered_);
  }
}

// The first block's format is checked before anything is allocated, and filtered_ is allocated
// once for all graphs. The graph runs abuffer, the parsed filters and abuffersink on one thread.
// Any failure frees the partial graph and rethrows with the "Error opening filters" prefix.
void TAudioFilter::SetUpGraph(const AVFrame* ABlock) {
  TFilterGraph& fg = graph_;
  try {
    if (!KnownSoundFormat(static_cast<AVSampleFormat>(ABlock->format), ABlock->sample_rate,
                          ABlock->ch_layout.nb_channels))
      throw std::runtime_error(UndeterminedFormatText(source_));
    if (!filtered_ && !(filtered_ = av_frame_alloc()))
      throw std::runtime_error("Out of memory");
    fg.graph = avfilter_graph_alloc();
    if (!fg.graph)
      throw std::runtime_error("Out of memory");
    fg.graph->nb_threads = 1;
    const std::string args = AudioBufferArgs(ABlock, AV_TIME_BASE);
    int ret = avfilter_graph_create_filter(&fg.src, avfilter_get_by_name("abuffer"), "src",
                                           args.c_str(), nullptr, fg.graph);
    if (ret < 0)
      throw std::runtime_error(ErrorText("abuffer", ret));
    ret = avfilter_graph_create_filter(&fg.sink, avfilter_get_by_name("abuffersink"), "out",
                                       nullptr, nullptr, fg.graph);
    if (ret < 0)
      throw std::runtime_error(ErrorText("abuffersink", ret));
    ParseFilters(fg.graph, filters_, fg.src, fg.sink);
    ret = avfilter_graph_config(fg.graph, nullptr);
    if (ret < 0)
      throw std::runtime_error(ErrorText("avfilter_graph_config", ret));
  } catch (const std::exception& e) {
    fg.Free();
    throw std::runtime_error(std::string("Error opening filters: ") + e.what());
  }
}

// An encoder without a sample rate or channels yet takes nothing, and the block is dropped.
void TAudioFilter::Pass(const AVFrame* ABlock, const TFrameTimes& ATimes) {
  const AVCodecContext* enc = encoder_.Context();
  const auto in_fmt = static_cast<AVSampleFormat>(ABlock->format);
  if (!KnownSoundFormat(in_fmt, ABlock->sample_rate, ABlock->ch_layout.nb_channels))
    throw std::runtime_error(UndeterminedFormatText(source_));
  if (enc->sample_rate <= 0 || enc->ch_layout.nb_channels <= 0)
    return;
  MakeResampler(ABlock);

  TBlock block;
  // Packed sound interleaves all channels in one plane, while planar sound has one plane per
  // channel. The pointers come from extended_data because planar sound may have more channels than
  // AVFrame's data array holds.
  const int planes = av_sample_fmt_is_planar(in_fmt) ? ABlock->ch_layout.nb_channels : 1;
  if (planes > static_cast<int>(std::size(block.planes)))
    throw std::runtime_error("Buffer sizes too large in do_audio_out");
  for (int p = 0; p < planes; ++p)
    block.planes[p] = ABlock->extended_data[p];
  block.samples = ABlock->nb_samples;
  if (!Sync(*ABlock, ATimes, block))
    return;
  Convert(*ABlock, block);
}

void TAudioFilter::MakeResampler(const AVFrame* ABlock) {
  const auto in_fmt = static_cast<AVSampleFormat>(ABlock->format);
  const int in_rate = ABlock->sample_rate;
  // Made again when the decoded format changes (join segments).
  if (resample_ && in_fmt == resample_in_fmt_ && in_rate == resample_in_rate_ &&
      av_channel_layout_compare(&ABlock->ch_layout, &resample_in_layout_) == 0)
    return;
  const AVCodecContext* enc = encoder_.Context();
  swr_free(&resample_);
  resample_ = NewSoundResampler(enc, ABlock);
  if (!resample_)
    throw std::runtime_error(FormatText(
        "Can not resample %d channels @ %d Hz to %d channels @ %d Hz",
        ABlock->ch_layout.nb_channels, in_rate, enc->ch_layout.nb_channels, enc->sample_rate));
  resample_in_fmt_ = in_fmt;
  resample_in_rate_ = in_rate;
  av_channel_layout_uninit(&resample_in_layout_);
  // The layout is copied rather than pointed to because ABlock's layout goes away with the frame.
  av_channel_layout_copy(&resample_in_layout_, &ABlock->ch_layout);
}

// Works in output samples. sync_ipts is the sound's time since start_time in seconds, and queued
// counts samples already owed to the encoder (its queue plus the resampler's delay). For example,
// at 48000 Hz a sync_ipts of 2.0 s gives 96000; with sync_opts 94000 and 1024 queued, delta is 976
// samples behind. With 44100 Hz input, idelta is 976 × 44100 / 48000 ≈ 897 input samples.
bool TAudioFilter::Sync(const AVFrame& ABlock, const TFrameTimes& ATimes, TBlock& AOut) {
  const AVCodecContext* enc = encoder_.Context();
  TOutputStream& stream = encoder_.Stream();
  TCustomFFmpeg& task = control_.Task();
  const auto in_fmt = static_cast<AVSampleFormat>(ABlock.format);
  const int in_rate = ABlock.sample_rate;
  const int in_channels = ABlock.ch_layout.nb_channels;
  const int out_rate = enc->sample_rate;
  // The time the sound follows: its own, or that of the sync stream a stream map named.
  const int64_t sync_time = sync_to_other_ ? ATimes.sync_pts : ATimes.pts;
  const double sync_ipts = static_cast<double>(sync_time - settings_.start_time) / AV_TIME_BASE;
  const int64_t queued = encoder_.Queued() + swr_get_delay(resample_, out_rate);
  if (!settings_.audio_sync_method) {
    // The encoder's clock follows the sound's time, counting samples in between: the time of a
    // block, less what the queue and the resampler still hold, lands a sample or two either side
    // from block to block, and a clock set from each would go back now and then (disc
    // authoring refuses that).
    const int64_t clock = std::llround(sync_ipts * out_rate) - queued;
    // The tolerance is out_rate / kClockTolerance samples, which is 960 at 48000 Hz. The clock is
    // reset only when the counted clock and the sound's time part by more than that, or on the
    // first block.
    if (!clock_set_ || std::llabs(clock - stream.sync_opts) > out_rate / kClockTolerance)
      stream.sync_opts = clock;
    clock_set_ = true;
    return true;
  }
  const double delta =
      sync_ipts * out_rate - static_cast<double>(stream.sync_opts) - static_cast<double>(queued);
  const double idelta = delta * in_rate / out_rate;
  const bool verbose = task.Verbose() > 2;
  // Differences of up to 50 output samples are left alone.
  if (std::fabs(delta) <= 50)
    return true;
  // Samples are dropped or silence added only at the stream's start, or when the drift exceeds
  // audio_drift_threshold seconds. Smaller drift goes to resampler compensation when
  // audio_sync_method is above 1, and is otherwise ignored.
  if (ATimes.is_start || std::fabs(delta) > settings_.audio_drift_threshold * out_rate) {
    // longest is the longest gap allowed to be filled, converted from microseconds to input
    // samples.
    const double longest =
        static_cast<double>(LongestFilledGap(settings_)) * in_rate / AV_TIME_BASE;
    if (std::fabs(idelta) > longest) {
      // No pause of the input is that long: a damaged time stamp. The sound follows on.
      if (!gap_reported_)
        LoggerInstance().LogFmt(&task, llWarning,
                                "The time of the sound of input stream #%d.%d jumps by %.0f "
                                "samples: its time stamps are damaged, the jump is closed",
                                source_.file_index, source_.index, idelta);
      gap_reported_ = true;
      return true;
    }
    if (idelta < 0) {
      // The block is ahead of the clock, so up to the whole block is dropped from its front by
      // moving each plane pointer past drop samples. For example, an idelta of -300 on a
      // 1024-sample block leaves 724. The result is false when nothing is left, so nothing is
      // converted.
      const int drop = static_cast<int>(std::min<double>(std::lrint(-idelta), AOut.samples));
      if (verbose)
        LoggerInstance().LogFmt(&task, llVerbose, "discarding %d audio samples", drop);
      const bool planar = av_sample_fmt_is_planar(in_fmt);
      const int step = av_get_bytes_per_sample(in_fmt) * (planar ? 1 : in_channels);
      for (int p = 0; p < (planar ? in_channels : 1); ++p)
        AOut.planes[p] += static_cast<ptrdiff_t>(drop) * step;
      AOut.samples -= drop;
      return AOut.samples > 0;
    }
    // The block is behind the clock, so idelta input samples of silence go ahead of it. The count
    // is capped so that it fits an int.
    AOut.pad = static_cast<int>(std::min<double>(std::lrint(idelta), INT_MAX / 8));
    if (verbose)
      LoggerInstance().LogFmt(&task, llVerbose, "adding %d audio samples of silence", AOut.pad);
  } else if (settings_.audio_sync_method > 1) {
    // The compensation is delta rounded and clamped to ±audio_sync_method samples, spread over
    // out_rate samples. For example, a method of 100 and a delta of 976 ask for 100.
    const int limit = settings_.audio_sync_method;
    const long comp = std::lrint(delta);
    const int compensation = static_cast<int>(comp < -limit ? -limit : comp > limit ? limit : comp);
    if (verbose)
      LoggerInstance().LogFmt(&task, llVerbose,
                              "compensating audio timestamp drift:%f compensation:%d in:%d", delta,
                              compensation, out_rate);
    swr_set_compensation(resample_, compensation, out_rate);
  }
  return true;
}

// out_ is sized for all the resampler may give for the silence plus the block, including what it
// still holds. It is never smaller than one encoder frame, and 16 samples are kept spare. The
// silence is converted first, and the block lands right after it.
void TAudioFilter::Convert(const AVFrame& ABlock, const TBlock& AIn) {
  const AVCodecContext* enc = encoder_.Context();
  const auto in_fmt = static_cast<AVSampleFormat>(ABlock.format);
  const int in_channels = ABlock.ch_layout.nb_channels;
  const int out_channels = enc->ch_layout.nb_channels;
  const int out_max = swr_get_out_samples(resample_, AIn.samples + AIn.pad);
  if (out_max < 0)
    throw std::runtime_error("Buffer sizes too large in do_audio_out");
  const int room = std::max(out_max, enc->frame_size) + 16;
  if (!out_.Reserve(enc->sample_fmt, out_channels, room))
    throw std::runtime_error("Out of memory in do_audio_out");
  int converted = 0;
  if (AIn.pad > 0) {
    // The silence buffer is in the input format because it goes through the resampler like the
    // block.
    if (!silence_.Reserve(in_fmt, in_channels, AIn.pad))
      throw std::runtime_error("Out of memory in do_audio_out");
    av_samples_set_silence(silence_.data, 0, AIn.pad, in_channels, in_fmt);
    const int n = swr_convert(resample_, out_.data, room,
                              const_cast<const uint8_t**>(silence_.data), AIn.pad);
    if (n < 0)
      throw std::runtime_error("av_audio_convert() failed");
    converted += n;
  }
  // The output planes point into out_ past the converted silence. Packed output has one plane that
  // steps over all channels, and planar output has one plane per channel.
  uint8_t* out_planes[AV_NUM_DATA_POINTERS * 8] = {};
  const int out_plane_count = av_sample_fmt_is_planar(enc->sample_fmt) ? out_channels : 1;
  const int out_step =
      av_get_bytes_per_sample(enc->sample_fmt) * (out_plane_count == 1 ? out_channels : 1);
  for (int p = 0; p < out_plane_count && p < static_cast<int>(std::size(out_planes)); ++p)
    out_planes[p] = out_.data[p] + static_cast<ptrdiff_t>(converted) * out_step;
  // Only the room not taken by the silence is offered, so the two conversions together never
  // exceed out_.
  const int n = swr_convert(resample_, out_planes, room - converted,
                            const_cast<const uint8_t**>(AIn.planes), AIn.samples);
  if (n < 0)
    throw std::runtime_error("av_audio_convert() failed");
  converted += n;
  // The frame-size queue and the encoder.
  encoder_.EncodeSamples(out_.data, converted);
}
