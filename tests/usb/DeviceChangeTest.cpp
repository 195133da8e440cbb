// Device changes while the module runs: what each broadcast and message does to
// the host's list (window procedure), the full scan's removal of what it did not
// find again, a scan asked for inside a scan, and the lookup of a receiver's
// children.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "FilterWorld.h"
#include "Kestrel.h"
#include "KestrelAtomic.h"
#include "KestrelGuids.h"
#include "ListMgr.h"
#include "SimReceiver.h"

namespace {

using usbtest::FilterWorld;

// Belongs to none of the receiver, keyboard filter and HID classes the other broadcasts use, so an
// arrival under it must not start a scan.
constexpr GUID kOtherClass = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

class DeviceChangeTest : public FilterWorld {
 protected:
  void SetUp() override {
    FilterWorld::SetUp();
    keyboard = PlugKeyboard();
    rx = PlugReceiver();
    // Pairing comes before any scan, so one scan yields three records: the receiver, the keyboard
    // behind it and the corded keyboard.
    simrcv::Pair(rx.receiverInterface, PRODUCT_SUBID_CORDLESS_KEYBOARD_A);
  }

  LRESULT SendInterface(WPARAM event, const GUID& cls, const std::string& name) {
    std::vector<BYTE> record(sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) + name.size(), 0);
    auto* pInterface = (DEV_BROADCAST_DEVICEINTERFACE_A*)record.data();
    pInterface->dbcc_size = (DWORD)record.size();
    pInterface->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    pInterface->dbcc_classguid = cls;
    memcpy(pInterface->dbcc_name, name.c_str(), name.size() + 1);
    return KestrelWindowProc(window, WM_DEVICECHANGE, event, (LPARAM)record.data());
  }
  // The name in UTF-16 and upper case, as some systems write it to an ANSI registration.
  LRESULT SendWideInterface(WPARAM event, const GUID& cls, const std::string& name) {
    size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
    std::vector<BYTE> record(nameOffset + 2 * (name.size() + 1), 0);
    auto* pInterface = (DEV_BROADCAST_DEVICEINTERFACE_A*)record.data();
    pInterface->dbcc_size = (DWORD)record.size();
    pInterface->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    pInterface->dbcc_classguid = cls;
    for (size_t i = 0; i < name.size(); ++i) record[nameOffset + 2 * i] = (BYTE)std::toupper((unsigned char)name[i]);
    return KestrelWindowProc(window, WM_DEVICECHANGE, event, (LPARAM)record.data());
  }
  LRESULT SendHandle(WPARAM event, HANDLE handle) {
    DEV_BROADCAST_HANDLE record = {};
    record.dbch_size = sizeof(record);
    record.dbch_devicetype = DBT_DEVTYP_HANDLE;
    record.dbch_handle = handle;
    return KestrelWindowProc(window, WM_DEVICECHANGE, event, (LPARAM)&record);
  }
  size_t Scans() const { return Calls("DeviceScanComplete").size(); }
  // (DUID of the removed record, reason) of every removal so far.
  std::vector<std::pair<ULONGLONG, ULONGLONG>> Removals() const {
    std::vector<std::pair<ULONGLONG, ULONGLONG>> removals;
    for (const SimCall& call : Calls("DeviceRemove")) removals.push_back({call.args[1], call.args[2]});
    return removals;
  }
  tDevice* Receiver() const {
    std::vector<tDevice*> found = OwnDevicesOfType(QD_DEVICETYPE_RECEIVER);
    return found.size() == 1 ? found[0] : nullptr;
  }
  tDevice* CordedKeyboard() const {
    for (tDevice* pDevice : Keyboards())
      if (AtomicLoad(pDevice->ParentDUID) == ~0ull) return pDevice;
    return nullptr;
  }

  simpnp::UsbKeyboard keyboard;
  simpnp::UsbReceiver rx;
};

// None and Null both pass an lParam of 0. They are kept apart because only Null stands for a
// broadcast whose record is absent, and the trace check below relies on that.
enum class Record { None, Null, ReceiverInterface, FilterInterface, HidInterface, OtherClass, ReceiverHandle };

