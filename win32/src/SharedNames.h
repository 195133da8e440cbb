// Inside the Win32 layer: where named objects that other processes must see live.
// Each process tree has its own namespace (KWIN32_SESSION, inherited by the
// processes it starts), so unrelated test processes never meet by name.
#pragma once
#include <string>

namespace kw {

// The POSIX shared-object name ("/kw.<session>.<name>") for an object name; the
// "Local\" and "Global\" prefixes name the same object as the bare name. Empty
// when the name is too long.
std::string SharedObjectName(const char* kind, const char* objectName);
// What every shared-object name of this session starts with ("/kw.<session>.").
std::string SessionNamePrefix();
// The name without its "Local\" or "Global\" prefix: a session has one namespace.
std::string BareObjectName(const char* objectName);
// True when a shared object of that kind and name exists in the session now.
bool SharedNameExists(const char* kind, const char* objectName);

}  // namespace kw
