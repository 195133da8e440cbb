/*
 * Runs FifoAdd on a ring laid out by hand, so its answers can be compared with the raw slots and
 * indices. A test builds a TestFifo, sets lIn and lOut where it needs a starting state, adds
 * elements and checks the result: the number held after the add, or -1 for a refusal. Nothing is
 * taken out here, so lOut keeps the value the test gave it.
 */
#include "FifoMgr.h"
#include "SharedFixture.h"

using testsupport::TraceCapture;

namespace {

// A work-item sized FIFO (64 slots of 16 bytes) inside a hand-made area.
struct TestFifo {
  std::vector<BYTE> area = std::vector<BYTE>(0x2000, 0);
  tFifo* fifo = (tFifo*)(area.data() + 0x40);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  static constexpr ULONG kStorage = 0x400;

  TestFifo() {
    ((tShareHeader*)area.data())->lSize = (LONG)area.size();
    // A position joins a stamp, here 3, with a byte offset from the area's base. The 64 slots of
    // 16 bytes fill 0x400 to 0x800, well inside the 0x2000 bytes.
    fifo->posStorage = MakePosition(3, kStorage);
    fifo->ulElementSize = 16;
    fifo->ulStorageSize = 1024;
    fifo->ulMax = 64;
  }
  ~TestFifo() { CloseHandle(mutex); }
  tWorkItem* slot(ULONG k) { return (tWorkItem*)(area.data() + kStorage + k * 16); }
};

tWorkItem Element(ULONG_PTR n) { return tWorkItem{nullptr, (PVOID)n}; }

TEST(FifoAdd, SixtyThreeFitThenFull) {
  TraceAll traceAll;
  TestFifo f;
  for (LONG n = 1; n <= 63; ++n) {
    tWorkItem e = Element((ULONG_PTR)n);
    ASSERT_EQ(FifoAdd(f.area.data(), f.fifo, &e, f.mutex), n);
  }
  TraceCapture trace;
  tWorkItem e = Element(64);
  // One slot has to stay free: a 64th element would move lIn from 63 to 0, where it meets lOut,
  // and a full ring would look empty.
  EXPECT_EQ(FifoAdd(f.area.data(), f.fifo, &e, f.mutex), -1);
  EXPECT_TRUE(trace.Contains("FifoAdd - Fifo is FULL.\n"));
  EXPECT_EQ(f.fifo->lIn, 63);
  EXPECT_EQ(f.slot(0)->pContext, (PVOID)1);
  EXPECT_EQ(f.slot(62)->pContext, (PVOID)63);
}

TEST(FifoAdd, WrapsAtTheLastSlot) {
  TestFifo f;
  f.fifo->lIn = 63;
  f.fifo->lOut = 10;
  tWorkItem e = Element(7);
  // lIn wraps from 63 to 0, so the count is 0 - 10 + 64 = 54.
  EXPECT_EQ(FifoAdd(f.area.data(), f.fifo, &e, f.mutex), 64 - 10);
  EXPECT_EQ(f.slot(63)->pContext, (PVOID)7);
  EXPECT_EQ(f.fifo->lIn, 0);
}

TEST(FifoAdd, CountsAcrossTheWrap) {
  TestFifo f;
  f.fifo->lIn = 2;
  f.fifo->lOut = 60;  // 6 held
  tWorkItem e = Element(1);
  // lIn becomes 3, and 3 - 60 + 64 = 7.
  EXPECT_EQ(FifoAdd(f.area.data(), f.fifo, &e, f.mutex), 7);
  EXPECT_EQ(f.fifo->lIn, 3);
}

TEST(FifoAdd, NullMutexRefusesAndLeavesTheFifo) {
  TraceAll traceAll;
  TestFifo f;
  TraceCapture trace;
  tWorkItem e = Element(1);
  EXPECT_EQ(FifoAdd(f.area.data(), f.fifo, &e, nullptr), -1);
  EXPECT_EQ(f.fifo->lIn, 0);
  EXPECT_TRUE(trace.Contains("FifoAdd - NULL mutex handle!\n"));
}

TEST(FifoAdd, MutexHeldElsewhereRefusesAfterTheLimit) {
  TraceAll traceAll;
  TestFifo f;
  HANDLE holding = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  struct Ctx {
    HANDLE mutex, holding, release;
  } ctx{f.mutex, holding, release};
  // A mutex can be taken again by the thread that owns it, so only a second thread can make
  // FifoAdd wait.
  HANDLE holder = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        Ctx* c = (Ctx*)p;
        WaitForSingleObject(c->mutex, INFINITE);
        SetEvent(c->holding);
        WaitForSingleObject(c->release, INFINITE);
        ReleaseMutex(c->mutex);
        return 0;
      },
      &ctx, 0, nullptr);
  // Without this wait FifoAdd could get the mutex before the holder does.
  ASSERT_TRUE(testsupport::WaitSignalled(holding));
  TraceCapture trace;
  tWorkItem e = Element(1);
  EXPECT_EQ(FifoAdd(f.area.data(), f.fifo, &e, f.mutex), -1);
  EXPECT_TRUE(trace.Contains("FifoAdd - Couldn't acquire mutex!\n"));
  EXPECT_EQ(f.fifo->lIn, 0);
  SetEvent(release);
  // The holder reads ctx from this stack frame, so it has to end before the test returns.
  EXPECT_TRUE(testsupport::WaitSignalled(holder));
  CloseHandle(holder);
  CloseHandle(holding);
  CloseHandle(release);
}

}  // namespace
