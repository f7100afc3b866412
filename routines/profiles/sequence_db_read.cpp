#include "profiles/sequence_db_read.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "alignments/alignment_read.h"
#include "alignments/pir_format.h"
#include "alignments/template_structures.h"
#include "objects/guarded_read.h"
#include "objects/memory_report.h"
#include "parameter_libraries/residue_types.h"
#include "profiles/sequence_db_fasta.h"
#include "profiles/sequence_db_file.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/optvar.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr size_t kListLine = 120;
constexpr int kCodeWidth = kSeqdbCodeWidth;

// Stores code n of the list, cut to 40 characters with message 416.
void store_code(sequence_db_window &w, int n, std::string_view code, std::string_view routine) {
  const std::string_view trimmed = rtrim(code);
  if (trimmed.size() > static_cast<size_t>(kCodeWidth)) {
    const std::string_view cut = code.substr(0, kCodeWidth);
    wrtmsg(416, routine, {.I = {static_cast<int>(trimmed.size()), kCodeWidth}, .S = {cut}});
  }
  w.codep(n).assign(code.substr(0, std::min(code.size(), static_cast<size_t>(kCodeWidth))));
}

// Message 223 when code n does not fit the window.
bool code_fits(const sequence_db_window &w, int n, std::string_view routine) {
  if (n <= w.maxchn) return true;
  wrtmsg(223, routine, {.I = {n, w.maxchn}, .S = {"MAXCHN"}});
  return false;
}

// The code of an entry header: after the marker, leading blanks skipped, up
// to the first blank or the byte 0x01 that ends a defline of the joined
// deflines of NCBI's non-redundant databases.
std::string_view header_code(std::string_view line, size_t marker) {
  std::string_view rest = line.substr(marker);
  size_t b = 0;
  while (b < rest.size() && (rest[b] == ' ' || rest[b] == '\t')) ++b;
  rest = rest.substr(b);
  return rest.substr(0, std::min(rest.size(), rest.find_first_of(std::string_view(" \t\x01", 3))));
}

// Reads the entry `code` into the emptied scratch alignment from the current
// file position, once more from the file's start when nothing was found and
// `may_rewind`; the alignment has no positions when it was not found.
int read_sequence_db_entry(FileHandle *fh, alignment &aln, const std::string &code, const io_data &io, bool fasta,
                           bool may_rewind, libraries &libs, pir_bound &bound) {
  const std::string codes[1] = {code};
  pir_options options;
  options.bound = &bound;
  options.keep_comments = false;
  // Codes are held cut to their width; entries without a code are chains
  // too.
  options.code_limit = kCodeWidth;
  options.blank_codes = true;
  options.warn_other_types = false;
  for (int pass = 0; pass < 2; ++pass) {
    alignment_clear(aln);
    bound.dropped = false;
    int eof = 0;
    if (int st = rdpir(fh, aln, codes, "@", io, eof, fasta, libs, options); st != 0) return st;
    if (aln.naln > 0 || bound.dropped || !may_rewind) break;
    if (pass == 0) rewindf(fh);
  }
  return 0;
}

// Printable text of a line from a file that may hold anything.
std::string sanitized(std::string_view s) {
  std::string out;
  for (char c : s) out += g_ascii_isprint(c) ? c : '?';
  return out;
}

// Bytes no text database holds: control characters other than white space.
bool control_byte(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\v' && c != '\f' && c != '\r') || c == 0x7f;
}

// What a look over a text database finds that reading would take without a
// word: reported once each, with a count and the first line.
struct doubtful_lines {
  int64_t count = 0;
  int first = 0;
  std::string shown;
  void add(int line, int64_t n, std::string_view text = {}) {
    if (n <= 0) return;
    if (count == 0) {
      first = line;
      shown = sanitized(text.substr(0, std::min(text.size(), size_t{60})));
    }
    count += n;
  }
};

// The codes of a text database's entries, in file order, as they are held
// (cut to 40 characters); the entries whose code was cut, with the length
// of the whole code.
struct entry_codes {
  std::vector<text<kCodeWidth>> codes;
  std::vector<std::pair<size_t, size_t>> cut;
};

