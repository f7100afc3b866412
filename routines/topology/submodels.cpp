/*
 * Cuts the loaded residue topology down to one submodel. topology_model_make saves the submodel
 * words, rdmodtop refills them from the models file, and make_topology_model then drops each atom
 * whose word in the chosen column is the absent mark. The charge of a dropped atom moves to kept
 * atoms bonded to it, and terms that name it go too. Reductions are first collected in side
 * records and written back only when every entry has succeeded, which is why restoring the words
 * and the column count is enough to undo a failure.
 */
#include "topology/submodels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "parameter_libraries/topology_reader.h"
#include "parameter_libraries/topology_writer.h"
#include "runtime/install_paths.h"
#include "runtime/line_io.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr std::string_view kAbsent = "####";

// Returns a view into `s`, so the text behind it must outlive the result.
std::string_view trim_both(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return rtrim(s.substr(b));
}

// The atom name of a specification without its residue offset and relation.
std::string base_name(std::string_view spec) {
  std::string padded(spec);
  // Names shorter than four characters are padded before parsing. A failed parse gives an empty
  // name, which in_names never finds, so the term that holds it is dropped.
  if (padded.size() < 4) padded.resize(4, ' ');
  atom_spec parsed;
  if (atmparse2(padded, parsed) != 0) return std::string();
  return parsed.name;
}

bool in_names(const std::vector<std::string> &names, std::string_view name) {
  return !name.empty() && std::find(names.begin(), names.end(), name) != names.end();
}

// One entry's name tuples as they are kept.
struct tuple_list {
  // Names in use per tuple, 2 for bonds up to 4 for dihedrals; the other slots of each array stay
  // unused.
  int n = 0;
  std::vector<std::array<text<7>, 4>> tuples;
};

// What the reduction of one entry leaves, applied only when every entry
// could be reduced.
struct reduced_entry {
  // Borrowed pointers into the topology: its entry arrays must not be reallocated between the
  // reduction and apply_reduction.
  restyp *entry = nullptr;
  patchtyp *patch = nullptr;
  // `names`, `types`, `charges` and `atmmod` run in parallel, one element per kept atom in the old
  // order.
  std::vector<text<6>> names;
  std::vector<text<4>> types;
  std::vector<float> charges;
  std::vector<std::array<text<4>, kSubmodels>> atmmod;
  std::vector<std::string> base_names;
  tuple_list bonds, angles, dihedrals, impropers;
  tuple_list del_bonds, del_angles, del_dihedrals, del_impropers;
  std::vector<std::array<text<7>, 4>> ic_names;
  std::vector<std::array<float, 5>> ic_values;
};

// The tuples all of whose base names are kept names (or, for a patch, atom
// names of residue type 1).
tuple_list filter_tuples(const array_field<text<7>, 2> &list, int n, int count, const reduced_entry &red,
                         const std::vector<std::string> *first_names) {
  tuple_list out;
  out.n = n;
  for (int k = 1; k <= count; ++k) {
    bool keep = true;
    // The loop ends at the first name that is not kept, since one lost atom is enough to drop the
    // whole tuple.
    for (int i = 1; i <= n && keep; ++i) {
      const std::string base = base_name(list(i, k).view());
      keep = in_names(red.base_names, base) || (first_names && in_names(*first_names, base));
    }
    if (!keep) continue;
    std::array<text<7>, 4> t;
    for (int i = 1; i <= n; ++i) t[static_cast<size_t>(i - 1)] = list(i, k);
    out.tuples.push_back(t);
  }
  return out;
}

// Writes over the old list in place. This needs no resize because filtering only removes tuples;
// columns past the new count keep their old contents and are out of use.
void store_tuples(const tuple_list &in, array_field<text<7>, 2> &list, int32_t &count) {
  count = static_cast<int32_t>(in.tuples.size());
  for (int k = 1; k <= count; ++k)
    for (int i = 1; i <= in.n; ++i) list(i, k) = in.tuples[static_cast<size_t>(k - 1)][static_cast<size_t>(i - 1)];
}

