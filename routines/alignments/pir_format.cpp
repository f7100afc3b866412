#include "alignments/pir_format.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "alignments/alignment_read.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr size_t kSequenceLine = 4096;
constexpr size_t kPositionsPerLine = 75;

void detab_all(std::string &s) { std::replace(s.begin(), s.end(), '\t', ' '); }

std::string_view ltrim(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
  return s.substr(b);
}

std::string_view trim(std::string_view s) { return rtrim(ltrim(s)); }

// A text cut to n characters.
std::string_view cut(std::string_view s, size_t n) { return s.substr(0, std::min(s.size(), n)); }

// The longest decimal number at the start of the text (after leading white
// space); -1.0 when there is none.
float leading_real(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && g_ascii_isspace(s[b])) ++b;
  size_t k = b;
  if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
  size_t digits = 0;
  while (k < s.size() && g_ascii_isdigit(s[k])) ++k, ++digits;
  if (k < s.size() && s[k] == '.') {
    ++k;
    while (k < s.size() && g_ascii_isdigit(s[k])) ++k, ++digits;
  }
  if (digits == 0) return -1.0f;
  if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
    size_t m = k + 1;
    if (m < s.size() && (s[m] == '+' || s[m] == '-')) ++m;
    if (m < s.size() && g_ascii_isdigit(s[m])) {
      while (m < s.size() && g_ascii_isdigit(s[m])) ++m;
      k = m;
    }
  }
  double value = -1.0;
  if (!parse_decimal(s.substr(b, k - b), value, false)) return -1.0f;
  return static_cast<float>(value);
}

// A residue number field: leading blanks removed, first 5 characters.
void store_resnum(text<5> &to, std::string_view field) { to.assign(ltrim(field)); }
// A chain field: the whole chain name, blanks on both sides removed.
void store_chain(chain_text &to, std::string_view field) { to.assign(rtrim(ltrim(field))); }
// A chain name too long to be held, or blank for a blank chain.
bool chain_field_fits(std::string_view field) { return rtrim(ltrim(field)).size() <= kChainWidth; }
// The chain as written in a header: its name, one blank for a blank chain.
std::string chain_field(const chain_text &chain) {
  const std::string_view name = chain.trimmed();
  return name.empty() ? std::string(" ") : std::string(name);
}

// The state of one rdpir call.
struct pir_reader {
  FileHandle *fh;
  alignment &aln;
  std::span<const std::string> codes;
  std::string_view prottypes;
  const io_data &io;
  bool fasta;
  libraries &libs;
  pir_options options;
  int existing = 0;  // entries before this read
  int count = 0;     // entries read so far (from `existing`)
  bool all_mode = false;
  bool read_one = false;
  bool file_ended = false;
  bool complete = false;
  int status = 0;

  // Entries taken by this read, by code: line of the entry line, slot.
  struct taken_entry {
    int line;
    int slot;
  };
  std::unordered_map<std::string, taken_entry> taken{};

  int requested() const { return static_cast<int>(codes.size()); }
  int read_line();
  int read_sequence(int slot);
  std::string entry_code(std::string_view line) const;
  int slot_of(std::string_view line, std::string &code) const;
  int refuse_shared_code(const std::string &code, int line) const;
  int refuse_bad_entry_line(std::string_view line, int number, const char *what) const;
  void warn_blank_code(const std::string &code, int number) const;
  int check_rest();
  void take_comment(std::string_view line);
};

// The code of an entry line.
std::string pir_reader::entry_code(std::string_view line) const {
  return pir_entry_code(line, fasta, options.code_limit);
}

