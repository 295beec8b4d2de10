// Video output (sync by dropping or duplicating, cropping, scaling, encoding), the encoder
// drain shared with audio, and subtitle output.
#include <cmath>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "media/base/ffutils.h"
#include "media/engine/media.h"
#include "media/engine/options_values.h"
#include "media/log/logger.h"

namespace {

// The microsecond time base (AV_TIME_BASE units per second) in which hook times and subtitle times
// are expressed.
constexpr AVRational kMicros{1, AV_TIME_BASE};

// Quality, picture type and squared errors an encoder attached to its packet.
void ReadQualityStats(TAVOutputStream& AOst, const AVPacket* APacket) {
  size_t size = 0;
  const uint8_t* data = av_packet_get_side_data(APacket, AV_PKT_DATA_QUALITY_STATS, &size);
  // The side data starts with a 32-bit quality; anything shorter carries nothing this reads, so
  // the stream keeps its last values.
  if (!data || size < 4)
    return;
  int32_t quality;
  std::memcpy(&quality, data, 4);
  // An encoder draining its threads may give a packet without its quantiser (negative): the
  // report keeps the last one, since -1 there means a stream that is not encoded.
  if (quality >= 0)
    AOst.quality = quality;
  // Byte 4 is the picture type, which is turned into its letter for the report.
  if (size >= 5)
    AOst.pict_type = av_get_picture_type_char(static_cast<AVPictureType>(data[4]));
  // Byte 5 counts the error sums, which start at byte 8 and are each a 64-bit value.
  const int count = size >= 6 ? data[5] : 0;
  // Per-frame errors are zeroed first, so sums missing from this packet read as 0, while error[]
  // keeps running totals.
  for (auto& e : AOst.frame_error)
    e = 0;
  // At most four sums are read, and only those lying wholly inside the side data: with size 24 and
  // a count of 3, i 0 and 1 pass (16 and 24 ≤ 24) and i 2 stops (32 > 24).
  for (int i = 0; i < count && i < 4 && 8 + (i + 1) * 8 <= static_cast<int>(size); ++i) {
    int64_t e;
    std::memcpy(&e, data + 8 + i * 8, 8);
    AOst.frame_error[i] = static_cast<uint64_t>(e);
    AOst.error[i] += static_cast<uint64_t>(e);
  }
}

}  // namespace

// On the stream's stage.
void TEngineMedia::EncodeAndWrite(TAVOutputStream& AOst, AVFrame* AFrame, AVFrame* APicture) {
  AVCodecContext* enc = AOst.enc;
  AVPacket* enc_packet = AOst.enc_packet;
  const bool video = enc->codec_type == AVMEDIA_TYPE_VIDEO;
  const char* failure = video ? "Video encoding failed" : "Audio encoding failed";
  // An encoder of device pictures gets each picture uploaded.
  AVFrame* device = AFrame && enc->hw_frames_ctx ? UploadPicture(enc, AFrame) : nullptr;
  // A null AFrame puts the encoder into draining; AVERROR_EOF, returned once it is already
  // draining, is not treated as a failure.
  int ret = avcodec_send_frame(enc, device ? device : AFrame);
  // The uploaded picture is freed right after sending, since the encoder takes its own reference;
  // av_frame_free does nothing on null.
  av_frame_free(&device);
  if (ret < 0 && ret != AVERROR_EOF)
    throw std::runtime_error(failure);
  // Takes every packet the encoder has ready: EAGAIN means it needs more input, and EOF means
  // draining is complete.
  for (;;) {
    ret = avcodec_receive_packet(enc, enc_packet);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
      break;
    if (ret < 0)
      throw std::runtime_error(failure);
    // The size is saved now because the packet is unreferenced before the video statistics use it.
    const int size = enc_packet->size;
    if (video) {
      ReadQualityStats(AOst, enc_packet);
      if (APicture && size > 0)
        PostHooks(enc, APicture, av_rescale_q(enc_packet->pts, enc->time_base, kMicros));
      video_size += size;
    } else {
      audio_size += size;
    }
    AOst.last_size = size;
    ++AOst.packets;
    if (AOst.desc->logfile && enc->stats_out)
      std::fputs(enc->stats_out, AOst.desc->logfile);
    // Encoder timestamps are rescaled to the output stream's time base before the packet is held
    // or written.
    av_packet_rescale_ts(enc_packet, enc->time_base, AOst.st->time_base);
    if (!video && split && split->Hold(enc_packet))
      continue;  // held for the join of a split sound
    WritePacket(AOst, enc_packet);
    av_packet_unref(enc_packet);
    if (video && !o().vstats_filename.empty())
      DoVideoStats(AOst, size);
  }
}

