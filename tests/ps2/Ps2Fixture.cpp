#include "Ps2Fixture.h"

#include "Debug.h"
#include "ModuleOnHost.h"
#include "OrkaKstr.h"
#include "ProductTable.h"
#include "TestSupport.h"

namespace ps2test {

std::vector<BYTE> InfoPayload(const tPS2KbdInfoFields& fields) {
  std::vector<BYTE> payload(PS2_EVENT_DATA_SIZE, 0);
  Ps2EncodeInfo(payload.data(), fields);
  return payload;
}

void Ps2Test::SetUp() {
  // The first processed line connects the diagnostic display for the whole process.
  DebugTrace(DEBUG_FLAG_MODULE, "Ps2Test - SetUp.\n");
  handlesBefore = kwin32::LiveHandleCount();
  // A command's answer crosses the keyboard's timer, the PS/2 thread and the host
  // within the 500 ms wait: scaled to 25 ms of real time, not 5, so that loaded
  // and sanitized runs keep to it.
  timeScale = kwin32::TimeScale();
  if (timeScale < kMinTimeScale) kwin32::SetTimeScale(kMinTimeScale);
  simps2::Reset();
  simps2::Install();
  kwin32::SystemParameterCallsClear();
  SimHostConfig config;
  host = SimHostCreate(&config);
  ASSERT_NE(host, nullptr);
  // The module's objects are linked in: the host cleans its devices up through them.
  host->module.DeviceCleanup = KestrelDeviceCleanup;
  ksMain.hPS2KbdDriver = INVALID_HANDLE_VALUE;
  g_pKSMain = &ksMain;
  g_pDevMgrApi = &host->api;
  g_pDeviceArea = host->pDeviceArea;
  g_pGbl = host->pGbl;
  g_pMainShare = host->pMainShare;
  KestrelHandDownUpcalls();
  worldHandles = kwin32::LiveHandleCount();
}

// The order matters: first the link's threads end, then the queued work, and only then go the
// devices, clients and host that both could still be using. The handle count comes last, when
// everything has been released.
void Ps2Test::TearDown() {
  PS2KbdStop();
  // The work items still queued (a scan, a channel command) end before the host goes.
  SimWorkItemListStop(&host->pMainShare->WorkItemList);
  for (tDevice* pDevice : Ps2Devices()) host->api.DeviceRemove(UMD_KESTREL, pDevice, QD_REMOVE_NOT_FOUND);
  for (simhost::SimClient* pClient : clients) simhost::ClientDestroy(pClient);
  EXPECT_TRUE(SimHostLeakedLocks(host).empty());
  SimHostDestroy(host);
  host = nullptr;
  ModuleOffHost();
  EXPECT_EQ(simps2::SignalFailures(), 0u);
  simps2::Reset();
  kwin32::SetTimeScale(timeScale);
  EXPECT_EQ(kwin32::LiveHandleCount(), handlesBefore);
}

void Ps2Test::StartLink() {
  // Taken before the thread starts, because the first record may be dispatched before the wait
  // begins.
  size_t before = Dispatched();
  PS2KbdStartThread();
  ASSERT_TRUE(WaitDispatched(before + 1));
}

tDevice* Ps2Test::StartWithCordedKeyboard() {
  simps2::AttachCorded(PRODUCT_PS2_MODEL_CORDED_KEYBOARD, PRODUCT_PS2_SUBMODEL_CORDED_KEYBOARD);
  StartLink();
  return Ps2Device(QD_DEVICETYPE_KEYBOARD);
}

bool Ps2Test::WaitDispatched(size_t count) { return trace.WaitFor("KestrelDispatchPs2KeyboardEvent - Exit.", count); }

void Ps2Test::Report() {
  size_t before = Dispatched();
  simps2::SendInfo();
  ASSERT_TRUE(WaitDispatched(before + 1));
}

std::vector<tDevice*> Ps2Test::Ps2Devices() {
  std::vector<tDevice*> found;
  // The host's list can hold other devices, so both the bus and the creating module have to match.
  // The result is a copy, which lets TearDown remove devices while walking it.
  for (tDevice* pDevice : SimHostDevices(host))
    if (pDevice->BusType == QD_PS2 && IS_UMD_CREATED(pDevice, UMD_KESTREL)) found.push_back(pDevice);
  return found;
}

tDevice* Ps2Test::Ps2Device(ULONG ulDeviceType) {
  for (tDevice* pDevice : Ps2Devices())
    if (pDevice->DeviceType == ulDeviceType) return pDevice;
  return nullptr;
}

// The client is kept in the clients list and destroyed by TearDown, so tests must not free it.
simhost::SimClient* Ps2Test::Watch(tDevice* pDevice, ULONG ulEventCode) {
  tHWEvent* pHWEvent = simhost::EventRegistrationCreate(host->pMainShare, 1u << UMD_KESTREL, {{ulEventCode}});
  EXPECT_NE(pHWEvent, nullptr);
  simhost::SimClient* pClient = simhost::ClientCreate("client");
  simhost::ClientBind(pClient, pHWEvent);
  clients.push_back(pClient);
  EXPECT_EQ(KestrelRegisterEvent(pDevice, pHWEvent), QD_SUCCESS);
  return pClient;
}

std::vector<ULONG> Ps2Test::Received(simhost::SimClient* pClient) { return simhost::ClientReceivedData(pClient); }

}  // namespace ps2test
