// Loading a module by name, its init on the window thread, the serial control
// calls, and the window thread's end after exit or after a refused init.
#include <algorithm>

#include "FakeModule.h"
#include "KestrelAtomic.h"
#include "SimHostFixture.h"
#include "kwin32/testing.h"

namespace {

constexpr const char* kFakeName = "SimFakeModule";

class SimLoadingTest : public SimHostTest {
 protected:
  // Loads the fake, looks up its two helper exports by name in the loaded library and sets the
  // mode, which has to happen before SimHostInitModule, where the mode decides between a normal
  // and a refused init. Returns the module's own report, or null when the load or either lookup
  // fails, so callers assert on it before reading.
  FakeModuleReport* LoadFake(LONG lMode) {
    if (!SimHostLoadModule(host, kFakeName)) return nullptr;
    auto setMode = reinterpret_cast<PFN_FakeModuleSetMode>(
        reinterpret_cast<void*>(GetProcAddress(host->module.hModule, "FakeModuleSetMode")));
    auto report = reinterpret_cast<PFN_FakeModuleReport>(
        reinterpret_cast<void*>(GetProcAddress(host->module.hModule, "FakeModuleReportGet")));
    if (setMode == nullptr || report == nullptr) return nullptr;
    setMode(lMode);
    return report();
  }
};

// Keeps the recorded order and drops the notes, so that a comparison with an exact list of names
// covers the calls alone.
std::vector<std::string> Operations(const std::vector<SimCall>& calls) {
  std::vector<std::string> names;
  for (const SimCall& call : calls)
    if (call.direction != SIM_CALL_NOTE) names.push_back(call.operation);
  return names;
}

}  // namespace

TEST_F(SimLoadingTest, MissingLibraryIsNotLoaded) {
  EXPECT_FALSE(SimHostLoadModule(host, "NoSuchKestrelModule"));
  EXPECT_EQ(host->moduleState, SIM_MODULE_NONE);
  // With the state still at SIM_MODULE_NONE there is no export to call, so init and control have
  // to answer false.
  EXPECT_FALSE(SimHostInitModule(host));
  EXPECT_FALSE(SimHostControl(host, QD_CONTROL_RESUME, nullptr));
}

TEST_F(SimLoadingTest, LoadFindsEveryExportAndHandsTheInstanceToTheModule) {
  ASSERT_NE(LoadFake(FAKE_MODULE_NORMAL), nullptr);
  const SimModule& m = host->module;
  EXPECT_NE(m.MainInit, nullptr);
  EXPECT_NE(m.MainExit, nullptr);
  EXPECT_NE(m.Control, nullptr);
  EXPECT_NE(m.RegisterEvent, nullptr);
  EXPECT_NE(m.UnregisterEvent, nullptr);
  EXPECT_NE(m.EvaluateEventCompatibility, nullptr);
  EXPECT_NE(m.DeviceCleanup, nullptr);
  EXPECT_NE(m.DeviceControl, nullptr);
  // The instance is already in the shared main area after the load alone; no init has run at this
  // point.
  EXPECT_EQ(host->pMainShare->hInstance, (HINSTANCE)m.hModule);
  EXPECT_FALSE(SimHostLoadModule(host, kFakeName));  // one module per host
}

