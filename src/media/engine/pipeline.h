// The stages of a run. The worker reads, decodes and runs the hooks; every encoded audio or
// video stream (every encoder: in join mode the segments' streams share theirs) has a stage
// thread of its own that takes the worker's frames from a bounded queue and filters,
// synchronises, encodes and writes them. So a task keeps several cores busy even with codecs
// that thread poorly, and one slow encoder does not hold up the others.
//
// Threads: the worker (or, without one, the caller of StartConvert) makes the pipeline, sends
// and waits; each stage runs on its own thread. A wait of the worker on the main thread keeps
// servicing it, so a stage that raises an event there can finish. Pause holds the stages
// before their next frame; a stop lets them handle what is queued (a video frame is then
// dropped), so the encoders are drained and the trailers written.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/engine/media.h"

// One thing for a stage: a frame of an output stream, or the end of that stream's source.
struct TStageItem {
  TAVOutputStream* ost = nullptr;
  AVFrame* frame = nullptr;  // owned; null for the end of the source
  TFrameTimes times;
  bool drain_encoder = false;  // the end: the encoder gives what it holds as well
};

// A bounded queue between the worker and one stage, with an end and an abort.
class TStageQueue {
public:
  explicit TStageQueue(size_t ACapacity) : capacity_(ACapacity) {}
  ~TStageQueue();  // frees the frames of items never taken
  TStageQueue(const TStageQueue&) = delete;
  TStageQueue& operator=(const TStageQueue&) = delete;

  // Worker: waits for room, then queues AItem, taking its frame. False when aborted (the
  // frame is freed then).
  bool Push(TStageItem& AItem);
  // Stage: waits for an item. False when aborted, or after the end once every item was taken.
  bool Pop(TStageItem& AItem);
  // Stage: the item taken last has been handled.
  void Handled();
  // Worker: nothing more comes.
  void End();
  // Any thread: every wait ends; Push, Pop and WaitHandled give false from now on.
  void Abort();
  // Worker: waits until every item queued so far has been handled. False when aborted.
  bool WaitHandled();

private:
  std::mutex mutex_;  // protects everything below
  // Each side is woken only when it waits for what happened; a worker waiting for room is
  // woken once the stage has taken half of the queue, so a full queue does not cost two
  // thread switches a frame.
  std::condition_variable room_cond_;     // the worker waits for room
  std::condition_variable items_cond_;    // the stage waits for an item or the end
  std::condition_variable handled_cond_;  // the worker waits for every item to be handled
  bool room_waiter_ = false;
  bool items_waiter_ = false;
  bool handled_waiter_ = false;
  std::deque<TStageItem> items_;
  const size_t capacity_;
  uint64_t queued_ = 0;
  uint64_t handled_ = 0;
  bool ended_ = false;
  bool aborted_ = false;
};

class TPipeline {
public:
  // Starts a stage for every encoded audio or video stream of AMedia's run tables.
  explicit TPipeline(TEngineMedia& AMedia);
  // Aborts the stages that still run and waits for them.
  ~TPipeline();
  TPipeline(const TPipeline&) = delete;
  TPipeline& operator=(const TPipeline&) = delete;

  // The stages a pipeline over AOstTable has: one for each encoder of an audio or video
  // stream.
  static int StageCount(const std::vector<std::unique_ptr<TAVOutputStream>>& AOstTable);
  // Whether AOst has a stage (encoded audio and video streams do).
  bool Handles(const TAVOutputStream& AOst) const { return StageOf(AOst) != nullptr; }
  // Worker: hands AOst's stage a new reference to AFrame. Throws the failure a stage ended
  // with.
  void Send(TAVOutputStream& AOst, const AVFrame* AFrame, const TFrameTimes& ATimes);
  // Worker: the end of AOst's source (its filter graph gives what it holds, and with
  // ADrainEncoder its encoder).
  void SendEnd(TAVOutputStream& AOst, const TFrameTimes& ATimes, bool ADrainEncoder);
  // Worker: waits until the stages have handled everything sent so far.
  void CatchUp();
  // Worker: lets the stages handle everything sent, ends them and waits for them.
  void Finish();
  // Worker: throws the failure a stage ended with, if one did.
  void ThrowIfFailed();

  // Frames a stage's queue holds at most.
  static constexpr size_t kVideoQueue = 3;
  static constexpr size_t kAudioQueue = 24;

private:
  struct TStage {
    const TOutputStreamDesc* desc = nullptr;
    std::unique_ptr<TStageQueue> queue;
    std::thread thread;
    bool finished = false;  // under finish_mutex_: its thread has left RunStage
  };
  TStage* StageOf(const TAVOutputStream& AOst) const;
  void Queue(TStage& AStage, TStageItem& AItem);
  void RunStage(TStage& AStage);
  // A stage failed: the first failure is kept and every stage and wait is aborted.
  void Fail(std::exception_ptr AFailure);
  void Join();

  TEngineMedia& media_;
  const bool set_priority_;
  const TThreadPriority priority_;
  std::vector<std::unique_ptr<TStage>> stages_;
  std::atomic<bool> aborted_{false};
  std::mutex failure_mutex_;  // protects failure_
  std::exception_ptr failure_;
  std::mutex finish_mutex_;  // protects every stage's finished flag
  std::condition_variable finish_cond_;
};
