// Receiver discovery through the receiver-interface enumeration, and the
// sub-device scan that keeps the receiver's keyboard record in step.
#include <gtest/gtest.h>

#include <chrono>

#include "HIDKbd.h"
#include "KestrelReceiver.h"
#include "ProductTable.h"
#include "SimReceiver.h"
#include "SimRegistrations.h"
#include "UsbWorld.h"

namespace {

using usbtest::UsbWorld;

// Plugs simulated receivers into a device tree, runs the module's enumeration over them, and
// compares three kinds of evidence: the device records, the calls recorded by the host, and the
// trace text. A change of pairing in the simulated driver shows up in the records only once an
// enumeration, a direct ScanReceiver or a dispatched status event has asked the driver again, so
// the tests alter the pairing first and then trigger one of these. Recorded calls add up over a
// test, while the trace can be cleared in the middle, which is why several tests take a baseline
// count or clear the trace before the step they judge.
class HIDKbdReceiverTest : public UsbWorld {
 public:
  using UsbWorld::EnumerateReceivers;

 protected:
  // Gives null for no receiver and for two or more alike, so a caller's check against null also
  // proves that there is exactly one.
  tDevice* TheReceiver() {
    std::vector<tDevice*> receivers = OwnDevicesOfType(QD_DEVICETYPE_RECEIVER);
    return receivers.size() == 1 ? receivers[0] : nullptr;
  }
  std::vector<tDevice*> Keyboards() const { return OwnDevicesOfType(QD_DEVICETYPE_KEYBOARD); }
  // Until a request of this code is pending (the ones answered at once pass
  // through the pending list too, briefly).
  static bool WaitHeld(simdrv::Driver* driver, DWORD code) {
    // The deadline is tested only between waits, and each wait has the same limit of its own, so a
    // failing call can last about twice kWaitLimitMs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kWaitLimitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      // A pending request of any code ends this wait, so the codes are looked at below and the
      // loop goes round again when only a passing request was seen.
      if (!simdrv::WaitPending(driver, 1, testsupport::kWaitLimitMs)) return false;
      for (const simdrv::Request& request : simdrv::Pending(driver))
        if (simdrv::RequestCode(request) == code) return true;
    }
    return false;
  }
  size_t ReportsOf(ULONG kind, ULONG id) {
    size_t n = 0;
    // Each comparison adds 0 or 1. The reports carry the kind in the first argument and the
    // unsupported ID in the second; the tests look for product IDs under kind 3 and for keyboard
    // sub-IDs under kind 4.
    for (const SimCall& call : Calls("DeviceReportUnsupported")) n += call.args[0] == kind && call.args[1] == id;
    return n;
  }
};

