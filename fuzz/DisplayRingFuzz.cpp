// The display ring as the viewer reads it: any process of the session can write the
// section, so its indices and bytes are whatever the input says, and the module's
// writers and the viewer's reader take turns on it.
// Input: NextFull and NextEmpty (4 bytes each, little-endian), bOverflow (1 byte),
// then operations, each a byte and its operands:
//   0 the viewer drains the ring
//   1 a writer displays a line: a length byte n, then n text bytes
//   2 another process writes ring bytes: a 2-byte index, a count n, then n bytes
//   3 another process sets an index: a byte (bit 0: NextEmpty, else NextFull) and 4 bytes
// Whenever no other process wrote since a drain, the next drain shows exactly the
// lines the writers kept, in order, as single lines of at most 255 characters.
#include <cstring>
#include <string>
#include <vector>

#include "BugShowReader.h"
#include "DebugDisplay.h"
#include "FuzzCheck.h"

namespace {

struct Shown {
  std::vector<std::string> lines;
  std::vector<std::string> reports;
};

void Collect(void* pContext, bool bReport, const std::string& text) {
  Shown* pShown = static_cast<Shown*>(pContext);
  (bReport ? pShown->reports : pShown->lines).push_back(text);
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Byte(uint8_t* value) {
    if (at_ >= size_) return false;
    *value = data_[at_++];
    return true;
  }
  bool Long(LONG* value) {
    if (size_ - at_ < 4) return false;
    uint32_t raw = (uint32_t)data_[at_] | (uint32_t)data_[at_ + 1] << 8 | (uint32_t)data_[at_ + 2] << 16 |
                   (uint32_t)data_[at_ + 3] << 24;
    at_ += 4;
    *value = (LONG)raw;
    return true;
  }
  bool Bytes(size_t count, const uint8_t** start) {
    if (size_ - at_ < count) return false;
    *start = data_ + at_;
    at_ += count;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// What a line becomes in the viewer: at most 255 bytes, the line end gone, control
// bytes as dots.
std::string AsShown(const std::string& line) {
  std::string text = line.substr(0, BS_RECORD_TEXT_MAX);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (char& c : text)
    if ((unsigned char)c < 0x20 || (unsigned char)c == 0x7F) c = '.';
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A heap copy of the section, so that a read or write past it is caught.
  auto* pSection = new tBsSection;
  memset(pSection, 0, sizeof(*pSection));
  Input input(data, size);
  uint8_t overflow = 0;
  if (!input.Long(&pSection->NextFull) || !input.Long(&pSection->NextEmpty) || !input.Byte(&overflow)) {
    delete pSection;
    return 0;
  }
  pSection->bOverflow = overflow & 1;
  AtomicStore(BsData, pSection);

  Shown shown;
  tBugShowReader reader;
  BugShowReaderInit(&reader, pSection, Collect, &shown);
  bool othersWrote = true;  // the input's start counts as a foreign write
  std::vector<std::string> kept;
  uint8_t op = 0;
  while (input.Byte(&op)) {
    switch (op % 4) {
      case 0: {
        shown.lines.clear();
        shown.reports.clear();
        bool dropped = AtomicLoad(pSection->bOverflow) != 0;
        int taken = BugShowReaderDrain(&reader);
        KESTREL_FUZZ_CHECK(taken >= 0 && (size_t)taken == shown.lines.size());
        for (const std::string& line : shown.lines) {
          KESTREL_FUZZ_CHECK(line.size() <= BS_RECORD_TEXT_MAX);
          for (char c : line) KESTREL_FUZZ_CHECK((unsigned char)c >= 0x20 && (unsigned char)c != 0x7F);
        }
        if (!othersWrote) {
          KESTREL_FUZZ_CHECK(shown.lines == kept);
          KESTREL_FUZZ_CHECK(shown.reports.size() == (dropped ? 1u : 0u));
        }
        kept.clear();
        // What the drain left is the ring's own state again.
        othersWrote = !BsRingIndexValid(AtomicLoad(pSection->NextFull)) ||
                      !BsRingIndexValid(AtomicLoad(pSection->NextEmpty)) ||
                      AtomicLoad(pSection->NextFull) != AtomicLoad(pSection->NextEmpty);
        break;
      }
      case 1: {
        uint8_t length = 0;
        const uint8_t* text = nullptr;
        if (!input.Byte(&length) || !input.Bytes(length, &text)) break;
        std::string line(reinterpret_cast<const char*>(text), length);
        line = line.substr(0, line.find('\0'));
        LONG before = AtomicLoad(pSection->NextEmpty);
        BsDisplay(line.c_str());
        if (AtomicLoad(pSection->NextEmpty) != before) kept.push_back(AsShown(line));
        break;
      }
      case 2: {
        uint8_t low = 0, high = 0, count = 0;
        const uint8_t* bytes = nullptr;
        if (!input.Byte(&low) || !input.Byte(&high) || !input.Byte(&count) || !input.Bytes(count, &bytes)) break;
        LONG at = (LONG)(low | high << 8) % BS_RING_SIZE;
        for (size_t i = 0; i < count; ++i) pSection->Ring[(at + i) % BS_RING_SIZE] = bytes[i];
        othersWrote = true;
        break;
      }
      case 3: {
        uint8_t which = 0;
        LONG value = 0;
        if (!input.Byte(&which) || !input.Long(&value)) break;
        AtomicStore(which & 1 ? pSection->NextEmpty : pSection->NextFull, value);
        othersWrote = true;
        break;
      }
    }
  }
  AtomicStore(BsData, (tBsSection*)NULL);
  delete pSection;
  return 0;
}
