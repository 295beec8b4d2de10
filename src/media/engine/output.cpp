// Creating an output: its format, the media it carries, its video, audio and subtitle streams
// with the settings of the option state, metadata, the file itself and join mode.
#include <algorithm>
#include <array>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <sys/stat.h>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/opt.h>
}

#include "media/base/ffutils.h"
#include "media/engine/encoder_names.h"
#include "media/engine/job.h"
#include "media/engine/options_values.h"
#include "media/engine/run/output_check.h"
#include "media/engine/run/pieces.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/logger.h"

namespace {

// Prefix of output names that OpenOutput refuses with a protocol-not-found error instead of
// handing them to the library as file names.
constexpr char kStreamPrefix[] = "stream:";

// The sample aspect ratio that gives the display ratio AAspect to a picture of AWidth x
// AHeight (3/4 without a size), reduced to terms of at most 255.
AVRational SampleAspect(double AAspect, int AWidth, int AHeight) {
  // A non-positive aspect gives 0/1, the library's value for an unknown sample aspect ratio.
  if (AAspect <= 0.0)
    return {0, 1};
  // Example: 16:9 at 720x576 gives 1.7778 * 576 / 720 = 1.4222, which av_d2q turns into 64/45.
  // Without a size, 16:9 gives 16/9 * 3/4 = 4/3.
  double sar = AWidth > 0 && AHeight > 0 ? AAspect * AHeight / AWidth : AAspect * 3.0 / 4.0;
  return av_d2q(sar, 255);
}

// The display aspect ratio a stream takes: AAspect, or under a disc target the nearer of 4:3 and
// 16:9 (said in an information line when it differs).
double StandardAspect(TCustomFFmpeg& ATask, double AAspect) {
  // The ratio comes back unchanged when standard aspects are off or the ratio is unknown (zero or
  // negative).
  if (!ATask.Options().standard_aspects || AAspect <= 0.0)
    return AAspect;
  // The two ratios meet at sqrt(4/3 * 16/9), about 1.54. So 1.5 becomes 4:3 and 1.6 becomes 16:9,
  // and an exact tie goes to 4:3 through the <=.
  constexpr double kNarrow = 4.0 / 3.0, kWide = 16.0 / 9.0;
  // Nearer on a logarithmic scale: as far from 4:3 as 16:9 is, wider or narrower.
  const double chosen =
      std::fabs(std::log(AAspect / kNarrow)) <= std::fabs(std::log(AAspect / kWide)) ? kNarrow
                                                                                     : kWide;
  // The 1e-3 tolerance keeps a ratio already at 4:3 or 16:9 from being reported as changed.
  if (std::fabs(chosen - AAspect) > 1e-3)
    LoggerInstance().LogFmt(&ATask, llInfo,
                            "The disc shows its pictures at %s: the aspect ratio %.3f becomes it",
                            chosen == kNarrow ? "4:3" : "16:9", AAspect);
  return chosen;
}

// The encoder a stream is to use: by name (mapped names logged) or the format's default.
const AVCodec* ChooseEncoder(TCustomFFmpeg& AEngine, const std::string& AName, AVMediaType AType,
                             const AVOutputFormat* AFormat, const std::string& AFileName) {
  if (!AName.empty()) {
    TEncoderResolution resolved = ResolveEncoderName(AName);
    if (resolved.Mapped)
      LoggerInstance().LogFmt(&AEngine, llInfo, "Encoder '%s' is not available; using '%s'.",
                              AName.c_str(), resolved.Name.c_str());
    const std::string& name = resolved.Name.empty() ? AName : resolved.Name;
    return FindCodecByName(name, AType, true, AEngine.FFOptions().avcodec_opts(mkVideo));
  }
  AVCodecID id = av_guess_codec(AFormat, nullptr, AFileName.c_str(), nullptr, AType);
  // A null result is not an error here. The callers then allocate an encoder context without a
  // codec and leave its codec_id as none.
  return id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id);
}

void SetLanguage(AVStream* ASt, const std::string& ALanguage) {
  // An empty language leaves the stream's metadata untouched.
  if (!ALanguage.empty())
    av_dict_set(&ASt->metadata, "language", ALanguage.c_str(), 0);
}

