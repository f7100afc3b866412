// Shared set-up of the fuzz targets: the library started once on the build
// tree's installation with its log silenced, and each input written to a
// private scratch file that the readers open by name.
#pragma once

#include <korvanel.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace kvlfuzz {

inline void drop_log(void *, const char *) {}

// Starts the library once; aborts when the installation is unusable, since
// then no input could be tested.
inline void start_library() {
  static bool started = false;
  if (started) return;
  started = true;
  setenv("LIBS_LIB9v22", KVL_BINARY_DIR "/kvllib/libs.lib", 0);
  kvl_log_function_set(drop_log, nullptr, nullptr);
  int status = -1;
  kvl_start(&status);
  if (status != 0) {
    std::fprintf(stderr, "fuzz: kvl_start failed\n");
    std::abort();
  }
}

// The scratch files written by this process, removed when it exits.
inline std::set<std::string> &scratch_files() {
  static std::set<std::string> *files = [] {
    std::atexit([] {
      for (const std::string &path : scratch_files()) unlink(path.c_str());
    });
    return new std::set<std::string>;
  }();
  return *files;
}

// Scratch file of this process holding the current input; `suffix` keeps
// readers that look at extensions honest (".h5", ".lib").
inline std::string write_input(const uint8_t *data, size_t size, const char *suffix = "") {
  static std::string dir = [] {
    const char *t = std::getenv("TMPDIR");
    return std::string(t && *t ? t : "/tmp");
  }();
  std::string path = dir + "/kvlfuzz-" + std::to_string(getpid()) + suffix;
  scratch_files().insert(path);
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

// True when the input starts with the HDF5 file signature: targets that
// build HDF5 files from choices read such an input as the file itself.
inline bool is_hdf5(const uint8_t *data, size_t size) {
  static const uint8_t signature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
  if (size < sizeof signature) return false;
  for (size_t k = 0; k < sizeof signature; ++k)
    if (data[k] != signature[k]) return false;
  return true;
}

// A libraries object holding the shipped residue types (the caller frees it).
inline kvl_libraries *restyp_libraries() {
  kvl_libraries *libs = kvl_libraries_new(nullptr);
  kvl_file *fh = kvl_file_open(KVL_SOURCE_DIR "/kvllib/restyp.lib", "r");
  int status = 1, error = 0;
  if (fh) kvl_read_restyp_lib(libs, fh, &status);
  kvl_file_close(fh, &error);
  if (status != 0) std::abort();
  return libs;
}

// A model read from a PDB file (the caller frees it); aborts when the file
// cannot be read, since then no input could be tested.
inline kvl_model *read_pdb_model(kvl_libraries *libs, const char *path) {
  kvl_model *mdl = kvl_model_new(nullptr);
  kvl_io_data *io = kvl_io_data_new();
  kvl_file *fh = kvl_file_open(path, "r");
  int status = 1, error = 0;
  if (fh) kvl_model_read(mdl, io, libs, fh, "PDB", "FIRST:@END:   ", 7, &status);
  kvl_file_close(fh, &error);
  kvl_io_data_free(io);
  if (status != 0) std::abort();
  return mdl;
}

// Opens the input, runs `read` on the handle and closes it.
template <class Read>
void with_handle(const std::string &path, Read read) {
  kvl_file *fh = kvl_file_open(path.c_str(), "r");
  if (!fh) return;
  read(fh);
  int error = 0;
  kvl_file_close(fh, &error);
  kvl_error_clear();
}

}  // namespace kvlfuzz
