// Where the lookups that take the first match last found the record of a key, so
// that a full scan does not walk the whole device list once per device. The list
// stays the truth: a hint is a position, and a walk starts at it only while the
// position is current, the record there is this module's and matches, and the key
// generation is the one the hint was found in. No record of this module is made
// and no key of one is written without the generation moving on, and a removal
// only takes matches away, so the record a valid hint names is the one a walk from
// the start of the list would stop at.
#include "Debug.h"
#include "HIDKbd.h"
#include "KestrelModule.h"
#include "ListMgr.h"

namespace {

constexpr ULONG kHintInterface = 0x10000u;
constexpr ULONG kHintSibling = 0x20000u;
constexpr ULONG kHintCount = 2048;
// How far an entry may lie from its key's home slot.
constexpr ULONG kProbeLength = 8;

struct tHint {
  ULONG ulKind;
  ULONG ulHash;
  ULONG ulGeneration;  // 0: empty
  tPosition pos;
};

// Read and written only under the device-list mutex, as the list is walked.
tHint s_Hints[kHintCount];
const tDeviceArea* s_pHintArea = NULL;

bool HintsUsable(const tHIDKbdHintKey& key) {
  // Another process of the host sees neither this process's key writes nor its
  // generation; a walk traced item by item visits every item.
  if (key.ulKind == 0 || !KestrelIsMainProcess() || DebugIsTraced(DEBUG_FLAG_LIST) || g_pDeviceArea == NULL)
    return false;
  // Positions in another area mean nothing in this one.
  if (s_pHintArea != g_pDeviceArea) {
    for (tHint& hint : s_Hints) hint.ulGeneration = 0;
    s_pHintArea = g_pDeviceArea;
  }
  return true;
}

ULONG HomeSlot(const tHIDKbdHintKey& key) { return (key.ulHash ^ (key.ulKind * 0x9E3779B1u)) % kHintCount; }

bool SameKey(const tHint& hint, const tHIDKbdHintKey& key) {
  return hint.ulKind == key.ulKind && hint.ulHash == key.ulHash && hint.ulGeneration == key.ulGeneration;
}

// The record at a position of this area while the position is current; NULL
// otherwise. Reads nothing outside the area.
tDevice* CurrentDeviceAt(tPosition pos) {
  ULONGLONG offset = pos & POS_OFFSET_MASK;
  if (offset + sizeof(tListItem) + sizeof(tDevice) > (ULONGLONG)AtomicLoad(g_pDeviceArea->shareHeader.lSize))
    return NULL;
  tListItem* pItem = (tListItem*)PosToPtr(g_pDeviceArea, pos);
  if (AtomicLoad(pItem->This) != pos) return NULL;
  return (tDevice*)(pItem + 1);
}

ULONG HashName(const char* sName) {
  ULONG ulHash = 2166136261u;
  for (size_t i = 0; i < MAX_PATH && sName[i] != '\0'; ++i) {
    char c = sName[i];
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    ulHash = (ulHash ^ (BYTE)c) * 16777619u;
  }
  return ulHash;
}

}  // namespace

tHIDKbdHintKey HIDKbdInterfaceHint(const char* sInterfacePath, ULONG ulDeviceType) {
  return {kHintInterface | ulDeviceType, HashName(sInterfacePath), 0};
}

tHIDKbdHintKey HIDKbdSiblingHint(ULONG ulParentNode, ULONG ulDeviceType) {
  return {kHintSibling | ulDeviceType, ulParentNode, 0};
}

tPosition HIDKbdWalkStart(tHIDKbdHintKey* pHint, bool (*Matches)(const tDevice* pDevice, const void* pKey),
                          const void* pKey) {
  pHint->ulGeneration = KestrelDeviceKeysGeneration();
  if (HintsUsable(*pHint)) {
    ULONG ulHome = HomeSlot(*pHint);
    for (ULONG i = 0; i < kProbeLength; ++i) {
      const tHint& hint = s_Hints[(ulHome + i) % kHintCount];
      if (!SameKey(hint, *pHint)) continue;
      tDevice* pDevice = CurrentDeviceAt(hint.pos);
      if (pDevice != NULL && KestrelIsOwnDevice(pDevice) && Matches(pDevice, pKey)) return hint.pos;
      break;
    }
  }
  return ListGetFirstPosition(KestrelDeviceList());
}

void HIDKbdRememberHint(const tHIDKbdHintKey& key, tPosition pos) {
  if (!HintsUsable(key) || key.ulGeneration != KestrelDeviceKeysGeneration()) return;
  ULONG ulHome = HomeSlot(key);
  tHint* pSlot = NULL;
  for (ULONG i = 0; i < kProbeLength; ++i) {
    tHint* pHint = &s_Hints[(ulHome + i) % kHintCount];
    if (SameKey(*pHint, key)) {
      pSlot = pHint;
      break;
    }
    if (pSlot == NULL && pHint->ulGeneration != key.ulGeneration) pSlot = pHint;
  }
  // A neighbourhood full of this generation's hints gives up its home entry.
  if (pSlot == NULL) pSlot = &s_Hints[ulHome];
  *pSlot = {key.ulKind, key.ulHash, key.ulGeneration, pos};
}
