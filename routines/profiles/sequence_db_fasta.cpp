#include "profiles/sequence_db_fasta.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "alignments/alignment_read.h"
#include "alignments/pir_format.h"
#include "objects/memory_report.h"
#include "parameter_libraries/residue_types.h"
#include "profiles/sequence_db_read.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace kvl {

namespace testing {
namespace {
bool general_reader_only = false;
}  // namespace
void fasta_db_general_reader(bool on) { general_reader_only = on; }
}  // namespace testing

namespace {

// The first piece of a line decides whether it belongs to the entry, as in
// the entry reader; the rest of a long line follows in larger pieces.
constexpr size_t kFirstPiece = 4096;
constexpr size_t kPiece = size_t{1} << 20;
constexpr int64_t kMostPositions = INT32_MAX;

void tabs_to_blanks(std::string &s) { std::replace(s.begin(), s.end(), '\t', ' '); }

// What a character of a sequence line gives.
struct letter {
  int type = 0;          // residue type of the letter, upper case for lower
  bool residue = false;  // neither a gap nor a blank
  bool lower = false;
};

std::array<letter, 256> letters_of(const libraries &libs) {
  std::array<letter, 256> table{};
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    letter &l = table[static_cast<size_t>(b)];
    l.residue = !is_gap_code(libs, c) && c != ' ';
    l.lower = g_ascii_islower(c);
    l.type = restyp_from_code(libs, l.lower ? g_ascii_toupper(c) : c);
  }
  return table;
}

// One entry's positions, stored in the window from `start` on. Blanks and
// the last other character of a line are held back: trailing blanks and a
// final "*" are no positions.
struct entry_positions {
  sequence_db_window &w;
  const std::array<letter, 256> &letters;
  int64_t start;
  int chains;  // of the database, for the window's growth
  int64_t j = 0, residues = 0, lower = 0, unknown = 0;
  int64_t blanks = 0;
  char held = 0;
  bool holding = false;
  bool irregular = false;

  void store(char c) {
    const letter &l = letters[static_cast<unsigned char>(c)];
    if (++j > kMostPositions || l.type < 0 || l.type > 255) {
      irregular = true;
      return;
    }
    if (l.residue) ++residues;
    if (l.lower) ++lower;
    if (l.type == 0) ++unknown;
    const int64_t at = start + j - 1;
    if (at > w.maxres) {
      w.maxres = std::max({int64_t{5000}, int64_t{200} * chains, at + 1, 3 * w.maxres / 2});
      alloc_sequence_db_window(w, true);
      memory_status_after_growth("read_sequence_db1");
    }
    w.seq(at) = static_cast<uint8_t>(l.type);
  }
  void take(std::string_view piece) {
    for (const char c : piece) {
      if (irregular) return;
      if (c == ' ') {
        ++blanks;
        continue;
      }
      if (holding) store(held);
      for (; blanks > 0 && !irregular; --blanks) store(' ');
      blanks = 0;
      held = c;
      holding = true;
    }
  }
  void end_line() {
    if (holding && held != '*') store(held);
    holding = false;
    blanks = 0;
  }
};

}  // namespace

int read_fasta_db_in_order(FileHandle *fh, sequence_db &db, sequence_db_window &w, bool clean, int minlen, int maxlen,
                           libraries &libs) {
  const int n = db.nchn;
  std::vector<text<40>> codes(static_cast<size_t>(std::max(n, 0)));
  for (int i = 1; i <= n; ++i) codes[static_cast<size_t>(i - 1)] = w.codep(i);
  const auto irregular = [&] {
    for (int i = 1; i <= n; ++i) w.codep(i) = codes[static_cast<size_t>(i - 1)];
    rewindf(fh);
    return kFastaDbIrregular;
  };
  if (testing::general_reader_only) return irregular();
  const std::array<letter, 256> letters = letters_of(libs);
  std::string line, piece(kFirstPiece, ' '), more(kPiece, ' ');
  int st = 0;
  kept_chains kept(w, minlen, maxlen);
  for (int i = 1; i <= n; ++i) {
    const int k = kept.k;
    const std::string code(w.codep(i).trimmed());
    // Codes the entry reader takes as instructions.
    if (code == kReadOneCode || word_in_list(code, "ALL")) return irregular();
    bool eof = false;
    for (;;) {
      if ((st = dstr_readlinef(fh, line, eof)) != 0 || eof) break;
      tabs_to_blanks(line);
      if (line.starts_with('>')) break;
    }
    if (st != 0) break;
    if (eof || pir_entry_code(line, true) != code) return irregular();
    entry_positions e{w, letters, w.iseq(k), n};
    for (;;) {
      if ((st = readlinef(fh, piece, false, eof)) != 0 || eof) break;
      tabs_to_blanks(piece);
      const std::string_view first = rtrim(piece);
      if (first.empty() || first.starts_with('>') || first.starts_with("C;")) {
        st = unreadlinef(fh);
        break;
      }
      // A sequence taken from an atom file.
      if (e.residues == 0 && first[0] == '*') return irregular();
      e.take(fh->line_continues ? std::string_view(piece) : first);
      while (fh->line_continues && !e.irregular) {
        bool end = false;
        if ((st = readlinef(fh, more, false, end)) != 0 || end) break;
        tabs_to_blanks(more);
        e.take(fh->line_continues ? std::string_view(more) : rtrim(more));
      }
      if (st != 0) break;
      e.end_line();
      if (e.irregular) return irregular();
    }
    if (st != 0) break;
    if (e.j == 0) return irregular();
    const int32_t len = static_cast<int32_t>(e.j);
    db.nseqdb(k) = len;
    w.resol(k) = -1.0f;
    w.codep(i).assign(code);
    if (clean)
      db.nseqdb(k) = static_cast<int32_t>(
          keep_standard_residues(std::span<uint8_t>(&w.seq(e.start), static_cast<size_t>(len)), libs));
    count_residue_codes(kept.unknown, e.unknown, e.lower, code);
    kept.take(db, w, i, n, "S");
  }
  kept.finish(db, w, clean);
  return st;
}

}  // namespace kvl