// Reduces one entry into `red`; returns the status.
int make_topology_restyp(restyp &entry, int s, const std::vector<std::string> &first_names, patchtyp *patch,
                         reduced_entry &red) {
  // Only reads `entry`; results go to `red`, so an error here leaves the topology untouched. `s`
  // must already be a valid column of atmmod.
  red.entry = &entry;
  red.patch = patch;
  const int natm = entry.natm;
  // One extra element lets the 1-based atom numbers index the working arrays directly.
  std::vector<bool> removed(static_cast<size_t>(natm) + 1, false);
  std::vector<float> charge(static_cast<size_t>(natm) + 1, 0.0f);
  for (int i = 1; i <= natm; ++i) {
    removed[static_cast<size_t>(i)] = entry.atmmod(i, s).view() == kAbsent;
    charge[static_cast<size_t>(i)] = entry.charge(i);
  }

  // The charge of a removed atom passes to the kept atoms bonded to it.
  for (int i = 1; i <= natm; ++i) {
    if (!removed[static_cast<size_t>(i)]) continue;
    std::vector<int> collected;
    std::vector<bool> visited(static_cast<size_t>(entry.nbnd) + 1, false);
    if (int status = get_bnded(collected, i, entry, removed, visited); status != 0) return status;
    // With no kept atom in reach, the charge stays behind on the removed atom and is missing from
    // the sum below; the rescaling then spreads the difference over the kept atoms.
    if (collected.empty()) continue;
    // Equal shares: a removed atom of charge 0.3 with two kept neighbours gives each 0.15. Only
    // kept atoms are collected, so the charge of a removed atom never grows while the loop runs.
    const float share = charge[static_cast<size_t>(i)] / static_cast<float>(collected.size());
    for (int c : collected) charge[static_cast<size_t>(c)] += share;
    charge[static_cast<size_t>(i)] = 0.0f;
  }

  double sum = 0.0, size = 0.0;
  for (int i = 1; i <= natm; ++i) {
    if (removed[static_cast<size_t>(i)]) continue;
    red.names.push_back(entry.atiuprt(i));
    red.types.push_back(entry.atresrt(i));
    red.charges.push_back(charge[static_cast<size_t>(i)]);
    std::array<text<4>, kSubmodels> words;
    for (int c = 1; c <= kSubmodels; ++c) words[static_cast<size_t>(c - 1)] = entry.atmmod(i, c);
    red.atmmod.push_back(words);
    sum += charge[static_cast<size_t>(i)];
    size += std::fabs(charge[static_cast<size_t>(i)]);
  }
  // Shifts each charge in proportion to its size until the sum equals the entry's total. Charges
  // 0.5 and -0.3 with total 0 have sum 0.2 and size 0.8, so the factor is -0.25 and they become
  // 0.375 and -0.375. The test avoids dividing by zero when the kept atoms carry no charge.
  if (size > 1e-6) {
    const double total = entry.totcharge;
    double new_sum = 0.0;
    for (float &q : red.charges) {
      q = static_cast<float>(q + (total - sum) / size * std::fabs(q));
      new_sum += q;
    }
    if (std::fabs(new_sum - total) > 1e-4) wrtmsg(520, "make_topology_restyp", {.R = {new_sum, total}});
  }

  // Must be complete before the first filter_tuples call, which looks names up in it.
  for (const text<6> &name : red.names) red.base_names.push_back(base_name(name.view()));
  // Terms of a patch may name atoms that the patch does not itself define, so for patches the
  // names kept in residue type 1 count as well.
  const std::vector<std::string> *extra = patch ? &first_names : nullptr;
  red.bonds = filter_tuples(entry.bndrt, 2, entry.nbnd, red, extra);
  red.angles = filter_tuples(entry.angrt, 3, entry.nang, red, extra);
  red.dihedrals = filter_tuples(entry.dihrt, 4, entry.ndih, red, extra);
  red.impropers = filter_tuples(entry.imprt, 4, entry.nimp, red, extra);
  // Deletion lists exist only for patches, and internal coordinates are reduced only for residues.
  // apply_reduction branches on the same pointer, so the two must stay matched.
  if (patch) {
    red.del_bonds = filter_tuples(patch->delbnd, 2, patch->ndelbnd, red, extra);
    red.del_angles = filter_tuples(patch->delang, 3, patch->ndelang, red, extra);
    red.del_dihedrals = filter_tuples(patch->deldih, 4, patch->ndeldih, red, extra);
    red.del_impropers = filter_tuples(patch->delimp, 4, patch->ndelimp, red, extra);
  } else {
    for (int k = 1; k <= entry.nic; ++k) {
      bool keep = true;
      for (int i = 1; i <= 4 && keep; ++i) keep = in_names(red.base_names, base_name(entry.icart(i, k).view()));
      if (!keep) continue;
      std::array<text<7>, 4> names;
      std::array<float, 5> values;
      for (int i = 1; i <= 4; ++i) names[static_cast<size_t>(i - 1)] = entry.icart(i, k);
      for (int v = 1; v <= 5; ++v) values[static_cast<size_t>(v - 1)] = entry.ricrt(v, k);
      red.ic_names.push_back(names);
      red.ic_values.push_back(values);
    }
  }
  return 0;
}

