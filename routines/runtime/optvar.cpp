/*
 * Checks an option's value against its allowed words and keeps both, normalized alike, in an
 * optvar for later queries. read_optvar must run first: optvar_test searches the two stored
 * strings, while optvar_index returns the position noted during the parse. A refused value still
 * overwrites the structure, so nothing of its earlier content survives.
 */
#include "runtime/optvar.h"

#include <vector>

#include "runtime/messages.h"
#include "runtime/termination.h"
#include "runtime/text.h"

namespace kvl {

namespace {

// Upper case with every separator byte turned into a blank, so that the
// whole-word tests of optvar_test see the same words as the parser.
std::string normalized(std::string_view text) {
  std::string t(text);
  for (char &c : t)
    if (!is_printable(c)) c = ' ';
  upcase(t);
  return t;
}

}  // namespace

std::string_view optvar_multiplicity(bool several, bool none) {
  if (several) return none ? "none, one or more" : "one or more";
  return none ? "none or one" : "one";
}

int read_optvar(std::string_view allowed, std::string_view value, optvar &var, std::string_view option_name,
                bool several, bool none) {
  var.possibles = normalized(allowed);
  var.chosen = normalized(value);
  var.single = !several;
  var.index = 0;
  const std::string_view multiplicity = optvar_multiplicity(several, none);
  // Both views point into var's own strings, so they hold only until those strings are assigned
  // again.
  const std::string_view possibles = rtrim(var.possibles);
  const std::string_view given = rtrim(var.chosen);
  auto refuse = [&] {
    wrtmsg(662, "read_optvar", MsgValues{.S = {given, option_name, multiplicity, possibles}});
    return 1;
  };

  if (!none && given.empty()) {
    wrtmsg(663, "read_optvar", MsgValues{.S = {option_name, multiplicity, possibles}});
    return 1;
  }
  if (possibles.empty()) {
    wrtmsg(661, "read_optvar", MsgValues{.S = {option_name}});
    return 1;
  }

  const std::vector<std::string> allowed_words = split_words(possibles);
  std::vector<std::string> words = split_words(given);
  // ALL has this meaning only when it stands alone; beside other words it must itself be an
  // allowed word.
  if (words.size() == 1 && words[0] == "ALL") {
    // Every allowed word; a single-valued option accepts that only when
    // there is just one.
    if (var.single && allowed_words.size() > 1) return refuse();
    var.chosen = std::string(possibles);
    if (var.single) var.index = 1;
    return 0;
  }
  if (var.single && words.size() > 1) return refuse();
  for (const auto &word : words) {
    int k = 0;
    for (size_t i = 0; i < allowed_words.size() && k == 0; ++i)
      if (allowed_words[i] == word) k = static_cast<int>(i + 1);
    if (k == 0) return refuse();
    // With allowed words ONE TWO THREE, the value "two" gives 2; where several are accepted, "one
    // three" leaves 3, the last word's position.
    var.index = k;
  }
  return 0;
}

bool optvar_test(const optvar &var, std::string_view word) {
  KVL_ASSERT(indexw(var.possibles, word) != 0);
  return indexw(var.chosen, word) != 0;
}

int optvar_index(const optvar &var) {
  KVL_ASSERT(var.single);
  return var.index;
}

}  // namespace kvl
