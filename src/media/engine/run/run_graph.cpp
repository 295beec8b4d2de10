#include "media/engine/run/run_graph.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/opt.h>
}

#include "media/base/ffutils.h"
#include "media/engine/options_values.h"
#include "media/engine/run/analysis.h"
#include "media/engine/run/cover_picture.h"
#include "media/engine/run/output_check.h"
#include "media/engine/run/resume_plan.h"
#include "media/log/logger.h"

namespace {

// Creates a bitstream filter from its name and the text after its "=" ("key=value:..." or,
// for a filter with one main option, just the value), for packets of APar in ATimeBase.
AVBSFContext* MakeBitstreamFilter(const TBitstreamFilterSpec& ASpec, const AVCodecParameters* APar,
                                  AVRational ATimeBase) {
  const AVBitStreamFilter* filter = av_bsf_get_by_name(ASpec.name.c_str());
  AVBSFContext* bsf = nullptr;
  if (!filter || av_bsf_alloc(filter, &bsf) < 0)
    throw std::runtime_error(FormatText("Unknown bitstream filter %s", ASpec.name.c_str()));
  auto fail = [&](int ARet) {
    av_bsf_free(&bsf);
    throw std::runtime_error(ErrorText(ASpec.name, ARet));
  };
  int ret = avcodec_parameters_copy(bsf->par_in, APar);
  if (ret < 0)
    fail(ret);
  bsf->time_base_in = ATimeBase;
  if (!ASpec.args.empty() && bsf->priv_data) {
    ret = av_set_options_string(bsf->priv_data, ASpec.args.c_str(), "=", ":");
    if (ret < 0) {
      // A bare value sets the filter's first option.
      const AVOption* first = av_opt_next(bsf->priv_data, nullptr);
      ret = first ? av_opt_set(bsf->priv_data, first->name, ASpec.args.c_str(), 0) : ret;
    }
    if (ret < 0)
      fail(ret);
  }
  ret = av_bsf_init(bsf);
  if (ret < 0)
    fail(ret);
  return bsf;
}

// The decoder of AStream, made (and opened) when it has none; returns the opening's error text.
std::string OpenDecoderOf(TRunGraph& AGraph, TInputStream& AStream, TDecodedSink& ASink) {
  if (AStream.decoder)
    return {};
  const TJobInput& in = *AGraph.job.inputs[AStream.file_index];
  const AVCodec* forced = AStream.index < MaxStreams ? in.codecs[AStream.index] : nullptr;
  auto decoder = std::make_unique<TDecoder>(AStream, AGraph.settings, AGraph.control, ASink);
  TDecoder* raw = decoder.get();
  AGraph.decoders.push_back(std::move(decoder));
  AStream.decoder = raw;
  raw->SetPictureHooks(&AGraph.hooks);
  // The part converted: its start cut to the sample when the input was sought there or the
  // output starts later; its end to the picture and the sample.
  const TRunSettings& s = AGraph.settings;
  if (!AGraph.job.join)
    raw->CutPart(in.sought || s.start_time > 0,
                 s.recording_time == INT64_MAX ? INT64_MAX : s.start_time + s.recording_time);
  return raw->Open(forced,
                   CodecThreadsBesideStages(AGraph.control.CoreShare(), AGraph.StageCount()));
}

}  // namespace

// ---- TRunGraph --------------------------------------------------------------------------------

TRunGraph::TRunGraph(TJob& AJob, const TRunSettings& ASettings, TRunControl& AControl)
    : job(AJob),
      settings(ASettings),
      control(AControl),
      hooks(AControl),
      preview(AControl, hooks),
      vstats(ASettings.vstats_filename),
      scheduler(AControl) {}

TRunGraph::~TRunGraph() = default;

TInputStream* TRunGraph::Input(int AFile, int AStream) const {
  if (AFile < 0 || AFile >= static_cast<int>(demuxers.size()))
    return nullptr;
  const auto& streams = demuxers[AFile]->Streams();
  return AStream >= 0 && AStream < static_cast<int>(streams.size()) ? streams[AStream].get()
                                                                    : nullptr;
}

TOutputStream* TRunGraph::StreamOf(const TOutputStreamDesc& ADesc) const {
  for (const auto& stream : streams)
    if (&stream->Desc() == &ADesc)
      return stream.get();
  return nullptr;
}

int TRunGraph::StageCount() const {
  int count = 0;
  for (const auto& encoder : encoders)
    count += encoder->Type() == AVMEDIA_TYPE_AUDIO || encoder->Type() == AVMEDIA_TYPE_VIDEO;
  return count;
}

// ---- the steps --------------------------------------------------------------------------------

// 1. The demuxers and the run's table of input streams.
void AddInputStreams(TRunGraph& AGraph) {
  for (size_t f = 0; f < AGraph.job.inputs.size(); ++f) {
    const TJobInput& in = *AGraph.job.inputs[f];
    auto demuxer = std::make_unique<TDemuxer>(
        in.ctx, static_cast<int>(f), static_cast<int>(AGraph.inputs.size()), in.ts_offset,
        in.ts_scale.data(), static_cast<int>(in.ts_scale.size()), !in.sought, AGraph.settings,
        &AGraph.control);
    for (auto& stream : demuxer->Streams())
      AGraph.inputs.push_back(stream.get());
    AGraph.demuxers.push_back(std::move(demuxer));
  }
}

