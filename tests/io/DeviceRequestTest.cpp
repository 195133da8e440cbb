// CreateFileA on device paths, DeviceIoControl, GetOverlappedResult, CancelIo and the
// thread-exit rundown, against simulated drivers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "IoTestSupport.h"
#include "TestSupport.h"

using iotest::DriverAtPath;
using simdrv::Action;
using testsupport::kWaitLimitMs;

namespace {

constexpr DWORD kCode = 0x222404;

// One overlapped request with its own buffer and auto-reset event.
struct OverlappedCall {
  OverlappedCall() {
    memset(&ovl, 0, sizeof(ovl));
    ovl.hEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
    memset(buffer, 0x11, sizeof(buffer));
  }
  ~OverlappedCall() { CloseHandle(ovl.hEvent); }
  // The last error is saved at once, before another call can change it; for a pending request the
  // return is FALSE and error holds ERROR_IO_PENDING.
  BOOL Issue(HANDLE h, DWORD code = kCode) {
    BOOL ok = DeviceIoControl(h, code, buffer, sizeof(buffer), buffer, sizeof(buffer), &returned, &ovl);
    error = GetLastError();
    return ok;
  }
  OVERLAPPED ovl;
  BYTE buffer[8];
  DWORD returned = 0;
  DWORD error = 0;
};

// The handle is opened for overlapped I/O, so requests on it can stay pending. TearDown closes it
// before dev, a member, is destroyed.
class DeviceRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    handle = dev.Open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  DriverAtPath dev;
  HANDLE handle = INVALID_HANDLE_VALUE;
};

// The zero timeout makes this a poll, but a successful wait also resets an auto-reset event, so a
// second call on the same event returns false.
bool Signalled(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

}  // namespace

