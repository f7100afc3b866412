/*
 * Reads a residue topology file line by line into a topology. The start of a line's first word
 * selects the record kind; RESI and PRES open an entry, and the ATOM, BOND and similar records
 * after them are added to it. The current entry, the default patches and the END flag are kept in
 * a topology_read_state that lasts for one file, while the counts in the topology itself let
 * further files add to it. Entries are found by residue type and masses by atom type, so both
 * tables of the libraries must be filled beforehand.
 */
#include "parameter_libraries/topology_reader.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/parameter_libraries.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/line_io.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr std::string_view kFileLine = "read_topology_file_line";
constexpr size_t kWordWidth = 20;
constexpr int kMinPatchCapacity = 50;

enum class record {
  mass,
  ignored,
  defaults,
  automatic,
  residue,
  patch,
  atom,
  bond,
  angle,
  dihedral,
  improper,
  ic,
  patches,
  deletion,
  end,
};

struct keyword {
  std::string_view word;
  record kind;
};

constexpr keyword kKeywords[] = {
    {"MASS", record::mass},     {"DECL", record::ignored},  {"GROU", record::ignored},   {"DONO", record::ignored},
    {"ACCE", record::ignored},  {"DEFA", record::defaults}, {"AUTO", record::automatic}, {"RESI", record::residue},
    {"PRES", record::patch},    {"ATOM", record::atom},     {"BOND", record::bond},      {"ANGL", record::angle},
    {"THET", record::angle},    {"DIHE", record::dihedral}, {"PHI", record::dihedral},   {"IMPR", record::improper},
    {"IMPH", record::improper}, {"IC", record::ic},         {"BUIL", record::ic},        {"BILD", record::ic},
    {"PATC", record::patches},  {"DELE", record::deletion}, {"END", record::end},
};

// Compares the first four characters as a whole: "BONDS" and "THETA" match BOND and THET, but a
// shorter keyword such as IC has to be the complete word. On failure kind is left unset.
bool record_lookup(std::string_view word, record &kind) {
  const std::string_view key = word.substr(0, 4);
  for (const keyword &k : kKeywords)
    if (k.word == key) {
      kind = k.kind;
      return true;
    }
  return false;
}

// Records that fill the current residue or patch.
bool needs_entry(record kind) {
  // DELE is not listed because read_topology_dele makes a narrower check of its own: it needs an
  // open patch, not just an open entry.
  switch (kind) {
    case record::atom:
    case record::bond:
    case record::angle:
    case record::dihedral:
    case record::improper:
    case record::ic:
    case record::patches: return true;
    default: return false;
  }
}

// Word k (0-based) or empty when the line has fewer words.
std::string_view word_at(const std::vector<std::string> &words, size_t k) {
  return k < words.size() ? std::string_view(words[k]) : std::string_view();
}

// A real number word; 0 when absent or not a number.
float real_word(const std::vector<std::string> &words, size_t k) {
  double value = 0.0;
  const std::string_view w = word_at(words, k);
  if (w.empty() || read_real_str(w, value) != 0) return 0.0f;
  return static_cast<float>(value);
}

// A whole decimal integer (optional sign) between blanks, as the submodel
// line holds it.
bool parse_integer(std::string_view text, int &value) {
  const std::vector<std::string> words = split_words(text);
  if (words.size() != 1) return false;
  const std::string &word = words[0];
  const size_t k = (word[0] == '+' || word[0] == '-') ? 1 : 0;
  // At most nine digits, so the value, up to 999999999, fits a 32-bit int and the conversion below
  // cannot overflow.
  if (k == word.size() || word.size() - k > 9) return false;
  for (size_t i = k; i < word.size(); ++i)
    if (word[i] < '0' || word[i] > '9') return false;
  value = static_cast<int>(std::strtol(word.c_str(), nullptr, 10));
  return true;
}

