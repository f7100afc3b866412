// Rigid fitting of components into a map and the grid search around it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "density/density_fitting.h"
#include "density/density_maps.h"
#include "density/model_density.h"
#include "density/support/density_fixtures.h"
#include "runtime/text.h"
#include "support/log_capture.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using kvltest::TempDir;

const std::string kUbq = KVL_SOURCE_DIR "/tests/structure_files/data/1ubq.pdb";

// Coordinates of the ATOM records of a coordinate file.
std::vector<std::array<double, 3>> atom_xyz(const std::string &path) {
  std::vector<std::array<double, 3>> xyz;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);)
    if (l.starts_with("ATOM"))
      xyz.push_back({std::stod(l.substr(30, 8)), std::stod(l.substr(38, 8)), std::stod(l.substr(46, 8))});
  return xyz;
}

double rms(const std::vector<std::array<double, 3>> &a, const std::vector<std::array<double, 3>> &b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int k = 0; k < 3; ++k) s += (a[i][k] - b[i][k]) * (a[i][k] - b[i][k]);
  return std::sqrt(s / static_cast<double>(a.size()));
}

int count_lines(const std::string &text, const std::string &head) {
  std::istringstream in(text);
  int n = 0;
  for (std::string l; std::getline(in, l);) n += l.starts_with(head);
  return n;
}

class GridSearch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kvltest::start_library(); }

  TempDir tmp;
  kvltest::ChdirGuard cwd{tmp.dir()};
  std::unique_ptr<kvl::density> den;

  // A 32-point map of 2 A voxels holding the model density of the file,
  // with the file's centre near the grid centre.
  void self_map(const std::string &pdb) {
    den = kvltest::cube_map(32, kvl::DENSITY_GAUSS, 5.0f, 2.0f);
    const auto xyz = atom_xyz(pdb);
    for (int k = 0; k < 3; ++k) {
      double c = 0.0;
      for (const auto &p : xyz) c += p[k];
      den->origin[k] = static_cast<float>(std::round(c / static_cast<double>(xyz.size())) - 31.0);
    }
    ASSERT_EQ(kvl::read_components(*den, {pdb}, {1}, false), 0);
    kvl::em_work_state &st = kvl::em_state();
    st.atoms = kvl::fit().atoms[0];
    for (kvl::em_atom &a : st.atoms) std::copy_n(a.position, 3, a.score_position);
    st.gridprot.assign(32 * 32 * 32, 0.0);
    kvl::pdb2map(*den);
    double sum = 0.0;
    for (size_t i = 0; i < st.gridprot.size(); ++i) {
      den->grid.data()[i] = static_cast<float>(st.gridprot[i]);
      sum += st.gridprot[i] * st.gridprot[i];
    }
    den->map_sum_sq = static_cast<float>(sum);
  }

  kvl::grid_search_args args(std::vector<std::string> files) {
    kvl::grid_search_args a;
    a.map_format = "xplor";
    a.start_type = "SPECIFIC";
    a.translate_type = "NONE";
    a.angle_step = 30.0;
    a.temperature = 1.0;
    a.nsol = 3;
    a.seed = 11;
    a.segments.assign(files.size(), 1);
    a.files = std::move(files);
    return a;
  }
};

TEST_F(GridSearch, SelfMapDockingWritesTheRunFilesAndKeepsThePose) {
  self_map(kUbq);
  kvltest::LogCapture cap;
  kvl_log_set(KVL_LOG_NOTES, 1);
  ASSERT_EQ(kvl::density_grid_search(*den, "dock.log", args({kUbq})), 0) << cap.text();
  for (const char *f :
       {"dock.log", "bestCC_1ubq", "1ubq_init_1.pdb", "1ubq_1_1.pdb", "1ubq_init.xplor", "1ubq_best.xplor"})
    EXPECT_TRUE(fs::exists(f)) << f;
  const std::string result = tmp.read("bestCC_1ubq");
  EXPECT_TRUE(result.starts_with("Grid unit  1\nThe best score(s):\ncenter of mass of the best position X=")) << result;
  EXPECT_EQ(count_lines(result, "Solution"), 3);
  EXPECT_LT(rms(atom_xyz("1ubq_1_1.pdb"), atom_xyz(kUbq)), 0.5);
  EXPECT_LT(rms(atom_xyz("1ubq_init_1.pdb"), atom_xyz(kUbq)), 0.01);
  // Rounds of 30, 6, 1.2 and 0.24 degrees: four reports per rotation search.
  EXPECT_TRUE(cap.contains("rotate > Step size: 30.00"));
  int rounds[6] = {};
  for (const std::string &l : cap.lines)
    for (int r = 1; r <= 5; ++r)
      if (l.find(kvl::sformat("ound%2d ", r)) != std::string::npos) ++rounds[r];
  EXPECT_GT(rounds[1], 0);
  EXPECT_EQ(rounds[1], rounds[4]);
  EXPECT_EQ(rounds[5], 0);
  const std::string log = tmp.read("dock.log");
  EXPECT_NE(log.find("dock   > Docking protein no. 1: "), std::string::npos);
  EXPECT_NE(log.find("TranRot> Minimization step no. 1 (only rotation)"), std::string::npos);
}

