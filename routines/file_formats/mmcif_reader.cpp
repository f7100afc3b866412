/*
 * Reads mmCIF text as a stream of tokens and hands the values of registered categories to
 * callbacks, then turns _atom_site rows into atom records for the structure and sequence readers.
 * Categories have to be registered before read_all; a loop calls back after each row, while values
 * given outside loops are held until the reading ends. mmcif_atom_builder carries state from row
 * to row, so a row goes through in_model, then build, and only after build returned true through
 * record. rdmmcif joins this with header data and sets the entity texts last, when it is known
 * whose atoms were read.
 */
#include "file_formats/mmcif_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "file_formats/mmcif_cells.h"
#include "file_formats/pdb_reader.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/geometry.h"
#include "runtime/glib_memory.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/utf8_text.h"

namespace kvl {

namespace {

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (g_ascii_tolower(a[k]) != g_ascii_tolower(b[k])) return false;
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The whole text must be one number: "12A", an empty text and a lone "+" are refused. from_chars
// does not take a leading "+", so it is stepped over, and the last test keeps "+-5" from passing
// as -5.
bool parse_integer(std::string_view t, long &v) {
  size_t k = 0;
  if (!t.empty() && t[0] == '+') k = 1;
  if (k == t.size()) return false;
  auto [ptr, ec] = std::from_chars(t.data() + k, t.data() + t.size(), v, 10);
  return ec == std::errc() && ptr == t.data() + t.size() && !(k == 1 && t.size() > 1 && t[1] == '-');
}

// A whole decimal number: [sign] digits [. digits] [e [sign] digits], at
// least one mantissa digit; read independently of the locale.
bool parse_real(std::string_view t, double &v) {
  if (exact_decimal(t, v)) return true;
  // The form is checked by hand before from_chars sees the text, because from_chars would also
  // accept words such as "inf" and "nan". "1.5e3" passes, "1.5e" and "." do not.
  size_t k = 0;
  const size_t n = t.size();
  if (k < n && (t[k] == '+' || t[k] == '-')) ++k;
  size_t digits = 0;
  while (k < n && t[k] >= '0' && t[k] <= '9') ++k, ++digits;
  if (k < n && t[k] == '.') {
    ++k;
    while (k < n && t[k] >= '0' && t[k] <= '9') ++k, ++digits;
  }
  if (digits == 0) return false;
  if (k < n && (t[k] == 'e' || t[k] == 'E')) {
    ++k;
    if (k < n && (t[k] == '+' || t[k] == '-')) ++k;
    size_t exp_digits = 0;
    while (k < n && t[k] >= '0' && t[k] <= '9') ++k, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  if (k != n) return false;
  // from_chars refuses a leading "+", though the form allows it. A minus sign is left for it to
  // read.
  const size_t skip = t[0] == '+' ? 1 : 0;
  auto [ptr, ec] = std::from_chars(t.data() + skip, t.data() + n, v, std::chars_format::general);
  if (ec == std::errc() && ptr == t.data() + n && std::isfinite(v)) return true;
  // from_chars does not take "5." or ".5" everywhere: the slow path does.
  return parse_decimal(t, v, false);
}

}  // namespace

// Returns the key to its registered defaults, so a callback may read i or r without asking whether
// a value was given; the three flags tell a given value from a default.
void mmcif_key::reset() {
  if (default_string.empty())
    s.clear();
  else
    s.assign(default_string);
  i = default_integer;
  r = default_real;
  set = dot = question = false;
}

// The index returned is the place of the key in the registration list, which the callbacks use as
// a fixed number; -1 means the key was not asked for.
int mmcif_category::find(std::string_view key) const {
  for (size_t k = 0; k < keys.size(); ++k)
    if (equal_nocase(keys[k].name, key)) return static_cast<int>(k);
  return -1;
}

int mmcif_reader::add_category(std::string_view name, std::initializer_list<mmcif_key_spec> keys,
                               mmcif_row_callback callback) {
  return add_category(name, std::span<const mmcif_key_spec>(keys.begin(), keys.size()), std::move(callback));
}

int mmcif_reader::add_category(std::string_view name, std::span<const mmcif_key_spec> keys,
                               mmcif_row_callback callback) {
  mmcif_category cat;
  cat.name.assign(name);
  for (const mmcif_key_spec &spec : keys) {
    mmcif_key k;
    k.name.assign(spec.name);
    k.type = spec.type;
    k.required = spec.required;
    // One number in the specification serves as the default for both types; the key's type decides
    // which of the two is read from the file.
    k.default_integer = static_cast<long>(spec.default_value);
    k.default_real = spec.default_value;
    k.reset();
    cat.keys.push_back(std::move(k));
  }
  cat.callback = std::move(callback);
  categories_.push_back(std::move(cat));
  // Categories are only appended here, so the index stays the category's handle while others are
  // registered after it.
  return static_cast<int>(categories_.size()) - 1;
}

// The first category of a name wins. If one name were registered twice, the second entry would get
// no values, so each name belongs in one registration per reader.
int mmcif_reader::find_category(std::string_view name) const {
  for (size_t c = 0; c < categories_.size(); ++c)
    if (equal_nocase(categories_[c].name, name)) return static_cast<int>(c);
  return -1;
}

std::string mmcif_reader::file_text() const { return file_name(fh_); }
int mmcif_reader::line() const { return line_numberf(fh_); }

int mmcif_reader::read_text_field(bool keep) {
  // Kept for the error message, since line() moves on with every line read.
  const int start = line();
  text_.clear();
  // The field's first line is what follows the ";" on the current line; later lines are joined
  // with newlines. The lines ";AB", "CD" and ";" give "AB", a newline and "CD".
  if (keep) text_.append(line_, 1, std::string::npos);
  for (;;) {
    bool eof = false;
    if (dstr_readlinef(fh_, line_, eof) != 0) return 1;
    if (eof) {
      eof_ = true;
      report_errorf("mmcif_read", FileFormatError,
                    "End of file while reading multiline string from\n              %s which started on line %d",
                    file_text().c_str(), start);
      return 1;
    }
    if (!line_.empty() && line_[0] == ';') break;
    if (keep) {
      text_ += '\n';
      text_ += line_;
    }
  }
  add_token(value, text_, true);
  return 0;
}

int mmcif_reader::tokenize_line() {
  const std::string_view l(line_);
  const char *const text = l.data();
  size_t p = 0;
  const size_t n = l.size();
  // Room for every token the line can hold: each takes a byte and a blank.
  if (tokens_.size() < count_ + n / 2 + 1) tokens_.resize(count_ + n / 2 + 1);
  while (p < n) {
    while (p < n && is_blank(text[p])) ++p;
    // "#" starts a comment only where a token could begin; inside a bare token it is an ordinary
    // character.
    if (p >= n || text[p] == '#') break;
    const char c = text[p];
    if (c == '"' || c == '\'') {
      size_t q = p + 1;
      for (;;) {
        q = l.find(c, q);
        if (q == std::string_view::npos) {
          report_errorf("mmcif_read_line", FileFormatError, "%s-quoted string not terminated in %s, line %d",
                        c == '"' ? "Double" : "Single", file_text().c_str(), line());
          return 1;
        }
        // A quote closes the value only before a blank or the line end. In 'O5'' the second quote
        // is followed by another quote, so the search goes on and the value is O5'.
        if (q + 1 == n || is_blank(l[q + 1])) break;
        ++q;
      }
      // The last argument is true for quoted values and text fields and false for bare tokens. A
      // quoted text is a value whatever it spells, so 'loop_' opens no loop.
      put_token(value, l.substr(p + 1, q - p - 1), true);
      p = q + 1;
      continue;
    }
    size_t q = p + 1;
    while (q < n && !is_blank(text[q])) ++q;
    const std::string_view t(text + p, q - p);
    // Only a bare token can be a name or a keyword. The first character is compared before the
    // word, so most values need no string comparison.
    kind k = value;
    if (c == '_')
      k = name;
    else if (c == 'l' && t == "loop_")
      k = loop;
    else if (c == 'd' && t.starts_with("data_"))
      k = block;
    put_token(k, t, false);
    p = q;
  }
  return 0;
}

int mmcif_reader::next_line_token(token &t) {
  while (next_ >= count_) {
    // The cleared token is what a caller gets at the end of the file, together with status 0; the
    // end is no error at this level.
    t = token{};
    if (eof_) return 0;
    // The tokens of the last line are used up, so their slots are filled again from the start.
    count_ = 0;
    next_ = 0;
    bool eof = false;
    if (dstr_readlinef(fh_, line_, eof) != 0) return 1;
    if (eof) {
      eof_ = true;
      return 0;
    }
    // A ";" in the first column opens a text field. Reading it adds one value token, so the next
    // turn of the loop ends and returns it.
    if (!line_.empty() && line_[0] == ';') {
      if (read_text_field(true) != 0) return 1;
      continue;
    }
    if (!line_.empty() && line_[0] == '#') continue;
    if (tokenize_line() != 0) return 1;
  }
  t = tokens_[next_++];
  return 0;
}

// A refused text leaves the key's value and its set flag as they were; the status 1 comes from
// number_refused, which also writes the message.
int mmcif_reader::assign_number(mmcif_key &k, std::string_view text) {
  if (k.type == mmcif_type::integer) {
    long v = 0;
    if (!parse_integer(text, v)) return number_refused(text, true);
    k.i = v;
  } else {
    double v = 0;
    if (!parse_real(text, v)) return number_refused(text, false);
    k.r = v;
  }
  k.set = true;
  return 0;
}

// Reports and returns 1, so that a caller can return the call itself as its status.
int mmcif_reader::duplicated(const mmcif_category &cat, const mmcif_key &k) const {
  report_errorf("mmcif_read_line", FileFormatError, "Key %s.%s is duplicated in file %s, line %d", cat.name.c_str(),
                k.name.c_str(), file_text().c_str(), line());
  return 1;
}

int mmcif_reader::number_refused(std::string_view value, bool integer) const {
  const std::string text(value);
  if (!integer) {
    report_errorf("mmcif_read_line", FileFormatError, "Cannot parse '%s' as float in %s, line %d", text.c_str(),
                  file_text().c_str(), line());
    return 1;
  }
  // Digits alone that do not parse are a number too large to hold.
  const std::string_view digits = std::string_view(text).substr(!text.empty() && (text[0] == '+' || text[0] == '-'));
  const bool too_large =
      !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  report_errorf("mmcif_read_line", FileFormatError, "Cannot parse '%s' as integer in %s, line %d%s", text.c_str(),
                file_text().c_str(), line(), too_large ? ": the number is too large for a 64-bit integer" : "");
  return 1;
}

// Serves the values given outside loops, once per category at the end of read_all. A category
// without a callback counts as a success.
int mmcif_reader::run_callback(mmcif_category &cat) {
  int status = cat.callback ? cat.callback(*this) : 0;
  for (mmcif_key &k : cat.keys) k.reset();
  return status;
}

int mmcif_reader::run_row_callback(mmcif_category &cat) {
  int status = cat.callback ? cat.callback(*this) : 0;
  // Every row assigns each key of the loop (the default where it gives
  // "." or "?"), and the keys the loop does not name keep their defaults:
  // the values stand until the next row's.
  for (mmcif_key &k : cat.keys) k.set = k.dot = k.question = false;
  return status;
}

int mmcif_reader::read_value(std::string_view full) {
  const size_t dot = full.find('.');
  if (dot == std::string_view::npos) {
    const std::string text(full);
    report_errorf("mmcif_read", FileFormatError, "No period found in mmCIF variable name (%s) in %s, line %d",
                  text.c_str(), file_text().c_str(), line());
    return 1;
  }
  const int c = find_category(full.substr(0, dot));
  // The value of an unregistered name is not taken here. It comes back to read_all as a lone value
  // token, which is passed over there; the same holds for an unregistered key below.
  if (c < 0) return 0;
  mmcif_category &cat = categories_[static_cast<size_t>(c)];
  const int k = cat.find(full.substr(dot + 1));
  if (k < 0) return 0;
  mmcif_key &key = cat.keys[static_cast<size_t>(k)];
  token t;
  if (next_token(t) != 0) return 1;
  if (t.k != value) {
    report_errorf("mmcif_read_value", FileFormatError, "No valid value found for %s.%s in %s, line %d",
                  cat.name.c_str(), key.name.c_str(), file_text().c_str(), line());
    return 1;
  }
  if (assign(cat, key, t) != 0) return 1;
  // Marks the category for the pass at the end of read_all, which checks its required keys and
  // runs its callback.
  cat.set_outside_loop = true;
  return 0;
}

int mmcif_reader::read_loop() {
  columns_.clear();
  int loop_cat = -2;  // -2: no name yet; -1: categories that are not registered
  token t;
  for (;;) {
    if (next_token(t) != 0) return 1;
    // The first value ends the list of names. It is put back because it is already the first cell
    // of the first row.
    if (t.k == value) {
      put_back();
      break;
    }
    if (t.k != name) {
      report_errorf("mmcif_read_loop", FileFormatError, "Was expecting a keyword or value for loop, in %s, line %d",
                    file_text().c_str(), line());
      return 1;
    }
    const size_t dot = t.text.find('.');
    if (dot == std::string_view::npos) {
      const std::string text(t.text);
      report_errorf("mmcif_read", FileFormatError, "No period found in mmCIF variable name (%s) in %s, line %d",
                    text.c_str(), file_text().c_str(), line());
      return 1;
    }
    const int c = find_category(t.text.substr(0, dot));
    // The first name fixes the category of the loop. Names of unregistered categories all give -1
    // and so count as the same one.
    if (loop_cat == -2) {
      loop_cat = c;
    } else if (c != loop_cat) {
      report_errorf("mmcif_read_loop", FileFormatError,
                    "mmCIF files cannot contain multiple categories within\n              a single loop in %s, line %d",
                    file_text().c_str(), line());
      return 1;
    }
    // columns_ maps each column to the index of its key, with -1 for a column whose values are
    // read and dropped.
    columns_.push_back(c < 0 ? -1 : categories_[static_cast<size_t>(c)].find(t.text.substr(dot + 1)));
  }
  // Nothing was registered for this loop, so its values are left for read_all to pass over one by
  // one.
  if (loop_cat < 0) return 0;

  mmcif_category &cat = categories_[static_cast<size_t>(loop_cat)];
  for (size_t k = 0; k < cat.keys.size(); ++k) {
    if (!cat.keys[k].required) continue;
    // For a loop the required keys are checked once against the column names, not for each row.
    if (std::find(columns_.begin(), columns_.end(), static_cast<int>(k)) == columns_.end()) {
      report_errorf("mmcif_read_line", FileFormatError,
                    "Required key %s.%s not given in loop\n              in %s, line %d", cat.name.c_str(),
                    cat.keys[k].name.c_str(), file_text().c_str(), line());
      return 1;
    }
  }
  // Values assigned outside the loop are not this row's.
  for (mmcif_key &k : cat.keys) k.reset();
  const std::vector<int> columns = columns_;
  for (;;) {
    for (size_t col = 0; col < columns.size(); ++col) {
      // Tokens of the line read are taken where they lie.
      const token *v = &t;
      // v may point into tokens_, which tokenize_line can move when it grows. That does no harm
      // because v is used up before the next line is read.
      if (next_ < count_)
        v = &tokens_[next_++];
      else if (next_line_token(t) != 0)
        return 1;
      // Something other than a value is the regular end only at the first column. With 3 columns
      // and 7 values the third row breaks off at its second column and is an error.
      if (v->k != value) {
        if (col == 0) {
          // The token that ended the loop, such as a name or the next loop, belongs to read_all;
          // at the end of the file there is nothing to put back.
          if (v->k != none) put_back();
          for (mmcif_key &k : cat.keys) k.reset();
          return 0;
        }
        report_errorf(
            "mmcif_read_loop", FileFormatError,
            "Wrong number of data values in loop (should be an exact\n              multiple of the number of "
            "keys) in %s, line %d",
            file_text().c_str(), line());
        return 1;
      }
      if (columns[col] >= 0 && assign(cat, cat.keys[static_cast<size_t>(columns[col])], *v) != 0) return 1;
    }
    if (int status = run_row_callback(cat); status != 0) {
      // The callback's own status is kept in the reader besides being returned.
      callback_status_ = status;
      return status;
    }
  }
}

int mmcif_reader::read_all() {
  bool block_seen = false;
  int status = 0;
  for (;;) {
    token t;
    if ((status = next_token(t)) != 0) break;
    if (t.k == none) break;
    if (t.k == block) {
      // Reading ends at the second data block, so only the first one counts.
      if (block_seen) break;
      block_seen = true;
    } else if (t.k == name) {
      if ((status = read_value(t.text)) != 0) break;
    } else if (t.k == loop) {
      if ((status = read_loop()) != 0) break;
    }
  }
  if (status == 0) {
    // Reached only when the reading itself succeeded. The callbacks run in the order of
    // registration, not in the order of the file, and the first that fails ends the pass.
    for (mmcif_category &cat : categories_) {
      if (!cat.set_outside_loop) continue;
      for (const mmcif_key &k : cat.keys) {
        if (k.required && !k.set) {
          report_errorf("mmcif_read_line", FileFormatError,
                        "Required key %s.%s not given\n              in %s, line %d", cat.name.c_str(), k.name.c_str(),
                        file_text().c_str(), line());
          return 1;
        }
      }
      if ((status = run_callback(cat)) != 0) return status;
    }
  }
  return status;
}

bool is_mmcif_name(std::string_view name) {
  // The directory is cut off first, so a dot in a directory name is not taken for an extension.
  const size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  const size_t last = name.rfind('.');
  if (last == std::string_view::npos) return false;
  const auto ends_cif = [](std::string_view s) {
    return s.size() >= 4 && equal_nocase(s.substr(s.size() - 4), ".cif");
  };
  if (ends_cif(name)) return true;
  // One further extension is allowed after ".cif": "x.cif.gz" is cut to "x.cif" and accepted.
  return ends_cif(name.substr(0, last));
}

// Without a handle or a given path the answer is false.
bool is_mmcif_filename(const FileHandle *fh) {
  if (!fh || !fh->given_path) return false;
  return is_mmcif_name(*fh->given_path);
}

// Gives the five residue number columns of a PDB line: the number right-aligned in four, then the
// insertion code. 12 with "A" becomes "  12A". A number that needs five columns, such as 12345 or
// -1000, takes the insertion column and is possible only without a code. An empty result means
// that the number does not fit.
std::string mmcif_resnum_text(long number, std::string_view ins_code) {
  const std::string_view ins = ins_code.substr(0, 1);
  const bool four = number >= -999 && number <= 9999;
  if (!four && !((ins.empty() || ins == " ") && number >= -9999 && number <= 99999)) return {};
  char digits[8];
  const size_t n = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, number).ptr - digits);
  std::string text(5, ' ');
  text.replace(four ? 4 - n : 5 - n, n, digits, n);
  if (four && !ins.empty()) text[4] = ins[0];
  return text;
}

