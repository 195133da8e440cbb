// The display tests: the section of the display opened by the test itself, so that
// it can set the ring up and read what the module wrote.
#pragma once
#include <cctype>
#include <string>
#include <vector>

#include "DebugDisplay.h"
#include "DiagFixture.h"

namespace diagtest {

class DisplayTest : public DiagTest {
 protected:
  void TearDown() override;
  // The section of that name, created or opened (cleared when created).
  tBsSection* OpenSection(const char* name = BS_SECTION_NAME);
  // A section held open by the test with a viewer marked as running: no line of
  // the module starts one.
  tBsSection* SectionWithViewer();
  // That section with this process connected to it as a client ("BsOrka" = 0x10).
  tBsSection* ConnectedWithViewer();

 private:
  std::vector<std::pair<HANDLE, tBsSection*>> opened_;
};

// The records from index `from` up to `to`, in order; false when one does not end
// exactly there.
bool WalkRecords(const tBsSection* pSection, LONG from, LONG to, std::vector<std::string>* pTexts);
void WriteRecord(tBsSection* pSection, LONG at, const std::string& text);
std::string ViewerPath();

// A test name made of a case's label: letters and digits, the rest as '_'.
template <class Info>
std::string CaseName(const Info& info) {
  std::string name;
  for (const char* p = info.param.label; *p; ++p) name += isalnum((unsigned char)*p) ? *p : '_';
  return name;
}
std::string ProgramFolder();

}  // namespace diagtest
