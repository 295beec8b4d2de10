// The scheduler of a run with nodes of the tests' own: the pause holds the stages but not the
// muxers, the first failure is kept and thrown to the worker while every node is aborted, the
// stages are finished before the muxers, and a scheduler that goes aborts what still runs.
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/engine/run/queue.h"
#include "media/engine/run/scheduler.h"
#include "stage_support.h"
#include "watchdog.h"

namespace {

using stagetest::kSettle;
using stagetest::TCounter;
using stagetest::TFakeRunControl;
using stagetest::TGate;

// What happened, in the order it happened, across the nodes' threads.
class TEvents {
public:
  void Add(const std::string& AWhat) {
    std::lock_guard lock(mutex_);
    events_.push_back(AWhat);
  }
  std::vector<std::string> All() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The place of AWhat among the events; -1 when it did not happen.
  int IndexOf(const std::string& AWhat) const {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < events_.size(); ++i)
      if (events_[i] == AWhat)
        return static_cast<int>(i);
    return -1;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

struct TNoRelease {
  void operator()(int&) const {}
};

// A node over a queue of numbers, built the way the run's stages are: each item is taken, held
// by the pause, handled unless the run was aborted, and marked handled.
class TFakeNode : public TSchedulerNode {
public:
  TFakeNode(std::string AName, TEvents& AEvents) : name_(std::move(AName)), events_(AEvents) {}

  // What handling an item does (on the node's thread); it may throw.
  std::function<void(int)> on_item;
  // Thrown when the node leaves after an abort (a node that fails because the run failed).
  std::string fail_when_aborted;

  bool Send(int AItem) { return queue_.Push(std::move(AItem)); }
  std::vector<int> Handled() const {
    std::lock_guard lock(mutex_);
    return handled_;
  }

  void Run(const std::function<void()>& AHold, const std::atomic<bool>& AAborted) override {
    struct TLeave {
      TFakeNode& node;
      ~TLeave() {
        node.events_.Add(node.name_ + " left");
        node.left.Add();
      }
    } leave{*this};
    int item = 0;
    while (queue_.Pop(item)) {
      AHold();
      if (!AAborted) {
        if (on_item)
          on_item(item);
        {
          std::lock_guard lock(mutex_);
          handled_.push_back(item);
        }
        handled.Add();
      }
      queue_.Handled();
    }
    if (AAborted && !fail_when_aborted.empty())
      throw std::runtime_error(fail_when_aborted);
  }
  void End() override {
    events_.Add(name_ + " ended");
    ends.Add();
    queue_.End();
  }
  void Abort() override {
    aborts.Add();
    queue_.Abort();
  }
  bool WaitHandled() override {
    waits.Add();
    return queue_.WaitHandled();
  }

