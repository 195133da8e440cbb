#include "BugShowReader.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "KestrelAtomic.h"

namespace {

std::atomic_ref<BYTE> RingByte(tBsSection* pSection, LONG lIndex) {
  return std::atomic_ref<BYTE>(pSection->Ring[lIndex % BS_RING_SIZE]);
}

__attribute__((format(printf, 2, 3))) void Report(tBugShowReader* pReader, const char* pFormat, ...) {
  char text[160];
  va_list args;
  va_start(args, pFormat);
  vsnprintf(text, sizeof(text), pFormat, args);
  va_end(args);
  pReader->pSink(pReader->pContext, true, text);
}

// One line of text: the trace's own line end goes, and control bytes are shown as
// dots so that a record never spans or garbles lines.
std::string RecordText(tBsSection* pSection, LONG lStart, LONG lCount) {
  std::string text;
  for (LONG i = 0; i < lCount; ++i) text += (char)RingByte(pSection, lStart + 1 + i).load(std::memory_order_relaxed);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (char& c : text)
    if ((unsigned char)c < 0x20 || (unsigned char)c == 0x7F) c = '.';
  return text;
}

}  // namespace

void BugShowReaderInit(tBugShowReader* pReader, tBsSection* pSection, tBugShowSink pSink, void* pContext) {
  pReader->pSection = pSection;
  pReader->pSink = pSink;
  pReader->pContext = pContext;
  pReader->lReportedFull = -1;
  pReader->lReportedEmpty = -1;
}

int BugShowReaderDrain(tBugShowReader* pReader) {
  tBsSection* pSection = pReader->pSection;
  if (std::atomic_ref<LONG>(pSection->bOverflow).exchange(0, std::memory_order_relaxed) != 0)
    pReader->pSink(pReader->pContext, true, "lines were dropped: the ring was full");
  std::atomic_ref<LONG> nextFull(pSection->NextFull);
  std::atomic_ref<LONG> nextEmpty(pSection->NextEmpty);
  int taken = 0;
  for (;;) {
    LONG lFull = nextFull.load(std::memory_order_relaxed);
    LONG lEmpty = nextEmpty.load(std::memory_order_acquire);
    if (!BsRingIndexValid(lFull) || !BsRingIndexValid(lEmpty)) {
      if (lFull != pReader->lReportedFull || lEmpty != pReader->lReportedEmpty)
        Report(pReader, "ring index outside the ring: NextFull %d, NextEmpty %d", (int)lFull, (int)lEmpty);
      pReader->lReportedFull = lFull;
      pReader->lReportedEmpty = lEmpty;
      return taken;
    }
    pReader->lReportedFull = -1;
    pReader->lReportedEmpty = -1;
    if (lFull == lEmpty) return taken;
    LONG lCount = RingByte(pSection, lFull).load(std::memory_order_acquire);
    // Reserved but not written yet: its writer is still copying.
    if (lCount == 0) return taken;
    LONG lReserved = (lEmpty - lFull + BS_RING_SIZE) % BS_RING_SIZE;
    if (lCount + 1 > lReserved) {
      // Writers reserve before they write: a record longer than what was reserved
      // is not one. Its length byte goes and reading goes on where writers are.
      Report(pReader, "record at %d of length %d runs past NextEmpty %d", (int)lFull, (int)lCount, (int)lEmpty);
      RingByte(pSection, lFull).store(0, std::memory_order_relaxed);
      nextFull.store(lEmpty, std::memory_order_release);
      continue;
    }
    std::string text = RecordText(pSection, lFull, lCount);
    // Shown before its place is given back: whoever sees the ring read up to here
    // (a host that ends the viewer then) knows the line is already out.
    pReader->pSink(pReader->pContext, false, text);
    RingByte(pSection, lFull).store(0, std::memory_order_relaxed);
    nextFull.store((lFull + lCount + 1) % BS_RING_SIZE, std::memory_order_release);
    ++taken;
  }
}