// An entry at `line` coded `code` cannot join the alignment when an entry
// taken before or an entry present has that code: which of them a later
// step would take by the code is then a matter of order.
int pir_reader::refuse_shared_code(const std::string &code, int line) const {
  // Entries without a code are not found by one.
  if (code.empty()) return 0;
  const std::string file = file_name(fh);
  if (const auto t = taken.find(code); t != taken.end()) {
    report_errorf("read_alignment_line", FileFormatError,
                  "Two entries of %s have the code %s: the entries at lines %d and %d (alignment entry %d); give "
                  "each entry its own code",
                  file.c_str(), code.c_str(), t->second.line, line, t->second.slot);
    return 1;
  }
  for (int e = 1; e <= existing; ++e)
    if (const char *have = aln.alnseq(e).code.c_str(); have && std::strncmp(have, code.c_str(), code.size() + 1) == 0) {
      report_errorf("read_alignment_line", ValueError,
                    "The entry at line %d of %s has the code %s of alignment entry %d, already present; give each "
                    "entry its own code",
                    line, file.c_str(), code.c_str(), e);
      return 1;
    }
  return 0;
}

// A PIR entry line or header line holding a NUL byte names no entry that a
// later step could find; an entry line holding a control byte would give
// its code one that no file written shows (the byte 0x01 that joins the
// deflines of a FASTA header excepted), as a sequence database refuses it.
int pir_reader::refuse_bad_entry_line(std::string_view line, int number, const char *what) const {
  const std::string file = file_name(fh);
  if (!fasta && line.find('\0') != std::string_view::npos) {
    report_errorf("read_alignment_line", FileFormatError, "The %s at line %d of %s holds a NUL byte", what, number,
                  file.c_str());
    return 1;
  }
  if (std::string_view(what) != "entry line") return 0;
  for (size_t k = 0; k < line.size(); ++k) {
    const auto c = static_cast<unsigned char>(line[k]);
    const bool control = (c < 0x20 && c != '\t' && c != '\v' && c != '\f' && c != '\r') || c == 0x7f;
    if (!control || (fasta && c == 0x01)) continue;
    report_errorf("read_alignment_line", FileFormatError,
                  "The entry line at line %d of %s holds a control byte (0x%02x) at column %d; an entry line holds "
                  "printable text",
                  number, file.c_str(), c, static_cast<int>(k) + 1);
    return 1;
  }
  return 0;
}

// A PIR entry taken without a code (unless the caller takes such entries)
// is read, with a warning: no later step can find it by its code. The
// writers give such entries (a sequence appended without one), so they are
// not refused.
void pir_reader::warn_blank_code(const std::string &code, int number) const {
  if (fasta || options.blank_codes || !code.empty()) return;
  const std::string file = file_name(fh);
  report_warningf("read_alignment_line",
                  "The entry line at line %d of %s gives no code after \">P1;\"; the entry can be found only "
                  "by its place",
                  number, file.c_str());
}

// After a read that stopped at its last requested entry: the entry lines
// after it must not repeat a code taken. The file position is restored.
int pir_reader::check_rest() {
  if (fh->is_stream() || taken.empty()) return 0;
  const std::fpos_t fpos = fh->fpos;
  const int line_number = fh->line_number, prev_line_number = fh->prev_line_number;
  const bool continues = fh->line_continues, truncated = fh->truncated, prev_continues = fh->prev_line_continues;
  int error = 0;
  std::unique_ptr<SavedPosition> pos = getposf(fh, error);
  if (error != 0) return 1;
  int st = 0;
  std::string line;
  for (bool eof = false; st == 0;) {
    if ((st = dstr_readlinef(fh, line, eof)) != 0 || eof) break;
    if (fasta ? !line.starts_with('>') : !pir_protein_type(pir_entry_type(line))) continue;
    detab_all(line);
    const std::string code = entry_code(line);
    if (taken.contains(code)) st = refuse_shared_code(code, line_numberf(fh));
  }
  setposf(fh, pos);
  fh->fpos = fpos;
  fh->line_number = line_number;
  fh->line_continues = continues;
  fh->truncated = truncated;
  fh->prev_line_number = prev_line_number;
  fh->prev_line_continues = prev_continues;
  return st;
}

