// Inside the Win32 layer: where driver requests come from. A request that is over
// goes back to a free list with its buffer's room, and its shared count comes from a
// pool of blocks too, so that a DeviceIoControl allocates nothing once the process
// has made as many requests as it has under way at a time.
#pragma once
#include <memory>

#include "DeviceIo.h"

namespace kw {

// A fresh request: every field as a new one has it, the buffer empty.
std::shared_ptr<IoRequest> NewIoRequest();

}  // namespace kw
