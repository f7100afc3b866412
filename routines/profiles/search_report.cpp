// The report of a sequence search: the table of the listed chains, the data
// file, the relatives read from the group file, and the ranking.
#include "profiles/search_internal.h"

#include <algorithm>

#include "alignments/alignment_read.h"
#include "alignments/pap_format.h"
#include "alignments/pir_format.h"
#include "parameter_libraries/residue_types.h"
#include "profiles/sequence_filter.h"
#include "runtime/file_handle.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace seqsearch {

namespace {

// Turns a finished search into output, with the ranking as the common thread. sortlist builds
// perm, a list of 1-based chain numbers, best first; write_report and related_sequences then walk
// its first n entries and fetch each chain again. For a chain that passes the cutoffs,
// related_sequences calls addgrp, which looks up the chain's group and reads the new members into
// the alignment. Chain numbers count from 1 while the value arrays count from 0, hence the many
// subtractions of one. Fetching replaces the current chain in the search state, so log_pairwise
// has to run while the chain it shows is still loaded.
std::string trimmed(std::string_view s) { return std::string(rtrim(s)); }

}  // namespace

// The pairwise alignment of the target and the current chain in the PAP
// layout, to the log.
void log_pairwise(search_state &st, std::string_view target_code, std::string_view chain_code) {
  auto pair = new_alignment();
  pair->nseq = 2;
  amaxalignment(*pair);
  pair->alnseq(1).code.set(rtrim(target_code));
  pair->alnseq(2).code.set(rtrim(chain_code));
  const char gap = code_from_restyp(st.libs, st.libs.igaptyp);
  std::string rows[2];
  // The map gives, for each alignment position, a 1-based residue number in either sequence, and 0
  // or less stands for a gap. A position mapped to 3 and 0 prints the third target residue above a
  // gap. The map is that of the latest alignment, so target and chain must still be the pair that
  // was aligned.
  for (int p = 1; p <= st.length; ++p) {
    const int r1 = st.map(p, 1), r2 = st.map(p, 2);
    rows[0] += r1 > 0 ? code_from_restyp(st.libs, st.target.types[static_cast<size_t>(r1 - 1)]) : gap;
    rows[1] += r2 > 0 ? code_from_restyp(st.libs, st.chain.types[static_cast<size_t>(r2 - 1)]) : gap;
  }
  // The views point into rows, which must stay alive and unchanged until wrpap is done.
  const std::string_view views[2] = {rows[0], rows[1]};
  block_columns columns;
  columns.rows = views;
  columns.npos = st.length;
  wrpap(nullptr, true, *pair, columns, false, 0, st.args.alignment_features, false, st.libs);
  pair->nseq = 0;
  free_alignment(pair.release());
}

namespace {

std::string table_row(int k, std::string_view target_code, std::string_view chain_code, int len1, int len2, int c,
                      const sequence_search_values &v) {
  const size_t i = static_cast<size_t>(c - 1);
  const std::string t(target_code), ch(chain_code);
  // The precision in the code fields cuts long codes to 10 and 7 characters, so the columns stay
  // in line. The widths must match those of the heading in write_report. Of the two percentages,
  // other_pid is printed first and pid second.
  return sformat("%4d %-10.10s %-7.7s%5d%5d%4d%6.1f%6.1f%9.0f%7.1f%7.1f%7.1f", k, t.c_str(), ch.c_str(), len1, len2,
                 v.nid[i], v.other_pid[i], v.pid[i], v.score[i], v.signi[i], v.signi2[i], v.signi3[i]);
}

}  // namespace

