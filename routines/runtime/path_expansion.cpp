#include "runtime/path_expansion.h"

#include "runtime/text.h"

namespace kvl {

std::string file_expand(std::string_view path) { return std::string(rtrim(path)); }

}  // namespace kvl