// ---- structures ----

namespace {

// Key indices of the _atom_site registration below.
enum atom_site_key : int {
  // The values are positions in the key list of add_atom_site, so a key added, removed or moved
  // there needs the same change here.
  AS_GROUP,
  AS_ATOM,
  AS_COMP,
  AS_LABEL_SEQ,
  AS_AUTH_SEQ,
  AS_INS,
  AS_ASYM,
  AS_TYPE,
  AS_ALT,
  AS_X,
  AS_Y,
  AS_Z,
  AS_OCC,
  AS_B,
  AS_MODEL,
  AS_AUTH_ASYM,
  AS_ENTITY,
};

}  // namespace

void mmcif_atom_builder::cif_field::assign(std::string_view s) {
  const size_t n = std::min(s.size(), sizeof c);
  // The buffer is reused from row to row: after "HETATM", the text "ATOM" overwrites four
  // characters and the two left over are blanked. At least six characters count as used, which
  // record relies on for the record name.
  std::memcpy(c, s.data(), n);
  if (used > n) std::memset(c + n, ' ', used - n);
  used = std::max<size_t>(n, 6);
}

int mmcif_atom_builder::add_atom_site(mmcif_reader &reader, mmcif_row_callback callback) {
  using T = mmcif_type;
  // Columns a file leaves out keep the defaults given here, such as occupancy 1 and model 1. A
  // loop without one of the required columns is refused before its first row.
  category = reader.add_category("_atom_site",
                                 {{"group_PDB", T::string, false},
                                  {"label_atom_id", T::string, true},
                                  {"label_comp_id", T::string, true},
                                  {"label_seq_id", T::integer, true, 0},
                                  {"auth_seq_id", T::integer, false, 0},
                                  {"pdbx_PDB_ins_code", T::string, false},
                                  {"label_asym_id", T::string, true},
                                  {"type_symbol", T::string, false},
                                  {"label_alt_id", T::string, false},
                                  {"Cartn_x", T::real, true, 0},
                                  {"Cartn_y", T::real, true, 0},
                                  {"Cartn_z", T::real, true, 0},
                                  {"occupancy", T::real, false, 1.0},
                                  {"B_iso_or_equiv", T::real, false, 0},
                                  {"pdbx_PDB_model_num", T::integer, false, 1},
                                  {"auth_asym_id", T::string, false},
                                  {"label_entity_id", T::string, false}},
                                 std::move(callback));
  return category;
}

