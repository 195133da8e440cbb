// Slots 13 DeviceGetParameter and 16 DeviceFindInfo: the product table of
// ProductTable.cpp behind the host's call recording.
#include "ProductTable.h"
#include "SimHost.h"

namespace {

ULONGLONG DuidOf(const tDevice* pDevice) { return pDevice != nullptr ? pDevice->DUID : 0; }

// The compare callbacks it calls are not recorded: a search would fill the
// timeline with one call per row.
const tProductRow* WINAPI SimDeviceFindInfo(tDevice* pDevice, tCompareCallback pCompare, ULONG ulKey,
                                            ULONG ulReserved) {
  SimHost* pHost = SimHostCurrent();
  const tProductRow* pRow = ProductTableFindInfo(pDevice, pCompare, ulKey, ulReserved);
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "DeviceFindInfo",
                                 {DuidOf(pDevice), (ULONGLONG)(ULONG_PTR)pCompare, ulKey, ulReserved},
                                 pRow != nullptr ? ProductTableName(pRow) : "no product");
  SimHostRecordEnd(pHost, seq, (ULONGLONG)(ULONG_PTR)pRow);
  return pRow;
}

ULONG WINAPI SimDeviceGetParameter(tDevice* pDevice, ULONG ulParameter, ULONG ulReserved) {
  SimHost* pHost = SimHostCurrent();
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "DeviceGetParameter",
                                 {DuidOf(pDevice), ulParameter, ulReserved});
  ULONG ulValue = ProductTableGetParameter(pDevice, ulParameter, ulReserved);
  if (pHost != nullptr && pDevice != nullptr && ulParameter == PRODUCT_PARAMETER_KEY_TABLE_MASK) {
    std::lock_guard<std::mutex> guard(pHost->settingsLock);
    if (auto it = pHost->keyTableMasks.find(pDevice->DUID); it != pHost->keyTableMasks.end()) ulValue = it->second;
  }
  SimHostRecordEnd(pHost, seq, ulValue);
  return ulValue;
}

}  // namespace

void SimHostSetKeyTableMask(SimHost* pHost, ULONGLONG DUID, ULONG mask) {
  if (pHost == nullptr) return;
  std::lock_guard<std::mutex> guard(pHost->settingsLock);
  pHost->keyTableMasks[DUID] = mask;
}

void SimPlugProductsInstall(SimHost* pHost) {
  pHost->api.DeviceGetParameter = SimDeviceGetParameter;
  pHost->api.DeviceFindInfo = SimDeviceFindInfo;
}

void SimPlugProductsRemove(SimHost* pHost) {
  pHost->api.DeviceGetParameter = nullptr;
  pHost->api.DeviceFindInfo = nullptr;
}
