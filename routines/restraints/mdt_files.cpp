/*
 * Reads bin definitions and statistical tables from text files and turns residues of aligned
 * structures into table bins. initusemdt drives the set-up: the bin file fills the library, the
 * table file is checked against those bins, the template data are loaded, and precalc writes
 * dihedral and main-chain classes into the template structures. mdt_bins_at_position and mdt_index
 * later read these stored classes, so a lookup before precalc finds nothing but what the
 * structures already held. Functions that return a status give 0 for success. The last bin of a
 * feature stands for an undefined value throughout the lookups.
 */
#include "restraints/mdt_files.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "alignments/alignment_checks.h"
#include "alignments/template_data.h"
#include "parameter_libraries/residue_types.h"
#include "restraint_forms/user_extensions.h"
#include "restraints/restraint_checks.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "structure_properties/dihedral_classes.h"

namespace kvl {

namespace {

constexpr int kBinLine = 200;
constexpr int kMdtLine = 80;
constexpr int kResidueTypeBins = 22;
// Equals the largest code that dihedral_type_of_code accepts. The flags in precalc are indexed by
// the code itself, so a larger code needs a larger value.
constexpr int kCodes = 27;  // done-flags per entry
constexpr int kDihedralTypes = 9;
constexpr int kMaxBins = 1000000;  // largest bin count a bin file may give

// Columns a..b (1-based, inclusive) of a blank-padded line.
std::string_view columns(std::string_view line, size_t a, size_t b) {
  // A start beyond the line gives an empty view and an end beyond it is cut back. Columns 7 to 12
  // become the six characters from offset 6.
  if (a > line.size()) return {};
  return line.substr(a - 1, std::min(b, line.size()) - a + 1);
}

bool parse_int(std::string_view w, int &value) {
  // std::from_chars accepts a leading minus but no plus, so the plus has to go first.
  if (!w.empty() && w.front() == '+') w.remove_prefix(1);
  const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), value);
  // The whole word must be used up: "12" reads, "12x" does not.
  return ec == std::errc() && end == w.data() + w.size() && !w.empty();
}

// The first values.size() words of a list-directed record (commas and
// unprintable bytes separate them), each read by parse; false when the
// record holds fewer words or one does not read.
template <class T, class Parse>
bool read_list(std::string_view line, std::span<T> values, Parse &&parse) {
  // Runs of separators count as one, so "1,,2" holds the two values 1 and 2 and no empty value
  // between them.
  auto separates = [](char c) { return !is_printable(c) || c == ','; };
  size_t i = 0;
  for (T &v : values) {
    while (i < line.size() && separates(line[i])) ++i;
    size_t j = i;
    while (j < line.size() && !separates(line[j])) ++j;
    // On failure the values read before this one have already been stored, so callers must not use
    // the output after a false result.
    if (j == i || !parse(line.substr(i, j - i), v)) return false;
    i = j;
  }
  return true;
}

// The first n values of a list-directed record as integers / reals.
bool read_ints(std::string_view line, std::span<int> values) { return read_list(line, values, parse_int); }
bool read_reals(std::string_view line, std::span<double> values) {
  return read_list(line, values, [](std::string_view w, double &v) { return parse_decimal(w, v, true); });
}

// An integer edit field: blanks do not count and an all-blank field is 0.
bool read_int_field(std::string_view field, int &value) {
  // Blanks are dropped inside the number as well as around it, so the field " 1 2" reads as 12.
  std::string digits;
  for (char c : field)
    if (c != ' ') digits += c;
  if (digits.empty()) {
    value = 0;
    return true;
  }
  return parse_int(digits, value);
}

// A line read as a blank-padded field of fixed width.
class fixed_reader {
 public:
  fixed_reader(FileHandle *fh, size_t width) : fh_(fh), buf_(width, ' ') {}
  // Status; eof set when no line is left.
  int next(bool &eof) {
    // The buffer is blanked before each read so that the tail of a longer previous line cannot
    // show behind a shorter one.
    std::fill(buf_.begin(), buf_.end(), ' ');
    return readlinef(fh_, std::span<char>(buf_.data(), buf_.size()), true, eof);
  }
  // The view points into the reader's buffer; the next call of next() overwrites what it shows.
  std::string_view line() const { return std::string_view(buf_.data(), buf_.size()); }

