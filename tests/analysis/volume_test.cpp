// Volume and cavities on the brick grid: painting, the flood, surface bricks
// and the closure of narrow gaps, the border lists, the clusters, the cavity
// file and the two commands with their reports and failures.
#include <cmath>
#include <filesystem>
#include <sstream>

#include "analysis/volume/brick_grid.h"
#include "analysis/volume/cavity_clusters.h"
#include "analysis/volume/cavity_file.h"
#include "analysis/volume/surface_closure.h"
#include "analysis/volume/volume_commands.h"
#include "objects/energy_data.h"
#include "structure_files/prop_fixture.h"

namespace kvltest {
namespace {

// Atoms of a synthetic structure with their radii.
struct atom_set {
  std::vector<float> x, y, z, r;
  void add(float ax, float ay, float az, float ar) {
    x.push_back(ax);
    y.push_back(ay);
    z.push_back(az);
    r.push_back(ar);
  }
  kvl::ConstXyz xyz() const { return kvl::ConstXyz(x, y, z); }
  kvl::atom_labels labels() const {
    kvl::atom_labels l;
    for (size_t a = 0; a < x.size(); ++a) {
      l.names.push_back(" C  ");
      l.residue_names.push_back("ALA ");
      l.resnums.push_back("    1");
    }
    return l;
  }
};

// A hollow cube: two layers of atoms 1 A apart on the faces of the cubes of
// half-sides 5 and 6, radius 1; `hole` removes the atoms with |x|, |y| <= 1
// from the top face (z = 5, 6), an opening about 2 A wide.
atom_set hollow_cube(bool hole) {
  atom_set s;
  for (int i = -6; i <= 6; ++i)
    for (int j = -6; j <= 6; ++j)
      for (int k = -6; k <= 6; ++k) {
        const int norm = std::max({std::abs(i), std::abs(j), std::abs(k)});
        if (norm < 5) continue;
        if (hole && k >= 5 && std::abs(i) <= 1 && std::abs(j) <= 1) continue;
        s.add(static_cast<float>(i), static_cast<float>(j), static_cast<float>(k), 1.0f);
      }
  return s;
}

// Values after the label of the report line that starts with it.
std::vector<double> report_values(const LogCapture &cap, const std::string &label) {
  for (const std::string &line : cap.lines)
    if (line.rfind(label, 0) == 0) {
      std::istringstream in(line.substr(line.find(": ") + 2));
      std::vector<double> v;
      double d;
      while (in >> d) v.push_back(d);
      return v;
    }
  ADD_FAILURE() << "no line " << label;
  return {};
}

class VolumeTest : public PropTest {
 protected:
  kvl::volume_settings settings(float g = 0.5f, int n = 1) const {
    kvl::volume_settings s;
    s.grid_unit = g;
    s.steps = n;
    s.radii_factor = 1.0f;
    s.probe = 1.4f;
    s.short_cutoff = 5.0f;
    s.long_cutoff = 8.0f;
    s.min_cluster_volume = 0.0f;
    s.pair_distance = 1.0f;
    return s;
  }
  double cavity_volume(const std::string &prefix) {
    return report_values(cap, prefix + "Cavity volume, std.err. [A^3]").at(0);
  }
};

// ---- grid, painting and flood ------------------------------------------------

TEST(BrickGrid, PaintsOnlyCentresStrictlyInsideAndFloodsThroughFacesOnly) {
  kvl::brick_grid grid;
  ASSERT_EQ(kvl::grid_allocate(grid, 7, 7, 7, 1.0f, "test"), 0);
  // Atom at the centre of brick (4, 4, 4), radius 1: its six face
  // neighbours' centres lie exactly 1 away and stay empty.
  const std::vector<float> x{3.5f}, y{3.5f}, z{3.5f}, r{1.0f};
  kvl::paint_atoms(grid, kvl::ConstXyz(x, y, z), r);
  EXPECT_EQ(kvl::count_bricks(grid).occupied, 1);
  EXPECT_EQ(grid(4, 4, 4), kvl::kBrickOccupied);

  // A shell of occupied bricks around (4, 4, 4) with only edge contacts
  // missing is closed for the flood: an edge gap lets nothing through.
  kvl::brick_grid shell;
  ASSERT_EQ(kvl::grid_allocate(shell, 7, 7, 7, 1.0f, "test"), 0);
  for (int i = 3; i <= 5; ++i)
    for (int j = 3; j <= 5; ++j)
      for (int k = 3; k <= 5; ++k) {
        const int dist = std::abs(i - 4) + std::abs(j - 4) + std::abs(k - 4);
        if (dist == 1) shell(i, j, k) = kvl::kBrickOccupied;
      }
  kvl::flood_fill(shell);
  kvl::brick_counts c = kvl::count_bricks(shell);
  EXPECT_EQ(c.cavity, 1);
  EXPECT_EQ(c.occupied, 6);
  EXPECT_EQ(c.reached, 7 * 7 * 7 - 7);
  // Opening one face lets the flood in.
  kvl::brick_grid open;
  ASSERT_EQ(kvl::grid_allocate(open, 7, 7, 7, 1.0f, "test"), 0);
  for (int i = 3; i <= 5; ++i)
    for (int j = 3; j <= 5; ++j)
      for (int k = 3; k <= 5; ++k)
        if (std::abs(i - 4) + std::abs(j - 4) + std::abs(k - 4) == 1 && !(i == 5)) open(i, j, k) = kvl::kBrickOccupied;
  kvl::flood_fill(open);
  EXPECT_EQ(kvl::count_bricks(open).cavity, 0);
}

TEST(BrickGrid, FloodOfALargeGridNeedsNoRecursion) {
  // A 200^3 grid, empty: every brick is reached (a recursive fill of this
  // depth would overflow the stack).
  kvl::brick_grid grid;
  ASSERT_EQ(kvl::grid_allocate(grid, 200, 200, 200, 0.5f, "test"), 0);
  kvl::flood_fill(grid);
  EXPECT_EQ(kvl::count_bricks(grid).reached, 200LL * 200 * 200);
}

TEST(BrickGrid, ListingCharactersAndAxisDigits) {
  // Every value has its character, the closed brick too.
  const std::string chars = {kvl::brick_char(-2), kvl::brick_char(-1), kvl::brick_char(0), kvl::brick_char(3),
                             kvl::brick_char(6)};
  EXPECT_EQ(chars, "x*.3o");
  // Record digits on axes shorter than 9 bricks count single bricks.
  EXPECT_EQ(kvl::axis_digit(3, 5), 4);
  EXPECT_EQ(kvl::axis_digit(5, 5), 6);
  EXPECT_EQ(kvl::axis_digit(40, 45), 9);
  EXPECT_EQ(kvl::axis_digit(1, 45), 1);
}

TEST(BrickGrid, StandardErrorOfOneTrialIsZero) {
  kvl::trial_sums s;
  s.add(1234567.0);
  EXPECT_EQ(s.std_error(1), 0.0);
  EXPECT_EQ(s.mean(0), 0.0);
  EXPECT_EQ(s.std_error(0), 0.0);
}

// ---- surface bricks, closure, border lists ---------------------------------

// Two slabs of occupied bricks along x on row (y, z) = (4, 4): x = 2..3 and
// 5..6, one empty brick (4, 4, 4) between the facing bricks B = (3, 4, 4)
// and C = (5, 4, 4), whose centres lie 2g apart.
class ClosureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kvl::grid_allocate(grid, 9, 9, 9, 1.0f, "test"), 0);
    for (int i : {2, 3, 5, 6}) grid(i, 4, 4) = kvl::kBrickOccupied;
    atoms.add(2.5f, 3.5f, 3.5f, 0.6f);
    atoms.add(5.5f, 3.5f, 3.5f, 0.6f);
    nb = kvl::neighbour_lists(atoms.xyz(), 5.0f, 5.0f);
  }
  // Runs the closure from B after listing C for atom 1; the value of the
  // brick between them.
  int close_gap(float probe, bool shell) {
    kvl::surface_state s(grid, nb, atoms.xyz(), probe, shell);
    EXPECT_EQ(s.allocate(), 0);
    s.brick_faces(c);
    EXPECT_TRUE(s.surface_brick(c));
    s.border_add(1, c);
    s.brick_faces(b);
    s.closure(0, b);
    return grid(4, 4, 4);
  }
  kvl::brick_grid grid;
  atom_set atoms;
  kvl::atom_neighbours nb;
  const kvl::brick3 b{3, 4, 4}, c{5, 4, 4};
};

