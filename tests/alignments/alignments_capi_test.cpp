// The alignment family through the public header only.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/capi.h"

namespace {

using kvltest::last_error_code;

// The literals are joined at compile time, so KVL_SOURCE_DIR has to be a string literal.
const std::string kData = KVL_SOURCE_DIR "/tests/alignments/data";

// Binary mode keeps line ends as they are in the file. A file that cannot be opened gives an empty
// string, so the checks on the text fail for a missing file too.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test its own libraries, I/O settings, empty alignment and temporary directory. The
// residue types are loaded in SetUp because reading, appending and writing sequences take them
// through libs.
class AlignmentsCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    int status = 0;
    kvl_start(&status);
    ASSERT_EQ(status, 0) << "the test installation (LIBS_LIB9v22) did not start";
    kvl_log_set(0, 0);  // no output-level chatter
    libs = kvl_libraries_new(nullptr);
    kvl_file *fh = kvl_file_open(KVL_SOURCE_DIR "/kvllib/restyp.lib", "r");
    ASSERT_NE(fh, nullptr);
    kvl_read_restyp_lib(libs, fh, &status);
    ASSERT_EQ(status, 0);
    kvl_file_close(fh, &status);
    io = kvl_io_data_new();
    // The path holds no newline, so the split gives a null-terminated list with this one
    // directory.
    io->atom_files_directory = g_strsplit(kData.c_str(), "\n", -1);
    aln = kvl_alignment_new(nullptr);
    dir = g_dir_make_tmp("kvlaln-XXXXXX", nullptr);
    // Drops any error left by the setup, so that last_error_code reports on the test's own calls.
    kvl_error_clear();
  }
  void TearDown() override {
    kvl_alignment_free(aln);
    kvl_io_data_free(io);
    kvl_libraries_free(libs);
    std::remove((std::string(dir) + "/out.ali").c_str());
    std::remove((std::string(dir) + "/in.fasta").c_str());
    // g_rmdir removes only an empty directory, hence the two files go first. A test that wrote
    // neither loses nothing, as the results of std::remove are ignored. A test that puts another
    // file here must delete it itself.
    g_rmdir(dir);
    g_free(dir);
    kvl_log_set(0, 1);
  }

  // Reads the trypsin alignment's three entries by code.
  void read_trypsin() {
    // Fixed-width code fields, NUL-padded as some callers pass them.
    char codes[3][8] = {"1tab_e", "1cho_e", "1trn"};
    kvl_file *fh = kvl_file_open((kData + "/trypsin.ali").c_str(), "r");
    ASSERT_NE(fh, nullptr);
    int status = -1, eof = -1;
    // The codes travel as one block of characters with a field width of 8 and a count of 3, so
    // "1tab_e" fills six bytes and two NULs. Status and eof start at -1 to show that the call
    // really sets them.
    kvl_alignment_read(aln, io, libs, &codes[0][0], 8, 3, nullptr, 0, 0, fh, 0, "PIR", &eof, 0, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(eof, 0);
    kvl_file_close(fh, &status);
  }

  kvl_libraries *libs = nullptr;
  kvl_io_data *io = nullptr;
  kvl_alignment *aln = nullptr;
  char *dir = nullptr;
};

