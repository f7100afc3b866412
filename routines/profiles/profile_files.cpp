/*
 * Stores profiles as fixed-column text or as HDF5 datasets and reads them back, turning residue
 * types into one-letter codes on the way out and codes into types on the way in. Both readers
 * learn the two dimensions first, check them, grow the profile if its capacity is too small, and
 * only then fill it; residues outside 1..igaptyp make the read fail at the end. The public readers
 * run their workers through guarded_read, with empty_profile as the recovery step. One dataset
 * table serves HDF5 reading and writing, and one range check ties HDF5 values to what the text
 * columns can hold. Functions returning int give 0 for success and 1 for failure.
 */
#include "profiles/profile_files.h"

#include "runtime/hdf5_api.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "objects/guarded_read.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/file_size.h"
#include "runtime/hdf5_io.h"
#include "runtime/hdf5_values.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "runtime/tokens.h"

namespace kvl {

namespace {

// Width of a sequence code in both formats, and the longest code that kvl_profile_code_set_f
// accepts.
constexpr size_t kCodeWidth = 40;
// The sum of the record's leading columns: 49 up to the blank after prottyp, 7 integers of 5 plus
// a blank make 91, the identity and its blank 97, the E-value 107 and a last blank 108. Writer and
// reader must change together with it.
constexpr size_t kRecordWidth = 108;  // columns before the residues
constexpr size_t kLabelWidth = 23;
constexpr size_t kRrFileWidth = 600;
// The widest values that "%5d" prints in 5 characters; the sign takes one of them, hence the
// uneven limits.
constexpr int kFieldMax = 99999, kFieldMin = -9999;

// ---- text records ----

std::string trimmed(std::string_view s) {
  const size_t a = s.find_first_not_of(' ');
  // A field of blanks only has no first character to start from and gives an empty text, which the
  // numeric fields read as 0.
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(' ') - a + 1));
}

