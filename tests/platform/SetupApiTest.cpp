// Device-interface enumeration of the Win32 layer over the simulated world.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KestrelPlatform.h"
#include "SimPnp.h"

namespace {

// devInst is compared directly with the node ids of the simulated tree.
struct Enumerated {
  std::string path;
  DWORD devInst;
  DWORD flags;
};

class SetupApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    simpnp::Reset();
    kwin32::FailClearAll();
    setsBefore_ = simpnp::OpenInfoSetCount();
    // Only a bare root is made here; each case adds the nodes and interfaces it needs.
    root_ = simpnp::AddNode(simpnp::kNoNode, "root");
  }
  void TearDown() override {
    kwin32::FailClearAll();
    // Counts against the sets open at the start, so a case that forgets to destroy a set fails
    // even when its own checks passed.
    EXPECT_EQ(simpnp::OpenInfoSetCount(), setsBefore_) << "an information set was left open";
  }

  // Every interface of the class in the set, with its detail.
  static std::vector<Enumerated> Walk(HDEVINFO set, const GUID& cls) {
    std::vector<Enumerated> found;
    // The index rises until the enumeration refuses it. The reason must be the regular end of the
    // list, so another error shows up as a failure instead of a short result.
    for (DWORD i = 0;; ++i) {
      SP_DEVICE_INTERFACE_DATA data = {};
      // The caller states the size of the record before the call.
      data.cbSize = sizeof(data);
      if (!SetupDiEnumDeviceInterfaces(set, nullptr, &cls, i, &data)) {
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_ITEMS);
        break;
      }
      DWORD required = 0;
      // The first of two calls: without a buffer it must fail, but it reports how many bytes the
      // path needs. The second call then gets a buffer of exactly that size.
      EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr));
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
      std::vector<char> buffer(required);
      auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
      // This is the size of the fixed record, not of the buffer; the buffer's own length is passed
      // separately.
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
      SP_DEVINFO_DATA info = {};
      info.cbSize = sizeof(info);
      EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, &info));
      found.push_back({detail->DevicePath, info.DevInst, data.Flags});
    }
    return found;
  }

  // By default only present interfaces are listed. The caller owns the returned set and has to
  // destroy it, or TearDown reports it.
  static HDEVINFO Open(const GUID& cls, DWORD flags = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE) {
    return SetupDiGetClassDevsA(&cls, nullptr, nullptr, flags);
  }

  size_t setsBefore_ = 0;
  simpnp::NodeId root_ = simpnp::kNoNode;
};

TEST_F(SetupApiTest, ClassWithoutInterfacesEndsAtOnce) {
  HDEVINFO set = Open(simpnp::kReceiverClassGuid);
  // A class without interfaces still gives a valid, empty set; INVALID_HANDLE_VALUE is kept for
  // real failures.
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Walk(set, simpnp::kReceiverClassGuid).empty());
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

TEST_F(SetupApiTest, PresentInterfacesOfTheClassInCreationOrderWithTheirNodes) {
  simpnp::NodeId a = simpnp::AddNode(root_, "a");
  simpnp::NodeId b = simpnp::AddNode(root_, "b");
  // The interface on the later node b is created first, so order by creation and order by node
  // would give different results. The two interfaces added next must be filtered out, one for its
  // class and one for being absent, which leaves two.
  simpnp::AddInterface(b, simpnp::kReceiverClassGuid, "\\\\?\\second-created-first");
  simpnp::AddInterface(a, simpnp::kHidClassGuid, "\\\\?\\other-class");
  simpnp::AddInterface(a, simpnp::kReceiverClassGuid, "\\\\?\\absent", false);
  simpnp::AddInterface(a, simpnp::kReceiverClassGuid, "\\\\?\\third");

  HDEVINFO set = Open(simpnp::kReceiverClassGuid);
  std::vector<Enumerated> found = Walk(set, simpnp::kReceiverClassGuid);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, "\\\\?\\second-created-first");
  // Each entry leads back to the node that its interface was added to, here b first and then a.
  EXPECT_EQ(found[0].devInst, b);
  EXPECT_EQ(found[0].flags, (DWORD)SPINT_ACTIVE);
  EXPECT_EQ(found[1].path, "\\\\?\\third");
  EXPECT_EQ(found[1].devInst, a);
  // A second set sees the same order.
  HDEVINFO again = Open(simpnp::kReceiverClassGuid);
  std::vector<Enumerated> second = Walk(again, simpnp::kReceiverClassGuid);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].path, found[0].path);
  EXPECT_EQ(second[1].path, found[1].path);
  SetupDiDestroyDeviceInfoList(set);
  SetupDiDestroyDeviceInfoList(again);
}

