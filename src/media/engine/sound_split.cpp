/*
 * Encodes one MP3 sound in two halves at once: the worker encodes from the start, and a helper
 * thread reopens the input, seeks to the middle and encodes from there with a copy of the run's
 * decoder and encoder. Plan decides whether the run allows this and starts the helper. TakeBlock
 * then sees each decoded block of the run and compares the run's samples with the helper's at the
 * cut, Hold keeps the run's encoded packets from the helper's first frame on, and Finish waits for
 * the helper and calls Join. Join splices the two frame streams and writes them with continuous
 * time stamps. mutex_ and cond_ guard the origin, the helper's window, its output and its done and
 * failure flags, which the two threads share.
 */
#include "media/engine/sound_split.h"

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
#include "media/engine/media.h"
#include "media/engine/mp3_splice.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/logger.h"

namespace {

// The microsecond time base of AV_TIME_BASE values, used to rescale the input's stamps, the seek
// target and ts_offset.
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
  // The result is rounded, not truncated, so a stamp slightly off the sample grid lands on the
  // nearest sample; for example, 1000000 µs at 44100 Hz gives 44100.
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
  // step is the bytes of one sample position in one plane: one sample for planar formats, and all
  // channels together for packed ones.
  const size_t step = static_cast<size_t>(av_get_bytes_per_sample(fmt)) * (planar ? 1 : channels);
  const size_t plane_bytes = step * kWindow;
  // The window is sized on first use from that frame's format and channels, and starts out
  // zero-filled.
  if (AWindow.empty())
    AWindow.assign(plane_bytes * planes, 0);
  // A frame of another layout copies nothing, so the window stays short of kWindow samples.
  if (AWindow.size() != plane_bytes * planes)
    return;
  // Only the part of the frame that overlaps the window and continues exactly where the last copy
  // ended is taken. For example, with AFrom 1000, AFilled 0 and a 1152-sample frame starting at
  // 900, samples 1000 to 2051 go to window positions 0 to 1051.
  const int64_t begin = std::max(AFirst, AFrom + AFilled);
  const int64_t end = std::min(AFirst + AFrame->nb_samples, AFrom + kWindow);
  // A frame that would leave a hole before the next window position copies nothing, so the filled
  // part is always contiguous.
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

// Frames are packed into blocks of at least kBlock bytes. A frame that does not fit the last
// block's room opens a new block, sized to the frame when it is larger, so no frame spans two
// blocks and each one is found by its block index and offset.
void TSoundSplit::TFrameStore::Add(const uint8_t* AData, int ASize) {
  // A negative size is stored as an empty frame.
  const auto size = static_cast<size_t>(std::max(ASize, 0));
  if (blocks_.empty() || room_ < size) {
    capacity_ = std::max(kBlock, size);
    blocks_.push_back(std::make_unique<uint8_t[]>(capacity_));
    room_ = capacity_;
  }
  // The frame goes right after the bytes already used in the last block.
  const size_t offset = capacity_ - room_;
  if (size > 0)
    std::memcpy(blocks_.back().get() + offset, AData, size);
  room_ -= size;
  frames_.push_back({static_cast<uint32_t>(blocks_.size() - 1), static_cast<uint32_t>(offset),
                     static_cast<int>(size)});
}

std::unique_ptr<TSoundSplit> TSoundSplit::Plan(TEngineMedia& AMedia) {
  const TEngineOptions& opt = AMedia.o();
  TCustomFFmpeg& engine = AMedia.engine;
  // Plan returns null unless the run has the one shape the split handles: a single input, output
  // and output stream, at least two codec threads, and no join mode.
  if (engine.CodecThreads() < 2 || engine.JoinMode() || AMedia.inputs.size() != 1 ||
      AMedia.output_files.size() != 1 || AMedia.ost_table.size() != 1)
    return nullptr;
  // Pieces that are already complete leave nothing to split.
  if (AMedia.pieces && AMedia.pieces->Complete())
    return nullptr;
  // A run that continues an earlier one's pieces splits what is left.
  const int64_t from =
      AMedia.pieces && AMedia.pieces->ResumedFrom() > 0 ? AMedia.pieces->ResumedFrom() : 0;
  // Any option that changes timing, volume, length or stopping refuses the split, because the
  // helper reproduces none of them.
  if (opt.audio_sync_method != 0 || opt.audio_volume != 256 || opt.start_time != 0 ||
      opt.recording_time != INT64_MAX || opt.limit_filesize != 0 || opt.rate_emu || opt.copy_ts ||
      opt.opt_shortest)
    return nullptr;
  for (int limit : opt.max_frames)
    if (limit != INT_MAX)
      return nullptr;
  TAVOutputStream& ost = *AMedia.ost_table[0];
  const AVCodecContext* enc = ost.enc;
  // Only a libmp3lame encode with a known frame size and rate, synced to its own source and with
  // no bitstream filters, qualifies.
  if (!ost.encoding_needed || !enc || !ost.desc->opened || ost.desc->type != AVMEDIA_TYPE_AUDIO ||
      !enc->codec || std::strcmp(enc->codec->name, "libmp3lame") != 0 || enc->frame_size <= 0 ||
      enc->sample_rate <= 0 || ost.sync_ist != ost.source_index || !ost.bsfs.empty())
    return nullptr;
  const TAVInputStream& ist = *AMedia.ist_table[ost.source_index];
  const TInputFile& in = *AMedia.inputs[ist.file_index];
  if (!ist.decoding_needed || !ist.dec || !ist.dec->codec ||
      ist.st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || ist.st->codecpar->sample_rate <= 0)
    return nullptr;
  // The helper reopens the input and seeks in it, so the input must be seekable, have no
  // discontinuous stamps or headerless streams, and have a known duration with at least
  // kSplitMinSeconds left after from.
  if (!in.ctx || !in.ctx->pb || !(in.ctx->pb->seekable & AVIO_SEEKABLE_NORMAL) ||
      (in.ctx->iformat->flags & AVFMT_TS_DISCONT) || (in.ctx->ctx_flags & AVFMTCTX_NOHEADER) ||
      in.ctx->duration == AV_NOPTS_VALUE ||
      in.ctx->duration - from < static_cast<int64_t>(kSplitMinSeconds * AV_TIME_BASE))
    return nullptr;
  if (ist.index < MaxStreams && in.ts_scale[ist.index] != 0.0)
    return nullptr;

  std::unique_ptr<TSoundSplit> split(new TSoundSplit(AMedia));
  TSoundSplit& s = *split;
  s.ost_ = &ost;
  s.source_ = ost.source_index;
  s.stream_ = ist.index;
  s.in_rate_ = ist.st->codecpar->sample_rate;
  s.out_rate_ = enc->sample_rate;
  s.frame_ = enc->frame_size;
  // The helper's start: the middle of the sound, on the frame grid and where the input's
  // samples fall on whole output samples.
  const int64_t unit_step = s.out_rate_ / std::gcd(s.out_rate_, s.in_rate_);
  // unit is the least common multiple of the frame size and unit_step; for example, 1152-sample
  // frames and unit_step 160 give gcd 32 and unit 1152/32*160 = 5760.
  const int64_t unit = s.frame_ / std::gcd<int64_t, int64_t>(s.frame_, unit_step) * unit_step;
  const int64_t total = av_rescale(in.ctx->duration - from, s.out_rate_, AV_TIME_BASE);
  // lead is the number of frames from the helper's start to the join's latest point: enough to
  // cover kSplitLeadSeconds, and never fewer than kWarmUpFrames + 2.
  const int64_t lead = std::max<int64_t>(
      kWarmUpFrames + 2, std::llround(std::ceil(kSplitLeadSeconds * s.out_rate_ / s.frame_)));
  // The start is the middle of what remains, rounded down to a whole unit, so that it falls on the
  // frame grid and on a whole input sample.
  const int64_t start = total / 2 / unit * unit;
  // after is the number of output samples past the start that the run must reach before the cut:
  // the lead, the extra frames, two spare frames and the encoder's initial padding.
  const int64_t after = (lead + kRunExtraFrames + 2) * s.frame_ + enc->initial_padding;
  // The split is refused when the start comes before one unit or before the lead, or when four
  // times after does not fit in what is left.
  if (start < unit || start < lead * s.frame_ || start + 4 * after > total)
    return nullptr;
  s.first_ = start / s.frame_;
  s.latest_ = s.first_ + lead;
  // start_in_ is exact because start is a multiple of unit; cut_in_ rounds up so that the run
  // passes at least after output samples.
  s.start_in_ = start * s.in_rate_ / s.out_rate_;
  s.cut_in_ = ((start + after) * s.in_rate_ + s.out_rate_ - 1) / s.out_rate_;
  // frame_dur_ is one frame in the output stream's time base, kept at one tick or more so that the
  // stamps always advance.
  s.frame_dur_ =
      std::max<int64_t>(av_rescale_q(s.frame_, AVRational{1, s.out_rate_}, ost.st->time_base), 1);

  // The helper's reader, decoder and encoder are those of the run, made again.
  s.url_ = in.ctx->url ? in.ctx->url : "";
  s.iformat_ = in.ctx->iformat;
  s.ts_offset_ = in.ts_offset;
  s.set_priority_ = AMedia.Threaded();
  // The helper gets fresh contexts filled from the run's stream, decoder and encoder. If any
  // allocation or copy fails, the split is refused, and the destructor frees what was already
  // made.
  s.par_ = avcodec_parameters_alloc();
  s.dec_ = avcodec_alloc_context3(ist.dec->codec);
  s.enc_ = avcodec_alloc_context3(enc->codec);
  if (!s.par_ || !s.dec_ || !s.enc_ || avcodec_parameters_copy(s.par_, ist.st->codecpar) < 0 ||
      avcodec_parameters_to_context(s.dec_, s.par_) < 0 || av_opt_copy(s.enc_, enc) < 0 ||
      (enc->priv_data && s.enc_->priv_data && av_opt_copy(s.enc_->priv_data, enc->priv_data) < 0) ||
      av_channel_layout_copy(&s.enc_->ch_layout, &enc->ch_layout) < 0 ||
      av_dict_copy(&s.enc_opts_, ost.desc->enc_opts, 0) < 0)
    return nullptr;
  engine.FFOptions().CopyCodecOptions(s.dec_, mkAudio, false, nullptr);
  s.dec_->pkt_timebase = ist.st->time_base;
  // The helper's codecs run on a single thread each.
  s.dec_->thread_count = 1;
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
    // The thread captures s, which lives on the heap behind split, so the reference stays valid
    // after Plan returns. If the thread cannot be made, the split is refused.
    s.helper_ = std::thread([&s] { s.RunHelper(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return split;
}

TSoundSplit::~TSoundSplit() {
  // The helper is stopped and joined before the contexts it uses are freed; the freeing holds
  // CodecLock, as the opening does.
  StopHelper();
  std::lock_guard lock(CodecLock());
  avcodec_free_context(&dec_);
  avcodec_free_context(&enc_);
  avcodec_parameters_free(&par_);
  av_dict_free(&enc_opts_);
}

void TSoundSplit::StopHelper() {
  // abort_ is set before the wake-ups so that the helper, woken from the origin wait or the pause
  // wait, sees it and returns.
  abort_ = true;
  cond_.notify_all();
  media_.WakePauseWaiters();
  if (helper_.joinable())
    helper_.join();
}

void TSoundSplit::Drop(const std::string& AWhy) {
  // After a drop the helper aborts and the worker keeps encoding. The next Hold writes the held
  // packets and stops holding.
  state_ = ssDropped;
  abort_ = true;
  cond_.notify_all();
  media_.WakePauseWaiters();
  if (media_.engine.Verbose() > 0)
    LoggerInstance().LogFmt(&media_.engine, llVerbose,
                            "The sound is encoded in one piece after all: %s", AWhy.c_str());
}

// ---- the worker ------------------------------------------------------------------------------

bool TSoundSplit::TakeBlock(TAVInputStream& AIst, const AVFrame* AFrame) {
  // Once the split is dropped each further block returns true, and after the cut each returns
  // false.
  const int state = state_;
  if (state != ssPlanned)
    return state == ssDropped;
  // first is the block's first sample counted from the time line's origin, so origin_ + count_ is
  // where the next block should begin.
  const int64_t first = SampleAt(AIst.pts, in_rate_);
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
  // Until cut_in_ is reached the run has not gone far enough past the helper's start.
  if (count_ < cut_in_)
    return true;

  // The cut: the helper's first samples must be the run's.
  std::unique_lock lock(mutex_);
  // The wait polls every 20 ms so that it also ends when the engine breaks.
  while (!window_ready_ && !helper_done_ && !media_.engine.Broken())
    cond_.wait_for(lock, std::chrono::milliseconds(20));
  if (media_.engine.Broken())
    return true;  // the loop ends anyway; Finish writes what is held
  if (!window_ready_) {
    const std::string why = helper_failure_;
    lock.unlock();
    Drop(why);
    return true;
  }
  // The run's window must be full and equal byte for byte to the helper's, or the two decodes are
  // taken to differ.
  if (run_window_filled_ != kWindow || run_window_ != helper_window_) {
    lock.unlock();
    Drop("the second half's reader does not decode the same sound after its seek");
    return true;
  }
  state_ = ssCut;
  AIst.is_past_recording_time = true;  // the worker reads this sound no further
  return true;
}

// The held packets go out unchanged and in order.
void TSoundSplit::WriteHeld() {
  for (TPacketPtr& p : held_)
    media_.WritePacket(*ost_, p.get());
  held_.clear();
}

void TSoundSplit::Finish() {
  // After the cut the run stops reading its sound, so it cannot finish alone. A helper that failed
  // then raises an error, and a helper that succeeded is joined and spliced.
  if (state_ == ssCut && !media_.engine.Broken()) {
    std::unique_lock lock(mutex_);
    while (!helper_done_ && !media_.engine.Broken())
      cond_.wait_for(lock, std::chrono::milliseconds(20));
    if (helper_done_ && helper_failure_.empty()) {
      lock.unlock();
      helper_.join();
      Join();
      return;
    }
    if (!media_.engine.Broken()) {
      const std::string why = helper_failure_;
      lock.unlock();
      StopHelper();
      throw std::runtime_error(why);
    }
  }
  // Without a cut, or when the engine is broken, the helper is stopped and the run's held packets
  // are written as they are.
  StopHelper();
  WriteHeld();
}

void TSoundSplit::Join() {
  // The helper has left: its frames are the worker's now.
  const TFrameStore store = std::move(helper_frames_store_);
  std::map<size_t, TPacketPtr> extras = std::move(helper_extras_);

  // The splice looks at the frames up to the join's latest point only.
  std::vector<TMp3Packet> old, fresh;
  // Held packet i is run frame first_ + i, and helper frame i is numbered the same way, so both
  // lists share one frame numbering.
  for (size_t i = 0; i < held_.size(); ++i)
    old.push_back({first_ + static_cast<int64_t>(i),
                   std::vector<uint8_t>(held_[i]->data, held_[i]->data + held_[i]->size)});
  for (size_t i = 0; i < store.Count() && first_ + static_cast<int64_t>(i) <= latest_ + 1; ++i)
    fresh.push_back({first_ + static_cast<int64_t>(i),
                     std::vector<uint8_t>(store.Data(i), store.Data(i) + store.Size(i))});
  const TMp3Splice joined = SpliceMp3(old, fresh, 1, latest_, kWarmUpFrames);
  // When no splice is found the boundary falls back to latest_.
  int64_t boundary = latest_;
  if (joined.found) {
    boundary = joined.boundary;
    if (media_.engine.Verbose() > 0)
      LoggerInstance().LogFmt(
          &media_.engine, llVerbose,
          "The sound's second half, encoded beside the first, follows it from %s",
          ClockText(av_rescale(boundary * frame_, AV_TIME_BASE, out_rate_)).c_str());
    // Each patched frame must be a held one of the same size. It is copied over in place after the
    // packet is made writable, because it may share its buffer.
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
        &media_.engine, llWarning,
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
    // The run's frames from the boundary on are dropped, and their bytes are taken off audio_size.
    if (first_ + static_cast<int64_t>(i) >= boundary) {
      dropped_bytes += p->size;
      continue;
    }
    // next is the stamp after the last run frame written. A frame without a pts continues from the
    // one before; for example, pts 1000 with frame_dur_ 1152 gives 2152.
    next = (p->pts == AV_NOPTS_VALUE ? next : p->pts) + frame_dur_;
    media_.WritePacket(*ost_, p);
  }
  held_.clear();
  media_.audio_size -= dropped_bytes;
  TPacketPtr packet(av_packet_alloc());
  if (!packet)
    throw std::runtime_error("Out of memory");
  // The helper's frames from the boundary on take stamps that continue the run's. If no run frame
  // was written, they keep none.
  for (size_t i = 0; i < store.Count(); ++i) {
    if (first_ + static_cast<int64_t>(i) < boundary)
      continue;
    AVPacket* p = packet.get();
    // A frame that carried side data is sent as the whole packet kept in extras; the others are
    // copied into the one reused packet.
    if (const auto extra = extras.find(i); extra != extras.end()) {
      p = extra->second.get();
    } else if (av_new_packet(p, store.Size(i)) < 0) {
      throw std::runtime_error("Out of memory");
    } else {
      std::memcpy(p->data, store.Data(i), static_cast<size_t>(store.Size(i)));
    }
    p->flags |= AV_PKT_FLAG_KEY;
    media_.audio_size += p->size;
    if (next != AV_NOPTS_VALUE) {
      p->pts = p->dts = next;
      p->duration = frame_dur_;
      next += frame_dur_;
    }
    media_.WritePacket(*ost_, p);
    // Unreferencing after each write lets the same packet be refilled for the next frame.
    av_packet_unref(p);
  }
  // The counters are cleared so that HelperSeconds and HelperBytes report nothing once the halves
  // are joined.
  helper_frames_ = 0;
  helper_bytes_ = 0;
}

double TSoundSplit::HelperSeconds() const {
  // Only frames past the join's latest point count; for example, 100 helper frames with a lead of
  // 40 leave 60 frames, which at 1152 samples and 44100 Hz is about 1.57 s.
  const int64_t past = helper_frames_ - (latest_ - first_);
  return past > 0 ? static_cast<double>(past) * frame_ / out_rate_ : 0.0;
}

int64_t TSoundSplit::HelperBytes() const { return helper_bytes_; }

// ---- the stage -------------------------------------------------------------------------------

bool TSoundSplit::Hold(AVPacket* APacket) {
  // Packets are counted from the run's first, so an index is a frame number comparable with
  // first_.
  const int64_t index = packets_++;
  if (state_ == ssDropped) {
    WriteHeld();
    return false;
  }
  // Packets before the helper's first frame return false and are not held.
  if (index < first_)
    return false;
  TPacketPtr copy(av_packet_alloc());
  if (!copy)
    throw std::runtime_error("Out of memory");
  av_packet_move_ref(copy.get(), APacket);
  held_.push_back(std::move(copy));
  return true;
}

// ---- the helper ------------------------------------------------------------------------------

namespace {

struct TReader {
  // The reader's input is closed on every way out of OpenHelper.
  ~TReader() { avformat_close_input(&ctx); }
  AVFormatContext* ctx = nullptr;
};

}  // namespace

bool TSoundSplit::HelperStopped() const { return abort_ || media_.engine.Broken(); }

void TSoundSplit::HelperFailed(const std::string& AWhy) {
  {
    std::lock_guard lock(mutex_);
    helper_failure_ = AWhy;
  }
  cond_.notify_all();
}

void TSoundSplit::RunHelper() {
  // helper_done_ is set and waiters are woken after OpenHelper returns, aborts or throws, so the
  // waits in TakeBlock and Finish always end.
  ClearUpperVectorState();
  if (set_priority_)
    SetCurrentThreadPriority(media_.RunPriority());
  try {
    OpenHelper();
  } catch (const std::exception& e) {
    HelperFailed(e.what());
  }
  {
    std::lock_guard lock(mutex_);
    helper_done_ = true;
  }
  cond_.notify_all();
}

void TSoundSplit::OpenHelper() {
  TReader reader;
  {
    // The codecs are opened under CodecLock, which the destructor also takes to free them.
    std::lock_guard lock(CodecLock());
    if (avcodec_open2(dec_, dec_->codec, nullptr) < 0)
      throw std::runtime_error("the second half's decoder does not open");
    AVDictionary* opts = nullptr;
    // A copy of the options is passed, so enc_opts_ stays as it was.
    av_dict_copy(&opts, enc_opts_, 0);
    const int ret = avcodec_open2(enc_, enc_->codec, &opts);
    av_dict_free(&opts);
    if (ret < 0)
      throw std::runtime_error("the second half's encoder does not open");
  }
  media_.RecordThreading(dec_, false);
  media_.RecordThreading(enc_, true);
  // A different frame size would put the helper's frames off the run's grid.
  if (enc_->frame_size != frame_)
    throw std::runtime_error("the second half's encoder has another frame size");
  if (avformat_open_input(&reader.ctx, url_.c_str(), static_cast<const AVInputFormat*>(iformat_),
                          nullptr) < 0)
    throw std::runtime_error("the input does not open a second time");
  if (stream_ >= static_cast<int>(reader.ctx->nb_streams) ||
      reader.ctx->streams[stream_]->codecpar->codec_id != par_->codec_id)
    throw std::runtime_error("the input's streams differ when it is opened a second time");
  // Other streams are discarded so that the reader returns only this one.
  for (unsigned i = 0; i < reader.ctx->nb_streams; ++i)
    if (static_cast<int>(i) != stream_)
      reader.ctx->streams[i]->discard = AVDISCARD_ALL;
  AVStream* st = reader.ctx->streams[stream_];

  // Where the run's sound starts is known once it has decoded its first block.
  int64_t origin = 0;
  {
    std::unique_lock lock(mutex_);
    // The origin wait has no timeout; StopHelper sets abort_ and notifies to end it.
    cond_.wait(lock, [&] { return origin_known_ || abort_; });
    if (abort_)
      return;
    origin = origin_;
  }
  const int64_t start = origin + start_in_;  // input samples from the time line's origin
  // The seek lands kPrerollSeconds before the start so that the decoder has its history there.
  const int64_t seek_us =
      av_rescale(start, AV_TIME_BASE, in_rate_) - std::llround(kPrerollSeconds * AV_TIME_BASE);
  const int64_t offset_tb = av_rescale_q(ts_offset_, kMicros, st->time_base);
  // ts_offset is taken off the seek target because the packets read get it added back.
  if (av_seek_frame(reader.ctx, stream_, av_rescale_q(seek_us - ts_offset_, kMicros, st->time_base),
                    AVSEEK_FLAG_BACKWARD) < 0)
    throw std::runtime_error("the input cannot be sought to the second half");

  SwrContext* resample = nullptr;
  AVAudioFifo* fifo = av_audio_fifo_alloc(enc_->sample_fmt, enc_->ch_layout.nb_channels, frame_);
  AVPacket* packet = av_packet_alloc();
  AVPacket* out = av_packet_alloc();
  AVFrame* decoded = av_frame_alloc();
  AVFrame* block = av_frame_alloc();
  AVFrame* converted = av_frame_alloc();
  // TFree holds references, so it frees whatever the pointers hold at exit, including the
  // resampler made later in take.
  struct TFree {
    SwrContext*& resample;
    AVAudioFifo*& fifo;
    AVPacket*& packet;
    AVPacket*& out;
    AVFrame*& decoded;
    AVFrame*& block;
    AVFrame*& converted;
    ~TFree() {
      swr_free(&resample);
      if (fifo)
        av_audio_fifo_free(fifo);
      av_packet_free(&packet);
      av_packet_free(&out);
      av_frame_free(&decoded);
      av_frame_free(&block);
      av_frame_free(&converted);
    }
  } free_all{resample, fifo, packet, out, decoded, block, converted};
  if (!fifo || !packet || !out || !decoded || !block || !converted)
    throw std::runtime_error("Out of memory");

  bool started = false;
  int64_t next = 0;  // the next decoded sample, from the run's first, once started
  int window_filled = 0;
  std::vector<uint8_t> window;
  int64_t fed = 0;  // samples fed to the encoder
  // Each encoded packet is stored under the lock. A packet with side data is also kept whole,
  // keyed by the index it gets in the store.
  auto drain = [&] {
    for (;;) {
      const int ret = avcodec_receive_packet(enc_, out);
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
        return;
      if (ret < 0)
        throw std::runtime_error("Audio encoding failed");
      std::lock_guard lock(mutex_);
      if (out->side_data_elems > 0) {
        TPacketPtr whole(av_packet_alloc());
        if (!whole)
          throw std::runtime_error("Out of memory");
        av_packet_ref(whole.get(), out);
        helper_extras_[helper_frames_store_.Count()] = std::move(whole);
      }
      helper_frames_store_.Add(out->data, out->size);
      helper_bytes_ += out->size;
      ++helper_frames_;
      av_packet_unref(out);
    }
  };
  auto encode = [&](int ASamples) {
    if (!NewSoundFrame(block, enc_, ASamples))
      throw std::runtime_error("Out of memory");
    // The block is silenced first, so when the fifo holds fewer samples than asked the rest stays
    // silent.
    av_samples_set_silence(block->extended_data, 0, ASamples, enc_->ch_layout.nb_channels,
                           enc_->sample_fmt);
    av_audio_fifo_read(fifo, reinterpret_cast<void**>(block->extended_data),
                       std::min(ASamples, av_audio_fifo_size(fifo)));
    // pts counts the samples fed, in the encoder's sample units.
    block->pts = fed;
    fed += ASamples;
    if (avcodec_send_frame(enc_, block) < 0)
      throw std::runtime_error("Audio encoding failed");
    drain();
  };
  auto take = [&](AVFrame* AFrame) {
    int64_t first = next;
    if (!started) {
      const int64_t stamp = AFrame->best_effort_timestamp;
      if (stamp == AV_NOPTS_VALUE)
        return;  // before the start, nothing is known without a time stamp
      first = SampleAt(av_rescale_q(stamp, st->time_base, kMicros), in_rate_) - origin;
      // A frame that ends at or before the start is skipped while the decoder catches up.
      if (first + AFrame->nb_samples <= start_in_)
        return;
      // A first stamped frame past the start means the seek went too far.
      if (first > start_in_)
        throw std::runtime_error("the second half's reader starts late after its seek");
      // The frame is trimmed to begin at the start; for example, first 1000 and start_in_ 1500
      // drop 500 samples.
      DropLeadingSamples(AFrame, static_cast<int>(start_in_ - first));
      first = start_in_;
      started = true;
      // The resampler is made from the first frame used, so it takes that frame's format.
      resample = NewSoundResampler(enc_, AFrame);
      if (!resample)
        throw std::runtime_error("the second half's sound cannot be resampled");
    }
    if (window_filled < kWindow) {
      CopyWindow(window, window_filled, AFrame, first, start_in_);
      if (window_filled == kWindow) {
        {
          std::lock_guard lock(mutex_);
          // The full window is published once, under the lock, for TakeBlock to compare.
          helper_window_ = window;
          window_ready_ = true;
        }
        cond_.notify_all();
      }
    }
    next = first + AFrame->nb_samples;
    const int room = swr_get_out_samples(resample, AFrame->nb_samples);
    if (room < 0)
      throw std::runtime_error("Buffer sizes too large in do_audio_out");
    // The conversion buffer grows to the expected output plus 16 samples of margin, and is kept
    // between calls.
    if (converted->nb_samples < room + 16 && !NewSoundFrame(converted, enc_, room + 16))
      throw std::runtime_error("Out of memory");
    const int n =
        swr_convert(resample, converted->extended_data, converted->nb_samples,
                    const_cast<const uint8_t**>(AFrame->extended_data), AFrame->nb_samples);
    if (n < 0)
      throw std::runtime_error("av_audio_convert() failed");
    if (n > 0 &&
        av_audio_fifo_write(fifo, reinterpret_cast<void**>(converted->extended_data), n) < n)
      throw std::runtime_error("Out of memory");
    // Whole frames go to the encoder, and the remainder waits in the fifo.
    while (av_audio_fifo_size(fifo) >= frame_)
      encode(frame_);
  };
  auto decode = [&](const AVPacket* APacket) {
    // A send failure skips only a real packet. A flush with nullptr still receives the frames the
    // decoder holds.
    if (avcodec_send_packet(dec_, APacket) < 0 && APacket)
      return;  // as the run does: a packet that does not decode is passed over
    for (;;) {
      const int ret = avcodec_receive_frame(dec_, decoded);
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
        return;
      if (ret < 0)
        return;
      take(decoded);
      av_frame_unref(decoded);
    }
  };

  for (;;) {
    media_.WaitWhilePaused(abort_);
    if (HelperStopped())
      return;
    const int ret = av_read_frame(reader.ctx, packet);
    if (ret == AVERROR(EAGAIN))
      continue;
    if (ret < 0) {
      if (ret != AVERROR_EOF && reader.ctx->pb && reader.ctx->pb->error)
        throw std::runtime_error(ErrorText(FromLibFileName(url_), ret));
      break;
    }
    if (packet->stream_index == stream_) {
      // Packet stamps are shifted by the input's ts_offset, the same offset the seek target had
      // removed.
      if (packet->dts != AV_NOPTS_VALUE)
        packet->dts += offset_tb;
      if (packet->pts != AV_NOPTS_VALUE)
        packet->pts += offset_tb;
      decode(packet);
    }
    av_packet_unref(packet);
  }
  // A null packet flushes the decoder of the frames it still holds.
  decode(nullptr);
  if (HelperStopped())
    return;
  if (!started)
    throw std::runtime_error("the second half's reader found no sound");
  // The rest as the run ends its sound: one more frame, short where the encoder takes that and
  // padded with silence otherwise; then what the encoder holds.
  if (const int left = av_audio_fifo_size(fifo); left > 0)
    encode(LastSoundFrameSamples(enc_, left));
  // A null frame flushes the encoder, and drain stores its last packets.
  if (avcodec_send_frame(enc_, nullptr) < 0)
    throw std::runtime_error("Audio encoding failed");
  drain();
}
