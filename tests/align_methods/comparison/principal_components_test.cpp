// Principal coordinates of distance-matrix files: collinear and planar
// points recovered, the eigenvalues of classical scaling, and bad files.
#include <cmath>

#include "align_methods/comparison/principal_components.h"
#include "comparison_fixture.h"

namespace kvltest {
namespace {

// Writes a distance matrix as text, runs the analysis on it, then checks the coordinates file and
// the log. Distances fix the points only up to rotation and reflection, so the tests compare
// separations or first settle the sign. A test must call run() before points(), because run() sets
// the path that points() reads.
class PrincipalComponentsTest : public ComparisonTest {
 protected:
  int run(const std::string &matrix_text) {
    out = scratch_.dir() + "/coords.out";
    return kvl::kvl_principal_components_f(write("matrix.mat", matrix_text), out);
  }
  // (label, x, y) of every entry of the coordinates file.
  struct point {
    std::string label;
    double x, y;
  };
  // Fields are cut by column, not split at blanks, because a label may itself contain blanks. The
  // label sits between quotes in columns 6 to 15, and x starts at 18.
  std::vector<point> points() const {
    std::vector<point> p;
    for (const std::string &line : lines_of(file_text(out))) {
      if (line.empty() || line[0] == '#') continue;
      p.push_back({line.substr(6, 10), std::stod(line.substr(18, 10)), std::stod(line.substr(28, 10))});
    }
    return p;
  }
  // Labels must fit in ten characters: the format pads shorter ones but does not cut longer ones,
  // which would shift the numbers. Distances are rounded to four decimals.
  static std::string matrix(const std::vector<std::string> &labels, const std::vector<std::vector<double>> &d) {
    std::string t = kvl::sformat("%4d\n", static_cast<int>(labels.size()));
    for (size_t i = 0; i < labels.size(); ++i) {
      t += kvl::sformat("%-10s", labels[i].c_str());
      for (double v : d[i]) t += kvl::sformat("%10.4f", v);
      t += "\n";
    }
    return t;
  }
  std::string out;
};

TEST_F(PrincipalComponentsTest, CollinearPointsComeBackOnALine) {
  ASSERT_EQ(run("# three points\n" + matrix({"a", " b", "c"}, {{0, 1, 2}, {1, 0, 1}, {2, 1, 0}})), 0) << cap.text();
  const std::vector<point> p = points();
  ASSERT_EQ(p.size(), 3u);
  // An eigenvector's sign is arbitrary, so the line is turned to put the first point on the
  // negative side.
  const double sign = p[0].x < 0 ? 1.0 : -1.0;
  // Coordinates are centred on the mean, giving -1, 0 and 1; their squares sum to the eigenvalue
  // 2.
  EXPECT_NEAR(sign * p[0].x, -1.0, 1e-4);
  EXPECT_NEAR(sign * p[1].x, 0.0, 1e-4);
  EXPECT_NEAR(sign * p[2].x, 1.0, 1e-4);
  for (const point &q : p) EXPECT_NEAR(q.y, 0.0, 1e-4);
  EXPECT_EQ(p[1].label, " b        ");
  EXPECT_TRUE(file_text(out).rfind("#COLUMNS N S N N\n#  # LABEL         COORDINATES\n   1 'a         ' ", 0) == 0)
      << file_text(out);
  // Eigenvalue 2, fraction 1.
  EXPECT_TRUE(cap.contains("   1          2.000000          1.000000          1.000000")) << cap.text();
}

TEST_F(PrincipalComponentsTest, SquareCornersKeepTheirDistances) {
  const double s = std::sqrt(2.0);
  ASSERT_EQ(run(matrix({"p", "q", "r", "s"}, {{0, 1, s, 1}, {1, 0, 1, s}, {s, 1, 0, 1}, {1, s, 1, 0}})), 0);
  const std::vector<point> p = points();
  ASSERT_EQ(p.size(), 4u);
  // Both axes of a square have eigenvalue 4 x 0.25 = 1, so its orientation in the plane is
  // arbitrary and only distances can be compared.
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = 0; j < 4; ++j) {
      // Corners run round the square: an odd index sum means neighbours, an even one opposite
      // corners, as with 0 and 2.
      const double want = i == j ? 0.0 : ((i + j) % 2 == 0 ? s : 1.0);
      EXPECT_NEAR(std::hypot(p[i].x - p[j].x, p[i].y - p[j].y), want, 1e-3) << i << j;
    }
}

TEST_F(PrincipalComponentsTest, ManyEntriesAreLoggedWhole) {
  // 260 points on a line: report lines far beyond 2000 characters.
  const int n = 260;
  std::vector<std::string> labels;
  std::vector<std::vector<double>> d(n, std::vector<double>(n));
  for (int i = 0; i < n; ++i) {
    labels.push_back("e" + std::to_string(i));
    for (int j = 0; j < n; ++j) d[static_cast<size_t>(i)][static_cast<size_t>(j)] = std::abs(i - j);
  }
  ASSERT_EQ(run(matrix(labels, d)), 0);
  const std::vector<point> p = points();
  ASSERT_EQ(p.size(), static_cast<size_t>(n));
  EXPECT_NEAR(std::fabs(p[0].x - p[n - 1].x), n - 1.0, 1e-2);
  size_t longest = 0;
  for (const std::string &l : cap.lines) longest = std::max(longest, l.size());
  // At 8 characters per entry this asks for a line longer than 2080.
  EXPECT_GT(longest, static_cast<size_t>(8 * n));
}

TEST_F(PrincipalComponentsTest, BadFilesFail) {
  const std::vector<std::string> faults{
      "   1\na             0.0\n",                     // a single entry
      "   3\na   0 1 2\nb   1 0 1\n",                  // a row missing
      "   2\na         0.0\nb         1.0   0.0\n",    // a short row
      "   2\na         0.0 nan\nb         1.0 0.0\n",  // not finite
      "two\n",                                         // no count
  };
  for (const std::string &text : faults) {
    cap.lines.clear();
    EXPECT_EQ(run(text), 1) << text;
    // A rejected matrix must fail before the report heading is logged.
    EXPECT_FALSE(cap.contains("Principal components clustering")) << text;
  }
  // Called directly because run() would create the matrix file.
  EXPECT_EQ(kvl::kvl_principal_components_f(scratch_.dir() + "/none.mat", scratch_.dir() + "/c.out"), 1);
}

}  // namespace
}  // namespace kvltest
