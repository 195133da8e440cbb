/*
 * Looks at what WndQueueWorkItem writes into the FIFO and when it sets the list's event. There is
 * no worker to take items out, so lOut stays 0, lIn equals the number of items queued, and the
 * slots can be read in queueing order.
 */
#include "SharedFixture.h"
#include "WndWorkItem.h"

using testsupport::TraceCapture;

namespace {

// The list as an owner sets it up, without a worker: the tests look at the FIFO.
struct TestWorkItemList {
  std::vector<BYTE> area = std::vector<BYTE>(0x1000, 0);
  tWorkItemList* list = (tWorkItemList*)(area.data() + 0x100);

  TestWorkItemList() {
    ((tShareHeader*)area.data())->lSize = (LONG)area.size();
    list->pBase = area.data();
    list->bRun = TRUE;
    list->hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    list->hMutex = CreateMutexA(nullptr, FALSE, nullptr);
    // Storage lies inside the list structure, but a position counts from the base of the area,
    // hence the subtraction.
    list->Fifo.posStorage = MakePosition(1, (ULONG)((BYTE*)list->Storage - area.data()));
    list->Fifo.ulElementSize = sizeof(tWorkItem);
    list->Fifo.ulStorageSize = WORKITEM_STORAGE_SIZE;
    list->Fifo.ulMax = WORKITEM_STORAGE_SIZE / sizeof(tWorkItem);
  }
  ~TestWorkItemList() {
    CloseHandle(list->hEvent);
    CloseHandle(list->hMutex);
  }
  tWorkItem* slot(ULONG k) { return (tWorkItem*)list->Storage + k; }
  // Polls with a zero timeout, so a missing signal gives false instead of a hang.
  bool EventSignalled() { return WaitForSingleObject(list->hEvent, 0) == WAIT_OBJECT_0; }
};

void WINAPI RoutineA(PVOID) {}
void WINAPI RoutineB(PVOID) {}

TEST(WorkItemQueue, OnlyTheFirstItemSignalsTheWorker) {
  TestWorkItemList w;
  EXPECT_TRUE(WndQueueWorkItem(w.list, RoutineA, (PVOID)1));
  EXPECT_TRUE(w.EventSignalled());  // auto-reset: consumed by this check
  EXPECT_TRUE(WndQueueWorkItem(w.list, RoutineB, (PVOID)2));
  EXPECT_TRUE(WndQueueWorkItem(w.list, RoutineA, (PVOID)3));
  // The second and third items found the FIFO already in use, and only the step from empty to one
  // item sets the event.
  EXPECT_FALSE(w.EventSignalled());
  EXPECT_EQ(w.slot(0)->WorkItemRoutine, &RoutineA);
  EXPECT_EQ(w.slot(1)->WorkItemRoutine, &RoutineB);
  EXPECT_EQ(w.slot(2)->pContext, (PVOID)3);
}

TEST(WorkItemQueue, NullRoutineIsRefused) {
  TestWorkItemList w;
  EXPECT_FALSE(WndQueueWorkItem(w.list, nullptr, nullptr));
  EXPECT_EQ(w.list->Fifo.lIn, 0);
  EXPECT_FALSE(w.EventSignalled());
}

TEST(WorkItemQueue, StoppedListAcceptsButQueuesNothing) {
  TestWorkItemList w;
  // The value 2 is nonzero but not TRUE, and it stops the queue as well: bRun is compared with
  // TRUE, not tested for being nonzero.
  for (BOOL bRun : {FALSE, (BOOL)2}) {
    w.list->bRun = bRun;
    EXPECT_TRUE(WndQueueWorkItem(w.list, RoutineA, nullptr));
    EXPECT_EQ(w.list->Fifo.lIn, 0);
    EXPECT_FALSE(w.EventSignalled());
  }
}

TEST(WorkItemQueue, FullQueueDropsTheItemVisibly) {
  TestWorkItemList w;
  for (int i = 0; i < 63; ++i) ASSERT_TRUE(WndQueueWorkItem(w.list, RoutineA, nullptr));
  TraceCapture trace;
  // TRUE does not prove that the item was queued. With 63 items held the ring is full, lIn stays
  // at 63, and only the trace tells of the loss.
  EXPECT_TRUE(WndQueueWorkItem(w.list, RoutineB, nullptr));
  EXPECT_EQ(w.list->Fifo.lIn, 63);
  EXPECT_TRUE(trace.Contains("dropped"));
}

}  // namespace
