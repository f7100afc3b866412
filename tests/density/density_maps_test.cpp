// Density maps: the XPLOR reader and writer, the header checks and the filters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "density/density_maps.h"
#include "density/support/density_fixtures.h"
#include "objects/density.h"
#include "runtime/file_handle.h"
#include "runtime/log.h"
#include "support/log_capture.h"
#include "support/scratch.h"

namespace {

using kvltest::at;
using kvltest::kSmallMap;
using kvltest::map_args;
using kvltest::read_map;

// Googletest builds a new object of this class for each test, so the scratch directory and den
// start fresh every time. A test either reads a fixture into den or lets map_file fill it and
// write it out for reading back.
class DensityMaps : public ::testing::Test {
 protected:
  void SetUp() override {
    kvltest::start_library();
    den = kvl::new_density();
  }
  // Writes a 4x4x4 map of value 1 with the given points changed as XPLOR.
  std::string map_file(const std::vector<std::pair<std::array<int, 3>, float>> &points) {
    // This overwrites den, so a test that has called map_file no longer holds an empty density
    // there. Reads meant to prove something about the file go into a second object.
    den->nx = den->ny = den->nz = 4;
    kvl::resize_3d(den->grid, 1, 4, 1, 4, 1, 4, false, "test", "grid");
    for (float &v : den->grid) v = 1.0f;
    // Points are given as x, y, z counted from 1, so {4, 4, 4} is the last corner of the grid.
    for (const auto &[p, v] : points) den->grid.data()[kvl::grid_offset(*den, p[0], p[1], p[2])] = v;
    const std::string path = dir.path("map.xplor");
    kvl::FileHandle *fh = kvl::file_open(path, "w");
    // The span length is 4 * 4 * 4 and has to follow any change of the sizes above.
    kvl::write_xplor(fh, std::span<const float>(den->grid.data(), 64), 4, 4, 4);
    int flag = 0;
    // The file is closed before its path is returned because callers read it straight away.
    kvl::file_close(fh, flag);
    return path;
  }
  kvltest::TempDir dir;
  std::unique_ptr<kvl::density> den;
};

TEST_F(DensityMaps, XplorFixtureTakesTheVoxelFromTheCellAndLogsTheSum) {
  kvltest::LogCapture log;
  kvl_log_set(1, 1);
  ASSERT_EQ(read_map(*den, kSmallMap, map_args("XPLOR")), 0);
  EXPECT_EQ(den->nx, 4);
  EXPECT_EQ(den->nz, 4);
  // The header gives the cell edge, not the voxel: 8.0 divided by 4 grid steps is 2.0.
  EXPECT_FLOAT_EQ(den->voxel_size, 2.0f);
  EXPECT_TRUE(log.contains("Using voxel size of 2.000000"));
  EXPECT_FLOAT_EQ(at(*den, 1, 1, 1), -2.0f);
  EXPECT_FLOAT_EQ(at(*den, 2, 3, 4), 3.0f);
  EXPECT_FLOAT_EQ(at(*den, 4, 4, 4), 1.0f);
  // 62 ones, 3 squared and -2 squared.
  EXPECT_FLOAT_EQ(den->map_sum_sq, 75.0f);
  EXPECT_TRUE(log.contains("CCF    > grid_sqr_sum=               75.00"));
  EXPECT_FLOAT_EQ(den->origin[0], 0.0f);
}

TEST_F(DensityMaps, MapSizeAndVoxelChecks) {
  kvltest::LogCapture log;
  auto args = map_args("XPLOR", 2.5f);
  // The fixture is 4x4x4, so asking for 8 must be refused with nx still 0. The same den is then
  // read again, which shows that a refused read leaves it usable.
  args.em_map_size = 8;
  EXPECT_EQ(read_map(*den, kSmallMap, args), 1);
  EXPECT_EQ(kvltest::last_error_code(), 13);
  EXPECT_TRUE(log.contains("Density map must be cubic, and of dimension em_map_size (8): actual dimensions (4, 4, 4)"));
  EXPECT_EQ(den->nx, 0);
  args.em_map_size = 4;
  ASSERT_EQ(read_map(*den, kSmallMap, args), 0);
  // A given voxel size wins over the header: 2.5 is kept although the cell says 8.0 / 4 = 2.0. The
  // mismatch is logged and the read still succeeds.
  EXPECT_FLOAT_EQ(den->voxel_size, 2.5f);
  EXPECT_TRUE(log.contains("Given voxel size (2.500000) does not match that in the density file header (2.000000)"));
}

TEST_F(DensityMaps, WrittenXplorReadsBackWithVoxelOne) {
  const std::string path = map_file({{{1, 2, 3}, -0.000123456f}, {{4, 4, 4}, 98765.4f}});
  const std::string text = kvltest::TempDir::read_file(path);
  EXPECT_NE(text.find("map.xplor written by Kvl-EM\n"), std::string::npos);
  // Values are written with five digits after the point, so -0.000123456 becomes -0.12346E-03 and
  // 98765.4 loses its last digit. The tolerances of 1e-8 and 1.0 below allow for that rounding.
  EXPECT_NE(text.find("-0.12346E-03"), std::string::npos);
  EXPECT_NE(text.find(" 0.98765E+05"), std::string::npos);
  // 16 values per section: two full lines and one of four.
  EXPECT_NE(text.find("\n       3\n"), std::string::npos);
  auto back = kvl::new_density();
  ASSERT_EQ(read_map(*back, path, map_args("XPLOR")), 0);
  // write_xplor receives just the values and three sizes, no voxel size, so the cell it writes
  // reads back as a voxel of 1.
  EXPECT_FLOAT_EQ(back->voxel_size, 1.0f);
  EXPECT_NEAR(at(*back, 1, 2, 3), -0.000123456f, 1e-8f);
  EXPECT_NEAR(at(*back, 4, 4, 4), 98765.0f, 1.0f);
  EXPECT_FLOAT_EQ(at(*back, 2, 2, 2), 1.0f);
}

TEST_F(DensityMaps, BrokenXplorFilesAreFormatErrors) {
  // Each case damages one spot of a good file. Replacements are as long as the text they replace,
  // 8 characters for an integer and 12 for a value, so the other fixed-width columns stay where
  // they were.
  const std::string good = kvltest::TempDir::read_file(kSmallMap);
  // Header faults fail before the grid is allocated.
  struct Case {
    const char *what;
    std::string text;
    // True when the fault must be found before any grid memory is taken. A file that is cut short,
    // or too small for a size of 40000, belongs here as well as a malformed size.
    bool header;
  } cases[] = {
      {"letters in the grid line", std::string(good).replace(good.find("       4       0"), 8, "    four"), true},
      {"letters in a value", std::string(good).replace(good.find("-0.20000E+01"), 12, "   abcdefgh "), false},
      {"file cut inside a section", good.substr(0, good.find("       2\n")), true},
      {"negative grid size", std::string(good).replace(good.find("       4       0"), 8, "      -4"), true},
      {"grid larger than the file", std::string(good).replace(good.find("       4       0"), 8, "   40000"), true},
      {"section number beyond any integer", std::string(good).replace(good.rfind("       3\n"), 8, "  9e+300"), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    kvltest::LogCapture log;
    // A new object per case, so that allocated() reports on this read alone.
    auto d = kvl::new_density();
    EXPECT_EQ(read_map(*d, dir.write("bad.xplor", c.text), map_args("XPLOR")), 1);
    EXPECT_EQ(kvltest::last_error_code(), 8);
    EXPECT_EQ(d->grid.allocated(), !c.header);
  }
}

// Values and cells that give no usable map, with the file and line named.
TEST_F(DensityMaps, XplorValuesAndCellsThatGiveNoMap) {
  const std::string good = kvltest::TempDir::read_file(kSmallMap);
  const std::string cell = " 0.80000E+01 0.80000E+01 0.80000E+01";
  struct Case {
    const char *what;
    std::string text;
    // The voxel size handed to the reader. The first two cases give 1.0 so that the cell cannot be
    // the cause of the failure; the last gives 0.0, which leaves the zeroed cell as the sole
    // source.
    float voxel;
    const char *message;
  } cases[] = {
      {"a blank value field", std::string(good).replace(good.find("-0.20000E+01"), 12, std::string(12, ' ')), 1.0f,
       "Missing value 1 of section 1 in XPLOR map file"},
      {"a value beyond single precision", std::string(good).replace(good.find("-0.20000E+01"), 12, " 0.10000E+99"),
       1.0f, "holds 1 values (of 64) that are not finite numbers"},
      {"a zero cell and no given voxel",
       std::string(good).replace(good.find(cell), cell.size(), " 0.00000E+00 0.00000E+00 0.00000E+00"), 0.0f,
       "gives no usable voxel size"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    kvltest::LogCapture log;
    auto d = kvl::new_density();
    EXPECT_EQ(read_map(*d, dir.write("bad.xplor", c.text), map_args("XPLOR", c.voxel)), 1);
    EXPECT_EQ(kvltest::last_error_code(), 8);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    EXPECT_TRUE(log.contains("bad.xplor")) << log.text();
  }
  // The blank value is read once more to check the line number, which the table does not cover.
  // The return value was already checked in the loop.
  kvltest::LogCapture log;
  auto d = kvl::new_density();
  read_map(*d, dir.write("bad.xplor", cases[0].text), map_args("XPLOR", 1.0f));
  EXPECT_TRUE(log.contains("at line 9")) << log.text();
}

TEST_F(DensityMaps, ReadingWritesNoFile) {
  // With the scratch directory as working directory, a file written under a relative name would
  // show up in dir.list().
  kvltest::ChdirGuard cwd(dir.dir());
  ASSERT_EQ(read_map(*den, kSmallMap, map_args("XPLOR")), 0);
  EXPECT_TRUE(dir.list().empty());
}

TEST_F(DensityMaps, WritingWarnsBeforeReplacingAFile) {
  ASSERT_EQ(read_map(*den, kSmallMap, map_args("XPLOR")), 0);
  kvltest::LogCapture log;
  const std::string base = dir.path("EM_map");
  // The base name has no extension: the writer appends a dot and the format as given, hence
  // EM_map.mrc.
  ASSERT_EQ(kvl::write_density_map(*den, "mrc", base), 0);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"EM_map.mrc"});
  // This has to be checked before the second write, since both writes log into the same capture.
  EXPECT_FALSE(log.contains("Replacing"));
  ASSERT_EQ(kvl::write_density_map(*den, "mrc", base), 0);
  EXPECT_TRUE(log.contains("Replacing the existing file"));
  EXPECT_EQ(kvl::write_density_map(*den, "PNG", base), 1);
}

// Each filter on a 4x4x4 map of ones with three points changed.
TEST_F(DensityMaps, FilterTable) {
  const std::vector<std::pair<std::array<int, 3>, float>> points = {
      {{2, 2, 2}, 0.4f}, {{2, 3, 2}, 3.0f}, {{3, 3, 3}, -2.0f}};
  // t1 and t2 are the two filter values; the at fields are the results expected at the changed
  // points and at one untouched point. With t1 = 0.5, THRESHOLD turns 0.4 and -2 into 0.
  // THRESHOLD2 also caps at t2, so 3 becomes 2 rather than 0. SQUARE drops the sign: -2 gives 4.
  struct Case {
    const char *filter;
    float t1, t2;
    float at222, at232, at333, at111;
  } cases[] = {
      {"NONE", 0.0f, 0.0f, 0.4f, 3.0f, -2.0f, 1.0f},
      {"THRESHOLD", 0.5f, 0.0f, 0.0f, 3.0f, 0.0f, 1.0f},
      {"THRESHOLD2", 0.5f, 2.0f, 0.0f, 2.0f, 0.0f, 1.0f},
      {"SQUARE", 0.0f, 0.0f, 0.16f, 9.0f, 4.0f, 1.0f},
  };
  const std::string path = map_file(points);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.filter);
    auto d = kvl::new_density();
    auto args = map_args("XPLOR", 0.0f, c.filter);
    args.filter_values[0] = c.t1;
    args.filter_values[1] = c.t2;
    ASSERT_EQ(read_map(*d, path, args), 0);
    EXPECT_NEAR(at(*d, 2, 2, 2), c.at222, 1e-6f);
    EXPECT_NEAR(at(*d, 2, 3, 2), c.at232, 1e-6f);
    EXPECT_NEAR(at(*d, 3, 3, 3), c.at333, 1e-6f);
    EXPECT_NEAR(at(*d, 1, 1, 1), c.at111, 1e-6f);
    // The density counts its filter values from 1, while the arguments count from 0.
    EXPECT_EQ(d->filter_values(1), c.t1);
  }
}

