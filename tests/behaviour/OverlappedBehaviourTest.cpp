// GetOverlappedResult reads the NTSTATUS that OVERLAPPED.Internal holds and gives
// the Win32 error it stands for. The same source runs on the Linux layer and on
// Windows (under Wine).
#include <gtest/gtest.h>

#include "KestrelPlatform.h"

namespace {

constexpr ULONG_PTR kStatusPending = 0x103;

TEST(OverlappedBehaviour, StatusesBecomeTheirWin32Errors) {
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(event, nullptr);
  const struct {
    const char* name;
    ULONG status;
    BOOL ok;
    DWORD error;
  } cases[] = {
      {"success", 0x00000000u, TRUE, 0},
      {"buffer overflow", 0x80000005u, FALSE, ERROR_MORE_DATA},
      {"cancelled", 0xC0000120u, FALSE, ERROR_OPERATION_ABORTED},
      {"device not connected", 0xC000009Du, FALSE, ERROR_DEVICE_NOT_CONNECTED},
      {"end of file", 0xC0000011u, FALSE, 38 /* ERROR_HANDLE_EOF */},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OVERLAPPED done{};
    done.Internal = c.status;
    done.InternalHigh = 7;
    done.hEvent = event;
    DWORD bytes = 0;
    SetLastError(0);
    EXPECT_EQ(GetOverlappedResult(event, &done, &bytes, TRUE), c.ok);
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    // The bytes are reported whatever the status: a warning keeps what it moved.
    EXPECT_EQ(bytes, 7u);
  }
  CloseHandle(event);
}

TEST(OverlappedBehaviour, APendingRequestIsWaitedForOnce) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  OVERLAPPED pending{};
  pending.Internal = kStatusPending;
  pending.hEvent = event;
  DWORD bytes = 0;
  SetLastError(0);
  EXPECT_FALSE(GetOverlappedResult(event, &pending, &bytes, FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_INCOMPLETE);
  // Its event is signalled though it is still pending: one wait, then the status
  // as it stands, which (pending being no error) reads as done.
  ASSERT_TRUE(SetEvent(event));
  pending.InternalHigh = 3;
  EXPECT_TRUE(GetOverlappedResult(event, &pending, &bytes, TRUE));
  EXPECT_EQ(bytes, 3u);
  CloseHandle(event);
}

}  // namespace
