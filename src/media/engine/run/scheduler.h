// The scheduler of a run: it owns the threads of the run's nodes (a stage for every encoder, a
// muxer for every output) and their queues, and keeps their end, abort and first failure. The
// worker (or, without one, the caller of the run) reads, decodes and copies, and hands its
// frames and packets to the nodes through their queues; the nodes never talk to each other but
// through queues, and never wait for the worker.
//
// Threads: the worker starts the nodes, sends, waits and finishes; each node runs on a thread
// of its own. A wait of the worker on the main thread keeps servicing it, so a node that raises
// an event there can finish. Pause holds the stages before their next frame (a muxer takes what
// it is given); a stop lets them handle what is queued, so the encoders are drained and the
// outputs completed. The first failure of a node aborts every queue and wait, and the worker
// throws it at its next look (ThrowIfFailed, and every send and wait).
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/engine/run/run_control.h"

// One node of the scheduler: a thread's work over a queue of its own.
class TSchedulerNode {
public:
  virtual ~TSchedulerNode() = default;
  // The node's thread: takes its queue's items until the end (or the abort) and handles them,
  // calling AHold before each one (the pause). Throws what failed.
  virtual void Run(const std::function<void()>& AHold, const std::atomic<bool>& AAborted) = 0;
  // Nothing more comes: the thread leaves once it has handled what is queued.
  virtual void End() = 0;
  // Every wait of the queue ends; the thread leaves.
  virtual void Abort() = 0;
  // Waits until everything queued so far has been handled; false when aborted.
  virtual bool WaitHandled() = 0;
};

class TScheduler {
public:
  explicit TScheduler(TRunControl& AControl);
  // Aborts the nodes that still run and waits for them.
  ~TScheduler();
  TScheduler(const TScheduler&) = delete;
  TScheduler& operator=(const TScheduler&) = delete;

  enum TNodeKind {
    nkStage,  // an encoder's stage: paused with the run, finished first
    nkMuxer   // an output's muxer: finished once the stages and the worker wrote their last
  };
  // Starts ANode's thread (at the run's priority when the run has a worker). Throws when the
  // thread cannot be started (the nodes started so far are aborted).
  void Start(TSchedulerNode& ANode, TNodeKind AKind);

  // Worker: waits until the stages (and with AMuxers the muxers as well) have handled
  // everything sent so far. Throws the first failure.
  void CatchUp(bool AMuxers);
  // Worker: lets the stages handle everything sent, ends them and waits for them. Throws the
  // first failure.
  void FinishStages();
  // Worker, after FinishStages: the same for the muxers.
  void FinishMuxers();
  // Throws the failure a node ended with, if one did.
  void ThrowIfFailed();
  // A node failed (or, with a null AFailure, the run is torn down): the first failure is kept
  // and every queue and wait is aborted.
  void Fail(std::exception_ptr AFailure);
  bool Aborted() const { return aborted_; }

  // The stage threads of a run: one for each encoder of an audio or video stream.
  int StageCount() const;

private:
  struct TNode {
    TSchedulerNode* node = nullptr;
    TNodeKind kind = nkStage;
    std::thread thread;
    bool finished = false;  // under finish_mutex_: its thread has left Run
  };
  void RunNode(TNode& ANode);
  // Ends the nodes of AKind and waits for their threads.
  void Finish(TNodeKind AKind);
  void Join(TNodeKind AKind, bool AAll);

  TRunControl& control_;
  mutable std::mutex nodes_mutex_;  // protects the list of nodes (not the nodes)
  std::vector<std::unique_ptr<TNode>> nodes_;
  std::atomic<bool> aborted_{false};
  std::mutex failure_mutex_;  // protects failure_
  std::exception_ptr failure_;
  std::mutex finish_mutex_;  // protects every node's finished flag
  std::condition_variable finish_cond_;
};
