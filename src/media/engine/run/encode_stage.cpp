/*
 * Carries frames from the worker to one encoder's thread. Send clones a frame into an item and
 * SendEnd queues a frameless item; both block on a bounded queue (3 pictures, waking the stage at
 * each, or 24 sound blocks, waking at 12). Run, on the stage's thread, pops each item, waits on
 * the scheduler's hold, hands the frame to its route's picture or sound filter or ends the route,
 * and then marks it handled.
 */
#include "media/engine/run/encode_stage.h"

#include <stdexcept>

#include "media/engine/run/run_graph.h"

TEncodeStage::TEncodeStage(TEncoder& AEncoder, TScheduler& AScheduler)
    : encoder_(AEncoder),
      scheduler_(AScheduler),
      queue_(AEncoder.Type() == AVMEDIA_TYPE_VIDEO ? kVideoQueue : kAudioQueue,
             AEncoder.Type() == AVMEDIA_TYPE_VIDEO ? 1 : kAudioWakeAt) {}

void TEncodeStage::Queue(TItem&& AItem) {
  // Push fails once the queue has ended or been aborted; the failure a node ended with is thrown
  // first, else a generic one.
  if (!queue_.Push(std::move(AItem))) {
    scheduler_.ThrowIfFailed();
    throw std::runtime_error("The conversion's stages ended early");
  }
}

void TEncodeStage::Send(TRoute& ARoute, const AVFrame* AFrame, const TFrameTimes& ATimes) {
  TItem item;
  item.route = &ARoute;
  item.times = ATimes;
  // A new reference: the caller keeps its own frame.
  item.frame = av_frame_clone(AFrame);
  if (!item.frame)
    throw std::runtime_error("Out of memory");
  Queue(std::move(item));
}

void TEncodeStage::SendEnd(TRoute& ARoute, const TFrameTimes& ATimes, bool ADrainEncoder) {
  TItem item;
  item.route = &ARoute;
  item.times = ATimes;
  item.drain_encoder = ADrainEncoder;
  Queue(std::move(item));
}

// On the stage's own thread.
void TEncodeStage::Run(const std::function<void()>& AHold, const std::atomic<bool>& AAborted) {
  TItem item;
  while (queue_.Pop(item)) {
    // Frees the item's frame at the end of each pass, after an abort or a throw as well;
    // av_frame_free leaves the pointer null for the next Pop.
    struct TFree {
      AVFrame*& frame;
      ~TFree() { av_frame_free(&frame); }
    } free_frame{item.frame};
    // The abort is checked after the hold, so an abort during the wait skips the item.
    AHold();
    if (!AAborted) {
      TRoute& route = *item.route;
      if (item.frame) {
        if (route.video)
          route.video->Send(item.frame, item.times);
        else if (route.audio)
          route.audio->Send(item.frame, item.times);
      } else {
        // An end reaches a picture route's filter only; a sound route is not told here.
        if (route.video)
          route.video->End(item.times);
        if (item.drain_encoder)
          encoder_.Drain();
      }
    }
    // Marked for every item, skipped ones too, so WaitHandled can return.
    queue_.Handled();
  }
}