TEST_F(HIDKbdReceiverTest, APairedReceiverGivesAVisibleReceiverAndAHiddenKeyboardOfItsModel) {
  simpnp::UsbReceiver rx = PlugReceiver();
  simrcv::Pair(rx.receiverInterface, PRODUCT_SUBID_CORDLESS_KEYBOARD_A);
  EnumerateReceivers();

  // One record for the receiver and one for its keyboard; a further record of any type would fail
  // here before the details are read.
  ASSERT_EQ(OwnDevices().size(), 2u);
  tDevice* pReceiver = TheReceiver();
  ASSERT_NE(pReceiver, nullptr);
  const tKSTRDEVINFO* pRx = KSTRDEVINFO(pReceiver);
  std::string path = simpnp::InterfacePath(rx.receiverInterface);
  EXPECT_TRUE(pReceiver->bVisible);
  EXPECT_TRUE(pReceiver->bActive);
  EXPECT_EQ(pReceiver->BusType, QD_USB);
  EXPECT_EQ(pReceiver->Model, PRODUCT_MODEL_USB_RECEIVER);
  EXPECT_NE(pRx->hDevice, INVALID_HANDLE_VALUE);
  // The path used for opening has the driver's suffix, while the name below is the bare interface
  // path. Both are derived from the same string, so they must not be mixed up.
  EXPECT_EQ(std::string(pRx->sDevicePath), path + "\\QHidusbK");
  EXPECT_EQ(std::string(pRx->sDeviceName), path);
  EXPECT_EQ(pRx->ulPID, PRODUCT_PID_USB_RECEIVER);
  EXPECT_EQ(pRx->ulDeviceID, 1u);
  EXPECT_EQ(pRx->ulSubDeviceID, PRODUCT_SUBID_CORDLESS_KEYBOARD_A);
  EXPECT_NE(pRx->hHandleChangeNotif, nullptr);
  // From the receiver's own node upwards to the controller. The keyboard is expected to carry the
  // same four nodes, since it has no place of its own in the tree.
  const ULONG nodes[4] = {rx.receiverNode, rx.composite, usb.hub, usb.controller};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pRx->DeviceNode[i], nodes[i]) << i;

  ASSERT_EQ(Keyboards().size(), 1u);
  tDevice* pKeyboard = Keyboards()[0];
  const tKSTRDEVINFO* pKb = KSTRDEVINFO(pKeyboard);
  EXPECT_FALSE(pKeyboard->bVisible);
  EXPECT_TRUE(pKeyboard->bActive);
  EXPECT_EQ(pKeyboard->BusType, QD_USB);
  EXPECT_EQ(pKeyboard->Model, PRODUCT_MODEL_CORDLESS_KEYBOARD_A);
  EXPECT_EQ(pKeyboard->ParentDUID, pReceiver->DUID);
  // The scan knows the keyboard only through its receiver, so the record has neither handle nor
  // path. Those come with the filter scan, which also makes the keyboard visible.
  EXPECT_EQ(pKb->hDevice, INVALID_HANDLE_VALUE);
  EXPECT_EQ(pKb->sDevicePath[0], '\0');
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pKb->DeviceNode[i], nodes[i]) << i;
  EXPECT_TRUE(trace.Contains("HIDKbdScanReceiver - Exit - (bDeviceCreated:1).\n"));

  // Shown once, with the lists of the USB path; one status registration.
  std::vector<SimCall> shows = Calls("DeviceShow");
  ASSERT_EQ(shows.size(), 1u);
  EXPECT_EQ(shows[0].args[0], pReceiver->DUID);
  // The lists are compared as vectors, so the order of the codes counts as well as their presence.
  EXPECT_EQ(shows[0].functions,
            (std::vector<ULONG>{4, 5, 0x3000000, 7, 0x2000000, 0x2000001, 0x3000003, 0x2000002, 0x2000003}));
  EXPECT_EQ(shows[0].events, (std::vector<ULONG>{2, 0x2000000, 0x2000001, 0x2000002, 0x3000000}));
  ASSERT_EQ(Calls("DeviceRegisterEvent").size(), 1u);
  EXPECT_EQ(Calls("DeviceRegisterEvent")[0].result, QD_SUCCESS);
  // All bits set marks a registration that has not been made; a later scan takes that value as the
  // sign to try again.
  EXPECT_NE(pRx->hDeviceStatusChangeEvent, ~0ull);
  EXPECT_EQ(simhost::Routes(pReceiver->DUID, QD_EVENT_RECEIVER_STATUS).size(), 1u);

  // The driver heard each request of the scan on its control code, and nothing wrong.
  std::vector<simrcv::ReceiverRequest> requests = simrcv::Requests(rx.receiverInterface);
  ASSERT_EQ(requests.size(), 4u);
  // Requests in the order they must arrive: two receiver queries, then two device queries. Only
  // the last one names a device index, 1, which is also the device ID expected in the receiver's
  // record above.
  struct Expected {
    USHORT request;
    DWORD code;
    USHORT index;
  } expected[] = {{20, RCV_IOCTL_QUERY_RECEIVER, 0},
                  {20, RCV_IOCTL_QUERY_RECEIVER, 0},
                  {25, RCV_IOCTL_QUERY_DEVICE, 0},
                  {24, RCV_IOCTL_QUERY_DEVICE, 1}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].request, expected[i].request);
    EXPECT_EQ(requests[i].code, expected[i].code);
    EXPECT_EQ(requests[i].deviceIndex, expected[i].index);
  }
  EXPECT_TRUE(simrcv::Rejected(rx.receiverInterface).empty());
  EXPECT_EQ(trace.Count("ASSERT>"), 0u);
}