// 2. Every output has a stream; stream maps name one stream each, of inputs that exist, for
// every output stream that does not name its source itself.
void CheckOutputs(const TRunGraph& AGraph) {
  int nb_ostreams = 0;
  const auto& files = AGraph.job.output_files;
  for (size_t i = 0; i < files.size(); ++i) {
    AVFormatContext* oc = files[i]->ctx;
    if (oc->nb_streams == 0) {
      av_dump_format(oc, static_cast<int>(i), oc->url, 1);
      throw std::runtime_error(FormatText("Output file #%zu does not contain any stream", i));
    }
    for (const auto& desc : files[i]->streams) {
      if (desc->source_file < 0) {
        ++nb_ostreams;
        continue;
      }
      const TInputStream* source = AGraph.Input(desc->source_file, desc->source_stream);
      if (!source || source->st->codecpar->codec_type != desc->type)
        throw std::runtime_error(FormatText("Could not find subtitle stream #%d.%d",
                                            desc->source_file, desc->source_stream));
    }
  }
  const auto& maps = AGraph.settings.stream_maps;
  if (!maps.empty() && static_cast<int>(maps.size()) != nb_ostreams)
    throw std::runtime_error("Number of stream maps must match number of output streams");
  for (const TAVStreamMap& m : maps) {
    if (!AGraph.Input(m.file_index, m.stream_index))
      throw std::runtime_error(
          FormatText("Could not find input stream #%d.%d", m.file_index, m.stream_index));
    if (!AGraph.Input(m.sync_file_index, m.sync_stream_index))
      throw std::runtime_error(
          FormatText("Could not find sync stream #%d.%d", m.sync_file_index, m.sync_stream_index));
  }
}

// 3. The muxers, the output streams and the routes with their sources: the mapped stream, or
// the unused stream of the kind that the reader knows best (in join mode only from the input
// the output table entry pairs with).
void AddRoutes(TRunGraph& AGraph) {
  const auto& files = AGraph.job.output_files;
  const bool join = AGraph.job.join;
  for (size_t i = 0; i < files.size(); ++i) {
    TJobOutput& file = *files[i];
    TMuxer* muxer = nullptr;
    for (const auto& m : AGraph.muxers)
      if (m->Context() == file.ctx)
        muxer = m.get();
    if (!muxer) {
      AGraph.muxers.push_back(std::make_unique<TMuxer>(
          file.ctx, static_cast<int>(i), AGraph.settings, AGraph.control, AGraph.scheduler));
      muxer = AGraph.muxers.back().get();
    }
    AGraph.output_muxers.push_back(muxer);
    for (size_t s = 0; s < file.streams.size(); ++s) {
      TOutputStreamDesc& desc = *file.streams[s];
      TOutputStream* out = AGraph.StreamOf(desc);
      if (!out) {
        AGraph.streams.push_back(std::make_unique<TOutputStream>(
            muxer, desc.st, static_cast<int>(i), static_cast<int>(s), desc));
        out = AGraph.streams.back().get();
      }
      auto route = std::make_unique<TRoute>();
      route->file_index = static_cast<int>(i);
      route->index = static_cast<int>(s);
      route->position = static_cast<int>(AGraph.routes.size());
      route->out = out;
      AGraph.routes.push_back(std::move(route));
    }
  }
  const auto& maps = AGraph.settings.stream_maps;
  size_t mapped = 0;  // the maps taken
  for (size_t n = 0; n < AGraph.routes.size(); ++n) {
    TRoute& route = *AGraph.routes[n];
    const AVMediaType type = route.out->Type();
    const TOutputStreamDesc& desc = route.out->Desc();
    if (desc.source_file >= 0) {
      route.source = route.sync = AGraph.Input(desc.source_file, desc.source_stream);
    } else if (!maps.empty()) {
      const TAVStreamMap& m = maps[mapped++];
      route.source = AGraph.Input(m.file_index, m.stream_index);
      route.sync = AGraph.Input(m.sync_file_index, m.sync_stream_index);
      const AVMediaType in_type = route.source->st->codecpar->codec_type;
      if (in_type != type)
        throw std::runtime_error(
            FormatText("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)", m.file_index,
                       m.stream_index, MediaTypeName(in_type), route.file_index, route.index,
                       MediaTypeName(type)));
    } else if (const int ordinal = route.out->Desc().source_ordinal; ordinal >= 0) {
      // The ordinal-th stream of the kind of the input the route reads (join mode: the one
      // the output table entry pairs with; else the first).
      const int file = join ? route.file_index : 0;
      int seen = 0;
      for (TInputStream* ist : AGraph.inputs)
        if (ist->file_index == file && ist->st->codecpar->codec_type == type && seen++ == ordinal)
          route.source = ist;
      if (!route.source)
        throw std::runtime_error(FormatText("Input file #%d has no %s stream %d", file,
                                            MediaTypeName(type), ordinal + 1));
      route.sync = route.source;
    } else {
      TInputStream* best = nullptr;
      int64_t best_score = -1;
      for (TInputStream* ist : AGraph.inputs) {
        if (ist->used || ist->st->discard == AVDISCARD_ALL || ist->st->codecpar->codec_type != type)
          continue;
        if (join && ist->file_index != route.file_index)
          continue;
        const int64_t score = (ist->st->codecpar->codec_id != AV_CODEC_ID_NONE ? (1LL << 40) : 0) +
                              (ist->st->nb_frames > 0 ? ist->st->nb_frames : 0);
        if (score > best_score) {
          best_score = score;
          best = ist;
        }
      }
      if (!best && !join)
        for (TInputStream* ist : AGraph.inputs)
          if (ist->st->discard != AVDISCARD_ALL && ist->st->codecpar->codec_type == type)
            best = ist;
      if (!best)
        throw std::runtime_error(
            FormatText("Could not find input stream matching output stream #%d.%d (%s)",
                       route.file_index, route.index, MediaTypeName(type)));
      route.source = best;
      route.sync = best;
    }
    route.source->used = true;
    route.source->routes.push_back(&route);
  }
}

