// The bounded queue between a run's threads: its capacity holds a producer back until the
// consumer has taken half, the end comes after the last item, the abort ends every wait, a
// producer can wait for everything to be handled, items never taken are released, and items
// below the consumer's batch still reach it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/engine/run/queue.h"
#include "stage_support.h"
#include "watchdog.h"

namespace {

using stagetest::kSettle;
using stagetest::TCounter;

std::atomic<int> g_released{0};

using TItem = std::unique_ptr<int>;
struct TRelease {
  void operator()(TItem& AItem) const {
    if (AItem) {
      ++g_released;
      AItem.reset();
    }
  }
};
using TQueue = TBoundedQueue<TItem, TRelease>;

TItem Item(int AValue) { return std::make_unique<int>(AValue); }

// The values Pop gives until it gives false.
std::vector<int> Drain(TQueue& AQueue) {
  std::vector<int> out;
  TItem item;
  while (AQueue.Pop(item)) {
    out.push_back(*item);
    AQueue.Handled();
  }
  return out;
}

class BoundedQueue : public ::testing::Test {
protected:
  void SetUp() override { g_released = 0; }
  // A deadlock fails the program instead of hanging it.
  Watchdog watchdog_{std::chrono::seconds(120), "a queue test"};
};

TEST_F(BoundedQueue, GivesItsItemsInOrderAndEndsAfterTheLast) {
  TQueue queue(4, 1);
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(queue.Push(Item(i)));
  queue.End();
  EXPECT_EQ(Drain(queue), (std::vector<int>{1, 2, 3}));
  TItem item;
  EXPECT_FALSE(queue.Pop(item));  // and stays ended
  EXPECT_FALSE(item);
  EXPECT_TRUE(queue.WaitHandled());
  EXPECT_EQ(g_released, 0);  // the consumer took every item
}

TEST_F(BoundedQueue, AProducerWaitsForRoomUntilTheConsumerHasTakenHalf) {
  TQueue queue(4, 1);
  for (int i = 1; i <= 4; ++i)
    ASSERT_TRUE(queue.Push(Item(i)));
  TCounter pushed;
  std::thread producer([&] {
    EXPECT_TRUE(queue.Push(Item(5)));
    pushed.Add();
  });
  EXPECT_FALSE(pushed.WaitFor(1, kSettle)) << "a full queue took a fifth item";
  TItem item;
  ASSERT_TRUE(queue.Pop(item));
  ASSERT_TRUE(queue.Pop(item));  // two left: half of the capacity
  EXPECT_TRUE(pushed.WaitFor(1)) << "the producer was not woken once half the queue was taken";
  producer.join();
  queue.End();
  EXPECT_EQ(Drain(queue), (std::vector<int>{3, 4, 5}));
}

TEST_F(BoundedQueue, EndWakesAWaitingConsumerAfterTheItemsBelowItsBatch) {
  TQueue queue(64, 8);
  TCounter taken, left;
  std::vector<int> got;
  std::thread consumer([&] {
    TItem item;
    while (queue.Pop(item)) {
      got.push_back(*item);
      taken.Add();
    }
    left.Add();
  });
  ASSERT_TRUE(queue.Push(Item(1)));
  ASSERT_TRUE(queue.Push(Item(2)));
  EXPECT_TRUE(taken.WaitFor(2));
  std::this_thread::sleep_for(kSettle);  // the consumer waits again
  queue.End();
  EXPECT_TRUE(left.WaitFor(1)) << "the end did not wake the consumer";
  consumer.join();
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

TEST_F(BoundedQueue, ItemsBelowTheBatchReachTheConsumerWithoutMore) {
  TQueue queue(64, 8);
  TCounter taken;
  std::thread consumer([&] {
    TItem item;
    while (queue.Pop(item)) {
      taken.Add();
      queue.Handled();
    }
  });
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(queue.Push(Item(i)));
  // Three items of a batch of eight: no producer waits and nothing else comes, yet they are
  // taken (after a short while).
  EXPECT_TRUE(taken.WaitFor(3)) << "items below the batch were never taken";
  queue.End();
  consumer.join();
}

// Each wait a thread can be in when the queue is aborted.
enum TWaitKind { wkRoom, wkItems, wkHandled };

class AbortedQueue : public BoundedQueue, public ::testing::WithParamInterface<TWaitKind> {};

TEST_P(AbortedQueue, EndsTheWaitAndRefusesEverythingAfter) {
  auto owned = std::make_unique<TQueue>(2, 2);
  TQueue& queue = *owned;
  switch (GetParam()) {
    case wkRoom:  // a full queue
      ASSERT_TRUE(queue.Push(Item(1)));
      ASSERT_TRUE(queue.Push(Item(2)));
      break;
    case wkItems:  // nothing yet
      break;
    case wkHandled:  // an item the consumer has not handled
      ASSERT_TRUE(queue.Push(Item(1)));
      break;
  }
  TCounter left;
  std::atomic<bool> result{true};
  std::thread waiter([&] {
    TItem item;
    switch (GetParam()) {
      case wkRoom: result = queue.Push(Item(3)); break;
      case wkItems: result = queue.Pop(item); break;
      case wkHandled: result = queue.WaitHandled(); break;
    }
    left.Add();
  });
  EXPECT_FALSE(left.WaitFor(1, kSettle)) << "the wait ended before the abort";
  queue.Abort();
  EXPECT_TRUE(left.WaitFor(1)) << "the abort did not end the wait";
  waiter.join();
  EXPECT_FALSE(result);
  EXPECT_TRUE(queue.Aborted());
  const int queued = GetParam() == wkRoom ? 2 : GetParam() == wkHandled ? 1 : 0;
  // The item a producer brought to an aborted queue is released at once.
  EXPECT_EQ(g_released, GetParam() == wkRoom ? 1 : 0);

  TItem late = Item(9);
  EXPECT_FALSE(queue.Push(std::move(late)));
  EXPECT_FALSE(late) << "an item refused after the abort was not released";
  TItem item;
  EXPECT_FALSE(queue.Pop(item)) << "an aborted queue still gave an item";
  EXPECT_FALSE(queue.WaitHandled());
  const int before = g_released;
  owned.reset();
  EXPECT_EQ(g_released - before, queued) << "items left in the queue were not released";
}

INSTANTIATE_TEST_SUITE_P(Waits, AbortedQueue, ::testing::Values(wkRoom, wkItems, wkHandled),
                         [](const ::testing::TestParamInfo<TWaitKind>& AInfo) {
                           return AInfo.param == wkRoom ? std::string("ProducerWaitingForRoom")
                                  : AInfo.param == wkItems
                                      ? std::string("ConsumerWaitingForItems")
                                      : std::string("ProducerWaitingForHandled");
                         });

TEST_F(BoundedQueue, WaitHandledReturnsOnceEveryQueuedItemIsHandled) {
  TQueue queue(8, 1);
  EXPECT_TRUE(queue.WaitHandled());  // nothing queued
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(queue.Push(Item(i)));
  TCounter returned;
  std::atomic<bool> result{false};
  std::thread producer([&] {
    result = queue.WaitHandled();
    returned.Add();
  });
  TItem item;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(returned.WaitFor(1, kSettle)) << "returned with " << 3 - i << " items unhandled";
    ASSERT_TRUE(queue.Pop(item));
    // Taken is not handled yet.
    EXPECT_FALSE(returned.WaitFor(1, kSettle)) << "returned before item " << i << " was handled";
    queue.Handled();
  }
  EXPECT_TRUE(returned.WaitFor(1));
  producer.join();
  EXPECT_TRUE(result);
}

TEST_F(BoundedQueue, WaitHandledGetsItemsBelowTheBatchHandled) {
  TQueue queue(64, 16);
  std::thread consumer([&] { Drain(queue); });
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(queue.Push(Item(i)));
  EXPECT_TRUE(queue.WaitHandled());
  queue.End();
  consumer.join();
}

TEST_F(BoundedQueue, ItemsNeverTakenAreReleasedWithTheQueue) {
  {
    TQueue queue(8, 1);
    for (int i = 0; i < 5; ++i)
      ASSERT_TRUE(queue.Push(Item(i)));
    TItem item;
    ASSERT_TRUE(queue.Pop(item));
    EXPECT_EQ(*item, 0);
    queue.End();  // an ended queue still holds what was not taken
  }
  EXPECT_EQ(g_released, 4);
}

// Several producers, one consumer: every item arrives once, each producer's in its order.
TEST_F(BoundedQueue, SeveralProducersEachInTheirOrder) {
  constexpr int kProducers = 3, kItems = 3000;
  TQueue queue(4, 2);
  std::vector<int> got;
  std::thread consumer([&] { got = Drain(queue); });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&queue, p] {
      for (int i = 0; i < kItems; ++i)
        ASSERT_TRUE(queue.Push(Item(p * kItems + i)));
    });
  for (std::thread& t : producers)
    t.join();
  EXPECT_TRUE(queue.WaitHandled());
  queue.End();
  consumer.join();
  ASSERT_EQ(got.size(), static_cast<size_t>(kProducers * kItems));
  std::vector<int> next(kProducers, 0);
  for (int value : got) {
    const int p = value / kItems;
    ASSERT_EQ(value % kItems, next[p]) << "producer " << p << "'s items out of order";
    ++next[p];
  }
  EXPECT_EQ(g_released, 0);
}

}  // namespace
