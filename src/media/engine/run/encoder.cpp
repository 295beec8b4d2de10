#include "media/engine/run/encoder.h"

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "media/base/ffutils.h"
#include "media/engine/job.h"
#include "media/engine/options_values.h"
#include "media/engine/run/muxer.h"
#include "media/engine/run/output_stream.h"
#include "media/engine/run/picture_hooks.h"
#include "media/engine/run/progress.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/logger.h"

namespace {

constexpr AVRational kMicros{1, AV_TIME_BASE};

// Reads a whole file into a buffer the library frees; null on failure (AOutOfMemory says
// whether memory was the reason).
char* ReadWholeFile(const std::string& AName, bool& AOutOfMemory) {
  AOutOfMemory = false;
  FILE* f = std::fopen(AName.c_str(), "rb");
  if (!f)
    return nullptr;
  std::vector<char> data;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    data.insert(data.end(), chunk, chunk + n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed)
    return nullptr;
  char* buf = static_cast<char*>(av_malloc(data.size() + 1));
  if (!buf) {
    AOutOfMemory = true;
    return nullptr;
  }
  if (!data.empty())
    std::memcpy(buf, data.data(), data.size());
  buf[data.size()] = '\0';
  return buf;
}

// libx265 writes its messages to standard error itself, past the library's log. Below the
// library's verbose level it keeps to its errors (its information lines are start-up chatter),
// unless the encoder's options name a level. The pictures do not change with the level; the
// text of settings x265 writes into the stream names it.
void AddX265LogLevel(const AVCodec* AEncoder, AVDictionary** AOpts) {
  if (!AEncoder || std::strcmp(AEncoder->name, "libx265") != 0)
    return;
  const AVDictionaryEntry* params = av_dict_get(*AOpts, "x265-params", nullptr, 0);
  std::string text = params ? params->value : "";
  if (text.find("log-level") != std::string::npos)
    return;
  const int level = av_log_get_level();
  text += std::string(text.empty() ? "" : ":") + "log-level=" +
          (level >= AV_LOG_DEBUG     ? "debug"
           : level >= AV_LOG_VERBOSE ? "info"
           : level >= AV_LOG_ERROR   ? "error"
                                     : "none");
  av_dict_set(AOpts, "x265-params", text.c_str(), 0);
}

}  // namespace

