// The decoders' entries of the fuzz build of the module, built with the module's
// own objects into ORKAKSTR_fuzz.so. Each does what the device's notification
// thread does once its read has completed, and nothing of the read itself.
#include "DecoderEntries.h"

#include <cstring>

#include "HIDKbd.h"
#include "KestrelAtomic.h"
#include "KestrelKeyboardFilter.h"
#include "KestrelLockIds.h"
#include "KestrelModule.h"
#include "KestrelPs2.h"
#include "KestrelReceiver.h"
#include "PS2Kbd.h"
#include "SynchMgr.h"

static_assert(FUZZ_RECEIVER_FIELDS_SIZE == sizeof(tReceiverEvent) - offsetof(tReceiverEvent, Battery));

#define FUZZ_ENTRY extern "C" __attribute__((visibility("default")))

FUZZ_ENTRY BOOL FuzzDispatchKeyReport(tDevice* pKeyboard, const BYTE* pReport) {
  tKeyReport report;
  memcpy(&report, pReport, sizeof(report));
  if (!AcquireRemoveLock(UMD_KESTREL, LOCK_HIDKBDKeyboardNotificationThread, pKeyboard)) return FALSE;
  HIDKbdDispatchQccfltrEvent(pKeyboard, &report);
  ReleaseRemoveLock(UMD_KESTREL, LOCK_HIDKBDKeyboardNotificationThread, pKeyboard);
  return TRUE;
}

FUZZ_ENTRY BOOL FuzzDispatchReceiverRecord(tDevice* pReceiver, const BYTE* pFields) {
  tReceiverEvent record;
  memset(&record, 0, sizeof(record));
  record.Length = RCV_LENGTH_EVENT;
  record.DeviceIndex = (USHORT)AtomicLoad(KSTRDEVINFO(pReceiver)->ulDeviceID);
  memcpy(&record.Battery, pFields, FUZZ_RECEIVER_FIELDS_SIZE);
  if (!AcquireRemoveLock(UMD_KESTREL, LOCK_Unknown31, pReceiver)) return FALSE;
  HIDKbdDispatchQHidUsbEvent(pReceiver, &record);
  ReleaseRemoveLock(UMD_KESTREL, LOCK_Unknown31, pReceiver);
  return TRUE;
}

FUZZ_ENTRY BOOL FuzzDispatchPs2Record(const BYTE* pRecord) {
  if (!PS2KbdLinkOpen()) return FALSE;
  tHlprEvent record;
  memcpy(&record, pRecord, sizeof(record));
  record.hEvent = AtomicLoad(g_pKSMain->hPS2KbdDriverEvent);
  KestrelDispatchPs2KeyboardEvent(&record);
  return TRUE;
}
