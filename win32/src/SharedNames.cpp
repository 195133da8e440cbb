// The namespace of named cross-process objects.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SharedHold.h"
#include "SharedNames.h"

namespace kw {

namespace {

constexpr size_t kLongestName = 250;
const char* const kSessionVariable = "KWIN32_SESSION";

// The first process of a tree picks a fresh session; the processes it starts
// inherit it through the environment. Runs at load, before any thread exists.
__attribute__((constructor)) void ChooseSession() {
  const char* session = std::getenv(kSessionVariable);
  if (session && *session) return;
  unsigned random = 0;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (read(fd, &random, sizeof random) != ssize_t(sizeof random)) random = 0;
    close(fd);
  }
  char value[40];
  std::snprintf(value, sizeof value, "%x-%08x", unsigned(getpid()), random);
  setenv(kSessionVariable, value, 0);
}

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

const char* SkipNamespace(const char* name) {
  if (StartsWith(name, "Local\\")) return name + 6;
  if (StartsWith(name, "Global\\")) return name + 7;
  return name;
}

}  // namespace

std::string BareObjectName(const char* objectName) { return SkipNamespace(objectName); }

bool SharedNameExists(const char* kind, const char* objectName) {
  std::string shared = SharedObjectName(kind, objectName);
  return !shared.empty() && SharedNameHeld(shared);
}

std::string SessionNamePrefix() {
  const char* session = std::getenv(kSessionVariable);
  std::string prefix = "/kw.";
  prefix += session ? session : "none";
  prefix += '.';
  return prefix;
}

std::string SharedObjectName(const char* kind, const char* objectName) {
  const char* name = SkipNamespace(objectName);
  std::string result = SessionNamePrefix();
  result += kind;
  result += '.';
  // Letters, digits, '-' and '.' stand for themselves; every other byte is
  // written as _XX, so different names never meet.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    unsigned char c = *p;
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.';
    if (plain) {
      result += char(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "_%02X", c);
      result += escaped;
    }
  }
  if (result.size() > kLongestName) return std::string();
  return result;
}

}  // namespace kw
