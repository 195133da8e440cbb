// What the system's SetupAPI itself lists for an interface class, without the module.
#pragma once
#include "KestrelPlatform.h"

#include <string>
#include <vector>

// The device paths of the present interfaces of the class, in enumeration order.
std::vector<std::string> PresentInterfacePaths(const GUID* pClass);
