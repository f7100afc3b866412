/*
 * Turns textual residue and atom identifiers into 1-based indices of a coordinate set and its
 * sequence, and builds identifiers back from indices. An id is split into number, chain and
 * offset, the chains are scanned for the residue, and an atom name is then sought among that
 * residue's atoms; relative specifications pick their residue from a caller's list instead. In
 * lookups an index of 0 means "not found", while status 1 means that the request was rejected with
 * a numbered message. Smaller helpers scan, compare and swap over the same arrays, and one shared
 * table relates atom names across residue types.
 */
#include "parameter_libraries/identifiers.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "parameter_libraries/residue_types.h"
#include "runtime/messages.h"
#include "runtime/string_vector.h"
#include "runtime/termination.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr size_t kNumberWidth = 20;
// Blank-separated because is_mainchain_atom_name looks for a whole word in it: "C" matches the
// entry "C", not part of "CA".
constexpr std::string_view kMainchainNames = "O OT1 OT2 OXT C CA N";

std::string_view trim_both(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return rtrim(s.substr(b));
}

// The chain compared as a 20-character segment id.
bool chain_matches(const sequence &seq, int s, std::string_view chain) {
  return field_equal(seq.segid(s).view(), chain);
}

bool residue_matches(const coordinates &cd, int r, std::string_view number) {
  // The id's number is the text searched and the residue's own number is the word sought, so "110"
  // does not match residue "10".
  return indexw(number, cd.resnum(r).view()) != 0;
}

int nres_of(const sequence &seq) { return seq.nres; }

}  // namespace

// ---- residue ids ----

split_id split_resid(std::string_view id) {
  split_id out;
  std::string_view number = id;
  // The first colon ends the number. "10$2:A" is cut into "10$2" and chain "A", and the dollar
  // step below then leaves number "10" with offset 2. Without a colon the chain stays empty, which
  // stands for a blank chain.
  const size_t colon = id.find(':');
  if (colon != std::string_view::npos) {
    number = id.substr(0, colon);
    out.chain = std::string(rtrim(id.substr(colon + 1).substr(0, kChainWidth)));
  }
  const size_t dollar = number.find('$');
  if (dollar != std::string_view::npos) {
    int offset = 0;
    // An offset that cannot be read counts as 0, so "10$x" means the same residue as "10".
    if (read_nint_str(number.substr(dollar + 1), offset) != 0) offset = 0;
    out.offset = offset;
    number = number.substr(0, dollar);
  }
  out.number = std::string(number.substr(0, kNumberWidth));
  return out;
}

namespace {
// The matching residue (before the offset) and its chain; 0 when none.
std::pair<int, int> find_resid(const split_id &id, const coordinates &cd, const sequence &seq, int start) {
  for (int s = 1; s <= seq.nseg; ++s) {
    // Chains may share an id, so the scan goes on through later chains of the same name; the first
    // match in sequence order wins.
    if (!chain_matches(seq, s, id.chain)) continue;
    // The start index is exclusive: with start 10 the first residue looked at is 11, which lets a
    // caller continue after an earlier hit.
    for (int r = std::max(seq.iress1(s), start + 1); r <= seq.iress2(s); ++r)
      if (residue_matches(cd, r, id.number)) return {r, s};
  }
  return {0, 0};
}
}  // namespace

int resid_index(std::string_view id, const coordinates &cd, const sequence &seq, int nres, int start) {
  const split_id parts = split_resid(id);
  const int r = find_resid(parts, cd, seq, start).first;
  // The nres test also protects the clamp below, whose lower bound must not exceed its upper one.
  if (r == 0 || nres < 1) return 0;
  // The offset steps through residue indices, not residue numbers. A match at index 10 with "$2"
  // gives 12, or 11 when nres is 11.
  return std::clamp(r + parts.offset, 1, nres);
}

std::pair<std::string, std::string> canonical_resid(std::string_view id, const coordinates &cd, const sequence &seq) {
  const split_id parts = split_resid(id);
  const int r = find_resid(parts, cd, seq, 0).first;
  if (r == 0 || seq.nres < 1) return {parts.number, parts.chain.empty() ? std::string(" ") : parts.chain};
  const int clipped = std::clamp(r + parts.offset, 1, seq.nres);
  // The chain is looked up afresh because the offset may have carried the residue out of the chain
  // in which the id was found.
  const int s = chain_of_residue(seq, clipped);
  return {std::string(cd.resnum(clipped).view()), s > 0 ? std::string(seq.segid(s).view()) : std::string()};
}