// A path must match in full apart from case: the last row lacks the closing "#{abc}" and is not
// found. The second row changes the case of the fixed prefix and keeps the rest of dev.path as it
// is.
TEST(DevicePaths, OpenIgnoresCaseAndFailsForUnknownPaths) {
  DriverAtPath dev;
  simdrv::AddPath(dev.driver, "\\\\?\\HID#VID_1234&PID_5678#{abc}");
  const struct {
    std::string path;
    bool opens;
  } cases[] = {
      {dev.path, true},
      {"\\\\.\\KESTRELTESTDEVICE" + dev.path.substr(std::string("\\\\.\\KestrelTestDevice").size()), true},
      {"\\\\?\\hid#vid_1234&pid_5678#{ABC}", true},
      {"\\\\.\\NoSuchDevice", false},
      {"\\\\?\\hid#vid_1234&pid_5678", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HANDLE h = CreateFileA(c.path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
    if (c.opens) {
      EXPECT_NE(h, INVALID_HANDLE_VALUE);
      CloseHandle(h);
    } else {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    }
  }
  auto opens = simdrv::Opens(dev.driver);
  // Five opens were tried and three succeeded; the driver sees no trace of the two unknown paths.
  ASSERT_EQ(opens.size(), 3u);
  EXPECT_EQ(opens[0].flags & FILE_FLAG_OVERLAPPED, FILE_FLAG_OVERLAPPED);
  EXPECT_EQ(opens[0].disposition, (DWORD)OPEN_EXISTING);
}

// A long run keeps the last requests and opens of a driver and counts them all; a
// driver asked to keep everything does, from then on.
// A path served by two drivers (a device that comes again before its old driver
// went) reaches the one registered first, whichever took the path first.
TEST(DevicePaths, APathOfTwoDriversReachesTheEarlierRegisteredUntilItGoes) {
  // The serial gives each run of the test in one process a path of its own.
  static std::atomic<int> serial{0};
  const std::string path = "\\\\.\\KestrelSharedPath" + std::to_string(serial.fetch_add(1));
  // Creation order and path order are opposite on purpose: earlier is created first but takes the
  // path second, so the result shows which of the two orders decides.
  simdrv::Driver* earlier = simdrv::CreateDriver("earlier");
  simdrv::Driver* later = simdrv::CreateDriver("later");
  simdrv::AddPath(later, path);
  simdrv::AddPath(earlier, path);
  // The handle is closed only after a successful open, so the last error of a failed open is still
  // there for the final check.
  auto openOnce = [&] {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return h != INVALID_HANDLE_VALUE;
  };
  EXPECT_TRUE(openOnce());
  EXPECT_EQ(simdrv::OpenCount(earlier), 1u);
  EXPECT_EQ(simdrv::OpenCount(later), 0u);
  // With the earlier driver gone, the same path falls through to the later one without being added
  // again.
  simdrv::DestroyDriver(earlier);
  EXPECT_TRUE(openOnce());
  EXPECT_EQ(simdrv::OpenCount(later), 1u);
  simdrv::DestroyDriver(later);
  EXPECT_FALSE(openOnce());
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST(DriverHistory, KeepsTheLastRequestsAndOpensUnlessAskedForAll) {
  // The loop makes 44 requests more than the ring holds, so in the first round the oldest 44
  // records must be gone.
  constexpr size_t kMade = simdrv::kHistoryKept + 44;
  for (bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "whole history" : "ring");
    DriverAtPath dev;
    // This has to come before the first request, because whole history is kept only from the
    // moment it is asked for.
    if (whole) simdrv::KeepWholeHistory(dev.driver);
    for (size_t i = 0; i < kMade; ++i) {
      HANDLE h = dev.Open(false);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      // The request number travels as two bytes, low byte first, so a record can be identified
      // later: number 300 is sent as 0x2C, 0x01 and read back as 0x2C | (0x01 << 8) = 300.
      BYTE buffer[2] = {(BYTE)i, (BYTE)(i >> 8)};
      DWORD bytes = 0;
      ASSERT_TRUE(DeviceIoControl(h, kCode, buffer, sizeof(buffer), buffer, sizeof(buffer), &bytes, NULL));
      CloseHandle(h);
    }
    // The counts cover everything made, even in the round where the records themselves have been
    // dropped.
    EXPECT_EQ(simdrv::HistoryCount(dev.driver), kMade);
    EXPECT_EQ(simdrv::OpenCount(dev.driver), kMade);
    std::vector<simdrv::RequestRecord> history = simdrv::History(dev.driver);
    const size_t kept = whole ? kMade : simdrv::kHistoryKept;
    ASSERT_EQ(history.size(), kept);
    EXPECT_EQ(simdrv::Opens(dev.driver).size(), kept);
    // Since a count: only what is new, or what is still kept of it.
    EXPECT_EQ(simdrv::HistorySince(dev.driver, kMade - 3).size(), 3u);
    EXPECT_EQ(simdrv::HistorySince(dev.driver, 0).size(), kept);
    EXPECT_TRUE(simdrv::HistorySince(dev.driver, kMade).empty());
    // Oldest first, and the newest is the last one made.
    for (size_t i = 0; i < kept; ++i) {
      // Gives the number of the request that record i should hold. In the ring round kMade - kept
      // is 44, so record 0 is request 44; with whole history it is 0 and record i is request i.
      const size_t made = kMade - kept + i;
      ASSERT_EQ(history[i].input.size(), 2u);
      EXPECT_EQ(history[i].input[0] | (history[i].input[1] << 8), (int)made) << "record " << i;
    }
  }
}

TEST_F(DeviceRequests, ImmediateAnswerOverwritesTheRequestAndSetsTheEvent) {
  simdrv::PushScript(dev.driver, iotest::Answer({1, 2, 3}));
  OverlappedCall call;
  call.buffer[0] = 0x42;
  ASSERT_TRUE(call.Issue(handle));
  EXPECT_EQ(call.returned, 3u);
  EXPECT_EQ(call.buffer[0], 1);
  EXPECT_EQ(call.buffer[2], 3);
  // Three bytes were answered, so the fourth still has its fill.
  EXPECT_EQ(call.buffer[3], 0x11);
  EXPECT_TRUE(Signalled(call.ovl.hEvent));
  auto history = simdrv::History(dev.driver);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].code, kCode);
  // The driver's record holds a copy of the input from before the answer was written over the same
  // buffer.
  EXPECT_EQ(history[0].input[0], 0x42);
  EXPECT_EQ(history[0].outputSize, sizeof(call.buffer));
  DWORD bytes = 0;
  // The event was already taken by the check above; the result comes from the completed request
  // and does not need it.
  EXPECT_TRUE(GetOverlappedResult(handle, &call.ovl, &bytes, FALSE));
  EXPECT_EQ(bytes, 3u);
}

