/*
 * Runs each registered node on a thread of its own and keeps, under separate mutexes, the node
 * list, the first failure and each node's finished flag. Fail sets the shared abort flag and
 * aborts every node. CatchUp, Finish and Join copy the node list under its lock and then wait
 * outside it. A node is always added to the list before its thread starts, so an abort in between
 * still reaches it.
 */
#include "media/engine/run/scheduler.h"

#include <stdexcept>
#include <system_error>

#include "media/base/vector_state.h"
#include "media/engine/run/queue.h"

TScheduler::TScheduler(TRunControl& AControl) : control_(AControl) {}

// Fail with a null pointer aborts every node without recording a failure; Join with AAll set then
// waits for the threads of both kinds.
TScheduler::~TScheduler() {
  Fail(nullptr);
  Join(nkStage, true);
}

void TScheduler::Start(TSchedulerNode& ANode, TNodeKind AKind) {
  auto node = std::make_unique<TNode>();
  node->node = &ANode;
  node->kind = AKind;
  TNode* raw = node.get();
  {
    std::lock_guard lock(nodes_mutex_);
    nodes_.push_back(std::move(node));
  }
  // A node started after an abort is aborted before its thread runs, so its Run leaves at once.
  if (aborted_)
    ANode.Abort();
  try {
    // The lambda's raw pointer stays valid because the node is owned by a unique_ptr in nodes_,
    // which only the scheduler's destruction frees.
    raw->thread = std::thread([this, raw] { RunNode(*raw); });
  } catch (const std::system_error&) {
    {
      std::lock_guard lock(finish_mutex_);
      // Marked finished, with no joinable thread, so Join neither waits for it nor joins it.
      raw->finished = true;
    }
    Fail(nullptr);
    throw std::runtime_error("Cannot start the conversion's threads");
  }
}

int TScheduler::StageCount() const {
  std::lock_guard lock(nodes_mutex_);
  int count = 0;
  for (const auto& node : nodes_)
    count += node->kind == nkStage;
  return count;
}

// On the node's own thread.
void TScheduler::RunNode(TNode& ANode) {
  ClearUpperVectorState();
  if (control_.Threaded())
    SetCurrentThreadPriority(control_.Priority());
  // Only stages get the pause wait; aborted_ is passed so that an abort ends that wait. Muxers get
  // a hold that does nothing.
  const std::function<void()> hold =
      ANode.kind == nkStage ? std::function<void()>([this] { control_.WaitWhilePaused(aborted_); })
                            : std::function<void()>([] {});
  try {
    ANode.node->Run(hold, aborted_);
  } catch (...) {
    // Fail keeps only the first failure and aborts every other node, so one failing node stops the
    // whole run.
    Fail(std::current_exception());
  }
  {
    // The flag is set under finish_mutex_ before the notify, so Join's predicate cannot miss the
    // change.
    std::lock_guard lock(finish_mutex_);
    ANode.finished = true;
  }
  finish_cond_.notify_all();
}

void TScheduler::CatchUp(bool AMuxers) {
  std::vector<TSchedulerNode*> nodes;
  {
    std::lock_guard lock(nodes_mutex_);
    for (const auto& node : nodes_)
      if (node->kind == nkStage)
        nodes.push_back(node->node);
    // The stages write into the muxers: theirs are waited for after the stages'.
    if (AMuxers)
      for (const auto& node : nodes_)
        if (node->kind == nkMuxer)
          nodes.push_back(node->node);
  }
  // Stops at the first node that reports an abort. ThrowIfFailed then throws the kept failure;
  // after an abort with no failure, such as a teardown, nothing is thrown.
  for (TSchedulerNode* node : nodes)
    if (!node->WaitHandled())
      break;
  ThrowIfFailed();
}

void TScheduler::FinishStages() {
  // Waiting for the stages first lets them pass their last packets on before End is called on
  // them.
  CatchUp(false);
  Finish(nkStage);
}

void TScheduler::FinishMuxers() { Finish(nkMuxer); }

void TScheduler::Finish(TNodeKind AKind) {
  {
    std::lock_guard lock(nodes_mutex_);
    for (const auto& node : nodes_)
      if (node->kind == AKind)
        node->node->End();
  }
  Join(AKind, false);
  ThrowIfFailed();
}

void TScheduler::ThrowIfFailed() {
  std::exception_ptr failure;
  {
    std::lock_guard lock(failure_mutex_);
    // The pointer is copied under the lock and rethrown outside it, so the lock is never held
    // while the exception propagates.
    failure = failure_;
  }
  if (failure)
    std::rethrow_exception(failure);
}

void TScheduler::Fail(std::exception_ptr AFailure) {
  {
    std::lock_guard lock(failure_mutex_);
    if (AFailure && !failure_)
      failure_ = AFailure;
  }
  // Set before the nodes are aborted, so Start aborts any node added after this point.
  aborted_ = true;
  {
    std::lock_guard lock(nodes_mutex_);
    for (const auto& node : nodes_)
      node->node->Abort();
  }
  // Wakes the stages that are held in their pause wait, so they can see the abort.
  control_.WakePauseWaiters();
}

void TScheduler::Join(TNodeKind AKind, bool AAll) {
  auto mine = [&](const TNode& ANode) { return AAll || ANode.kind == AKind; };
  std::vector<TNode*> nodes;
  {
    std::lock_guard lock(nodes_mutex_);
    for (const auto& node : nodes_)
      if (mine(*node))
        nodes.push_back(node.get());
  }
  {
    // A node may be waiting for the main thread, which may be this one.
    std::unique_lock lock(finish_mutex_);
    // A node that never got a thread is not joinable and is skipped, so the wait cannot hang on
    // it.
    WaitServicingUntil(lock, finish_cond_, [&] {
      for (const TNode* node : nodes)
        if (node->thread.joinable() && !node->finished)
          return false;
      return true;
    });
  }
  // Joined only after every thread has left Run, so no join blocks the thread that Join keeps
  // servicing.
  for (TNode* node : nodes)
    if (node->thread.joinable())
      node->thread.join();
}
