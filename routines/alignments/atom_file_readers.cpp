/*
 * Gives the two coordinate-reading calls bodies that read nothing: both report NotImplementedError
 * and return 1 with their output arguments untouched.
 */
#include "alignments/atom_file_readers.h"

#include "runtime/log.h"

namespace kvl {

// Placeholders until the coordinate readers are merged.
int read_file_sequence(std::string_view path, alignment &, const io_data &, libraries &, const text<5> (&)[2],
                       const text<1> (&)[2], file_sequence &) {
  // %s needs a terminating null, which a string_view does not promise.
  const std::string p(path);
  report_errorf("read_file_sequence", NotImplementedError, "No coordinate reader for %s", p.c_str());
  return 1;
}

int read_structure_range(FileHandle *, const io_data &, coordinates &, sequence &, const text<5> (&)[2],
                         const text<1> (&)[2], libraries &, std::string &) {
  report_error("read_structure_range", NotImplementedError, "No coordinate reader");
  return 1;
}

}  // namespace kvl