// The code of an entry line and its slot among the requested codes
// existing+1.. (0 when not requested).
int pir_reader::slot_of(std::string_view line, std::string &code) const {
  code = entry_code(line);
  for (int k = existing + 1; k <= requested(); ++k)
    if (rtrim(codes[static_cast<size_t>(k - 1)]) == code) return k;
  return 0;
}

void pir_reader::take_comment(std::string_view line) {
  if (!options.keep_comments) return;
  ++aln.ncomment;
  if (aln.ncomment > aln.maxcomment) {
    aln.maxcomment = std::max({aln.ncomment, 20, 2 * aln.maxcomment});
    amaxalignment(aln);
  }
  aln.comment(aln.ncomment).assign(cut(line, 80));
}

// One line of the file: a comment, an entry line with its whole entry, or
// an ignored line.
int pir_reader::read_line() {
  std::string line;
  bool eof = false;
  if (int st = dstr_readlinef(fh, line, eof); st != 0) return st;
  if (eof) {
    file_ended = true;
    return 0;
  }
  detab_all(line);
  if (line.starts_with("C;") || line.starts_with("R;")) {
    take_comment(line);
    return 0;
  }
  const std::string_view type = fasta ? std::string_view() : pir_entry_type(line);
  if (fasta ? !line.starts_with('>') : type.empty()) return 0;

  const int entry_line = line_numberf(fh);
  if (int st = refuse_bad_entry_line(line, entry_line, "entry line"); st != 0) return st;
  std::string code;
  int slot = slot_of(line, code);
  if (!fasta && !pir_protein_type(type)) {
    // Not a protein chain: its lines are passed over as they come.
    if ((slot != 0 || all_mode || read_one) && options.warn_other_types) {
      const std::string file = file_name(fh), kind(type);
      report_warningf("read_alignment_line",
                      "The entry %s at line %d of %s is of type %s, not a protein chain (P1 or F1): it is not read",
                      code.c_str(), entry_line, file.c_str(), kind.c_str());
    }
    return 0;
  }
  if (options.codes_seen) options.codes_seen->push_back(code);
  if (slot == 0) {
    if (!all_mode && !read_one) return 0;
    slot = count + 1;
  }
  warn_blank_code(code, entry_line);
  if (int st = refuse_shared_code(code, entry_line); st != 0) return st;
  if (slot > aln.maxseq) {
    // Twice the entries at least, and no more: every position the longest
    // entry adds later is stored for each entry slot.
    aln.maxseq = static_cast<int>(std::max<int64_t>(slot, std::min<int64_t>(2 * int64_t{aln.maxseq}, INT32_MAX)));
    amaxalignment(aln);
  }
  alnsequence &hdr = aln.alnseq(slot);
  sequence &seq = aln.seq(slot);
  if (hdr.entry_read) {
    wrtmsg(230, "read_alignment_line", {.S = {cut(code, 40)}});
    return 0;
  }

  if (fasta) {
    hdr.atom_file.set("");
    seq.prottyp.set("sequence");
    seq.name.set("");
    seq.source.set("");
    for (int end = 0; end < 2; ++end) {
      seq.rng_resnum[end].assign("");
      seq.rng_chain[end].assign("");
    }
    seq.resol = -1.0f;
    seq.rfactor = -1.0f;
  } else {
    std::string header;
    if (int st = dstr_readlinef(fh, header, eof); st != 0) return st;
    if (eof) {
      file_ended = true;
      wrtmsg(261, "read_alignment_line", {.S = {cut(file_name(fh), 600)}});
      return 1;
    }
    detab_all(header);
    const int header_line = line_numberf(fh);
    if (int st = refuse_bad_entry_line(header, header_line, "header line"); st != 0) return st;
    const std::string where = sformat("line %d of %s", header_line, file_name(fh).c_str());
    if (int st = parse_pir_comment_line(seq, hdr, header, code, where); st != 0) return st;
    const std::string_view type = rtrim(cut(ltrim(seq.prottyp.view()), 80));
    if (prottypes.find('@') == std::string_view::npos && indexw(prottypes, type) == 0) return 0;
    std::string lower(seq.prottyp.view());
    lowcase(lower);
    if (lower.find("structure") != std::string::npos && hdr.atom_file.view().empty()) {
      wrtmsg(372, "read_alignment_line", {.S = {cut(code, 40), cut(header, 80)}});
      return 1;
    }
  }

  const char gap = gap_char();
  for (int p = 1; p <= aln.maxaln; ++p) {
    aln.ialn(p, slot) = 0;
    aln.caln(p, slot).c[0] = gap;
  }
  hdr.code.set(code);
  if (!code.empty()) taken.emplace(code, taken_entry{entry_line, slot});
  ++count;
  if (int st = read_sequence(slot); st != 0) return st;
  if (file_ended) return 0;
  if (read_one || (!all_mode && count == requested())) complete = true;
  return 0;
}

