// Option words of commands: a blank-separated value checked against the
// command's allowed words and the number of words the option accepts.
#pragma once

#include <string>
#include <string_view>

namespace kvl {

// A parsed option value.
struct optvar {
  bool single = false;    // exactly one word may be chosen
  int index = 0;          // 1-based position of the chosen word in possibles; 0 when none
  std::string possibles;  // allowed words, blank-separated, upper case
  std::string chosen;     // the value, upper case (every allowed word after "ALL")
};

// Multiplicity text of the two flags: "one", "none or one", "one or more"
// or "none, one or more".
std::string_view optvar_multiplicity(bool several, bool none);

// Parses the value against the allowed words (case-insensitive; "ALL"
// chooses every allowed word). Returns the error flag: 0, or 1 after a
// numbered message (661 no allowed words, 662 wrong or too many words,
// 663 missing value).
int read_optvar(std::string_view allowed, std::string_view value, optvar &var, std::string_view option_name,
                bool several, bool none);
// True when the word, one of the allowed words, was chosen.
bool optvar_test(const optvar &var, std::string_view word);
// The index of the chosen word of a single-valued option.
int optvar_index(const optvar &var);

}  // namespace kvl
