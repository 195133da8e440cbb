// Inside the Win32 layer: the registry's keys and values. Without KWIN32_REGISTRY_FILE
// the store lives in this process only; with it, every change is written to that
// file and every read sees the file as it stands, so a child process started with
// the same environment sees the values its parent set.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "kwin32/types.h"

namespace kw::registry {

struct Value {
  DWORD type = 0;
  std::vector<BYTE> data;
};

// Keys are "<root>\<path>" with the root as its predefined number; names compare
// without regard to case.
std::string KeyPath(ULONG root, const std::string& path);
std::string JoinPath(const std::string& parent, const char* subKey);

bool KeyExists(const std::string& key);
void CreateKey(const std::string& key);  // with every key above it
std::optional<Value> GetValue(const std::string& key, const std::string& name);
void SetValue(const std::string& key, const std::string& name, const Value& value);
bool DeleteValue(const std::string& key, const std::string& name);
void Clear();

}  // namespace kw::registry
