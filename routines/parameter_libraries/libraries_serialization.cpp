/*
 * Writes and reads the random-number state of a libraries object as a fixed sequence of integer
 * blocks. Both directions walk the same list of views into the object, so the order of writing and
 * reading cannot drift apart.
 */
#include "parameter_libraries/libraries_serialization.h"

#include <span>

#include "runtime/binary_blocks.h"

namespace kvl {

namespace {

// The eight pieces in file order.
template <class Libs, class Word>
auto pieces(Libs &libs) {
  // The order is the file layout: moving an entry makes existing files load into the wrong fields.
  // The sizes add up to 4 + 55 + 2 + 97 = 158 words.
  return std::array<std::span<Word>, 8>{
      std::span<Word>(&libs.rand.seed, 1),   std::span<Word>(&libs.rand.index1, 1),
      std::span<Word>(&libs.rand.index2, 1), std::span<Word>(&libs.rand.initialised, 1),
      std::span<Word>(libs.rand.table),      std::span<Word>(&libs.aux.word[0], 1),
      std::span<Word>(&libs.aux.word[1], 1), std::span<Word>(libs.aux.table)};
}

}  // namespace

int serialize_libraries(FileHandle *fh, const libraries &libs, int &status) {
  status = 0;
  for (std::span<const int32_t> piece : pieces<const libraries, const int32_t>(libs))
    if (write_int_block(fh, piece, status) != 1) {
      status = 1;
      return 0;
    }
  return 1;
}

int unserialize_libraries(FileHandle *fh, libraries &libs, int &status) {
  status = 0;
  for (std::span<int32_t> piece : pieces<libraries, int32_t>(libs))
    if (read_int_block(fh, piece, status) != 1) {
      // Earlier pieces have already been overwritten, so after a failure the state is a mixture
      // and should not be used.
      status = 1;
      return 0;
    }
  return 1;
}

}  // namespace kvl
