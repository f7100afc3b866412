/*
 * Manages tables and their feature library as C records with GLib-allocated storage: arrays grow
 * in steps, cells are read and written through a numeric type code, and library entries are
 * registered by number before they get bins. A table refers to the library by feature number, so
 * `ichkmdt` has to run once features, ranges, cell count and library bins are set; it derives the
 * strides that `mdt_cell_index` needs. `pdf_weights_from_mdt` then combines cell index and cell
 * value to read one row. The init functions come first and the dealloc functions last, because the
 * records own what they point to.
 */
#include "restraints/mdt_tables.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "runtime/glib_memory.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace kvl {

namespace {

// Equals the size of a double, the largest type `mdt_set_value` stores; a wider storage type would
// need a larger value here.
constexpr gsize kWidestCell = 8;

// Entries [from, to) of a feature array or a library made empty.
void clear_features(kvl_mdt_feature *f, int from, int to) {
  for (int i = from; i < to; ++i) f[i] = kvl_mdt_feature{};
}
void clear_libfeatures(libfeature *f, int from, int to) {
  for (int i = from; i < to; ++i) f[i] = libfeature{};
}

// Raises the feature count to n, which the caller has found to be above the current count. Spare
// room keeps reallocations rare: when an empty library receives the built-in features, number 1
// allocates 31 entries and number 43 then gives max(73, 46) = 73, enough for number 67.
void library_grow(mdt_library &lib, int n) {
  if (lib.nfeat_alloc < n) {
    const int cap = std::max(n + 30, lib.nfeat_alloc * 3 / 2);
    lib.features = static_cast<libfeature *>(glib_realloc_n(lib.features, static_cast<gsize>(cap), sizeof(libfeature)));
    clear_libfeatures(lib.features, lib.nfeat_alloc, cap);
    lib.nfeat_alloc = cap;
  }
  // Skipped numbers between the old count and n must read as unregistered, with a null name and no
  // bins.
  clear_libfeatures(lib.features, lib.nfeat, n);
  lib.nfeat = n;
}

// Also rejects 0, the library number of a freshly cleared table feature.
bool has_feature(const mdt_library &lib, int k) { return k >= 1 && k <= lib.nfeat && lib.features; }
bool has_bin(const mdt_library &lib, int k, int j) {
  return has_feature(lib, k) && j >= 1 && j <= lib.features[k - 1].nbins && lib.features[k - 1].bins;
}

// Truncates toward zero and keeps the low 32 bits (0 for a NaN or infinity).
uint32_t low_bits(double value) {
  if (!std::isfinite(value)) return 0;
  // fmod keeps the sign and brings the magnitude below 2^32, so the cast to int64_t is defined for
  // any finite input, and the cast to uint32_t then wraps. For example -1.7 becomes -1 and then
  // 4294967295, which a signed cell narrows back to -1, while 300 ends as 44 in an 8-bit cell.
  const double m = std::fmod(std::trunc(value), 4294967296.0);
  return static_cast<uint32_t>(static_cast<int64_t>(m));
}

}  // namespace

// These accessors do no range check, so the number must already be known to lie in 1..nfeat.
kvl_mdt_feature &mdt_feature(mdt &t, int i) { return t.features[i - 1]; }
const kvl_mdt_feature &mdt_feature(const mdt &t, int i) { return t.features[i - 1]; }
libfeature &mdt_libfeature(mdt_library &lib, int k) { return lib.features[k - 1]; }
const libfeature &mdt_libfeature(const mdt_library &lib, int k) { return lib.features[k - 1]; }

// Ignores a negative n. Shrinking only lowers the count; the stale entries are blanked by the
// second clear when the count rises over them again.
void mdt_nfeat_setf(mdt &t, int n) {
  if (n < 0) return;
  if (t.nfeat_alloc < n) {
    const int cap = std::max({n, t.nfeat_alloc * 3 / 2, 6});
    t.features =
        static_cast<kvl_mdt_feature *>(glib_realloc_n(t.features, static_cast<gsize>(cap), sizeof(kvl_mdt_feature)));
    clear_features(t.features, t.nfeat_alloc, cap);
    t.nfeat_alloc = cap;
  }
  clear_features(t.features, t.nfeat, n);
  t.nfeat = n;
}