// Parses "start,end,q/start,end,q..." into rate-control overrides.
std::vector<RcOverride> ParseRcOverride(const std::string& AText) {
  std::vector<RcOverride> overrides;
  if (AText.empty())
    return overrides;
  // Items are separated by '/'. Each must begin with three integers, so a trailing '/' or a
  // malformed item throws. Example: "0,100,5/101,200,-50" gives frames 0-100 at qscale 5, then
  // frames 101-200 with qscale 0 and quality factor 0.5.
  const char* p = AText.c_str();
  for (;;) {
    int start = 0, end = 0, q = 0;
    if (std::sscanf(p, "%d,%d,%d", &start, &end, &q) != 3)
      throw std::runtime_error("error parsing rc_override");
    RcOverride r{};
    r.start_frame = start;
    r.end_frame = end;
    // A positive q is a fixed quantiser. Zero or a negative q is a quality factor of -q/100, with
    // qscale left at 0.
    if (q > 0) {
      r.qscale = q;
      r.quality_factor = 1.0f;
    } else {
      r.qscale = 0;
      r.quality_factor = -q / 100.0f;
    }
    overrides.push_back(r);
    p = std::strchr(p, '/');
    if (!p)
      break;
    ++p;
  }
  return overrides;
}

void SetRcOverride(AVCodecContext* AEnc, const std::vector<RcOverride>& overrides) {
  // An empty list keeps whatever overrides the encoder context already has.
  if (overrides.empty())
    return;
  // Any earlier array is released first. The new one is made with av_malloc_array so it can be
  // freed together with the rest of the codec context.
  av_freep(&AEnc->rc_override);
  AEnc->rc_override =
      static_cast<RcOverride*>(av_malloc_array(overrides.size(), sizeof(RcOverride)));
  if (!AEnc->rc_override)
    throw std::runtime_error("Out of memory");
  std::memcpy(AEnc->rc_override, overrides.data(), overrides.size() * sizeof(RcOverride));
  AEnc->rc_override_count = static_cast<int>(overrides.size());
}

uint16_t* CopyMatrix(const std::vector<uint16_t>& AMatrix) {
  // Only a full 8x8 table of 64 entries is copied. Any other size gives null, so the encoder keeps
  // no custom matrix.
  if (AMatrix.size() != 64)
    return nullptr;
  auto* m = static_cast<uint16_t*>(av_malloc(64 * sizeof(uint16_t)));
  if (!m)
    throw std::runtime_error("Out of memory");
  std::memcpy(m, AMatrix.data(), 64 * sizeof(uint16_t));
  return m;
}

// Seconds since 1970 as the library writes creation times.
std::string CreationTime(int64_t ASeconds) {
  // gmtime_r gives UTC, which the trailing Z states. The fraction is always written as zeros
  // because only whole seconds are known.
  std::time_t t = static_cast<std::time_t>(ASeconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &utc);
  return text;
}

// A new stream of AFile with the settings every kind shares: its id from streamid_map, the
// kind, the bitstream filters and the codec tag.
std::unique_ptr<TOutputStreamDesc> NewStreamDesc(TJobOutput& AFile, AVMediaType AType,
                                                 const TStreamSettings& ASettings,
                                                 const TEngineOptions& AOptions) {
  // index is the position the new stream takes, read before avformat_new_stream adds it.
  AVFormatContext* oc = AFile.ctx;
  const int index = static_cast<int>(oc->nb_streams);
  AVStream* st = avformat_new_stream(oc, nullptr);
  if (!st)
    throw std::runtime_error("Could not alloc stream");
  // streamid_map covers only the first MaxStreams positions, and 0 there keeps the id the library
  // assigns.
  if (index < MaxStreams && AOptions.streamid_map[index] != 0)
    st->id = AOptions.streamid_map[index];
  auto desc = std::make_unique<TOutputStreamDesc>();
  desc->st = st;
  desc->type = AType;
  desc->bitstream_filters = ASettings.bitstream_filters;
  st->codecpar->codec_type = AType;
  st->codecpar->codec_tag = ASettings.codec_tag;
  return desc;
}

}  // namespace

// Both free functions accept null, so a copy-only stream without encoder context or options is
// released the same way.
TOutputStreamDesc::~TOutputStreamDesc() {
  avcodec_free_context(&enc);
  av_dict_free(&enc_opts);
}

TJobOutput::~TJobOutput() {
  // Stream descriptions, with their encoder contexts, go before the container that holds their
  // AVStreams.
  streams.clear();
  if (ctx) {
    // The I/O context is closed only for formats that use a file: AVFMT_NOFILE formats do their
    // own I/O. A resumable output never opened pb, so it is null here.
    if (ctx->pb && !(ctx->oformat->flags & AVFMT_NOFILE))
      avio_closep(&ctx->pb);
    avformat_free_context(ctx);
  }
  av_dict_free(&mux_opts);
}

