// For tests that link the module's objects and run them against the simulated
// host: the module's globals point at the host, and the host reaches the module's
// exports directly instead of through a loaded library.
#pragma once
#include "KestrelModule.h"
#include "OrkaKstr.h"
#include "SimHost.h"

inline void BindModuleToHost(SimHost* host, tKSMain* pKSMain) {
  pKSMain->hPS2KbdDriver = INVALID_HANDLE_VALUE;
  g_hHeap = GetProcessHeap();
  g_pKSMain = pKSMain;
  g_pDevMgrApi = &host->api;
  g_pDeviceArea = host->pDeviceArea;
  g_pGbl = host->pGbl;
  g_pMainShare = host->pMainShare;
  host->module.RegisterEvent = KestrelRegisterEvent;
  host->module.UnregisterEvent = KestrelUnregisterEvent;
  host->module.EvaluateEventCompatibility = KestrelEvaluateEventCompatibility;
  host->module.DeviceCleanup = KestrelDeviceCleanup;
  host->module.DeviceControl = KestrelDeviceControl;
}

inline void UnbindModule() {
  g_pKSMain = nullptr;
  g_pDevMgrApi = nullptr;
  g_pDeviceArea = nullptr;
  g_pGbl = nullptr;
  g_pMainShare = nullptr;
}