// 3b. The subtitle stream whose pictures are drawn into the pictures: decoded, though it feeds
// no output.
void AddBurnSource(TRunGraph& AGraph) {
  const TRunSettings& s = AGraph.settings;
  if (s.burn_subtitle_file < 0)
    return;
  TInputStream* ist = AGraph.Input(s.burn_subtitle_file, s.burn_subtitle_stream);
  if (!ist || ist->st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE)
    throw std::runtime_error(FormatText("Could not find subtitle stream #%d.%d",
                                        s.burn_subtitle_file, s.burn_subtitle_stream));
  ist->used = true;
  ist->decoded = true;
  AGraph.burn_source = ist;
  AGraph.overlay =
      std::make_unique<TSubtitleOverlay>(ist->st->codecpar->width, ist->st->codecpar->height);
}

// 4. An encoder for every encoded output stream, with the hardware choice of the run.
void AddEncoders(TRunGraph& AGraph) {
  for (const auto& stream : AGraph.streams) {
    TOutputStreamDesc& desc = stream->Desc();
    if (desc.stream_copy)
      continue;
    AGraph.encoders.push_back(std::make_unique<TEncoder>(
        *stream, std::exchange(desc.enc, nullptr), desc.encoder, desc.enc_opts, AGraph.settings,
        AGraph.control, AGraph.counters));
    TEncoder& encoder = *AGraph.encoders.back();
    stream->SetEncoder(&encoder);
    if (encoder.Type() == AVMEDIA_TYPE_VIDEO) {
      encoder.SetPreview(&AGraph.preview);
      encoder.SetVideoStats(&AGraph.vstats);
    }
  }
  const THardwareProbe probe = CurrentHardwareProbe();
  for (const auto& encoder : AGraph.encoders)
    encoder->ChooseHardware(probe);
}

namespace {

std::string Joined(const std::string& AFirst, const std::string& ASecond) {
  return AFirst.empty() ? ASecond : ASecond.empty() ? AFirst : AFirst + "," + ASecond;
}

// The filters on the pictures of ASource before the output's size: the black borders found
// (autocrop), then the stream's own (vfin).
std::string SourcePictureFilters(TRunGraph& AGraph, const TInputStream& ASource,
                                 const TOutputStreamDesc& ADesc) {
  std::string crop;
  if (AGraph.settings.auto_crop) {
    TCustomFFmpeg& task = AGraph.control.Task();
    const std::string name = ToLibFileName(AGraph.job.inputs[ASource.file_index]->name);
    const std::optional<TCropBands> bands = DetectBlackBorders(name, ASource.index, AGraph.control);
    const AVCodecParameters* par = ASource.st->codecpar;
    if (!bands)
      LoggerInstance().LogFmt(&task, llWarning,
                              "The black borders of input stream #%d.%d cannot be found: its "
                              "pictures are not cropped",
                              ASource.file_index, ASource.index);
    else if (bands->Any()) {
      crop = FormatText("crop=%d:%d:%d:%d", par->width - bands->left - bands->right,
                        par->height - bands->top - bands->bottom, bands->left, bands->top);
      LoggerInstance().LogFmt(&task, llInfo,
                              "Black borders of input stream #%d.%d: top %d, bottom %d, left %d, "
                              "right %d pixels, cropped",
                              ASource.file_index, ASource.index, bands->top, bands->bottom,
                              bands->left, bands->right);
    }
  }
  return Joined(crop, ADesc.vfin);
}

// The filters on the sound of ASource: the stream's own (af), then the gain that brings the
// whole of it to the loudness asked for, measured first.
std::string SoundFilters(TRunGraph& AGraph, const TInputStream& ASource,
                         const TOutputStreamDesc& ADesc) {
  const double target = AGraph.settings.loudness_target;
  if (target == 0.0)
    return ADesc.afilters;
  TCustomFFmpeg& task = AGraph.control.Task();
  const std::string name = ToLibFileName(AGraph.job.inputs[ASource.file_index]->name);
  const std::optional<TLoudness> measured =
      MeasureLoudness(name, ASource.index, ADesc.afilters, AGraph.control);
  if (!measured) {
    LoggerInstance().LogFmt(&task, llWarning,
                            "The loudness of input stream #%d.%d cannot be measured: it is left "
                            "as it is",
                            ASource.file_index, ASource.index);
    return ADesc.afilters;
  }
  LoggerInstance().LogFmt(&task, llInfo,
                          "Loudness of input stream #%d.%d: %.1f LUFS, true peak %.1f dBTP; "
                          "brought to %.1f LUFS",
                          ASource.file_index, ASource.index, measured->integrated,
                          measured->true_peak, target);
  return Joined(ADesc.afilters, LoudnessFilters(*measured, target));
}

}  // namespace