// Keeps the existing cells when the storage grows, but gives the added ones no value, so they have
// to be written before they are read.
void mdt_nelems_setf(mdt &t, int n) {
  if (n < 0) return;
  if (t.nelems_alloc < n) {
    const int cap = std::max(n, t.nelems_alloc * 3 / 2);
    // Cells are sized for the widest type, so a later change of bin_type
    // never reads past the storage.
    t.bindata = glib_realloc_n(t.bindata, static_cast<gsize>(cap), kWidestCell);
    t.nelems_alloc = cap;
  }
  t.nelems = n;
}

void mdt_feature_set_libindex(mdt &t, int i, int k) {
  if (i >= 1 && i <= t.nfeat) mdt_feature(t, i).ifeat = k;
}
int mdt_feature_get_libindex(const mdt &t, int i) { return i >= 1 && i <= t.nfeat ? mdt_feature(t, i).ifeat : 0; }
int mdt_feature_get_nbins(const mdt &t, int i) { return i >= 1 && i <= t.nfeat ? mdt_feature(t, i).nbins : 0; }
// Stores the range unchecked. `ichkmdt` later fills in a bound of 0 or less and rejects one beyond
// the library's bins; the feature's bin count and the strides stay out of date until it has run.
void mdt_feature_set_range(mdt &t, int i, int istart, int iend) {
  if (i < 1 || i > t.nfeat) return;
  mdt_feature(t, i).istart = istart;
  mdt_feature(t, i).iend = iend;
}
void mdt_feature_get_range(const mdt &t, int i, int &istart, int &iend) {
  istart = iend = 0;
  if (i < 1 || i > t.nfeat) return;
  istart = mdt_feature(t, i).istart;
  iend = mdt_feature(t, i).iend;
}

void mdt_set_value(mdt &t, int i, double value) {
  // The test against nelems_alloc also covers a cell count that was set without growing the
  // storage.
  if (i < 1 || i > t.nelems || i > t.nelems_alloc || !t.bindata) return;
  const size_t c = static_cast<size_t>(i - 1);
  // Used by the integer types only, which therefore wrap instead of saturating; types 1 and 2 take
  // the value itself, NaN included.
  const uint32_t bits = low_bits(value);
  switch (t.bin_type) {
    case 1: static_cast<float *>(t.bindata)[c] = static_cast<float>(value); break;
    case 2: static_cast<double *>(t.bindata)[c] = value; break;
    case 3: static_cast<int32_t *>(t.bindata)[c] = static_cast<int32_t>(bits); break;
    case 4: static_cast<uint32_t *>(t.bindata)[c] = bits; break;
    case 5: static_cast<int16_t *>(t.bindata)[c] = static_cast<int16_t>(bits); break;
    case 6: static_cast<uint16_t *>(t.bindata)[c] = static_cast<uint16_t>(bits); break;
    case 7: static_cast<int8_t *>(t.bindata)[c] = static_cast<int8_t>(bits); break;
    case 8: static_cast<uint8_t *>(t.bindata)[c] = static_cast<uint8_t>(bits); break;
    default: break;
  }
}

double mdt_get_value(const mdt &t, int i) {
  if (i < 1 || i > t.nelems || i > t.nelems_alloc || !t.bindata) return 0.0;
  const size_t c = static_cast<size_t>(i - 1);
  // The integer types have at most 32 bits, so their conversion to double is exact.
  switch (t.bin_type) {
    case 1: return static_cast<const float *>(t.bindata)[c];
    case 2: return static_cast<const double *>(t.bindata)[c];
    case 3: return static_cast<const int32_t *>(t.bindata)[c];
    case 4: return static_cast<const uint32_t *>(t.bindata)[c];
    case 5: return static_cast<const int16_t *>(t.bindata)[c];
    case 6: return static_cast<const uint16_t *>(t.bindata)[c];
    case 7: return static_cast<const int8_t *>(t.bindata)[c];
    case 8: return static_cast<const uint8_t *>(t.bindata)[c];
    default: return 0.0;
  }
}

void mdt_libfeature_nbins_setf(mdt_library &lib, int k, int n) {
  if (has_feature(lib, k)) libfeature_nbins_set(mdt_libfeature(lib, k), n);
}
int mdt_libfeature_get_nbins(const mdt_library &lib, int k) {
  return has_feature(lib, k) ? mdt_libfeature(lib, k).nbins : 0;
}

