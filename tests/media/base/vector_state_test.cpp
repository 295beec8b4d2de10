// The upper halves of the vector registers: set in use, then cleared.
#include <gtest/gtest.h>

#include <thread>

#include "media/base/vector_state.h"
#include "vector_state_support.h"

TEST(VectorState, ClearingEndsTheUpperHalvesUse) {
  if (!vectortest::CanObserve())
    GTEST_SKIP() << "the processor does not report the vector state in use";
  vectortest::DirtyUpperHalves();
  ASSERT_TRUE(UpperVectorStateInUse());
  ClearUpperVectorState();
  EXPECT_FALSE(UpperVectorStateInUse());
}

// Why the media threads clear it themselves: a new thread starts with its creator's state.
TEST(VectorState, ANewThreadStartsWithItsCreatorsState) {
  if (!vectortest::CanObserve())
    GTEST_SKIP() << "the processor does not report the vector state in use";
  vectortest::DirtyUpperHalves();
  bool in_use = false;
  std::thread([&in_use] { in_use = UpperVectorStateInUse(); }).join();
  ClearUpperVectorState();
  EXPECT_TRUE(in_use);
}