// The sequence lines of one entry, each taken a piece at a time, so that a
// line of any length costs no more than its positions stored.
int pir_reader::read_sequence(int slot) {
  int j = 0, r = 0;  // positions and residues stored
  pir_bound *const bound = options.bound;
  if (bound) {
    bound->dropped = false;
    bound->letters.fill(0);
    bound->length = 0;
  }
  bool full = false;  // the alignment holds no more positions
  const auto take = [&](char c) {
    if (bound) {
      const unsigned char b = static_cast<unsigned char>(c);
      if (c != ' ') ++bound->letters[b];
      if (bound->counted[b] && ++bound->length > bound->longest) bound->dropped = true;
      if (bound->dropped) return;
    }
    if (j == INT32_MAX) {
      full = true;
      return;
    }
    ++j;
    if (j > aln.maxaln)
      ensure_positions(
          aln, static_cast<int>(std::min<int64_t>(std::max<int64_t>({j, 2 * int64_t{aln.maxaln}, 50}), INT32_MAX)));
    aln.caln(j, slot).c[0] = c;
    if (!is_gap_code(libs, c) && c != ' ') aln.ialn(j, slot) = ++r;
  };
  std::string piece(kSequenceLine, ' ');
  size_t got = 0;
  bool eof = false;
  bool after_blank = false;
  for (;;) {
    // The first piece decides whether the line belongs to this entry (and
    // is stepped back over when not); the rest follows.
    if (int st = readlinef_text(fh, piece, false, eof, got); st != 0) return st;
    if (eof) break;
    std::replace(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got), '\t', ' ');
    const std::string_view head = rtrim(std::string_view(piece.data(), got));
    // A FASTA entry ends at the next entry line or comment; sequence lines
    // after an empty line go on with it.
    if (fasta) {
      if (head.starts_with(">") || head.starts_with("C;") || (after_blank && head.starts_with("R;"))) {
        if (int st = unreadlinef(fh); st != 0) return st;
        break;
      }
      after_blank = head.empty() && !fh->line_continues;
    }
    // An entry line here means that the entry before it lacks its "*":
    // the next entry's header is no part of this sequence.
    if (!fasta && !pir_entry_type(head).empty()) {
      const std::string code(aln.alnseq(slot).code.view()), file = file_name(fh);
      report_errorf("read_sequence", FileFormatError,
                    "The sequence of entry %s in %s does not end in \"*\": line %d already starts the next entry, "
                    "%.*s",
                    code.c_str(), file.c_str(), line_numberf(fh), static_cast<int>(std::min<size_t>(head.size(), 80)),
                    head.data());
      return 1;
    }
    if (r == 0 && !head.empty() && head[0] == '*') {
      // "*" first takes the sequence from the entry's atom file; the rest
      // of the line is passed over.
      for (bool end = false; fh->line_continues && !end;)
        if (int st = readlinef_text(fh, piece, false, end, got); st != 0) return st;
      if (trim(aln.alnseq(slot).atom_file.view()).empty()) {
        const std::string code(aln.alnseq(slot).code.view()), file = file_name(fh);
        report_errorf("read_sequence", FileFormatError,
                      "The sequence of entry %s at line %d of %s begins with \"*\", which takes it from the entry's "
                      "atom file, but the entry names no atom file%s",
                      code.c_str(), line_numberf(fh), file.c_str(), fasta ? " (FASTA entries have none)" : "");
        return 1;
      }
      if (int st = get_seq_from_pdb(aln, slot, libs, io); st != 0) return st;
      aln.alnseq(slot).entry_read = true;
      return 0;
    }
    // Every character up to the line's last one other than a blank is a
    // position, except a last "*", which ends a PIR entry: the last such
    // character and the blanks after it wait for the rest of the line. A
    // PIR "*" followed by more on its line ends nothing and names no
    // residue: the entry is refused.
    char held = 0;
    int64_t blanks = 0, column = 0, held_column = 0, inner_star = 0;
    const auto feed = [&](std::string_view text) {
      for (const char c : text) {
        ++column;
        if (c == ' ') {
          ++blanks;
          continue;
        }
        if (held == '*' && !fasta && inner_star == 0) inner_star = held_column;
        if (held) take(held);
        for (; blanks > 0; --blanks) take(' ');
        held = c;
        held_column = column;
      }
    };
    feed(std::string_view(piece.data(), got));
    while (fh->line_continues && !full) {
      bool end = false;
      if (int st = readlinef_text(fh, piece, false, end, got); st != 0) return st;
      if (end) break;
      std::replace(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got), '\t', ' ');
      feed(std::string_view(piece.data(), got));
    }
    if (inner_star > 0) {
      const std::string code(aln.alnseq(slot).code.view()), file = file_name(fh);
      report_errorf("read_sequence", FileFormatError,
                    "The sequence of entry %s in %s holds a \"*\" that does not end it (line %d, column %lld): a "
                    "\"*\" ends a PIR entry only as the last character of its line other than blanks, and names no "
                    "residue",
                    code.c_str(), file.c_str(), line_numberf(fh), static_cast<long long>(inner_star));
      return 1;
    }
    const bool ends = held == '*';
    if (held && !ends) take(held);
    if (full) {
      const std::string code(aln.alnseq(slot).code.view()), file = file_name(fh);
      report_errorf("read_sequence", FileFormatError,
                    "The sequence of entry %s in %s has more than %d positions (line %d); an alignment holds no more",
                    code.c_str(), file.c_str(), INT32_MAX, line_numberf(fh));
      return 1;
    }
    if (!fasta && ends) break;
  }
  if (eof) {
    file_ended = true;
    if (!fasta) {
      wrtmsg(672, "read_sequence", {.S = {cut(file_name(fh), 600)}});
      return 1;
    }
  }
  // A dropped entry is not located in its atom file.
  if (r > 0 && !(bound && bound->dropped)) {
    if (int st = get_range_from_pdb(aln, libs, io, j, slot, options.alternatives); st != 0) return st;
  }
  if (options.row_lengths) options.row_lengths->emplace_back(aln.alnseq(slot).code.view(), j);
  if (j > aln.naln && existing > 0) {
    const char gap = gap_char();
    for (int e = 1; e <= existing; ++e) {
      if (e == slot) continue;
      for (int p = aln.naln + 1; p <= j; ++p) {
        aln.ialn(p, e) = 0;
        aln.caln(p, e).c[0] = gap;
      }
    }
  }
  aln.naln = std::max(aln.naln, j);
  aln.alnseq(slot).entry_read = true;
  return 0;
}

}  // namespace

