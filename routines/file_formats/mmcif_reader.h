// The mmCIF reader: a small table-driven parser of the first data block.
// Callers register categories with their keys and a row callback; values
// of registered keys are assigned, the callback runs after each loop row (or
// once at the end of the block for single values), everything else is
// skipped. rdmmcif reads structures through it.
#pragma once

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "file_formats/coordinate_reader.h"
#include "runtime/text.h"

namespace kvl {

enum class mmcif_type : int { string = 1, integer = 2, real = 3 };

struct mmcif_key {
  std::string name;
  mmcif_type type = mmcif_type::string;
  bool required = false;
  std::string default_string;
  long default_integer = 0;
  double default_real = 0.0;
  // Current value (the default until assigned).
  std::string s;
  long i = 0;
  double r = 0.0;
  bool set = false;
  bool dot = false;       // "." stood in its place
  bool question = false;  // "?" stood in its place

  // Assigned, and neither "." nor "?".
  bool has_value() const { return set && !dot && !question; }
  void reset();
};

class mmcif_reader;

// A row callback returns a status; non-zero ends the read with it.
using mmcif_row_callback = std::function<int(mmcif_reader &)>;

struct mmcif_category {
  std::string name;  // with its leading "_"
  std::vector<mmcif_key> keys;
  mmcif_row_callback callback;
  bool set_outside_loop = false;
  // Index of the key (compared without case), -1 when not registered.
  int find(std::string_view key) const;
};

// Key description for registration.
struct mmcif_key_spec {
  std::string_view name;
  mmcif_type type = mmcif_type::string;
  bool required = false;
  double default_value = 0.0;  // integer and real keys
};

class mmcif_reader {
 public:
  explicit mmcif_reader(FileHandle *fh) : fh_(fh) {}

  // Registers a category; returns its index for key() look-ups.
  int add_category(std::string_view name, std::initializer_list<mmcif_key_spec> keys, mmcif_row_callback callback);
  int add_category(std::string_view name, std::span<const mmcif_key_spec> keys, mmcif_row_callback callback);
  mmcif_category &category(int c) { return categories_[static_cast<size_t>(c)]; }
  // The key of category c by its registration index.
  const mmcif_key &key(int c, int k) const { return categories_[static_cast<size_t>(c)].keys[static_cast<size_t>(k)]; }

  // Reads the first data block; returns the status (1 after a reported
  // parser or input error, or the status a row callback returned).
  int read_all();
  FileHandle *file() const { return fh_; }

 private:
  enum kind : unsigned char { none = 0, value = 1, loop = 2, block = 3, name = 4 };
  struct token {
    std::string_view text;
    kind k = none;
    bool quoted = false;
  };

  int next_token(token &t) {
    if (next_ >= count_) return next_line_token(t);
    t = tokens_[next_++];
    return 0;
  }
  // next_token past the tokens of the line read.
  int next_line_token(token &t);
  void add_token(kind k, std::string_view text, bool quoted) {
    if (count_ == tokens_.size()) tokens_.resize(tokens_.size() * 2 + 32);
    put_token(k, text, quoted);
  }
  // add_token where room is made.
  void put_token(kind k, std::string_view text, bool quoted) {
    token &t = tokens_[count_++];
    t.text = text;
    t.k = k;
    t.quoted = quoted;
  }
  int tokenize_line();
  int read_text_field(bool keep);
  void put_back() { --next_; }
  int read_value(std::string_view name);
  int read_loop();
  int assign(mmcif_category &cat, mmcif_key &k, const token &t) {
    if (k.set) return duplicated(cat, k);
    if (!t.quoted && t.text.size() == 1 && (t.text[0] == '.' || t.text[0] == '?')) {
      // The default stands where no value is given.
      k.reset();
      (t.text[0] == '.' ? k.dot : k.question) = true;
    } else if (k.type != mmcif_type::string) {
      return assign_number(k, t.text);
    } else if (k.s != t.text) {
      // A loop's rows repeat values (record, chain, residue): a value
      // equal to the last row's stays.
      k.s.assign(t.text);
    }
    k.set = true;
    return 0;
  }
  int assign_number(mmcif_key &k, std::string_view text);
  // Report a key given twice in a row, a value that is no integer (or no
  // real); return 1.
  [[gnu::cold]] int duplicated(const mmcif_category &cat, const mmcif_key &k) const;
  [[gnu::cold]] int number_refused(std::string_view value, bool integer) const;
  int find_category(std::string_view name) const;
  // The callback of values outside a loop, which are reset after it.
  int run_callback(mmcif_category &cat);
  // The callback of a loop row.
  int run_row_callback(mmcif_category &cat);
  std::string file_text() const;
  int line() const;