TEST_F(AlignmentsCapi, ReadInspectAndWrite) {
  read_trypsin();
  ASSERT_EQ(aln->nseq, 3);
  // Codes are matched with case, the result counts from 0, and -1 means not found.
  EXPECT_EQ(kvl_alignment_find_code(aln, "1trn"), 2);
  EXPECT_EQ(kvl_alignment_find_code(aln, "1TRN"), -1);
  kvl_alnsequence *hdr = kvl_alignment_alnsequence_get(aln, 0);
  ASSERT_NE(hdr, nullptr);
  EXPECT_STREQ(hdr->code, "1tab_e");
  EXPECT_STREQ(hdr->atom_file, "1TAB_E");
  EXPECT_NE(hdr->entry_read, 0);
  kvl_sequence *seq = kvl_alignment_sequence_get(aln, 0);
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(seq->nres, 223);
  // The residue number is a blank-padded field of five characters, so it is compared by length and
  // not as a C string.
  EXPECT_EQ(std::memcmp(seq->rng_resnum[1], "+223 ", 5), 0);
  // True is -1 in this interface, not 1; entry 0 is a structureX entry and entry 2 a plain
  // sequence.
  EXPECT_EQ(kvl_alnsequence_has_structure(aln, 0), -1);
  EXPECT_EQ(kvl_alnsequence_has_structure(aln, 2), 0);

  char *line = kvl_alignment_comment_get(aln, 0);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(std::string(line).rfind("C; Human trypsin", 0), 0u);
  // The returned line belongs to the caller, who releases it with g_free.
  g_free(line);

  const std::string out = std::string(dir) + "/out.ali";
  kvl_file *fh = kvl_file_open(out.c_str(), "w");
  int status = -1;
  kvl_alignment_write(aln, libs, fh, "PIR", "", 0, 0, &status);
  EXPECT_EQ(status, 0);
  // Closing comes before slurp, so that all the text has reached the file.
  kvl_file_close(fh, &status);
  const std::string text = slurp(out);
  EXPECT_NE(text.find("\n>P1;1tab_e\nstructureX:1TAB_E:16   :E:+223 :E:::-1.00:-1.00\n"), std::string::npos);
  EXPECT_NE(text.find("\n>P1;1trn\nsequence:1trn:"), std::string::npos);
}

TEST_F(AlignmentsCapi, IndicesAreChecked) {
  read_trypsin();
  // The three entries have indices 0 to 2, so 3 is the first one refused.
  EXPECT_EQ(kvl_alignment_sequence_get(aln, 3), nullptr);
  EXPECT_EQ(last_error_code(), 6);  // IndexError
  kvl_error_clear();
  EXPECT_EQ(kvl_alignment_structure_get(aln, -1), nullptr);
  EXPECT_EQ(kvl_alignment_alnsequence_get(aln, 3), nullptr);
  EXPECT_EQ(kvl_alignment_comment_get(aln, 1), nullptr);  // one comment line stored
  int status = 0;
  kvl_alnstructure_read(aln, 7, io, libs, &status);
  EXPECT_EQ(status, 1);
  kvl_alnresidue_add_gaps(aln, 0, 0, 1);  // entry numbers count from 1 here
  kvl_alnresidue_add_gaps(aln, 0, 4, 1);
  EXPECT_EQ(last_error_code(), 6);
  // A negative number of gaps is reported as a bad value, although the entry number 1 is valid.
  kvl_alnresidue_remove_gaps(aln, 0, 1, -1);
  EXPECT_EQ(last_error_code(), 7);  // ValueError
  kvl_alignment_free(nullptr);
  kvl_alignment_clear(nullptr);
  EXPECT_EQ(kvl_alignment_find_code(nullptr, "x"), -1);
}