TEST_F(HIDKbdReceiverTest, ReEnumerationOfAKnownReceiverOpensAndCreatesNothing) {
  simpnp::UsbReceiver rx = PlugReceiver();
  simrcv::Pair(rx.receiverInterface, PRODUCT_SUBID_CORDLESS_KEYBOARD_A);
  EnumerateReceivers();
  // Only the trace starts afresh here. The opens and host calls checked below still include the
  // first enumeration, so totals of one open and two creations mean that the second pass added
  // none.
  trace.Clear();
  EnumerateReceivers();

  EXPECT_EQ(simdrv::Opens(simrcv::DriverOf(rx.receiverInterface)).size(), 1u);
  EXPECT_EQ(Calls("DeviceCreate").size(), 2u);
  EXPECT_EQ(OwnDevices().size(), 2u);
  EXPECT_EQ(Calls("DeviceShow").size(), 1u) << "a visible receiver is not shown again";
  EXPECT_EQ(Calls("DeviceRegisterEvent").size(), 1u) << "registered once per receiver";
  // A known receiver is still scanned, which is how a pairing changed in the meantime gets
  // noticed; it is merely not opened or created again.
  EXPECT_EQ(trace.Count("HIDKbdScanReceiver - Entry.\n"), 1u);
  EXPECT_TRUE(trace.Contains("HIDKbdScanReceiver - Exit - (bDeviceCreated:0).\n"));
  EXPECT_TRUE(trace.Contains("HIDKbdScanReceiver - INVISIBLE Model"));
}

