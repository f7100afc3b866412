// Lengths of UTF-8 names, as messages and column layouts count them.
#pragma once

#include <string>
#include <string_view>

namespace kvl {

// The characters of a UTF-8 text; its bytes when it is not valid UTF-8.
size_t utf8_length(std::string_view text);
// A name's length for a message: "3 characters", "2 characters (4 bytes)"
// for a name of multibyte characters, "5 bytes" when not valid UTF-8.
std::string length_words(std::string_view name);
// The first `n` bytes of a text, or fewer so that no UTF-8 character is cut.
std::string_view utf8_prefix(std::string_view text, size_t n);

}  // namespace kvl
