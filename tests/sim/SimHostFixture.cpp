/*
 * Creates and destroys the host a test runs against, replacing any earlier one first, and makes
 * devices whose remove lock is already given back.
 */
#include "SimHostFixture.h"

void SimHostTest::CreateHost(const SimHostConfig& config) {
  DestroyHost();
  host = SimHostCreate(&config);
  ASSERT_NE(host, nullptr);
}

void SimHostTest::DestroyHost() {
  SimHostDestroy(host);
  host = nullptr;
}

tDevice* SimHostTest::NewKeyboard(ULONG ulBus) {
  tDevice* pDevice = Api().DeviceCreate(0x10, QD_DEVICETYPE_KEYBOARD, UMD_KESTREL, 0, 0, ulBus, KSTRDEVINFO_SIZE);
  if (pDevice != nullptr) SimHostReleaseRemoveLock(host, UMD_KESTREL, pDevice);
  return pDevice;
}
