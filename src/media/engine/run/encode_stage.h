// The stage of one encoder: a thread of the scheduler that takes the worker's frames for the
// encoder's routes from a bounded queue and passes each through its route's filter into the
// encoder. So a task keeps several cores busy even with codecs that thread poorly, and one slow
// encoder does not hold up the others.
#pragma once

#include <cstddef>

extern "C" {
#include <libavutil/frame.h>
}

#include "media/engine/run/encoder.h"
#include "media/engine/run/queue.h"
#include "media/engine/run/scheduler.h"

struct TRoute;

class TEncodeStage : public TSchedulerNode {
public:
  TEncodeStage(TEncoder& AEncoder, TScheduler& AScheduler);

  TEncoder& Encoder() const { return encoder_; }
  // Worker: hands the stage a new reference to AFrame, for ARoute. Throws the failure a node
  // ended with.
  void Send(TRoute& ARoute, const AVFrame* AFrame, const TFrameTimes& ATimes);
  // Worker: the end of ARoute's source (its filter gives what it holds, and with ADrainEncoder
  // the encoder too).
  void SendEnd(TRoute& ARoute, const TFrameTimes& ATimes, bool ADrainEncoder);

  // TSchedulerNode
  void Run(const std::function<void()>& AHold, const std::atomic<bool>& AAborted) override;
  void End() override { queue_.End(); }
  void Abort() override { queue_.Abort(); }
  bool WaitHandled() override { return queue_.WaitHandled(); }

  // Frames a stage's queue holds at most.
  static constexpr size_t kVideoQueue = 3;
  static constexpr size_t kAudioQueue = 24;
  // Sound blocks that wake a waiting sound stage: a sound encoder is quicker than the worker
  // that decodes its input, and woken for every block its stage would take two thread switches
  // a block from the worker and the other stages.
  static constexpr size_t kAudioWakeAt = kAudioQueue / 2;

private:
  struct TItem {
    TRoute* route = nullptr;
    AVFrame* frame = nullptr;  // owned; null for the end of the source
    TFrameTimes times;
    bool drain_encoder = false;  // the end: the encoder gives what it holds as well
  };
  struct TRelease {
    void operator()(TItem& AItem) const { av_frame_free(&AItem.frame); }
  };
  void Queue(TItem&& AItem);

  TEncoder& encoder_;
  TScheduler& scheduler_;
  TBoundedQueue<TItem, TRelease> queue_;
};