namespace {

// The format asked for, or the one the name says; null with AError.
const AVOutputFormat* OutputFormat(const TEngineOptions& opt, const std::string& AFileName,
                                   std::string& AError) {
  // An explicit format name overrides the file name entirely. AError is set only when the result
  // is null.
  if (!opt.format_name.empty()) {
    const AVOutputFormat* format = av_guess_format(opt.format_name.c_str(), nullptr, nullptr);
    if (!format)
      AError = FormatText("Requested output format '%s' is not a suitable output format",
                          opt.format_name.c_str());
    return format;
  }
  const AVOutputFormat* format = av_guess_format(nullptr, AFileName.c_str(), nullptr);
  if (!format)
    AError = FormatText("Unable to find a suitable output format for '%s'", AFileName.c_str());
  return format;
}

// The kinds of streams AInputs hold (video, audio, subtitles).
std::array<bool, 3> KindsOfInputs(const std::vector<std::unique_ptr<TJobInput>>& AInputs,
                                  size_t ALookedAt) {
  std::array<bool, 3> has{};
  // Only the first ALookedAt inputs are examined, so ALookedAt must not exceed AInputs.size(). The
  // slots are 0 video, 1 audio, 2 subtitles.
  for (size_t i = 0; i < ALookedAt; ++i) {
    AVFormatContext* ic = AInputs[i]->ctx;
    for (unsigned s = 0; s < ic->nb_streams; ++s) {
      switch (ic->streams[s]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO: has[0] = true; break;
        case AVMEDIA_TYPE_AUDIO: has[1] = true; break;
        case AVMEDIA_TYPE_SUBTITLE: has[2] = true; break;
        // Data, attachment and unknown streams add nothing. Any other type throws.
        case AVMEDIA_TYPE_DATA:
        case AVMEDIA_TYPE_ATTACHMENT:
        case AVMEDIA_TYPE_UNKNOWN: break;
        default:
          throw std::runtime_error(
              "check_audio_video_sub_inputs fail: invalid codec_type of input file");
      }
    }
  }
  return has;
}

int AudioTrackCount(const AVFormatContext* AInput) {
  int count = 0;
  for (unsigned s = 0; s < AInput->nb_streams; ++s)
    count += AInput->streams[s]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
  return count;
}

// The formats known to hold several audio streams in one file; the others (MP3, WAV, ADTS,
// FLAC, FLV, RealMedia, ...) hold one.
bool HoldsSeveralAudioStreams(const AVOutputFormat* AFormat) {
  static constexpr const char* kSeveral[] = {"matroska", "webm", "mp4",    "mov",  "ipod", "3gp",
                                             "3g2",      "avi",  "asf",    "mpeg", "vob",  "dvd",
                                             "svcd",     "vcd",  "mpegts", "ogg",  "nut",  "psp"};
  // Matching is exact on the muxer's name, so any format absent from the table counts as holding a
  // single audio stream.
  for (const char* name : kSeveral)
    if (std::strcmp(AFormat->name, name) == 0)
      return true;
  return false;
}

// The muxing parameters and the recorded container options of AFile.
void SetMuxingParameters(const TCustomFFmpeg& ATask, TJobOutput& AFile) {
  const TEngineOptions& opt = ATask.Options();
  AVFormatContext* oc = AFile.ctx;
  // The options are in seconds and the fields in AV_TIME_BASE units. Example: 0.7 s gives a
  // max_delay of 700000.
  oc->max_delay = static_cast<int>(std::lround(opt.mux_max_delay * AV_TIME_BASE));
  // preload and loop are set only when the muxer's private options define them. A negative
  // loop_output keeps the muxer's default.
  if (oc->priv_data && av_opt_find(oc->priv_data, "preload", nullptr, 0, 0))
    av_opt_set_int(oc->priv_data, "preload", std::llround(opt.mux_preload * AV_TIME_BASE), 0);
  if (opt.loop_output >= 0 && oc->priv_data && av_opt_find(oc->priv_data, "loop", nullptr, 0, 0))
    av_opt_set_int(oc->priv_data, "loop", opt.loop_output, 0);
  oc->flags |= AVFMT_FLAG_NONBLOCK;
  // The recorded container options are copied with AFile.mux_opts as their dictionary, which the
  // output's destructor frees.
  ATask.FFOptions().CopyFormatOptions(oc, true, &AFile.mux_opts);
}

}  // namespace