TEST_F(ClosureTest, GapNarrowerThanTheProbeIsClosed) {
  struct row {
    float probe;
    bool shell;
    int expected;
  };
  // d = 2: closed when d < 2p; with the shell flag when 2p - g < d < 2p + g.
  for (const row &r : {row{1.1f, false, kvl::kBrickClosed}, row{1.0f, false, 6}, row{1.0f, true, kvl::kBrickClosed},
                       row{1.5f, true, 6}, row{0.5f, true, 6}, row{1.4f, true, kvl::kBrickClosed}}) {
    SetUp();
    EXPECT_EQ(close_gap(r.probe, r.shell), r.expected) << r.probe << " " << r.shell;
  }
}

TEST_F(ClosureTest, FacingNeedsOppositeFlagsAndDistanceAlongTheAxis) {
  kvl::surface_state s(grid, nb, atoms.xyz(), 1.4f, false);
  ASSERT_EQ(s.allocate(), 0);
  s.brick_faces(b);
  s.brick_faces(c);
  EXPECT_TRUE(s.bricks_facing(b, c));
  EXPECT_TRUE(s.bricks_facing(c, b));
  // Bricks on the grid's edge layers have no faces and are no surface.
  grid(1, 4, 4) = kvl::kBrickOccupied;
  s.brick_faces({1, 4, 4});
  for (int f = 0; f < 6; ++f) EXPECT_EQ(s.face({1, 4, 4}, f), 0);
  EXPECT_FALSE(s.surface_brick({1, 4, 4}));
  // Only the empty brick between the two is traced.
  std::vector<kvl::brick3> line;
  s.trace_line(b, c, line);
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0], (kvl::brick3{4, 4, 4}));
}

