// Pseudo-handles, file handles and thread handles as the platform treats them.
// The same source runs on the Linux layer and on Windows (under Wine).
#include <gtest/gtest.h>

#include <cstdio>

#include "KestrelPlatform.h"
#include "TestSupport.h"

namespace {

const HANDLE kCurrentProcess = (HANDLE)(LONG_PTR)-1;
const HANDLE kCurrentThread = (HANDLE)(LONG_PTR)-2;

TEST(HandleBehaviour, PseudoHandlesAreWaitableAndNeverSignalled) {
  // INVALID_HANDLE_VALUE is the current process: a wait on it times out.
  EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(kCurrentThread, 10), WAIT_TIMEOUT);
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(event, nullptr);
  HANDLE some[] = {kCurrentProcess, event};
  EXPECT_EQ(WaitForMultipleObjects(2, some, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, some, TRUE, 0), WAIT_TIMEOUT);
  // Closing them succeeds and changes nothing.
  EXPECT_TRUE(CloseHandle(kCurrentProcess));
  EXPECT_TRUE(CloseHandle(kCurrentThread));
  EXPECT_EQ(WaitForSingleObject(kCurrentProcess, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

DWORD WINAPI WaitOnProcessForever(LPVOID) { return WaitForSingleObject(kCurrentProcess, INFINITE); }

TEST(HandleBehaviour, InfiniteWaitOnThePseudoHandleEndsOnlyByTermination) {
  HANDLE thread = CreateThread(nullptr, 0, &WaitOnProcessForever, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  ASSERT_TRUE(TerminateThread(thread, 7));
  ASSERT_TRUE(testsupport::WaitSignalled(thread));
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(thread);
}

TEST(HandleBehaviour, FileHandleIsSignalled) {
  const char* name = "handle_behaviour_wait.tmp";
  HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WaitForSingleObject(file, 0), WAIT_OBJECT_0);
  CloseHandle(file);
  std::remove(name);
}

}  // namespace
