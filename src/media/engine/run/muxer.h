// The muxer of one output during a run: the packets of the output's streams arrive in a bounded
// queue (from the stages, the worker, a sound's splice), pass each stream's bitstream filters and
// go to the output's sink: the container, interleaved by the library, or the pieces of resumable
// writing. Nothing else writes into the output.
//
// Threads: producers push on theirs; the muxer's own thread filters and writes; the worker
// begins the sink before the thread starts and finishes it after the thread has left.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include "media/engine/run/output_check.h"
#include "media/engine/run/packet_sink.h"
#include "media/engine/run/queue.h"
#include "media/engine/run/run_control.h"
#include "media/engine/run/scheduler.h"

// Writes into the container itself (its file opened already). A container written under a
// hidden name (output_check.h) is read back when complete and renamed into place; a stopped run
// deletes it instead.
class TContainerSink : public TOutputSink {
public:
  // AOutputIndex is the output's place in the output table (for the header's message). AHidden:
  // the file the container is written as, renamed to AName when whole (empty: AName itself).
  TContainerSink(AVFormatContext* AContext, std::string AName, const AVDictionary* AMuxOptions,
                 int AOutputIndex, std::string AHidden = {});
  void Begin() override;
  void Write(int AStream, AVPacket* APacket) override;
  // The trailer; a hidden file is closed, read back (a file that is not what was written
  // throws) and renamed into place.
  void Finish() override;
  // A hidden file is closed and deleted; a container written under its own name is completed.
  void Abandon() override;
  int64_t Size() const override { return size_; }
  int64_t Duration() const override { return duration_; }

private:
  AVFormatContext* ctx_;
  const std::string name_;
  const AVDictionary* mux_opts_;
  const int output_index_;
  const std::string hidden_;
  bool header_written_ = false;
  bool trailer_written_ = false;
  std::atomic<int64_t> size_{0};  // bytes the container has been given
  TWrittenStreams written_;       // what went into each stream (muxer thread, then worker)
  int64_t duration_ = -1;
};

class TMuxer : public TSchedulerNode {
public:
  // AFileIndex: the output's first place in the output table; AScheduler runs the muxer.
  TMuxer(AVFormatContext* AContext, int AFileIndex, const TRunSettings& ASettings,
         TRunControl& AControl, TScheduler& AScheduler);
  ~TMuxer() override;

  AVFormatContext* Context() const { return ctx_; }
  int FileIndex() const { return file_index_; }
  // Where the output is written, chosen before the run starts.
  void SetSink(std::unique_ptr<TOutputSink> ASink) { sink_ = std::move(ASink); }
  TOutputSink& Sink() const { return *sink_; }
  // The producers' way in: packets of the output's streams, by their index. A write the run's
  // abort refuses throws the failure a node ended with (a stage's, the muxer's own).
  TPacketSink& Input() { return input_; }
  // Before the run: the bitstream filters of stream AStream, whose encoder is ACodecName
  // ("copy" for stream copy). The muxer owns them.
  void SetBitstreamFilters(int AStream, std::vector<AVBSFContext*> AFilters,
                           std::string ACodecName);

  // TSchedulerNode
  void Run(const std::function<void()>& AHold, const std::atomic<bool>& AAborted) override;
  void End() override { queue_.End(); }
  void Abort() override { queue_.Abort(); }
  bool WaitHandled() override { return queue_.WaitHandled(); }

  // Worker, once the muxer's thread has left: what the bitstream filters hold is written and the
  // sink finished (with AAbandon: a stopped run's sink keeps what it can instead).
  void Finish(bool AAbandon);

  // Packets a muxer's queue holds at most; the muxer is woken once half of it waits (a thread
  // switch for every few packets cost light formats several percent of their time).
  static constexpr size_t kQueue = 128;

private:
  struct TItem {
    int stream = 0;
    AVPacket* packet = nullptr;
  };
  struct TRelease {
    void operator()(TItem& AItem) const { av_packet_free(&AItem.packet); }
  };
  class TInput : public TPacketSink {
  public:
    explicit TInput(TMuxer& AMuxer) : muxer_(AMuxer) {}
    void Write(int AStream, AVPacket* APacket) override;

  private:
    TMuxer& muxer_;
  };
  struct TStreamFilters {
    std::vector<AVBSFContext*> chain;
    std::string codec;
  };

  // Through stream AStream's filters from filter AIndex on into the sink; a null APacket
  // flushes them.
  void FilterAndWrite(int AStream, size_t AIndex, AVPacket* APacket);

  AVFormatContext* ctx_;
  const int file_index_;
  std::unique_ptr<TOutputSink> sink_;
  const TRunSettings& settings_;
  TRunControl& control_;
  TScheduler& scheduler_;
  TBoundedQueue<TItem, TRelease> queue_{kQueue, kQueue / 2};
  TInput input_{*this};
  std::vector<TStreamFilters> filters_;  // per stream
};