// One line of a text database read piece by piece, so that a line of any
// length costs no more than a piece: an entry line is kept whole, every
// other line is looked at as it goes by.
struct line_look {
  std::string whole;  // an entry line
  size_t length = 0;  // characters of the line
  bool entry = false;
  bool blank = true;   // white space only
  char first = 0;      // the line's first character (0 when empty)
  char last = 0;       // its last character other than a blank
  size_t control = 0;  // column of its first control byte (0: none)
  unsigned char control_value = 0;
  std::string start;  // its first 60 characters
};

constexpr size_t kScanPiece = 4096;

// Reads the next line into `look`; eof set when no line is left. Entry
// lines are those of FASTA (">") or of PIR (">P1;", ">F1;", ">DL;" ...).
// A FASTA entry line may join deflines with the byte 0x01, which is no
// control byte there.
int look_at_line(FileHandle *fh, std::string &piece, bool fasta, line_look &look, bool &eof) {
  look = line_look{};
  size_t got = 0;
  if (int st = readlinef_text(fh, piece, false, eof, got); st != 0 || eof) return st;
  const std::string_view first(piece.data(), got);
  look.entry = fasta ? first.starts_with('>') : !pir_entry_type(first).empty();
  look.start.assign(piece.data(), std::min(got, size_t{60}));
  if (got > 0) look.first = piece[0];
  for (bool more = true; more;) {
    const std::string_view seen(piece.data(), got);
    if (look.entry) look.whole.append(seen);
    for (size_t k = 0; k < seen.size(); ++k) {
      const char c = seen[k];
      if (look.control == 0 && control_byte(static_cast<unsigned char>(c)) &&
          !(fasta && look.entry && c == kDeflineJoin)) {
        look.control = look.length + k + 1;
        look.control_value = static_cast<unsigned char>(c);
      }
      if (!g_ascii_isspace(c)) look.blank = false;
      if (c != ' ') look.last = c;
    }
    look.length += seen.size();
    more = fh->line_continues;
    bool end = false;
    if (more) {
      if (int st = readlinef_text(fh, piece, false, end, got); st != 0) return st;
      if (end) break;
    }
  }
  return 0;
}

// PIR entries that are no protein chains, named with their types and
// lines in one warning.
struct other_entries {
  int64_t count = 0;
  std::string named;
  void add(std::string_view code, std::string_view type, int line) {
    named += sformat("%s%s (%.*s, line %d)", count++ > 0 ? ", " : "", sanitized(code).c_str(),
                     static_cast<int>(type.size()), type.data(), line);
  }
};