// On the stream's stage.
void TEngineMedia::DoVideoOut(TAVOutputStream& AOst, TAVInputStream& AIst, AVFrame* AFrame,
                              int64_t APictureTime, const TFrameTimes& ATimes) {
  TEngineOptions& opt = o();
  AVCodecContext* enc = AOst.enc;
  const AVFormatContext* oc = output_files[AOst.file_index]->ctx;

  // 1. Sync: drop, duplicate or follow the input time: the picture's own, or that of the sync
  // stream a stream map named.
  const int64_t sync_time = AOst.sync_ist != AOst.source_index ? ATimes.sync_pts : APictureTime;
  // This is the input time in encoder ticks since start_time: with a 1/25 time base, a sync time
  // 2,000,000 µs past start_time gives 2.0 s / 0.04 = 50.
  const double sync_ipts =
      static_cast<double>(sync_time - opt.start_time) / AV_TIME_BASE / av_q2d(enc->time_base);
  int64_t nb_frames = 1;
  if (opt.video_sync_method) {
    // vdelta compares where the input is with the next output pts; for example, sync_opts 48 and
    // sync_ipts 50.3 give 2.3.
    const double vdelta = sync_ipts - static_cast<double>(AOst.sync_opts);
    // In every sync mode, a picture more than 1.1 frames behind is dropped.
    if (vdelta < -1.1) {
      nb_frames = 0;
    } else if (opt.video_sync_method == 2 ||
               (opt.video_sync_method < 0 && (oc->oformat->flags & AVFMT_VARIABLE_FPS))) {
      // Variable-rate mode (method 2, or auto with a format allowing variable fps) never
      // duplicates: it drops from 0.6 behind, and from 0.6 ahead it moves sync_opts up to the
      // input time so the gap becomes a pts jump.
      if (vdelta <= -0.6)
        nb_frames = 0;
      else if (vdelta > 0.6)
        AOst.sync_opts = std::llround(sync_ipts);
    } else if (vdelta > 1.1) {
      // Constant-rate mode fills a gap of more than 1.1 frames with copies: a vdelta of 2.3 rounds
      // to 2, so the picture is encoded twice.
      nb_frames = std::llround(vdelta);
    }
    if (nb_frames == 0) {
      ++nb_frames_drop;
      show_dup_or_drop = true;
      if (engine.Verbose() > 2)
        LoggerInstance().Log(&engine, llVerbose, "*** drop!");
    } else if (nb_frames > 1) {
      nb_frames_dup += static_cast<int>(nb_frames - 1);
      show_dup_or_drop = true;
      if (engine.Verbose() > 2)
        LoggerInstance().LogFmt(&engine, llVerbose, "*** %d dup!", static_cast<int>(nb_frames - 1));
    }
  } else {
    // With sync off, output pts simply follow the input and every picture is encoded once.
    AOst.sync_opts = std::llround(sync_ipts);
  }

  // 2. The frame limit.
  nb_frames =
      std::min<int64_t>(nb_frames, static_cast<int64_t>(opt.max_frames[0]) - AOst.frame_number);
  if (nb_frames <= 0)
    return;

  // 3. Cropping and scaling (the filter graph did both when there is one).
  AVFrame* picture = AFrame;
  AVFrame* cropped = nullptr;
  // Without a filter graph, this stream crops and scales itself, and it plans again whenever the
  // input size or pixel format changes.
  if (!AOst.filter.Active()) {
    const auto fmt = static_cast<AVPixelFormat>(AFrame->format);
    if (AFrame->width != AOst.original_width || AFrame->height != AOst.original_height ||
        fmt != AOst.resample_pix_fmt) {
      if (!KnownPictureFormat(fmt, AFrame->width, AFrame->height))
        throw std::runtime_error(UndeterminedFormatText(AIst));
      LoggerInstance().LogFmt(&engine, llQuiet,
                              "Input Stream #%d.%d frame size changed to %dx%d, %s",
                              AIst.file_index, AIst.index, AFrame->width, AFrame->height,
                              av_get_pix_fmt_name(fmt) ? av_get_pix_fmt_name(fmt) : "none");
      // Bands are rescaled only when an earlier size is known, then rounded down to even: a top
      // band of 20 at height 480 becomes 10 at 240, and a left band of 15 at width 640 becomes 7
      // and then 6 at 320.
      if (AOst.original_width > 0 && AOst.original_height > 0) {
        auto even = [](int v) { return v & ~1; };
        AOst.topBand = even(AOst.original_topBand * AFrame->height / AOst.original_height);
        AOst.bottomBand = even(AOst.original_bottomBand * AFrame->height / AOst.original_height);
        AOst.leftBand = even(AOst.original_leftBand * AFrame->width / AOst.original_width);
        AOst.rightBand = even(AOst.original_rightBand * AFrame->width / AOst.original_width);
      }
      AOst.original_width = AFrame->width;
      AOst.original_height = AFrame->height;
      AOst.resample_pix_fmt = fmt;
      // The scaler's source is the picture after cropping, and its target is the encoder's size
      // and format.
      AOst.resample_width = AFrame->width - AOst.leftBand - AOst.rightBand;
      AOst.resample_height = AFrame->height - AOst.topBand - AOst.bottomBand;
      AOst.video_crop = AOst.topBand || AOst.bottomBand || AOst.leftBand || AOst.rightBand;
      // Once set, scaling stays on for every later picture.
      AOst.video_resample = true;
      // The old context is freed before the new one replaces it; sws_freeContext accepts null on
      // the first change.
      sws_freeContext(AOst.img_resample_ctx);
      AOst.img_resample_ctx =
          sws_getContext(AOst.resample_width, AOst.resample_height, fmt, enc->width, enc->height,
                         enc->pix_fmt, engine.FFOptions().SwsFlags(), nullptr, nullptr, nullptr);
      if (!AOst.img_resample_ctx)
        throw std::runtime_error("Cannot get resampling context");
    }
    if (AOst.video_crop) {
      // The clone references the same buffers, and cropping only moves its data pointers and
      // sizes, so AFrame is untouched; unaligned cropping keeps the exact band sizes.
      cropped = av_frame_clone(AFrame);
      bool ok = cropped != nullptr;
      if (ok) {
        cropped->crop_top = AOst.topBand;
        cropped->crop_bottom = AOst.bottomBand;
        cropped->crop_left = AOst.leftBand;
        cropped->crop_right = AOst.rightBand;
        ok = av_frame_apply_cropping(cropped, AV_FRAME_CROP_UNALIGNED) >= 0;
      }
      // A failed crop skips this picture, unless errors are set to stop the run.
      if (!ok) {
        av_frame_free(&cropped);
        if (opt.exit_on_error)
          throw std::runtime_error("error cropping picture");
        LoggerInstance().Log(&engine, llError, "error cropping picture");
        return;
      }
      picture = cropped;
    }
    if (AOst.video_resample) {
      // The encoder may still hold the last picture: scale into a buffer of our own.
      if (!AOst.pict_tmp || !av_frame_is_writable(AOst.pict_tmp) ||
          AOst.pict_tmp->width != enc->width || AOst.pict_tmp->height != enc->height) {
        av_frame_free(&AOst.pict_tmp);
        AOst.pict_tmp = AllocPicture(enc->pix_fmt, enc->width, enc->height);
        if (!AOst.pict_tmp) {
          av_frame_free(&cropped);
          throw std::runtime_error("Cannot allocate temp picture, check pix fmt");
        }
      }
      sws_scale(AOst.img_resample_ctx, picture->data, picture->linesize, 0, AOst.resample_height,
                AOst.pict_tmp->data, AOst.pict_tmp->linesize);
      // Properties come from the input frame because the buffer starts empty; pts and picture type
      // are overwritten below.
      av_frame_copy_props(AOst.pict_tmp, AFrame);
      picture = AOst.pict_tmp;
    }
  }

  // 4. Encode each frame to output.
  for (int64_t i = 0; i < nb_frames && !engine.broken_; ++i) {
    picture->pts = AOst.sync_opts;
    // Resumable writing cuts its pieces at key frames it asks for.
    picture->pict_type =
        pieces && pieces->KeyFrameDue(AOst) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    // same_quality carries the input picture's quality; otherwise the encoder's global quality
    // applies.
    picture->quality = opt.same_quality ? ATimes.quality : enc->global_quality;
    // Field order is set only for interlaced encoding, and a top_field_first of -1 keeps the
    // input's.
    if (enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)) {
      picture->interlaced_frame = 1;
      picture->top_field_first =
          opt.top_field_first == -1 ? AFrame->top_field_first : opt.top_field_first;
    }
    // The same picture is both encoded and handed to the hooks once its packet comes out.
    EncodeAndWrite(AOst, picture, picture);
    ++AOst.sync_opts;
    ++AOst.frame_number;
  }
  // The clone is freed after all copies are encoded; it is null when nothing was cropped.
  av_frame_free(&cropped);
}