std::string_view pir_entry_type(std::string_view line) {
  if (line.size() < 4 || line[0] != '>' || line[3] != ';') return {};
  if (!g_ascii_isalnum(line[1]) || !g_ascii_isalnum(line[2])) return {};
  return line.substr(1, 2);
}

bool pir_protein_type(std::string_view type) { return type == "P1" || type == "F1"; }

std::string pir_entry_code(std::string_view line, bool fasta, int code_limit) {
  const size_t skip = fasta ? 1 : 4;
  std::string_view rest = line.size() > skip ? line.substr(skip) : std::string_view();
  size_t b = 0;
  while (b < rest.size() && g_ascii_isspace(rest[b])) ++b;
  rest = rest.substr(b);
  rest = rest.substr(0, std::min(rest.find(' '), rest.find('\t')));
  if (fasta) rest = rest.substr(0, rest.find(kDeflineJoin));
  if (code_limit > 0 && rest.size() > static_cast<size_t>(code_limit))
    rest = rest.substr(0, static_cast<size_t>(code_limit));
  return std::string(rest);
}

int rdpir(FileHandle *fh, alignment &aln, std::span<const std::string> codes, std::string_view prottypes,
          const io_data &io, int &eof, bool fasta, libraries &libs, const pir_options &options) {
  eof = 0;
  if (!handle_given(fh, "rdpir")) return 1;
  pir_reader rd{fh, aln, codes, prottypes, io, fasta, libs, options};
  rd.existing = aln.nseq;
  rd.count = aln.nseq;
  const int n = rd.requested();
  if (rd.existing + 1 <= n) rd.read_one = codes[static_cast<size_t>(rd.existing)] == kReadOneCode;
  for (int k = rd.existing + 1; k <= n; ++k)
    if (word_in_list(codes[static_cast<size_t>(k - 1)], "ALL")) rd.all_mode = true;
  for (int e = rd.existing + 1; e <= aln.maxseq; ++e) aln.alnseq(e).entry_read = false;

  while (rd.status == 0 && !rd.file_ended && !rd.complete) rd.status = rd.read_line();
  if (rd.status == 0 && rd.complete && !rd.read_one && options.check_rest) rd.status = rd.check_rest();

  if (rd.file_ended) eof = 1;
  aln.nseq = rd.read_one ? rd.count : std::max(rd.count, n);
  if (aln.nseq > aln.maxseq) amaxalignment(aln);
  return rd.status;
}