 private:
  FileHandle *fh_;
  std::string buf_;
};

int bad_bin_file(std::string_view path, const FileHandle *fh, std::string_view what) {
  report_errorf("rdbin", FileFormatError, "Unreadable %.*s in the bin file %.*s, line %d",
                static_cast<int>(what.size()), what.data(), static_cast<int>(path.size()), path.data(),
                line_numberf(fh));
  return 1;
}

// The bins of one feature after its FEATURE line. Status.
int read_feature_bins(FileHandle *fh, std::string_view path, int k, mdt_library &lib) {
  bool eof = false;
  std::string title;
  // The line after FEATURE is a title of any length; it is read only to step over it.
  if (int st = dstr_readlinef(fh, title, eof); st != 0) return st;
  fixed_reader rd(fh, kBinLine);
  if (!eof)
    if (int st = rd.next(eof); st != 0) return st;
  if (eof) {
    wrtmsg(261, "rdbin", {.S = {path}});
    return 1;
  }
  std::array<int, 2> nk{};
  if (!read_ints(rd.line(), nk)) return bad_bin_file(path, fh, "bin count and kind");
  const int n = nk[0], kind = nk[1];
  if (n < 0 || n > kMaxBins) return bad_bin_file(path, fh, "bin count");
  if (mdt_libfeature_itsymb_set(lib, k, kind) != 0) return 1;
  mdt_libfeature_nbins_setf(lib, k, n);
  // A feature without bins has no bin lines, whatever its kind, so reading stops before the
  // switch.
  if (n < 1) return 0;
  switch (kind) {
    // Kind 0 takes no further lines: the bins are numbered. With n = 4, bins 1 to 3 get the
    // symbols 1 to 3 and the ranges 0-1, 1-2 and 2-3, and bin 4 becomes "U" with the range 3-4.
    case 0:
      for (int j = 1; j < n; ++j) {
        mdt_libfeature_set_symbol_number(lib, k, j, j);
        mdt_libfeature_set_range(lib, k, j, static_cast<float>(j - 1), static_cast<float>(j));
      }
      mdt_libfeature_set_symbol(lib, k, n, "U");
      mdt_libfeature_set_range(lib, k, n, static_cast<float>(n - 1), static_cast<float>(n));
      return 0;
    // Kinds 1 and 2 have one line per bin with the symbol from column 21 on; kind 2 also has the
    // bin's range at the start of the line.
    case 1:
    case 2: {
      std::array<double, 2> range{};
      bool have_range = false;
      for (int j = 1; j <= n; ++j) {
        if (int st = rd.next(eof); st != 0) return st;
        if (eof) {
          wrtmsg(261, "rdbin", {.S = {path}});
          return 1;
        }
        if (kind == 2) {
          // The range of the last bin is not parsed, so its line may leave it out. That bin then
          // takes the range of the bin before it, and a feature with a single bin gets no range at
          // all.
          if (j < n) {
            if (!read_reals(rd.line(), range)) return bad_bin_file(path, fh, "bin range");
            have_range = true;
          }
          if (have_range)
            mdt_libfeature_set_range(lib, k, j, static_cast<float>(range[0]), static_cast<float>(range[1]));
        }
        mdt_libfeature_set_symbol(lib, k, j, columns(rd.line(), 21, kBinLine));
      }
      return 0;
    }
    case 3: {
      if (int st = rd.next(eof); st != 0) return st;
      if (eof) {
        wrtmsg(261, "rdbin", {.S = {path}});
        return 1;
      }
      std::array<double, 2> sw{};
      if (!read_reals(rd.line(), sw)) return bad_bin_file(path, fh, "bin start and width");
      const double s = sw[0], w = sw[1];
      // Kind 3 derives equal bins from a start and a width. Start 0, width 10 and n = 4 give 0-10,
      // 10-20 and 20-30, while bin 4 is the undefined one and gets only its symbol.
      for (int j = 1; j < n; ++j)
        mdt_libfeature_set_range(lib, k, j, static_cast<float>(s + w * (j - 1)),
                                 static_cast<float>(s + w + w * (j - 1)));
      mdt_libfeature_set_symbol(lib, k, n, "U");
      return 0;
    }
    // For any other kind only the kind and the count are kept. Bin lines that follow are passed
    // over by rdbin_open, which looks for the next FEATURE or END.
    default: return 0;
  }
}

