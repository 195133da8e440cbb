#include "ScenarioInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kstrsim {

namespace {

#ifdef O_CLOEXEC
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC;
#else
constexpr int kOpenFlags = O_RDONLY | O_BINARY;  // Windows: not inherited unless asked
#endif

// Why a file of this type is not read as a scenario, or nullptr.
const char* RefusedType(mode_t mode) {
  if (S_ISREG(mode) || S_ISFIFO(mode)) return nullptr;
  if (S_ISDIR(mode)) return "is a folder, not a scenario file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a scenario file";
  return "is not a regular file";
}

}  // namespace

bool ReadScenarioFile(const std::string& path, std::string* text, std::string* what) {
  text->clear();
  int fd = open(path.c_str(), kOpenFlags);
  if (fd < 0) {
    *what = errno == EISDIR ? "is a folder, not a scenario file" : "cannot be read";
    return false;
  }
  struct stat status {};
  const char* refused = fstat(fd, &status) != 0 ? "cannot be read" : RefusedType(status.st_mode);
  if (refused != nullptr) {
    close(fd);
    *what = refused;
    return false;
  }
  // One byte past the limit tells a file that is too large from one that fits.
  char buffer[65536];
  bool failed = false;
  while (text->size() <= kLargestScenarioFile) {
    size_t wanted = std::min(sizeof buffer, kLargestScenarioFile + 1 - text->size());
    ssize_t got = read(fd, buffer, wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      failed = got < 0;
      break;
    }
    text->append(buffer, (size_t)got);
  }
  close(fd);
  if (failed) {
    *what = "cannot be read";
    return false;
  }
  if (text->size() > kLargestScenarioFile) {
    text->clear();
    *what = "is larger than a scenario can be (1 MiB)";
    return false;
  }
  return true;
}

LineRead ReadBoundedLine(FILE* in, size_t kept, std::string* line) {
  line->clear();
  size_t length = 0;
  for (int c = getc(in); c != EOF; c = getc(in)) {
    if (c == '\n') return LineRead::Line;
    if (++length > kLargestScenarioFile) return LineRead::Endless;
    if (line->size() <= kept) *line += (char)c;
  }
  return length > 0 ? LineRead::Line : LineRead::End;
}

}  // namespace kstrsim