// 5. Stream copy or encoding for each route: a copied stream takes its source's parameters
// (once, in join mode), an encoded one its filter, its encoder's sound queue and two-pass log.
void SetUpRoutes(TRunGraph& AGraph) {
  TCustomFFmpeg& task = AGraph.control.Task();
  const bool hooks_loaded = task.UsingVideoHooks();
  const bool post_hooks = !task.PostHooks().Empty();
  for (auto& route_ptr : AGraph.routes) {
    TRoute& route = *route_ptr;
    TInputStream& ist = *route.source;
    TOutputStream& out = *route.out;
    AVStream* st = out.Stream();
    AVFormatContext* oc = AGraph.job.output_files[route.file_index]->ctx;
    const AVCodecParameters* ipar = ist.st->codecpar;
    const bool first_use = route.file_index == 0 || !AGraph.job.join;  // join: streams once
    av_dict_copy(&st->metadata, ist.st->metadata, AV_DICT_DONT_OVERWRITE);
    // Pictures encoded from a cover make a picture stream of their own, not a cover (MP4 would
    // take them for one and refuse any codec but JPEG and PNG).
    st->disposition =
        route.Encoded() ? ist.st->disposition & ~AV_DISPOSITION_ATTACHED_PIC : ist.st->disposition;

    if (!route.Encoded()) {
      if (first_use) {
        const uint32_t own_tag = st->codecpar->codec_tag;
        if (ipar->extradata_size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
          throw std::runtime_error("icodec.extradata_size is invalid (too large)");
        int ret = avcodec_parameters_copy(st->codecpar, ipar);
        if (ret < 0)
          throw std::runtime_error(ErrorText("avcodec_parameters_copy", ret));
        uint32_t tag = own_tag;
        if (!tag) {
          const AVCodecTag* const* table = oc->oformat->codec_tag;
          if (!table || av_codec_get_id(table, ipar->codec_tag) == ipar->codec_id ||
              av_codec_get_tag(table, ipar->codec_id) == 0)
            tag = ipar->codec_tag;
        }
        st->codecpar->codec_tag = tag;
        st->time_base = ist.st->time_base;
      }
      switch (ipar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
          if (AGraph.hooks.CustomHookOn())
            throw std::runtime_error(
                "-vcodec copy and CustomHook are incompatible (frames are not decoded)");
          if (hooks_loaded)
            throw std::runtime_error(
                "-vcodec copy and -vhook are incompatible (frames are not decoded)");
          if (post_hooks)
            throw std::runtime_error(
                "-vcodec copy and PostHooks are incompatible (frames are not decoded)");
          if (!out.Desc().vfin.empty() || AGraph.settings.auto_crop)
            throw std::runtime_error(
                "-vcodec copy and -vfin are incompatible (frames are not decoded)");
          if (first_use) {
            st->avg_frame_rate = ist.st->avg_frame_rate;
            st->r_frame_rate = ist.st->r_frame_rate;
            if (!st->sample_aspect_ratio.num)
              st->sample_aspect_ratio = ist.st->sample_aspect_ratio;
          }
          break;
        case AVMEDIA_TYPE_AUDIO:
          if (AGraph.settings.audio_volume != 256)
            throw std::runtime_error(
                "-acodec copy and -vol are incompatible (frames are not decoded)");
          if (!out.Desc().afilters.empty() || AGraph.settings.loudness_target != 0.0)
            throw std::runtime_error(
                "-acodec copy and -af are incompatible (frames are not decoded)");
          if (first_use && ((ipar->codec_id == AV_CODEC_ID_MP3 && ipar->block_align == 1) ||
                            ipar->codec_id == AV_CODEC_ID_AC3))
            st->codecpar->block_align = 0;
          break;
        default: break;
      }
      continue;
    }

    TEncoder& encoder = *out.Encoder();
    switch (out.Type()) {
      case AVMEDIA_TYPE_VIDEO:
        route.video = std::make_unique<TVideoFilter>(encoder, ist, route.SyncToOther(),
                                                     AGraph.settings, AGraph.control);
        route.video->SetSourceFilters(SourcePictureFilters(AGraph, ist, out.Desc()));
        if (AGraph.job.join)
          route.video->FitWhole();
        route.video->SetUp(first_use);
        break;
      case AVMEDIA_TYPE_AUDIO:
        route.audio = std::make_unique<TAudioFilter>(encoder, ist, route.SyncToOther(),
                                                     AGraph.settings, AGraph.control);
        route.audio->SetFilters(SoundFilters(AGraph, ist, out.Desc()));
        if (first_use)
          encoder.MakeSoundQueue();
        break;
      default: break;
    }
    ist.decoded = true;
    if (first_use)
      encoder.OpenTwoPassLog(static_cast<size_t>(route.position));
  }
}

// 5b. A copied picture stream of a part (the input sought to a start, or a length) is cut at
// its pictures where its codec allows it (else copied from the key frame before the start, as
// the log says); the copied sound of its output is then cut at its nearest frame.
void AddSmartCuts(TRunGraph& AGraph) {
  const TRunSettings& s = AGraph.settings;
  if (AGraph.job.join)
    return;
  TCustomFFmpeg& task = AGraph.control.Task();
  const int64_t end = s.recording_time == INT64_MAX ? INT64_MAX : s.start_time + s.recording_time;
  for (const auto& route : AGraph.routes) {
    TInputStream& ist = *route->source;
    if (route->Encoded() || route->out->Type() != AVMEDIA_TYPE_VIDEO ||
        (ist.st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      continue;
    const bool sought = AGraph.job.inputs[ist.file_index]->sought;
    if (!sought && s.start_time == 0 && s.recording_time == INT64_MAX)
      continue;
    const std::string why = SmartCutRefusal(ist.st->codecpar);
    if (!why.empty()) {
      LoggerInstance().LogFmt(&task, llInfo,
                              "Stream #%d.%d is copied from the key frame before the part's "
                              "start: %s",
                              ist.file_index, ist.index, why.c_str());
      continue;
    }
    auto cut = std::make_unique<TSmartCut>(
        ist, *route->out, s.start_time, end,
        CodecThreadsBesideStages(AGraph.control.CoreShare(), AGraph.StageCount()), AGraph.control,
        AGraph.counters);
    const std::string error = cut->Open();
    if (!error.empty()) {
      LoggerInstance().LogFmt(&task, llInfo,
                              "Stream #%d.%d is copied from the key frame before the part's "
                              "start: %s",
                              ist.file_index, ist.index, error.c_str());
      continue;
    }
    route->smart_cut = cut.get();
    AGraph.smart_cuts.push_back(std::move(cut));
    for (const auto& other : AGraph.routes)
      if (other.get() != route.get() && !other->Encoded() &&
          other->out->Muxer() == route->out->Muxer() && other->out->Type() == AVMEDIA_TYPE_AUDIO)
        other->cut_nearest = true;
  }
}

// 8b. An input sought to a start that decodes its reordered pictures (or cuts them) goes back
// from the key frame found by the pictures a decoder holds back and one more: formats that
// index their key frames by decoding time may have found one whose leading pictures (shown
// before it, decoded after it, referring back) lie after the start. A copied stream keeps the
// key frame found; join mode is left as it is.
void SeekBeforeLeadingPictures(TRunGraph& AGraph) {
  if (AGraph.job.join)
    return;  // the pictures before a later input's start would not lie before the run's
  for (const auto& demuxer : AGraph.demuxers) {
    if (!AGraph.job.inputs[demuxer->FileIndex()]->sought)
      continue;
    int64_t lead = 0;
    for (const auto& ist : demuxer->Streams()) {
      const AVStream* st = ist->st;
      const AVRational fps = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
      bool cut = ist->decoded;
      for (const TRoute* route : ist->routes)
        cut = cut || route->smart_cut;
      if (cut && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && st->codecpar->video_delay > 0 &&
          fps.num > 0 && fps.den > 0)
        lead = std::max(lead, av_rescale_q(st->codecpar->video_delay + 1, av_inv_q(fps),
                                           AVRational{1, AV_TIME_BASE}));
    }
    if (lead > 0)
      demuxer->Seek(-lead);
  }
}

// 6. Where each output is written: an output asked to be resumable in pieces through its work
// folder, when it can be (else its file is opened now and written directly); every other one
// into its container.
void ChooseWriting(TRunGraph& AGraph) {
  TCustomFFmpeg& task = AGraph.control.Task();
  AGraph.control.SetResumedFrom(-1);
  for (const auto& muxer : AGraph.muxers) {
    TJobOutput& out = *AGraph.job.output_files[muxer->FileIndex()];
    if (out.resumable) {
      out.resumable = false;  // from here on it is written in pieces or directly
      const std::string name = FromLibFileName(out.name);
      const std::string folder = WorkFolderOf(name);
      const auto two_pass = [&](size_t AStream) {
        const TOutputStream* stream = AGraph.StreamOf(*out.streams[AStream]);
        const TEncoder* encoder = stream ? stream->Encoder() : nullptr;
        return encoder && encoder->Context() &&
               (encoder->Context()->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2));
      };
      std::string why =
          DirectWritingReason(AGraph.job, out, AGraph.settings.limit_filesize != 0, two_pass);
      struct stat sb {};
      if (why.empty() && ::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        why = "its work folder " + folder + " cannot be made: " + std::strerror(errno);
      else if (why.empty() && (::stat(folder.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)))
        why = folder + " is not a folder";
      if (why.empty()) {
        for (const auto& encoder : AGraph.encoders)
          if (encoder->Stream().Muxer() == muxer.get())
            PrepareEncoderForPieces(encoder->Context(), encoder->Codec(),
                                    encoder->MutableOptions());
        auto pieces = std::make_unique<TPieceWriter>(out.ctx, out.name, out.mux_opts, folder, &task,
                                                     AGraph.settings.start_time);
        if (out.whole) {
          pieces->SetReadBack(true);
          ::unlink(HiddenFileOf(name).c_str());  // an earlier run's, written directly
        }
        AGraph.pieces = pieces.get();
        for (const auto& encoder : AGraph.encoders)
          if (encoder->Stream().Muxer() == muxer.get())
            encoder->SetKeyFrames(AGraph.pieces);
        muxer->SetSink(std::move(pieces));
        continue;
      }
      LoggerInstance().LogFmt(&task, llInfo, "%s is written directly: %s", name.c_str(),
                              why.c_str());
      // Whole or nothing: under its hidden name (an earlier run's is written over).
      const std::string file = out.whole ? ToLibFileName(HiddenFileOf(name)) : out.name;
      const int ret = avio_open(&out.ctx->pb, file.c_str(), AVIO_FLAG_WRITE);
      if (ret < 0)
        throw std::runtime_error(ErrorText(FromLibFileName(file), ret));
      if (out.whole)
        out.hidden = file;
    }
    muxer->SetSink(std::make_unique<TContainerSink>(out.ctx, out.name, out.mux_opts,
                                                    muxer->FileIndex(), out.hidden));
  }
}

// 7. The encoders, each once (join mode: those of the first output), sized to the run's cores
// beside its stage threads. Returns the first opening's error text.
std::string OpenEncoders(TRunGraph& AGraph, TDecodedSink& ASink) {
  const int share = AGraph.control.CoreShare();
  const int stages = AGraph.StageCount();
  for (const auto& route : AGraph.routes) {
    TEncoder* encoder = route->out->Encoder();
    if (!encoder || encoder->Opened())
      continue;
    const uint8_t* header = nullptr;
    int header_size = 0;
    if (encoder->Type() == AVMEDIA_TYPE_SUBTITLE) {
      // Text subtitle encoders start from the styles the decoder describes.
      const std::string error = OpenDecoderOf(AGraph, *route->source, ASink);
      if (!error.empty())
        return error;
      const AVCodecContext* dec = route->source->decoder->Context();
      header = dec->subtitle_header;
      header_size = dec->subtitle_header_size;
    }
    const char* name = encoder->Codec() ? encoder->Codec()->name : "";
    const std::string error =
        encoder->Open(EncoderThreadCount(name, share, stages), header, header_size);
    if (!error.empty())
      return error;
  }
  return {};
}

// 8. The decoders (a subtitle encoder's source may have one already).
std::string OpenDecoders(TRunGraph& AGraph, TDecodedSink& ASink) {
  for (TInputStream* ist : AGraph.inputs)
    if (ist->decoded && !ist->decoder) {
      const std::string error = OpenDecoderOf(AGraph, *ist, ASink);
      if (!error.empty())
        return error;
    }
  return {};
}

// 9. Each input stream's clock starts before its first picture by the pictures its decoder
// holds back.
void SetInitialTimes(TRunGraph& AGraph) {
  for (TInputStream* ist : AGraph.inputs) {
    const AVRational fps = ist->st->avg_frame_rate;
    const int delay = ist->st->codecpar->video_delay;
    ist->clock.pts = fps.num && fps.den && delay
                         ? -av_rescale_q(delay, av_inv_q(fps), AVRational{1, AV_TIME_BASE})
                         : 0;
    ist->clock.next_pts = AV_NOPTS_VALUE;
    ist->is_start = true;
  }
}

// 10. Each output stream's bitstream filters, once the stream parameters are final.
void AddBitstreamFilters(TRunGraph& AGraph) {
  for (const auto& stream : AGraph.streams) {
    const TOutputStreamDesc& desc = stream->Desc();
    if (desc.bitstream_filters.empty())
      continue;
    AVStream* st = stream->Stream();
    std::vector<AVBSFContext*> chain;
    try {
      AVRational tb = st->time_base;
      for (const TBitstreamFilterSpec& spec : desc.bitstream_filters) {
        const AVCodecParameters* par = chain.empty() ? st->codecpar : chain.back()->par_out;
        chain.push_back(MakeBitstreamFilter(spec, par, tb));
        tb = chain.back()->time_base_out;
      }
    } catch (...) {
      for (AVBSFContext*& bsf : chain)
        av_bsf_free(&bsf);
      throw;
    }
    avcodec_parameters_copy(st->codecpar, chain.back()->par_out);
    const TEncoder* encoder = stream->Encoder();
    const char* name = encoder && encoder->Context() && encoder->Context()->codec
                           ? encoder->Context()->codec->name
                           : "copy";
    stream->Muxer()->SetBitstreamFilters(stream->Index(), std::move(chain), name);
  }
}

// 11. The metadata maps.
void MapMetadata(TRunGraph& AGraph) {
  const auto& files = AGraph.job.output_files;
  const auto& inputs = AGraph.job.inputs;
  for (const TAVMetaDataMap& m : AGraph.settings.meta_data_maps) {
    if (m.out_file < 0 || m.out_file >= static_cast<int>(files.size()))
      throw std::runtime_error(FormatText("Invalid output file index %d map_meta_data(%d,%d)",
                                          m.out_file, m.out_file, m.in_file));
    if (m.in_file < 0 || m.in_file >= static_cast<int>(inputs.size()))
      throw std::runtime_error(FormatText("Invalid input file index %d map_meta_data(%d,%d)",
                                          m.in_file, m.out_file, m.in_file));
    // Tags given for the output (title, artist, ...) stay; the input's fill in the others.
    av_dict_copy(&files[m.out_file]->ctx->metadata, inputs[m.in_file]->ctx->metadata,
                 AV_DICT_DONT_OVERWRITE);
  }
}

// 12. The chapters of the inputs that fall in the part converted, onto every output.
void CopyChapters(TRunGraph& AGraph) {
  const TRunSettings& opt = AGraph.settings;
  for (const auto& in : AGraph.job.inputs) {
    AVFormatContext* ic = in->ctx;
    for (unsigned c = 0; c < ic->nb_chapters; ++c) {
      const AVChapter* chapter = ic->chapters[c];
      const int64_t ts_off = av_rescale_q(opt.start_time - in->ts_offset,
                                          AVRational{1, AV_TIME_BASE}, chapter->time_base);
      const int64_t rt =
          opt.recording_time == INT64_MAX
              ? INT64_MAX
              : av_rescale_q(opt.recording_time, AVRational{1, AV_TIME_BASE}, chapter->time_base);
      if (chapter->end < ts_off)
        continue;
      if (rt != INT64_MAX && chapter->start > rt + ts_off)
        continue;
      for (const auto& muxer : AGraph.muxers) {
        AVFormatContext* oc = muxer->Context();
        auto** grown = static_cast<AVChapter**>(
            av_realloc_array(oc->chapters, oc->nb_chapters + 1, sizeof(AVChapter*)));
        if (!grown)
          throw std::runtime_error("Out of memory");
        oc->chapters = grown;
        auto* copy = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (!copy)
          throw std::runtime_error("Out of memory");
        copy->id = chapter->id;
        copy->time_base = chapter->time_base;
        copy->start = std::max<int64_t>(0, chapter->start - ts_off);
        copy->end = rt == INT64_MAX ? chapter->end - ts_off : std::min(rt, chapter->end - ts_off);
        av_dict_copy(&copy->metadata, chapter->metadata, 0);
        oc->chapters[oc->nb_chapters++] = copy;
      }
    }
  }
}

// 12b. The first input's cover picture (one that feeds no output stream already) onto every
// output whose container holds one; its sink adds it with the header.
void KeepCoverPictures(TRunGraph& AGraph) {
  if (AGraph.job.inputs.empty())
    return;
  const AVFormatContext* ic = AGraph.job.inputs[0]->ctx;
  const auto used = [&](int AStream) {
    const TInputStream* ist = AGraph.Input(0, AStream);
    return ist && ist->used;
  };
  for (const auto& muxer : AGraph.muxers) {
    std::unique_ptr<TCoverPicture> cover = TCoverPicture::Find(ic, muxer->Context()->oformat, used);
    if (!cover)
      continue;
    AGraph.covers.emplace_back(cover->SourceIndex(), muxer->FileIndex());
    muxer->Sink().SetCoverPicture(std::move(cover));
  }
}

namespace {

// The streams of the output written in pieces, by index.
std::vector<TOutputStream*> PiecesStreams(const TRunGraph& AGraph, const TMuxer& AMuxer) {
  std::vector<TOutputStream*> streams(AMuxer.Context()->nb_streams, nullptr);
  for (const auto& stream : AGraph.streams)
    if (stream->Muxer() == &AMuxer)
      streams[stream->Index()] = stream.get();
  return streams;
}

// The input stream that feeds AStream.
TInputStream* SourceOf(const TRunGraph& AGraph, const TOutputStream& AStream) {
  for (const auto& route : AGraph.routes)
    if (route->out == &AStream)
      return route->source;
  return nullptr;
}

// What the pieces are made with (TPieceWriter's fingerprint).
std::string PiecesSettings(const TRunGraph& AGraph, const TMuxer& AMuxer,
                           const std::vector<TOutputStream*>& AStreams) {
  std::vector<TPieceFingerprintStream> print;
  for (const TOutputStream* stream : AStreams) {
    const TEncoder* encoder = stream->Encoder();
    const TOutputStreamDesc& desc = stream->Desc();
    const std::string filters = FormatText("%s|%s|%s|%d", desc.vfin.c_str(), desc.vfilters.c_str(),
                                           desc.afilters.c_str(), desc.source_ordinal);
    print.push_back({stream->Index(), stream->Type(), stream->Stream()->time_base, filters,
                     encoder ? encoder->Context() : nullptr,
                     encoder ? encoder->Options() : nullptr});
  }
  std::vector<std::string> inputs;
  for (const auto& in : AGraph.job.inputs)
    inputs.push_back(in->name);
  const TRunSettings& opt = AGraph.settings;
  const TJobOutput& out = *AGraph.job.output_files[AMuxer.FileIndex()];
  // What the pictures and the sound are given beyond the streams' filters, and the tags (the
  // time of writing apart).
  std::string edits =
      FormatText("deinterlace %d %d autocrop %d loudness %g tags", opt.do_deinterlace,
                 opt.deinterlace_auto, opt.auto_crop, opt.loudness_target);
  const AVDictionaryEntry* tag = nullptr;
  while ((tag = av_dict_get(AMuxer.Context()->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)))
    if (std::strcmp(tag->key, "creation_time") != 0)
      edits += FormatText(" %s=%s", tag->key, tag->value);
  return PiecesFingerprint(inputs, out.name, AMuxer.Context()->oformat->name, out.mux_opts,
                           opt.start_time, opt.recording_time, opt.audio_sync_method,
                           opt.video_sync_method, opt.audio_volume, edits, print);
}

// Each stream's counters, and its decoder's start, where the kept pieces leave it.
void ApplyResumePlan(TRunGraph& AGraph, const std::vector<TOutputStream*>& AStreams,
                     const TResumePlan& APlan) {
  for (size_t s = 0; s < AStreams.size(); ++s) {
    TOutputStream& stream = *AStreams[s];
    const TResumeStreamPlan& p = APlan.streams[s];
    stream.out_time = p.out_time;
    stream.sync_opts = p.clock;
    const TInputStream* source = SourceOf(AGraph, stream);
    TDecoder* decoder = source ? source->decoder : nullptr;
    if (stream.Type() == AVMEDIA_TYPE_VIDEO) {
      stream.frame_number = static_cast<int>(p.mark.packets);
      AGraph.counters.video_size += p.mark.bytes;
      if (decoder)
        decoder->StartPicturesAt(p.picture_from);
    } else {
      AGraph.counters.audio_size += p.mark.bytes;
      if (decoder && p.sound_from >= 0)
        decoder->StartSoundAt(p.sound_from, p.sound_rate);
    }
  }
}

// The pieces of an earlier run of the same settings continue, as planned from their journal:
// the input sought, each stream's counters and its decoder's start; else they start over.
void BeginPieces(TRunGraph& AGraph) {
  TPieceWriter& pieces = *AGraph.pieces;
  const TMuxer* muxer = nullptr;
  for (const auto& m : AGraph.muxers)
    if (&m->Sink() == &pieces)
      muxer = m.get();
  const std::vector<TOutputStream*> streams = PiecesStreams(AGraph, *muxer);
  std::vector<TPieceStream> piece_streams;
  std::vector<TResumeStreamInfo> infos;
  for (const TOutputStream* stream : streams) {
    const AVCodecContext* enc = stream->Encoder() ? stream->Encoder()->Context() : nullptr;
    TPieceStream p;
    p.type = stream->Type();
    p.time_base = stream->Stream()->time_base;
    p.frame_rate = stream->Desc().frame_rate;
    p.frame_size = enc ? enc->frame_size : 0;
    p.sample_rate = enc ? enc->sample_rate : 0;
    piece_streams.push_back(p);
    TResumeStreamInfo info;
    info.video = stream->Type() == AVMEDIA_TYPE_VIDEO;
    info.time_base = p.time_base;
    if (enc) {
      info.out_rate = enc->sample_rate;
      info.frame_size = enc->frame_size;
      info.initial_padding = enc->initial_padding;
      info.mp3 = enc->codec_id == AV_CODEC_ID_MP3;
    }
    if (const TInputStream* source = SourceOf(AGraph, *stream))
      info.in_rate = source->st->codecpar->sample_rate;
    infos.push_back(info);
  }
  const TJournal* journal =
      pieces.Open(std::move(piece_streams), PiecesSettings(AGraph, *muxer, streams));
  if (!journal)
    return;
  const TResumePlan plan = PlanResume(*journal, infos, AGraph.settings.start_time);
  if (!plan.resume) {
    pieces.StartOver();
    return;
  }
  if (plan.seek && !AGraph.demuxers[0]->Seek(plan.seek_to)) {
    LoggerInstance().LogFmt(&AGraph.control.Task(), llWarning,
                            "The input %s cannot be sought to %s: the conversion starts from "
                            "the beginning",
                            AGraph.job.inputs[0]->name.c_str(),
                            ClockText(plan.seek_to + kResumeSeekMargin).c_str());
    pieces.StartOver();
    return;
  }
  if (!journal->pieces.empty())
    ApplyResumePlan(AGraph, streams, plan);
  pieces.Continue(plan);
  AGraph.resumed_from = plan.resume_from;
  AGraph.control.SetResumedFrom(plan.resume_from);
}

}  // namespace

// 13. The outputs begin: the pieces continue or start over, the containers get their headers
// (an output written in pieces when they are joined); an SDP for outputs that are all RTP.
void BeginOutputs(TRunGraph& AGraph) {
  if (AGraph.pieces)
    BeginPieces(AGraph);
  for (const auto& muxer : AGraph.muxers)
    if (&muxer->Sink() != AGraph.pieces)
      muxer->Sink().Begin();
  if (AGraph.muxers.empty())
    return;
  bool all_rtp = true;
  for (const auto& muxer : AGraph.muxers)
    all_rtp = all_rtp && std::strcmp(muxer->Context()->oformat->name, "rtp") == 0;
  if (!all_rtp)
    return;
  char sdp[2048];
  std::vector<AVFormatContext*> ctxs;
  for (TMuxer* muxer : AGraph.output_muxers)
    ctxs.push_back(muxer->Context());
  if (av_sdp_create(ctxs.data(), static_cast<int>(ctxs.size()), sdp, sizeof sdp) >= 0)
    LoggerInstance().Log(&AGraph.control.Task(), llInfo, std::string("SDP:\r\n") + sdp);
}

// 14. The mapping report: the outputs' formats and which input stream feeds each output stream.
void ReportMapping(const TRunGraph& AGraph) {
  const TMuxer* last = nullptr;
  for (size_t i = 0; i < AGraph.output_muxers.size(); ++i) {
    if (AGraph.output_muxers[i] == last)
      continue;
    last = AGraph.output_muxers[i];
    av_dump_format(last->Context(), static_cast<int>(i), last->Context()->url, 1);
  }
  TCustomFFmpeg& task = AGraph.control.Task();
  if (task.Verbose() < 0)
    return;
  LoggerInstance().Log(&task, llVerbose, "Stream mapping:");
  for (const auto& route : AGraph.routes) {
    const TInputStream& src = *route->source;
    std::string line =
        FormatText("  Stream #%d.%d -> #%d.%d (%s)", src.file_index, src.index, route->file_index,
                   route->index, MediaTypeName(route->out->Type()));
    if (route->SyncToOther()) {
      const TInputStream& sync = *route->sync;
      line += FormatText(" [sync #%d.%d (%s)]", sync.file_index, sync.index,
                         MediaTypeName(sync.st->codecpar->codec_type));
    }
    LoggerInstance().Log(&task, llVerbose, line);
  }
  for (const auto& [stream, file] : AGraph.covers)
    LoggerInstance().LogFmt(&task, llVerbose, "  Stream #0.%d -> #%d (attached picture)", stream,
                            file);
}

std::unique_ptr<TRunGraph> BuildRunGraph(TJob& AJob, const TRunSettings& ASettings,
                                         TRunControl& AControl, TDecodedSink& ASink) {
  auto graph = std::make_unique<TRunGraph>(AJob, ASettings, AControl);
  TRunGraph& g = *graph;
  AddInputStreams(g);
  CheckOutputs(g);
  AddRoutes(g);
  AddBurnSource(g);
  AddEncoders(g);
  SetUpRoutes(g);
  AddSmartCuts(g);
  ChooseWriting(g);
  std::string open_error = OpenEncoders(g, ASink);
  if (open_error.empty())
    open_error = OpenDecoders(g, ASink);
  // The decoder knows the subtitles' canvas (a DVD track's size is in its header).
  if (g.burn_source && g.burn_source->decoder) {
    const AVCodecContext* dec = g.burn_source->decoder->Context();
    if (dec->width > 0 && dec->height > 0)
      g.overlay->SetCanvas(dec->width, dec->height);
  }
  SetInitialTimes(g);
  if (open_error.empty()) {
    SeekBeforeLeadingPictures(g);
    AddBitstreamFilters(g);
  }
  MapMetadata(g);
  if (open_error.empty()) {
    CopyChapters(g);
    KeepCoverPictures(g);
    BeginOutputs(g);
  }
  ReportMapping(g);
  if (!open_error.empty()) {
    LoggerInstance().Log(&AControl.Task(), llError, open_error);
    throw std::runtime_error(open_error);
  }
  return graph;
}