// Residue types and main-chain classes have bins of their own.
void set_fixed_bins(mdt_library &lib, const libraries &libs) {
  // Twenty-one residue types and a last bin "u" for anything else. Features beyond the library's
  // size are skipped, so a smaller library is no error.
  for (int k : {1, 2, 66, 67}) {
    if (k > lib.nfeat) continue;
    mdt_libfeature_nbins_setf(lib, k, kResidueTypeBins);
    for (int j = 1; j < kResidueTypeBins; ++j) mdt_libfeature_set_symbol(lib, k, j, get_chmres(libs, j));
    mdt_libfeature_set_symbol(lib, k, kResidueTypeBins, "u");
  }
  // The class count is held to the length of the class alphabet, because each class takes its
  // symbol from that string by position.
  const int g = std::clamp(libs.nmnch, 0, static_cast<int>(libs.mnchalph.view().size()));
  for (int k : {43, 44}) {
    if (k > lib.nfeat) continue;
    mdt_libfeature_nbins_setf(lib, k, g + 1);
    // Class h is one letter of the alphabet and covers the range h - 1 to h, so class 1 covers
    // 0-1.
    for (int h = 1; h <= g; ++h) {
      mdt_libfeature_set_symbol(lib, k, h, libs.mnchalph.view().substr(static_cast<size_t>(h - 1), 1));
      mdt_libfeature_set_range(lib, k, h, static_cast<float>(h - 1), static_cast<float>(h));
    }
  }
  if (43 <= lib.nfeat) {
    mdt_libfeature_set_symbol(lib, 43, g + 1, "U");
    mdt_libfeature_set_range(lib, 43, g + 1, static_cast<float>(g), static_cast<float>(g + 1));
  }
}

int rdbin_open(FileHandle *fh, std::string_view path, mdt_library &lib) {
  fixed_reader rd(fh, kBinLine);
  for (;;) {
    bool eof = false;
    if (int st = rd.next(eof); st != 0) return st;
    // The file must close with an END line; running out of lines before it is a failure even when
    // the features so far were complete.
    if (eof) {
      wrtmsg(261, "rdbin", {.S = {path}});
      return 1;
    }
    const std::string_view line = rd.line();
    if (line.substr(0, 3) == "END") return 0;
    if (line.substr(0, 7) != "FEATURE") continue;
    double number = 0.0;
    // The bound keeps the conversion to int defined, and writing it as a negated comparison also
    // turns away NaN.
    if (read_real_str(line.substr(7), number) != 0 || !(std::fabs(number) < 2.0e9))
      return bad_bin_file(path, fh, "feature number");
    const int k = static_cast<int>(number);
    if (k < 1 || k > lib.nfeat) {
      wrtmsg(413, "rdbin", {.I = {k}});
      return 1;
    }
    // The feature's bins are read through the same file handle, so this loop goes on behind the
    // last bin line consumed there.
    if (int st = read_feature_bins(fh, path, k, lib); st != 0) return st;
  }
}

