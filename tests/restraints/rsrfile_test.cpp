// The restraints file: a written set reads back into a fresh model as the
// same restraints, arrays, pairs, symmetry, pseudo atoms and rigid bodies;
// malformed files are refused with their messages.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "objects/array_field.h"
#include "restraint_fixture.h"
#include "restraint_forms/restraint_forms.h"
#include "restraint_store/pseudo_atoms.h"
#include "restraint_store/restraint_set.h"
#include "restraint_store/shared_routines.h"
#include "restraints/restraints_file.h"
#include "restraints/symmetry.h"
#include "runtime/file_handle.h"
#include "runtime/log.h"

namespace kvltest {
namespace {

// Builds small models, writes their restraints to a file, and reads that file or hand-written text
// back to compare the results. full_model fills a model with several restraint forms and companion
// records, save and load move it through a file, and picked copies out one restraint for
// comparison. The tests check the round trip, the exact text layout, the reader's handling of odd
// input, and that a failed read puts the model back as it was. Atom, restraint and array numbers
// start at 1, and atoms_model(12) therefore makes 13 the first pseudo atom.
class RsrFile : public RestraintTest {
 protected:
  // The upper atom limit is the larger of natm2 and natm, so atom 13 is accepted once a pseudo
  // atom has been appended, and refused before that.
  int add(kvl::model &m, int form, int group, std::vector<int32_t> features, std::vector<int32_t> modalities,
          std::vector<int32_t> counts, std::vector<int32_t> atoms, std::vector<float> params, bool share = false) {
    int shared = 0;
    return kvl::kvl_restraints_add_f(m.restraints, std::max(m.cd.natm2, m.cd.natm), form, group, features, modalities,
                                     counts, atoms, params, share, shared);
  }
  // Closes the handle before returning the path, so callers can read the complete file at once.
  std::string save(const kvl::model &m, const std::string &name = "out.rsr") {
    const std::string path = write(name, "");
    kvl::FileHandle *fh = nullptr;
    EXPECT_EQ(kvl::file_openf(fh, path, "w"), 0);
    EXPECT_EQ(kvl::kvl_restraints_write_f(m, fh), 0) << cap.text();
    int st = 0;
    kvl::file_closef(fh, st);
    return path;
  }
  // Returns the read status instead of checking it, because many tests expect 1. The file is
  // closed in both cases.
  int load(kvl::model &m, const std::string &path) {
    kvl::FileHandle *fh = nullptr;
    EXPECT_EQ(kvl::file_openf(fh, path, "r"), 0);
    const int status = kvl::kvl_restraints_read_f(m, fh);
    int st = 0;
    kvl::file_closef(fh, st);
    return status;
  }
  std::unique_ptr<kvl::model> full_model();
  static std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

// Six leading values, then one value per knot. For m = 8 the range runs from 1.0 to 1.0 + 0.5 * 7
// = 4.5 in steps of 0.5, and the vector holds 6 + 8 = 14 numbers. The knot values 0.1 * (i - 3)^2
// are lowest at i = 3.
std::vector<float> spline_block(int m) {
  std::vector<float> p = {1.0f, 1.0f, 1.0f + 0.5f * static_cast<float>(m - 1), 0.5f, 0.0f, 0.0f};
  for (int i = 0; i < m; ++i) p.push_back(0.1f * static_cast<float>((i - 3) * (i - 3)));
  return p;
}

// A model with restraints of several forms, some unpicked, and every
// companion record.
std::unique_ptr<kvl::model> RsrFile::full_model() {
  auto m = atoms_model(12);
  EXPECT_EQ(add(*m, 3, 1, {1}, {1}, {2}, {1, 2}, {1.5f, 0.00004f}), 0);  // tiny sd
  EXPECT_EQ(add(*m, 3, 1, {1}, {1}, {2}, {2, 3}, {1.5f, 0.3f}), 0);      // unpicked below
  EXPECT_EQ(add(*m, 4, 3, {3}, {2}, {4}, {1, 2, 3, 4}, {0.4f, 0.6f, -1.0f, 1.0f, 0.2f, 0.3f}), 0);
  EXPECT_EQ(add(*m, 2, 8, {1}, {1}, {2}, {3, 9}, {150000.0f, 0.2f}), 0);       // wide line
  EXPECT_EQ(add(*m, 10, 1, {1}, {20}, {2}, {6, 7}, spline_block(20)), 0);      // derived values
  EXPECT_EQ(add(*m, 10, 1, {1}, {8}, {2}, {8, 9}, spline_block(8), true), 0);  // makes array 1
  EXPECT_EQ(add(*m, 10, 1, {1}, {8}, {2}, {9, 10}, {1.0f}), 0);                // refers to array 1
  EXPECT_EQ(add(*m, 9, 25, {3, 4}, {1, 1}, {4, 4}, {1, 2, 3, 4, 2, 3, 4, 5}, {1.0f, -1.0f, 2.0f, 0.3f, 0.4f, 0.1f}), 0);
  EXPECT_EQ(add(*m, 7, 3, {3}, {1}, {4}, {2, 3, 4, 5}, {1.0f, 3.0f, 0.0f}), 0);
  // 2-D spline: 3 x 2 periodic grid; its derivative grids are not written.
  std::vector<float> spline2d = {-1.0f, -3.0f, 3.0f, 2.0f, 0.0f, 0.0f, -1.0f, -3.0f, 3.0f, 3.0f, 0.0f, 0.0f};
  // Six grid values for the 3 x 2 knots, following six leading values for each of the two
  // features: 12 + 6 = 18 parameters.
  for (int k = 0; k < 6; ++k) spline2d.push_back(0.25f * static_cast<float>(k * k));
  EXPECT_EQ(add(*m, 10, 25, {3, 4}, {3, 2}, {4, 4}, {1, 2, 3, 4, 2, 3, 4, 5}, spline2d), 0);
  // Unpick restraint 2.
  kvl::restraints &r = m->restraints;
  // Zeroing the entry and dropping nonpositive ones shortens the picked list by one. The restraint
  // itself stays stored, so from here on picked positions and stored numbers differ: position 2
  // now names restraint 3.
  r.indcsr(2) = 0;
  r.npicked = kvl::drop_nonpositive(std::span<int32_t>(&r.indcsr(1), static_cast<size_t>(r.npicked)));
  // Must come before the restraint on atom 13, which would otherwise lie beyond the model.
  EXPECT_EQ(kvl::kvl_pseudo_atom_append_f(*m, 1, std::vector<int32_t>{1, 2, 3}), 13);
  EXPECT_EQ(add(*m, 3, 1, {1}, {1}, {2}, {13, 4}, {2.0f, 0.5f}), 0);  // pseudo atom
  // Count and capacity are set before amaxrestraints, and the pairs are filled in after it.
  r.nexcl = 2;
  r.maxexcl = 2;
  kvl::amaxrestraints(r);
  r.iexcl(1, 1) = 1, r.iexcl(2, 1) = 5, r.iexcl(1, 2) = 7, r.iexcl(2, 2) = 12;
  // Segment 1 takes positions 1 and 2 with weight 0.5, segment 2 takes position 3 with weight 2.0.
  // The round-trip test relies on these positions.
  EXPECT_EQ(
      kvl::define_symmetry(m->symmetry, std::vector<int32_t>{1, 2}, std::vector<int32_t>{7, 8}, false, false, 0.5f), 0);
  EXPECT_EQ(kvl::define_symmetry(m->symmetry, std::vector<int32_t>{3}, std::vector<int32_t>{9}, true, false, 2.0f), 0);
  kvl::rigid_body &b = kvl::rigid_body_append(m->rigid_bodies);
  kvl::rigid_body_set_scale(b, 2.5f);
  b.natm = b.maxatm = 3;
  // The index array needs room for 3 atoms before they are assigned.
  kvl::resize_1d(b.indatm, 1, 3, false, "test", "indatm");
  b.indatm(1) = 4, b.indatm(2) = 5, b.indatm(3) = 6;
  return m;
}

// Restraint k of the picked list as (header, atoms, params).
struct picked_view {
  std::vector<int32_t> header, atoms;
  std::vector<float> params;
};
// Goes from position k in the picked list to the stored number, then copies the three views into
// vectors, so the result does not depend on the set afterwards.
picked_view picked(const kvl::model &m, int k) {
  const int i = m.restraints.indcsr(k);
  const auto h = kvl::restraint_header_view(m.restraints, i);
  const auto a = kvl::restraint_atom_view(m.restraints, i);
  const auto p = kvl::restraint_param_view(m.restraints, i);
  return {{h.begin(), h.end()}, {a.begin(), a.end()}, {p.begin(), p.end()}};
}

TEST_F(RsrFile, RoundTripGivesTheSameRestraintsAndCompanions) {
  auto m = full_model();
  const std::string path = save(*m);
  auto fresh = atoms_model(12);
  ASSERT_EQ(load(*fresh, path), 0) << cap.text();
  EXPECT_TRUE(wrote_message(cap, 307) && wrote_message(cap, 304));
  const kvl::restraints &a = m->restraints, &b = fresh->restraints;
  // Equal counts also let the loop below compare by picked position, since the stored numbers of
  // the two sets differ after the gap.
  ASSERT_EQ(b.ncsr, a.npicked);  // the unpicked restraint is gone
  ASSERT_EQ(b.npicked, b.ncsr);
  EXPECT_EQ(b.narrays, a.narrays);
  for (int k = 1; k <= a.npicked; ++k) {
    SCOPED_TRACE(k);
    const picked_view x = picked(*m, k), y = picked(*fresh, k);
    EXPECT_EQ(y.header, x.header);
    EXPECT_EQ(y.atoms, x.atoms);
    ASSERT_EQ(y.params.size(), x.params.size());
    for (size_t p = 0; p < x.params.size(); ++p)
      EXPECT_NEAR(y.params[p], x.params[p], 1e-4f * std::max(1.0f, std::fabs(x.params[p]))) << p;
    // The energy at a few feature values is the same.
    if (x.header[6] == 1 && x.header[0] != 5 && x.header[0] != 6) {
      // form_value gets the address of a single float, hence the condition on one feature. Both
      // statuses are compared as well, so a value that one set refuses must be refused by the
      // other.
      for (const float f : {0.7f, 1.49f, 2.3f, 3.9f}) {
        int s1 = 0, s2 = 0;
        const float e1 = kvl::form_value(1.0f, &f, x.header, x.params, nullptr, s1);
        const float e2 = kvl::form_value(1.0f, &f, y.header, y.params, nullptr, s2);
        EXPECT_EQ(s1, s2);
        EXPECT_NEAR(e2, e1, 1e-3f * std::max(1.0f, std::fabs(e1))) << f;
      }
    }
  }
  // The tiny standard deviation reads back non-zero: finite energy.
  const picked_view tiny = picked(*fresh, 1);
  EXPECT_GT(tiny.params[1], 0.0f);
  EXPECT_NEAR(tiny.params[1], 0.00004f, 1e-7f);
  EXPECT_EQ(b.nexcl, 2);
  EXPECT_EQ(b.iexcl(1, 2), 7);
  EXPECT_EQ(b.iexcl(2, 2), 12);
  EXPECT_EQ(fresh->symmetry.nsegsym, 2);
  EXPECT_EQ(fresh->symmetry.natmsym, 3);
  // Segment 2 starts at position 3, right after the two atoms of segment 1.
  EXPECT_EQ(fresh->symmetry.isegsym(2), 3);
  EXPECT_EQ(fresh->symmetry.iatsym2(3), 9);
  EXPECT_FLOAT_EQ(fresh->symmetry.wghsym(3), 2.0f);
  EXPECT_EQ(fresh->pseudo_atoms.npsd, 1);
  EXPECT_EQ(fresh->cd.natm2, 13);
  ASSERT_NE(fresh->rigid_bodies.head(), nullptr);
  EXPECT_EQ(fresh->rigid_bodies.head()->natm, 3);
  EXPECT_FLOAT_EQ(fresh->rigid_bodies.head()->scale, 2.5f);
  // Writing the read model again gives the same file.
  EXPECT_EQ(slurp(save(*fresh, "again.rsr")), slurp(path));
}

TEST_F(RsrFile, WrittenLayout) {
  auto m = full_model();
  const std::string text = slurp(save(*m));
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  // This first line matters when reading: without it, a one-dimensional spline is stored exactly
  // as read.
  EXPECT_EQ(line, "KORVANEL5 VERSION: KORVANEL FORMAT");
  EXPECT_NE(text.find("\nA    1.0000"), std::string::npos) << text;
  // Spline with 20 knots: 46 parameters written as the 6 + 20 given ones.
  EXPECT_NE(text.find("\nR   10  20   1   1   2  26   1     6     7    "), std::string::npos) << text;
  // The wide line switches every value to the long format.
  EXPECT_NE(text.find("       1.5e+05            0.2 \n"), std::string::npos) << text;
  // The tiny value keeps nine columns.
  EXPECT_NE(text.find("    1.5000 4.000e-05 \n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nE      7    12\n"), std::string::npos);
  // The atom count 2, then atoms 1 and 2, their partners 7 and 8, and one weight per pair.
  EXPECT_NE(text.find("\nS      2     1     2     7     8  0.5000  0.5000\n"), std::string::npos) << text;
  // The pseudo atom's own number, its kind, how many atoms define it, and those atoms.
  EXPECT_NE(text.find("\nP     13     1     3     1     2     3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nB      2.50000      4      5      6 \n"), std::string::npos) << text;
}

TEST_F(RsrFile, ValueFormat) {
  // Ordinary values have four decimals in nine columns, wide ones take fourteen. 0.00004 would
  // round to 0.0000 and so gets an exponent, while 0.0001 and a true zero keep the plain form. The
  // negative tiny value gives up one digit to stay within nine columns, but -9999.5 grows to ten.
  struct vcase {
    float v;
    bool wide;
    const char *text;
  } cases[] = {
      {1.5f, false, "   1.5000"},          {-9999.5f, false, "-9999.5000"}, {0.00004f, false, "4.000e-05"},
      {-0.00004f, false, "-4.00e-05"},     {0.0f, false, "   0.0000"},      {0.0001f, false, "   0.0001"},
      {100000.0f, true, "         1e+05"},
  };
  for (const vcase &c : cases) EXPECT_EQ(kvl::restraint_file_value(c.v, c.wide), c.text) << c.v;
}

TEST_F(RsrFile, ReaderCases) {
  auto m = atoms_model(12);
  // Leading blanks, comments, blank lines, K lines; no header: a
  // one-dimensional spline is stored exactly as read.
  const std::string text =
      "# comment\n"
      "\n"
      "   E     12     5\n"
      "KEY other\n"
      "R   10   2   1   1   2   10   1     1     2      1.0 1.0 2.0 1.0 0.0 0.0 1.0 2.0 0.0 0.0\n"
      "R    9   1   3  25   8  6   1   1 2 3 4 2 3 4 5   1.0 -1.0 2.0 0.3 0.4 0.1\n";
  ASSERT_EQ(load(*m, write("a.rsr", text)), 0) << cap.text();
  const kvl::restraints &r = m->restraints;
  // The line says 12 then 5; the pair is stored with the smaller atom first.
  EXPECT_EQ(r.iexcl(1, 1), 5);
  EXPECT_EQ(r.iexcl(2, 1), 12);
  ASSERT_EQ(r.ncsr, 2);
  // 6 leading values, 2 knot values and 2 more given on the line: 10 in all, kept unchanged.
  EXPECT_EQ(kvl::restraint_header_view(r, 1)[5], 10);
  const auto h = kvl::restraint_header_view(r, 2);
  // The line has seven header values, the last of them 1. The stored header has ten, with 2
  // features in seventh place and 1, 3, 4 added for the second one.
  ASSERT_EQ(h.size(), 10u);
  EXPECT_EQ(h[6], 2);
  EXPECT_EQ(h[7], 1);
  EXPECT_EQ(h[8], 3);
  EXPECT_EQ(h[9], 4);
}

// No records is a valid set: the read succeeds and still writes both of its messages.
TEST_F(RsrFile, EmptyFileReadsAsEmptySet) {
  auto m = atoms_model(4);
  ASSERT_EQ(load(*m, write("empty.rsr", "")), 0) << cap.text();
  EXPECT_EQ(m->restraints.ncsr, 0);
  EXPECT_TRUE(wrote_message(cap, 307));
  EXPECT_TRUE(wrote_message(cap, 304));
}

TEST_F(RsrFile, ReadingTwiceShiftsArrayReferences) {
  auto m = full_model();
  const std::string path = save(*m);
  auto fresh = atoms_model(12);
  ASSERT_EQ(load(*fresh, path), 0) << cap.text();
  // The second read appends pseudo atoms at new indices; drop them from the
  // file so that both copies agree.
  std::string text = slurp(path);
  std::string kept;
  std::istringstream in(text);
  // Leaves out the pseudo atom record and the lines that mention atom 13 in its padded column.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("P ", 0) != 0 && line.find("   13 ") == std::string::npos) kept += line + "\n";
  ASSERT_EQ(load(*fresh, write("nopsd.rsr", kept)), 0) << cap.text();
  EXPECT_EQ(fresh->restraints.narrays, 2);
  const int n = fresh->restraints.ncsr / 2;
  // The one-parameter spline of each copy names its own copy's array.
  int first_ref = 0, second_ref = 0;
  // Looks for splines with a single parameter, which is an array number. The first hit fills
  // first_ref and the next fills second_ref; this works because array numbers are never 0.
  for (int i = 1; i <= fresh->restraints.ncsr; ++i) {
    const auto h = kvl::restraint_header_view(fresh->restraints, i);
    if (h[0] == 10 && h[5] == 1)
      (first_ref ? second_ref : first_ref) = fresh->restraints.pcsr(fresh->restraints.ipcsr(i));
  }
  EXPECT_EQ(first_ref, 1);
  // The file says 1 both times. One array was already present at the second read, so the reference
  // becomes 1 + 1 = 2.
  EXPECT_EQ(second_ref, 2);
  EXPECT_GE(n, 1);
}

TEST_F(RsrFile, MalformedFilesAreRefused) {
  // Limits follow from the 12 atoms: atom 40 is out of range, and a new pseudo atom must be 13, so
  // 20 is refused. The array case names array 3 in a file that defines none.
  struct bad_case {
    const char *name;
    const char *text;
    const char *expect;  // message tag or text in the log
  } cases[] = {
      {"USER first line", "KORVANEL5 USER\nR    3   1   1   1   2   2   1     1     2   1.0 0.5\n", "_703"},
      {"unknown record", "R    3   1   1   1   2   2   1     1     2   1.0 0.5\nX 1 2\n", "_305"},
      {"missing array", "KORVANEL5\nR   10   8   1   1   2   1   1     1     2   3.0\n", "_673"},
      {"not an integer", "R    3   1   1   1   2   2   1     1     b   1.0 0.5\n", "dstr_token"},
      {"line ends early", "R    3   1   1   1   2   2   1     1     2   1.0\n", "dstr_token"},
      {"bad form", "R   77   1   1   1   2   2   1     1     2   1.0 0.5\n", "_309"},
      {"atom index zero", "R    3   1   1   1   2   2   1     0     2   1.0 0.5\n", "_333"},
      {"atom beyond the model", "R    3   1   1   1   2   2   1     1    40   1.0 0.5\n", "_596"},
      {"negative atom count", "R    3   1   1   1  -2   2   1   1.0 0.5\n", "Malformed restraint header"},
      {"excluded atom zero", "E      0     3\n", "_333"},
      {"pseudo atom kind", "P     13     9     3     1     2     3\n", "_235"},
      {"pseudo atom index", "P     20     1     3     1     2     3\n", "_596"},
      {"pseudo atom defining atom", "P     13     1     3     1     2    99\n", "_596"},
      {"rigid body without atoms", "B      1.00000\n", "_694"},
      {"symmetry weight", "S      1     1     2    abc\n", "dstr_token"},
  };
  for (const bad_case &c : cases) {
    SCOPED_TRACE(c.name);
    auto m = atoms_model(12);
    // Emptied for each case, or a message from an earlier one could satisfy the check below.
    cap.lines.clear();
    EXPECT_EQ(load(*m, write("bad.rsr", c.text)), 1) << cap.text();
    EXPECT_TRUE(cap.contains(c.expect)) << cap.text();
    // Nothing of the file is left, not even the records before the failing one.
    EXPECT_EQ(m->restraints.npicked, 0);
    EXPECT_EQ(m->restraints.ncsr, 0);
    EXPECT_EQ(m->restraints.nindatm, 0);
    EXPECT_EQ(m->restraints.npcsr, 0);
    EXPECT_EQ(m->restraints.nexcl, 0);
    EXPECT_EQ(m->pseudo_atoms.npsd, 0);
    EXPECT_EQ(m->cd.natm2, 12);
  }
}

TEST_F(RsrFile, CutOrUnreadableRecordsAreFormatErrorsWithFileAndLine) {
  auto full = full_model();
  const std::string good = slurp(save(*full));
  // The file cut in the middle of its last restraint line.
  const size_t last_r = good.rfind("\nR ");
  ASSERT_NE(last_r, std::string::npos);
  const size_t line_end = good.find('\n', last_r + 1);
  // The midpoint of the record: if it began at 1000 and ended at 1060, the text would keep 1030
  // characters, 30 of them from this line.
  const std::string cut = good.substr(0, (last_r + 1 + line_end) / 2);
  // The cut text has no final newline, so the broken line's number is the newlines before it plus
  // one.
  const int cut_line = static_cast<int>(std::count(cut.begin(), cut.end(), '\n')) + 1;
  struct cut_case {
    const char *name;
    std::string text;
    int line;
    const char *said;
  } cases[] = {
      {"line ends early", "# restraints\nR    3   1   1   1   2   2   1     1     2   1.0\n", 2,
       "the record ends early (a floating-point number expected)"},
      {"not an integer", "R    3   1   1   1   2   2   1     1     b   1.0 0.5\n", 1,
       "a value cannot be read (an integer expected)"},
      {"file cut inside a record", cut, cut_line, "the record ends early"},
  };
  for (const cut_case &c : cases) {
    SCOPED_TRACE(c.name);
    auto m = atoms_model(12);
    const std::string path = write("cut.rsr", c.text);
    EXPECT_EQ(load(*m, path), 1);
    EXPECT_EQ(kvl::error_code(), kvl::FileFormatError) << cap.text();
    const std::string error = kvl::error_message();
    EXPECT_NE(error.find(path + ", line " + std::to_string(c.line) + ": "), std::string::npos) << error;
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
    EXPECT_EQ(error.find("position -1"), std::string::npos) << error;
    EXPECT_EQ(m->restraints.ncsr, 0);
  }
}

TEST_F(RsrFile, AFailedReadLeavesTheModelAsItWas) {
  auto m = full_model();
  const std::string good = slurp(save(*m));
  // Compares sizes, not contents: thirteen counters covering restraints, arrays, pairs, symmetry,
  // pseudo atoms and rigid bodies.
  const auto counts = [](const kvl::model &x) {
    return std::vector<int>{x.restraints.ncsr,     x.restraints.npicked, x.restraints.nitcsr,    x.restraints.nindatm,
                            x.restraints.npcsr,    x.restraints.narrays, x.restraints.nexcl,     x.symmetry.natmsym,
                            x.symmetry.nsegsym,    x.pseudo_atoms.npsd,  x.pseudo_atoms.nindpsd, x.cd.natm2,
                            x.rigid_bodies.count()};
  };
  const std::vector<int> before = counts(*m);
  ASSERT_GT(before[0], 0);
  // Every record kind, then one that fails; and a failure after new pseudo
  // atoms and rigid bodies.
  const std::string natm = std::to_string(m->cd.natm2 + 1);
  // The body is the model's own file without pseudo atom records. Restraints on atom 13 can stay,
  // because the model already has that atom.
  std::string body, line;
  std::istringstream in(good);
  while (std::getline(in, line))
    if (!line.starts_with("P ")) body += line + "\n";
  // The first tail fails on an unknown record. The second adds a pseudo atom and a rigid body
  // before atom 0 in the E record stops it, so those two have to be undone as well.
  const std::string tails[] = {"X broken\n", "P " + natm + " 1 3 1 2 3\nB 1.0 1 2 3\nE 0 1\n"};
  for (const std::string &tail : tails) {
    cap.lines.clear();
    EXPECT_EQ(load(*m, write("failing.rsr", body + tail)), 1) << tail;
    EXPECT_EQ(counts(*m), before) << tail << cap.text();
  }
  // Running out of memory part way is a memory error, and undone the same way.
  for (int successes : {0, 3, 10}) {
    // Lets the given number of allocations succeed before one fails, so the read breaks off at
    // different depths.
    kvl::testing::fail_allocation_after(successes);
    const int status = load(*m, write("big.rsr", body));
    // Switched off before anything is checked; otherwise later allocations, such as those of
    // full_model, could fail too.
    kvl::testing::fail_allocation_after(-1);
    if (status == 0) {  // the file never needed that many; take it back out
      // A successful read has added to the model, so it is rebuilt to match the saved counts
      // again.
      m = full_model();
      continue;
    }
    EXPECT_EQ(kvl::error_code(), kvl::MemoryError) << cap.text();
    EXPECT_EQ(counts(*m), before) << successes;
  }
  // The model still takes a good file.
  EXPECT_EQ(load(*m, write("one.rsr", "R    3   1   1   1   2   2   1     1     2   1.0 0.5\n")), 0) << cap.text();
  // Exactly one more than at the start, so the failed reads left no restraints behind.
  EXPECT_EQ(m->restraints.ncsr, before[0] + 1);
}

// With no atoms in the model even a well-formed pair is refused, and it must not be stored.
TEST_F(RsrFile, ModelWithoutAtomsIsRefused) {
  auto m = kvl::new_model();
  EXPECT_EQ(load(*m, write("x.rsr", "E 1 2\n")), 1);
  EXPECT_EQ(m->restraints.nexcl, 0);
}

}  // namespace
}  // namespace kvltest