int resid_or_index(std::string_view spec, const coordinates &cd, const sequence &seq) {
  // "!7" gives 7 with neither a lookup nor a range check, so callers have to test the result
  // against 1..nres, as resid_or_index_string does.
  if (!spec.empty() && spec[0] == '!') {
    int n = 0;
    if (read_nint_str(spec.substr(1), n) != 0) n = 0;
    return n;
  }
  return resid_index(spec, cd, seq, nres_of(seq));
}

std::string resid_or_index_string(std::string_view spec, const coordinates &cd, const sequence &seq) {
  const int r = resid_or_index(spec, cd, seq);
  // Seven characters, the width to which resid_string pads, so fixed columns stay aligned.
  if (r < 1 || r > seq.nres) return "UNDEFD ";
  return resid_string(r, cd, seq);
}

std::string resid_string(int residue, const coordinates &cd, const sequence &seq) {
  std::string id(trim_both(cd.resnum(residue).view()));
  id += ':';
  const int s = chain_of_residue(seq, residue);
  // One blank for a blank chain; a chain name of several characters whole.
  const std::string_view chain = s > 0 ? rtrim(seq.segid(s).view()) : std::string_view();
  id += chain.empty() ? std::string_view(" ") : chain;
  // Residue 10 of chain A gives "10:A" and three blanks. Longer ids are never cut.
  if (id.size() < 7) id.resize(7, ' ');
  return id;
}

std::string atom_id_string(std::string_view atom_name, int residue, const coordinates &cd, const sequence &seq) {
  std::string id(trim_both(atom_name));
  id += ':';
  // The padding of the inner id is removed before the whole is padded again: "CA" and "10:A" join
  // to the 7 characters of "CA:10:A", then grow to 12.
  id += rtrim(resid_string(residue, cd, seq));
  if (id.size() < 12) id.resize(12, ' ');
  return id;
}

int iresinda(std::span<const std::string> ids, const coordinates &cd, const sequence &seq, std::vector<int> &out) {
  out.assign(ids.size(), 0);
  for (size_t k = 0; k < ids.size(); ++k) {
    out[k] = resid_index(ids[k], cd, seq, seq.nres);
    // The first failure ends the loop, so the entries after it keep the 0 set by assign.
    if (out[k] == 0) {
      wrtmsg(277, "iresinda", {.S = {ids[k]}});
      return 1;
    }
  }
  return 0;
}

// ---- atom ids ----

int indxatm2(std::string_view id, const coordinates &cd, const sequence &seq, int &status, int start) {
  status = 0;
  const size_t colon = id.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    wrtmsg(278, "indxatm2", {.S = {id}});
    status = 1;
    return 0;
  }
  // Only the first colon separates the atom name: "CA:10:A" leaves "10:A" for resid_index, which
  // splits off the chain itself.
  const int r = resid_index(id.substr(colon + 1), cd, seq, seq.nres, start);
  // An absent residue is no error: status stays 0, and the caller recognises the case by the
  // returned 0.
  if (r == 0) return 0;
  return find_atom_in_residue(cd, seq.nres, r, id.substr(0, colon));
}

int indxatms2(std::span<const std::string> ids, const coordinates &cd, const sequence &seq, std::vector<int> &atoms,
              bool &all_found) {
  atoms.assign(ids.size(), 0);
  all_found = true;
  for (size_t k = 0; k < ids.size(); ++k) {
    int status = 0;
    atoms[k] = indxatm2(ids[k], cd, seq, status);
    // A malformed id stops the loop and leaves later entries at 0, whereas an absent atom merely
    // clears all_found and the search continues.
    if (status != 0) {
      all_found = false;
      return status;
    }
    if (atoms[k] == 0) all_found = false;
  }
  return 0;
}

// ---- atom specifications ----

int atmparse2(std::string_view spec, atom_spec &out) {
  out = atom_spec{};
  // The length is that of the raw field, blanks included: "2:CA" just fits, while a bare "CA" has
  // to arrive padded to four characters.
  if (spec.size() < 4) {
    wrtmsg(247, "atmparse2");
    return 1;
  }
  size_t pos = 0;
  size_t digits = 0;
  while (digits < spec.size() && spec[digits] >= '0' && spec[digits] <= '9') ++digits;
  // Leading digits are a list position only when a colon follows directly; in "1HB " the digit
  // remains part of the atom name.
  if (digits > 0 && digits < spec.size() && spec[digits] == ':') {
    int offset = 0;
    if (read_nint_str(spec.substr(0, digits), offset) == 0 && offset > 0) {
      out.offset = offset;
      pos = digits + 1;
    }
  }
  if (pos < spec.size()) {
    // The relation sign comes after any list position: "2:+N" gives offset 2, relation 1 and name
    // "N". Without a sign the relation stays 0, the same as for "*".
    switch (spec[pos]) {
      case '-':
        out.relation = -1;
        ++pos;
        break;
      case '+':
        out.relation = 1;
        ++pos;
        break;
      case '#':
        out.relation = 2;
        ++pos;
        break;
      case '*':
        out.relation = 0;
        ++pos;
        break;
      default: break;
    }
  }
  out.name = std::string(trim_both(spec.substr(pos)));
  return 0;
}

