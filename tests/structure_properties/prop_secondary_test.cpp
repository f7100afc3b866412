// Secondary structure from CA atoms: ideal helices and sheets, the rules for
// kinks, short elements and lone strands on a small library, real
// structures compared with mkdssp, the ".ssm" table, and the straightness.
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "file_formats/coordinate_reader.h"
#include "structure_files/prop_fixture.h"
#include "structure_properties/secondary_structure.h"

namespace kvltest {
namespace {

// CA positions of an ideal alpha helix (3.6 residues per turn, 1.5 A rise,
// radius 2.3 A) starting at `origin`.
std::vector<atom_in> helix_ca(int n, float x0 = 0.0f) {
  std::vector<atom_in> ca;
  for (int i = 0; i < n; ++i) {
    const double t = i * 100.0 * M_PI / 180.0;
    ca.push_back({"CA", x0 + static_cast<float>(2.3 * std::cos(t)), static_cast<float>(2.3 * std::sin(t)),
                  static_cast<float>(1.5 * i)});
  }
  return ca;
}

// CA positions of an ideal extended strand (3.3 A rise, 0.95 A zig-zag)
// along z, at x = x0.
std::vector<atom_in> strand_ca(int n, float x0, float z0 = 0.0f) {
  std::vector<atom_in> ca;
  for (int i = 0; i < n; ++i)
    ca.push_back({"CA", x0, (i % 2 == 0) ? 0.95f : -0.95f, z0 + 3.3f * static_cast<float>(i)});
  return ca;
}

class SecondaryStructure : public PropTest {
 protected:
  // A model of one residue per CA.
  void build_cas(kvl::model &m, const std::vector<atom_in> &cas) {
    std::vector<residue_in> rs;
    for (const atom_in &a : cas) rs.push_back({"ALA", {a}});
    build(m, rs);
  }
  std::vector<int> codes_of(const kvl::model &m, kvl::ss_p_records *records = nullptr, std::vector<int> *ca = nullptr) {
    std::vector<int> codes(static_cast<size_t>(m.seq.nres), -7), cas;
    kvl::ss_p_records p;
    EXPECT_EQ(kvl::ss_ca(codes, m.cd, m.seq.nres, *libs, 1, p, cas), 0);
    if (records) *records = p;
    if (ca) *ca = cas;
    return codes;
  }
};

TEST_F(SecondaryStructure, IdealHelixAndSheetAreRecognised) {
  build_cas(*mdl, helix_ca(16));
  EXPECT_EQ(codes_of(*mdl), std::vector<int>(16, 2));

  // Two parallel strands 4.8 A apart, with three residues far away between
  // them in the chain.
  std::vector<atom_in> sheet = strand_ca(8, 0.0f);
  for (int i = 0; i < 3; ++i) sheet.push_back({"CA", 60.0f + 20.0f * static_cast<float>(i), 0, 0});
  const std::vector<atom_in> second = strand_ca(8, 4.8f);
  sheet.insert(sheet.end(), second.begin(), second.end());
  build_cas(*mdl, sheet);
  const std::vector<int> codes = codes_of(*mdl);
  std::vector<int> expected(19, 1);
  expected[8] = expected[9] = expected[10] = 0;
  EXPECT_EQ(codes, expected);

  // A lone strand has no partner within reach and keeps no code.
  build_cas(*mdl, strand_ca(10, 0.0f));
  EXPECT_EQ(codes_of(*mdl), std::vector<int>(10, 0));

  // Fewer residues than the longest window: all 0, records untouched.
  build_cas(*mdl, helix_ca(4));
  kvl::ss_p_records p;
  EXPECT_EQ(codes_of(*mdl, &p), std::vector<int>(4, 0));
}

TEST_F(SecondaryStructure, MembershipOfTerminiAndKinks) {
  const std::vector<int> codes = {0, 2, 2, -1, 0, -2, 2, 1, -2, 0};
  // i itself; a terminus or kink after an element; a kink before one.
  const bool expected_helix[10] = {false, true, true, true, false, true, true, false, false, false};
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(kvl::in_ss_element(codes, i, 2), expected_helix[i - 1]) << i;
  EXPECT_TRUE(kvl::in_ss_element(codes, 9, 1));
  EXPECT_FALSE(kvl::in_ss_element(codes, 0, 2));
  EXPECT_FALSE(kvl::in_ss_element(codes, 11, 2));
}

TEST_F(SecondaryStructure, KinksShortElementsAndWindowsOfTwoOnAGivenLibrary) {
  // One helix entry whose window is two residues: accepted when the CA-CA
  // distance is 3.8 +- 0.3; no division by zero in the deviation.
  libs->nsslib = 1;
  libs->itypss(1) = 2;
  libs->nresss(1) = 2;
  libs->dstss(1, 2, 1) = 3.8f;
  const float cuts[6] = {0.3f, 0.3f, 0.3f, 0.3f, 9.9f, 3.0f};
  for (int c = 1; c <= 6; ++c) libs->sscut(c, 1) = cuts[c - 1];
  // Residues 1-5 3.8 apart, 6 far, 7-8 3.8 apart (two: shorter than 3).
  std::vector<atom_in> cas;
  for (int i = 0; i < 5; ++i) cas.push_back({"CA", 3.8f * static_cast<float>(i), 0, 0});
  cas.push_back({"CA", 40.0f, 0, 0});
  cas.push_back({"CA", 80.0f, 0, 0});
  cas.push_back({"CA", 83.8f, 0, 0});
  build_cas(*mdl, cas);
  kvl::ss_p_records p;
  const std::vector<int> codes = codes_of(*mdl, &p);
  EXPECT_EQ(codes, (std::vector<int>{2, 2, 2, 2, 2, 0, 0, 0}));
  EXPECT_NEAR(p.at(1, 1)[0], 0.0f, 1e-4);
  EXPECT_NEAR(p.at(1, 5)[0], 40.0f - 4 * 3.8f - 3.8f, 1e-3);
  EXPECT_EQ(p.at(1, 8)[0], 0.0f);  // no window starts at the last residue

  // A bad window inside an element makes a kink at the middle of the stretch.
  cas.clear();
  for (int i = 0; i < 10; ++i) cas.push_back({"CA", 3.8f * static_cast<float>(i) + (i >= 5 ? 0.2f : 0.0f), 0, 0});
  libs->sscut(3, 1) = 0.1f;  // the 4.0 A step between residues 5 and 6 is bad
  build_cas(*mdl, cas);
  const std::vector<int> kinked = codes_of(*mdl);
  // Bad window at 5: a = 5, b = 7, m = 6: residue 6 becomes a kink.
  EXPECT_EQ(kinked, (std::vector<int>{2, 2, 2, 2, 2, -2, 2, 2, 2, 2}));
}

struct dssp_row {
  std::string file, chain, residue, code;
};

TEST_F(SecondaryStructure, RealStructuresAgreeWithMkdssp) {
  std::map<std::string, std::map<std::string, std::string>> dssp;
  std::ifstream in(kPropData + "dssp_fixture.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    dssp_row r;
    f >> r.file >> r.chain >> r.residue >> r.code;
    dssp[r.file][r.residue] = r.code;
  }
  ASSERT_GE(dssp.size(), 5u);
  int helix = 0, helix_agree = 0, strand = 0, strand_agree = 0, ours = 0, ours_agree = 0;
  for (const auto &[file, codes] : dssp) {
    auto m = kvl::new_model();
    ASSERT_EQ(read(kPropData + file, m.get()), 0) << cap.text();
    const std::vector<int> ss = codes_of(*m);
    int f_helix = 0, f_helix_agree = 0, f_strand = 0, f_strand_agree = 0;
    for (int r = 1; r <= m->seq.nres; ++r) {
      const auto it = codes.find(std::string(kvl::trim_blanks(m->cd.resnum(r).view())));
      if (it == codes.end()) continue;
      const char d = it->second[0];
      const int c = ss[static_cast<size_t>(r - 1)];
      if (d == 'H') {
        ++f_helix;
        f_helix_agree += c == 2 || c == -2;
      }
      if (d == 'E') {
        ++f_strand;
        f_strand_agree += c == 1 || c == -2;
      }
      if (c == 1 || c == 2) {
        ++ours;
        ours_agree += (c == 2 && (d == 'H' || d == 'G' || d == 'I')) || (c == 1 && (d == 'E' || d == 'B'));
      }
    }
    std::printf("%s: helix %d/%d, strand %d/%d of mkdssp's residues\n", file.c_str(), f_helix_agree, f_helix,
                f_strand_agree, f_strand);
    helix += f_helix;
    helix_agree += f_helix_agree;
    strand += f_strand;
    strand_agree += f_strand_agree;
  }
  std::printf("all: helix %.0f %%, strand %.0f %% of mkdssp's; %.0f %% of ours confirmed\n",
              100.0 * helix_agree / helix, 100.0 * strand_agree / strand, 100.0 * ours_agree / ours);
  // The methods differ (CA geometry against hydrogen bonds); most of the
  // regular elements are found all the same, and few codes are spurious.
  EXPECT_GT(helix_agree, 0.75 * helix);
  EXPECT_GT(strand_agree, 0.6 * strand);
  EXPECT_GT(ours_agree, 0.65 * ours);
}

TEST_F(SecondaryStructure, TableFileHasItsFixedLayout) {
  build_cas(*mdl, helix_ca(8));
  mdl->cd.atmnam(8).assign("CB");  // residue 8 without CA
  kvl::ss_p_records p;
  std::vector<int> ca;
  std::vector<int> codes = codes_of(*mdl, &p, &ca);
  codes[7] = 2;
  // A strand record whose P3 overflows its field.
  const int strand = kvl::last_ss_entry(*libs, 1), helix = kvl::last_ss_entry(*libs, 2);
  ASSERT_GT(strand, 0);
  ASSERT_GT(helix, 0);
  p.at(strand, 1)[2] = 9.9e31f;
  std::vector<std::string> numbers, names, chains;
  for (int r = 1; r <= 8; ++r) {
    numbers.push_back(std::string(mdl->cd.resnum(r).view()));
    names.push_back("ALA ");
    chains.push_back("A");
  }
  const std::string path = scratch_.path("t.ssm");
  ASSERT_EQ(kvl::write_ss_table(path, codes, numbers, names, chains, ca, strand, helix, p), 0);
  const std::vector<std::string> lines = lines_of(file_text(path));
  ASSERT_EQ(lines.size(), 11u + 2u + 8u);
  EXPECT_EQ(lines[0], "#       ... integer index");
  EXPECT_EQ(lines[10], "");
  EXPECT_EQ(lines[11], "   #  RES#  RES     P1b   P2b   P3b     P1a   P2a   SS");
  EXPECT_EQ(lines[12], std::string(54, '-'));
  EXPECT_EQ(lines[13].substr(0, 17), "   1    1  ALA A ");
  EXPECT_EQ(lines[13].substr(29, 6), "******");
  EXPECT_EQ(lines[13].size(), 54u);
  EXPECT_EQ(lines[13].substr(49), "    2");
  // Without CA: zeros, code 0 whatever its code, no chain.
  EXPECT_EQ(lines[20], "   8    8  ALA     0.00  0.00  0.00    0.00  0.00    0");
}

TEST_F(SecondaryStructure, StraightnessWithinChains) {
  // A straight line of CA atoms: 0 degrees inside, 40 within three of the ends.
  std::vector<atom_in> cas;
  for (int i = 0; i < 10; ++i) cas.push_back({"CA", 0, 0, 3.8f * static_cast<float>(i)});
  build_cas(*mdl, cas);
  std::vector<float> v(10, -1.0f);
  ASSERT_EQ(kvl::straightness(v, mdl->seq, mdl->cd), 0);
  for (int r = 1; r <= 10; ++r) {
    if (r <= 3 || r >= 8)
      EXPECT_EQ(v[static_cast<size_t>(r - 1)], 40.0f) << r;
    else
      EXPECT_NEAR(v[static_cast<size_t>(r - 1)], 0.0f, 0.01f) << r;
  }
  // A right-angle bend at residue 5.
  cas.clear();
  for (int i = 0; i < 10; ++i)
    cas.push_back(i <= 4 ? atom_in{"CA", 0, 0, 3.8f * static_cast<float>(i)}
                         : atom_in{"CA", 3.8f * static_cast<float>(i - 4), 0, 15.2f});
  build_cas(*mdl, cas);
  ASSERT_EQ(kvl::straightness(v, mdl->seq, mdl->cd), 0);
  EXPECT_NEAR(v[4], 90.0f, 0.5f);
  // A chain of six residues is unset throughout.
  build_cas(*mdl, helix_ca(6));
  std::vector<float> six(6, -1.0f);
  ASSERT_EQ(kvl::straightness(six, mdl->seq, mdl->cd), 0);
  EXPECT_EQ(six, std::vector<float>(6, 40.0f));
  // Two chains: each keeps its own ends unset.
  build_cas(*mdl, helix_ca(14));
  mdl->seq.nseg = 2;
  kvl::amaxmodel(*mdl);
  mdl->seq.iress2(1) = 7;
  mdl->seq.iress1(2) = 8;
  mdl->seq.iress2(2) = 14;
  std::vector<float> two(14, -1.0f);
  ASSERT_EQ(kvl::straightness(two, mdl->seq, mdl->cd), 0);
  EXPECT_NE(two[3], 40.0f);
  EXPECT_EQ(two[4], 40.0f);
  EXPECT_EQ(two[7], 40.0f);
  EXPECT_NE(two[10], 40.0f);
}

TEST_F(SecondaryStructure, CoincidentCaAtomsAreAnErrorNotACrash) {
  std::vector<atom_in> cas(10, atom_in{"CA", 1.0f, 2.0f, 3.0f});
  build_cas(*mdl, cas);
  std::vector<float> v(10, -1.0f);
  cap.lines.clear();
  EXPECT_EQ(kvl::straightness(v, mdl->seq, mdl->cd), 1);
  EXPECT_TRUE(cap.contains("E> ")) << cap.text();
  EXPECT_EQ(v, std::vector<float>(10, 40.0f));
  // Residues without CA are left out of the fits; too few leave 40.
  build_cas(*mdl, helix_ca(10));
  for (int a : {2, 3, 4}) mdl->cd.atmnam(a).assign("CB");
  ASSERT_EQ(kvl::straightness(v, mdl->seq, mdl->cd), 0);
  EXPECT_EQ(v[3], 40.0f);  // residues 1-4: one CA
  EXPECT_EQ(v[4], 40.0f);  // residues 2-5: one CA
  EXPECT_NE(v[5], 40.0f);  // residues 3-6: two
}

}  // namespace
}  // namespace kvltest