int rdmdt_open(FileHandle *fh, std::string_view path, mdt &t, const mdt_library &lib) {
  constexpr std::string_view routine = "rdmdt";
  auto unreadable = [&] {
    wrtmsg(270, routine, {.S = {path}});
    return 1;
  };
  fixed_reader rd(fh, kMdtLine);
  // Set from the program line, which therefore has to precede the table start for the cells to be
  // treated as absent.
  bool fake = false;
  bool eof = false;
  for (;;) {
    if (int st = rd.next(eof); st != 0) return st;
    // The file has no end mark: end of file between sections is the normal way out.
    if (eof) return 0;
    const std::string_view line = rd.line();
    if (line.find("OUTPUT OF PROGRAM:") != std::string_view::npos) {
      fake = line.find("FAKE") != std::string_view::npos;
    } else if (rtrim(line) == "  #  FEATURE NBINS NAME") {
      // The count restarts at zero and grows with each row, so t.nfeat is also the index of the
      // row being read. A row with blank first six columns ends the list.
      mdt_nfeat_setf(t, 0);
      for (;;) {
        if (int st = rd.next(eof); st != 0) return st;
        if (eof) return 0;
        if (field_blank(rd.line().substr(0, 6))) break;
        mdt_nfeat_setf(t, t.nfeat + 1);
        int k = 0, nbins = 0;
        if (!read_int_field(columns(rd.line(), 7, 12), k) || !read_int_field(columns(rd.line(), 13, 18), nbins))
          return unreadable();
        if (k < 1 || k > lib.nfeat) {
          wrtmsg(413, routine, {.I = {k}});
          return 1;
        }
        mdt_feature_set_libindex(t, t.nfeat, k);
        // The table's cells were laid out for a given number of bins per feature, so the count
        // must agree with the library. This is why the bin file has to be read first.
        if (nbins != mdt_libfeature_get_nbins(lib, k)) {
          wrtmsg(714, routine, {.I = {nbins, mdt_libfeature_get_nbins(lib, k)}});
          return 1;
        }
      }
    } else if (rtrim(line) == "  # ISTART   IEND") {
      for (int i = 1; i <= t.nfeat; ++i) {
        if (int st = rd.next(eof); st != 0) return st;
        if (eof) return 0;
        // Three numbers must be present, but only the second and third are used; the order of the
        // rows decides which feature a range belongs to.
        std::array<int, 3> v{};
        if (!read_ints(rd.line(), v)) return unreadable();
        mdt_feature_set_range(t, i, v[1], v[2]);
      }
    } else if (line.find("MDT TABLE START:") != std::string_view::npos) {
      int n = 0;
      // The heading is 16 characters long, so the cell count stands in the nine columns after it
      // when the heading starts the line. A blank count reads as 0.
      if (!read_int_field(columns(line, 17, 25), n) || n < 0) return unreadable();
      mdt_nelems_setf(t, n);
      // Cells the file does not give (a FAKE table) read as 0.
      for (int i = 1; i <= n; ++i) mdt_set_value(t, i, 0.0);
      if (fake) continue;
      for (int i = 1; i <= n; ++i) {
        if (int st = rd.next(eof); st != 0) return st;
        if (eof) {
          // A table cut short would hold made-up cells.
          wrtmsg(261, routine, {.S = {path}});
          return 1;
        }
        // One cell per line: the first number is taken and the rest of the line is ignored.
        std::array<double, 1> v{};
        if (!read_reals(rd.line(), v)) return unreadable();
        mdt_set_value(t, i, v[0]);
      }
    }
  }
}

// Class of residue r in a column of the class matrix; U outside the
// sequence, for a class not set, and as the largest class.
int class_in_column(const structure &s, int nres, int r, int column, int undefined) {
  // Checks the array's own bounds besides the sequence length, since a structure may lack the
  // class matrix or hold a smaller one.
  if (r < 1 || r > nres || !s.idihc.allocated() || r > s.idihc.ubound(1) || column > s.idihc.ubound(2))
    return undefined;
  return mdt_class_at(r, nres, s.idihc(r, column), undefined);
}

int mainchain_class(const structure &s, int nres, int r, int undefined) {
  if (r < 1 || r > nres || !s.imnchw.allocated() || r > s.imnchw.ubound(1)) return undefined;
  return mdt_class_at(r, nres, s.imnchw(r), undefined);
}