// Step 7 of the scan: what the receiver names now against the record there is.
TEST_F(HIDKbdReceiverTest, TheKeyboardRecordFollowsThePairing) {
  // States of the keyboard record before the scan under test: none, made by a scan but not shown,
  // the same after it has been given a filter handle and shown, and one that exists although the
  // receiver has no pairing.
  enum Before { kNone, kHiddenA, kVisibleA, kFilterOnly };
  struct Case {
    const char* name;
    Before before;
    USHORT pairNow;  // 0: unpaired
    // The expected result of ScanReceiver. It is TRUE only where no keyboard existed and one was
    // made; replacing a record by another model gives FALSE, although the old record is removed.
    BOOL created;
    ULONG model;  // of the keyboard record afterwards, 0 for none
    BOOL visible;
    ULONG removedWithReason;  // ~0u: nothing removed
  } cases[] = {
      {"nothing, nothing paired", kNone, 0, FALSE, 0, FALSE, ~0u},
      {"7a nothing, then a keyboard", kNone, PRODUCT_SUBID_CORDLESS_KEYBOARD_A, TRUE, PRODUCT_MODEL_CORDLESS_KEYBOARD_A,
       FALSE, ~0u},
      {"7b hidden, then unpaired", kHiddenA, 0, FALSE, 0, FALSE, QD_REMOVE_NOT_FOUND},
      {"7b hidden, then an unlisted keyboard", kHiddenA, PRODUCT_SUBID_UNLISTED, FALSE, 0, FALSE, QD_REMOVE_NOT_FOUND},
      {"7b visible, then unpaired", kVisibleA, 0, FALSE, 0, FALSE, QD_REMOVE_NOT_FOUND},
      {"7c hidden, then another model", kHiddenA, PRODUCT_SUBID_CORDLESS_KEYBOARD_B, FALSE,
       PRODUCT_MODEL_CORDLESS_KEYBOARD_B, FALSE, QD_REMOVE_REPLACED},
      {"7c visible, then another model", kVisibleA, PRODUCT_SUBID_CORDLESS_KEYBOARD_B, FALSE,
       PRODUCT_MODEL_CORDLESS_KEYBOARD_B, TRUE, QD_REMOVE_REPLACED},
      {"7c the filter's keyboard, then a pairing", kFilterOnly, PRODUCT_SUBID_CORDLESS_KEYBOARD_A, FALSE,
       PRODUCT_MODEL_CORDLESS_KEYBOARD_A, TRUE, QD_REMOVE_REPLACED},
      {"7d hidden, the same model", kHiddenA, PRODUCT_SUBID_CORDLESS_KEYBOARD_A, FALSE,
       PRODUCT_MODEL_CORDLESS_KEYBOARD_A, FALSE, ~0u},
      {"7d visible, the same model", kVisibleA, PRODUCT_SUBID_CORDLESS_KEYBOARD_A, FALSE,
       PRODUCT_MODEL_CORDLESS_KEYBOARD_A, TRUE, ~0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs a world of its own, because records, calls and pairings would otherwise
    // carry over. The framework has already run SetUp once, so the teardown comes first, and the
    // framework's final TearDown closes the last case.
    TearDown();
    SetUp();
    simpnp::UsbReceiver rx = PlugReceiver();
    if (c.before == kHiddenA || c.before == kVisibleA)
      simrcv::Pair(rx.receiverInterface, PRODUCT_SUBID_CORDLESS_KEYBOARD_A);
    EnumerateReceivers();
    tDevice* pReceiver = TheReceiver();
    ASSERT_NE(pReceiver, nullptr);

    // What the filter scan leaves: a keyboard holding the filter's open handle
    // and path, shown with the receiver's model when it had one, without any
    // model when the receiver had no keyboard.
    HANDLE hFilter = INVALID_HANDLE_VALUE;
    if (c.before == kVisibleA || c.before == kFilterOnly) {
      // The kFilterOnly record is made by hand with the receiver's nodes, as the enumeration of an
      // unpaired receiver leaves no keyboard to alter.
      tDevice* pKeyboard =
          c.before == kVisibleA ? Keyboards().at(0) : NewDevice(QD_DEVICETYPE_KEYBOARD, rx.receiverNode, rx.composite);
      hFilter = CreateEventA(NULL, FALSE, FALSE, NULL);  // stands in for the filter's handle
      KSTRDEVINFO(pKeyboard)->hDevice = hFilter;
      snprintf(KSTRDEVINFO(pKeyboard)->sDevicePath, MAX_PATH, "%s", "\\\\?\\filter\\QUsbKbd");
      if (c.before == kVisibleA) host->api.DeviceShow(pKeyboard, 0, UMD_KESTREL, nullptr, nullptr);
    }
    // Taken before the scan, because a replaced or removed record can't be asked for its DUID
    // afterwards. Zero stands for no keyboard.
    ULONGLONG keyboardDuidBefore = Keyboards().empty() ? 0 : Keyboards()[0]->DUID;
    size_t removalsBefore = Calls("DeviceRemove").size();
    // Counted after the setup's own DeviceShow calls, so that a larger number later can only come
    // from the scan.
    size_t showsBefore = Calls("DeviceShow").size();

    if (c.pairNow != 0)
      simrcv::Pair(rx.receiverInterface, c.pairNow);
    else
      simrcv::Unpair(rx.receiverInterface);
    trace.Clear();
    // Called directly on the receiver instead of through an enumeration, so that its return value
    // can be checked.
    EXPECT_EQ(ScanReceiver(pReceiver), c.created);

    std::vector<tDevice*> keyboards = Keyboards();
    ASSERT_EQ(keyboards.size(), c.model != 0 ? 1u : 0u);
    std::vector<SimCall> removals = Calls("DeviceRemove");
    // Drops the removals made before the scan; what remains belongs to the scan alone.
    removals.erase(removals.begin(), removals.begin() + (long)removalsBefore);
    if (c.removedWithReason == ~0u) {
      EXPECT_TRUE(removals.empty());
    } else {
      ASSERT_EQ(removals.size(), 1u);
      // The DUID shows that the old record was the one removed, not a replacement made during the
      // same scan.
      EXPECT_EQ(removals[0].args[1], keyboardDuidBefore);
      EXPECT_EQ(removals[0].args[2], c.removedWithReason);
      EXPECT_EQ(removals[0].result, (ULONGLONG)TRUE);
    }
    if (c.model != 0) {
      tDevice* pKeyboard = keyboards[0];
      EXPECT_EQ(pKeyboard->Model, c.model);
      EXPECT_EQ(pKeyboard->bVisible, c.visible);
      EXPECT_EQ(pKeyboard->ParentDUID, pReceiver->DUID);
      // In the cases without a filter, hFilter is still INVALID_HANDLE_VALUE, so the same line
      // checks that a hidden keyboard has no handle. In the replacement cases it checks that the
      // handle moves to the new record.
      EXPECT_EQ(KSTRDEVINFO(pKeyboard)->hDevice, hFilter) << "the filter's handle stays with the keyboard";
      bool shownNow = Calls("DeviceShow").size() > showsBefore;
      // A keyboard that ends up visible must have been shown by this scan, even in the 7d case
      // where the model is unchanged and it was visible before. A hidden one must not be shown at
      // all.
      EXPECT_EQ(shownNow, c.visible == TRUE);
    }
    EXPECT_EQ(trace.Count("ASSERT>"), 0u);
  }
}

// Covers both levels at once: one receiver whose product ID is not listed, and a listed receiver
// paired with a keyboard that is not.
TEST_F(HIDKbdReceiverTest, AnUnlistedProductOrKeyboardIsReportedOncePerProcessing) {
  simpnp::UsbReceiver unlisted = PlugReceiver(PRODUCT_PID_UNLISTED);
  simpnp::UsbReceiver listed = PlugReceiver();
  simrcv::Pair(listed.receiverInterface, PRODUCT_SUBID_UNLISTED);
  for (size_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    EnumerateReceivers();
    EXPECT_EQ(ReportsOf(3, PRODUCT_PID_UNLISTED), round);
    EXPECT_EQ(ReportsOf(4, PRODUCT_SUBID_UNLISTED), round);
    // The total rules out further reports of other kinds or IDs: 2 after the first round, 4 after
    // the second.
    EXPECT_EQ(Calls("DeviceReportUnsupported").size(), 2 * round);
  }
  // The unlisted receiver is closed again each time and never entered.
  EXPECT_EQ(OwnDevices().size(), 1u);
  // With no record to recognise it by, the receiver is opened anew in each of the two rounds. The
  // one record counted above is the listed receiver's.
  EXPECT_EQ(simdrv::Opens(simrcv::DriverOf(unlisted.receiverInterface)).size(), 2u);
  EXPECT_TRUE(Keyboards().empty());
}

TEST_F(HIDKbdReceiverTest, AReceiverThatDoesNotAnswerLeavesNothingBehind) {
  simpnp::UsbReceiver rx = PlugReceiver();
  simdrv::Driver* driver = simrcv::DriverOf(rx.receiverInterface);
  struct Case {
    const char* name;
    simdrv::Action action;
    DWORD error;
  } cases[] = {
      {"GetVidPid times out", simdrv::Action::PendUntilCancel, 0},
      {"removed before GetVidPid", simdrv::Action::Fail, ERROR_DEVICE_NOT_CONNECTED},
  };
  // The cases share one world and one driver on purpose: each failure must leave the state in
  // which the next attempt can start.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simdrv::Script script;
    script.action = c.action;
    script.error = c.error;
    // The script is tied to the receiver query, the first request made after opening, so the
    // failure comes before any record exists.
    script.code = RCV_IOCTL_QUERY_RECEIVER;
    simdrv::PushScript(driver, script);
    // Taken just before the enumeration, so an equal count afterwards means that the handle opened
    // for the failed receiver was given back.
    size_t handles = kwin32::LiveHandleCount();
    EnumerateReceivers();
    EXPECT_TRUE(OwnDevices().empty());
    EXPECT_TRUE(Calls("DeviceCreate").empty());
    EXPECT_EQ(kwin32::LiveHandleCount(), handles) << "the driver's handle was closed";
    EXPECT_EQ(simdrv::PendingCount(driver), 0u);
  }
  // The next enumeration tries again.
  EnumerateReceivers();
  EXPECT_NE(TheReceiver(), nullptr);
}

