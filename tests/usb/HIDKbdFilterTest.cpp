// USB filter keyboards: a corded keyboard, a receiver's keyboard interface found
// before and after its receiver, and the filters that cannot serve a keyboard.
#include <gtest/gtest.h>

#include <cctype>

#include "FilterWorld.h"
#include "HIDKbd.h"
#include "SimReceiver.h"

namespace {

using usbtest::FilterWorld;

// All bits set is what a record's parent id holds when it has no parent.
constexpr ULONGLONG kNoParent = ~0ull;

std::string Upper(std::string s) {
  // The cast keeps the argument in the range toupper accepts, since a plain char may be negative.
  for (char& c : s) c = (char)std::toupper((unsigned char)c);
  return s;
}

// Fixture that counts host calls by their arguments and checks a record against the simulated
// tree, so tests can tell a reused keyboard from a newly created one.
class HIDKbdFilterTest : public FilterWorld {
 protected:
  size_t CreatesOfKeyboards() {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise, so creations of receivers are left out of
    // the count.
    for (const SimCall& call : Calls("DeviceCreate")) n += call.args[1] == QD_DEVICETYPE_KEYBOARD;
    return n;
  }
  size_t ReportsOf(ULONG kind, ULONG id) {
    size_t n = 0;
    for (const SimCall& call : Calls("DeviceReportUnsupported")) n += call.args[0] == kind && call.args[1] == id;
    return n;
  }
  // The keyboard holds the filter of this interface, with its names and nodes.
  void ExpectFilterKeyboard(const tDevice* pKeyboard, simpnp::InterfaceId filterInterface, ULONG ulPID) {
    const tKSTRDEVINFO* pKb = KSTRDEVINFO(pKeyboard);
    // One interface path gives both stored strings: the filter's path is derived from it and used
    // for opening, while the name is the path itself in upper case.
    std::string path = simpnp::InterfacePath(filterInterface);
    EXPECT_EQ(pKeyboard->DeviceType, QD_DEVICETYPE_KEYBOARD);
    EXPECT_EQ(pKeyboard->BusType, QD_USB);
    EXPECT_TRUE(pKeyboard->bActive);
    EXPECT_NE(pKb->hDevice, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::string(pKb->sDevicePath), simpnp::KeyboardFilterPath(path));
    EXPECT_EQ(std::string(pKb->sDeviceName), Upper(path));
    EXPECT_EQ(pKb->ulPID, ulPID);
    // The nodes run upwards from the interface: its own node, its parent, the hub, the controller.
    // The expected values come from the simulated tree, so a level that is skipped or stored twice
    // shows up.
    simpnp::NodeId node = simpnp::InterfaceNode(filterInterface);
    EXPECT_EQ(pKb->DeviceNode[0], node);
    simpnp::NodeId parent = simpnp::kNoNode;
    ASSERT_TRUE(simpnp::GetParent(node, &parent));
    EXPECT_EQ(pKb->DeviceNode[1], parent);
    EXPECT_EQ(pKb->DeviceNode[2], usb.hub);
    EXPECT_EQ(pKb->DeviceNode[3], usb.controller);
    EXPECT_EQ(LockCount(pKeyboard), 0);
  }
};

// Runs the filter pass twice over one corded keyboard: the first creates, opens and shows the
// record, the second must recognise it.
TEST_F(HIDKbdFilterTest, ACordedKeyboardIsOneVisibleRecordOfItsModel) {
  simpnp::UsbKeyboard kb = PlugKeyboard();
  EnumerateFilters();

  tDevice* pKeyboard = OnlyKeyboard();
  ASSERT_NE(pKeyboard, nullptr);
  ExpectFilterKeyboard(pKeyboard, kb.filterInterface, PRODUCT_PID_USB_CORDED_KEYBOARD);
  EXPECT_TRUE(pKeyboard->bVisible);
  EXPECT_EQ(pKeyboard->Model, PRODUCT_MODEL_USB_CORDED_KEYBOARD);
  EXPECT_EQ(pKeyboard->ParentDUID, kNoParent);
  EXPECT_TRUE(trace.Contains("HIDKbdProcessUSBFilter - Corded keyboard or the receiver is not known yet.\n"));

  // Opened for reading and writing, shared, as an existing file, overlapped.
  std::vector<simdrv::OpenRecord> opens = simdrv::Opens(simpnp::KeyboardFilterDriver(kb.filter));
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].access, (DWORD)(GENERIC_READ | GENERIC_WRITE));
  EXPECT_EQ(opens[0].share, (DWORD)(FILE_SHARE_READ | FILE_SHARE_WRITE));
  EXPECT_EQ(opens[0].disposition, (DWORD)OPEN_EXISTING);
  EXPECT_EQ(opens[0].flags, (DWORD)FILE_FLAG_OVERLAPPED);

  // Known now: found by its node, nothing opened or created again, shown again.
  EnumerateFilters();
  EXPECT_EQ(Keyboards().size(), 1u);
  EXPECT_EQ(OpensOf(simpnp::KeyboardFilterDriver(kb.filter)), 1u);
  EXPECT_EQ(CreatesOfKeyboards(), 1u);
  // One show for each pass; unlike the open and the creation, it is repeated for a known keyboard.
  EXPECT_EQ(Calls("DeviceShow").size(), 2u);
  EXPECT_EQ(LockCount(pKeyboard), 0);
}

