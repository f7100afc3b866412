// Path markers and transparent compression.
#pragma once

#include <string>
#include <string_view>

namespace kvl {

// The path with its markers expanded.
std::string file_expand(std::string_view path);

}  // namespace kvl