TEST_F(SetupApiTest, WithoutThePresentFlagAbsentInterfacesAreListedAsRemoved) {
  simpnp::AddInterface(root_, simpnp::kReceiverClassGuid, "\\\\?\\gone", false);
  // Leaving out the present flag is what lets the absent interface in; its flags then say removed
  // instead of active.
  HDEVINFO set = Open(simpnp::kReceiverClassGuid, DIGCF_DEVICEINTERFACE);
  std::vector<Enumerated> found = Walk(set, simpnp::kReceiverClassGuid);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].flags, (DWORD)SPINT_REMOVED);
  SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupApiTest, ASetIsASnapshot) {
  simpnp::InterfaceId id = simpnp::AddInterface(root_, simpnp::kReceiverClassGuid, "\\\\?\\leaving");
  HDEVINFO before = Open(simpnp::kReceiverClassGuid);
  // Both changes happen after the first set was opened and before either set is walked.
  simpnp::SetInterfacePresent(id, false);
  simpnp::AddInterface(root_, simpnp::kReceiverClassGuid, "\\\\?\\arrived-later");
  HDEVINFO after = Open(simpnp::kReceiverClassGuid);

  // The old set still lists the interface that has left and not the one that came later; the new
  // set shows the reverse. A caller must open a new set to see changes.
  std::vector<Enumerated> old = Walk(before, simpnp::kReceiverClassGuid);
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0].path, "\\\\?\\leaving");
  std::vector<Enumerated> now = Walk(after, simpnp::kReceiverClassGuid);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].path, "\\\\?\\arrived-later");
  SetupDiDestroyDeviceInfoList(before);
  SetupDiDestroyDeviceInfoList(after);
}

