// Inside the Win32 layer: the process's namespace of named kernel objects (events,
// and mutexes unless a cross-process implementation replaces them).
#pragma once
#include <memory>
#include <string>

#include "Objects.h"

namespace kw {

// The live object of that name, or null.
std::shared_ptr<Object> FindNamedObject(const std::string& name);
// Enters `candidate` under the name unless a live object has it already; returns
// the object that now owns the name (the existing one, or `candidate`).
std::shared_ptr<Object> AddNamedObject(const std::string& name, const std::shared_ptr<Object>& candidate);
// Drops the name if it still belongs to this object.
void RemoveNamedObject(const std::string& name, const Object* object);

}  // namespace kw
