// One verb of the scenario language: its name, the arguments it takes, an optional
// check of its own at parse time, and what it does at run time. The verb table
// (Verbs.cpp) lists them all; adding a verb is one row there and one function.
//
// Argument lists are written as words, in order:
//   kind            a positional argument       key=kind   a keyword argument
//   [ ... ]         optional                    flag:word  a bare word that may appear
// Kinds:
//   new:K           declares a name of kind K (receiver, paired, keyboard, ps2-keyboard,
//                   ps2-receiver, ps2-paired, host-device, client)
//   device          a declared device name      client     a declared client name
//   int:MIN..MAX    a number, decimal or 0x hex (int alone: 0..0xFFFFFFFF)
//   bytes:MIN..MAX  hex bytes "03 e9 00" (as the last positional, it takes the rest;
//                   as a keyword, comma or no separator: data=03,E9,00 or data=03E900)
//   text            a word or a "quoted string"
//   name:T          a name of table T (ScenarioNames) or a number
//   list:T          names of table T separated by commas
//   word:a|b|c      one of these words
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Scenario.h"

namespace kstrsim {

struct ScenarioRun;

// What the parser knows while it reads a file, for the verbs' own checks.
struct ParseState {
  std::map<std::string, NameKind> names;
  std::map<std::string, std::string> paired;
  bool moduleLoaded = false;  // a `load` step came before
  std::set<std::string> marks;  // `mark` names declared so far
};

// At parse time, after the argument list held: "" when the step is sound, else what
// is wrong; *column may point at the argument concerned. It may also record what
// the step declares (names are recorded by the parser itself).
using CheckFn = std::string (*)(ParseState& state, const Step& step, int* column);
// At run time: false when the scenario fails (the function has reported why).
using RunFn = bool (*)(ScenarioRun& run, const Step& step);

struct VerbSpec {
  const char* name;  // one or two words ("plug", "expect event")
  const char* args;  // the argument list, as above
  RunFn run;
  CheckFn check;        // may be nullptr
  const char* summary;  // one line for `help`
};

// The argument list of a verb, parsed once.
struct ArgSpec {
  std::string key;    // "" for positional
  std::string kind;   // "new", "device", "client", "int", "bytes", "text", "name", "list", "word", "flag"
  std::string param;  // K, T, "a|b|c", "MIN..MAX"
  bool optional = false;
};

// false (with *what) when the list itself is malformed: a fault of the table.
bool ParseArgList(const char* args, std::vector<ArgSpec>* out, std::string* what);

// The verbs of the scenario language, in the order `help` shows them.
const std::vector<VerbSpec>& Verbs();

}  // namespace kstrsim