TEST_F(SetupApiTest, DetailSizesAndRecordSizesAreChecked) {
  const std::string path = "\\\\?\\usb#vid_1d2c&pid_c701#7&1&0&0000#{x}";
  simpnp::AddInterface(root_, simpnp::kReceiverClassGuid, path);
  HDEVINFO set = Open(simpnp::kReceiverClassGuid);
  SP_DEVICE_INTERFACE_DATA data = {};
  data.cbSize = sizeof(data);
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &simpnp::kReceiverClassGuid, 0, &data));

  // The fixed part before the path, the characters and the terminating zero: 4 + 40 + 1 = 45 bytes
  // for this path.
  const DWORD required = (DWORD)(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
  // The 16 spare bytes are never announced to the call, which is told at most the required size.
  std::vector<char> buffer(required + 16);
  auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
  SP_DEVINFO_DATA info = {};

  // Each row breaks one rule of the call. A null buffer goes only with size 0, so size 8 without a
  // buffer is an error of its own. One byte short means 44 instead of 45. The record size must be
  // 8, so both 45 and 5 are refused. An infoCbSize of 0 means that no device record is passed at
  // all; 28 is passed and refused.
  struct Case {
    const char* what;
    DWORD detailCbSize;
    DWORD bufferSize;
    bool withBuffer;
    DWORD infoCbSize;
    DWORD error;
  } cases[] = {
      {"size query", 0, 0, false, 0, ERROR_INSUFFICIENT_BUFFER},
      {"size query with a size but no buffer", 0, 8, false, 0, ERROR_INVALID_USER_BUFFER},
      {"buffer one byte short", 8, required - 1, true, 0, ERROR_INSUFFICIENT_BUFFER},
      {"cbSize of the whole buffer", required, required, true, 0, ERROR_INVALID_USER_BUFFER},
      {"cbSize of the 32-bit record", 5, required, true, 0, ERROR_INVALID_USER_BUFFER},
      {"device record of the wrong size", 8, required, true, 28, ERROR_INVALID_USER_BUFFER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    detail->cbSize = c.detailCbSize;
    info.cbSize = c.infoCbSize;
    DWORD got = 0;
    // Cleared so that the error checked below comes from this call and not from the row before.
    SetLastError(0);
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, c.withBuffer ? detail : nullptr, c.bufferSize, &got,
                                                  c.infoCbSize ? &info : nullptr));
    EXPECT_EQ(GetLastError(), c.error);
    // The needed size is checked only where the buffer was missing or too small, as that is the
    // answer a caller uses to try again.
    if (c.error == ERROR_INSUFFICIENT_BUFFER) {
      EXPECT_EQ(got, required);
    }
  }

  // With both record sizes right, the same interface record works after the six refusals, and a
  // buffer of exactly the required size is enough.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  info.cbSize = sizeof(info);
  ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, &info));
  EXPECT_EQ(std::string(detail->DevicePath), path);
  EXPECT_EQ(info.DevInst, root_);
  SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupApiTest, ADetailErrorSkipsOnlyThatInterface) {
  simpnp::InterfaceId broken = simpnp::AddInterface(root_, simpnp::kReceiverClassGuid, "\\\\?\\broken");
  // The injected error belongs to this one interface. It does not disturb the enumeration or the
  // size query below.
  simpnp::SetDetailError(broken, ERROR_GEN_FAILURE);
  HDEVINFO set = Open(simpnp::kReceiverClassGuid);
  SP_DEVICE_INTERFACE_DATA data = {};
  data.cbSize = sizeof(data);
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &simpnp::kReceiverClassGuid, 0, &data));
  DWORD required = 0;
  // The size query still answers as usual, so a caller gets as far as allocating its buffer.
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  std::vector<char> buffer(required);
  auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  // Only the call that would fill in the path reports the injected error, so callers must check
  // the second call as well as the first.
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_GEN_FAILURE);
  SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupApiTest, ClassDevsRefusesWhatItCannotServe) {
  // The rows ask in turn for a set without the interface flag, for no class without the
  // all-classes flag, and for an enumerator filter. The first is refused for its flags, the other
  // two as invalid parameters.
  struct Case {
    const char* what;
    const GUID* cls;
    const char* enumerator;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {"device setup classes", &simpnp::kHidClassGuid, nullptr, DIGCF_PRESENT, ERROR_INVALID_FLAGS},
      {"no class without all-classes", nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE,
       ERROR_INVALID_PARAMETER},
      {"an enumerator filter", &simpnp::kHidClassGuid, "USB", DIGCF_DEVICEINTERFACE, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Failure is INVALID_HANDLE_VALUE, not null, so a null check would miss it.
    EXPECT_EQ(SetupDiGetClassDevsA(c.cls, c.enumerator, nullptr, c.flags), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(SetupApiTest, AllClassesSetListsEveryClass) {
  simpnp::AddInterface(root_, simpnp::kReceiverClassGuid, "\\\\?\\r");
  simpnp::AddInterface(root_, simpnp::kHidClassGuid, "\\\\?\\h");
  // A null class is accepted only together with the all-classes flag.
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_DEVICEINTERFACE);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  // The set holds both interfaces, but enumeration still filters by class, so each walk finds just
  // its own.
  EXPECT_EQ(Walk(set, simpnp::kReceiverClassGuid).size(), 1u);
  EXPECT_EQ(Walk(set, simpnp::kHidClassGuid).size(), 1u);
  SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupApiTest, StaleAndForeignSetHandlesFail) {
  // No other set is opened after this one is destroyed, so its old handle value cannot have been
  // given to a new set.
  HDEVINFO destroyed = Open(simpnp::kReceiverClassGuid);
  ASSERT_TRUE(SetupDiDestroyDeviceInfoList(destroyed));
  // Null, the failure value of SetupDiGetClassDevsA and a destroyed set must be refused alike,
  // both for enumeration and for a second destruction.
  for (HDEVINFO set : {(HDEVINFO) nullptr, (HDEVINFO)INVALID_HANDLE_VALUE, destroyed}) {
    SP_DEVICE_INTERFACE_DATA data = {};
    data.cbSize = sizeof(data);
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &simpnp::kReceiverClassGuid, 0, &data));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  }
}

TEST_F(SetupApiTest, InterfaceRecordOfAnotherSetIsRefused) {
  simpnp::AddInterface(root_, simpnp::kReceiverClassGuid, "\\\\?\\r");
  HDEVINFO one = Open(simpnp::kReceiverClassGuid);
  HDEVINFO empty = Open(simpnp::kHidClassGuid);
  SP_DEVICE_INTERFACE_DATA data = {};
  data.cbSize = sizeof(data);
  // The interface record comes from the first set; the second set is open and valid but does not
  // contain that interface.
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(one, nullptr, &simpnp::kReceiverClassGuid, 0, &data));
  DWORD required = 0;
  // The set must notice that the record is not its own before it answers the size query, so the
  // error is an invalid parameter and not the usual short buffer.
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(empty, &data, nullptr, 0, &required, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  SetupDiDestroyDeviceInfoList(one);
  SetupDiDestroyDeviceInfoList(empty);
}

TEST_F(SetupApiTest, EveryCallHasAFaultPoint) {
  simpnp::AddInterface(root_, simpnp::kReceiverClassGuid, "\\\\?\\r");
  HDEVINFO set = Open(simpnp::kReceiverClassGuid);
  SP_DEVICE_INTERFACE_DATA data = {};
  data.cbSize = sizeof(data);
  // Fetched before a fault is armed, so the detail call below has a valid record and can fail only
  // through its injected error.
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &simpnp::kReceiverClassGuid, 0, &data));

  // Each fault is armed for one call and used up by the call right after it, so the steps do not
  // affect one another.
  kwin32::FailNext("SetupDiGetClassDevsA", 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(Open(simpnp::kReceiverClassGuid), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);

  kwin32::FailNext("SetupDiEnumDeviceInterfaces", 1, ERROR_GEN_FAILURE);
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &simpnp::kReceiverClassGuid, 0, &data));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_GEN_FAILURE);

  kwin32::FailNext("SetupDiGetDeviceInterfaceDetailA", 1, ERROR_GEN_FAILURE);
  DWORD required = 0;
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_GEN_FAILURE);
  // An injected failure leaves the output untouched, unlike the ordinary size query, which fails
  // too but fills in the size.
  EXPECT_EQ(required, 0u);

  kwin32::FailNext("SetupDiDestroyDeviceInfoList", 1, ERROR_GEN_FAILURE);
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_GEN_FAILURE);
  // The failed destruction left the set usable and destroyable.
  EXPECT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &simpnp::kReceiverClassGuid, 0, &data));
  // The set is destroyed for good here; otherwise the count in TearDown would be one too high.
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

}  // namespace
