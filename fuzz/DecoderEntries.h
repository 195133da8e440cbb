// The decoders' entries of the fuzz build of the module (ORKAKSTR_fuzz): one
// report or record of a device handed to the decoder that the device's
// notification thread calls on a completed read, with the same record, the same
// remove lock held and the same arguments, from the caller's thread. The caller
// keeps the device's own read pending, so that its thread never decodes at the
// same time. Each returns FALSE when the record went nowhere, as the thread drops
// it (a remove lock refused, the PS/2 link closed).
#pragma once
#include "KestrelDevice.h"
#include "KestrelPlatform.h"

extern "C" {
// A 5-byte key report of a USB keyboard's filter (Length, Id, three data bytes).
typedef BOOL (*PFN_FuzzDispatchKeyReport)(tDevice* pKeyboard, const BYTE* pReport);
// The 14 bytes a receiver's driver writes from offset 6 of the 20-byte status
// record; the header is the module's own, as the thread sets it before its read.
typedef BOOL (*PFN_FuzzDispatchReceiverRecord)(tDevice* pReceiver, const BYTE* pFields);
// A 37-byte record of the i8042 filter driver; its first 8 bytes become the
// registration value, as the driver writes them.
typedef BOOL (*PFN_FuzzDispatchPs2Record)(const BYTE* pRecord);
}

#define FUZZ_MODULE_NAME "ORKAKSTR_fuzz"
#define FUZZ_RECEIVER_FIELDS_SIZE 14u
