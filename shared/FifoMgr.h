// Adding to a FIFO of fixed-size elements in a shared area. The host owns the
// FIFO and takes elements out; this module only adds.
#pragma once
#include "KestrelShared.h"

// The new element count (1 .. ulMax - 1), or -1 when nothing was added.
LONG FifoAdd(PVOID pBase, tFifo* pFifo, const void* pElement, HANDLE hMutex);
