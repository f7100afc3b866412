// Residue dihedrals: the four-point dihedral, whole tables of real
// structures against an independent computation, the status reports, chain
// breaks, the branch-atom check, the disulfide dihedrals, the ".dih" file and the atom
// look-ups behind the exports.
#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <tuple>

#include "file_formats/coordinate_reader.h"
#include "parameter_libraries/identifiers.h"
#include "structure_files/prop_fixture.h"
#include "structure_properties/dihedrals.h"

namespace kvltest {
namespace {

using kvl::Vec3;

// Difference of two angles in degrees, modulo 360.
double angle_diff(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

TEST(DihedralPoints, FollowTheIupacSign) {
  const Vec3 r1{1, 0, 0}, r2{0, 0, 0}, r3{0, 0, 1};
  struct row {
    Vec3 r4;
    float degrees;
  };
  for (const row &c : {row{{0, 1, 1}, 90.0f}, row{{0, -1, 1}, -90.0f}, row{{1, 0, 1}, 0.0f}, row{{-1, 0, 1}, 180.0f},
                       row{{1, 1, 1}, 45.0f}}) {
    const float v = kvl::dihedral_points(r1, r2, r3, c.r4);
    EXPECT_NEAR(kvl::rad2deg(v), c.degrees, 1e-4) << c.r4[0] << " " << c.r4[1];
  }
  // pi stays +pi; collinear atoms give -999.
  EXPECT_GT(kvl::dihedral_points(r1, r2, r3, {-1, 0, 1}), 0.0f);
  EXPECT_EQ(kvl::dihedral_points({0, 0, -1}, r2, r3, {0, 1, 1}), kvl::kUndefined);
  EXPECT_EQ(kvl::dihedral_points(r1, r2, r2, {0, 1, 1}), kvl::kUndefined);
}

struct fixture_row {
  std::string file, chain, residue, name;
  double values[9];
};

std::vector<fixture_row> load_fixture() {
  std::vector<fixture_row> rows;
  std::ifstream in(kPropData + "dihedral_fixture.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    fixture_row r;
    f >> r.file >> r.chain >> r.residue >> r.name;
    for (double &v : r.values) f >> v;
    rows.push_back(r);
  }
  return rows;
}

class Dihedrals : public PropTest {};

TEST_F(Dihedrals, RealStructuresMatchAnIndependentComputation) {
  const std::vector<fixture_row> rows = load_fixture();
  ASSERT_GT(rows.size(), 600u);
  std::string current;
  auto m = kvl::new_model();
  kvl::dihedral_table table;
  int residue = 0, compared = 0, undefined = 0;
  for (const fixture_row &row : rows) {
    if (row.file != current) {
      current = row.file;
      m = kvl::new_model();
      ASSERT_EQ(read(kPropData + row.file, m.get()), 0) << cap.text();
      ASSERT_EQ(kvl::dihedrals_table(m->cd, m->seq, 9, true, true, table, *libs), 0);
      residue = 0;
    }
    ++residue;
    ASSERT_LE(residue, m->seq.nres);
    ASSERT_EQ(std::string(kvl::trim_blanks(m->cd.resnum(residue).view())), row.residue) << row.file;
    for (int k = 1; k <= 9; ++k) {
      const double expected = row.values[k - 1];
      const float got = table.at(residue, k);
      SCOPED_TRACE(row.file + " " + row.chain + " " + row.residue + " " + row.name + " type " + std::to_string(k));
      if (expected == -999.0) {
        EXPECT_EQ(got, kvl::kUndefined);
        ++undefined;
      } else {
        EXPECT_LT(angle_diff(got, expected), 0.05);
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 3000);
  EXPECT_GT(undefined, 1000);
  // The archive's branch atoms are named as the library expects.
  EXPECT_FALSE(logged(639)) << cap.text();
}

// A point X with dihedral (1,0,0)-(0,0,0)-(0,0,1)-X of `degrees`, shifted.
atom_in around(const std::string &name, double degrees, float dx = 0.0f) {
  const double t = degrees * M_PI / 180.0;
  return {name, static_cast<float>(std::cos(t)) + dx, static_cast<float>(std::sin(t)), 1.0f};
}

// N, CA, CB and the side-chain atoms of one residue around the CA-CB axis.
residue_in branch_residue(const std::string &name, const std::vector<std::pair<std::string, double>> &ends,
                          float dx = 0.0f) {
  residue_in r{name, {{"N", 1.0f + dx, 0, 0}, {"CA", dx, 0, 0}, {"CB", dx, 0, 1}}};
  for (const auto &[atom, degrees] : ends) r.atoms.push_back(around(atom, degrees, dx));
  return r;
}

TEST_F(Dihedrals, BranchAtomsNamedTheOtherWayRoundAreCorrected) {
  struct row {
    std::string residue;
    double library, alternative;  // Chi1 through the library atom and through CG2
    double expected;
    bool reported;
  };
  const row rows[] = {
      {"VAL", 60, 300, -60, true}, {"VAL", 60, 180, 60, false}, {"THR", 60, 180, 180, true},
      {"THR", 60, 300, 60, false}, {"ILE", -60, 60, 60, true},  {"ILE", -60, 180, -60, false},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.residue + " " + std::to_string(c.alternative));
    const std::string atom = c.residue == "VAL" ? "CG1" : c.residue == "THR" ? "OG1" : "CG1";
    auto m = kvl::new_model();
    build(*m, {branch_residue(c.residue, {{atom, c.library}, {"CG2", c.alternative}})});
    cap.lines.clear();
    int ierr = -1;
    EXPECT_NEAR(kvl::dihedral_residue(m->cd, m->seq, 5, true, true, 1, ierr, *libs), c.expected, 1e-3);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(logged(639), c.reported) << cap.text();
    // Without the check the library's atom counts.
    EXPECT_NEAR(kvl::dihedral_residue(m->cd, m->seq, 5, true, false, 1, ierr, *libs), c.library, 1e-3);
  }
  // LEU Chi2 as VAL Chi1: CD2 a third of a turn ahead of CD1 is the
  // expected naming (as in the structures of the archive); two thirds ahead,
  // the names are swapped.
  for (const auto &[cd1, cd2, expected, reported] :
       std::vector<std::tuple<double, double, double, bool>>{{-60, 60, -60, false}, {60, -60, -60, true}}) {
    auto m = kvl::new_model();
    residue_in leu{"LEU", {{"N", 1, 0, -1}, {"CA", 1, 0, 0}, {"CB", 0, 0, 0}, {"CG", 0, 0, 1}}};
    leu.atoms.push_back(around("CD1", cd1));
    leu.atoms.push_back(around("CD2", cd2));
    build(*m, {leu});
    cap.lines.clear();
    int ierr = 0;
    EXPECT_NEAR(kvl::dihedral_residue(m->cd, m->seq, 6, true, true, 1, ierr, *libs), expected, 1e-3) << cd1;
    EXPECT_EQ(logged(639), reported) << cd1;
  }
  int ierr = 0;
  auto m = kvl::new_model();
  // A missing alternative atom is no sign of a reversed branch.
  cap.lines.clear();
  m = kvl::new_model();
  build(*m, {branch_residue("THR", {{"OG1", 60}})});
  EXPECT_NEAR(kvl::dihedral_residue(m->cd, m->seq, 5, true, true, 1, ierr, *libs), 60.0, 1e-3);
  EXPECT_FALSE(logged(639));
}

// Three ALA residues with main-chain atoms only.
std::vector<residue_in> tripeptide() {
  std::vector<residue_in> rs;
  for (int r = 0; r < 3; ++r) {
    const float x = 3.8f * static_cast<float>(r);
    rs.push_back(
        {"ALA",
         {{"N", x, 0.5f, 0}, {"CA", x + 1.2f, 0, 0.3f}, {"C", x + 2.4f, 0.6f, -0.2f}, {"O", x + 2.6f, 1.7f, 0.1f}}});
  }
  return rs;
}

TEST_F(Dihedrals, ExpectedGapsAreSilentOthersReported) {
  build(*mdl, tripeptide());
  struct row {
    int type, residue;
    bool defined;
    int message;  // 0: none
  };
  const row rows[] = {
      {2, 1, false, 0}, {2, 2, true, 0},  {3, 3, false, 0}, {4, 3, false, 0},
      {3, 1, true, 0},  {1, 1, false, 0}, {1, 2, false, 0}, {5, 2, false, 0},  // ALA defines no Chi1: nothing said
  };
  for (const row &c : rows) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " residue " + std::to_string(c.residue));
    cap.lines.clear();
    int ierr = -1;
    const float v = kvl::dihedral_residue(mdl->cd, mdl->seq, c.type, true, true, c.residue, ierr, *libs);
    EXPECT_EQ(kvl::is_defined(v), c.defined);
    EXPECT_EQ(ierr, 0);
    EXPECT_FALSE(cap.contains("W>")) << cap.text();
  }
  // A missing main-chain atom elsewhere is reported; so is a residue of no type.
  mdl->cd.atmnam(7).assign("CX");  // C of residue 2
  cap.lines.clear();
  int ierr = 0;
  EXPECT_EQ(kvl::dihedral_residue(mdl->cd, mdl->seq, 3, true, true, 2, ierr, *libs), kvl::kUndefined);
  EXPECT_TRUE(logged(638));
  mdl->seq.irestyp(2) = 0;
  cap.lines.clear();
  EXPECT_EQ(kvl::dihedral_residue(mdl->cd, mdl->seq, 2, true, true, 2, ierr, *libs), kvl::kUndefined);
  EXPECT_TRUE(logged(638));
  EXPECT_EQ(ierr, 0);
  // Collinear atoms: message 642.
  auto line = kvl::new_model();
  build(*line, {{"SER", {{"N", 0, 0, 0}, {"CA", 1, 0, 0}, {"CB", 2, 0, 0}, {"OG", 3, 1, 0}}}});
  cap.lines.clear();
  EXPECT_EQ(kvl::dihedral_residue(line->cd, line->seq, 5, true, true, 1, ierr, *libs), kvl::kUndefined);
  EXPECT_TRUE(logged(642));
  // Unknown statuses are errors.
  int status = 99;
  kvl::errdih(status, 1, mdl->cd, mdl->seq, 1, *libs);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(cap.contains("_235E>"));
}

// A report says which dihedral of which residue, as the file numbers it, of
// which structure: an index and a type number lead a reader to the wrong
// residue.
TEST_F(Dihedrals, ReportsNameTheDihedralTheFileResidueAndTheStructure) {
  build(*mdl, tripeptide());
  mdl->cd.resnum(2).assign(" 120 ");
  mdl->seq.segid(1).assign("B");
  struct row {
    int status, type;
    int message;
    const char *dihedral;
  };
  const row rows[] = {
      {kvl::DIH_DEGENERATE, 3, 642, "Psi"},       {kvl::DIH_UNDEFINED_ATOM, 2, 641, "Phi"},
      {kvl::DIH_LONG_BOND1 + 1, 4, 640, "Omega"}, {kvl::DIH_ATOM_MISSING, 3, 638, "Psi"},
      {kvl::DIH_NOT_DEFINED, 1, 638, "Alpha"},    {kvl::DIH_BRANCH_REVERSED, 5, 639, "Chi1"},
  };
  for (const row &c : rows) {
    for (const std::string structure : {"1abc (atom file 1ABC.pdb.gz)", ""}) {
      SCOPED_TRACE(std::to_string(c.status) + " " + structure);
      cap.lines.clear();
      int status = c.status;
      kvl::errdih(status, 2, mdl->cd, mdl->seq, c.type, *libs, structure);
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(logged(c.message)) << cap.text();
      const std::string said = cap.text();
      EXPECT_NE(said.find(std::string(c.dihedral) + " ALA 120:B " + (structure.empty() ? "the model" : structure)),
                std::string::npos)
          << said;
    }
  }
  // Through the measurement: the second residue's Psi lacks its N(i+1).
  mdl->cd.atmnam(9).assign("NX");  // N of residue 3
  cap.lines.clear();
  int ierr = 0;
  EXPECT_EQ(kvl::dihedral_residue(mdl->cd, mdl->seq, 3, true, true, 2, ierr, *libs, "1abc"), kvl::kUndefined);
  EXPECT_TRUE(cap.contains("Psi ALA 120:B 1abc")) << cap.text();
}

TEST_F(Dihedrals, NoDihedralAcrossAChainBreak) {
  // Residues 1-2 and 3-4 bonded (C-N 1.33 A), 2-3 broken apart by `gap`.
  auto chain = [](float gap, bool ca_only) {
    std::vector<residue_in> rs;
    for (int r = 0; r < 4; ++r) {
      const float x = 3.8f * static_cast<float>(r) + (r >= 2 ? gap : 0.0f);
      const float flip = r % 2 ? -1.0f : 1.0f;
      residue_in res{"ALA", {{"CA", x + 1.2f, 0, 0.3f * flip}}};
      if (!ca_only) {
        res.atoms.insert(res.atoms.begin(), {"N", x, 0.5f * flip, 0});
        res.atoms.push_back({"C", x + 2.4f, 0.6f * flip, -0.2f});
        res.atoms.push_back({"O", x + 2.6f, 1.7f * flip, 0.1f});
      }
      rs.push_back(res);
    }
    return rs;
  };
  struct row {
    int type, residue;
  };
  // Every dihedral whose atoms reach from residue 2 into residue 3.
  const row across[] = {{1, 2}, {2, 3}, {3, 2}, {4, 2}};
  const row within[] = {{2, 2}, {3, 1}, {4, 1}, {2, 4}, {3, 3}, {4, 3}};
  for (const bool ca_only : {false, true}) {
    for (const float gap : {0.0f, 1.5f, 25.0f}) {
      SCOPED_TRACE(std::string(ca_only ? "CA trace" : "main chain") + ", gap " + std::to_string(gap));
      auto m = kvl::new_model();
      build(*m, chain(gap, ca_only));
      kvl::dihedral_table t;
      cap.lines.clear();
      ASSERT_EQ(kvl::dihedrals_table(m->cd, m->seq, 9, true, true, t, *libs), 0);
      for (const row &c : across) {
        if (ca_only && c.type != 1) continue;
        EXPECT_EQ(kvl::is_defined(t.at(c.residue, c.type)), gap == 0.0f) << c.type << " " << c.residue;
        int ierr = -1;
        EXPECT_EQ(kvl::is_defined(kvl::dihedral_residue(m->cd, m->seq, c.type, true, true, c.residue, ierr, *libs)),
                  gap == 0.0f);
        EXPECT_EQ(ierr, 0);
      }
      if (ca_only) continue;  // the missing main-chain atoms are reported
      for (const row &c : within) EXPECT_TRUE(kvl::is_defined(t.at(c.residue, c.type))) << c.type << " " << c.residue;
      EXPECT_FALSE(cap.contains("W>")) << cap.text();
    }
  }
  // A real chain with a break between residues 21 and 26: only the
  // dihedrals reaching across it are undefined.
  ASSERT_EQ(read(kPropData + "peptide_dna.pdb"), 0) << cap.text();
  kvl::dihedral_table t;
  ASSERT_EQ(kvl::dihedrals_table(mdl->cd, mdl->seq, 9, true, true, t, *libs), 0);
  for (int r = 1; r <= 12; ++r) {
    SCOPED_TRACE("residue " + std::string(mdl->cd.resnum(r).view()));
    EXPECT_EQ(kvl::is_defined(t.at(r, 2)), r != 1 && r != 7);                                 // Phi
    EXPECT_EQ(kvl::is_defined(t.at(r, 3)), r != 6 && r != 12);                                // Psi
    EXPECT_EQ(kvl::is_defined(t.at(r, 4)), r != 6 && r != 12);                                // Omega
    EXPECT_EQ(kvl::is_defined(t.at(r, 1)), r >= 2 && r <= 10 && r != 5 && r != 6 && r != 7);  // Alpha
  }
}

// A cysteine whose SG lies at (x, 0, 2.5 + offset).
residue_in cysteine(float x, float sg_y, bool with_cb = true) {
  residue_in r{"CYS", {{"N", x + 1.0f, 1.0f, 0}, {"CA", x, 0.8f, 0.4f}}};
  if (with_cb) r.atoms.push_back({"CB", x + 0.3f, 0.2f, 1.5f});
  r.atoms.push_back({"SG", x, sg_y, 2.5f});
  return r;
}

TEST_F(Dihedrals, DisulfideBridgesCarryTheBridgeDihedrals) {
  build(*mdl, {cysteine(0.0f, 0.0f), cysteine(2.0f, 0.0f)});
  kvl::dihedral_table t;
  ASSERT_EQ(kvl::dihedrals_table(mdl->cd, mdl->seq, 9, true, true, t, *libs), 0);
  for (int k = 5; k <= 9; ++k) {
    EXPECT_TRUE(kvl::is_defined(t.at(1, k))) << k;
    EXPECT_TRUE(kvl::is_defined(t.at(2, k))) << k;
  }
  auto dih = [&](int a, int b, int c, int d) { return kvl::rad2deg(kvl::dihedral_idx(mdl->cd, a, b, c, d)); };
  // Atoms: 1 N, 2 CA, 3 CB, 4 SG; 5 N', 6 CA', 7 CB', 8 SG'.
  EXPECT_NEAR(t.at(1, 6), dih(2, 3, 4, 8), 1e-3);
  EXPECT_NEAR(t.at(1, 7), dih(3, 4, 8, 7), 1e-3);
  EXPECT_NEAR(t.at(1, 8), dih(4, 8, 7, 6), 1e-3);
  EXPECT_EQ(t.at(1, 9), t.at(2, 5));
  EXPECT_EQ(t.at(2, 6), t.at(1, 8));
  EXPECT_EQ(t.at(2, 7), t.at(1, 7));
  EXPECT_EQ(t.at(2, 8), t.at(1, 6));
  EXPECT_EQ(t.at(2, 9), t.at(1, 5));

  // Exactly 2.4 A apart: no bridge.
  auto apart = kvl::new_model();
  build(*apart, {cysteine(0.0f, 0.0f), cysteine(2.4f, 0.0f)});
  ASSERT_EQ(kvl::dihedrals_table(apart->cd, apart->seq, 9, true, true, t, *libs), 0);
  EXPECT_EQ(t.at(1, 6), kvl::kUndefined);
  EXPECT_TRUE(kvl::is_defined(t.at(1, 5)));

  // Three SG atoms within reach of each other: only the first two pair.
  auto three = kvl::new_model();
  build(*three, {cysteine(0.0f, 0.0f), cysteine(1.5f, 0.0f), cysteine(0.75f, 1.2f)});
  ASSERT_EQ(kvl::dihedrals_table(three->cd, three->seq, 9, true, true, t, *libs), 0);
  EXPECT_TRUE(kvl::is_defined(t.at(1, 6)));
  EXPECT_TRUE(kvl::is_defined(t.at(2, 6)));
  EXPECT_EQ(t.at(3, 6), kvl::kUndefined);

  // A partner without CB: statuses (0, 10, 10) in message 300.
  auto no_cb = kvl::new_model();
  build(*no_cb, {cysteine(0.0f, 0.0f), cysteine(2.0f, 0.0f, false)});
  cap.lines.clear();
  ASSERT_EQ(kvl::dihedrals_table(no_cb->cd, no_cb->seq, 9, true, true, t, *libs), 0);
  EXPECT_TRUE(cap.contains("_300W>")) << cap.text();
  EXPECT_TRUE(cap.contains("       1       2       0      10      10")) << cap.text();
  EXPECT_TRUE(kvl::is_defined(t.at(1, 6)));
  EXPECT_EQ(t.at(1, 7), kvl::kUndefined);

  // A table of fewer columns is not written beyond them.
  ASSERT_EQ(kvl::dihedrals_table(mdl->cd, mdl->seq, 6, true, true, t, *libs), 0);
  EXPECT_EQ(t.ncol, 6);
  EXPECT_EQ(t.values.size(), 12u);
}

TEST_F(Dihedrals, TableFileHasItsFixedLayout) {
  build(*mdl, tripeptide());
  mdl->seq.segid(1).assign("");
  kvl::dihedral_table t;
  ASSERT_EQ(kvl::dihedrals_table(mdl->cd, mdl->seq, 9, true, true, t, *libs), 0);
  const std::string path = scratch_.path("t.dih");
  const std::vector<std::string> numbers = {"    1", "    2", "  10A"}, names = {"ALA ", "ALA ", "ALA "},
                                 chains = {"", "B", "B"};
  ASSERT_EQ(kvl::write_dihedrals(path, t, numbers, names, chains), 0);
  const std::vector<std::string> lines = lines_of(file_text(path));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "TOTAL RES:    3");
  EXPECT_EQ(lines[1], "   #   RES     ALPHA    PHI    PSI  OMEGA  CHI_1  CHI_2  CHI_3  CHI_4  CHI_5");
  // Number, two blanks, name, a blank, the chain (a blank when it has none).
  EXPECT_EQ(lines[2].substr(0, 13), "    1  ALA   ");
  EXPECT_EQ(lines[2].substr(13, 14), " -999.0 -999.0");
  EXPECT_EQ(lines[4].substr(0, 13), "  10A  ALA  B");
  EXPECT_EQ(lines[2].size(), 13u + 9u * 7u);
  EXPECT_NE(kvl::write_dihedrals(scratch_.dir() + "/no/such/dir/t.dih", t, numbers, names, chains), 0);
}

TEST_F(Dihedrals, AtomLookupsBehindTheExports) {
  ASSERT_EQ(read(kPropData + "1ubq.pdb"), 0);
  // Phi of residue 2: C of residue 1, N, CA, C of residue 2.
  std::vector<int> atoms;
  ASSERT_EQ(kvl::coordinates_dihatoms(mdl->cd, mdl->seq, *libs, 2, 2, atoms, "test"), 0);
  ASSERT_EQ(atoms.size(), 4u);
  EXPECT_EQ(mdl->cd.iresatm(atoms[0]), 1);
  EXPECT_EQ(mdl->cd.atmnam(atoms[0]).trimmed(), "C");
  EXPECT_EQ(mdl->cd.atmnam(atoms[3]).trimmed(), "C");
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(mdl->idihres(k, 2, 2), atoms[static_cast<size_t>(k - 1)]);
  // No Phi at the first residue; in the model's table -999 as first index.
  ASSERT_EQ(kvl::coordinates_dihatoms(mdl->cd, mdl->seq, *libs, 2, 1, atoms, "test"), 0);
  EXPECT_TRUE(atoms.empty());
  EXPECT_EQ(mdl->idihres(1, 2, 1), -999);
  // Out of range: reported.
  cap.lines.clear();
  EXPECT_EQ(kvl::coordinates_dihatoms(mdl->cd, mdl->seq, *libs, 2, 77, atoms, "test"), 1);
  EXPECT_TRUE(logged(214));
  EXPECT_EQ(kvl::coordinates_dihatoms(mdl->cd, mdl->seq, *libs, 10, 2, atoms, "test"), 1);

  // The next LYS from residue 1 with a Chi1 is residue 6.
  std::array<int, 4> quad{};
  EXPECT_EQ(kvl::model_find_dihedrals(*mdl, *libs, "LYS", 5, 1, quad), 6);
  EXPECT_EQ(quad[3], kvl::find_atom_in_residue(mdl->cd, mdl->seq.nres, 6, "CG"));
  EXPECT_EQ(kvl::model_find_dihedrals(*mdl, *libs, "LYS", 5, 7, quad), 11);
  EXPECT_EQ(kvl::model_find_dihedrals(*mdl, *libs, "LYS", 5, 0, quad), 0);
  EXPECT_EQ(quad, (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(kvl::model_find_dihedrals(*mdl, *libs, "GLY", 5, 1, quad), 0);  // glycines have no Chi1
  EXPECT_EQ(kvl::model_find_dihedrals(*mdl, *libs, "*", 2, 1, quad), 2);

  // Atoms by name with residue offsets: C of the residue before, N of the LYS.
  const std::vector<std::string> names = {"C", "N"};
  const std::vector<int> offsets = {-1, 0};
  std::vector<int> found;
  EXPECT_EQ(kvl::model_find_atoms(*mdl, *libs, "LYS", names, offsets, 1, found), 6);
  EXPECT_EQ(mdl->cd.iresatm(found[0]), 5);
  EXPECT_EQ(mdl->cd.iresatm(found[1]), 6);
  const std::vector<std::string> missing = {"N", "SG"};
  EXPECT_EQ(kvl::model_find_atoms(*mdl, *libs, "LYS", missing, offsets, 1, found), 0);
  EXPECT_GT(found[0], 0);  // the last candidate's atoms
  EXPECT_EQ(found[1], 0);
}

}  // namespace
}  // namespace kvltest
