// Files as the platform treats them: sharing between handles, moves of open
// files, missing folders, access rights, appending handles and overlapped
// handles. The same source runs on the Linux layer and on Windows (under Wine).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KestrelPlatform.h"

namespace {

// Runs the Win32 file calls on real files in the current folder and checks both their results and
// their error codes. Name builds a file name from the running test and a label and notes it for
// TearDown, so each test has its own files and leaves none behind. Made and Contents use Open and
// Write to set up a file and to read it back through a separate handle. Clearing the last error
// before a call keeps an old code from passing for a new one.
class FileBehaviour : public ::testing::Test {
 protected:
  void TearDown() override {
    // The result is ignored, since some names never had a file or lost it to a move. Handles must
    // be closed by now: on Windows an open one that does not share deletion blocks the removal.
    for (const std::string& name : made_) std::remove(name.c_str());
  }
  // A file name of this test, removed afterwards.
  std::string Name(const char* what) {
    std::string name = std::string("file_behaviour_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                       "_" + what + ".tmp";
    made_.push_back(name);
    return name;
  }
  static HANDLE Open(const std::string& name, DWORD access, DWORD share, DWORD disposition = OPEN_ALWAYS,
                     DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileA(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
  }
  // ASSERT_TRUE needs a function returning void, and its failure leaves only this helper, not the
  // calling test. The terminating zero is not written.
  static void Write(HANDLE file, const char* text) {
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, text, (DWORD)strlen(text), &written, nullptr));
  }
  // A new file of this test holding `text`.
  std::string Made(const char* what, const char* text) {
    std::string name = Name(what);
    HANDLE start = Open(name, GENERIC_WRITE, 0, CREATE_ALWAYS);
    // EXPECT rather than ASSERT, because this function returns a value.
    EXPECT_NE(start, INVALID_HANDLE_VALUE);
    Write(start, text);
    // Closed before returning: this handle shares nothing, so the test's own open would be
    // refused.
    CloseHandle(start);
    return name;
  }
  static std::string Contents(const std::string& name) {
    // Shares everything, so it adds no sharing conflict of its own. Any failed open gives
    // "<missing>", and at most 256 bytes are returned.
    HANDLE file = Open(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    char buffer[256];
    DWORD got = 0;
    ReadFile(file, buffer, sizeof(buffer), &got, nullptr);
    CloseHandle(file);
    return std::string(buffer, got);
  }

 private:
  std::vector<std::string> made_;
};

TEST_F(FileBehaviour, SharingModesHoldBetweenHandles) {
  const std::string name = Name("shared");
  // Sharing is checked both ways. In the fourth case the writer allows the reader, but the reader
  // shares only reading while a writer is open, so the second open is refused.
  struct Case {
    const char* what;
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool allowed;
  } cases[] = {
      {"reader shares reading with a reader", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {"reader refuses a writer", GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
      {"writer without sharing refuses a reader", GENERIC_WRITE, 0, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
       false},
      // The second open must share what the first one does, too.
      {"reader that does not share writing with a writer", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
       GENERIC_READ, FILE_SHARE_READ, false},
      {"both share everything", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
       GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // OPEN_ALWAYS creates the file in the first case and reopens it in the later ones.
    HANDLE first = Open(name, c.firstAccess, c.firstShare);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // Needed here because OPEN_ALWAYS sets ERROR_ALREADY_EXISTS even when it succeeds on an
    // existing file.
    SetLastError(0);
    HANDLE second = Open(name, c.secondAccess, c.secondShare);
    if (c.allowed) {
      EXPECT_NE(second, INVALID_HANDLE_VALUE);
    } else {
      EXPECT_EQ(second, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    }
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    CloseHandle(first);
  }
  // Once closed, the file is free again.
  HANDLE alone = Open(name, GENERIC_READ | GENERIC_WRITE, 0);
  // Sharing nothing succeeds only if no other handle is left, so this also shows that a refused
  // open leaves nothing behind.
  EXPECT_NE(alone, INVALID_HANDLE_VALUE);
  CloseHandle(alone);
}

TEST_F(FileBehaviour, MovingAnOpenFile) {
  const std::string source = Name("source");
  const std::string target = Name("target");
  HANDLE held = Open(source, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Write(held, "moved");
  SetLastError(0);
  // Moving needs delete access to the source, which the held handle does not share. The target
  // does not exist yet, so it plays no part in the refusal.
  EXPECT_FALSE(MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  CloseHandle(held);

  // Open with FILE_SHARE_DELETE, the source may go; an open target may not.
  held = Open(source, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Creates the empty target. Although this handle shares deletion, replacing an open target
  // fails, and with ERROR_ACCESS_DENIED instead of a sharing violation.
  HANDLE targetHeld = Open(target, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_NE(targetHeld, INVALID_HANDLE_VALUE);
  SetLastError(0);
  EXPECT_FALSE(MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  CloseHandle(targetHeld);
  // The source is still open through `held`; only the target had to be closed.
  EXPECT_TRUE(MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
  CloseHandle(held);
  // The text came from the first handle; the second open used OPEN_ALWAYS, which does not
  // truncate.
  EXPECT_EQ(Contents(target), "moved");
  EXPECT_EQ(Contents(source), "<missing>");
}

TEST_F(FileBehaviour, MissingFolderAndMissingFile) {
  SetLastError(0);
  EXPECT_EQ(Open("no_such_folder_of_kestrel\\file.txt", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  SetLastError(0);
  // CREATE_ALWAYS creates a file but no folder, so the error is the same as for opening.
  EXPECT_EQ(Open("no_such_folder_of_kestrel\\file.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  SetLastError(0);
  // The folder exists here and only the file is missing, which gives the other error code.
  EXPECT_EQ(Open(Name("missing"), GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  SetLastError(0);
  EXPECT_FALSE(MoveFileExA(Name("missing_source").c_str(), Name("never").c_str(), 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST_F(FileBehaviour, AccessTheHandleDoesNotHaveIsDenied) {
  const std::string name = Name("access");
  HANDLE writer = Open(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // With data in the file, the failing read below cannot be put down to an empty file.
  Write(writer, "data");
  char buffer[8];
  DWORD got = 0;
  SetLastError(0);
  EXPECT_FALSE(ReadFile(writer, buffer, sizeof(buffer), &got, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  // Both handles share reading and writing, so the open succeeds and the write below fails on the
  // handle's own access.
  HANDLE reader = Open(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  SetLastError(0);
  EXPECT_FALSE(WriteFile(reader, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  CloseHandle(reader);
  CloseHandle(writer);
}

TEST_F(FileBehaviour, AppendOnlyHandleWritesAtTheEnd) {
  const std::string name = Made("append", "first.");
  HANDLE appender = Open(name, FILE_APPEND_DATA, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(appender, INVALID_HANDLE_VALUE);
  // An ordinary write from here would replace "first." and leave just "second."; with append
  // access alone the position is ignored.
  SetFilePointer(appender, 0, nullptr, FILE_BEGIN);
  Write(appender, "second.");
  CloseHandle(appender);
  EXPECT_EQ(Contents(name), "first.second.");
}

TEST_F(FileBehaviour, OverlappedHandleReadsThroughItsOverlapped) {
  const std::string name = Made("overlapped", "0123456789");

  HANDLE file = Open(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char buffer[16] = {};
  DWORD got = 0;
  SetLastError(0);
  // An overlapped handle keeps no file position, so a read has to bring its offset in an
  // OVERLAPPED.
  EXPECT_FALSE(ReadFile(file, buffer, 4, &got, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(CancelIo(file));  // nothing runs: still a success

  // Manual reset: the event stays set after GetOverlappedResult has waited on it, so the zero-time
  // wait below still succeeds.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED at{};
  at.Offset = 6;
  at.hEvent = event;
  // The read may finish at once or stay pending; both are accepted, and GetOverlappedResult then
  // waits if it must. Offset 6 of ten bytes leaves "6789".
  if (!ReadFile(file, buffer, 4, nullptr, &at)) {
    ASSERT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
  }
  ASSERT_TRUE(GetOverlappedResult(file, &at, &got, TRUE));
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

  OVERLAPPED past{};
  past.Offset = 20;
  past.hEvent = event;
  SetLastError(0);
  BOOL done = ReadFile(file, buffer, 4, nullptr, &past);
  EXPECT_FALSE(done);
  // Past the end, the failure comes either from ReadFile itself or from the wait for a pending
  // read. Both routes must end in ERROR_HANDLE_EOF.
  if (GetLastError() == ERROR_IO_PENDING) {
    EXPECT_FALSE(GetOverlappedResult(file, &past, &got, TRUE));
  }
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_HANDLE_EOF);
  // Asking again gives the same failure, because the outcome stays in the OVERLAPPED.
  EXPECT_FALSE(GetOverlappedResult(file, &past, &got, TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_HANDLE_EOF);
  EXPECT_EQ(got, 0u);
  CloseHandle(event);
  CloseHandle(file);
}

// A synchronous handle given an OVERLAPPED reads at its offset; at the end it
// fails as an overlapped read does, which a read without one never does.
TEST_F(FileBehaviour, SynchronousHandleWithAnOverlappedFailsAtTheEnd) {
  const std::string name = Made("synchronous", "0123456789");
  HANDLE file = Open(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char buffer[16] = {};
  // 99 is no valid result here, so the checks on `got` show that the call wrote it.
  DWORD got = 99;
  OVERLAPPED at{};
  at.Offset = 6;
  // Eight bytes are asked for at offset 6 of ten: the read succeeds with the four that are left.
  ASSERT_TRUE(ReadFile(file, buffer, 8, &got, &at));
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buffer, 4), "6789");

  OVERLAPPED past{};
  // Exactly the file's length: not one byte remains, so this is already the end.
  past.Offset = 10;
  got = 99;
  SetLastError(0);
  EXPECT_FALSE(ReadFile(file, buffer, 4, &got, &past));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_HANDLE_EOF);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(past.Internal, (ULONG_PTR)0xC0000011u);  // STATUS_END_OF_FILE
  EXPECT_EQ(past.InternalHigh, 0u);
  SetLastError(0);
  // FALSE means no waiting; the read is finished, so the stored status is turned into the error at
  // once.
  EXPECT_FALSE(GetOverlappedResult(file, &past, &got, FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_HANDLE_EOF);
  EXPECT_EQ(got, 0u);

  // Without one, the end is a success with nothing read.
  SetFilePointer(file, 0, nullptr, FILE_END);
  got = 99;
  EXPECT_TRUE(ReadFile(file, buffer, 4, &got, nullptr));
  EXPECT_EQ(got, 0u);
  CloseHandle(file);
}

}  // namespace
