/*
 * Scores a model by comparing its statistical energy with that of 200 shuffled sequences on the
 * same coordinates. ga341_evaluate reads two tables, then runs a pair stage on CA and CB atoms and
 * a surface stage on CB atoms. In each, run_stage takes the native energy first and then permutes
 * residue codes, with geometry worked out once beforehand. The energies are scaled by their
 * spread, turned into Z scores and combined with compactness and sequence identity. The atom list
 * is shared and changed in place, and the random generator keeps static state, so the order of
 * steps affects the result.
 */
#include "analysis/ga341.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/install_paths.h"
#include "runtime/log.h"
#include "runtime/path_expansion.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr int kShuffles = 200;
// Dimensions of the pair table: two classes for each of 20 residue types, seven separations and 30
// half-unit distance bins, so offsets run below 40 * 40 * 7 * 30 = 336000.
constexpr int kClasses = 40, kSeparations = 7, kBins = 30;
// The surface table is indexed by residue type and neighbour-count bin, 20 * 20 = 400 values.
constexpr int kTypes = 20, kCountBins = 20;
constexpr float kPairCutoff = 15.0f;
constexpr float kSurfaceCutoff = 10.0f;
// Marks a record without a class; the energy sums pass over it.
constexpr int kUndefined = 9999;
constexpr std::string_view kNoResidues = "The model contains no standard amino acids - cannot assess";

// Residue types 0-19 of the surface potential: names and one-letter codes.
constexpr std::array<std::string_view, 20> kNames = {"ALA", "ARG", "ASN", "ASP", "CYS", "GLU", "GLN",
                                                     "GLY", "HIS", "ILE", "LEU", "LYS", "MET", "PHE",
                                                     "PRO", "SER", "THR", "TRP", "TYR", "VAL"};
// Must keep the order of kNames, since one index serves both: position 5 is GLU and 'E'.
constexpr std::string_view kCodes = "ARNDCEQGHILKMFPSTWYV";
// Order of the pair classes: 2p for CA, 2p + 1 for CB.
constexpr std::string_view kPairOrder = "GAVLIMPFWSTQKYNCEDRH";

// One atom of the chain.
struct atom_record {
  std::string name;
  std::string resname;
  char code = 'X';
  std::string chain;
  int resnum = 0;    // 1, 2, ... in list order after renumbering
  int resindex = 0;  // residue of the model, 1-based
  float x = 0.0f, y = 0.0f, z = 0.0f;
  // The meaning depends on the stage: a pair class 0-39 or a surface type 0-19.
  int cls = kUndefined;
};

using atom_list = std::vector<atom_record>;

int type_of_name(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<int>(i);
  return kUndefined;
}

std::string_view name_of_code(char code) {
  const size_t i = kCodes.find(code);
  return i == std::string_view::npos ? std::string_view("XXX") : kNames[i];
}

float residue_volume(char code) {
  switch (code) {
    case 'A': return 67.0f;
    case 'C': return 86.0f;
    case 'D': return 91.0f;
    case 'E': return 109.0f;
    case 'F': return 135.0f;
    case 'G': return 48.0f;
    case 'H': return 118.0f;
    case 'I': return 124.0f;
    case 'K': return 135.0f;
    case 'L': return 124.0f;
    case 'M': return 124.0f;
    case 'N': return 96.0f;
    case 'P': return 90.0f;
    case 'Q': return 114.0f;
    case 'R': return 148.0f;
    case 'S': return 73.0f;
    case 'T': return 93.0f;
    case 'V': return 105.0f;
    case 'W': return 163.0f;
    case 'Y': return 141.0f;
    default: return 0.0f;
  }
}

// Distance computed in double and returned in single precision.
float distance(const atom_record &a, const atom_record &b) {
  const double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y,
               dz = static_cast<double>(a.z) - b.z;
  return static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
}