TEST_F(SimLoadingTest, InitRunsOnTheWindowThreadWhichEndsAfterExit) {
  FakeModuleReport* report = LoadFake(FAKE_MODULE_NORMAL);
  ASSERT_NE(report, nullptr);
  ASSERT_TRUE(SimHostInitModule(host));
  EXPECT_EQ(host->moduleState, SIM_MODULE_RUNNING);
  // The window thread writes the report and the test thread reads it, hence the atomic loads
  // throughout.
  EXPECT_EQ(AtomicLoad(report->dwInitThread), host->dwWindowThreadId);
  EXPECT_NE(host->dwWindowThreadId, GetCurrentThreadId());
  HWND hWindow = AtomicLoad(report->hWindow);
  ASSERT_NE(hWindow, nullptr);
  EXPECT_TRUE(IsWindow(hWindow));

  // The work-item list was running before the init.
  EXPECT_EQ(AtomicLoad(host->pMainShare->WorkItemList.bRun), TRUE);

  // The fake accepts 0 to 5 and refuses 6 and -1. The refused codes still reach it, so its counter
  // ends at 6 + 2 = 8.
  for (LONG code : {0, 1, 2, 3, 4, 5}) EXPECT_TRUE(SimHostControl(host, code, nullptr)) << code;
  EXPECT_FALSE(SimHostControl(host, 6, nullptr));
  EXPECT_FALSE(SimHostControl(host, -1, nullptr));
  EXPECT_EQ(AtomicLoad(report->lControlCalls), 8);

  EXPECT_TRUE(SimHostExitModule(host));
  EXPECT_EQ(host->moduleState, SIM_MODULE_EXITED);
  // The handle is null once the thread has ended, but dwWindowThreadId keeps its value; the check
  // of the destroying thread below depends on that.
  EXPECT_EQ(host->hWindowThread, nullptr);
  // The module's WM_CLOSE was handled on the window thread before it ended.
  EXPECT_FALSE(IsWindow(hWindow));
  EXPECT_EQ(AtomicLoad(report->dwDestroyThread), host->dwWindowThreadId);
  EXPECT_EQ(AtomicLoad(host->pMainShare->WorkItemList.bRun), FALSE);
  EXPECT_EQ(host->pMainShare->WorkItemList.hThread, nullptr);
  EXPECT_FALSE(SimHostControl(host, QD_CONTROL_RESUME, nullptr));
  EXPECT_FALSE(AtomicLoad(report->bOverlap));
  EXPECT_EQ(AtomicLoad(report->lExitCalls), 1);
}

// The window thread is already over when SimHostInitModule returns false. From then on the host
// answers false to control and exit by itself, which the module's two zero counters prove.
TEST_F(SimLoadingTest, RefusedInitEndsTheWindowThreadAndIsNeverExited) {
  FakeModuleReport* report = LoadFake(FAKE_MODULE_REFUSE);
  ASSERT_NE(report, nullptr);
  EXPECT_FALSE(SimHostInitModule(host));
  EXPECT_EQ(host->moduleState, SIM_MODULE_REFUSED);
  EXPECT_EQ(host->hWindowThread, nullptr);
  EXPECT_FALSE(SimHostControl(host, QD_CONTROL_RESUME, nullptr));
  EXPECT_FALSE(SimHostExitModule(host));
  EXPECT_EQ(AtomicLoad(report->lExitCalls), 0);
  EXPECT_EQ(AtomicLoad(report->lControlCalls), 0);
}

// DeviceScanComplete is recorded between the init and the control call and still on the window
// thread, while a control call runs on the thread that makes it, here the test's.
TEST_F(SimLoadingTest, TimelineShowsTheCallsInOrderWithTheirThreads) {
  ASSERT_NE(LoadFake(FAKE_MODULE_NORMAL), nullptr);
  ASSERT_TRUE(SimHostInitModule(host));
  ASSERT_TRUE(SimHostControl(host, QD_CONTROL_REFRESH, nullptr));
  ASSERT_TRUE(SimHostExitModule(host));
  std::vector<SimCall> calls = SimHostCalls(host);
  EXPECT_EQ(Operations(calls),
            (std::vector<std::string>{"KestrelMainInit", "DeviceScanComplete", "KestrelControl", "KestrelMainExit"}));
  for (const SimCall& call : calls) {
    if (call.operation == "KestrelMainInit" || call.operation == "DeviceScanComplete") {
      EXPECT_EQ(call.dwThreadId, host->dwWindowThreadId) << call.operation;
    }
    if (call.operation == "KestrelControl") {
      EXPECT_EQ(call.dwThreadId, GetCurrentThreadId());
      EXPECT_EQ(call.args[0], (ULONGLONG)QD_CONTROL_REFRESH);
      EXPECT_EQ(call.result, (ULONGLONG)TRUE);
    }
  }
  std::string timeline = SimHostTimeline(host);
  EXPECT_NE(timeline.find("window"), std::string::npos);
  // The timeline prints the first argument right behind the parenthesis, so the one control call,
  // QD_CONTROL_REFRESH, shows up as 5.
  EXPECT_NE(timeline.find("KestrelControl(5"), std::string::npos);
}

