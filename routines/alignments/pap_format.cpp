/*
 * Converts between an alignment and text laid out in blocks of entry lines. Reading loads all
 * lines, derives the width of the code field from the first usable one, collects the blocks in
 * memory and changes the alignment only once every block has passed its checks. Writing picks a
 * code field wide enough for the longest code, splits the positions into blocks that fit the line,
 * and sends each line through one writer object to the file or the log. Positions and entries
 * count from 1, while the strings and vectors that hold them count from 0.
 */
#include "alignments/pap_format.h"

#include <algorithm>
#include <string>
#include <vector>

#include "alignments/alignment_read.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/line_io.h"
#include "runtime/messages.h"
#include "runtime/optvar.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr size_t kCodeLine = 200;
// Codes read are cut to this length before they are compared with the requested ones.
constexpr size_t kCodeLength = 11;
// Width of a written line, code field included.
constexpr int kLineWidth = 78;

std::string cut(std::string_view s, size_t n) { return std::string(s.substr(0, std::min(s.size(), n))); }

// The lines of the file, tabs read as blanks, without a carriage return
// at the end.
int read_lines(FileHandle *fh, std::vector<std::string> &lines) {
  for (;;) {
    std::string line;
    bool eof = false;
    if (int st = dstr_readlinef(fh, line, eof); st != 0) return st;
    if (eof) return 0;
    // Left in place, the carriage return would count as one more character of the entry's row.
    if (line.ends_with('\r')) line.pop_back();
    std::replace(line.begin(), line.end(), '\t', ' ');
    lines.push_back(std::move(line));
  }
}

bool is_comment(std::string_view line) { return line.starts_with("#") || line.starts_with(";"); }
// Matches the labels that wrpap writes, such as " _helix", so that its feature rows are not taken
// for entries when read back.
bool is_feature_row(std::string_view line) { return line.size() >= 2 && line[0] == ' ' && line[1] == '_'; }

// PAP code field width from the first code line: the column before the
// first non-blank after the code; 0 after message 380 when the line ends
// first. Status 1 (message 381) without a code line.
int lencod_pap(const std::vector<std::string> &lines, std::string_view file, int &width) {
  width = 0;
  for (const std::string &whole : lines) {
    const std::string line = cut(whole, kCodeLine);
    if (is_comment(line) || is_feature_row(line) || field_blank(line)) continue;
    // Skips leading blanks, the code and the blanks after it. For "1abc   GKV" k stops at 4 after
    // the code and at 7 at the G, so the width is 7 and the characters start at index 7.
    size_t k = 0;
    while (k < line.size() && line[k] == ' ') ++k;
    while (k < line.size() && line[k] != ' ') ++k;
    while (k < line.size() && line[k] == ' ') ++k;
    if (k < line.size()) {
      width = static_cast<int>(k);
      return 0;
    }
    // The width stays 0 although the status is 0. In rdpap every line then has an empty code, so
    // no block is found.
    wrtmsg(380, "lencod_pap", {.S = {std::string_view(line)}});
    return 0;
  }
  wrtmsg(381, "lencod_pap", {.S = {cut(file, 600)}});
  return 1;
}

// LUMISEQ code field width: the column of the first line's first ":" plus 1.
int lencod_lumiseq(const std::vector<std::string> &lines, std::string_view file, int &width) {
  width = 0;
  if (lines.empty()) {
    wrtmsg(383, "lencod_lumiseq", {.S = {cut(file, 600)}});
    return 1;
  }
  const std::string line = cut(lines.front(), kCodeLine);
  const size_t colon = line.find(':');
  if (colon == std::string::npos) {
    wrtmsg(382, "lencod_lumiseq", {.S = {cut(file, 600)}});
    width = 1;
  } else {
    // The field includes the colon and one column after it. The writer puts the colon at index 8
    // of a 10-column field, and 8 + 2 gives the 10 back.
    width = static_cast<int>(colon) + 2;
  }
  return 0;
}

