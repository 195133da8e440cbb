// The reference under docs/ is what the generator makes of today's tables: a
// change of a name, a code or a layout that is not regenerated fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "Reference.h"
#include "ScenarioNames.h"

using namespace kstrsim;

namespace {

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::filesystem::path kDocs = std::filesystem::path(KESTREL_SOURCE_DIR) / "docs";

}  // namespace

TEST(KstrsimReference, TheCommittedPagesAreTheGeneratedOnes) {
  std::set<std::string> generated;
  for (const ReferencePage& page : ReferencePages()) {
    SCOPED_TRACE(page.file);
    generated.insert(page.file);
    ASSERT_TRUE(std::filesystem::exists(kDocs / page.file)) << "regenerate: build/default/bin/kstrsim --reference docs";
    EXPECT_EQ(ReadText(kDocs / page.file), page.text) << "regenerate: build/default/bin/kstrsim --reference docs";
  }
  // A page that the generator no longer makes would be left behind, out of date.
  for (const auto& entry : std::filesystem::directory_iterator(kDocs)) {
    if (entry.path().extension() != ".md") continue;
    EXPECT_TRUE(generated.count(entry.path().filename().string())) << entry.path() << " is not generated";
  }
}

TEST(KstrsimReference, TheExportsAreTheLibrarysExportList) {
  std::istringstream def(ReadText(std::filesystem::path(KESTREL_SOURCE_DIR) / "module" / "ORKAKSTR.def"));
  std::vector<std::string> listed;
  std::string word;
  bool exports = false;
  while (def >> word) {
    if (exports) listed.push_back(word);
    exports = exports || word == "EXPORTS";
  }
  EXPECT_EQ(listed, ExportNames());
}

TEST(KstrsimReference, TheListingNamesEveryValueOfEveryTable) {
  std::string listing = NameListing();
  size_t count = 0;
  const NameTable* tables = NameTables(&count);
  for (size_t t = 0; t < count; ++t) {
    SCOPED_TRACE(tables[t].kind);
    EXPECT_NE(listing.find(std::string("\n") + tables[t].kind + ":\n"), std::string::npos);
    for (size_t i = 0; i < tables[t].count; ++i)
      EXPECT_NE(listing.find(std::string("  ") + tables[t].rows[i].name + " "), std::string::npos)
          << tables[t].rows[i].name;
  }
}