// Gives consecutive numbers to runs of equal resnum, for instance 5, 5, 8 becomes 1, 1, 2.
void renumber(atom_list &list) {
  int resnum = 0, previous = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i == 0 || list[i].resnum != previous) ++resnum;
    // The old number is saved before it is overwritten, because the next record is compared with
    // it.
    previous = list[i].resnum;
    list[i].resnum = resnum;
  }
}

// The chain's standard residues (Read_PDB_File_1). `chain` is "_" or the
// chain character; the first accepted atom fixes it.
int build_list(const model &mdl, const libraries &libs, std::string &chain, atom_list &list) {
  list.clear();
  const coordinates &cd = mdl.cd;
  const sequence &seq = mdl.seq;
  for (int a = 1; a <= cd.natm; ++a) {
    const int r = cd.iresatm(a);
    if (r < 1 || r > seq.nres) continue;
    const int type = seq.irestyp(r);
    if (restyp_is_hetatm(libs, type)) continue;
    const int c = chain_of_residue(seq, r);
    const std::string id(c >= 1 && c <= seq.nseg ? seq.segid(c).trimmed() : std::string_view());
    const char first = id.empty() ? ' ' : id[0];
    // "_" accepts the first atom that gets this far, and the line below then fixes the chain for
    // the rest. The caller's string keeps that chain, so a second call selects the same one; a
    // chain without an id is stored as a blank.
    if (chain != "_" && chain[0] != first) continue;
    chain.assign(1, first);
    atom_record rec;
    rec.name = std::string(cd.atmnam(a).trimmed());
    rec.resname = std::string(rtrim(pdbnam_from_restyp(libs, type)));
    rec.chain = id;
    rec.resnum = r;
    rec.resindex = r;
    rec.x = cd.x(a);
    rec.y = cd.y(a);
    rec.z = cd.z(a);
    list.push_back(std::move(rec));
  }
  for (atom_record &rec : list) {
    rec.cls = type_of_name(rec.resname);
    rec.code = rec.cls == kUndefined ? 'X' : kCodes[static_cast<size_t>(rec.cls)];
  }
  // Residues outside the 20 standard names are dropped here, after they had their chance to fix
  // the chain.
  std::erase_if(list, [](const atom_record &rec) { return rec.code == 'X'; });
  if (list.empty()) {
    report_error("Read_PDB_File_1", KorvanelError, kNoResidues);
    return 1;
  }
  // Numbering comes after the removal, so sequence separations count listed residues: model
  // residues 3, 4 and 6 become 1, 2 and 3.
  renumber(list);
  return 0;
}

// Index of the first record named `name` in [begin, end); -1 when none.
long find_atom(const atom_list &list, size_t begin, size_t end, std::string_view name) {
  for (size_t i = begin; i < end; ++i)
    if (list[i].name == name) return static_cast<long>(i);
  return -1;
}

