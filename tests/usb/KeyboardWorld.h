// A corded USB keyboard found by the filter and HID enumerations, with client
// registrations whose first one starts the keyboard's notification thread, and the
// key reports of its filter delivered one at a time: each push waits until the
// thread has handled the report and issued its next read.
#pragma once
#include <string>
#include <vector>

#include "FilterWorld.h"
#include "KestrelKeyboardFilter.h"
#include "SimEvents.h"

namespace usbtest {

class KeyboardWorld : public FilterWorld {
 protected:
  void TearDown() override;

  // The keyboard and its record (NULL when the scan made none); without HID the
  // keyboard has no collection data.
  tDevice* StartKeyboard(std::vector<simpnp::HidCollectionKind> kinds = {}, bool withHid = true);
  // A registration of one event code whose client answers `answer` by default.
  // The first registration starts the thread; this waits for its first read.
  simhost::SimClient* Register(ULONG ulEventCode, QDSTATUS answer = QD_MORE_PROCESSING_REQUIRED);
  // Withdraws every registration (the last one stops the thread).
  void UnregisterAll();
  // One report to the filter, then the wait for the next read.
  void Push(BYTE id, BYTE data0, BYTE data1 = 0, BYTE data2 = 0);
  bool WaitNextRead();
  // What reached the system, in the timeline's words.
  std::vector<std::string> Inputs() const;
  static std::vector<ULONG> EventData(simhost::SimClient* pClient);
  simdrv::Driver* Driver() const { return simpnp::KeyboardFilterDriver(kb.filter); }

  simpnp::UsbKeyboard kb;
  tDevice* keyboard = nullptr;
  std::vector<std::pair<tHWEvent*, ULONG>> registrations;
  std::vector<simhost::SimClient*> clients;
  simdrv::Request lastRead;
};

// Key codes and system inputs the tests meet.
constexpr ULONG kVolumeUp = 0x0C00E9;
constexpr ULONG kMute = 0x0C00E2;
constexpr ULONG kFLock = 0x090040;
constexpr ULONG kDown = 0x01000000;
constexpr ULONG kUp = 0x02000000;
// Volume Up through the consumer table: extended scan code 0x30.
constexpr char kVolumeUpDown[] = "key vk 0000 scan 0030 flags 9";
constexpr char kVolumeUpUp[] = "key vk 0000 scan 0030 flags B";

}  // namespace usbtest
