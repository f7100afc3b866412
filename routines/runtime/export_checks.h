// Checks shared by the export files.
#pragma once

#include <initializer_list>
#include <string_view>

namespace kvl {

// True when every object argument is given; otherwise a ValueError is
// reported under `routine` and false returned.
bool objects_given(std::initializer_list<const void *> objects, std::string_view routine);

}  // namespace kvl