// Looks over every line of a text database: counts its entry lines (n) and
// keeps their codes, refuses a file without any chain or with control
// bytes, and warns about text before the first entry, entries without a
// code, codes given again and PIR entries of other types than protein
// chains, which are left out. Rewinds the file. (Gap characters are
// counted as the chains are read.)
int scan_sequence_db_text(FileHandle *fh, bool fasta, int &n, entry_codes &held) {
  constexpr std::string_view routine = "read_sequence_list1";
  const std::string_view marker = fasta ? ">" : ">P1;";
  const char *format = fasta ? "FASTA" : "PIR";
  const std::string file = file_name(fh);
  n = 0;
  held = entry_codes{};
  std::string piece(kScanPiece, ' '), text;
  line_look line;
  int lines = 0, text_line = 0;
  // Where the line stands: before the first entry, at a PIR header line,
  // in a sequence, or between entries.
  enum { before, header, in_sequence, between } at = before;
  doubtful_lines preamble, no_code, again;
  other_entries others;
  std::unordered_set<std::string> codes;
  for (;;) {
    bool eof = false;
    if (int st = look_at_line(fh, piece, fasta, line, eof); st != 0) return st;
    if (eof) break;
    ++lines;
    if (line.control > 0) {
      report_errorf(routine, FileFormatError,
                    "The %s sequence database %s holds a control byte (0x%02x) at line %d, column %d; a text "
                    "database holds printable text only",
                    format, file.c_str(), line.control_value, lines, static_cast<int>(line.control));
      return 1;
    }
    if (text_line == 0 && !line.blank) {
      text_line = lines;
      text = line.start;
    }
    if (line.entry && !fasta && !pir_protein_type(pir_entry_type(line.whole))) {
      others.add(header_code(line.whole, marker.size()), pir_entry_type(line.whole), lines);
      at = between;
      continue;
    }
    if (line.entry) {
      ++n;
      at = fasta ? in_sequence : header;
      const std::string_view whole = header_code(line.whole, marker.size());
      const std::string code(whole.substr(0, kCodeWidth));
      if (rtrim(whole).size() > static_cast<size_t>(kCodeWidth))
        held.cut.emplace_back(held.codes.size(), rtrim(whole).size());
      held.codes.emplace_back(code);
      if (code.empty())
        no_code.add(lines, 1);
      else if (!codes.insert(code).second)
        again.add(lines, 1, code);
      continue;
    }
    if (line.start.starts_with("C;") || line.start.starts_with("R;")) continue;
    switch (at) {
      case before:
        if (!line.blank) preamble.add(lines, 1, line.start);
        break;
      case header: at = in_sequence; break;
      case in_sequence:
        // A PIR sequence ends at its "*", or is taken from the atom file.
        if (!fasta && (line.last == '*' || (line.first == '*'))) at = between;
        break;
      case between: break;
    }
  }
  rewindf(fh);
  if (others.count > 0)
    report_warningf("read_sequence_db",
                    "%lld entries of the PIR sequence database %s are not protein chains (P1 or F1) and are left "
                    "out: %s",
                    static_cast<long long>(others.count), file.c_str(), others.named.c_str());
  if (n == 0 && text_line == 0) {
    report_errorf(routine, FileFormatError, "The %s sequence database %s holds no chain: the file is %s", format,
                  file.c_str(), lines == 0 ? "empty" : "blank");
    return 1;
  }
  // Text without a single entry line is not a database of this format.
  if (n == 0) {
    const std::string shown = sanitized(text);
    report_errorf(routine, FileFormatError,
                  "The %s sequence database %s holds no entry (no line begins with \"%s\"); line %d reads: %s", format,
                  file.c_str(), fasta ? ">" : ">P1;\" or \">F1;", text_line, shown.c_str());
    return 1;
  }
  if (preamble.count > 0)
    report_warningf("read_sequence_db",
                    "%lld lines of text before the first entry of the %s sequence database %s are no part of any "
                    "chain (the first, line %d: %s)",
                    static_cast<long long>(preamble.count), format, file.c_str(), preamble.first,
                    preamble.shown.c_str());
  if (no_code.count > 0)
    report_warningf("read_sequence_db",
                    "%lld entries of the %s sequence database %s have no code (the first at line %d)",
                    static_cast<long long>(no_code.count), format, file.c_str(), no_code.first);
  if (again.count > 0)
    report_warningf("read_sequence_db",
                    "%lld entries of the %s sequence database %s repeat the code of an earlier entry (the first at "
                    "line %d: %s)",
                    static_cast<long long>(again.count), format, file.c_str(), again.first, again.shown.c_str());
  return 0;
}

// Counts the lines of the list file (w null) or stores their first 40
// characters as codes. Rewinds the file.
int read_sequence_list2(FileHandle *fh, sequence_db_window *w, int &n) {
  constexpr std::string_view routine = "read_sequence_list2";
  n = 0;
  std::array<char, kListLine> line{};
  for (;;) {
    bool eof = false;
    if (int st = readlinef(fh, line, true, eof); st != 0) return st;
    if (eof) break;
    ++n;
    if (!w) continue;
    if (!code_fits(*w, n, routine)) return 1;
    store_code(*w, n, std::string_view(line.data(), line.size()), routine);
  }
  rewindf(fh);
  return 0;
}