// The word after the first word containing `key`; false when there is none
// or the key is on the last word.
bool word_after(const std::vector<std::string> &words, std::string_view key, std::string &out) {
  // The position is 1-based, so as a 0-based index it already names the following word. In "PATC
  // FIRS NTER", FIRS is word 2 and words[2] is NTER.
  const int k = find_substr(key, words);
  if (k == 0 || static_cast<size_t>(k) >= words.size()) return false;
  out = words[static_cast<size_t>(k)].substr(0, 4);
  return true;
}

// Grows a list of name tuples (t rows) to hold `needed` tuples: the larger
// of the need and twice the capacity, at least 10.
void grow_tuples(array_field<text<7>, 2> &list, int rows, int64_t needed, std::string_view name) {
  const int64_t cap = list.allocated() ? list.ubound(2) : 0;
  if (needed <= cap && list.allocated()) return;
  const int64_t n = std::max({needed, 2 * cap, int64_t{10}});
  resize_2d(list, 1, rows, 1, n, true, kFileLine, name);
}

// Appends whole tuples of t names taken from words[first...]; a leftover
// name is reported with the word count `reported`.
void append_tuples(array_field<text<7>, 2> &list, int32_t &count, int t, const std::vector<std::string> &words,
                   size_t first, int reported, std::string_view name) {
  const size_t m = words.size() > first ? words.size() - first : 0;
  // Only whole tuples are stored. "BOND N HN N CA C" has five names for pairs, so two bonds are
  // added and the left-over C leads to message 244 without stopping the read.
  const int ntuples = static_cast<int>(m / static_cast<size_t>(t));
  if (ntuples > 0) {
    grow_tuples(list, t, int64_t{count} + ntuples, name);
    for (int k = 0; k < ntuples; ++k) {
      ++count;
      for (int i = 1; i <= t; ++i) list(i, count).assign(words[first + static_cast<size_t>(k * t + i - 1)]);
    }
  }
  if (m % static_cast<size_t>(t) != 0) wrtmsg(244, "rdrtline", {.I = {reported}});
}

// Only the counts go back to zero; the arrays are not touched here. Whatever lies beyond a count
// is stale and must not be read.
void reset_entry(restyp &r) {
  r.natm = r.nbnd = r.nang = r.ndih = r.nimp = r.nic = 0;
  r.defined = false;
  r.patch_first.assign("NONE");
  r.patch_last.assign("NONE");
}

void reset_patch(patchtyp &p) {
  reset_entry(p.res);
  p.ndelart = p.ndelbnd = p.ndeldih = p.ndelang = p.ndelimp = 0;
}

// The topology's arrays follow the residue-type capacity of the libraries.
void ensure_residue_slots(topology &top, const libraries &libs) {
  // Needed before indexing by residue type or atom type, since either table of the libraries may
  // have grown after the topology was allocated.
  if (!top.restyp.allocated() || top.restyp.ubound() < libs.maxrestyp || !top.amrt.allocated() ||
      top.amrt.ubound() < libs.maxatmtyp)
    alloc_topology(top, libs);
}