void mmcif_atom_builder::add_entity_types(mmcif_reader &reader) {
  const int cat = reader.add_category("_entity", {{"id"}, {"type"}}, nullptr);
  // Set after the registration because the callback needs the category's index. It also holds this
  // builder, which therefore has to live until the reading is over.
  reader.category(cat).callback = [this, cat](mmcif_reader &r) {
    const mmcif_key &id = r.key(cat, 0), &type = r.key(cat, 1);
    if (id.has_value() && type.has_value()) note_entity(id.s, type.s);
    return 0;
  };
}

void mmcif_atom_builder::note_entity(std::string_view id, std::string_view type) {
  // A later row for the same entity replaces the earlier type.
  entity_types_.insert_or_assign(std::string(id), std::string(type));
}

// The model of the first row asked about is the one read, whatever its number; rows of other
// models are refused even if they stand between its rows. Without a model number a row counts as
// model 1.
bool mmcif_atom_builder::in_model(const mmcif_reader &r) {
  const mmcif_key &model = r.key(category, AS_MODEL);
  const long num = model.has_value() ? model.i : 1;
  if (!model_chosen_) {
    model_num_ = num;
    model_chosen_ = true;
  }
  return num == model_num_;
}

// Fills the builder's buffers from the current row and runs the shared atom filter. False means
// either that the atom is skipped or that the row is in error, so callers have to ask failed() to
// tell the two apart.
bool mmcif_atom_builder::build(const mmcif_reader &r, const io_data &io, const libraries &libs,
                               atom_read_state &state) {
  const mmcif_key &auth = r.key(category, AS_AUTH_SEQ);
  const long number = auth.has_value() ? auth.i : r.key(category, AS_LABEL_SEQ).i;
  name_.assign(r.key(category, AS_ATOM).s);
  resname_.assign(r.key(category, AS_COMP).s);
  // Writers may leave the record kind out. Then an atom of an entity that
  // is no polymer (ligands, ions, waters) is a HETATM, and so is an atom
  // without a position in a polymer (label_seq_id "."); of a polymer, an
  // atom of a residue the libraries know as a HETATM type is one, every
  // other an ATOM.
  if (const mmcif_key &group = r.key(category, AS_GROUP); group.has_value()) {
    record_.assign(group.s);
  } else {
    const mmcif_key &entity = r.key(category, AS_ENTITY);
    const auto found = entity.has_value() ? entity_types_.find(entity.s) : entity_types_.end();
    bool hetatm;
    if (found != entity_types_.end() && !equal_nocase(found->second, "polymer")) {
      hetatm = true;
    } else if (found == entity_types_.end() && r.key(category, AS_LABEL_SEQ).dot) {
      hetatm = true;
    } else {
      hetatm = hetatm_residue(libs);
    }
    record_.assign(hetatm ? "HETATM" : "ATOM");
  }
  element_.assign(r.key(category, AS_TYPE).s);
  // The author chain, as PDB files, alignments and users name it; the
  // label chain only when a file has no author chain.
  const mmcif_key &auth_chain = r.key(category, AS_AUTH_ASYM);
  const std::string_view chain = auth_chain.has_value() ? auth_chain.s : r.key(category, AS_ASYM).s;
  // A name longer than a chain id holds would be cut, and chains that
  // differ only past the cut would merge.
  if (chain.size() > kChainWidth) {
    const std::string file = file_name(r.file()), name(chain), length = length_words(chain);
    report_errorf("mmcif_read", FileFormatError,
                  "Chain '%s' in %s, line %d has a name of %s; a chain name holds at most %d bytes", name.c_str(),
                  file.c_str(), line_numberf(r.file()), length.c_str(), static_cast<int>(kChainWidth));
    failed_ = true;
    return false;
  }
  chain_.assign(chain);
  const std::string_view altloc = r.key(category, AS_ALT).s;
  altloc_.assign(altloc.substr(0, 80));
  const std::string &ins = r.key(category, AS_INS).s;
  resnum_ = mmcif_resnum_text(number, ins);
  if (resnum_.empty()) {
    const std::string file = file_name(r.file());
    report_errorf("mmcif_read", FileFormatError,
                  "Residue number %ld (insertion code '%s') in %s, line %d does not fit the 5 columns of a residue "
                  "number",
                  number, ins.c_str(), file.c_str(), line_numberf(r.file()));
    failed_ = true;
    return false;
  }
  // Residues are told apart by their whole number and insertion code, not
  // by the 5-character text, and by their label chain and position, which
  // keep apart residues that repeat a number (waters, each after a TER in
  // the PDB file they came from); without author numbers a repeated atom
  // name starts a new residue as well.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
  (void)ec;
  // The parts of the key are parted by "|": number 12 with insertion code A, label chain B and
  // position 5 gives "12|A|B|5".
  key_.assign(digits, end);
  key_ += '|';
  key_ += ins;
  append_label_position(r);
  const bool split_by_names = !auth.has_value();
  if (split_by_names) {
    // A new base key starts counting afresh. While the base stays the same, the current split
    // number is appended again, so further atoms stay with the residue they belong to.
    if (key_ != split_base_) {
      split_base_ = key_;
      split_ = 0;
      names_seen_.clear();
    }
    append_split();
  }

  atom_filter_fields f{record_.span(), resname_.span(), altloc_, name_.span(), key_,
                       chain_,         element_.span(), false,   resnum_};
  altloc_state alt{state.prev_key, state.prev_chain, state.kept_altloc, &state.taken_atoms};
  bool hydrogen = false;
  // The filter compares with the last residue and alternate location held in state, so rows have
  // to be built in file order and with the same state.
  if (!filter_atom_line(f, alt, io, libs, state.resname_memo, &state.skipped_hetatm, &hydrogen, &converted_)) {
    if (hydrogen) state.count_skipped_hydrogen(resnum_, chain_);
    return false;
  }
  // Checked only after the filter, so that a bad value in a row that is skipped anyway does not
  // end the reading.
  if (!writable_row(r)) {
    failed_ = true;
    return false;
  }

  if (split_by_names) {
    const std::string_view atom_name = trim_blanks(name_.view());
    if (!field_equal(resname_.view(), state.prev_resname) || !field_equal(chain_, state.prev_chain))
      names_seen_.clear();
    // Two waters that share a base key both have an atom O: the first gets split 0, and the second
    // finds O already seen, clears the list and becomes split 1.
    if (std::find(names_seen_.begin(), names_seen_.end(), atom_name) != names_seen_.end()) {
      ++split_;
      names_seen_.clear();
      append_split();
    }
    names_seen_.emplace_back(atom_name);
  }
  return true;
}