  FileHandle *fh_;
  std::string line_;
  std::string text_;           // text field being read
  std::vector<token> tokens_;  // the first count_ are the line's
  size_t count_ = 0;
  size_t next_ = 0;
  bool eof_ = false;
  int callback_status_ = 0;
  std::vector<mmcif_category> categories_;
  std::vector<int> columns_;  // key index of each loop name; -1 unregistered
};

// The fields of one _atom_site row as the atom store takes them.
class mmcif_atom_builder {
 public:
  // Registers _atom_site with its keys and the row callback.
  int add_atom_site(mmcif_reader &reader, mmcif_row_callback callback);
  // Registers _entity with its id and type, for rows without group_PDB
  // (a reader that registers _entity itself calls note_entity instead).
  void add_entity_types(mmcif_reader &reader);
  // Notes the type ("polymer", "non-polymer", "water", ...) of an entity.
  void note_entity(std::string_view id, std::string_view type);
  // True for a row of the model being read: the first row's model number.
  bool in_model(const mmcif_reader &r);
  // Takes the fields of the current row and runs the atom filter; true
  // when the atom is to be stored.
  bool build(const mmcif_reader &r, const io_data &io, const libraries &libs, atom_read_state &state);
  // The accepted atom (valid until the next build).
  atom_record record(const mmcif_reader &r) const;
  // True when the accepted atom starts a second polymer under its author
  // chain: it has a position in a polymer (label_seq_id) and a label chain
  // other than the polymer's before it in this run of its author chain.
  // Ions, ligands and waters (no position) never do.
  bool starts_polymer(const mmcif_reader &r);
  // A row was refused with a reported error (its residue number or another
  // value cannot be written); the read is to fail.
  bool failed() const { return failed_; }
  int category = -1;

 private:
  // A blank-padded field of up to 80 characters, as a PDB line holds it.
  // The filter sees its first `used` characters (6 or more): every one
  // past them is a blank.
  struct cif_field {
    char c[80];
    size_t used = 0;
    cif_field() { std::fill(c, c + sizeof c, ' '); }
    void assign(std::string_view s);
    std::span<char> span() { return {c, used}; }
    std::string_view view() const { return rtrim(std::string_view(c, used)); }
  };
  void append_split();
  // Refuses (reported, naming the item, line and file) a row whose values
  // no writer could write back readable: a name holding a control byte or
  // a byte that is not UTF-8 text, an insertion code of more than one
  // character, a coordinate, occupancy or B value beyond a float's range.
  bool writable_row(const mmcif_reader &r) const;
  // "|label chain|position" of the row: residues of one number that these
  // tell apart are two residues.
  void append_label_position(const mmcif_reader &r);
  // True when the libraries type the row's residue name as a HETATM
  // residue; looked up once a name (again once the libraries gain a type).
  bool hetatm_residue(const libraries &libs);

  bool model_chosen_ = false;
  long model_num_ = 1;
  cif_field record_, name_, resname_, element_;
  std::string chain_, altloc_, resnum_, key_;
  std::string_view converted_;  // the modified residue name the filter read as another
  std::vector<std::string> names_seen_;
  std::string split_base_;
  int split_ = 0;
  std::string run_chain_, polymer_asym_;
  std::unordered_map<std::string, std::string> entity_types_;
  bool run_started_ = false;
  bool failed_ = false;
  std::string hetatm_name_;
  int hetatm_types_ = -1;  // residue types of the libraries at the look-up
  bool hetatm_ = false;
};

// True when the name under which the file was opened ends in ".cif", or
// holds ".cif" right before its last extension (compressed), without case.
bool is_mmcif_filename(const FileHandle *fh);
bool is_mmcif_name(std::string_view name);

// Reads a structure from an mmCIF file; arguments as rdpdb_or_mmcif.
int rdmmcif(FileHandle *fh, const io_data &io, coordinates &cd, sequence &seq, bool segments,
            const residue_range &range, libraries &libs, model *mdl = nullptr);

// The residue-number text of an mmCIF atom: the number right-aligned in 4
// columns followed by the insertion code; without an insertion code a number
// outside -999..9999 takes all 5 columns. "" when it does not fit.
std::string mmcif_resnum_text(long number, std::string_view ins_code);

}  // namespace kvl
