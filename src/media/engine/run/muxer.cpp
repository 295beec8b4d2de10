/*
 * Producers move packets into the muxer's bounded queue, and the muxer's thread pops each one,
 * runs it through its stream's bitstream filter chain (recursively, one filter per call level) and
 * hands the result to the sink. The container sink writes the header, interleaves packets while
 * tracking the file size, and writes the trailer. A container under a hidden name is then closed,
 * read back against what was recorded, and renamed; if abandoned, it is deleted instead. Finish
 * must run after the thread has left, because it flushes every chain with a null packet before
 * finishing the sink.
 */
#include "media/engine/run/muxer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <unistd.h>

extern "C" {
#include <libavutil/error.h>
}

#include "media/base/ffutils.h"
#include "media/engine/options_values.h"
#include "media/engine/run/cover_picture.h"
#include "media/log/logger.h"

// ---- TContainerSink --------------------------------------------------------------------------

TContainerSink::TContainerSink(AVFormatContext* AContext, std::string AName,
                               const AVDictionary* AMuxOptions, int AOutputIndex,
                               std::string AHidden)
    : ctx_(AContext),
      name_(std::move(AName)),
      mux_opts_(AMuxOptions),
      output_index_(AOutputIndex),
      hidden_(std::move(AHidden)) {}

void TContainerSink::Begin() {
  // The cover is added to the context before the header, and its picture is written only
  // afterwards, since no packet may precede the header.
  if (cover_)
    cover_->AddTo(ctx_);
  AVDictionary* opts = nullptr;
  // avformat_write_header consumes the dictionary it is given, so a copy is passed and mux_opts_
  // stays intact for the sink's lifetime.
  av_dict_copy(&opts, mux_opts_, 0);
  const int ret = avformat_write_header(ctx_, &opts);
  av_dict_free(&opts);
  if (ret < 0)
    throw std::runtime_error(
        FormatText("Could not write header for output file #%d (incorrect codec parameters ?)",
                   output_index_));
  header_written_ = true;
  if (cover_)
    cover_->WriteTo(ctx_);
}

void TContainerSink::Write(int AStream, AVPacket* APacket) {
  APacket->stream_index = AStream;
  // Only a hidden-name container records its packets, for the read-back in Finish.
  if (!hidden_.empty())
    written_.Add(ctx_, AStream, *APacket);
  const int ret = av_interleaved_write_frame(ctx_, APacket);
  if (ret < 0)
    throw std::runtime_error(ErrorText("av_interleaved_write_frame()", ret));
  // size_ is atomic, so other threads may read progress while this thread writes.
  if (ctx_->pb)
    size_ = avio_tell(ctx_->pb);
}

void TContainerSink::Finish() {
  // The trailer is written at most once and only after a header; an Abandon of a non-hidden sink
  // also lands here.
  if (!header_written_ || trailer_written_)
    return;
  trailer_written_ = true;
  // A muxer that reads its file back (moving its index to the front) finds it by its URL.
  char* url = ctx_->url;
  // The URL points at the hidden name only for the trailer and is restored whether or not the
  // trailer succeeded; if av_strdup fails, the old pointer is put back before throwing.
  if (!hidden_.empty() && !(ctx_->url = av_strdup(hidden_.c_str()))) {
    ctx_->url = url;
    throw std::runtime_error("Out of memory");
  }
  int ret = av_write_trailer(ctx_);
  if (ctx_->url != url) {
    av_free(ctx_->url);
    ctx_->url = url;
  }
  if (ctx_->pb) {
    int64_t size = avio_size(ctx_->pb);
    // A non-seekable output may report no size, so the write position is used instead, clamped at
    // 0.
    if (size <= 0)
      size = avio_tell(ctx_->pb);
    size_ = std::max<int64_t>(size, 0);
  }
  if (ret < 0)
    throw std::runtime_error(ErrorText(name_, ret));
  if (hidden_.empty())
    return;
  // Whole: its last bytes are out, it reads back as what was written; then it takes its name.
  const std::string name = FromLibFileName(name_);
  // Closing first puts every buffered byte in the file before it is reopened for reading.
  if ((ret = avio_closep(&ctx_->pb)) < 0)
    throw std::runtime_error(ErrorText(name, ret));
  const TReadBack back = ReadBackOutput(FromLibFileName(hidden_), written_.Of(ctx_));
  if (!back.problem.empty())
    throw std::runtime_error(
        name + ": the finished output does not read back as written: " + back.problem);
  duration_ = back.duration;
  // The rename comes only after a clean read-back, so a broken file never takes the final name.
  if (std::rename(FromLibFileName(hidden_).c_str(), name.c_str()) != 0)
    throw std::runtime_error(name + ": " + std::strerror(errno));
}