// The file turned by `degrees` about one axis through its centre, written to `path`.
void write_turned(const std::string &src, const std::string &path, int axis, double degrees) {
  const auto xyz = atom_xyz(src);
  double c[3] = {};
  for (const auto &p : xyz)
    for (int k = 0; k < 3; ++k) c[k] += p[k] / static_cast<double>(xyz.size());
  const double a = degrees * M_PI / 180.0;
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;
  std::ifstream in(src);
  std::ofstream out(path);
  size_t n = 0;
  for (std::string l; std::getline(in, l);) {
    if (!l.starts_with("ATOM")) continue;
    std::array<double, 3> p = xyz[n++];
    const double u = p[i] - c[i], v = p[j] - c[j];
    p[i] = c[i] + std::cos(a) * u - std::sin(a) * v;
    p[j] = c[j] + std::sin(a) * u + std::cos(a) * v;
    out << l.substr(0, 30) << kvl::sformat("%8.3f%8.3f%8.3f", p[0], p[1], p[2]) << l.substr(54) << "\n";
  }
}

// A small turn about any axis is undone by the rotation search; about y the
// refinement rounds once could not reach it (their angles tilted only about
// axes near x at theta = 0).
TEST_F(GridSearch, SmallTurnsAboutEveryAxisAreUndone) {
  self_map(kUbq);
  for (int axis = 0; axis < 3; ++axis) {
    SCOPED_TRACE(axis);
    write_turned(kUbq, "turned.pdb", axis, 8.0);
    ASSERT_GT(rms(atom_xyz("turned.pdb"), atom_xyz(kUbq)), 1.2);
    kvl::grid_search_args a = args({"turned.pdb"});
    a.nsol = 1;
    ASSERT_EQ(kvl::density_grid_search(*den, "dock.log", a), 0);
    EXPECT_LT(rms(atom_xyz("turned_1_1.pdb"), atom_xyz(kUbq)), 1.0);
  }
}

TEST_F(GridSearch, NonCubicMapFailsBeforeAnyRun) {
  den = kvltest::cube_map(8, kvl::DENSITY_GAUSS, 3.0f, 1.0f, 10);
  kvltest::LogCapture cap;
  EXPECT_EQ(kvl::density_grid_search(*den, "dock.log", args({kUbq})), 1);
  EXPECT_TRUE(kvltest::wrote_message(cap, 528)) << cap.text();
  EXPECT_TRUE(cap.contains("em_grid_528E> Density map must be cubic:       8       8      10")) << cap.text();
  EXPECT_EQ(tmp.list(), std::vector<std::string>{"dock.log"});
  EXPECT_EQ(tmp.read("dock.log"), "");
}

TEST(EntireSections, CountAndSize) {
  struct Case {
    int n;
    double voxel, extent;
    int w, size;
  };
  for (const Case c : {Case{100, 2.0, 40.0, 5, 20}, Case{20, 2.0, 20.0, 2, 10}, Case{20, 2.0, 100.0, 1, 20},
                       Case{20, 2.0, 0.0, 1, 20}}) {
    int size = 0;
    EXPECT_EQ(kvl::entire_sections(c.n, c.voxel, c.extent, size), c.w) << c.n << " " << c.extent;
    EXPECT_EQ(size, c.size);
  }
}

TEST_F(GridSearch, EntireDocksFromEverySection) {
  // Two carbons 20 A apart on a 20-point 2 A map: 2 sections per axis.
  den = kvltest::cube_map(20, kvl::DENSITY_GAUSS, 4.0f, 2.0f);
  tmp.write("pair.pdb",
            "ATOM      1  CA  GLY A   1       5.000   5.000   5.000  1.00  0.00           C\n"
            "ATOM      2  CA  GLY A   2      25.000   5.000   5.000  1.00  0.00           C\n");
  auto a = args({"pair.pdb"});
  a.start_type = "entire";
  a.angle_step = 60.0;
  a.nsol = 1;
  ASSERT_EQ(kvl::density_grid_search(*den, "dock.log", a), 0);
  const std::string result = tmp.read("bestCC_pair");
  EXPECT_EQ(count_lines(result, "Grid unit"), 8) << result;
  for (int g = 1; g <= 8; ++g) EXPECT_TRUE(fs::exists("pair_init_" + std::to_string(g) + ".pdb")) << g;
  EXPECT_EQ(count_lines(tmp.read("dock.log"), "dock   > The center of the section is:"), 8);
}