// Opens the entry that the following records fill. A patch gets its number from the patch name
// list, whereas a residue must already be known to the libraries by its topology name. Either way
// the read stops if the entry is already defined.
int read_topology_resi(const std::vector<std::string> &words, std::string_view line, bool is_patch, topology &top,
                       topology_read_state &state, libraries &libs) {
  constexpr std::string_view routine = "read_topology_resi";
  if (words.size() != 3) {
    wrtmsg(252, routine, {.S = {line}});
    return 1;
  }
  const std::string &name = words[1];
  restyp *entry = nullptr;
  if (is_patch) {
    StringVector *names = top.patch_names.get();
    if (!names) {
      top.patch_names.create();
      names = top.patch_names.get();
    }
    const int number = strvec_add(*names, std::string_view(name).substr(0, 4));
    if (number > top.maxpatchtyp) {
      // Patch 51 in a table of 50 raises the capacity to 75.
      top.maxpatchtyp = std::max({3 * top.maxpatchtyp / 2, number, kMinPatchCapacity});
      alloc_topology(top, libs);
    }
    // Exactly one of the two numbers is nonzero once an entry is open; topology_entry uses this to
    // send the next records to the right table.
    state.residue = 0;
    state.patch = number;
    // A number not above npatchtyp belongs to a patch that is already listed. Its entry is not
    // reset, so the test for an earlier definition below still sees it.
    if (number > top.npatchtyp) {
      top.npatchtyp = number;
      reset_patch(top.patchtyp(number));
    }
    entry = &top.patchtyp(number).res;
  } else {
    const int type = restyp_from_chmnam(libs, name);
    if (type < 1) {
      wrtmsg(240, routine, {.S = {name}});
      return 1;
    }
    ensure_residue_slots(top, libs);
    state.residue = type;
    state.patch = 0;
    // An upper bound for loops, not a count. If a first file defines only type 7, this becomes 7
    // while types 1 to 6 stay undefined, so users must check each entry's defined flag.
    top.nrestop = std::max(top.nrestop, type);
    // Taken after the slots are ensured, because a reallocation could move the entries.
    entry = &top.restyp(type);
  }
  if (entry->defined) {
    wrtmsg(241, routine, {.S = {name}});
    return 1;
  }
  entry->defined = true;
  entry->iname = strvec_add(global_name_list(), name);
  entry->totcharge = real_word(words, 2);
  // The defaults are copied as they stand at this line. A later DEFA record affects only entries
  // opened after it, while a PATC record changes the open entry.
  entry->patch_first.assign(state.default_first);
  entry->patch_last.assign(state.default_last);
  return 0;
}

// Adds one DELE record to the open patch. Outside a patch it stops the read; a line that is too
// short or names an unknown kind is reported and skipped with status 0.
int read_topology_dele(const std::vector<std::string> &words, std::string_view line, topology &top,
                       topology_read_state &state) {
  constexpr std::string_view routine = "read_topology_dele";
  if (state.patch == 0) {
    wrtmsg(249, routine, {.S = {"DELE", "PRES"}});
    return 1;
  }
  const int n = static_cast<int>(words.size());
  if (n < 3) {
    wrtmsg(244, routine, {.I = {n}});
    return 0;
  }
  static constexpr std::string_view kKinds[] = {"ATOM", "BOND", "ANGL THET", "DIHE PHI",
                                                "IMPR", "DONO", "ACCE",      "IC BUILD BILD"};
  const std::string_view kind = std::string_view(words[1]).substr(0, 4);
  int found = 0;
  // Each string holds the spellings of one kind, so ANGL and THET both give 3.
  for (int k = 0; k < 8 && found == 0; ++k)
    if (indexw(kKinds[k], kind) != 0) found = k + 1;
  if (found == 0) {
    wrtmsg(243, routine, {.S = {line}});
    return 0;
  }
  patchtyp &p = top.patchtyp(state.patch);
  switch (found) {
    case 1:
      // Just one name is taken, so each deleted atom needs a DELE ATOM line of its own.
      ++p.ndelart;
      alloc_ndelart_patchtyp(p);
      p.delart(p.ndelart) = strvec_add(global_name_list(), words[2]);
      break;
    // The names start after two keywords, and the reported count leaves out the first: "DELE BOND
    // A B C" stores A-B and reports 4.
    case 2: append_tuples(p.delbnd, p.ndelbnd, 2, words, 2, n - 1, "delbnd"); break;
    case 3: append_tuples(p.delang, p.ndelang, 3, words, 2, n - 1, "delang"); break;
    case 4: append_tuples(p.deldih, p.ndeldih, 4, words, 2, n - 1, "deldih"); break;
    case 5: append_tuples(p.delimp, p.ndelimp, 4, words, 2, n - 1, "delimp"); break;
    default: break;  // donors, acceptors and internal coordinates
  }
  return 0;
}

}  // namespace

// The pointer leads into the topology's arrays and holds only until they are resized, which is why
// the line handler fetches it anew for each line.
restyp *topology_entry(topology &top, const topology_read_state &state) {
  if (state.patch > 0) return &top.patchtyp(state.patch).res;
  if (state.residue > 0) return &top.restyp(state.residue);
  return nullptr;
}

