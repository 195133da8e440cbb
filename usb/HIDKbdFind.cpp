// The lookups of the USB path: one walk of the host's device list (from the record its hint names, when it has one),
// with the key, the winner (first or last match) and the remove lock as its parameters.
#include "Debug.h"
#include "HIDKbd.h"
#include "KestrelLockIds.h"
#include "KestrelModule.h"
#include "ListMgr.h"
#include "SynchMgr.h"

namespace {

// The parameters of one walk. Each lookup builds this on its own stack, and the walk finishes
// before the lookup returns, so pKey may point at a local or a parameter.
struct tLookup {
  const char* pName;  // the lookup's name, for its assertions
  // TRUE when the record is the one looked for.
  bool (*Matches)(const tDevice* pDevice, const void* pKey);
  // Untyped, so it must fit Matches, which casts it back: a ULONG, HANDLE, ULONGLONG or
  // tNodeAndType by address, but for NameMatches the string itself.
  const void* pKey;
  // The first match wins and is returned locked under ulLockId; otherwise the
  // last match wins and nothing is locked.
  bool bFirstLocked;
  // Read only when bFirstLocked is set; the last-match lookups pass LOCK_DoNotAcquireLock to fill
  // the field.
  ULONG ulLockId;
  // Called without a NULL test, so every lookup must supply it. TraceLockFailed may be NULL only
  // where bFirstLocked is false.
  void (*TraceFound)(const tDevice* pDevice);
  void (*TraceLockFailed)(void);
  // Called for every record of this module the walk visits (may be NULL).
  void (*TraceVisit)(const tDevice* pDevice);
};

tDevice* HIDKbdWalk(const tLookup& lookup, tHIDKbdHintKey hint = {}) {
  if (g_pGbl == NULL || !CriticalRegionEnter(g_pGbl->hMutexDeviceList, NULL)) {
    ASSERT_AT(lookup.pName, FALSE);
    return NULL;
  }
  tDevice* pResult = NULL;
  tList* pList = KestrelDeviceList();
  tPosition pos = HIDKbdWalkStart(&hint, lookup.Matches, lookup.pKey);
  while (pos != QD_INVALID_POS) {
    tDevice* pDevice = (tDevice*)ListGetAtMoveNext(g_pDeviceArea, pList, &pos);
    if (pDevice == NULL) break;
    if (!KestrelIsOwnDevice(pDevice)) continue;
    if (lookup.TraceVisit != NULL) lookup.TraceVisit(pDevice);
    if (!lookup.Matches(pDevice, lookup.pKey)) continue;
    lookup.TraceFound(pDevice);
    if (!lookup.bFirstLocked) {
      pResult = pDevice;
      continue;
    }
    HIDKbdRememberHint(hint, AtomicLoad(pDevice->posDevice));
    // Taken inside the walk: the device-list mutex comes before the remove-lock mutex.
    if (AcquireRemoveLock(UMD_KESTREL, lookup.ulLockId, pDevice)) {
      pResult = pDevice;
    } else {
      ASSERT_AT(lookup.pName, FALSE);
      lookup.TraceLockFailed();
    }
    break;
  }
  CriticalRegionLeave(g_pGbl->hMutexDeviceList);
  return pResult;
}

// ---- Keys ----

struct tNodeAndType {
  ULONG ulNode;
  ULONG ulDeviceType;
};

// Compares entry 0 of DeviceNode, the record's own node; SiblingMatches compares entry 1 with the
// parent node it was given.
bool OwnNodeMatches(const tDevice* pDevice, const void* pKey) {
  return AtomicLoad(KSTRDEVINFO(pDevice)->DeviceNode[0]) == *(const ULONG*)pKey;
}

bool SiblingMatches(const tDevice* pDevice, const void* pKey) {
  const tNodeAndType* pWanted = (const tNodeAndType*)pKey;
  return pDevice->DeviceType == pWanted->ulDeviceType &&
         AtomicLoad(KSTRDEVINFO(pDevice)->DeviceNode[1]) == pWanted->ulNode;
}

bool HandleMatches(const tDevice* pDevice, const void* pKey) {
  return AtomicLoad(KSTRDEVINFO(pDevice)->hDevice) == *(const HANDLE*)pKey;
}

bool ChildMatches(const tDevice* pDevice, const void* pKey) {
  return AtomicLoad(pDevice->ParentDUID) == *(const ULONGLONG*)pKey;
}

// Folds only a to z, so 'k' becomes 'K', while digits, punctuation and accented letters must match
// exactly.
char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

// Substring test without regard to letter case, within the stored name's buffer
// even when a name lacks its terminating zero.
bool NameMatches(const tDevice* pDevice, const void* pKey) {
  const char* sWanted = (const char*)pKey;
  const char* sName = KSTRDEVINFO(pDevice)->sDeviceName;
  const size_t kNameSize = sizeof(KSTRDEVINFO(pDevice)->sDeviceName);
  for (size_t start = 0; start < kNameSize && sName[start] != '\0'; ++start) {
    size_t n = 0;
    while (sWanted[n] != '\0' && start + n < kNameSize && FoldCase(sName[start + n]) == FoldCase(sWanted[n])) ++n;
    // The whole wanted text was matched from this start. Looking for "b1" in "AB12", start 0 fails
    // at once and start 1 matches two characters, so n is 2 and the result is true. A stored name
    // that ends too early stops the inner loop with wanted text left over.
    if (sWanted[n] == '\0') return true;
  }
  return false;
}

struct tNameAndType {
  const char* sName;
  ULONG ulDeviceType;
};

// The whole stored name, letter case aside: an interface is known by its path, which
// names one device for as long as it is there. A DEVINST belongs to the
// device-information set that gave it: a later set may give the same number to
// another device.
bool InterfaceMatches(const tDevice* pDevice, const void* pKey) {
  const tNameAndType* pWanted = (const tNameAndType*)pKey;
  if (pDevice->DeviceType != pWanted->ulDeviceType) return false;
  const char* sName = KSTRDEVINFO(pDevice)->sDeviceName;
  const size_t kNameSize = sizeof(KSTRDEVINFO(pDevice)->sDeviceName);
  size_t n = 0;
  for (; n < kNameSize && pWanted->sName[n] != '\0'; ++n)
    if (FoldCase(sName[n]) != FoldCase(pWanted->sName[n])) return false;
  return n < kNameSize && sName[n] == '\0';
}

// ---- Trace lines ----

void TraceFoundDevice(const tDevice* pDevice) {
  DebugTrace(DEBUG_FLAG_ERROR, "HIDKbdFindDevice - Found '%s' DUID:0x%X.\n", DebugDeviceName(pDevice),
             (ULONG)pDevice->DUID);
}
void TraceDeviceLockFailed(void) { DebugTrace(DEBUG_FLAG_ERROR, "HIDKbdFindDevice - Failed to Acquire Remove Lock."); }
void TraceFoundSibling(const tDevice* pDevice) {
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdFindSiblingOfType - Found %08X.\n", (ULONG)pDevice->DUID);
}
void TraceSiblingLockFailed(void) {
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdFindSiblingOfType - Failed to Acquire Lock..\n");
}
void TraceFoundParent(const tDevice* pDevice) {
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdFindParent - Found %08X.\n", (ULONG)pDevice->DUID);
}
void TraceFoundHandle(const tDevice* pDevice) {
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdFindHandle - Found %08X.\n", (ULONG)pDevice->DUID);
}
void TraceFoundName(const tDevice* pDevice) {
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdFindDeviceName - Found 0x%08X.\n", (ULONG)pDevice->DUID);
}
void TraceFoundChild(const tDevice* pDevice) {
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdFindChild - Found %08X.\n", (ULONG)pDevice->DUID);
}
void TraceChildLockFailed(void) { DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdFindChild - Failed to Acquire Lock.\n"); }
void TraceVisitName(const tDevice* pDevice) {
  // The precision bounds the output to the buffer, because a stored name may lack its terminating
  // zero.
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdFindDeviceName - %.*s.\n", (int)sizeof(KSTRDEVINFO(pDevice)->sDeviceName),
             KSTRDEVINFO(pDevice)->sDeviceName);
}

}  // namespace

