#include "ScenarioParser.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "ScenarioLexer.h"
#include "ScenarioNames.h"

namespace kstrsim {

namespace {

constexpr size_t kMaxBytes = 256;
// The word that lets any action start without waiting for a quiet world.
constexpr char kNoWait[] = "nowait";

struct NewKind {
  const char* word;
  NameKind kind;
};

// The words that may follow "new:" in an argument list, each with the kind that the declared name
// then gets.
constexpr NewKind kNewKinds[] = {
    {"receiver", NameKind::Receiver},        {"paired", NameKind::PairedKeyboard},
    {"keyboard", NameKind::UsbKeyboard},     {"ps2-keyboard", NameKind::Ps2Keyboard},
    {"ps2-receiver", NameKind::Ps2Receiver}, {"ps2-paired", NameKind::Ps2PairedKeyboard},
    {"host-device", NameKind::HostDevice},   {"client", NameKind::Client},
};

bool NewKindOf(const std::string& word, NameKind* kind) {
  for (const NewKind& k : kNewKinds)
    if (word == k.word) {
      *kind = k.kind;
      return true;
    }
  return false;
}

// Takes decimal or 0x hex with an optional sign, and sets *value only on success. A leading zero
// does not mean octal: "010" is 10, and "-0x10" is -16.
bool ParseInteger(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  const char* p = text.c_str();
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  if (*p == 0) return false;
  // strtoull would itself skip blanks, accept a sign and stop at the first bad character, so every
  // character is checked beforehand.
  for (const char* q = p; *q; ++q)
    if (base == 16 ? !std::isxdigit((unsigned char)*q) : !std::isdigit((unsigned char)*q)) return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would be
  // mistaken for a new one.
  errno = 0;
  unsigned long long magnitude = std::strtoull(p, nullptr, base);
  // Magnitudes are limited to 48 bits, so the conversion to int64_t and the negation below cannot
  // overflow.
  if (errno == ERANGE || magnitude > 0xFFFFFFFFFFFFull) return false;
  *value = negative ? -(int64_t)magnitude : (int64_t)magnitude;
  return true;
}

// "MIN..MAX"; false when the text is not a range.
bool ParseRange(const std::string& text, int64_t* low, int64_t* high) {
  // Without ".." both outputs keep their values; callers set their defaults first and rely on
  // that.
  size_t dots = text.find("..");
  if (dots == std::string::npos) return false;
  return ParseInteger(text.substr(0, dots), low) && ParseInteger(text.substr(dots + 2), high);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = (char)std::tolower((unsigned char)c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Hex bytes of one word: "E9", "0xE9", "03,E9,00" or "03E900".
bool ParseByteWord(const std::string& word, std::vector<uint8_t>* out) {
  std::string digits;
  std::stringstream parts(word);
  std::string part;
  while (std::getline(parts, part, ',')) {
    // The prefix goes only when something follows it. A bare "0x" stays and fails later, as x is
    // no hex digit.
    if (part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) part.erase(0, 2);
    // Each part needs whole bytes, so "3E9" is refused, and so is the empty part in "03,,E9".
    if (part.empty() || part.size() % 2 != 0) return false;
    digits += part;
  }
  if (digits.empty()) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    int high = HexDigit(digits[i]), low = HexDigit(digits[i + 1]);
    if (high < 0 || low < 0) return false;
    // For "E9" this is 14 * 16 + 9 = 233. Bytes pushed before a bad digit stay in *out; the caller
    // drops the whole argument then.
    out->push_back((uint8_t)(high * 16 + low));
  }
  return true;
}

// Words the expected argument for "missing argument" messages, with the key in front where there
// is one: the schema times=int:1..9 gives "times=a number in 1..9".
std::string Describe(const ArgSpec& schema) {
  std::string what;
  if (schema.kind == "new")
    what = "a new " + schema.param + " name";
  else if (schema.kind == "device")
    what = "a device name";
  else if (schema.kind == "client")
    what = "a client name";
  else if (schema.kind == "int")
    what = schema.param.empty() ? "a number" : "a number in " + schema.param;
  else if (schema.kind == "bytes")
    what = "hex bytes";
  else if (schema.kind == "text")
    what = "a text";
  else if (schema.kind == "name")
    what = "a " + schema.param + " name or number";
  else if (schema.kind == "list")
    what = "a list of " + schema.param + " names";
  else if (schema.kind == "word")
    what = "one of " + schema.param;
  else
    what = schema.param;
  return schema.key.empty() ? what : schema.key + "=" + what;
}

class LineParser {
 public:
  LineParser(const std::vector<VerbSpec>& verbs, ParseState& state, Step* step, ParseError* error)
      : verbs_(verbs), state_(state), step_(step), error_(error) {}

  bool Parse(const std::string& line, int lineNumber);

 private:
  bool Fail(int column, const std::string& what) {
    error_->column = column;
    error_->what = what;
    return false;
  }
  const VerbSpec* MatchVerb(size_t* used);
  bool ReadHeading(const std::string& line);
  bool Convert(const ArgSpec& schema, const Token& token, Arg* arg);
  bool ConvertBytes(const ArgSpec& schema, const std::vector<const Token*>& words, Arg* arg);
  bool CheckName(const ArgSpec& schema, const Token& token, Arg* arg);

  const std::vector<VerbSpec>& verbs_;
  ParseState& state_;
  Step* step_;
  ParseError* error_;
  std::vector<Token> tokens_;
  int endColumn_ = 1;
  bool again_ = false;  // the line reuses declared names (flag `again`)
};

// A comment line "## Title" is a chapter heading; other comments say nothing.
bool LineParser::ReadHeading(const std::string& line) {
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos || line.compare(start, 3, "## ") != 0) return true;
  size_t first = line.find_first_not_of(" \t", start + 3);
  if (first == std::string::npos) return Fail((int)start + 1, "a heading without a title");
  step_->chapter = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
  return true;
}

const VerbSpec* LineParser::MatchVerb(size_t* used) {
  if (tokens_.size() >= 3 && tokens_[1].key.empty() && tokens_[2].key.empty() && !tokens_[1].quoted &&
      !tokens_[2].quoted) {
    std::string three = tokens_[0].text + " " + tokens_[1].text + " " + tokens_[2].text;
    for (const VerbSpec& verb : verbs_)
      if (three == verb.name) {
        *used = 3;
        return &verb;
      }
  }
  if (tokens_.size() >= 2 && tokens_[0].key.empty() && tokens_[1].key.empty() && !tokens_[1].quoted) {
    std::string two = tokens_[0].text + " " + tokens_[1].text;
    for (const VerbSpec& verb : verbs_)
      if (two == verb.name) {
        *used = 2;
        return &verb;
      }
  }
  for (const VerbSpec& verb : verbs_)
    if (tokens_[0].text == verb.name) {
      *used = 1;
      return &verb;
    }
  return nullptr;
}

bool LineParser::CheckName(const ArgSpec& schema, const Token& token, Arg* arg) {
  const std::string& name = token.text;
  if (schema.kind == "new") {
    bool shaped = !name.empty() && std::isalpha((unsigned char)name[0]) && name.size() <= 32;
    for (char c : name) shaped = shaped && (std::isalnum((unsigned char)c) || c == '_' || c == '-');
    if (!shaped)
      return Fail(token.valueColumn, "\"" + name + "\" is not a name (a letter, then letters, digits, - or _)");
    NameKind kind;
    if (!NewKindOf(schema.param, &kind)) return Fail(token.valueColumn, "unknown name kind " + schema.param);
    if (auto it = state_.names.find(name); it != state_.names.end()) {
      // `again` gives a name to a replacement of the same kind.
      if (!again_) return Fail(token.valueColumn, "the name " + name + " is already declared (`again` reuses it)");
      if (it->second != kind)
        return Fail(token.valueColumn, name + " is a " + NameKindText(it->second) + ": its replacement must be one too");
    }
    // Declared only once the whole line holds (see Parse).
    (void)arg;
    return true;
  }
  auto it = state_.names.find(name);
  if (it == state_.names.end())
    return Fail(token.valueColumn, "unknown name \"" + name + "\" (declare it on a line above)");
  bool wantClient = schema.kind == "client";
  if (wantClient != (it->second == NameKind::Client))
    return Fail(token.valueColumn,
                name + " is a " + NameKindText(it->second) + ", not a " + (wantClient ? "client" : "device"));
  return true;
}

// Collects the bytes of all given words into one argument, then checks the total, so 03 E9 and
// 03E9 count as two bytes alike. The list of words must not be empty.
bool LineParser::ConvertBytes(const ArgSpec& schema, const std::vector<const Token*>& words, Arg* arg) {
  for (const Token* word : words) {
    // A quoted value may keep blanks between its bytes: data="03 E9 00".
    std::stringstream parts(word->text);
    std::string part;
    bool any = false;
    while (parts >> part) {
      any = true;
      if (!ParseByteWord(part, &arg->bytes))
        return Fail(word->valueColumn, "\"" + word->text + "\" is not hex bytes (like 03 E9 00)");
    }
    if (!any) return Fail(word->valueColumn, "no hex bytes given");
  }
  int64_t low = 1, high = (int64_t)kMaxBytes;
  // The schema's size is either a range such as 1..8 or one exact number: with "8", ParseRange
  // fails and low and high both become 8. Without a size the limits are 1 and kMaxBytes.
  if (!schema.param.empty() && !ParseRange(schema.param, &low, &high)) {
    int64_t exact;
    if (ParseInteger(schema.param, &exact)) low = high = exact;
  }
  int64_t n = (int64_t)arg->bytes.size();
  if (n < low || n > high) {
    std::string want = low == high ? std::to_string(low) : std::to_string(low) + " to " + std::to_string(high);
    return Fail(words.front()->valueColumn, std::to_string(n) + " bytes where " + want + " belong");
  }
  return true;
}

// Fills the argument from one token according to the schema's kind. Bytes never come here, since
// they may span several tokens and Parse sends them to ConvertBytes. Flags are also handled in
// Parse.
bool LineParser::Convert(const ArgSpec& schema, const Token& token, Arg* arg) {
  arg->key = schema.key;
  arg->text = token.text;
  arg->column = token.valueColumn;
  const std::string& text = token.text;
  // Only a text may be empty, as in key="".
  if (text.empty() && schema.kind != "text") return Fail(token.valueColumn, "no value after " + schema.key + "=");
  if (schema.kind == "new" || schema.kind == "device" || schema.kind == "client") return CheckName(schema, token, arg);
  if (schema.kind == "text") return true;
  if (schema.kind == "int") {
    // Without a range in the schema a number must fit 32 unsigned bits; a negative one needs a
    // schema whose range allows it.
    int64_t low = 0, high = 0xFFFFFFFFll;
    if (!schema.param.empty()) ParseRange(schema.param, &low, &high);
    if (token.quoted || !ParseInteger(text, &arg->number))
      return Fail(token.valueColumn, "\"" + text + "\" is not a number (decimal or 0x hex)");
    if (arg->number < low || arg->number > high)
      return Fail(token.valueColumn,
                  text + " is out of range (" + std::to_string(low) + ".." + std::to_string(high) + ")");
    return true;
  }
  if (schema.kind == "name" || schema.kind == "list") {
    const NameTable* table = FindNameTable(schema.param);
    if (table == nullptr) return Fail(token.valueColumn, "unknown table " + schema.param);
    std::stringstream parts(text);
    std::string part;
    while (std::getline(parts, part, ',')) {
      int64_t value;
      // The table is tried first and a number second, so a value without a name can still be
      // written, in decimal or hex.
      if (!LookUpName(*table, part, &value) && !ParseInteger(part, &value))
        return Fail(token.valueColumn,
                    "\"" + part + "\" is no " + schema.param + " name (one of: " + NameList(*table) + "; or a number)");
      if (value < 0 || value > 0xFFFFFFFFll) return Fail(token.valueColumn, part + " is out of range (0..0xFFFFFFFF)");
      // After a list this holds the last value; the full list is in numbers, in the same order as
      // words.
      arg->number = value;
      arg->words.push_back(part);
      arg->numbers.push_back(value);
      if (schema.kind == "name") break;
    }
    // The loop stops after the first part of a single name, so a comma in the text is what shows
    // that more was written.
    if (arg->words.empty() || (schema.kind == "name" && text.find(',') != std::string::npos))
      return Fail(token.valueColumn, "\"" + text + "\" is not one " + schema.param + " name");
    return true;
  }
  if (schema.kind == "word") {
    std::stringstream choices(schema.param);
    std::string choice;
    // The value of a choice is its place in the schema, counted from 0: with yes|no|late, "late"
    // gives 2. Reordering the choices therefore changes the numbers that the verbs receive.
    for (int64_t index = 0; std::getline(choices, choice, '|'); ++index)
      if (choice == text) {
        arg->number = index;
        return true;
      }
    return Fail(token.valueColumn, "\"" + text + "\" is not one of " + schema.param);
  }
  return Fail(token.valueColumn, "unknown argument kind " + schema.kind);
}

bool LineParser::Parse(const std::string& line, int lineNumber) {
  error_->line = lineNumber;
  *step_ = Step();
  step_->line = lineNumber;
  if (line.size() > kLongestScenarioLine) return Fail((int)kLongestScenarioLine, "the line is too long");
  int column = 0;
  std::string what;
  if (!LexLine(line, &tokens_, &column, &what)) return Fail(column, what);
  if (tokens_.empty()) return ReadHeading(line);
  endColumn_ = (int)line.find_last_not_of(" \t\r") + 2;
  if (size_t hash = line.find('#'); hash != std::string::npos && !tokens_.back().quoted)
    endColumn_ = std::min<int>(endColumn_, (int)line.find_last_not_of(" \t\r", hash == 0 ? 0 : hash - 1) + 2);

  size_t used = 0;
  const VerbSpec* verb = tokens_[0].key.empty() ? MatchVerb(&used) : nullptr;
  if (verb == nullptr) return Fail(tokens_[0].column, "unknown verb \"" + tokens_[0].text + "\" (`help` lists them)");
  std::vector<ArgSpec> specs;
  if (!ParseArgList(verb->args, &specs, &what)) return Fail(tokens_[0].column, "verb table: " + what);

  again_ = false;
  for (const ArgSpec& s : specs)
    for (size_t i = used; i < tokens_.size(); ++i)
      again_ = again_ || (s.kind == "flag" && s.param == "again" && tokens_[i].key.empty() && !tokens_[i].quoted &&
                          tokens_[i].text == "again");
  std::vector<const Token*> positional;
  std::vector<const ArgSpec*> keywordSeen;
  for (size_t i = used; i < tokens_.size(); ++i) {
    const Token& token = tokens_[i];
    if (!token.key.empty()) {
      const ArgSpec* schema = nullptr;
      for (const ArgSpec& s : specs)
        if (s.key == token.key) schema = &s;
      if (schema == nullptr) return Fail(token.column, "\"" + token.key + "\" is no argument of " + verb->name);
      if (step_->Has(token.key.c_str())) return Fail(token.column, token.key + "= is given twice");
      Arg arg;
      if (schema->kind == "bytes") {
        arg.key = schema->key;
        arg.text = token.text;
        arg.column = token.valueColumn;
        if (!ConvertBytes(*schema, {&token}, &arg)) return false;
      } else if (!Convert(*schema, token, &arg)) {
        return false;
      }
      step_->args.push_back(arg);
      continue;
    }
    if (token.text == kNoWait && !token.quoted && IsAction(*verb)) {
      if (step_->noWait) return Fail(token.column, std::string(kNoWait) + " is given twice");
      step_->noWait = true;
      continue;
    }
    // A bare word that names a flag of this verb.
    bool flag = false;
    for (const ArgSpec& s : specs)
      if (s.kind == "flag" && s.param == token.text && !token.quoted) {
        if (step_->Has(s.param.c_str())) return Fail(token.column, s.param + " is given twice");
        Arg arg;
        arg.key = s.param;
        arg.text = token.text;
        arg.column = token.column;
        arg.number = 1;
        step_->args.push_back(arg);
        flag = true;
      }
    if (!flag) positional.push_back(&token);
  }

  size_t next = 0;
  std::vector<Arg> positionalArgs;
  for (const ArgSpec& schema : specs) {
    if (!schema.key.empty() || schema.kind == "flag") continue;
    if (next >= positional.size()) {
      if (schema.optional) continue;
      return Fail(endColumn_, "missing argument: " + Describe(schema));
    }
    Arg arg;
    if (schema.kind == "bytes") {
      std::vector<const Token*> rest(positional.begin() + (long)next, positional.end());
      arg.text = rest.front()->text;
      arg.column = rest.front()->valueColumn;
      if (!ConvertBytes(schema, rest, &arg)) return false;
      next = positional.size();
    } else if (!Convert(schema, *positional[next++], &arg)) {
      return false;
    }
    positionalArgs.push_back(arg);
  }
  if (next < positional.size())
    return Fail(positional[next]->column,
                "\"" + positional[next]->text + "\" is one argument too many for " + verb->name);
  for (const ArgSpec& schema : specs)
    if (!schema.key.empty() && !schema.optional && !step_->Has(schema.key.c_str()))
      return Fail(endColumn_, "missing argument: " + Describe(schema));
  step_->args.insert(step_->args.begin(), positionalArgs.begin(), positionalArgs.end());
  step_->verb = verb;
  step_->source = line.substr(tokens_[0].column - 1, (size_t)std::max(0, endColumn_ - tokens_[0].column));

  if (const Arg* since = step_->Keyword("since"); since != nullptr && state_.marks.count(since->text) == 0)
    return Fail(since->column, "unknown mark \"" + since->text + "\" (a `mark` line above names it)");
  if (verb->check != nullptr) {
    int checkColumn = tokens_[0].column;
    std::string problem = verb->check(state_, *step_, &checkColumn);
    if (!problem.empty()) return Fail(checkColumn, problem);
  }
  // Names become known once the line holds.
  size_t positionalIndex = 0;
  for (const ArgSpec& schema : specs) {
    bool isPositional = schema.key.empty() && schema.kind != "flag";
    const Arg* arg = isPositional ? step_->Positional(positionalIndex++) : step_->Keyword(schema.key.c_str());
    if (schema.kind != "new" || arg == nullptr) continue;
    NewKindOf(schema.param, &state_.names[arg->text]);
  }
  return true;
}

}  // namespace

// Each word has the form key=kind:param, with key and param optional and brackets around an
// optional argument. "[times=int:1..9]" gives key "times", kind "int" and param "1..9". Words are
// split at blanks, so a param can't contain any. A null list means no arguments.
bool ParseArgList(const char* args, std::vector<ArgSpec>* out, std::string* what) {
  out->clear();
  std::stringstream words(args ? args : "");
  std::string word;
  while (words >> word) {
    ArgSpec schema;
    if (word.front() == '[') {
      if (word.back() != ']' || word.size() < 3) {
        *what = "unclosed [ in \"" + word + "\"";
        return false;
      }
      schema.optional = true;
      word = word.substr(1, word.size() - 2);
    }
    size_t eq = word.find('=');
    if (eq != std::string::npos) {
      schema.key = word.substr(0, eq);
      word = word.substr(eq + 1);
    }
    size_t colon = word.find(':');
    schema.kind = word.substr(0, colon);
    if (colon != std::string::npos) schema.param = word.substr(colon + 1);
    static const char* const kKinds[] = {"new",  "device", "client", "int",  "bytes",
                                         "text", "name",   "list",   "word", "flag"};
    bool known = false;
    for (const char* kind : kKinds) known = known || schema.kind == kind;
    if (!known) {
      *what = "unknown argument kind \"" + schema.kind + "\"";
      return false;
    }
    // Checking tables and name kinds here reports a bad list before any argument of the line is
    // converted.
    if ((schema.kind == "name" || schema.kind == "list") && FindNameTable(schema.param) == nullptr) {
      *what = "unknown name table \"" + schema.param + "\"";
      return false;
    }
    NameKind kind;
    if (schema.kind == "new" && !NewKindOf(schema.param, &kind)) {
      *what = "unknown name kind \"" + schema.param + "\"";
      return false;
    }
    // A flag counts as optional even without brackets, since its absence is its other value.
    if (schema.kind == "flag") schema.optional = true;
    out->push_back(schema);
  }
  return true;
}

bool IsAction(const VerbSpec& verb) {
  std::string name = verb.name;
  return name.rfind("expect ", 0) != 0 && name != "settle";
}

// The state must be the same object for all lines of a scenario. A line that fails declares no
// names.
bool ParseLine(const std::vector<VerbSpec>& verbs, ParseState& state, const std::string& line, int lineNumber,
               Step* step, ParseError* error) {
  LineParser parser(verbs, state, step, error);
  return parser.Parse(line, lineNumber);
}

bool ParseScenario(const std::vector<VerbSpec>& verbs, const std::string& file, const std::string& text,
                   Scenario* scenario, ParseError* error) {
  *scenario = Scenario();
  scenario->file = file;
  ParseState state;
  std::stringstream lines(text);
  std::string line;
  Step heading;  // the heading that waits for its first step
  auto headingWithoutStep = [&]() {
    *error = ParseError();
    error->line = heading.line;
    error->column = 1;
    error->what = "the heading \"" + heading.chapter + "\" has no step under it";
    return false;
  };
  for (int number = 1; std::getline(lines, line); ++number) {
    Step step;
    if (!ParseLine(verbs, state, line, number, &step, error)) return false;
    if (step.verb == nullptr && !step.chapter.empty()) {
      if (!heading.chapter.empty()) return headingWithoutStep();
      heading = step;
    }
    if (step.verb == nullptr) continue;
    step.chapter = std::move(heading.chapter);
    heading.chapter.clear();
    scenario->steps.push_back(std::move(step));
  }
  if (!heading.chapter.empty()) return headingWithoutStep();
  scenario->names = state.names;
  scenario->paired = state.paired;
  return true;
}

// Step and names ------------------------------------------------------------------

const Arg* Step::Positional(size_t index) const {
  size_t seen = 0;
  for (const Arg& arg : args)
    if (arg.key.empty() && seen++ == index) return &arg;
  return nullptr;
}

const Arg* Step::Keyword(const char* key) const {
  for (const Arg& arg : args)
    if (!arg.key.empty() && arg.key == key) return &arg;
  return nullptr;
}

// Gives 1 for a flag that is present and 0 for a text or bytes argument, whose number is not set.
// The default applies only when the argument is absent.
int64_t Step::Number(const char* key, int64_t otherwise) const {
  const Arg* arg = Keyword(key);
  return arg ? arg->number : otherwise;
}

const char* NameKindText(NameKind kind) {
  switch (kind) {
    case NameKind::Receiver:
      return "USB receiver";
    case NameKind::PairedKeyboard:
      return "paired keyboard";
    case NameKind::UsbKeyboard:
      return "USB keyboard";
    case NameKind::Ps2Keyboard:
      return "PS/2 keyboard";
    case NameKind::Ps2Receiver:
      return "PS/2 receiver";
    case NameKind::Ps2PairedKeyboard:
      return "PS/2 paired keyboard";
    case NameKind::HostDevice:
      return "host device";
    case NameKind::Client:
      return "client";
  }
  // Reached only by a value outside the enumeration, so the result is never null.
  return "name";
}

bool IsDevice(NameKind kind) { return kind != NameKind::Client; }

}  // namespace kstrsim
