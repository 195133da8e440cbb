// Named events, mutexes and sections share one namespace, and "Local\" names the
// session's namespace. The same source runs on the Linux layer and on Windows.
#include <gtest/gtest.h>

#include <string>

#include "KestrelPlatform.h"

namespace {

// Unique per process, so parallel runs and earlier cases never meet.
std::string UniqueName(const char* what) {
  return std::string("kestrel_names_") + what + "_" + std::to_string(GetCurrentProcessId());
}

// The event starts unsignalled and, being manual-reset, stays signalled once set, so a wait
// through another name can only succeed after SetEvent.
HANDLE Event(const std::string& name) { return CreateEventA(nullptr, TRUE, FALSE, name.c_str()); }
HANDLE Mutex(const std::string& name) { return CreateMutexA(nullptr, FALSE, name.c_str()); }
// INVALID_HANDLE_VALUE in place of a file asks for a section backed by the paging file; 0 high and
// 4096 low make it 4096 bytes long.
HANDLE Section(const std::string& name) {
  return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
}

TEST(NameBehaviour, ANameHeldByAnotherKindIsRefused) {
  struct Case {
    const char* what;
    HANDLE (*create)(const std::string&);
  } kinds[] = {{"event", &Event}, {"mutex", &Mutex}, {"section", &Section}};
  for (const Case& holder : kinds) {
    std::string name = UniqueName(holder.what);
    HANDLE held = holder.create(name);
    ASSERT_NE(held, nullptr) << holder.what;
    for (const Case& other : kinds) {
      // The holder's own kind would open the held object and succeed, so only the two other kinds
      // must fail.
      if (other.create == holder.create) continue;
      SCOPED_TRACE(std::string(other.what) + " over " + holder.what);
      // Cleared first, so the error checked below cannot be one left by an earlier call.
      SetLastError(0);
      EXPECT_EQ(other.create(name), nullptr);
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    }
    if (holder.create != &Section) {
      SetLastError(0);
      EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str()), nullptr);
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    }
    CloseHandle(held);
    // With the last handle the name is free for any kind.
    HANDLE again = kinds[(&holder - kinds + 1) % 3].create(name);
    EXPECT_NE(again, nullptr) << holder.what;
    CloseHandle(again);
  }
}

TEST(NameBehaviour, LocalPrefixNamesTheSameObjects) {
  std::string name = UniqueName("local");
  HANDLE bare = Event(name);
  ASSERT_NE(bare, nullptr);
  HANDLE local = Event("Local\\" + name);
  ASSERT_NE(local, nullptr);
  // Creating a name that exists in the same kind still gives a handle; only the last error tells
  // that the object was there before.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(SetEvent(local));
  EXPECT_EQ(WaitForSingleObject(bare, 0), WAIT_OBJECT_0);
  SetLastError(0);
  EXPECT_EQ(Mutex("Local\\" + name), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  CloseHandle(local);
  CloseHandle(bare);

  std::string sectionName = UniqueName("local_section");
  HANDLE section = Section("Local\\" + sectionName);
  ASSERT_NE(section, nullptr);
  // The other direction: created with the prefix, opened without it.
  HANDLE opened = OpenFileMappingA(FILE_MAP_READ, FALSE, sectionName.c_str());
  EXPECT_NE(opened, nullptr);
  CloseHandle(opened);
  CloseHandle(section);

  std::string mutexName = UniqueName("local_mutex");
  HANDLE mutex = Mutex(mutexName);
  ASSERT_NE(mutex, nullptr);
  HANDLE second = Mutex("Local\\" + mutexName);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  CloseHandle(second);
  CloseHandle(mutex);
}

}  // namespace