int LastSoundFrameSamples(const AVCodecContext* AEnc, int ALeft) {
  const bool short_ok = AEnc->codec->capabilities &
                        (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  return short_ok ? ALeft : AEnc->frame_size;
}

bool NewSoundFrame(AVFrame* AFrame, const AVCodecContext* AEnc, int ASamples) {
  av_frame_unref(AFrame);
  AFrame->format = AEnc->sample_fmt;
  AFrame->nb_samples = ASamples;
  AFrame->sample_rate = AEnc->sample_rate;
  av_channel_layout_copy(&AFrame->ch_layout, &AEnc->ch_layout);
  return av_frame_get_buffer(AFrame, 0) >= 0;
}

TEncoder::TEncoder(TOutputStream& AStream, AVCodecContext* AEnc, const AVCodec* ACodec,
                   const AVDictionary* AOptions, const TRunSettings& ASettings,
                   TRunControl& AControl, TRunCounters& ACounters)
    : stream_(AStream),
      desc_(AStream.Desc()),
      settings_(ASettings),
      control_(AControl),
      counters_(ACounters),
      codec_(ACodec),
      enc_(AEnc) {
  av_dict_copy(&enc_opts_, AOptions, 0);
  packet_ = av_packet_alloc();
  audio_frame_ = av_frame_alloc();
  if (!packet_ || !audio_frame_) {
    av_packet_free(&packet_);
    av_frame_free(&audio_frame_);
    throw std::runtime_error("Out of memory");
  }
}

TEncoder::~TEncoder() {
  if (enc_) {
    std::lock_guard lock(CodecLock());
    av_freep(&enc_->stats_in);
    avcodec_free_context(&enc_);
  }
  av_dict_free(&enc_opts_);
  av_buffer_unref(&hw_device_);
  if (fifo_)
    av_audio_fifo_free(fifo_);
  if (logfile_)
    std::fclose(logfile_);
  av_packet_free(&packet_);
  av_frame_free(&audio_frame_);
}

AVMediaType TEncoder::Type() const { return desc_.type; }

void TEncoder::ChooseHardware(const THardwareProbe& AProbe) {
  if (!desc_.prefer_hardware || desc_.type != AVMEDIA_TYPE_VIDEO || !codec_ || hardware_ ||
      !HasHardwareEncoders(codec_->name))
    return;
  const std::string software = codec_->name;
  // The first that the probe finds working and whose device opens for this stream.
  for (const THardwareEncoder& e : HardwareEncoders())
    if (!hardware_ && software == e.Software && AProbe(e) &&
        SwitchToHardware(enc_, codec_, enc_opts_, hw_device_, e))
      hardware_ = &e;
  if (hardware_) {
    LoggerInstance().LogFmt(&control_.Task(), llInfo, "Hardware encoding: %s (%s) instead of %s",
                            hardware_->Name, hardware_->KindName, software.c_str());
  } else {
    LoggerInstance().LogFmt(&control_.Task(), llInfo,
                            "Hardware encoding: no VAAPI, NVENC or QSV encoder for %s works on "
                            "this machine; encoding in software with %s",
                            software.c_str(), software.c_str());
  }
}

void TEncoder::MakeSoundQueue() {
  fifo_ = av_audio_fifo_alloc(
      enc_->sample_fmt, enc_->ch_layout.nb_channels > 0 ? enc_->ch_layout.nb_channels : 1, 1024);
  if (!fifo_)
    throw std::runtime_error("av_fifo_alloc fail");
}

void TEncoder::OpenTwoPassLog(size_t AIndex) {
  if (!(enc_->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)))
    return;
  const std::string prefix =
      settings_.pass_logfilename_prefix.empty() ? "ffmpeg2pass" : settings_.pass_logfilename_prefix;
  const std::string name = FormatText("%s-%zu.log", prefix.c_str(), AIndex).substr(0, 1023);
  if (enc_->flags & AV_CODEC_FLAG_PASS1) {
    logfile_ = std::fopen(name.c_str(), "wb");
    if (!logfile_)
      throw std::runtime_error(
          FormatText("Cannot write log file %s for pass-1 encoding", name.c_str()));
    return;
  }
  bool out_of_memory = false;
  char* stats = ReadWholeFile(name, out_of_memory);
  if (!stats)
    throw std::runtime_error(FormatText(
        out_of_memory ? "Could not allocate file buffer: Error reading log file \"%s\" for pass-2 "
                        "encoding"
                      : "Cannot read file: Error reading log file \"%s\" for pass-2 encoding",
        name.c_str()));
  av_freep(&enc_->stats_in);
  enc_->stats_in = stats;
}