int parse_pir_comment_line(sequence &seq, alnsequence &hdr, std::string_view line, std::string_view code,
                           std::string_view where) {
  const std::vector<std::string> fields = split_set(line, ":");
  const std::string place = where.empty() ? std::string() : " (" + std::string(where) + ")";
  if (fields.size() != 10) {
    const std::string text(line);
    report_errorf("parse_pir_comment_line", FileFormatError,
                  "Invalid PIR file header line%s: %s\nThere should be %d fields separated by colons, :\n"
                  "This line actually contains %d fields.",
                  place.c_str(), text.c_str(), 10, static_cast<int>(fields.size()));
    return 1;
  }
  // A residue number of more than 5 characters would be cut to another one.
  for (const int f : {2, 4}) {
    const std::string_view number = trim(fields[static_cast<size_t>(f)]);
    if (number.size() <= 5) continue;
    const std::string text(number);
    report_errorf("parse_pir_comment_line", FileFormatError,
                  "Invalid PIR file header line%s: the %s residue number %s is longer than 5 characters", place.c_str(),
                  f == 2 ? "first" : "last", text.c_str());
    return 1;
  }
  for (int k : {3, 5})
    if (!chain_field_fits(fields[static_cast<size_t>(k)])) {
      const std::string text(line), c(code);
      report_errorf("parse_pir_comment_line", FileFormatError,
                    "Chain name longer than %d characters in the PIR header of %s%s: %s", static_cast<int>(kChainWidth),
                    c.c_str(), place.c_str(), text.c_str());
      return 1;
    }
  seq.prottyp.set(trim(fields[0]));
  hdr.atom_file.set(trim(fields[1]));
  store_resnum(seq.rng_resnum[0], fields[2]);
  store_chain(seq.rng_chain[0], fields[3]);
  store_resnum(seq.rng_resnum[1], fields[4]);
  store_chain(seq.rng_chain[1], fields[5]);
  seq.name.set(trim(fields[6]));
  seq.source.set(trim(fields[7]));
  seq.resol = leading_real(fields[8]);
  seq.rfactor = leading_real(fields[9]);
  check_prottyp(seq, code);
  return 0;
}