// Reads the listed chains into the own window, dropping those cut to a
// length outside minlen..maxlen.
int read_sequence_db1(FileHandle *fh, sequence_db &db, sequence_db_window &w, bool fasta, bool clean, int minlen,
                      int maxlen, libraries &libs, const io_data *given_io) {
  std::unique_ptr<alignment> aln = new_alignment();
  std::unique_ptr<io_data> own_io = given_io ? nullptr : new_io_data();
  const io_data &io = given_io ? *given_io : *own_io;
  const int n = db.nchn;
  int st = 0;
  kept_chains kept(w, minlen, maxlen);
  kept.unknown.database = sequence_db_name(fh, fasta);
  pir_bound bound = sequence_db_bound(maxlen, clean, libs);
  for (int i = 1; i <= n; ++i) {
    const int k = kept.k;
    bool empty = false;
    if ((st = read_listed_chain(fh, *aln, io, fasta, libs, db, w, i, k, "read_sequence_db1", bound, empty)) != 0) break;
    const int32_t len = db.nseqdb(k);
    w.codep(i).assign(aln->alnseq(1).code.view());
    if (empty) {
      kept.unknown.add_empty(rtrim(aln->alnseq(1).code.view()));
      continue;
    }
    if (bound.dropped) {
      count_residue_codes(kept.unknown, dropped_chain_letters(bound, libs), rtrim(aln->alnseq(1).code.view()));
      kept.take(db, w, i, n, "S");
      continue;
    }
    const int64_t start = w.iseq(k);
    if (start + len - 1 > w.maxres) {
      w.maxres = std::max({int64_t{5000}, int64_t{200} * n, start + len, 3 * w.maxres / 2});
      alloc_sequence_db_window(w, true);
      memory_status_after_growth("read_sequence_db1");
    }
    std::span<uint8_t> residues(&w.seq(start), static_cast<size_t>(len));
    if ((st = sequence_db_entry_residues(*aln, residues, clean, libs, db.nseqdb(k), &kept.unknown)) != 0) break;
    kept.take(db, w, i, n, sequence_db_entry_prottyp(*aln));
  }
  free_alignment(aln.release());
  if (own_io) free_io_data(own_io.release());
  // After a failure the database holds the chains read so far.
  kept.finish(db, w, clean);
  return st;
}

int read_text_sequence_db(std::string_view chains_list, std::string_view path, bool fasta, sequence_db &db, bool clean,
                          int minlen, int maxlen, libraries &libs, const io_data *io) {
  FileHandle *db_file = nullptr, *list_file = nullptr;
  if (open_sequence_db_text(chains_list, path, db_file, list_file) != 0) return 1;
  int st = 1;
  try {
    st = build_sequence_db_codes(db_file, list_file, fasta, db);
    // Every entry of a FASTA file, in order: streamed into the window.
    if (st == 0 && fasta && !list_file && !db_file->is_stream())
      st = read_fasta_db_in_order(db_file, db, *db.window, clean, minlen, maxlen, libs);
    else if (st == 0)
      st = kFastaDbIrregular;
    if (st == kFastaDbIrregular)
      st = read_sequence_db1(db_file, db, *db.window, fasta, clean, minlen, maxlen, libs, io);
  } catch (...) {
    // An allocation that failed: the files are closed before the guard
    // of the read reports it.
    close_sequence_db_text(db_file, list_file, st);
    throw;
  }
  close_sequence_db_text(db_file, list_file, st);
  return st;
}

int read_binary_sequence_db2(std::string_view path, sequence_db &db) {
  const std::string name(rtrim(path));
  if (open_sequence_db_file(name, db, false) != 0) return 1;
  amaxsequence_db(db);
  if (open_sequence_db_file(name, db, true) != 0) return 1;
  int64_t sum = 0;
  for (int32_t k = 1; k <= db.nchn; ++k) sum += db.nseqdb(k);
  if (sum != db.nres) {
    // The counts in full: they are 64-bit.
    wrtmsg(650, "read_sequence_db2",
           {.S = {name, std::to_string(sum), std::to_string(static_cast<long long>(db.nres))}});
    return 1;
  }
  return 0;
}

// A database refused on reading is left empty, its file closed.
int read_binary_sequence_db(std::string_view path, sequence_db &db) {
  if (read_binary_sequence_db2(path, db) == 0) return 0;
  GError *reported = last_error_copy();
  close_sequence_db(db);
  last_error_replace(reported);
  if (reported) g_error_free(reported);
  return 1;
}

void report_read(std::string_view chains_list, std::string_view path, std::string_view format, const sequence_db &db,
                 bool clean, int minlen, int maxlen) {
  logout_str("\\nSEQ_DATABASE_FILE         : " + std::string(rtrim(path)));
  logout_str("SEQ_DATABASE_FORMAT       : " + std::string(rtrim(format)));
  logout_str("CHAINS_LIST               : " + std::string(rtrim(chains_list)));
  logout_str(sformat("CLEAN_SEQUENCES           : %12s", clean ? "T" : "F"));
  logout_str(sformat("MINMAX_DB_SEQ_LEN         : %12d%12d", minlen, maxlen));
  report_sequence_db_counts(db);
}

}  // namespace