std::string TEncoder::Open(int AThreads, const uint8_t* AHeader, int AHeaderSize) {
  AVStream* st = stream_.Stream();
  const std::string what =
      FormatText("#%d.%d (%s)", stream_.FileIndex(), stream_.Index(), MediaTypeName(desc_.type));
  if (!codec_)
    return FormatText("Encoder (codec id %d) not found for output stream %s", enc_->codec_id,
                      what.c_str());
  if (desc_.type == AVMEDIA_TYPE_VIDEO) {
    // A bit rate outside the minimum and maximum rates in force is one the encoder refuses
    // ("bitrate below min bitrate"): it is brought into that range.
    int64_t rate = enc_->bit_rate;
    if (enc_->rc_min_rate > 0 && rate < enc_->rc_min_rate)
      rate = enc_->rc_min_rate;
    if (enc_->rc_max_rate > 0 && rate > enc_->rc_max_rate)
      rate = enc_->rc_max_rate;
    if (rate != enc_->bit_rate) {
      LoggerInstance().LogFmt(&control_.Task(), llWarning,
                              "Video bit rate %" PRId64 " lies outside the rates %" PRId64
                              " to %" PRId64 " in force for output stream %s; using %" PRId64,
                              enc_->bit_rate, enc_->rc_min_rate, enc_->rc_max_rate, what.c_str(),
                              rate);
      enc_->bit_rate = rate;
    }
  }
  if (desc_.type == AVMEDIA_TYPE_SUBTITLE) {
    // Text subtitle encoders start from the styles the decoder describes.
    if (AHeader && !enc_->subtitle_header) {
      enc_->subtitle_header = static_cast<uint8_t*>(av_mallocz(AHeaderSize + 1));
      if (!enc_->subtitle_header)
        throw std::runtime_error("Out of memory");
      std::memcpy(enc_->subtitle_header, AHeader, AHeaderSize);
      enc_->subtitle_header_size = AHeaderSize;
    }
    if (enc_->time_base.num <= 0 || enc_->time_base.den <= 0)
      enc_->time_base = AVRational{1, AV_TIME_BASE};
  }
  AVDictionary* opts = nullptr;
  av_dict_copy(&opts, enc_opts_, 0);
  AddX265LogLevel(codec_, &opts);
  enc_->thread_count = AThreads;
  const bool device_pictures = AttachDeviceFrames(enc_, hardware_, hw_device_);
  int ret;
  {
    std::lock_guard lock(CodecLock());
    ret = avcodec_open2(enc_, codec_, &opts);
  }
  av_dict_free(&opts);
  if (device_pictures)
    KeepSystemFormat(enc_);
  if (ret < 0)
    return FormatText(
        "Error while opening encoder for output stream %s - maybe incorrect parameters such as "
        "bit_rate, rate, width or height. Please check error log message to find out more detail "
        "information.",
        what.c_str());
  opened_ = true;
  control_.RecordThreading(enc_, true);
  counters_.extra_size += enc_->extradata_size;
  if (!st)
    return {};
  ret = avcodec_parameters_from_context(st->codecpar, enc_);
  if (ret < 0)
    throw std::runtime_error(ErrorText("avcodec_parameters_from_context", ret));
  st->time_base = enc_->time_base;
  // What the muxer reads from the stream (buffer sizes and rates of the rate control).
  for (int i = 0; i < enc_->nb_coded_side_data; ++i) {
    const AVPacketSideData& sd = enc_->coded_side_data[i];
    if (uint8_t* dst = av_stream_new_side_data(st, sd.type, sd.size))
      std::memcpy(dst, sd.data, sd.size);
  }
  if (desc_.type == AVMEDIA_TYPE_VIDEO) {
    st->avg_frame_rate = desc_.frame_rate;
    st->r_frame_rate = desc_.frame_rate;
  }
  return {};
}

void TEncoder::ReadQualityStats(const AVPacket* APacket) {
  size_t size = 0;
  const uint8_t* data = av_packet_get_side_data(APacket, AV_PKT_DATA_QUALITY_STATS, &size);
  if (!data || size < 4)
    return;
  int32_t quality;
  std::memcpy(&quality, data, 4);
  // An encoder draining its threads may give a packet without its quantiser (negative): the
  // report keeps the last one, since -1 there means a stream that is not encoded.
  if (quality >= 0)
    stream_.quality = quality;
  if (size >= 5)
    stream_.pict_type = av_get_picture_type_char(static_cast<AVPictureType>(data[4]));
  const int count = size >= 6 ? data[5] : 0;
  for (auto& e : stream_.frame_error)
    e = 0;
  for (int i = 0; i < count && i < 4 && 8 + (i + 1) * 8 <= static_cast<int>(size); ++i) {
    int64_t e;
    std::memcpy(&e, data + 8 + i * 8, 8);
    stream_.frame_error[i] = static_cast<uint64_t>(e);
    stream_.error[i] += static_cast<uint64_t>(e);
  }
}

