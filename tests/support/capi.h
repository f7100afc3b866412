// Helpers for tests that use only the public C interface.
#pragma once

#include <glib.h>
#include <korvanel.h>

#include <gtest/gtest.h>

#include <string>

namespace kvltest {

// The code of the last error, -1 when there is none.
inline int last_error_code() {
  GError *e = kvl_error_get();
  int code = e ? e->code : -1;
  if (e) g_error_free(e);
  return code;
}

// Takes a new string from the library: its text ("(null)" for NULL), released.
inline std::string take(char *s) {
  std::string v = s ? s : "(null)";
  g_free(s);
  return v;
}

// Reads a PDB file into the model; the reader's status (1 when the file
// does not open).
inline int read_pdb_model(kvl_model *mdl, kvl_io_data *io, kvl_libraries *libs, const char *path, const char *range,
                          int width) {
  kvl_file *fh = kvl_file_open(path, "r");
  if (!fh) return 1;
  int status = -1, error = 0;
  kvl_model_read(mdl, io, libs, fh, "PDB", range, width, &status);
  kvl_file_close(fh, &error);
  return status;
}

// Starts the library on the test installation and makes a libraries object
// holding the shipped residue types, or, with all_libraries, every data
// library libs.lib names. Null (and a test failure) when anything fails.
inline kvl_libraries *started_libraries(bool all_libraries = false) {
  int status = -1;
  kvl_start(&status);
  if (status != 0) {
    ADD_FAILURE() << "kvl_start failed";
    return nullptr;
  }
  kvl_libraries *libs = kvl_libraries_new(nullptr);
  kvl_file *fh = kvl_file_open(KVL_SOURCE_DIR "/kvllib/restyp.lib", "r");
  if (!fh) {
    ADD_FAILURE() << "cannot open the residue-type library";
    kvl_libraries_free(libs);
    return nullptr;
  }
  if (all_libraries)
    kvl_libraries_read_libs(libs, fh, &status);
  else
    kvl_read_restyp_lib(libs, fh, &status);
  int error = 0;
  kvl_file_close(fh, &error);
  if (status != 0) {
    ADD_FAILURE() << "the libraries did not load";
    kvl_libraries_free(libs);
    return nullptr;
  }
  return libs;
}

// A model read from a PDB file with its libraries and input settings,
// released together.
struct LoadedModel {
  kvl_libraries *libs = nullptr;
  kvl_io_data *io = nullptr;
  kvl_model *mdl = nullptr;
  // Starts the library and reads the file; false (with a test failure) when anything fails.
  bool load(const char *path) {
    libs = started_libraries();
    if (!libs) return false;
    io = kvl_io_data_new();
    mdl = kvl_model_new(nullptr);
    const bool ok = read_pdb_model(mdl, io, libs, path, "FIRST:@END:", 7) == 0;
    if (!ok) ADD_FAILURE() << "cannot read " << path;
    return ok;
  }
  ~LoadedModel() {
    if (mdl) kvl_model_free(mdl);
    if (io) kvl_io_data_free(io);
    if (libs) kvl_libraries_free(libs);
  }
};

// A quiet library with the shipped residue types, an empty alignment and
// input settings, released after each test.
class AlignmentCapiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    libs = started_libraries();
    ASSERT_NE(libs, nullptr);
    kvl_log_set(KVL_LOG_OUTPUT, 0);
    aln = kvl_alignment_new(nullptr);
    io = kvl_io_data_new();
  }
  void TearDown() override {
    kvl_io_data_free(io);
    kvl_alignment_free(aln);
    kvl_libraries_free(libs);
    kvl_log_set(KVL_LOG_OUTPUT, 1);
    kvl_error_clear();
  }
  kvl_libraries *libs = nullptr;
  kvl_alignment *aln = nullptr;
  kvl_io_data *io = nullptr;
};

}  // namespace kvltest