bool chains_list_all(std::string_view chains_list) { return word_in_list(chains_list, "all"); }

int open_sequence_db_text(std::string_view chains_list, std::string_view path, FileHandle *&db_file,
                          FileHandle *&list_file) {
  if (file_openf(db_file, path, "r") != 0) return 1;
  if (!chains_list_all(chains_list) && file_openf(list_file, chains_list, "r") != 0) {
    int ignored = 1;
    file_closef(db_file, ignored);
    return 1;
  }
  return 0;
}

void close_sequence_db_text(FileHandle *&db_file, FileHandle *&list_file, int &status) {
  try {
    if (list_file) file_closef(list_file, status);
  } catch (...) {
    file_closef(db_file, status);
    throw;
  }
  file_closef(db_file, status);
}

int build_sequence_db_codes(FileHandle *db_file, FileHandle *list_file, bool fasta, sequence_db &db) {
  free_sequence_db_window(db.window);
  db.window = new_sequence_db_window().release();
  sequence_db_window &w = *db.window;
  int n = 0;
  // The database file is looked over also when a list names its chains.
  entry_codes codes;
  int st = scan_sequence_db_text(db_file, fasta, n, codes);
  if (st == 0 && list_file) st = read_sequence_list2(list_file, nullptr, n);
  if (st != 0) return st;
  db.nchn = n;
  amaxsequence_db(db);
  w.maxchn = std::max(w.maxchn, n);
  alloc_sequence_db_window(w, false);
  memory_status_after_growth("amaxsequence_db_window");
  if (list_file) {
    st = read_sequence_list2(list_file, &w, n);
  } else {
    for (size_t i = 0; i < codes.codes.size(); ++i) w.codep(static_cast<int>(i) + 1) = codes.codes[i];
    // Codes cut to their width, as read_sequence_list2 reports them.
    for (const auto &[i, length] : codes.cut)
      wrtmsg(416, "read_sequence_list1", {.I = {static_cast<int>(length), kCodeWidth}, .S = {codes.codes[i].view()}});
  }
  if (st != 0) db.nchn = 0;
  return st;
}

int read_listed_chain(FileHandle *fh, alignment &aln, const io_data &io, bool fasta, libraries &libs, sequence_db &db,
                      sequence_db_window &w, int i, int k, std::string_view routine, pir_bound &bound, bool &empty) {
  empty = false;
  const std::string code(w.codep(i).trimmed());
  if (int st = read_sequence_db_entry(fh, aln, code, io, fasta, i > 1, libs, bound); st != 0) return st;
  // A chain dropped while read is surely longer than the bound.
  db.nseqdb(k) = bound.dropped ? static_cast<int32_t>(bound.longest + 1) : aln.naln;
  w.resol(k) = aln.seq(1).resol;
  if (bound.dropped) return 0;
  // Blanks are no residues: an entry of blanks only is empty.
  for (int p = 1; p <= aln.naln; ++p)
    if (aln.caln(p, 1).c[0] != ' ') return 0;
  if (aln.nseq >= 1 && aln.alnseq(1).entry_read) {
    db.nseqdb(k) = 0;
    empty = true;
    return 0;
  }
  const std::string file = file_name(fh);
  // A code may hold bytes that would end or garble the message.
  wrtmsg(367, routine, {.S = {sanitized(code), file}});
  return 1;
}

int sequence_db_entry_residues(const alignment &aln, std::span<uint8_t> out, bool clean, const libraries &libs,
                               int32_t &kept, unknown_residue_codes *unknown) {
  letter_counts here;
  size_t n = 0;
  for (int p = 1; p <= aln.naln; ++p) {
    char c = aln.caln(p, 1).c[0];
    if (c == ' ') continue;
    if (c == '-') {
      ++here.gaps;
      continue;
    }
    if (c == '.') ++here.dots;
    if (g_ascii_islower(c)) {
      c = g_ascii_toupper(c);
      ++here.lower;
    }
    const int t = restyp_from_code(libs, c);
    if (t == 0) ++here.unknown;
    if (t < 0 || t > 255) {
      const std::string code(aln.alnseq(1).code.view());
      report_errorf("read_sequence_db", ValueError, "Residue type %d of chain %s does not fit in one byte", t,
                    code.c_str());
      return 1;
    }
    out[n++] = static_cast<uint8_t>(t);
  }
  kept = static_cast<int32_t>(clean ? keep_standard_residues(out.first(n), libs) : static_cast<int64_t>(n));
  if (unknown) count_residue_codes(*unknown, here, rtrim(aln.alnseq(1).code.view()));
  return 0;
}