int TJob::OpenOutput(TCustomFFmpeg& ATask, const std::string& AFileName, bool AJoin,
                     std::string& AError) {
  TEngineOptions& opt = ATask.Options();
  // 1.
  if (join) {
    AError = "Cannot join more than one output file.";
    return -1;
  }
  // output_files has one entry per input in join mode, so repeated entries count against
  // max_files_.
  if (static_cast<int>(output_files.size()) >= max_files_) {
    AError = FormatText("max output files %d reached", max_files_);
    return -1;
  }
  // Names of this form are served by a stream layer the application would register; without
  // one they are refused as an unknown protocol, never taken for file names.
  if (AFileName.rfind(kStreamPrefix, 0) == 0) {
    AError = ErrorText(AFileName, AVERROR_PROTOCOL_NOT_FOUND);
    return -1;
  }

  // 2.-3. The format and the container.
  const AVOutputFormat* format = OutputFormat(opt, AFileName, AError);
  if (!format)
    return -1;
  // The library receives lib_name, while messages and file->name keep the name as given.
  const std::string lib_name = ToLibFileName(AFileName);
  auto file = std::make_unique<TJobOutput>();
  file->name = AFileName;
  // A failure here throws rather than returning -1. The unique_ptr still frees whatever was
  // allocated.
  if (avformat_alloc_output_context2(&file->ctx, format, nullptr, lib_name.c_str()) < 0 ||
      !file->ctx)
    throw std::runtime_error("avformat_alloc_context failed");
  AVFormatContext* oc = file->ctx;

  // Streams are added before the file is opened. If AddStreams throws, file and its container are
  // destroyed on the way out.
  AddStreams(ATask, *file, format, AJoin);

  // 8. Recording timestamp and metadata, the first of equal keys winning.
  if (opt.rec_timestamp != 0)
    av_dict_set(&oc->metadata, "creation_time", CreationTime(opt.rec_timestamp).c_str(), 0);
  // With the flags at 0, av_dict_set overwrites, so the reverse walk lets earlier entries win.
  // Example: title=A then title=B sets B, then A, which is kept.
  for (auto it = opt.metadata.rbegin(); it != opt.metadata.rend(); ++it)
    av_dict_set(&oc->metadata, it->first.c_str(), it->second.c_str(), 0);
  // The metadata is cleared so it applies only to this output.
  opt.metadata.clear();

  // 10. A format that numbers its files.
  if ((format->flags & AVFMT_NEEDNUMBER) && !av_filename_number_test(lib_name.c_str())) {
    AError = ErrorText(AFileName, AVERROR(EDOM));
    return -1;
  }

  // 11. The file; never one of this task's inputs.
  file->whole = opt.whole_or_nothing && !(format->flags & (AVFMT_NOFILE | AVFMT_NEEDNUMBER));
  // Formats with AVFMT_NOFILE skip OpenFile and have no pb.
  if (!(format->flags & AVFMT_NOFILE) && !OpenFile(*file, opt.resumable_output, AError))
    return -1;

  // 12. Muxing parameters and the recorded container options.
  SetMuxingParameters(ATask, *file);

  // 9. Into the output table; 13. join mode.
  TJobOutput* added = file.get();
  outputs.push_back(std::move(file));
  output_files.push_back(added);
  // AJoin with a single input gives an ordinary output.
  if (AJoin && inputs.size() > 1) {
    join = true;
    int64_t total = 0;
    // Durations are in AV_TIME_BASE units, and unknown or non-positive ones are left out. Example:
    // 10 s and an unknown duration give 10000000. No known duration at all leaves -1.
    for (const auto& in : inputs)
      if (in->ctx->duration != AV_NOPTS_VALUE && in->ctx->duration > 0)
        total += in->ctx->duration;
    total_duration = total == 0 ? -1 : total;
    // Each further input maps to the same output. The return value then counts every entry: a
    // first output joining 3 inputs returns 3.
    for (size_t i = 1; i < inputs.size(); ++i)
      output_files.push_back(added);
  }
  return static_cast<int>(output_files.size());
}

