// The topology exports through the public header only, on the shipped data
// set: reading the residue topology, generating a model from an alignment
// entry, patching, clearing, submodels and writing.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <string>

#include "support/capi.h"

namespace {

using kvltest::last_error_code;

// Holds one set of library, alignment and model handles per test, made and freed through the C
// interface, and a temporary directory for the files a test writes. The topology is not loaded in
// SetUp: tests call read_topology themselves, so that they can also check the calls that must fail
// without it.
class TopologyCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    kvl_log_set(0, 0);  // no output lines
    dir = g_dir_make_tmp("kvltopo-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    libs = kvltest::started_libraries(true);
    ASSERT_NE(libs, nullptr);
    io = kvl_io_data_new();
    aln = kvl_alignment_new(nullptr);
    mdl = kvl_model_new(nullptr);
  }
  void TearDown() override {
    kvl_model_free(mdl);
    kvl_alignment_free(aln);
    kvl_io_data_free(io);
    kvl_libraries_free(libs);
    const std::string rm = std::string(dir);
    // The directory can be removed only when empty. Removing a name that the test did not write
    // just fails, which does no harm here.
    for (const char *name : {"t.ali", "out.lib"}) g_remove((rm + "/" + name).c_str());
    g_rmdir(dir);
    g_free(dir);
    // Several tests end with an expected error still set, which must not reach the next test.
    kvl_error_clear();
  }

  int read_topology(kvl_libraries *into, const std::string &path) {
    kvl_file *fh = kvl_file_open(path.c_str(), "r");
    EXPECT_NE(fh, nullptr);
    // Starts at -1 so that a call that leaves status untouched is not taken for success.
    int status = -1;
    kvl_topology_read(&into->topology, into, fh, &status);
    int error = 0;
    kvl_file_close(fh, &error);
    return status;
  }
  // Returns void because the ASSERT macros return from the function they stand in; read_topology
  // returns a value and has to use EXPECT.
  void read_alignment(const std::string &residues) {
    const std::string path = std::string(dir) + "/t.ali";
    const std::string text = ">P1;t\nsequence:::::::::\n" + residues + "*\n";
    ASSERT_TRUE(g_file_set_contents(path.c_str(), text.c_str(), -1, nullptr));
    kvl_file *fh = kvl_file_open(path.c_str(), "r");
    int status = -1, eof = 0;
    kvl_alignment_read(aln, io, libs, "t", 1, 1, nullptr, 0, 0, fh, 0, "PIR", &eof, 0, &status);
    ASSERT_EQ(status, 0);
    kvl_file_close(fh, &status);
  }

  char *dir = nullptr;
  kvl_libraries *libs = nullptr;
  kvl_io_data *io = nullptr;
  kvl_alignment *aln = nullptr;
  kvl_model *mdl = nullptr;
};

