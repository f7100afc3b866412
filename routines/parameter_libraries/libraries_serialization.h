// The random-number state of a libraries object as a block of 158 signed
// 32-bit little-endian words: seed, the two table indices, the initialised
// flag, the 55-word table, the two auxiliary words and the 97-word
// auxiliary table.
#pragma once

#include "objects/libraries.h"
#include "runtime/file_handle.h"

namespace kvl {

inline constexpr int kSerializedRandomWords = 158;

// Each returns 1 when all eight pieces were written (read), else 0 with
// status 1 after the file layer's report; pieces read before a short read
// keep their new values.
int serialize_libraries(FileHandle *fh, const libraries &libs, int &status);
int unserialize_libraries(FileHandle *fh, libraries &libs, int &status);

}  // namespace kvl
