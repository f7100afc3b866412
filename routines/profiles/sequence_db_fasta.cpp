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

// Blanks and tabs inside a sequence line are no positions.
bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view rtrim_blanks(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && blank(s[n - 1])) --n;
  return s.substr(0, n);
}

// What a character of a sequence line gives: its residue type (that of the
// upper-case letter for a lower-case one), stored as a position, or no
// position (a blank; a gap, counted), or a type the window cannot store
// (the entry reader must take the file).
enum : uint8_t { kStored, kBlank, kGap, kIrregular };
struct letter {
  uint8_t type = 0;
  uint8_t kind = kStored;
};

// What the letters stored of one kind are.
struct letter_kinds {
  std::array<letter, 256> letters{};
  std::array<bool, 256> residue{};   // neither a gap code nor a blank
  std::array<bool, 256> lower{};     // read as its upper-case letter
  std::array<bool, 256> unknown{};   // names no residue type
  std::array<bool, 256> gap{};       // "-"
  std::array<bool, 256> dot{};       // "."
  std::array<bool, 256> standard{};  // kept by cleaning
};

letter_kinds letters_of(const libraries &libs) {
  letter_kinds k;
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const size_t at = static_cast<size_t>(b);
    const bool lower = g_ascii_islower(c);
    const int type = restyp_from_code(libs, lower ? g_ascii_toupper(c) : c);
    letter &l = k.letters[at];
    if (blank(c)) {
      l.kind = kBlank;
      continue;
    }
    if (c == '-') {
      l.kind = kGap;
      k.gap[at] = true;
      continue;
    }
    if (type < 0 || type > 255) {
      l.kind = kIrregular;
      continue;
    }
    l.type = static_cast<uint8_t>(type);
    k.residue[at] = !is_gap_code(libs, c);
    k.lower[at] = lower;
    k.unknown[at] = type == 0;
    k.dot[at] = c == '.';
    k.standard[at] = type >= 1 && type <= libs.nrestyp && libs.stdres(type) >= 1 && libs.stdres(type) <= 20;
  }
  return k;
}

// One entry's positions, stored where room(p, n) says (positions p .. p+n-1,
// from 0). The last character of a line piece is held back: a final "*" is
// no position. A chain that is surely longer than `longest` (its positions,
// or with `clean` its standard residues) is dropped: its positions are
// counted from then on, no longer stored.
template <class Room>
struct entry_positions {
  Room room;
  const letter_kinds &kinds;
  int64_t longest;
  bool clean;
  int64_t j = 0;
  std::array<int64_t, 256> seen{};  // letters stored or counted, by byte
  char held = 0;
  bool holding = false;
  bool irregular = false;
  bool dropped = false;
  bool some_residue = false;

  int64_t count(const std::array<bool, 256> &kind) const {
    int64_t n = 0;
    for (size_t b = 0; b < 256; ++b)
      if (kind[b]) n += seen[b];
    return n;
  }
  // Whether a residue stood before the current line.
  bool residue_seen() {
    if (!some_residue) some_residue = count(kinds.residue) > 0;
    return some_residue;
  }
  void store(std::string_view piece) {
    if (piece.empty() || irregular) return;
    if (dropped) {
      for (const char c : piece) {
        const unsigned char b = static_cast<unsigned char>(c);
        const uint8_t kind = kinds.letters[b].kind;
        if (kind == kBlank) continue;
        if (kind == kIrregular) {
          irregular = true;
          return;
        }
        ++seen[b];
        if (kind != kGap) ++j;
      }
      return;
    }
    uint8_t *const first = &room(j, static_cast<int64_t>(piece.size()));
    uint8_t *out = first;
    for (const char c : piece) {
      const unsigned char b = static_cast<unsigned char>(c);
      const letter l = kinds.letters[b];
      if (l.kind != kStored) {
        if (l.kind == kBlank) continue;
        if (l.kind == kGap) {
          ++seen[b];
          continue;
        }
        irregular = true;
        return;
      }
      ++seen[b];
      *out++ = l.type;
    }
    j += out - first;
    if (j > longest && (!clean || count(kinds.standard) > longest)) dropped = true;
    if (j > kMostPositions && !dropped) irregular = true;
  }
  void take(std::string_view piece) {
    const std::string_view kept = rtrim_blanks(piece);
    if (kept.empty()) return;
    if (holding) store(std::string_view(&held, 1));
    store(kept.substr(0, kept.size() - 1));
    held = kept.back();
    holding = true;
  }
  void end_line() {
    if (holding && held != '*') store(std::string_view(&held, 1));
    holding = false;
  }
};

// Entries of a FASTA file taken in file order, one line piece at a time.
struct entries_in_order {
  entries_in_order(FileHandle *file, const libraries &libs) : fh(file), kinds(letters_of(libs)) {}
  FileHandle *fh;
  letter_kinds kinds;
  std::string line, piece = std::string(kFirstPiece, ' '), more = std::string(kPiece, ' ');

