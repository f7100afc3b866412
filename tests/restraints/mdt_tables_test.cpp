/*
 * Checks the MDT calls on the empty table and feature library that the fixture sets up: storage
 * growth, typed cells, registration, binning, the range check, row read-out and protein counting.
 * Tests on a filled table keep one order: features are registered, their bins set, `shape` gives
 * the table features and cells, and ichkmdt then completes ranges, bin counts and strides.
 * mdt_cell_index and pdf_weights_from_mdt work from those strides, so they follow a successful
 * check. Features, bins and cells count from 1, while mdt_cell_index returns an offset from 0.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "mdt_fixture.h"
#include "restraints/mdt_tables.h"
#include "runtime/log.h"

namespace kvltest {
namespace {

using MdtTables = MdtTest;

// Pins the allocated sizes as well as the counts, so a change of the growth rule shows up here
// even if the contents survive.
TEST_F(MdtTables, FeatureAndCellStorageGrow) {
  kvl::mdt_nfeat_setf(table, 1);
  EXPECT_EQ(table.nfeat, 1);
  EXPECT_EQ(table.nfeat_alloc, 6);
  kvl::mdt_feature(table, 1).istart = 3;
  // Seven features no longer fit the 6 slots, which forces a reallocation: the istart written
  // above has to be carried over and the new entries have to read as zero.
  kvl::mdt_nfeat_setf(table, 7);
  EXPECT_EQ(table.nfeat_alloc, 9);
  EXPECT_EQ(kvl::mdt_feature(table, 1).istart, 3);  // kept
  for (int i = 2; i <= 7; ++i) {
    EXPECT_EQ(kvl::mdt_feature(table, i).istart, 0);
    EXPECT_EQ(kvl::mdt_feature(table, i).iend, 0);
    EXPECT_EQ(kvl::mdt_feature(table, i).nbins, 0);
  }
  kvl::mdt_nfeat_setf(table, 2);  // lowering keeps the storage
  EXPECT_EQ(table.nfeat_alloc, 9);

  kvl::mdt_nelems_setf(table, 10);
  EXPECT_EQ(table.nelems_alloc, 10);
  kvl::mdt_set_value(table, 10, 7.5);
  // Cell 11 is one more than the 10 allocated, so the cells move to a larger block and the 7.5 in
  // cell 10 must move with them.
  kvl::mdt_nelems_setf(table, 11);
  EXPECT_EQ(table.nelems_alloc, 15);
  EXPECT_EQ(kvl::mdt_get_value(table, 10), 7.5);
}

// Writes a double through each storage type and reads it back, which shows the element size and
// how a value is cut to fit.
TEST_F(MdtTables, CellValuesFollowTheStorageType) {
  struct Case {
    int type;
    int size;
    double stored, read;
  };
  // Integer types drop the fraction and keep the low bits. In two signed bytes 40000 reads back as
  // 40000 - 65536 = -25536; in one signed byte 200 gives 200 - 256 = -56; in one unsigned byte
  // 300.7 becomes 300, then 300 - 256 = 44.
  const Case cases[] = {
      {1, 4, 0.25, 0.25},        {2, 8, 1.0 / 3.0, 1.0 / 3.0}, {3, 4, -2.9, -2.0},   {4, 4, -1.0, 4294967295},
      {5, 2, 40000.0, -25536.0}, {6, 2, -1.0, 65535.0},        {7, 1, 200.0, -56.0}, {8, 1, 300.7, 44.0},
      {8, 1, -0.9, 0.0},         {3, 4, 5e9, 705032704.0},  // low 32 bits of 5000000000
  };
  for (const Case &c : cases) {
    kvl::mdt t{};
    kvl::mdt_init(t);
    t.bin_type = c.type;
    EXPECT_EQ(kvl::mdt_bin_size(t), c.size) << c.type;
    kvl::mdt_nelems_setf(t, 2);
    kvl::mdt_set_value(t, 2, c.stored);
    // Type 1 holds a float, so its expected value is narrowed in the same way before the two are
    // compared as doubles.
    EXPECT_DOUBLE_EQ(kvl::mdt_get_value(t, 2), c.type == 1 ? static_cast<float>(c.read) : c.read)
        << "type " << c.type << " value " << c.stored;
    kvl::mdt_dealloc(t);
  }
}

// Out-of-range use is silent by contract: writes are dropped and reads give 0.0, with no error to
// test for.
TEST_F(MdtTables, UnknownTypeAndCellsOutsideTheTableStoreNothing) {
  // Type 9 has an element size of 0, so there is nowhere to put the 5.0 and the read must fall
  // back to 0.0.
  table.bin_type = 9;
  EXPECT_EQ(kvl::mdt_bin_size(table), 0);
  kvl::mdt_nelems_setf(table, 3);
  kvl::mdt_set_value(table, 1, 5.0);
  EXPECT_EQ(kvl::mdt_get_value(table, 1), 0.0);

  // A wider type chosen after the storage was sized stays inside it.
  table.bin_type = 1;
  kvl::mdt_nelems_setf(table, 4);
  table.bin_type = 2;
  kvl::mdt_set_value(table, 4, 2.5);
  EXPECT_EQ(kvl::mdt_get_value(table, 4), 2.5);
  kvl::mdt_set_value(table, 5, 1.0);  // beyond nelems: ignored
  // Cells count from 1, so 0 is outside the table just as 5 is when nelems is 4.
  kvl::mdt_set_value(table, 0, 1.0);
  EXPECT_EQ(kvl::mdt_get_value(table, 5), 0.0);
  EXPECT_EQ(kvl::mdt_get_value(table, 0), 0.0);
}

// Registers number 67 in an empty library, which makes nfeat 67 at once; entries 1 to 66 exist but
// have no name and no bins.
TEST_F(MdtTables, RegisteringANumberLeavesUnnamedGaps) {
  // The 5 stands behind the terminating 0, so it must not turn up among the dependencies.
  const int deps[] = {3, 13, 0, 5};
  kvl::mdt_libfeature_register(lib, 67, "RESIDUE TYPE AT DELTA I IN B (67)", 9, 2, 1, 7, deps);
  EXPECT_EQ(lib.nfeat, 67);
  EXPECT_EQ(lib.nfeat_alloc, 97);
  for (int k = 1; k <= 66; ++k) {
    EXPECT_EQ(kvl::mdt_libfeature(lib, k).name, nullptr) << k;
    EXPECT_EQ(kvl::mdt_libfeature(lib, k).nbins, 0);
  }
  const kvl::libfeature &f = kvl::mdt_libfeature(lib, 67);
  EXPECT_STREQ(f.name, "RESIDUE TYPE AT DELTA I IN B (67)");
  EXPECT_EQ(f.icode, 9);
  EXPECT_EQ(f.iprot, 2);
  EXPECT_EQ(f.aux_flag, 1);
  ASSERT_EQ(f.ndeps, 2);  // up to the first value <= 0
  EXPECT_EQ(f.deps[0], 3);
  EXPECT_EQ(f.deps[1], 13);

  // The bin kind needs a registered feature; the bin count does not.
  EXPECT_EQ(kvl::mdt_libfeature_itsymb_set(lib, 66, 2), 1);
  EXPECT_EQ(kvl::error_code(), kvl::IndexError);
  EXPECT_TRUE(cap.contains("Cannot set bins for non-existent MDT feature type 66")) << cap.text();
  EXPECT_EQ(kvl::mdt_libfeature(lib, 66).itsymb, 0);
  // Number 68 lies past nfeat, whereas 66 lies within it but was never registered; both are
  // refused with 1.
  EXPECT_EQ(kvl::mdt_libfeature_itsymb_set(lib, 68, 2), 1);
  EXPECT_EQ(kvl::mdt_libfeature_itsymb_set(lib, 67, 3), 0);
  EXPECT_EQ(kvl::mdt_libfeature(lib, 67).itsymb, 3);
  kvl::mdt_libfeature_nbins_setf(lib, 66, 4);
  EXPECT_EQ(kvl::mdt_libfeature_get_nbins(lib, 66), 4);

  // Re-registering replaces name and list.
  const int none[] = {-1};
  // A list that starts with a value <= 0 is empty, so the two old dependencies must be gone. The
  // number is already in the library, so nfeat does not grow.
  kvl::mdt_libfeature_register(lib, 67, "X", 12, 1, 1, 0, none);
  EXPECT_STREQ(kvl::mdt_libfeature(lib, 67).name, "X");
  EXPECT_EQ(kvl::mdt_libfeature(lib, 67).ndeps, 0);
  EXPECT_EQ(lib.nfeat, 67);
}

TEST_F(MdtTables, BuiltInFeatures) {
  kvl::mdt_register_builtin_features(lib);
  ASSERT_EQ(lib.nfeat, 67);
  // The highest built-in number sets nfeat to 67, yet the numbers are sparse: 17 entries have a
  // name and the other 50 are gaps.
  int named = 0;
  for (int k = 1; k <= 67; ++k)
    if (kvl::mdt_libfeature(lib, k).name) ++named;
  EXPECT_EQ(named, 17);
  // Names are compared character for character, spelling included, so a change of the registered
  // text has to be made here as well.
  EXPECT_STREQ(kvl::mdt_libfeature(lib, 2).name, "RESIUDE TYPE OF B (2)");
  EXPECT_STREQ(kvl::mdt_libfeature(lib, 43).name, "MAINCHAIN CONFORMATION (RAMACHANDRAN) IN A (43)");
  struct Case {
    int k, icode, iprot;
    std::vector<int> deps;
  };
  const Case cases[] = {{1, 9, 1, {}},        {14, 9, 3, {1, 4}},   {27, 21, 2, {1, 13}},
                        {44, 12, 2, {1, 13}}, {63, 25, 2, {1, 13}}, {67, 9, 2, {}}};
  for (const Case &c : cases) {
    const kvl::libfeature &f = kvl::mdt_libfeature(lib, c.k);
    EXPECT_EQ(f.icode, c.icode) << c.k;
    EXPECT_EQ(f.iprot, c.iprot) << c.k;
    EXPECT_EQ(f.aux_int, 1);
    EXPECT_EQ(f.aux_flag, 0);
    // Building the vector from ndeps entries checks the count and the values together; a feature
    // without dependencies gives an empty vector.
    EXPECT_EQ(std::vector<int>(f.deps, f.deps + f.ndeps), c.deps) << c.k;
  }
}

// Covers the symbol's life: trailing blanks are cut, a second set replaces the first, and a bin
// that was given none keeps a null pointer.
TEST_F(MdtTables, SymbolsAreTrimmedCopiesAndShrinkingDropsThem) {
  kvl::mdt_register_builtin_features(lib);
  kvl::mdt_libfeature_nbins_setf(lib, 14, 3);
  kvl::mdt_libfeature_set_symbol(lib, 14, 1, "ab   ");
  kvl::mdt_libfeature_set_symbol(lib, 14, 1, "cd  ");  // the old one is freed
  kvl::mdt_libfeature_set_symbol_number(lib, 14, 3, -12);
  EXPECT_STREQ(kvl::mdt_libfeature(lib, 14).bins[0].symbol, "cd");
  EXPECT_EQ(kvl::mdt_libfeature(lib, 14).bins[1].symbol, nullptr);
  EXPECT_STREQ(kvl::mdt_libfeature(lib, 14).bins[2].symbol, "-12");
  kvl::mdt_libfeature_set_symbol(lib, 14, 4, "x");  // no such bin: nothing
  // Going down to one bin gives up bins 2 and 3, "-12" included. Going up to two again must leave
  // "cd" in bin 1 and show bin 2 without a symbol.
  kvl::mdt_libfeature_nbins_setf(lib, 14, 1);
  kvl::mdt_libfeature_nbins_setf(lib, 14, 2);
  EXPECT_STREQ(kvl::mdt_libfeature(lib, 14).bins[0].symbol, "cd");
  EXPECT_EQ(kvl::mdt_libfeature(lib, 14).bins[1].symbol, nullptr);
  // A negative count is refused with ValueError and the feature keeps its 2 bins.
  kvl::libfeature_nbins_set(kvl::mdt_libfeature(lib, 14), -1);
  EXPECT_EQ(kvl::mdt_libfeature(lib, 14).nbins, 2);
  EXPECT_EQ(kvl::error_code(), kvl::ValueError);
}

// iclsbin returns the number of the bin that holds the value, or n + 1 with a logged warning if
// none of the first n does.
TEST_F(MdtTables, BinOfAValue) {
  kvl::mdt_register_builtin_features(lib);
  unit_bins(14, 4);
  struct Case {
    float x;
    int bin;
    bool warned;
  };
  // With n = 3 the undefined bin is 4. Hence 3.0 gives 4 with a warning although the feature's own
  // fourth bin covers it. NaN fails every comparison with a bin edge, so it ends there too.
  const Case cases[] = {{0.0f, 1, false}, {0.999f, 1, false},
                        {1.0f, 2, false},                   // a bin's high edge belongs to the next bin
                        {2.5f, 3, false}, {3.0f, 4, true},  // outside the first n = 3 bins
                        {-0.5f, 4, true}, {std::numeric_limits<float>::quiet_NaN(), 4, true}};
  for (const Case &c : cases) {
    // The log is emptied for each value; otherwise one warning would satisfy the check for the
    // values after it.
    cap.lines.clear();
    EXPECT_EQ(kvl::iclsbin(c.x, lib, 14, 3), c.bin) << c.x;
    EXPECT_EQ(cap.contains("Undefined value; X,x1,x2,n,bin:"), c.warned) << c.x << cap.text();
  }
  cap.lines.clear();
  kvl::iclsbin(7.0f, lib, 14, 3);
  EXPECT_TRUE(cap.contains("Undefined value; X,x1,x2,n,bin: 7.000000 0.000000 1.000000 4")) << cap.text();
  // More bins asked for than the feature has: only its own are scanned.
  EXPECT_EQ(kvl::iclsbin(3.5f, lib, 14, 10), 4);
  // The undefined bin follows the n asked for, not the 4 bins present: 10 + 1 = 11.
  EXPECT_EQ(kvl::iclsbin(30.0f, lib, 14, 10), 11);
}

// A 0 in a range asks for the default, which is bin 1 for the start and the feature's last bin for
// the end. Strides are built from the last feature backwards: 1, then 3, then 3 * 3 = 9.
TEST_F(MdtTables, RangeCheckDefaultsAndStrides) {
  kvl::mdt_register_builtin_features(lib);
  unit_bins(1, 22);
  unit_bins(14, 5);
  unit_bins(18, 4);
  shape({{1, {0, 0}}, {14, {2, 4}}, {18, {0, 3}}}, 22 * 3 * 3);
  ASSERT_EQ(kvl::ichkmdt(lib, table), 0) << cap.text();
  const int expected[3][4] = {{1, 22, 22, 9}, {2, 4, 3, 3}, {1, 3, 3, 1}};  // istart, iend, nbins, stride
  for (int i = 1; i <= 3; ++i) {
    const kvl_mdt_feature &f = kvl::mdt_feature(table, i);
    EXPECT_EQ(f.istart, expected[i - 1][0]) << i;
    EXPECT_EQ(f.iend, expected[i - 1][1]) << i;
    EXPECT_EQ(f.nbins, expected[i - 1][2]) << i;
    EXPECT_EQ(f.stride, expected[i - 1][3]) << i;
  }
  // Each bin counts from its feature's istart: (5 - 1) * 9 + (3 - 2) * 3 + (2 - 1) * 1 = 40.
  const int bins[] = {5, 3, 2};
  EXPECT_EQ(kvl::mdt_cell_index(table, bins), 4 * 9 + 1 * 3 + 1);
  // Bin 5 exists in the library feature but not in the table's range 2 to 4. Without the range
  // check the sum would be 36 + 9 + 1 = 46, a valid offset of some other cell.
  const int outside[] = {5, 5, 2};
  EXPECT_EQ(kvl::mdt_cell_index(table, outside), -1);
}

// With a single feature the stride is 1 and the offset is the distance from istart, so bins 3 to 6
// map to 0 to 3.
TEST_F(MdtTables, OneFeatureTableIndexesFromItsStart) {
  kvl::mdt_register_builtin_features(lib);
  unit_bins(14, 6);
  shape({{14, {3, 6}}}, 4);
  ASSERT_EQ(kvl::ichkmdt(lib, table), 0) << cap.text();
  EXPECT_EQ(kvl::mdt_feature(table, 1).stride, 1);
  for (int b = 3; b <= 6; ++b) {
    const int bins[] = {b};
    EXPECT_EQ(kvl::mdt_cell_index(table, bins), b - 3);
  }
}

TEST_F(MdtTables, RangeCheckFailures) {
  kvl::mdt_register_builtin_features(lib);
  unit_bins(14, 5);
  unit_bins(18, 4);
  struct Case {
    const char *what;
    int feature, istart, iend, cells;
    int code;
    std::string text;
  };
  // The 100 cells are more than these ranges need, so the cell count cannot be what fails except
  // in the last case, where 4 * 5 = 20 cells are needed and 19 given. Feature 3 has no bins: its
  // defaults become start 1 and end 0, which trips the order check.
  const Case cases[] = {
      {"end before start", 14, 4, 2, 100, kvl::KorvanelError,
       "End of bin (2) is less than start (4)\nfor feature number 1 (14).\nCheck the MDT file and your bin file."},
      {"beyond the bins", 14, 2, 6, 100, kvl::KorvanelError,
       "Bin start (2) and/or end (6) are\ngreater than the bin size (5).\nCheck the MDT file and your bin file."},
      {"start beyond the bins", 14, 7, 8, 100, kvl::KorvanelError, "Bin start (7) and/or end (8) are"},
      {"feature outside the library", 70, 1, 1, 100, kvl::IndexError, "is not in the MDT feature library"},
      {"unregistered number, no bins", 3, 0, 0, 100, kvl::KorvanelError, "End of bin (0) is less than start (1)"},
      {"too few cells", 14, 1, 5, 4 * 5 - 1, kvl::KorvanelError, "MDT has 19 cells but its features' bins need 20."},
  };
  for (const Case &c : cases) {
    cap.lines.clear();
    // The error state outlives a case, so it is cleared to keep an earlier code or message from
    // passing for this one.
    kvl::error_clear();
    shape({{18, {0, 0}}, {c.feature, {c.istart, c.iend}}}, c.cells);
    EXPECT_EQ(kvl::ichkmdt(lib, table), 1) << c.what;
    EXPECT_EQ(kvl::error_code(), c.code) << c.what;
    std::string log = cap.text();
    for (char &ch : log)
      if (ch == '\n') ch = ' ';
    std::string want = c.text;
    for (char &ch : want)
      if (ch == '\n') ch = ' ';
    // The search uses the first 30 characters of the text, for instance "End of bin (2) is less
    // than st".
    EXPECT_NE(kvl::error_message().find(want.substr(0, 30)), std::string::npos)
        << c.what << ": " << kvl::error_message();
  }
  // No features at all.
  kvl::mdt_nfeat_setf(table, 0);
  // A table without features is an error of its own and does not pass as a table that needs no
  // cells.
  EXPECT_EQ(kvl::ichkmdt(lib, table), 1);
  EXPECT_EQ(kvl::error_code(), kvl::KorvanelError);
  EXPECT_NE(kvl::error_message().find("MDT contains no features - perhaps you tried to read in a file"),
            std::string::npos);
}

// Three features of 2^16 bins need 2^48 cells. In 32 bits that product wraps to 0, and 16 cells
// would then look like enough.
TEST_F(MdtTables, HugeFeatureProductsAreRefusedNotWrapped) {
  kvl::mdt_register_builtin_features(lib);
  kvl::mdt_libfeature_nbins_setf(lib, 14, 1 << 16);
  kvl::mdt_libfeature_nbins_setf(lib, 18, 1 << 16);
  shape({{14, {0, 0}}, {18, {0, 0}}, {14, {0, 0}}}, 16);  // 2^48 cells needed
  EXPECT_EQ(kvl::ichkmdt(lib, table), 1);
  EXPECT_NE(kvl::error_message().find("MDT has 16 cells but its features' bins need"), std::string::npos)
      << kvl::error_message();
}

// Reads one row, meaning the last feature's bins at a fixed bin of the leading feature. Here the
// strides are 4 and 1.
TEST_F(MdtTables, RowReadOut) {
  kvl::mdt_register_builtin_features(lib);
  unit_bins(14, 5);
  unit_bins(18, 4);
  shape({{14, {2, 4}}, {18, {0, 0}}}, 3 * 4);
  ASSERT_EQ(kvl::ichkmdt(lib, table), 0);
  table.nbinx = 4;
  std::vector<float> values(4, -1.0f);
  // Bin 3 of the range 2 to 4 starts its row at offset (3 - 2) * 4 = 4. Cells hold their own
  // offset, so the row reads 4, 5, 6, 7.
  int bins[] = {3, 0};
  int count = 0;
  ASSERT_EQ(kvl::pdf_weights_from_mdt(table, values, bins, count), 0) << cap.text();
  EXPECT_EQ(count, 4);
  EXPECT_EQ(values, (std::vector<float>{4, 5, 6, 7}));

  // nbinx has to equal the bin count of the last feature, which is 4; the message gives both
  // numbers.
  table.nbinx = 3;
  EXPECT_EQ(kvl::pdf_weights_from_mdt(table, values, bins, count), 1);
  EXPECT_NE(kvl::error_message().find("nbinx <> ix1: 3 4"), std::string::npos) << kvl::error_message();

  // A leading bin outside its range never reaches the cells.
  table.nbinx = 4;
  int outside[] = {5, 0};
  EXPECT_EQ(kvl::pdf_weights_from_mdt(table, values, outside, count), 1);
  EXPECT_EQ(kvl::error_code(), kvl::IndexError);
  EXPECT_NE(kvl::error_message().find("MDT index is out of range: -1 12"), std::string::npos);

  // Cells lost after the check are refused too.
  kvl::mdt_nelems_setf(table, 5);
  // The last row starts at offset (4 - 2) * 4 = 8, past the 5 cells that are left.
  int last_row[] = {4, 0};
  EXPECT_EQ(kvl::pdf_weights_from_mdt(table, values, last_row, count), 1);
  EXPECT_NE(kvl::error_message().find("MDT index is out of range: 8 5"), std::string::npos);

  // Fewer value slots than bins.
  kvl::mdt_nelems_setf(table, 12);
  // The cell count is back at 12, so the two slots for a row of 4 are the one reason left to fail.
  std::vector<float> small(2);
  EXPECT_EQ(kvl::pdf_weights_from_mdt(table, small, bins, count), 1);
}

TEST_F(MdtTables, ReadinFlagsAndProteinCount) {
  // Protein codes of the features -> nprot.
  struct Case {
    std::vector<int> codes;
    int nprot;
  };
  // nprot counts distinct proteins, so a repeated code adds nothing. The counts fit code 3
  // covering codes 1 and 2, and code 5 covering 1 and 4: {3, 5} gives 3, but {1, 5} only 2.
  const Case cases[] = {{{1}, 1},    {{1, 1}, 1}, {{2}, 1},    {{6}, 1},    {{1, 2}, 2},
                        {{1, 4}, 2}, {{2, 4}, 2}, {{3}, 2},    {{5}, 2},    {{1, 2, 4}, 3},
                        {{3, 4}, 3}, {{3, 5}, 3}, {{2, 5}, 3}, {{1, 5}, 2}, {{4}, 1}};
  for (const Case &c : cases) {
    kvl::mdt_library l{};
    kvl::mdt_library_init(l);
    kvl::mdt t{};
    kvl::mdt_init(t);
    kvl::mdt_nfeat_setf(t, static_cast<int>(c.codes.size()));
    for (size_t i = 0; i < c.codes.size(); ++i) {
      // Each feature depends on its own number and on 14, and flags are expected for just these;
      // the 15 in the list earns none.
      const int deps[] = {static_cast<int>(i) + 1, 14, 15, 0};
      kvl::mdt_libfeature_register(l, static_cast<int>(i) + 1, "F", 9, c.codes[i], 1, 0, deps);
      kvl::mdt_feature_set_libindex(t, static_cast<int>(i) + 1, static_cast<int>(i) + 1);
    }
    int32_t readin[kvl::kMdtReadinFlags];
    // Starting from 7 exposes a flag that the call leaves untouched, since it would be neither 0
    // nor 1.
    std::fill(std::begin(readin), std::end(readin), 7);
    int nprot = 0;
    kvl::mdt_classify_features(readin, t.nfeat, t, nprot, l);
    EXPECT_EQ(nprot, c.nprot) << ::testing::PrintToString(c.codes);
    for (int k = 1; k <= kvl::kMdtReadinFlags; ++k)
      EXPECT_EQ(readin[k - 1], k <= static_cast<int>(c.codes.size()) || k == 14 ? 1 : 0) << k;
    kvl::mdt_dealloc(t);
    kvl::mdt_library_dealloc(l);
  }
}

}  // namespace
}  // namespace kvltest