// The receiver scan comes first and leaves a hidden keyboard of the paired model with no filter.
// The filter pass must fill in that record and show it, not create a second one.
TEST_F(HIDKbdFilterTest, AReceiversKeyboardFoundAfterTheReceiverAdoptsTheHiddenKeyboard) {
  simpnp::UsbReceiver rx = PlugReceiver();
  simrcv::Pair(rx.receiverInterface, PRODUCT_SUBID_CORDLESS_KEYBOARD_A);
  EnumerateReceivers();
  tDevice* pHidden = OnlyKeyboard();
  ASSERT_NE(pHidden, nullptr);
  ASSERT_FALSE(pHidden->bVisible);

  EnumerateFilters();
  EXPECT_EQ(OnlyKeyboard(), pHidden) << "no second keyboard record";
  EXPECT_EQ(CreatesOfKeyboards(), 1u) << "only the receiver's scan created one";
  // The product id is the receiver's, since the filter sits on the receiver's interface; the model
  // still comes from the pairing.
  ExpectFilterKeyboard(pHidden, rx.filterInterface, PRODUCT_PID_USB_RECEIVER);
  EXPECT_TRUE(pHidden->bVisible);
  EXPECT_EQ(pHidden->Model, PRODUCT_MODEL_CORDLESS_KEYBOARD_A);
  tDevice* pReceiver = OwnDevicesOfType(QD_DEVICETYPE_RECEIVER)[0];
  EXPECT_EQ(pHidden->ParentDUID, pReceiver->DUID);
  EXPECT_EQ(Calls("DeviceSetParent").size(), 1u) << "the adopted keyboard has its parent already";
  EXPECT_EQ(LockCount(pReceiver), 0);
  EXPECT_TRUE(trace.Contains("HIDKbdProcessUSBFilter - Found matching receiver with SubDeviceID : 0031.\n"));
}

// The reverse order: the filter pass has no receiver to ask and shows a keyboard without a model,
// which the receiver scan then replaces with one of the paired model.
TEST_F(HIDKbdFilterTest, AReceiversKeyboardFoundBeforeTheReceiverIsReplacedByOneOfThePairedModel) {
  simpnp::UsbReceiver rx = PlugReceiver();
  simrcv::Pair(rx.receiverInterface, PRODUCT_SUBID_CORDLESS_KEYBOARD_B);
  EnumerateFilters();
  tDevice* pFirst = OnlyKeyboard();
  ASSERT_NE(pFirst, nullptr);
  EXPECT_TRUE(pFirst->bVisible);
  EXPECT_EQ(pFirst->Model, 0u) << "a receiver's row gives no keyboard model";
  // The same line as for a corded keyboard, because at this point the two cases cannot be told
  // apart.
  EXPECT_TRUE(trace.Contains("HIDKbdProcessUSBFilter - Corded keyboard or the receiver is not known yet.\n"));
  // Read now, as the first record no longer exists after the receiver scan.
  HANDLE hFilter = KSTRDEVINFO(pFirst)->hDevice;

  EnumerateReceivers();
  tDevice* pKeyboard = OnlyKeyboard();
  ASSERT_NE(pKeyboard, nullptr) << "one keyboard record";
  EXPECT_NE(pKeyboard, pFirst);
  // The replacement takes over handle, names and nodes, not the product id.
  ExpectFilterKeyboard(pKeyboard, rx.filterInterface, 0);
  // The open handle is passed on, not reopened, which the single open counted at the end confirms.
  // The old record's removal must therefore not close it.
  EXPECT_EQ(KSTRDEVINFO(pKeyboard)->hDevice, hFilter);
  EXPECT_TRUE(pKeyboard->bVisible);
  EXPECT_EQ(pKeyboard->Model, PRODUCT_MODEL_CORDLESS_KEYBOARD_B);

  // The next pass finds the replacement by its node and keeps it.
  EnumerateFilters();
  EXPECT_EQ(OnlyKeyboard(), pKeyboard);
  EXPECT_EQ(OpensOf(simpnp::KeyboardFilterDriver(rx.filter)), 1u);
}