// Adds a virtual CB to every glycine, after its O (or OXT): C rotated by
// 120 degrees about the CA-N axis, around CA. The atoms are sought within
// the glycine's own residue (Insert_CB_GLY).
int insert_glycine_cb(atom_list &list) {
  atom_list out;
  out.reserve(list.size() + list.size() / 4);
  size_t begin = 0;
  while (begin < list.size()) {
    size_t end = begin + 1;
    while (end < list.size() && list[end].resnum == list[begin].resnum) ++end;
    if (list[begin].code != 'G') {
      out.insert(out.end(), list.begin() + static_cast<long>(begin), list.begin() + static_cast<long>(end));
      begin = end;
      continue;
    }
    long ref = find_atom(list, begin, end, "O");
    if (ref < 0) ref = find_atom(list, begin, end, "OXT");
    const long c = find_atom(list, begin, end, "C"), ca = find_atom(list, begin, end, "CA"),
               n = find_atom(list, begin, end, "N");
    // A glycine that lacks any of the atoms ends the assessment, because the rotation needs C, CA
    // and N and the copy needs an oxygen.
    if (ref < 0 || c < 0 || ca < 0 || n < 0) {
      report_errorf("Insert_CB_GLY", KorvanelError, "cannot create virtual CB for Glycine # %d", list[begin].resindex);
      return 1;
    }
    const atom_record &A = list[static_cast<size_t>(ca)], &C = list[static_cast<size_t>(c)],
                      &N = list[static_cast<size_t>(n)];
    // 120 degrees in radians, about 2.0944, with pi taken from 4 * atan(1).
    const float t = 4.0f * std::atan(1.0f) * 120.0f / 180.0f;
    float ux = N.x - A.x, uy = N.y - A.y, uz = N.z - A.z;
    const float len = std::sqrt(ux * ux + uy * uy + uz * uz);
    // The rotation matrix below holds only for an axis of unit length.
    ux /= len, uy /= len, uz /= len;
    const float ct = std::cos(t), st = std::sin(t), vt = 1.0f - ct;
    const float rot[3][3] = {{ct + vt * ux * ux, vt * ux * uy - st * uz, vt * ux * uz + st * uy},
                             {vt * uy * ux + st * uz, ct + vt * uy * uy, vt * uy * uz - st * ux},
                             {vt * uz * ux - st * uy, vt * uz * uy + st * ux, ct + vt * uz * uz}};
    // C is taken relative to CA, turned, and shifted back when the coordinates are set.
    const float v[3] = {C.x - A.x, C.y - A.y, C.z - A.z};
    // Copying the oxygen record brings along the chain and residue numbers; name, class and
    // position are then replaced.
    atom_record cb = list[static_cast<size_t>(ref)];
    cb.name = "CB";
    cb.resname = "GLY";
    cb.code = 'G';
    cb.cls = 0;
    cb.x = A.x + rot[0][0] * v[0] + rot[0][1] * v[1] + rot[0][2] * v[2];
    cb.y = A.y + rot[1][0] * v[0] + rot[1][1] * v[1] + rot[1][2] * v[2];
    cb.z = A.z + rot[2][0] * v[0] + rot[2][1] * v[1] + rot[2][2] * v[2];
    for (size_t i = begin; i < end; ++i) {
      out.push_back(list[i]);
      if (static_cast<long>(i) == ref) out.push_back(cb);
    }
    begin = end;
  }
  list = std::move(out);
  renumber(list);
  return 0;
}

void keep_atoms(atom_list &list, std::initializer_list<std::string_view> names) {
  std::erase_if(list,
                [&](const atom_record &rec) { return std::find(names.begin(), names.end(), rec.name) == names.end(); });
  // Removing atoms can remove whole residues, such as one without a CB when only CB is kept, so
  // the numbers are closed up again.
  renumber(list);
}

void set_pair_classes(atom_list &list) {
  for (atom_record &rec : list) {
    const size_t p = kPairOrder.find(rec.code);
    if (p == std::string_view::npos || (rec.name != "CA" && rec.name != "CB"))
      rec.cls = kUndefined;
    else
      rec.cls = static_cast<int>(2 * p) + (rec.name == "CB" ? 1 : 0);
  }
}

void set_surface_types(atom_list &list) {
  // Works from the residue name, which is why shuffle() rewrites the name along with the code.
  for (atom_record &rec : list) rec.cls = type_of_name(rec.resname);
}

float compactness(const atom_list &list) {
  float volume = 0.0f, diameter = -99999.0f;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].name != "CA") continue;
    volume += residue_volume(list[i].code);
    // The largest CA-CA distance serves as the diameter of a sphere around the model.
    for (size_t j = i + 1; j < list.size(); ++j)
      if (list[j].name == "CA") diameter = std::max(diameter, distance(list[i], list[j]));
  }
  const float pi = 4.0f * std::atan(1.0f);
  const float radius = diameter / 2.0f;
  // The summed residue volumes are divided by the volume of that sphere. A sum of 10000 with a
  // diameter of 40 gives 10000 / 33510, about 0.30.
  return volume / (4.0f / 3.0f * pi * radius * radius * radius);
}

// A contributing pair of the pair energy: its atoms and the offset of its
// separation class and distance bin in the table.
struct pair_geometry {
  int a, b, offset;
};