TEST_F(ClosureTest, LinesAlongYOrZInterpolateTheOtherAxes) {
  kvl::surface_state s(grid, nb, atoms.xyz(), 1.4f, false);
  ASSERT_EQ(s.allocate(), 0);
  struct row {
    kvl::brick3 from, to;
    std::vector<kvl::brick3> expected;
  };
  // One grid unit per step along the leading axis (y, then z), x moving a
  // quarter brick per step, from the brick lower on that axis whichever is
  // given first; the filled end brick is not listed.
  grid(4, 7, 3) = kvl::kBrickOccupied;
  grid(3, 3, 7) = kvl::kBrickOccupied;
  for (const row &r : {row{{3, 3, 3}, {4, 7, 3}, {{3, 4, 3}, {4, 5, 3}, {4, 6, 3}}},
                       row{{3, 3, 3}, {3, 3, 7}, {{3, 3, 4}, {3, 3, 5}, {3, 3, 6}}},
                       row{{4, 7, 3}, {3, 3, 3}, {{3, 4, 3}, {4, 5, 3}, {4, 6, 3}}}}) {
    std::vector<kvl::brick3> line;
    s.trace_line(r.from, r.to, line);
    EXPECT_EQ(line, r.expected);
  }
}

TEST_F(ClosureTest, BorderListsKeepABrickOnceWithTheNearerAtom) {
  kvl::surface_state s(grid, nb, atoms.xyz(), 1.4f, false);
  ASSERT_EQ(s.allocate(), 0);
  s.brick_faces(b);
  s.border_add(0, b);
  s.border_add(1, b);  // atom 0 is in atom 1's short list: not added again
  EXPECT_EQ(s.border(0).size(), 1u);
  EXPECT_EQ(s.border(1).size(), 0u);
  // Far atoms may both list it; the upkeep leaves it with the nearer atom
  // (atom 0, 1 A from B's centre, against 2 A).
  atom_set far = atoms;
  kvl::atom_neighbours split = kvl::neighbour_lists(far.xyz(), 0.5f, 5.0f);
  kvl::surface_state t(grid, split, far.xyz(), 1.4f, false);
  ASSERT_EQ(t.allocate(), 0);
  t.brick_faces(b);
  t.border_add(1, b);
  t.border_add(0, b);
  ASSERT_EQ(t.border(0).size() + t.border(1).size(), 2u);
  t.border_cleanup(1);
  EXPECT_EQ(t.border(0).size(), 1u);
  EXPECT_EQ(t.border(1).size(), 0u);
  // A closed brick left without an empty neighbour becomes occupied.
  kvl::brick_grid &g = grid;
  for (int i = 3; i <= 5; ++i)
    for (int j = 3; j <= 5; ++j)
      for (int k = 3; k <= 5; ++k) g(i, j, k) = kvl::kBrickOccupied;
  g(4, 4, 4) = kvl::kBrickClosed;
  t.border_add(0, {4, 4, 4});
  t.border_cleanup(0);
  EXPECT_EQ(g(4, 4, 4), kvl::kBrickOccupied);
  for (const kvl::brick3 &e : t.border(0)) EXPECT_NE(e, (kvl::brick3{4, 4, 4}));
}