// With nothing paired the receiver scan creates no keyboard, so the filter pass has to create one
// itself. It is attached to the receiver and kept hidden, because there is no keyboard to show
// yet.
TEST_F(HIDKbdFilterTest, AReceiverWithoutAPairedKeyboardLeavesItsKeyboardHidden) {
  simpnp::UsbReceiver rx = PlugReceiver();
  EnumerateReceivers();
  ASSERT_TRUE(Keyboards().empty());
  EnumerateFilters();
  tDevice* pKeyboard = OnlyKeyboard();
  ASSERT_NE(pKeyboard, nullptr);
  ExpectFilterKeyboard(pKeyboard, rx.filterInterface, PRODUCT_PID_USB_RECEIVER);
  EXPECT_FALSE(pKeyboard->bVisible);
  EXPECT_EQ(pKeyboard->ParentDUID, OwnDevicesOfType(QD_DEVICETYPE_RECEIVER)[0]->DUID);
  EXPECT_TRUE(trace.Contains("HIDKbdProcessUSBFilter - Receiver with no keyboard. HIDDEN KEYBOARD.\n"));
}

TEST_F(HIDKbdFilterTest, APairedIdMissingFromTheTableIsReportedAndNotShown) {
  simpnp::UsbReceiver rx = PlugReceiver();
  EnumerateReceivers();
  // Paired after the receiver is known, so the explicit scan below is the first to meet the
  // unlisted id; it fails and makes the first of the two reports.
  simrcv::Pair(rx.receiverInterface, PRODUCT_SUBID_UNLISTED);
  ASSERT_FALSE(ScanReceiver(OwnDevicesOfType(QD_DEVICETYPE_RECEIVER)[0]));
  EnumerateFilters();
  tDevice* pKeyboard = OnlyKeyboard();
  ASSERT_NE(pKeyboard, nullptr);
  EXPECT_FALSE(pKeyboard->bVisible);
  EXPECT_EQ(ReportsOf(4, PRODUCT_SUBID_UNLISTED), 2u) << "once by the scan, once here";
}

