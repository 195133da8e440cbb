// Announcing a keyboard or receiver to the host with the functions and events
// the module serves for it.
#pragma once
#include "KestrelDevice.h"

QDSTATUS KestrelDeviceShow(tDevice* pDevice);
