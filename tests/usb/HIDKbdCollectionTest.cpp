// HID collections of the module's keyboards: the consumer-control collection's
// preparsed data, report id and length go to its keyboard; anything else attaches
// nothing and frees what it got.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "FilterWorld.h"
#include "HIDKbd.h"
#include "Kestrel.h"
#include "SimReceiver.h"

namespace {

using simpnp::HidCollectionKind;
using usbtest::FilterWorld;

// A consumer array of `entries` 16-bit entries and one 8-bit button entry.
std::vector<uint8_t> ConsumerDescriptor(uint8_t entries) {
  // The count is the one byte that varies, and the report grows by two bytes for each entry: 31
  // entries give 2 * 31 + 2 = 64 bytes, 32 give 66. That puts the two values on either side of the
  // length limit.
  return {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x02, 0x19, 0x01, 0x2A, 0xFF, 0x03, 0x15, 0x01, 0x26,
          0xFF, 0x03, 0x75, 0x10, 0x95, entries, 0x81, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0xFF, 0x15, 0x01,
          0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x00, 0xC0};
}

// Fixture for tests that run the filter pass first, so a keyboard record exists before the HID
// pass looks for one to attach to. Open counts tell a collection that was skipped from one that
// was opened and then rejected.
class HIDKbdCollectionTest : public FilterWorld {
 protected:
  // A corded keyboard with these collections, found by the filter enumeration.
  tDevice* KeyboardWith(std::vector<HidCollectionKind> kinds, simpnp::UsbKeyboard* pKb = nullptr) {
    // An empty list leaves the choice of collections to the simulation, which the tests below
    // expect to be two: a boot keyboard and a consumer control.
    simpnp::UsbKeyboard kb = PlugKeyboard(PRODUCT_PID_USB_CORDED_KEYBOARD, std::move(kinds));
    if (pKb != nullptr) *pKb = kb;
    EnumerateFilters();
    // Null unless the pass left exactly one keyboard, so callers assert on the result before they
    // use it.
    return OnlyKeyboard();
  }
  // Sums over all collections of the keyboard, so a single unwanted open of any of them changes
  // the total.
  size_t HidOpens(const simpnp::UsbKeyboard& kb) {
    size_t n = 0;
    for (simpnp::InterfaceId id : kb.hidInterfaces) n += OpensOf(simpnp::HidCollectionDriver(id));
    return n;
  }
};

// Runs the HID pass twice over one keyboard. The first pass must keep the data of one collection
// and free the other's, and the second must stop before it opens anything.
TEST_F(HIDKbdCollectionTest, TheConsumerCollectionAttachesOnceAndTheOthersAreFreed) {
  simpnp::UsbKeyboard kb;
  tDevice* pKeyboard = KeyboardWith({}, &kb);
  ASSERT_NE(pKeyboard, nullptr);
  EnumerateHid();
  const tKSTRDEVINFO* pKb = KSTRDEVINFO(pKeyboard);
  ASSERT_NE(pKb->pPreparsedData, nullptr);
  EXPECT_EQ(pKb->ucReportID, simpnp::kConsumerReportId);
  EXPECT_EQ(pKb->ulReportLength, 4u);
  EXPECT_EQ(LivePreparsedData(), 1u) << "the boot keyboard's data was freed";
  // Both collections have to be opened and read before their usage is known, so two gets and one
  // free leave the single live block counted above.
  EXPECT_EQ(Calls("HidD_GetPreparsedData").size(), 2u);
  EXPECT_EQ(Calls("HidD_FreePreparsedData").size(), 1u);
  EXPECT_TRUE(trace.Contains("HIDKbdProcessHID - Usage 0x6 - UsagePage 1. \n"));
  EXPECT_TRUE(trace.Contains("HIDKbdProcessHID - Got the Preparsed Data.\n"));
  EXPECT_TRUE(trace.Contains("HIDKbdProcessHID - PreParsedData @0x"));
  EXPECT_EQ(kwin32::LiveHandleCount(), handlesBefore + 1) << "only the filter handle stays open";
  EXPECT_EQ(LockCount(pKeyboard), 0);

  // A keyboard with its data: its collections are not opened again.
  trace.Clear();
  // Taken after the first pass, so the comparison below covers the second pass alone.
  size_t opens = HidOpens(kb);
  EnumerateHid();
  EXPECT_EQ(HidOpens(kb), opens);
  // The trace was cleared, so these two lines are one for each collection of the second pass. Even
  // the boot keyboard's collection is turned away, because the check is on the keyboard's record
  // and not on the collection.
  EXPECT_EQ(trace.Count("HIDKbdProcessHID - Device ALREADY has the preparsed data.\n"), 2u);
  EXPECT_EQ(LivePreparsedData(), 1u);
}

// The attach must not depend on how the buttons are laid out in the report. The length is taken
// per collection: the long form has to store 8 where the other two store 4.
TEST_F(HIDKbdCollectionTest, ConsumerCollectionsOfEveryReportForm) {
  const struct {
    const char* name;
    HidCollectionKind kind;
    ULONG length;
  } cases[] = {
      {"arrays", HidCollectionKind::ConsumerControl, 4},
      {"bitmap", HidCollectionKind::ConsumerBitmap, 4},
      {"eight-byte report", HidCollectionKind::ConsumerLongReport, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh world. The framework has already called SetUp once and will call
    // TearDown at the end, so tearing down first keeps the calls paired, and it also runs the leak
    // check on the case before.
    TearDown();
    SetUp();
    tDevice* pKeyboard = KeyboardWith({HidCollectionKind::BootKeyboard, c.kind});
    ASSERT_NE(pKeyboard, nullptr);
    EnumerateHid();
    EXPECT_NE(KSTRDEVINFO(pKeyboard)->pPreparsedData, nullptr);
    EXPECT_EQ(KSTRDEVINFO(pKeyboard)->ucReportID, simpnp::kConsumerReportId);
    EXPECT_EQ(KSTRDEVINFO(pKeyboard)->ulReportLength, c.length);
  }
}

TEST_F(HIDKbdCollectionTest, CollectionsFoundBeforeTheirKeyboardAttachOnTheNextPass) {
  simpnp::UsbKeyboard kb = PlugKeyboard();
  EnumerateHid();
  EXPECT_EQ(trace.Count("HIDKbdProcessHID - Device NOT related to any of our devices.\n"), 2u);
  // The keyboard is looked up before the collection is opened, so an unmatched collection costs no
  // open and can simply be tried again on a later pass.
  EXPECT_EQ(HidOpens(kb), 0u);
  EnumerateFilters();
  EnumerateHid();
  ASSERT_NE(OnlyKeyboard(), nullptr);
  EXPECT_NE(KSTRDEVINFO(OnlyKeyboard())->pPreparsedData, nullptr);
}

// Scanning filters before receivers gives the receiver's keyboard a provisional record, which gets
// the HID data. The receiver scan then replaces that record, and the data has to change owner
// without being fetched again or freed.
TEST_F(HIDKbdCollectionTest, TheDataMovesWithAReceiversKeyboardWhenItIsReplaced) {
  simpnp::UsbReceiver rx = PlugReceiver();
  simrcv::Pair(rx.receiverInterface, PRODUCT_SUBID_CORDLESS_KEYBOARD_A);
  EnumerateFilters();
  EnumerateHid();
  tDevice* pFirst = OnlyKeyboard();
  ASSERT_NE(pFirst, nullptr);
  // Kept in a local because the first record is gone after the receiver scan and must not be read
  // any more.
  PVOID pData = KSTRDEVINFO(pFirst)->pPreparsedData;
  ASSERT_NE(pData, nullptr);

  EnumerateReceivers();
  tDevice* pKeyboard = OnlyKeyboard();
  ASSERT_NE(pKeyboard, nullptr);
  EXPECT_EQ(pKeyboard->Model, PRODUCT_MODEL_CORDLESS_KEYBOARD_A);
  // The same pointer shows a move. If the old record had kept it too, its cleanup would have freed
  // the block and the live count below would be 0.
  EXPECT_EQ(KSTRDEVINFO(pKeyboard)->pPreparsedData, pData);
  EXPECT_EQ(LivePreparsedData(), 1u) << "the replaced record's removal freed nothing of it";
  trace.Clear();
  EnumerateHid();
  EXPECT_EQ(trace.Count("HIDKbdProcessHID - Device ALREADY has the preparsed data.\n"), 2u);
}

// Uses the module's device-change entry point in place of the single passes, with one keyboard
// behind a receiver and one corded, so both routes to a filter and a collection run in the same
// scan.
TEST_F(HIDKbdCollectionTest, AFullScanGivesEveryKeyboardItsFilterAndItsCollection) {
  simpnp::UsbReceiver rx = PlugReceiver();
  simrcv::Pair(rx.receiverInterface, PRODUCT_SUBID_CORDLESS_KEYBOARD_A);
  PlugKeyboard();
  KestrelOnDeviceChange();
  std::vector<tDevice*> keyboards = Keyboards();
  ASSERT_EQ(keyboards.size(), 2u);
  for (tDevice* pKeyboard : keyboards) {
    SCOPED_TRACE(pKeyboard->sName);
    EXPECT_TRUE(pKeyboard->bVisible);
    EXPECT_NE(KSTRDEVINFO(pKeyboard)->hDevice, INVALID_HANDLE_VALUE);
    EXPECT_NE(KSTRDEVINFO(pKeyboard)->pPreparsedData, nullptr);
  }
  // The receiver itself and the two keyboards.
  EXPECT_EQ(OwnDevices().size(), 3u);
  EXPECT_EQ(LivePreparsedData(), 2u);

  // With every keyboard's data there, the next scan leaves the HID class alone.
  trace.Clear();
  // The flag is the gate for the HID pass: once no keyboard lacks its data it is false, and the
  // trace line that announces the HID search must be absent.
  KestrelOnDeviceChange();
  EXPECT_FALSE(ksMain.bMissingPPData);
  EXPECT_TRUE(trace.Contains("KestrelOnDeviceChange - bMissingPPData:0.\n"));
  EXPECT_FALSE(trace.Contains("KestrelOnDeviceChange - Looking for HID keyboard Preparsed Data.\n"));
  EXPECT_EQ(OwnDevices().size(), 3u);
}

// Every way a collection can fail to attach: nothing is attached, what was got is
// freed, the collection's file is closed.
namespace failing {
HIDSTATUS WINAPI CapsFail(PVOID, tHidCaps*) { return KESTREL_HIDP_STATUS_INVALID_PREPARSED_DATA; }
// Reports success with a count of zero, so a caller that looks at the status alone would go on
// with no capability to read.
HIDSTATUS WINAPI NoButtons(ULONG, tHidButtonCaps*, PUSHORT pusLength, PVOID) {
  *pusLength = 0;
  return KESTREL_HIDP_STATUS_SUCCESS;
}
// Leaves the count as the caller set it, which is why the expected trace for this case stops after
// the status.
HIDSTATUS WINAPI ButtonsFail(ULONG, tHidButtonCaps*, PUSHORT, PVOID) {
  return KESTREL_HIDP_STATUS_INVALID_PREPARSED_DATA;
}
}  // namespace failing

TEST_F(HIDKbdCollectionTest, ACollectionThatDoesNotQualifyAttachesNothingAndLeaksNothing) {
  enum class Setup { Kinds, Descriptor, NoOpen, Slot };
  // Each row breaks one step of the attach, roughly in the order of the steps, and names the trace
  // text that step leaves. The text matters because the other checks are the same for all rows and
  // could not tell which step refused the collection.
  const struct {
    const char* name;
    std::vector<HidCollectionKind> kinds;
    std::vector<uint8_t> descriptor;  // replaces the last collection's
    bool noOpen;
    void (*slots)(tDevMgrApi* api);
    const char* traced;
  } cases[] = {
      {"not consumer control", {HidCollectionKind::BootKeyboard, HidCollectionKind::Vendor}, {}, false, nullptr,
       "HIDKbdProcessHID - Usage 0x1 - UsagePage FF00. \n"},
      {"no button capability", {HidCollectionKind::ConsumerValuesOnly}, {}, false, nullptr,
       "HIDKbdProcessHID - NumberInputButtonCaps 0. \n"},
      {"report longer than 64 bytes", {HidCollectionKind::ConsumerControl}, ConsumerDescriptor(32), false, nullptr,
       "HIDKbdProcessHID - Input report length 66 not supported.\n"},
      {"descriptor the parser refuses", {HidCollectionKind::ConsumerControl}, {0x05, 0x0C, 0x09}, false, nullptr,
       "bStatus"},
      {"collection does not open", {HidCollectionKind::ConsumerControl}, {}, true, nullptr,
       "HIDKbdProcessHID - Device Handle could not be open 2.\n"},
      {"no HidD_GetPreparsedData", {HidCollectionKind::ConsumerControl}, {}, false,
       [](tDevMgrApi* api) { api->pHidD_GetPreparsedData = nullptr; }, "bStatus"},
      {"no HidP_GetCaps", {HidCollectionKind::ConsumerControl}, {}, false,
       [](tDevMgrApi* api) { api->pHidP_GetCaps = nullptr; }, "NT_SUCCESS( ntStatus )"},
      {"HidP_GetCaps fails", {HidCollectionKind::ConsumerControl}, {}, false,
       [](tDevMgrApi* api) { api->pHidP_GetCaps = failing::CapsFail; }, "NT_SUCCESS( ntStatus )"},
      {"no HidP_GetButtonCaps", {HidCollectionKind::ConsumerControl}, {}, false,
       [](tDevMgrApi* api) { api->pHidP_GetButtonCaps = nullptr; }, "HIDKbdProcessHID - GetButtonCaps C0110001 2.\n"},
      {"HidP_GetButtonCaps gives none", {HidCollectionKind::ConsumerControl}, {}, false,
       [](tDevMgrApi* api) { api->pHidP_GetButtonCaps = failing::NoButtons; },
       "HIDKbdProcessHID - GetButtonCaps 00110000 0.\n"},
      {"HidP_GetButtonCaps fails", {HidCollectionKind::ConsumerControl}, {}, false,
       [](tDevMgrApi* api) { api->pHidP_GetButtonCaps = failing::ButtonsFail; },
       "HIDKbdProcessHID - GetButtonCaps C0110001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    simpnp::UsbKeyboard kb;
    tDevice* pKeyboard = KeyboardWith(c.kinds, &kb);
    ASSERT_NE(pKeyboard, nullptr);
    // The changes are made after the filter pass, so the keyboard is already known and only the
    // HID pass meets them. They go to the last collection, which is the only one in the rows that
    // use them.
    if (!c.descriptor.empty()) simpnp::SetHidDescriptor(kb.hidInterfaces.back(), c.descriptor);
    if (c.noOpen) simpnp::SetHidOpenable(kb.hidInterfaces.back(), false);
    // Nothing in the loop puts a changed slot back; later rows rely on the new world to have
    // working functions again.
    if (c.slots != nullptr) c.slots(&host->api);
    // Counted with the keyboard's filter already open, so an equal count afterwards means the HID
    // pass closed what it opened.
    size_t handles = kwin32::LiveHandleCount();
    EnumerateHid();
    EXPECT_EQ(KSTRDEVINFO(pKeyboard)->pPreparsedData, nullptr);
    EXPECT_EQ(LivePreparsedData(), 0u);
    EXPECT_EQ(kwin32::LiveHandleCount(), handles) << "the collection's file was closed";
    EXPECT_EQ(LockCount(pKeyboard), 0);
    EXPECT_TRUE(trace.Contains(c.traced));
    // Every collection must reach the common exit, whichever step refused it. The first row has
    // two collections and so expects two lines.
    EXPECT_EQ(trace.Count("HIDKbdProcessHID - Exit.\n"), kb.hidInterfaces.size());
  }
}

TEST_F(HIDKbdCollectionTest, SixtyFourBytesAreTheLongestReportThatAttaches) {
  simpnp::UsbKeyboard kb;
  tDevice* pKeyboard = KeyboardWith({HidCollectionKind::ConsumerControl}, &kb);
  ASSERT_NE(pKeyboard, nullptr);
  // The accepted side of the limit; the 66-byte row in the test above is the refused side.
  simpnp::SetHidDescriptor(kb.hidInterfaces[0], ConsumerDescriptor(31));  // 1 + 62 + 1 bytes
  EnumerateHid();
  EXPECT_EQ(KSTRDEVINFO(pKeyboard)->ulReportLength, 64u);
}

TEST_F(HIDKbdCollectionTest, AKeyboardBeingRemovedGetsNothing) {
  simpnp::UsbKeyboard kb;
  tDevice* pKeyboard = KeyboardWith({}, &kb);
  ASSERT_NE(pKeyboard, nullptr);
  // With a removal pending the record's lock cannot be taken, so the keyboard counts as not found,
  // and the collections are reported as unrelated without being opened.
  SimHostSetRemovalPending(host, pKeyboard, TRUE);
  EnumerateHid();
  SimHostSetRemovalPending(host, pKeyboard, FALSE);
  EXPECT_EQ(KSTRDEVINFO(pKeyboard)->pPreparsedData, nullptr);
  EXPECT_EQ(HidOpens(kb), 0u);
  EXPECT_EQ(trace.Count("HIDKbdProcessHID - Device NOT related to any of our devices.\n"), 2u);
}

// The keyboard is removed while its collection is being attached: the removal waits
// for the attach, whose data then goes with the record.
namespace racing {
// The hook replaces a plain function pointer and has no context argument, so the test hands over
// its host and keyboard through these globals.
std::atomic<SimHost*> g_host{nullptr};
std::atomic<tDevice*> g_keyboard{nullptr};
// Created in the hook but joined and deleted in the test. Still null after the pass means the hook
// never started a removal.
std::thread* g_remover = nullptr;

BOOLEAN WINAPI GetPreparsedDataWhileRemoving(HANDLE hDevice, PVOID* ppData) {
  SimHost* pHost = g_host.load();
  // The exchange takes the keyboard out, so only the first call starts a removal and further calls
  // just fetch the data.
  tDevice* pKeyboard = g_keyboard.exchange(nullptr);
  if (pKeyboard != nullptr) {
    g_remover = new std::thread([pHost, pKeyboard] { pHost->api.DeviceRemove(UMD_KESTREL, pKeyboard, 1); });
    // The removal has seen the attach's lock and waits for it.
    EXPECT_TRUE(testsupport::WaitSignalled(pHost->hRemovalWaiting));
  }
  // Data is handed out only now, so it is stored in a record whose removal is already waiting.
  return SimHostHidGetPreparsedData(hDevice, ppData);
}
}  // namespace racing

TEST_F(HIDKbdCollectionTest, ARemovalRacingTheAttachWaitsForItAndFreesTheData) {
  tDevice* pKeyboard = KeyboardWith({HidCollectionKind::ConsumerControl});
  ASSERT_NE(pKeyboard, nullptr);
  // Manual-reset and initially unsignalled. It has to exist before the HID pass, because the hook
  // waits on it in the middle of the attach.
  host->hRemovalWaiting = CreateEventA(NULL, TRUE, FALSE, NULL);
  racing::g_host = host;
  racing::g_keyboard = pKeyboard;
  host->api.pHidD_GetPreparsedData = racing::GetPreparsedDataWhileRemoving;
  EnumerateHid();
  ASSERT_NE(racing::g_remover, nullptr);
  // The removal finishes on its own thread after the attach releases its lock, so the checks below
  // hold only after the join. The event is also closed only when that thread is done with it.
  racing::g_remover->join();
  delete racing::g_remover;
  racing::g_remover = nullptr;
  CloseHandle(host->hRemovalWaiting);
  host->hRemovalWaiting = NULL;

  EXPECT_TRUE(Keyboards().empty()) << "the removal went ahead once the attach was done";
  EXPECT_TRUE(SimHostLeakedLocks(host).empty());
  EXPECT_EQ(LivePreparsedData(), 0u) << "the cleanup freed the data stored during the removal";
  // One cleanup, run after the data was stored; an earlier one would have missed the block and
  // left the live count at 1.
  EXPECT_EQ(Calls("KestrelDeviceCleanup").size(), 1u);
}

}  // namespace