void TEncoder::EncodeAndWrite(AVFrame* AFrame, AVFrame* APicture) {
  const bool video = enc_->codec_type == AVMEDIA_TYPE_VIDEO;
  const char* failure = video ? "Video encoding failed" : "Audio encoding failed";
  // An encoder of device pictures gets each picture uploaded.
  AVFrame* device = AFrame && enc_->hw_frames_ctx ? UploadPicture(enc_, AFrame) : nullptr;
  int ret = avcodec_send_frame(enc_, device ? device : AFrame);
  av_frame_free(&device);
  if (ret < 0 && ret != AVERROR_EOF)
    throw std::runtime_error(failure);
  AVStream* st = stream_.Stream();
  for (;;) {
    ret = avcodec_receive_packet(enc_, packet_);
    // Some encoders give their first pass's statistics only when they are drained (libvpx):
    // they are written then too, unless they are what the last packet left there.
    if (ret == AVERROR_EOF && logfile_ && enc_->stats_out && enc_->stats_out != lastStats_)
      std::fputs(enc_->stats_out, logfile_);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
      break;
    if (ret < 0)
      throw std::runtime_error(failure);
    const int size = packet_->size;
    if (video) {
      ReadQualityStats(packet_);
      if (APicture && size > 0 && preview_)
        preview_->Show(enc_, APicture, av_rescale_q(packet_->pts, enc_->time_base, kMicros));
      counters_.video_size += size;
    } else {
      counters_.audio_size += size;
    }
    ++stream_.packets;
    if (logfile_ && enc_->stats_out)
      std::fputs(enc_->stats_out, logfile_);
    lastStats_ = enc_->stats_out;
    if (st)
      av_packet_rescale_ts(packet_, enc_->time_base, st->time_base);
    stream_.Sink().Write(stream_.Index(), packet_);
    av_packet_unref(packet_);
    if (video && vstats_ && vstats_->On())
      vstats_->Line(stream_.packets, stream_.quality / static_cast<double>(FF_QP2LAMBDA),
                    enc_->flags & AV_CODEC_FLAG_PSNR, stream_.frame_error[0], enc_->width,
                    enc_->height, size, stream_.out_time, av_q2d(enc_->time_base),
                    counters_.video_size, stream_.pict_type);
  }
}

