/*
 * Calls the module's entry points directly, from DLL attach through main init to the control
 * codes. The fixture attaches before each test and detaches after it, so g_pKSMain is there while
 * a test body runs. The init tests pass a bare host record with one part spoiled, or none at all,
 * and read the reason for the refusal from the captured trace.
 */
#include <gtest/gtest.h>

#include <memory>

#include "OrkaKstr.h"
#include "TestSupport.h"
#include "Kestrel.h"

namespace {

// A host record whose data fields point at test-owned areas; no operations.
struct BareHost {
  // Value-initialised, so a test with this record has to stay on paths that end before a host
  // operation is called.
  std::unique_ptr<tDevMgrApi> api = std::make_unique<tDevMgrApi>();
  std::unique_ptr<tGlobals> globals = std::make_unique<tGlobals>();
  std::unique_ptr<tDeviceArea> deviceArea = std::make_unique<tDeviceArea>();
  std::unique_ptr<tMainShare> mainShare = std::make_unique<tMainShare>();
  BareHost() {
    api->pDeviceArea = deviceArea.get();
    api->pGbl = globals.get();
    api->pMainShare = mainShare.get();
    globals->ulProcessType = 1;
  }
};

class Frame : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, which matters because bodies
  // dereference g_pKSMain.
  void SetUp() override { ASSERT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr)); }
  void TearDown() override {
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    // A test's BareHost is a local of its body and is already destroyed here, so pointers that
    // init copied would dangle into the next test.
    g_pDevMgrApi = nullptr;
    g_pGbl = nullptr;
    g_pDeviceArea = nullptr;
    g_pMainShare = nullptr;
  }
  testsupport::TraceCapture trace;
};

TEST_F(Frame, AttachSetsTheModuleDefaults) {
  ASSERT_NE(g_pKSMain, nullptr);
  EXPECT_EQ(g_pKSMain->hPS2KbdDriver, INVALID_HANDLE_VALUE);
  EXPECT_EQ(g_pKSMain->hMainWindow, nullptr);
  EXPECT_EQ(g_pKSMain->hKeyboardDeviceChangeNotification, nullptr);
  EXPECT_EQ(g_pKSMain->hPS2KbdNotifThread, nullptr);
}

TEST_F(Frame, ClientProcessIsRefused) {
  BareHost host;
  host.globals->ulProcessType = PROCESS_CLIENT;
  EXPECT_FALSE(KestrelMainInit(host.api.get()));
  EXPECT_TRUE(trace.Contains("KestrelMainInit - NOT MAIN PROCESS.\n"));
  EXPECT_EQ(g_pKSMain->hMainWindow, nullptr);
}

TEST_F(Frame, NullRecordIsRefused) {
  EXPECT_FALSE(KestrelMainInit(nullptr));
  EXPECT_TRUE(trace.Contains("KestrelMainInit - NULL pointers from MainInit caller.\n"));
}

TEST_F(Frame, NullDataFieldIsRefusedButTheOthersAreCopied) {
  BareHost host;
  host.api->pDeviceArea = nullptr;
  EXPECT_FALSE(KestrelMainInit(host.api.get()));
  EXPECT_TRUE(trace.Contains("KestrelMainInit - NULL pointers from DevMgrApi.\n"));
  // Init stores the pointers before it refuses, so a FALSE result does not mean the globals are
  // unchanged.
  EXPECT_EQ(g_pDevMgrApi, host.api.get());
  EXPECT_EQ(g_pGbl, host.globals.get());
  EXPECT_EQ(g_pMainShare, host.mainShare.get());
}

TEST_F(Frame, ControlCodes) {
  // Neither word starts as 0 or 1, so both expected values must come from the query.
  ULONG buffer[2] = {0xDEADBEEF, 0xDEADBEEF};
  EXPECT_TRUE(KestrelControl(QD_CONTROL_QUERY, buffer));
  EXPECT_EQ(buffer[0], 0u);
  EXPECT_EQ(buffer[1], 1u);
  struct Case {
    LONG code;
    BOOL result;
    const char* trace;
  } cases[] = {
      {QD_CONTROL_RESUME, TRUE, "KestrelControl - RESUME.\n"},
      {QD_CONTROL_SUSPEND, TRUE, "KestrelControl - SUSPEND.\n"},
      {6, FALSE, "KestrelControl( 0x6 ) - Entry.\n"},
      {-1, FALSE, "KestrelControl( 0xFFFFFFFF ) - Entry.\n"},
  };
  for (const Case& c : cases) {
    // Fresh markers for each row show that these codes, unlike the query, leave the caller's
    // buffer alone.
    ULONG untouched[2] = {0xDEADBEEF, 0xDEADBEEF};
    trace.Clear();
    EXPECT_EQ(KestrelControl(c.code, untouched), c.result) << c.code;
    EXPECT_TRUE(trace.Contains(c.trace)) << c.trace;
    EXPECT_EQ(untouched[0], 0xDEADBEEFu);
    EXPECT_EQ(untouched[1], 0xDEADBEEFu);
  }
}

}  // namespace
