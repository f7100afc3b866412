/*
 * Reads four data libraries into process-wide tables, which live in function-local statics and are
 * handed out by reference. Each reader opens its file through data_file, builds a local table and
 * replaces the shared one only when the whole file has been accepted, so a failed read leaves the
 * previous contents in use. A reload replaces the contents, so references to single elements
 * should not be held across it. load_default_libs runs the four readers and then resets the
 * run-wide restraint values.
 */
#include "parameter_libraries/parameter_libraries.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>

#include "objects/model.h"
#include "parameter_libraries/identifiers.h"
#include "runtime/file_handle.h"
#include "runtime/install_paths.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr int kMaxWords = 100;
// Pairs of different amino acids number 20 * 19 / 2 = 190, and rdatmeqv expects a record for each.
constexpr int kAminoAcids = 20;
constexpr size_t kFeatureNameLength = 40;

// An open data-library file read line by line into a fixed-width buffer;
// closed on destruction.
class data_file {
 public:
  // The buffer starts as blanks at its full width. The open status is only stored, so callers must
  // ask opened() before the first next().
  data_file(std::string_view path, size_t width) : line_(width, ' ') { status_ = file_openf(fh_, path, "r"); }
  ~data_file() {
    int status = 0;
    file_closef(fh_, status);
  }
  // The object owns the file handle; a copy would close the same handle a second time.
  data_file(const data_file &) = delete;
  data_file &operator=(const data_file &) = delete;
  bool opened() const { return status_ == 0 && fh_ != nullptr; }
  // The next data line; false at the end of the file (eof set) or after a
  // reported read failure. Without `eof` the end of the file is an error.
  bool next(bool *eof) {
    // The line is written into the same buffer each time, so text obtained through line() changes
    // with the next call.
    int status = readdatalinef(fh_, std::span<char>(line_), eof);
    return status == 0 && !(eof && *eof);
  }
  const std::string &line() const { return line_; }
  std::string name() const { return file_name(fh_); }
  int line_number() const { return line_numberf(fh_); }

 private:
  FileHandle *fh_ = nullptr;
  int status_ = 1;
  std::string line_;
};

void report_limit(std::string_view routine, long long value, int limit, std::string_view name) {
  // Counts beyond the int range are shown as the largest int instead of wrapping to a wrong
  // number.
  const int shown = value > 2147483647LL ? 2147483647 : static_cast<int>(value);
  wrtmsg(223, routine, {.I = {shown, limit}, .S = {name}});
}

