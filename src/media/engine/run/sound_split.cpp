#include "media/engine/run/sound_split.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <system_error>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "media/base/ffutils.h"
#include "media/base/vector_state.h"
#include "media/engine/job.h"
#include "media/engine/options_values.h"
#include "media/engine/run/audio_filter.h"
#include "media/engine/run/mp3_splice.h"
#include "media/engine/run/output_stream.h"
#include "media/engine/run/pieces.h"
#include "media/engine/run/run_graph.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/logger.h"

namespace {

constexpr AVRational kMicros{1, AV_TIME_BASE};
// Frames the run's encoder is fed past the join's latest point, so that the frames before it are
// those of an encoder that goes on (its last frames are padded with silence).
constexpr int kRunExtraFrames = 8;
// Frames of the helper's encoder before the earliest join.
constexpr int kWarmUpFrames = 4;
// The helper's reader starts this much before its first sample, so that the decoder has its
// history (the bit reservoir of MP3, the overlap of transform codecs) by then.
constexpr double kPrerollSeconds = 0.5;
// Input samples the run and the helper compare from the helper's start.
constexpr int kWindow = 4096;

// The input sample at APts microseconds, counted from the time line's origin.
int64_t SampleAt(int64_t APts, int ARate) {
  return std::llround(static_cast<double>(APts) * ARate / AV_TIME_BASE);
}

// Copies what AFrame (whose first sample is AFirst) holds of the window [AFrom, AFrom + kWindow)
// into AWindow (plane after plane); AFilled counts the samples copied so far.
void CopyWindow(std::vector<uint8_t>& AWindow, int& AFilled, const AVFrame* AFrame, int64_t AFirst,
                int64_t AFrom) {
  const auto fmt = static_cast<AVSampleFormat>(AFrame->format);
  const int channels = AFrame->ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(fmt);
  const int planes = planar ? channels : 1;
  const size_t step = static_cast<size_t>(av_get_bytes_per_sample(fmt)) * (planar ? 1 : channels);
  const size_t plane_bytes = step * kWindow;
  if (AWindow.empty())
    AWindow.assign(plane_bytes * planes, 0);
  if (AWindow.size() != plane_bytes * planes)
    return;
  const int64_t begin = std::max(AFirst, AFrom + AFilled);
  const int64_t end = std::min(AFirst + AFrame->nb_samples, AFrom + kWindow);
  if (begin >= end || begin != AFrom + AFilled)
    return;
  for (int p = 0; p < planes; ++p)
    std::memcpy(AWindow.data() + p * plane_bytes + static_cast<size_t>(begin - AFrom) * step,
                AFrame->extended_data[p] + static_cast<size_t>(begin - AFirst) * step,
                static_cast<size_t>(end - begin) * step);
  AFilled += static_cast<int>(end - begin);
}

}  // namespace

void TSoundSplit::TPacketFree::operator()(AVPacket* APacket) const { av_packet_free(&APacket); }

void TSoundSplit::TFrameStore::Add(const uint8_t* AData, int ASize) {
  const auto size = static_cast<size_t>(std::max(ASize, 0));
  if (blocks_.empty() || room_ < size) {
    capacity_ = std::max(kBlock, size);
    blocks_.push_back(std::make_unique<uint8_t[]>(capacity_));
    room_ = capacity_;
  }
  const size_t offset = capacity_ - room_;
  if (size > 0)
    std::memcpy(blocks_.back().get() + offset, AData, size);
  room_ -= size;
  frames_.push_back({static_cast<uint32_t>(blocks_.size() - 1), static_cast<uint32_t>(offset),
                     static_cast<int>(size)});
}