// Kept atoms close up to numbers 1..natm. Everything comes from the copies in `red`, so
// overwriting the entry while it shrinks loses nothing.
void apply_reduction(const reduced_entry &red) {
  restyp &e = *red.entry;
  e.natm = static_cast<int32_t>(red.names.size());
  for (int i = 1; i <= e.natm; ++i) {
    const size_t k = static_cast<size_t>(i - 1);
    e.atiuprt(i) = red.names[k];
    e.atresrt(i) = red.types[k];
    e.charge(i) = red.charges[k];
    for (int c = 1; c <= kSubmodels; ++c) e.atmmod(i, c) = red.atmmod[k][static_cast<size_t>(c - 1)];
  }
  store_tuples(red.bonds, e.bndrt, e.nbnd);
  store_tuples(red.angles, e.angrt, e.nang);
  store_tuples(red.dihedrals, e.dihrt, e.ndih);
  store_tuples(red.impropers, e.imprt, e.nimp);
  if (red.patch) {
    patchtyp &p = *red.patch;
    store_tuples(red.del_bonds, p.delbnd, p.ndelbnd);
    store_tuples(red.del_angles, p.delang, p.ndelang);
    store_tuples(red.del_dihedrals, p.deldih, p.ndeldih);
    store_tuples(red.del_impropers, p.delimp, p.ndelimp);
  } else {
    e.nic = static_cast<int32_t>(red.ic_names.size());
    for (int k = 1; k <= e.nic; ++k) {
      for (int i = 1; i <= 4; ++i) e.icart(i, k) = red.ic_names[static_cast<size_t>(k - 1)][static_cast<size_t>(i - 1)];
      for (int v = 1; v <= 5; ++v)
        e.ricrt(v, k) = red.ic_values[static_cast<size_t>(k - 1)][static_cast<size_t>(v - 1)];
    }
  }
}

// The entry is complete when it received an ATOM line for every atom.
int check_complete(const modtop_state &state, std::string_view routine) {
  // No open entry counts as complete, which lets the first header line through. Surplus lines are
  // accepted; only too few are an error.
  if (!state.entry || state.lines >= state.entry->natm) return 0;
  wrtmsg(503, routine, {.I = {state.entry->natm, state.lines}, .S = {state.name}});
  return 1;
}

}  // namespace

// Collects the kept atoms nearest to atom i, walking on through removed ones: in a chain A-B-C
// with B and C removed, starting at C finds A. `visited` is indexed by bond and `removed` by atom,
// both from 1.
int get_bnded(std::vector<int> &collected, int i, const restyp &entry, const std::vector<bool> &removed,
              std::vector<bool> &visited) {
  const std::string_view name = trim_both(entry.atiuprt(i).view());
  for (int k = 1; k <= entry.nbnd; ++k) {
    if (visited[static_cast<size_t>(k)]) continue;
    const std::string_view b1 = trim_both(entry.bndrt(1, k).view());
    const std::string_view b2 = trim_both(entry.bndrt(2, k).view());
    if (b1 != name && b2 != name) continue;
    // Marked before the recursion; otherwise the call for the other atom would come straight back
    // over the same bond, and rings would never end.
    visited[static_cast<size_t>(k)] = true;
    const std::string_view other = b1 == name ? b2 : b1;
    int j = 0;
    for (int a = 1; a <= entry.natm && j == 0; ++a)
      if (trim_both(entry.atiuprt(a).view()) == other) j = a;
    // The partner is no atom of this entry, as when a bond leads into another residue, so it can
    // take no charge.
    if (j == 0) continue;
    if (removed[static_cast<size_t>(j)]) {
      if (int status = get_bnded(collected, j, entry, removed, visited); status != 0) return status;
    } else if (std::find(collected.begin(), collected.end(), j) == collected.end()) {
      collected.push_back(j);
    }
    if (static_cast<int>(collected.size()) > entry.natm) {
      wrtmsg(247, "get_bnded", {.I = {static_cast<int>(collected.size()), entry.natm}});
      return 1;
    }
  }
  return 0;
}

