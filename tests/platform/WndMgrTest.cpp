// Unit WndMgr: enumeration walks, device-node chains and device-change
// registrations, with their trace lines.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "Debug.h"
#include "HostPnp.h"
#include "KestrelModule.h"
#include "PnpTestWindow.h"
#include "SimPnp.h"
#include "TestSupport.h"
#include "DebugNames.h"
#include "WndMgr.h"

namespace {

using pnptest::TestWindow;

// The text of each captured line after its "ORKA <id> " prefix, for lines that
// start with `function`.
std::vector<std::string> LinesOf(const testsupport::TraceCapture& trace, const std::string& function) {
  // Cuts after the first "> ": "ORKA <12> WndX - Exit.\n" becomes "WndX - Exit.\n", and a line
  // without that mark is kept whole. The rfind at position 0 is a test for a prefix, and the
  // newline stays, so expected texts must end in one.
  std::vector<std::string> found;
  for (const std::string& line : trace.Lines()) {
    size_t at = line.find("> ");
    std::string text = at == std::string::npos ? line : line.substr(at + 2);
    if (text.rfind(function, 0) == 0) found.push_back(text);
  }
  return found;
}

// Fits WndCreateMainWindow to TestWindow::Factory, whose arguments come in another order and which
// has no instance to pass.
HWND MakeWithWndMgr(const char* name, WNDPROC proc) { return WndCreateMainWindow(nullptr, proc, name); }

class WndMgrTest : public ::testing::Test {
 protected:
  // The trace is cleared last, so that lines written during the set-up cannot satisfy or spoil a
  // case's checks. The count of open information sets is a baseline for TearDown, which compares
  // against it and not against zero.
  void SetUp() override {
    g_hHeap = GetProcessHeap();
    simpnp::Reset();
    kwin32::FailClearAll();
    setsBefore_ = simpnp::OpenInfoSetCount();
    TestWindow::SetFactory(&MakeWithWndMgr);
    trace_.Clear();
  }
  void TearDown() override {
    // Faults go first, so that one a case armed but did not use up cannot hit the cleanup. The
    // open sets are counted before the reset, while the simulation is still as the case left it.
    kwin32::FailClearAll();
    TestWindow::SetFactory(nullptr);
    EXPECT_EQ(simpnp::OpenInfoSetCount(), setsBefore_) << "an information set was left open";
    simpnp::Reset();
  }
  testsupport::TraceCapture trace_;
  size_t setsBefore_ = 0;
};

// ---- Enumeration ----

struct Visit {
  // What one callback call was given, copied by value: the checks run after the walk, when the
  // records behind the callback's pointers can no longer be relied on.
  HDEVINFO set;
  std::string path;
  DWORD detailCbSize;
  DWORD devInst;
  DWORD infoCbSize;
  PVOID context;
};

// Travels through the walk as the context pointer, so one callback can both collect and decide
// when to stop.
struct Visitor {
  std::vector<Visit> visits;
  size_t stopAfter = 0;  // 0: never stop
};

// Stores the visit before it compares, so stopAfter counts the current one too: with stopAfter 1
// the first call makes the size 1, 1 < 1 is false, and the walk is told to stop after a single
// visit.
BOOL Record(HDEVINFO hDevInfo, PSP_DEVINFO_DATA pDevInfoData, PSP_DEVICE_INTERFACE_DETAIL_DATA_A pInterfaceDetail,
            PVOID pContext) {
  auto* v = static_cast<Visitor*>(pContext);
  v->visits.push_back({hDevInfo, pInterfaceDetail->DevicePath, pInterfaceDetail->cbSize, pDevInfoData->DevInst,
                       pDevInfoData->cbSize, pContext});
  return v->stopAfter == 0 || v->visits.size() < v->stopAfter;
}

TEST_F(WndMgrTest, AClassWithoutInterfacesWritesOnlyTheFourLines) {
  Visitor v;
  WndEnumerateInterfaces(&simpnp::kReceiverClassGuid, Record, &v);
  EXPECT_TRUE(v.visits.empty());
  // The whole list is compared, so an extra line, a missing one or another order fails as well.
  // The class name is taken from DebugGuidName and not spelled out here.
  std::vector<std::string> expected = {
      "WndEnumerateInterfaces - Entry.\n",
      std::string("WndEnumerateInterfaces - ") + DebugGuidName(&simpnp::kReceiverClassGuid) + "\n",
      "WndEnumerateInterfaces - End of List.\n",
      "WndEnumerateInterfaces - Exit.\n",
  };
  EXPECT_EQ(LinesOf(trace_, "WndEnumerateInterfaces"), expected);
}

// The absent keyboard is added between the two present devices: it must be left out without ending
// the walk, and the keyboard added after it must still be reached.
TEST_F(WndMgrTest, EveryPresentInterfaceReachesTheCallbackInOrder) {
  simpnp::UsbAncestors usb = simpnp::AddUsbAncestors();
  simpnp::UsbReceiver rx = simpnp::AddUsbReceiver(usb.hub);
  simpnp::UsbDeviceOptions absent;
  absent.present = false;
  simpnp::AddUsbKeyboard(usb.hub, absent);
  simpnp::UsbKeyboard kb = simpnp::AddUsbKeyboard(usb.hub);

  Visitor v;
  WndEnumerateInterfaces(&simpnp::kKeyboardFilterClassGuid, Record, &v);
  ASSERT_EQ(v.visits.size(), 2u);
  struct Expected {
    simpnp::InterfaceId id;
    simpnp::NodeId node;
  } expected[] = {{rx.filterInterface, rx.filterNode}, {kb.filterInterface, kb.filterNode}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(v.visits[i].path, simpnp::InterfacePath(expected[i].id));
    EXPECT_EQ(v.visits[i].devInst, expected[i].node);
    // The sizes of the 64-bit structures. The detail record has a 4-byte size and one character,
    // declared as 8; the device record is 4 + 16 + 4 + 8 = 32 bytes. SetupAPI rejects records that
    // carry another size.
    EXPECT_EQ(v.visits[i].detailCbSize, 8u);
    EXPECT_EQ(v.visits[i].infoCbSize, 32u);
    // The context must arrive as the same pointer, since Record casts it back without a check.
    EXPECT_EQ(v.visits[i].context, &v);
    EXPECT_NE(v.visits[i].set, nullptr);
    EXPECT_TRUE(trace_.Contains("WndEnumerateInterfaces - '" + v.visits[i].path + "'.\n"));
  }
  EXPECT_EQ(trace_.Count("WndEnumerateInterfaces - Callback returned 1.\n"), 2u);
}

TEST_F(WndMgrTest, ACallbackReturningFalseEndsTheWalk) {
  simpnp::UsbAncestors usb = simpnp::AddUsbAncestors();
  for (int i = 0; i < 3; ++i) simpnp::AddUsbKeyboard(usb.hub);
  Visitor v;
  // Two more keyboards remain after the first, so a walk that ignored the callback's answer would
  // show further visits.
  v.stopAfter = 1;
  WndEnumerateInterfaces(&simpnp::kKeyboardFilterClassGuid, Record, &v);
  EXPECT_EQ(v.visits.size(), 1u);
  std::vector<std::string> lines = LinesOf(trace_, "WndEnumerateInterfaces");
  // Guards the index below: with fewer than two lines, size() - 2 would wrap around.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "WndEnumerateInterfaces - Callback returned 0.\n");
  EXPECT_EQ(lines.back(), "WndEnumerateInterfaces - Exit.\n");
  // A stopped walk and an exhausted one differ in the trace: only the latter reports the end of
  // the list.
  EXPECT_FALSE(trace_.Contains("End of List"));
}

// Two ways to lose a detail: the one-shot fault hits the first keyboard, and the second has an
// error of its own. Only the third is visited, which shows that a failure skips one interface and
// does not end the walk.
TEST_F(WndMgrTest, InterfacesWithoutADetailAreSkipped) {
  simpnp::UsbAncestors usb = simpnp::AddUsbAncestors();
  simpnp::UsbKeyboard first = simpnp::AddUsbKeyboard(usb.hub);
  simpnp::UsbKeyboard second = simpnp::AddUsbKeyboard(usb.hub);
  simpnp::UsbKeyboard third = simpnp::AddUsbKeyboard(usb.hub);
  simpnp::SetDetailError(second.filterInterface, ERROR_GEN_FAILURE);
  // The size query of the first interface fails as well.
  kwin32::FailNext("SetupDiGetDeviceInterfaceDetailA", 1, ERROR_GEN_FAILURE);

  Visitor v;
  WndEnumerateInterfaces(&simpnp::kKeyboardFilterClassGuid, Record, &v);
  ASSERT_EQ(v.visits.size(), 1u);
  EXPECT_EQ(v.visits[0].path, simpnp::InterfacePath(third.filterInterface));
  // A skipped interface must not leave its path in the trace either.
  EXPECT_FALSE(trace_.Contains(simpnp::InterfacePath(first.filterInterface)));
  EXPECT_FALSE(trace_.Contains(simpnp::InterfacePath(second.filterInterface)));
  EXPECT_TRUE(trace_.Contains("WndEnumerateInterfaces - End of List.\n"));
}

TEST_F(WndMgrTest, EnumerationFailuresAreReported) {
  simpnp::UsbAncestors usb = simpnp::AddUsbAncestors();
  simpnp::UsbKeyboard kb = simpnp::AddUsbKeyboard(usb.hub);
  // The size the walk asks the heap for: the offset of the path, its characters and the
  // terminating zero. With an offset of 4, a path of 60 characters gives 4 + 60 + 1 = 65 bytes.
  // The failure line quotes this number, so it must match exactly.
  const DWORD detailSize =
      (DWORD)(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + simpnp::InterfacePath(kb.filterInterface).size() + 1);

  // A null fault means that no call is made to fail. The three cases stop at different depths:
  // without a callback or a set there is no exit line, while a failed allocation still reaches it
  // but reports neither a callback nor the end of the list.
  struct Case {
    const char* what;
    const char* fault;
    tCallBackProcessFunction callback;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"no callback", nullptr, nullptr, {"CallBackProcessFunction != NULL"}, {"Exit", "SetupDi"}},
      {"no information set", "SetupDiGetClassDevsA", Record,
       {"WndEnumerateInterfaces - SetupDiGetClassDevs returned NULL.\n", ": FALSE BsPresent"},
       {"WndEnumerateInterfaces - Exit.\n"}},
      {"no detail record", "HeapAlloc", Record,
       {"WndEnumerateInterfaces - Failled to allocate " + std::to_string(detailSize) + " bytes.\n",
        ": FALSE BsPresent", "WndEnumerateInterfaces - Exit.\n"},
       {"End of List", "Callback returned"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    trace_.Clear();
    // Armed just before the call under test and limited to one failure. The clear at the end of
    // the round keeps an unused fault out of the next case.
    if (c.fault) kwin32::FailNext(c.fault, 1, ERROR_NOT_ENOUGH_MEMORY);
    Visitor v;
    WndEnumerateInterfaces(&simpnp::kKeyboardFilterClassGuid, c.callback, &v);
    EXPECT_TRUE(v.visits.empty());
    for (const std::string& text : c.present) EXPECT_TRUE(trace_.Contains(text)) << text;
    for (const std::string& text : c.absent) EXPECT_FALSE(trace_.Contains(text)) << text;
    kwin32::FailClearAll();
  }
}

TEST_F(WndMgrTest, AnInformationSetThatCannotBeDestroyedIsReported) {
  simpnp::UsbAncestors usb = simpnp::AddUsbAncestors();
  simpnp::AddUsbKeyboard(usb.hub);
  Visitor v;
  // Only the first destroy fails, so the set stays open after the walk has reported it.
  kwin32::FailNext("SetupDiDestroyDeviceInfoList", 1, ERROR_GEN_FAILURE);
  WndEnumerateInterfaces(&simpnp::kKeyboardFilterClassGuid, Record, &v);
  ASSERT_EQ(v.visits.size(), 1u);
  EXPECT_TRUE(trace_.Contains(": bStatus BsPresent"));
  EXPECT_TRUE(trace_.Contains("WndEnumerateInterfaces - Exit.\n"));
  // The case closes the set itself through the handle that Record kept. Without this, TearDown
  // would count one open set too many; the success also shows that the set was still alive.
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(v.visits[0].set));
}

// ---- Device-node chains ----

TEST_F(WndMgrTest, DeviceTreesFollowTheParentsUpToFourNodes) {
  // The walk reaches the configuration manager only through this table, so the slots must be
  // filled before the first call.
  tDevMgrApi api = {};
  HostPnpFillSlots(&api);
  simpnp::NodeId root = simpnp::AddNode(simpnp::kNoNode, "root");
  std::vector<simpnp::NodeId> chain = simpnp::AddChain(root, 6, "level");  // chain[5] is six levels below

  // Sizes 0 and 1 trip the assertion but still give a result: nothing for 0, and the node itself
  // for 1. The limit of four holds even when the array has room for eight.
  struct Case {
    const char* what;
    simpnp::NodeId node;
    ULONG treeSize;
    std::vector<ULONG> expected;
    bool asserts;
  } cases[] = {
      {"parent is the root", chain[0], 4, {chain[0], root}, false},
      {"three levels below the root", chain[2], 4, {chain[2], chain[1], chain[0], root}, false},
      {"six levels deep", chain[5], 4, {chain[5], chain[4], chain[3], chain[2]}, false},
      {"a larger array still stops at four", chain[5], 8, {chain[5], chain[4], chain[3], chain[2]}, false},
      {"a smaller array", chain[5], 3, {chain[5], chain[4], chain[3]}, false},
      {"the root alone", root, 4, {root}, false},
      {"an array of one", chain[5], 1, {chain[5]}, true},
      {"an array of none", chain[5], 0, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    trace_.Clear();
    ULONG nodes[8];
    // A fill value that is no expected node, so that a write past the returned count shows. For
    // chain[5] with size 3, entries 0 to 2 hold chain[5], chain[4] and chain[3], and entries 3 to
    // 7 must keep the fill.
    for (ULONG& n : nodes) n = 0xA5A5A5A5u;
    ULONG count = WndBuildDeviceTree(&api, c.node, nodes, c.treeSize);
    // Must stop the case on a mismatch, because the loop below uses count to index c.expected.
    ASSERT_EQ(count, c.expected.size());
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(nodes[i], i < count ? c.expected[i] : 0xA5A5A5A5u) << "entry " << i;
    EXPECT_TRUE(trace_.Contains("ulTreeSize > 1", c.asserts));
    EXPECT_TRUE(trace_.Contains("WndBuildDeviceTree - " + std::to_string(count) + ".\n"));
  }
  char line[80];
  // Index 0 is the start node, so entry 1 is its parent: chain[4] for a walk from chain[5].
  snprintf(line, sizeof(line), "WndBuildDeviceTree - DeviceNode[ 1 ] = 0x%08X.\n", (unsigned)chain[4]);
  trace_.Clear();
  ULONG nodes[4];
  WndBuildDeviceTree(&api, chain[5], nodes, 4);
  EXPECT_TRUE(trace_.Contains(line));
}

TEST_F(WndMgrTest, MissingConfigurationManagerSlotsGiveAnEmptyTree) {
  simpnp::NodeId root = simpnp::AddNode(simpnp::kNoNode, "root");
  simpnp::NodeId node = simpnp::AddNode(root, "node");
  // Each case removes a single slot from a fully filled table. The lambdas capture nothing, which
  // is what lets them convert to plain function pointers.
  struct Case {
    const char* what;
    void (*strip)(tDevMgrApi*);
  } cases[] = {
      {"slot 36", [](tDevMgrApi* a) { a->pCM_Get_Parent = nullptr; }},
      {"slot 37", [](tDevMgrApi* a) { a->pCM_Slot37 = nullptr; }},
      {"slot 38", [](tDevMgrApi* a) { a->pCM_Slot38 = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    trace_.Clear();
    // Built anew for each case, so that the slot stripped before is back.
    tDevMgrApi api = {};
    HostPnpFillSlots(&api);
    c.strip(&api);
    ULONG nodes[4] = {7, 7, 7, 7};
    // The node has a parent, so an empty result is due to the missing slot alone. Not even the
    // start node is stored: the four sevens stay, and no node line is written, though the closing
    // count is.
    EXPECT_EQ(WndBuildDeviceTree(&api, node, nodes, 4), 0u);
    for (ULONG n : nodes) EXPECT_EQ(n, 7u);
    EXPECT_TRUE(trace_.Contains(": FALSE BsPresent"));
    EXPECT_TRUE(trace_.Contains("WndBuildDeviceTree - 0.\n"));
    EXPECT_FALSE(trace_.Contains("DeviceNode["));
  }
}

// ---- Registrations ----

TEST_F(WndMgrTest, UnregisteringNullWritesOnlyEntryAndExit) {
  WndUnregisterDeviceChangeNotifications(NULL);
  // No answer line stands between entry and exit, unlike the three lines of a real handle in the
  // next case.
  std::vector<std::string> expected = {
      "WndUnregisterDeviceChangeNotifications - Entry, notif 00000000.\n",
      "WndUnregisterDeviceChangeNotifications - Exit.\n",
  };
  EXPECT_EQ(LinesOf(trace_, "WndUnregisterDeviceChangeNotifications"), expected);
}

TEST_F(WndMgrTest, UnregisteringReportsTheSystemsAnswer) {
  TestWindow window("WndUnregister");
  HDEVNOTIFY notify = WndRegisterClassChangeNotifications(window.hwnd(), &simpnp::kHidClassGuid);
  ASSERT_NE(notify, nullptr);
  WndUnregisterDeviceChangeNotifications(notify);
  std::vector<std::string> lines = LinesOf(trace_, "WndUnregisterDeviceChangeNotifications");
  ASSERT_EQ(lines.size(), 3u);
  // Only the answer 1 is checked. The text after it is the last error, which a successful call
  // need not set.
  EXPECT_EQ(lines[1].rfind("WndUnregisterDeviceChangeNotifications - 1 - ", 0), 0u);
  trace_.Clear();
  // The same handle again: the system answers 0 with error 6, ERROR_INVALID_HANDLE, and the
  // function reports that without asserting a result to its caller.
  WndUnregisterDeviceChangeNotifications(notify);
  EXPECT_TRUE(trace_.Contains("WndUnregisterDeviceChangeNotifications - 0 - 6 (0x6).\n"));
}

TEST_F(WndMgrTest, AClassRegistrationBeforeAnyDeviceHearsALaterArrival) {
  TestWindow window("WndLaterArrival");
  HDEVNOTIFY notify = WndRegisterClassChangeNotifications(window.hwnd(), &simpnp::kReceiverClassGuid);
  ASSERT_NE(notify, nullptr);
  EXPECT_TRUE(trace_.Contains("WndRegisterClassChangeNotifications - Entry.\n"));
  char result[80];
  // The trace shows only the low 32 bits of the handle, hence the cast. The error number is left
  // out of the comparison because it says nothing after a success.
  snprintf(result, sizeof(result), "WndRegisterClassChangeNotifications - %08X - Error=",
           (unsigned)(ULONG_PTR)notify);
  EXPECT_TRUE(trace_.Contains(result));

  simpnp::UsbAncestors usb = simpnp::AddUsbAncestors();
  simpnp::UsbDeviceOptions later;
  // The receiver is created unplugged and arrives in a separate step. Otherwise it would already
  // be there, and no arrival would be broadcast.
  later.present = false;
  simpnp::UsbReceiver rx = simpnp::AddUsbReceiver(usb.hub, later);
  simpnp::Delivery d = simpnp::Arrive(rx.receiverInterface);
  EXPECT_EQ(d.answered, 1);
  std::vector<pnptest::DeviceChange> got = window.Changes();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event, (WPARAM)DBT_DEVICEARRIVAL);
  // The procedure must run on the thread that made the window, not on the one that triggered the
  // arrival.
  EXPECT_EQ(got[0].threadId, window.threadId());
  EXPECT_EQ(got[0].name, simpnp::InterfacePath(rx.receiverInterface));
  WndUnregisterDeviceChangeNotifications(notify);
}

TEST_F(WndMgrTest, FunctionTracesNameTheRegisteredClass) {
  TestWindow window("WndClassName");
  // The flag is shared by the whole module, so its value is kept and put back right after the
  // call; a failed check later cannot leave it changed.
  const BOOL saved = AtomicLoad(g_bFunctionTrace);
  for (BOOL wanted : {FALSE, TRUE}) {
    SCOPED_TRACE(wanted);
    trace_.Clear();
    AtomicStore(g_bFunctionTrace, wanted);
    HDEVNOTIFY notify = WndRegisterClassChangeNotifications(window.hwnd(), &simpnp::kKeyboardFilterClassGuid);
    AtomicStore(g_bFunctionTrace, saved);
    // The class name may appear only when the flag was on during the registration.
    EXPECT_TRUE(trace_.Contains(
        std::string("WndRegisterClassChangeNotifications - ") + DebugGuidName(&simpnp::kKeyboardFilterClassGuid),
        wanted == TRUE));
    WndUnregisterDeviceChangeNotifications(notify);
  }
}

TEST_F(WndMgrTest, AFailedRegistrationAssertsAndReportsTheError) {
  // A null window makes the system refuse with 1400, ERROR_INVALID_WINDOW_HANDLE. The function
  // asserts, yet still returns null and writes its result line.
  HDEVNOTIFY notify = WndRegisterClassChangeNotifications(NULL, &simpnp::kReceiverClassGuid);
  EXPECT_EQ(notify, nullptr);
  EXPECT_TRUE(trace_.Contains(": NULL != hNotifyDevNode BsPresent"));
  EXPECT_TRUE(trace_.Contains("WndRegisterClassChangeNotifications - 00000000 - Error=1400.\n"));

  trace_.Clear();
  // Window and device are both null, and the reported error is again the one for the window.
  EXPECT_EQ(WndRegisterHandleChangeNotifications(NULL, NULL), nullptr);
  std::vector<std::string> lines = LinesOf(trace_, "WndRegisterHandleChangeNotifications");
  std::vector<std::string> expected = {
      "WndRegisterHandleChangeNotifications - Entry, handle 00000000.\n",
      "WndRegisterHandleChangeNotifications - Calling User32 Dll.\n",
      "WndRegisterHandleChangeNotifications - 00000000 - Error=1400.\n",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(trace_.Contains(": NULL != hNotifyDevNode BsPresent"));
}

TEST_F(WndMgrTest, AHandleRegistrationHearsTheRemovalOfItsDevice) {
  // An orderly removal asks first, then announces, then completes. The window agrees to the query
  // by default, so all three events come. A surprise removal cannot ask, so only the completion is
  // heard.
  struct Case {
    const char* what;
    bool surprise;
    std::vector<WPARAM> events;
  } cases[] = {
      {"orderly", false, {DBT_DEVICEQUERYREMOVE, DBT_DEVICEREMOVEPENDING, DBT_DEVICEREMOVECOMPLETE}},
      {"surprise", true, {DBT_DEVICEREMOVECOMPLETE}},
  };
  simpnp::UsbAncestors usb = simpnp::AddUsbAncestors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new window for each case starts with an empty record, so the events of the first removal
    // cannot count for the second.
    TestWindow window(std::string("WndHandle-") + c.what);
    simpnp::UsbReceiver rx = simpnp::AddUsbReceiver(usb.hub);
    HANDLE device = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // stands for the opened driver
    // Ties the event's handle to the receiver, so that a registration by handle can be traced back
    // to the device being removed.
    simpnp::BindHandle(rx.receiverInterface, device);
    HDEVNOTIFY notify = WndRegisterHandleChangeNotifications(window.hwnd(), device);
    ASSERT_NE(notify, nullptr);
    if (c.surprise)
      simpnp::SurpriseRemove(rx.receiverInterface);
    else
      simpnp::Remove(rx.receiverInterface);
    EXPECT_EQ(window.Events(), c.events);
    for (const pnptest::DeviceChange& change : window.Changes()) {
      // Handle and registration both come back in the broadcast, which lets a receiver of several
      // registrations tell them apart.
      EXPECT_EQ(change.handle, device);
      EXPECT_EQ(change.notify, notify);
    }
    // Undone in reverse order: the registration goes before the binding, and the handle is closed
    // last, when nothing refers to it any more.
    WndUnregisterDeviceChangeNotifications(notify);
    simpnp::UnbindHandle(device);
    CloseHandle(device);
  }
}

// ---- The main window ----

TEST_F(WndMgrTest, TheMainWindowIsAHiddenZeroSizedToolWindowAndASecondOneIsStillMade) {
  // Both windows use one class name, so the second call finds the class already registered and
  // must not take that for a failure.
  const char* name = "WndMgrTest_MainWindow";
  HWND first = WndCreateMainWindow(nullptr, DefWindowProcA, name);
  HWND second = WndCreateMainWindow(nullptr, DefWindowProcA, name);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  for (HWND hwnd : {first, second}) {
    kwin32::WindowState state = kwin32::WindowInfo(hwnd);
    ASSERT_TRUE(state.exists);
    EXPECT_EQ(state.className, name);
    EXPECT_EQ(state.title, name);
    EXPECT_EQ(state.exStyle & WS_EX_TOOLWINDOW, (DWORD)WS_EX_TOOLWINDOW);
    // The mask covers both bits but the expected value has only WS_POPUP, so this also demands
    // that WS_VISIBLE is off.
    EXPECT_EQ(state.style & (WS_POPUP | WS_VISIBLE), (DWORD)WS_POPUP);
    EXPECT_FALSE(state.visible);
    EXPECT_EQ(state.width, 0);
    EXPECT_EQ(state.height, 0);
    EXPECT_EQ(state.parent, nullptr);
    // A window's messages go to the thread that created it, so it must belong to the caller.
    EXPECT_EQ(state.ownerThread, GetCurrentThreadId());
  }
  DestroyWindow(first);
  DestroyWindow(second);
}

// Counts the messages that reach the left-over procedure; zero after a step proves that the step
// did not use it.
std::atomic<int> g_staleCalls{0};
LRESULT CALLBACK StaleProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  ++g_staleCalls;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(WndMgrTest, AClassLeftWithAnotherProcedureIsReplacedOrNoWindowIsMade) {
  const char* name = "WndMgrTest_LeftOver";
  // A module's own instance, as the module registers with: a class of no
  // instance would be out of GetClassInfoA's reach.
  const HINSTANCE instance = reinterpret_cast<HINSTANCE>(ULONG_PTR(0x7F4500000000));
  WNDCLASSA wc = {};
  wc.lpfnWndProc = StaleProcedure;
  wc.hInstance = instance;
  wc.lpszClassName = name;
  ASSERT_NE(RegisterClassA(&wc), 0);
  // This window keeps the class in use, and Windows does not unregister a class that still has
  // windows.
  HWND stale = CreateWindowExA(0, name, name, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  ASSERT_NE(stale, nullptr);
  // Creating the window already sent messages to StaleProcedure, so the count starts again here.
  g_staleCalls = 0;

  // While a window still uses the left-over class, it cannot be replaced.
  EXPECT_EQ(WndCreateMainWindow(instance, DefWindowProcA, name), nullptr);
  EXPECT_EQ(g_staleCalls.load(), 0);

  DestroyWindow(stale);
  // Destroying the window also sends messages to the old procedure; they must not be charged to
  // the new window.
  g_staleCalls = 0;
  HWND hwnd = WndCreateMainWindow(instance, DefWindowProcA, name);
  ASSERT_NE(hwnd, nullptr);
  // Sent and not posted, so it has been handled when the call returns and the count can be read at
  // once.
  SendMessageA(hwnd, WM_USER, 0, 0);
  EXPECT_EQ(g_staleCalls.load(), 0);
  WNDCLASSA now = {};
  ASSERT_TRUE(GetClassInfoA(instance, name, &now));
  EXPECT_EQ(now.lpfnWndProc, &DefWindowProcA);
  DestroyWindow(hwnd);
  // Removes the class after its last window, so that the name is free again.
  UnregisterClassA(name, instance);
}

TEST_F(WndMgrTest, AWindowThatCannotBeMadeGivesNull) {
  // Makes the creation itself fail; the null must reach the caller as the result.
  kwin32::FailNext("CreateWindowExA", 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(WndCreateMainWindow(nullptr, DefWindowProcA, "WndMgrTest_NoWindow"), nullptr);
}

}  // namespace