// The column of dihedral type k of a (residue, type) matrix.
template <class T>
std::span<T> type_column(array_field<T, 2> &a, int k, int nres) {
  // The span treats a column as nres consecutive elements from a(1, k), which needs a first index
  // starting at 1 and at least nres rows. An empty result tells precalc that the data are not
  // there.
  if (!a.allocated() || k < 1 || k > a.ubound(2) || a.extent(1) < nres || a.lbound(1) != 1) return {};
  return std::span<T>(&a(1, k), static_cast<size_t>(nres));
}

// Dihedral type of the class column that a precalculation code fills.
int dihedral_type_of_code(int code) {
  // These are the library's codes, not feature numbers: code 19 fills column 6, while feature 19
  // in mdt_index reads column 5. Zero means that the code is not a dihedral one.
  switch (code) {
    case 18: return 5;
    case 19: return 6;
    case 20: return 7;
    case 21: return 8;
    case 23: return 2;
    case 24: return 3;
    case 25: return 4;
    case 27: return 9;
    default: return 0;
  }
}

}  // namespace

int rdbin(std::string_view path, mdt_library &lib, const libraries &libs) {
  FileHandle *fh = nullptr;
  if (int st = file_openf(fh, path, "r"); st != 0) return st;
  int status = rdbin_open(fh, path, lib);
  file_closef(fh, status);
  // Comes after the file so that the fixed bins replace whatever the file gave for these features.
  // When reading fails, the library keeps the features read up to that point.
  if (status == 0) set_fixed_bins(lib, libs);
  return status;
}

// Expects a library already filled by rdbin. On failure the table may be partly filled and must
// not be used.
int rdmdt(std::string_view path, mdt &t, const mdt_library &lib) {
  FileHandle *fh = nullptr;
  if (int st = file_openf(fh, path, "r"); st != 0) return st;
  int status = rdmdt_open(fh, path, t, lib);
  file_closef(fh, status);
  return status;
}

int initusemdt(int type, alignment &aln, const model &mdl, std::string_view mdt_file, mdt &t, mdt_library &lib,
               std::string_view bin_file, const mdt_template_settings &settings, const io_data &io, libraries &libs) {
  constexpr std::string_view routine = "initusemdt";
  if (aln.nseq < 1) {
    wrtmsg(584, routine, {.I = {aln.nseq}});
    return 1;
  }
  // The target takes the model's residues and atoms.
  const int target = aln.nseq;
  sequence &seq = aln.seq(target);
  structure &s = aln.struc(target);
  seq.nres = mdl.seq.nres;
  s.cd.natm = mdl.cd.natm;
  // The residue and atom counts are set before this call and the per-residue and per-atom arrays
  // are written after it; keep that order.
  amaxstructure(s, seq);
  for (int r = 1; r <= mdl.seq.nres; ++r) {
    s.cd.iatmr1(r) = mdl.cd.iatmr1(r);
    s.cd.resnum(r) = mdl.cd.resnum(r);
  }
  for (int a = 1; a <= mdl.cd.natm; ++a) s.cd.atmnam(a) = mdl.cd.atmnam(a);

  if (int st = rdbin(bin_file, lib, libs); st != 0) return st;
  if (int st = rdmdt(mdt_file, t, lib); st != 0) return st;
  if (int st = ichkmdt(lib, t); st != 0) return st;
  // The last feature is the one whose distribution is wanted, and the ones before it select the
  // row. With three features, two index the table and the third gives nbinx.
  t.nbinx = mdt_feature(t, t.nfeat).nbins;
  if (t.nbinx > kMdtMaxBins) {
    wrtmsg(223, routine, {.I = {t.nbinx, kMdtMaxBins}, .S = {"nbinx"}});
    return 1;
  }
  mdt_classify_features(std::span<int32_t, kMdtReadinFlags>(t.readin, kMdtReadinFlags), t.nfeat, t, t.nprot, lib);
  t.nfeat_indexed = t.nfeat - 1;
  const int templates = aln.nseq - 1;
  // A table of the target alone (the Chi4 and Chi5 priors) gives every
  // template the same row: the alignment's templates are no fault.
  if (int st = check_mdt_for_restraint_type(type, t.nprot, aln, t.nbinx, libs.ndihopt_max, libs.nmnch, "mdtrsr",
                                            kMdtMaxBins, mdt_reads_target_only(t, lib));
      st != 0)
    return st;
  // The flags were filled by mdt_classify_features above, so only the kinds of data that the
  // table's features need are requested.
  template_requests req;
  req.read = t.readin[0] != 0;
  req.accessibility = t.readin[2] != 0;
  req.neighbours = t.readin[3] != 0;
  req.dihedrals = t.readin[12] != 0;
  int with_structure = 0;
  // Only the entries before the last are loaded, because the target was filled from the model
  // above.
  if (int st = getdata(req, with_structure, templates, aln, settings.neighbour_contact, settings.neighbour_options,
                       settings.accessibility_type, settings.accessibility_value, io, libs);
      st != 0)
    return st;
  // Has to precede precalc, which passes over an entry without a loaded structure in silence.
  if (int st = require_structures(aln, templates, "mdtrsr"); st != 0) return st;
  if (int st = precalc(templates, t, aln, libs, lib); st != 0) return st;
  fidbin(aln, aln.nseq);
  return 0;
}