TEST_F(SimLoadingTest, RemovalCallsTheModulesCleanupOnlyForItsOwnDevices) {
  FakeModuleReport* report = LoadFake(FAKE_MODULE_NORMAL);
  ASSERT_NE(report, nullptr);
  ASSERT_TRUE(SimHostInitModule(host));
  tDevice* pForeign = SimHostAddForeignDevice(host, UMD_RODENA, QD_DEVICETYPE_MOUSE, QD_USB);
  tDevice* pOwn = NewKeyboard();
  ASSERT_NE(pForeign, nullptr);
  ASSERT_NE(pOwn, nullptr);
  // Copied while the record is still current, because the comparison comes after the removal.
  ULONGLONG ownDUID = pOwn->DUID;
  // The owner decides: a device of UMD_RODENA is removed successfully without the module's cleanup
  // being entered.
  EXPECT_TRUE(Api().DeviceRemove(UMD_RODENA, pForeign, QD_REMOVE_NOT_FOUND));
  EXPECT_EQ(AtomicLoad(report->lCleanups), 0);
  EXPECT_TRUE(Api().DeviceRemove(UMD_KESTREL, pOwn, QD_REMOVE_NOT_FOUND));
  EXPECT_EQ(AtomicLoad(report->lCleanups), 1);
  EXPECT_EQ(AtomicLoad(report->ullLastCleanupDUID), ownDUID);
  std::vector<std::string> names = Operations(SimHostCalls(host));
  // The cleanup is part of the removal: it is entered after it, before the next call.
  auto removal = std::find(names.begin(), names.end(), "DeviceRemove");
  ASSERT_NE(removal, names.end());
  EXPECT_EQ(std::count(names.begin(), names.end(), "KestrelDeviceCleanup"), 1);
  // The foreign removal adds a DeviceRemove with no cleanup behind it. The single cleanup
  // therefore has to stand directly behind a DeviceRemove, with no other call in between.
  EXPECT_EQ(*(std::find(names.begin(), names.end(), "KestrelDeviceCleanup") - 1), "DeviceRemove");
  EXPECT_TRUE(SimHostExitModule(host));
}

// The host makes its window before it calls the module's init. When that fails, init is never
// entered, the state ends as refused, the window thread is over, and one HostWindowMissing entry
// is recorded where KestrelMainInit would have been.
TEST_F(SimLoadingTest, WithoutAHostWindowTheModuleIsNotStarted) {
  FakeModuleReport* report = LoadFake(FAKE_MODULE_NORMAL);
  ASSERT_NE(report, nullptr);
  // Both the message-only window and the plain one fail.
  kwin32::FailNext("CreateWindowExA", 2, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_FALSE(SimHostInitModule(host));
  // Disarms whatever is left of the injected failures, so that none can hit a window created
  // later.
  kwin32::FailClearAll();
  EXPECT_EQ(host->moduleState, SIM_MODULE_REFUSED);
  EXPECT_EQ(host->hWindowThread, nullptr);
  EXPECT_EQ(AtomicLoad(report->lInitCalls), 0);
  EXPECT_EQ(SimHostCallsOf(host, "KestrelMainInit").size(), 0u);
  EXPECT_EQ(SimHostCallsOf(host, "HostWindowMissing").size(), 1u);
}