TEST_F(GridSearch, RandomStepsRepeatWithTheSameSeed) {
  self_map(kUbq);
  auto a = args({kUbq});
  a.translate_type = "RANDOM";
  a.translation_steps = 3;
  a.angle_step = 45.0;
  std::vector<std::string> poses;
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(kvl::density_grid_search(*den, "dock.log", a), 0);
    poses.push_back(tmp.read("1ubq_1_1.pdb") + tmp.read("bestCC_1ubq"));
  }
  EXPECT_EQ(poses[0], poses[1]);
}

// A component's files are named by its file name without directory and
// extension, so that models of one run (dots in their names) keep apart.
TEST_F(GridSearch, EveryComponentIsDockedUnderItsWholeName) {
  self_map(kUbq);
  fs::create_directory("run");
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> tags;
  } cases[] = {
      {{"1ubqA.pdb", "1ubqB.pdb"}, {"1ubqA", "1ubqB"}},
      {{"run/1ubq.B0001.pdb", "run/1ubq.B0002.pdb"}, {"1ubq.B0001", "1ubq.B0002"}},
      {{"plain"}, {"plain"}},
  };
  for (const Case &c : cases) {
    for (const std::string &f : c.files) fs::copy_file(kUbq, f);
    auto a = args(c.files);
    a.angle_step = 45.0;
    ASSERT_EQ(kvl::density_grid_search(*den, "dock.log", a), 0) << c.files[0];
    for (const std::string &t : c.tags) {
      EXPECT_EQ(count_lines(tmp.read("bestCC_" + t), "Grid unit"), 1) << t;
      for (const std::string &f : {t + "_1_1.pdb", t + "_best.xplor", t + "_init.xplor"})
        EXPECT_TRUE(fs::exists(f)) << f;
    }
  }
}

TEST_F(GridSearch, NoRotationSearchRescoresTheCurrentPose) {
  self_map(kUbq);
  auto a = args({kUbq});
  a.angle_step = 0.1;  // at most 0.2 degrees: no rotation round
  a.nsol = 1;
  ASSERT_EQ(kvl::density_grid_search(*den, "dock.log", a), 0);
  EXPECT_LT(rms(atom_xyz("1ubq_1_1.pdb"), atom_xyz(kUbq)), 0.01);
  EXPECT_EQ(count_lines(tmp.read("bestCC_1ubq"), "Solution"), 1);
}

TEST_F(GridSearch, BadArgumentsAndComponentsFail) {
  den = kvltest::cube_map(16, kvl::DENSITY_GAUSS, 3.0f, 1.0f);
  tmp.write("het.pdb", "HETATM    1  O   HOH A   1       1.000   1.000   1.000  1.00  0.00           O\n");
  tmp.write("light.pdb", "ATOM      1  XX  GLY A   1       1.000   1.000   1.000  1.00  0.00           X\n");
  tmp.write("bad.pdb", "ATOM      1  CA  GLY A   1       1.0x0   1.000   1.000  1.00  0.00           C\n");
  struct Case {
    const char *what;
    std::string file;
    int nsol;
    double t0;
    const char *start;
  };
  for (const Case &c :
       {Case{"no ATOM record", "het.pdb", 1, 1.0, "CENTER"},
        Case{"no atom of known mass", "light.pdb", 1, 1.0, "CENTER"},
        Case{"unreadable coordinate", "bad.pdb", 1, 1.0, "CENTER"}, Case{"missing file", "none.pdb", 1, 1.0, "CENTER"},
        Case{"nsol 0", kUbq, 0, 1.0, "CENTER"}, Case{"T0 0", kUbq, 1, 0.0, "CENTER"},
        Case{"T0 < 0", kUbq, 1, -1.0, "CENTER"}, Case{"unknown start", kUbq, 1, 1.0, "MIDDLE"}}) {
    kvltest::LogCapture cap;
    auto a = args({c.file});
    a.nsol = c.nsol;
    a.temperature = c.t0;
    a.start_type = c.start;
    EXPECT_EQ(kvl::density_grid_search(*den, "dock.log", a), 1) << c.what;
    EXPECT_FALSE(cap.lines.empty()) << c.what;
    EXPECT_FALSE(fs::exists("bestCC_" + fs::path(c.file).stem().string())) << c.what;
  }
}

}  // namespace