std::vector<pair_geometry> pair_geometries(const atom_list &list) {
  std::vector<pair_geometry> out;
  for (size_t a = 0; a < list.size(); ++a)
    for (size_t b = a + 1; b < list.size(); ++b) {
      // Atoms with different chain ids count as far apart in sequence, which puts them in the last
      // separation class.
      const int s = list[a].chain != list[b].chain ? 100 : std::abs(list[a].resnum - list[b].resnum);
      if (s < 3) continue;
      // Separations 3 to 8 have a class each, 0 to 5, and everything from 9 up shares class 6.
      const int sep = std::min(s, 9) - 3;
      const float r = distance(list[a], list[b]);
      // A distance of 0 has to be left out, since the bin formula would give -1 for it.
      if (r > kPairCutoff || !(r > 0.0f)) continue;
      // Bins are half a unit wide and closed at the upper end: 7.3 gives ceil(14.6) - 1 = 14 and
      // 15.0 gives 29. With separation 5 the first of these has offset 2 * 30 + 14 = 74.
      const int bin = std::min(static_cast<int>(std::ceil(2.0 * r)) - 1, kBins - 1);
      out.push_back({static_cast<int>(a), static_cast<int>(b), sep * kBins + bin});
    }
  return out;
}

double pair_energy(const atom_list &list, const std::vector<pair_geometry> &pairs, const std::vector<double> &table) {
  double e = 0.0;
  for (const pair_geometry &p : pairs) {
    const int ca = list[static_cast<size_t>(p.a)].cls, cb = list[static_cast<size_t>(p.b)].cls;
    if (ca == kUndefined || cb == kUndefined) continue;
    // The atom earlier in the list selects the row, so the table is read in chain order. Classes 2
    // and 3 with offset 74 give (2 * 40 + 3) * 210 + 74 = 17504.
    e += table[static_cast<size_t>((ca * kClasses + cb) * kSeparations * kBins + p.offset)];
  }
  return e;
}

// Neighbour-count bin of every record; -1 for a record without neighbours.
std::vector<int> count_bins(const atom_list &list) {
  std::vector<int> counts(list.size(), 0);
  for (size_t a = 0; a < list.size(); ++a)
    for (size_t b = a + 1; b < list.size(); ++b)
      if (distance(list[a], list[b]) <= kSurfaceCutoff) ++counts[a], ++counts[b];
  std::vector<int> bins(list.size(), -1);
  for (size_t a = 0; a < list.size(); ++a) {
    const int n = counts[a];
    // Counts are paired into bins: 1 and 2 give 0, 3 and 4 give 1, 39 and 40 give 19, and larger
    // counts stay in 19.
    if (n > 40)
      bins[a] = kCountBins - 1;
    else if (n > 0)
      bins[a] = (n + 1) / 2 - 1;
  }
  return bins;
}

double surface_energy(const atom_list &list, const std::vector<int> &bins, const std::vector<double> &table) {
  double e = 0.0;
  // Records without neighbours have bin -1 and would index outside their type's row, so they add
  // nothing.
  for (size_t a = 0; a < list.size(); ++a)
    if (bins[a] >= 0 && list[a].cls != kUndefined) e += table[static_cast<size_t>(list[a].cls * kCountBins + bins[a])];
  return e;
}

struct shuffle_entry {
  char code;
  float key;
};

std::vector<shuffle_entry> shuffle_entries(const atom_list &list) {
  std::vector<shuffle_entry> out;
  for (size_t i = 0; i < list.size(); ++i)
    if (i == 0 || list[i].resnum != list[i - 1].resnum) out.push_back({list[i].code, 0.0f});
  return out;
}

