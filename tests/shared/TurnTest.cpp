// The turn: one holder at a time, a try that never waits, and no update lost
// between threads that take it in turn.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "KestrelTurn.h"

namespace {

TEST(TurnTest, ATryTakesOnlyAFreeTurn) {
  LONG turn = 0;
  EXPECT_TRUE(TurnTry(turn));
  EXPECT_EQ(turn, 1);
  EXPECT_FALSE(TurnTry(turn));
  TurnGive(turn);
  EXPECT_EQ(turn, 0);
  EXPECT_TRUE(TurnTry(turn));
}

TEST(TurnTest, ThreadsTakingTurnsLoseNoUpdate) {
  LONG turn = 0;
  long counter = 0;  // plain: only the turn keeps the threads apart
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        TurnTake(turn, 0);
        ++counter;
        TurnGive(turn);
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, kThreads * kEach);
  EXPECT_EQ(turn, 0);
}

}  // namespace