TEST_F(HIDKbdReceiverTest, ASurpriseRemovalDuringTheScanLeavesNoHalfMadeRecord) {
  simpnp::UsbReceiver rx = PlugReceiver();
  simrcv::Pair(rx.receiverInterface, PRODUCT_SUBID_CORDLESS_KEYBOARD_A);
  simdrv::Driver* driver = simrcv::DriverOf(rx.receiverInterface);
  simdrv::Script hold;
  hold.action = simdrv::Action::Hold;
  hold.code = RCV_IOCTL_QUERY_DEVICE;  // the scan's GetDeviceId
  simdrv::PushScript(driver, hold);

  // The enumeration blocks in the held request, so it needs a thread of its own while this one
  // removes the device. The lambda reaches EnumerateReceivers through a fixture pointer, which
  // needs the public using-declaration in the fixture.
  HANDLE hThread = CreateThread(
      NULL, 0,
      [](LPVOID self) -> DWORD {
        static_cast<HIDKbdReceiverTest*>(self)->EnumerateReceivers();
        return 0;
      },
      this, 0, NULL);
  // The receiver queries come first and may be pending for a moment. Waiting for this very code
  // makes sure that the removal strikes during the scan, after the receiver's record has been
  // filled in.
  ASSERT_TRUE(WaitHeld(driver, RCV_IOCTL_QUERY_DEVICE));
  simpnp::SurpriseRemove(rx.receiverInterface);
  // The thread works on this fixture and its records, so it must have ended before any of them is
  // read.
  ASSERT_TRUE(testsupport::WaitSignalled(hThread));
  CloseHandle(hThread);

  // The receiver was whole before its scan began; the scan found no keyboard.
  tDevice* pReceiver = TheReceiver();
  ASSERT_NE(pReceiver, nullptr);
  EXPECT_NE(KSTRDEVINFO(pReceiver)->hDevice, INVALID_HANDLE_VALUE);
  EXPECT_EQ(KSTRDEVINFO(pReceiver)->ulPID, PRODUCT_PID_USB_RECEIVER);
  // The ID was being asked for when the device went away, so it keeps the value zero; after a
  // complete scan of a paired receiver it is 1.
  EXPECT_EQ(KSTRDEVINFO(pReceiver)->ulDeviceID, 0u);
  EXPECT_TRUE(Keyboards().empty());
  EXPECT_TRUE(trace.Contains("HIDKbdScanReceiver - Unable to get the device ID.\n"));
  EXPECT_EQ(simdrv::GuardViolations(driver), 0u);
}