void TJob::AddStreams(TCustomFFmpeg& ATask, TJobOutput& AFile, const AVOutputFormat* AFormat,
                      bool AJoin) {
  TEngineOptions& opt = ATask.Options();
  // 5.-6. The media the output carries, of what the inputs have (in join mode the first).
  bool use_video = opt.video_stream_copy || !opt.video_codec_name.empty() ||
                   AFormat->video_codec != AV_CODEC_ID_NONE;
  bool use_audio = opt.audio_stream_copy || !opt.audio_codec_name.empty() ||
                   AFormat->audio_codec != AV_CODEC_ID_NONE;
  bool use_subtitle = opt.subtitle_stream_copy || !opt.subtitle_codec_name.empty() ||
                      AFormat->subtitle_codec != AV_CODEC_ID_NONE;
  if (!inputs.empty()) {
    const std::array<bool, 3> has = KindsOfInputs(inputs, AJoin ? 1 : inputs.size());
    use_video = use_video && has[0];
    use_audio = use_audio && has[1];
    use_subtitle = use_subtitle && has[2];
  }

  // 7. The streams.
  if (opt.video_disable)
    use_video = false;
  if (opt.audio_disable)
    use_audio = false;
  if (opt.subtitle_disable)
    use_subtitle = false;
  // This output is not yet in output_files, so its size is the index the output is about to take
  // there.
  const int output_index = static_cast<int>(output_files.size());
  const std::pair<bool, TMediaKind> kinds[] = {
      {use_video, mkVideo}, {use_audio, mkAudio}, {use_subtitle, mkSubtitle}};
  // The order video, audio, subtitle fixes the stream indices in the container.
  for (auto [use, kind] : kinds) {
    if (!use)
      continue;
    const TStreamSettings settings = opt.TakeStreamSettings(kind, output_index);
    // An audio_track of 0 gives one audio stream without a source ordinal.
    if (kind != mkAudio || opt.audio_track == 0) {
      NewStream(ATask, AFile, kind, settings);
      continue;
    }
    // The audio tracks asked for: the N-th, or each of the first input's (as many as the
    // container holds), each an output stream of the same settings.
    int tracks = 1;
    // Only the first input's tracks are counted. With no inputs a single stream is made.
    if (opt.audio_track == TEngineOptions::kAllAudioTracks && !inputs.empty()) {
      tracks = AudioTrackCount(inputs[0]->ctx);
      if (tracks > 1 && !HoldsSeveralAudioStreams(AFormat)) {
        LoggerInstance().LogFmt(&ATask, llInfo,
                                "The format %s holds one audio stream: the first of the %d audio "
                                "tracks is kept",
                                AFormat->name, tracks);
        tracks = 1;
      }
    }
    // std::max keeps one stream even when the first input has no audio track.
    for (int t = 0; t < std::max(tracks, 1); ++t) {
      NewStream(ATask, AFile, kind, settings);
      // The ordinal is 0-based: each of all tracks takes t, and audio_track 2 gives ordinal 1.
      AFile.streams.back()->source_ordinal =
          opt.audio_track == TEngineOptions::kAllAudioTracks ? t : opt.audio_track - 1;
    }
  }
}

bool TJob::OpenFile(TJobOutput& AFile, bool AResumable, std::string& AError) {
  const std::string& name = AFile.name;
  struct stat sb {};
  // If stat fails (the file does not exist yet) the same-file check is skipped. Inputs without a
  // recorded device and inode are not compared.
  if (::stat(name.c_str(), &sb) == 0)
    for (size_t i = 0; i < inputs.size(); ++i)
      if (inputs[i]->has_id && inputs[i]->dev == sb.st_dev && inputs[i]->ino == sb.st_ino) {
        AError = FormatText("%s: the output is the same file as input #%zu", name.c_str(), i);
        return false;
      }
  // Numbered formats are never written resumably, even when asked. A resumable output returns
  // without opening pb.
  if (AResumable && !(AFile.ctx->oformat->flags & AVFMT_NEEDNUMBER)) {
    // Written in pieces beside it (run/pieces.h): nothing appears under its name before the run
    // ends. Its folder must take new files, and the name must not be a folder.
    const std::string why = ResumableOutputProblem(name);
    // ResumableOutputProblem returns an empty string when the name is acceptable.
    if (!why.empty()) {
      AError = why;
      return false;
    }
    AFile.resumable = true;
    return true;
  }
  // Whole or nothing: written under its hidden name (a hidden file an earlier run left is
  // written over), renamed when complete.
  const std::string file = AFile.whole ? ToLibFileName(HiddenFileOf(name)) : name;
  // avio_open fills ctx->pb, which the output's destructor closes.
  const int ret = avio_open(&AFile.ctx->pb, file.c_str(), AVIO_FLAG_WRITE);
  if (ret < 0) {
    // The message names the hidden file in the user's form, not in the library form it was opened
    // under.
    AError = ErrorText(AFile.whole ? FromLibFileName(file) : name, ret);
    return false;
  }
  // hidden is set only after the open succeeds, so a failed output records no hidden file.
  if (AFile.whole)
    AFile.hidden = file;
  return true;
}

