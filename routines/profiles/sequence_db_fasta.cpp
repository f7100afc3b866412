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

// One entry's positions, each stored where slot(p) says (p from 0). Blanks
// and the last other character of a line are held back: trailing blanks
// and a final "*" are no positions.
template <class Slot>
struct entry_positions {
  Slot slot;
  const std::array<letter, 256> &letters;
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
    slot(j - 1) = static_cast<uint8_t>(l.type);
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

// Entries of a FASTA file taken in file order, one line piece at a time.
struct entries_in_order {
  entries_in_order(FileHandle *file, const libraries &libs) : fh(file), letters(letters_of(libs)) {}
  FileHandle *fh;
  std::array<letter, 256> letters;
  std::string line, piece = std::string(kFirstPiece, ' '), more = std::string(kPiece, ' ');

  // Reads the next entry, which must carry `code`, into e: 0, the status
  // of a failed read, or kFastaDbIrregular when the entry reader must take
  // the file.
  template <class Slot>
  int next(const std::string &code, entry_positions<Slot> &e) {
    // Codes the entry reader takes as instructions.
    if (code == kReadOneCode || word_in_list(code, "ALL")) return kFastaDbIrregular;
    bool eof = false;
    int st = 0;
    for (;;) {
      if ((st = dstr_readlinef(fh, line, eof)) != 0 || eof) break;
      tabs_to_blanks(line);
      if (line.starts_with('>')) break;
    }
    if (st != 0) return st;
    if (eof || pir_entry_code(line, true, kSeqdbCodeWidth) != code) return kFastaDbIrregular;
    bool after_blank = false;
    for (;;) {
      if ((st = readlinef(fh, piece, false, eof)) != 0 || eof) break;
      tabs_to_blanks(piece);
      const std::string_view first = rtrim(piece);
      // Sequence lines after an empty line go on with the entry.
      if (first.starts_with('>') || first.starts_with("C;") || (after_blank && first.starts_with("R;"))) {
        st = unreadlinef(fh);
        break;
      }
      after_blank = first.empty() && !fh->line_continues;
      // A sequence taken from an atom file.
      if (e.residues == 0 && !first.empty() && first[0] == '*') return kFastaDbIrregular;
      e.take(fh->line_continues ? std::string_view(piece) : first);
      while (fh->line_continues && !e.irregular) {
        bool end = false;
        if ((st = readlinef(fh, more, false, end)) != 0 || end) break;
        tabs_to_blanks(more);
        e.take(fh->line_continues ? std::string_view(more) : rtrim(more));
      }
      if (st != 0) return st;
      e.end_line();
      if (e.irregular) return kFastaDbIrregular;
    }
    if (st != 0) return st;
    return e.j == 0 ? kFastaDbIrregular : 0;
  }
};

// Chain slot k after its entry was read: its length (cleaned on request,
// the residues stored from `first` on) and resolution; the residue codes
// are counted.
template <class Slot>
void chain_read(sequence_db &db, sequence_db_window &w, int k, const entry_positions<Slot> &e, uint8_t *first,
                bool clean, const libraries &libs, unknown_residue_codes &unknown, const std::string &code) {
  const int32_t len = static_cast<int32_t>(e.j);
  db.nseqdb(k) = len;
  w.resol(k) = -1.0f;
  if (clean)
    db.nseqdb(k) =
        static_cast<int32_t>(keep_standard_residues(std::span<uint8_t>(first, static_cast<size_t>(len)), libs));
  count_residue_codes(unknown, e.unknown, e.lower, code);
}

// The window's codes, put back with the file rewound when the entry reader
// must take the file.
struct listed_codes {
  explicit listed_codes(const sequence_db_window &w, int n) : codes(static_cast<size_t>(std::max(n, 0))) {
    for (int i = 1; i <= n; ++i) codes[static_cast<size_t>(i - 1)] = w.codep(i);
  }
  int restore(FileHandle *fh, sequence_db_window &w) const {
    for (size_t i = 0; i < codes.size(); ++i) w.codep(static_cast<int>(i) + 1) = codes[i];
    rewindf(fh);
    return kFastaDbIrregular;
  }
  std::vector<text<40>> codes;
};

}  // namespace

void conversion_progress::chain(int i) {
  if (++counter < step) return;
  counter = 0;
  if (i <= shown) return;
  lognote_str(sformat("%9d of %9d chains converted", i, n));
  shown = i;
}

int read_fasta_db_in_order(FileHandle *fh, sequence_db &db, sequence_db_window &w, bool clean, int minlen, int maxlen,
                           libraries &libs) {
  const int n = db.nchn;
  const listed_codes codes(w, n);
  if (testing::general_reader_only) return codes.restore(fh, w);
  entries_in_order entries(fh, libs);
  int st = 0;
  kept_chains kept(w, minlen, maxlen);
  for (int i = 1; i <= n; ++i) {
    const int k = kept.k;
    const std::string code(w.codep(i).trimmed());
    const int64_t start = w.iseq(k);
    const auto in_window = [&w, start, n](int64_t p) -> uint8_t & {
      const int64_t at = start + p;
      if (at > w.maxres) {
        w.maxres = std::max({int64_t{5000}, int64_t{200} * n, at + 1, 3 * w.maxres / 2});
        alloc_sequence_db_window(w, true);
        memory_status_after_growth("read_sequence_db1");
      }
      return w.seq(at);
    };
    entry_positions<decltype(in_window)> e{in_window, entries.letters};
    if ((st = entries.next(code, e)) == kFastaDbIrregular) return codes.restore(fh, w);
    if (st != 0) break;
    w.codep(i).assign(code);
    chain_read(db, w, k, e, &w.seq(start), clean, libs, kept.unknown, code);
    kept.take(db, w, i, n, "S");
  }
  kept.finish(db, w, clean);
  return st;
}

int convert_fasta_db_in_order(FileHandle *fh, sequence_db &db, sequence_db_window &w, seqdb_output &out, bool clean,
                              int minlen, int maxlen, libraries &libs, conversion_progress &progress,
                              unknown_residue_codes &unknown) {
  const int n = db.nchn;
  const listed_codes codes(w, n);
  if (testing::general_reader_only) return codes.restore(fh, w);
  entries_in_order entries(fh, libs);
  // One chain at a time; grown by half so that it stays near the longest.
  std::vector<uint8_t> residues;
  const auto in_chain = [&residues](int64_t p) -> uint8_t & {
    const size_t at = static_cast<size_t>(p);
    if (at >= residues.size()) {
      residues.reserve(std::max({at + 1, residues.size() + residues.size() / 2, size_t{4096}}));
      residues.resize(residues.capacity());
    }
    return residues[at];
  };
  int st = 0;
  int k = 1;
  for (int i = 1; i <= n; ++i) {
    progress.chain(i);
    const std::string code(w.codep(i).trimmed());
    entry_positions<decltype(in_chain)> e{in_chain, entries.letters};
    if ((st = entries.next(code, e)) == kFastaDbIrregular) return codes.restore(fh, w);
    if (st != 0) break;
    w.codep(k).assign(code);
    chain_read(db, w, k, e, residues.data(), clean, libs, unknown, code);
    if (minlen <= db.nseqdb(k) && db.nseqdb(k) <= maxlen) {
      w.prottyp(k).assign("S");
      w.iseq(k) = k == 1 ? 1 : w.iseq(k - 1) + db.nseqdb(k - 1);
      if ((st = append_seqdb_residues(out, residues.data(), db.nseqdb(k))) != 0) break;
      ++k;
    }
  }
  db.nchn = k - 1;
  return st;
}

}  // namespace kvl
