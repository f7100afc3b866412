// Entries whose sequence or residue range comes from their atom file.
#include "alignments/atom_file_sequences.h"

#include <algorithm>
#include <string>
#include <vector>

#include <glib.h>

#include "alignments/alignment_read.h"
#include "alignments/pir_format.h"
#include "file_formats/coordinate_sequences.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/compressed_files.h"
#include "runtime/file_search.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/path_expansion.h"
#include "runtime/text.h"

namespace kvl {

// The residues of the range of the atom file at `path`.
int read_file_sequence(std::string_view path, alignment &aln, const io_data &io, libraries &libs,
                       const text<5> (&resnum)[2], const chain_text (&chain)[2], file_sequence &out) {
  residue_range range;
  for (int end = 0; end < 2; ++end) {
    range.resnum[end] = std::string(resnum[end].view());
    range.chain[end] = std::string(chain[end].view());
  }
  coordinate_sequence read;
  if (int status = rdseq_coord_file(path, aln, read, range, io, libs, &out.format); status != 0) return status;
  // The arrays of the coordinate reader are used from index 1, while those of file_sequence start
  // at 0. Codes, residue numbers and chains are appended together, so one index serves all three.
  for (int r = 1; r <= read.nres; ++r) {
    const size_t k = static_cast<size_t>(r);
    out.codes.push_back(read.code[k]);
    out.resnums.push_back(read.resnum[k]);
    out.chains.emplace_back(rtrim(read.chain[k]));
  }
  return 0;
}

// The located atom file of an entry (the search reports a failure).
int locate_atom_file(const alignment &aln, int slot, const io_data &io, std::string &path) {
  return pdb_filenamef(string_list(io.atom_files_directory.get()), aln.alnseq(slot).atom_file.view(), path);
}

namespace {

std::string_view cut(std::string_view s, size_t n) { return s.substr(0, std::min(s.size(), n)); }

// The file that is read for `path`: the path itself, or the first
// compressed file by that name.
std::string file_read_for(std::string_view path) {
  // The expanded name is used for the tests, but the name returned is built on the path as given.
  // An uncompressed file is preferred when both kinds exist.
  const std::string expanded = file_expand(path);
  if (g_file_test(expanded.c_str(), G_FILE_TEST_EXISTS)) return std::string(path);
  for (const char *ext : kCompressionExtensions)
    if (g_file_test((expanded + ext).c_str(), G_FILE_TEST_EXISTS)) return std::string(path) + ext;
  return std::string(path);
}

// Where the entry's residues differ from the file's: laid on the file where
// most of them agree, the first residue that differs.
void show_first_difference(std::string_view codes, const file_sequence &found) {
  const size_t m = codes.size(), n = found.codes.size();
  if (m == 0 || n == 0) return;
  if (n < m) {
    logmsg(LOG_ERROR, sformat("The file's range holds %zu residues, fewer than the entry's %zu", n, m));
    return;
  }
  size_t best = 0, best_same = 0;
  // The entry slides along the file without gaps, and a '.' in the entry agrees with anything. The
  // strict comparison keeps the earliest of equally good places. For entry "ACD" and file "GACE",
  // k = 0 gives no agreement and k = 1 gives two, so the report names residue 3, D against E, with
  // 1 of 3 differing.
  for (size_t k = 0; k + m <= n; ++k) {
    size_t same = 0;
    for (size_t i = 0; i < m; ++i) same += codes[i] == found.codes[k + i] || codes[i] == '.';
    if (same > best_same) best = k, best_same = same;
  }
  for (size_t i = 0; i < m; ++i) {
    const size_t f = best + i;
    if (codes[i] == found.codes[f] || codes[i] == '.') continue;
    std::string_view resnum = rtrim(found.resnums[f]);
    // For a blank number the search returns npos, and the minimum turns that into removing the
    // whole view.
    resnum.remove_prefix(std::min(resnum.find_first_not_of(' '), resnum.size()));
    logmsg(LOG_ERROR,
           sformat("First difference at residue %zu of the entry: %c in the alignment, %c in the file (residue "
                   "%s, chain '%s'); %zu of %zu residues differ where the entry fits the file best",
                   i + 1, codes[i], found.codes[f], std::string(resnum).c_str(),
                   found.chains[f].empty() ? " " : found.chains[f].c_str(), m - best_same, m));
    return;
  }
}

// The word may stand anywhere in the type and in either case, so "structureX" counts too.
bool has_structure_type(const sequence &seq) {
  std::string lower(cut(seq.prottyp.view(), 80));
  lowcase(lower);
  return lower.find("structure") != std::string::npos;
}

// Per residue type, the type that counts as its alternative: a type and its
// standard type stand for each other (later types win).
std::vector<int> partner_types(const libraries &libs) {
  std::vector<int> partner(static_cast<size_t>(libs.nrestyp) + 1);
  for (int t = 0; t <= libs.nrestyp; ++t) partner[static_cast<size_t>(t)] = t;
  for (int t = 1; t <= libs.nrestyp; ++t) {
    const int s = libs.stdres(t);
    if (s < 1 || s > libs.nrestyp) continue;
    // Both directions are set, and a standard type can hold just one partner. If types 30 and 31
    // both have standard type 5, each of them gets 5, while 5 ends up with 31.
    partner[static_cast<size_t>(t)] = s;
    partner[static_cast<size_t>(s)] = t;
  }
  return partner;
}

}  // namespace

// Fills the entry's row with the residues of its range in the atom file, numbered from 1 without
// gaps.
int get_seq_from_pdb(alignment &aln, int slot, libraries &libs, const io_data &io) {
  std::string path;
  if (int status = locate_atom_file(aln, slot, io, path); status != 0) return status;
  const sequence &seq = aln.seq(slot);
  file_sequence found;
  // The reader's status goes into the message, and the caller gets 1 whatever it was.
  if (int status = read_file_sequence(path, aln, io, libs, seq.rng_resnum, seq.rng_chain, found); status != 0) {
    wrtmsg(378, "get_seq_from_pdb", {.I = {status}});
    return 1;
  }
  const int nres = found.nres();
  if (nres == 0) {
    wrtmsg(385, "get_seq_from_pdb",
           {.S = {cut(path, 200), aln.seq(slot).rng_resnum[0].view(), aln.seq(slot).rng_chain[0].view()}});
    return 1;
  }
  // The row is written up to nres below, so the capacity has to be there first.
  ensure_positions(aln, nres);
  const char gap = gap_char();
  // Runs to the full capacity so that nothing from a longer earlier row remains. With 3 residues
  // and maxaln 5, the residue numbers become 1, 2, 3, 0, 0.
  for (int p = 1; p <= aln.maxaln; ++p) {
    aln.caln(p, slot).c[0] = p <= nres ? found.codes[static_cast<size_t>(p - 1)] : gap;
    aln.ialn(p, slot) = p <= nres ? p : 0;
  }
  // Other entries may be longer, so the alignment's length can grow here but not shrink.
  aln.naln = std::max(aln.naln, nres);
  aln.alnseq(slot).entry_read = true;
  return 0;
}

// Completes a range that was left open: the file is read over a widened range, the entry's
// residues are searched for in it as one unbroken run, and the range is set to where they were
// found. Entries that are not structures, or whose range is already complete, return 0 without any
// file being read.
int get_range_from_pdb(alignment &aln, libraries &libs, const io_data &io, int positions, int slot, bool alternatives) {
  sequence &seq = aln.seq(slot);
  if (!has_structure_type(seq)) return 0;

  // Widening is done on copies, so a failed search leaves the entry's own range as it was.
  text<5> resnum[2] = {seq.rng_resnum[0], seq.rng_resnum[1]};
  chain_text chain[2] = {seq.rng_chain[0], seq.rng_chain[1]};
  bool widened = false;
  for (int end = 0; end < 2; ++end) {
    if (field_blank(resnum[end].view()) || resnum[end].c[0] == '.') {
      resnum[end].assign(end == 0 ? "FIRST" : "END  ");
      widened = true;
    }
    // A blank chain is kept, unlike a blank residue number; here '.' alone marks an open end.
    if (chain[end].trimmed() == ".") {
      chain[end].assign(end == 0 ? "@" : " ");
      widened = true;
    }
  }
  if (!widened) return 0;

  std::string path;
  if (int status = locate_atom_file(aln, slot, io, path); status != 0) return status;
  file_sequence found;
  if (int status = read_file_sequence(path, aln, io, libs, resnum, chain, found); status != 0) return 1;

  std::vector<int> where;  // positions of the entry's residues
  std::string codes;
  // Gaps are skipped, and where[i] remembers the position of codes[i] for the corrections at the
  // end.
  for (int p = 1; p <= positions; ++p)
    if (aln.ialn(p, slot) > 0) {
      where.push_back(p);
      codes.push_back(aln.caln(p, slot).c[0]);
    }
  const int m = static_cast<int>(codes.size());
  const int n = found.nres();

  // Parallel to found.codes. Without `alternatives` it stays an exact copy, so the second
  // comparison in matches_at then changes nothing.
  std::string alternative = found.codes;
  if (alternatives) {
    const std::vector<int> partner = partner_types(libs);
    for (char &c : alternative) {
      const int t = restyp_from_code(libs, c);
      if (t >= 0 && t <= libs.nrestyp) c = code_from_restyp(libs, partner[static_cast<size_t>(t)]);
    }
  }
  // k is the 1-based start in the file. The caller must keep k + m - 1 within n, as the indexing
  // has no check of its own.
  auto matches_at = [&](int k) {
    for (int i = 0; i < m; ++i) {
      const char a = codes[static_cast<size_t>(i)];
      const size_t f = static_cast<size_t>(k - 1 + i);
      if (a != found.codes[f] && a != alternative[f] && a != '.') return false;
    }
    return true;
  };
  int offset = 0;
  // The first match wins, even if the run occurs again later. With n = 10 and m = 8, starts 1 to 3
  // are tried; an entry longer than the file's range leaves offset at 0.
  for (int k = 1; k <= n - m + 1 && offset == 0; ++k)
    if (matches_at(k)) offset = k;
  if (offset == 0) {
    wrtmsg(648, "get_range_from_pdb", {.I = {slot}, .S = {found.format, cut(file_read_for(path), 600)}});
    show_range_sequences(codes, found.codes);
    show_first_difference(codes, found);
    return 1;
  }

  // Zero-based indices of the first and last matched residue: offset 3 with m = 5 gives 2 and 6.
  const size_t k0 = static_cast<size_t>(offset - 1), k1 = static_cast<size_t>(offset - 1 + m - 1);
  seq.rng_resnum[0].assign(found.resnums[k0]);
  seq.rng_chain[0].assign(found.chains[k0]);
  seq.rng_chain[1].assign(found.chains[k1]);
  // The field has 5 characters, so a "+" and a count fit up to "+9999". Longer runs store the last
  // residue's number instead.
  if (m < 10000)
    seq.rng_resnum[1].assign("+" + std::to_string(m));
  else
    seq.rng_resnum[1].assign(found.resnums[k1]);
  for (int i = 0; i < m; ++i) {
    const size_t f = k0 + static_cast<size_t>(i);
    const int p = where[static_cast<size_t>(i)];
    // A residue that matched through its alternative takes the file's own code, so the alignment
    // and the file agree afterwards.
    if (aln.caln(p, slot).c[0] == alternative[f]) aln.caln(p, slot).c[0] = found.codes[f];
  }
  return 0;
}

}  // namespace kvl