void TContainerSink::Abandon() {
  if (hidden_.empty()) {
    Finish();
    return;
  }
  if (ctx_->pb)
    avio_closep(&ctx_->pb);
  ::unlink(FromLibFileName(hidden_).c_str());
}

// ---- TMuxer ----------------------------------------------------------------------------------

TMuxer::TMuxer(AVFormatContext* AContext, int AFileIndex, const TRunSettings& ASettings,
               TRunControl& AControl, TScheduler& AScheduler)
    : ctx_(AContext),
      file_index_(AFileIndex),
      settings_(ASettings),
      control_(AControl),
      scheduler_(AScheduler) {
  // One filter entry per container stream, indexed by stream number.
  filters_.resize(ctx_->nb_streams);
}

TMuxer::~TMuxer() {
  for (TStreamFilters& f : filters_)
    for (AVBSFContext*& bsf : f.chain)
      av_bsf_free(&bsf);
}

void TMuxer::SetBitstreamFilters(int AStream, std::vector<AVBSFContext*> AFilters,
                                 std::string ACodecName) {
  TStreamFilters& f = filters_.at(AStream);
  for (AVBSFContext*& bsf : f.chain)
    av_bsf_free(&bsf);
  f.chain = std::move(AFilters);
  f.codec = std::move(ACodecName);
}

void TMuxer::TInput::Write(int AStream, AVPacket* APacket) {
  TItem item;
  item.stream = AStream;
  item.packet = av_packet_alloc();
  if (!item.packet)
    throw std::runtime_error("Out of memory");
  av_packet_move_ref(item.packet, APacket);
  // A refused push means the queue was aborted; a failure stored by the scheduler is rethrown in
  // preference to the generic message.
  if (!muxer_.queue_.Push(std::move(item))) {
    // The worker copying a stream reports what it throws: the reason the run stopped.
    muxer_.scheduler_.ThrowIfFailed();
    throw std::runtime_error("The conversion's stages ended early");
  }
}

void TMuxer::Run(const std::function<void()>&, const std::atomic<bool>& AAborted) {
  TItem item;
  while (queue_.Pop(item)) {
    struct TFree {
      AVPacket*& packet;
      ~TFree() { av_packet_free(&packet); }
    } free_packet{item.packet};
    // After an abort, queued packets are still popped and freed (TFree) but not written.
    if (!AAborted)
      FilterAndWrite(item.stream, 0, item.packet);
    queue_.Handled();
  }
}

void TMuxer::Finish(bool AAbandon) {
  if (AAbandon) {
    sink_->Abandon();
    return;
  }
  // A null packet flushes a chain; streams without filters need no flush.
  for (size_t s = 0; s < filters_.size(); ++s)
    if (!filters_[s].chain.empty())
      FilterAndWrite(static_cast<int>(s), 0, nullptr);
  sink_->Finish();
}

void TMuxer::FilterAndWrite(int AStream, size_t AIndex, AVPacket* APacket) {
  TStreamFilters& f = filters_[AStream];
  if (AIndex >= f.chain.size()) {
    if (APacket)
      sink_->Write(AStream, APacket);
    return;
  }
  AVBSFContext* bsf = f.chain[AIndex];
  int ret = av_bsf_send_packet(bsf, APacket);
  if (ret < 0) {
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(ret, reason, sizeof reason);
    const std::string text = FormatText("%s failed for stream %d, codec %s", bsf->filter->name,
                                        AStream, f.codec.c_str()) +
                             ": " + reason;
    // Without exit_on_error the failure is only logged, and the packet is dropped.
    if (settings_.exit_on_error)
      throw std::runtime_error(text);
    LoggerInstance().Log(&control_.Task(), llError, text);
    if (APacket)
      av_packet_unref(APacket);
    return;
  }
  AVPacket* out = av_packet_alloc();
  if (!out)
    throw std::runtime_error("Out of memory");
  try {
    while (av_bsf_receive_packet(bsf, out) >= 0) {
      // Each output is rescaled from this filter's output time base and fed to the next filter;
      // past the last one it reaches the sink.
      av_packet_rescale_ts(out, bsf->time_base_out, ctx_->streams[AStream]->time_base);
      FilterAndWrite(AStream, AIndex + 1, out);
      av_packet_unref(out);
    }
    // The flush moves on only after this filter is drained, so later filters see their end after
    // every earlier packet.
    if (!APacket)
      FilterAndWrite(AStream, AIndex + 1, nullptr);
  } catch (...) {
    av_packet_free(&out);
    throw;
  }
  av_packet_free(&out);
}