TEST_F(DeviceRequests, PendingRequestResetsItsEventAndReportsIncompleteUntilAnswered) {
  simdrv::PushScript(dev.driver, iotest::Pend(Action::Hold));
  OverlappedCall call;
  // The event is set beforehand so that the later check proves the issue itself resets it.
  SetEvent(call.ovl.hEvent);
  EXPECT_FALSE(call.Issue(handle));
  EXPECT_EQ(call.error, (DWORD)ERROR_IO_PENDING);
  EXPECT_FALSE(Signalled(call.ovl.hEvent));
  DWORD bytes = 0;
  EXPECT_FALSE(GetOverlappedResult(handle, &call.ovl, &bytes, FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_INCOMPLETE);
  EXPECT_EQ(call.buffer[0], 0x11);

  auto pending = simdrv::Pending(dev.driver);
  ASSERT_EQ(pending.size(), 1u);
  // The answer is written first and the request completed second, since a write after completion
  // is refused. The 2 is the byte count the caller gets.
  ASSERT_TRUE(simdrv::WriteAnswer(pending[0], {9, 8}));
  ASSERT_TRUE(simdrv::CompleteRequest(pending[0], ERROR_SUCCESS, 2));
  ASSERT_TRUE(testsupport::WaitSignalled(call.ovl.hEvent));
  EXPECT_TRUE(GetOverlappedResult(handle, &call.ovl, &bytes, FALSE));
  EXPECT_EQ(bytes, 2u);
  EXPECT_EQ(call.buffer[0], 9);
  EXPECT_EQ(call.buffer[1], 8);
}

// The request sets the event it was issued with, as the system does, even when the
// caller closed its handle to it meanwhile: a thread still waiting on it wakes.
TEST_F(DeviceRequests, CompletionSetsTheEventOfTheIssueAfterItsHandleIsClosed) {
  simdrv::PushScript(dev.driver, iotest::Pend(Action::Hold));
  OverlappedCall call;
  EXPECT_FALSE(call.Issue(handle));
  EXPECT_EQ(call.error, (DWORD)ERROR_IO_PENDING);
  // Generous in real time whatever the time scale.
  const DWORD limit = DWORD(double(testsupport::kWaitLimitMs) / kwin32::TimeScale());
  // The count is taken before the waiter starts, so seeing one more blocked thread shows that it
  // has entered its wait. Closing the handle any earlier could make the wait fail on a closed
  // handle.
  const size_t blocked = kwin32::BlockedThreadCount();
  DWORD woke = WAIT_FAILED;
  std::thread waiter([&] { woke = WaitForSingleObject(call.ovl.hEvent, limit); });
  ASSERT_TRUE(kwin32::WaitUntilBlocked(blocked + 1, limit));
  ASSERT_TRUE(CloseHandle(call.ovl.hEvent));
  // Keeps the destructor from closing a value that is no longer this call's handle.
  call.ovl.hEvent = NULL;
  auto pending = simdrv::Pending(dev.driver);
  ASSERT_EQ(pending.size(), 1u);
  ASSERT_TRUE(simdrv::CompleteRequest(pending[0], ERROR_SUCCESS, 0));
  // woke is written by the waiter thread and may be read only after the join.
  waiter.join();
  EXPECT_EQ(woke, WAIT_OBJECT_0);
}

TEST_F(DeviceRequests, DriverErrorsAndLayerFailuresReachTheCaller) {
  const struct {
    const char* name;
    DWORD error;
    bool injected;  // the layer fails the call itself: the driver sees nothing
  } cases[] = {
      {"device removed", ERROR_DEVICE_NOT_CONNECTED, false},
      {"general failure", ERROR_GEN_FAILURE, false},
      {"not supported", ERROR_NOT_SUPPORTED, false},
      {"no memory in the layer", ERROR_NOT_ENOUGH_MEMORY, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The history grows over the cases, so each case compares with the count before it: one more
    // for a driver error, none for a failure injected into the layer.
    size_t before = simdrv::History(dev.driver).size();
    if (c.injected)
      kwin32::FailNext("DeviceIoControl", 1, c.error);
    else
      simdrv::PushScript(dev.driver, iotest::FailWith(c.error));
    // A fresh call per case brings back the 0x11 fill, which must survive since a failed request
    // delivers no data.
    OverlappedCall call;
    EXPECT_FALSE(call.Issue(handle));
    EXPECT_EQ(call.error, c.error);
    EXPECT_EQ(call.buffer[0], 0x11);
    EXPECT_EQ(simdrv::History(dev.driver).size(), before + (c.injected ? 0 : 1));
  }
  kwin32::FailClearAll();
}

TEST_F(DeviceRequests, InvalidHandlesAreRefused) {
  OverlappedCall call;
  // The third handle is open and valid but belongs to an event, so being a live handle is not
  // enough for a device request.
  for (HANDLE h : {(HANDLE)NULL, INVALID_HANDLE_VALUE, call.ovl.hEvent}) {
    EXPECT_FALSE(call.Issue(h));
    EXPECT_EQ(call.error, (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CancelIo(h));
  }
  EXPECT_TRUE(simdrv::History(dev.driver).empty());
}

// A waiter that already took the auto-reset event must still get the result of
// the completed request at once.
TEST_F(DeviceRequests, WaitingResultOfACompletedRequestDoesNotWaitForTheEvent) {
  simdrv::PushScript(dev.driver, iotest::Pend(Action::Hold));
  OverlappedCall call;
  ASSERT_FALSE(call.Issue(handle));
  simdrv::CompleteRequest(simdrv::Pending(dev.driver).at(0), ERROR_SUCCESS, 4);
  ASSERT_TRUE(testsupport::WaitSignalled(call.ovl.hEvent));  // takes the event

  // The thread takes a single pointer, so arguments and results share one struct. It sits on the
  // test's stack and must outlive the thread.
  struct Args {
    HANDLE handle;
    OVERLAPPED* ovl;
    DWORD bytes;
    BOOL result;
  } args{handle, &call.ovl, 0, FALSE};
  // The waiting call runs on a thread of its own so that, if it did wait for the event already
  // taken, the bounded wait below would report it instead of the test hanging.
  HANDLE waiter = CreateThread(
      NULL, 0,
      [](LPVOID p) -> DWORD {
        auto* a = static_cast<Args*>(p);
        a->result = GetOverlappedResult(a->handle, a->ovl, &a->bytes, TRUE);
        return 0;
      },
      &args, 0, NULL);
  ASSERT_TRUE(testsupport::WaitSignalled(waiter));
  CloseHandle(waiter);
  EXPECT_TRUE(args.result);
  EXPECT_EQ(args.bytes, 4u);
}

namespace {
// A layer thread that issues one request that stays pending until it is told to go.
struct PendingIssuer {
  explicit PendingIssuer(HANDLE h) : handle(h) {
    // Both events are manual-reset: once set they stay set, so it does not matter which side gets
    // there first or whether release is set again by the destructor.
    issued = CreateEventA(NULL, TRUE, FALSE, NULL);
    release = CreateEventA(NULL, TRUE, FALSE, NULL);
    // The thread starts last, since Run uses the events and the call as soon as it begins.
    thread = CreateThread(NULL, 0, &Run, this, 0, NULL);
  }
  // The thread works on this object, so it is released and waited for before its handles and the
  // call's buffer go away.
  ~PendingIssuer() {
    SetEvent(release);
    testsupport::WaitSignalled(thread);
    CloseHandle(thread);
    CloseHandle(issued);
    CloseHandle(release);
  }
  static DWORD WINAPI Run(LPVOID p) {
    auto* self = static_cast<PendingIssuer*>(p);
    self->call.Issue(self->handle);
    SetEvent(self->issued);
    WaitForSingleObject(self->release, INFINITE);
    // When the flag is false the thread simply returns with its request open, leaving the
    // cancellation to the thread's end.
    if (self->cancelOnRelease) CancelIo(self->handle);
    return 0;
  }
  HANDLE handle;
  HANDLE issued;
  HANDLE release;
  HANDLE thread;
  bool cancelOnRelease = true;
  OverlappedCall call;
};
}  // namespace

TEST_F(DeviceRequests, CancelIoCancelsOnlyTheCallingThreadsRequests) {
  // A default script rather than a single pushed one, because two requests, one from each thread,
  // have to pend.
  simdrv::SetDefaultScript(dev.driver, iotest::Pend(Action::PendUntilCancel));
  PendingIssuer other(handle);
  ASSERT_TRUE(testsupport::WaitSignalled(other.issued));
  ASSERT_EQ(other.call.error, (DWORD)ERROR_IO_PENDING);

  OverlappedCall mine;
  ASSERT_FALSE(mine.Issue(handle));
  ASSERT_TRUE(CancelIo(handle));
  DWORD bytes = 0;
  // Waits for the abort to arrive, as a cancelled request is over only when the driver completes
  // it.
  EXPECT_FALSE(GetOverlappedResult(handle, &mine.ovl, &bytes, TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_OPERATION_ABORTED);

  EXPECT_FALSE(GetOverlappedResult(handle, &other.call.ovl, &bytes, FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_INCOMPLETE);
  // The one request left belongs to the other thread, though both were issued on the same handle.
  EXPECT_EQ(simdrv::PendingCount(dev.driver), 1u);

  SetEvent(other.release);  // the other thread cancels its own request now
  EXPECT_FALSE(GetOverlappedResult(handle, &other.call.ovl, &bytes, TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_OPERATION_ABORTED);
}

TEST_F(DeviceRequests, CancelledRequestStaysPendingUntilTheDriverCompletesIt) {
  simdrv::Request kept;
  int cancels = 0;
  // The cancel handler only counts and completes nothing, so the request stays open after CancelIo
  // until the test completes it.
  simdrv::SetHandlers(
      dev.driver, [&](const simdrv::Request& r) { kept = r; }, [&](const simdrv::Request&) { ++cancels; });
  OverlappedCall call;
  ASSERT_FALSE(call.Issue(handle));
  ASSERT_TRUE(CancelIo(handle));
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(simdrv::RequestCancelled(kept));
  DWORD bytes = 0;
  EXPECT_FALSE(GetOverlappedResult(handle, &call.ovl, &bytes, FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_INCOMPLETE);
  EXPECT_TRUE(CancelIo(handle));  // asked once only
  EXPECT_EQ(cancels, 1);

  // The driver finishes on another thread while the caller waits. It completes with success, so
  // the caller gets the two bytes and no abort, although a cancel had been asked for.
  std::thread late([&] {
    simdrv::WriteAnswer(kept, {7, 7});
    simdrv::CompleteRequest(kept, ERROR_SUCCESS, 2);
  });
  EXPECT_TRUE(GetOverlappedResult(handle, &call.ovl, &bytes, TRUE));
  late.join();
  EXPECT_EQ(bytes, 2u);
  EXPECT_EQ(call.buffer[0], 7);
  // Writing and completing after the cancel is no violation, because the request had not been
  // completed before.
  EXPECT_EQ(simdrv::GuardViolations(dev.driver), 0u);
}

// The thread's handle is signalled only after its requests are over: nothing
// writes into the memory of a thread that is gone.
TEST_F(DeviceRequests, EndingThreadCancelsAndWaitsForItsRequests) {
  const struct {
    const char* name;
    Action action;
    DWORD expected;
  } cases[] = {
      {"cancel honoured", Action::PendUntilCancel, (DWORD)ERROR_OPERATION_ABORTED},
      {"cancel ignored for a while", Action::IgnoreCancel, (DWORD)ERROR_SUCCESS},
  };
  // One driver ends the request when cancelled, the other lets it run on to a normal success. In
  // both cases the thread's handle may be signalled only after that end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    simdrv::PushScript(dev.driver, iotest::Pend(c.action, 100));
    auto issuer = std::make_unique<PendingIssuer>(handle);
    issuer->cancelOnRelease = false;
    ASSERT_TRUE(testsupport::WaitSignalled(issuer->issued));
    SetEvent(issuer->release);
    ASSERT_TRUE(testsupport::WaitSignalled(issuer->thread));
    DWORD bytes = 0;
    // Asked without waiting: a request still pending at this point would give ERROR_IO_INCOMPLETE
    // and fail the comparison.
    BOOL ok = GetOverlappedResult(handle, &issuer->call.ovl, &bytes, FALSE);
    EXPECT_EQ(ok ? (DWORD)ERROR_SUCCESS : GetLastError(), c.expected);
    EXPECT_EQ(simdrv::PendingCount(dev.driver), 0u);
  }
}

TEST_F(DeviceRequests, SurpriseRemovalAbortsPendingAndRefusesLaterRequestsAndOpens) {
  simdrv::SetDefaultScript(dev.driver, iotest::Pend(Action::Hold));
  OverlappedCall first, second;
  ASSERT_FALSE(first.Issue(handle));
  ASSERT_FALSE(second.Issue(handle));
  simdrv::SurpriseRemove(dev.driver);
  DWORD bytes = 0;
  // Both pending requests are aborted by the one removal, with no CancelIo from the caller.
  for (OverlappedCall* call : {&first, &second}) {
    EXPECT_FALSE(GetOverlappedResult(handle, &call->ovl, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_OPERATION_ABORTED);
  }
  OverlappedCall later;
  EXPECT_FALSE(later.Issue(handle));
  EXPECT_EQ(later.error, (DWORD)ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(dev.Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

  simdrv::Reinsert(dev.driver);
  // The Hold script would leave the next request pending; an empty script lets the driver answer
  // at once again.
  simdrv::SetDefaultScript(dev.driver, simdrv::Script{});
  HANDLE fresh = dev.Open();
  ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
  OverlappedCall again;
  EXPECT_TRUE(again.Issue(fresh));
  // Reinserting brings the path back for new opens but does not revive a handle opened before the
  // removal.
  EXPECT_FALSE(again.Issue(handle));  // the handle from before the removal stays dead
  EXPECT_EQ(again.error, (DWORD)ERROR_DEVICE_NOT_CONNECTED);
  CloseHandle(fresh);
}

// A removal on another thread may complete a request the driver kept before the
// driver's dispatch has returned: the caller still sees it pending, and learns the
// abort from its result, as from any pending request.
TEST_F(DeviceRequests, ARemovalDuringTheDispatchStillLeavesTheRequestPending) {
  // Joining the removal thread inside the handler makes sure the request is already aborted when
  // the dispatch returns, which fixes the order under test.
  simdrv::SetHandlers(dev.driver, [&](const simdrv::Request&) {
    std::thread removal([&] { simdrv::SurpriseRemove(dev.driver); });
    removal.join();
  });
  OverlappedCall call;
  EXPECT_FALSE(call.Issue(handle));
  EXPECT_EQ(call.error, (DWORD)ERROR_IO_PENDING);
  // The event is already set even though the call reported the request as pending.
  EXPECT_TRUE(Signalled(call.ovl.hEvent));
  // Starts at 1 so that the final check shows the count was written as zero.
  DWORD bytes = 1;
  EXPECT_FALSE(GetOverlappedResult(handle, &call.ovl, &bytes, TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_OPERATION_ABORTED);
  EXPECT_EQ(bytes, 0u);
}

TEST_F(DeviceRequests, ClosingTheHandleCancelsItsPendingRequests) {
  simdrv::PushScript(dev.driver, iotest::Pend(Action::PendUntilCancel));
  OverlappedCall call;
  ASSERT_FALSE(call.Issue(handle));
  CloseHandle(handle);
  // TearDown would otherwise close the handle a second time.
  handle = INVALID_HANDLE_VALUE;
  // The cancelled request may end a little after CloseHandle returns, so the test waits for the
  // driver to have nothing pending before it looks at the event.
  ASSERT_TRUE(simdrv::WaitIdle(dev.driver, kWaitLimitMs));
  ASSERT_TRUE(testsupport::WaitSignalled(call.ovl.hEvent));
}

TEST_F(DeviceRequests, GuardRefusesWritesAndCompletionsAfterCompletion) {
  simdrv::Request kept;
  // Only a dispatch handler is given; it keeps the request so that the test can misuse it after
  // the abort.
  simdrv::SetHandlers(dev.driver, [&](const simdrv::Request& r) { kept = r; });
  OverlappedCall call;
  ASSERT_FALSE(call.Issue(handle));
  ASSERT_TRUE(CancelIo(handle));  // no cancel handler: aborted at once
  DWORD bytes = 0;
  EXPECT_FALSE(GetOverlappedResult(handle, &call.ovl, &bytes, TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_OPERATION_ABORTED);
  EXPECT_TRUE(simdrv::RequestCancelled(kept));

  EXPECT_FALSE(simdrv::WriteAnswer(kept, {0xEE, 0xEE}));
  EXPECT_FALSE(simdrv::CompleteRequest(kept, ERROR_SUCCESS, 2));
  // One violation for the refused write and one for the refused completion. The caller's buffer
  // keeps its fill.
  EXPECT_EQ(simdrv::GuardViolations(dev.driver), 2u);
  EXPECT_EQ(call.buffer[0], 0x11);
}

// A driver that completes with an NTSTATUS: OVERLAPPED.Internal carries the status
// itself, the caller sees the Win32 error it stands for, and a warning still
// delivers the answer while an error delivers nothing.
TEST_F(DeviceRequests, CompletionWithAStatusKeepsItInTheOverlapped) {
  // The top bits of a status decide the outcome: 0x8... is a warning, which fails the call but
  // still delivers two bytes, while 0xC... is an error and delivers none. A status without a Win32
  // counterpart becomes error 317.
  const struct {
    const char* name;
    ULONG status;
    BOOL ok;
    DWORD error;
    DWORD bytes;
  } cases[] = {
      {"success", 0x00000000u, TRUE, ERROR_SUCCESS, 2},
      {"buffer overflow (warning)", 0x80000005u, FALSE, ERROR_MORE_DATA, 2},
      {"cancelled", 0xC0000120u, FALSE, ERROR_OPERATION_ABORTED, 0},
      {"device not connected", 0xC000009Du, FALSE, ERROR_DEVICE_NOT_CONNECTED, 0},
      {"unknown error", 0xC0DE0001u, FALSE, 317 /* ERROR_MR_MID_NOT_FOUND */, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    simdrv::Request kept;
    // The request is completed inside the dispatch, so the call returns the final result directly
    // and never reports it as pending.
    simdrv::SetHandlers(dev.driver, [&](const simdrv::Request& r) {
      kept = r;
      simdrv::WriteAnswer(r, {0xA1, 0xA2});
      EXPECT_TRUE(simdrv::CompleteRequestStatus(r, static_cast<NTSTATUS>(c.status), 2));
    });
    OverlappedCall call;
    EXPECT_EQ(call.Issue(handle), c.ok);
    EXPECT_EQ(call.error, c.error);
    EXPECT_EQ(call.returned, c.bytes);
    EXPECT_EQ(static_cast<ULONG>(call.ovl.Internal), c.status);
    EXPECT_EQ(call.ovl.InternalHigh, c.bytes);
    // The handler writes 0xA1 in every case, yet after an error the buffer still shows 0x11: a
    // written answer reaches the caller only with a completion that carries data.
    EXPECT_EQ(call.buffer[0], c.bytes ? 0xA1 : 0x11);
    EXPECT_TRUE(Signalled(call.ovl.hEvent));
    // A second completion is refused like any other.
    EXPECT_FALSE(simdrv::CompleteRequestStatus(kept, 0, 0));
  }
  // Each case adds exactly one violation, from its second completion.
  EXPECT_EQ(simdrv::GuardViolations(dev.driver), std::size(cases));
}

// A driver that completes with a Win32 error: OVERLAPPED.Internal still holds a
// status, the one that error stands for (an error of the Win32 facility when it
// has none of its own), and GetOverlappedResult gives the error back.
TEST_F(DeviceRequests, CompletionWithAnErrorKeepsItsStatusInTheOverlapped) {
  // The last row shows the fallback: 1234 is 0x4D2, and 0xC0070000 | 0x4D2 gives 0xC00704D2.
  const struct {
    const char* name;
    DWORD error;
    ULONG status;
  } cases[] = {
      {"success", ERROR_SUCCESS, 0x00000000u},
      {"cancelled", ERROR_OPERATION_ABORTED, 0xC0000120u},
      {"device not connected", ERROR_DEVICE_NOT_CONNECTED, 0xC000009Du},
      {"more data", ERROR_MORE_DATA, 0x80000005u},
      {"no status of its own", 1234, 0xC00704D2u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    simdrv::SetHandlers(dev.driver, [&](const simdrv::Request& r) { simdrv::CompleteRequest(r, c.error, 0); });
    OverlappedCall call;
    call.Issue(handle);
    EXPECT_EQ(call.error, c.error);
    EXPECT_EQ(static_cast<ULONG>(call.ovl.Internal), c.status);
    // The 99 must be replaced by zero, also when the call fails.
    DWORD bytes = 99;
    // Clears what the issue left behind, so the last error checked below comes from
    // GetOverlappedResult.
    SetLastError(0);
    EXPECT_EQ(GetOverlappedResult(handle, &call.ovl, &bytes, TRUE), c.error == ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(bytes, 0u);
  }
}

// Requests on a handle opened without overlapped I/O reach the driver one at a time.
TEST(SynchronousHandles, RequestsFromSeveralThreadsAreSerialised) {
  DriverAtPath dev;
  std::atomic<int> inDriver{0};
  std::atomic<int> overlaps{0};
  simdrv::SetHandlers(dev.driver, [&](const simdrv::Request& r) {
    // A count other than zero on entry means that another request is still inside the handler,
    // which one-at-a-time delivery rules out.
    if (inDriver.fetch_add(1) != 0) overlaps.fetch_add(1);
    std::vector<BYTE> in = simdrv::RequestInput(r);
    simdrv::WriteAnswer(r, {(BYTE)(in[0] + 1)});
    // The counter goes down before the completion, because completing may let the next request in
    // before this handler has returned.
    inDriver.fetch_sub(1);
    simdrv::CompleteRequest(r, ERROR_SUCCESS, 1);
  });
  HANDLE h = dev.Open(false);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  constexpr int kThreads = 4, kRequests = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        // Each thread keeps to its own range of fifty values, so an answer that went to the wrong
        // thread is noticed. Thread 2 at i = 73 sends 100 + 23 = 123 and expects 124; the largest
        // value, 199, still fits a byte after the increment.
        BYTE buffer[1] = {(BYTE)(t * 50 + i % 50)};
        BYTE expected = (BYTE)(buffer[0] + 1);
        DWORD bytes = 0;
        // The handle is not overlapped, so each call returns with its answer in place and the
        // buffer can be compared immediately.
        if (!DeviceIoControl(h, kCode, buffer, 1, buffer, 1, &bytes, NULL) || bytes != 1 || buffer[0] != expected)
          wrong.fetch_add(1);
      }
    });
  for (auto& t : threads) t.join();
  CloseHandle(h);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(overlaps.load(), 0);
  // All 4 * 200 = 800 requests are counted, however many records the history keeps.
  EXPECT_EQ(simdrv::HistoryCount(dev.driver), (size_t)(kThreads * kRequests));
}

// The driver answers after a delay, but without overlapped I/O the caller never sees
// ERROR_IO_PENDING: the call blocks until the answer is there and returns TRUE with its one byte.
TEST(SynchronousHandles, WaitForALaterAnswer) {
  DriverAtPath dev;
  simdrv::PushScript(dev.driver, iotest::Pend(Action::CompleteAfter, 100, {5}));
  HANDLE h = dev.Open(false);
  BYTE buffer[2] = {0, 0};
  DWORD bytes = 0;
  EXPECT_TRUE(DeviceIoControl(h, kCode, buffer, 2, buffer, 2, &bytes, NULL));
  EXPECT_EQ(bytes, 1u);
  EXPECT_EQ(buffer[0], 5);
  CloseHandle(h);
}
