// Blank-separated tokens of a line held by the caller, read at a 0-based
// position that each read moves to the next token (-1 when none is left).
// Only the blank separates tokens. Lines in GStrings are read through
// gstring_view().
#pragma once

#include <string>
#include <string_view>

#include "runtime/text.h"

namespace kvl {

// Moves start past blanks; end is the first blank or the line end after it.
// A negative start gives end = start.
void dstr_token_span(std::string_view line, int &start, int &end);
// Position of the first non-blank at or after start, or -1.
int dstr_skip_blanks(std::string_view line, int start);
// The token at start (start and end as dstr_token_span); empty when none.
std::string dstr_token_dup(std::string_view line, int &start, int &end);

// The readers below move the position to the next token (-1 at the end of
// the line), also after an error. Those with a status return 0, or 1 after
// reporting the failed token under "dstr_token".

// The next token cut to the width; empty when there is none. Never an error.
void dstr_next_word(std::string_view line, std::string &field, int &pos, size_t width = kNoWidth);
// The next token cut to the width; the field is left as it was when there is none.
int dstr_next_string(std::string_view line, std::string &field, int &pos, size_t width = kNoWidth);
// The whole next token as a base-10 32-bit integer.
int dstr_next_int(std::string_view line, int &pos, int &value);
// The whole next token as a decimal real, rounded to single precision.
int dstr_next_float(std::string_view line, int &pos, float &value);

// Reports that `what` could not be read at the caller's position in the
// line (type error); returns the error flag 1.
int dstr_token(std::string_view what, std::string_view line, int position);

}  // namespace kvl