// ---- clusters -------------------------------------------------------------

TEST(CavityClusters, GroupsBySizeInSearchOrderAndMarksIntraWater) {
  kvl::brick_grid grid;
  ASSERT_EQ(kvl::grid_allocate(grid, 12, 12, 12, 1.0f, "test"), 0);
  std::fill(grid.value.begin(), grid.value.end(), kvl::kBrickReached);
  // A 3 x 3 x 3 block of cavity bricks and, apart, a single one.
  for (int i = 2; i <= 4; ++i)
    for (int j = 2; j <= 4; ++j)
      for (int k = 2; k <= 4; ++k) grid(i, j, k) = kvl::kBrickUnvisited;
  grid(9, 9, 9) = kvl::kBrickUnvisited;
  // Pair distance 1: face neighbours; minimal size 2 drops the single brick.
  kvl::cavity_clusters c = kvl::find_clusters(grid, 1.0f, 2);
  ASSERT_EQ(c.cavity.size(), 28u);
  ASSERT_EQ(c.members.size(), 1u);
  EXPECT_EQ(c.clustered(), 27);
  // Depth first, in list order: (2,2,2), (2,2,3), (2,2,4), then (2,3,4).
  EXPECT_EQ(c.cavity[static_cast<size_t>(c.members[0][3])], (kvl::brick3{2, 3, 4}));
  // q = 1: the centre (6 neighbours in) and the six face centres (5 in);
  // edges and corners have 4 or 3.
  ASSERT_EQ(c.water[0].size(), 7u);
  EXPECT_EQ(c.cavity[static_cast<size_t>(c.water[0][0])], (kvl::brick3{2, 3, 3}));
  bool centre = false;
  for (int m : c.water[0]) centre = centre || c.cavity[static_cast<size_t>(m)] == kvl::brick3{3, 3, 3};
  EXPECT_TRUE(centre);
  // Minimal size 0: the single brick is a cluster too; D < g/2: every
  // clustered brick is an intra-water position.
  kvl::cavity_clusters all = kvl::find_clusters(grid, 0.4f, 0);
  EXPECT_EQ(all.members.size(), 28u);
  EXPECT_EQ(all.waters(), 28);
}

