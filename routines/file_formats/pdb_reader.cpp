#include "file_formats/pdb_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "parameter_libraries/atom_checks.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/geometry.h"
#include "runtime/glib_memory.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr size_t kLineWidth = 80;

// Columns first..last (1-based) of a blank-padded line.
std::string_view cols(std::string_view line, size_t first, size_t last) {
  if (first > line.size()) return {};
  return line.substr(first - 1, std::min(last, line.size()) - first + 1);
}

std::string_view trimmed(std::span<const char> s) { return rtrim(std::string_view(s.data(), s.size())); }

void set_field(std::span<char> f, std::string_view value) {
  const size_t n = std::min(f.size(), value.size());
  std::memcpy(f.data(), value.data(), n);
  std::fill(f.begin() + static_cast<std::ptrdiff_t>(n), f.end(), ' ');
}

bool has_digit(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A real read in free format from a column range; `fallback` when unreadable.
float header_real(std::string_view text, float fallback) {
  double v = 0;
  return read_real_str(text, v) == 0 ? static_cast<float>(v) : fallback;
}

// Appends columns 11-70 of a COMPND or SOURCE record, ":" read as blanks.
void append_header_text(owned_string &target, std::string_view line) {
  std::string text(target.view());
  if (!text.empty()) text += ' ';
  std::string part(cols(line, 11, 70));
  std::replace(part.begin(), part.end(), ':', ' ');
  text += rtrim(part);
  target.set(text);
}

bool starts(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

// x, y and z, occupancy and B of an atom line: blank position columns (a
// position the file does not give) make the atom's coordinates undefined,
// never 0. A field that is no number is reported; status 1.
int read_atom_numbers(std::string_view line, atom_record &atom, FileHandle *fh) {
  const auto failed = [&](size_t first, size_t width) {
    return number_field_failed(fh, "read_pdb_atom_line", line.substr(first - 1, width), first);
  };
  bool blank = false;
  const auto position = [&](size_t first, float &value) {
    const std::string_view field = line.substr(first - 1, 8);
    if (field.back() == ' ' && field.find_first_not_of(' ') == std::string_view::npos) {
      blank = true;
      return true;
    }
    return read_fixed_real(field, value);
  };
  if (!position(31, atom.x)) return failed(31, 8);
  if (!position(39, atom.y)) return failed(39, 8);
  if (!position(47, atom.z)) return failed(47, 8);
  if (!read_fixed_real(line.substr(54, 6), atom.occ)) return failed(55, 6);
  if (!read_fixed_real(line.substr(60, 6), atom.biso)) return failed(61, 6);
  if (blank) atom.x = atom.y = atom.z = kUndefined;
  return 0;
}

// The stored text fields of an atom record, by columns.
struct text_field {
  size_t first, last;
  const char *what;
};
constexpr text_field kTextFields[] = {{13, 16, "atom name"},      {17, 17, "alternate location"},
                                      {18, 20, "residue name"},   {22, 22, "chain"},
                                      {23, 26, "residue number"}, {27, 27, "insertion code"}};

std::string columns_text(size_t first, size_t last) {
  return first == last ? sformat("column %zu", first) : sformat("columns %zu-%zu", first, last);
}

// A residue number field: blank, or an integer between blanks.
bool residue_number_field(std::string_view field) {
  size_t b = 0, e = field.size();
  while (b < e && field[b] == ' ') ++b;
  while (e > b && field[e - 1] == ' ') --e;
  if (b == e) return true;
  if (field[b] == '-' || field[b] == '+') ++b;
  if (b == e) return false;
  for (; b < e; ++b)
    if (field[b] < '0' || field[b] > '9') return false;
  return true;
}

// The number a hybrid-36 residue number field (4 characters, a letter
// first, then digits and letters all of one case: A000 is 10000, a000
// follows ZZZZ) encodes; -1 for any other text.
long hybrid36_number(std::string_view field) {
  const bool upper = !field.empty() && field[0] >= 'A' && field[0] <= 'Z';
  if (field.size() != 4 || (!upper && (field[0] < 'a' || field[0] > 'z'))) return -1;
  long value = 0;
  for (char c : field) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (upper && c >= 'A' && c <= 'Z')
      digit = c - 'A' + 10;
    else if (!upper && c >= 'a' && c <= 'z')
      digit = c - 'a' + 10;
    else
      return -1;
    value = value * 36 + digit;
  }
  constexpr long kPower = 36L * 36 * 36;
  return upper ? value - 10 * kPower + 10000 : value + 16 * kPower + 10000;
}

}  // namespace