int precalc(int n, const mdt &t, alignment &aln, const libraries &libs, const mdt_library &lib) {
  constexpr std::string_view routine = "precalc";
  n = std::min(n, aln.nseq);
  // One row of flags per entry, indexed from 1. Several features can share a code, and the flag
  // keeps the same classes from being computed again for each of them.
  std::vector<std::array<bool, kCodes + 1>> done(static_cast<size_t>(std::max(n, 0)) + 1);
  for (int e = 1; e <= n; ++e) {
    for (int i = 1; i <= t.nfeat; ++i) {
      const int k = mdt_feature(t, i).ifeat;
      if (k < 1 || k > lib.nfeat) {
        wrtmsg(247, routine, {.I = {k, lib.nfeat}});
        return 1;
      }
      const int c = mdt_libfeature(lib, k).icode;
      // Code 9 has no classes to compute in advance.
      if (c == 9) continue;
      const int dtype = dihedral_type_of_code(c);
      // Besides code 12, only codes with a dihedral column pass. This also keeps the code within
      // the bounds of the flag row below.
      if (c != 12 && dtype == 0) {
        wrtmsg(414, routine);
        return 1;
      }
      structure &s = aln.struc(e);
      if (!s.loaded || done[static_cast<size_t>(e)][static_cast<size_t>(c)]) continue;
      const sequence &seq = aln.seq(e);
      const int nres = seq.nres;
      if (nres < 1) continue;
      std::span<const float> phi = type_column(s.dih, 2, nres), psi = type_column(s.dih, 3, nres);
      std::span<const int> types(seq.irestyp.data(),
                                 static_cast<size_t>(std::min<int64_t>(nres, seq.irestyp.extent())));
      // Code 12 combines two angles, columns 2 and 3 of the dihedral matrix, into one main-chain
      // class per residue; the other codes turn one angle column into the class column of the same
      // number.
      if (c == 12) {
        if (phi.empty() || psi.empty() || !s.imnchw.allocated() || s.imnchw.extent() < nres) {
          report_errorf(routine, KorvanelError, "Dihedral angles of alignment entry %d are not calculated", e);
          return 1;
        }
        dihclass_rama_all(phi, psi, types, std::span<int>(s.imnchw.data(), static_cast<size_t>(nres)), libs);
      } else {
        std::span<const float> values = type_column(s.dih, dtype, nres);
        std::span<int32_t> classes = type_column(s.idihc, dtype, nres);
        if (values.empty() || classes.empty()) {
          report_errorf(routine, KorvanelError, "Dihedral angles of alignment entry %d are not calculated", e);
          return 1;
        }
        dihclass_all(values, types, dtype, classes, true, false, libs);
      }
      done[static_cast<size_t>(e)][static_cast<size_t>(c)] = true;
    }
  }
  return 0;
}