void TEncoder::EncodePicture(AVFrame* APicture, int64_t APictureTime, const TFrameTimes& ATimes,
                             bool ASyncToOther) {
  const AVFormatContext* oc = stream_.Muxer()->Context();
  TCustomFFmpeg& task = control_.Task();

  // 1. Sync: drop, duplicate or follow the input time: the picture's own, or that of the sync
  // stream a stream map named.
  const int64_t sync_time = ASyncToOther ? ATimes.sync_pts : APictureTime;
  const double sync_ipts = static_cast<double>(sync_time - settings_.start_time) / AV_TIME_BASE /
                           av_q2d(enc_->time_base);
  int64_t nb_frames = 1;
  if (settings_.video_sync_method) {
    const double vdelta = sync_ipts - static_cast<double>(stream_.sync_opts);
    // A jump longer than a pause of the input could be comes of a damaged time stamp: the
    // picture follows on from the last one instead of filling the gap or being dropped.
    const double longest =
        static_cast<double>(LongestFilledGap(settings_)) / AV_TIME_BASE / av_q2d(enc_->time_base);
    if (std::fabs(vdelta) > longest) {
      if (!gap_reported_)
        LoggerInstance().LogFmt(&task, llWarning,
                                "The time of output stream #%d.%d jumps by %.0f pictures: its "
                                "input's time stamps are damaged, the jump is closed",
                                stream_.FileIndex(), stream_.Index(), vdelta);
      gap_reported_ = true;
    } else if (vdelta < -1.1) {
      nb_frames = 0;
    } else if (settings_.video_sync_method == 2 ||
               (settings_.video_sync_method < 0 && (oc->oformat->flags & AVFMT_VARIABLE_FPS))) {
      if (vdelta <= -0.6)
        nb_frames = 0;
      else if (vdelta > 0.6)
        stream_.sync_opts = std::llround(sync_ipts);
    } else if (vdelta > 1.1) {
      nb_frames = std::llround(vdelta);
    }
    if (nb_frames == 0) {
      ++counters_.frames_drop;
      counters_.show_dup_or_drop = true;
      if (task.Verbose() > 2)
        LoggerInstance().Log(&task, llVerbose, "*** drop!");
    } else if (nb_frames > 1) {
      counters_.frames_dup += static_cast<int>(nb_frames - 1);
      counters_.show_dup_or_drop = true;
      if (task.Verbose() > 2)
        LoggerInstance().LogFmt(&task, llVerbose, "*** %d dup!", static_cast<int>(nb_frames - 1));
    }
  } else {
    stream_.sync_opts = std::llround(sync_ipts);
  }

  // 2. The frame limit.
  nb_frames = std::min<int64_t>(
      nb_frames, static_cast<int64_t>(settings_.max_frames[0]) - stream_.frame_number);
  if (nb_frames <= 0)
    return;

  // 3. Encode each frame to output.
  const int top_field_first = APicture->top_field_first;
  for (int64_t i = 0; i < nb_frames && !task.Broken(); ++i) {
    APicture->pts = stream_.sync_opts;
    // Resumable writing cuts its pieces at key frames it asks for.
    APicture->pict_type =
        key_frames_ && key_frames_->KeyFrameDue(stream_.Index(), stream_.sync_opts)
            ? AV_PICTURE_TYPE_I
            : AV_PICTURE_TYPE_NONE;
    APicture->quality = settings_.same_quality ? ATimes.quality : enc_->global_quality;
    if (enc_->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)) {
      APicture->interlaced_frame = 1;
      APicture->top_field_first =
          settings_.top_field_first == -1 ? top_field_first : settings_.top_field_first;
    }
    EncodeAndWrite(APicture, APicture);
    ++stream_.sync_opts;
    ++stream_.frame_number;
  }
}

int TEncoder::Queued() const { return fifo_ ? av_audio_fifo_size(fifo_) : 0; }

