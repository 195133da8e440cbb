// Each slot of the interface record takes its arguments in its own order. Every row
// calls one slot with distinct values and checks both what the host recorded and
// what the call did, so a host that read an argument from the wrong place fails.
#include <functional>

#include "KestrelAtomic.h"
#include "KestrelInput.h"
#include "SimHostFixture.h"

namespace {

// The ids and codes in the calls below are picked to differ, so an argument read from a
// neighbouring place shows up as a wrong value in the recorded list.
constexpr ULONG kLockId = 0x1B;
constexpr ULONGLONG kParent = 0x4242;

// Nine codes and then the terminator. The DeviceShow row compares the first 9 with what the host
// copied, so a code added or dropped here has to change that number too.
const ULONG kFunctions[] = {0x4, 0x5, 0x3000000, 0x7, 0x2000000, 0x2000001, 0x3000003, 0x2000002, 0x2000003,
                            QD_LAST_FUNCTION};
// Five codes before the terminator, matched by the `kEvents + 5` in the DeviceShow row.
const ULONG kEvents[] = {0x2, 0x2000000, 0x2000001, 0x2000002, 0x3000000, QD_EVENT_LAST_EVENT};

// Has static lifetime because the DeviceSetInfo row uses it twice: its address is the expected
// argument, and its model is read again by the effect after the call returned.
tProductRow g_row = [] {
  tProductRow row{};
  row.ulDeviceModel = 0x02001234;
  return row;
}();

// The enumeration callback receives just a device, with no context, so the count has to live in a
// global. Whoever counts with it sets it to 0 first.
int g_visits = 0;
// Returning TRUE keeps the enumeration going; FALSE would end it.
BOOL WINAPI CountVisit(tDevice*) {
  ++g_visits;
  return TRUE;
}

// One row of the table. The name does double duty: it finds the call in the host's record and
// becomes the suffix of the test's name, so it must match the recorded name exactly.
struct SlotCase {
  const char* name;
  size_t slot;  // index in the record
  // Calls the slot on a device of this module (held once by nobody) and returns the
  // arguments the host must have recorded, in call order.
  std::function<std::vector<ULONGLONG>(tDevMgrApi&, tDevice*)> call;
  // Runs after the call and checks what it changed. The device may be gone by then, as in the
  // DeviceRemove row, whose effect therefore asks only the host.
  std::function<void(SimHost*, tDevice*)> effect;
};

// Widens an address to the form in which arguments are recorded. The step through ULONG_PTR keeps
// a 32-bit address from being sign-extended.
ULONGLONG P(const void* p) { return (ULONGLONG)(ULONG_PTR)p; }

// The expected lists follow the host's way of recording: a device argument appears as its DUID,
// while other pointers appear as their address.
std::vector<SlotCase> Cases() {
  return {
      {"DeviceCreate", 3,
       [](tDevMgrApi& api, tDevice*) {
         api.DeviceCreate(kLockId, QD_DEVICETYPE_RECEIVER, UMD_KESTREL, 0, 0, QD_PS2, KSTRDEVINFO_SIZE);
         return std::vector<ULONGLONG>{kLockId, QD_DEVICETYPE_RECEIVER, UMD_KESTREL, 0, 0, QD_PS2, KSTRDEVINFO_SIZE};
       },
       [](SimHost* host, tDevice*) {
         std::vector<tDevice*> devices = SimHostDevices(host);
         // The keyboard made by the test body comes first and the new receiver second, hence index
         // 1 below.
         ASSERT_EQ(devices.size(), 2u);
         EXPECT_EQ(devices[1]->DeviceType, QD_DEVICETYPE_RECEIVER);
         EXPECT_EQ(devices[1]->BusType, QD_PS2);
         // The creator gets the device already held once, under its own module's entry.
         EXPECT_EQ(devices[1]->RemoveLock[UMD_KESTREL].lLock, 1);
         EXPECT_NE(KSTRDEVINFO(devices[1]), nullptr);
       }},
      {"DeviceGet", 4,
       [](tDevMgrApi& api, tDevice* pDevice) {
         api.DeviceGet(UMD_KESTREL, kLockId, pDevice->DUID);
         return std::vector<ULONGLONG>{UMD_KESTREL, kLockId, pDevice->DUID};
       },
       [](SimHost*, tDevice* pDevice) { EXPECT_EQ(pDevice->RemoveLock[UMD_KESTREL].lLock, 1); }},
      {"DeviceSetInfo", 5,
       [](tDevMgrApi& api, tDevice* pDevice) {
         api.DeviceSetInfo(pDevice, &g_row);
         return std::vector<ULONGLONG>{pDevice->DUID, P(&g_row)};
       },
       [](SimHost*, tDevice* pDevice) { EXPECT_EQ(pDevice->Model, g_row.ulDeviceModel); }},
      {"DeviceSetParent", 6,
       [](tDevMgrApi& api, tDevice* pDevice) {
         api.DeviceSetParent(UMD_KESTREL, pDevice, kParent, 1);
         return std::vector<ULONGLONG>{UMD_KESTREL, pDevice->DUID, kParent, 1};
       },
       [](SimHost*, tDevice* pDevice) { EXPECT_EQ(pDevice->ParentDUID, kParent); }},
      {"DeviceShow", 8,
       [](tDevMgrApi& api, tDevice* pDevice) {
         api.DeviceShow(pDevice, 0, UMD_KESTREL, kFunctions, kEvents);
         return std::vector<ULONGLONG>{pDevice->DUID, 0, UMD_KESTREL, P(kFunctions), P(kEvents)};
       },
       [](SimHost* host, tDevice* pDevice) {
         EXPECT_EQ(pDevice->bVisible, TRUE);
         std::vector<SimCall> shows = SimHostCallsOf(host, "DeviceShow");
         ASSERT_EQ(shows.size(), 1u);
         // The recorded list stops before the terminator: 9 of the 10 array elements are expected.
         EXPECT_EQ(shows[0].functions, std::vector<ULONG>(kFunctions, kFunctions + 9));
         EXPECT_EQ(shows[0].events, std::vector<ULONG>(kEvents, kEvents + 5));
       }},
      {"DeviceRemove", 9,
       [](tDevMgrApi& api, tDevice* pDevice) {
         // The DUID is copied first, because the device must not be read any more once its removal
         // succeeded.
         ULONGLONG duid = pDevice->DUID;
         api.DeviceRemove(UMD_KESTREL, pDevice, QD_REMOVE_REPLACED);
         return std::vector<ULONGLONG>{UMD_KESTREL, duid, QD_REMOVE_REPLACED};
       },
       [](SimHost* host, tDevice*) { EXPECT_EQ(SimHostDeviceCount(host), 0u); }},
      {"DeviceForEach", 14,
       [](tDevMgrApi& api, tDevice*) {
         g_visits = 0;
         api.DeviceForEach(CountVisit, nullptr, 0, UMD_KESTREL);
         return std::vector<ULONGLONG>{P((const void*)CountVisit), 0, 0, UMD_KESTREL};
       },
       [](SimHost*, tDevice*) { EXPECT_EQ(g_visits, 1); }},
      {"DeviceReportUnsupported", 17,
       [](tDevMgrApi& api, tDevice*) {
         api.DeviceReportUnsupported(3, 0xC52B, 0);
         return std::vector<ULONGLONG>{3, 0xC52B, 0};
       },
       [](SimHost*, tDevice*) {}},
      {"DeviceScanComplete", 18,
       [](tDevMgrApi& api, tDevice*) {
         api.DeviceScanComplete();
         return std::vector<ULONGLONG>{};
       },
       [](SimHost*, tDevice*) {}},
  };
}

// The parameter is a row's index, not the row itself, so the test and the name generator each look
// the row up in a fresh table.
class SimSlotTest : public SimHostTest, public ::testing::WithParamInterface<size_t> {};

}  // namespace