// A non-negative integer filling the whole (trimmed) text; blank reads as
// `blank_value` when that is not negative.
bool parse_count(std::string_view text, int &value, int blank_value = -1) {
  size_t b = 0;
  text = rtrim(text);
  while (b < text.size() && text[b] == ' ') ++b;
  text = text.substr(b);
  // Without a blank_value the default of -1 makes blank text an error. rdatmeqv passes 0, so there
  // an empty count field means no equivalences.
  if (text.empty()) {
    value = blank_value;
    return blank_value >= 0;
  }
  // from_chars does not accept a plus sign, so it is removed first. A lone plus leaves empty text,
  // which from_chars refuses.
  if (text[0] == '+') text = text.substr(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Reading must stop at the end of the text: 12x stops at the x and fails, and -3 is parsed but
  // refused for its sign. The value may have been changed even when the result is false.
  return ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

void report_format(std::string_view routine, const data_file &file, std::string_view what) {
  // The precision is passed explicitly because a string_view need not end in a null character.
  report_errorf(routine, FileFormatError, "%.*s; file, line: %s %d", static_cast<int>(what.size()), what.data(),
                file.name().c_str(), file.line_number());
}

}  // namespace

std::vector<model_parameter_entry> &model_parameters() {
  static std::vector<model_parameter_entry> table;
  return table;
}

feature_names &feature_name_table() {
  static feature_names table;
  return table;
}

std::vector<mdt_file_entry> &mdt_files() {
  static std::vector<mdt_file_entry> table;
  return table;
}

int &largest_restraint_dimensions() {
  static int n = 2;
  return n;
}

int &restraint_pass_flag() {
  static int flag = 0;
  return flag;
}

StringVector &global_name_list() {
  static StringVector list;
  return list;
}

StringVector &global_name_list_new() {
  StringVector &list = global_name_list();
  strvec_new(list);
  return list;
}

// ---- model parameters ----

int rdamod(std::string_view path) {
  constexpr std::string_view routine = "rdamod";
  data_file file(path, 1024);
  if (!file.opened()) return 1;
  std::vector<model_parameter_entry> entries;
  bool eof = false;
  while (file.next(&eof)) {
    const std::string &line = file.line();
    // Checked before the entry is parsed, so a ninth data line is reported as too many whatever it
    // contains.
    if (static_cast<int>(entries.size()) + 1 > kMaxAmod) {
      report_limit(routine, static_cast<long long>(entries.size()) + 1, kMaxAmod, "MAXAMOD");
      return 1;
    }
    std::vector<std::string> words = split_words(line);
    // A line cut to 100 words cannot be accepted by accident: either its second number differs
    // from 98, or 98 values exceed kMaxNa.
    if (words.size() > static_cast<size_t>(kMaxWords)) words.resize(kMaxWords);
    std::vector<double> numbers;
    for (const std::string &w : words) {
      double v = 0.0;
      // Stopping at the first word that is not a number leaves fewer numbers than words, which the
      // test below reports.
      if (!parse_decimal(w, v, true)) break;
      numbers.push_back(v);
    }
    const int nwords = static_cast<int>(words.size());
    // The second number must equal the count of values after it. The line "3 2 0.5 1.5" has 4
    // words, so 2 is right, and it gives na 3, nx 2 and two values. The order of the tests
    // matters: the word count is checked before numbers[1] and numbers[0] are touched.
    if (numbers.size() != words.size() || nwords < 2 || std::round(numbers[1]) != nwords - 2 ||
        std::round(numbers[0]) < 0.0) {
      wrtmsg(259, routine, {.S = {line}});
      return 1;
    }
    // Kept as a double until it has passed the limit, because a huge number would not fit the cast
    // to int. For the message it is capped at 1e12, which fits a long long.
    const double na = std::round(numbers[0]);
    const int nx = nwords - 2;
    if (na > kMaxNx) {
      report_limit(routine, static_cast<long long>(std::min(na, 1e12)), kMaxNx, "MAXNX");
      return 1;
    }
    if (nx > kMaxNa) {
      report_limit(routine, nx, kMaxNa, "MAXNA");
      return 1;
    }
    model_parameter_entry e;
    e.na = static_cast<int>(na);
    e.nx = nx;
    for (int k = 2; k < nwords; ++k) e.values.push_back(static_cast<float>(numbers[static_cast<size_t>(k)]));
    entries.push_back(std::move(e));
  }
  // The loop also ends on a read failure. Only a true end of file may replace the table.
  if (!eof) return 1;
  model_parameters() = std::move(entries);
  return 0;
}

// ---- atom equivalences ----

int rdatmeqv(std::string_view path) {
  constexpr std::string_view routine = "rdatmeqv";
  data_file file(path, 500);
  if (!file.opened()) return 1;
  // A separate table collects the pairs, so an error at a late pair leaves the shared one
  // untouched.
  auto table = std::make_unique<atom_equivalences>();
  // The file carries no check of which pair a record belongs to: records are taken in the order
  // (1,2), (1,3) up to (19,20), three data lines each.
  for (int x = 1; x < kAminoAcids; ++x)
    for (int y = x + 1; y <= kAminoAcids; ++y) {
      if (!file.next(nullptr)) return 1;
      int count = 0;
      const std::string &count_line = file.line();
      // The count stands in the 11th to 14th characters. Even when it is 0, the two name lines are
      // still read, which keeps the records in step.
      if (!parse_count(std::string_view(count_line).substr(10, 4), count, 0)) {
        report_format(routine, file, "Equivalence count not understood");
        return 1;
      }
      if (count > kMaxEquivalences) {
        report_limit(routine, count, kMaxEquivalences, "MAXATMEQV");
        return 1;
      }
      if (!file.next(nullptr)) return 1;
      // This has to be a copy, since the next read overwrites the buffer. The second line can stay
      // a reference because nothing is read while it is in use.
      const std::string names_x = file.line();
      if (!file.next(nullptr)) return 1;
      const std::string &names_y = file.line();
      int kept = 0;
      for (int k = 0; k < count; ++k) {
        // Names are 4 characters wide with one between them, starting at index 2: the fourth name,
        // k = 3, begins at index 17.
        const size_t col = 2 + 5 * static_cast<size_t>(k);
        const std::string_view nx = std::string_view(names_x).substr(col, 4);
        const std::string_view ny = std::string_view(names_y).substr(col, 4);
        // A dash on either side means that the atom has no partner. Such pairs are left out and
        // the others close up, so the stored count can be lower than the count in the file.
        if (rtrim(nx) == "-" || rtrim(ny) == "-") continue;
        // Both directions are filled at the same index, so entry n of [x][y] and entry n of [y][x]
        // are partners.
        std::memcpy(table->names[x - 1][y - 1][kept], nx.data(), 4);
        std::memcpy(table->names[y - 1][x - 1][kept], ny.data(), 4);
        ++kept;
      }
      table->count[x - 1][y - 1] = table->count[y - 1][x - 1] = kept;
    }
  atom_equivalence_table() = *table;
  return 0;
}

// ---- feature names ----

int rdfeats(std::string_view path) {
  constexpr std::string_view routine = "rdfeats";
  data_file file(path, 200);
  if (!file.opened()) return 1;
  feature_names names;
  // The pointers fix the order in which the three counts appear in the file. A blank count is an
  // error here.
  int *counts[] = {&names.built_in_forms, &names.built_in_features, &names.physical_types};
  for (int *count : counts) {
    if (!file.next(nullptr)) return 1;
    if (!parse_count(first_word(file.line()), *count)) {
      report_format(routine, file, "Count not understood");
      return 1;
    }
  }
  if (!file.next(nullptr)) return 1;  // the heading of the names
  for (int t = 1; t <= names.physical_types; ++t) {
    if (!file.next(nullptr)) return 1;
    // The first five characters are skipped and the name is taken from the 40 after them.
    names.csrnam.emplace_back(rtrim(std::string_view(file.line()).substr(5, kFeatureNameLength)));
  }
  feature_name_table() = std::move(names);
  // The type count is passed on only after the table has been replaced, so the two agree.
  set_physical_restraint_type_count(feature_name_table().physical_types);
  return 0;
}

// ---- MDT file list ----

int rdmdtfil(std::string_view path) {
  constexpr std::string_view routine = "rdmdtfil";
  data_file file(path, 4096);
  if (!file.opened()) return 1;
  std::vector<mdt_file_entry> entries;
  bool eof = false;
  while (file.next(&eof)) {
    if (static_cast<int>(entries.size()) + 1 > kMaxMdtFiles) {
      report_limit(routine, static_cast<long long>(entries.size()) + 1, kMaxMdtFiles, "MAX_MDTFILES");
      return 1;
    }
    std::vector<std::string> words = split_n_words(file.line(), 2);
    // Both names are checked before the entry is added; a name longer than 600 characters fails
    // the whole file.
    for (const std::string &w : words)
      if (w.size() > kMdtNameLength) {
        report_limit(routine, static_cast<long long>(w.size()), static_cast<int>(kMdtNameLength), "LEN(FNAME)");
        return 1;
      }
    entries.push_back(mdt_file_entry{words[0], words[1]});
  }
  if (!eof) return 1;
  mdt_files() = std::move(entries);
  return 0;
}

// ---- start-up loading ----

int load_default_libs() {
  // The name list is made once per process: topologies read earlier keep
  // indices into it across a later kvl_start.
  static bool names_made = false;
  if (!names_made) {
    global_name_list_new();
    names_made = true;
  }
  // The first failure ends the loading. Libraries already read in this call keep their new tables,
  // and the two run-wide values below are not reset.
  if (rdamod(setting(Setting::KVLPRM_LIB)) != 0) return 1;
  if (rdmdtfil(setting(Setting::MDT_LIB)) != 0) return 1;
  if (rdatmeqv(setting(Setting::ATMEQV_LIB)) != 0) return 1;
  if (rdfeats(setting(Setting::FEATS_LIB)) != 0) return 1;
  restraint_pass_flag() = 0;
  largest_restraint_dimensions() = 2;
  return 0;
}

}  // namespace kvl