int read_topology_file_line(std::string_view line, topology &top, topology_read_state &state, libraries &libs) {
  state.done = false;
  // Must come before the test for '*', because the marker itself starts with that character and
  // would be skipped as a comment.
  if (line.substr(0, kSubmodelMarker.size()) == kSubmodelMarker) {
    int submodel = 0;
    if (!parse_integer(line.substr(kSubmodelMarker.size()), submodel)) {
      wrtmsg(680, kFileLine, {.S = {line}});
      return 1;
    }
    top.submodel = submodel;
    wrtmsg(681, kFileLine, {.I = {submodel}});
    return 0;
  }
  if (!line.empty() && line[0] == '*') return 0;
  const size_t bang = line.find('!');
  if (bang != std::string_view::npos) line = line.substr(0, bang);
  line = rtrim(line);
  const std::vector<std::string> words = split_words(line, kWordWidth);
  if (words.empty()) return 0;
  const int n = static_cast<int>(words.size());

  record kind;
  // An unknown keyword is reported but does not end the read, unlike a malformed MASS line or an
  // unknown atom type.
  if (!record_lookup(words[0], kind)) {
    std::string both = words[0];
    if (n > 1) both += " " + words[1];
    wrtmsg(238, kFileLine, {.S = {std::string_view(both).substr(0, 40)}});
    return 0;
  }
  restyp *entry = topology_entry(top, state);
  if (needs_entry(kind) && entry == nullptr) {
    wrtmsg(249, kFileLine, {.S = {std::string_view(words[0]).substr(0, 4), "RESI or PRES"}});
    return 1;
  }

  switch (kind) {
    case record::mass: {
      // The five words are the keyword, a number, the type name, the mass and the element. The
      // number is not used: the type is found by name, so the file's own numbering need not agree
      // with the libraries.
      if (n != 5) {
        wrtmsg(377, kFileLine, {.S = {line}});
        return 1;
      }
      const std::string_view type_name = std::string_view(words[2]).substr(0, 7);
      const int type = atom_type_index(libs, type_name);
      if (type == 0) {
        wrtmsg(231, kFileLine, {.S = {type_name}});
        return 1;
      }
      ensure_residue_slots(top, libs);
      top.amrt(type) = real_word(words, 3);
      top.element(type).assign(std::string_view(words[4]).substr(0, 2));
      return 0;
    }
    case record::ignored: return 0;
    case record::defaults: {
      std::string name;
      // Each default changes only if its key is present, so "DEFA FIRS NTER" leaves the last patch
      // as it was.
      if (word_after(words, "FIRS", name)) state.default_first = name;
      if (word_after(words, "LAST", name)) state.default_last = name;
      return 0;
    }
    case record::automatic: {
      auto matches = [&](std::string_view list) {
        // Up to two words after the keyword are tested against each list, so "AUTO ANGLES DIHE"
        // sets both flags. The record can only switch a flag on.
        for (size_t k = 1; k <= 2 && k < words.size(); ++k) {
          text<4> w(words[k]);
          if (list.find(w.view()) != std::string_view::npos) return true;
        }
        return false;
      };
      if (matches("ANGL THET    ")) top.auto_angles = true;
      if (matches("DIHE PHI     ")) top.auto_dihedrals = true;
      return 0;
    }
    case record::residue: return read_topology_resi(words, line, false, top, state, libs);
    case record::patch: return read_topology_resi(words, line, true, top, state, libs);
    case record::atom: {
      if (n < 4) {
        wrtmsg(244, "read_topology_atom", {.I = {n}});
        return 0;
      }
      // The new count doubles as the 1-based index of the atom. It is raised before the allocation
      // call, which is given nothing but the entry.
      ++entry->natm;
      alloc_natm_restyp(*entry);
      const int i = entry->natm;
      entry->atiuprt(i).assign(std::string_view(words[1]).substr(0, 6));
      entry->atresrt(i).assign(std::string_view(words[2]).substr(0, 4));
      entry->charge(i) = real_word(words, 3);
      if (atom_type_index(libs, entry->atresrt(i).view()) == 0) {
        wrtmsg(231, "read_topology_atom", {.S = {entry->atresrt(i).trimmed()}});
        return 1;
      }
      return 0;
    }
    case record::bond: append_tuples(entry->bndrt, entry->nbnd, 2, words, 1, n, "bndrt"); return 0;
    case record::angle: append_tuples(entry->angrt, entry->nang, 3, words, 1, n, "angrt"); return 0;
    case record::dihedral: append_tuples(entry->dihrt, entry->ndih, 4, words, 1, n, "dihrt"); return 0;
    case record::improper: append_tuples(entry->imprt, entry->nimp, 4, words, 1, n, "imprt"); return 0;
    case record::ic: {
      ++entry->nic;
      alloc_nic_restyp(*entry);
      const int k = entry->nic;
      for (int i = 1; i <= 4; ++i) entry->icart(i, k).assign(word_at(words, static_cast<size_t>(i)).substr(0, 7));
      // The values are words 5 to 9, after the keyword and four names. Missing names become empty
      // and missing numbers 0, so a short IC line is still accepted.
      for (int v = 1; v <= 5; ++v) entry->ricrt(v, k) = real_word(words, static_cast<size_t>(4 + v));
      return 0;
    }
    case record::patches: {
      std::string name;
      if (word_after(words, "FIRS", name)) entry->patch_first.assign(name);
      if (word_after(words, "LAST", name)) entry->patch_last.assign(name);
      return 0;
    }
    case record::deletion: return read_topology_dele(words, line, top, state);
    case record::end: state.done = true; return 0;
  }
  return 0;
}

