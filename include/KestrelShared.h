// Layouts of the host's shared areas: the area header, positions, lists, FIFOs,
// work items and remove locks. These are binary formats shared by every process
// of the host; every binding offset is checked below.
#pragma once
#include <cstddef>
#include "KestrelPlatform.h"

// Position: offset from the area start in bits 0-19, the host's stamp in bits 20-31.
typedef ULONGLONG tPosition;
#define QD_INVALID_POS 0xFFFFFFFFFFFFFFFFull
#define POS_OFFSET_MASK 0xFFFFFull
#define POS_STAMP_SHIFT 20

// The position of the item at byte offset ulOffset of its area, under the host's stamp.
inline constexpr tPosition MakePosition(ULONG ulStamp, ULONG ulOffset) {
  return ((tPosition)ulStamp << POS_STAMP_SHIFT) | ulOffset;
}

typedef struct tShareHeader {
  LONG lSize;         // size of the area in bytes
  ULONG lPosCounter;  // the host's stamp counter
} tShareHeader;

typedef struct tListItem {
  tPosition Previous;
  tPosition Next;
  tPosition This;  // QD_INVALID_POS while the slot is free
  // the item's data follows
} tListItem;

typedef struct tList {
  tPosition posStorage;
  tPosition First;
  tPosition Last;
  ULONG ulItemSize;
  ULONG ulDataSize;
  ULONG ulItemCount;
  ULONG ulStorageSize;
  BOOL bSharedStorage;
  ULONG ulListSize;
  ULONG ulNextFree;
} tList;

typedef struct tFifo {
  tPosition posStorage;
  LONG lIn;
  LONG lOut;
  ULONG ulElementSize;
  ULONG ulStorageSize;
  ULONG ulMax;
} tFifo;

typedef void(WINAPI* tWorkItemRoutine)(PVOID pContext);

typedef struct tWorkItem {
  tWorkItemRoutine WorkItemRoutine;
  PVOID pContext;
} tWorkItem;

#define WORKITEM_STORAGE_SIZE 1024u

typedef struct tWorkItemList {
  PVOID pBase;
  HANDLE hThread;
  ULONG ulThreadId;
  HANDLE hEvent;
  HANDLE hMutex;
  BOOL bRun;
  tFifo Fifo;
  BYTE Storage[WORKITEM_STORAGE_SIZE];
} tWorkItemList;

typedef struct tRemoveLock {
  LONG lLock;            // current holders
  LONG lRemovalPending;  // > 0 while the host removes the device
} tRemoveLock;

static_assert(sizeof(tPosition) == 8);
static_assert(sizeof(tShareHeader) == 8);
static_assert(offsetof(tShareHeader, lPosCounter) == 4);

static_assert(sizeof(tListItem) == 24);
static_assert(offsetof(tListItem, Previous) == 0);
static_assert(offsetof(tListItem, Next) == 8);
static_assert(offsetof(tListItem, This) == 16);

static_assert(offsetof(tList, posStorage) == 0);
static_assert(offsetof(tList, First) == 8);
static_assert(offsetof(tList, Last) == 16);
static_assert(offsetof(tList, ulItemSize) == 24);
static_assert(offsetof(tList, ulDataSize) == 28);
static_assert(offsetof(tList, ulItemCount) == 32);
static_assert(offsetof(tList, ulStorageSize) == 36);
static_assert(offsetof(tList, bSharedStorage) == 40);
static_assert(offsetof(tList, ulListSize) == 44);
static_assert(offsetof(tList, ulNextFree) == 48);
static_assert(sizeof(tList) == 56);

static_assert(offsetof(tFifo, posStorage) == 0);
static_assert(offsetof(tFifo, lIn) == 8);
static_assert(offsetof(tFifo, lOut) == 12);
static_assert(offsetof(tFifo, ulElementSize) == 16);
static_assert(offsetof(tFifo, ulStorageSize) == 20);
static_assert(offsetof(tFifo, ulMax) == 24);
static_assert(sizeof(tFifo) == 32);

static_assert(sizeof(tWorkItem) == 16);
static_assert(offsetof(tWorkItem, WorkItemRoutine) == 0);
static_assert(offsetof(tWorkItem, pContext) == 8);

static_assert(offsetof(tWorkItemList, pBase) == 0);
static_assert(offsetof(tWorkItemList, hThread) == 8);
static_assert(offsetof(tWorkItemList, ulThreadId) == 16);
static_assert(offsetof(tWorkItemList, hEvent) == 24);
static_assert(offsetof(tWorkItemList, hMutex) == 32);
static_assert(offsetof(tWorkItemList, bRun) == 40);
static_assert(offsetof(tWorkItemList, Fifo) == 48);
static_assert(offsetof(tWorkItemList, Storage) == 80);
static_assert(sizeof(tWorkItemList) == 1104);

static_assert(sizeof(tRemoveLock) == 8);
static_assert(offsetof(tRemoveLock, lRemovalPending) == 4);