TEST_P(SimSlotTest, SlotTakesItsArgumentsInItsOwnOrder) {
  // A copy, since the table returned by Cases() is a temporary that dies at the end of this
  // statement.
  const SlotCase c = Cases()[GetParam()];
  SCOPED_TRACE(c.name);
  // The slot holds the host's operation at its index of the record.
  const PVOID* slots = reinterpret_cast<const PVOID*>(&Api());
  // The record is viewed as an array of pointers, so a member that moved or was left unset is
  // noticed before the row calls through it.
  ASSERT_NE(slots[c.slot], nullptr);

  tDevice* pDevice = NewKeyboard();
  ASSERT_NE(pDevice, nullptr);
  // Drops whatever making the keyboard recorded. Without this the DeviceCreate row could find more
  // than its own single call.
  SimRecordClear(&host->recorder);
  std::vector<ULONGLONG> expected = c.call(Api(), pDevice);

  std::vector<SimCall> calls = SimHostCallsOf(host, c.name);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].direction, SIM_CALL_TO_HOST);
  EXPECT_TRUE(calls[0].bDone);
  // The host ran the operation directly on the caller's thread rather than handing it to another
  // one.
  EXPECT_EQ(calls[0].dwThreadId, GetCurrentThreadId());
  // Only the first ulArgCount entries of the argument array belong to this call.
  std::vector<ULONGLONG> recorded(calls[0].args, calls[0].args + calls[0].ulArgCount);
  EXPECT_EQ(recorded, expected);
  c.effect(host, pDevice);
}