// Looks the name up only when it differs from the last one, since the atoms of a residue follow
// one another. A changed number of residue types also forces a new look, because the stored answer
// may no longer hold.
bool mmcif_atom_builder::hetatm_residue(const libraries &libs) {
  const std::string_view name = trim_blanks(resname_.view());
  if (hetatm_types_ != libs.nrestyp || name != hetatm_name_) {
    const int type = restyp_by_name_hetatm(libs, name, true);
    hetatm_ = type != 0 && restyp_is_hetatm(libs, type);
    hetatm_name_.assign(name);
    hetatm_types_ = libs.nrestyp;
  }
  return hetatm_;
}

bool mmcif_atom_builder::writable_row(const mmcif_reader &r) const {
  const auto line = [&r] { return line_numberf(r.file()); };
  // Checks the chain that build uses: the author chain if there is one, else the label chain.
  const int chain = r.key(category, AS_AUTH_ASYM).has_value() ? AS_AUTH_ASYM : AS_ASYM;
  const int names[] = {AS_ATOM, AS_COMP, chain, AS_ALT, AS_INS};
  for (const int k : names) {
    const mmcif_key &key = r.key(category, k);
    // Plain ASCII text is writable; anything else is looked at byte by byte.
    if (std::all_of(key.s.begin(), key.s.end(), [](char c) {
          const auto u = static_cast<unsigned char>(c);
          return u >= 0x20 && u < 0x7f;
        }))
      continue;
    const size_t at = unwritable_text_byte(key.s);
    // Bytes outside plain ASCII are not refused as such; the row fails only when
    // unwritable_text_byte points at one.
    if (at == std::string::npos) continue;
    const auto byte = static_cast<unsigned char>(key.s[at]);
    report_errorf("mmcif_read", FileFormatError,
                  "The value of _atom_site.%s at line %d of %s holds %s (0x%02x) at its byte %d; an atom's names "
                  "are text",
                  key.name.c_str(), line(), file_name(r.file()).c_str(), unwritable_byte_kind(byte), byte,
                  static_cast<int>(at) + 1);
    return false;
  }
  // A residue number holds one character of insertion code.
  if (const std::string &ins = r.key(category, AS_INS).s; ins.size() > 1) {
    report_errorf("mmcif_read", FileFormatError,
                  "The insertion code '%s' (_atom_site.pdbx_PDB_ins_code) at line %d of %s is more than one "
                  "character",
                  ins.c_str(), line(), file_name(r.file()).c_str());
    return false;
  }
  // Numbers are parsed as double but stored as float by record, where a larger value could not be
  // held. A value that was not given passes.
  for (const int k : {AS_X, AS_Y, AS_Z, AS_OCC, AS_B}) {
    const mmcif_key &key = r.key(category, k);
    if (!key.has_value() || fits_float(key.r)) continue;
    report_errorf("mmcif_read", FileFormatError,
                  "The value %g of _atom_site.%s at line %d of %s is beyond the largest value a model holds (3.4e38)",
                  key.r, key.name.c_str(), line(), file_name(r.file()).c_str());
    return false;
  }
  return true;
}