void TEncoder::EncodeSamples(uint8_t* const* AData, int ACount) {
  if (ACount > 0 &&
      av_audio_fifo_write(fifo_, reinterpret_cast<void**>(const_cast<uint8_t**>(AData)), ACount) <
          ACount)
    throw std::runtime_error("av_fifo_realloc2() failed");
  const bool fixed =
      enc_->frame_size > 1 && !(enc_->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  for (;;) {
    const int available = av_audio_fifo_size(fifo_);
    const int take = fixed ? enc_->frame_size : available;
    if (available <= 0 || available < take)
      break;
    if (!NewSoundFrame(audio_frame_, enc_, take))
      throw std::runtime_error("Out of memory in do_audio_out");
    av_audio_fifo_read(fifo_, reinterpret_cast<void**>(audio_frame_->extended_data), take);
    audio_frame_->pts = stream_.sync_opts;
    EncodeAndWrite(audio_frame_, nullptr);
    stream_.sync_opts += take;
  }
}

void TEncoder::Drain() {
  if (!enc_ || !opened_ || drained_)
    return;
  // The first half of a split sound: its frames past the join are dropped, and LAME would pad
  // the last of them with silence (complaining of frames it has no samples for).
  if (cut_ && cut_->Cut())
    return;
  if (desc_.type == AVMEDIA_TYPE_AUDIO) {
    if (enc_->frame_size <= 1)
      return;  // whole blocks are encoded as they come
    const int left = Queued();
    if (left > 0) {
      // The rest, padded with silence to a whole frame unless the encoder takes a short one.
      const int samples = LastSoundFrameSamples(enc_, left);
      if (samples < left)
        throw std::runtime_error("frame_bytes invalid.");
      if (!NewSoundFrame(audio_frame_, enc_, samples))
        throw std::runtime_error("Out of memory in do_audio_out");
      av_samples_set_silence(audio_frame_->extended_data, 0, samples, enc_->ch_layout.nb_channels,
                             enc_->sample_fmt);
      av_audio_fifo_read(fifo_, reinterpret_cast<void**>(audio_frame_->extended_data), left);
      audio_frame_->pts = stream_.sync_opts;
      EncodeAndWrite(audio_frame_, nullptr);
      stream_.sync_opts += samples;
    }
  } else if (desc_.type != AVMEDIA_TYPE_VIDEO) {
    return;
  }
  drained_ = true;
  EncodeAndWrite(nullptr, nullptr);
}

void TEncoder::EncodeSubtitle(AVSubtitle* ASub, int64_t APts) {
  TCustomFFmpeg& task = control_.Task();
  if (APts == AV_NOPTS_VALUE) {
    if (settings_.exit_on_error)
      throw std::runtime_error("Subtitle packets must have a pts");
    LoggerInstance().Log(&task, llError, "Subtitle packets must have a pts");
    return;
  }
  subtitle_buf_.resize(1 << 20);
  const bool dvb = enc_->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
  const int passes = dvb ? 2 : 1;
  const int64_t pts = APts - settings_.start_time;
  AVStream* st = stream_.Stream();
  // The packet stands at the line's start and lasts as long as it shows (what text formats such
  // as Matroska's ASS keep as the line's end); the encoders want the display to begin at once.
  ASub->pts = pts + static_cast<int64_t>(ASub->start_display_time) * 1000;
  const bool known_end =
      ASub->end_display_time != UINT32_MAX && ASub->end_display_time > ASub->start_display_time;
  ASub->end_display_time = known_end ? ASub->end_display_time - ASub->start_display_time : 0;
  ASub->start_display_time = 0;
  // A line that began before the part converted shows from its start, as long as it still
  // shows there; one that ended before is left out.
  if (ASub->pts < 0) {
    if (known_end) {
      const int64_t end = ASub->pts + static_cast<int64_t>(ASub->end_display_time) * 1000;
      if (end <= 0)
        return;
      ASub->end_display_time = static_cast<uint32_t>(end / 1000);
    }
    ASub->pts = 0;
  }
  for (int i = 0; i < passes; ++i) {
    const unsigned rects = ASub->num_rects;
    if (dvb && i == 1)
      ASub->num_rects = 0;  // the clearing packet
    const int size = avcodec_encode_subtitle(enc_, subtitle_buf_.data(),
                                             static_cast<int>(subtitle_buf_.size()), ASub);
    ASub->num_rects = rects;
    if (size < 0)
      throw std::runtime_error("Subtitle encoding failed");
    AVPacket* pkt = av_packet_alloc();
    if (!pkt || av_new_packet(pkt, size) < 0) {
      av_packet_free(&pkt);
      throw std::runtime_error("Out of memory");
    }
    std::memcpy(pkt->data, subtitle_buf_.data(), static_cast<size_t>(size));
    pkt->pts = av_rescale_q(ASub->pts, kMicros, st->time_base);
    if (known_end)
      pkt->duration = av_rescale_q(ASub->end_display_time, AVRational{1, 1000}, st->time_base);
    if (dvb)
      pkt->pts += av_rescale_q(i == 0 ? ASub->start_display_time : ASub->end_display_time,
                               AVRational{1, 1000}, st->time_base);
    pkt->dts = pkt->pts;
    try {
      stream_.Send(pkt);
    } catch (...) {
      av_packet_free(&pkt);
      throw;
    }
    av_packet_free(&pkt);
    ++stream_.frame_number;
  }
}
