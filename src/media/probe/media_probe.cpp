/*
 * Opens a media container with libavformat, keeps its context, and answers questions about the
 * container and its streams. LoadFile requires the four libraries to be loaded, opens the input,
 * and reads the stream information. RefreshFields then derives the size, the counts and the first
 * index of each stream type. CloseFile and SetFileHandle rerun RefreshFields, so those fields
 * follow file_handle_ at all times. own_handle_ decides whether CloseFile closes the context.
 * Failures are kept in last_err_msg_ through Report, and the query methods return -1, false or
 * defaults when RequireFile or CheckStream refuse.
 */
#include "media/probe/media_probe.h"

#include <cmath>
#include <cstdarg>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/mathematics.h>
}

#include "media/probe/open_input.h"
#include "media/probe/text.h"

TCustomMediaProbe::TCustomMediaProbe() = default;

// The qualified call runs this class's own CloseFile.
TCustomMediaProbe::~TCustomMediaProbe() { TCustomMediaProbe::CloseFile(); }

bool TCustomMediaProbe::AVLibLoaded() const { return AVLibSetLoaded(ProbeLibraries); }

bool TCustomMediaProbe::LoadAVLib(const std::string& APath) {
  return LoadAVLibSet(ProbeLibraries, APath, last_err_msg_);
}

void TCustomMediaProbe::UnloadAVLib() { UnloadAVLibSet(ProbeLibraries); }

// Each report overwrites last_err_msg_ and is logged at the level that LogLevelOf maps from the
// library level.
void TCustomMediaProbe::Report(int ALibraryLevel, const std::string& AMsg) {
  last_err_msg_ = AMsg;
  LoggerInstance().Log(this, LogLevelOf(ALibraryLevel), AMsg);
}

void TCustomMediaProbe::ReportFmt(int ALibraryLevel, const char* AFormat, ...) {
  va_list args;
  va_start(args, AFormat);
  std::string text = probe_text::FormatV(AFormat, args);
  va_end(args);
  Report(ALibraryLevel, text);
}

bool TCustomMediaProbe::RequireFile() {
  if (file_handle_)
    return true;
  Report(AV_LOG_WARNING, "file not loaded.");
  return false;
}

// A missing library throws instead of returning false. The current file is closed first, so after
// a failed load no file is open. An unknown format name sets last_err_msg_ without logging it.
bool TCustomMediaProbe::LoadFile(const std::string& AFileName, const std::string& AFormatName) {
  struct TRequired {
    TLibrary lib;
    const char* text;
  };
  static const TRequired kRequired[] = {{avCodec, "LibAVCodec not loaded."},
                                        {avFormat, "LibAVFormat not loaded."},
                                        {avUtil, "LibAVUtil not loaded."},
                                        {swScale, "LibSwScale not loaded."}};
  for (const auto& required : kRequired)
    if (!LoaderInstance().Loaded(required.lib))
      throw std::runtime_error(required.text);

  CloseFile();
  const AVInputFormat* format = nullptr;
  if (!AFormatName.empty()) {
    format = av_find_input_format(AFormatName.c_str());
    if (!format) {
      last_err_msg_ = "Unknown input format: " + AFormatName;
      return false;
    }
  }
  AVFormatContext* ctx = avformat_alloc_context();
  if (!ctx) {
    Report(AV_LOG_ERROR, ErrorText(AFileName, AVERROR(ENOMEM)));
    return false;
  }
  // Non-blocking reads can return EAGAIN, which the decoding loop in TMediaProbe waits out and
  // retries.
  ctx->flags |= AVFMT_FLAG_NONBLOCK;
  own_handle_ = true;
  // On failure the library frees the context and clears the pointer.
  int r = OpenInputFile(&ctx, ToLibFileName(AFileName), format, nullptr);
  // Assigned before r is checked, so the CloseFile below sees the state of the failed open.
  file_handle_ = ctx;
  if (r < 0) {
    Report(AV_LOG_ERROR, ErrorText(AFileName, r));
    CloseFile();
    return false;
  }
  // A container without any stream holds nothing to probe or convert.
  if (avformat_find_stream_info(file_handle_, nullptr) < 0 || file_handle_->nb_streams == 0) {
    last_err_msg_ = AFileName + ": could not find codec parameters";
    CloseFile();
    return false;
  }
  // force_format_ is set only after RefreshFields, since the CloseFile at the start clears it.
  RefreshFields();
  force_format_ = AFormatName;
  return true;
}

// Closes the context only if this object opened it. RefreshFields then resets every count and
// index to -1.
void TCustomMediaProbe::CloseFile() {
  force_format_.clear();
  if (file_handle_ && own_handle_)
    avformat_close_input(&file_handle_);
  file_handle_ = nullptr;
  own_handle_ = false;
  RefreshFields();
}

// The handle is borrowed and CloseFile never closes it. No stream information is read here; the
// fields come from whatever the handle already holds.
void TCustomMediaProbe::SetFileHandle(AVFormatContext* AHandle) {
  CloseFile();
  file_handle_ = AHandle;
  own_handle_ = false;
  RefreshFields();
}

