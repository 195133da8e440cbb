// The message ring of the display section: writers of every process reserve their
// span with a compare-and-swap on NextEmpty, copy the text and write the length
// byte last, so that the viewer never sees a partial record.
#include <cstring>

#include "DebugDisplay.h"

static std::atomic_ref<BYTE> RingByte(tBsSection* pData, LONG lIndex) {
  return std::atomic_ref<BYTE>(pData->Ring[lIndex % BS_RING_SIZE]);
}

static void BsDrop(tBsSection* pData) { AtomicStore(pData->bOverflow, 1); }

void BsDisplay(const char* pText) {
  tBsSection* pData = AtomicLoad(BsData);
  if (pData == NULL) return;
  size_t length = strlen(pText);
  KESTREL_BS_TRACE("BsDisplay", "Displaying %s", pText);
  LONG lCount = (LONG)length;
  if (length > BS_RECORD_TEXT_MAX) {
    KESTREL_BS_TRACE("BsDisplay", "Truncated to 255 chars");
    lCount = (LONG)BS_RECORD_TEXT_MAX;
  }
  // A length byte of 0 marks no record: an empty one would stop the viewer there.
  if (lCount == 0) return;
  const LONG lNeeded = lCount + 1;

  std::atomic_ref<LONG> nextEmpty(pData->NextEmpty);
  LONG lStart;
  for (;;) {
    lStart = nextEmpty.load(std::memory_order_relaxed);
    LONG lRead = AtomicLoad(pData->NextFull);
    // Any process can write the section: an index outside the ring would send the
    // copy outside it.
    if (!BsRingIndexValid(lStart) || !BsRingIndexValid(lRead)) {
      KESTREL_BS_TRACE("BsDisplay", "Bad ring indices %d and %d", (int)lStart, (int)lRead);
      BsDrop(pData);
      return;
    }
    if (lRead <= lStart) lRead += BS_RING_SIZE;
    // One byte always stays free: a ring filled exactly would have NextEmpty equal
    // to NextFull, which reads as empty, and the next writer would overwrite it.
    if (lRead - lStart <= lNeeded) {
      KESTREL_BS_TRACE("BsDisplay", "Not enough room");
      BsDrop(pData);
      return;
    }
    LONG lNew = (lStart + lNeeded) % BS_RING_SIZE;
    KESTREL_BS_TRACE("BsDisplay", "advancing NextEmpty from %d to %d", (int)lStart, (int)lNew);
    LONG lExpected = lStart;
    if (nextEmpty.compare_exchange_strong(lExpected, lNew, std::memory_order_acq_rel)) break;
    KESTREL_BS_TRACE("BsDisplay", "Someone else got to it first... trying again");
  }

  for (LONG i = 0; i < lCount; ++i) RingByte(pData, lStart + 1 + i).store((BYTE)pText[i], std::memory_order_relaxed);
  if (RingByte(pData, lStart).load(std::memory_order_acquire) != 0)
    KESTREL_BS_ERROR("BsDisplay", "length field was not clear");
  RingByte(pData, lStart).store((BYTE)lCount, std::memory_order_release);
  if (HANDLE hEvent = AtomicLoad(BsEvent)) SetEvent(hEvent);
}
