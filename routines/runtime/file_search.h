// Locating coordinate files: a name or code is tried in a list of
// directories, with a list of extensions, with the "pdb" prefix, in PDB-style
// two-character subdirectories and in compressed form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvl {

using StringList = std::vector<std::string>;

// The extensions of coordinate files, in search order.
const StringList &coordinate_extensions();

// The name itself when it exists (possibly compressed), else the first
// existing candidate; the found name never has a compression extension.
std::optional<std::string> file_exists_z_path(std::string_view name, const StringList &directories,
                                              const StringList &extensions);
// The same, reporting a failure.
std::optional<std::string> fullfn(std::string_view name, const StringList &directories, const StringList &extensions);
// The coordinate file of a code or name; a failure is reported.
std::optional<std::string> pdb_filename_get(std::string_view code, const StringList &directories);
// pdb_filename_get into `path` (emptied on failure); returns the status.
int pdb_filenamef(const StringList &directories, std::string_view code, std::string &path);

// A NULL-terminated C string array as a list (NULL reads as empty).
StringList string_list(const char *const *strings);

}  // namespace kvl
