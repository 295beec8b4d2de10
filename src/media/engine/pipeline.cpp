// The stages of a run: their queues, threads, the end and the abort.
#include "media/engine/pipeline.h"

#include <chrono>
#include <stdexcept>

#include "media/base/dispatcher.h"
#include "media/base/vector_state.h"

namespace {

// Waits on ACond until APred holds. On the main thread (with a dispatcher) it keeps servicing
// the main thread's pending calls, which a stage may be waiting for.
template <class Pred>
void WaitServicingUntil(std::unique_lock<std::mutex>& ALock, std::condition_variable& ACond,
                        Pred APred) {
  // Only a waiter on the serviced main thread needs the loop below; any other thread blocks in a
  // plain wait until notified.
  if (!OnServicedMainThread()) {
    ACond.wait(ALock, APred);
    return;
  }
  // The lock is dropped while pending main-thread calls run, so none of them runs under the
  // queue's mutex. The predicate is checked again after relocking because the state may have
  // changed meanwhile. The 2 ms timed wait bounds how long a newly posted call waits, since
  // posting one does not signal ACond.
  while (!APred()) {
    ALock.unlock();
    ProcessPendingMessages();
    ALock.lock();
    if (!APred())
      ACond.wait_for(ALock, std::chrono::milliseconds(2));
  }
}

}  // namespace

// ---- TStageQueue ---------------------------------------------------------------------------

TStageQueue::~TStageQueue() {
  // Items never popped still own their frames. End items hold a null frame, which av_frame_free
  // accepts.
  for (TStageItem& item : items_)
    av_frame_free(&item.frame);
}

// Waits only while the queue is full and not aborted; room_waiter_ tells Pop that a notify is
// needed. After an abort the frame is freed here, so the caller never keeps one it handed over.
bool TStageQueue::Push(TStageItem& AItem) {
  std::unique_lock lock(mutex_);
  if (!aborted_ && items_.size() >= capacity_) {
    room_waiter_ = true;
    WaitServicingUntil(lock, room_cond_, [this] { return aborted_ || items_.size() < capacity_; });
    room_waiter_ = false;
  }
  if (aborted_) {
    av_frame_free(&AItem.frame);
    return false;
  }
  // The item is copied and the caller's pointer cleared, so the frame's ownership passes to the
  // queue. queued_ counts every accepted item for WaitHandled.
  items_.push_back(AItem);
  AItem.frame = nullptr;
  ++queued_;
  if (items_waiter_)
    items_cond_.notify_one();
  return true;
}

// After End, items already queued are still returned until the queue is empty. After Abort they
// are left for the destructor to free.
bool TStageQueue::Pop(TStageItem& AItem) {
  std::unique_lock lock(mutex_);
  if (!aborted_ && !ended_ && items_.empty()) {
    items_waiter_ = true;
    items_cond_.wait(lock, [this] { return aborted_ || ended_ || !items_.empty(); });
    items_waiter_ = false;
  }
  if (aborted_ || items_.empty())
    return false;
  AItem = items_.front();
  items_.pop_front();
  // The waiting worker is woken only once the queue has drained to half. With kAudioQueue 24 that
  // is 12 items or fewer; with kVideoQueue 3, 3/2 is 1, so 1 or fewer.
  if (room_waiter_ && items_.size() <= capacity_ / 2)
    room_cond_.notify_one();
  return true;
}

// Called after an item is processed, so handled_ == queued_ means every pushed item has been fully
// handled, not merely taken.
void TStageQueue::Handled() {
  std::lock_guard lock(mutex_);
  ++handled_;
  if (handled_waiter_ && handled_ == queued_)
    handled_cond_.notify_one();
}

void TStageQueue::End() {
  std::lock_guard lock(mutex_);
  // All waiters are woken regardless of items_waiter_, since a waiting stage must see ended_ to
  // leave its loop.
  ended_ = true;
  items_cond_.notify_all();
}

void TStageQueue::Abort() {
  std::lock_guard lock(mutex_);
  aborted_ = true;
  room_cond_.notify_all();
  items_cond_.notify_all();
  handled_cond_.notify_all();
}

bool TStageQueue::WaitHandled() {
  std::unique_lock lock(mutex_);
  // Returns false on abort even when every item was handled, so the caller treats the run as
  // failed.
  if (!aborted_ && handled_ != queued_) {
    handled_waiter_ = true;
    WaitServicingUntil(lock, handled_cond_, [this] { return aborted_ || handled_ == queued_; });
    handled_waiter_ = false;
  }
  return !aborted_;
}

// ---- TPipeline -----------------------------------------------------------------------------

namespace {

// Stream copies and streams other than audio and video get no stage.
bool NeedsStage(const TAVOutputStream& AOst) {
  const AVMediaType type = AOst.desc->type;
  return AOst.encoding_needed && (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO);
}

}  // namespace

// Streams sharing a desc are counted once. For example, ost0 video with desc A, ost1 audio with
// desc B and ost2 video with desc A give 2.
int TPipeline::StageCount(const std::vector<std::unique_ptr<TAVOutputStream>>& AOstTable) {
  int count = 0;
  for (size_t n = 0; n < AOstTable.size(); ++n) {
    bool shared = false;  // join mode: the segments' streams share an encoder
    for (size_t m = 0; m < n; ++m)
      shared = shared || AOstTable[m]->desc == AOstTable[n]->desc;
    count += NeedsStage(*AOstTable[n]) && !shared;
  }
  return count;
}

