// The picture of a run (`kstrsim --html OUT.html FILE`): one self-contained HTML
// page that draws the run's story as a sequence diagram. Lanes: the scenario's
// world, one per thread that ran module code, the host, one per client and the
// system's input. Each timeline entry is an arrow with its decoded label, each
// expectation is marked where it was checked, and trace lines can be shown.
#pragma once
#include <string>
#include <vector>

#include "ScenarioRun.h"

namespace kstrsim {

struct StoryLane {
  std::string key;    // as StoryEntry::from/to name it
  std::string title;  // "keyboard thread K1 <0006>", "C1", "system input"
  std::string kind;   // "world", "thread", "host", "client", "system"
};

// The lanes of the run's picture, in the order they are drawn.
std::vector<StoryLane> StoryLanes(const ScenarioRun& run);
// The page. Everything in it is the page's own: nothing is fetched from anywhere,
// and every text of the run is escaped.
std::string StoryPage(const ScenarioRun& run, const std::string& verdict);
// Writes the page to `path`; false with *what when it cannot.
bool WriteStoryPage(const ScenarioRun& run, const std::string& verdict, const std::string& path, std::string* what);

}  // namespace kstrsim