pir_bound sequence_db_bound(int maxlen, bool clean, const libraries &libs) {
  pir_bound bound;
  // Lengths beyond the largest chain kept need no bound.
  bound.longest = maxlen < INT32_MAX ? std::max(maxlen, 0) : INT64_MAX;
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    if (c == ' ') continue;
    const int t = restyp_from_code(libs, g_ascii_islower(c) ? g_ascii_toupper(c) : c);
    const int standard = t >= 1 && t <= libs.nrestyp ? libs.stdres(t) : 0;
    bound.counted[static_cast<size_t>(b)] = c != '-' && (!clean || (standard >= 1 && standard <= 20));
  }
  return bound;
}

letter_counts dropped_chain_letters(const pir_bound &bound, const libraries &libs) {
  letter_counts here;
  for (int b = 0; b < 256; ++b) {
    const int64_t n = bound.letters[static_cast<size_t>(b)];
    if (n == 0) continue;
    const char c = static_cast<char>(b);
    if (c == '-') {
      here.gaps += n;
      continue;
    }
    if (c == '.') here.dots += n;
    if (g_ascii_islower(c)) here.lower += n;
    if (restyp_from_code(libs, g_ascii_islower(c) ? g_ascii_toupper(c) : c) == 0) here.unknown += n;
  }
  return here;
}

void count_residue_codes(unknown_residue_codes &unknown, const letter_counts &here, std::string_view code) {
  const auto tally = [&](int64_t n, int64_t &count, std::string &first) {
    if (n == 0) return;
    if (count == 0) first = std::string(code);
    count += n;
  };
  tally(here.unknown, unknown.count, unknown.first_chain);
  tally(here.lower, unknown.lower, unknown.first_lower_chain);
  tally(here.gaps, unknown.gaps, unknown.first_gap_chain);
  tally(here.dots, unknown.dots, unknown.first_dot_chain);
}

std::string sequence_db_name(FileHandle *fh, bool fasta) {
  return sformat("the %s sequence database %s", fasta ? "FASTA" : "PIR", file_name(fh).c_str());
}

void kept_chains::take(sequence_db &db, sequence_db_window &w, int i, int n, const char *prottyp) {
  if (minlen <= db.nseqdb(k) && db.nseqdb(k) <= maxlen) {
    w.codep(k) = w.codep(i);
    w.prottyp(k).assign(prottyp);
    ++k;
    if (i < n) w.iseq(k) = w.iseq(k - 1) + db.nseqdb(k - 1);
  } else if (dropped++ == 0) {
    first_dropped = std::string(w.codep(i).trimmed());
  }
}

void kept_chains::finish(sequence_db &db, sequence_db_window &w, bool clean) const {
  if (dropped > 0)
    report_warningf("read_sequence_db",
                    "%d chains of a length outside %d..%d were left out of the database (the first: %s)", dropped,
                    minlen, maxlen, first_dropped.c_str());
  warn_unknown_residue_codes(unknown, clean, "read_sequence_db");
  db.nchn = w.nchn = k - 1;
  int64_t total = 0;
  for (int c = 1; c <= db.nchn; ++c) total += db.nseqdb(c);
  db.nres = w.nres = total;
}

