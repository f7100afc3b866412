/*
 * Checks the reading of bin definitions and statistical tables from text, and then their use on
 * alignments. Bins are read first, because a table's features are compared with the bin counts
 * already in the library. The table check then fills in ranges and strides, and the full set-up
 * runs both reads, copies the model into the target entry and classifies the template. Lookups
 * turn an alignment position into a bin number from 1 up, with gaps and undefined values given
 * bins of their own. The fixture's library and table are shared state, so tests that read several
 * tables empty the table between reads.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "alignments/alignment_checks.h"
#include "make_fixture.h"
#include "parameter_libraries/residue_types.h"
#include "restraints/mdt_files.h"
#include "restraints/mdt_tables.h"
#include "restraints/restraint_checks.h"
#include "runtime/log.h"

namespace kvltest {
namespace {

// Adds an empty table and a library with the built-in features to the making fixture. The base
// set-up runs first because the bin reader needs the libraries it loads, and the base tear-down
// runs last for the same reason.
class MdtFiles : public MakeTest {
 protected:
  void SetUp() override {
    MakeTest::SetUp();
    kvl::mdt_library_init(lib);
    kvl::mdt_init(table);
    kvl::mdt_register_builtin_features(lib);
  }
  void TearDown() override {
    kvl::mdt_dealloc(table);
    kvl::mdt_library_dealloc(lib);
    MakeTest::TearDown();
  }

  // The counter gives each text its own file name, so several reads in one test do not overwrite
  // each other. The reader's status is returned: 0 when good.
  int read_bins(const std::string &text) {
    return kvl::rdbin(write("bins-" + std::to_string(++n_) + ".bin", text), lib, *libs);
  }
  int read_table(const std::string &text) {
    return kvl::rdmdt(write("t-" + std::to_string(++n_) + ".mdt", text), table, lib);
  }

  // Tests count bins from 1 as the files do, while the array starts at 0.
  const kvl_mdt_bin &bin(int k, int j) const { return kvl::mdt_libfeature(lib, k).bins[j - 1]; }
  // A bin may have a null symbol, which must not reach the string constructor.
  std::string symbol(int k, int j) const { return bin(k, j).symbol ? bin(k, j).symbol : "(none)"; }

  // A feature line of the table file: columns 7-12 feature, 13-18 bins.
  static std::string feature_line(int i, int k, int nbins, const std::string &name = "") {
    return kvl::sformat("%6d%6d%6d %s\n", i, k, nbins, name.c_str());
  }
  static std::string table_start(int n) { return kvl::sformat("MDT TABLE START:%9d\n", n); }

  kvl::mdt_library lib{};
  kvl::mdt table{};
  int n_ = 0;
};

TEST_F(MdtFiles, BinKinds) {
  // Each block is a feature number, a title line, then the bin count and kind; the kind decides
  // what follows. Kinds 0 and 9 have no further lines, kind 3 one line with start and width, and
  // kinds 1 and 2 one line per bin. The closing line counts as END by its first letters alone.
  const std::string text =
      "# comment lines are skipped\n"
      "FEATURE 58\nPHI CLASS\n37 3\n-180 10\n"
      "FEATURE 18\nchi1 A\n1 0\n"
      "FEATURE 19\nchi1 B\n4 0\n"
      "FEATURE 20\nchi2 A\n3 1\n"
      "                    first   \n"
      "                    second\n"
      "                    U\n"
      "FEATURE 21\nchi2 B\n3 2\n"
      "-180.0 -60.0        g-\n"
      " -60.0  60.0        g+\n"
      "  999   999         U\n"
      "FEATURE 22.7\nchi3 A\n2 9\n"
      "ENDS here, whatever follows\n"
      "FEATURE 23\nnot read\n5 0\n";
  ASSERT_EQ(read_bins(text), 0) << cap.text();

  // Kind 3: 36 bins of 10 degrees from -180, then the undefined bin.
  ASSERT_EQ(kvl::mdt_libfeature_get_nbins(lib, 58), 37);
  EXPECT_EQ(kvl::mdt_libfeature(lib, 58).itsymb, 3);
  EXPECT_FLOAT_EQ(bin(58, 1).low, -180.0f);
  EXPECT_FLOAT_EQ(bin(58, 1).high, -170.0f);
  EXPECT_FLOAT_EQ(bin(58, 36).low, 170.0f);
  EXPECT_FLOAT_EQ(bin(58, 36).high, 180.0f);
  EXPECT_EQ(bin(58, 1).symbol, nullptr);
  EXPECT_EQ(symbol(58, 37), "U");
  // A bin holds its lower bound but not its upper one: -170 ends bin 1 and opens bin 2. By the
  // same rule 180 is past bin 36 and falls to the undefined bin 37.
  EXPECT_EQ(kvl::iclsbin(-170.0f, lib, 58, 36), 2);
  EXPECT_EQ(kvl::iclsbin(180.0f, lib, 58, 36), 37);

  // Kind 0, one bin: only the undefined bin.
  ASSERT_EQ(kvl::mdt_libfeature_get_nbins(lib, 18), 1);
  EXPECT_EQ(symbol(18, 1), "U");
  // Without ranges in the file, bin j runs from j - 1 to j, as bin 3 of feature 19 runs from 2 to
  // 3.
  EXPECT_FLOAT_EQ(bin(18, 1).low, 0.0f);
  EXPECT_FLOAT_EQ(bin(18, 1).high, 1.0f);
  ASSERT_EQ(kvl::mdt_libfeature_get_nbins(lib, 19), 4);
  EXPECT_EQ(symbol(19, 1), "1");
  EXPECT_EQ(symbol(19, 3), "3");
  EXPECT_EQ(symbol(19, 4), "U");
  EXPECT_FLOAT_EQ(bin(19, 3).low, 2.0f);
  EXPECT_FLOAT_EQ(bin(19, 4).high, 4.0f);

  // Kind 1: symbols from column 21 on.
  EXPECT_EQ(symbol(20, 1), "first");
  EXPECT_EQ(symbol(20, 2), "second");
  EXPECT_EQ(symbol(20, 3), "U");

  // Kind 2: ranges of bins 1..N-1; bin N repeats the last pair read.
  EXPECT_EQ(symbol(21, 2), "g+");
  EXPECT_FLOAT_EQ(bin(21, 1).low, -180.0f);
  EXPECT_FLOAT_EQ(bin(21, 2).high, 60.0f);
  // The pair 999 999 on the last line is not taken as a range.
  EXPECT_FLOAT_EQ(bin(21, 3).low, -60.0f);
  EXPECT_FLOAT_EQ(bin(21, 3).high, 60.0f);

  // Another kind: the count only. The number is truncated.
  EXPECT_EQ(kvl::mdt_libfeature_get_nbins(lib, 22), 2);
  EXPECT_EQ(kvl::mdt_libfeature(lib, 22).itsymb, 9);
  // Nothing after the END line is read.
  EXPECT_EQ(kvl::mdt_libfeature_get_nbins(lib, 23), 0);
}

TEST_F(MdtFiles, FixedBinsReplaceTheFiles) {
  // The file gives feature 1 three bins and feature 43 five, both counts that the reader must
  // replace with those derived from the libraries.
  const std::string text =
      "FEATURE 1\nres A\n3 2\n"
      "1.0 2.0             x\n"
      "2.0 3.0             y\n"
      "                    z\n"
      "FEATURE 43\nmnch A\n5 0\n"
      "FEATURE 44\nmnch B\n2 1\n                    p\n                    q\n"
      "END\n";
  ASSERT_EQ(read_bins(text), 0) << cap.text();
  const int g = libs->nmnch;
  ASSERT_GT(g, 0);
  for (int k : {1, 2, 66, 67}) {
    // 21 residue types and one undefined bin make 22, whatever the file said, and also for
    // features 2, 66 and 67, which it does not mention.
    ASSERT_EQ(kvl::mdt_libfeature_get_nbins(lib, k), 22) << k;
    for (int j = 1; j <= 21; ++j)
      EXPECT_EQ(symbol(k, j), std::string(kvl::rtrim(kvl::get_chmres(*libs, j)))) << k << " " << j;
    EXPECT_EQ(symbol(k, 22), "u");
  }
  EXPECT_EQ(symbol(1, 1), "ALA");
  // Ranges the file gave stay.
  EXPECT_FLOAT_EQ(bin(1, 2).low, 2.0f);
  EXPECT_FLOAT_EQ(bin(1, 2).high, 3.0f);
  for (int k : {43, 44}) {
    // One bin for each main-chain class and a last one for undefined, so the count follows the
    // loaded class library.
    ASSERT_EQ(kvl::mdt_libfeature_get_nbins(lib, k), g + 1) << k;
    for (int h = 1; h <= g; ++h) {
      EXPECT_EQ(symbol(k, h), std::string(1, libs->mnchalph.view()[static_cast<size_t>(h - 1)]));
      // Unlike the residue features, these get their ranges rewritten too: class h covers h - 1 to
      // h.
      EXPECT_FLOAT_EQ(bin(k, h).low, static_cast<float>(h - 1));
      EXPECT_FLOAT_EQ(bin(k, h).high, static_cast<float>(h));
    }
  }
  EXPECT_EQ(symbol(43, g + 1), "U");
  EXPECT_FLOAT_EQ(bin(43, g + 1).low, static_cast<float>(g));
  EXPECT_FLOAT_EQ(bin(43, g + 1).high, static_cast<float>(g + 1));
}

TEST_F(MdtFiles, BadBinFiles) {
  struct Case {
    const char *what;
    std::string text;
    int message;  // numbered message, else 0
    int code;     // error kind
  };
  // Feature 3 lies within the library's range but is not registered, so it gives an index error
  // without message 413, unlike 68 and 0. A message of 0 means that only the error kind is
  // checked.
  const Case cases[] = {
      {"no END line", "FEATURE 18\nchi1\n3 0\n", 261, kvl::EOFError},
      {"ends inside a feature", "FEATURE 20\nchi2\n3 1\n                    a\n", 261, kvl::EOFError},
      {"feature outside the library", "FEATURE 68\nx\n3 0\nEND\n", 413, kvl::IndexError},
      {"feature 0", "FEATURE 0\nx\n3 0\nEND\n", 413, kvl::IndexError},
      {"unregistered feature", "FEATURE 3\nx\n3 0\nEND\n", 0, kvl::IndexError},
      {"unreadable feature number", "FEATURE abc\nx\n3 0\nEND\n", 0, kvl::FileFormatError},
      {"unreadable bin count", "FEATURE 18\nx\nthree 0\nEND\n", 0, kvl::FileFormatError},
      {"negative bin count", "FEATURE 18\nx\n-3 0\nEND\n", 0, kvl::FileFormatError},
      {"unreadable range", "FEATURE 18\nx\n3 2\n1.0 x2\n2 3\n\nEND\n", 0, kvl::FileFormatError},
      {"unreadable start and width", "FEATURE 18\nx\n3 3\n-180\nEND\n", 0, kvl::FileFormatError},
  };
  for (const Case &c : cases) {
    cap.lines.clear();
    // Error state and captured text outlast a failed read, so both are cleared; otherwise a case
    // could pass on its predecessor's error.
    kvl::error_clear();
    EXPECT_EQ(read_bins(c.text), 1) << c.what;
    if (c.message) {
      EXPECT_TRUE(wrote_message(cap, c.message)) << c.what << cap.text();
    }
    EXPECT_EQ(kvl::error_code(), c.code) << c.what << cap.text();
  }
  // Fixed bins are set only after a good read.
  EXPECT_EQ(kvl::mdt_libfeature_get_nbins(lib, 1), 0);
  EXPECT_NE(kvl::rdbin("no-such-dir/none.bin", lib, *libs), 0);
}

TEST_F(MdtFiles, TableFile) {
  ASSERT_EQ(read_bins("FEATURE 14\nngh\n6 0\nFEATURE 58\nphi\n37 3\n-180 10\nEND\n"), 0) << cap.text();
  // The blank line ends the feature list and the range list follows it. Each range line holds the
  // feature's place in the table, its first bin and its last bin.
  std::string text = " OUTPUT OF PROGRAM: table maker\n  #  FEATURE NBINS NAME\n" + feature_line(1, 14, 6) +
                     feature_line(2, 58, 37, "PHI CLASS IN A (58)") + "      \n  # ISTART   IEND\n 1 2 5\n 2 0 0\n" +
                     table_start(4 * 37);
  // Each cell holds its zero-based number plus 0.25, so a shifted read would show: cell 148, the
  // last of 4 x 37, must hold 147.25.
  for (int c = 0; c < 4 * 37; ++c) text += kvl::sformat(" %d.25\n", c);
  ASSERT_EQ(read_table(text), 0) << cap.text();
  ASSERT_EQ(table.nfeat, 2);
  EXPECT_EQ(kvl::mdt_feature(table, 1).ifeat, 14);
  EXPECT_EQ(kvl::mdt_feature(table, 2).ifeat, 58);
  EXPECT_EQ(kvl::mdt_feature(table, 1).istart, 2);
  EXPECT_EQ(kvl::mdt_feature(table, 1).iend, 5);
  EXPECT_EQ(table.nelems, 148);
  EXPECT_FLOAT_EQ(static_cast<float>(kvl::mdt_get_value(table, 148)), 147.25f);
  ASSERT_EQ(kvl::ichkmdt(lib, table), 0) << cap.text();
  // The range line gave 0 as the last bin of feature 2; the check turns this into its full 37
  // bins. Until the check has run, ends and strides are not ready for use.
  EXPECT_EQ(kvl::mdt_feature(table, 2).iend, 37);
  EXPECT_EQ(kvl::mdt_feature(table, 1).stride, 37);
}

// Records are read list-directed: blanks, tabs, commas and other
// unprintable bytes separate values, words beyond those wanted are left,
// exponents may be written with D, and a record without its values is
// unreadable.
TEST_F(MdtFiles, ListDirectedRecords) {
  ASSERT_EQ(read_bins("FEATURE 14\nngh\n6 0\nEND\n"), 0) << cap.text();
  const std::string head =
      "  #  FEATURE NBINS NAME\n" + feature_line(1, 14, 6) + "\n  # ISTART   IEND\n\t1,+2 ,\t5 extra\n";
  // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
  // the 7 would become part of it. One value is taken from each record, so the x and the 4 are
  // ignored.
  const std::string values =
      "1.5\n,\t-2.5D+01,x\n  3e-1 4\n\v\x01"
      "7\r\n+.5\n8.\n";
  ASSERT_EQ(read_table(head + table_start(6) + values), 0) << cap.text();
  EXPECT_EQ(kvl::mdt_feature(table, 1).istart, 2);
  EXPECT_EQ(kvl::mdt_feature(table, 1).iend, 5);
  const double want[] = {1.5, -25.0, 0.3, 7.0, 0.5, 8.0};
  for (int i = 1; i <= 6; ++i)
    EXPECT_FLOAT_EQ(static_cast<float>(kvl::mdt_get_value(table, i)), static_cast<float>(want[i - 1])) << i;
  // Each text fails on a different record: one with separators only, one with two decimal points,
  // one with a lone sign. The appended 3 keeps the file long enough, so the failure is the
  // unreadable value (270) and not an early end (261).
  for (const char *bad : {" \t,\n", "1.0,,\n2..0\n", "1 2\n-\n"}) {
    cap.lines.clear();
    // The table still holds the previous read, so it is emptied and set up again before the next
    // one.
    kvl::mdt_dealloc(table);
    kvl::mdt_init(table);
    EXPECT_EQ(read_table(table_start(2) + bad + "3\n"), 1) << bad;
    EXPECT_TRUE(wrote_message(cap, 270)) << bad << cap.text();
  }
}

TEST_F(MdtFiles, FakeTableAndTableWithoutFeatures) {
  ASSERT_EQ(read_bins("FEATURE 14\nngh\n6 0\nEND\n"), 0) << cap.text();
  // A FAKE table: its cell count, no values read.
  const std::string fake =
      "OUTPUT OF PROGRAM: FAKE\n  #  FEATURE NBINS NAME\n" + feature_line(1, 14, 6) + "\n" + table_start(6) + "x\ny\n";
  ASSERT_EQ(read_table(fake), 0) << cap.text();
  EXPECT_EQ(table.nelems, 6);
  EXPECT_EQ(kvl::mdt_get_value(table, 6), 0.0);
  // The zero-filled table still passes the check, since its 6 cells match the 6 bins of feature
  // 14.
  EXPECT_EQ(kvl::ichkmdt(lib, table), 0);

  // Without a feature list the table has no features, which the check refuses.
  kvl::mdt_dealloc(table);
  kvl::mdt_init(table);
  ASSERT_EQ(read_table("just some text\n" + table_start(2) + "1\n2\n"), 0) << cap.text();
  EXPECT_EQ(table.nfeat, 0);
  EXPECT_EQ(kvl::ichkmdt(lib, table), 1);
  EXPECT_EQ(kvl::error_code(), kvl::KorvanelError);
}

TEST_F(MdtFiles, BadTableFiles) {
  // Feature 14 needs its bin count in the library first; the case with 7 bins is refused against
  // this 6.
  ASSERT_EQ(read_bins("FEATURE 14\nngh\n6 0\nEND\n"), 0) << cap.text();
  const std::string list = "  #  FEATURE NBINS NAME\n";
  struct Case {
    const char *what;
    std::string text;
    int message;
  };
  // Cutting table_start(0) to 16 characters keeps the words up to the colon, so that an unreadable
  // count can follow. In the fixed columns of a feature line, 1x4 takes the place of the feature
  // number.
  const Case cases[] = {
      {"feature outside the library", list + feature_line(1, 68, 6), 413},
      {"bin counts differ", list + feature_line(1, 14, 7), 714},
      {"unreadable feature number", list + "     1   1x4     6\n", 270},
      {"unreadable range", list + feature_line(1, 14, 6) + "\n  # ISTART   IEND\n 1 a 5\n", 270},
      {"unreadable cell count", table_start(0).substr(0, 16) + "      x6\n", 270},
      {"unreadable value", table_start(3) + "1.0\n2.0x\n3\n", 270},
      {"values cut short", table_start(3) + "1.0\n2.0\n", 261},
  };
  for (const Case &c : cases) {
    cap.lines.clear();
    kvl::mdt_dealloc(table);
    kvl::mdt_init(table);
    EXPECT_EQ(read_table(c.text), 1) << c.what;
    EXPECT_TRUE(wrote_message(cap, c.message)) << c.what << cap.text();
  }
  EXPECT_NE(kvl::rdmdt("no-such-dir/none.mdt", table, lib), 0);
}

// A bin file for the lookups, with the shipped class counts.
std::string lookup_bins(int ndihc) {
  // Feature 14 has three ranges, -1 to 0.5, 0.5 to 2 and 2 to 100, and its empty fourth line
  // stands for the undefined bin. Features 58 and 19 get one bin for each dihedral class plus an
  // undefined one, because class numbers are used directly as bin numbers.
  return "FEATURE 14\nngh\n4 2\n-1 0.5\n0.5 2\n2 100\n\n" + kvl::sformat("FEATURE 58\nphi\n%d 0\n", ndihc + 1) +
         kvl::sformat("FEATURE 19\nchi1 B\n%d 0\n", ndihc + 1) + "END\n";
}

TEST_F(MdtFiles, SetUpOnTrypsinThenLookups) {
  trypsin();
  const int ndihc = libs->ndihopt_max;
  ASSERT_GT(ndihc, 0);
  const std::string bins = write("set.bin", lookup_bins(ndihc));
  // Both counts come from the loaded libraries, so the table keeps matching them if the shipped
  // classes change. The cell count must be their product.
  std::string text = "  #  FEATURE NBINS NAME\n" + feature_line(1, 43, libs->nmnch + 1) +
                     feature_line(2, 58, ndihc + 1) + "\n" + table_start((libs->nmnch + 1) * (ndihc + 1));
  for (int c = 0; c < (libs->nmnch + 1) * (ndihc + 1); ++c) text += "1\n";
  const std::string tab = write("set.mdt", text);

  kvl::mdt_template_settings settings;
  settings.neighbour_contact = 6.0f;
  // One call reads the bins and the table, checks them against restraint type 1, fills the target
  // entry from the model and prepares the template. The lookups below depend on all of this.
  ASSERT_EQ(kvl::initusemdt(1, *aln, *mdl, tab, table, lib, bins, settings, *io, *libs), 0) << cap.text();
  // The last feature is the one whose distribution is read; the features before it, here one,
  // select the row.
  EXPECT_EQ(table.nbinx, ndihc + 1);
  EXPECT_EQ(table.nfeat_indexed, 1);
  EXPECT_EQ(table.nprot, 1);
  EXPECT_TRUE(wrote_message(cap, 446)) << cap.text();  // one protein, two entries
  EXPECT_EQ(table.readin[0], 1);
  EXPECT_EQ(table.readin[12], 1);
  EXPECT_EQ(table.readin[3], 0);

  // The target took the model's residues and atoms.
  const kvl::structure &target = aln->struc(2);
  EXPECT_EQ(aln->seq(2).nres, mdl->seq.nres);
  EXPECT_EQ(target.cd.natm, mdl->cd.natm);
  EXPECT_EQ(target.cd.atmnam(2).trimmed(), mdl->cd.atmnam(2).trimmed());
  EXPECT_EQ(target.cd.iatmr1(10), mdl->cd.iatmr1(10));

  // Classes of the template: phi of residue 2, main-chain class of every residue.
  const kvl::structure &s = aln->struc(1);
  ASSERT_TRUE(s.loaded);
  int defined = 0;
  // Starts at residue 2 because phi needs the preceding residue. A class of ndihc + 1 means
  // undefined, so it is still within bounds.
  for (int r = 2; r <= aln->seq(1).nres; ++r) {
    EXPECT_GE(s.idihc(r, 2), 1);
    EXPECT_LE(s.idihc(r, 2), ndihc + 1);
    if (s.imnchw(r) >= 1 && s.imnchw(r) <= libs->nmnch) ++defined;
  }
  EXPECT_GT(defined, 200);
  // Both entries have the same sequence, so their fraction of identity is 1.
  EXPECT_FLOAT_EQ(aln->fractglsim(1, 2), 1.0f);

  // Lookups at position 5 (residue 5 of both).
  const int p = 5;
  int st = 0;
  // The arguments after the feature name entry A, the alignment position, entry B, and the residue
  // of each at that position. The status variable is shared by these calls and is tested after a
  // group of them.
  EXPECT_EQ(kvl::mdt_index(1, *aln, 1, p, 2, 5, 5, lib, *libs, *ed, st), libs->stdres(aln->seq(1).irestyp(5)));
  const int u43 = libs->nmnch + 1;
  // A class beyond the defined ones is capped at the undefined bin, as the lookup does.
  EXPECT_EQ(kvl::mdt_index(43, *aln, 1, p, 2, 5, 5, lib, *libs, *ed, st), std::min(s.imnchw(5), u43));
  EXPECT_EQ(kvl::mdt_index(58, *aln, 1, p, 2, 5, 5, lib, *libs, *ed, st), s.idihc(5, 2));
  EXPECT_EQ(st, 0);
  // Entry B is the target: its classes were never computed.
  EXPECT_EQ(kvl::mdt_index(19, *aln, 1, p, 2, 5, 5, lib, *libs, *ed, st), ndihc + 1);
  // Feature 67 at B's last residue is the gap type.
  const int last = aln->seq(2).nres;
  // Converts a residue number of entry 2 to its alignment position, which the lookup needs beside
  // the residue.
  const int plast = aln->invaln(last, 2);
  EXPECT_EQ(kvl::mdt_index(67, *aln, 1, plast, 2, last, last, lib, *libs, *ed, st), libs->igaptyp);
  // Feature 67 looks one residue ahead in B: at residue 5 it gives the type of residue 6.
  EXPECT_EQ(kvl::mdt_index(67, *aln, 1, p, 2, 5, 5, lib, *libs, *ed, st), libs->stdres(aln->seq(2).irestyp(6)));
  // No lookup for another feature.
  cap.lines.clear();
  // An unsupported feature returns 0, which is no bin number, and sets the status.
  EXPECT_EQ(kvl::mdt_index(3, *aln, 1, p, 2, 5, 5, lib, *libs, *ed, st), 0);
  EXPECT_EQ(st, 1);
  EXPECT_TRUE(wrote_message(cap, 716));

  // Bins of the leading feature; a bin outside its range flags the position.
  int flag = 9;
  std::vector<int> b(2, 0);
  // Fills b with the bins of the first feature only. The flag starts at 9 to show that the call
  // sets it, to 0 when the bins are inside their ranges.
  ASSERT_EQ(kvl::mdt_bins_at_position(flag, 1, b, *aln, 1, p, 2, 5, 5, lib, table, *libs, *ed), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(b[0], std::min(s.imnchw(5), u43));
  kvl::mdt_feature(table, 1).iend = 0;  // nothing is inside
  // A bin outside the range is not an error: the status stays 0, and the flag alone tells the
  // caller to leave the position out.
  ASSERT_EQ(kvl::mdt_bins_at_position(flag, 1, b, *aln, 1, p, 2, 5, 5, lib, table, *libs, *ed), 0);
  EXPECT_EQ(flag, -1);
}

TEST_F(MdtFiles, GapsAndNeighbourhoods) {
  // Entry A has a gap at position 3, B at position 4.
  const std::string text = entry("a", "ACDEF-*") + entry("b", "AC-EFG*");
  // A has residues at positions 1 to 5 and B at 1, 2, 4, 5 and 6. Residue and position numbers
  // therefore part after the gap in B: its residue 3 stands at position 4.
  aln = alignment_of(*libs, text, {"a", "b"});
  ASSERT_EQ(aln->naln, 6);
  ASSERT_EQ(read_bins(lookup_bins(libs->ndihopt_max)), 0) << cap.text();
  const int u14 = kvl::mdt_libfeature_get_nbins(lib, 14);
  const int u58 = kvl::mdt_libfeature_get_nbins(lib, 58);
  int st = 0;
  // A gap in A (position 6): gap type for feature 1, undefined bin for 14 and 58.
  EXPECT_EQ(kvl::mdt_index(1, *aln, 1, 6, 2, 0, 5, lib, *libs, *ed, st), libs->igaptyp);
  EXPECT_EQ(kvl::mdt_index(14, *aln, 1, 6, 2, 0, 5, lib, *libs, *ed, st), u14);
  EXPECT_EQ(kvl::mdt_index(58, *aln, 1, 6, 2, 0, 5, lib, *libs, *ed, st), u58);
  // A gap in B (position 3): features 2 and 67 give the gap type.
  EXPECT_EQ(kvl::mdt_index(2, *aln, 1, 3, 2, 3, 0, lib, *libs, *ed, st), libs->igaptyp);
  EXPECT_EQ(kvl::mdt_index(67, *aln, 1, 3, 2, 3, 0, lib, *libs, *ed, st), libs->igaptyp);
  EXPECT_EQ(st, 0);

  // Residue 2 of A without neighbours: difference 0, bin of 0 among the first 3 bins.
  kvl::structure &s = aln->struc(1);
  // Neighbour lists are filled by hand instead of from a structure: neigh holds the count for each
  // of the 5 residues, ineigh up to 50 neighbours for each.
  s.neigh.resize({{{1, 5}}}, false, "test", "neigh");
  s.ineigh.resize({{{1, 50}, {1, 5}}}, false, "test", "ineigh");
  EXPECT_EQ(kvl::residue_ngh_diff(*aln, 2, 1, 2, *ed, *libs, st), 0.0f);
  // The difference 0 lies between -1 and 0.5, the first range of feature 14.
  EXPECT_EQ(kvl::mdt_index(14, *aln, 1, 2, 2, 2, 2, lib, *libs, *ed, st), 1);
  // Two neighbours, one against B's gap.
  ASSERT_TRUE(libs->rrwght.allocated());
  // The count is set together with the entries it covers: residues 1 and 3 of A become the
  // neighbours of residue 2.
  s.neigh(2) = 2;
  s.ineigh(1, 2) = 1;
  s.ineigh(2, 2) = 3;
  // Each neighbour is compared with what B has at the same position. Residue 1 meets residue 1 of
  // B; residue 3 meets the gap and is weighed against the gap type. The sum is divided by the
  // number of neighbours, 2.
  const float expected = (libs->rrwght(aln->seq(1).irestyp(1), aln->seq(2).irestyp(1)) +
                          libs->rrwght(aln->seq(1).irestyp(3), libs->igaptyp)) /
                         2.0f;
  EXPECT_FLOAT_EQ(kvl::residue_ngh_diff(*aln, 2, 1, 2, *ed, *libs, st), expected);
}

TEST_F(MdtFiles, PrecalcRefusesFeaturesWithoutPrecalculation) {
  trypsin();
  // This form takes the dependencies as an array that ends with 0.
  const int deps[] = {1, 13, 0};
  kvl::mdt_libfeature_register(lib, 70, "OTHER", 30, 1, 1, 0, deps);
  kvl::mdt_nfeat_setf(table, 1);
  kvl::mdt_feature_set_libindex(table, 1, 70);
  // The template is marked as loaded directly, because this test does not run the full set-up.
  aln->struc(1).loaded = true;
  EXPECT_EQ(kvl::precalc(1, table, *aln, *libs, lib), 1);
  EXPECT_TRUE(wrote_message(cap, 414)) << cap.text();
  // Index 80 is beyond the last registered feature, 70, and is reported with another message than
  // a feature that exists but has no precalculation.
  kvl::mdt_feature_set_libindex(table, 1, 80);
  EXPECT_EQ(kvl::precalc(1, table, *aln, *libs, lib), 1);
  EXPECT_TRUE(wrote_message(cap, 247)) << cap.text();
}

TEST_F(MdtFiles, TableAgainstRestraintType) {
  // The check needs only the number of entries, so the alignments carry nothing else.
  auto one = kvl::new_alignment();
  one->nseq = 1;
  auto two = kvl::new_alignment();
  two->nseq = 2;
  struct Case {
    const char *what;
    int type, nprot;
    kvl::alignment *a;
    int nbinx, status, message;
    bool target_only = false;
  };
  // A status of 0 with a message is a notice, not a refusal: 446 and 386 report that table and
  // alignment differ in number of proteins, and work goes on. With 5 dihedral classes, 6 bins pass
  // and 7 are refused. The binormal type needs exactly as many bins as there are main-chain
  // classes, 6 here.
  const Case cases[] = {
      {"one protein, two entries", 1, 1, two.get(), 4, 0, 446},
      // The target's features alone: its rows are the same whatever the templates.
      {"the target's prior, two entries", 7, 1, two.get(), 4, 0, 0, true},
      {"the target's prior, one entry", 7, 1, one.get(), 4, 0, 0, true},
      {"two proteins, one entry", 1, 2, one.get(), 4, 0, 386},
      {"dihedral bins at the limit", 8, 2, two.get(), 6, 0, 0},
      {"dihedral bins beyond NDIHC + 1", 2, 2, two.get(), 7, 1, 223},
      {"binormal bins differ from the classes", 9, 2, two.get(), 5, 1, 447},
      {"binormal bins equal to the classes", 9, 2, two.get(), 6, 0, 0},
      {"distance: no condition", 10, 2, two.get(), 99, 0, 0},
      {"unknown type", 25, 2, two.get(), 4, 1, 235},
      {"type 0", 0, 2, two.get(), 4, 1, 235},
  };
  for (const Case &c : cases) {
    cap.lines.clear();
    EXPECT_EQ(kvl::check_mdt_for_restraint_type(c.type, c.nprot, *c.a, c.nbinx, 5, 6, "mdtrsr", 50, c.target_only),
              c.status)
        << c.what;
    if (c.message) {
      EXPECT_TRUE(wrote_message(cap, c.message)) << c.what << cap.text();
    } else {
      // The routine name passed in would appear in a message, so its absence shows that nothing
      // was written.
      EXPECT_FALSE(cap.contains("mdtrsr")) << c.what << cap.text();
    }
  }
  cap.lines.clear();
  // The 60 bins equal the 60 classes, so the comparison of the counts is met; the refusal comes
  // from the limit of 50.
  EXPECT_EQ(kvl::check_mdt_for_restraint_type(9, 2, *two, 60, 5, 60, "mdtrsr", 50), 1);
  EXPECT_TRUE(cap.contains("MRNGCORR")) << cap.text();
}

}  // namespace
}  // namespace kvltest

namespace kvltest {
namespace {

// Set-up failures stop before the templates are read.
TEST_F(MdtFiles, SetUpRefusesTablesThatDoNotSuitTheRestraintType) {
  trypsin();
  // Feature 14 gets 60 bins to exceed the limit of 50, and feature 58 gets 4 to stay well below
  // it.
  const std::string bins = write("wide.bin", "FEATURE 14\nngh\n60 0\nFEATURE 58\nphi\n4 0\nEND\n");
  auto cells = [](int n) {
    std::string text = table_start(n);
    for (int c = 0; c < n; ++c) text += "1\n";
    return text;
  };
  struct Case {
    const char *what;
    int type;
    std::string table;
    int message;
  };
  // The first table has 4 x 60 = 240 cells, so its size is right and only the width of the last
  // feature is refused. The last case is the reverse: an accepted width with 3 cells for 4 bins.
  const Case cases[] = {
      {"last feature wider than 50 bins", 1,
       "  #  FEATURE NBINS NAME\n" + feature_line(1, 58, 4) + feature_line(2, 14, 60) + "\n" + cells(240), 223},
      {"binormal bins differ from the main-chain classes", 9,
       "  #  FEATURE NBINS NAME\n" + feature_line(1, 58, 4) + "\n" + cells(4), 447},
      {"not a table type", 25, "  #  FEATURE NBINS NAME\n" + feature_line(1, 58, 4) + "\n" + cells(4), 235},
      {"too few cells", 1, "  #  FEATURE NBINS NAME\n" + feature_line(1, 58, 4) + "\n" + cells(3), 0},
  };
  for (const Case &c : cases) {
    cap.lines.clear();
    // The table is emptied before each case, so that features left by the previous one cannot
    // affect the result.
    kvl::mdt_dealloc(table);
    kvl::mdt_init(table);
    std::string text = c.table;
    const std::string path = write("refused.mdt", text);
    EXPECT_EQ(kvl::initusemdt(c.type, *aln, *mdl, path, table, lib, bins, {}, *io, *libs), 1) << c.what;
    if (c.message) {
      EXPECT_TRUE(wrote_message(cap, c.message)) << c.what << cap.text();
    }
    // No text from the template reading may appear, which shows that the refusal came before that
    // step.
    EXPECT_FALSE(cap.contains("getdata")) << c.what;
  }
}

}  // namespace
}  // namespace kvltest