// Tells when a second polymer begins inside one run of an author chain. If chain A holds label
// chains A and then B, the first atom of A gives false and the first of B true. Rows without a
// polymer position, such as waters, change nothing. It uses the chain_ that build set, so it must
// follow build for the same row.
bool mmcif_atom_builder::starts_polymer(const mmcif_reader &r) {
  if (!run_started_ || chain_ != run_chain_) {
    run_started_ = true;
    run_chain_ = chain_;
    polymer_asym_.clear();
  }
  const mmcif_key &position = r.key(category, AS_LABEL_SEQ), &asym = r.key(category, AS_ASYM);
  if (!position.has_value() || !asym.has_value() || asym.s == polymer_asym_) return false;
  const bool second = !polymer_asym_.empty();
  polymer_asym_ = asym.s;
  return second;
}

void mmcif_atom_builder::append_label_position(const mmcif_reader &r) {
  const mmcif_key &asym = r.key(category, AS_ASYM), &position = r.key(category, AS_LABEL_SEQ);
  // The separators are written even when a value is absent, so that a label chain and a position
  // cannot be mistaken for each other.
  key_ += '|';
  if (asym.has_value()) key_ += asym.s;
  key_ += '|';
  if (!position.has_value()) return;
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, position.i);
  (void)ec;
  key_.append(digits, end);
}