namespace {

// Whether AGraph's run may split its sound (see Plan), AFrom microseconds into the input.
bool Qualifies(const TRunGraph& AGraph, int64_t AFrom) {
  const TRunSettings& opt = AGraph.settings;
  const TJob& job = AGraph.job;
  if (AGraph.control.CoreShare() < 2 || job.join || job.inputs.size() != 1 ||
      job.output_files.size() != 1 || AGraph.routes.size() != 1)
    return false;
  if (AGraph.pieces && AGraph.pieces->Complete())
    return false;
  if (opt.audio_sync_method != 0 || opt.audio_volume != 256 || opt.start_time != 0 ||
      opt.recording_time != INT64_MAX || opt.limit_filesize != 0 || opt.rate_emu || opt.copy_ts ||
      opt.opt_shortest)
    return false;
  for (int limit : opt.max_frames)
    if (limit != INT_MAX)
      return false;
  const TRoute& route = *AGraph.routes[0];
  const TOutputStream& stream = *route.out;
  const TEncoder* encoder = stream.Encoder();
  const AVCodecContext* enc = encoder ? encoder->Context() : nullptr;
  if (!enc || !encoder->Opened() || stream.Type() != AVMEDIA_TYPE_AUDIO || !enc->codec ||
      std::strcmp(enc->codec->name, "libmp3lame") != 0 || enc->frame_size <= 0 ||
      enc->sample_rate <= 0 || route.SyncToOther() || !stream.Desc().bitstream_filters.empty() ||
      route.audio->Filtered())
    return false;
  const TInputStream& ist = *route.source;
  const TJobInput& in = *job.inputs[ist.file_index];
  if (!ist.decoder || !ist.decoder->Context() || !ist.decoder->Context()->codec ||
      ist.st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || ist.st->codecpar->sample_rate <= 0)
    return false;
  if (!in.ctx || !in.ctx->pb || !(in.ctx->pb->seekable & AVIO_SEEKABLE_NORMAL) ||
      (in.ctx->iformat->flags & AVFMT_TS_DISCONT) || (in.ctx->ctx_flags & AVFMTCTX_NOHEADER) ||
      in.ctx->duration == AV_NOPTS_VALUE ||
      in.ctx->duration - AFrom < static_cast<int64_t>(kSplitMinSeconds * AV_TIME_BASE))
    return false;
  return !(ist.index < MaxStreams && in.ts_scale[ist.index] != 0.0);
}

}  // namespace

