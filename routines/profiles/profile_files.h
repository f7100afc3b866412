// Profile files: the fixed-column text format, the HDF5 format and the list
// files that name profile files; the accessors of a profile's sequences.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "objects/libraries.h"
#include "objects/profile.h"
#include "runtime/file_handle.h"

namespace kvl {

// The build settings written in the text header.
struct profile_settings {
  int n_prof_iterations = 0;
  float gap_penalties_1d[2] = {0.0f, 0.0f};
  float matrix_offset = 0.0f;
  const char *rr_file = nullptr;  // null: nothing written
};
profile_settings settings_of(const profile &prf);

// True when every residue of rows 1..nseq, columns 1..npos lies in
// 1..igaptyp; otherwise message 652 under `routine` and false.
bool check_profile_residues(const profile &prf, const libraries &libs, std::string_view routine);

// Reads the text format from the handle's position. A residue code the
// library does not know, or a type beyond the gap type, fails with status 1
// after message 652; the fields read stay. Returns the status.
int read_profile_text(FileHandle *fh, profile &prf, const libraries &libs);
// Writes the text format; a field that does not fit its columns (more than
// 99999 sequences, an integer field outside -9999..99999) is refused before
// anything is written. Returns the status.
int write_profile_text(FileHandle *fh, const profile &prf, const profile_settings &settings, const libraries &libs);
int read_profile_binary(std::string_view path, profile &prf, const libraries &libs);
int write_profile_binary(std::string_view path, const profile &prf, const libraries &libs);

// Names of a profile list file: every line that is neither empty nor starts
// with "#", as it stands. Returns the status (names read so far kept).
int read_profile_list(std::string_view path, std::vector<std::string> &names);
// Reads one profile file: HDF5 when the format text holds the word
// "binary", else text (compressed files read through the file layer);
// on success the profile's file becomes the path.
int read_profile_file(std::string_view path, profile &prf, std::string_view format, const libraries &libs);

// ---- accessors of one sequence (1-based; an index outside 1..nseq is an
// IndexError under the routine's name) ----
int profile_sequence_valid(const profile &prf, int i, std::string_view routine);
// Stores the code blank-padded to 40; longer codes are message 412.
int kvl_profile_code_set_f(profile &prf, int i, std::string_view code);

}  // namespace kvl