int mdt_class_at(int r, int nres, int stored, int undefined) {
  if (r < 1 || r > nres || stored <= 0) return undefined;
  // With undefined = 4, a stored 2 stays 2, while a stored 0 or 6 gives 4. The result is therefore
  // a valid bin even if the stored class exceeds the feature's bins.
  return std::min(stored, undefined);
}

int mdt_bins_at_position(int &flag, int m, std::span<int> bins, alignment &aln, int a, int p, int b, int ra, int rb,
                         const mdt_library &lib, const mdt &t, const libraries &libs, const energy_data &ed) {
  flag = 0;
  // The count is held to the table's features and to the room in bins, so a short output span
  // limits how many features are looked up.
  m = std::min({m, t.nfeat, static_cast<int>(bins.size())});
  for (int i = 1; i <= m; ++i) {
    const kvl_mdt_feature &f = mdt_feature(t, i);
    int status = 0;
    const int bin = mdt_index(f.ifeat, aln, a, p, b, ra, rb, lib, libs, ed, status);
    bins[static_cast<size_t>(i - 1)] = bin;
    if (status != 0) return status;
    // A bin outside the table's range is no error: the status stays 0 and flag becomes -1. Callers
    // must test both, and the entries of bins after this one are left as they were.
    if (bin < f.istart || bin > f.iend) {
      flag = -1;
      return 0;
    }
  }
  return 0;
}

int mdt_ngh_diff_bin(alignment &aln, int ra, int a, int b, int undefined, const mdt_library &lib, const libraries &libs,
                     const energy_data &ed, int &status) {
  status = 0;
  if (ra <= 0) return undefined;
  const float x = residue_ngh_diff(aln, ra, a, b, ed, libs, status);
  if (status != 0) return 0;
  // The last bin is kept for the undefined case, so with 11 bins the value is sorted into the
  // first 10 only.
  return iclsbin(x, lib, 14, undefined - 1);
}

int mdt_index(int k, alignment &aln, int a, int p, int b, int ra, int rb, const mdt_library &lib, const libraries &libs,
              const energy_data &ed, int &status) {
  status = 0;
  // Both entries are checked before the references below are formed, because the switch relies on
  // valid structures and sequences for a and b alike.
  if (k < 1 || k > lib.nfeat || a < 1 || a > aln.nseq || b < 1 || b > aln.nseq) {
    wrtmsg(716, "mdt_index", {.I = {k}});
    status = 1;
    return 0;
  }
  // The feature's bin count doubles as the number of its undefined bin, which is the last one.
  const int u = mdt_libfeature_get_nbins(lib, k);
  const structure &sa = aln.struc(a), &sb = aln.struc(b);
  const int na = aln.seq(a).nres, nb = aln.seq(b).nres;
  // Each feature is tied to one side: entry a is looked up with residue ra and entry b with rb,
  // while the residue types go through the alignment position p instead.
  switch (k) {
    case 1: return irestab(aln, a, p, 0, u, libs);
    case 2: return irestab(aln, b, p, 0, u, libs);
    case 14: return mdt_ngh_diff_bin(aln, ra, a, b, u, lib, libs, ed, status);
    case 18: return class_in_column(sa, na, ra, 5, u);
    case 20: return class_in_column(sa, na, ra, 6, u);
    case 22: return class_in_column(sa, na, ra, 7, u);
    case 19: return class_in_column(sb, nb, rb, 5, u);
    case 21: return class_in_column(sb, nb, rb, 6, u);
    case 23: return class_in_column(sb, nb, rb, 7, u);
    case 27: return class_in_column(sb, nb, rb, 8, u);
    case 43: return mainchain_class(sa, na, ra, u);
    case 44: return mainchain_class(sb, nb, rb, u);
    case 58: return class_in_column(sa, na, ra, 2, u);
    case 60: return class_in_column(sa, na, ra, 3, u);
    case 62: return class_in_column(sa, na, ra, 4, u);
    case 63: return class_in_column(sb, nb, rb, 4, u);
    // The offset 1 asks for the residue that follows the one at p in the sequence of b, not for
    // the one in the next alignment column.
    case 67: return irestab(aln, b, p, 1, u, libs);
    // A feature can be defined in the library and still have no lookup; a table that uses it fails
    // with message 716.
    default:
      wrtmsg(716, "mdt_index", {.I = {k}});
      status = 1;
      return 0;
  }
}