int decode_hybrid36_resnum(std::span<char> line, FileHandle *fh, std::string_view routine) {
  if (line.size() < 27) return 0;
  const std::string_view record(line.data(), 6);
  if (record != "ATOM  " && record != "HETATM") return 0;
  const std::string_view field(line.data() + 22, 4);
  const long number = hybrid36_number(field);
  if (number < 0) return 0;
  const char ins = line[26];
  if (ins != ' ' && (ins < '!' || ins > '~')) return 0;  // refused with the line's other text
  if (number > 99999 || ins != ' ') {
    const std::string file = file_name(fh), shown(field);
    const std::string code = ins != ' ' ? sformat(" with insertion code '%c'", ins) : std::string();
    report_errorf(routine, FileFormatError,
                  "The residue number in columns 23-26 of line %d of %s, \"%s\", is %ld in hybrid-36%s, which "
                  "does not fit the 5 columns of a residue number",
                  line_numberf(fh), file.c_str(), shown.c_str(), number, code.c_str());
    return 1;
  }
  const std::string text = std::to_string(number);
  std::copy(text.begin(), text.end(), line.begin() + 22);
  return 0;
}

namespace {

// Eight bytes of text as an integer (in any byte order).
uint64_t eight_bytes(const char *p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// True when every byte of `text` (8 to 16 bytes) is printable ASCII, 0x20
// to 0x7e: two words that overlap, each byte tested in place.
bool printable_ascii(std::string_view text) {
  constexpr uint64_t kHigh = 0x8080808080808080u, kOnes = 0x0101010101010101u;
  const uint64_t words[2] = {eight_bytes(text.data()), eight_bytes(text.data() + text.size() - 8)};
  for (const uint64_t w : words) {
    // Below 0x80, a byte plus 0x60 reaches 0x80 from 0x20 up and a byte
    // plus 1 from 0x7f up, neither carrying into the next byte.
    if ((w & kHigh) != 0 || ((w + 0x60 * kOnes) & kHigh) != kHigh || ((w + kOnes) & kHigh) != 0) return false;
  }
  return true;
}

// Refuses an atom record whose text no writer could write back readable: a
// control byte or a byte that is not UTF-8 text in a stored field, or a
// residue number that is no number. Returns the status.
int check_atom_text(std::string_view line, FileHandle *fh) {
  // One pass over the text columns (13-27); the fields are looked at one by
  // one, UTF-8 validated, only when a byte there is a control byte or not
  // ASCII.
  const bool plain = line.size() >= 27 ? printable_ascii(line.substr(12, 15)) : false;
  for (const text_field &f : kTextFields) {
    if (plain) break;
    const std::string_view field = cols(line, f.first, f.last);
    const size_t k = unwritable_text_byte(field);
    if (k == std::string_view::npos) continue;
    const auto byte = static_cast<unsigned char>(field[k]);
    const std::string file = file_name(fh), where = columns_text(f.first, f.last);
    report_errorf("read_pdb_atom_line", FileFormatError,
                  "Line %d of %s holds %s (0x%02x) at column %d, in the %s (%s); an atom record holds text",
                  line_numberf(fh), file.c_str(), unwritable_byte_kind(byte), byte, static_cast<int>(f.first + k),
                  f.what, where.c_str());
    return 1;
  }
  if (const std::string_view number = cols(line, 23, 26); !residue_number_field(number)) {
    const std::string file = file_name(fh), shown(number);
    report_errorf("read_pdb_atom_line", FileFormatError,
                  "The residue number in columns 23-26 of line %d of %s, \"%s\", is no number", line_numberf(fh),
                  file.c_str(), shown.c_str());
    return 1;
  }
  return 0;
}

// Refuses a coordinate, occupancy or B value beyond what a value of the
// model holds (about 3.4e38). Returns the status.
int check_atom_values(const atom_record &atom, std::string_view line, FileHandle *fh) {
  if (std::isfinite(atom.x) && std::isfinite(atom.y) && std::isfinite(atom.z) && std::isfinite(atom.occ) &&
      std::isfinite(atom.biso))
    return 0;
  const struct {
    float value;
    size_t first;
    const char *what;
  } values[] = {{atom.x, 31, "x coordinate"},
                {atom.y, 39, "y coordinate"},
                {atom.z, 47, "z coordinate"},
                {atom.occ, 55, "occupancy"},
                {atom.biso, 61, "B value"}};
  for (const auto &v : values) {
    if (std::isfinite(v.value)) continue;
    const size_t last = v.first + (v.first < 55 ? 7 : 5);
    const std::string file = file_name(fh), where = columns_text(v.first, last);
    const std::string shown(trim_blanks(cols(line, v.first, last)));
    report_errorf("read_pdb_atom_line", FileFormatError,
                  "The %s in %s of line %d of %s, %s, is beyond the largest value a model holds (3.4e38)", v.what,
                  where.c_str(), line_numberf(fh), file.c_str(), shown.c_str());
    return 1;
  }
  return 0;
}

// The element of an atom to be stored, settled in its field (see
// filter_atom_line). The residue's type is looked up once a residue, and
// only for a name that starts in column 13.
std::string_view settle_element(atom_filter_fields &f, const libraries &libs, residue_name_memo &memo) {
  // The first two characters, blanks on either side left out.
  const char *c = f.element.data();
  const size_t width = std::min<size_t>(f.element.size(), 2);
  size_t first = 0, last = width;
  while (first < last && c[first] == ' ') ++first;
  while (last > first && c[last - 1] == ' ') --last;
  const std::string_view given(c + first, last - first);
  // Tritium's T is kept as given, as the element table has no T.
  if (!has_digit(std::string_view(c, width)) && (is_element_symbol(given) || given == "T" || given == "t"))
    return given;
  const std::string_view name(f.name.data(), f.name.size()), resname = trimmed(f.resname);
  if (memo.standard < 0 && f.aligned && !name.empty() && name[0] != ' ' && !column13_element(name, true).empty()) {
    const int type = restyp_from_pdbnam(libs, trim_blanks(resname));
    memo.standard = type > 0 && code_from_restyp(libs, type) != '.' ? 1 : 0;
  }
  const std::string_view derived = element_from_names(name, resname, f.aligned, memo.standard == 1);
  // The symbol and blanks; what the field holds past its first two
  // characters is not read as the element.
  for (size_t k = 0; k < width; ++k) f.element[k] = k < derived.size() ? derived[k] : ' ';
  return derived;
}

// True when an atom of that name was taken with a location where this one
// has none, or the reverse (`taken` as altloc_state::taken).
bool taken_elsewhere(std::string_view taken, std::string_view name, bool located) {
  for (size_t k = 0; k + 2 <= taken.size();) {
    const size_t n = static_cast<unsigned char>(taken[k]);
    if (n == name.size() && (taken[k + 1] != 0) != located && taken.substr(k + 2, n) == name) return true;
    k += 2 + n;
  }
  return false;
}

// Hydrogen, deuterium or tritium.
bool is_hydrogen_element(std::string_view element) {
  if (element.size() != 1) return false;
  const char c = element[0];
  return c == 'H' || c == 'h' || c == 'D' || c == 'd' || c == 'T' || c == 't';
}

}  // namespace

size_t inner_blank(std::string_view field) {
  const size_t first = field.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string_view::npos;
  const size_t last = field.find_last_not_of(' ');
  const size_t blank = field.find(' ', first);
  return blank < last ? blank : std::string_view::npos;
}

constexpr double kTens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

bool exact_decimal(std::string_view text, double &value) {
  const char *p = text.data(), *const end = p + text.size();
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  // The digits as an integer (exact up to 15 of them, unsigned beyond) and
  // how many follow the point.
  uint64_t digits = 0;
  const auto take_digits = [&] {
    const char *const first = p;
    for (unsigned d; p != end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) < 10; ++p)
      digits = digits * 10 + d;
    return p - first;
  };
  std::ptrdiff_t count = take_digits(), fraction = 0;
  if (p != end && *p == '.') {
    ++p;
    fraction = take_digits();
    count += fraction;
  }
  if (p != end || count == 0 || count > 15) return false;
  // Up to 15 digits are exact in a double and so is 10^fraction: one
  // division rounds as the full parse does.
  const double v = static_cast<double>(digits) / kTens[fraction];
  value = negative ? -v : v;
  return true;
}