void mdt_libfeature_set_symbol(mdt_library &lib, int k, int j, std::string_view text) {
  if (!has_bin(lib, k, j)) return;
  kvl_mdt_bin &b = mdt_libfeature(lib, k).bins[j - 1];
  // Copied before the old symbol is freed, so `text` may point into that very symbol.
  char *copy = glib_strdup(rtrim(text));
  g_free(b.symbol);
  b.symbol = copy;
}
void mdt_libfeature_set_symbol_number(mdt_library &lib, int k, int j, int m) {
  mdt_libfeature_set_symbol(lib, k, j, std::to_string(m));
}
void mdt_libfeature_set_range(mdt_library &lib, int k, int j, float low, float high) {
  if (!has_bin(lib, k, j)) return;
  kvl_mdt_bin &b = mdt_libfeature(lib, k).bins[j - 1];
  b.low = low;
  b.high = high;
}

int mdt_libfeature_itsymb_set(mdt_library &lib, int k, int kind) {
  // A number can lie inside the library and still be unregistered, since growth leaves blank
  // entries in between; the null name tells them apart.
  if (!has_feature(lib, k) || !mdt_libfeature(lib, k).name) {
    report_errorf("mdt_libfeature_itsymb_set", IndexError, "Cannot set bins for non-existent MDT feature type %d", k);
    return 1;
  }
  mdt_libfeature(lib, k).itsymb = kind;
  return 0;
}

int iclsbin(float x, const mdt_library &lib, int k, int n) {
  const int have = mdt_libfeature_get_nbins(lib, k);
  // Fewer than n bins may exist, so the scan stops at the smaller count, while the undefined bin
  // stays n + 1 regardless. With n = 2 and bins [0, 10) and [10, 20), x = 10 gives 2 and x = 25
  // gives 3; a NaN fails the comparisons and also gives 3.
  const int scan = std::min(n, have);
  const kvl_mdt_bin *bins = has_feature(lib, k) ? mdt_libfeature(lib, k).bins : nullptr;
  for (int j = 1; j <= scan && bins; ++j)
    if (bins[j - 1].low <= x && x < bins[j - 1].high) return j;
  const double x1 = have >= 1 && bins ? bins[0].low : 0.0, x2 = have >= 1 && bins ? bins[0].high : 0.0;
  report_warningf("iclsbin", "Undefined value; X,x1,x2,n,bin: %f %f %f %d", static_cast<double>(x), x1, x2, n + 1);
  return n + 1;
}

// Works in passes: defaults and bin counts, then range checks and the cell total, and strides only
// when those have succeeded. After an error the table may already hold filled-in ranges and bin
// counts, but its strides are untouched.
int ichkmdt(const mdt_library &lib, mdt &t) {
  constexpr std::string_view routine = "ichkmdt";
  if (t.nfeat <= 0 || !t.features) {
    report_error(routine, KorvanelError,
                 "MDT contains no features - perhaps you tried to read in a file\nwhich was not in MDT format?");
    return 1;
  }
  for (int i = 1; i <= t.nfeat; ++i) {
    kvl_mdt_feature &f = mdt_feature(t, i);
    if (!has_feature(lib, f.ifeat)) {
      report_errorf(routine, IndexError,
                    "Feature number %d (%d) is not in the MDT feature library (%d features).\nCheck the MDT file.",
                    i - 1, f.ifeat, lib.nfeat);
      return 1;
    }
    // A bound of 0 or less stands for the end of the full range: with 20 library bins and no range
    // set, the feature gets 1..20 and a bin count of 20.
    if (f.istart <= 0) f.istart = 1;
    if (f.iend <= 0) f.iend = mdt_libfeature(lib, f.ifeat).nbins;
    f.nbins = f.iend - f.istart + 1;
  }
  int64_t cells = 1;
  for (int i = 1; i <= t.nfeat; ++i) {
    const kvl_mdt_feature &f = mdt_feature(t, i);
    const int b = mdt_libfeature(lib, f.ifeat).nbins;
    if (f.iend < f.istart) {
      report_errorf(routine, KorvanelError,
                    "End of bin (%d) is less than start (%d)\nfor feature number %d (%d).\n"
                    "Check the MDT file and your bin file.",
                    f.iend, f.istart, i - 1, f.ifeat);
      return 1;
    }
    if (f.iend > b || f.istart > b) {
      report_errorf(routine, KorvanelError,
                    "Bin start (%d) and/or end (%d) are\ngreater than the bin size (%d).\n"
                    "Check the MDT file and your bin file.",
                    f.istart, f.iend, b);
      return 1;
    }
    // Multiplication stops once the product passes the 32-bit limit, which keeps it inside
    // int64_t. The factors are at least 1 here, so the total cannot fall back and the comparison
    // with nelems below is bound to fail.
    if (cells <= std::numeric_limits<int32_t>::max()) cells *= f.nbins;  // beyond that it fails anyway
  }
  if (cells > t.nelems) {
    report_errorf(routine, KorvanelError,
                  "MDT has %d cells but its features' bins need %lld.\nCheck the MDT file and your bin file.", t.nelems,
                  static_cast<long long>(cells));
    return 1;
  }
  // The last feature varies fastest: bin counts of 20, 3 and 5 give strides of 15, 5 and 1. The
  // product fits an int because the cell total was just checked against nelems.
  int stride = 1;
  for (int i = t.nfeat; i >= 1; --i) {
    mdt_feature(t, i).stride = stride;
    stride *= mdt_feature(t, i).nbins;
  }
  return 0;
}