// One entry line of a block: its slot and characters.
struct block_line {
  // Number of the alignment entry, counted from 1, that the line is stored in.
  int slot;
  std::string code;
  std::string chars;
};
struct block {
  int first = 0;  // first position
  std::vector<block_line> lines;
};

}  // namespace

int rdpap(FileHandle *fh, alignment &aln, std::span<const std::string> codes, bool lumiseq, const libraries &libs) {
  if (!handle_given(fh, "rdpap")) return 1;
  std::vector<std::string> lines;
  if (int st = read_lines(fh, lines); st != 0) return st;
  const std::string file = file_name(fh);
  int width = 0;
  if (int st = lumiseq ? lencod_lumiseq(lines, file, width) : lencod_pap(lines, file, width); st != 0) return st;

  // Entries up to this number are kept. Code k - 1 of the list belongs to slot k, so the codes of
  // entries already present are not searched.
  const int existing = aln.nseq;
  const int ncodes = static_cast<int>(codes.size());
  bool all_mode = false;
  for (int k = existing + 1; k <= ncodes; ++k)
    if (word_in_list(codes[static_cast<size_t>(k - 1)], "ALL")) all_mode = true;

  // The blocks are taken in full before anything is stored, so that a
  // malformed block leaves the alignment as it was.
  std::vector<block> blocks;
  bool in_block = false;
  // Here end is the last position of the blocks seen so far and last_slot the highest slot taken.
  int end = 0, most_lines = 0, last_slot = existing;
  const size_t w = static_cast<size_t>(width);
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string &line = lines[n];
    const std::string code(rtrim(cut(ltrim_blanks(cut(line, w)), kCodeLength)));
    // Any of these lines closes the current block; the next entry line opens a new one.
    if (is_comment(line) || is_feature_row(line) || code.empty()) {
      in_block = false;
      continue;
    }
    const std::string chars(line.size() > w ? rtrim(std::string_view(line).substr(w)) : std::string_view());
    // The first line of a block fixes its length, even when its entry is not requested. With end
    // at 60 and a first line of 50 characters, the block covers positions 61 to 110.
    if (!in_block) {
      blocks.push_back(block{end + 1, {}});
      end += static_cast<int>(chars.size());
      in_block = true;
    }
    block &b = blocks.back();
    int slot = 0;
    for (int k = existing + 1; k <= ncodes && slot == 0; ++k)
      if (indexw(codes[static_cast<size_t>(k - 1)], code) > 0) slot = k;
    if (slot == 0) {
      if (!all_mode) continue;
      // With "all", an unmatched line gets its slot from its order in the block: with 2 existing
      // entries and one line already taken, it goes to slot 4. The entries must therefore come in
      // the same order in every block.
      slot = existing + static_cast<int>(b.lines.size()) + 1;
    }
    const bool repeated =
        std::any_of(b.lines.begin(), b.lines.end(), [slot](const block_line &l) { return l.slot == slot; });
    // A second line for a slot would overwrite the first and number its residues twice, and a line
    // longer than the block's first would run into the next block. In a block over 61 to 110, a
    // line of 51 characters reaches 111 and is refused. Shorter lines are accepted.
    if (repeated || b.first + static_cast<int>(chars.size()) - 1 > end) {
      wrtmsg(379, "rdpap", {.I = {static_cast<int>(n) + 1}, .S = {cut(file, 600)}});
      return 1;
    }
    b.lines.push_back(block_line{slot, code, chars});
    most_lines = std::max(most_lines, static_cast<int>(b.lines.size()));
    last_slot = std::max(last_slot, slot);
  }

  // Store the entries: their columns are cleared first, so that short lines
  // and blocks without the entry read as gaps.
  const int nseq = std::max({existing + most_lines, ncodes, last_slot});
  if (nseq > aln.maxseq) {
    // Grows by half at least, so that repeated reads do not resize each time: a capacity of 4 that
    // must hold 5 entries becomes 6.
    aln.maxseq = std::max({nseq, (3 * aln.maxseq) / 2, 5});
    amaxalignment(aln);
  }
  if (end > aln.maxaln) ensure_positions(aln, std::max({end, (3 * aln.maxaln) / 2, 10}));
  const char gap = gap_char();
  // Clears the full capacity, not just the part about to be filled, so no characters or residue
  // numbers from earlier use remain in the new slots.
  for (int e = existing + 1; e <= aln.maxseq; ++e) {
    aln.alnseq(e).entry_read = false;
    for (int p = 1; p <= aln.maxaln; ++p) {
      aln.ialn(p, e) = 0;
      aln.caln(p, e).c[0] = gap;
    }
  }
  // Residues counted so far, indexed directly by slot. The counts run on from block to block, so
  // numbering continues across an entry's lines.
  std::vector<int> residues(static_cast<size_t>(nseq) + 1, 0);
  for (const block &b : blocks)
    for (const block_line &l : b.lines) {
      alnsequence &hdr = aln.alnseq(l.slot);
      hdr.code.set(l.code);
      hdr.entry_read = true;
      int &r = residues[static_cast<size_t>(l.slot)];
      for (size_t k = 0; k < l.chars.size(); ++k) {
        const int p = b.first + static_cast<int>(k);
        const char c = l.chars[k];
        aln.caln(p, l.slot).c[0] = c;
        // A gap keeps the 0 set above and uses up no number: "AC-D" at the start of an entry gives
        // 1, 2, 0, 3.
        if (!is_gap_code(libs, c)) aln.ialn(p, l.slot) = ++r;
      }
    }
  aln.nseq = nseq;
  // The length never shrinks, as existing entries may be longer than those just read.
  aln.naln = std::max(aln.naln, end);
  return 0;
}

