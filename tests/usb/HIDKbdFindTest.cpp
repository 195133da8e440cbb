// The lookups of the USB path in the host's device list.
#include <gtest/gtest.h>

#include <functional>

#include "Debug.h"
#include "HIDKbd.h"
#include "KestrelLockIds.h"
#include "SynchMgr.h"
#include "UsbWorld.h"
#include "../shared/ThreadHelpers.h"

namespace {

constexpr ULONG kReceiverNode = 0x41;
constexpr ULONG kCompositeNode = 0x40;
constexpr ULONG kOtherNode = 0x77;
constexpr char kReceiverName[] = "\\\\?\\USB#VID_0D5A&PID_0A01&MI_00#7&00000041&0&0000#{4C55B846}";
constexpr char kFilterName[] = "\\\\?\\USB#VID_0D5A&PID_0A01&MI_01#7&00000042&0&0000#{78BB0AFC}";

class HIDKbdFindTest : public usbtest::UsbWorld {
 protected:
  // Every lookup with keys that match nothing of this module.
  void ExpectNothingFound() {
    EXPECT_EQ(HIDKbdFindDevice(kReceiverNode, LOCK_HIDKbdProcessUSBDevice), nullptr);
    EXPECT_EQ(HIDKbdFindSiblingOfType(kCompositeNode, QD_DEVICETYPE_KEYBOARD, LOCK_HIDKbdScanReceiver), nullptr);
    EXPECT_EQ(HIDKbdFindParent(kReceiverNode), nullptr);
    EXPECT_EQ(HIDKbdFindHandle(INVALID_HANDLE_VALUE), nullptr);
    EXPECT_EQ(HIDKbdFindDeviceName("USB"), nullptr);
  }
  void Release(tDevice* pDevice, ULONG ulLockId) { ReleaseRemoveLock(UMD_KESTREL, ulLockId, pDevice); }
};

TEST_F(HIDKbdFindTest, AnEmptyListOrOneOfOtherModulesOnlyGivesNothing) {
  ExpectNothingFound();
  // Records of another module carry no extension of ours: they are never read.
  NewForeignDevice(QD_DEVICETYPE_RECEIVER);
  NewForeignDevice(QD_DEVICETYPE_KEYBOARD);
  ExpectNothingFound();
}

// A receiver and the hidden keyboard made for it carry the same device nodes
// until the keyboard is adopted.
TEST_F(HIDKbdFindTest, TwoRecordsOfOneNodeGiveTheFirstLockedAndTheLastUnlocked) {
  tDevice* pReceiver = NewDevice(QD_DEVICETYPE_RECEIVER, kReceiverNode, kCompositeNode, kReceiverName);
  tDevice* pKeyboard = NewDevice(QD_DEVICETYPE_KEYBOARD, kReceiverNode, kCompositeNode);

  tDevice* pFound = HIDKbdFindDevice(kReceiverNode, LOCK_HIDKbdProcessUSBDevice);
  EXPECT_EQ(pFound, pReceiver);
  EXPECT_EQ(LockCount(pReceiver), 1);
  EXPECT_EQ(LockCount(pKeyboard), 0);
  Release(pFound, LOCK_HIDKbdProcessUSBDevice);

  EXPECT_EQ(HIDKbdFindParent(kReceiverNode), pKeyboard);
  EXPECT_EQ(LockCount(pReceiver), 0);
  EXPECT_EQ(LockCount(pKeyboard), 0);
  EXPECT_TRUE(trace.Contains("HIDKbdFindDevice - Found '" + std::string(pReceiver->sName) + "' DUID:0x" +
                             std::to_string(pReceiver->DUID) + ".\n"));
}

TEST_F(HIDKbdFindTest, ASiblingMustBeOfTheGivenType) {
  tDevice* pReceiver = NewDevice(QD_DEVICETYPE_RECEIVER, kReceiverNode, kCompositeNode);
  EXPECT_EQ(HIDKbdFindSiblingOfType(kCompositeNode, QD_DEVICETYPE_KEYBOARD, LOCK_HIDKbdScanReceiver), nullptr);
  tDevice* pKeyboard = NewDevice(QD_DEVICETYPE_KEYBOARD, kOtherNode, kCompositeNode);

  struct Case {
    ULONG type;
    tDevice* expected;
  } cases[] = {{QD_DEVICETYPE_KEYBOARD, pKeyboard}, {QD_DEVICETYPE_RECEIVER, pReceiver}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    tDevice* pFound = HIDKbdFindSiblingOfType(kCompositeNode, c.type, LOCK_HIDKbdScanReceiver);
    EXPECT_EQ(pFound, c.expected);
    EXPECT_EQ(LockCount(c.expected), 1);
    Release(pFound, LOCK_HIDKbdScanReceiver);
  }
  // The own node is no parent node.
  EXPECT_EQ(HIDKbdFindSiblingOfType(kReceiverNode, QD_DEVICETYPE_RECEIVER, LOCK_HIDKbdScanReceiver), nullptr);
}

TEST_F(HIDKbdFindTest, AHandleFindsTheLastRecordHoldingIt) {
  HANDLE hDriver = (HANDLE)(ULONG_PTR)0x1234;
  NewDevice(QD_DEVICETYPE_RECEIVER, kReceiverNode, kCompositeNode);
  tDevice* pFirst = NewDevice(QD_DEVICETYPE_KEYBOARD, kOtherNode, kCompositeNode);
  tDevice* pSecond = NewDevice(QD_DEVICETYPE_KEYBOARD, kOtherNode + 1, kCompositeNode);
  KSTRDEVINFO(pFirst)->hDevice = hDriver;
  EXPECT_EQ(HIDKbdFindHandle(hDriver), pFirst);
  KSTRDEVINFO(pSecond)->hDevice = hDriver;
  EXPECT_EQ(HIDKbdFindHandle(hDriver), pSecond);
  EXPECT_EQ(LockCount(pSecond), 0);
  EXPECT_EQ(HIDKbdFindHandle((HANDLE)(ULONG_PTR)0x4321), nullptr);
  // A closed handle leaves the invalid value: the record no longer answers to it.
  KSTRDEVINFO(pSecond)->hDevice = INVALID_HANDLE_VALUE;
  EXPECT_EQ(HIDKbdFindHandle(hDriver), pFirst);
}

TEST_F(HIDKbdFindTest, ANameMatchesAPartOfTheStoredNameInAnyLetterCase) {
  tDevice* pReceiver = NewDevice(QD_DEVICETYPE_RECEIVER, kReceiverNode, kCompositeNode, kReceiverName);
  tDevice* pOther = NewDevice(QD_DEVICETYPE_KEYBOARD, kOtherNode, kCompositeNode, "\\\\?\\USB#VID_0D5A&PID_0A02#8");

  struct Case {
    const char* name;
    tDevice* expected;
  } cases[] = {
      {kReceiverName, pReceiver},
      {"\\\\?\\usb#vid_0d5a&pid_0a01&mi_00#7&00000041&0&0000#{4c55b846}", pReceiver},  // as broadcast, lower case
      {"PID_0A01&MI_00", pReceiver},                                                   // a part of the name
      {"vid_0d5a", pOther},                                                            // in both: the last one wins
      {"PID_0A01&MI_01", nullptr},
      {"", nullptr},              // would occur in every name
      {"#{4C55B846}X", nullptr},  // runs past the end of the stored name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HIDKbdFindDeviceName(c.name), c.expected);
  }
  EXPECT_EQ(HIDKbdFindDeviceName(nullptr), nullptr);
  EXPECT_TRUE(trace.Contains(std::string("HIDKbdFindDeviceName - ") + kReceiverName + ".\n"));
  EXPECT_EQ(LockCount(pReceiver), 0);
}

// Two device-information sets may give a receiver and its keyboard's filter the same
// DEVINST: the interface path and the type still tell them apart.
TEST_F(HIDKbdFindTest, AnInterfaceIsFoundByItsWholePathAndTypeWhateverItsNode) {
  tDevice* pReceiver = NewDevice(QD_DEVICETYPE_RECEIVER, kReceiverNode, kCompositeNode, kReceiverName);
  tDevice* pKeyboard = NewDevice(QD_DEVICETYPE_KEYBOARD, kReceiverNode, kCompositeNode, kFilterName);

  struct Case {
    const char* name;
    ULONG type;
    tDevice* expected;
  } cases[] = {
      {kReceiverName, QD_DEVICETYPE_RECEIVER, pReceiver},
      {"\\\\?\\usb#vid_0d5a&pid_0a01&mi_00#7&00000041&0&0000#{4c55b846}", QD_DEVICETYPE_RECEIVER, pReceiver},
      {kFilterName, QD_DEVICETYPE_KEYBOARD, pKeyboard},
      {kFilterName, QD_DEVICETYPE_RECEIVER, nullptr},       // a name of another type's record
      {"PID_0A01&MI_00", QD_DEVICETYPE_RECEIVER, nullptr},  // a part of the name is not the name
      {"", QD_DEVICETYPE_RECEIVER, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tDevice* pFound = HIDKbdFindInterface(c.name, c.type, LOCK_HIDKbdProcessUSBFilter);
    EXPECT_EQ(pFound, c.expected);
    if (pFound != nullptr) {
      EXPECT_EQ(LockCount(pFound), 1);
      Release(pFound, LOCK_HIDKbdProcessUSBFilter);
    }
  }
  EXPECT_EQ(HIDKbdFindInterface(nullptr, QD_DEVICETYPE_RECEIVER, LOCK_HIDKbdProcessUSBFilter), nullptr);
  EXPECT_EQ(LockCount(pReceiver), 0);
  EXPECT_EQ(LockCount(pKeyboard), 0);
}

TEST_F(HIDKbdFindTest, AStoredNameWithoutItsEndIsReadOnlyWithinItsField) {
  tDevice* pDevice = NewDevice(QD_DEVICETYPE_RECEIVER, kReceiverNode, kCompositeNode);
  char* sName = KSTRDEVINFO(pDevice)->sDeviceName;
  memset(sName, 'A', sizeof(KSTRDEVINFO(pDevice)->sDeviceName));
  EXPECT_EQ(HIDKbdFindDeviceName("AAAA"), pDevice);
  EXPECT_EQ(HIDKbdFindDeviceName("AB"), nullptr);
}

TEST_F(HIDKbdFindTest, AMatchWhoseRemovalIsPendingIsNotFoundAndKeepsItsCount) {
  tDevice* pReceiver = NewDevice(QD_DEVICETYPE_RECEIVER, kReceiverNode, kCompositeNode);
  NewDevice(QD_DEVICETYPE_RECEIVER, kReceiverNode, kCompositeNode);  // a later match is not tried
  SimHostSetRemovalPending(host, pReceiver, TRUE);
  EXPECT_EQ(HIDKbdFindDevice(kReceiverNode, LOCK_HIDKbdProcessUSBDevice), nullptr);
  EXPECT_EQ(HIDKbdFindSiblingOfType(kCompositeNode, QD_DEVICETYPE_RECEIVER, LOCK_HIDKbdScanReceiver), nullptr);
  EXPECT_EQ(LockCount(pReceiver), 0);
  EXPECT_TRUE(trace.Contains("HIDKbdFindDevice - Failed to Acquire Remove Lock."));
  EXPECT_TRUE(trace.Contains("HIDKbdFindSiblingOfType - Failed to Acquire Lock..\n"));
  // The unlocked lookups still find it: their callers only ask the host to remove it.
  EXPECT_EQ(HIDKbdFindParent(kReceiverNode), OwnDevices().back());
  SimHostSetRemovalPending(host, pReceiver, FALSE);
}

// A lookup that found its record once remembers where; each case changes the list
// or the keys after that, and the next lookup must give what a walk in list order
// gives.
TEST_F(HIDKbdFindTest, ARememberedRecordIsGivenOnlyWhileTheWalkWouldGiveIt) {
  struct Case {
    const char* name;
    // Changes the list after the first lookups found pFirst; returns what the
    // lookups give now.
    std::function<tDevice*(tDevice* pFirst)> Change;
    bool bRemovalPending;  // pFirst's: the lookups fail to lock it
  } cases[] = {
      {"the record is removed and another comes at the same path",
       [this](tDevice* pFirst) {
         EXPECT_TRUE(host->api.DeviceRemove(UMD_KESTREL, pFirst, QD_REMOVE_NOT_FOUND));
         return NewDevice(QD_DEVICETYPE_KEYBOARD, kReceiverNode, kCompositeNode, kFilterName);
       },
       false},
      {"its removal is under way when another comes at the same path",
       [this](tDevice* pFirst) {
         SimHostSetRemovalPending(host, pFirst, TRUE);
         NewDevice(QD_DEVICETYPE_KEYBOARD, kReceiverNode, kCompositeNode, kFilterName);
         return (tDevice*)nullptr;
       },
       true},
      {"an earlier record takes the same keys",
       [this](tDevice*) {
         tDevice* pEarlier = OwnDevicesOfType(QD_DEVICETYPE_KEYBOARD).front();
         snprintf(KSTRDEVINFO(pEarlier)->sDeviceName, sizeof(KSTRDEVINFO(pEarlier)->sDeviceName), "%s", kFilterName);
         KSTRDEVINFO(pEarlier)->DeviceNode[1] = kCompositeNode;
         KestrelDeviceKeysChanged();
         return pEarlier;
       },
       false},
      {"the record's keys change",
       [](tDevice* pFirst) {
         KSTRDEVINFO(pFirst)->sDeviceName[0] = '\0';
         KSTRDEVINFO(pFirst)->DeviceNode[1] = kOtherNode;
         return (tDevice*)nullptr;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    NewDevice(QD_DEVICETYPE_KEYBOARD, kOtherNode, kOtherNode);  // the earlier record
    tDevice* pFirst = NewDevice(QD_DEVICETYPE_KEYBOARD, kReceiverNode, kCompositeNode, kFilterName);
    // Twice each: the first lookup may walk, the second starts where it remembers.
    auto expectFound = [this](tDevice* pExpected) {
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        tDevice* pByName = HIDKbdFindInterface(kFilterName, QD_DEVICETYPE_KEYBOARD, LOCK_HIDKbdProcessUSBFilter);
        EXPECT_EQ(pByName, pExpected);
        if (pByName != nullptr) Release(pByName, LOCK_HIDKbdProcessUSBFilter);
        tDevice* pByNode = HIDKbdFindSiblingOfType(kCompositeNode, QD_DEVICETYPE_KEYBOARD, LOCK_HIDKbdScanReceiver);
        EXPECT_EQ(pByNode, pExpected);
        if (pByNode != nullptr) Release(pByNode, LOCK_HIDKbdScanReceiver);
      }
    };
    expectFound(pFirst);
    tDevice* pExpected = c.Change(pFirst);
    trace.Clear();
    std::vector<LONG> countsBefore;
    for (tDevice* pDevice : OwnDevices()) countsBefore.push_back(LockCount(pDevice));
    expectFound(pExpected);
    std::vector<LONG> countsAfter;
    for (tDevice* pDevice : OwnDevices()) countsAfter.push_back(LockCount(pDevice));
    EXPECT_EQ(countsAfter, countsBefore);
    if (c.bRemovalPending) {
      EXPECT_EQ(trace.Count("HIDKbdFindDevice - Failed to Acquire Remove Lock."), 2u);
      EXPECT_EQ(trace.Count("HIDKbdFindSiblingOfType - Failed to Acquire Lock..\n"), 2u);
      SimHostSetRemovalPending(host, pFirst, FALSE);
    }
  }
}

// With the list's own trace lines on, every lookup visits each item up to its match.
TEST_F(HIDKbdFindTest, AListTracedItemByItemIsWalkedEveryTime) {
  DWORD saved = AtomicLoad(g_dwDebugLevel);
  NewDevice(QD_DEVICETYPE_KEYBOARD, kOtherNode, kOtherNode);
  tDevice* pReceiver = NewDevice(QD_DEVICETYPE_RECEIVER, kReceiverNode, kCompositeNode, kReceiverName);
  for (DWORD level : {saved & ~DEBUG_FLAG_LIST, saved | DEBUG_FLAG_LIST}) {
    SCOPED_TRACE(level);
    AtomicStore(g_dwDebugLevel, level);
    for (int round = 0; round < 2; ++round) {
      trace.Clear();
      tDevice* pFound = HIDKbdFindInterface(kReceiverName, QD_DEVICETYPE_RECEIVER, LOCK_HIDKbdProcessUSBDevice);
      EXPECT_EQ(pFound, pReceiver);
      if (pFound != nullptr) Release(pFound, LOCK_HIDKbdProcessUSBDevice);
      EXPECT_EQ(trace.Count("ListGetAtMoveNext - POS:"), (level & DEBUG_FLAG_LIST) != 0 ? 2u : 0u);
    }
  }
  AtomicStore(g_dwDebugLevel, saved);
}

TEST_F(HIDKbdFindTest, AListThatCannotBeEnteredGivesNothing) {
  tDevice* pReceiver = NewDevice(QD_DEVICETYPE_RECEIVER, kReceiverNode, kCompositeNode, kReceiverName);
  {
    MutexHolder holder(host->pGbl->hMutexDeviceList, false);
    // Each gives up after the region's limit (scaled in the tests).
    EXPECT_EQ(HIDKbdFindDevice(kReceiverNode, LOCK_HIDKbdProcessUSBDevice), nullptr);
    EXPECT_EQ(HIDKbdFindDeviceName(kReceiverName), nullptr);
  }
  EXPECT_EQ(LockCount(pReceiver), 0);
  EXPECT_TRUE(trace.Contains("ASSERT> HIDKbdFindDevice - "));
  EXPECT_TRUE(trace.Contains("ASSERT> HIDKbdFindDeviceName - "));
  EXPECT_TRUE(trace.Contains("HIDKbdFindDevice - Exit - 00000000.\n"));
  EXPECT_EQ(HIDKbdFindDeviceName(kReceiverName), pReceiver);
}

}  // namespace