// The end is exclusive: 0 to 8 cover the nine rows of Cases(). A row added there runs only once
// this bound is raised as well.
INSTANTIATE_TEST_SUITE_P(Slots, SimSlotTest, ::testing::Range<size_t>(0, 9),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(Cases()[info.param].name);
                         });

TEST_F(SimHostTest, RecordHandsTheModuleTheAreasAndTheSendInputEntry) {
  EXPECT_EQ(Api().pDeviceArea, host->pDeviceArea);
  EXPECT_EQ(Api().pGbl, host->pGbl);
  EXPECT_EQ(Api().pMainShare, host->pMainShare);
  ASSERT_NE(host->pMainShare->pDeviceControl, nullptr);
  tSendInputRequest request{};
  request.ulSize = KESTREL_SEND_INPUT_SIZE;
  request.ulType = KESTREL_INPUT_KEYBOARD;
  request.ki.wScan = 0x30;
  // The two flags together print as the 9 in the expected detail text below.
  request.ki.dwFlags = KESTREL_KEY_FLAG_SCANCODE | KESTREL_KEY_FLAG_EXTENDED;
  EXPECT_EQ(host->pMainShare->pDeviceControl(0x77, QD_SEND_INPUT, &request), QD_SUCCESS);
  std::vector<SimCall> sends = SimHostCallsOf(host, "DeviceControl");
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].args[0], 0x77u);
  EXPECT_EQ(sends[0].args[1], QD_SEND_INPUT);
  EXPECT_EQ(sends[0].detail, "system input: key vk 0000 scan 0030 flags 9");
  ASSERT_EQ(SimHostSystemInputs(host).size(), 1u);
}

