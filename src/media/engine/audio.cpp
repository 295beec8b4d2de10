// Audio output: one decoded block of an encoded audio stream through the resampler, the audio
// sync rules (drop, pad, compensate) and the frame-size queue into the encoder.
#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "media/base/ffutils.h"
#include "media/engine/media.h"
#include "media/engine/options_values.h"
#include "media/log/logger.h"

namespace {

// Sample buffers in one format, grown only.
struct TSampleBuffer {
  // Destruction goes through Free, so each thread's buffers are released when that thread ends.
  ~TSampleBuffer() { Free(); }
  void Free() {
    // av_samples_alloc_array_and_samples puts all planes in one block that starts at data[0], so
    // freeing data[0] releases every plane before the pointer array itself is freed.
    if (data)
      av_freep(&data[0]);
    av_freep(&data);
    capacity = 0;
  }
  // Room for ASamples samples; false when out of memory.
  bool Reserve(AVSampleFormat AFormat, int AChannels, int ASamples) {
    // Reused only when the capacity suffices and the format and channel count match; the buffer
    // never shrinks, e.g. capacity 4096 serves a later request for 1024 unchanged.
    if (data && capacity >= ASamples && format == AFormat && channels == AChannels)
      return true;
    // Freeing first means a failed allocation leaves the buffer empty with capacity 0, and the
    // next Reserve tries again.
    Free();
    if (av_samples_alloc_array_and_samples(&data, nullptr, AChannels, ASamples, AFormat, 0) < 0)
      return false;
    capacity = ASamples;
    format = AFormat;
    channels = AChannels;
    return true;
  }
  uint8_t** data = nullptr;
  int capacity = 0;
  AVSampleFormat format = AV_SAMPLE_FMT_NONE;
  int channels = 0;
};

// The converted samples and the silence of one call; per thread, since every audio stream is
// encoded on a stage thread of its own.
thread_local TSampleBuffer audio_out;
thread_local TSampleBuffer silence;

}  // namespace

// Builds a resampler from the frame's layout, format and rate to the encoder's; returns null when
// allocation or initialisation fails, with any half-built context freed.
SwrContext* NewSoundResampler(const AVCodecContext* AEnc, const AVFrame* AFrame) {
  SwrContext* resample = nullptr;
  // The library's declaration takes the layouts as writable; it only reads them.
  int ret = swr_alloc_set_opts2(
      &resample, const_cast<AVChannelLayout*>(&AEnc->ch_layout), AEnc->sample_fmt,
      AEnc->sample_rate, const_cast<AVChannelLayout*>(&AFrame->ch_layout),
      static_cast<AVSampleFormat>(AFrame->format), AFrame->sample_rate, 0, nullptr);
  if (ret >= 0) {
    // These filter options must be set before swr_init, which reads them.
    av_opt_set_int(resample, "filter_size", 16, 0);
    av_opt_set_int(resample, "phase_shift", 10, 0);
    av_opt_set_int(resample, "linear_interp", 0, 0);
    av_opt_set_double(resample, "cutoff", 0.8, 0);
    ret = swr_init(resample);
  }
  // swr_free nulls the pointer, so a failure returns null.
  if (ret < 0)
    swr_free(&resample);
  return resample;
}

// The unref drops the previous buffers, so the same AFrame is refilled on every call; the new
// buffer takes the encoder's format, rate and layout with room for ASamples; false when allocation
// fails.
bool NewSoundFrame(AVFrame* AFrame, const AVCodecContext* AEnc, int ASamples) {
  av_frame_unref(AFrame);
  AFrame->format = AEnc->sample_fmt;
  AFrame->nb_samples = ASamples;
  AFrame->sample_rate = AEnc->sample_rate;
  av_channel_layout_copy(&AFrame->ch_layout, &AEnc->ch_layout);
  return av_frame_get_buffer(AFrame, 0) >= 0;
}