// Needs the strides set by `ichkmdt`. With strides 15, 5 and 1, ranges starting at 1 and bins 2, 3
// and 4, the index is 15 + 10 + 3 = 28. An empty table, too few bins or a bin outside its range
// gives -1.
int64_t mdt_cell_index(const mdt &t, std::span<const int> bins) {
  if (t.nfeat <= 0 || bins.size() < static_cast<size_t>(t.nfeat)) return -1;
  int64_t c = 0;
  for (int i = 1; i <= t.nfeat; ++i) {
    const kvl_mdt_feature &f = mdt_feature(t, i);
    const int b = bins[static_cast<size_t>(i - 1)];
    if (b < f.istart || b > f.iend) return -1;
    // The last feature steps by single cells whatever stride is stored for it.
    c += static_cast<int64_t>(b - f.istart) * (i == t.nfeat ? 1 : f.stride);
  }
  return c;
}

void mdt_classify_features(std::span<int32_t, kMdtReadinFlags> readin, int n, const mdt &t, int &nprot,
                           const mdt_library &lib) {
  std::fill(readin.begin(), readin.end(), 0);
  bool p[6] = {};
  n = std::min(n, t.nfeat);
  for (int i = 1; i <= n; ++i) {
    const int k = mdt_feature(t, i).ifeat;
    if (!has_feature(lib, k)) continue;
    const libfeature &f = mdt_libfeature(lib, k);
    // Dependency d raises flag d - 1, so dependencies 1 and 13 set entries 0 and 12; numbers
    // outside 1..14 are ignored.
    for (int d = 0; d < f.ndeps && f.deps; ++d)
      if (f.deps[d] >= 1 && f.deps[d] <= kMdtReadinFlags) readin[static_cast<size_t>(f.deps[d] - 1)] = 1;
    if (f.iprot >= 1 && f.iprot <= 5) p[f.iprot] = true;
  }
  // The tests act as if codes 1, 2 and 4 were single proteins, 3 the pair 1 and 2, and 5 the pair
  // 1 and 4; the result is the size of the union, at least 1. Codes 2 and 3 together give 2, codes
  // 2 and 5 give 3.
  if ((p[1] && p[2] && p[4]) || (p[3] && p[4]) || (p[3] && p[5]) || (p[2] && p[5]))
    nprot = 3;
  else if ((p[1] && p[2]) || (p[1] && p[4]) || (p[2] && p[4]) || p[3] || p[5])
    nprot = 2;
  else
    nprot = 1;
}

bool mdt_reads_target_only(const mdt &t, const mdt_library &lib) {
  // An empty table gives false, as does a feature missing from the library, so true is returned
  // only when target-only reading is established.
  if (t.nfeat < 1) return false;
  for (int i = 1; i <= t.nfeat; ++i) {
    const int k = mdt_feature(t, i).ifeat;
    if (!has_feature(lib, k) || mdt_libfeature(lib, k).iprot != 2) return false;
  }
  return true;
}