TEST_F(DensityMaps, LaplacianOfAConstantEvenMapIsZero) {
  const std::string path = map_file({});
  ASSERT_EQ(read_map(*den, path, map_args("XPLOR", 0.0f, "LAPLACIAN")), 0);
  // Inside, 26 times the centre less its 26 neighbours is 26 - 26 = 0, and the outer planes are
  // set to 0. These small whole numbers are exact in a float, so the comparison needs no
  // tolerance.
  for (float v : den->grid) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(den->map_sum_sq, 0.0f);
}

TEST_F(DensityMaps, LaplacianOfAPeakOnAnOddAxisKeepsTheLastPlane) {
  // 5 x 4 x 4 (odd x): planes x = 1 and 4 become 0, plane 5 keeps its values.
  den->nx = 5;
  den->ny = den->nz = 4;
  // The last pair of bounds is the x axis, which is why the 5 stands there.
  kvl::resize_3d(den->grid, 1, 4, 1, 4, 1, 5, false, "test", "grid");
  for (float &v : den->grid) v = 1.0f;
  den->grid.data()[kvl::grid_offset(*den, 3, 2, 2)] = 10.0f;
  den->filter_type = kvl::FILTER_LAPLACIAN;
  den->voxel_size = 1.0f;
  const std::string path = dir.path("odd");
  ASSERT_EQ(kvl::write_density_map(*den, "XPLOR", path), 0);
  // A separate object receives the filtered map, so the checks see what came from the file and not
  // the values set above.
  auto d = kvl::new_density();
  ASSERT_EQ(read_map(*d, path + ".XPLOR", map_args("XPLOR", 0.0f, "LAPLACIAN")), 0);
  EXPECT_EQ(at(*d, 1, 2, 2), 0.0f);
  EXPECT_EQ(at(*d, 4, 2, 2), 0.0f);
  EXPECT_EQ(at(*d, 5, 2, 2), 1.0f);
  // All 26 neighbours of the peak are 1, so the result is 260 - 26 = 234.
  EXPECT_FLOAT_EQ(at(*d, 3, 2, 2), 26.0f * 10.0f - 26.0f);
  EXPECT_EQ(at(*d, 2, 2, 2), 0.0f);  // 26 - (25 + 10) floors at 0
}

TEST_F(DensityMaps, BadKeywordsReadNothing) {
  for (const char *field : {"format", "filter", "density", "ccf"}) {
    SCOPED_TRACE(field);
    kvltest::LogCapture log;
    // Arguments are rebuilt in each round, so exactly one keyword is bad at a time and the failure
    // belongs to that field.
    auto args = map_args("XPLOR");
    const std::string f = field;
    if (f == "format") args.format = "PNG";
    if (f == "filter") args.filter_type = "BLUR";
    if (f == "density") args.density_type = "GAUSS SPHERE";
    if (f == "ccf") args.ccf_func_type = "";
    auto d = kvl::new_density();
    EXPECT_EQ(read_map(*d, kSmallMap, args), 1);
    // No grid may exist afterwards: the keywords are checked before the map is loaded.
    EXPECT_FALSE(d->grid.allocated());
  }
}

}  // namespace
