#include "InterfacePaths.h"

// After the platform header, which it needs.
#include <setupapi.h>

std::vector<std::string> PresentInterfacePaths(const GUID* pClass) {
  std::vector<std::string> paths;
  HDEVINFO info = SetupDiGetClassDevsA(pClass, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (info == INVALID_HANDLE_VALUE) return paths;
  SP_DEVICE_INTERFACE_DATA data = {};
  data.cbSize = sizeof(data);
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(info, NULL, pClass, i, &data); ++i) {
    BYTE buffer[2048] = {};
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer);
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (SetupDiGetDeviceInterfaceDetailA(info, &data, detail, sizeof(buffer), NULL, NULL))
      paths.emplace_back(detail->DevicePath);
  }
  SetupDiDestroyDeviceInfoList(info);
  return paths;
}