int pdf_weights_from_mdt(const mdt &t, std::span<float> values, std::span<int> bins, int &count) {
  constexpr std::string_view routine = "pdf_weights_from_mdt";
  count = 0;
  if (t.nfeat <= 0 || !t.features || bins.size() < static_cast<size_t>(t.nfeat)) {
    report_errorf(routine, IndexError, "MDT features and bins differ: %d %d", t.nfeat, static_cast<int>(bins.size()));
    return 1;
  }
  const kvl_mdt_feature &last = mdt_feature(t, t.nfeat);
  const int m = last.iend - last.istart + 1;
  // Set ahead of the size checks, so a caller whose buffer is too small still learns the length
  // needed.
  count = m;
  if (t.nbinx != m) {
    report_errorf(routine, KorvanelError, "nbinx <> ix1: %d %d", t.nbinx, m);
    return 1;
  }
  if (values.size() < static_cast<size_t>(std::max(m, 0))) {
    report_errorf(routine, IndexError, "Too many bins for the values: %d %d", m, static_cast<int>(values.size()));
    return 1;
  }
  // The other entries of `bins` select the row while the last one is stepped through the range.
  // Values are stored from 0: a range of 3..7 writes five of them, with bin 3 in values[0].
  for (int b = last.istart; b <= last.iend; ++b) {
    bins[static_cast<size_t>(t.nfeat - 1)] = b;
    const int64_t c = mdt_cell_index(t, bins);
    if (c < 0 || c >= t.nelems) {
      report_errorf(routine, IndexError, "MDT index is out of range: %lld %d", static_cast<long long>(c), t.nelems);
      return 1;
    }
    // `mdt_cell_index` counts cells from 0 and `mdt_get_value` from 1.
    values[static_cast<size_t>(b - last.istart)] = static_cast<float>(mdt_get_value(t, static_cast<int>(c) + 1));
  }
  return 0;
}

// Registering a number again replaces its name, codes and dependencies but keeps its bins and
// itsymb.
void mdt_libfeature_register(mdt_library &lib, int number, std::string_view name, int icode, int iprot, int aux_int,
                             int aux_flag, std::span<const int> deps) {
  if (number < 1) {
    report_errorf("kvl_mdt_libfeature_register", IndexError, "MDT feature type must be 1 or more: %d", number);
    return;
  }
  size_t n = 0;
  while (n < deps.size() && deps[n] > 0) ++n;
  // Everything is allocated before the library changes.
  std::unique_ptr<char, decltype(&g_free)> name_copy(glib_strdup(name), g_free);
  // GLib allocators return null for zero bytes; asking for at least one int keeps the pointer
  // non-null when there are no dependencies.
  std::unique_ptr<int, decltype(&g_free)> deps_copy(
      static_cast<int *>(glib_alloc0_n(std::max<gsize>(n, 1), sizeof(int))), g_free);
  std::copy_n(deps.begin(), n, deps_copy.get());
  // Growth may move the feature array, so the reference to the entry is taken only afterwards.
  if (number > lib.nfeat) library_grow(lib, number);
  libfeature &f = mdt_libfeature(lib, number);
  g_free(f.name);
  f.name = name_copy.release();
  f.icode = icode;
  f.iprot = iprot;
  f.aux_int = aux_int;
  f.aux_flag = aux_flag != 0 ? 1 : 0;
  f.ndeps = static_cast<int>(n);
  g_free(f.deps);
  f.deps = deps_copy.release();
}

// Registers only the listed numbers and sets no bins. In an empty library, gaps such as 3 to 13
// become blank entries.
void mdt_register_builtin_features(mdt_library &lib) {
  struct builtin {
    int number;
    const char *name;
    int icode, iprot;
    bool classes;  // needs structures and conformation classes
  };
  static constexpr builtin kBuiltins[] = {
      {1, "RESIDUE TYPE OF A (1)", 9, 1, false},
      {2, "RESIUDE TYPE OF B (2)", 9, 2, false},
      {14, "RESIDUE NGH DIFF A-B (14)", 9, 3, false},
      {18, "CHI1 CLASS IN A (18)", 18, 1, true},
      {19, "CHI1 CLASS IN B (19)", 18, 2, true},
      {20, "CHI2 CLASS IN A (20)", 19, 1, true},
      {21, "CHI2 CLASS IN B (21)", 19, 2, true},
      {22, "CHI3 CLASS IN A (22)", 20, 1, true},
      {23, "CHI3 CLASS IN B (23)", 20, 2, true},
      {27, "CHI4 CLASS IN B (27)", 21, 2, true},
      {43, "MAINCHAIN CONFORMATION (RAMACHANDRAN) IN A (43)", 12, 1, true},
      {44, "MAINCHAIN CONFORMATION (RAMACHANDRAN) IN B (44)", 12, 2, true},
      {58, "PHI CLASS IN A (58)", 23, 1, true},
      {60, "PSI CLASS IN A (60)", 24, 1, true},
      {62, "OMEGA CLASS IN A (62)", 25, 1, true},
      {63, "OMEGA CLASS IN B (63)", 25, 2, true},
      {67, "RESIDUE TYPE AT DELTA I IN B (67)", 9, 2, false},
  };
  // The closing 0 of each list is where registration stops reading.
  static constexpr int kNeighbours[] = {1, 4, 0};
  static constexpr int kClasses[] = {1, 13, 0};
  static constexpr int kNone[] = {0};
  for (const builtin &b : kBuiltins) {
    std::span<const int> deps = b.classes ? std::span<const int>(kClasses) : std::span<const int>(kNone);
    // Feature 14 needs neither the class dependencies nor an empty list, so it overrides the
    // choice made from `classes`.
    if (b.number == 14) deps = kNeighbours;
    mdt_libfeature_register(lib, b.number, b.name, b.icode, b.iprot, 1, 0, deps);
  }
}

