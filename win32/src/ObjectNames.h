// Inside the Win32 layer: the process's namespace of named kernel objects (events,
// and mutexes unless a cross-process implementation replaces them). Events,
// mutexes and sections share one namespace, so a name belongs to one kind; a name
// with "Local\" names the same object as the bare name.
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
// True when an object of another kind holds the name: in this process, or, for
// mutexes and sections, anywhere in the session. Creating or opening then fails
// with ERROR_INVALID_HANDLE.
bool NameHeldByOtherKind(const char* name, Kind kind);
// Drops the name if it still belongs to this object.
void RemoveNamedObject(const std::string& name, const Object* object);

}  // namespace kw
