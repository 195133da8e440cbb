// The module's bounded driver request on simulated drivers.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>
#include <cstring>
#include <thread>

#include "Debug.h"
#include "IoTestSupport.h"
#include "ModuleWorld.h"
#include "TestSupport.h"
#include "KestrelCore.h"

using iotest::DriverAtPath;
using simdrv::Action;
using testsupport::kWaitLimitMs;

namespace {

constexpr ULONG kCode = 0x222408;

class BoundedRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    handle = dev.Open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    memset(buffer, 0x11, sizeof(buffer));
  }
  void TearDown() override {
    CloseHandle(handle);
    kwin32::FailClearAll();
  }
  BOOL Send() { return KestrelDeviceIoControl(handle, kCode, buffer, sizeof(buffer)); }

  iotest::ModuleWorld world;
  DriverAtPath dev;
  HANDLE handle = INVALID_HANDLE_VALUE;
  BYTE buffer[5];
  testsupport::TraceCapture trace;
};

// The layer's 1 s limit runs at the test scale; these tests need it at full length
// because the test itself completes the request while the module waits.
struct RealTimeLimit {
  RealTimeLimit() : saved(kwin32::TimeScale()) { kwin32::SetTimeScale(1.0); }
  ~RealTimeLimit() { kwin32::SetTimeScale(saved); }
  double saved;
};

}  // namespace

TEST_F(BoundedRequest, InvalidHandleFailsAtOnceWithoutRequestOrEvent) {
  // The first processed line of a process connects the diagnostic display, whose
  // section and event stay open for the life of the process.
  DebugTrace(DEBUG_FLAG_MODULE, "handles counted from here\n");
  size_t handles = kwin32::LiveHandleCount();
  EXPECT_FALSE(KestrelDeviceIoControl(INVALID_HANDLE_VALUE, kCode, buffer, sizeof(buffer)));
  EXPECT_EQ(kwin32::LiveHandleCount(), handles);
  EXPECT_TRUE(simdrv::History(dev.driver).empty());
  EXPECT_TRUE(trace.Contains("KestrelDeviceIoControl - Entry.\n"));
  EXPECT_TRUE(trace.Contains("KestrelDeviceIoControl - ERROR : d0 (0x0).\n"));
  EXPECT_TRUE(trace.Contains("hDriver != INVALID_HANDLE_VALUE"));
}

TEST_F(BoundedRequest, ImmediateCompletionAnswersInPlaceWithoutWaiting) {
  simdrv::PushScript(dev.driver, iotest::Answer({0x03, 0xE9, 0x00, 0x00, 0x00}));
  buffer[0] = 0x42;
  size_t handles = kwin32::LiveHandleCount();
  EXPECT_TRUE(Send());
  EXPECT_EQ(buffer[0], 0x03);
  EXPECT_EQ(buffer[1], 0xE9);
  auto history = simdrv::History(dev.driver);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].code, kCode);
  EXPECT_EQ(history[0].input[0], 0x42);
  EXPECT_EQ(history[0].outputSize, sizeof(buffer));
  EXPECT_TRUE(trace.Contains("KestrelDeviceIoControl - Completed. 1 - 0 - 5.\n"));
  EXPECT_FALSE(trace.Contains("KestrelDeviceIoControl - Waiting...\n"));
  EXPECT_TRUE(trace.Contains("KestrelDeviceIoControl - ERROR : d0 (0x0).\n"));
  EXPECT_EQ(kwin32::LiveHandleCount(), handles);
}

// Lines of the module's trace, and an event set once the module waits for a
// pending request, so the answer comes exactly then.
namespace {
std::mutex g_linesLock;
std::vector<std::string> g_lines;
HANDLE g_moduleWaiting = NULL;
void WaitingSink(DWORD, const char* line) {
  std::lock_guard<std::mutex> guard(g_linesLock);
  g_lines.emplace_back(line);
  if (strstr(line, "KestrelDeviceIoControl - Waiting...") != NULL) SetEvent(g_moduleWaiting);
}
}  // namespace

TEST_F(BoundedRequest, AnswerWithinTheLimitIsTaken) {
  RealTimeLimit limit;
  g_moduleWaiting = CreateEventA(NULL, TRUE, FALSE, NULL);
  g_lines.clear();
  DebugSetTestSink(&WaitingSink);
  simdrv::PushScript(dev.driver, iotest::Pend(Action::Hold));
  std::thread answerer([&] {
    ASSERT_TRUE(testsupport::WaitSignalled(g_moduleWaiting));
    auto request = simdrv::Pending(dev.driver).at(0);
    simdrv::WriteAnswer(request, {0x07, 0x08});
    simdrv::CompleteRequest(request, ERROR_SUCCESS, 2);
  });
  EXPECT_TRUE(Send());
  answerer.join();
  DebugSetTestSink(NULL);
  CloseHandle(g_moduleWaiting);
  EXPECT_EQ(buffer[0], 0x07);
  EXPECT_EQ(buffer[2], 0x11);
  bool completedLine = false;
  for (const std::string& line : g_lines)
    completedLine |= line.find("KestrelDeviceIoControl - Completed. 1 - ") != std::string::npos &&
                     line.find(" - 2.\n") != std::string::npos;
  EXPECT_TRUE(completedLine);
}