tDevice* HIDKbdFindDevice(ULONG ulDeviceNode, ULONG ulLockId) {
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdFindDevice - Entry %08X.\n", ulDeviceNode);
  tLookup lookup = {__func__, OwnNodeMatches,   &ulDeviceNode,         true,
                    ulLockId, TraceFoundDevice, TraceDeviceLockFailed, NULL};
  tDevice* pDevice = HIDKbdWalk(lookup);
  if (pDevice != NULL) ASSERT_TEXT(IS_UMD_CREATED(pDevice, UMD_KESTREL), "IS_UMD_CREATED( pDevice, UMD_KESTREL)");
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdFindDevice - Exit - %08X.\n", Low32(pDevice));
  return pDevice;
}

tDevice* HIDKbdFindInterface(const char* sInterfacePath, ULONG ulDeviceType, ULONG ulLockId) {
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdFindInterface( '%s' ) - Entry.\n", sInterfacePath != NULL ? sInterfacePath : "");
  tDevice* pDevice = NULL;
  if (sInterfacePath != NULL && sInterfacePath[0] != '\0') {
    tNameAndType key = {sInterfacePath, ulDeviceType};
    tLookup lookup = {__func__, InterfaceMatches, &key, true, ulLockId, TraceFoundDevice, TraceDeviceLockFailed, NULL};
    pDevice = HIDKbdWalk(lookup, HIDKbdInterfaceHint(sInterfacePath, ulDeviceType));
  }
  if (pDevice != NULL) ASSERT_TEXT(IS_UMD_CREATED(pDevice, UMD_KESTREL), "IS_UMD_CREATED( pDevice, UMD_KESTREL)");
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdFindInterface - Exit - %08X.\n", Low32(pDevice));
  return pDevice;
}

