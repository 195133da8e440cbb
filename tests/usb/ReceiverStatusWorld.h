// A paired receiver found by the receiver scan, with its hidden keyboard, the
// receiver's real status thread and status clients on the receiver and the
// keyboard, for the receiver's status records and queries.
#pragma once
#include <map>
#include <vector>

#include "SimEvents.h"
#include "SimReceiver.h"
#include "UsbWorld.h"

namespace usbtest {

class ReceiverStatusWorld : public UsbWorld {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The receiver and its keyboard as the scan made them (nullptr if not).
  tDevice* Receiver() const;
  tDevice* Keyboard() const;
  // Status clients on the keyboard (status and key events) and on the receiver.
  void AddClients();
  // Sends a record and waits until the status thread has dealt with it.
  void Send(const simrcv::StatusRecord& record);
  void SetStatus(simrcv::Status field, BYTE value);
  bool WaitTaken();
  // The event data the client received since the last call, in order.
  std::vector<ULONG> TakeNew(simhost::SimClient* client);
  static simrcv::StatusRecord Record(std::initializer_list<std::pair<simrcv::Status, BYTE>> fields,
                                     BYTE others = simrcv::kNotReported);

  simpnp::UsbReceiver rx;
  simhost::SimClient* keyboardStatus = nullptr;
  simhost::SimClient* keyboardKeys = nullptr;
  simhost::SimClient* receiverStatus = nullptr;
  std::map<simhost::SimClient*, size_t> seen;
  LPTHREAD_START_ROUTINE previousKeyboardRoutine = nullptr;
  LPTHREAD_START_ROUTINE previousReceiverRoutine = nullptr;
};

}  // namespace usbtest