// ---- the commands -----------------------------------------------------------

TEST_F(VolumeTest, OneAtomOneTrialCountsTheBricksInsideItsSphere) {
  // One carbon atom; n = 1 puts its centre at r + 1.05 g on every axis.
  kvl::model &m = *mdl;
  build(m, {{"ALA", {{"CA", 3.0f, -2.0f, 7.0f}}}});
  const float r = radii_of(m)[0];
  ASSERT_GT(r, 0.0f);
  kvl::energy_data edat;
  edat.radii_factor = 1.0f;
  const float g = 0.4f;
  ASSERT_EQ(kvl::kvl_volume_f(m, edat, *libs, "", "", g, 1, false), 0) << cap.text();
  const double c = static_cast<double>(r) + 1.05 * g;
  const int span = static_cast<int>(std::ceil(2.0 * c / g)) + 2;
  long inside = 0;
  for (int i = 1; i <= span; ++i)
    for (int j = 1; j <= span; ++j)
      for (int k = 1; k <= span; ++k) {
        const double dx = (i - 0.5) * g - c, dy = (j - 0.5) * g - c, dz = (k - 0.5) * g - c;
        if (dx * dx + dy * dy + dz * dz < static_cast<double>(r) * r) ++inside;
      }
  EXPECT_EQ(report_values(cap, "volume____> Average num. of protein bricks").at(0), static_cast<double>(inside));
  EXPECT_EQ(report_values(cap, "volume____> Protein volume, std.err. [A^3]").at(1), 0.0);
  EXPECT_EQ(report_values(cap, "volume____> Cavity volume, std.err. [A^3]"), (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(report_values(cap, "volume____> Number of trials").at(0), 1.0);
  EXPECT_EQ(m.cd.x(1), 3.0f);  // the model's coordinates stay
}

TEST_F(VolumeTest, HollowShellHasACavityAndANarrowOpeningIsSealedOnlyByTheProbe) {
  const atom_set closed = hollow_cube(false), open = hollow_cube(true);
  ASSERT_EQ(kvl::volume(settings(), closed.xyz(), closed.r), 0) << cap.text();
  EXPECT_GT(cavity_volume("volume____> "), 300.0);
  cap.lines.clear();
  ASSERT_EQ(kvl::volume(settings(), open.xyz(), open.r), 0);
  EXPECT_EQ(cavity_volume("volume____> "), 0.0);
  cap.lines.clear();
  // The opening is about 2 A wide: a probe of radius 1.6 cannot pass.
  kvl::volume_settings large = settings();
  large.probe = 1.6f;
  ASSERT_EQ(kvl::volume_cavity(large, open.xyz(), open.r, open.labels()), 0) << cap.text();
  EXPECT_GT(cavity_volume("volume_c__> "), 300.0);
  EXPECT_GT(report_values(cap, "volume_c__> Average of excluded-surface bricks").at(0), 0.0);
  // A small probe passes the opening.
  cap.lines.clear();
  kvl::volume_settings small = settings();
  small.probe = 0.3f;
  ASSERT_EQ(kvl::volume_cavity(small, open.xyz(), open.r, open.labels()), 0);
  EXPECT_EQ(cavity_volume("volume_c__> "), 0.0);
}

TEST_F(VolumeTest, SeveralTrialsAverageAndReportStandardErrors) {
  const atom_set closed = hollow_cube(false);
  ASSERT_EQ(kvl::volume(settings(0.5f, 2), closed.xyz(), closed.r), 0);
  EXPECT_EQ(report_values(cap, "volume____> Number of trials").at(0), 8.0);
  const std::vector<double> protein = report_values(cap, "volume____> Protein volume, std.err. [A^3]");
  EXPECT_GT(protein.at(0), 1000.0);
  EXPECT_GE(protein.at(1), 0.0);
}

TEST_F(VolumeTest, CavityFileHoldsCrossSectionsAndOneModelBlockPerTrial) {
  const atom_set shell = hollow_cube(false);
  kvl::volume_settings s = settings(0.5f, 2);
  const std::string path = scratch_.path("shell.cav");
  s.file = path;
  s.options = "cross-sections surf INNER-CAVITY";
  s.min_cluster_volume = 1.0f;
  ASSERT_EQ(kvl::volume_cavity(s, shell.xyz(), shell.r, shell.labels()), 0) << cap.text();
  const std::vector<std::string> lines = lines_of(file_text(path));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "New cross-section:     1    1    1");
  EXPECT_EQ(lines[1], "Cross-section:     1");
  size_t blocks = 0;
  for (size_t at = 0; at < lines.size(); ++at) {
    if (lines[at].rfind("MODEL", 0) != 0) continue;
    ++blocks;
    EXPECT_EQ(lines[at], "MODEL             8");
    for (size_t k = 1; k <= 22; ++k) EXPECT_EQ(lines[at + k].rfind("REMARK: volume_c__> ", 0), 0u) << lines[at + k];
    EXPECT_EQ(lines[at + 2], "REMARK: volume_c__> PROBE_RADIUS                                :      1.400");
    // Protein records in atom order, at the atoms' own coordinates.
    for (size_t a = 0; a < shell.x.size(); ++a) {
      const std::string &rec = lines[at + 23 + a];
      ASSERT_EQ(rec.substr(0, 6), "ATOM  ");
      EXPECT_EQ(std::stoul(rec.substr(6, 5)), a + 1);
      EXPECT_EQ(rec.substr(12, 4), " C  ");
      EXPECT_EQ(rec.substr(17, 3), "ALA");
      EXPECT_EQ(rec[21], 'P');
      EXPECT_NEAR(std::stod(rec.substr(30, 8)), shell.x[a], 0.0015);
      EXPECT_NEAR(std::stod(rec.substr(38, 8)), shell.y[a], 0.0015);
      EXPECT_NEAR(std::stod(rec.substr(46, 8)), shell.z[a], 0.0015);
    }
    // Then the chains in order: surface (S, B, E, X), cavity I, then per
    // cluster J before W.
    std::string order;
    for (size_t q = at + 23 + shell.x.size(); q < lines.size() && lines[q].rfind("ATOM", 0) == 0; ++q) {
      const char chain = lines[q][21];
      const char kind = std::string("SBEX").find(chain) != std::string::npos ? 'S' : chain;
      if (order.empty() || order.back() != kind) order += kind;
    }
    EXPECT_TRUE(order == "SIJW" || order == "SIJ") << order;
  }
  EXPECT_EQ(blocks, 8u);
  // The cavity and cluster records: name, chain and columns.
  bool cav = false, cluster = false;
  for (const std::string &l : lines) {
    if (l.size() > 21 && l[21] == 'I') {
      cav = true;
      EXPECT_EQ(l.substr(12, 10), " CA  CAV I");
    }
    if (l.size() > 21 && l[21] == 'J') {
      cluster = true;
      EXPECT_EQ(l.substr(12, 4), " CAV");
      EXPECT_EQ(l.substr(22, 4), "   1");
    }
  }
  EXPECT_TRUE(cav);
  EXPECT_TRUE(cluster);
}

TEST_F(VolumeTest, CrossSectionsAloneWriteNoModelBlockAndNoOptionsNoFile) {
  const atom_set shell = hollow_cube(false);
  kvl::volume_settings s = settings(1.0f, 1);
  const std::string path = scratch_.path("x.cav");
  s.file = path;
  s.options = "CROSS-SECTIONS";
  ASSERT_EQ(kvl::volume_cavity(s, shell.xyz(), shell.r, shell.labels()), 0);
  const std::string text = file_text(path);
  EXPECT_EQ(text.find("MODEL"), std::string::npos);
  EXPECT_NE(text.find("Cross-section:"), std::string::npos);
  // The plain volume's listing: one header and ny lines per z plane.
  std::filesystem::remove(path);
  ASSERT_EQ(kvl::volume(s, shell.xyz(), shell.r), 0);
  const std::vector<double> dims = report_values(cap, "volume____> Number of grid units");
  const size_t expected = 1 + static_cast<size_t>(dims.at(2)) * (1 + static_cast<size_t>(dims.at(1)));
  EXPECT_EQ(lines_of(file_text(path)).size(), expected);
  std::filesystem::remove(path);
  s.options = "";
  ASSERT_EQ(kvl::volume_cavity(s, shell.xyz(), shell.r, shell.labels()), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(VolumeTest, BadSettingsAndModelsFailWithoutDividingByZero) {
  const atom_set shell = hollow_cube(false);
  struct row {
    float g;
    int n;
    float factor;
  };
  for (const row &r :
       {row{0.5f, 0, 1.0f}, row{0.5f, -2, 1.0f}, row{0.0f, 1, 1.0f}, row{NAN, 1, 1.0f}, row{0.5f, 1, 0.0f}}) {
    kvl::volume_settings s = settings(r.g, r.n);
    s.radii_factor = r.factor;
    const std::string path = scratch_.path("bad.cav");
    s.file = path;
    s.options = "CROSS-SECTIONS";
    kvl::error_clear();
    EXPECT_EQ(kvl::volume(s, shell.xyz(), shell.r), 1);
    EXPECT_EQ(kvl::error_code(), kvl::ValueError);
    EXPECT_EQ(kvl::volume_cavity(s, shell.xyz(), shell.r, shell.labels()), 1);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  // A model without atoms: message 582.
  kvl::energy_data edat;
  edat.radii_factor = 1.0f;
  kvl::model empty;
  EXPECT_EQ(kvl::kvl_volume_f(empty, edat, *libs, "", "", 0.5f, 1, false), 1);
  EXPECT_TRUE(logged(582));
  EXPECT_EQ(kvl::kvl_volume_cavity_f(empty, edat, *libs, "", "", 0.5f, 1, 1.4f, 5.0f, 8.0f, 0.0f, 1.0f, false, false),
            1);
  // An unwritable cavity file fails the call.
  kvl::volume_settings s = settings();
  const std::string unwritable = scratch_.path("no/such/dir/x.cav");
  s.file = unwritable;
  s.options = "SURF";
  EXPECT_EQ(kvl::volume_cavity(s, shell.xyz(), shell.r, shell.labels()), 1);
}

TEST_F(VolumeTest, UbiquitinThroughTheModelCommands) {
  ASSERT_EQ(read(kPropData + "1ubq.pdb"), 0);
  kvl::energy_data edat;
  edat.radii_factor = 1.0f;
  ASSERT_EQ(kvl::kvl_volume_f(*mdl, edat, *libs, "", "", 1.0f, 1, true), 0) << cap.text();
  const double protein = report_values(cap, "volume____> Protein volume, std.err. [A^3]").at(0);
  EXPECT_GT(protein, 5000.0);
  EXPECT_LT(protein, 15000.0);
  const std::string base = scratch_.path("ubq");
  ASSERT_EQ(
      kvl::kvl_volume_cavity_f(*mdl, edat, *libs, base, "SURF", 1.0f, 1, 1.4f, 5.0f, 8.0f, 5.0f, 1.5f, true, false), 0)
      << cap.text();
  const std::vector<std::string> lines = lines_of(file_text(base + ".cav"));
  ASSERT_GT(lines.size(), 23u + 602u);
  // Atom 1 of 1ubq: N of MET 1.
  EXPECT_EQ(lines[23].substr(0, 27), "ATOM      1 N    MET P   1 ");
}

}  // namespace
}  // namespace kvltest
