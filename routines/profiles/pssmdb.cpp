/*
 * Turns a list of profiles into a text database of integer score matrices, and reads such a
 * database back. When building, the residue-residue matrix is loaded and rounded once, then each
 * listed profile is read, converted and written as one record before the next is opened. A record
 * is a name line, a line with the number of positions, one line of 20 scores per position and a
 * closing "//". Reading holds the whole file in memory, counts the "//" lines to size the storage
 * and then parses the records in order. Writer and reader share the six-column score field, so a
 * change to one needs the same change to the other.
 */
#include "profiles/pssmdb.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "objects/guarded_read.h"
#include "parameter_libraries/residue_matrices.h"
#include "profiles/profile_files.h"
#include "profiles/pssm.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "runtime/tokens.h"

namespace kvl {

namespace {

constexpr const char *kMake = "make_pssmdb";
constexpr const char *kReadText = "read_pssmdb_text";
// Must equal the width of the "%6d" in make_pssmdb, since read_scores cuts lines by it.
constexpr int kScoreWidth = 6;
constexpr int kMatrixTypes = 21;

bool separator(std::string_view line) { return line.starts_with("//"); }

// A whole integer in the text (blanks around it allowed).
bool parse_int(std::string_view text, int &value) {
  // strtol skips leading blanks itself but stops at trailing ones, which would then look like
  // stray text.
  const std::string t(rtrim(text));
  if (t.empty()) return false;
  // strtol sets errno on overflow but does not clear it on success, so an old value would reject a
  // good number.
  errno = 0;
  char *end = nullptr;
  const long v = std::strtol(t.c_str(), &end, 10);
  // Text left over, as in "12x", fails, and so does a word without digits. The range test matters
  // where long is wider than int. On failure the value is left as it was.
  if (errno != 0 || *end != '\0' || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    return false;
  value = static_cast<int>(v);
  return true;
}

// The 20 scores of a line: 20 blank-separated integers, or, for a line the
// writer made with a score of 5 digits and a sign (which touches the number
// before it), 20 fields of 6 columns. False when neither reads.
bool read_scores(std::string_view line, std::array<int, kStandardResidues> &v) {
  int pos = 0, n = 0;
  bool ok = true;
  std::string word;
  for (;;) {
    dstr_next_word(line, word, pos);
    if (word.empty()) break;
    // A 21st word or a fused word such as "12-12345" ends the free reading, and the line is tried
    // again by columns.
    if (n == kStandardResidues || !parse_int(word, v[static_cast<size_t>(n)])) {
      ok = false;
      break;
    }
    ++n;
  }
  if (ok && n == kStandardResidues) return true;
  const std::string_view body = rtrim(line);
  // Columns can be trusted only at full width, 6 x 20 = 120 characters. Trailing blanks are
  // dropped first; the writer aligns to the right, so its lines end in a digit.
  if (body.size() != static_cast<size_t>(kScoreWidth * kStandardResidues)) return false;
  for (int c = 0; c < kStandardResidues; ++c)
    if (!parse_int(body.substr(static_cast<size_t>(c * kScoreWidth), kScoreWidth), v[static_cast<size_t>(c)]))
      return false;
  return true;
}

bool fits16(int v) { return v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max(); }

// The next line not starting with "#"; message 261 when there is none.
bool next_data_line(const std::vector<std::string> &lines, size_t &at, std::string &line, const std::string &name) {
  while (at < lines.size() && lines[at].starts_with('#')) ++at;
  if (at >= lines.size()) {
    wrtmsg(261, kReadText, {.S = {name.substr(0, kPssmNameWidth)}});
    return false;
  }
  // After the increment, at is the number of this line counted from 1, which the error messages
  // print: reading lines[4] leaves at = 5.
  line = lines[at++];
  return true;
}

}  // namespace

int32_t nearest_int(double x) {
  // Converting a NaN to an integer is undefined, so it becomes 0. An infinity also gives 0 and not
  // the nearest limit, while a finite 3e9 is clamped to 2147483647.
  if (!std::isfinite(x)) return 0;
  x = std::clamp(std::round(x), double{std::numeric_limits<int32_t>::min()},
                 double{std::numeric_limits<int32_t>::max()});
  return static_cast<int32_t>(x);
}

int read_rr_scores(std::string_view path, const libraries &libs, std::vector<int32_t> &scores) {
  std::vector<float> m(kMatrixTypes * kMatrixTypes, 0.0f);
  float kind = 0.0f;
  if (const int st = rdrrwght(path, rr_matrix{m.data(), kMatrixTypes}, kind, libs); st != 0) return st;
  // A kind of 0 or more marks distances, which are turned round so that larger means more alike:
  // with a largest entry of 10, a distance of 3 becomes 7 and 10 becomes 0.
  if (kind >= 0.0f) {
    const float top = *std::max_element(m.begin(), m.end());
    for (float &x : m) x = top - x;
  }
  // Residue types to residue columns: the standard residues and the gap.
  scores.assign(kMatrixTypes * kMatrixTypes, 0);
  const auto column = [&](int t) { return t == libs.igaptyp ? kPssmColumns : standard_index(libs, t); };
  // Both loops run downwards, so where several residue types share a column the lowest-numbered
  // one is written last and its score stands.
  for (int b = kMatrixTypes; b >= 1; --b)
    for (int a = kMatrixTypes; a >= 1; --a) {
      const int ca = column(a), cb = column(b);
      // Only the gap type may fill the gap column; any other type that maps there is left out so
      // that it cannot overwrite the gap scores.
      if ((ca == kPssmColumns && a != libs.igaptyp) || (cb == kPssmColumns && b != libs.igaptyp)) continue;
      scores[static_cast<size_t>(ca - 1) + static_cast<size_t>(cb - 1) * kPssmColumns] =
          nearest_int(m[static_cast<size_t>(a - 1) + static_cast<size_t>(b - 1) * kMatrixTypes]);
    }
  return 0;
}

int make_pssmdb(const libraries &libs, std::string_view list_file, std::string_view profile_format,
                std::string_view rr_file, float matrix_offset, float lambda, std::string_view outfile,
                std::string_view weights_type) {
  std::vector<int32_t> s;
  if (const int st = read_rr_scores(rr_file, libs, s); st != 0) return st;
  // The offset is rounded once here, so 2.6 acts as 3 for every profile.
  const int o = nearest_int(matrix_offset);
  std::vector<std::string> names;
  if (read_profile_list(list_file, names) != 0) return 1;
  // A longer name could not be matched to its list entry when scanned.
  for (const std::string &name : names)
    if (rtrim(name).size() > kPssmNameWidth) {
      report_errorf(kMake, ValueError, "Profile file name longer than %zu characters in list %s: %.60s...",
                    kPssmNameWidth, std::string(list_file).c_str(), name.c_str());
      return 1;
    }
  // The database replaces an existing file when closed without a write
  // error; a profile that cannot be read ends it after the records before.
  FileHandle *out = nullptr;
  if (file_openf(out, outfile, "w") != 0) return 1;
  const close_on_unwind closer(out);
  int status = 0, written = 0;
  std::vector<int16_t> pssmi;
  char field[32];
  for (const std::string &entry : names) {
    // Each entry gets a fresh profile, released through free_profile at the end of its turn, so
    // only one is held at a time and nothing carries over from the one before.
    const std::unique_ptr<profile, decltype(&free_profile)> prf(new_profile().release(), &free_profile);
    status = read_profile_file(entry, *prf, profile_format, libs);
    const int npos = prf->npos;
    if (status == 0) {
      pssmi.assign(static_cast<size_t>(npos) * kPssmColumns, 0);
      status = get_pssm(pssmi, npos, *prf, rr_scores{s}, o, lambda, weights_type, libs);
    }
    if (status != 0) break;
    const std::string_view name = rtrim(entry);
    logout_str(name);
    write_line(out, name);
    std::snprintf(field, sizeof field, "%8d", npos);
    write_line(out, field);
    std::string line;
    for (int j = 1; j <= npos; ++j) {
      line.clear();
      for (int c = 1; c <= kStandardResidues; ++c) {
        // The longest 16-bit value, -32768, fills the six columns exactly, so every line has 120
        // characters even when numbers touch.
        std::snprintf(field, sizeof field, "%6d", int{pssmi[static_cast<size_t>(table_index(npos, j, c))]});
        line += field;
      }
      write_line(out, line);
    }
    write_line(out, "//");
    // Checked after each record so that a failed write stops the work before further profiles are
    // read.
    if ((written = check_errorsf(out)) != 0) break;
  }
  file_closef(out, written);
  // A profile error takes precedence; written is still 0 in that case, so the close above saw no
  // write error.
  return status != 0 ? status : written;
}

int read_pssmdb(pssmdbobj &db, std::string_view path, std::string_view format) {
  if (!word_in_list(format, "text")) {
    report_errorf("read_pssmdb", ValueError, "PSSM database format '%s' is not known; it must be TEXT",
                  std::string(format).c_str());
    return 1;
  }
  FileHandle *fh = nullptr;
  if (file_openf(fh, path, "r") != 0) return 1;
  int status = read_pssmdb_text(fh, db);
  file_closef(fh, status);
  return status;
}

namespace {

// Declared ahead because the guarded entry point below calls it before its definition.
int read_pssmdb_records(FileHandle *fh, pssmdbobj &db);

}  // namespace

int read_pssmdb_text(FileHandle *fh, pssmdbobj &db) {
  if (!handle_given(fh, kReadText)) return 1;
  return guarded_read(
      kReadText, file_name(fh), [&] { return read_pssmdb_records(fh, db); }, [&] { db.npssm = 0; });
}

namespace {

int read_pssmdb_records(FileHandle *fh, pssmdbobj &db) {
  // The whole file is held, so streams read as files do.
  std::vector<std::string> lines;
  for (;;) {
    std::string line;
    bool eof = false;
    if (dstr_readlinef(fh, line, eof) != 0) return 1;
    if (eof) break;
    lines.push_back(std::move(line));
  }
  const std::string name = file_name(fh);
  const int count = static_cast<int>(std::count_if(lines.begin(), lines.end(), separator));
  // Every record ends at a "//" line: a file without one is no database.
  if (count == 0) {
    db.npssm = 0;
    report_errorf(kReadText, FileFormatError, "PSSM database %s holds no record (%s)", name.c_str(),
                  lines.empty() ? "the file is empty" : "no line begins with \"//\"");
    return 1;
  }
  // The allocation takes its size from npssm. It then goes back to 0 and grows with each finished
  // record, so after an error only complete records are counted.
  db.npssm = count;
  alloc_pssmdbobj(db);
  db.npssm = 0;
  size_t at = 0;
  std::string line;
  std::array<int, kStandardResidues> v{};
  for (int r = 1; r <= count; ++r) {
    if (at >= lines.size()) break;
    pssm &rec = db.ipssm(r);
    // The name line is taken as it stands, without skipping "#" lines, so a name may begin with
    // "#".
    rec.name.assign(lines[at++]);
    int pos = 0, npos = 0;
    if (!next_data_line(lines, at, line, name)) return 1;
    if (dstr_next_int(line, pos, npos) != 0) {
      report_errorf(kReadText, FileFormatError,
                    "Line %zu of PSSM database %s gives no number of positions for record %d", at, name.c_str(), r);
      return 1;
    }
    if (npos < 0) {
      report_errorf(kReadText, FileFormatError, "Record %d of PSSM database %s has %d positions", r, name.c_str(),
                    npos);
      return 1;
    }
    // A position is a line: more than the lines left cannot be there.
    if (static_cast<size_t>(npos) > lines.size() - at) {
      report_errorf(kReadText, FileFormatError,
                    "Record %d of PSSM database %s has %d positions but only %zu lines follow", r, name.c_str(), npos,
                    lines.size() - at);
      return 1;
    }
    rec.npos = 0;
    // At least one row is allocated, so a record with 0 positions still has a valid array.
    resize_2d(rec.wmat, 1, std::max(npos, 1), 1, kStandardResidues, false, kReadText, "pssmdb%ipssm%wmat");
    for (int p = 1; p <= npos; ++p) {
      if (!next_data_line(lines, at, line, name)) return 1;
      if (!read_scores(line, v) || !std::all_of(v.begin(), v.end(), fits16)) {
        report_errorf(kReadText, FileFormatError,
                      "Line %zu of PSSM database %s does not hold 20 integer scores of 16 bits", at, name.c_str());
        return 1;
      }
      for (int c = 1; c <= kStandardResidues; ++c) rec.wmat(p, c) = static_cast<int16_t>(v[static_cast<size_t>(c - 1)]);
    }
    rec.npos = npos;
    db.npssm = r;
    if (at >= lines.size()) break;
    ++at;  // the "//" line
  }
  return 0;
}

}  // namespace

int check_pssmdb_names(const pssmdbobj &db, const std::vector<std::string> &names, std::string_view routine) {
  // Stops at the shorter of the two, so 3 records against 5 entries compares the first 3 and a
  // difference in length is not reported here.
  for (int r = 1; r <= db.npssm && r <= static_cast<int>(names.size()); ++r) {
    const std::string_view rec = db.ipssm(r).name.trimmed(), entry = rtrim(names[static_cast<size_t>(r - 1)]);
    if (rec == entry) continue;
    report_errorf(routine, ValueError, "PSSM database record %d is '%.200s', but list entry %d is '%.200s'", r,
                  std::string(rec).c_str(), r, std::string(entry).c_str());
    return 1;
  }
  return 0;
}

}  // namespace kvl