// A filter that cannot serve a keyboard: nothing is created, the hidden keyboard of
// a receiver stays as it was, and no handle stays open (the world's handle count).
TEST_F(HIDKbdFilterTest, AFilterThatCannotServeCreatesNothingAndLeavesTheHiddenKeyboard) {
  // Each fault stops the filter pass at a different step: the open, the product-id request, the
  // table lookup and the creation of the record.
  enum class Fault { NoOpen, NoAnswer, Unlisted, NoRecord };
  const struct {
    const char* name;
    Fault fault;
  } cases[] = {
      {"the filter does not open", Fault::NoOpen},
      {"the product-id request fails", Fault::NoAnswer},
      {"the product id is not in the table", Fault::Unlisted},
      {"the host makes no record", Fault::NoRecord},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every fault is tried without a hidden keyboard and with one, since a failure must neither
    // add a record nor leave half-filled fields in an existing one.
    for (bool receiver : {false, true}) {
      SCOPED_TRACE(receiver ? "receiver's keyboard" : "corded keyboard");
      if (receiver && c.fault == Fault::NoRecord) continue;  // the hidden keyboard needs no new record
      TearDown();
      SetUp();
      simpnp::KeyboardFilter* filter = nullptr;
      if (receiver) {
        simpnp::UsbReceiver rx = PlugReceiver();
        simrcv::Pair(rx.receiverInterface, PRODUCT_SUBID_CORDLESS_KEYBOARD_A);
        EnumerateReceivers();
        filter = rx.filter;
      } else {
        filter = PlugKeyboard().filter;
      }
      simdrv::Driver* driver = simpnp::KeyboardFilterDriver(filter);
      // The device goes away after it was enumerated, so its interface is still found but the open
      // fails.
      if (c.fault == Fault::NoOpen) simdrv::SurpriseRemove(driver);
      // A single scripted failure is queued for the driver, so the open succeeds and the request
      // after it fails. The handle is then open and has to be closed on the way out.
      if (c.fault == Fault::NoAnswer) {
        simdrv::Script fail;
        fail.action = simdrv::Action::Fail;
        fail.error = ERROR_GEN_FAILURE;
        simdrv::PushScript(driver, fail);
      }
      if (c.fault == Fault::Unlisted) simpnp::SetKeyboardProductId(filter, PRODUCT_PID_UNLISTED);
      if (c.fault == Fault::NoRecord)
        host->api.DeviceCreate = [](ULONG, ULONG, LONG, ULONG, ULONG, ULONG, ULONG) -> tDevice* { return nullptr; };
      // Zero for the corded keyboard and one for the receiver, whose scan has already made the
      // hidden record.
      size_t keyboardsBefore = Keyboards().size();
      size_t handles = kwin32::LiveHandleCount();
      EnumerateFilters();
      // Put back at once for every fault, before any assertion can leave the test with the
      // replaced function still in place.
      host->api.DeviceCreate = SimDeviceCreate;

      ASSERT_EQ(Keyboards().size(), keyboardsBefore);
      // Only an id that was read and not found in the table is reported; a failed open or request
      // gives no id to report.
      EXPECT_EQ(ReportsOf(3, PRODUCT_PID_UNLISTED), c.fault == Fault::Unlisted ? 1u : 0u);
      if (receiver) {
        tDevice* pHidden = OnlyKeyboard();
        ASSERT_NE(pHidden, nullptr);
        EXPECT_FALSE(pHidden->bVisible);
        // The fields must still be empty, so that a later pass can adopt the record as if this one
        // had not happened.
        EXPECT_EQ(KSTRDEVINFO(pHidden)->hDevice, INVALID_HANDLE_VALUE);
        EXPECT_EQ(KSTRDEVINFO(pHidden)->sDevicePath[0], '\0');
        EXPECT_EQ(KSTRDEVINFO(pHidden)->ulPID, 0u);
        EXPECT_EQ(LockCount(pHidden), 0);
        EXPECT_TRUE(trace.Contains("HIDKbdProcessUSBFilter - Found Hidden keyboard"));
      }
      EXPECT_EQ(kwin32::LiveHandleCount(), handles) << "the filter handle was closed";
    }
  }
}

TEST_F(HIDKbdFilterTest, InterfacePathsThatDoNotFitAreSkippedUntouched) {
  simpnp::NodeId device = simpnp::AddNode(usb.hub, "USB keyboard");
  // The prefix with its '#' is 8 characters, so 248 more make 256 and 260 more make 268. The first
  // is too long only once the filter's addition is counted, the second already as a plain name.
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"only the prefix", "\\\\?\\usb"},
      // 256 characters: the filter path takes four more, and its zero.
      {"filter path too long", "\\\\?\\usb#" + std::string(248, 'k')},
      {"name too long", "\\\\?\\usb#" + std::string(260, 'k')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the message of an earlier path cannot satisfy the check.
    trace.Clear();
    simpnp::NodeId node = simpnp::AddNode(device, "Keyboard filter");
    simpnp::InterfaceId id = simpnp::AddInterface(node, simpnp::kKeyboardFilterClassGuid, c.path);
    ASSERT_NE(id, simpnp::kNoInterface);
    EnumerateFilters();
    EXPECT_TRUE(Keyboards().empty());
    EXPECT_TRUE(trace.Contains("HIDKbdProcessUSBFilter - Interface path does not fit the filter path"));
    // The open traces its path, so the missing line shows that the length was checked before any
    // open was tried.
    EXPECT_FALSE(trace.Contains("HIDKbdOpenQccFltrDriver - PATH"));
    // Withdrawn so that the next pass meets only its own path.
    simpnp::SetInterfacePresent(id, false);
  }
  // One character less fits.
  simpnp::NodeId node = simpnp::AddNode(device, "Keyboard filter");
  // 8 + 247 = 255 characters, and the filter's four make 259. With the zero that is exactly
  // MAX_PATH, so the stored path fills its limit without being cut.
  std::string path = "\\\\?\\usb#" + std::string(247, 'k');
  simpnp::InterfaceId id = simpnp::AddInterface(node, simpnp::kKeyboardFilterClassGuid, path);
  simpnp::AddKeyboardFilter(id, PRODUCT_PID_USB_CORDED_KEYBOARD);
  EnumerateFilters();
  ASSERT_EQ(Keyboards().size(), 1u);
  EXPECT_EQ(strlen(KSTRDEVINFO(Keyboards()[0])->sDevicePath), (size_t)MAX_PATH - 1);
}

}  // namespace