void warn_unknown_residue_codes(const unknown_residue_codes &unknown, bool clean, std::string_view routine) {
  // "1 gap stands", "2 gaps stand".
  const auto counted = [](int64_t n, const char *noun) {
    return sformat("%lld %s%s", static_cast<long long>(n), noun, n == 1 ? "" : "s");
  };
  const auto verb = [](int64_t n, const char *one, const char *more) { return n == 1 ? one : more; };
  if (unknown.lower > 0)
    report_warningf(routine, "%s %s given in lower case (the first in chain %s); %s",
                    counted(unknown.lower, "residue").c_str(), verb(unknown.lower, "is", "are"),
                    unknown.first_lower_chain.c_str(),
                    verb(unknown.lower, "it is read as the residue of its upper-case letter",
                         "they are read as the residues of their upper-case letters"));
  if (unknown.count > 0)
    report_warningf(routine, "%s %s no residue type (the first in chain %s); %s",
                    counted(unknown.count, "residue").c_str(),
                    verb(unknown.count, "has a one-letter code that names", "have one-letter codes that name"),
                    unknown.first_chain.c_str(),
                    clean ? "cleaning drops them"
                          : (unknown.count == 1 ? "it is stored as an unknown residue (\".\")"
                                                : "they are stored as unknown residues (\".\")"));
  if (unknown.gaps > 0)
    report_warningf(routine,
                    "%s (\"-\") %s in the chains read from %s (the first in chain %s); %s and %s left out of "
                    "%s",
                    counted(unknown.gaps, "gap").c_str(), verb(unknown.gaps, "stands", "stand"),
                    unknown.database.c_str(), unknown.first_gap_chain.c_str(),
                    verb(unknown.gaps, "it is no residue", "they are no residues"), verb(unknown.gaps, "is", "are"),
                    verb(unknown.gaps, "its chain", "their chains"));
  if (unknown.empty > 0)
    report_warningf(routine, "%lld %s of %s %s no residue and %s left out (the first: %s)",
                    static_cast<long long>(unknown.empty), verb(unknown.empty, "entry", "entries"),
                    unknown.database.c_str(), verb(unknown.empty, "has", "have"), verb(unknown.empty, "is", "are"),
                    unknown.first_empty_chain.c_str());
  if (unknown.dots > 0)
    report_warningf(routine, "%s (\".\") %s in the chains read from %s (the first in chain %s); %s",
                    counted(unknown.dots, "dot").c_str(), verb(unknown.dots, "stands", "stand"),
                    unknown.database.c_str(), unknown.first_dot_chain.c_str(),
                    clean ? (unknown.dots == 1 ? "cleaning drops it" : "cleaning drops them")
                          : (unknown.dots == 1 ? "it is read as a block residue" : "they are read as block residues"));
}

const char *sequence_db_entry_prottyp(const alignment &aln) { return seq_has_structure(aln.seq(1)) ? "X" : "S"; }

int64_t keep_standard_residues(std::span<uint8_t> residues, const libraries &libs) {
  int64_t kept = 0;
  for (uint8_t t : residues) {
    const int s = t >= 1 && t <= libs.nrestyp ? libs.stdres(t) : 0;
    if (s >= 1 && s <= 20) residues[static_cast<size_t>(kept++)] = static_cast<uint8_t>(s);
  }
  return kept;
}

int32_t longest_sequence_db_chain(const sequence_db &db) {
  int32_t longest = 0;
  for (int32_t k = 1; k <= db.nchn; ++k) longest = std::max(longest, db.nseqdb(k));
  return longest;
}

void report_sequence_db_counts(const sequence_db &db) {
  logout_str(sformat("Number of sequences       : %12d", db.nchn));
  logout_str(sformat("Number of residues        : %12lld", static_cast<long long>(db.nres)));
  if (db.nchn >= 1) logout_str(sformat("Length of longest sequence: %12d\\n", longest_sequence_db_chain(db)));
}

int read_sequence_db(std::string_view chains_list, std::string_view path, std::string_view format, sequence_db &db,
                     bool clean, int minlen, int maxlen, libraries &libs, const io_data *io) {
  optvar var;
  if (read_optvar("PIR FASTA BINARY", format, var, "SEQ_DATABASE_FORMAT", false, false) != 0) return 1;
  if (close_sequence_db(db) != 0) return 1;
  int st = 0;
  bool refused = false;
  const int32_t maxchn = db.maxchn;
  // A database out of memory on reading is left empty.
  st = guarded_read(
      "read_sequence_db", rtrim(path),
      [&] {
        if (optvar_test(var, "BINARY")) {
          refused = read_binary_sequence_db(path, db) != 0;
          return refused ? 1 : 0;
        }
        return read_text_sequence_db(chains_list, path, optvar_test(var, "FASTA"), db, clean, minlen, maxlen, libs, io);
      },
      [&] {
        refused = true;
        GError *reported = last_error_copy();
        close_sequence_db(db);
        last_error_replace(reported);
        if (reported) g_error_free(reported);
        db.maxchn = maxchn;
        alloc_sequence_db(db);
      });
  if (refused) return 1;
  report_read(chains_list, path, format, db, clean, minlen, maxlen);
  return st;
}

