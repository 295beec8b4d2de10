/*
 * Implements the player's thread signals and queues. The manual-reset event pairs a flag with a
 * condition variable, and WaitPumping polls a predicate while letting main-thread messages run.
 * The packet queue carries packets from Put, PutFlush and PutEmpty to Get in order. Each put adds
 * to the count and byte total under the mutex and wakes one getter, and Get subtracts the same
 * amounts. Abort makes every Get return -1 until Init clears it. Play events sit in a ten-slot
 * ring that merges consecutive events of the same kind, and its event stays set while the ring
 * holds anything.
 */
#include "media/player/sync.h"

#include <chrono>
#include <thread>

extern "C" {
#include <libavcodec/packet.h>
}

#include "media/base/dispatcher.h"

void TManualEvent::Set() {
  std::lock_guard lock(mutex_);
  set_ = true;
  // Every waiter wakes, and the flag stays set until Reset, so later WaitFor calls return at once.
  cond_.notify_all();
}

void TManualEvent::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool TManualEvent::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool TManualEvent::WaitFor(int AMilliseconds) {
  std::unique_lock lock(mutex_);
  // The predicate absorbs spurious wakeups and is checked again at timeout, so a Set that races
  // the timeout still yields true.
  return cond_.wait_for(lock, std::chrono::milliseconds(AMilliseconds), [this] { return set_; });
}

bool WaitPumping(const std::function<bool()>& APred, int AStepMs, int ATimeoutMs) {
  // Messages are pumped only when the caller is the main thread and a dispatcher exists.
  const bool main = IsMainThread() && MainThreadDispatcher();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  for (;;) {
    // The predicate is checked before the deadline, so a zero timeout still evaluates it once.
    if (APred())
      return true;
    if (ATimeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline)
      return false;
    if (main)
      ProcessPendingMessages();
    // For example, AStepMs 10 with ATimeoutMs 100 gives about ten polls before false is returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(AStepMs));
  }
}

// ---- packet queue ----

TPacketQueue::~TPacketQueue() { Flush(); }

void TPacketQueue::Release(TQueuedPacket& APacket) {
  av_packet_free(&APacket.pkt);
  APacket.flush = false;
}

void TPacketQueue::Init() {
  Flush();
  abort_request_ = false;
}

bool TPacketQueue::Put(AVPacket* APacket) {
  AVPacket* copy = av_packet_alloc();
  // On failure the caller's reference is dropped too, so APacket is consumed either way.
  if (!copy) {
    av_packet_unref(APacket);
    return false;
  }
  av_packet_move_ref(copy, APacket);
  std::lock_guard lock(mutex);
  packets.push_back(TQueuedPacket{copy, false});
  nb_packets_ += 1;
  // A 1000-byte packet adds 1072 to size_, and Get subtracts the same 1072.
  size_ += copy->size + kPacketNodeSize;
  cond.notify_one();
  return true;
}

void TPacketQueue::PutFlush() {
  std::lock_guard lock(mutex);
  packets.push_back(TQueuedPacket{nullptr, true});
  nb_packets_ += 1;
  size_ += kPacketNodeSize;
  cond.notify_one();
}

bool TPacketQueue::PutEmpty(int AStreamIndex) {
  AVPacket* empty = av_packet_alloc();
  if (!empty)
    return false;
  // The packet keeps null data and size 0, which is how the video decoder recognises end of input.
  empty->stream_index = AStreamIndex;
  std::lock_guard lock(mutex);
  packets.push_back(TQueuedPacket{empty, false});
  nb_packets_ += 1;
  size_ += kPacketNodeSize;
  cond.notify_one();
  return true;
}

int TPacketQueue::Get(TQueuedPacket& APacket, bool ABlock) {
  std::unique_lock lock(mutex);
  for (;;) {
    // Abort is checked first, so an aborted queue returns -1 even when packets remain; they stay
    // until Flush.
    if (abort_request_)
      return -1;
    if (!packets.empty()) {
      APacket = packets.front();
      packets.pop_front();
      nb_packets_ -= 1;
      // The flush mark has no pkt and gives back only the node size, mirroring PutFlush.
      size_ -= (APacket.pkt ? APacket.pkt->size : 0) + kPacketNodeSize;
      return 1;
    }
    if (!ABlock)
      return 0;
    // There is no predicate, so the loop rechecks abort and emptiness after every wakeup, spurious
    // ones included.
    cond.wait(lock);
  }
}

void TPacketQueue::Flush() {
  std::lock_guard lock(mutex);
  for (TQueuedPacket& p : packets)
    Release(p);
  packets.clear();
  // Flush leaves abort_request_ as it is; only Init clears it.
  nb_packets_ = 0;
  size_ = 0;
}

void TPacketQueue::Abort() {
  std::lock_guard lock(mutex);
  abort_request_ = true;
  cond.notify_all();
}

// ---- display events ----

void TDisplayEventQueue::Push(const TDisplayEvent& AEvent) {
  std::lock_guard lock(mutex_);
  events_.push_back(AEvent);
  cond_.notify_one();
}

bool TDisplayEventQueue::WaitPop(TDisplayEvent& AEvent, int AMilliseconds) {
  std::unique_lock lock(mutex_);
  if (!cond_.wait_for(lock, std::chrono::milliseconds(AMilliseconds),
                      [this] { return !events_.empty(); }))
    return false;
  AEvent = events_.front();
  events_.pop_front();
  return true;
}

// ---- play events ----

void TPlayEventQueue::Push(int AKind, int64_t AValue) {
  std::lock_guard lock(Lock);
  // Adding kSlots keeps the index non-negative: with Header 0 and Count 0 it is (0 - 1 + 10) % 10
  // = 9.
  int last = (Header + Count - 1 + kSlots) % kSlots;
  // Position pushes of 1 s, 2 s and 3 s in a row leave a single slot holding 3 s.
  if (Count == 0 || Events[last].Kind != AKind) {
    if (Count == kSlots) {  // drop the oldest
      Header = (Header + 1) % kSlots;
      --Count;
    }
    ++Count;
    last = (Header + Count - 1) % kSlots;
    Events[last].Kind = AKind;
  }
  Events[last].Value = AValue;
  Event.Set();
}

TPlayEventSlot TPlayEventQueue::Take() {
  std::lock_guard lock(Lock);
  if (Count == 0)
    return TPlayEventSlot{};
  TPlayEventSlot slot = Events[Header];
  Header = (Header + 1) % kSlots;
  // The reset happens under Lock, as Push's Set does, so the event cannot end up clear while a
  // slot is filled.
  if (--Count == 0)
    Event.Reset();
  return slot;
}
