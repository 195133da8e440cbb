// Message queues: posting, getting, sending across threads, timeouts, WM_QUIT.
#include <gtest/gtest.h>

#include "LayerTestUtil.h"
#include "WindowTestUtil.h"

using namespace layertest;

namespace {

// A thread that owns one test window and pumps its messages until WM_QUIT.
struct PumpThread {
  // Set once the window exists. Other threads must not read window before that.
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HWND window = nullptr;
  DWORD id = 0;
  // Keeps the last GetMessageA result. Both 0 for WM_QUIT and -1 for an error end the loop, and
  // only this value tells them apart.
  BOOL lastGet = 0;
  WPARAM quitCode = 0;
  // The lambda captures this, so the object must stay in place and outlive its thread.
  Body body{[this] {
    window = NewTestWindow();
    SetEvent(ready);
    MSG msg;
    while ((lastGet = GetMessageA(&msg, nullptr, 0, 0)) > 0) {
      // PostQuitMessage acts on the calling thread's queue, so others ask for the end with this
      // private message, and its wParam becomes the exit code.
      if (msg.message == WM_USER + 9) PostQuitMessage(int(msg.wParam));
      DispatchMessageA(&msg);
    }
    // WM_QUIT carries the code given to PostQuitMessage; End sends 3, so 3 arrives here.
    quitCode = msg.wParam;
    return DWORD(0);
  }};
  HANDLE thread = nullptr;

  // Call this before using window or id. A failed assertion here leaves only Begin, not the test
  // that called it.
  void Begin() {
    thread = Start(body, &id);
    ASSERT_TRUE(Signalled(ready));
  }
  // The stop request is posted, so messages posted earlier are handled first. The handles are
  // closed only after waiting for the thread, so this can be called once.
  void End() {
    PostMessageA(window, WM_USER + 9, 3, 0);
    EXPECT_TRUE(Signalled(thread));
    CloseHandle(thread);
    CloseHandle(ready);
  }
};

}  // namespace

TEST(Message, PostedMessagesComeInOrderAndFiltersApply) {
  HWND window = NewTestWindow();
  // The three messages are told apart by their wParam of 1, 2 and 3.
  ASSERT_TRUE(PostMessageA(window, WM_USER + 1, 1, 0));
  ASSERT_TRUE(PostMessageA(window, WM_USER + 5, 2, 0));
  ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 1, 3, 0));  // a thread message
  MSG msg;
  // Range filter: the second message first.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 5, WM_USER + 5, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 2u);
  // Without PM_REMOVE it stays.
  ASSERT_TRUE(PeekMessageA(&msg, window, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 1u);
  // The peek left this message in the queue, so the call returns at once.
  ASSERT_EQ(GetMessageA(&msg, window, 0, 0), TRUE);
  EXPECT_EQ(msg.wParam, 1u);
  EXPECT_EQ(msg.hwnd, window);
  // The window filter leaves the thread message alone; no filter finds it.
  EXPECT_FALSE(PeekMessageA(&msg, window, 0, 0, PM_REMOVE));
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.wParam, 3u);
  // A thread message has no window and so no procedure to call; dispatching it gives 0.
  EXPECT_EQ(DispatchMessageA(&msg), 0);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(window);
}

TEST(Message, QuitEndsGetMessageAfterThePostedMessages) {
  HWND window = NewTestWindow();
  PostMessageA(window, WM_USER, 0, 0);
  PostQuitMessage(21);
  MSG msg;
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_USER);
  // Zero is not a failure here: msg is filled in with WM_QUIT and the exit code.
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 21u);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));  // taken once
  DestroyWindow(window);
}

TEST(Message, BadGetMessageArgumentsGiveMinusOne) {
  HWND window = NewTestWindow();
  // Since -1 is not zero, a loop that only tests for non-zero would go on; PumpThread tests for >
  // 0.
  EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
  MSG msg;
  // The window must be gone before the next call, which would block on a live window with an empty
  // queue.
  DestroyWindow(window);
  EXPECT_EQ(GetMessageA(&msg, window, 0, 0), -1);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(Message, EveryThreadHasItsOwnQueue) {
  PumpThread other;
  other.Begin();
  HWND mine = NewTestWindow();
  Recorder& rec = TheRecorder();
  // The recorder is shared between threads and tests, so it is emptied before the message that is
  // expected as its first entry.
  rec.Clear();
  // Posted to the other thread's window: not in this thread's queue.
  ASSERT_TRUE(PostMessageA(other.window, kDouble, 1, 0));
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  // The other thread handles it before the quit request posted after it.
  other.End();
  // The other thread has ended by now, so its entries, lastGet and quitCode no longer change.
  std::vector<Recorder::Entry> seen = rec.Entries();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].message, kDouble);
  EXPECT_EQ(seen[0].thread, other.id);
  EXPECT_EQ(other.lastGet, FALSE);
  EXPECT_EQ(other.quitCode, 3u);
  DestroyWindow(mine);
}