std::unique_ptr<TSoundSplit> TSoundSplit::Plan(TRunGraph& AGraph) {
  // A run that continues an earlier one's pieces splits what is left.
  const int64_t from = AGraph.pieces && AGraph.resumed_from > 0 ? AGraph.resumed_from : 0;
  if (!Qualifies(AGraph, from))
    return nullptr;
  TRoute& route = *AGraph.routes[0];
  TOutputStream& stream = *route.out;
  TEncoder* encoder = stream.Encoder();
  const AVCodecContext* enc = encoder->Context();
  TInputStream& ist = *route.source;
  const TJobInput& in = *AGraph.job.inputs[ist.file_index];

  std::unique_ptr<TSoundSplit> split(new TSoundSplit(AGraph));
  TSoundSplit& s = *split;
  s.stream_ = &stream;
  s.stream_index_ = ist.index;
  s.in_rate_ = ist.st->codecpar->sample_rate;
  s.out_rate_ = enc->sample_rate;
  s.frame_ = enc->frame_size;
  // The helper's start: the middle of the sound, on the frame grid and where the input's
  // samples fall on whole output samples.
  const int64_t unit_step = s.out_rate_ / std::gcd(s.out_rate_, s.in_rate_);
  const int64_t unit = s.frame_ / std::gcd<int64_t, int64_t>(s.frame_, unit_step) * unit_step;
  const int64_t total = av_rescale(in.ctx->duration - from, s.out_rate_, AV_TIME_BASE);
  const int64_t lead = std::max<int64_t>(
      kWarmUpFrames + 2, std::llround(std::ceil(kSplitLeadSeconds * s.out_rate_ / s.frame_)));
  const int64_t start = total / 2 / unit * unit;
  const int64_t after = (lead + kRunExtraFrames + 2) * s.frame_ + enc->initial_padding;
  if (start < unit || start < lead * s.frame_ || start + 4 * after > total)
    return nullptr;
  s.first_ = start / s.frame_;
  s.latest_ = s.first_ + lead;
  s.start_in_ = start * s.in_rate_ / s.out_rate_;
  s.cut_in_ = ((start + after) * s.in_rate_ + s.out_rate_ - 1) / s.out_rate_;
  s.frame_dur_ = std::max<int64_t>(
      av_rescale_q(s.frame_, AVRational{1, s.out_rate_}, stream.Stream()->time_base), 1);

  // The helper's reader, decoder and encoder are those of the run, made again.
  s.url_ = in.ctx->url ? in.ctx->url : "";
  s.iformat_ = in.ctx->iformat;
  s.ts_offset_ = AGraph.demuxers[ist.file_index]->TsOffset();
  s.decoder_ = ist.decoder->Context()->codec;
  s.encoder_ = enc->codec;
  s.enc_ = avcodec_alloc_context3(enc->codec);
  if (!s.enc_ || av_opt_copy(s.enc_, enc) < 0 ||
      (enc->priv_data && s.enc_->priv_data && av_opt_copy(s.enc_->priv_data, enc->priv_data) < 0) ||
      av_channel_layout_copy(&s.enc_->ch_layout, &enc->ch_layout) < 0 ||
      av_dict_copy(&s.enc_opts_, encoder->Options(), 0) < 0)
    return nullptr;
  s.enc_->sample_fmt = enc->sample_fmt;
  s.enc_->sample_rate = enc->sample_rate;
  s.enc_->time_base = enc->time_base;
  s.enc_->bit_rate = enc->bit_rate;
  s.enc_->flags = enc->flags;
  s.enc_->global_quality = enc->global_quality;
  s.enc_->compression_level = enc->compression_level;
  s.enc_->cutoff = enc->cutoff;
  s.enc_->thread_count = 1;
  try {
    s.helper_ = std::thread([&s] { s.RunHelper(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  // The split stands in the run's way: it looks at the decoded sound, keeps the encoder from
  // draining past the cut and holds the encoder's packets.
  ist.decoder->SetSoundTap(&s);
  encoder->SetSoundCut(&s);
  s.downstream_ = &stream.Sink();
  stream.SetSink(&s);
  return split;
}

TSoundSplit::~TSoundSplit() {
  StopHelper();
  if (enc_) {
    std::lock_guard lock(CodecLock());
    avcodec_free_context(&enc_);
  }
  av_dict_free(&enc_opts_);
}

bool TSoundSplit::Stopped() const { return abort_ || graph_.control.Task().Broken(); }

void TSoundSplit::StopHelper() {
  abort_ = true;
  cond_.notify_all();
  graph_.control.WakePauseWaiters();
  if (helper_.joinable())
    helper_.join();
}

void TSoundSplit::Drop(const std::string& AWhy) {
  state_ = ssDropped;
  abort_ = true;
  cond_.notify_all();
  graph_.control.WakePauseWaiters();
  TCustomFFmpeg& task = graph_.control.Task();
  if (task.Verbose() > 0)
    LoggerInstance().LogFmt(&task, llVerbose, "The sound is encoded in one piece after all: %s",
                            AWhy.c_str());
}

// ---- the worker ------------------------------------------------------------------------------

bool TSoundSplit::Take(TInputStream& AStream, const AVFrame* AFrame) {
  const int state = state_;
  if (state != ssPlanned)
    return state == ssDropped;
  const int64_t first = SampleAt(AStream.clock.pts, in_rate_);
  if (AFrame->sample_rate != in_rate_) {
    Drop("the input's sound is decoded at another rate than its stream says");
    return true;
  }
  if (count_ == 0) {
    {
      std::lock_guard lock(mutex_);
      origin_ = first;
      origin_known_ = true;
    }
    cond_.notify_all();
    block_format_ = AFrame->format;
    block_channels_ = AFrame->ch_layout.nb_channels;
  } else if (std::llabs(first - (origin_ + count_)) > 1 || AFrame->format != block_format_ ||
             AFrame->ch_layout.nb_channels != block_channels_) {
    Drop("the input's sound has a gap or changes its format");
    return true;
  }
  CopyWindow(run_window_, run_window_filled_, AFrame, count_, start_in_);
  count_ += AFrame->nb_samples;
  if (count_ < cut_in_)
    return true;

  // The cut: the helper's first samples must be the run's.
  std::unique_lock lock(mutex_);
  TCustomFFmpeg& task = graph_.control.Task();
  while (!window_ready_ && !helper_done_ && !task.Broken())
    cond_.wait_for(lock, std::chrono::milliseconds(20));
  if (task.Broken())
    return true;  // the loop ends anyway; Finish writes what is held
  if (!window_ready_) {
    const std::string why = helper_failure_;
    lock.unlock();
    Drop(why);
    return true;
  }
  if (run_window_filled_ != kWindow || run_window_ != helper_window_) {
    lock.unlock();
    Drop("the second half's reader does not decode the same sound after its seek");
    return true;
  }
  state_ = ssCut;
  AStream.past_recording_time = true;  // the worker reads this sound no further
  return true;
}

void TSoundSplit::WriteHeld() {
  for (TPacketPtr& p : held_)
    downstream_->Write(stream_->Index(), p.get());
  held_.clear();
}

void TSoundSplit::Finish() {
  TCustomFFmpeg& task = graph_.control.Task();
  if (state_ == ssCut && !task.Broken()) {
    std::unique_lock lock(mutex_);
    while (!helper_done_ && !task.Broken())
      cond_.wait_for(lock, std::chrono::milliseconds(20));
    if (helper_done_ && helper_failure_.empty()) {
      lock.unlock();
      helper_.join();
      Join();
      return;
    }
    if (!task.Broken()) {
      const std::string why = helper_failure_;
      lock.unlock();
      StopHelper();
      throw std::runtime_error(why);
    }
  }
  StopHelper();
  WriteHeld();
}

void TSoundSplit::Join() {
  // The helper has left: its frames are the worker's now.
  const TFrameStore store = std::move(helper_frames_store_);
  std::map<size_t, TPacketPtr> extras = std::move(helper_extras_);

  // The splice looks at the frames up to the join's latest point only.
  std::vector<TMp3Packet> old, fresh;
  for (size_t i = 0; i < held_.size(); ++i)
    old.push_back({first_ + static_cast<int64_t>(i),
                   std::vector<uint8_t>(held_[i]->data, held_[i]->data + held_[i]->size)});
  for (size_t i = 0; i < store.Count() && first_ + static_cast<int64_t>(i) <= latest_ + 1; ++i)
    fresh.push_back({first_ + static_cast<int64_t>(i),
                     std::vector<uint8_t>(store.Data(i), store.Data(i) + store.Size(i))});
  const TMp3Splice joined = SpliceMp3(old, fresh, 1, latest_, kWarmUpFrames);
  int64_t boundary = latest_;
  if (joined.found) {
    boundary = joined.boundary;
    TCustomFFmpeg& task = graph_.control.Task();
    if (task.Verbose() > 0)
      LoggerInstance().LogFmt(
          &task, llVerbose, "The sound's second half, encoded beside the first, follows it from %s",
          ClockText(av_rescale(boundary * frame_, AV_TIME_BASE, out_rate_)).c_str());
    for (const TMp3Packet& frame : joined.patched) {
      const int64_t i = frame.pts - first_;
      if (i < 0 || i >= static_cast<int64_t>(held_.size()) ||
          held_[i]->size != static_cast<int>(frame.bytes.size()))
        throw std::logic_error("the MP3 splice changed a frame that is not among the held ones");
      if (av_packet_make_writable(held_[i].get()) < 0)
        throw std::runtime_error("Out of memory");
      std::memcpy(held_[i]->data, frame.bytes.data(), frame.bytes.size());
    }
  } else {
    LoggerInstance().LogFmt(
        &graph_.control.Task(), llWarning,
        "The MP3 frames of the two halves could not be joined exactly at %s: "
        "one frame there may not play",
        ClockText(av_rescale(boundary * frame_, AV_TIME_BASE, out_rate_)).c_str());
  }
  // The run's frames before the boundary, then the helper's from it on, their time stamps
  // following on.
  int64_t next = AV_NOPTS_VALUE;
  int64_t dropped_bytes = 0;
  for (size_t i = 0; i < held_.size(); ++i) {
    AVPacket* p = held_[i].get();
    if (first_ + static_cast<int64_t>(i) >= boundary) {
      dropped_bytes += p->size;
      continue;
    }
    next = (p->pts == AV_NOPTS_VALUE ? next : p->pts) + frame_dur_;
    downstream_->Write(stream_->Index(), p);
  }
  held_.clear();
  graph_.counters.audio_size -= dropped_bytes;
  TPacketPtr packet(av_packet_alloc());
  if (!packet)
    throw std::runtime_error("Out of memory");
  for (size_t i = 0; i < store.Count(); ++i) {
    if (first_ + static_cast<int64_t>(i) < boundary)
      continue;
    AVPacket* p = packet.get();
    if (const auto extra = extras.find(i); extra != extras.end()) {
      p = extra->second.get();
    } else if (av_new_packet(p, store.Size(i)) < 0) {
      throw std::runtime_error("Out of memory");
    } else {
      std::memcpy(p->data, store.Data(i), static_cast<size_t>(store.Size(i)));
    }
    p->flags |= AV_PKT_FLAG_KEY;
    graph_.counters.audio_size += p->size;
    if (next != AV_NOPTS_VALUE) {
      p->pts = p->dts = next;
      p->duration = frame_dur_;
      next += frame_dur_;
    }
    downstream_->Write(stream_->Index(), p);
    av_packet_unref(p);
  }
  helper_frames_ = 0;
  helper_bytes_ = 0;
}

double TSoundSplit::HelperSeconds() const {
  const int64_t past = helper_frames_ - (latest_ - first_);
  return past > 0 ? static_cast<double>(past) * frame_ / out_rate_ : 0.0;
}

int64_t TSoundSplit::HelperBytes() const { return helper_bytes_; }

// ---- the stage -------------------------------------------------------------------------------

void TSoundSplit::Write(int AStream, AVPacket* APacket) {
  const int64_t index = packets_++;
  if (state_ == ssDropped)
    WriteHeld();
  if (state_ == ssDropped || index < first_) {
    downstream_->Write(AStream, APacket);
    return;
  }
  TPacketPtr copy(av_packet_alloc());
  if (!copy)
    throw std::runtime_error("Out of memory");
  av_packet_move_ref(copy.get(), APacket);
  held_.push_back(std::move(copy));
}

// ---- the helper ------------------------------------------------------------------------------

// The second chain: a demuxer of the input opened a second time, a decoder, an audio filter and
// an encoder like the run's, whose frames go to the split. On the helper thread.
class TSoundSplit::THelper : public TDecodedSink, public TPacketSink {
public:
  explicit THelper(TSoundSplit& ASplit) : split_(ASplit) {}
  ~THelper() override {
    filter_.reset();
    encoder_.reset();
    decoder_.reset();
    demuxer_.reset();
    avformat_close_input(&reader_);
  }
  // Opens the input, the decoder and the encoder; throws why it cannot.
  void Open();
  // Reads from the helper's start to the end of the input; throws what failed.
  void Run();

  // TDecodedSink
  void Frame(TInputStream& AStream, AVFrame* AFrame, int64_t APts) override;
  void Subtitle(TInputStream&, AVSubtitle*) override {}
  void End(TInputStream&) override {}
  // TPacketSink: the encoder's frames.
  void Write(int, AVPacket* APacket) override { split_.AddHelperFrame(APacket); }

private:
  TSoundSplit& split_;
  AVFormatContext* reader_ = nullptr;
  std::unique_ptr<TDemuxer> demuxer_;
  std::unique_ptr<TDecoder> decoder_;
  TOutputStreamDesc desc_;
  TRunCounters counters_;  // the helper's own: its frames count once joined
  std::unique_ptr<TOutputStream> stream_;
  std::unique_ptr<TEncoder> encoder_;
  std::unique_ptr<TAudioFilter> filter_;
  int64_t origin_ = 0;
  bool started_ = false;
  int64_t next_ = 0;  // the next decoded sample, from the run's first, once started
  int window_filled_ = 0;
  std::vector<uint8_t> window_;
};

void TSoundSplit::THelper::Open() {
  TRunGraph& g = split_.graph_;
  if (avformat_open_input(&reader_, split_.url_.c_str(),
                          static_cast<const AVInputFormat*>(split_.iformat_), nullptr) < 0)
    throw std::runtime_error("the input does not open a second time");
  if (split_.stream_index_ >= static_cast<int>(reader_->nb_streams) ||
      reader_->streams[split_.stream_index_]->codecpar->codec_id != split_.decoder_->id)
    throw std::runtime_error("the input's streams differ when it is opened a second time");
  for (unsigned i = 0; i < reader_->nb_streams; ++i)
    if (static_cast<int>(i) != split_.stream_index_)
      reader_->streams[i]->discard = AVDISCARD_ALL;
  demuxer_ = std::make_unique<TDemuxer>(reader_, 0, 0, split_.ts_offset_, nullptr, 0, false,
                                        g.settings, nullptr);
  TInputStream& ist = *demuxer_->Streams()[split_.stream_index_];
  ist.used = true;
  ist.decoded = true;
  decoder_ = std::make_unique<TDecoder>(ist, g.settings, g.control, *this);
  ist.decoder = decoder_.get();
  if (!decoder_->Open(split_.decoder_, 1).empty())
    throw std::runtime_error("the second half's decoder does not open");
  desc_.type = AVMEDIA_TYPE_AUDIO;
  stream_ = std::make_unique<TOutputStream>(nullptr, nullptr, 0, 0, desc_);
  stream_->SetSink(this);
  encoder_ =
      std::make_unique<TEncoder>(*stream_, std::exchange(split_.enc_, nullptr), split_.encoder_,
                                 split_.enc_opts_, g.settings, g.control, counters_);
  if (!encoder_->Open(1, nullptr, 0).empty())
    throw std::runtime_error("the second half's encoder does not open");
  if (encoder_->Context()->frame_size != split_.frame_)
    throw std::runtime_error("the second half's encoder has another frame size");
  encoder_->MakeSoundQueue();
  stream_->SetEncoder(encoder_.get());
}

void TSoundSplit::THelper::Run() {
  TRunGraph& g = split_.graph_;
  TInputStream& ist = *demuxer_->Streams()[split_.stream_index_];
  // Where the run's sound starts is known once it has decoded its first block.
  {
    std::unique_lock lock(split_.mutex_);
    split_.cond_.wait(lock, [&] { return split_.origin_known_ || split_.abort_; });
    if (split_.abort_)
      return;
    origin_ = split_.origin_;
  }
  const int64_t start = origin_ + split_.start_in_;  // input samples from the time line's origin
  const int64_t seek_us = av_rescale(start, AV_TIME_BASE, split_.in_rate_) -
                          std::llround(kPrerollSeconds * AV_TIME_BASE);
  if (av_seek_frame(reader_, split_.stream_index_,
                    av_rescale_q(seek_us - split_.ts_offset_, kMicros, ist.st->time_base),
                    AVSEEK_FLAG_BACKWARD) < 0)
    throw std::runtime_error("the input cannot be sought to the second half");

  AVPacket* packet = av_packet_alloc();
  if (!packet)
    throw std::runtime_error("Out of memory");
  struct TFree {
    AVPacket*& packet;
    ~TFree() { av_packet_free(&packet); }
  } free_packet{packet};
  for (;;) {
    g.control.WaitWhilePaused(split_.abort_);
    if (split_.Stopped())
      return;
    const TDemuxer::TReadResult read = demuxer_->Read(packet);
    if (read == TDemuxer::rrAgain)
      continue;
    if (read == TDemuxer::rrEnd) {
      if (reader_->pb && reader_->pb->error)
        throw std::runtime_error(ErrorText(FromLibFileName(split_.url_), reader_->pb->error));
      break;
    }
    // As the run does, a packet that does not decode is passed over.
    if (TInputStream* placed = demuxer_->Place(packet)) {
      placed->ClockAtPacket(packet);
      decoder_->Decode(packet);
    }
    av_packet_unref(packet);
  }
  ist.ClockAtPacket(nullptr);
  decoder_->Decode(nullptr);
  if (split_.Stopped())
    return;
  if (!started_)
    throw std::runtime_error("the second half's reader found no sound");
  // The rest as the run ends its sound: one more frame, short where the encoder takes that and
  // padded with silence otherwise; then what the encoder holds.
  encoder_->Drain();
}

void TSoundSplit::THelper::Frame(TInputStream& AStream, AVFrame* AFrame, int64_t APts) {
  int64_t first = next_;
  if (!started_) {
    const int64_t stamp = AFrame->best_effort_timestamp;
    if (stamp == AV_NOPTS_VALUE)
      return;  // before the start, nothing is known without a time stamp
    first =
        SampleAt(av_rescale_q(stamp, AStream.st->time_base, kMicros), split_.in_rate_) - origin_;
    if (first + AFrame->nb_samples <= split_.start_in_)
      return;
    if (first > split_.start_in_)
      throw std::runtime_error("the second half's reader starts late after its seek");
    DropLeadingSamples(AFrame, static_cast<int>(split_.start_in_ - first));
    first = split_.start_in_;
    started_ = true;
    filter_ = std::make_unique<TAudioFilter>(*encoder_, AStream, false, split_.graph_.settings,
                                             split_.graph_.control);
  }
  if (window_filled_ < kWindow) {
    CopyWindow(window_, window_filled_, AFrame, first, split_.start_in_);
    if (window_filled_ == kWindow) {
      {
        std::lock_guard lock(split_.mutex_);
        split_.helper_window_ = window_;
        split_.window_ready_ = true;
      }
      split_.cond_.notify_all();
    }
  }
  next_ = first + AFrame->nb_samples;
  TFrameTimes times;
  times.pts = APts;
  filter_->Send(AFrame, times);
}

void TSoundSplit::AddHelperFrame(AVPacket* APacket) {
  std::lock_guard lock(mutex_);
  if (APacket->side_data_elems > 0) {
    TPacketPtr whole(av_packet_alloc());
    if (!whole)
      throw std::runtime_error("Out of memory");
    av_packet_ref(whole.get(), APacket);
    helper_extras_[helper_frames_store_.Count()] = std::move(whole);
  }
  helper_frames_store_.Add(APacket->data, APacket->size);
  helper_bytes_ += APacket->size;
  ++helper_frames_;
  av_packet_unref(APacket);
}

void TSoundSplit::HelperFailed(const std::string& AWhy) {
  {
    std::lock_guard lock(mutex_);
    helper_failure_ = AWhy;
  }
  cond_.notify_all();
}

void TSoundSplit::RunHelper() {
  ClearUpperVectorState();
  if (graph_.control.Threaded())
    SetCurrentThreadPriority(graph_.control.Priority());
  try {
    THelper helper(*this);
    helper.Open();
    helper.Run();
  } catch (const std::exception& e) {
    HelperFailed(e.what());
  }
  {
    std::lock_guard lock(mutex_);
    helper_done_ = true;
  }
  cond_.notify_all();
}
