// Registry texts stored without their terminating zero, as the platform returns
// them. The same source runs on the Linux layer and on Windows (under Wine).
#include <gtest/gtest.h>

#include <cstring>

#include "KestrelPlatform.h"

namespace {

class RegistryBehaviour : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\KestrelBehaviourTest", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override { RegCloseKey(key_); }

  void Set(const char* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetValueExA(key_, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  }
  LSTATUS Query(const char* name, BYTE* data, DWORD* size) {
    return RegQueryValueExA(key_, name, nullptr, nullptr, data, size);
  }

  HKEY key_ = nullptr;
};

TEST_F(RegistryBehaviour, TextWithoutZeroGetsOneWhenThereIsRoom) {
  Set("NoZero", REG_SZ, "abc", 3);
  DWORD asked = 0;
  ASSERT_EQ(Query("NoZero", nullptr, &asked), ERROR_SUCCESS);
  EXPECT_EQ(asked, 4u);
  BYTE data[8];
  memset(data, '#', sizeof(data));
  DWORD size = sizeof(data);
  ASSERT_EQ(Query("NoZero", data, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(reinterpret_cast<char*>(data), "abc");
  // No room for the zero: more data, and the size counts it.
  memset(data, '#', sizeof(data));
  size = 3;
  EXPECT_EQ(Query("NoZero", data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
}

TEST_F(RegistryBehaviour, TextWithZeroAndBinaryDataGoOutAsStored) {
  Set("WithZero", REG_SZ, "abc", 4);
  Set("Binary", REG_BINARY, "abc", 3);
  BYTE data[8];
  DWORD size = 4;
  ASSERT_EQ(Query("WithZero", data, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(reinterpret_cast<char*>(data), "abc");
  memset(data, '#', sizeof(data));
  size = sizeof(data);
  ASSERT_EQ(Query("Binary", data, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(data[3], '#');
}

// An empty text stored with no byte at all reads back as it was stored: no byte,
// and the caller's buffer as it was.
TEST_F(RegistryBehaviour, EmptyTextStoredWithNoByteReadsBackEmpty) {
  Set("Empty", REG_SZ, "", 0);
  DWORD asked = 99;
  ASSERT_EQ(Query("Empty", nullptr, &asked), ERROR_SUCCESS);
  EXPECT_EQ(asked, 0u);
  BYTE data[4];
  memset(data, '#', sizeof(data));
  DWORD size = sizeof(data);
  ASSERT_EQ(Query("Empty", data, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 0u);
  for (BYTE b : data) EXPECT_EQ(b, '#');
}

}  // namespace