TEST_F(TopologyCapi, GeneratePatchAndClear) {
  int status = -1;
  kvl_model_topology_generate(mdl, aln, io, libs, 0, 1, &status);
  EXPECT_EQ(status, 1);  // no topology library yet
  EXPECT_EQ(last_error_code(), 13);
  ASSERT_EQ(read_topology(libs, KVL_SOURCE_DIR "/kvllib/topology.lib"), 0);
  EXPECT_EQ(kvl_topology_in_memory(&libs->topology), -1);

  read_alignment("CAGC");
  // The flag for the default patches counts as true for -1 as well as for 1; the OXT counted below
  // comes from the end patch.
  kvl_model_topology_generate(mdl, aln, io, libs, 0, -1, &status);
  ASSERT_EQ(status, 0);
  // CYS 6 + ALA 5 + GLY 4 + CYS 6 atoms, and OXT.
  EXPECT_EQ(mdl->cd.natm, 22);
  EXPECT_EQ(mdl->seq.nres, 4);
  // A connected chain of 22 atoms needs at least 21 bonds.
  EXPECT_GT(mdl->model_topology.nbnd, 20);

  // Entries count from 0 and the alignment has one, so index 1 is just past the end.
  kvl_model_topology_generate(mdl, aln, io, libs, 1, 1, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(last_error_code(), 6);  // IndexError

  // Taken after the failed call above, so the difference below is due to the patch alone: one bond
  // between the two cysteines of CAGC.
  const int bonds = mdl->model_topology.nbnd;
  const int pair[] = {1, 4};  // 1-based residue indices
  kvl_model_patch(mdl, libs, "DISU", pair, 2, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(mdl->nss, 1);
  EXPECT_EQ(mdl->model_topology.nbnd, bonds + 1);
  // Residue indices start at 1, so 0 is the nearest one out of range.
  const int outside[] = {0};
  kvl_model_patch(mdl, libs, "NTER", outside, 1, &status);
  EXPECT_EQ(status, 1);
  kvl_model_patch(mdl, libs, "NTER", nullptr, 1, &status);
  EXPECT_EQ(status, 1);
  kvl_model_patch(nullptr, libs, "NTER", pair, 1, &status);
  EXPECT_EQ(status, 1);

  kvl_model_topology_clear(mdl);
  EXPECT_EQ(mdl->cd.natm, 0);
  EXPECT_EQ(mdl->seq.nres, 0);
  EXPECT_EQ(mdl->model_topology.nbnd, 0);
}

TEST_F(TopologyCapi, SubmodelAndWrite) {
  int status = -1;
  kvl_topology_model_make(&libs->topology, libs, &status);
  EXPECT_EQ(status, 1);  // no topology library yet
  ASSERT_EQ(read_topology(libs, KVL_SOURCE_DIR "/kvllib/topology.lib"), 0);
  kvl_topology_model_make(&libs->topology, libs, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(libs->topology.nloaded, 3);

  const std::string path = std::string(dir) + "/out.lib";
  kvl_file *fh = kvl_file_open(path.c_str(), "w");
  kvl_topology_model_write(&libs->topology, libs, fh, &status);
  EXPECT_EQ(status, 0);
  int error = 0;
  // Closed before the file is read back, so that all of its text has been written out.
  kvl_file_close(fh, &error);

  // A separate set of libraries shows that the written file can be read without anything held in
  // libs. The residue types come first because the topology's entries refer to them.
  kvl_libraries *again = kvl_libraries_new(nullptr);
  kvl_file *rt = kvl_file_open(KVL_SOURCE_DIR "/kvllib/restyp.lib", "r");
  kvl_libraries_read_libs(again, rt, &status);
  kvl_file_close(rt, &error);
  ASSERT_EQ(read_topology(again, path), 0);
  EXPECT_EQ(again->topology.npatchtyp, libs->topology.npatchtyp);
  EXPECT_EQ(again->topology.nrestop, libs->topology.nrestop);
  kvl_libraries_free(again);

  kvl_topology_read(nullptr, libs, nullptr, &status);
  EXPECT_EQ(status, 1);
}

TEST_F(TopologyCapi, TopologyWrittenAfterAnotherStartKeepsItsNames) {
  ASSERT_EQ(read_topology(libs, KVL_SOURCE_DIR "/kvllib/topology.lib"), 0);
  // Writes the topology and returns the text. It removes its own file because TearDown knows only
  // two names and could not remove a directory that still holds others.
  auto write_to = [&](const char *name) {
    const std::string path = std::string(dir) + "/" + name;
    kvl_file *fh = kvl_file_open(path.c_str(), "w");
    int status = -1, error = 0;
    kvl_topology_model_write(&libs->topology, libs, fh, &status);
    kvl_file_close(fh, &error);
    EXPECT_EQ(status, 0);
    gchar *text = nullptr;
    EXPECT_TRUE(g_file_get_contents(path.c_str(), &text, nullptr, nullptr));
    std::string out = text ? text : "";
    g_free(text);
    g_remove(path.c_str());
    return out;
  };
  const std::string before = write_to("before.lib");
  int status = -1;
  // A second start while libs is in use must not disturb the names it refers to, so the text has
  // to match the earlier one exactly.
  kvl_start(&status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(write_to("after.lib"), before);
}

TEST_F(TopologyCapi, ClearAndElements) {
  ASSERT_EQ(read_topology(libs, KVL_SOURCE_DIR "/kvllib/topology.lib"), 0);
  EXPECT_EQ(kvl_topology_in_memory(&libs->topology), -1);
  kvl_topology_clear(&libs->topology, libs);
  EXPECT_EQ(kvl_topology_in_memory(&libs->topology), 0);
  EXPECT_EQ(libs->topology.npatchtyp, 0);
  // Clearing does not bring this to 0: one entry per residue type remains, ready for the next
  // read.
  EXPECT_EQ(libs->topology.nrestop, libs->nrestyp);
  ASSERT_EQ(read_topology(libs, KVL_SOURCE_DIR "/kvllib/topology.lib"), 0);
  EXPECT_EQ(kvl_topology_in_memory(&libs->topology), -1);

  // Element indices start at 0 here. The getter returns a string that the caller frees with
  // g_free, and null for an index out of range.
  kvl_topology_element_set(&libs->topology, 0, "C");
  char *e = kvl_topology_element_get(&libs->topology, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e, "C");
  g_free(e);
  EXPECT_EQ(kvl_topology_element_get(&libs->topology, -1), nullptr);
  EXPECT_EQ(last_error_code(), 6);
  // The setter has no result to check; the test asks only that an index far out of range does no
  // damage.
  kvl_topology_element_set(&libs->topology, 100000, "X");
  EXPECT_EQ(kvl_topology_in_memory(nullptr), 0);
}

}  // namespace