// An integer field (columns first..last, 1-based); blank reads as 0.
bool int_field(std::string_view line, size_t first, size_t last, int32_t &value) {
  // The line must reach at least to column first - 1, or substr throws. The record reader pads its
  // lines to kRecordWidth for this reason.
  const std::string t = trimmed(line.substr(first - 1, last - first + 1));
  value = 0;
  if (t.empty()) return true;
  // strtol sets errno only on overflow and never clears it, so an old error would otherwise look
  // like a bad field. The explicit int32 limits are needed where long has 64 bits. Any character
  // left after the number, as in "12x", also refuses the field.
  errno = 0;
  char *end = nullptr;
  const long v = std::strtol(t.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// Reads like int_field but has no range test. strtod accepts "Inf", "-Inf" and "NaN", so the
// non-finite texts that evalue_text writes can be read back.
bool real_field(std::string_view line, size_t first, size_t last, double &value) {
  const std::string t = trimmed(line.substr(first - 1, last - first + 1));
  value = 0.0;
  if (t.empty()) return true;
  char *end = nullptr;
  value = std::strtod(t.c_str(), &end);
  return *end == '\0';
}

// The general notation of width 10 with two significant digits.
std::string evalue_text(double x) {
  char out[64];
  if (!std::isfinite(x)) {
    std::snprintf(out, sizeof out, "%10s", std::isnan(x) ? "NaN" : (x > 0 ? "Inf" : "-Inf"));
    return out;
  }
  if (x == 0.0) return "  0.00E+00";
  char e[32];
  // Rounding comes before the choice of notation, so that the rounded value decides: 0.0996
  // becomes 1.0E-01 and is printed as 0.10, while 99.6 becomes 1.0E+02 and is printed as 0.10E+03.
  std::snprintf(e, sizeof e, "%.1E", x);  // d.dE+xx, rounded to two digits
  const char *mark = std::strchr(e, 'E');
  const int exponent = std::atoi(mark + 1);
  if (exponent >= -1 && exponent <= 1) {
    // Decimals fall as the exponent rises, which keeps two digits: 0.5 gives 0.50, 2.5 gives 2.5
    // and 25 gives "25." with the point kept by the # flag. Six columns and four blanks fill the
    // width of 10.
    std::snprintf(out, sizeof out, "%#6.*f    ", 1 - exponent, x);
    return out;
  }
  const bool negative = x < 0.0;
  const char *digits = e + (negative ? 1 : 0);  // d.d
  // Moves the point in front of the first digit and raises the exponent by one to match: 3.2E-05
  // takes the digits 3 and 2 and becomes 0.32E-04. digits[1] is the point and is skipped.
  char mantissa[8] = {'0', '.', digits[0], digits[2], '\0'};
  char body[32];
  std::snprintf(body, sizeof body, "%s%sE%+03d", negative ? "-" : "", mantissa, exponent + 1);
  std::snprintf(out, sizeof out, "%10s", body);
  return out;
}

bool fits_field(int32_t v) { return v >= kFieldMin && v <= kFieldMax; }

// The dataset of sequence i's first value that the text format's 5 columns
// cannot hold; null when all fit.
const char *value_out_of_columns(const profile &prf, int i) {
  // The order decides which dataset is named when several values are too large, since the first
  // misfit is returned.
  const std::pair<const char *, int32_t> fields[] = {
      {"/iter", prf.iter(i)},   {"/nres", prf.nres(i)},   {"/i1res", prf.i1res(i)}, {"/i2res", prf.i2res(i)},
      {"/j1res", prf.j1res(i)}, {"/j2res", prf.j2res(i)}, {"/neqv", prf.neqv(i)}};
  for (const auto &[name, v] : fields)
    if (!fits_field(v)) return name;
  // Tested after rounding because the writer prints the rounded value. The upper limit is 9999 and
  // not 99999, as the printed decimal point takes the fifth column: 9999.4 passes as 9999, 9999.5
  // becomes 10000 and is refused.
  const float fid = std::round(prf.fid(i));
  if (!std::isfinite(fid) || fid < kFieldMin || fid > 9999.0f) return "/fid";
  return nullptr;
}

// ---- HDF5 ----

struct dataset_entry {
  const char *name;
  int rank;
  // Only the first rank entries count; the 0 in second place of the one-dimensional datasets is a
  // filler.
  hsize_t dims[2];
  hid_t type;
  // Points straight into the profile or the letter buffer, so the same entry is a source when
  // writing and a target when reading.
  void *data;
};

// The datasets of the format, in its order, over the profile's fields and
// the one-letter buffer (nseq x npos).
std::array<dataset_entry, 15> profile_datasets(profile &p, hsize_t nseq, hsize_t npos, char *sequence, hid_t text1,
                                               hid_t text40) {
  // The pointers are taken at the time of the call, so the profile's arrays must already have room
  // for nseq sequences, and growing them afterwards would leave the table stale. The text types
  // remain the caller's to close.
  return {{{"/n_prof_iterations", 1, {1, 0}, H5T_NATIVE_INT32, &p.n_prof_iterations},
           {"/matrix_offset", 1, {1, 0}, H5T_NATIVE_FLOAT, &p.matrix_offset},
           {"/gap_penalties_1d", 1, {2, 0}, H5T_NATIVE_FLOAT, p.gap_penalties_1d},
           {"/iter", 1, {nseq, 0}, H5T_NATIVE_INT32, p.iter.data()},
           {"/nres", 1, {nseq, 0}, H5T_NATIVE_INT32, p.nres.data()},
           {"/i1res", 1, {nseq, 0}, H5T_NATIVE_INT32, p.i1res.data()},
           {"/i2res", 1, {nseq, 0}, H5T_NATIVE_INT32, p.i2res.data()},
           {"/j1res", 1, {nseq, 0}, H5T_NATIVE_INT32, p.j1res.data()},
           {"/j2res", 1, {nseq, 0}, H5T_NATIVE_INT32, p.j2res.data()},
           {"/neqv", 1, {nseq, 0}, H5T_NATIVE_INT32, p.neqv.data()},
           {"/fid", 1, {nseq, 0}, H5T_NATIVE_FLOAT, p.fid.data()},
           {"/evalue", 1, {nseq, 0}, H5T_NATIVE_DOUBLE, p.evalue.data()},
           {"/sequence", 2, {nseq, npos}, H5T_NATIVE_CHAR, sequence},
           {"/prottyp", 1, {nseq, 0}, text1, p.prottyp.data()},
           {"/code", 1, {nseq, 0}, text40, p.code.data()}}};
}

}  // namespace

profile_settings settings_of(const profile &prf) {
  profile_settings s;
  s.n_prof_iterations = prf.n_prof_iterations;
  s.gap_penalties_1d[0] = prf.gap_penalties_1d[0];
  s.gap_penalties_1d[1] = prf.gap_penalties_1d[1];
  s.matrix_offset = prf.matrix_offset;
  // This points into the profile's own text, so the settings must not outlive the profile or a
  // change of its rr_file.
  s.rr_file = prf.rr_file.c_str();
  return s;
}

// Finds the smallest and largest residue type and compares them once with 1..igaptyp. An empty
// profile passes. A false result comes with message 652, and both writers use the call for that
// message alone and carry on.
bool check_profile_residues(const profile &prf, const libraries &libs, std::string_view routine) {
  if (prf.nseq < 1 || prf.npos < 1) return true;
  int32_t lo = prf.sprofile(1, 1), hi = lo;
  for (int i = 1; i <= prf.nseq; ++i)
    for (int j = 1; j <= prf.npos; ++j) {
      lo = std::min(lo, prf.sprofile(j, i));
      hi = std::max(hi, prf.sprofile(j, i));
    }
  if (lo >= 1 && hi <= libs.igaptyp) return true;
  wrtmsg(652, routine);
  return false;
}

int write_profile_text(FileHandle *fh, const profile &prf, const profile_settings &settings, const libraries &libs) {
  constexpr const char *kRoutine = "write_profile_text";
  if (!handle_given(fh, kRoutine)) return 1;
  check_profile_residues(prf, libs, kRoutine);
  // All sequences are checked before the first line goes out, so a refused profile leaves no
  // partial text behind. The index i is printed in 5 columns too, which limits the format to 99999
  // sequences.
  for (int i = 1; i <= prf.nseq; ++i) {
    if (fits_field(i) && !value_out_of_columns(prf, i)) continue;
    report_errorf(kRoutine, ValueError, "Sequence %d of the profile has a value that does not fit its 5 columns", i);
    return 1;
  }
  char line[256];
  std::snprintf(line, sizeof line, "# Number of sequences: %6d", prf.nseq);
  write_line(fh, rtrim(line));
  std::snprintf(line, sizeof line, "# Length of profile  : %6d", prf.npos);
  write_line(fh, rtrim(line));
  // From the header the text reader takes back only the two counts above. This value and the
  // settings after it are written out but are not restored to a profile by reading the file.
  std::snprintf(line, sizeof line, "# N_PROF_ITERATIONS  : %6d", settings.n_prof_iterations);
  write_line(fh, rtrim(line));
  std::snprintf(line, sizeof line, "# GAP_PENALTIES_1D   : %8.1f%8.1f", settings.gap_penalties_1d[0],
                settings.gap_penalties_1d[1]);
  write_line(fh, rtrim(line));
  std::snprintf(line, sizeof line, "# MATRIX_OFFSET      : %6.1f", settings.matrix_offset);
  write_line(fh, rtrim(line));
  std::string rr = "# RR_FILE            : ";
  // Longer matrix names are cut at kRrFileWidth characters; a null name leaves the label alone on
  // the line.
  if (settings.rr_file) rr += rtrim(std::string_view(settings.rr_file).substr(0, kRrFileWidth));
  write_line(fh, rtrim(rr));
  std::string record;
  for (int i = 1; i <= prf.nseq; ++i) {
    char fid[16];
    // round sends halves away from zero, whereas printf alone would send an exact half to the even
    // number: 42.5 is written as "43." and not "42.". The # flag keeps the point.
    std::snprintf(fid, sizeof fid, "%#5.0f", std::round(prf.fid(i)));
    const char prottyp = prf.prottyp(i).c[0];
    // These columns are the ones that read_profile_text_records cuts by number, for example iter
    // in 50..54 and the E-value in 98..107. A changed width here shifts every later field for the
    // reader.
    std::snprintf(line, sizeof line, "%5d %-40.40s %c %5d %5d %5d %5d %5d %5d %5d %5s %s ", i,
                  std::string(prf.code(i).view()).c_str(), prottyp, prf.iter(i), prf.nres(i), prf.i1res(i),
                  prf.i2res(i), prf.j1res(i), prf.j2res(i), prf.neqv(i), fid, evalue_text(prf.evalue(i)).c_str());
    record.assign(line);
    // The residues are appended to a growing string, because their number depends on npos and
    // could exceed the fixed line buffer.
    for (int k = 1; k <= prf.npos; ++k) record.push_back(code_from_restyp(libs, prf.sprofile(k, i)));
    write_line(fh, record);
  }
  return 0;
}

namespace {

// A profile whose read ran out of memory holds nothing, its arrays back at
// the capacity it had.
void empty_profile(profile &prf, int32_t maxseq, int32_t maxpos) {
  // The counts and the old capacity are set before alloc_profile, which is given nothing but the
  // profile to take its sizes from.
  prf.nseq = prf.npos = 0;
  prf.maxseq = maxseq;
  prf.maxpos = maxpos;
  alloc_profile(prf);
}

int read_profile_text_records(FileHandle *fh, profile &prf, const libraries &libs);
int read_profile_binary_file(std::string_view path_in, profile &prf, const libraries &libs);

}  // namespace

int read_profile_text(FileHandle *fh, profile &prf, const libraries &libs) {
  if (!handle_given(fh, "read_profile_text")) return 1;
  // Noted before the read, because growing the profile during the read may change both values and
  // the recovery step needs the old ones.
  const int32_t maxseq = prf.maxseq, maxpos = prf.maxpos;
  return guarded_read(
      "read_profile_text", file_name(fh), [&] { return read_profile_text_records(fh, prf, libs); },
      [&] { empty_profile(prf, maxseq, maxpos); });
}

int read_profile_binary(std::string_view path_in, profile &prf, const libraries &libs) {
  // Kept for empty_profile, for the same reason as in the text reader.
  const int32_t maxseq = prf.maxseq, maxpos = prf.maxpos;
  return guarded_read(
      "read_profile_binary", rtrim(path_in), [&] { return read_profile_binary_file(path_in, prf, libs); },
      [&] { empty_profile(prf, maxseq, maxpos); });
}

namespace {

// A profile that ends before its header or records do: the file and the
// line where it ended.
void report_cut(FileHandle *fh, const char *routine) {
  // The name is cut at kRrFileWidth characters before the line number is added, so a long path
  // cannot push the number out of reach.
  const std::string where = file_name(fh).substr(0, kRrFileWidth) + " at line " + std::to_string(line_numberf(fh));
  wrtmsg(261, routine, {.S = {where}});
}

int read_profile_text_records(FileHandle *fh, profile &prf, const libraries &libs) {
  constexpr const char *kRoutine = "read_profile_text";
  // The two counts: the integer after the 23-character label.
  int32_t counts[2] = {0, 0};
  // The order is fixed: the first line gives the number of sequences, the second the number of
  // positions. The labels themselves are not compared.
  for (int32_t *count : {&counts[0], &counts[1]}) {
    std::string line;
    bool eof = false;
    if (dstr_readlinef(fh, line, eof) != 0) return 1;
    if (eof) {
      report_cut(fh, "read_profile_value_from_line");
      return 1;
    }
    // Starts behind the label, or at the end of a shorter line so that the position stays inside
    // the text. In "# Number of sequences:     12" parsing starts at offset 23 and finds 12.
    int pos = static_cast<int>(std::min(line.size(), kLabelWidth));
    int32_t value = 0;
    if (dstr_next_int(line, pos, value) != 0) {
      // Clears the error state first, so that the report with the file name, line number and text
      // takes its place.
      error_clear();
      report_errorf(kRoutine, FileFormatError, "Profile file %s, line %d: no count after the header's label: %.*s",
                    file_name(fh).c_str(), line_numberf(fh), static_cast<int>(std::min<size_t>(line.size(), 80)),
                    line.data());
      return 1;
    }
    if (value < 0) {
      report_errorf(kRoutine, FileFormatError, "Profile file %s, line %d: negative count in the header: %d",
                    file_name(fh).c_str(), line_numberf(fh), value);
      return 1;
    }
    *count = value;
  }
  // Each record is a line of its residue codes: counts the rest of the file
  // cannot hold are refused before anything is allocated for them. The
  // positions are held for at least one row, so a profile of no sequences
  // is bounded as if it had one.
  const int64_t left = file_bytes_left(fh);
  // 3 sequences of 400 positions need at least 1200 bytes, so a file with 900 left is refused. The
  // product is formed in 64 bits because two int32 counts can overflow 32. A negative left
  // switches the test off.
  if (left >= 0 && (counts[0] > left || int64_t{std::max(counts[0], 1)} * counts[1] > left)) {
    report_errorf(kRoutine, FileFormatError,
                  "Profile file %s, line %d: declares %d sequences of %d positions, more than its %lld remaining "
                  "bytes hold",
                  file_name(fh).c_str(), line_numberf(fh), counts[0], counts[1], static_cast<long long>(left));
    return 1;
  }
  // Both counts are stored before amaxprofile is called, since it receives only the profile. The
  // profile is changed from here on, so after a later failure its contents are incomplete and must
  // not be used.
  prf.nseq = counts[0];
  prf.npos = counts[1];
  if (prf.nseq > prf.maxseq || prf.npos > prf.maxpos) amaxprofile(prf);
  const char gap = code_from_restyp(libs, libs.igaptyp);
  // An unknown residue does not stop the loop; it is remembered and reported once for the whole
  // file after the last record.
  bool unknown = false;
  std::string line;
  for (int i = 1; i <= prf.nseq; ++i) {
    bool eof = false;
    if (dstr_readdataline(fh, line, &eof) != 0) return 1;
    if (eof) {
      report_cut(fh, "dstr_readdataline");
      return 1;
    }
    std::string head = line.substr(0, std::min(line.size(), kRecordWidth));
    // A short line is filled with blanks to the full record width, which keeps every column cut
    // valid and makes missing numbers read as 0.
    head.resize(kRecordWidth, ' ');
    // Offsets here count from 0, unlike the field columns below: offset 6 is column 7, where the
    // code starts, and offset 47 is column 48, the one-letter prottyp.
    prf.code(i).assign(head.substr(6, kCodeWidth));
    prf.prottyp(i).assign(head.substr(47, 1));
    double fid = 0.0, evalue = 0.0;
    int32_t index = 0;  // read and not kept
    // Evaluation stops at the first field that is not a number, so the fields after it are not
    // filled in; the record is then refused as a whole.
    const bool ok = int_field(head, 1, 5, index) && int_field(head, 50, 54, prf.iter(i)) &&
                    int_field(head, 56, 60, prf.nres(i)) && int_field(head, 62, 66, prf.i1res(i)) &&
                    int_field(head, 68, 72, prf.i2res(i)) && int_field(head, 74, 78, prf.j1res(i)) &&
                    int_field(head, 80, 84, prf.j2res(i)) && int_field(head, 86, 90, prf.neqv(i)) &&
                    real_field(head, 92, 96, fid) && real_field(head, 98, 107, evalue);
    if (!ok) {
      report_errorf(kRoutine, FileFormatError,
                    "Record %d of profile file %s (line %d) holds a field that is not a number", i,
                    file_name(fh).c_str(), line_numberf(fh));
      return 1;
    }
    prf.fid(i) = static_cast<float>(fid);
    prf.evalue(i) = evalue;
    for (int k = 1; k <= prf.npos; ++k) {
      // Position 1 lies at offset 108, directly behind the leading columns. Where a line ends
      // early, the remaining positions are read as gaps, so lines that lost trailing characters
      // still load.
      const size_t at = kRecordWidth + static_cast<size_t>(k) - 1;
      const int type = restyp_from_code(libs, at < line.size() ? line[at] : gap);
      prf.sprofile(k, i) = type;
      if (type < 1 || type > libs.igaptyp) unknown = true;
    }
  }
  if (unknown) {
    wrtmsg(652, kRoutine);
    report_errorf(kRoutine, FileFormatError, "Profile file %s holds residue codes that are not profile residues",
                  file_name(fh).c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int write_profile_binary(std::string_view path_in, const profile &prf, const libraries &libs) {
  constexpr const char *kRoutine = "write_profile_binary";
  const hdf_quiet quiet;
  check_profile_residues(prf, libs, kRoutine);
  const size_t nseq = static_cast<size_t>(std::max(prf.nseq, 0)), npos = static_cast<size_t>(std::max(prf.npos, 0));
  // Rows are sequences: residue k of sequence i sits at (i - 1) * npos + k - 1, so with 100
  // positions residue 3 of sequence 2 is at 102. The reader uses the same formula.
  std::vector<char> sequence(nseq * npos);
  for (size_t i = 1; i <= nseq; ++i)
    for (size_t k = 1; k <= npos; ++k)
      sequence[(i - 1) * npos + k - 1] = code_from_restyp(libs, prf.sprofile(static_cast<int>(k), static_cast<int>(i)));
  const std::string path(rtrim(path_in));
  HdfFileRecord record;
  // H5F_ACC_TRUNC discards the contents of an existing file of this name, so a failure later in
  // this function does not bring the old profile back.
  const hid_t file = hdf_create(path, H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT, record);
  if (file < 0) {
    hdf_report_write_failure(path);
    return 1;
  }
  const hid_t type1 = hdf_text_type(1), type40 = hdf_text_type(kCodeWidth);
  // st carries the first failure through the function: once it is negative, the loop skips the
  // remaining datasets and reports no further error.
  herr_t st = type1 < 0 || type40 < 0 ? -1 : 0;
  // The writer only reads the fields it is given.
  for (const dataset_entry &d :
       profile_datasets(const_cast<profile &>(prf), nseq, npos, sequence.data(), type1, type40))
    if (st >= 0 && (st = H5LTmake_dataset(file, d.name, d.rank, d.dims, d.type, d.data)) < 0)
      hdf_report_write_failure(path);
  // If a text type could not be made, the loop wrote and reported nothing, so the failure is
  // reported here.
  if (type1 < 0 || type40 < 0) hdf_report_write_failure(path);
  if (type1 >= 0) H5Tclose(type1);
  if (type40 >= 0) H5Tclose(type40);
  // Closing can still fail after all datasets were written, as data may reach the disk only then;
  // that counts as a failed write. It is reported only if no earlier failure was.
  if (hdf_close(file, record, st >= 0) < 0) {
    if (st >= 0) hdf_report_write_failure(path);
    st = -1;
  }
  return st < 0 ? 1 : 0;
}

namespace {

// Opens the file twice: once to learn the dimensions from /sequence, and again to read all
// datasets once the arrays have that size.
int read_profile_binary_file(std::string_view path_in, profile &prf, const libraries &libs) {
  constexpr const char *kRoutine = "read_profile_binary";
  const hdf_quiet quiet;
  const std::string path(rtrim(path_in));
  HdfFileRecord record;
  hid_t file = hdf_open(path, H5F_ACC_RDONLY, H5P_DEFAULT, record);
  if (file < 0) {
    hdf_report_read_failure(path);
    return 1;
  }
  hsize_t dims2[2] = {0, 0};
  herr_t st = dataset_get_ndsize(file, "/sequence", 2, dims2);
  // The file is closed whether or not the size was found, and a failed close is treated like a
  // failed size query.
  if (hdf_close(file, record) < 0) st = -1;
  if (st < 0) {
    hdf_report_read_failure(path, "dataset /sequence");
    return 1;
  }
  // Limits of 9999900 sequences and 1073741823 positions keep both casts to int32 below within
  // range.
  if (dims2[0] > static_cast<hsize_t>(kFieldMax) * 100 || dims2[1] > static_cast<hsize_t>(INT32_MAX / 2)) {
    report_errorf(kRoutine, FileFormatError, "Profile file %s has too many sequences or positions", path.c_str());
    return 1;
  }
  // Without sequences the file stores no positions: a length beyond its
  // size would only be allocated.
  if (const int64_t size = file_size_bytes(path); dims2[0] == 0 && size >= 0 && dims2[1] > static_cast<hsize_t>(size)) {
    report_errorf(kRoutine, FileFormatError,
                  "Profile file %s, dataset /sequence: 0 sequences of %llu positions, more than its %lld bytes hold",
                  path.c_str(), static_cast<unsigned long long>(dims2[1]), static_cast<long long>(size));
    return 1;
  }
  prf.nseq = static_cast<int32_t>(dims2[0]);
  prf.npos = static_cast<int32_t>(dims2[1]);
  // Must come before the dataset table is built, as the table points to the profile's arrays and
  // HDF5 writes directly into them.
  if (prf.nseq > prf.maxseq || prf.npos > prf.maxpos) amaxprofile(prf);
  const size_t nseq = dims2[0], npos = dims2[1];
  std::vector<char> sequence(nseq * npos);
  HdfFileRecord again;
  file = hdf_open(path, H5F_ACC_RDONLY, H5P_DEFAULT, again);
  if (file < 0) {
    hdf_report_read_failure(path);
    return 1;
  }
  const hid_t type1 = hdf_text_type(1), type40 = hdf_text_type(kCodeWidth);
  // The sizes taken from /sequence are used for all per-sequence datasets. failed names the first
  // dataset that could not be read and stays empty if already a text type could not be made.
  st = type1 < 0 || type40 < 0 ? -1 : 0;
  std::string failed;
  for (const dataset_entry &d : profile_datasets(prf, nseq, npos, sequence.data(), type1, type40))
    if (st >= 0 && (st = dataset_read(file, d.name, d.rank, d.dims, d.type, d.data)) < 0)
      failed = std::string("dataset ") + d.name;
  if (type1 >= 0) H5Tclose(type1);
  if (type40 >= 0) H5Tclose(type40);
  if (st < 0) hdf_report_read_failure(path, failed);
  // A close error after a good read also fails the call, but it is reported only when no read
  // failure was reported before.
  if (hdf_close(file, again) < 0) {
    if (st >= 0) hdf_report_read_failure(path);
    st = -1;
  }
  if (st < 0) return 1;
  bool unknown = false;
  for (size_t i = 1; i <= nseq; ++i)
    for (size_t k = 1; k <= npos; ++k) {
      // As in the text reader, the type is stored before it is judged, and a single flag covers
      // the whole file.
      const int type = restyp_from_code(libs, sequence[(i - 1) * npos + k - 1]);
      prf.sprofile(static_cast<int>(k), static_cast<int>(i)) = type;
      if (type < 1 || type > libs.igaptyp) unknown = true;
    }
  // Values the text format cannot hold are no counts or positions of a
  // profile; refused here rather than when the profile is written.
  for (int i = 1; i <= prf.nseq; ++i)
    if (const char *dataset = value_out_of_columns(prf, i)) {
      // The index is given 0-based, as callers of the exports count, and the upper limit in the
      // message follows the dataset: 9999 for /fid, 99999 for the others. This check runs before
      // the residue report, so a file with both faults is refused for its value.
      report_errorf(kRoutine, FileFormatError,
                    "Profile file %s, dataset %s: the value of the sequence at index %d lies outside %d..%d (%s)",
                    path.c_str(), dataset, i - 1, kFieldMin, std::string_view(dataset) == "/fid" ? 9999 : kFieldMax,
                    std::string_view(dataset) == "/fid" ? "a percent identity" : "a count or residue position");
      return 1;
    }
  if (unknown) {
    wrtmsg(652, kRoutine);
    report_errorf(kRoutine, FileFormatError, "Profile file %s holds residue codes that are not profile residues",
                  path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// Appends to names without clearing it, and names gathered before a read error stay there with
// status 1. Lines of zero length and lines with # in the first column are skipped; a name is kept
// as it stands, blanks included.
int read_profile_list(std::string_view path, std::vector<std::string> &names) {
  FileHandle *fh = nullptr;
  if (file_openf(fh, path, "r") != 0) return 1;
  int status = 0;
  std::string line;
  for (;;) {
    bool eof = false;
    if (dstr_readlinef(fh, line, eof) != 0) {
      status = 1;
      break;
    }
    if (eof) break;
    if (line.empty() || line[0] == '#') continue;
    names.push_back(line);
  }
  file_closef(fh, status);
  return status;
}

// A format that does not match "binary" is read as text. In both branches the profile's filename
// changes only after a successful read.
int read_profile_file(std::string_view path, profile &prf, std::string_view format, const libraries &libs) {
  if (word_in_list(format, "binary")) {
    if (read_profile_binary(path, prf, libs) != 0) return 1;
    prf.filename.set(path);
    return 0;
  }
  FileHandle *fh = nullptr;
  if (file_openf(fh, path, "r") != 0) return 1;
  int status = read_profile_text(fh, prf, libs);
  // The name comes from the handle, so it has to be taken before the file is closed.
  if (status == 0) prf.filename.set(file_name(fh));
  file_closef(fh, status);
  return status;
}

// Takes a 1-based index but reports it 0-based, as the exports count: with 5 sequences, i = 6 is
// reported as 5 outside 0..4. In a profile without sequences no index is valid.
int profile_sequence_valid(const profile &prf, int i, std::string_view routine) {
  if (i >= 1 && i <= prf.nseq) return 0;
  wrtmsg(214, routine, {.I = {i - 1, 0, prf.nseq - 1}});
  return 1;
}

int kvl_profile_code_set_f(profile &prf, int i, std::string_view code) {
  constexpr const char *kRoutine = "kvl_profile_code_set";
  if (profile_sequence_valid(prf, i, kRoutine) != 0) return 1;
  // Trailing blanks are dropped before the length is measured, so 38 characters followed by 5
  // blanks are accepted. A code that is still longer than 40 is refused and not cut, and the old
  // code stays.
  const std::string_view t = rtrim(code);
  if (t.size() > kCodeWidth) {
    wrtmsg(412, kRoutine, {.I = {static_cast<int>(t.size()), static_cast<int>(kCodeWidth)}, .S = {code}});
    return 1;
  }
  prf.code(i).assign(t);
  return 0;
}

}  // namespace kvl
