// The hydrogen-bond listing (".hbnds"): every donor-acceptor pair of a model
// within 2.5-3.5 A, with a donor-acceptor-partner angle of 120 degrees or
// more, between residues at least two apart in the sequence.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "objects/coordinates.h"
#include "objects/sequence.h"

namespace kvl {

// Reads the donor and acceptor classes from `class_file` and writes the
// listing. Per residue: its chain id, its topology name (4 characters) and
// the residue numbers are those of cd. Status 0, or 1 when a file cannot be
// opened, read or written.
int write_hbonds(std::string_view class_file, const coordinates &cd, const sequence &seq,
                 std::span<const std::string> chains, std::span<const std::string> resnames, std::string_view output);

}  // namespace kvl
