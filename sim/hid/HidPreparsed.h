// Preparsed-data objects of the simulated host: made from a report descriptor, handed
// to the caller as an opaque pointer, and counted while they live, so that a test can
// see a leak. Only pointers made here are accepted back.
#pragma once
#include <cstddef>
#include <cstdint>

#include "HidDescriptor.h"

namespace simhid {

// NULL when the descriptor does not parse.
void* CreatePreparsedData(const uint8_t* pDescriptor, size_t size);
// False (and nothing freed) for a pointer that is not a live object of this host.
bool FreePreparsedData(void* pPreparsedData);
// The collection of a live object, NULL for anything else.
const Collection* PreparsedCollection(const void* pPreparsedData);
// Counts every object made or freed: an answer of PreparsedCollection holds while
// the count read before it has not moved.
uint64_t PreparsedDataChanges();
size_t LivePreparsedDataCount();

}  // namespace simhid