int atmparse(std::string_view spec, std::span<const int> residues, int &residue, atom_spec &parsed) {
  residue = 0;
  if (atmparse2(spec, parsed) != 0) return 1;
  // With residues {5, 8}, "-C  " has no position, so it takes entry 1 and gives 5 - 1 = 4; "2:CA"
  // takes entry 2 and gives 8.
  const size_t entry = static_cast<size_t>(std::max(parsed.offset, 1));
  // Since entry is at least 1, an empty list also ends here, and the message then avoids calling
  // front() on it.
  if (entry > residues.size()) {
    wrtmsg(283, "atmparse", {.I = {static_cast<int>(residues.size()), residues.empty() ? 0 : residues.front()}});
    return 1;
  }
  // The relation can move the result outside 1..nres. No check is made here; atmparse_atom relies
  // on model_res_atom_index to answer 0 for such a residue.
  residue = residues[entry - 1] + parsed.relation;
  return 0;
}

int atmparse_atom(std::string_view spec, std::span<const int> residues, const coordinates &cd, int nres, int &atom) {
  atom = 0;
  int residue = 0;
  atom_spec parsed;
  if (atmparse(spec, residues, residue, parsed) != 0) return 1;
  atom = model_res_atom_index(cd, nres, residue, parsed.name);
  return 0;
}

int atmparse_in_list(std::string_view spec, std::span<const int> residues,
                     std::span<const std::pair<int, std::string>> pairs, int &position) {
  position = 0;
  int residue = 0;
  atom_spec parsed;
  if (atmparse(spec, residues, residue, parsed) != 0) return 1;
  for (size_t k = 0; k < pairs.size(); ++k)
    if (pairs[k].first == residue && indexw(pairs[k].second, parsed.name) != 0) {
      // Positions are 1-based so that 0 remains free to mean "no such pair".
      position = static_cast<int>(k + 1);
      break;
    }
  return 0;
}

int fndatms(std::span<const std::string> specs, std::span<const int> residues, const coordinates &cd, int nres,
            std::vector<int> &found, bool &all_found, std::span<const std::pair<int, std::string>> pairs,
            bool list_mode) {
  found.assign(specs.size(), 0);
  all_found = true;
  for (size_t k = 0; k < specs.size(); ++k) {
    // Tested before parsing because atmparse2 trims the name and would accept a leading blank. An
    // empty specification passes this test and fails on its length there.
    if (!specs[k].empty() && specs[k][0] == ' ') {
      wrtmsg(247, "fndatms");
      all_found = false;
      return 1;
    }
    // The meaning of found depends on the mode: a position in the pair list when list_mode is set,
    // otherwise an atom index.
    int status = list_mode ? atmparse_in_list(specs[k], residues, pairs, found[k])
                           : atmparse_atom(specs[k], residues, cd, nres, found[k]);
    if (status != 0) {
      all_found = false;
      return status;
    }
    if (found[k] == 0) all_found = false;
  }
  return 0;
}

// ---- finders and predicates ----

int res_last_atom(const coordinates &cd, int nres, int residue) {
  // The last residue has no successor whose first atom could mark its end, so the atom count
  // serves instead.
  return residue < nres ? cd.iatmr1(residue + 1) - 1 : cd.natm;
}

int res_atom_count(const coordinates &cd, int nres, int residue) {
  return res_last_atom(cd, nres, residue) - cd.iatmr1(residue) + 1;
}

// The residue must lie in 1..nres, since iatmr1 is read without a test; model_res_atom_index is
// the variant that checks first.
int find_atom_in_residue(const coordinates &cd, int nres, int residue, std::string_view name) {
  const int last = res_last_atom(cd, nres, residue);
  for (int a = cd.iatmr1(residue); a <= last; ++a)
    if (indexw(cd.atmnam(a).view(), name) != 0) return a;
  return 0;
}

int model_res_atom_index(const coordinates &cd, int nres, int residue, std::string_view name) {
  if (residue < 1 || residue > nres) return 0;
  return find_atom_in_residue(cd, nres, residue, name);
}

