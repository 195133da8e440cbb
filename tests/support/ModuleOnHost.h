// The module's objects, linked into a test, served by a simulated host: the
// module's globals point at the host's record and areas, and the host reaches the
// module's exports directly. For tests that link the module (MODULE) and the host.
#pragma once
#include "Kestrel.h"
#include "KestrelModule.h"
#include "OrkaKstr.h"
#include "SimHost.h"

inline void ModuleOnHost(SimHost* host, tKSMain* ksMain) {
  ksMain->hPS2KbdDriver = INVALID_HANDLE_VALUE;
  g_hHeap = GetProcessHeap();
  g_pKSMain = ksMain;
  g_pDevMgrApi = &host->api;
  g_pDeviceArea = host->pDeviceArea;
  g_pGbl = host->pGbl;
  g_pMainShare = host->pMainShare;
  host->module.RegisterEvent = KestrelRegisterEvent;
  host->module.UnregisterEvent = KestrelUnregisterEvent;
  host->module.EvaluateEventCompatibility = KestrelEvaluateEventCompatibility;
  host->module.DeviceCleanup = KestrelDeviceCleanup;
  host->module.DeviceControl = KestrelDeviceControl;
  KestrelHandDownUpcalls();
}

// The module's globals point at nothing again, so that a test after this one
// cannot reach a host that is gone.
inline void ModuleOffHost() {
  g_pKSMain = nullptr;
  g_pDevMgrApi = nullptr;
  g_pDeviceArea = nullptr;
  g_pGbl = nullptr;
  g_pMainShare = nullptr;
}