namespace {

// A field of the common form, blanks around exact_decimal's text; false for
// any other text (read_fixed_real reads it), and for an all-blank field.
bool plain_fixed_real(std::string_view field, float &value) {
  size_t first = 0, last = field.size();
  while (first < last && field[first] == ' ') ++first;
  while (last > first && field[last - 1] == ' ') --last;
  double v = 0.0;
  if (!exact_decimal(field.substr(first, last - first), v)) return false;
  value = static_cast<float>(v);
  return true;
}

}  // namespace

bool read_fixed_real(std::string_view field, float &value) {
  if (plain_fixed_real(field, value)) return true;
  if (inner_blank(field) != std::string_view::npos) return false;
  char buf[64];
  size_t n = 0;
  bool point = false, exponent = false;
  // The digits as an integer and how many follow the point, for the
  // common form [-]digits[.digits].
  int64_t digits = 0;
  int count = 0, fraction = 0;
  for (char c : field) {
    if (c == ' ') continue;
    if (n + 1 >= sizeof buf) return false;
    if (c == '.') {
      if (point || exponent) return false;
      point = true;
    } else if (c == 'e' || c == 'E' || c == 'd' || c == 'D') {
      if (exponent) return false;
      exponent = true;
      c = 'e';
    } else if (c == '+' || c == '-') {
      if (n != 0 && buf[n - 1] != 'e') return false;
    } else if (c < '0' || c > '9') {
      return false;
    } else if (count < 16) {
      digits = digits * 10 + (c - '0');
      ++count;
      if (point) ++fraction;
    } else {
      count = 16;  // too many for an exact integer: parsed below
    }
    buf[n++] = c;
  }
  if (n == 0) {
    value = 0.0f;
    return true;
  }
  // As exact_decimal divides.
  if (!exponent && count > 0 && count <= 15 && buf[0] != '+') {
    double v = static_cast<double>(digits) / kTens[fraction];
    value = static_cast<float>(buf[0] == '-' ? -v : v);
    return true;
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(buf, buf + n, v, std::chars_format::general);
  if (ec != std::errc() || ptr != buf + n) return false;
  value = static_cast<float>(v);
  return true;
}

int number_field_failed(FileHandle *fh, std::string_view routine, std::string_view field, size_t first_column) {
  if (const size_t blank = inner_blank(field); blank != std::string_view::npos) {
    report_errorf(routine, FileFormatError, "Blank inside a number; file, line, column: %s %d %zu",
                  file_name(fh).c_str(), line_numberf(fh), first_column + blank);
  } else {
    wrtmsg(702, routine, {.I = {line_numberf(fh)}, .S = {file_name(fh)}});
  }
  return 1;
}

bool filter_atom_line(atom_filter_fields &f, altloc_state &alt, const io_data &io, const libraries &libs,
                      residue_name_memo &memo, atom_read_state::skipped_residues *skipped, bool *hydrogen_left_out,
                      std::string_view *converted_from) {
  const std::string_view record(f.record.data(), f.record.size());
  const bool atom = record.substr(0, 6) == "ATOM  ";
  const bool hetatm = record.substr(0, 6) == "HETATM";
  if (converted_from) *converted_from = {};
  if (io.convert_modified && (atom || hetatm)) {
    const std::string_view resname = trimmed(f.resname);
    if (converted_from && (resname == "MSE" || resname == "MEX" || resname == "ABU"))
      *converted_from = resname == "MSE" ? "MSE" : resname == "MEX" ? "MEX" : "ABU";
    if (resname == "MSE") {
      set_field(f.record, "ATOM  ");
      set_field(f.resname, "MET");
      const std::string_view name = trimmed(f.name);
      if (name == "SE " || name == "SE" || name == " SE") {
        set_field(f.name, " SD");
        set_field(f.element, " S");
      }
    } else if (resname == "MEX" || resname == "ABU") {
      set_field(f.record, "ATOM  ");
      set_field(f.resname, "CYS");
    }
  }
  if (trimmed(f.resname) == "GLU") {
    const std::string_view name = trimmed(f.name);
    if (name == " OE" || name == "OE") set_field(f.name, " OE1");
  }

  const std::string_view resname = trimmed(f.resname);
  if (resname != memo.name) {
    memo.name.assign(resname);
    // Water's own names first: most residues are not among them.
    memo.water = libs.ihohtyp > 0 && libs.ihohtyp <= libs.nrestyp &&
                 indexw(libs.brkres(libs.ihohtyp).view(), resname) != 0 &&
                 restyp_from_pdbnam(libs, resname) == libs.ihohtyp;
    memo.standard = -1;
  }
  const bool water_answer = memo.water;
  const std::string_view rec(f.record.data(), std::min<size_t>(f.record.size(), 6));
  bool accept;
  if (rec == "ATOM  ")
    accept = !water_answer || io.read_water;
  else if (rec == "HETATM")
    accept = water_answer ? bool(io.read_water) : bool(io.read_hetatm);
  else
    accept = false;
  if (skipped && !accept && (water_answer ? rec == "ATOM  " || rec == "HETATM" : rec == "HETATM")) {
    // Residues are counted by their key, named by their number.
    const std::string_view name = trim_blanks(resname);
    std::string id(name);
    id += ' ';
    id += residue_id(f.resnum, f.chain);
    int &count = water_answer ? skipped->waters : skipped->count;
    std::string &last = water_answer ? skipped->last_water : skipped->last;
    if (id != last) {
      if (count++ == 0) {
        std::string &first = water_answer ? skipped->first_water : skipped->first;
        first = f.shown_resnum.empty() ? id : std::string(name) + ' ' + residue_id(f.shown_resnum, f.chain);
      }
      last = std::move(id);
    }
  }

  bool hydrogen = false;
  if (accept) {
    const std::string_view element = settle_element(f, libs, memo);
    hydrogen = !io.read_hydrogen && is_hydrogen_element(element);
    if (hydrogen) accept = false;
  }

  if (!field_equal(f.resnum, alt.prev_resnum) || !field_equal(f.chain, alt.prev_chain)) {
    alt.kept.assign(" ");
    if (alt.taken) alt.taken->clear();
  }
  // One atom per name where locations are given: an atom of a location
  // whose name was taken without one is another location of that atom,
  // and so is an atom without one whose name was taken with one. Such an
  // atom does not choose the residue's location. Atoms taken with a
  // location all have the kept one, and two atoms of one location (or of
  // none) that share a name are two atoms.
  const bool located = !field_blank(f.altloc);
  std::string_view name(f.name.data(), f.name.size());
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  // Without a location, and before any located atom was taken (which
  // keeps a location), no atom taken differs from this one in location.
  const bool taken = alt.taken && (located || !field_blank(alt.kept)) && taken_elsewhere(*alt.taken, name, located);
  bool other_location = false;
  if (taken) {
    accept = false;
    other_location = true;
  } else if (located) {
    if (field_blank(alt.kept)) {
      alt.kept.assign(rtrim(f.altloc));
    } else if (!field_equal(alt.kept, f.altloc)) {
      accept = false;
      other_location = true;
    }
  }
  if (accept && alt.taken) {
    const size_t n = std::min<size_t>(name.size(), 255), at = alt.taken->size();
    alt.taken->resize(at + 2 + n);
    char *entry = alt.taken->data() + at;
    entry[0] = static_cast<char>(n);
    entry[1] = located ? 1 : 0;
    std::memcpy(entry + 2, name.data(), n);
  }
  // A hydrogen of a location that is kept: left out for being a hydrogen.
  if (hydrogen_left_out) *hydrogen_left_out = hydrogen && !other_location;
  return accept;
}

void read_pdb_header(std::string_view line, model &mdl, std::unordered_set<std::string> &blk_residues) {
  // The lines read here start with one of these letters; atom lines, most
  // of a file, are not among them.
  if (line.empty() || std::string_view("HCSRE").find(line[0]) == std::string_view::npos || starts(line, "HETATM"))
    return;
  sequence &seq = mdl.seq;
  if (starts(line, "HEADER")) {
    if (GString *h = mdl.keywords.get()) glib_string_assign(h, rtrim(line));
  } else if (starts(line, "COMPND")) {
    append_header_text(seq.name, line);
  } else if (starts(line, "SOURCE")) {
    append_header_text(seq.source, line);
  } else if (starts(line, "REMARK   6 KORVANEL BEST TEMPLATE % SEQ ID:")) {
    mdl.seq_id = header_real(cols(line, 44, 80), -999.0f);
  } else if (starts(line, "REMARK   6 KORVANEL OBJECTIVE FUNCTION:")) {
    mdl.objfunc = header_real(cols(line, 40, 80), -999.0f);
  } else if (starts(line, "REMARK   6 KORVANEL BLK RESIDUE")) {
    const std::string_view id = trim_blanks(cols(line, 32, 80));
    if (!id.empty()) blk_residues.emplace(id);
  } else if (starts(line, "REMARK   2 RESOLUTION.")) {
    if (cols(line, 24, 38) == "NOT APPLICABLE.")
      seq.resol = -1.0f;
    else if (cols(line, 29, 38) == "ANGSTROMS.")
      seq.resol = header_real(cols(line, 23, 27), -1.0f);
    else
      seq.resol = header_real(cols(line, 24, 30), -1.0f);
  } else if (starts(line, "REMARK   3   R VALUE            (WORKING SET) :") ||
             starts(line, "REMARK   3   R VALUE     (WORKING + TEST SET) :")) {
    if (seq.rfactor == -1.0f) seq.rfactor = header_real(cols(line, 49, 56), -1.0f);
  } else if (starts(line, "REMARK   3   R VALUE   (WORKING + TEST SET, F>4SIG(F)) :") ||
             starts(line, "REMARK   3   R VALUE          (WORKING SET, F>4SIG(F)) :") ||
             starts(line, "REMARK   3   R VALUE          (WORKING SET, NO CUTOFF) :") ||
             starts(line, "REMARK   3   R VALUE   (WORKING + TEST SET, NO CUTOFF) :")) {
    if (seq.rfactor == -1.0f) seq.rfactor = header_real(cols(line, 58, 65), -1.0f);
  } else if (starts(line, "EXPDTA")) {
    const auto has = [&](std::string_view word) { return line.find(word) != std::string_view::npos; };
    const char *type = "structureM";
    bool no_resolution = false;
    if (has("NMR")) {
      type = "structureN";
      no_resolution = true;
    } else if (has("X-RAY")) {
      type = "structureX";
    } else if (has("ELECTRON")) {
      type = "structureE";
    } else if (has("FIBER")) {
      type = "structureF";
    } else if (has("NEUTRON")) {
      type = "structureU";
    } else {
      no_resolution = true;
    }
    seq.prottyp.set(type);
    if (no_resolution) {
      seq.resol = -1.0f;
      seq.rfactor = -1.0f;
    }
  }
}

int rdpdb(FileHandle *fh, const io_data &io, coordinates &cd, sequence &seq, bool segments, const residue_range &range,
          libraries &libs, model *mdl) {
  if (!handle_given(fh, "rdpdb")) return 1;
  atom_sink sink{cd, seq, libs, fh, range, "rdpdb"};
  atom_read_state state;
  begin_structure_read(sink, state, segments, mdl);

  char buf[kLineWidth];
  const std::span<char> line_span(buf, kLineWidth);
  const std::string_view line(buf, kLineWidth);
  int status = 0;
  int mmcif_line = 0;  // a line that only an mmCIF file holds
  for (;;) {
    bool eof = false;
    status = readlinef(fh, line_span, true, eof);
    if (status != 0 || eof) break;
    if (mmcif_line == 0 && (line.starts_with("data_") || line.starts_with("_atom_site."))) {
      mmcif_line = line_numberf(fh);
      // An mmCIF file read as PDB: its rows would only give misleading
      // errors before the one that says what the file is.
      if (sink.cd.natm == 0) {
        status = 1;
        break;
      }
    }
    if (std::memchr(buf, '\t', kLineWidth) != nullptr) {
      wrtmsg(390, "check_pdb_line_tabs", {.I = {line_numberf(fh)}, .S = {file_name(fh)}});
      std::replace(buf, buf + kLineWidth, '\t', ' ');
    }
    // A hybrid-36 number starts with a letter; a decimal one never does.
    const bool letter = (buf[22] >= 'A' && buf[22] <= 'Z') || (buf[22] >= 'a' && buf[22] <= 'z');
    if (letter && (status = decode_hybrid36_resnum(line_span, fh, "read_pdb_atom_line")) != 0) break;
    if (line.substr(0, 6) == "TER   ") end_residue_at_ter(state);
    if (mdl) read_pdb_header(line, *mdl, state.blk_residues);
    if (line.substr(0, 6) == "ENDMDL") break;

    atom_filter_fields fields{
        line_span.subspan(0, 6), line_span.subspan(17, 3), line.substr(16, 1),       line_span.subspan(12, 4),
        line.substr(22, 5),      line.substr(21, 1),       line_span.subspan(76, 2), true};
    altloc_state alt{state.prev_key, state.prev_chain, state.kept_altloc, &state.taken_atoms};
    bool hydrogen = false;
    std::string_view converted;
    if (!filter_atom_line(fields, alt, io, libs, state.resname_memo, &state.skipped_hetatm, &hydrogen, &converted)) {
      if (hydrogen) state.count_skipped_hydrogen(line.substr(22, 5), line.substr(21, 1));
      continue;
    }

    if ((status = check_atom_text(line, fh)) != 0) break;
    atom_record atom;
    atom.record = line.substr(0, 6);
    atom.name = line.substr(12, 4);
    atom.resname = line.substr(17, 3);
    atom.chain = line.substr(21, 1);
    atom.resnum = line.substr(22, 5);
    atom.element = line.substr(76, 2);
    atom.aligned_name = true;
    atom.converted_from = converted;
    // The last line of a file cut off inside an atom record has no line end
    // and stops short of its z column.
    if (fh->line_continues && buf[53] == ' ') {
      report_errorf("read_pdb_atom_line", FileFormatError,
                    "Atom record cut off at the end of the file; line, file: %d %s", line_numberf(fh),
                    file_name(fh).c_str());
      status = 1;
      break;
    }
    if ((status = read_atom_numbers(line, atom, fh)) != 0) break;
    if ((status = check_atom_values(atom, line, fh)) != 0) break;
    bool stop = false;
    status = read_pdb_atom_coordinates(atom, state, sink, stop);
    if (status != 0 || stop) break;
  }
  status = end_structure_read(sink, state, status, "rdpdb", "PDB", mdl);
  if (status != 0 && mmcif_line > 0) {
    const std::string file = file_name(fh);
    report_errorf("rdpdb", FileFormatError,
                  "%s looks like an mmCIF file (line %d is an mmCIF line), not PDB: read it with the format "
                  "\"MMCIF\", or \"PDB_OR_MMCIF\" to choose by the file's name",
                  file.c_str(), mmcif_line);
  }
  return status;
}

}  // namespace kvl