TPipeline::TPipeline(TEngineMedia& AMedia)
    : media_(AMedia), set_priority_(AMedia.Threaded()), priority_(AMedia.RunPriority()) {
  try {
    for (auto& ost : media_.ost_table) {
      // StageOf skips a stream whose encoder already has a stage, as in join mode.
      if (!NeedsStage(*ost) || StageOf(*ost))
        continue;
      const AVMediaType type = ost->desc->type;
      auto stage = std::make_unique<TStage>();
      stage->desc = ost->desc;
      stage->queue =
          std::make_unique<TStageQueue>(type == AVMEDIA_TYPE_VIDEO ? kVideoQueue : kAudioQueue);
      TStage* raw = stage.get();
      // The stage is in stages_ before its thread starts, so Fail and Join reach it even if a
      // later step throws. The raw pointer stays valid because the unique_ptr owns the stage.
      stages_.push_back(std::move(stage));
      raw->thread = std::thread([this, raw] { RunStage(*raw); });
    }
  } catch (...) {
    // If thread creation throws, the queues are aborted and the threads already started are waited
    // for before rethrowing.
    Fail(nullptr);
    Join();
    throw;
  }
}

TPipeline::~TPipeline() {
  // After a successful Finish this only aborts already-ended queues, and Join finds no joinable
  // thread.
  Fail(nullptr);
  Join();
}

TPipeline::TStage* TPipeline::StageOf(const TAVOutputStream& AOst) const {
  for (const auto& stage : stages_)
    if (stage->desc == AOst.desc)
      return stage.get();
  return nullptr;
}

void TPipeline::Queue(TStage& AStage, TStageItem& AItem) {
  // Push fails only after an abort. A stage's stored failure is rethrown first; otherwise the
  // abort came without one.
  if (!AStage.queue->Push(AItem)) {
    ThrowIfFailed();
    throw std::runtime_error("The conversion's stages ended early");
  }
}

void TPipeline::Send(TAVOutputStream& AOst, const AVFrame* AFrame, const TFrameTimes& ATimes) {
  TStage* stage = StageOf(AOst);
  if (!stage)
    return;
  TStageItem item;
  item.ost = &AOst;
  item.times = ATimes;
  // The clone is a new reference, so the caller keeps AFrame and the stage frees its own.
  item.frame = av_frame_clone(AFrame);
  if (!item.frame)
    throw std::runtime_error("Out of memory");
  Queue(*stage, item);
}

void TPipeline::SendEnd(TAVOutputStream& AOst, const TFrameTimes& ATimes, bool ADrainEncoder) {
  TStage* stage = StageOf(AOst);
  if (!stage)
    return;
  TStageItem item;
  item.ost = &AOst;
  item.times = ATimes;
  // An item with a null frame is the end marker that RunStage passes to EncodeEnd.
  item.drain_encoder = ADrainEncoder;
  Queue(*stage, item);
}

void TPipeline::CatchUp() {
  for (auto& stage : stages_)
    if (!stage->queue->WaitHandled())
      break;
  ThrowIfFailed();
}

void TPipeline::Finish() {
  // CatchUp runs first so a stage failure is thrown before the stages are ended. End then lets
  // each Pop return false once its queue is empty.
  CatchUp();
  for (auto& stage : stages_)
    stage->queue->End();
  Join();
  ThrowIfFailed();
}

void TPipeline::ThrowIfFailed() {
  std::exception_ptr failure;
  {
    std::lock_guard lock(failure_mutex_);
    // The failure is copied under the lock and rethrown outside it.
    failure = failure_;
  }
  if (failure)
    std::rethrow_exception(failure);
}

void TPipeline::Fail(std::exception_ptr AFailure) {
  {
    std::lock_guard lock(failure_mutex_);
    // Only the first real failure is kept; a null AFailure just aborts.
    if (AFailure && !failure_)
      failure_ = AFailure;
  }
  // aborted_ is set before the queues are aborted, so a stage holding an item it already popped
  // skips encoding it.
  aborted_ = true;
  for (auto& stage : stages_)
    stage->queue->Abort();
  // Stages blocked in WaitWhilePaused are woken so they can see the abort.
  media_.WakePauseWaiters();
}

void TPipeline::Join() {
  {
    // A stage may be waiting for the main thread, which may be this one.
    std::unique_lock lock(finish_mutex_);
    // A plain thread.join could block the main thread while a stage waits on it, so the finished
    // flags are awaited while servicing; the joins below then return promptly.
    WaitServicingUntil(lock, finish_cond_, [this] {
      for (const auto& stage : stages_)
        if (stage->thread.joinable() && !stage->finished)
          return false;
      return true;
    });
  }
  for (auto& stage : stages_)
    if (stage->thread.joinable())
      stage->thread.join();
}

// On the stage's own thread.
void TPipeline::RunStage(TStage& AStage) {
  ClearUpperVectorState();
  if (set_priority_)
    SetCurrentThreadPriority(priority_);
  TStageItem item;
  while (AStage.queue->Pop(item)) {
    // aborted_ is passed so an abort ends the pause. An item popped during an abort is skipped but
    // still freed and counted as handled.
    media_.WaitWhilePaused(aborted_);
    try {
      if (!aborted_) {
        if (item.frame)
          media_.EncodeFrame(*item.ost, item.frame, item.times);
        else
          media_.EncodeEnd(*item.ost, item.times, item.drain_encoder);
      }
    } catch (...) {
      // On failure the item is not marked handled. Fail aborts every queue, so WaitHandled returns
      // false instead of waiting for it.
      av_frame_free(&item.frame);
      Fail(std::current_exception());
      break;
    }
    av_frame_free(&item.frame);
    AStage.queue->Handled();
  }
  {
    std::lock_guard lock(finish_mutex_);
    // finished is set under finish_mutex_ so Join's predicate cannot miss it between its check and
    // its wait.
    AStage.finished = true;
  }
  finish_cond_.notify_all();
}
