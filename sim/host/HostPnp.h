// The simulated host's configuration-manager queries (slots 36 to 38) and its
// HID class GUID (slot 23). On Linux they answer from the simulated device tree;
// on Windows the tree queries are stubs that find no node.
#pragma once
#include "KestrelHost.h"
#include "KestrelPlatform.h"

#ifndef CR_SUCCESS
#define CR_SUCCESS 0x00000000u
#define CR_INVALID_POINTER 0x00000003u
#define CR_INVALID_FLAG 0x00000004u
#define CR_NO_SUCH_DEVNODE 0x0000000Du
#endif

CONFIGRET WINAPI HostCmGetParent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags);
CONFIGRET WINAPI HostCmGetChild(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags);
CONFIGRET WINAPI HostCmGetSibling(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags);
void WINAPI HostHidGetHidGuid(LPGUID pHidGuid);

// Fills slots 23, 36, 37 and 38 of a host interface record (the simulated host
// installs recording versions of the same answers, SimPlugConfigMgr.cpp).
void HostPnpFillSlots(tDevMgrApi* pApi);
