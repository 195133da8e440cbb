/*
 * Gives the display tests their own mapping of the shared section, plus helpers to write and read
 * its ring. Sections opened here go into one list, which TearDown unmaps and closes. A record is a
 * length byte followed by that many text bytes, wrapping at the ring's end; zero length means not
 * yet written.
 */
#include "DisplayFixture.h"

#include <unistd.h>

#include <cstring>

namespace diagtest {

void DisplayTest::TearDown() {
  DebugResetForTest();
  for (auto& [hSection, pSection] : opened_) {
    UnmapViewOfFile(pSection);
    CloseHandle(hSection);
  }
  opened_.clear();
  DiagTest::TearDown();
}

tBsSection* DisplayTest::OpenSection(const char* name) {
  HANDLE hSection = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, BS_SECTION_SIZE, name);
  if (hSection == NULL) return nullptr;
  // Read before MapViewOfFile, which may set an error code of its own.
  bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  auto* pSection = (tBsSection*)MapViewOfFile(hSection, FILE_MAP_WRITE, 0, 0, 0);
  if (pSection == nullptr) {
    CloseHandle(hSection);
    return nullptr;
  }
  if (!existed) memset(pSection, 0, BS_CLEARED_SIZE);
  opened_.emplace_back(hSection, pSection);
  return pSection;
}

tBsSection* DisplayTest::SectionWithViewer() {
  tBsSection* pSection = OpenSection();
  if (pSection != nullptr) AtomicStore(pSection->bViewerReady, 1);
  return pSection;
}

tBsSection* DisplayTest::ConnectedWithViewer() {
  SetDisplayFlags(0x10);
  LoadSettings();
  tBsSection* pSection = SectionWithViewer();
  if (pSection == nullptr) return nullptr;
  BsInitializeClient();
  return AtomicLoad(BsData) != NULL ? pSection : nullptr;
}

bool WalkRecords(const tBsSection* pSection, LONG from, LONG to, std::vector<std::string>* pTexts) {
  LONG at = from;
  // A bad length could step over `to` and circle the ring; the guard ends such a walk, and the
  // last comparison then gives false.
  for (int guard = 0; at != to && guard < BS_RING_SIZE; ++guard) {
    BYTE length = AtomicLoad(pSection->Ring[at]);
    if (length == 0) return false;
    std::string text;
    for (LONG i = 1; i <= length; ++i) text += (char)AtomicLoad(pSection->Ring[(at + i) % BS_RING_SIZE]);
    pTexts->push_back(text);
    // With a ring of 10000, a 20 byte record at 9990 leads on to index 11.
    at = (at + length + 1) % BS_RING_SIZE;
  }
  return at == to;
}

void WriteRecord(tBsSection* pSection, LONG at, const std::string& text) {
  // The text goes in before the length byte, so a reader that sees a length finds the text
  // complete.
  for (size_t i = 0; i < text.size(); ++i) AtomicStore(pSection->Ring[(at + 1 + (LONG)i) % BS_RING_SIZE], text[i]);
  AtomicStore(pSection->Ring[at], (BYTE)text.size());
}

std::string ViewerPath() { return KESTREL_VIEWER_PATH; }

std::string ProgramFolder() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  std::string text(path, n > 0 ? (size_t)n : 0);
  return text.substr(0, text.rfind('/'));
}

}  // namespace diagtest