// What the user may get wrong (the encoder's name, the rate-control overrides) is checked
// before the stream is added to the container, so a refused stream leaves none behind.
void TJob::NewVideoStream(TCustomFFmpeg& ATask, TJobOutput& AFile,
                          const TStreamSettings& ASettings) {
  TCustomFFmpeg& engine = ATask;
  TEngineOptions& opt = ATask.Options();
  AVFormatContext* oc = AFile.ctx;
  const AVCodec* codec = nullptr;
  std::vector<RcOverride> overrides;
  if (!ASettings.stream_copy) {
    codec =
        ChooseEncoder(engine, ASettings.codec_name, AVMEDIA_TYPE_VIDEO, oc->oformat, AFile.name);
    overrides = ParseRcOverride(opt.video_rc_override_string);
  }
  // From here the stream exists in the container; the settings that follow cannot be refused by
  // the user's input.
  auto desc = NewStreamDesc(AFile, AVMEDIA_TYPE_VIDEO, ASettings, opt);
  AVStream* st = desc->st;
  desc->vfilters = ASettings.vfilters;
  desc->vfin = ASettings.vfin;

  // The sample aspect is computed once and is used by copied and encoded streams alike.
  const AVRational aspect = SampleAspect(StandardAspect(ATask, opt.frame_aspect_ratio),
                                         ASettings.frame_width, ASettings.frame_height);
  if (ASettings.stream_copy) {
    desc->stream_copy = true;
    st->sample_aspect_ratio = aspect;
    SetLanguage(st, ASettings.language);
    AFile.streams.push_back(std::move(desc));
    return;
  }

  // A missing or invalid frame rate defaults to 25 fps.
  AVRational rate =
      opt.frame_rate.num > 0 && opt.frame_rate.den > 0 ? opt.frame_rate : AVRational{25, 1};
  desc->encoder = codec;
  // avcodec_alloc_context3 accepts a null codec, which happens when the format has no default
  // encoder.
  AVCodecContext* enc = avcodec_alloc_context3(codec);
  if (!enc)
    throw std::runtime_error("Out of memory");
  // desc owns the context at once, so a later throw, such as from CopyMatrix, frees it with desc.
  desc->enc = enc;
  enc->codec_type = AVMEDIA_TYPE_VIDEO;
  enc->codec_id = codec ? codec->id : AV_CODEC_ID_NONE;
  enc->thread_count = opt.thread_count;
  engine.FFOptions().CopyCodecOptions(enc, mkVideo, true, &desc->enc_opts);
  enc->codec_tag = ASettings.codec_tag;
  // Global headers: vglobal bit 1, or the format's wish when vglobal is 0; local headers: bit 2.
  if ((opt.video_global_header & 1) ||
      (opt.video_global_header == 0 && (oc->oformat->flags & AVFMT_GLOBALHEADER)))
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (opt.video_global_header & 2)
    enc->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;

  // Encoders with a fixed list of rates get the nearest listed rate unless force_fps keeps the
  // asked one.
  if (codec && codec->supported_framerates && !opt.force_fps)
    rate = codec->supported_framerates[av_find_nearest_q_idx(rate, codec->supported_framerates)];
  desc->frame_rate = rate;
  // The time base is one frame: 25 fps gives 1/25.
  enc->time_base = av_inv_q(rate);
  enc->framerate = rate;
  // Pictures turned before their size keep the size they are turned to, unless one is given.
  const bool turned_size =
      !ASettings.frame_size_given && (!ASettings.vfin.empty() || opt.auto_crop);
  // A width and height of 0 leave the size open for the filter chain to settle.
  enc->width = turned_size ? 0 : ASettings.frame_width;
  enc->height = turned_size ? 0 : ASettings.frame_height;
  enc->sample_aspect_ratio = aspect;
  st->sample_aspect_ratio = aspect;
  enc->pix_fmt = ASettings.pix_fmt;
  // A pixel format the encoder does not list is replaced by its first listed format. MJPEG keeps
  // YUV420P or YUV422P when the context's strictness is at unofficial or below.
  if (codec && codec->pix_fmts) {
    const AVPixelFormat* p = codec->pix_fmts;
    for (; *p != AV_PIX_FMT_NONE; ++p)
      if (*p == enc->pix_fmt)
        break;
    const bool mjpeg_yuv =
        codec->id == AV_CODEC_ID_MJPEG && enc->strict_std_compliance <= FF_COMPLIANCE_UNOFFICIAL &&
        (enc->pix_fmt == AV_PIX_FMT_YUV420P || enc->pix_fmt == AV_PIX_FMT_YUV422P);
    if (*p == AV_PIX_FMT_NONE && !mjpeg_yuv)
      enc->pix_fmt = codec->pix_fmts[0];
  }
  if (opt.intra_only)
    enc->gop_size = 0;
  // same_quality alone turns qscale mode on with the scaled video_qscale, which is 0 when no
  // qscale is given.
  if (opt.video_qscale > 0 || opt.same_quality) {
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = static_cast<int>(FF_QP2LAMBDA * opt.video_qscale);
  }
  if (!opt.intra_matrix.empty())
    enc->intra_matrix = CopyMatrix(opt.intra_matrix);
  if (!opt.inter_matrix.empty())
    enc->inter_matrix = CopyMatrix(opt.inter_matrix);
  SetRcOverride(enc, overrides);
  // An unset initial occupancy becomes three quarters of the buffer: 4000 gives 3000. With no
  // buffer size it stays 0.
  if (!enc->rc_initial_buffer_occupancy)
    enc->rc_initial_buffer_occupancy = enc->rc_buffer_size * 3 / 4;
  // The option is in bits and the field counts above 8: 8 gives 0, and 10 gives 2.
  enc->intra_dc_precision = opt.intra_dc_precision - 8;
  if (opt.do_psnr)
    enc->flags |= AV_CODEC_FLAG_PSNR;
  // Pass values other than 1 and 2 set neither flag.
  if (opt.do_pass == 1)
    enc->flags |= AV_CODEC_FLAG_PASS1;
  else if (opt.do_pass == 2)
    enc->flags |= AV_CODEC_FLAG_PASS2;

  desc->prefer_hardware = opt.prefer_hardware_encoder;
  SetLanguage(st, ASettings.language);
  AFile.streams.push_back(std::move(desc));
}

