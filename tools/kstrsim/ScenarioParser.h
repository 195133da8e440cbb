// Reads scenario text against a verb table. Nothing runs here: a step comes out
// only when every argument is understood and every name is declared above it.
#pragma once
#include <string>
#include <vector>

#include "Scenario.h"
#include "Verb.h"

namespace kstrsim {

// The longest line the parser takes; a longer one is malformed.
constexpr size_t kLongestScenarioLine = 4096;

// One line. Returns true with *step filled (step->verb NULL for a blank or comment
// line; a heading "## Title" also fills step->chapter), or false with *error (its
// line set to lineNumber).
bool ParseLine(const std::vector<VerbSpec>& verbs, ParseState& state, const std::string& line, int lineNumber,
               Step* step, ParseError* error);

// An action changes the world (everything but `expect ...` and `settle`): it may
// take `nowait`, and it is what an expectation's window starts after.
bool IsAction(const VerbSpec& verb);

// A whole file; stops at the first malformed line. A heading opens a chapter at the
// step below it, so a heading without a step before the next heading or the end of
// the file is malformed.
bool ParseScenario(const std::vector<VerbSpec>& verbs, const std::string& file, const std::string& text,
                   Scenario* scenario, ParseError* error);

}  // namespace kstrsim
