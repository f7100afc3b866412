/*
 * Finds files by trying a name against directories, PDB-style subdirectories, prefixes and
 * extensions. file_exists_z_path tests the name as given and then falls back on search, which
 * builds the candidates in a fixed order and stops at the first that exists, so the order of the
 * caller's lists decides between duplicates. fullfn and pdb_filename_get add an error report that
 * shows what was tried, and pdb_filenamef turns the result into a status.
 */
#include "runtime/file_search.h"

#include <glib.h>

#include "runtime/compressed_files.h"
#include "runtime/log.h"
#include "runtime/os_paths.h"
#include "runtime/path_expansion.h"

namespace kvl {

namespace {

// "" and, when the name has a digit followed by at least two more
// characters, the two characters after its first digit ("ab" for 1abc).
StringList subdirectories(std::string_view name) {
  StringList subs{""};
  // For "pdb1abc" the digit is at 3, 7 - 3 = 4 exceeds 2, and substr(4, 2) gives "ab". The npos
  // test matters: without it a name with no digit would wrap round and yield its first two
  // characters.
  size_t digit = name.find_first_of("0123456789");
  if (digit != std::string_view::npos && name.size() - digit > 2) subs.emplace_back(name.substr(digit + 1, 2));
  return subs;
}

// A file (plain or compressed) by that name; a directory does not count.
bool file_found(std::string_view path) {
  if (!file_exists_z(path)) return false;
  std::string expanded = file_expand(path);
  return !g_file_test(expanded.c_str(), G_FILE_TEST_IS_DIR);
}

std::optional<std::string> search(std::string_view name, const StringList &directories, const StringList &extensions) {
  StringList subs = subdirectories(name);
  // The prefix is the outermost loop, so the bare name is tried in every directory before "pdb" is
  // put in front anywhere. With two directories, two subdirectories and six extensions a failed
  // search tests 2 * 2 * 2 * 6 = 48 candidates.
  for (const std::string prefix : {"", "pdb"}) {
    std::string candidate_name = prefix + std::string(name);
    for (const std::string &dir : directories)
      for (const std::string &sub : subs)
        for (const std::string &ext : extensions) {
          std::string candidate = join_dir(join_dir(dir, sub), candidate_name) + ext;
          if (file_found(candidate)) return candidate;
        }
  }
  return std::nullopt;
}

std::string joined(const StringList &list) {
  std::string out;
  for (size_t k = 0; k < list.size(); ++k) {
    if (k > 0) out.push_back(';');
    out.append(list[k]);
  }
  return out;
}

}  // namespace

const StringList &coordinate_extensions() {
  // The empty extension comes first, so a name that already carries its extension matches before
  // another is appended.
  static const StringList exts{"", ".atm", ".pdb", ".ent", ".cif", ".crd"};
  return exts;
}

std::optional<std::string> file_exists_z_path(std::string_view name, const StringList &directories,
                                              const StringList &extensions) {
  // The name as given wins over the directory list, and no extension or prefix is tried on it at
  // this step.
  if (file_found(name)) return std::string(name);
  return search(name, directories, extensions);
}

std::optional<std::string> fullfn(std::string_view name, const StringList &directories, const StringList &extensions) {
  auto found = file_exists_z_path(name, directories, extensions);
  if (!found) {
    std::string n(name);
    report_errorf("kvl_fullfn", IOError,
                  "File not found: %s\n              Directories: %s\n              Extensions : %s\n"
                  "              Prefixes   : nothing, pdb",
                  n.c_str(), joined(directories).c_str(), joined(extensions).c_str());
  }
  return found;
}

std::optional<std::string> pdb_filename_get(std::string_view code, const StringList &directories) {
  auto found = file_exists_z_path(code, directories, coordinate_extensions());
  if (!found) {
    std::string c(code);
    report_errorf("pdbnam", IOError,
                  "Filename for PDB code not found: %s\n              Directories: %s\n              Extensions : %s\n"
                  "              (Also tried prepending 'pdb', looking for .Z, .gz, .bz2, .7z, .xz,\n"
                  "              and trying PDB-style subdirectories - e.g. ab for pdb1abc.ent)",
                  c.c_str(), joined(directories).c_str(), joined(coordinate_extensions()).c_str());
  }
  return found;
}

int pdb_filenamef(const StringList &directories, std::string_view code, std::string &path) {
  auto found = pdb_filename_get(code, directories);
  path = found.value_or(std::string());
  return found ? 0 : 1;
}

StringList string_list(const char *const *strings) {
  StringList list;
  for (; strings && *strings; ++strings) list.emplace_back(*strings);
  return list;
}

}  // namespace kvl