tDevice* HIDKbdFindSiblingOfType(ULONG ulParentNode, ULONG ulDeviceType, ULONG ulLockId) {
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdFindSiblingOfType( 0x%08X, %d ) - Entry.\n", ulParentNode, (int)ulDeviceType);
  tNodeAndType key = {ulParentNode, ulDeviceType};
  tLookup lookup = {__func__, SiblingMatches, &key, true, ulLockId, TraceFoundSibling, TraceSiblingLockFailed, NULL};
  tDevice* pDevice = HIDKbdWalk(lookup, HIDKbdSiblingHint(ulParentNode, ulDeviceType));
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdFindSiblingOfType - Exit - %08X.\n", Low32(pDevice));
  return pDevice;
}

// Expects the parent's own node, not the child's: the test is the one HIDKbdFindDevice uses, but
// the last match wins and comes back unlocked.
tDevice* HIDKbdFindParent(ULONG ulDeviceNode) {
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdFindParent( 0x%08X ) - Entry.\n", ulDeviceNode);
  tLookup lookup = {__func__,         OwnNodeMatches, &ulDeviceNode, false, LOCK_DoNotAcquireLock,
                    TraceFoundParent, NULL,           NULL};
  tDevice* pDevice = HIDKbdWalk(lookup);
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdFindParent - Exit.\n");
  return pDevice;
}

tDevice* HIDKbdFindHandle(HANDLE hDevice) {
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdFindHandle( 0x%08X ) - Entry.\n", Low32(hDevice));
  // Passes the address of the handle, since HandleMatches reads a HANDLE through pKey.
  tLookup lookup = {__func__, HandleMatches, &hDevice, false, LOCK_DoNotAcquireLock, TraceFoundHandle, NULL, NULL};
  tDevice* pDevice = HIDKbdWalk(lookup);
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdFindHandle - Exit.\n");
  return pDevice;
}

tDevice* HIDKbdFindDeviceName(const char* sName) {
  // NULL is traced as an empty string because %s must not be given a null pointer.
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdFindDeviceName( '%s' ) - Entry.\n", sName != NULL ? sName : "");
  tDevice* pDevice = NULL;
  // An empty name occurs in every stored name: it would name whichever record
  // happens to be last.
  if (sName != NULL && sName[0] != '\0') {
    tLookup lookup = {__func__, NameMatches, sName, false, LOCK_DoNotAcquireLock, TraceFoundName, NULL, TraceVisitName};
    pDevice = HIDKbdWalk(lookup);
  }
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdFindDeviceName - Exit.\n");
  return pDevice;
}

tDevice* HIDKbdFindChild(const tDevice* pParent, ULONG ulLockId) {
  if (!VERIFY(pParent != NULL)) return NULL;
  // Must stay a ULONGLONG: ChildMatches reads 64 bits through pKey, and a narrower variable would
  // be read past its end.
  ULONGLONG DUID = pParent->DUID;
  tLookup lookup = {__func__, ChildMatches, &DUID, true, ulLockId, TraceFoundChild, TraceChildLockFailed, NULL};
  return HIDKbdWalk(lookup);
}