  // The next piece of a line, into `to`; eof set at the file's end.
  int read_piece(std::string &to, std::string_view &got, bool &eof) {
    size_t length = 0;
    const int st = readlinef_text(fh, to, false, eof, length);
    got = std::string_view(to.data(), std::min(length, to.size()));
    return st;
  }

  // Reads the next entry, which must carry `code`, into e: 0, the status
  // of a failed read, or kFastaDbIrregular when the entry reader must take
  // the file.
  template <class Room>
  int next(const std::string &code, entry_positions<Room> &e) {
    // Codes the entry reader takes as instructions.
    if (code == kReadOneCode || word_in_list(code, "ALL")) return kFastaDbIrregular;
    bool eof = false;
    int st = 0;
    // Up to the entry line, kept whole; other lines go by piece by piece.
    for (bool entry = false; !entry;) {
      std::string_view got;
      if ((st = read_piece(piece, got, eof)) != 0 || eof) break;
      entry = got.starts_with('>');
      if (entry) line.assign(got);
      while (fh->line_continues) {
        bool end = false;
        if ((st = read_piece(more, got, end)) != 0 || end) break;
        if (entry) line.append(got);
      }
      if (st != 0) break;
    }
    if (st != 0) return st;
    if (eof || pir_entry_code(line, true, kSeqdbCodeWidth) != code) return kFastaDbIrregular;
    bool after_blank = false;
    for (;;) {
      std::string_view got;
      if ((st = read_piece(piece, got, eof)) != 0 || eof) break;
      const std::string_view first = rtrim_blanks(got);
      // Sequence lines after an empty line go on with the entry.
      if (first.starts_with('>') || first.starts_with("C;") || (after_blank && first.starts_with("R;"))) {
        st = unreadlinef(fh);
        break;
      }
      after_blank = first.empty() && !fh->line_continues;
      // A sequence taken from an atom file.
      if (!first.empty() && first[0] == '*' && !e.residue_seen()) return kFastaDbIrregular;
      e.take(got);
      while (fh->line_continues && !e.irregular) {
        bool end = false;
        if ((st = read_piece(more, got, end)) != 0 || end) break;
        e.take(got);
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
// the residues stored from `first` on; beyond `longest` for a chain
// dropped while read) and resolution; the letters are counted.
template <class Room>
void chain_read(sequence_db &db, sequence_db_window &w, int k, const entry_positions<Room> &e, uint8_t *first,
                const libraries &libs, unknown_residue_codes &unknown, const std::string &code) {
  w.resol(k) = -1.0f;
  if (e.dropped) {
    db.nseqdb(k) = static_cast<int32_t>(e.longest + 1);
  } else {
    const int32_t len = static_cast<int32_t>(e.j);
    db.nseqdb(k) =
        e.clean
            ? static_cast<int32_t>(keep_standard_residues(std::span<uint8_t>(first, static_cast<size_t>(len)), libs))
            : len;
  }
  count_residue_codes(
      unknown, {e.count(e.kinds.unknown), e.count(e.kinds.lower), e.count(e.kinds.gap), e.count(e.kinds.dot)}, code);
}

// Chains longer than this may be dropped while read (none when every
// length is kept).
int64_t longest_kept(int maxlen) { return maxlen < kMostPositions ? maxlen : INT64_MAX; }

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
  kept.unknown.database = sequence_db_name(fh, true);
  for (int i = 1; i <= n; ++i) {
    const int k = kept.k;
    const std::string code(w.codep(i).trimmed());
    const int64_t start = w.iseq(k);
    const auto in_window = [&w, start, n](int64_t p, int64_t count) -> uint8_t & {
      const int64_t last = start + p + count - 1;
      if (last > w.maxres) {
        w.maxres = std::max({int64_t{5000}, int64_t{200} * n, last + 1, 3 * w.maxres / 2});
        alloc_sequence_db_window(w, true);
        memory_status_after_growth("read_sequence_db1");
      }
      return w.seq(start + p);
    };
    entry_positions<decltype(in_window)> e{in_window, entries.kinds, longest_kept(maxlen), clean};
    if ((st = entries.next(code, e)) == kFastaDbIrregular) return codes.restore(fh, w);
    if (st != 0) break;
    w.codep(i).assign(code);
    chain_read(db, w, k, e, &w.seq(start), libs, kept.unknown, code);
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
  const auto in_chain = [&residues](int64_t p, int64_t count) -> uint8_t & {
    const size_t end = static_cast<size_t>(p + count);
    if (end > residues.size()) {
      residues.reserve(std::max({end, residues.size() + residues.size() / 2, size_t{4096}}));
      residues.resize(residues.capacity());
    }
    return residues[static_cast<size_t>(p)];
  };
  int st = 0;
  int k = 1;
  for (int i = 1; i <= n; ++i) {
    progress.chain(i);
    const std::string code(w.codep(i).trimmed());
    entry_positions<decltype(in_chain)> e{in_chain, entries.kinds, longest_kept(maxlen), clean};
    if ((st = entries.next(code, e)) == kFastaDbIrregular) return codes.restore(fh, w);
    if (st != 0) break;
    w.codep(k).assign(code);
    chain_read(db, w, k, e, residues.data(), libs, unknown, code);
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