  TCounter handled, left, ends, aborts, waits;

private:
  const std::string name_;
  TEvents& events_;
  TBoundedQueue<int, TNoRelease> queue_{8, 1};
  mutable std::mutex mutex_;
  std::vector<int> handled_;
};

// The message of what ADo throws; empty when it throws nothing.
std::string FailureOf(const std::function<void()>& ADo) {
  try {
    ADo();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

class Scheduler : public ::testing::Test {
protected:
  Watchdog watchdog_{std::chrono::seconds(120), "a scheduler test"};
  TEvents events_;
  TFakeRunControl control_;
};

TEST_F(Scheduler, PauseHoldsTheStagesButNotTheMuxers) {
  TFakeNode stage("stage", events_), muxer("muxer", events_);
  TScheduler scheduler(control_);
  scheduler.Start(stage, TScheduler::nkStage);
  scheduler.Start(muxer, TScheduler::nkMuxer);
  EXPECT_EQ(scheduler.StageCount(), 1);
  control_.Pause();
  ASSERT_TRUE(stage.Send(1));
  ASSERT_TRUE(muxer.Send(1));
  EXPECT_TRUE(control_.WaitHeld(1)) << "the stage was not held by the pause";
  EXPECT_TRUE(muxer.handled.WaitFor(1)) << "the pause held the muxer";
  EXPECT_EQ(control_.Held(), 1);
  EXPECT_EQ(stage.handled.Value(), 0);
  control_.Resume();
  EXPECT_TRUE(stage.handled.WaitFor(1));
  scheduler.FinishStages();
  scheduler.FinishMuxers();
  EXPECT_EQ(stage.Handled(), std::vector<int>{1});
  EXPECT_EQ(muxer.Handled(), std::vector<int>{1});
}

TEST_F(Scheduler, TheFirstFailureIsKeptAndEveryNodeAborted) {
  TFakeNode failing("failing", events_), other("other", events_), muxer("muxer", events_);
  failing.on_item = [](int) { throw std::runtime_error("first failure"); };
  // The other stage fails too, because of the abort: that failure comes later and is not the
  // run's.
  other.fail_when_aborted = "failure of the abort";
  TScheduler scheduler(control_);
  scheduler.Start(failing, TScheduler::nkStage);
  scheduler.Start(other, TScheduler::nkStage);
  scheduler.Start(muxer, TScheduler::nkMuxer);
  EXPECT_EQ(FailureOf([&] { scheduler.ThrowIfFailed(); }), "");
  ASSERT_TRUE(failing.Send(1));
  for (TFakeNode* node : {&failing, &other, &muxer}) {
    EXPECT_TRUE(node->aborts.WaitFor(1)) << "a node was not aborted by the failure";
    EXPECT_TRUE(node->left.WaitFor(1));
  }
  EXPECT_TRUE(scheduler.Aborted());
  EXPECT_EQ(FailureOf([&] { scheduler.ThrowIfFailed(); }), "first failure");
  scheduler.Fail(std::make_exception_ptr(std::runtime_error("a later failure")));
  EXPECT_EQ(FailureOf([&] { scheduler.ThrowIfFailed(); }), "first failure");
  EXPECT_EQ(FailureOf([&] { scheduler.CatchUp(true); }), "first failure");
  EXPECT_EQ(FailureOf([&] { scheduler.FinishStages(); }), "first failure");
  EXPECT_EQ(FailureOf([&] { scheduler.FinishMuxers(); }), "first failure");
  EXPECT_FALSE(other.Send(2)) << "an aborted node's queue took an item";
}

TEST_F(Scheduler, AWorkerWaitingForTheStagesGetsTheirFailure) {
  TFakeNode stage("stage", events_);
  TGate gate;
  stage.on_item = [&](int AItem) {
    if (AItem == 2) {
      EXPECT_TRUE(gate.Wait());
      throw std::runtime_error("frame 2 failed");
    }
  };
  TScheduler scheduler(control_);
  scheduler.Start(stage, TScheduler::nkStage);
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(stage.Send(i));
  // The failure comes while the worker waits in CatchUp.
  std::thread opener([&] {
    EXPECT_TRUE(stage.waits.WaitFor(1));
    std::this_thread::sleep_for(kSettle);
    gate.Open();
  });
  EXPECT_EQ(FailureOf([&] { scheduler.CatchUp(false); }), "frame 2 failed");
  opener.join();
  EXPECT_EQ(stage.Handled(), std::vector<int>{1});
  EXPECT_FALSE(stage.Send(4));
}

TEST_F(Scheduler, TheStagesAreFinishedBeforeTheMuxers) {
  TFakeNode stage("stage", events_), muxer("muxer", events_);
  stage.on_item = [&](int AItem) { ASSERT_TRUE(muxer.Send(AItem)); };  // an encoder's packets
  TScheduler scheduler(control_);
  scheduler.Start(stage, TScheduler::nkStage);
  scheduler.Start(muxer, TScheduler::nkMuxer);
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(stage.Send(i));
  scheduler.FinishStages();
  EXPECT_EQ(stage.handled.Value(), 20);
  EXPECT_EQ(stage.left.Value(), 1) << "FinishStages returned before the stage's thread left";
  EXPECT_EQ(muxer.ends.Value(), 0) << "the muxer was ended with the stages";
  EXPECT_EQ(muxer.left.Value(), 0);
  ASSERT_TRUE(muxer.Send(100));  // what the worker writes last
  scheduler.FinishMuxers();
  EXPECT_EQ(muxer.left.Value(), 1) << "FinishMuxers returned before the muxer's thread left";
  std::vector<int> want;
  for (int i = 0; i < 20; ++i)
    want.push_back(i);
  want.push_back(100);
  EXPECT_EQ(muxer.Handled(), want);
  EXPECT_LT(events_.IndexOf("stage left"), events_.IndexOf("muxer ended"));
  EXPECT_EQ(FailureOf([&] { scheduler.ThrowIfFailed(); }), "");
}

TEST_F(Scheduler, CatchingUpWithTheMuxersWaitsForWhatTheStagesWroteIntoThem) {
  TFakeNode stage("stage", events_), muxer("muxer", events_);
  TGate gate;
  stage.on_item = [&](int AItem) {
    EXPECT_TRUE(gate.Wait());
    ASSERT_TRUE(muxer.Send(AItem));
  };
  // A muxer slower than its stage.
  muxer.on_item = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
  TScheduler scheduler(control_);
  scheduler.Start(stage, TScheduler::nkStage);
  scheduler.Start(muxer, TScheduler::nkMuxer);
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(stage.Send(i));
  // The stage writes into the muxer only once the worker is waiting.
  std::thread opener([&] {
    EXPECT_TRUE(stage.waits.WaitFor(1));
    std::this_thread::sleep_for(kSettle);
    gate.Open();
  });
  scheduler.CatchUp(true);
  opener.join();
  EXPECT_EQ(muxer.Handled(), (std::vector<int>{0, 1, 2, 3, 4}));
  scheduler.FinishStages();
  scheduler.FinishMuxers();
}

TEST_F(Scheduler, GoingAwayAbortsTheNodesStillRunningEvenWhenPaused) {
  TFakeNode idle("idle", events_), held("held", events_), muxer("muxer", events_);
  {
    TScheduler scheduler(control_);
    scheduler.Start(idle, TScheduler::nkStage);
    scheduler.Start(held, TScheduler::nkStage);
    scheduler.Start(muxer, TScheduler::nkMuxer);
    control_.Pause();
    ASSERT_TRUE(held.Send(1));
    ASSERT_TRUE(control_.WaitHeld(1));
  }  // neither ended nor finished
  for (TFakeNode* node : {&idle, &held, &muxer}) {
    EXPECT_EQ(node->left.Value(), 1);
    EXPECT_GE(node->aborts.Value(), 1);
    EXPECT_EQ(node->ends.Value(), 0);
  }
  EXPECT_TRUE(held.Handled().empty()) << "an item was handled after the abort";
}

TEST_F(Scheduler, TearingDownIsNoFailureAndANodeStartedAfterItLeavesAtOnce) {
  TFakeNode first("first", events_), late("late", events_);
  TScheduler scheduler(control_);
  scheduler.Start(first, TScheduler::nkStage);
  scheduler.Fail(nullptr);
  EXPECT_TRUE(scheduler.Aborted());
  EXPECT_EQ(FailureOf([&] { scheduler.ThrowIfFailed(); }), "");
  EXPECT_TRUE(first.left.WaitFor(1));
  scheduler.Start(late, TScheduler::nkMuxer);
  EXPECT_TRUE(late.left.WaitFor(1)) << "a node started after the abort kept running";
  EXPECT_FALSE(late.Send(1));
}

}  // namespace