// Handles one line, with `state` carrying the open entry from call to call. Lines with other
// keywords are ignored.
int rdmodtop_line(std::string_view line, modtop_state &state, topology &top, const libraries &libs) {
  constexpr std::string_view routine = "rdmodtop_line";
  const std::string_view keyword = line.substr(0, 4);
  if (keyword == "RESI" || keyword == "PRES") {
    // A new header closes the entry before it, so missing ATOM lines are reported before the state
    // is replaced.
    if (int status = check_complete(state, routine); status != 0) return status;
    // The name is taken from the four characters at position 5 and padded to four: "RESI ALA"
    // gives "ALA" and one blank.
    std::string name(line.size() > 5 ? line.substr(5, 4) : std::string_view());
    name.resize(4, ' ');
    restyp *entry = nullptr;
    int index = 0;
    if (keyword == "RESI") {
      index = restyp_from_chmnam(libs, name);
      if (index >= 1 && top.restyp.allocated() && index <= top.restyp.ubound()) entry = &top.restyp(index);
    } else if (const StringVector *names = top.patch_names.get()) {
      index = strvec_find(*names, name);
      if (index >= 1 && index <= top.npatchtyp) entry = &top.patchtyp(index).res;
    }
    if (!entry) {
      wrtmsg(260, routine, {.S = {name}});
      return 1;
    }
    state = modtop_state{entry, index, std::string(rtrim(name)), 0};
    return 0;
  }
  if (keyword == "ATOM") {
    if (!state.entry) {
      wrtmsg(502, routine);
      return 1;
    }
    // Atoms are matched by order alone: the k-th ATOM line belongs to atom k, whatever the
    // topology calls it. Lines past natm are counted but not stored.
    const int k = ++state.lines;
    if (k > state.entry->natm) return 0;
    const std::vector<std::string> words = split_words(line.substr(4), 4);
    const int n = static_cast<int>(words.size());
    for (int c = 1; c <= std::min(n, kSubmodels); ++c)
      state.entry->atmmod(k, c).assign(words[static_cast<size_t>(c - 1)]);
    // Holds the widest ATOM line read so far. It may exceed kSubmodels, although only that many
    // words are stored.
    top.nloaded = std::max(top.nloaded, n);
  }
  return 0;
}

int rdmodtop(std::string_view path, topology &top, const libraries &libs) {
  // Presets each word with the atom's own type, so entries the file leaves out, and columns a
  // short line lacks, keep usable words.
  auto start_entry = [](restyp &e) {
    for (int k = 1; k <= e.natm; ++k)
      for (int c = 1; c <= kSubmodels; ++c) e.atmmod(k, c) = e.atresrt(k);
  };
  const int nres = std::min<int>(libs.nrestyp, top.restyp.allocated() ? static_cast<int>(top.restyp.ubound()) : 0);
  for (int t = 1; t <= nres; ++t) start_entry(top.restyp(t));
  for (int p = 1; p <= top.npatchtyp; ++p) start_entry(top.patchtyp(p).res);

  FileHandle *fh = nullptr;
  if (int status = file_openf(fh, path, "r"); status != 0) return status;
  // Must be reset before reading, because rdmodtop_line only ever raises it.
  top.nloaded = 0;
  modtop_state state;
  int status = 0;
  std::string line(kTopologyLineWidth, ' ');
  for (;;) {
    bool eof = false;
    if ((status = readlinef(fh, std::span<char>(line), true, eof)) != 0 || eof) break;
    if ((status = rdmodtop_line(rtrim(line), state, top, libs)) != 0) break;
  }
  // The loop is left only by break, so the file is closed after success and failure alike. The
  // last entry is checked afterwards, as no further header line follows to do it.
  file_closef(fh, status);
  if (status == 0) status = check_complete(state, "rdmodtop");
  return status;
}