// The system refuses records that are not its own size or of a known type; the
// switch makes a good one fail as well.
TEST_F(SimHostTest, SendInputRefusesMalformedRequestsAndFailsOnRequest) {
  tSendInputRequest wrongSize{};
  // The type is a valid one, so the size alone can be the reason for the refusal.
  wrongSize.ulSize = 28;
  wrongSize.ulType = KESTREL_INPUT_MOUSE;
  EXPECT_EQ(host->pMainShare->pDeviceControl(KESTREL_SEND_INPUT_DEVICE_ID, QD_SEND_INPUT, nullptr),
            QD_INVALID_PARAMETER);
  EXPECT_EQ(host->pMainShare->pDeviceControl(KESTREL_SEND_INPUT_DEVICE_ID, QD_SEND_INPUT, &wrongSize),
            QD_INVALID_PARAMETER);
  // A refused request leaves no trace among the system inputs, unlike the failing one below.
  EXPECT_TRUE(SimHostSystemInputs(host).empty());

  // From here a well-formed request is still taken down as a system input, but with this status.
  host->sendInputAnswer = QD_UNSUCCESSFULL;
  tSendInputRequest wheel{};
  wheel.ulSize = KESTREL_SEND_INPUT_SIZE;
  wheel.ulType = KESTREL_INPUT_MOUSE;
  // Three wheel notches of 120 backwards. A negative value also checks that the sign survives the
  // way to the record.
  wheel.mi.mouseData = -360;
  wheel.mi.dwFlags = KESTREL_MOUSE_FLAG_WHEEL;
  EXPECT_EQ(host->pMainShare->pDeviceControl(KESTREL_SEND_INPUT_DEVICE_ID, QD_SEND_INPUT, &wheel), QD_UNSUCCESSFULL);
  std::vector<SimSystemInput> inputs = SimHostSystemInputs(host);
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].lWheelData, -360);
  EXPECT_EQ(inputs[0].status, QD_UNSUCCESSFULL);
  // back() takes the newest call, because this test has made earlier DeviceControl calls.
  EXPECT_EQ(SimHostCallsOf(host, "DeviceControl").back().detail, "system input: wheel data -360 flags 800 (refused)");
}

// The walk isn't limited to the asking module: the foreign mouse counts too, which makes three
// visits.
TEST_F(SimHostTest, ForEachVisitsEveryDeviceAndStopsWhenTheCallbackSaysSo) {
  NewKeyboard();
  SimHostAddForeignDevice(host, UMD_RODENA, QD_DEVICETYPE_MOUSE, QD_USB);
  NewKeyboard();
  g_visits = 0;
  EXPECT_EQ(Api().DeviceForEach(CountVisit, nullptr, 0, UMD_KESTREL), QD_SUCCESS);
  EXPECT_EQ(g_visits, 3);
  // Static, because only a lambda without captures converts to the plain callback pointer. It is
  // set to 0 separately so that a repeated run in the same process starts afresh.
  static int stopAfter;
  stopAfter = 0;
  // The first visit raises the counter to 1, and 1 < 1 is false, so the walk ends there. Ending
  // early still counts as QD_SUCCESS.
  auto stopAtFirst = [](tDevice*) -> BOOL { return ++stopAfter < 1; };
  EXPECT_EQ(Api().DeviceForEach(stopAtFirst, nullptr, 0, UMD_KESTREL), QD_SUCCESS);
  EXPECT_EQ(stopAfter, 1);
  EXPECT_EQ(Api().DeviceForEach(nullptr, nullptr, 0, UMD_KESTREL), QD_INVALID_CALLBACK);
}

// The walk has to survive losing the device it is standing on. The callback returns the removal's
// own result, so a removal that failed would end the walk and leave fewer than 4 visits.
TEST_F(SimHostTest, ForEachCallbackMayRemoveTheDeviceItWasGiven) {
  for (int i = 0; i < 4; ++i) ASSERT_NE(NewKeyboard(), nullptr);
  g_visits = 0;
  auto removeEach = [](tDevice* pDevice) -> BOOL {
    ++g_visits;
    return SimHostCurrent()->api.DeviceRemove(UMD_KESTREL, pDevice, QD_REMOVE_NOT_FOUND);
  };
  EXPECT_EQ(Api().DeviceForEach(removeEach, nullptr, 0, UMD_KESTREL), QD_SUCCESS);
  EXPECT_EQ(g_visits, 4);
  EXPECT_EQ(SimHostDeviceCount(host), 0u);
}
