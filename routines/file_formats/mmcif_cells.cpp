/*
 * Builds mmCIF rows cell by cell in one string that may grow over several lines. For each value a
 * quoting form is chosen, then a separator that fits its written length, then the text is
 * appended. The row builders start with a fresh line and line_start 0 and pass both through all
 * their cells, because the separator relies on line_start to tell how full the last line is and
 * whether a text field has just closed. A finished row carries no final newline.
 */
#include "file_formats/mmcif_cells.h"

#include <cctype>
#include <cstdio>

#include "runtime/text.h"

namespace kvl {

namespace {

constexpr size_t kLineLimit = 80;
// One less than the line limit, so that a piece still fits in 80 characters after the opening ";"
// of the field or after a blank put before it.
constexpr size_t kPieceLimit = 79;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Quote at i followed by a blank, a tab, "#" (which gemmi takes to close a
// quoted value too) or the end of the value.
bool closing_quote(std::string_view v, size_t i) { return i + 1 == v.size() || is_blank(v[i + 1]) || v[i + 1] == '#'; }

void append_int(std::string &line, long long v) {
  char buf[24];
  const int n = std::snprintf(buf, sizeof buf, "%lld", v);
  line.append(buf, static_cast<size_t>(n));
}

// Breaks the line before the blank at `blank` when the last line is longer
// than 80 characters.
void wrap_at(std::string &line, size_t line_start, size_t blank) {
  // The blank is replaced, not added to, so the text keeps its length; a caller that appends more
  // cells has to move its line_start behind the new line break.
  if (line.size() - line_start > kLineLimit && blank < line.size() && line[blank] == ' ') line[blank] = '\n';
}

// A null cell ("." or "?"), bare: a value "." or "?" is written quoted.
void write_null(std::string &line, std::string_view null, size_t &line_start) {
  mmcif_cell_separator(line, line_start, null.size());
  line += null;
}

void cell_or_dot(std::string &line, std::string_view value, size_t &line_start) {
  if (value.empty())
    write_null(line, ".", line_start);
  else
    mmcif_write_cell(line, value, line_start);
}

void cell_or_question(std::string &line, std::string_view value, size_t &line_start) {
  if (value.empty())
    write_null(line, "?", line_start);
  else
    mmcif_write_cell(line, value, line_start);
}

}  // namespace

mmcif_quote mmcif_quote_style(std::string_view v) {
  // The longest quoted value has 77 characters: with two quotes and the blank before it, it takes
  // exactly 80.
  if (v.size() >= 78) return mmcif_quote::text_field;
  bool blank = false, dq = false, sq = false, ascii = true;
  for (size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '\n') return mmcif_quote::text_field;
    if (is_blank(c)) blank = true;
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    // Only a quote that could end the value matters: in "it's" the quote is followed by a letter
    // and does no harm, while in "O5'" it stands last, so that value is put in double quotes.
    if (c == '"' && closing_quote(v, i)) dq = true;
    if (c == '\'' && closing_quote(v, i)) sq = true;
  }
  if (dq && sq) return mmcif_quote::text_field;
  if (dq) return mmcif_quote::single;
  if (sq) return mmcif_quote::double_quote;
  // Bare values are ASCII, neither null ("." or "?"), nor a reserved word
  // (any case), nor led by a character that starts another token.
  static constexpr std::string_view kReserved[] = {"data_", "loop_", "stop_", "global_", "save_"};
  // The empty value is not plain and so comes out as ''; testing it first also keeps v[0] from
  // being read on an empty text.
  bool plain = !v.empty() && !blank && ascii && v != "." && v != "?" &&
               std::string_view("'\"$[]_#;").find(v[0]) == std::string_view::npos;
  // The test is on the start of the value, so a longer word such as "data_1" is quoted too.
  for (std::string_view word : kReserved)
    if (v.size() >= word.size() && g_ascii_strncasecmp(v.data(), word.data(), word.size()) == 0) plain = false;
  return plain ? mmcif_quote::plain : mmcif_quote::single;
}

void mmcif_cell_separator(std::string &line, size_t &line_start, size_t length) {
  // The character before line_start is a newline after an ordinary break and ";" only after a text
  // field, whose closing mark must be followed by a line break here.
  if (line_start != 0 && line_start <= line.size() && line[line_start - 1] == ';') {
    line += '\n';
    line_start = line.size();
  } else if (line.size() == line_start) {
  } else if (line.size() - line_start + 1 + length <= kLineLimit) {
    // The added 1 is this blank: after 40 characters a cell of 39 still fits, and one of 40 goes
    // to a new line.
    line += ' ';
  } else {
    line += '\n';
    line_start = line.size();
  }
}

void mmcif_write_cell(std::string &line, std::string_view value, size_t &line_start) {
  const mmcif_quote style = mmcif_quote_style(value);
  if (style == mmcif_quote::plain) {
    mmcif_cell_separator(line, line_start, value.size());
    line += value;
  } else if (style != mmcif_quote::text_field) {
    const char quote = style == mmcif_quote::single ? '\'' : '"';
    mmcif_cell_separator(line, line_start, value.size() + 2);
    line += quote;
    line += value;
    line += quote;
  } else {
    line += "\n;";
    size_t p = 0;
    while (p < value.size()) {
      size_t end = value.find('\n', p);
      // A newline of the value within reach ends the piece; otherwise the piece is cut at the
      // limit, so 100 characters without a newline become lines of 79 and 21.
      const bool at_newline = end != std::string_view::npos && end - p <= kPieceLimit;
      if (!at_newline) {
        end = std::min(value.size(), p + kPieceLimit);
        // Never inside a UTF-8 character.
        while (end > p + 1 && end < value.size() && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
      }
      const std::string_view piece = value.substr(p, end - p);
      // A ";" at the start of a line would close the field, so such a piece is moved one column to
      // the right.
      if (!piece.empty() && piece[0] == ';') line += ' ';
      line += piece;
      line += '\n';
      // A newline of the value is stepped over because the line break just written stands for it;
      // after a forced cut nothing is skipped.
      p = at_newline ? end + 1 : end;
    }
    line += ';';
    // Leaves line_start right behind the closing ";", the mark by which mmcif_cell_separator knows
    // a text field.
    line_start = line.size();
  }
}

void mmcif_key_value_line(std::string &line, std::string_view key, std::string_view value) {
  line.assign(key);
  size_t start = 0;
  mmcif_write_cell(line, value, start);
}

void mmcif_single_value_row(std::string &line, std::string_view value) {
  line.clear();
  size_t start = 0;
  mmcif_write_cell(line, value, start);
}

void mmcif_poly_seq_row(std::string &line, int first, int second, std::string_view value) {
  line.clear();
  append_int(line, first);
  line += ' ';
  append_int(line, second);
  size_t start = 0;
  mmcif_write_cell(line, value, start);
}

void mmcif_struct_asym_row(std::string &line, std::string_view value, int number) {
  line.clear();
  size_t start = 0;
  append_int(line, number);
  cell_or_dot(line, value, start);
  write_null(line, "?", start);
}

void mmcif_resnum_cells(std::string &line, std::string_view resnum, int seqnum, size_t &line_start) {
  if (seqnum >= 1) {
    line += ' ';
    append_int(line, seqnum);
  } else {
    write_null(line, ".", line_start);
  }
  size_t p = 0;
  while (p < resnum.size() && std::isspace(static_cast<unsigned char>(resnum[p]))) ++p;
  size_t q = p;
  if (q < resnum.size() && (resnum[q] == '+' || resnum[q] == '-')) ++q;
  size_t digits = q;
  while (digits < resnum.size() && resnum[digits] >= '0' && resnum[digits] <= '9') ++digits;
  std::string_view rest = resnum;
  // " 12A" gives the number 12 and the rest "A". Without a digit the number cell is "." and the
  // whole residue number goes into the last cell.
  if (digits > q) {
    long long number = 0;
    for (size_t k = q; k < digits; ++k) number = number * 10 + (resnum[k] - '0');
    if (resnum[p] == '-') number = -number;
    line += ' ';
    append_int(line, number);
    rest = resnum.substr(digits);
  } else {
    write_null(line, ".", line_start);
  }
  // A blank insertion code is trimmed to nothing and so written as "?".
  rest = rtrim(rest);
  cell_or_question(line, rest, line_start);
}

void mmcif_atom_site_row(std::string &line, bool hetatm, std::string_view element, std::string_view atom_name,
                         std::string_view resname, std::string_view label_chain, std::string_view chain, int seqnum,
                         std::string_view resnum, double x, double y, double z, double occ, double biso, int entity,
                         int serial) {
  line.clear();
  size_t start = 0;
  mmcif_write_cell(line, hetatm ? "HETATM" : "ATOM", start);
  cell_or_question(line, element, start);
  mmcif_write_cell(line, atom_name, start);
  write_null(line, ".", start);
  mmcif_write_cell(line, resname, start);
  cell_or_dot(line, label_chain, start);
  mmcif_resnum_cells(line, resnum, seqnum, start);
  // The seven numbers are appended as one block; if they pass the limit, the line is broken at the
  // blank before the block, and start then moves to the new last line.
  const size_t blank = line.size();
  line += sformat(" %.3f %.3f %.3f %.3f %.3f %d %d", x, y, z, occ, biso, entity, serial);
  wrap_at(line, start, blank);
  if (line[blank] == '\n') start = blank + 1;
  // The author chain (a blank one as the empty value) and the model number.
  mmcif_write_cell(line, chain, start);
  mmcif_write_cell(line, "1", start);
}

void mmcif_poly_seq_scheme_row(std::string &line, std::string_view label_chain, int entity, std::string_view resname,
                               int seqnum, std::string_view resnum, std::string_view chain) {
  line.clear();
  size_t start = 0;
  append_int(line, entity);
  cell_or_dot(line, label_chain, start);
  mmcif_write_cell(line, resname, start);
  mmcif_write_cell(line, resname, start);
  mmcif_write_cell(line, chain, start);
  mmcif_resnum_cells(line, resnum, seqnum, start);
}

void mmcif_struct_conn_row(std::string &line, int bond, std::string_view chain1, int seqnum1, std::string_view resnum1,
                           std::string_view chain2, int seqnum2, std::string_view resnum2, double distance) {
  line.assign("disulf");
  append_int(line, bond);
  line += " disulf";
  size_t start = 0;
  cell_or_dot(line, chain1, start);
  mmcif_write_cell(line, "CYS", start);
  mmcif_resnum_cells(line, resnum1, seqnum1, start);
  mmcif_write_cell(line, "SG", start);
  mmcif_write_cell(line, "1_555", start);
  cell_or_dot(line, chain2, start);
  mmcif_write_cell(line, "CYS", start);
  mmcif_resnum_cells(line, resnum2, seqnum2, start);
  mmcif_write_cell(line, "SG", start);
  mmcif_write_cell(line, "1_555", start);
  const size_t blank = line.size();
  line += sformat(" %.3f", distance);
  // The distance is the last cell, so line_start need not follow the break.
  wrap_at(line, start, blank);
}

}  // namespace kvl