int read_topology_file(FileHandle *fh, topology &top, libraries &libs) {
  if (!handle_given(fh, "read_topology_file")) return 1;
  // Counted before anything is read, so a failed read also uses up the first-read clearing below
  // and makes read_restyp_lib refuse from then on.
  ++top.nread;
  topology_read_state state;
  ensure_residue_slots(top, libs);
  if (top.nread == 1) {
    top.nrestop = 1;
    top.npatchtyp = 0;
    top.patch_names.create();
    for (restyp &r : top.restyp) reset_entry(r);
    // A light reset is enough for patches: with npatchtyp at 0, each patch goes through
    // reset_patch when its number is first used.
    for (patchtyp &p : top.patchtyp) {
      p.res.defined = false;
      p.ndelart = 0;
    }
  }
  std::string line(kTopologyLineWidth, ' ');
  for (;;) {
    bool eof = false;
    size_t length = 0;
    if (readlinef_text(fh, std::span<char>(line), true, eof, length) != 0) return 1;
    if (eof) break;
    if (read_topology_file_line(rtrim(std::string_view(line).substr(0, length)), top, state, libs) != 0) return 1;
    if (state.done) break;
  }
  return 0;
}

int topology_read(topology &top, libraries &libs, FileHandle *fh) {
  const int status = read_topology_file(fh, top, libs);
  // A failed read does not touch the flag, so it keeps the value from before.
  if (status == 0) top.nloaded = 1;
  return status;
}

void topology_clear(topology &top, const libraries &libs) {
  top.nloaded = 0;
  // Covers the whole residue-type table although no entry is defined any more; the defined flags
  // tell the two apart.
  top.nrestop = libs.nrestyp;
  top.npatchtyp = 0;
  // As if one read had taken place: the next read raises this to 2 and skips the first-read
  // clearing.
  top.nread = 1;
  top.patch_names.create();
  ensure_residue_slots(top, libs);
  for (restyp &r : top.restyp) reset_entry(r);
}

text<2> *topology_element(topology &top, int atmtyp, std::string_view routine) {
  // The table is 1-based and the argument 0-based, so type 0 is element(1) and the highest valid
  // type is the extent less 1. With an empty table no type passes.
  const int count = static_cast<int>(top.element.extent());
  if (atmtyp < 0 || atmtyp >= count) {
    wrtmsg(214, routine, {.I = {atmtyp, 0, count - 1}});
    return nullptr;
  }
  return &top.element(atmtyp + 1);
}

}  // namespace kvl