// -1 means no file, while with a file open the counts start at 0. The size comes from the I/O
// context, else from the file on disk, else 0. The post-increment records the first index of each
// type: for video, audio, video the result is first video 0, first audio 1 and a video count of 2.
void TCustomMediaProbe::RefreshFields() {
  file_size_ = -1;
  stream_count_ = program_count_ = -1;
  audio_stream_count_ = video_stream_count_ = subtitle_stream_count_ = -1;
  first_audio_index_ = first_video_index_ = first_subtitle_index_ = -1;
  if (!file_handle_)
    return;
  int64_t size = file_handle_->pb ? avio_size(file_handle_->pb) : 0;
  if (size > 0) {
    file_size_ = size;
  } else {
    int64_t on_disk = FileSizeOf(FileName());
    file_size_ = on_disk >= 0 ? on_disk : 0;
  }
  stream_count_ = static_cast<int>(file_handle_->nb_streams);
  program_count_ = static_cast<int>(file_handle_->nb_programs);
  audio_stream_count_ = video_stream_count_ = subtitle_stream_count_ = 0;
  for (int i = 0; i < stream_count_; ++i) {
    switch (file_handle_->streams[i]->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        if (video_stream_count_++ == 0)
          first_video_index_ = i;
        break;
      case AVMEDIA_TYPE_AUDIO:
        if (audio_stream_count_++ == 0)
          first_audio_index_ = i;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        if (subtitle_stream_count_++ == 0)
          first_subtitle_index_ = i;
        break;
      default: break;
    }
  }
}

std::string TCustomMediaProbe::FileName() const {
  return file_handle_ && file_handle_->url ? FromLibFileName(file_handle_->url) : std::string();
}

std::string TCustomMediaProbe::FormatName() const {
  return file_handle_ && file_handle_->iformat ? file_handle_->iformat->name : "";
}

std::string TCustomMediaProbe::FormatLongName() const {
  const AVInputFormat* f = file_handle_ ? file_handle_->iformat : nullptr;
  return f && f->long_name ? f->long_name : "";
}

TFileStreamInfo TCustomMediaProbe::FileStreamInfo() {
  TFileStreamInfo info;
  if (!RequireFile())
    return info;
  const AVFormatContext* ctx = file_handle_;
  // -1 stands for unknown. start_time_realtime is in microseconds, so dividing by 1000000 gives
  // seconds.
  info.StartTime = ctx->start_time == AV_NOPTS_VALUE ? -1 : ctx->start_time;
  info.Duration = ctx->duration == AV_NOPTS_VALUE ? -1 : ctx->duration;
  info.BitRate = ctx->bit_rate;
  // The real-world start time is what the library still knows of the container time stamp;
  // the container's year and track fields are gone and stay unknown.
  if (ctx->start_time_realtime != AV_NOPTS_VALUE && ctx->start_time_realtime > 0)
    info.TimeStamp = ctx->start_time_realtime / 1000000;
  auto entry = [&](const char* key) { return probe_text::MetadataValue(ctx->metadata, key); };
  info.Title = entry("title");
  info.Author = entry("author");
  info.Copyright = entry("copyright");
  info.Comment = entry("comment");
  info.Album = entry("album");
  info.Genre = entry("genre");
  return info;
}

// An index of -1 asks for the first stream of the type, and gives -1 with a report when there is
// none. Any type other than audio or video is treated as subtitle for both the first index and the
// message text.
int TCustomMediaProbe::CheckStream(int AStreamIndex, int AMediaType) {
  if (!RequireFile())
    return -1;
  struct TKind {
    int first;
    const char* name;
  };
  const TKind kind = AMediaType == AVMEDIA_TYPE_AUDIO   ? TKind{first_audio_index_, "audio"}
                     : AMediaType == AVMEDIA_TYPE_VIDEO ? TKind{first_video_index_, "video"}
                                                        : TKind{first_subtitle_index_, "subtitle"};
  if (AStreamIndex == -1) {
    if (kind.first < 0)
      ReportFmt(AV_LOG_ERROR, "no %s stream.", kind.name);
    return kind.first;
  }
  if (AStreamIndex < 0 || AStreamIndex >= stream_count_) {
    ReportFmt(AV_LOG_ERROR, "stream index #%d is invalid.", AStreamIndex);
    return -1;
  }
  if (file_handle_->streams[AStreamIndex]->codecpar->codec_type != AMediaType) {
    ReportFmt(AV_LOG_ERROR, "stream #%d is not %s stream.", AStreamIndex, kind.name);
    return -1;
  }
  return AStreamIndex;
}

namespace {
// Repairs a time base without denominator in place, then fills the raw and scaled start time
// and duration (each only when the stream has that time stamp).
template <typename TInfo>
void FillTimes(AVStream* st, TInfo& AInfo) {
  // A zero denominator is replaced in the stream itself: 0/0 becomes 0/1 and 5/0 becomes 5/5. This
  // change stays for later readers of the stream.
  if (st->time_base.den == 0)
    st->time_base.den = st->time_base.num ? st->time_base.num : 1;
  if (st->start_time != AV_NOPTS_VALUE) {
    AInfo.StartTime = st->start_time;
    AInfo.StartTimeScaled = av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q);
  }
  if (st->duration != AV_NOPTS_VALUE) {
    AInfo.Duration = st->duration;
    AInfo.DurationScaled = av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q);
  }
}
}  // namespace

