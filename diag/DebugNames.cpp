// Names of module indices, remove-lock sites and interface GUIDs for trace lines.
#include "DebugNames.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "KestrelAtomic.h"
#include "KestrelCodes.h"
#include "KestrelGuids.h"

namespace {

// A null pName, not a zero ulCode, ends a table of these rows, so code 0 can have a row of its
// own, as it does in kLockIdNames.
struct tCodeName {
  ULONG ulCode;
  const char* pName;
};

struct tGuidName {
  GUID Guid;
  const char* pName;
};

// The # operator takes its argument unexpanded, so the text is the constant's name as spelled here
// even if that name is itself a macro.
#define CODE_NAME(code) {(ULONG)(code), #code}

// Lookup compares the stored code and never uses the row's position, so rows may stand in any
// order as long as the null row stays last.
const tCodeName kUmdNames[] = {
    CODE_NAME(UMD_DEVICE_MGR),    CODE_NAME(UMD_RODENA),       CODE_NAME(UMD_KESTREL),
    CODE_NAME(UMD_DEBUG),         CODE_NAME(UMD_HIDXP),        CODE_NAME(UMD_USBFILT),
    CODE_NAME(UMD_HIDFILT_MOUSE), CODE_NAME(UMD_HIDFILT_CC),   CODE_NAME(UMD_HIDFILT_NAV),
    CODE_NAME(UMD_MOUFILT),       CODE_NAME(UMD_HIDFILT_POWER), CODE_NAME(UMD_HIDFILT_NONCC),
    CODE_NAME(UMD_MAX_INDEX),     {0, nullptr},
};

// The sites this module passes; sites of the host and of sibling modules print
// their number.
const tCodeName kLockIdNames[] = {
    {0x00, "LOCK_DoNotAcquireLock"},
    {0x16, "LOCK_HIDKbdProcessUSBDevice"},
    {0x17, "LOCK_HIDKbdProcessUSBFilter"},
    {0x18, "LOCK_HIDKbdScanReceiver"},
    {0x19, "LOCK_PS2KbdProcessDevices"},
    {0x1A, "LOCK_PS2DispatchKeyboardEvent"},
    {0x1B, "LOCK_KestrelReceiverStatusChangeCallback"},
    {0x1C, "LOCK_HIDKBDKeyboardNotificationThread"},
    {0x3B, "LOCK_Unknown31"},
    {0x3F, "LOCK_Unknown52"},
    {0x40, "LOCK_Unknown53"},
    {0x44, "LOCK_Unknown74"},
    {0x45, "LOCK_Unknown75"},
    {0x4B, "LOCK_KestrelDisconnect"},
    {0, nullptr},
};

// The walk stops at the null name before it compares that row's Guid, so the last row can never
// match.
const tGuidName kGuidNames[] = {
    {GUID_CLASS_QUINTEL_USB_KBD, "GUID_CLASS_QUINTEL_USB_KBD"},
    {GUID_CLASS_QUINTEL_USB_KEYBOARD, "GUID_CLASS_QUINTEL_USB_KEYBOARD"},
    {{0xD21A038A, 0x7762, 0x4451, {0xA5, 0x18, 0xD5, 0x71, 0xB1, 0xA7, 0xA2, 0x4A}},
     "GUID_INTERFACE_RAWPDO_QHIDFILT_MOUSE"},
    {{0xA977F711, 0x0C14, 0x45CB, {0xBD, 0x65, 0x36, 0xDA, 0x52, 0x2B, 0x18, 0x9A}},
     "GUID_INTERFACE_RAWPDO_QHIDFILT_KEYBOARD"},
    {{0xB5E864B5, 0x7ECA, 0x4CCF, {0xB2, 0xA0, 0x46, 0xB2, 0x94, 0x3F, 0xD5, 0xDF}},
     "GUID_INTERFACE_RAWPDO_QHIDFILT_CC"},
    {{0x45D4F13C, 0xC265, 0x4BD3, {0xAC, 0x6C, 0x2F, 0xE6, 0xF6, 0x58, 0xDF, 0xCE}},
     "GUID_INTERFACE_RAWPDO_QHIDFILT_POWER"},
    {{0x16EF6E55, 0x4DBC, 0x48B1, {0xB9, 0xE4, 0x4E, 0xDB, 0x13, 0x29, 0x2F, 0x0F}},
     "GUID_INTERFACE_RAWPDO_QHIDFILT_WHEEL"},
    {{0xF2133CE8, 0xAC86, 0x4BE0, {0x9F, 0x62, 0x7E, 0x2D, 0xDA, 0x8B, 0x14, 0xA1}},
     "GUID_INTERFACE_RAWPDO_QHIDFILT_OTHER"},
    {{0xEFBBD94F, 0x3314, 0x42EF, {0xA4, 0x95, 0x43, 0x89, 0xF3, 0x71, 0x57, 0x04}},
     "GUID_INTERFACE_RAWPDO_QMOUFILT"},
    {{0x6DD417D2, 0x0190, 0x4B35, {0x91, 0x30, 0x39, 0x3E, 0x2B, 0xE6, 0x32, 0xD0}},
     "GUID_INTERFACE_RAWPDO_QUSBFILT"},
    {{}, nullptr},
};

// A fallback text must outlive the trace line it is an argument of, even when one
// line prints several: each thread has a few buffers per printer, used in turn. The
// buffers are the module's own, claimed per thread id, not thread-local storage,
// which the runtime would keep per thread after the library is freed. Once more
// threads than there are entries have printed, the next one takes over the entry
// claimed longest ago (a thread that ended, as a rule).
constexpr int kFallbackTexts = 4;
constexpr size_t kFallbackSize = 50;
constexpr ULONG kThreadEntries = 64;

// The fifth Take() on one ring returns the first buffer again, so a text lasts through the next
// three fallbacks of the same printer on the same thread. uNext may overflow: the unsigned wrap is
// at a multiple of 4, so the turn order continues unbroken.
struct tFallbackRing {
  char Text[kFallbackTexts][kFallbackSize];
  unsigned uNext;
  char* Take() { return Text[uNext++ % kFallbackTexts]; }
};

struct tThreadTexts {
  DWORD dwThreadId;  // 0: free
  tFallbackRing umd, lock, guid;
};

tThreadTexts s_threadTexts[kThreadEntries];
LONG s_lNextTakeOver = 0;

tThreadTexts& ThreadTexts() {
  DWORD dwSelf = GetCurrentThreadId();
  for (tThreadTexts& entry : s_threadTexts)
    if (AtomicLoad(entry.dwThreadId) == dwSelf) return entry;
  for (tThreadTexts& entry : s_threadTexts) {
    DWORD dwFree = 0;
    if (std::atomic_ref<DWORD>(entry.dwThreadId).compare_exchange_strong(dwFree, dwSelf)) return entry;
  }
  tThreadTexts& entry = s_threadTexts[(ULONG)InterlockedIncrement(&s_lNextTakeOver) % kThreadEntries];
  AtomicStore(entry.dwThreadId, dwSelf);
  return entry;
}

// A match returns the table's literal, which lives as long as the module; only a miss uses up a
// ring buffer.
const char* CodeName(const tCodeName* pTable, tFallbackRing& ring, ULONG ulCode) {
  for (const tCodeName* pRow = pTable; pRow->pName != nullptr; ++pRow)
    if (pRow->ulCode == ulCode) return pRow->pName;
  char* pText = ring.Take();
  // 100000 prints as "100000" and 100001 as "0x000186A1". A negative index, cast to ULONG by
  // DebugUmdName, lands in the hex branch: -1 gives "0xFFFFFFFF" on a 32-bit ULONG.
  if (ulCode <= 100000u)
    snprintf(pText, kFallbackSize, "%d", (int)ulCode);
  else
    snprintf(pText, kFallbackSize, "0x%08X", (unsigned)ulCode);
  return pText;
}

}  // namespace

const char* DebugUmdName(LONG lUmd) { return CodeName(kUmdNames, ThreadTexts().umd, (ULONG)lUmd); }

const char* DebugLockIdName(ULONG ulLockId) { return CodeName(kLockIdNames, ThreadTexts().lock, ulLockId); }

const char* DebugGuidName(const GUID* pGuid) {
  if (pGuid == NULL) return "NULL";
  for (const tGuidName* pRow = kGuidNames; pRow->pName != nullptr; ++pRow)
    if (memcmp(&pRow->Guid, pGuid, sizeof(GUID)) == 0) return pRow->pName;
  char* pText = ThreadTexts().guid.Take();
  snprintf(pText, kFallbackSize, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", (unsigned)pGuid->Data1,
           (unsigned)pGuid->Data2, (unsigned)pGuid->Data3, pGuid->Data4[0], pGuid->Data4[1], pGuid->Data4[2],
           pGuid->Data4[3], pGuid->Data4[4], pGuid->Data4[5], pGuid->Data4[6], pGuid->Data4[7]);
  return pText;
}