// Shuffle k: new keys from seed -k, the entries sorted by key, and the codes
// written back to the residues in order.
void shuffle(std::vector<shuffle_entry> &entries, int k, atom_list &list) {
  long seed = -k;
  // A negative seed makes the generator start afresh on the first call and sets seed to 1, so the
  // remaining keys continue one sequence.
  for (shuffle_entry &e : entries) e.key = ga341_random(seed);
  for (size_t p = 0; p + 1 < entries.size(); ++p)
    for (size_t q = p + 1; q < entries.size(); ++q)
      if (entries[q].key <= entries[p].key) std::swap(entries[p], entries[q]);
  size_t residue = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0 && list[i].resnum != list[i - 1].resnum) ++residue;
    // Coordinates and atom names stay in place; only the identity of the residue changes.
    list[i].code = entries[residue].code;
    list[i].resname = std::string(name_of_code(list[i].code));
  }
}

double mean_of(const std::vector<double> &v) {
  double sum = 0.0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

double st_dev(const std::vector<double> &v) {
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  // Equal values return early, which also keeps a single value from dividing by n - 1 = 0.
  if (*lo == *hi) return 0.0;
  const double m = mean_of(v);
  double e = 0.0, q = 0.0;
  for (double x : v) e += x - m, q += (x - m) * (x - m);
  const double n = static_cast<double>(v.size());
  // Sample deviation; e would be 0 in exact arithmetic, and its term corrects the rounding error
  // of the mean. For 1 and 3, q is 2 and the result is about 1.414.
  return std::sqrt((q - e * e / n) / (n - 1.0));
}

double z_score(double value, const std::vector<double> &v) {
  const double sd = st_dev(v);
  // With no spread there is nothing to divide by, and 9999 is returned in place of a score.
  return sd == 0.0 ? 9999.0 : (value - mean_of(v)) / sd;
}

// Native energy and the energies of the shuffles of one stage.
struct stage_energies {
  double native = 0.0;
  std::vector<double> shuffled;
};

template <class Energy, class Classes>
stage_energies run_stage(atom_list &list, Energy &&energy, Classes &&classes) {
  stage_energies out;
  // The native energy must be taken before the loop, because the list keeps the codes of the last
  // shuffle afterwards.
  out.native = energy();
  std::vector<shuffle_entry> entries = shuffle_entries(list);
  out.shuffled.reserve(kShuffles);
  for (int k = 0; k < kShuffles; ++k) {
    shuffle(entries, k, list);
    // Shuffling changes codes and names but not classes, and the energy functions read the
    // classes.
    classes(list);
    out.shuffled.push_back(energy());
  }
  return out;
}

void report_value(std::string_view label, double value) {
  logout_str(sformat("%-25s: %12.6f", std::string(label).c_str(), value));
}

}  // namespace

// Reads one value from each of the first `count` lines, after skipping the leading fields; further
// lines are not looked at. A file that is too short or a line without a number is an error.
int read_ga341_table(const std::string &path, size_t count, int skip, std::string_view routine,
                     std::vector<double> &table) {
  std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "r"), &std::fclose);
  if (!f) {
    report_errorf(routine, IOError, "Cannot open file '%s' for reading", path.c_str());
    return 1;
  }
  table.assign(count, 0.0);
  char *line = nullptr;
  size_t capacity = 0;
  // getline may move the buffer as it grows, so the guard holds the address of the pointer and
  // frees whatever it points to at the end.
  const std::unique_ptr<char *, void (*)(char **)> release(&line, [](char **p) { std::free(*p); });
  for (size_t i = 0; i < count; ++i) {
    if (getline(&line, &capacity, f.get()) < 0) {
      report_errorf(routine, FileFormatError, "File '%s' ends after %zu of its %zu values", path.c_str(), i, count);
      return 1;
    }
    const char *p = line;
    for (int field = 0; field < skip; ++field) {
      while (*p == ' ' || *p == '\t') ++p;
      while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
    }
    char *end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an old value would be mistaken
    // for a new error.
    errno = 0;
    const double value = std::strtod(p, &end);
    if (end == p || errno == ERANGE) {
      report_errorf(routine, FileFormatError, "Line %zu of '%s' holds no value after %d fields", i + 1, path.c_str(),
                    skip);
      return 1;
    }
    table[i] = value;
  }
  return 0;
}

