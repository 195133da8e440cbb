// What a trace check prints: the captured lines nearest to the text it looked for.
#include <algorithm>
#include <numeric>

#include "TestSupport.h"

namespace testsupport {

namespace {

// The longest run of characters that a and b share.
size_t SharedRun(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1, 0);
  size_t best = 0;
  for (char ca : a) {
    size_t diagonal = 0;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = ca == b[j - 1] ? diagonal + 1 : 0;
      best = std::max(best, row[j]);
      diagonal = above;
    }
  }
  return best;
}

// A line as a test prints it: one line, its ending shown.
std::string Shown(const std::string& line) {
  std::string shown;
  for (char c : line) {
    if (c == '\n')
      shown += "\\n";
    else
      shown += c;
  }
  return shown;
}

}  // namespace

std::vector<size_t> NearestLines(const std::vector<std::string>& lines, const std::string& text, size_t most) {
  std::vector<size_t> scores(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) scores[i] = SharedRun(lines[i], text);
  std::vector<size_t> order(lines.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return scores[a] > scores[b]; });
  order.resize(std::min(most, order.size()));
  std::sort(order.begin(), order.end());
  return order;
}

::testing::AssertionResult LinesContain(const std::vector<std::string>& lines, const std::string& text, bool wanted) {
  auto found = std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(text) != std::string::npos; });
  bool present = found != lines.end();
  ::testing::AssertionResult result = present == wanted ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
  if (present) {
    result << "line " << (found - lines.begin()) << " of the trace holds \"" << Shown(text) << "\": " << Shown(*found);
    return result;
  }
  result << "no line of the trace holds \"" << Shown(text) << "\"";
  if (lines.empty()) {
    result << "; no line came";
    return result;
  }
  result << "; the nearest of the " << lines.size() << " lines that came:";
  for (size_t i : NearestLines(lines, text)) result << "\n  [" << i << "] " << Shown(lines[i]);
  return result;
}

}  // namespace testsupport