// Frees nothing, so it belongs on a fresh or already deallocated record; on a filled one the old
// pointers would be lost.
void mdt_library_init(mdt_library &lib) {
  lib.nfeat = lib.nfeat_alloc = 0;
  lib.features = nullptr;
}

// Symbols, dependency lists and names are reached through the entries, so they are freed before
// the arrays that hold them. With pointer and counts reset, a second call does nothing and the
// library can be filled again.
void mdt_library_dealloc(mdt_library &lib) {
  for (int k = 1; k <= lib.nfeat && lib.features; ++k) {
    libfeature &f = mdt_libfeature(lib, k);
    for (int j = 0; j < f.nbins && f.bins; ++j) g_free(f.bins[j].symbol);
    g_free(f.deps);
    g_free(f.name);
    g_free(f.bins);
  }
  g_free(lib.features);
  lib.features = nullptr;
  lib.nfeat = lib.nfeat_alloc = 0;
}

void mdt_init(mdt &t) {
  std::fill(std::begin(t.readin), std::end(t.readin), 0);
  t.nprot = 0;
  t.nelems = t.nelems_alloc = 0;
  t.nfeat = t.nfeat_alloc = 0;
  t.nbinx = 0;
  t.nfeat_indexed = 0;
  t.features = nullptr;
  t.bindata = nullptr;
  // Type 1 is float, so cells take 4 bytes until the type is changed.
  t.bin_type = 1;
}

// Leaves the readin flags, nprot, nbinx and bin_type as they were; `mdt_init` is what resets
// those.
void mdt_dealloc(mdt &t) {
  g_free(t.bindata);
  g_free(t.features);
  t.bindata = nullptr;
  t.features = nullptr;
  t.nelems = t.nelems_alloc = t.nfeat = t.nfeat_alloc = 0;
}

// Has to agree with the types used in `mdt_set_value` and `mdt_get_value`. This is the packed size
// in use, not the room reserved: 100 cells of type 5 occupy 200 bytes of at least 800.
int mdt_bin_size(const mdt &t) {
  switch (t.bin_type) {
    case 1:
    case 3:
    case 4: return 4;
    case 2: return 8;
    case 5:
    case 6: return 2;
    case 7:
    case 8: return 1;
    default: return 0;
  }
}

void libfeature_nbins_set(libfeature &f, int n) {
  if (n < 0) {
    report_errorf("mdt_libfeature_nbins_set", ValueError, "Number of bins must not be negative: %d", n);
    return;
  }
  // A null array counts as no bins whatever nbins says, so no symbol is looked up through it.
  const int old = f.bins ? f.nbins : 0;
  if (n > old) {
    // (the bins stay as they were when this throws)
    f.bins = static_cast<kvl_mdt_bin *>(glib_realloc_n(f.bins, static_cast<gsize>(n), sizeof(kvl_mdt_bin)));
    for (int j = old; j < n; ++j) f.bins[j] = kvl_mdt_bin{};
  } else {
    // The dropped bins own their symbols, which become unreachable once the array shrinks.
    for (int j = n; j < old; ++j) g_free(f.bins[j].symbol);
    // Zero is handled apart because g_try_realloc_n would free the block and return null, which
    // looks the same as a failed shrink.
    if (n == 0) {
      g_free(f.bins);
      f.bins = nullptr;
    } else if (void *kept = g_try_realloc_n(f.bins, static_cast<gsize>(n), sizeof(kvl_mdt_bin))) {
      // (a shrink that fails keeps the larger block)
      f.bins = static_cast<kvl_mdt_bin *>(kept);
    }
  }
  f.nbins = n;
}

}  // namespace kvl