void mmcif_atom_builder::append_split() {
  // Cuts the key back to its base first, so a second call for the same row replaces the split
  // number instead of adding another.
  key_.resize(split_base_.size());
  key_ += '|';
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, split_);
  (void)ec;
  key_.append(digits, end);
}

// Describes the row that build accepted last; the texts come from the builder's buffers, which the
// next build fills anew.
atom_record mmcif_atom_builder::record(const mmcif_reader &r) const {
  atom_record atom;
  // Six characters are taken, so "ATOM" comes with the two blanks it has in a PDB file.
  atom.record = std::string_view(record_.c, 6);
  atom.name = name_.view();
  atom.resname = resname_.view();
  atom.chain = chain_;
  atom.resnum = resnum_;
  atom.key = key_;
  atom.element = element_.view();
  atom.converted_from = converted_;
  // A position given as "." or "?" is not known: the atom is undefined.
  const mmcif_key &x = r.key(category, AS_X), &y = r.key(category, AS_Y), &z = r.key(category, AS_Z);
  // One missing coordinate makes all three undefined, so no atom gets a position that is only
  // partly known.
  const bool known = x.has_value() && y.has_value() && z.has_value();
  atom.x = known ? static_cast<float>(x.r) : kUndefined;
  atom.y = known ? static_cast<float>(y.r) : kUndefined;
  atom.z = known ? static_cast<float>(z.r) : kUndefined;
  // No test for a missing value is needed: the key then holds its registered default, 1 for the
  // occupancy and 0 for the B factor.
  atom.occ = static_cast<float>(r.key(category, AS_OCC).r);
  atom.biso = static_cast<float>(r.key(category, AS_B).r);
  return atom;
}

namespace {

// Gives a null pointer for a value that is absent, so callers can fetch and test it in one
// condition.
const mmcif_key *value_of(mmcif_reader &r, int cat, int k) {
  const mmcif_key &key = r.key(cat, k);
  return key.has_value() ? &key : nullptr;
}

// Appends "; " (when the text is not empty), the label and the value.
void append_part(std::string &text, std::string_view label, std::string_view value) {
  if (!text.empty()) text += "; ";
  text += label;
  text += value;
}

// The source-table rows: label, then the key of each source category.
struct source_row {
  // A null key means that the source category has no such item; the row is then left out of its
  // registration. The order of the rows is the order of the parts in the text.
  const char *label;
  const char *nat;
  const char *gen;
  const char *syn;
};
constexpr source_row kSourceTable[] = {
    {"FRAGMENT ", "pdbx_fragment", "pdbx_gene_src_fragment", nullptr},
    {"ORGANISM_SCIENTIFIC ", "pdbx_organism_scientific", "pdbx_gene_src_scientific_name", "organism_scientific"},
    {"ORGANISM_COMMON ", "common_name", "gene_src_common_name", "organism_common_name"},
    {"ORGANISM_TAXID ", "pdbx_ncbi_taxonomy_id", "pdbx_gene_src_ncbi_taxonomy_id", "ncbi_taxonomy_id"},
    {"STRAIN ", "strain", "gene_src_strain", nullptr},
    {"VARIANT ", "pdbx_variant", "pdbx_gene_src_variant", nullptr},
    {"CELL_LINE ", "pdbx_cell_line", "pdbx_gene_src_cell_line", nullptr},
    {"ATCC ", "pdbx_atcc", "pdbx_gene_src_atcc", nullptr},
    {"ORGAN ", "pdbx_organ", "pdbx_gene_src_organ", nullptr},
    {"TISSUE ", "tissue", "gene_src_tissue", nullptr},
    {"CELL ", "pdbx_cell", "pdbx_gene_src_cell", nullptr},
    {"ORGANELLE ", "pdbx_organelle", "pdbx_gene_src_organelle", nullptr},
    {"SECRETION ", "pdbx_secretion", nullptr, nullptr},
    {"CELLULAR_LOCATION ", "pdbx_cellular_location", "pdbx_gene_src_cellular_location", nullptr},
    {"PLASMID ", "pdbx_plasmid_name", nullptr, nullptr},
    {"GENE ", nullptr, "pdbx_gene_src_gene", nullptr},
    {"EXPRESSION_SYSTEM ", nullptr, "pdbx_host_org_scientific_name", nullptr},
    {"EXPRESSION_SYSTEM_COMMON ", nullptr, "host_org_common_name", nullptr},
    {"EXPRESSION_SYSTEM_TAXID ", nullptr, "pdbx_host_org_ncbi_taxonomy_id", nullptr},
    {"EXPRESSION_SYSTEM_STRAIN ", nullptr, "pdbx_host_org_strain", nullptr},
    {"EXPRESSION_SYSTEM_VARIANT ", nullptr, "pdbx_host_org_variant", nullptr},
    {"EXPRESSION_SYSTEM_CELL_LINE ", nullptr, "pdbx_host_org_cell_line", nullptr},
    {"EXPRESSION_SYSTEM_ATCC_NUMBER ", nullptr, "pdbx_host_org_atcc", nullptr},
    {"EXPRESSION_SYSTEM_ORGAN ", nullptr, "pdbx_host_org_organ", nullptr},
    {"EXPRESSION_SYSTEM_TISSUE ", nullptr, "pdbx_host_org_tissue", nullptr},
    {"EXPRESSION_SYSTEM_CELL ", nullptr, "pdbx_host_org_cell", nullptr},
    {"EXPRESSION_SYSTEM_ORGANELLE ", nullptr, "pdbx_host_org_organelle", nullptr},
    {"EXPRESSION_SYSTEM_CELLULAR_LOCATION ", nullptr, "pdbx_host_org_cellular_location", nullptr},
    {"EXPRESSION_SYSTEM_VECTOR_TYPE ", nullptr, "pdbx_host_org_vector_type", nullptr},
    {"EXPRESSION_SYSTEM_VECTOR ", nullptr, "pdbx_host_org_vector", nullptr},
    {"EXPRESSION_SYSTEM_PLASMID ", nullptr, "plasmid_name", nullptr},
    {"EXPRESSION_SYSTEM_GENE ", nullptr, "pdbx_host_org_gene", nullptr},
    {"OTHER_DETAILS ", "details", "pdbx_description", "details"},
};

void colons_to_blanks(std::string &text) { std::replace(text.begin(), text.end(), ':', ' '); }

// The molecule (name) and source texts of the file's entities, in file
// order, and the entities whose atoms were read: the header names only
// what was read.
struct entity_texts {
  struct part {
    std::string entity;  // entity id; empty when the row gives none
    std::string text;
  };
  std::vector<part> names, sources;
  std::unordered_map<std::string, std::string> asym_entity;  // label chain -> entity
  std::unordered_set<std::string> taken, taken_asyms;