// Subtractive generator with a table that lives across calls, so all callers draw from one
// sequence and concurrent calls would disturb each other. A negative seed, or the first call,
// rebuilds the table.
float ga341_random(long &seed) {
  constexpr long kBig = 1000000000, kSeed = 161803398;
  static long table[56];
  static int next = 0, nextp = 0;
  static bool initialised = false;
  if (seed < 0 || !initialised) {
    initialised = true;
    long mj = std::labs(kSeed - std::labs(seed)) % kBig;
    table[55] = mj;
    long mk = 1;
    for (int i = 1; i <= 54; ++i) {
      // 21 and 55 have no common factor, so i = 1..54 reaches each of the slots 1 to 54 once,
      // starting 21, 42, 8. Slot 55 was filled above and slot 0 is not used.
      const int ii = (21 * i) % 55;
      table[ii] = mk;
      mk = mj - mk;
      if (mk < 0) mk += kBig;
      mj = table[ii];
    }
    for (int k = 1; k <= 4; ++k)
      for (int i = 1; i <= 55; ++i) {
        // Four passes mix the starting values; a negative difference is brought back into range by
        // adding kBig.
        table[i] -= table[1 + (i + 30) % 55];
        if (table[i] < 0) table[i] += kBig;
      }
    next = 0;
    nextp = 31;
    // Keeps the caller's next call with the same variable from starting over.
    seed = 1;
  }
  // Both positions move together and wrap from 55 to 1, which keeps their distance.
  if (++next == 56) next = 1;
  if (++nextp == 56) nextp = 1;
  long mj = table[next] - table[nextp];
  if (mj < 0) mj += kBig;
  table[next] = mj;
  return static_cast<float>(static_cast<double>(mj) * 1.0e-9);
}

