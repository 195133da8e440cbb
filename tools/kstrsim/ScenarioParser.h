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
// line), or false with *error (its line set to lineNumber).
bool ParseLine(const std::vector<VerbSpec>& verbs, ParseState& state, const std::string& line, int lineNumber,
               Step* step, ParseError* error);

// A whole file; stops at the first malformed line.
bool ParseScenario(const std::vector<VerbSpec>& verbs, const std::string& file, const std::string& text,
                   Scenario* scenario, ParseError* error);

}  // namespace kstrsim