TEST(Message, ASendToAnotherThreadRunsOnThatThread) {
  PumpThread other;
  other.Begin();
  Recorder& rec = TheRecorder();
  rec.Clear();
  // The answer 8 is twice the 4 sent, so it has come back from the procedure on the other thread.
  EXPECT_EQ(SendMessageA(other.window, kDouble, 4, 0), 8);
  std::vector<Recorder::Entry> seen = rec.Entries();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].thread, other.id);
  other.End();
}

TEST(Message, SendFromTheOwnerCallsTheProcedureDirectly) {
  HWND window = NewTestWindow();
  Recorder& rec = TheRecorder();
  rec.Clear();
  EXPECT_EQ(SendMessageA(window, kDouble, 21, 0), 42);
  DWORD_PTR result = 0;
  // The return value only says that the message was handled; the answer, 10 for 5, comes through
  // result. The short timeout does not matter, as the owner runs the procedure within the call.
  EXPECT_TRUE(SendMessageTimeoutA(window, kDouble, 5, 0, SMTO_NORMAL, 1, &result));
  EXPECT_EQ(result, 10u);
  ASSERT_EQ(rec.Entries().size(), 2u);
  EXPECT_EQ(rec.Entries()[0].thread, GetCurrentThreadId());
  DestroyWindow(window);
}