void TJob::NewAudioStream(TCustomFFmpeg& ATask, TJobOutput& AFile,
                          const TStreamSettings& ASettings) {
  TCustomFFmpeg& engine = ATask;
  TEngineOptions& opt = ATask.Options();
  AVFormatContext* oc = AFile.ctx;
  // The encoder is chosen before the stream is added to the container, as for video.
  const AVCodec* codec = ASettings.stream_copy
                             ? nullptr
                             : ChooseEncoder(engine, ASettings.codec_name, AVMEDIA_TYPE_AUDIO,
                                             oc->oformat, AFile.name);
  auto desc = NewStreamDesc(AFile, AVMEDIA_TYPE_AUDIO, ASettings, opt);
  AVStream* st = desc->st;
  desc->afilters = ASettings.afilters;
  if (ASettings.stream_copy) {
    desc->stream_copy = true;
    SetLanguage(st, ASettings.language);
    AFile.streams.push_back(std::move(desc));
    return;
  }

  desc->encoder = codec;
  AVCodecContext* enc = avcodec_alloc_context3(codec);
  if (!enc)
    throw std::runtime_error("Out of memory");
  desc->enc = enc;
  enc->codec_type = AVMEDIA_TYPE_AUDIO;
  enc->codec_id = codec ? codec->id : AV_CODEC_ID_NONE;
  enc->thread_count = opt.thread_count;
  // Unlike video, audio has no option to override this: the format alone decides global headers.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER)
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  engine.FFOptions().CopyCodecOptions(enc, mkAudio, true, &desc->enc_opts);
  enc->codec_tag = ASettings.codec_tag;
  // -99999 marks an unset audio qscale.
  if (opt.audio_qscale > -99999.0f) {
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = static_cast<int>(FF_QP2LAMBDA * opt.audio_qscale);
  }
  // Channels and layout: the input's layout when it has the asked channel count.
  av_channel_layout_uninit(&enc->ch_layout);
  // The input's layout is taken only when it has the asked channel count and a known order.
  // Example: a 5.1 input with 6 channels asked is copied, while 2 channels asked gives the default
  // stereo layout.
  if (input_layout_.nb_channels == opt.audio_channels &&
      input_layout_.order != AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_copy(&enc->ch_layout, &input_layout_);
  else
    av_channel_layout_default(&enc->ch_layout, opt.audio_channels);
  // The encoder's list ends at a zero-channel entry. An unlisted layout becomes the first listed
  // one of the asked channel count, or else the very first listed.
  if (codec && codec->ch_layouts) {
    bool supported = false;
    for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
      supported = supported || av_channel_layout_compare(l, &enc->ch_layout) == 0;
    if (!supported) {
      const AVChannelLayout* pick = nullptr;
      for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels && !pick; ++l)
        if (l->nb_channels == opt.audio_channels)
          pick = l;
      av_channel_layout_uninit(&enc->ch_layout);
      av_channel_layout_copy(&enc->ch_layout, pick ? pick : codec->ch_layouts);
    }
  }
  enc->sample_fmt = opt.audio_sample_fmt;
  // An unlisted sample format is replaced by the encoder's first.
  if (codec && codec->sample_fmts) {
    const AVSampleFormat* f = codec->sample_fmts;
    for (; *f != AV_SAMPLE_FMT_NONE; ++f)
      if (*f == enc->sample_fmt)
        break;
    if (*f == AV_SAMPLE_FMT_NONE)
      enc->sample_fmt = codec->sample_fmts[0];
  }
  enc->sample_rate = opt.audio_sample_rate;
  // The list ends at 0, and on equal distance the earlier entry wins. Example: 44100 with 48000
  // and 32000 listed gives distances 3900 and 12100, so 48000 is used and the warning is logged.
  if (codec && codec->supported_samplerates) {
    int best = 0;
    int best_dist = INT_MAX;
    for (const int* r = codec->supported_samplerates; *r; ++r) {
      int dist = std::abs(enc->sample_rate - *r);
      if (dist < best_dist) {
        best_dist = dist;
        best = *r;
      }
    }
    if (best != enc->sample_rate) {
      LoggerInstance().LogFmt(&engine, llWarning,
                              "Requested sampling rate unsupported using closest supported (%d)",
                              best);
      enc->sample_rate = best;
    }
  }
  // The time base is one sample, or 1/1 when the rate is 0.
  enc->time_base = AVRational{1, enc->sample_rate > 0 ? enc->sample_rate : 1};
  SetLanguage(st, ASettings.language);
  AFile.streams.push_back(std::move(desc));
}

