// Splits one scenario line into words: blanks separate them, `#` outside quotes
// starts a comment, "..." quotes (with \" and \\) keep blanks, and key=value is
// one word whose value may be quoted.
#pragma once
#include <string>
#include <vector>

namespace kstrsim {

struct Token {
  std::string key;   // before '=' ("" when there is none)
  std::string text;  // the value (the whole word when there is no key)
  int column = 0;    // 1-based, of the word's first character
  int valueColumn = 0;
  bool quoted = false;
};

// false with *column and *what for an unterminated quote or a character that has
// no place in a scenario (control characters).
bool LexLine(const std::string& line, std::vector<Token>* tokens, int* column, std::string* what);

}  // namespace kstrsim
