// The world's HID collections through the host's HidD_GetPreparsedData: the handle
// of an opened collection path gives preparsed data of its own descriptor.
#include <gtest/gtest.h>

#include "SimHidCollections.h"
#include "SimHost.h"
#include "SimKeyboardFilter.h"
#include "SimPnp.h"

using simpnp::HidCollectionKind;

namespace {

// Each test starts from an emptied world with its own host and one USB hub. TearDown holds the
// number of live preparsed data against the number from SetUp, so preparsed data that a test
// forgets to free fails that test.
class HidCollections : public ::testing::Test {
 protected:
  void SetUp() override {
    simpnp::Reset();
    host = SimHostCreate();
    ASSERT_NE(host, nullptr);
    liveBefore = SimHostLivePreparsedData();
    hub = simpnp::AddUsbAncestors().hub;
  }
  void TearDown() override {
    EXPECT_EQ(SimHostLivePreparsedData(), liveBefore);
    SimHostDestroy(host);
    simpnp::Reset();
  }

  static HANDLE Open(simpnp::InterfaceId id) {
    return CreateFileA(simpnp::InterfacePath(id).c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
  }

  // The capabilities of the interface's collection, through the host; usage page 0
  // when no preparsed data could be made.
  tHidCaps CapsOf(simpnp::InterfaceId id) {
    // Zeroed because the failure branch below never writes it: that is how a caller comes to see
    // usage page 0.
    tHidCaps caps = {};
    HANDLE h = Open(id);
    // An EXPECT, since gtest's ASSERT macros return without a value and cannot stand in a function
    // that returns one.
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    PVOID pp = nullptr;
    if (host->api.pHidD_GetPreparsedData(h, &pp)) {
      EXPECT_EQ(host->api.pHidP_GetCaps(pp, &caps), KESTREL_HIDP_STATUS_SUCCESS);
      EXPECT_TRUE(host->api.pHidD_FreePreparsedData(pp));
    } else {
      EXPECT_EQ(pp, nullptr);
    }
    CloseHandle(h);
    return caps;
  }

  SimHost* host = nullptr;
  size_t liveBefore = 0;
  simpnp::NodeId hub = simpnp::kNoNode;
};

}  // namespace

TEST_F(HidCollections, KeyboardsCarryABootKeyboardAndTheConsumerCollection) {
  simpnp::UsbKeyboard kb = simpnp::AddUsbKeyboard(hub);
  simpnp::UsbReceiver rx = simpnp::AddUsbReceiver(hub);
  // Both devices list the boot keyboard at index 0 and the consumer collection at index 1; the
  // last test below picks its consumer interface by that index.
  for (const auto* ids : {&kb.hidInterfaces, &rx.hidInterfaces}) {
    ASSERT_EQ(ids->size(), 2u);
    EXPECT_EQ(CapsOf((*ids)[0]).Usage, 0x06);
    tHidCaps consumer = CapsOf((*ids)[1]);
    EXPECT_EQ(consumer.UsagePage, 0x0C);
    EXPECT_EQ(consumer.Usage, 0x01);
    EXPECT_EQ(consumer.InputReportByteLength, 4);
  }
}

TEST_F(HidCollections, ChosenKindsAndOwnDescriptors) {
  simpnp::UsbDeviceOptions options;
  // The order of the kinds is the order of hidInterfaces, so index 0 is the vendor collection and
  // index 2 the bitmap one.
  options.collectionKinds = {HidCollectionKind::Vendor, HidCollectionKind::ConsumerLongReport,
                             HidCollectionKind::ConsumerBitmap};
  simpnp::UsbKeyboard kb = simpnp::AddUsbKeyboard(hub, options);
  ASSERT_EQ(kb.hidInterfaces.size(), 3u);
  EXPECT_EQ(CapsOf(kb.hidInterfaces[0]).UsagePage, 0xFF00);
  EXPECT_EQ(CapsOf(kb.hidInterfaces[1]).InputReportByteLength, 8);
  EXPECT_EQ(CapsOf(kb.hidInterfaces[2]).NumberInputButtonCaps, 17);
  EXPECT_EQ(simpnp::HidDescriptorOf(kb.hidInterfaces[2]), simpnp::HidDescriptor(HidCollectionKind::ConsumerBitmap));

  simpnp::SetHidDescriptor(kb.hidInterfaces[0], {0x05, 0x0C, 0xA1});  // truncated: no preparsed data
  EXPECT_EQ(CapsOf(kb.hidInterfaces[0]).UsagePage, 0);
}

TEST_F(HidCollections, NoPreparsedDataWithoutAWorkingCollection) {
  simpnp::UsbKeyboard kb = simpnp::AddUsbKeyboard(hub);
  simpnp::InterfaceId consumer = kb.hidInterfaces[1];

  // Here the open itself fails, so no handle reaches the host. It is turned on again because the
  // next step needs a handle from a working interface.
  simpnp::SetHidOpenable(consumer, false);
  EXPECT_EQ(Open(consumer), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  simpnp::SetHidOpenable(consumer, true);

  HANDLE h = Open(consumer);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  simpnp::SetInterfacePresent(consumer, false);
  // Starts as a non-null value, so the null found afterwards proves that the failing call wrote
  // it.
  PVOID pp = (PVOID)0x1;
  EXPECT_FALSE(host->api.pHidD_GetPreparsedData(h, &pp));
  EXPECT_EQ(pp, nullptr);
  CloseHandle(h);

  // A handle of another driver (the keyboard filter) answers no descriptor.
  HANDLE filter = CreateFileA(simpnp::KeyboardFilterPath(simpnp::InterfacePath(kb.filterInterface)).c_str(),
                              GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
  ASSERT_NE(filter, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(host->api.pHidD_GetPreparsedData(filter, &pp));
  CloseHandle(filter);
  // The two direct calls above, on the removed interface and on the filter's handle: refused calls
  // are recorded too, and the failed open made none.
  EXPECT_EQ(SimHostCallsOf(host, "HidD_GetPreparsedData").size(), 2u);
}