TEST(Message, ASentMessageIsHandledInsideGetMessageOfTheOwner) {
  HWND window = NewTestWindow();
  LRESULT answer = 0;
  Body sender{[&] {
    answer = SendMessageA(window, kDouble, 50, 0);
    PostMessageA(window, WM_USER + 3, 0, 0);
    return DWORD(0);
  }};
  HANDLE thread = Start(sender);
  // GetMessageA returns only for a posted message: the sent one, which the
  // sender needs answered before it posts, is handled inside it.
  MSG msg;
  ASSERT_EQ(GetMessageA(&msg, window, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_USER + 3);
  // The sender stored the answer before it posted the message just received, so it can be read
  // before the thread has ended.
  EXPECT_EQ(answer, 100);
  ASSERT_TRUE(Signalled(thread));
  CloseHandle(thread);
  DestroyWindow(window);
}

TEST(Message, ASentMessageWaitsForPeekMessageOfTheOwner) {
  HWND window = NewTestWindow();
  LRESULT answer = 0;
  Body sender{[&] {
    answer = SendMessageA(window, kDouble, 50, 0);
    return DWORD(0);
  }};
  HANDLE thread = Start(sender);
  // The sender is blocked until this thread looks at its queue.
  ASSERT_TRUE(kwin32::WaitThreadBlocked(thread, Limit()));
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  MSG msg;
  // Handled inside PeekMessageA; it is not a posted message.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  // One peek was enough to answer the send, so the sender can finish without further pumping.
  ASSERT_TRUE(Signalled(thread));
  EXPECT_EQ(answer, 100);
  CloseHandle(thread);
  DestroyWindow(window);
}

TEST(Message, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  PumpThread other;
  other.Begin();
  // Belongs to this thread, so a send to it can only be handled while this thread is inside
  // SendMessageA. Its handle goes along in lParam.
  HWND mine = NewTestWindow();
  // The other thread's procedure sends back to this thread's window while this
  // thread waits in SendMessageA: this thread must handle that meanwhile.
  EXPECT_EQ(SendMessageA(other.window, kRelay, 6, reinterpret_cast<LPARAM>(mine)), 13);
  other.End();
  DestroyWindow(mine);
}

TEST(Message, SendMessageTimeoutGivesUpOnAThreadThatDoesNotPump) {
  HWND window = nullptr;
  HANDLE made = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Body busy{[&] {
    window = NewTestWindow();
    // Publishes window, which the test reads only after this event.
    SetEvent(made);
    // The thread has to stay alive: if it ended, the send would fail for a lost window and not for
    // the timeout.
    WaitForSingleObject(done, Limit());  // never looks at its queue
    return DWORD(0);
  }};
  HANDLE thread = Start(busy);
  ASSERT_TRUE(Signalled(made));
  DWORD_PTR result = 99;
  // A result of 0 does not say why the send failed, so the last error is zeroed first and decides.
  SetLastError(0);
  EXPECT_EQ(SendMessageTimeoutA(window, kDouble, 1, 0, SMTO_ABORTIFHUNG, 200, &result), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
  SetEvent(done);
  ASSERT_TRUE(Signalled(thread));
  for (HANDLE h : {thread, made, done}) CloseHandle(h);
}

TEST(Message, ASenderIsReleasedWhenTheOwnerThreadEnds) {
  HWND window = nullptr;
  HANDLE made = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Body owner{[&] {
    window = NewTestWindow();
    SetEvent(made);
    WaitForSingleObject(done, Limit());
    return DWORD(0);
  }};
  HANDLE ownerThread = Start(owner);
  ASSERT_TRUE(Signalled(made));
  // Starts at 1, so the 0 expected below must have been written by the released send.
  LRESULT answer = 1;
  DWORD error = 0;
  Body sender{[&] {
    answer = SendMessageA(window, kDouble, 1, 0);
    // The last error belongs to each thread, so the sender has to read its own and hand it over.
    error = GetLastError();
    return DWORD(0);
  }};
  HANDLE senderThread = Start(sender);
  // Both threads must be in their waits before done is set. If the owner ended first, the message
  // would go to a window already gone, and no waiting sender would be released.
  ASSERT_TRUE(kwin32::WaitThreadBlocked(ownerThread, Limit()));
  ASSERT_TRUE(kwin32::WaitThreadBlocked(senderThread, Limit()));
  SetEvent(done);
  ASSERT_TRUE(Signalled(ownerThread));
  ASSERT_TRUE(Signalled(senderThread));
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(error, DWORD(ERROR_INVALID_WINDOW_HANDLE));
  for (HANDLE h : {ownerThread, senderThread, made, done}) CloseHandle(h);
}

TEST(Message, ASenderIsReleasedWhenTheOwnerIsTerminatedInsideTheProcedure) {
  PumpThread owner;
  owner.Begin();
  HANDLE inProcedure = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  LRESULT answer = 1;
  DWORD error = 0;
  Body sender{[&] {
    // Both handles travel in the message, so the procedure on the owner's thread can signal the
    // first and then block on the second.
    answer = SendMessageA(owner.window, kSignalThenWait, reinterpret_cast<WPARAM>(inProcedure),
                          reinterpret_cast<LPARAM>(never));
    error = GetLastError();
    return DWORD(0);
  }};
  HANDLE senderThread = Start(sender);
  ASSERT_TRUE(Signalled(inProcedure));
  // The signal comes before the procedure's own wait, so reaching that wait has to be checked
  // separately.
  ASSERT_TRUE(kwin32::WaitThreadBlocked(owner.thread, Limit()));
  // Unlike in the test before, the message has already been taken from the queue and its procedure
  // is half done, and the sender must still be released.
  ASSERT_TRUE(TerminateThread(owner.thread, 1));
  ASSERT_TRUE(Signalled(senderThread));
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(error, DWORD(ERROR_INVALID_WINDOW_HANDLE));
  // The thread's window goes with it, although nobody called DestroyWindow.
  EXPECT_FALSE(IsWindow(owner.window));
  SetEvent(never);  // the parked owner stays parked
  ASSERT_TRUE(kwin32::WaitThreadParked(owner.thread, Limit()));
  // The handles are closed one by one because End would post its stop request to a window that no
  // longer exists.
  for (HANDLE h : {senderThread, inProcedure, never, owner.thread, owner.ready}) CloseHandle(h);
}

TEST(Message, AFullQueueRefusesFurtherPosts) {
  HWND window = NewTestWindow();
  // The loop stops at the first refused post, so the last error read below belongs to that call.
  // The 20000 only keeps the loop finite if no post is refused.
  int posted = 0;
  while (posted < 20000 && PostMessageA(window, WM_USER, 0, 0)) ++posted;
  EXPECT_LT(posted, 20000);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_QUOTA));
  MSG msg;
  // Draining uses PeekMessageA because GetMessageA would block once the queue is empty.
  int drained = 0;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ++drained;
  EXPECT_EQ(drained, posted);  // nothing already queued was lost
  DestroyWindow(window);
}