int ga341_evaluate(const model &mdl, const libraries &libs, const std::string &surface_path,
                   const std::string &pair_path, std::string_view chain, double identity, ga341_result *result) {
  logout_str(">> Model assessment by GA341 potential\\n");
  logout_str(sformat("%-25s: %s", "Surface library", surface_path.c_str()));
  logout_str(sformat("%-25s: %s", "Pair library", pair_path.c_str()));
  std::string chain_id(chain.empty() ? std::string_view("_") : chain);
  logout_str(sformat("%-25s: %s", "Chain identifier", chain_id.c_str()));

  std::vector<double> pair_table, surface_table;
  if (read_ga341_table(pair_path, kGa341PairValues, 4, "Read_MFP_Pair", pair_table) != 0) return 1;
  if (read_ga341_table(surface_path, kGa341SurfaceValues, 2, "Read_MFP_Surf", surface_table) != 0) return 1;

  atom_list list;
  if (build_list(mdl, libs, chain_id, list) != 0) return 1;
  // A negative identity means that the model's own percentage is used, so 35 becomes 0.35; other
  // values are taken as fractions.
  const double s = identity < 0.0 ? static_cast<double>(mdl.seq_id) / 100.0 : identity;
  // Written as a negated test so that a value that is not a number is refused too.
  if (!(s >= 0.0 && s <= 1.0)) {
    report_errorf("GA341", ValueError,
                  "Sequence identity %.3f out of range - must be between\\n0 and 100.\\nSeq. ID is read from the "
                  "model.seq_id variable, which\\nis obtained automatically from the REMARK lines of\\n"
                  "KORVANEL-produced PDB files",
                  100.0 * s);
    return 1;
  }
  report_value("% sequence identity", 100.0 * s);

  // Pair stage: CA and CB atoms.
  if (insert_glycine_cb(list) != 0) return 1;
  keep_atoms(list, {"CA", "CB"});
  set_pair_classes(list);
  // Compactness depends on the residue codes, so it has to be computed before the stage shuffles
  // them.
  const float c = compactness(list);
  const std::vector<pair_geometry> pairs = pair_geometries(list);
  const stage_energies pair = run_stage(
      list, [&] { return pair_energy(list, pairs, pair_table); }, set_pair_classes);

  // Surface stage: CB atoms.
  if (build_list(mdl, libs, chain_id, list) != 0) return 1;
  // The list was built again just above because the pair stage left it with shuffled codes.
  // chain_id now holds the chain chosen the first time, so both stages look at the same one.
  if (insert_glycine_cb(list) != 0) return 1;
  keep_atoms(list, {"CB"});
  set_surface_types(list);
  const std::vector<int> bins = count_bins(list);
  const stage_energies surface = run_stage(
      list, [&] { return surface_energy(list, bins, surface_table); }, set_surface_types);
  // After renumbering, the last number equals the count of residues that have a CB, virtual ones
  // included.
  const int length = list.empty() ? 0 : list.back().resnum;

  double sd_pair = st_dev(pair.shuffled), sd_surface = st_dev(surface.shuffled);
  // The floor keeps the divisions below finite when the shuffles hardly differ.
  if (!(sd_pair > 1e-6)) sd_pair = 1e-6;
  if (!(sd_surface > 1e-6)) sd_surface = 1e-6;
  const double combined = pair.native / sd_pair + surface.native / sd_surface;
  std::vector<double> q(kShuffles);
  // Shuffle k of one stage is added to shuffle k of the other, each scaled like the native energy
  // it is compared with.
  for (size_t k = 0; k < q.size(); ++k) q[k] = pair.shuffled[k] / sd_pair + surface.shuffled[k] / sd_surface;
  const double z_pair = z_score(pair.native, pair.shuffled);
  const double z_surface = z_score(surface.native, surface.shuffled);
  const double z_combined = z_score(combined, q);
  // A lower combined Z raises the exponent and moves the score towards 1. With s = 0.3 and c =
  // 0.2, a Z of -5 gives an exponent near 74.2 and a score near 0.966, while a Z of 0 gives about
  // 0.023. An identity of 0 makes the cosine 1 and the score 0.
  const double score = 1.0 - std::pow(std::cos(s), (c + s) / std::exp(z_combined));

  logout_str(sformat("%-25s: %12d", "Sequence length", length));
  report_value("Compactness", c);
  report_value("Native energy (pair)", pair.native);
  report_value("Native energy (surface)", surface.native);
  report_value("Native energy (combined)", combined);
  report_value("Z score (pair)", z_pair);
  report_value("Z score (surface)", z_surface);
  report_value("Z score (combined)", z_combined);
  logout_str(sformat("%-25s: %12.6f\\n", "GA341 score", score));
  // A caller that wants only the log may pass null.
  if (result) {
    result->score = static_cast<float>(score);
    result->compactness = c;
    result->pair_energy = static_cast<float>(pair.native);
    result->surface_energy = static_cast<float>(surface.native);
    result->combined_energy = static_cast<float>(combined);
    result->z_pair = static_cast<float>(z_pair);
    result->z_surface = static_cast<float>(z_surface);
    result->z_combined = static_cast<float>(z_combined);
  }
  return 0;
}

int kvl_assess_ga341_f(const model &mdl, const libraries &libs, ga341_result &result) {
  const char *surface = kept_surf_lib(), *pair = kept_pair_lib();
  // "_" takes the first usable chain, and the negative identity selects the percentage stored in
  // the model.
  return ga341_evaluate(mdl, libs, file_expand(surface ? surface : ""), file_expand(pair ? pair : ""), "_", -999.0,
                        &result);
}

int kvl_assess_model_f(const model &mdl, const libraries &libs, std::string_view method, float *score) {
  // An empty method asks for no assessment: the call succeeds and leaves score untouched.
  if (method.empty()) return 0;
  if (method != "GA341") {
    report_error("assess_model", ValueError, "Only \"GA341\" is acceptable for assess_method");
    return 1;
  }
  ga341_result result;
  const int status = kvl_assess_ga341_f(mdl, libs, result);
  if (status == 0 && score) *score = result.score;
  return status;
}

}  // namespace kvl