int get_sequence_db_chain(int i, const sequence_db &db, sequence_db_window &w, int window_size, int &status) {
  constexpr std::string_view routine = "get_sequence_db_chain";
  status = 0;
  if (i < 1 || i > db.nchn) {
    report_errorf(routine, IndexError, "Chain %d is not in the database (%d chains)", i - 1, db.nchn);
    status = 1;
    return 0;
  }
  if (db.window) {
    if (db.window != &w) {
      report_error(routine, ValueError, "The window is not the database's own window");
      status = 1;
      return 0;
    }
    return i;
  }
  if (window_size < 1) {
    report_errorf(routine, ValueError, "Window size %d is below 1", window_size);
    status = 1;
    return 0;
  }
  if (w.nchn > 0 && w.ichn1 <= i && i < w.ichn1 + w.nchn) return i - w.ichn1 + 1;
  const int n = std::max(0, std::min(window_size, db.nchn - i + 1));
  w.ichn1 = i;
  w.nchn = n;
  int64_t residues = 0;
  for (int k = i; k < i + n; ++k) residues += db.nseqdb(k);
  w.nres = residues;
  const int32_t maxchn = w.maxchn;
  const int64_t maxres = w.maxres;
  const int read = guarded_read(
      routine, db.hdf_file ? db.hdf_file->record.given_path : std::string(),
      [&] {
        if (w.nchn > w.maxchn || w.nres > w.maxres) amaxsequence_db_window(w, false);
        return read_sequence_db_window(db, w);
      },
      [&] {
        w.maxchn = maxchn;
        w.maxres = maxres;
        alloc_sequence_db_window(w, false);
      });
  if (read != 0) {
    w.nchn = 0;
    status = 1;
  }
  return 1;
}

namespace {

bool position_held(const sequence_db_window &w, int pos, std::string_view routine) {
  if (pos >= 1 && pos <= w.nchn) return true;
  report_errorf(routine, IndexError, "Window position %d is not held (%d chains)", pos - 1, w.nchn);
  return false;
}

}  // namespace

int sequence_db_code(const sequence_db_window &w, int pos, std::string &code) {
  if (!position_held(w, pos, "kvl_sequence_db_code_get")) return 1;
  code.assign(w.codep(pos).trimmed());
  return 0;
}

int sequence_db_prottyp(const sequence_db_window &w, int pos, std::string &prottyp) {
  if (!position_held(w, pos, "kvl_sequence_db_prottyp_get")) return 1;
  prottyp.assign(w.prottyp(pos).view());
  return 0;
}

int sequence_db_restype(const sequence_db_window &w, int pos, int64_t j, int &type) {
  constexpr std::string_view routine = "kvl_sequence_db_restype_get";
  type = 0;
  if (!position_held(w, pos, routine)) return 1;
  // The chain's residues run up to the next chain's start or the window's end.
  const int64_t start = w.iseq(pos) - w.iseq(1) + 1;
  const int64_t end = pos < w.nchn ? w.iseq(pos + 1) - w.iseq(1) : w.nres;
  if (j < 1 || start + j - 1 > end) {
    report_errorf(routine, IndexError, "Residue %lld is not in the chain (%lld residues)",
                  static_cast<long long>(j - 1), static_cast<long long>(end - start + 1));
    return 1;
  }
  type = w.seq(start + j - 1);
  return 0;
}

int sequence_db_restypes(const sequence_db_window &w, int pos, int64_t j, int n, int *types) {
  constexpr std::string_view routine = "kvl_sequence_db_restypes_get";
  if (!position_held(w, pos, routine)) return 1;
  const int64_t start = w.iseq(pos) - w.iseq(1) + 1;
  const int64_t end = pos < w.nchn ? w.iseq(pos + 1) - w.iseq(1) : w.nres;
  if (j < 1 || start + j - 1 + n - 1 > end) {
    report_errorf(routine, IndexError, "Residues %lld .. %lld are not all in the chain (%lld residues)",
                  static_cast<long long>(j - 1), static_cast<long long>(j + n - 2),
                  static_cast<long long>(end - start + 1));
    return 1;
  }
  for (int k = 0; k < n; ++k) types[k] = w.seq(start + j - 1 + k);
  return 0;
}

}  // namespace kvl