// The encoder takes the leftover count as is when it allows a short last frame or variable frame
// sizes, otherwise it needs a whole frame_size, e.g. 300 left with frame_size 1152 gives 300 or
// 1152.
int LastSoundFrameSamples(const AVCodecContext* AEnc, int ALeft) {
  const bool short_ok = AEnc->codec->capabilities &
                        (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  return short_ok ? ALeft : AEnc->frame_size;
}

// Shifts the frame's samples forward by ACount in place and shortens nb_samples; a count of zero
// or below leaves the frame unchanged.
void DropLeadingSamples(AVFrame* AFrame, int ACount) {
  if (ACount <= 0)
    return;
  if (av_frame_make_writable(AFrame) < 0)
    throw std::runtime_error("Out of memory");
  const auto fmt = static_cast<AVSampleFormat>(AFrame->format);
  const int channels = AFrame->ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(fmt);
  // Bytes of one sample position in one plane: planar formats hold one channel per plane, packed
  // ones interleave every channel in a single plane, e.g. packed 16-bit stereo gives 4 bytes.
  const size_t sample = static_cast<size_t>(av_get_bytes_per_sample(fmt)) * (planar ? 1 : channels);
  for (int p = 0; p < (planar ? channels : 1); ++p)
    std::memmove(AFrame->extended_data[p], AFrame->extended_data[p] + ACount * sample,
                 static_cast<size_t>(AFrame->nb_samples - ACount) * sample);
  AFrame->nb_samples -= ACount;
}

// On the stream's stage.
void TEngineMedia::DoAudioOut(TAVOutputStream& AOst, TAVInputStream& AIst, AVFrame* AFrame,
                              const TFrameTimes& ATimes) {
  // Converts one decoded block to the encoder's format, applies sync by dropping leading input
  // samples, prepending silence or asking the resampler to compensate, queues the result and
  // encodes every whole frame the queue then holds.
  TEngineOptions& opt = o();
  AVCodecContext* enc = AOst.enc;
  TOutputStreamDesc& desc = *AOst.desc;
  const auto in_fmt = static_cast<AVSampleFormat>(AFrame->format);
  const int in_rate = AFrame->sample_rate;
  const int in_channels = AFrame->ch_layout.nb_channels;
  const int out_rate = enc->sample_rate;
  const int out_channels = enc->ch_layout.nb_channels;
  // An undeterminable input format throws; an encoder without rate or channels makes the call
  // return without doing anything.
  if (!KnownSoundFormat(in_fmt, in_rate, in_channels))
    throw std::runtime_error(UndeterminedFormatText(AIst));
  if (out_rate <= 0 || out_channels <= 0)
    return;

  // 2. The resampler, made again when the decoded format changes (join segments).
  if (!AOst.resample || in_fmt != AOst.resample_in_fmt || in_rate != AOst.resample_in_rate ||
      av_channel_layout_compare(&AFrame->ch_layout, &AOst.resample_in_layout) != 0) {
    // The old resampler is replaced; the input format, rate and layout it was built for are kept
    // for the comparison above.
    swr_free(&AOst.resample);
    AOst.resample = NewSoundResampler(enc, AFrame);
    if (!AOst.resample) {
      throw std::runtime_error(
          FormatText("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", in_channels,
                     in_rate, out_channels, out_rate));
    }
    AOst.resample_in_fmt = in_fmt;
    AOst.resample_in_rate = in_rate;
    // The previous layout is released before the copy, so whatever it held is not lost.
    av_channel_layout_uninit(&AOst.resample_in_layout);
    av_channel_layout_copy(&AOst.resample_in_layout, &AFrame->ch_layout);
  }

  // 3. Audio sync.
  const uint8_t* in_planes[AV_NUM_DATA_POINTERS * 8] = {};
  // Planar input has one plane per channel, packed input a single plane; the fixed pointer array
  // bounds the count and more planes throw.
  const int planes = av_sample_fmt_is_planar(in_fmt) ? in_channels : 1;
  if (planes > static_cast<int>(std::size(in_planes)))
    throw std::runtime_error("Buffer sizes too large in do_audio_out");
  for (int p = 0; p < planes; ++p)
    in_planes[p] = AFrame->extended_data[p];
  int in_samples = AFrame->nb_samples;
  int pad = 0;
  // The time the sound follows: its own, or that of the sync stream a stream map named.
  const int64_t sync_time = AOst.sync_ist != AOst.source_index ? ATimes.sync_pts : ATimes.pts;
  // Seconds since the start time, e.g. sync_time 2,500,000 with start_time 500,000 gives 2.0.
  const double sync_ipts = static_cast<double>(sync_time - opt.start_time) / AV_TIME_BASE;
  // Samples produced but not yet encoded: those waiting in the frame queue plus the resampler's
  // delay at the output rate; both come before the current block.
  const int64_t queued =
      (desc.fifo ? av_audio_fifo_size(desc.fifo) : 0) + swr_get_delay(AOst.resample, out_rate);
  if (opt.audio_sync_method) {
    // Where the block should start, in output samples, less where the output stands (sync_opts
    // plus queued): positive means the sound is behind and needs silence, negative that it is
    // ahead; e.g. 2.0 s at 48000 Hz expects 96000, sync_opts 95000 with 500 queued gives delta
    // 500.
    const double delta =
        sync_ipts * out_rate - static_cast<double>(AOst.sync_opts) - static_cast<double>(queued);
    // Dropping and padding act on the input, so delta is converted to input samples: 500 at 48000
    // Hz output from 44100 Hz input gives about 459.
    const double idelta = delta * in_rate / out_rate;
    const bool verbose = engine.Verbose() > 2;
    // Differences of 50 samples or less are ignored; drop or pad happens only at the start or when
    // the drift exceeds audio_drift_threshold seconds of output, otherwise sync methods above 1
    // compensate.
    if (std::fabs(delta) > 50) {
      if (ATimes.is_start || std::fabs(delta) > opt.audio_drift_threshold * out_rate) {
        if (idelta < 0) {
          // At most the whole block is dropped, by moving each plane pointer past the dropped
          // samples; a block dropped completely returns before conversion.
          const int drop = static_cast<int>(std::min<double>(std::lrint(-idelta), in_samples));
          if (verbose)
            LoggerInstance().LogFmt(&engine, llVerbose, "discarding %d audio samples", drop);
          // With one plane all channels are interleaved, so one sample step covers every channel.
          const int step = av_get_bytes_per_sample(in_fmt) * (planes == 1 ? in_channels : 1);
          for (int p = 0; p < planes; ++p)
            in_planes[p] += static_cast<ptrdiff_t>(drop) * step;
          in_samples -= drop;
          if (in_samples <= 0)
            return;
        } else {
          // Padding is capped at INT_MAX / 8 samples, keeping the later sample counts within int.
          pad = static_cast<int>(std::min<double>(std::lrint(idelta), INT_MAX / 8));
          if (verbose)
            LoggerInstance().LogFmt(&engine, llVerbose, "adding %d audio samples of silence", pad);
        }
      } else if (opt.audio_sync_method > 1) {
        // audio_sync_method also bounds one compensation in samples, e.g. method 10 with delta 37
        // compensates 10 and with delta -37 compensates -10.
        const int limit = opt.audio_sync_method;
        const long comp = std::lrint(delta);
        const int compensation = static_cast<int>(comp < -limit  ? -limit
                                                  : comp > limit ? limit
                                                                 : comp);
        if (verbose)
          LoggerInstance().LogFmt(&engine, llVerbose,
                                  "compensating audio timestamp drift:%f compensation:%d in:%d",
                                  delta, compensation, out_rate);
        // The resampler adds or removes compensation samples spread over out_rate output samples,
        // about one second of output.
        swr_set_compensation(AOst.resample, compensation, out_rate);
      }
    }
  } else {
    // Without sync the timestamp follows the input: sync_opts becomes the block's position in
    // output samples less what is queued, so the next frame read from the queue is stamped with
    // the time of its oldest sample.
    AOst.sync_opts = std::llround(sync_ipts * out_rate) - queued;
  }

  // 1. and 4. Convert into the encoder's format.
  const int out_max = swr_get_out_samples(AOst.resample, in_samples + pad);
  if (out_max < 0)
    throw std::runtime_error("Buffer sizes too large in do_audio_out");
  // Room for at least one encoder frame, plus 16 spare samples.
  const int room = std::max(out_max, enc->frame_size) + 16;
  if (!audio_out.Reserve(enc->sample_fmt, out_channels, room))
    throw std::runtime_error("Out of memory in do_audio_out");
  int converted = 0;
  // Silence is converted first, in the input's format, so it lands ahead of the block's samples in
  // the output buffer.
  if (pad > 0) {
    if (!silence.Reserve(in_fmt, in_channels, pad))
      throw std::runtime_error("Out of memory in do_audio_out");
    av_samples_set_silence(silence.data, 0, pad, in_channels, in_fmt);
    const int n = swr_convert(AOst.resample, audio_out.data, room,
                              const_cast<const uint8_t**>(silence.data), pad);
    if (n < 0)
      throw std::runtime_error("av_audio_convert() failed");
    converted += n;
  }
  // The block's output starts after the converted silence, each plane pointer moved by converted
  // samples.
  uint8_t* out_planes[AV_NUM_DATA_POINTERS * 8] = {};
  const int out_plane_count = av_sample_fmt_is_planar(enc->sample_fmt) ? out_channels : 1;
  const int out_step =
      av_get_bytes_per_sample(enc->sample_fmt) * (out_plane_count == 1 ? out_channels : 1);
  for (int p = 0; p < out_plane_count && p < static_cast<int>(std::size(out_planes)); ++p)
    out_planes[p] = audio_out.data[p] + static_cast<ptrdiff_t>(converted) * out_step;
  const int n = swr_convert(AOst.resample, out_planes, room - converted, in_planes, in_samples);
  if (n < 0)
    throw std::runtime_error("av_audio_convert() failed");
  converted += n;

  // 5. The frame-size queue and the encoder.
  if (converted > 0 && av_audio_fifo_write(desc.fifo, reinterpret_cast<void**>(audio_out.data),
                                           converted) < converted)
    throw std::runtime_error("av_fifo_realloc2() failed");
  // A fixed-size encoder needs exactly frame_size samples per frame; otherwise each pass takes
  // everything queued.
  const bool fixed =
      enc->frame_size > 1 && !(enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  AVFrame* audio_frame = AOst.audio_frame;
  // Each pass encodes one frame stamped with sync_opts and advances it by the samples taken; the
  // loop stops when the queue is empty or holds less than one fixed frame, leaving the rest for
  // the next call or the flush.
  for (;;) {
    const int available = av_audio_fifo_size(desc.fifo);
    const int take = fixed ? enc->frame_size : available;
    if (available <= 0 || available < take)
      break;
    if (!NewSoundFrame(audio_frame, enc, take))
      throw std::runtime_error("Out of memory in do_audio_out");
    av_audio_fifo_read(desc.fifo, reinterpret_cast<void**>(audio_frame->extended_data), take);
    audio_frame->pts = AOst.sync_opts;
    EncodeAndWrite(AOst, audio_frame, nullptr);
    AOst.sync_opts += take;
  }
}

// On the stream's stage.
void TEngineMedia::FlushEncoder(TAVOutputStream& AOst) {
  // Encodes what is left in the audio queue as a last frame, then calls EncodeAndWrite with a null
  // frame; drained makes a stream go through this once.
  TOutputStreamDesc& desc = *AOst.desc;
  AVCodecContext* enc = AOst.enc;
  if (!enc || !desc.opened || desc.drained)
    return;
  // The first half of a split sound: its frames past the join are dropped, and LAME would pad
  // the last of them with silence (complaining of frames it has no samples for).
  if (split && split->Cut() && AOst.source_index == split->Source())
    return;
  if (desc.type == AVMEDIA_TYPE_AUDIO) {
    if (enc->frame_size <= 1)
      return;  // whole blocks are encoded as they come
    const int left = desc.fifo ? av_audio_fifo_size(desc.fifo) : 0;
    if (left > 0) {
      // The rest, padded with silence to a whole frame unless the encoder takes a short one.
      const int samples = LastSoundFrameSamples(enc, left);
      if (samples < left)
        throw std::runtime_error("frame_bytes invalid.");
      AVFrame* audio_frame = AOst.audio_frame;
      if (!NewSoundFrame(audio_frame, enc, samples))
        throw std::runtime_error("Out of memory in do_audio_out");
      // The frame is filled with silence and then overwritten with the left samples, so a frame
      // longer than left ends in silence.
      av_samples_set_silence(audio_frame->extended_data, 0, samples, enc->ch_layout.nb_channels,
                             enc->sample_fmt);
      av_audio_fifo_read(desc.fifo, reinterpret_cast<void**>(audio_frame->extended_data), left);
      audio_frame->pts = AOst.sync_opts;
      EncodeAndWrite(AOst, audio_frame, nullptr);
      // sync_opts advances by the whole frame, padding included.
      AOst.sync_opts += samples;
    }
  } else if (desc.type != AVMEDIA_TYPE_VIDEO) {
    return;
  }
  // drained is set before the final call, so a second FlushEncoder returns at once.
  desc.drained = true;
  EncodeAndWrite(AOst, nullptr, nullptr);
}
