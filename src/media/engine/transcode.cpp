// The transcode loop: choosing the input to read, reading, time-stamp offsets and
// discontinuities, decoding, stream copy, join-mode segments, flushing, packet writing through
// bitstream filters, trailers.
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <stdexcept>
#include <thread>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/error.h>
}

#include "media/base/ffutils.h"
#include "media/engine/media.h"
#include "media/engine/options_values.h"
#include "media/engine/pipeline.h"
#include "media/log/logger.h"

namespace {

// Microsecond time base: pts, next_pts, dts, start_time, recording_time and ts_offset are all kept
// in these units, and every rescale either goes to it or starts from it.
constexpr AVRational kMicros{1, AV_TIME_BASE};

std::string LibraryErrorText(int ACode) {
  // The buffer is zero-filled, so the returned string always ends within it, whatever av_strerror
  // writes.
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(ACode, text, sizeof text);
  return text;
}

// Volume scaling of decoded samples: 256 is unchanged; integer samples are rounded down and
// clipped to their range, floating-point samples clipped to -1..1.
template <class T>
void ScaleSamples(T* ASamples, size_t ACount, int AVolume) {
  for (size_t i = 0; i < ACount; ++i) {
    if constexpr (std::is_same_v<T, int16_t>) {
      // Adding 128 before the shift rounds to the nearest value: at volume 128 (half), sample 1001
      // gives (128128 + 128) >> 8 = 501.
      int v = (ASamples[i] * AVolume + 128) >> 8;
      ASamples[i] = static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    } else if constexpr (std::is_same_v<T, int32_t>) {
      // The product is taken in 64 bits because a 32-bit sample times a volume above 256 can
      // overflow int.
      int64_t v = (static_cast<int64_t>(ASamples[i]) * AVolume + 128) >> 8;
      ASamples[i] = static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
    } else if constexpr (std::is_same_v<T, uint8_t>) {
      // Unsigned 8-bit audio is centred on 128, so it is made signed, scaled and moved back: 200
      // at volume 512 gives ((72 * 512 + 128) >> 8) + 128 = 272, clipped to 255.
      int v = (((ASamples[i] - 128) * AVolume + 128) >> 8) + 128;
      ASamples[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    } else {
      // Floating-point samples need no rounding offset; only the clip applies.
      T v = ASamples[i] * static_cast<T>(AVolume) / static_cast<T>(256);
      ASamples[i] = v < T(-1) ? T(-1) : v > T(1) ? T(1) : v;
    }
  }
}

// A planar frame has one plane per channel, each holding nb_samples; a packed frame has one plane
// holding nb_samples * channels interleaved. Stereo S16P with 1024 samples is 2 planes of 1024,
// stereo S16 is 1 plane of 2048. av_get_packed_sample_fmt maps each planar format to its packed
// twin, so one switch serves both layouts.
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

// Picture duration in microseconds, counted in half-frames so that repeat_pict fits: at 25 fps,
// repeat_pict 0 gives 2/50 s = 40000, repeat_pict 1 gives 60000. Without a usable rate it falls
// back to the packet duration in stream units; with neither it gives 0, so next_pts stays on the
// picture's own time.
int64_t FrameDuration(const TAVInputStream& AIst, const AVFrame* AFrame) {
  const AVRational fps =
      AIst.st->avg_frame_rate.num ? AIst.st->avg_frame_rate : AIst.st->r_frame_rate;
  if (fps.num > 0 && fps.den > 0)
    return av_rescale_q(2 + AFrame->repeat_pict, AVRational{fps.den, 2 * fps.num}, kMicros);
  if (AFrame->pkt_duration > 0)
    return av_rescale_q(AFrame->pkt_duration, AIst.st->time_base, kMicros);
  return 0;
}

}  // namespace

void TCustomFFmpeg::Transcode() { media_->Transcode(); }

bool TEngineMedia::Threaded() const { return engine.threaded_; }
TThreadPriority TEngineMedia::RunPriority() const { return engine.run_priority_; }

// True when an option makes the reading loop depend on counters that the stages update: shortest,
// the file size limit, any per-type frame limit, or an output synced to a stream other than its
// source. Transcode then calls CatchUp before each choice of input.
bool TEngineMedia::ReadsInStep() const {
  const TEngineOptions& opt = engine.Options();
  if (opt.opt_shortest || opt.limit_filesize != 0)
    return true;
  for (int limit : opt.max_frames)
    if (limit != INT_MAX)
      return true;
  for (const auto& ost : ost_table)
    if (ost->sync_ist != ost->source_index)
      return true;
  return false;
}
void TCustomFFmpeg::CloseEncoders() { media_->CloseEncoders(); }
void TCustomFFmpeg::CloseDecoders() { media_->CloseDecoders(); }

// Seconds written so far on an output. For an encoded stream it is the encoder's sync_opts counter
// times its time base (250 at 1/25 gives 10 s). For stream copy it is the out_time that
// WritePacket advances.
double TEngineMedia::OutputTime(const TAVOutputStream& AOst) const {
  if (AOst.encoding_needed && AOst.enc)
    return static_cast<double>(AOst.sync_opts) * av_q2d(AOst.enc->time_base);
  return AOst.out_time;
}

// Runs the whole job: setup, the read loop choosing an input each turn, then flush, finish of the
// stages, trailers and UndoRun. The guards are destroyed in reverse order: pipeline is cleared
// first, then the stages are destroyed, then split is reset. This holds also when an exception
// leaves the loop.
void TEngineMedia::Transcode() {
  TEngineOptions& opt = o();
  SetUpRun();
  split = TSoundSplit::Plan(*this);
  struct TSplitEnd {  // after the stages, which hold packets in it
    TEngineMedia& media;
    ~TSplitEnd() { media.split.reset(); }
  } split_end{*this};
  TPipeline stages(*this);
  // pipeline points at a stack object; TLeave nulls it on every exit so nothing keeps a dangling
  // pointer.
  pipeline = &stages;
  struct TLeave {
    TEngineMedia& media;
    ~TLeave() { media.pipeline = nullptr; }
  } leave{*this};
  const bool in_step = ReadsInStep();
  timer_start = NowMicros();
  int64_t last_report = timer_start;
  // Index into inputs of the one input read in join mode; only SwitchSegment advances it.
  int current_input = 0;  // join mode
  const bool join = engine.join_mode_;
  for (auto& in : inputs)
    in->no_packet = false;
  // Resumable writing whose pieces hold the whole output already: only the join is left.
  const bool made = pieces && pieces->Complete();

  while (!made && engine.CheckContinue()) {
    stages.ThrowIfFailed();
    if (in_step)
      stages.CatchUp();
    // a. The input to read.
    int file_index = -1;
    bool any_no_packet = false;
    // Join mode reads only the current input and stops once any of its outputs reaches the frame
    // limit for its type (0 video, 1 audio, 2 data, 3 other).
    if (join) {
      file_index = current_input;
      for (auto& ost : ost_table)
        if (ost->file_index == current_input &&
            ost->frame_number >= opt.max_frames[ost->desc->type == AVMEDIA_TYPE_VIDEO   ? 0
                                                : ost->desc->type == AVMEDIA_TYPE_AUDIO ? 1
                                                : ost->desc->type == AVMEDIA_TYPE_DATA  ? 2
                                                                                        : 3])
          file_index = -1;
    } else {
      // Picks the input of the least advanced output stream. best starts huge so any real key
      // wins. With input_sync the key is the input pts in microseconds, otherwise the output time
      // in seconds. Inputs at end of file do not compete, but their outputs are still checked
      // against the frame limits.
      double best = 1e100;
      for (auto& ost : ost_table) {
        const TAVInputStream& ist = *ist_table[ost->source_index];
        const TInputFile& in = *inputs[ist.file_index];
        if (in.no_packet)
          any_no_packet = true;
        if (ist.is_past_recording_time || in.no_packet)
          continue;
        const double opts = OutputTime(*ost);
        const double ipts = static_cast<double>(ist.pts);
        if (!in.eof_reached) {
          const double key = opt.input_sync ? ipts : opts;
          if (key < best) {
            best = key;
            file_index = ist.file_index;
          }
        }
        const int kind = ost->desc->type == AVMEDIA_TYPE_VIDEO   ? 0
                         : ost->desc->type == AVMEDIA_TYPE_AUDIO ? 1
                         : ost->desc->type == AVMEDIA_TYPE_DATA  ? 2
                                                                 : 3;
        // One output over its frame limit ends reading for every input.
        if (ost->frame_number >= opt.max_frames[kind]) {
          file_index = -1;
          break;
        }
      }
    }
    // b. Nothing to read now.
    if (file_index < 0) {
      // If no input was merely waiting for data, every candidate is finished or limited, so the
      // loop ends. Otherwise the wait flags are cleared and all inputs are retried after 10 ms.
      if (join || !any_no_packet)
        break;
      for (auto& in : inputs)
        in->no_packet = false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // c. The file size limit.
    if (opt.limit_filesize != 0 && !output_files.empty() && output_files[0]->ctx->pb) {
      // Only the first output file is measured. Its mux_mutex is held because FilterAndMux writes
      // to the same context under that lock.
      std::unique_lock mux(output_files[0]->mux_mutex);
      if (avio_tell(output_files[0]->ctx->pb) >= opt.limit_filesize)
        break;
    }
    // d. Read.
    TInputFile& in = *inputs[file_index];
    int ret = av_read_frame(in.ctx, packet);
    // EAGAIN only marks the input as waiting; selection skips it until a packet arrives from any
    // input or every input is waiting.
    if (ret == AVERROR(EAGAIN)) {
      in.no_packet = true;
      continue;
    }
    // Any other negative result, error or end of file, is treated as the end of this input.
    if (ret < 0) {
      // f. The end of this input.
      in.eof_reached = true;
      if (join) {
        // SwitchSegment flushes this segment and returns true only after the last input.
        if (SwitchSegment(current_input))
          break;
      } else if (opt.opt_shortest) {
        break;
      }
      continue;
    }
    // e. A packet.
    for (auto& other : inputs)
      other->no_packet = false;
    if (opt.do_pkt_dump)
      av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, packet, opt.do_hex_dump,
                       in.ctx->streams[packet->stream_index]);
    ProcessReadPacket(in, packet);
    av_packet_unref(packet);
    const int64_t now = NowMicros();
    // Both sides are microseconds from NowMicros.
    if (now - last_report > engine.ReportInterval) {
      PrintReport(false, file_index);
      last_report = now;
    }
  }

  // 3. Flush what the decoders hold, let the stages encode everything, join the halves of a
  // split sound, trailers, the final report. Pieces of a stopped run are kept as they are for
  // the next start (what the encoders still hold would end them early).
  for (auto& ist : ist_table)
    if (ist->decoding_needed && !ist->decoder_flushed && !made && !(pieces && engine.broken_)) {
      OutputPacket(*ist, nullptr);
      ist->decoder_flushed = true;
    }
  // The stages and the split must deliver everything before the trailers, because WriteTrailers
  // drains the bitstream filters and closes the files.
  stages.Finish();
  if (split)
    split->Finish();
  const bool keep_pieces = pieces && engine.broken_;
  if (keep_pieces)
    pieces->Abandon();
  else
    WriteTrailers();
  PrintReport(true, -1);
  engine.finished_ = !engine.broken_;
  UndoRun();
}

// Brings a read packet into the shared clock: adds the input offset, applies the per-stream scale,
// follows discontinuities, enforces the recording time, then decodes or copies via OutputPacket.
// An offset of 2,000,000 µs on a 1/90000 stream adds 180000 ticks.
void TEngineMedia::ProcessReadPacket(TInputFile& AInput, AVPacket* APacket) {
  TEngineOptions& opt = o();
  const int index = APacket->stream_index;
  // Packets whose stream index lies outside the streams counted for this input are dropped.
  if (index < 0 || index >= AInput.nb_streams)
    return;
  TAVInputStream& ist = *ist_table[AInput.ist_index + index];
  if (ist.discard)
    return;
  const AVRational tb = ist.st->time_base;
  const int64_t offset = av_rescale_q(AInput.ts_offset, kMicros, tb);
  if (APacket->dts != AV_NOPTS_VALUE)
    APacket->dts += offset;
  if (APacket->pts != AV_NOPTS_VALUE)
    APacket->pts += offset;
  // A scale of 0 means unscaled. The scale is applied after the offset, so the offset is scaled
  // too.
  if (index < MaxStreams && AInput.ts_scale[index] != 0.0) {
    const double scale = AInput.ts_scale[index];
    if (APacket->pts != AV_NOPTS_VALUE)
      APacket->pts = std::llround(static_cast<double>(APacket->pts) * scale);
    if (APacket->dts != AV_NOPTS_VALUE)
      APacket->dts = std::llround(static_cast<double>(APacket->dts) * scale);
  }
  // Formats whose time stamps may jump: follow the jump by moving the input's offset.
  if (ist.next_pts != AV_NOPTS_VALUE && APacket->dts != AV_NOPTS_VALUE && !opt.copy_ts &&
      (AInput.ctx->iformat->flags & AVFMT_TS_DISCONT)) {
    const int64_t pkt_dts = av_rescale_q(APacket->dts, tb, kMicros);
    // Microseconds between this packet and where the stream expected its next one. With a 10 s
    // threshold, next_pts 5,000,000 and dts 20,000,000 give delta 15,000,000, so the offset drops
    // by 15 s and the packet lands at 5 s.
    const int64_t delta = pkt_dts - ist.next_pts;
    // Decoded pictures come out in presentation order, so "before the stream's current time"
    // compares with the last packet's DTS, not with the last picture's time.
    if (std::llabs(delta) > static_cast<int64_t>(opt.dts_delta_threshold * AV_TIME_BASE) ||
        (ist.dts != AV_NOPTS_VALUE && pkt_dts + 1 < ist.dts)) {
      // The offset is per input, so the shift applies to every later packet of all its streams.
      AInput.ts_offset -= delta;
      if (engine.Verbose() > 2)
        LoggerInstance().LogFmt(&engine, llVerbose,
                                "timestamp discontinuity %" PRId64 ", new offset= %" PRId64, delta,
                                AInput.ts_offset);
      const int64_t shift = av_rescale_q(delta, kMicros, tb);
      APacket->dts -= shift;
      if (APacket->pts != AV_NOPTS_VALUE)
        APacket->pts -= shift;
    }
  }
  // recording_time counts from start_time, so the end point is their sum. A stream that reaches it
  // is flagged, which drops it from input selection, and this packet is discarded.
  if (opt.recording_time != INT64_MAX && APacket->dts != AV_NOPTS_VALUE &&
      av_compare_ts(APacket->dts, tb, opt.recording_time + opt.start_time, kMicros) >= 0) {
    ist.is_past_recording_time = true;
    return;
  }
  // A decode error either aborts the run or is logged while reading continues.
  const int ret = OutputPacket(ist, APacket);
  if (ret < 0) {
    const std::string text = FormatText("Error while decoding stream #%d.%d (%s)", ist.file_index,
                                        ist.index, LibraryErrorText(ret).c_str());
    if (opt.exit_on_error)
      throw std::runtime_error(text);
    if (engine.Verbose() >= 0)
      LoggerInstance().Log(&engine, llVerbose, text);
  }
}

// Rate emulation: ahead is the stream position minus the wall time since the stream started. With
// pts 3,000,000 and 2,500,000 µs elapsed, it sleeps 0.5 s. Gaps of 1 ms or less are not slept.
void TEngineMedia::SleepForNativeRate(const TAVInputStream& AIst) {
  if (!o().rate_emu)
    return;
  const int64_t ahead = AIst.pts - (NowMicros() - AIst.start);
  if (ahead > 1000)
    std::this_thread::sleep_for(std::chrono::microseconds(ahead));
}

// A null packet means flush. A packet dts in microseconds resets dts, pts and next_pts together.
// Copied streams then go to CopyPacket, subtitles are decoded here, and audio and video go through
// send/receive. On flush, the deinterlacer and the stages of every encoded output fed by this
// stream are ended.
int TEngineMedia::OutputPacket(TAVInputStream& AIst, const AVPacket* APacket) {
  TEngineOptions& opt = o();
  const int ist_position = TablePosition(AIst);
  // On the first call, the predicted time starts at the stream's current pts.
  if (AIst.next_pts == AV_NOPTS_VALUE)
    AIst.next_pts = AIst.pts;
  if (APacket && APacket->dts != AV_NOPTS_VALUE)
    AIst.dts = AIst.next_pts = AIst.pts = av_rescale_q(APacket->dts, AIst.st->time_base, kMicros);

  if (!AIst.decoding_needed) {
    if (!APacket)
      return 0;
    AIst.pts = AIst.next_pts;
    // Copied streams predict the next time from the packet duration, or from one frame at the
    // average rate for video (25 fps adds 40000 µs).
    if (APacket->duration > 0)
      AIst.next_pts += av_rescale_q(APacket->duration, AIst.st->time_base, kMicros);
    else if (AIst.st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && AIst.st->avg_frame_rate.num)
      AIst.next_pts += av_rescale_q(1, av_inv_q(AIst.st->avg_frame_rate), kMicros);
    // Packets before start_time are not copied; CopyPacket subtracts start_time from the rest.
    if (opt.start_time == 0 || AIst.pts >= opt.start_time)
      for (auto& ost : ost_table)
        if (ost->source_index == ist_position && !ost->encoding_needed)
          CopyPacket(*ost, AIst, APacket);
    return 0;
  }

  if (AIst.st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
    if (!APacket)
      return 0;
    AVSubtitle sub{};
    int got = 0;
    int ret = avcodec_decode_subtitle2(AIst.dec, &sub, &got, const_cast<AVPacket*>(APacket));
    if (ret < 0)
      return ret;
    if (got) {
      if (opt.start_time == 0 || AIst.pts >= opt.start_time)
        for (auto& ost : ost_table)
          if (ost->source_index == ist_position && ost->encoding_needed)
            DoSubtitleOut(*ost, AIst, &sub, AIst.pts);
      // The subtitle is freed only when one was produced.
      avsubtitle_free(&sub);
    }
    return 0;
  }

  int ret = avcodec_send_packet(AIst.dec, APacket);
  // EAGAIN and EOF from sending are not errors here; the receive loop still drains whatever frames
  // are ready.
  if (ret < 0 && ret != AVERROR_EOF && ret != AVERROR(EAGAIN))
    return ret;
  int frames = 0;
  for (;;) {
    ret = avcodec_receive_frame(AIst.dec, decoded);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
      break;
    if (ret < 0)
      return ret;
    // Warns once per stream, at the second frame from one packet, and only at the verbosity levels
    // given.
    if (++frames == 2 && APacket && !AIst.showed_multi_packet_warning &&
        (engine.Verbose() > 1 || (engine.Verbose() > 0 && ist_position == 0))) {
      LoggerInstance().LogFmt(&engine, llError, "Multiple frames in a packet from stream %d",
                              ist_position);
      AIst.showed_multi_packet_warning = true;
    }
    HandleDecodedFrame(AIst, decoded);
    av_frame_unref(decoded);
  }
  // A real packet stops here; only a flush goes on to end the deinterlacer and the stages.
  if (APacket)
    return 0;

  // Flush: the deinterlacer, then on the stages the filter graphs and the encoders fed by
  // this stream.
  if (AIst.deinterlace.Active() && av_buffersrc_add_frame(AIst.deinterlace.src, nullptr) >= 0)
    while (av_buffersink_get_frame(AIst.deinterlace.sink, filtered) >= 0) {
      // filtered is reused for each frame, so each frame is cloned and filtered unreffed before
      // the clone is handled and freed.
      AVFrame* picture = av_frame_clone(filtered);
      av_frame_unref(filtered);
      if (!picture)
        break;
      HandleVideoPicture(AIst, picture, picture->pts);
      av_frame_free(&picture);
    }
  for (auto& ost : ost_table) {
    if (ost->source_index != ist_position || !ost->encoding_needed)
      continue;
    // Join mode keeps the encoders of the output going into the next segment.
    const bool last_segment =
        !engine.join_mode_ || AIst.file_index == static_cast<int>(inputs.size()) - 1;
    TFrameTimes times;
    times.sync_pts = ist_table[ost->sync_ist]->pts;
    times.quality = AIst.quality;
    if (pipeline)
      pipeline->SendEnd(*ost, times, last_segment);
  }
  return 0;
}

// Fans one decoded frame out to every encoded output fed by this input stream, with a snapshot of
// times, including the sync stream's current pts. Nothing is sent while pipeline is null.
void TEngineMedia::SendToStages(TAVInputStream& AIst, AVFrame* AFrame, int64_t APts) {
  const int ist_position = TablePosition(AIst);
  for (auto& ost : ost_table) {
    if (ost->source_index != ist_position || !ost->encoding_needed || !pipeline)
      continue;
    TFrameTimes times;
    times.pts = APts;
    times.sync_pts = ist_table[ost->sync_ist]->pts;
    times.is_start = AIst.is_start;
    times.quality = AIst.quality;
    pipeline->Send(*ost, AFrame, times);
  }
}

// Dispatches by output kind: audio, video through its filter graph, or video straight to the
// encoder.
void TEngineMedia::EncodeFrame(TAVOutputStream& AOst, AVFrame* AFrame, const TFrameTimes& ATimes) {
  TAVInputStream& ist = *ist_table[AOst.source_index];
  if (AOst.desc->type == AVMEDIA_TYPE_AUDIO)
    DoAudioOut(AOst, ist, AFrame, ATimes);
  else if (AOst.filter.Active())
    FeedVideoFilter(AOst, ist, AFrame, ATimes);
  else
    DoVideoOut(AOst, ist, AFrame, ATimes.pts, ATimes);
}

// A null frame drains the video filter graph. The encoder is drained only when ADrainEncoder is
// set, which lets join mode end a segment without closing it.
void TEngineMedia::EncodeEnd(TAVOutputStream& AOst, const TFrameTimes& ATimes, bool ADrainEncoder) {
  if (AOst.filter.Active())
    FeedVideoFilter(AOst, *ist_table[AOst.source_index], nullptr, ATimes);
  if (ADrainEncoder)
    FlushEncoder(AOst);
}

// pts comes from best_effort_timestamp or, if there is none, from the predicted next_pts. Audio
// predicts the next time from its sample count; other types than audio and video are ignored.
void TEngineMedia::HandleDecodedFrame(TAVInputStream& AIst, AVFrame* AFrame) {
  TEngineOptions& opt = o();
  const int64_t stamp = AFrame->best_effort_timestamp;
  if (stamp != AV_NOPTS_VALUE)
    AIst.pts = av_rescale_q(stamp, AIst.st->time_base, kMicros);
  else
    AIst.pts = AIst.next_pts;

  if (AIst.dec->codec_type == AVMEDIA_TYPE_AUDIO) {
    if (AFrame->sample_rate > 0)
      AIst.next_pts = AIst.pts + av_rescale(AFrame->nb_samples, AV_TIME_BASE, AFrame->sample_rate);
    if (pieces && !pieces->TrimSound(AIst, AFrame))
      return;  // before where this run continues an earlier one's pieces
    // Volume is changed only if the frame can be made writable, since its buffers may be shared.
    if (opt.audio_volume != 256 && av_frame_make_writable(AFrame) >= 0)
      ApplyVolume(AFrame, opt.audio_volume);
    SleepForNativeRate(AIst);
    const int position = TablePosition(AIst);
    // A frame before start_time is not sent. When the split takes this stream, TakeBlock decides
    // whether the frame is sent.
    if (AIst.pts >= opt.start_time &&
        (!split || split->Source() != position || split->TakeBlock(AIst, AFrame)))
      SendToStages(AIst, AFrame, AIst.pts);
    // is_start is cleared after the first frame whether or not it was sent.
    AIst.is_start = false;
    return;
  }
  if (AIst.dec->codec_type != AVMEDIA_TYPE_VIDEO)
    return;
  AIst.quality = AFrame->quality;
  AIst.next_pts = AIst.pts + FrameDuration(AIst, AFrame);
  if (opt.do_deinterlace) {
    // The deinterlacer is set up from the first frame that needs it; if setup fails, frames go on
    // undeinterlaced.
    if (!AIst.deinterlace.Active() && !ConfigureDeinterlace(AIst, AFrame))
      LoggerInstance().Log(&engine, llError, "Deinterlacing failed.");
    if (AIst.deinterlace.Active()) {
      AFrame->pts = AIst.pts;
      // KEEP_REF makes the filter take its own reference, so AFrame stays valid for the caller,
      // which unrefs it.
      if (av_buffersrc_add_frame_flags(AIst.deinterlace.src, AFrame, AV_BUFFERSRC_FLAG_KEEP_REF) >=
          0) {
        while (av_buffersink_get_frame(AIst.deinterlace.sink, filtered) >= 0) {
          AVFrame* picture = av_frame_clone(filtered);
          av_frame_unref(filtered);
          if (!picture)
            break;
          HandleVideoPicture(AIst, picture, picture->pts);
          av_frame_free(&picture);
        }
        AIst.is_start = false;
        return;
      }
      // If the frame cannot be added, it is sent on without deinterlacing.
      LoggerInstance().Log(&engine, llError, "Deinterlacing failed.");
    }
  }
  HandleVideoPicture(AIst, AFrame, AIst.pts);
  AIst.is_start = false;
}

void TEngineMedia::HandleVideoPicture(TAVInputStream& AIst, AVFrame* APicture, int64_t APts) {
  TEngineOptions& opt = o();
  AVFrame* picture = PreProcess(AIst, APicture, APts);
  SleepForNativeRate(AIst);
  // PreProcess still runs for dropped pictures, and the rate sleep happens before the drop test.
  if (APts < opt.start_time || (pieces && pieces->DropPicture(AIst, APts)))
    return;
  SendToStages(AIst, picture, APts);
}

// Pictures get pts in microseconds before entering the graph; a null picture flushes it. Each
// output frame's pts is converted back from filter_time_base, or takes the input picture's time
// when it has none. Each output uses its own filtered frame.
void TEngineMedia::FeedVideoFilter(TAVOutputStream& AOst, TAVInputStream& AIst, AVFrame* APicture,
                                   const TFrameTimes& ATimes) {
  const int64_t APts = ATimes.pts;
  AVFrame* filtered = AOst.filtered;
  if (APicture) {
    APicture->pts = APts;
    if (av_buffersrc_add_frame_flags(AOst.filter.src, APicture, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
      return;
  } else if (av_buffersrc_add_frame(AOst.filter.src, nullptr) < 0) {
    return;
  }
  while (av_buffersink_get_frame(AOst.filter.sink, filtered) >= 0) {
    const int64_t t = filtered->pts == AV_NOPTS_VALUE
                          ? APts
                          : av_rescale_q(filtered->pts, AOst.filter_time_base, kMicros);
    DoVideoOut(AOst, AIst, filtered, t, ATimes);
    av_frame_unref(filtered);
  }
}

void TEngineMedia::CopyPacket(TAVOutputStream& AOst, TAVInputStream& AIst,
                              const AVPacket* APacket) {
  TEngineOptions& opt = o();
  // Leading non-key packets are skipped unless copy_initial_nonkeyframes is set, since
  // frame_number counts only written packets.
  if (AOst.frame_number == 0 && !(APacket->flags & AV_PKT_FLAG_KEY) &&
      !opt.copy_initial_nonkeyframes)
    return;
  const AVMediaType type = AIst.st->codecpar->codec_type;
  if (type == AVMEDIA_TYPE_AUDIO)
    audio_size += APacket->size;
  else if (type == AVMEDIA_TYPE_VIDEO) {
    video_size += APacket->size;
    // For copied video, sync_opts counts packets so OutputTime-based selection still advances.
    ++AOst.sync_opts;
  }
  AVPacket* out = copy_packet;
  if (av_packet_ref(out, APacket) < 0)
    throw std::runtime_error("Out of memory");
  const AVRational in_tb = AIst.st->time_base;
  const AVRational out_tb = AOst.st->time_base;
  const int64_t start = av_rescale_q(opt.start_time, kMicros, out_tb);
  // Rescaled to the output base and shifted by start_time: pts 180000 at 1/90000 to 1/1000 is
  // 2000; a start of 1,000,000 µs removes 1000, leaving 1000.
  out->pts = APacket->pts != AV_NOPTS_VALUE ? av_rescale_q(APacket->pts, in_tb, out_tb) - start
                                            : AV_NOPTS_VALUE;
  // A missing dts is taken from the stream clock.
  out->dts = APacket->dts == AV_NOPTS_VALUE ? av_rescale_q(AIst.pts, kMicros, out_tb)
                                            : av_rescale_q(APacket->dts, in_tb, out_tb);
  out->dts -= start;
  out->duration = av_rescale_q(APacket->duration, in_tb, out_tb);
  // The muxer wants time stamps that never go back, also across join segments.
  if (AOst.last_mux_dts != AV_NOPTS_VALUE && out->dts <= AOst.last_mux_dts) {
    // Last written dts 500 and new dts 500 give shift 1, so dts becomes 501 and pts moves by the
    // same amount.
    const int64_t shift = AOst.last_mux_dts + 1 - out->dts;
    out->dts += shift;
    if (out->pts != AV_NOPTS_VALUE)
      out->pts += shift;
  }
  AOst.last_mux_dts = out->dts;
  // copy_packet is reused, so its reference is dropped on both the normal and the throwing path.
  try {
    WritePacket(AOst, out);
  } catch (...) {
    av_packet_unref(out);
    throw;
  }
  av_packet_unref(out);
  ++AOst.frame_number;
}

// Ends one join segment: flushes its decoders, returns true if it was the last input, otherwise
// waits for the stages and moves on. The outputs of the next input with the same index inherit
// every counter. The next input's offset is moved to the latest end time found.
bool TEngineMedia::SwitchSegment(int& ACurrent) {
  const int k = ACurrent;
  TInputFile& in = *inputs[k];
  for (int s = 0; s < in.nb_streams; ++s) {
    TAVInputStream& ist = *ist_table[in.ist_index + s];
    if (ist.decoding_needed && !ist.decoder_flushed) {
      OutputPacket(ist, nullptr);
      ist.decoder_flushed = true;
    }
  }
  if (k + 1 >= static_cast<int>(inputs.size()))
    return true;
  // The segment's counters are carried over once its stages have handled all of it.
  if (pipeline)
    pipeline->CatchUp();
  // Carry the counters over and start the next input where this one ended.
  double end = 0.0;
  for (auto& ost : ost_table) {
    if (ost->file_index != k)
      continue;
    double t = ost->out_time;
    if (ost->encoding_needed && ost->enc) {
      // Audio samples still queued in the output's FIFO count as written. For example, sync_opts
      // 480000 plus 1024 queued at 1/48000 gives about 10.021 s.
      double queued = ost->desc->fifo ? av_audio_fifo_size(ost->desc->fifo) : 0;
      t = std::max(t, (static_cast<double>(ost->sync_opts) + queued) * av_q2d(ost->enc->time_base));
    }
    end = std::max(end, t);
    ost->show_fps = false;
    for (auto& next : ost_table)
      if (next->file_index == k + 1 && next->index == ost->index) {
        next->frame_number = ost->frame_number.load();
        next->sync_opts = ost->sync_opts.load();
        next->out_time = ost->out_time.load();
        next->last_mux_dts = ost->last_mux_dts;
        next->quality = ost->quality.load();
        for (size_t i = 0; i < ost->error.size(); ++i)
          next->error[i] = ost->error[i].load();
      }
  }
  // An end of 12.5 s adds 12,500,000 µs to the next input's offset.
  inputs[k + 1]->ts_offset += std::llround(end * AV_TIME_BASE);
  ACurrent = k + 1;
  return false;
}

void TEngineMedia::WritePacket(TAVOutputStream& AOst, AVPacket* APacket) {
  APacket->stream_index = AOst.index;
  if (APacket->pts != AV_NOPTS_VALUE) {
    // End time in seconds of this packet; a negative duration counts as 0. pts 900 with duration
    // 40 at 1/1000 gives 0.94 s. The max keeps out_time from going back.
    const double end = static_cast<double>(APacket->pts + std::max<int64_t>(APacket->duration, 0)) *
                       av_q2d(AOst.st->time_base);
    // One writer each (the stream's stage, or the worker for stream copy).
    AOst.out_time = std::max(AOst.out_time.load(), end);
    AOst.desc->out_time = std::max(AOst.desc->out_time.load(), end);
  }
  FilterAndMux(AOst, 0, APacket);
}

// Passes the packet down the bitstream filter chain recursively; past the last filter it is muxed.
// A null packet is a flush: each filter is drained, then null goes to the next, and at the end of
// the chain it is ignored. Files written as pieces go to pieces instead of the muxer, under the
// same lock.
void TEngineMedia::FilterAndMux(TAVOutputStream& AOst, size_t AIndex, AVPacket* APacket) {
  if (AIndex >= AOst.bsfs.size()) {
    if (!APacket)
      return;
    TOutputFile& file = *output_files[AOst.file_index];
    int ret;
    {
      std::lock_guard mux(file.mux_mutex);
      if (pieces && file.in_pieces) {
        pieces->Write(AOst, APacket);
        return;
      }
      ret = av_interleaved_write_frame(file.ctx, APacket);
    }
    if (ret < 0)
      throw std::runtime_error(ErrorText("av_interleaved_write_frame()", ret));
    return;
  }
  AVBSFContext* bsf = AOst.bsfs[AIndex];
  int ret = av_bsf_send_packet(bsf, APacket);
  // A filter error either aborts the run or is logged and the packet dropped.
  if (ret < 0) {
    const std::string text =
        FormatText(
            "%s failed for stream %d, codec %s", bsf->filter->name, AOst.index,
            AOst.encoding_needed && AOst.enc && AOst.enc->codec ? AOst.enc->codec->name : "copy") +
        ": " + LibraryErrorText(ret);
    if (o().exit_on_error)
      throw std::runtime_error(text);
    LoggerInstance().Log(&engine, llError, text);
    if (APacket)
      av_packet_unref(APacket);
    return;
  }
  // Each level has its own output packet because the recursion reuses none of the caller's.
  AVPacket* out = av_packet_alloc();
  if (!out)
    throw std::runtime_error("Out of memory");
  try {
    while (av_bsf_receive_packet(bsf, out) >= 0) {
      // Timestamps leave the filter in its output base and are brought back to the stream base.
      av_packet_rescale_ts(out, bsf->time_base_out, AOst.st->time_base);
      FilterAndMux(AOst, AIndex + 1, out);
      av_packet_unref(out);
    }
    if (!APacket)
      FilterAndMux(AOst, AIndex + 1, nullptr);
  } catch (...) {
    av_packet_free(&out);
    throw;
  }
  av_packet_free(&out);
}

// Drains every bitstream filter chain first so their last packets reach the muxer before the
// trailer. Then the pieces are finished, and each file whose header was written gets its trailer
// once.
void TEngineMedia::WriteTrailers() {
  for (auto& ost : ost_table)
    if (!ost->bsfs.empty())
      FilterAndMux(*ost, 0, nullptr);
  if (pieces)
    pieces->Finish();
  for (TOutputFile* file : output_files) {
    if (!file->header_written || file->trailer_written)
      continue;  // join mode: once
    file->trailer_written = true;
    const int ret = av_write_trailer(file->ctx);
    if (ret < 0)
      throw std::runtime_error(ErrorText(file->name, ret));
  }
}
