// The diagnostic display section: the layout that every tracing process and the
// viewer program share. A binary format; every binding offset is checked below.
#pragma once
#include <cstddef>
#include "KestrelPlatform.h"

#define BS_SECTION_NAME "Local\\QuinBugShow"
#define BS_EVENT_SUFFIX "_EVENT"
#define BS_VIEWER_NAME "QuinBshw.exe"
#define BS_SECTION_SIZE 12288u
#define BS_CLIENT_COUNT 10u
#define BS_RING_SIZE 10000
#define BS_RECORD_TEXT_MAX 255u
// A new section is cleared up to the end of bOverflow; the rest stays as it is.
#define BS_CLEARED_SIZE 10060u

// A record: one length byte n (1..255), then n text bytes, each index taken modulo
// BS_RING_SIZE; no terminating zero. A length byte of 0 means that no record starts
// there (not yet written, or already read).
typedef struct tBsSection {
  LONG bViewerLaunched;                // set by the server that starts the viewer
  LONG bViewerReady;                   // set by the viewer while it runs
  DWORD ulClientPid[BS_CLIENT_COUNT];  // 0 = free entry
  BYTE Ring[BS_RING_SIZE];
  LONG NextEmpty;  // where the next record starts (writers)
  LONG NextFull;   // the next record the viewer reads (viewer)
  LONG bOverflow;  // a writer had to drop a line
  BYTE Unused[BS_SECTION_SIZE - BS_CLEARED_SIZE];
} tBsSection;

static_assert(offsetof(tBsSection, bViewerLaunched) == 0);
static_assert(offsetof(tBsSection, bViewerReady) == 4);
static_assert(offsetof(tBsSection, ulClientPid) == 8);
static_assert(offsetof(tBsSection, Ring) == 48);
static_assert(offsetof(tBsSection, NextEmpty) == 10048);
static_assert(offsetof(tBsSection, NextFull) == 10052);
static_assert(offsetof(tBsSection, bOverflow) == 10056);
static_assert(offsetof(tBsSection, Unused) == BS_CLEARED_SIZE);
static_assert(sizeof(tBsSection) == BS_SECTION_SIZE);
static_assert(sizeof(LONG) == 4 && sizeof(DWORD) == 4);

// A ring index read from the section: any process may have written it.
inline bool BsRingIndexValid(LONG lIndex) { return lIndex >= 0 && lIndex < BS_RING_SIZE; }
