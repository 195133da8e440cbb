// The registry store and its file (see registry_store.h).
#include "RegistryStore.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <unistd.h>

namespace kw::registry {

namespace {

// Keeps registry keys and values either in one store in memory or in a text file that is reread
// for each operation. The functions that read or change the store hand WithStore a small job; it
// takes the lock, picks the store, runs the job and, for a changing job, writes the file back. Key
// paths are expected in the form JoinPath builds, lower case below the root, while value names are
// lowered on each access.
struct Store {
  std::set<std::string> keys;
  std::map<std::string, std::map<std::string, Value>> values;  // key -> name -> value
};

std::mutex g_lock;
Store g_memory;

std::string Lower(std::string text) {
  for (char& c : text) c = (char)std::tolower((unsigned char)c);
  return text;
}

// Asked again on each operation; an empty variable counts as unset.
const char* StoreFile() {
  const char* path = getenv("KWIN32_REGISTRY_FILE");
  return (path != nullptr && *path != '\0') ? path : nullptr;
}

// One record per line, every field in hex so that names and data may hold any byte:
//   K <key>        a key
//   V <key> <name> <type> <data>
std::string Hex(const void* data, size_t size) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  const BYTE* bytes = (const BYTE*)data;
  for (size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xF];
  }
  // An empty field is written as "-", because reading with >> skips blanks and would take the next
  // field in its place.
  return out.empty() ? "-" : out;
}

bool Unhex(const std::string& text, std::vector<BYTE>* out) {
  out->clear();
  if (text == "-") return true;
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned byte = 0;
    if (sscanf(text.substr(i, 2).c_str(), "%2X", &byte) != 1) return false;
    out->push_back((BYTE)byte);
  }
  return true;
}

std::string UnhexText(const std::string& text) {
  std::vector<BYTE> bytes;
  if (!Unhex(text, &bytes)) return std::string();
  return std::string(bytes.begin(), bytes.end());
}

Store Load(const char* path) {
  Store store;
  // A file that does not exist yet fails the first getline and gives an empty store.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string tag, key, name, data;
    DWORD type = 0;
    fields >> tag >> key;
    if (tag == "K") {
      store.keys.insert(UnhexText(key));
    } else if (tag == "V" && (fields >> name >> type >> data)) {
      Value value;
      value.type = type;
      // Data of odd length makes Unhex fail, which drops the record.
      if (Unhex(data, &value.data)) store.values[UnhexText(key)][UnhexText(name)] = value;
    }
  }
  return store;
}

void Save(const char* path, const Store& store) {
  // Written aside and renamed, so a reader never sees half a file.
  std::string temporary = std::string(path) + ".tmp" + std::to_string(getpid());
  {
    // The inner block closes the stream, which flushes it, before the rename puts the file in
    // place.
    std::ofstream out(temporary, std::ios::trunc);
    for (const std::string& key : store.keys) out << "K " << Hex(key.data(), key.size()) << "\n";
    for (const auto& [key, names] : store.values)
      for (const auto& [name, value] : names)
        out << "V " << Hex(key.data(), key.size()) << " " << Hex(name.data(), name.size()) << " " << value.type
            << " " << Hex(value.data.data(), value.data.size()) << "\n";
  }
  std::rename(temporary.c_str(), path);
}

// Runs `job` on the current store under the lock; a changing job has its result saved.
template <class Job>
auto WithStore(bool changes, Job job) {
  std::lock_guard guard(g_lock);
  const char* path = StoreFile();
  if (path == nullptr) return job(g_memory);
  Store store = Load(path);
  auto result = job(store);
  if (changes) Save(path, store);
  return result;
}

}  // namespace

std::string KeyPath(ULONG root, const std::string& path) {
  char prefix[16];
  // HKEY_CURRENT_USER gives "80000001".
  snprintf(prefix, sizeof(prefix), "%08X", (unsigned)root);
  return JoinPath(prefix, path.c_str());
}

std::string JoinPath(const std::string& parent, const char* subKey) {
  std::string result = parent;
  std::string sub = subKey != nullptr ? Lower(subKey) : std::string();
  size_t begin = 0;
  while (begin <= sub.size()) {
    size_t end = sub.find('\\', begin);
    if (end == std::string::npos) end = sub.size();
    if (end > begin) {
      // Appending in place: building "\\" + substr first made a temporary that GCC 12's
      // -Wrestrict misreads at -O3.
      result += '\\';
      result.append(sub, begin, end - begin);
    }
    begin = end + 1;
  }
  return result;
}

bool KeyExists(const std::string& key) {
  if (key.find('\\') == std::string::npos) return true;  // a root
  return WithStore(false, [&](Store& store) { return store.keys.count(key) != 0; });
}

void CreateKey(const std::string& key) {
  WithStore(true, [&](Store& store) {
    // For 80000001\a\b the loop adds 80000001 and 80000001\a, then the whole key follows. The root
    // can be taken out again below, as KeyExists answers for roots without the set.
    for (size_t at = key.find('\\'); at != std::string::npos; at = key.find('\\', at + 1))
      store.keys.insert(key.substr(0, at));
    store.keys.insert(key);
    // The root itself is implicit.
    store.keys.erase(key.substr(0, key.find('\\')));
    return 0;
  });
}

std::optional<Value> GetValue(const std::string& key, const std::string& name) {
  return WithStore(false, [&](Store& store) -> std::optional<Value> {
    auto names = store.values.find(key);
    if (names == store.values.end()) return std::nullopt;
    auto value = names->second.find(Lower(name));
    if (value == names->second.end()) return std::nullopt;
    return value->second;
  });
}

void SetValue(const std::string& key, const std::string& name, const Value& value) {
  WithStore(true, [&](Store& store) {
    // Makes the key's entry in the value map if it has none, and replaces an earlier value of the
    // same name, type included.
    store.values[key][Lower(name)] = value;
    return 0;
  });
}

bool DeleteValue(const std::string& key, const std::string& name) {
  return WithStore(true, [&](Store& store) {
    auto names = store.values.find(key);
    return names != store.values.end() && names->second.erase(Lower(name)) != 0;
  });
}

void Clear() {
  WithStore(true, [&](Store& store) {
    store = Store();
    return 0;
  });
}

}  // namespace kw::registry