  // Notes the entity of an atom read (its own id, else its label chain's);
  // the atoms of a chain come one after another, so the last one noted is
  // passed over.
  void take(const mmcif_key &entity, const mmcif_key &asym) {
    // An entity id from the atom row itself is preferred. The label chain is kept apart, in
    // taken_asyms, because the table that leads from it to an entity may not have been read yet.
    const bool by_asym = !entity.has_value();
    if (by_asym && !asym.has_value()) return;
    const std::string &id = by_asym ? asym.s : entity.s;
    if (noted && by_asym == last_by_asym && id == last_id) return;
    (by_asym ? taken_asyms : taken).insert(id);
    last_id = id;
    last_by_asym = by_asym;
    noted = true;
  }
  std::string last_id;
  bool last_by_asym = false, noted = false;
  // The parts of the entities read, joined; every part when no atom read
  // tells its entity.
  std::string joined(const std::vector<part> &parts) const {
    // Label chains are turned into entities only now, after the reading, so it does not matter
    // where in the file the chain table stands. A chain without an entry adds nothing.
    std::unordered_set<std::string> read = taken;
    for (const std::string &asym : taken_asyms)
      if (auto it = asym_entity.find(asym); it != asym_entity.end()) read.insert(it->second);
    std::string text;
    for (const part &p : parts)
      if (read.empty() || p.entity.empty() || read.count(p.entity) != 0) append_part(text, "", p.text);
    colons_to_blanks(text);
    return text;
  }
};

// Registers one source category (column 0 nat, 1 gen, 2 syn).
void add_source_category(mmcif_reader &reader, entity_texts &texts, std::string_view name, int column) {
  std::vector<const char *> labels;
  std::vector<mmcif_key_spec> specs;
  for (const source_row &row : kSourceTable) {
    const char *key = column == 0 ? row.nat : column == 1 ? row.gen : row.syn;
    if (!key) continue;
    // labels and specs grow together, so key k of the category belongs to label k.
    labels.push_back(row.label);
    specs.push_back(mmcif_key_spec{key});
  }
  // Added after the labelled keys, so the entity id has the index labels.size() in the callback.
  specs.push_back(mmcif_key_spec{"entity_id"});
  const int cat = reader.add_category(name, specs, nullptr);
  // labels is copied into the callback because it ends with this function; texts is held by
  // reference and has to outlive the reading.
  reader.category(cat).callback = [&texts, labels, cat](mmcif_reader &r) {
    std::string text;
    for (size_t k = 0; k < labels.size(); ++k)
      if (const mmcif_key *v = value_of(r, cat, static_cast<int>(k))) append_part(text, labels[k], v->s);
    const mmcif_key *entity = value_of(r, cat, static_cast<int>(labels.size()));
    // A row without any labelled value leaves no part behind, so the joined text gets no empty
    // entries.
    if (!text.empty()) texts.sources.push_back({entity ? entity->s : std::string(), std::move(text)});
    return 0;
  };
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

void add_header_categories(mmcif_reader &reader, model &mdl, atom_read_state &state, entity_texts &texts,
                           mmcif_atom_builder &rows) {
  using T = mmcif_type;
  int exptl = reader.add_category("_exptl", {{"method"}}, nullptr);
  reader.category(exptl).callback = [&mdl, exptl](mmcif_reader &r) {
    if (const mmcif_key *m = value_of(r, exptl, 0)) {
      // The first word found decides, in the order of the tests: "ELECTRON MICROSCOPY" gives
      // structureE, and a method with none of the words keeps structureM. Without a method value
      // the type is not touched.
      const char *type = "structureM";
      if (contains(m->s, "NMR"))
        type = "structureN";
      else if (contains(m->s, "X-RAY"))
        type = "structureX";
      else if (contains(m->s, "ELECTRON"))
        type = "structureE";
      else if (contains(m->s, "FIBER"))
        type = "structureF";
      else if (contains(m->s, "NEUTRON"))
        type = "structureU";
      mdl.seq.prottyp.set(type);
    }
    return 0;
  };
  int kvl = reader.add_category("_korvanel", {{"objective_function", T::real}, {"best_template_pct_seq_id", T::real}},
                                nullptr);
  reader.category(kvl).callback = [&mdl, kvl](mmcif_reader &r) {
    if (const mmcif_key *v = value_of(r, kvl, 0)) mdl.objfunc = static_cast<float>(v->r);
    if (const mmcif_key *v = value_of(r, kvl, 1)) mdl.seq_id = static_cast<float>(v->r);
    return 0;
  };
  int refine = reader.add_category(
      "_refine", {{"ls_d_res_high", T::real}, {"ls_R_factor_obs", T::real}, {"ls_R_factor_R_work", T::real}}, nullptr);
  reader.category(refine).callback = [&mdl, refine](mmcif_reader &r) {
    if (const mmcif_key *v = value_of(r, refine, 0)) mdl.seq.resol = static_cast<float>(v->r);
    // The observed R factor is preferred, and the working one is used only when that is absent.
    if (const mmcif_key *v = value_of(r, refine, 1))
      mdl.seq.rfactor = static_cast<float>(v->r);
    else if (const mmcif_key *w = value_of(r, refine, 2))
      mdl.seq.rfactor = static_cast<float>(w->r);
    return 0;
  };
  int pdbx_refine = reader.add_category("_pdbx_refine",
                                        {{"R_factor_all_no_cutoff", T::real},
                                         {"R_factor_obs_no_cutoff", T::real},
                                         {"R_factor_obs_4sig_cutoff", T::real},
                                         {"R_factor_all_4sig_cutoff", T::real}},
                                        nullptr);
  reader.category(pdbx_refine).callback = [&mdl, pdbx_refine](mmcif_reader &r) {
    // Fills in only a factor that is still -1. For values outside loops _refine has its turn
    // first, since it is registered first, so its factor stands.
    if (mdl.seq.rfactor != -1.0f) return 0;
    // The indices give the order of preference: both factors without a cutoff first, then the 4
    // sigma ones, with "all" before "obs" in that pair.
    for (int k : {0, 1, 3, 2})
      if (const mmcif_key *v = value_of(r, pdbx_refine, k)) {
        mdl.seq.rfactor = static_cast<float>(v->r);
        break;
      }
    return 0;
  };
  int keywords = reader.add_category("_struct_keywords", {{"pdbx_keywords"}}, nullptr);
  reader.category(keywords).callback = [&mdl, keywords](mmcif_reader &r) {
    if (const mmcif_key *v = value_of(r, keywords, 0))
      if (GString *h = mdl.keywords.get()) glib_string_assign(h, v->s.c_str());
    return 0;
  };
  int entity = reader.add_category("_entity",
                                   {{"pdbx_description"},
                                    {"pdbx_fragment"},
                                    {"pdbx_ec"},
                                    {"pdbx_mutation"},
                                    {"details"},
                                    {"src_method"},
                                    {"id"},
                                    {"type"}},
                                   nullptr);
  reader.category(entity).callback = [&texts, &rows, entity](mmcif_reader &r) {
    // Has to come before the return for water below: water gives no molecule text, but its entity
    // type is still needed to tell HETATM records.
    if (const mmcif_key *id = value_of(r, entity, 6), *type = value_of(r, entity, 7); id && type)
      rows.note_entity(id->s, type->s);
    const mmcif_key *description = value_of(r, entity, 0);
    if (description && g_ascii_strcasecmp(description->s.c_str(), "water") == 0) return 0;
    std::string text;
    if (description) append_part(text, "MOLECULE ", description->s);
    if (const mmcif_key *v = value_of(r, entity, 1)) append_part(text, "FRAGMENT ", v->s);
    if (const mmcif_key *v = value_of(r, entity, 2)) append_part(text, "EC ", v->s);
    if (const mmcif_key *v = value_of(r, entity, 5))
      append_part(text, "", g_ascii_strcasecmp(v->s.c_str(), "nat") == 0 ? "ENGINEERED NO" : "ENGINEERED YES");
    if (const mmcif_key *v = value_of(r, entity, 3)) append_part(text, "MUTATION ", v->s);
    if (const mmcif_key *v = value_of(r, entity, 4)) append_part(text, "OTHER_DETAILS ", v->s);
    const mmcif_key *id = value_of(r, entity, 6);
    if (!text.empty()) texts.names.push_back({id ? id->s : std::string(), std::move(text)});
    return 0;
  };
  int asym = reader.add_category("_struct_asym", {{"id"}, {"entity_id"}}, nullptr);
  reader.category(asym).callback = [&texts, asym](mmcif_reader &r) {
    const mmcif_key *id = value_of(r, asym, 0), *entity_id = value_of(r, asym, 1);
    // emplace keeps the first entity given for a label chain.
    if (id && entity_id) texts.asym_entity.emplace(id->s, entity_id->s);
    return 0;
  };
  add_source_category(reader, texts, "_entity_src_nat", 0);
  add_source_category(reader, texts, "_entity_src_gen", 1);
  add_source_category(reader, texts, "_pdbx_entity_src_syn", 2);
  // BLK residues: lines of remark 6, or rows of _korvanel_blk (files of
  // earlier versions).
  int remark = reader.add_category("_pdbx_database_remark", {{"id"}, {"text"}}, nullptr);
  reader.category(remark).callback = [&state, remark](mmcif_reader &r) {
    const mmcif_key *id = value_of(r, remark, 0), *text = value_of(r, remark, 1);
    // Only remark 6 is searched. Its text may hold several lines, and those without the BLK prefix
    // are passed over below.
    if (!id || !text || trim_blanks(id->s) != "6") return 0;
    std::string_view rest = text->s;
    while (!rest.empty()) {
      // Without a further newline find returns npos, which min turns into the end of the text; the
      // second min keeps the step over the newline from passing that end.
      const size_t end = std::min(rest.find('\n'), rest.size());
      const std::string_view line = trim_blanks(rest.substr(0, end));
      rest.remove_prefix(std::min(end + 1, rest.size()));
      if (!line.starts_with(kBlkRemark)) continue;
      const std::string_view resid = trim_blanks(line.substr(kBlkRemark.size()));
      if (!resid.empty()) state.blk_residues.emplace(resid);
    }
    return 0;
  };
  int blk = reader.add_category("_korvanel_blk", {{"resid"}}, nullptr);
  reader.category(blk).callback = [&state, blk](mmcif_reader &r) {
    if (const mmcif_key *v = value_of(r, blk, 0)) {
      const std::string_view id = trim_blanks(v->s);
      if (!id.empty()) state.blk_residues.emplace(id);
    }
    return 0;
  };
}

}  // namespace

int rdmmcif(FileHandle *fh, const io_data &io, coordinates &cd, sequence &seq, bool segments,
            const residue_range &range, libraries &libs, model *mdl) {
  if (!handle_given(fh, "rdmmcif")) return 1;
  atom_sink sink{cd, seq, libs, fh, range, "rdmmcif"};
  atom_read_state state;
  begin_structure_read(sink, state, segments, mdl);

  int status = 0;
  {
    mmcif_reader reader(fh);
    mmcif_atom_builder rows;
    entity_texts texts;
    bool stop = false;
    if (mdl)
      add_header_categories(reader, *mdl, state, texts, rows);
    else
      rows.add_entity_types(reader);
    rows.add_atom_site(reader, [&](mmcif_reader &r) {
      // After the range has ended the atoms are passed over, but the file is read on, so header
      // categories that follow the atoms still reach the model.
      if (stop || !rows.in_model(r) || !rows.build(r, io, libs, state)) return rows.failed() ? 1 : 0;
      // A growing atom count shows that the row was really stored. Only then is its entity noted,
      // so molecules outside the range stay out of the header texts.
      const int before = cd.natm;
      // Set before the atom is handed on, since the same state goes into that call. It is only
      // ever set here, not cleared.
      if (rows.starts_polymer(r)) state.new_polymer = true;
      const int row_status = read_pdb_atom_coordinates(rows.record(r), state, sink, stop);
      if (cd.natm > before) texts.take(r.key(rows.category, AS_ENTITY), r.key(rows.category, AS_ASYM));
      return row_status;
    });
    status = reader.read_all();
    // The texts can be joined only now, when the entities of all stored atoms are known; after a
    // failed read the model's name and source are left alone.
    if (mdl && status == 0) {
      mdl->seq.name.set(texts.joined(texts.names));
      mdl->seq.source.set(texts.joined(texts.sources));
    }
  }
  // Called after a failed read as well, with its status, so that begin_structure_read always has
  // its counterpart.
  return end_structure_read(sink, state, status, "rdmmcif", "MMCIF", mdl);
}

}  // namespace kvl