void check_prottyp(const sequence &seq, std::string_view code) {
  std::string lower(seq.prottyp.view());
  lowcase(lower);
  if (lower.find("structure") != std::string::npos || lower.find("sequence") != std::string::npos) return;
  const std::string c(code), type(seq.prottyp.view());
  report_warningf("check_prottyp",
                  "Alignment sequence %s protein type '%s'\n              does not contain 'sequence' or "
                  "'structure'; it will be treated as\n              a sequence without structure",
                  c.c_str(), type.c_str());
}

void show_range_sequences(std::string_view aln_codes, std::string_view file_codes) {
  auto in_lines = [](std::string_view codes) {
    std::string out;
    for (size_t k = 0; k < codes.size(); k += kPositionsPerLine) {
      out += "\n";
      out += codes.substr(k, kPositionsPerLine);
    }
    return out;
  };
  std::string text = "\nAlignment sequence:" + in_lines(aln_codes);
  text += "\nPDB sequence matching range provided in alignment:";
  text += file_codes.empty() ? "\n(none - usually because your chain ID did not match)" : in_lines(file_codes);
  logmsg(LOG_ERROR, text);
}

int write_pir_header(FileHandle *fh, const sequence &seq, const alnsequence &hdr) {
  const std::string line =
      sformat("%s:%s:%.5s:%s:%.5s:%s:%s:%s:%5.2f:%5.2f\n", std::string(seq.prottyp.view()).c_str(),
              std::string(hdr.atom_file.view()).c_str(), seq.rng_resnum[0].c, chain_field(seq.rng_chain[0]).c_str(),
              seq.rng_resnum[1].c, chain_field(seq.rng_chain[1]).c_str(), std::string(seq.name.view()).c_str(),
              std::string(seq.source.view()).c_str(), static_cast<double>(seq.resol), static_cast<double>(seq.rfactor));
  int error = 0;
  file_write_buffer(fh, line.data(), line.size(), error);
  return error != 0 ? 1 : 0;
}

int wrpir(FileHandle *fh, std::span<const pir_entry> entries, std::span<const text<80>> comments, bool fasta) {
  if (!handle_given(fh, "wrpir")) return 1;
  if (!fasta)
    for (const text<80> &c : comments) write_line(fh, trim(c.view()));
  for (const pir_entry &entry : entries) {
    const std::string_view code = entry.header->code.view();
    if (fasta) {
      write_line(fh, std::string(">") + std::string(code));
    } else {
      write_line(fh, "");
      write_line(fh, std::string(">P1;") + std::string(code));
      if (int st = write_pir_header(fh, *entry.seq, *entry.header); st != 0) return st;
    }
    if (check_errorsf(fh) != 0) return 1;
    const std::string_view codes = entry.codes;
    // A PIR row of no position would end in nothing: no "*" alone (which
    // takes a sequence from the atom file) can stand for it.
    if (!fasta && codes.empty()) {
      const std::string name(code);
      report_errorf("wrpir", ValueError, "Alignment entry %s has no position; a PIR file cannot hold an entry of none",
                    name.c_str());
      return 1;
    }
    for (size_t k = 0; k < codes.size(); k += kPositionsPerLine) {
      std::string line(codes.substr(k, kPositionsPerLine));
      if (!fasta && k + kPositionsPerLine >= codes.size()) line += '*';
      write_line(fh, line);
    }
  }
  return check_errorsf(fh);
}

}  // namespace kvl
