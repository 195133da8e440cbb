// The work-item list's owner: its initial state, the worker's draining, and the
// stop with its grace and termination.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "KestrelAtomic.h"
#include "SimWorkItems.h"
#include "TestSupport.h"

namespace {

// A small area holding a list away from its start, so that positions are relative.
struct Area {
  BYTE header[0x140];
  tWorkItemList list;
};

// What the routines did, seen by the test after it waited on `hDone`.
struct Journal {
  // Guards the members that the worker and the test both touch while routines run: `order`,
  // `threads` and `doneMark`.
  std::mutex lock;
  std::vector<int> order;
  std::vector<DWORD> threads;
  HANDLE hDone = NULL;  // set by the routine whose mark is `doneMark`
  // The tests use no negative marks, so -1 means that no routine sets `hDone`.
  int doneMark = -1;
  // Used by BlockOnGate: it sets `hStarted` once the worker is inside it, then stays there until
  // the test sets `hGate`.
  HANDLE hStarted = NULL;
  HANDLE hGate = NULL;
  tWorkItemList* pList = nullptr;
};

// A routine's only argument carries its mark, so the routines reach the journal through this
// pointer. It is set before the worker starts and cleared after it has stopped.
Journal* g_pJournal = nullptr;

struct Mark {
  int value;
};

// The mark is stored before the event is set, so a test woken by `hDone` finds it in the list. The
// event is set outside the lock, so that test need not wait for the lock.
void Note(int value) {
  Journal& journal = *g_pJournal;
  bool done;
  {
    std::lock_guard<std::mutex> guard(journal.lock);
    journal.order.push_back(value);
    journal.threads.push_back(GetCurrentThreadId());
    done = value == journal.doneMark;
  }
  if (done) SetEvent(journal.hDone);
}

// The mark travels in the pointer value itself; nothing is allocated or freed.
void WINAPI NoteRoutine(PVOID pContext) { Note((int)(INT_PTR)pContext); }

// Queues the next mark, 11 after 10, without waking the worker. It runs only if the worker looks
// at the list again before it goes to sleep.
void WINAPI QueueFollowerWithoutSignal(PVOID pContext) {
  Note((int)(INT_PTR)pContext);
  SimWorkItemAdd(g_pJournal->pList, NoteRoutine, (PVOID)(INT_PTR)((int)(INT_PTR)pContext + 1), FALSE);
}

// Notes its mark only after the gate opened, so an empty order proves that it never got past the
// wait.
void WINAPI BlockOnGate(PVOID pContext) {
  SetEvent(g_pJournal->hStarted);
  WaitForSingleObject(g_pJournal->hGate, INFINITE);
  Note((int)(INT_PTR)pContext);
}

class SimWorkItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    area = new Area{};
    // The events are manual-reset: one set before the test begins to wait is not lost, and it
    // stays set until ResetEvent.
    journal.hDone = CreateEventA(NULL, TRUE, FALSE, NULL);
    journal.hStarted = CreateEventA(NULL, TRUE, FALSE, NULL);
    journal.hGate = CreateEventA(NULL, TRUE, FALSE, NULL);
    journal.pList = &area->list;
    g_pJournal = &journal;
    ASSERT_TRUE(SimWorkItemListStart(&area->list, area));
  }
  void TearDown() override {
    // Comes first, because a routine still running would use the events, the journal and the area
    // released below. Tests that already stopped the list simply get here a second time.
    SimWorkItemListStop(&area->list);
    CloseHandle(journal.hDone);
    CloseHandle(journal.hStarted);
    CloseHandle(journal.hGate);
    g_pJournal = nullptr;
    delete area;
  }
  std::vector<int> Order() {
    std::lock_guard<std::mutex> guard(journal.lock);
    return journal.order;
  }

  Area* area = nullptr;
  Journal journal;
};

}  // namespace

TEST_F(SimWorkItemTest, StartedListHasTheSharedLayout) {
  tWorkItemList& list = area->list;
  EXPECT_EQ(list.pBase, area);
  EXPECT_EQ(AtomicLoad(list.bRun), TRUE);
  // The position counts from pBase, not from the list, so it adds the list's own offset in the
  // area to that of the storage.
  EXPECT_EQ(list.Fifo.posStorage, (tPosition)offsetof(Area, list) + offsetof(tWorkItemList, Storage));
  EXPECT_EQ(list.Fifo.ulElementSize, 16u);
  EXPECT_EQ(list.Fifo.ulStorageSize, 1024u);
  // 1024 bytes of storage divided by 16 per element.
  EXPECT_EQ(list.Fifo.ulMax, 64u);
  EXPECT_EQ(SimWorkItemCount(&list), 0);
  EXPECT_NE(AtomicLoad(list.hThread), nullptr);
  EXPECT_NE(AtomicLoad(list.ulThreadId), 0u);
  // The mutex is free: this thread gets it at once.
  ASSERT_EQ(WaitForSingleObject(list.hMutex, 0), WAIT_OBJECT_0);
  // Ownership belongs to this thread, so it must give the mutex back itself before the worker can
  // have it.
  ReleaseMutex(list.hMutex);
}

TEST_F(SimWorkItemTest, ItemsRunInOrderOnTheWorkerThread) {
  journal.doneMark = 3;
  for (int mark = 1; mark <= 3; ++mark) ASSERT_GT(SimWorkItemAdd(&area->list, NoteRoutine, (PVOID)(INT_PTR)mark), 0);
  ASSERT_TRUE(testsupport::WaitSignalled(journal.hDone));
  EXPECT_EQ(Order(), (std::vector<int>{1, 2, 3}));
  // Read without the lock: mark 3 was the last item, so nothing is added any more once `hDone` is
  // set.
  for (DWORD thread : journal.threads) EXPECT_EQ(thread, AtomicLoad(area->list.ulThreadId));
}