// The report, the table of the listed chains and the data file.
int write_report(search_state &st, std::string_view target_code, const std::vector<int> &perm, int n,
                 const sequence_search_values &v) {
  const sequence_search_args &a = st.args;
  // A null handle means that no data file was asked for; the table then goes to the log alone.
  // Opening comes before any logging, so a file that cannot be opened ends the report before its
  // heading appears.
  FileHandle *fh = nullptr;
  if (!a.data_file.empty()) {
    if (file_exists(a.data_file))
      report_warningf(kRoutine, "Replacing the existing file %s", std::string(a.data_file).c_str());
    if (int status = file_openf(fh, a.data_file, "w"); status != 0) return status;
  }
  logout_str(
      "\\n\\n\\nSearching a list of chains for similarity with a given sequence:\\n\\n   Target sequence       : " +
      trimmed(target_code));
  std::string head = sformat("   Number of test chains : %8d", st.db.nchn);
  head += "\\n   Residue-residue metric: " + std::string(rtrim(ltrim_blanks(a.rr_file)));
  head += sformat("\\n   Gap penalties U, V    : %8.2f%8.2f", a.gap_opening, a.gap_extension);
  head += sformat("\\n   Randomizations        : %8d", a.randomizations);
  head += sformat("\\n   +/- range for sig2&3  : %8d", kNeighbourRange);
  head += sformat("\\n   SIGNIF_CUTOFF         : %8.2f%8.2f", a.signif_cutoff[0], a.signif_cutoff[1]);
  head += sformat("\\n   Top chains are listed : %8d", a.list_length);
  // Relatives are listed in the group file that the search was given (one that
  // the database's filter wrote); without one there is nothing to point to.
  if (!a.group_file.empty())
    head += "\\n   (see the group file " + std::string(rtrim(ltrim_blanks(a.group_file))) +
            " \\n    for more related PDB codes)";
  head += "\\n\\n";
  logout_str(head);
  logout_str(sformat("RELATED_SEQUENCES\\n\\n%4s %s %7s%5s%5s%4s%6s%6s%9s%7s%7s%7s\\n", "#", "CODE_1    ", "CODE_2",
                     "LEN1", "LEN2", "NID", "%ID", "%ID", "SCORE", "SIGNI", "SIGNI2", "SIGNI3") +
             std::string(80, '-'));
  int status = 0;
  std::string code;
  // Only the numbers in v are kept from the search, so each listed chain is read again for its
  // code and length. A failed read leaves the loop instead of returning, so that the data file is
  // still closed below.
  for (int k = 1; k <= n; ++k) {
    const int c = perm[static_cast<size_t>(k - 1)];
    if ((status = st.fetch(c, 1, &code)) != 0) break;
    const std::string row = table_row(k, target_code, code, st.target.n, st.chain.n, c, v);
    logout_str(row);
    if (fh != nullptr) write_line(fh, rtrim(row));
  }
  if (fh != nullptr) file_closef(fh, status);
  if (status == 0) logout_str("\\n\\n");
  return status;
}

// Without a group file there are no relatives to read. The target's key is
// that of its own chain (`own`, 0 when the database has no chain of the
// target's code, then the best-ranked key).
int related_sequences(search_state &st, alignment &aln, const io_data &io, std::string_view target_code,
                      std::span<const float> key, const std::vector<int> &perm, int n, int own) {
  const sequence_search_args &a = st.args;
  int status = 0;
  if (n < 1 || a.group_file.empty()) return 0;
  // The early return for n below 1 comes first, because perm.front() needs a ranked chain.
  const float ref = key[static_cast<size_t>((own > 0 ? own : perm.front()) - 1)];
  // The codes run parallel to the alignment: codes[e - 1] names entry e, and addgrp relies on
  // that. The target comes first as entry 1, which also keeps it from being read a second time as
  // a member of a group.
  std::vector<std::string> codes{std::string(rtrim(target_code))};
  std::string code;
  for (int k = 1; k <= n; ++k) {
    const int c = perm[static_cast<size_t>(k - 1)];
    const float value = key[static_cast<size_t>(c - 1)];
    // With cutoffs 4 and 5 and a reference of 12, a key of 8 passes, as it is above 4 and only 4
    // below the reference; a key of 7 is 5 below and is skipped. The test is written as a negation
    // so that a key that is not a number is skipped too.
    if (!(value > a.signif_cutoff[0] && ref - value < a.signif_cutoff[1])) continue;
    if ((status = st.fetch(c, 1, &code)) != 0) return status;
    if ((status = addgrp(code, codes, aln, io, a.group_file, a.related_file, st.libs)) != 0) return status;
  }
  if (aln.nseq > 1) {
    aln_update_seqs(aln, st.libs);
    aln_chain_segments(aln, 1, aln.nseq);
  }
  return 0;
}

}  // namespace seqsearch