void TEngineMedia::DoSubtitleOut(TAVOutputStream& AOst, TAVInputStream&, AVSubtitle* ASub,
                                 int64_t APts) {
  TEngineOptions& opt = o();
  // A subtitle without a pts is skipped with an error, or stops the run when errors are set to
  // stop it.
  if (APts == AV_NOPTS_VALUE) {
    if (opt.exit_on_error)
      throw std::runtime_error("Subtitle packets must have a pts");
    LoggerInstance().Log(&engine, llError, "Subtitle packets must have a pts");
    return;
  }
  AVCodecContext* enc = AOst.enc;
  // A buffer of 1 MiB holds each encoded subtitle.
  subtitle_buf.resize(1 << 20);
  const bool dvb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
  // DVB subtitles get a second, empty packet that clears the display, so they take two passes.
  const int passes = dvb ? 2 : 1;
  const int64_t pts = APts - opt.start_time;
  for (int i = 0; i < passes; ++i) {
    // The pts is in microseconds, with the millisecond start_display_time times 1000: APts
    // 5,000,000, start_time 0 and start_display_time 200 give 5,200,000.
    ASub->pts = pts + static_cast<int64_t>(ASub->start_display_time) * 1000;
    const unsigned rects = ASub->num_rects;
    if (dvb && i == 1)
      ASub->num_rects = 0;  // the clearing packet
    const int size = avcodec_encode_subtitle(enc, subtitle_buf.data(),
                                             static_cast<int>(subtitle_buf.size()), ASub);
    // num_rects is restored after encoding, so the caller still sees and frees every rectangle.
    ASub->num_rects = rects;
    if (size < 0)
      throw std::runtime_error("Subtitle encoding failed");
    AVPacket* pkt = av_packet_alloc();
    if (!pkt || av_new_packet(pkt, size) < 0) {
      av_packet_free(&pkt);
      throw std::runtime_error("Out of memory");
    }
    std::memcpy(pkt->data, subtitle_buf.data(), static_cast<size_t>(size));
    // The packet pts goes from microseconds to the stream time base; for DVB, pass 0 adds
    // start_display_time and pass 1 adds end_display_time, both in milliseconds.
    pkt->pts = av_rescale_q(ASub->pts, kMicros, AOst.st->time_base);
    if (dvb)
      pkt->pts += av_rescale_q(i == 0 ? ASub->start_display_time : ASub->end_display_time,
                               AVRational{1, 1000}, AOst.st->time_base);
    pkt->dts = pkt->pts;
    // The packet is freed on every path, including when writing throws.
    try {
      WritePacket(AOst, pkt);
    } catch (...) {
      av_packet_free(&pkt);
      throw;
    }
    av_packet_free(&pkt);
    // Each packet written counts as a frame, so a DVB subtitle counts two.
    ++AOst.frame_number;
  }
}