TEST_F(SimWorkItemTest, ItemQueuedByARoutineRunsWithoutAFurtherWakeUp) {
  journal.doneMark = 11;
  ASSERT_EQ(SimWorkItemAdd(&area->list, QueueFollowerWithoutSignal, (PVOID)(INT_PTR)10), 1);
  ASSERT_TRUE(testsupport::WaitSignalled(journal.hDone));
  EXPECT_EQ(Order(), (std::vector<int>{10, 11}));
}

TEST_F(SimWorkItemTest, RoutineOfNullIsSkipped) {
  journal.doneMark = 2;
  // The empty item is accepted and counted like any other; it is the worker that passes over it.
  ASSERT_EQ(SimWorkItemAdd(&area->list, nullptr, nullptr), 1);
  // Only "more than 0" is certain here, as the worker may or may not have taken the first item
  // yet.
  ASSERT_GT(SimWorkItemAdd(&area->list, NoteRoutine, (PVOID)(INT_PTR)2), 0);
  ASSERT_TRUE(testsupport::WaitSignalled(journal.hDone));
  EXPECT_EQ(Order(), (std::vector<int>{2}));
}

TEST_F(SimWorkItemTest, OneSlotStaysEmptyAndEveryWaitingItemRunsAfterTheWakeUp) {
  // Nothing signals the worker while the FIFO fills up.
  for (int mark = 1; mark <= 63; ++mark)
    ASSERT_EQ(SimWorkItemAdd(&area->list, NoteRoutine, (PVOID)(INT_PTR)mark, FALSE), mark);
  // With 64 places one stays empty, so a full ring differs from an empty one. The 64th item is
  // refused with -1 and must not show up in the order.
  EXPECT_EQ(SimWorkItemAdd(&area->list, NoteRoutine, (PVOID)(INT_PTR)64, FALSE), -1);
  journal.doneMark = 63;
  SetEvent(area->list.hEvent);
  ASSERT_TRUE(testsupport::WaitSignalled(journal.hDone));
  std::vector<int> expected;
  for (int mark = 1; mark <= 63; ++mark) expected.push_back(mark);
  EXPECT_EQ(Order(), expected);
}

TEST_F(SimWorkItemTest, OrderHoldsAcrossTheWrapOfTheRing) {
  std::vector<int> expected;
  // 200 items go through 64 places, so the ring passes its end three times, first in the second
  // round.
  for (int round = 0; round < 4; ++round) {
    // Must precede the new round's items: the event is still set from the last round and would let
    // the wait below return at once.
    ResetEvent(journal.hDone);
    {
      std::lock_guard<std::mutex> guard(journal.lock);
      journal.doneMark = round * 50 + 49;
    }
    for (int i = 0; i < 50; ++i) {
      int mark = round * 50 + i;
      expected.push_back(mark);
      ASSERT_GT(SimWorkItemAdd(&area->list, NoteRoutine, (PVOID)(INT_PTR)mark, FALSE), 0);
    }
    SetEvent(area->list.hEvent);
    ASSERT_TRUE(testsupport::WaitSignalled(journal.hDone));
  }
  EXPECT_EQ(Order(), expected);
}

TEST_F(SimWorkItemTest, NothingRunsOnceRunIsCleared) {
  ASSERT_EQ(SimWorkItemAdd(&area->list, BlockOnGate, (PVOID)(INT_PTR)1), 1);
  ASSERT_TRUE(testsupport::WaitSignalled(journal.hStarted));
  // Certain to be still waiting when the flag is cleared, since the worker is held inside the
  // first routine.
  ASSERT_GT(SimWorkItemAdd(&area->list, NoteRoutine, (PVOID)(INT_PTR)2), 0);
  // Cleared before the gate opens, so the worker finds it as soon as the first routine returns.
  AtomicStore(area->list.bRun, FALSE);
  SetEvent(journal.hGate);
  ASSERT_TRUE(testsupport::WaitSignalled(area->list.hThread));
  EXPECT_EQ(Order(), (std::vector<int>{1}));
  // The worker has already ended by itself, yet the stop still reports ENDED and clears the
  // handles.
  EXPECT_EQ(SimWorkItemListStop(&area->list), SIM_WORKITEM_ENDED);
  EXPECT_EQ(area->list.hThread, nullptr);
  EXPECT_EQ(area->list.hEvent, nullptr);
  EXPECT_EQ(area->list.hMutex, nullptr);
}

TEST_F(SimWorkItemTest, StopEndsAnIdleWorkerWithinTheGrace) {
  EXPECT_EQ(SimWorkItemListStop(&area->list), SIM_WORKITEM_ENDED);
  EXPECT_EQ(AtomicLoad(area->list.bRun), FALSE);
  EXPECT_EQ(SimWorkItemListStop(&area->list), SIM_WORKITEM_NOT_RUNNING);
}

TEST_F(SimWorkItemTest, WorkerThatIgnoresTheStopIsTerminatedAfterTheGrace) {
  ASSERT_EQ(SimWorkItemAdd(&area->list, BlockOnGate, (PVOID)(INT_PTR)1), 1);
  ASSERT_TRUE(testsupport::WaitSignalled(journal.hStarted));
  // The gate is never opened, so the worker cannot end by itself. It waits there without holding
  // the journal's lock, which is why Order() can still take that lock after the termination.
  EXPECT_EQ(SimWorkItemListStop(&area->list), SIM_WORKITEM_TERMINATED);
  EXPECT_EQ(area->list.hThread, nullptr);
  EXPECT_EQ(area->list.hEvent, nullptr);
  EXPECT_TRUE(Order().empty());
}
