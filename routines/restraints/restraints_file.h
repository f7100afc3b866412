// The restraints file: the text form of a model's restraint set, shared
// parameter arrays, excluded pairs, symmetry, pseudo atoms and rigid bodies.
#pragma once

#include <string>
#include <string_view>

#include "objects/model.h"
#include "runtime/file_handle.h"

namespace kvl {

inline constexpr std::string_view kRestraintsFileHeader = "KORVANEL5 VERSION: KORVANEL FORMAT";

// One parameter in the file's fixed format ("%9.4f", or "%14.4g" on a wide
// line). A non-zero value too small for four decimals is written in
// exponent form in the same nine columns, so that it reads back non-zero.
std::string restraint_file_value(float v, bool wide);

// Writes the whole file; returns the handle's pending error.
int write_restraints_file(FileHandle *fh, const model &mdl);

// Appends the file's contents to the model and picks the new restraints.
// The pseudo atoms read become atoms of the model as they are read.
int rdcsrs(FileHandle *fh, model &mdl);

int kvl_restraints_write_f(const model &mdl, FileHandle *fh);
int kvl_restraints_read_f(model &mdl, FileHandle *fh);

}  // namespace kvl