namespace {

// The digit of a per-position value (factor 9.499 in single precision,
// truncated), or a blank outside lo..9.
char value_digit(float value, int lo) {
  // The factor keeps 1.0 within one digit: 9.499 is cut to 9, and 0.5 gives 4. A value of 0.1
  // gives 0, which prints as "0" when lo is 0 and as a blank when lo is 1.
  const int d = static_cast<int>(9.499f * value);
  return d >= lo && d <= 9 ? static_cast<char>('0' + d) : ' ';
}

struct pap_writer {
  FileHandle *fh;
  bool to_log;
  const alignment &aln;
  // Each row must hold at least npos characters, since the methods index it without a length
  // check.
  const block_columns &cols;
  const libraries &libs;
  // Number of entries written, which can be lower than the alignment's own count.
  int nseq;

  void line(std::string_view text) const { write_line_or_log(fh, to_log ? 1 : 0, text); }
  // Log output has no file state to check, so it reports success.
  int check() const { return to_log ? 0 : check_errorsf(fh); }

  bool conserved(int p, bool restricted, int count) const {
    const auto at = [&](int e) { return cols.rows[static_cast<size_t>(e - 1)][static_cast<size_t>(p - 1)]; };
    // Restricted mode compares two sets of entries pairwise: with a count of 2, entry 1 against 3
    // and 2 against 4. Equal gaps count as a match here, and a count below 1 marks every position.
    if (restricted) {
      if (count < 1) return true;
      if (2 * count > nseq) return false;  // no second set to compare with
      for (int m = 1; m <= count; ++m)
        if (at(m) != at(count + m)) return false;
      return true;
    }
    // Otherwise all entries must agree with the first, which must not be a gap; a single entry is
    // never conserved.
    if (nseq < 2 || is_gap_code(libs, at(1))) return false;
    for (int e = 2; e <= nseq; ++e)
      if (at(e) != at(1)) return false;
    return true;
  }