TEST_F(AlignmentsCapi, StructuresAndChecks) {
  read_trypsin();
  int status = -1, count = -1;
  kvl_alnstructure_read(aln, 0, io, libs, &status);
  ASSERT_EQ(status, 0);
  kvl_structure *s = kvl_alignment_structure_get(aln, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->loaded, -1);
  EXPECT_GT(s->cd.natm, 1500);
  // The template written as PDB reads back with the same atoms.
  char *dir = g_dir_make_tmp("kvl-alnwrite-XXXXXX", nullptr);
  // This local dir hides the fixture's member, so TearDown does not see it and the test must
  // delete the file, remove the directory and free the name itself.
  ASSERT_NE(dir, nullptr);
  const std::string out = std::string(dir) + "/template.pdb";
  kvl_file *wfh = kvl_file_open(out.c_str(), "w");
  ASSERT_NE(wfh, nullptr);
  kvl_alnstructure_write(&s->cd, kvl_alignment_sequence_get(aln, 0), wfh, libs, &status);
  EXPECT_EQ(status, 0);
  kvl_file_close(wfh, &status);
  ASSERT_EQ(status, 0);
  kvl_model *back = kvl_model_new(nullptr);
  kvl_file *rfh = kvl_file_open(out.c_str(), "r");
  // The two ends of the range share one string in fields of 8 characters: "FIRST:@ " with its
  // padding blank, then "END:". Changing the width without the padding would split the string in
  // the wrong place.
  kvl_model_read(back, io, libs, rfh, "PDB", "FIRST:@ END:", 8, &status);
  ASSERT_EQ(status, 0);
  kvl_file_close(rfh, &status);
  EXPECT_EQ(back->cd.natm, s->cd.natm);
  kvl_model_free(back);
  g_remove(out.c_str());
  g_rmdir(dir);
  g_free(dir);

  kvl_alnstructure_invalidate(aln, 0);
  // The pointer obtained earlier still shows the entry's structure; invalidating changes its flag
  // from -1 to 0.
  EXPECT_EQ(s->loaded, 0);
  kvl_alignment_check_structures(aln, io, libs, 3.0f, &count, &status);
  EXPECT_EQ(status, 0);
  // Findings are delivered through count, while status stays 0 because the check itself ran.
  EXPECT_EQ(count, 5);
  kvl_alignment_check_seqstruc(aln, io, libs, 1000.0f, &count, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(count, 0);

  // The target's model against its entry.
  kvl_model *mdl = kvl_model_new(nullptr);
  kvl_file *fh = kvl_file_open((kData + "/1TRN_A.pdb.gz").c_str(), "r");
  kvl_model_read(mdl, io, libs, fh, "PDB", "FIRST:@ END:", 8, &status);
  ASSERT_EQ(status, 0);
  kvl_file_close(fh, &status);
  // Entry 2 is the target, which agrees with this model; entry 0 below does not.
  kvl_alnsequence_check_model(aln, 2, mdl, libs, &status);
  EXPECT_EQ(status, 0);
  kvl_alnsequence_check_model(aln, 0, mdl, libs, &status);
  EXPECT_EQ(status, 1);  // 223 residues against 224
  kvl_model_free(mdl);
}

TEST_F(AlignmentsCapi, EditsCursorsAndDeletion) {
  read_trypsin();
  int newpos = -2, first = -2, last = -2;
  // The last target residue stands opposite gaps in both templates.
  int pos = 0, insertions = 0;
  // The returned position is fed back in as the starting point of the next search, until -1 ends
  // the walk.
  while ((pos = kvl_alignment_next_insert(aln, pos, &newpos, &first, &last, 1, 1000, 0)) != -1) {
    EXPECT_EQ(newpos, pos);
    EXPECT_GE(last, first);
    ++insertions;
  }
  EXPECT_EQ(insertions, 1);
  EXPECT_EQ(first, 0);
  pos = 0;
  int deletions = 0;
  while ((pos = kvl_alignment_next_delete(aln, pos, &newpos, &first, &last, 1)) != -1) ++deletions;
  EXPECT_GT(deletions, 0);

  kvl_alignment_ncomment_set(aln, 3);
  // Capacity grows beyond the request: 3 comment lines are asked for and there is room for 10.
  EXPECT_EQ(aln->maxcomment, 10);
  kvl_alignment_comment_set(aln, 2, "C; third");
  char *c = kvl_alignment_comment_get(aln, 2);
  EXPECT_STREQ(c, "C; third");
  g_free(c);

  const int restyp_w = kvl_residue_type_from_code("W", libs);
  kvl_alnresidue_type_set(aln, 0, 3, restyp_w, libs);
  // Position 0 counts from 0 but entry 3 counts from 1, so the change shows up in the sequence
  // with index 2, at its first residue.
  EXPECT_EQ(static_cast<int *>(kvl_alignment_sequence_get(aln, 2)->irestyp.base)[0], restyp_w);

  // Here the entries count from 0. Index 5 does not exist and is passed over, so only entry 0 goes
  // and "1cho_e" moves from index 1 to 0.
  const int entries[] = {0, 5};
  kvl_alnsequence_del(aln, entries, 2);
  EXPECT_EQ(aln->nseq, 2);
  EXPECT_EQ(kvl_alignment_find_code(aln, "1cho_e"), 0);
  kvl_alignment_clear(aln);
  EXPECT_EQ(aln->nseq, 0);
  EXPECT_EQ(aln->naln, 0);
}

TEST_F(AlignmentsCapi, FastaOneEntryAtATime) {
  const std::string path = std::string(dir) + "/in.fasta";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is opened for reading. The last line has no newline on purpose.
  std::ofstream(path) << ">a\nACDE\n>b\nFGH";
  kvl_file *fh = kvl_file_open(path.c_str(), "r");
  std::vector<int> eofs;
  std::vector<int> counts;
  for (int call = 0; call < 3; ++call) {
    // Without clearing, nseq would add up over the calls instead of showing what one call read.
    kvl_alignment_clear(aln);
    int eof = -1, status = -1;
    kvl_alignment_read_one(aln, fh, io, libs, 0, "FASTA", 0, &eof, &status);
    EXPECT_EQ(status, 0);
    eofs.push_back(eof);
    counts.push_back(aln->nseq);
  }
  int status = 0;
  kvl_file_close(fh, &status);
  // The second call returns entry b together with eof 1, and the third returns no entry, still
  // with status 0. A caller must therefore handle the entry before it stops on eof.
  EXPECT_EQ(eofs, (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(counts, (std::vector<int>{1, 1, 0}));
}

}  // namespace

namespace {

TEST_F(AlignmentsCapi, AppendEditWriteAndDescribe) {
  int status = -1;
  // Both strings have 15 positions, with DEF and MNP opposite the same residues of the second,
  // whose "/" is a chain break.
  kvl_alignment_append_sequence(aln, "--DEF-----MNP--", libs, &status);
  ASSERT_EQ(status, 0);
  kvl_alignment_append_sequence(aln, "ACDEFGH/KLMNPQR", libs, &status);
  ASSERT_EQ(status, 0);
  kvl_alignment_append_sequence(aln, "AC#", libs, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(last_error_code(), 7);
  EXPECT_EQ(aln->nseq, 2);

  // Entry codes are empty: the sets are "last" and "rest".
  int *removed = nullptr, n = -1;
  kvl_alignment_edit(aln, io, libs, 1, "last", 4, 1, "rest", 4, 1, -1, 1, &removed, &n, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(removed[0] + removed[1] + removed[2] + removed[3], 4);
  g_free(removed);
  kvl_alignment_edit(aln, io, libs, 1, "all", 3, 1, "rest", 4, 1, -1, 1, &removed, &n, &status);
  EXPECT_EQ(status, 1);
  // The pointer still held the freed array's address, so the failed call has to reset it to null;
  // otherwise a caller could free it twice.
  EXPECT_EQ(removed, nullptr);
  EXPECT_EQ(n, 0);

  for (const char *format : {"PIR", "FASTA", "PAP", "LUMISEQ", "PRAXON"}) {
    const std::string out = std::string(dir) + "/out.ali";
    kvl_file *fh = kvl_file_open(out.c_str(), "w");
    kvl_alignment_write(aln, libs, fh, format, "GAPS", 0, 0, &status);
    EXPECT_EQ(status, 0) << format;
    kvl_file_close(fh, &status);
    EXPECT_FALSE(slurp(out).empty()) << format;
  }
  kvl_alignment_describe(aln, io, libs, &status);
  EXPECT_EQ(status, 0);
  kvl_transfer_res_prop(aln, 5);
  // This function has no status argument, so the error code is the only sign that entry 5 was
  // refused.
  EXPECT_EQ(last_error_code(), 6);
}

TEST_F(AlignmentsCapi, ModelsThroughAnAlignment) {
  kvl_model *mdl = kvl_model_new(nullptr), *tpl = kvl_model_new(nullptr);
  // The range fields are 7 characters wide here, "FIRST:@" and "LAST:@", so no padding blank is
  // needed.
  ASSERT_EQ(kvltest::read_pdb_model(mdl, io, libs, (kData + "/1TRN_A.pdb.gz").c_str(), "FIRST:@LAST:@", 7), 0);
  ASSERT_EQ(kvltest::read_pdb_model(tpl, io, libs, (kData + "/1TRN_A.pdb.gz").c_str(), "FIRST:@LAST:@", 7), 0);
  kvl_alignment_append_model(aln, tpl, libs, "", "tpl");
  kvl_alignment_append_model(aln, mdl, libs, "1TRN_A", "");
  ASSERT_EQ(aln->nseq, 2);
  EXPECT_EQ(kvl_alignment_find_code(aln, "1TRN_A"), 1);
  int status = -1;
  // Both models come from the same file and are entries 0 and 1 of the alignment, which pairs
  // their residues.
  kvl_model_res_num_from(mdl, tpl, aln, libs, &status);
  EXPECT_EQ(status, 0);
  kvl_model_color(mdl, aln, &status);
  EXPECT_EQ(status, 0);
  kvl_model_color(mdl, nullptr, &status);
  // Colouring needs an alignment; a null one is reported through status.
  EXPECT_EQ(status, 1);
  kvl_model_free(mdl);
  kvl_model_free(tpl);
}

}  // namespace
