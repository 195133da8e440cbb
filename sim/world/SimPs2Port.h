// Inside the simulated PS/2 port: the state the filter driver and the keyboard
// share, under one lock.
#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "KestrelPs2.h"
#include "SimDriver.h"
#include "SimPs2.h"

namespace simps2 {

struct Port {
  std::mutex lock;
  std::condition_variable changed;
  simdrv::Driver* driver = nullptr;
  KeyboardState keyboard;
  std::string cryptoKey;
  Switches switches;
  ULONGLONG timeStamp = 0;

  // The registration: the event the driver sets and the value the module names.
  bool registered = false;
  HANDLE event = nullptr;
  ULONGLONG value = 0;
  std::deque<tHlprEvent> records;
  bool signalsHeld = false;  // HoldSignals

  // The command being received (bytes so far) and what came of the others.
  std::vector<ULONG> sequence;
  std::vector<ByteRecord> bytes;
  std::vector<ULONG> commands;
  size_t sequenceErrors = 0;
  size_t recordsRead = 0;
  size_t signalFailures = 0;
  // Bumped by Detach and Reset: answers scheduled before belong to a keyboard
  // that is gone.
  unsigned keyboardGeneration = 0;
};

Port& ThePort();

// Queues a record and signals it when the event is registered (lock not held).
void QueueRecord(const tHlprEvent& record);
// Sets the registered event; counts a failure. Lock not held.
void Signal(HANDLE event);
// The keyboard received a complete command (lock held): returns the answer that
// comes at once, for the caller to queue before the byte's request completes; a
// late answer is scheduled on the world's timer instead.
std::vector<tHlprEvent> OnCommandLocked(Port& port, ULONG ulCode);
// The driver's requests.
void HandleRequest(const simdrv::Request& request);

}  // namespace simps2