TEST_F(HIDKbdReceiverTest, ADriverPathMustFitWithoutBeingCut) {
  // The interface path plus "\QHidusbK" and its terminating zero in 260 bytes.
  struct Case {
    size_t length;
    bool opened;
  } cases[] = {{250, true}, {251, false}, {300, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    TearDown();
    SetUp();
    simpnp::NodeId composite = simpnp::AddNode(usb.hub, "composite");
    simpnp::NodeId node = simpnp::AddNode(composite, "receiver");
    std::string path = "\\\\?\\usb#vid_0d5a&pid_0a01&mi_00#";
    path += std::string(c.length - path.size(), 'x');
    simpnp::InterfaceId id = simpnp::AddInterface(node, simpnp::kReceiverClassGuid, path);
    simdrv::Driver* driver = simrcv::Attach(id, 0x0D5A, PRODUCT_PID_USB_RECEIVER);
    EnumerateReceivers();
    EXPECT_EQ(simdrv::Opens(driver).size(), c.opened ? 1u : 0u);
    EXPECT_EQ(OwnDevices().size(), c.opened ? 1u : 0u);
    EXPECT_TRUE(trace.Contains("HIDKbdProcessUSBDevice - Path too long", !c.opened));
    if (c.opened) {
      EXPECT_EQ(strlen(KSTRDEVINFO(TheReceiver())->sDevicePath), 259u);
    }
  }
}

TEST_F(HIDKbdReceiverTest, WithNotificationsSuppressedANewReceiverGetsNoHandleNotification) {
  // Must be set before the enumeration, since the handle notification is requested while the
  // receiver is being set up.
  host->pMainShare->ulNotificationSuppression = 1;
  PlugReceiver();
  EnumerateReceivers();
  ASSERT_NE(TheReceiver(), nullptr);
  EXPECT_EQ(KSTRDEVINFO(TheReceiver())->hHandleChangeNotif, nullptr);
  EXPECT_EQ(simpnp::RegistrationCount(), registrationsBefore);
}

TEST_F(HIDKbdReceiverTest, AStatusRegistrationThatIsNotMadeIsTriedAgainByTheNextScan) {
  struct Case {
    const char* name;
    // Either the host's table has no entry for the operation, or the entry is there and answers
    // with the refusal; QD_SUCCESS as refusal means that the host accepts.
    bool withoutSlot;
    QDSTATUS refusal;
    const char* assertion;
  } cases[] = {
      {"a host without the operation", true, QD_SUCCESS, "g_pDevMgrApi->DeviceRegisterEvent"},
      {"a host that refuses", false, QD_UNSUCCESSFULL, "evtReg.Status == QD_SUCCESS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Kept so that the entry can be put back for the second scan.
    PFN_DeviceRegisterEvent slot = host->api.DeviceRegisterEvent;
    if (c.withoutSlot) host->api.DeviceRegisterEvent = nullptr;
    SimHostSetRegisterEventRefusal(host, c.refusal);
    PlugReceiver();
    EnumerateReceivers();
    tDevice* pReceiver = TheReceiver();
    ASSERT_NE(pReceiver, nullptr);
    // A failed registration must not cost the receiver itself: the record exists, and only its
    // event value stays at the unregistered mark.
    EXPECT_EQ(KSTRDEVINFO(pReceiver)->hDeviceStatusChangeEvent, ~0ull);
    // A refused call is still recorded by the host, while a missing entry can't be called at all.
    EXPECT_EQ(Calls("DeviceRegisterEvent").size(), c.withoutSlot ? 0u : 1u);
    EXPECT_TRUE(trace.Contains(c.assertion));
    EXPECT_EQ(simhost::Routes(pReceiver->DUID, QD_EVENT_RECEIVER_STATUS).size(), 0u);

    host->api.DeviceRegisterEvent = slot;
    SimHostSetRegisterEventRefusal(host, QD_SUCCESS);
    // FALSE because no keyboard is paired and none is created. The registration is made all the
    // same, so it does not depend on the scan's result.
    EXPECT_FALSE(ScanReceiver(pReceiver));
    EXPECT_NE(KSTRDEVINFO(pReceiver)->hDeviceStatusChangeEvent, ~0ull);
    EXPECT_EQ(simhost::Routes(pReceiver->DUID, QD_EVENT_RECEIVER_STATUS).size(), 1u);
  }
}

// The status callback runs while a client watches the receiver too: the event
// reaches both, and the callback's scan follows the new pairing.
TEST_F(HIDKbdReceiverTest, AStatusEventRescansTheReceiverAndReachesItsClient) {
  simpnp::UsbReceiver rx = PlugReceiver();
  simrcv::Pair(rx.receiverInterface, PRODUCT_SUBID_CORDLESS_KEYBOARD_A);
  EnumerateReceivers();
  tDevice* pReceiver = TheReceiver();
  ASSERT_NE(pReceiver, nullptr);
  simhost::SimClient* client = simhost::ClientCreate("status client");
  tHWEvent* pClientReg = nullptr;
  // Registered after the enumeration, so the module's own registration is already in place and
  // this one comes second for the same event.
  ASSERT_EQ(SimHostRegisterEvent(host, pReceiver, {{QD_EVENT_RECEIVER_STATUS}}, nullptr, &pClientReg), QD_SUCCESS);
  simhost::ClientBind(client, pClientReg);
  // This answer means that the client has not consumed the event, so the first dispatch below is
  // expected to return it.
  simhost::ClientSetDefaultAnswer(client, QD_MORE_PROCESSING_REQUIRED);

  simrcv::Pair(rx.receiverInterface, PRODUCT_SUBID_CORDLESS_KEYBOARD_B);
  // The module's slot holds the first registration, the host's own.
  tHWEvent* pSlot = KSTRDEVINFO(pReceiver)->pStatusEvent;
  ASSERT_NE(pSlot, nullptr);
  EXPECT_NE(pSlot, pClientReg);
  // Nothing has scanned since the pairing changed, so the new model found below can only come from
  // the callback run by this dispatch.
  EXPECT_EQ(host->api.DeviceDispatchEvent(pReceiver, pSlot, 0x00050001, nullptr, 0), QD_MORE_PROCESSING_REQUIRED);

  ASSERT_EQ(Keyboards().size(), 1u);
  EXPECT_EQ(Keyboards()[0]->Model, PRODUCT_MODEL_CORDLESS_KEYBOARD_B);
  ASSERT_EQ(simhost::ClientReceived(client).size(), 1u);
  EXPECT_EQ(simhost::ClientReceived(client)[0].ulEventData, 0x00050001u);
  EXPECT_TRUE(trace.Contains("KestrelReceiverStatusChangeCallback - Exit.\n"));

  // A client that consumes it makes the dispatch consumed.
  simhost::ClientQueueAnswer(client, QD_SUCCESS);
  EXPECT_EQ(host->api.DeviceDispatchEvent(pReceiver, pSlot, 0x00050001, nullptr, 0), QD_SUCCESS);
  // The host's own registration of the code remains, so the client's withdrawal
  // leaves the module's slot as it is.
  SimHostUnregisterEvent(host, pReceiver, pClientReg);
  EXPECT_TRUE(simhost::Routes(pReceiver->DUID, QD_EVENT_RECEIVER_STATUS) == std::vector<tHWEvent*>{pSlot});
  EXPECT_EQ(KSTRDEVINFO(pReceiver)->pStatusEvent, pSlot);
  simhost::ClientDestroy(client);
}

}  // namespace

namespace {

// A keyboard that the callback's scan creates is adopted by the filter scan that
// follows it, so that it is visible without waiting for the next full scan.
TEST_F(HIDKbdReceiverTest, AKeyboardPairedWhileTheReceiverRunsIsAdoptedAtOnce) {
  // The callback goes on to enumerate HID devices after its scan, and it needs the simulator's
  // class GUID to find the keyboard's interface there.
  ksMain.HidClassGuid = simpnp::kHidClassGuid;
  simpnp::UsbReceiver rx = PlugReceiver();
  // Enumerated while still unpaired: the receiver is registered for status events, but there is no
  // keyboard record yet.
  EnumerateReceivers();
  tDevice* pReceiver = TheReceiver();
  ASSERT_NE(pReceiver, nullptr);
  ASSERT_TRUE(Keyboards().empty());
  tHWEvent* pSlot = KSTRDEVINFO(pReceiver)->pStatusEvent;
  ASSERT_NE(pSlot, nullptr);

  simrcv::Pair(rx.receiverInterface, PRODUCT_SUBID_CORDLESS_KEYBOARD_A);
  // The only step between pairing and checks. No full enumeration follows, so both the creation
  // and the adoption have to happen inside this dispatch.
  host->api.DeviceDispatchEvent(pReceiver, pSlot, 0x00010001, nullptr, 0);
  ASSERT_EQ(Keyboards().size(), 1u);
  tDevice* pKeyboard = Keyboards()[0];
  EXPECT_EQ(pKeyboard->Model, PRODUCT_MODEL_CORDLESS_KEYBOARD_A);
  EXPECT_TRUE(pKeyboard->bVisible);
  // A valid handle tells an adopted keyboard from one that the receiver scan has merely created,
  // which would still be hidden and without a handle.
  EXPECT_NE(KSTRDEVINFO(pKeyboard)->hDevice, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(trace.Contains("KestrelReceiverStatusChangeCallback - About to enumerate All HID devices.\n"));
}

}  // namespace
