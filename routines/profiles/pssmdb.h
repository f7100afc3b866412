// Databases of position-specific score matrices: built from the profiles of
// a profile list file into a text file, read back into a pssmdbobj; and the
// integer residue-residue matrix that profile comparisons share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "objects/libraries.h"
#include "objects/profile.h"
#include "runtime/file_handle.h"

namespace kvl {

// Longest record name (the profile file name as listed).
inline constexpr size_t kPssmNameWidth = 600;

// Nearest integer, halves away from zero, clamped to 32 bits.
int32_t nearest_int(double x);

// Reads a residue-residue matrix file for 21 residue types into 21 x 21
// integer scores by residue column (the first index fastest, as rr_scores
// reads them): a distance matrix becomes m - x (m its largest entry), then
// every entry is rounded. Returns the status.
int read_rr_scores(std::string_view path, const libraries &libs, std::vector<int32_t> &scores);

// Builds the PSSM of every profile named in the list file and writes them
// as a text database. Returns the status.
int make_pssmdb(const libraries &libs, std::string_view list_file, std::string_view profile_format,
                std::string_view rr_file, float matrix_offset, float lambda, std::string_view outfile,
                std::string_view weights_type);

// Reads a database file of the format "TEXT" (any other word is refused).
int read_pssmdb(pssmdbobj &db, std::string_view path, std::string_view format);
// Reads the text format from an open handle, replacing the records.
int read_pssmdb_text(FileHandle *fh, pssmdbobj &db);

// 0 when record r of the database is named as list entry r for every r,
// else 1 after a ValueError under `routine` naming the first difference.
int check_pssmdb_names(const pssmdbobj &db, const std::vector<std::string> &names, std::string_view routine);

}  // namespace kvl