// Past the limit the request is cancelled and the call returns only once the
// driver is done with the buffer: nothing reaches it after the return.
TEST_F(BoundedRequest, RequestPastTheLimitIsCancelledAndWaitedFor) {
  const struct {
    const char* name;
    simdrv::Script script;
    BYTE bufferAfter;
  } cases[] = {
      {"cancel honoured", iotest::Pend(Action::PendUntilCancel), 0x11},
      {"cancel ignored, late answer", iotest::Pend(Action::IgnoreCancel, 300, {0x5A, 0x5A, 0x5A, 0x5A, 0x5A}), 0x5A},
      {"answer after the limit", iotest::Pend(Action::CompleteAfter, 3000, {0x66}), 0x11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    memset(buffer, 0x11, sizeof(buffer));
    trace.Clear();
    simdrv::PushScript(dev.driver, c.script);
    EXPECT_FALSE(Send());
    // The request is over when the call returns.
    EXPECT_EQ(simdrv::PendingCount(dev.driver), 0u);
    BYTE seen[sizeof(buffer)];
    memcpy(seen, buffer, sizeof(buffer));
    EXPECT_EQ(seen[0], c.bufferAfter);
    EXPECT_TRUE(trace.Contains("KestrelDeviceIoControl - TIMEOUT - I/O is going to be canceled.\n"));
    EXPECT_FALSE(trace.Contains("ASSERT>"));
    ASSERT_TRUE(simdrv::WaitIdle(dev.driver, kWaitLimitMs));
    EXPECT_EQ(memcmp(seen, buffer, sizeof(buffer)), 0);
  }
  EXPECT_EQ(simdrv::GuardViolations(dev.driver), 0u);
  // The handle stays usable.
  simdrv::PushScript(dev.driver, iotest::Answer({0x01}));
  EXPECT_TRUE(Send());
}

TEST_F(BoundedRequest, DriverFailuresGiveFalseWithTheirTrace) {
  const struct {
    DWORD error;
    const char* line;
  } cases[] = {
      {ERROR_DEVICE_NOT_CONNECTED, "KestrelDeviceIoControl - Device removed.\n"},
      {ERROR_GEN_FAILURE, "KestrelDeviceIoControl - ERROR : d31 (0x1F).\n"},
      {ERROR_INVALID_PARAMETER, "KestrelDeviceIoControl - ERROR : d87 (0x57).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    trace.Clear();
    simdrv::PushScript(dev.driver, iotest::FailWith(c.error));
    EXPECT_FALSE(Send());
    EXPECT_TRUE(trace.Contains(c.line));
    EXPECT_EQ(buffer[0], 0x11);
  }
  // After a surprise removal the same handle keeps failing as removed.
  simdrv::SurpriseRemove(dev.driver);
  trace.Clear();
  EXPECT_FALSE(Send());
  EXPECT_TRUE(trace.Contains("KestrelDeviceIoControl - Device removed.\n"));
}

TEST_F(BoundedRequest, RequestGoesAheadWhenItsEventCannotBeMade) {
  simdrv::PushScript(dev.driver, iotest::Answer({0x09}));
  kwin32::FailNext("CreateEventA", 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_TRUE(Send());
  EXPECT_EQ(buffer[0], 0x09);
  EXPECT_TRUE(trace.Contains("ovl.hEvent"));
}

// Each call has its own request record and event: answers never cross.
TEST_F(BoundedRequest, ConcurrentCallsOnOneHandleKeepTheirOwnAnswers) {
  RealTimeLimit limit;
  simdrv::SetHandlers(dev.driver, [&](const simdrv::Request& r) {
    std::vector<BYTE> in = simdrv::RequestInput(r);
    simdrv::WriteAnswer(r, {(BYTE)(in[0] ^ 0xFF), in[1]});
    // Every second answer comes from another thread, after the call has gone pending.
    if (in[1] % 2) {
      std::thread([r] { simdrv::CompleteRequest(r, ERROR_SUCCESS, 2); }).detach();
    } else {
      simdrv::CompleteRequest(r, ERROR_SUCCESS, 2);
    }
  });
  std::atomic<int> wrong{0};
  auto caller = [&](BYTE tag) {
    for (int i = 0; i < 100; ++i) {
      BYTE request[5] = {tag, (BYTE)i, 0, 0, 0};
      if (!KestrelDeviceIoControl(handle, kCode, request, sizeof(request)) || request[0] != (BYTE)(tag ^ 0xFF) ||
          request[1] != (BYTE)i)
        wrong.fetch_add(1);
    }
  };
  std::thread a(caller, 0x10), b(caller, 0x20);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
  ASSERT_TRUE(simdrv::WaitIdle(dev.driver, kWaitLimitMs));
}