int make_topology_model(topology &top) {
  const int s = top.submodel;
  wrtmsg(521, "make_topology_model", {.I = {s}});
  std::vector<reduced_entry> reduced;
  std::vector<std::string> first_names;
  const int nres = std::min<int>(top.nrestop, top.restyp.allocated() ? static_cast<int>(top.restyp.ubound()) : 0);
  for (int t = 1; t <= nres; ++t) {
    reduced_entry red;
    if (int status = make_topology_restyp(top.restyp(t), s, first_names, nullptr, red); status != 0) return status;
    // Residue type 1 comes first and its names are copied before `red` is moved from; the patches
    // below depend on them.
    if (t == 1) first_names = red.base_names;
    reduced.push_back(std::move(red));
  }
  for (int p = 1; p <= top.npatchtyp; ++p) {
    reduced_entry red;
    patchtyp &patch = top.patchtyp(p);
    if (int status = make_topology_restyp(patch.res, s, first_names, &patch, red); status != 0) return status;
    reduced.push_back(std::move(red));
  }
  // Reached only when all entries were reduced, so an earlier return leaves every entry unchanged.
  for (const reduced_entry &red : reduced) apply_reduction(red);
  return 0;
}

namespace {

// The submodel words of every entry and the in-memory flag, restored when
// making a submodel fails.
class submodel_snapshot {
 public:
  // Saves the words and the column count only. Atoms and terms need no copy, as they are not
  // written until nothing can fail any more.
  explicit submodel_snapshot(topology &top) : top_(top), nloaded_(top.nloaded) {
    const int nres = top.restyp.allocated() ? static_cast<int>(top.restyp.ubound()) : 0;
    for (int t = 1; t <= nres; ++t) save(top.restyp(t));
    for (int p = 1; p <= top.npatchtyp; ++p) save(top.patchtyp(p).res);
  }
  void restore() {
    // The words lie atom by atom, as save() pushed them: atom 2, column 1 is element kSubmodels.
    // This relies on natm being unchanged since the snapshot.
    for (auto &[entry, words] : saved_)
      for (int k = 1; k <= entry->natm; ++k)
        for (int c = 1; c <= kSubmodels; ++c)
          entry->atmmod(k, c) = words[static_cast<size_t>((k - 1) * kSubmodels + c - 1)];
    top_.nloaded = nloaded_;
  }

 private:
  void save(restyp &entry) {
    if (entry.natm <= 0 || !entry.atmmod.allocated()) return;
    std::vector<text<4>> words;
    for (int k = 1; k <= entry.natm; ++k)
      for (int c = 1; c <= kSubmodels; ++c) words.push_back(entry.atmmod(k, c));
    saved_.emplace_back(&entry, std::move(words));
  }
  topology &top_;
  int nloaded_;
  std::vector<std::pair<restyp *, std::vector<text<4>>>> saved_;
};

}  // namespace

int topology_model_make(topology &top, const libraries &libs) {
  constexpr std::string_view routine = "kvl_topology_model_make_f";
  if (!topology_present(top)) {
    wrtmsg(589, routine);
    return 1;
  }
  // A failure leaves the library as it was, loaded.
  submodel_snapshot snapshot(top);
  // Overwrites the words and nloaded, so the snapshot has to be taken before this call.
  int status = rdmodtop(setting(Setting::MODELS_LIB), top, libs);
  // The file must have exactly as many columns as there are nvdwset sets: 4 columns against 5 sets
  // fail with message 585.
  if (status == 0 && top.nloaded != libs.nvdwset) {
    wrtmsg(585, routine, {.I = {top.nloaded, libs.nvdwset}});
    status = 1;
  }
  // The submodel must be one of the file's columns.
  const int columns = std::min(top.nloaded, kSubmodels);
  // Checked before the reduction, which uses the submodel as a column index. Submodel 4 in a file
  // of 3 columns is refused with the range 1 to 3.
  if (status == 0 && (top.submodel < 1 || top.submodel > columns)) {
    wrtmsg(214, routine, {.I = {top.submodel, 1, columns}});
    status = 1;
  }
  if (status == 0) status = make_topology_model(top);
  if (status != 0) snapshot.restore();
  return status;
}

// Writes the library as it stands, which after a successful topology_model_make is the reduced
// one. An absent library is refused before the handle is used.
int topology_model_write(const topology &top, const libraries &libs, FileHandle *fh) {
  if (!topology_present(top)) {
    wrtmsg(589, "kvl_topology_model_write_f");
    return 1;
  }
  return write_topology_file(fh, libs.natmtyp, libs.chmatm, top);
}

}  // namespace kvl