// All rows share one world. A row that removes a device is repaired by the scan at the top of the
// next row, so rows can be added or moved without undoing anything by hand.
TEST_F(DeviceChangeTest, EachBroadcastAndMessageDoesWhatItsCodeSays) {
  struct Row {
    const char* name;
    UINT message;
    WPARAM event;
    Record record;
    // Bits 0x02 and 0x04 each hold back the scan after an arrival. They do not hold back removals:
    // the pending removal with 0x02 set still takes the keyboard away.
    BYTE stateFlags;
    // Decides the case of an arriving HID collection, which starts a scan only while some keyboard
    // still lacks this data.
    BOOL missingPPData;
    size_t scans;
    int removed;  // -1: nothing removed, else the reason
    bool removesReceiver;
    LRESULT result;
  } rows[] = {
      {"a receiver interface arrives", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, Record::ReceiverInterface, 0, FALSE, 1, -1,
       false, TRUE},
      {"a keyboard filter interface arrives", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, Record::FilterInterface, 0, FALSE, 1,
       -1, false, TRUE},
      {"a HID collection arrives, nothing lacks data", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, Record::HidInterface, 0,
       FALSE, 0, -1, false, TRUE},
      {"a HID collection arrives while a keyboard lacks data", WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
       Record::HidInterface, 0, TRUE, 1, -1, false, TRUE},
      {"an interface of another class arrives", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, Record::OtherClass, 0, FALSE, 0,
       -1, false, TRUE},
      {"arrivals held by state 0x02", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, Record::ReceiverInterface, 0x02, FALSE, 0, -1,
       false, TRUE},
      {"arrivals held by state 0x04", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, Record::FilterInterface, 0x04, FALSE, 0, -1,
       false, TRUE},
      {"an arrival without record", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, Record::Null, 0, FALSE, 0, -1, false, TRUE},
      {"a handle arrival", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, Record::ReceiverHandle, 0, FALSE, 0, -1, false, TRUE},
      {"a vetoed removal of a handle", WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVEFAILED, Record::ReceiverHandle, 0, FALSE,
       1, -1, false, TRUE},
      {"a vetoed removal of an interface", WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVEFAILED, Record::ReceiverInterface, 0,
       FALSE, 1, -1, false, TRUE},
      {"the receiver's removal query", WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, Record::ReceiverInterface, 0, FALSE, 0,
       0, true, TRUE},
      {"the receiver's handle removed", WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, Record::ReceiverHandle, 0, FALSE, 0,
       0, true, TRUE},
      {"a keyboard filter's removal pending, arrivals held", WM_DEVICECHANGE, DBT_DEVICEREMOVEPENDING,
       Record::FilterInterface, 0x02, FALSE, 0, 0, false, TRUE},
      {"a HID collection removed", WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, Record::HidInterface, 0, FALSE, 0, -1,
       false, TRUE},
      {"a removal without record", WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, Record::Null, 0, FALSE, 0, -1, false,
       TRUE},
      {"another device-change code", WM_DEVICECHANGE, DBT_CUSTOMEVENT, Record::ReceiverInterface, 0, FALSE, 0, -1,
       false, TRUE},
      {"the debug re-enumeration", KESTREL_WM_DEBUG_REENUMERATE, 0, Record::None, 0, FALSE, 1, -1, false, TRUE},
      {"another message", WM_USER, 0, Record::None, 0, FALSE, 0, -1, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The world as a scan leaves it: the receiver, its keyboard and the corded one.
    KestrelOnDeviceChange();
    ASSERT_NE(Receiver(), nullptr);
    ASSERT_NE(CordedKeyboard(), nullptr);
    ASSERT_EQ(OwnDevices().size(), 3u);
    // DUIDs are read anew in each row, because the scan above may have made a record again after
    // the previous row removed it.
    ULONGLONG receiver = Receiver()->DUID;
    ULONGLONG corded = CordedKeyboard()->DUID;
    // Taken after the preparing scan, so that its own completion and removals are not charged to
    // the row.
    size_t scans = Scans();
    size_t removals = Removals().size();
    ksMain.bMissingPPData = row.missingPPData;
    host->pMainShare->ucStateFlags = row.stateFlags;
    trace.Clear();

    LRESULT result = 0;
    std::string hidPath = simpnp::InterfacePath(keyboard.hidInterfaces[0]);
    switch (row.record) {
      case Record::None: result = KestrelWindowProc(window, row.message, row.event, 0); break;
      case Record::Null: result = KestrelWindowProc(window, row.message, row.event, 0); break;
      case Record::ReceiverInterface:
        result = SendInterface(row.event, simpnp::kReceiverClassGuid, simpnp::InterfacePath(rx.receiverInterface));
        break;
      case Record::FilterInterface:
        result = SendInterface(row.event, simpnp::kKeyboardFilterClassGuid,
                               simpnp::InterfacePath(keyboard.filterInterface));
        break;
      case Record::HidInterface: result = SendInterface(row.event, simpnp::kHidClassGuid, hidPath); break;
      case Record::OtherClass: result = SendInterface(row.event, kOtherClass, "\\\\?\\other#1"); break;
      // The handle comes from the live record, which the assertion above has shown to exist.
      case Record::ReceiverHandle: result = SendHandle(row.event, KSTRDEVINFO(Receiver())->hDevice); break;
    }
    // Cleared before the checks, since a failing ASSERT leaves the test at once and would
    // otherwise leave the flags set.
    host->pMainShare->ucStateFlags = 0;

    EXPECT_EQ(result, row.result);
    EXPECT_EQ(Scans() - scans, row.scans);
    std::vector<std::pair<ULONGLONG, ULONGLONG>> after = Removals();
    if (row.removed < 0) {
      EXPECT_EQ(after.size(), removals);
    } else {
      // Exactly one removal is allowed, even when the receiver goes: the same message must not
      // also remove its paired keyboard.
      ASSERT_EQ(after.size(), removals + 1);
      // The filter interface in the rows belongs to the corded keyboard, so a removal that is not
      // the receiver's must name that one.
      EXPECT_EQ(after.back().first, row.removesReceiver ? receiver : corded);
      EXPECT_EQ(after.back().second, (ULONGLONG)row.removed);
    }
    if (row.record == Record::Null && row.event == DBT_DEVICEARRIVAL) {
      EXPECT_TRUE(trace.Contains("pDeviceInterface"));
    }
    if (row.message == KESTREL_WM_DEBUG_REENUMERATE) {
      EXPECT_TRUE(trace.Contains("KestrelWindowProc - DEBUG device re-enumeration.\n"));
    }
  }
}

// Read as ANSI, a UTF-16 name is "\\", which occurs in every stored name: the last
// record would go in place of the interface's own.
TEST_F(DeviceChangeTest, ARemovalNamedInUtf16RemovesTheRecordOfThatInterfaceOnly) {
  KestrelOnDeviceChange();
  ASSERT_NE(Receiver(), nullptr);
  ASSERT_NE(CordedKeyboard(), nullptr);
  ULONGLONG receiver = Receiver()->DUID;
  ULONGLONG corded = CordedKeyboard()->DUID;
  EXPECT_EQ(SendWideInterface(DBT_DEVICEREMOVECOMPLETE, simpnp::kReceiverClassGuid,
                              simpnp::InterfacePath(rx.receiverInterface)),
            TRUE);
  std::vector<std::pair<ULONGLONG, ULONGLONG>> removals = Removals();
  ASSERT_FALSE(removals.empty());
  EXPECT_EQ(removals.front(), std::make_pair(receiver, (ULONGLONG)QD_REMOVE_INTERFACE_GONE));
  for (const auto& removal : removals) EXPECT_NE(removal.first, corded);
  EXPECT_NE(CordedKeyboard(), nullptr);
}

// One pass removes at most KESTREL_DEVICE_BATCH_MAX records. With 70 stale ones the first pass
// takes 64 and the second the remaining 6.
TEST_F(DeviceChangeTest, AScanRemovesWhatItDidNotFindInBatchesAndLeavesOthersAlone) {
  KestrelOnDeviceChange();
  ASSERT_EQ(OwnDevices().size(), 3u);
  // Seventy USB records of this module whose interfaces are gone, a PS/2 record and
  // a record of another module.
  std::vector<ULONGLONG> gone;
  for (ULONG i = 0; i < 70; ++i) {
    tDevice* pDevice = NewDevice(QD_DEVICETYPE_KEYBOARD, 0x1000 + i, 0x2000 + i);
    ASSERT_NE(pDevice, nullptr) << i;
    gone.push_back(pDevice->DUID);
  }
  // This record belongs to the module but sits on QD_PS2. The USB scan cannot find it, yet must
  // not take that as a reason to remove it.
  tDevice* pPs2 = host->api.DeviceCreate(0x10, QD_DEVICETYPE_KEYBOARD, UMD_KESTREL, 0, 0, QD_PS2, KSTRDEVINFO_SIZE);
  ASSERT_NE(pPs2, nullptr);
  KestrelDeviceInit(pPs2);
  SimHostReleaseRemoveLock(host, UMD_KESTREL, pPs2);
  ASSERT_NE(NewForeignDevice(QD_DEVICETYPE_KEYBOARD), nullptr);

  // Returns every removal since the test began, not those of the last pass, so the second
  // comparison is with all 70. EXPECT is used because ASSERT cannot stand in a function that
  // returns a value.
  auto removedSoFar = [&] {
    std::vector<ULONGLONG> removed;
    for (const SimCall& call : Calls("DeviceRemove")) {
      EXPECT_EQ(call.args[2], QD_REMOVE_NOT_FOUND);
      removed.push_back(call.args[1]);
    }
    return removed;
  };
  KestrelOnDeviceChange();
  // Holds entries 0 to 63 in creation order; comparing whole vectors checks the order as well as
  // the set.
  std::vector<ULONGLONG> first(gone.begin(), gone.begin() + KESTREL_DEVICE_BATCH_MAX);
  EXPECT_EQ(removedSoFar(), first) << "the first 64 in list order";
  KestrelOnDeviceChange();
  EXPECT_EQ(removedSoFar(), gone) << "the rest at the next pass";
  EXPECT_EQ(OwnDevices().size(), 4u) << "the receiver, two keyboards and the PS/2 record";
  // No scan takes the PS/2 record away, so the test removes it itself.
  host->api.DeviceRemove(UMD_KESTREL, pPs2, QD_REMOVE_NOT_FOUND);
}

// Stands in for the host's scan-complete call, which asks for a scan itself once.
int g_reentries = 0;
// Completion is recorded first, then the scan is asked for while the outer one is still running.
// With g_reentries at 1 the first call sees 1 and asks, the second sees 0 and does not, which ends
// the chain.
void WINAPI ScanCompleteAskingForAScan() {
  SimDeviceScanComplete();
  if (g_reentries-- > 0) KestrelOnDeviceChange();
}

TEST_F(DeviceChangeTest, AScanAskedForInsideAScanRunsAfterItWithoutNesting) {
  host->api.DeviceScanComplete = ScanCompleteAskingForAScan;
  g_reentries = 1;
  KestrelOnDeviceChange();
  host->api.DeviceScanComplete = SimDeviceScanComplete;
  // Two completions, two enumerations and a single "runs once more" message together show that the
  // inner request was only noted and then served by the outer call.
  EXPECT_EQ(Scans(), 2u) << "the scan ran once more";
  EXPECT_EQ(trace.Count("KestrelOnDeviceChange - A scan runs on this thread: it runs once more.\n"), 1u);
  EXPECT_EQ(trace.Count("KestrelOnDeviceChange - About to enumerate Quintel HIDUSB devices.\n"), 2u);
  EXPECT_EQ(OwnDevices().size(), 3u);
  EXPECT_TRUE(Calls("DeviceRemove").empty());
  // A thread id left here would make the next scan on this thread look like a nested one.
  EXPECT_EQ(AtomicLoad(ksMain.dwScanThread), 0u);
}

TEST_F(DeviceChangeTest, TheChildLookupFindsTheReceiversRecordsFromAPosition) {
  tDevice* pReceiver = NewDevice(QD_DEVICETYPE_RECEIVER, 1, 0);
  tDevice* pOther = NewDevice(QD_DEVICETYPE_RECEIVER, 2, 0);
  tDevice* pFirst = NewDevice(QD_DEVICETYPE_KEYBOARD, 3, 1);
  tDevice* pForeign = NewForeignDevice(QD_DEVICETYPE_KEYBOARD);
  tDevice* pElse = NewDevice(QD_DEVICETYPE_KEYBOARD, 4, 2);
  tDevice* pSecond = NewDevice(QD_DEVICETYPE_KEYBOARD, 5, 1);
  // The foreign record gets the same parent as the two real children, so only its owner can make
  // the lookup pass over it.
  for (tDevice* pChild : {pFirst, pForeign, pSecond}) pChild->ParentDUID = pReceiver->DUID;
  pElse->ParentDUID = pOther->DUID;

  EXPECT_EQ(KestrelFindChidDevice(QD_INVALID_POS, pReceiver), pFirst);
  EXPECT_EQ(KestrelFindChidDevice(pFirst->posDevice, pReceiver), pFirst) << "at the position itself";
  // Starting at the foreign record, the search also passes pElse, whose parent is the other
  // receiver, before it reaches pSecond.
  EXPECT_EQ(KestrelFindChidDevice(pForeign->posDevice, pReceiver), pSecond) << "another module's child is passed";
  EXPECT_EQ(KestrelFindChidDevice(QD_INVALID_POS, pOther), pElse);
  EXPECT_EQ(KestrelFindChidDevice(QD_INVALID_POS, pSecond), nullptr);
  // Saved before the removal, because the record must not be read afterwards.
  tPosition stale = pSecond->posDevice;
  host->api.DeviceRemove(UMD_KESTREL, pSecond, QD_REMOVE_NOT_FOUND);
  trace.Clear();
  EXPECT_EQ(KestrelFindChidDevice(stale, pReceiver), nullptr) << "a position that no longer resolves";
  EXPECT_EQ(KestrelFindChidDevice(QD_INVALID_POS, nullptr), nullptr);
  EXPECT_TRUE(trace.Contains("pParent != NULL"));
}

}  // namespace