int chain_of_residue(const sequence &seq, int residue) {
  // The last chain that starts at or before the residue is taken, and chain ends are not
  // consulted. With chains starting at 1 and 51, residue 60 gives chain 2.
  int chain = 0;
  for (int s = 1; s <= seq.nseg; ++s)
    if (seq.iress1(s) <= residue) chain = s;
  return chain;
}

bool atoms_in_one_chain(const coordinates &cd, const sequence &seq, std::span<const int> atoms) {
  // An empty list counts as lying in one chain, and the early return keeps front() from being
  // called on it.
  if (atoms.empty()) return true;
  const int chain = chain_of_residue(seq, cd.iresatm(atoms.front()));
  for (int a : atoms)
    if (chain_of_residue(seq, cd.iresatm(a)) != chain) return false;
  return true;
}

int next_residue_named(const libraries &libs, const sequence &seq, int start, std::string_view name) {
  // The range test precedes the "*" shortcut, so even the wildcard gives 0 for a start outside the
  // sequence.
  if (start < 1 || start > seq.nres) return 0;
  if (field_equal(name, "*")) return start;
  for (int r = start; r <= seq.nres; ++r)
    if (field_equal(get_chmres(libs, seq.irestyp(r)), name)) return r;
  return 0;
}

bool is_mainchain_atom_name(std::string_view name) { return indexw(kMainchainNames, name) != 0; }

bool is_ca_atom(std::string_view name) { return trim_both(name) == "CA"; }

float sidechain_average(const coordinates &cd, int nres, int residue, const array_field<float, 1> &values, int &count) {
  count = 0;
  double sum = 0.0;
  const int last = res_last_atom(cd, nres, residue);
  for (int a = cd.iatmr1(residue); a <= last; ++a)
    if (!is_mainchain_atom_name(cd.atmnam(a).view())) {
      sum += values(a);
      ++count;
    }
  // A residue with main-chain names only has count 0; the result is then 0.0 and the division is
  // skipped. Callers tell this from a true mean of zero by count.
  return count > 0 ? static_cast<float>(sum / count) : 0.0f;
}

int fndatmi(const coordinates &cd, int nres, std::span<const int> residues, std::string_view name,
            std::vector<int> &atoms) {
  atoms.assign(residues.size(), 0);
  int found = 0;
  for (size_t k = 0; k < residues.size(); ++k) {
    const int r = residues[k];
    if (r < 1 || r > nres) {
      wrtmsg(284, "fndatmi", {.I = {r}});
      return 1;
    }
    atoms[k] = find_atom_in_residue(cd, nres, r, name);
    if (atoms[k] > 0) ++found;
  }
  // A missing main-chain atom is only reported and the status stays 0. Other names pass silently,
  // since side chains differ between residue types.
  if (is_mainchain_atom_name(name) && found < static_cast<int>(residues.size()))
    wrtmsg(285, "fndatmi", {.I = {static_cast<int>(residues.size()), found}, .S = {name}});
  return 0;
}

bool resnum_chain_match(std::string_view resnum1, std::string_view chain1, std::string_view resnum2,
                        std::string_view chain2) {
  // "@" on either side accepts any chain. The first number is the text searched and the second the
  // word sought, so the order of the arguments matters.
  return indexw(resnum1, resnum2) != 0 &&
         (field_equal(chain1, chain2) || field_equal(chain1, "@") || field_equal(chain2, "@"));
}

std::vector<char> default_chain_ids(int n) {
  std::vector<char> ids(static_cast<size_t>(std::max(n, 0)), ' ');
  if (n == 1) return ids;
  // The ranges join without gaps: 26 gives "Z", 27 gives "0", 36 gives "9", 37 gives "a" and 62
  // gives "z". From 63 on the id stays blank.
  for (int k = 1; k <= n; ++k) {
    char c = ' ';
    if (k <= 26)
      c = static_cast<char>('A' + k - 1);
    else if (k <= 36)
      c = static_cast<char>('0' + k - 27);
    else if (k <= 62)
      c = static_cast<char>('a' + k - 37);
    ids[static_cast<size_t>(k - 1)] = c;
  }
  return ids;
}

// Reports without renaming anything, and stops at the first repeat, so one call gives at most one
// message. The key joins number and chain, which lets different chains reuse a number.
void relabel_duplicate_resnums(const model &mdl) {
  const sequence &seq = mdl.seq;
  StringSet seen;
  strset_new(seen);
  for (int s = 1; s <= seq.nseg; ++s)
    for (int r = seq.iress1(s); r <= seq.iress2(s); ++r) {
      std::string key(trim_both(mdl.cd.resnum(r).view()));
      key += ':';
      key += trim_both(seq.segid(s).view());
      if (strset_contains(seen, key)) {
        wrtmsg(469, "relabel_duplicate_resnums", {.S = {mdl.cd.resnum(r).view(), seq.segid(s).view()}});
        // The early return leaves both loops, so it has to release the set itself.
        strset_free(seen);
        return;
      }
      strset_add_len(seen, key, -1);
    }
  strset_free(seen);
}