  // Residue count and gap runs of one entry's row.
  void gap_summary(int e, std::string &lengths, std::vector<std::string> &runs) const {
    const std::string_view row = cols.rows[static_cast<size_t>(e - 1)];
    int residues = 0;
    for (int p = 0; p < cols.npos;) {
      if (!is_gap_code(libs, row[static_cast<size_t>(p)])) {
        ++residues;
        ++p;
        continue;
      }
      int len = 0;
      while (p < cols.npos && is_gap_code(libs, row[static_cast<size_t>(p)])) ++p, ++len;
      // Records how many residues precede the run, and its length. For "AC--D" that is 2 and 2,
      // with 3 as the sequence length; a run at the start of the row has 0 residues before it.
      runs.push_back(" #GAP" + std::to_string(e) + " (i1,len): " + i_str(residues, 5) + i_str(len, 5));
    }
    lengths = " #LENGTH SEQ." + std::to_string(e) + " : " + i_str(residues, 5);
  }
};

}  // namespace

int wrpap(FileHandle *fh, bool to_log, const alignment &aln, const block_columns &columns, bool restricted_conservation,
          int conservation_count, std::string_view features, bool lumiseq, const libraries &libs) {
  optvar feat;
  if (int st = read_optvar("ACCURACY HELIX BETA ACCESSIBILITY STRAIGHTNESS CONSERVATION INDICES GAPS PRED_SS CONF_SS",
                           features, feat, "ALIGNMENT_FEATURES", true, true);
      st != 0)
    return st;
  if (!to_log && !handle_given(fh, "wrpap")) return 1;
  // Limits the loops to entries that have both a header and a row.
  const int nseq = std::min(aln.nseq, static_cast<int>(columns.rows.size()));
  const pap_writer out{fh, to_log, aln, columns, libs, nseq};
  // LUMISEQ output has no feature rows, so every feature, the gap summary included, is off
  // whatever was asked for.
  const auto chosen = [&](std::string_view word) { return !lumiseq && optvar_test(feat, word); };
  const bool predictions = aln.iconf.allocated() && aln.nseq >= 1;

  // A LUMISEQ code read back keeps its field's ":"; it is not written twice.
  const auto code_of = [&](int e) {
    std::string_view code = aln.alnseq(e).code.view();
    if (lumiseq && code.ends_with(':')) code = rtrim(code.substr(0, code.size() - 1));
    return code;
  };
  // The field has at least 10 columns and at least two more than the longest code. A longest code
  // of 12 gives 14 columns and leaves 64 positions per block; short codes leave 68.
  size_t k = 10;
  for (int e = 1; e <= nseq; ++e) k = std::max(k, code_of(e).size() + 2);
  // A code field wider than the line still leaves one position per block.
  const int per_block = std::max(kLineWidth - static_cast<int>(k), 1);

  for (int s = 1; s <= columns.npos; s += per_block) {
    // Last position of the block. For 150 positions at 68 per block, the blocks are 1-68, 69-136
    // and 137-150.
    const int v = std::min(s - 1 + per_block, columns.npos);
    const size_t len = static_cast<size_t>(v - s + 1);
    // The reader needs an empty line to see where a block ends; without it the next block's lines
    // would repeat the same entries and be refused.
    if (s > 1) {
      out.line("");
      if (lumiseq) out.line("");
    }
    // A feature row: the label, then one mark per position.
    const auto feature_row = [&](std::string_view label, auto mark) {
      std::string row(k + len, ' ');
      row.replace(0, std::min(label.size(), row.size()), label.substr(0, std::min(label.size(), row.size())));
      // Marks start at column k, which is at least 10, so they do not overwrite the labels used
      // below, none of which is longer than that.
      for (int p = s; p <= v; ++p) row[k + static_cast<size_t>(p - s)] = mark(p);
      out.line(rtrim(row));
    };
    if (chosen("INDICES")) {
      std::string row(k + len, ' ');
      row.replace(0, 9, " _aln.pos");
      for (int p = s; p <= v; ++p) {
        if (p % 10 != 0) continue;
        const std::string number = i_str(p, 5);
        const size_t last = k + static_cast<size_t>(p - s);  // 0-based column of p
        // Right-aligns the number so that its last digit stands over position p: with k and p both
        // 10 in the first block, it fills columns 15 to 19. As k is at least 10, last - 4 cannot
        // fall below 0.
        for (size_t c = 0; c < 5; ++c) row[last - 4 + c] = number[c];
      }
      out.line(rtrim(row));
    }
    for (int e = 1; e <= nseq; ++e) {
      std::string row(k, ' ');
      const std::string_view code = code_of(e);
      row.replace(0, std::min(code.size(), k), code.substr(0, std::min(code.size(), k)));
      // The code ends at column k - 3 at the latest, so the colon does not overwrite it, and one
      // blank remains before the characters.
      if (lumiseq) row[k - 2] = ':';
      row += columns.rows[static_cast<size_t>(e - 1)].substr(static_cast<size_t>(s - 1), len);
      out.line(row);
      if (out.check() != 0) return 1;
    }
    const auto value = [&](std::span<const float> values, int p) {
      // Value arrays may be shorter than the alignment; missing values read as 0, which prints "0"
      // or a blank depending on the row's lower limit.
      return p <= static_cast<int>(values.size()) ? values[static_cast<size_t>(p - 1)] : 0.0f;
    };
    if (chosen("ACCURACY")) feature_row(" _accurac", [&](int p) { return value_digit(value(columns.accuracy, p), 0); });
    if (chosen("CONSERVATION"))
      feature_row(" _consrvd",
                  [&](int p) { return out.conserved(p, restricted_conservation, conservation_count) ? '*' : ' '; });
    if (chosen("HELIX")) feature_row(" _helix", [&](int p) { return value_digit(value(columns.profile[0], p), 1); });
    if (chosen("BETA")) feature_row(" _beta", [&](int p) { return value_digit(value(columns.profile[1], p), 1); });
    if (chosen("ACCESSIBILITY"))
      feature_row(" _buried", [&](int p) { return value_digit(value(columns.profile[2], p), 0); });
    if (chosen("STRAIGHTNESS"))
      feature_row(" _straigt ", [&](int p) { return value_digit(value(columns.profile[3], p), 0); });
    // Positions covered by the prediction arrays; those beyond print as blanks. Predictions are
    // taken from the first entry.
    const int rows = predictions ? static_cast<int>(aln.iconf.extent(1)) : 0;
    if (chosen("PRED_SS") && predictions)
      feature_row(" _pred_ss ", [&](int p) { return p <= rows ? aln.pred_ss(p, 1).c[0] : ' '; });
    if (chosen("CONF_SS") && predictions)
      feature_row(" _conf_ss ", [&](int p) {
        const int c = p <= rows ? aln.iconf(p, 1) : -1;
        return c >= 0 && c <= 9 ? static_cast<char>('0' + c) : ' ';
      });
  }

  if (chosen("GAPS")) {
    // Any number of entries other than two gives the message, yet the summary still follows for
    // the first one or two.
    if (aln.nseq != 2) wrtmsg(315, "wrpap", {.I = {aln.nseq}});
    // Only entries that exist are summarised.
    const int n = std::min(nseq, 2);
    // The runs are collected first because the length lines of both entries are written ahead of
    // them.
    std::vector<std::string> lengths(2), runs[2];
    for (int e = 1; e <= n; ++e) out.gap_summary(e, lengths[static_cast<size_t>(e - 1)], runs[e - 1]);
    out.line("");
    for (int e = 1; e <= n; ++e) out.line(lengths[static_cast<size_t>(e - 1)]);
    for (int e = 1; e <= n; ++e)
      for (const std::string &r : runs[e - 1]) out.line(r);
  }
  return out.check();
}

}  // namespace kvl
