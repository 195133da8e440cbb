#include "ScenarioLexer.h"

namespace kstrsim {

namespace {

constexpr char kControlCharacter[] = "a control character has no place in a scenario";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

enum class Quoted { Closed, NotClosed, ControlCharacter };

// Reads a quoted string starting at line[*at] == '"'; *at ends after the closing
// quote, or at the control character found inside. Quoted text reaches the timeline
// and terminals as it is, so it takes no control characters either.
Quoted ReadQuoted(const std::string& line, size_t* at, std::string* out) {
  for (size_t i = *at + 1; i < line.size(); ++i) {
    char c = line[i];
    if (IsControl((unsigned char)c)) {
      *at = i;
      return Quoted::ControlCharacter;
    }
    if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
      *out += line[++i];
    } else if (c == '"') {
      *at = i + 1;
      return Quoted::Closed;
    } else {
      *out += c;
    }
  }
  return Quoted::NotClosed;
}

}  // namespace

bool LexLine(const std::string& line, std::vector<Token>* tokens, int* column, std::string* what) {
  tokens->clear();
  size_t i = 0;
  while (i < line.size()) {
    unsigned char c = (unsigned char)line[i];
    if (IsBlank((char)c)) {
      ++i;
      continue;
    }
    if (c == '#') break;
    if (IsControl(c)) {
      *column = (int)i + 1;
      *what = kControlCharacter;
      return false;
    }
    Token token;
    token.column = (int)i + 1;
    std::string word;
    while (i < line.size() && !IsBlank(line[i]) && line[i] != '#') {
      unsigned char d = (unsigned char)line[i];
      if (IsControl(d)) {
        *column = (int)i + 1;
        *what = kControlCharacter;
        return false;
      }
      if (d == '=' && token.key.empty() && !word.empty()) {
        token.key = word;
        word.clear();
        ++i;
        token.valueColumn = (int)i + 1;
        continue;
      }
      if (d == '"' && word.empty()) {
        size_t start = i;
        Quoted quoted = ReadQuoted(line, &i, &word);
        if (quoted == Quoted::ControlCharacter) {
          *column = (int)i + 1;
          *what = kControlCharacter;
          return false;
        }
        if (quoted == Quoted::NotClosed) {
          *column = (int)start + 1;
          *what = "the quote is not closed";
          return false;
        }
        token.quoted = true;
        if (i < line.size() && !IsBlank(line[i]) && line[i] != '#') {
          *column = (int)i + 1;
          *what = "a quoted string ends a word";
          return false;
        }
        break;
      }
      word += (char)d;
      ++i;
    }
    if (token.valueColumn == 0) token.valueColumn = token.column;
    token.text = word;
    tokens->push_back(token);
  }
  return true;
}

}  // namespace kstrsim