void relabel_duplicate_chain_ids(const sequence &seq) {
  StringSet seen;
  strset_new(seen);
  for (int s = 1; s <= seq.nseg; ++s) {
    const std::string key(trim_both(seq.segid(s).view()));
    if (strset_contains(seen, key)) {
      wrtmsg(387, "relabel_duplicate_chain_ids");
      break;
    }
    strset_add_len(seen, key, -1);
  }
  strset_free(seen);
}

void swap_atoms(model &mdl, int atom1, int atom2, bool names_too) {
  coordinates &cd = mdl.cd;
  // Neither iresatm nor the residues' atom ranges are swapped, so both stay valid only if the two
  // atoms belong to the same residue.
  if (cd.iresatm(atom1) != cd.iresatm(atom2))
    assert_fail("mdl%cd%iresatm(atind1) == mdl%cd%iresatm(atind2)", __FILE__, __LINE__);
  auto swap_in = [atom1, atom2](auto &a) {
    if (a.allocated()) std::swap(a(atom1), a(atom2));
  };
  // Without names_too the names and types stay in place and only the values below change hands, so
  // each named atom takes over the other's position and properties.
  if (names_too) {
    swap_in(cd.atmnam);
    swap_in(cd.element);
    swap_in(mdl.iatta);
    swap_in(mdl.iatttyp);
  }
  swap_in(mdl.charge);
  swap_in(cd.occ);
  swap_in(cd.biso);
  swap_in(cd.atmacc);
  swap_in(cd.x);
  swap_in(cd.y);
  swap_in(cd.z);
  swap_in(mdl.vx);
  swap_in(mdl.vy);
  swap_in(mdl.vz);
  swap_in(mdl.dvx);
  swap_in(mdl.dvy);
  swap_in(mdl.dvz);
  swap_in(mdl.natngh);
}

// ---- equivalent atoms ----

atom_equivalences &atom_equivalence_table() {
  // One table serves the whole process. It starts zeroed, so until it is filled each pair has
  // count 0 and atom_equiv_index finds no equivalents through it.
  static atom_equivalences table;
  return table;
}

namespace {
// The explicit length is needed because a name may fill all four characters and leave no room for
// a terminating null.
std::string_view name4(const char (&n)[4]) { return rtrim(std::string_view(n, 4)); }

int position_among(std::span<const text<4>> names, std::string_view name) {
  for (size_t k = 0; k < names.size(); ++k)
    if (names[k].trimmed() == rtrim(name)) return static_cast<int>(k + 1);
  return 0;
}

int standard_of(const libraries &libs, int type) {
  // A type above 20 is replaced by its standard type if it has one. Otherwise it is returned
  // unchanged and later fails the 1..20 test of atom_equiv_index.
  if (type > 20 && type <= libs.nrestyp && libs.stdres_nodef(type) > 0) return libs.stdres_nodef(type);
  return type;
}
}  // namespace

int atom_equiv_index(const libraries &libs, std::string_view name, int source_type, int target_type,
                     std::span<const text<4>> target_names) {
  const int src = standard_of(libs, source_type);
  const int tgt = standard_of(libs, target_type);
  // For equal standard types or a block type the name itself is sought among the target's names,
  // without the table.
  if (src == tgt || is_block_restyp(libs, source_type) || is_block_restyp(libs, target_type))
    return position_among(target_names, name);
  constexpr int kAminoAcids = 20;
  if (src < 1 || src > kAminoAcids || tgt < 1 || tgt > kAminoAcids) return 0;
  // The source type's list of the pair is searched and the target type's
  // list answers, whichever of the two is the lower type.
  const atom_equivalences &table = atom_equivalence_table();
  // The cap keeps k inside the name arrays. For source 3 and target 7, a match at names[2][6][k]
  // is answered by names[6][2][k], so both lists must keep the same order.
  const int count = std::min(table.count[src - 1][tgt - 1], kMaxEquivalences);
  for (int k = 0; k < count; ++k)
    if (name4(table.names[src - 1][tgt - 1][k]) == rtrim(name))
      return position_among(target_names, name4(table.names[tgt - 1][src - 1][k]));
  return 0;
}

}  // namespace kvl