// The output is reset first, so a failed lookup leaves all defaults in place.
bool TCustomMediaProbe::GetAudioStreamInfo(int AStreamIndex, TAudioStreamInfo& AInfo) {
  AInfo = TAudioStreamInfo{};
  int i = CheckStream(AStreamIndex, AVMEDIA_TYPE_AUDIO);
  if (i < 0)
    return false;
  AVStream* st = file_handle_->streams[i];
  const AVCodecParameters* par = st->codecpar;
  AInfo.Language = probe_text::MetadataValue(st->metadata, "language");
  AInfo.Title = probe_text::MetadataValue(st->metadata, "title");
  AInfo.CodecName = probe_text::CodecName(par);
  FillTimes(st, AInfo);
  AInfo.BitRate = par->bit_rate;
  AInfo.Channels = par->ch_layout.nb_channels;
  AInfo.SampleRate = par->sample_rate;
  AInfo.SampleFormat = par->format;
  return true;
}

bool TCustomMediaProbe::GetVideoStreamInfo(int AStreamIndex, TVideoStreamInfo& AInfo) {
  AInfo = TVideoStreamInfo{};
  int i = CheckStream(AStreamIndex, AVMEDIA_TYPE_VIDEO);
  if (i < 0)
    return false;
  AVStream* st = file_handle_->streams[i];
  const AVCodecParameters* par = st->codecpar;
  AInfo.Language = probe_text::MetadataValue(st->metadata, "language");
  AInfo.CodecName = probe_text::CodecName(par);
  FillTimes(st, AInfo);
  AInfo.BitRate = par->bit_rate;
  AInfo.Height = par->height;
  AInfo.Width = par->width;
  // Deliberately unchecked: 0 for an unknown (0/1) aspect, not finite for a zero denominator
  // or height.
  AInfo.AspectRatio = static_cast<float>(
      par->width *
      (static_cast<double>(par->sample_aspect_ratio.num) / par->sample_aspect_ratio.den) /
      par->height);
  AInfo.PixFmt = par->format;
  AInfo.FrameRate = {st->r_frame_rate.num, st->r_frame_rate.den};
  if (const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
    // The matrix turns counter-clockwise; the nearest quarter turn the other way.
    const double turn = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isfinite(turn))
      AInfo.Rotation = ((static_cast<int>(std::lround(turn / 90.0)) % 4 + 4) % 4) * 90;
  }
  return true;
}

bool TCustomMediaProbe::GetSubtitleStreamInfo(int AStreamIndex, TSubtitleStreamInfo& AInfo) {
  AInfo = TSubtitleStreamInfo{};
  int i = CheckStream(AStreamIndex, AVMEDIA_TYPE_SUBTITLE);
  if (i < 0)
    return false;
  const AVStream* st = file_handle_->streams[i];
  AInfo.Language = probe_text::MetadataValue(st->metadata, "language");
  AInfo.Title = probe_text::MetadataValue(st->metadata, "title");
  AInfo.CodecName = probe_text::CodecName(st->codecpar);
  return true;
}

// Returns a default-filled record when there is no such stream; the reason stays in last_err_msg_.
TAudioStreamInfo TCustomMediaProbe::FirstAudioStreamInfo() {
  TAudioStreamInfo info;
  GetAudioStreamInfo(-1, info);
  return info;
}

TVideoStreamInfo TCustomMediaProbe::FirstVideoStreamInfo() {
  TVideoStreamInfo info;
  GetVideoStreamInfo(-1, info);
  return info;
}

TSubtitleStreamInfo TCustomMediaProbe::FirstSubtitleStreamInfo() {
  TSubtitleStreamInfo info;
  GetSubtitleStreamInfo(-1, info);
  return info;
}

namespace {
// An index out of range simply gives false with no report, unlike CheckStream.
bool StreamIs(const AVFormatContext* ctx, int i, AVMediaType type) {
  return i >= 0 && i < static_cast<int>(ctx->nb_streams) &&
         ctx->streams[i]->codecpar->codec_type == type;
}
}  // namespace

// Only a missing file is reported, through RequireFile.
bool TCustomMediaProbe::IsAudioStream(int AStreamIndex) {
  return RequireFile() && StreamIs(file_handle_, AStreamIndex, AVMEDIA_TYPE_AUDIO);
}

bool TCustomMediaProbe::IsVideoStream(int AStreamIndex) {
  return RequireFile() && StreamIs(file_handle_, AStreamIndex, AVMEDIA_TYPE_VIDEO);
}

bool TCustomMediaProbe::IsSubtitleStream(int AStreamIndex) {
  return RequireFile() && StreamIs(file_handle_, AStreamIndex, AVMEDIA_TYPE_SUBTITLE);
}