float residue_ngh_diff(alignment &aln, int r, int entry_a, int entry_b, const energy_data &ed, const libraries &libs,
                       int &status) {
  status = 0;
  // An installed callback replaces the whole computation, and its status is passed on.
  if (ed.simloc) {
    float value = 0.0f;
    status = user_simloc_call(ed.simloc, &aln, r, entry_a, entry_b, value);
    return value;
  }
  const structure &s = aln.struc(entry_a);
  const sequence &sa = aln.seq(entry_a), &sb = aln.seq(entry_b);
  if (r < 1 || r > sa.nres || !s.neigh.allocated() || r > s.neigh.ubound() || !s.ineigh.allocated() ||
      r > s.ineigh.ubound(2))
    return 0.0f;
  const int nb = std::min(s.neigh(r), static_cast<int32_t>(s.ineigh.allocated() ? s.ineigh.ubound(1) : 0));
  if (nb <= 0) return 0.0f;
  const auto &m = libs.rrwght;
  auto entry = [&](int row, int col) {
    // A pair of types outside the weight matrix contributes 0 instead of reading beyond it.
    if (!m.allocated() || row < m.lbound(1) || row > m.ubound(1) || col < m.lbound(2) || col > m.ubound(2)) return 0.0f;
    return m(row, col);
  };
  float sum = 0.0f;
  for (int j = 1; j <= nb; ++j) {
    const int rj = s.ineigh(j, r);
    if (rj < 1 || rj > sa.nres) continue;
    const bool mapped = aln.invaln.allocated() && rj <= aln.invaln.ubound(1) && entry_a <= aln.invaln.ubound(2);
    // Maps the neighbour from its residue number in entry a to an alignment position and from
    // there to the residue of entry b. A neighbour with no counterpart is scored against the gap
    // type.
    const int p = mapped ? aln.invaln(rj, entry_a) : 0;
    const int rb = p >= 1 && p <= aln.naln ? aln.ialn(p, entry_b) : 0;
    int tb = rb >= 1 && rb <= sb.nres ? sb.irestyp(rb) : libs.igaptyp;
    if (is_gap_restyp(libs, tb)) tb = libs.igaptyp;
    sum += entry(sa.irestyp(rj), tb);
  }
  // The divisor is the number of listed neighbours, including any skipped for lying outside the
  // sequence: weights 1, 2 and 3 with one of four skipped give 6 / 4 = 1.5.
  return sum / static_cast<float>(nb);
}

int irestab(const alignment &aln, int entry, int p, int d, int undefined_bin, const libraries &libs) {
  if (entry < 1 || entry > aln.nseq || p < 1 || p > aln.naln) return libs.igaptyp;
  const sequence &seq = aln.seq(entry);
  int r = aln.ialn(p, entry);
  // A gap, or a shift past either end of the sequence, gives the gap type without a message; only
  // a residue of unknown type is reported and gets the undefined bin.
  if (r <= 0 || r > seq.nres) return libs.igaptyp;
  // The shift runs along the sequence: if p holds residue 10 and d is 1, residue 11 is used even
  // when the next column is a gap.
  r += d;
  if (r <= 0 || r > seq.nres) return libs.igaptyp;
  const int t = seq.irestyp(r);
  if (t > 0 && libs.stdres.allocated() && t >= libs.stdres.lbound() && t <= libs.stdres.ubound()) return libs.stdres(t);
  wrtmsg(402, "irestab", {.I = {r}});
  return undefined_bin;
}

}  // namespace kvl
