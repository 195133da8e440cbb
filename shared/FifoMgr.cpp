/*
 * Appends elements to a ring buffer in a shared area while holding the caller's mutex. lIn is the
 * slot written next and lOut marks the oldest element; only lIn is moved here. Positions are
 * resolved against pBase.
 */
#include "FifoMgr.h"

#include <cstring>

#include "Debug.h"
#include "ListMgr.h"
#include "SynchMgr.h"

LONG FifoAdd(PVOID pBase, tFifo* pFifo, const void* pElement, HANDLE hMutex) {
  if (hMutex == NULL) {
    DebugTrace(DEBUG_FLAG_FIFO, "FifoAdd - NULL mutex handle!\n");
    ASSERT(FALSE);
    return -1;
  }
  if (!CriticalRegionEnter(hMutex, NULL)) {
    DebugTrace(DEBUG_FLAG_FIFO, "FifoAdd - Couldn't acquire mutex!\n");
    ASSERT(FALSE);
    return -1;
  }
  LONG fifoCount = pFifo->lIn - pFifo->lOut;
  // lIn has wrapped past the end while lOut has not: with ulMax 8, lIn 2 and lOut 6 the difference
  // is -4, which becomes 4 elements.
  if (fifoCount < 0) fifoCount += (LONG)pFifo->ulMax;
  ASSERT(fifoCount >= 0);
  DebugTrace(DEBUG_FLAG_FIFO, "FifoAdd - Entry - Fifo %08X - In:%d / Fifo Out:%d ( Count:%d, Max:%d ).\n",
             (ULONG)pFifo->posStorage, (int)pFifo->lIn, (int)pFifo->lOut, (int)fifoCount, (int)pFifo->ulMax);
  LONG result;
  // One slot stays empty, because a completely filled ring would have lIn equal to lOut and look
  // empty. With ulMax 8, the eighth element is refused.
  if (fifoCount >= (LONG)pFifo->ulMax - 1) {
    DebugTrace(DEBUG_FLAG_FIFO, "FifoAdd - Fifo is FULL.\n");
    result = -1;
  } else {
    BYTE* pDestination =
        (BYTE*)PosToPtr(pBase, pFifo->posStorage) + (ULONG)pFifo->lIn * pFifo->ulElementSize;
    DebugTrace(DEBUG_FLAG_FIFO, "FifoAdd - About to copy %d bytes from @%08X to @%08X.\n",
               (int)pFifo->ulElementSize, (ULONG)(ULONG_PTR)pElement, (ULONG)(ULONG_PTR)pDestination);
    memcpy(pDestination, pElement, pFifo->ulElementSize);
    pFifo->lIn = (LONG)(((ULONG)pFifo->lIn + 1) % pFifo->ulMax);
    result = fifoCount + 1;
  }
  DebugTrace(DEBUG_FLAG_FIFO, "FifoAdd - Exit. New Fifo Count:%d.\n", (int)result);
  CriticalRegionLeave(hMutex);
  return result;
}
