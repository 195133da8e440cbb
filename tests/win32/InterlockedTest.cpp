// Interlocked operations.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "LayerTestUtil.h"

// Checks the return values of the interlocked calls on one thread, then their atomicity with four
// threads on one counter.
TEST(Interlocked, ResultsAreTheNewValueForCountsAndTheOldValueForExchanges) {
  LONG volatile value = 5;
  EXPECT_EQ(InterlockedIncrement(&value), 6);
  EXPECT_EQ(InterlockedDecrement(&value), 5);
  EXPECT_EQ(InterlockedExchange(&value, 9), 5);
  EXPECT_EQ(value, 9);
  // The new value comes before the comparand: 8 is compared with the stored 9, so 1 is not
  // written.
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 8), 9);  // no match: unchanged
  EXPECT_EQ(value, 9);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 9), 9);
  EXPECT_EQ(value, 1);
  value = 0x7FFFFFFF;
  EXPECT_EQ(InterlockedIncrement(&value), LONG(0x80000000u));  // 32-bit wrap
}

TEST(Interlocked, ConcurrentIncrementsAreNeverLost) {
  LONG volatile counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Four threads with 20000 increments each give 80000; a plain ++ could lose some.
      for (int i = 0; i < 20000; ++i) InterlockedIncrement(&counter);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}