// Ranks by selection, largest key first, and stops after n places, so the entries beyond them are
// in no useful order. Scores 2, 9, 5 with selector 4 and n = 2 give perm 2, 3, 1. perm always
// covers all chains, and n is clamped to between 0 and their number.
int sortlist(int n, int selector, const sortlist_keys &keys, std::vector<int> &perm) {
  const size_t count = keys.score.size();
  perm.resize(count);
  for (size_t i = 0; i < count; ++i) perm[i] = static_cast<int>(i) + 1;
  auto key = [&](int entry) -> float {
    const size_t i = static_cast<size_t>(entry - 1);
    switch (selector) {
      case 1: return keys.signi[i];
      case 2: return keys.signi2[i];
      case 3: return keys.pid[i];
      case 4: return keys.score[i];
      default: return static_cast<float>(keys.length[i]);
    }
  };
  // This has to come before the first use of key, whose default case would otherwise rank an
  // unknown selector by length, the key meant for selector 5.
  if (selector < 1 || selector > 5) {
    wrtmsg(235, "sortlist", {.I = {selector}});
    return 1;
  }
  const size_t places = std::min(count, static_cast<size_t>(std::max(n, 0)));
  for (size_t c = 0; c < places; ++c) {
    // The strict comparison in the loop keeps the entry that stands first in perm when keys are
    // equal.
    size_t best = c;
    for (size_t k = c + 1; k < count; ++k)
      if (key(perm[k]) > key(perm[best])) best = k;
    std::swap(perm[c], perm[best]);
  }
  return 0;
}

// A group line has the form "A1 : A1 B2", a code, a colon and the members. The first line whose
// code matches is used. A code without a line is not a failure: a message is written and codes and
// alignment stay as they were.
int addgrp(std::string_view code, std::vector<std::string> &codes, alignment &aln, const io_data &io,
           std::string_view group_file, std::string_view related_file, libraries &libs) {
  constexpr std::string_view routine = "addgrp";
  constexpr size_t kLineWidth = 16384;
  FileHandle *grp = nullptr;
  if (int status = file_openf(grp, group_file, "r"); status != 0) return status;
  const std::string_view wanted = rtrim(code);
  std::string line, members;
  bool found = false;
  int status = 0;
  for (;;) {
    bool eof = false;
    if ((status = dstr_readlinef(grp, line, eof)) != 0 || eof) break;
    // Longer lines are cut, so members beyond this width are not seen.
    if (line.size() > kLineWidth) line.resize(kLineWidth);
    const size_t colon = line.find(':');
    if (colon == std::string::npos || rtrim(ltrim_blanks(std::string_view(line).substr(0, colon))) != wanted) continue;
    found = true;
    members = line.substr(colon + 1);
    break;
  }
  file_closef(grp, status);
  if (status != 0) return status;
  if (!found) {
    wrtmsg(371, routine);
    return 0;
  }
  wrtmsg(370, routine);
  std::vector<std::string> words;
  if ((status = split_words_quoted(members, words, 80, 150)) != 0) return status;
  // A member read once is not asked for again.
  const size_t before = codes.size();
  for (const std::string &w : words)
    if (std::find(codes.begin(), codes.end(), w) == codes.end()) codes.push_back(w);
  // Nothing new to read, so the sequence file is not opened.
  if (codes.size() == before) return 0;
  const int wanted_count = static_cast<int>(codes.size());
  // Room is made before reading, with ten entries to spare: 12 codes raise a maxseq below 22 to
  // 22.
  if (aln.maxseq < wanted_count + 10) {
    aln.maxseq = wanted_count + 10;
    amaxalignment(aln);
  }
  const int first = aln.nseq + 1;
  FileHandle *pir = nullptr;
  if ((status = file_openf(pir, related_file, "r")) != 0) return status;
  int eof = 0;
  status = rdpir(pir, aln, codes, "@", io, eof, false, libs);
  file_closef(pir, status);
  if (status != 0) return status;
  // Checks that each entry added by this call was really read. If one was not, the alignment and
  // the codes are both cut back to their length before the call, so they stay parallel. With 3
  // entries before, first is 4 and both end at 3 again. The missing code is copied beforehand,
  // since the resize destroys it.
  for (int e = first; e <= aln.nseq; ++e) {
    if (aln.alnseq(e).entry_read) continue;
    const std::string missing = codes[static_cast<size_t>(e - 1)], file(related_file);
    aln.nseq = first - 1;
    codes.resize(static_cast<size_t>(aln.nseq));
    report_errorf(routine, ValueError, "Sequence %s of the group file not found in %s", missing.c_str(), file.c_str());
    return 1;
  }
  return 0;
}

}  // namespace kvl
