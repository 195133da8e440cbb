// The viewer's side of the display ring: takes every complete record from NextFull
// on, and reports what it will not follow.
#pragma once
#include <string>

#include "KestrelBugShow.h"

// What the reader hands on: a record's text, or a report about the ring.
typedef void (*tBugShowSink)(void* pContext, bool bReport, const std::string& text);

struct tBugShowReader {
  tBsSection* pSection;
  tBugShowSink pSink;
  void* pContext;
  // The bad indices last reported, so that a stuck ring is reported once.
  LONG lReportedFull;
  LONG lReportedEmpty;
};

void BugShowReaderInit(tBugShowReader* pReader, tBsSection* pSection, tBugShowSink pSink, void* pContext);
// Takes what is there now; returns the number of records taken. A record goes to
// the sink before NextFull moves past it.
int BugShowReaderDrain(tBugShowReader* pReader);
