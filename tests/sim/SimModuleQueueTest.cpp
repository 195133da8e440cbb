// The module's producer side against the host's owner of the work-item list in
// the shared main area: the two must agree on the FIFO's format and on who wakes
// whom.
#include <mutex>
#include <vector>

#include "KestrelAtomic.h"
#include "SimHostFixture.h"
#include "TestSupport.h"
#include "WndWorkItem.h"

namespace {

// Guards g_order and g_threads, which the worker fills while the test thread waits and then reads.
std::mutex g_lock;
std::vector<int> g_order;
std::vector<DWORD> g_threads;
HANDLE g_hDone = NULL;
// The mark whose Note signals g_hDone. SetUp does not reset it, so a test that waits has to set it
// before it queues.
int g_doneMark = -1;

void WINAPI Note(PVOID pContext) {
  int mark = (int)(INT_PTR)pContext;
  bool done;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_order.push_back(mark);
    g_threads.push_back(GetCurrentThreadId());
    done = mark == g_doneMark;
  }
  // Signalled after the lock is released, so the woken test does not run straight into a held
  // lock.
  if (done) SetEvent(g_hDone);
}

// Runs on the worker and queues a second item from there with the next mark: 20 is noted first,
// then 21 is queued.
void WINAPI QueueNext(PVOID pContext) {
  Note(pContext);
  WndQueueWorkItem(&SimHostCurrent()->pMainShare->WorkItemList, Note, (PVOID)((INT_PTR)pContext + 1));
}

class SimModuleQueueTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    g_order.clear();
    g_threads.clear();
    g_hDone = CreateEventA(NULL, TRUE, FALSE, NULL);
  }
  void TearDown() override {
    // The host goes first: its worker runs Note, which may still signal the event.
    SimHostTest::TearDown();
    CloseHandle(g_hDone);
  }
  tWorkItemList* List() { return &host->pMainShare->WorkItemList; }
};

}  // namespace

TEST_F(SimModuleQueueTest, ItemsQueuedByTheModuleRunInOrderOnTheHostsWorker) {
  g_doneMark = 3;
  for (int mark = 1; mark <= 3; ++mark) EXPECT_TRUE(WndQueueWorkItem(List(), Note, (PVOID)(INT_PTR)mark));
  ASSERT_TRUE(testsupport::WaitSignalled(g_hDone));
  std::lock_guard<std::mutex> guard(g_lock);
  EXPECT_EQ(g_order, (std::vector<int>{1, 2, 3}));
  for (DWORD thread : g_threads) EXPECT_EQ(thread, AtomicLoad(List()->ulThreadId));
}

TEST_F(SimModuleQueueTest, RoutineQueuingFromTheWorkerIsServed) {
  g_doneMark = 21;
  EXPECT_TRUE(WndQueueWorkItem(List(), QueueNext, (PVOID)(INT_PTR)20));
  ASSERT_TRUE(testsupport::WaitSignalled(g_hDone));
  std::lock_guard<std::mutex> guard(g_lock);
  EXPECT_EQ(g_order, (std::vector<int>{20, 21}));
}

TEST_F(SimModuleQueueTest, AfterTheOwnerStoppedTheListNothingIsQueued) {
  EXPECT_EQ(SimWorkItemListStop(List()), SIM_WORKITEM_ENDED);
  // The call reports TRUE although nothing was stored, so only the untouched lIn shows that the
  // item was dropped.
  EXPECT_TRUE(WndQueueWorkItem(List(), Note, (PVOID)(INT_PTR)1));
  EXPECT_EQ(List()->Fifo.lIn, 0);
}