void TJob::NewSubtitleStream(TCustomFFmpeg& ATask, TJobOutput& AFile,
                             const TStreamSettings& ASettings) {
  TCustomFFmpeg& engine = ATask;
  TEngineOptions& opt = ATask.Options();
  AVFormatContext* oc = AFile.ctx;
  const AVCodec* codec = ASettings.stream_copy
                             ? nullptr
                             : ChooseEncoder(engine, ASettings.codec_name, AVMEDIA_TYPE_SUBTITLE,
                                             oc->oformat, AFile.name);
  auto desc = NewStreamDesc(AFile, AVMEDIA_TYPE_SUBTITLE, ASettings, opt);
  AVStream* st = desc->st;
  // Copied and encoded subtitle streams both keep their source file and stream.
  desc->source_file = ASettings.source_file;
  desc->source_stream = ASettings.source_stream;
  if (ASettings.stream_copy) {
    desc->stream_copy = true;
  } else {
    desc->encoder = codec;
    // Subtitles get no thread count or global-header flag, unlike video and audio.
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    if (!enc)
      throw std::runtime_error("Out of memory");
    desc->enc = enc;
    enc->codec_type = AVMEDIA_TYPE_SUBTITLE;
    enc->codec_id = codec ? codec->id : AV_CODEC_ID_NONE;
    enc->codec_tag = ASettings.codec_tag;
    engine.FFOptions().CopyCodecOptions(enc, mkSubtitle, true, &desc->enc_opts);
  }
  SetLanguage(st, ASettings.language);
  AFile.streams.push_back(std::move(desc));
}

void TJob::NewStream(TCustomFFmpeg& ATask, TMediaKind AKind, const TStreamSettings& ASettings) {
  // This form adds to the latest output in output_files, which in join mode is the joined output.
  if (output_files.empty())
    throw std::runtime_error("At least one output file must be specified");
  NewStream(ATask, *output_files.back(), AKind, ASettings);
}

void TJob::NewStream(TCustomFFmpeg& ATask, TJobOutput& AFile, TMediaKind AKind,
                     const TStreamSettings& ASettings) {
  // kWhat follows TMediaKind's order. Its null slots belong to the kinds that return without
  // making a stream, so the catch never reads them.
  static constexpr const char* kWhat[MediaKindCount] = {"new_video_stream", "new_audio_stream",
                                                        nullptr, "new_subtitle_stream", nullptr};
  // Errors are rethrown with the kind's name in front, e.g. "new_audio_stream fail: Out of
  // memory".
  try {
    switch (AKind) {
      case mkVideo: NewVideoStream(ATask, AFile, ASettings); break;
      case mkAudio: NewAudioStream(ATask, AFile, ASettings); break;
      case mkSubtitle: NewSubtitleStream(ATask, AFile, ASettings); break;
      case mkData:
      case mkAttachment: return;
    }
  } catch (const std::exception& e) {
    throw std::runtime_error(FormatText("%s fail: %s", kWhat[AKind], e.what()));
  }
  // Until the run opens its encoder the stream describes the encoder's settings.
  const TOutputStreamDesc& made = *AFile.streams.back();
  // Copied streams have no encoder context and keep the parameters NewStreamDesc set.
  if (made.enc && avcodec_parameters_from_context(made.st->codecpar, made.enc) < 0)
    throw std::runtime_error(FormatText("%s fail: Out of memory", kWhat[AKind]));
}
