/*
 * Turns a structure in memory into fixed-column PDB text, and rewrites an existing PDB file with
 * its atoms rotated and shifted. wrpdb first refuses what the columns cannot hold (long chain
 * names, coordinates out of range), so a refusal comes before the first line is written; then it
 * writes the header lines, remarks, SSBOND records, atoms with their TER records, CONECT records
 * and END. The caller's order of 1-based atom indices decides which atoms are written and in what
 * sequence. Serial numbers arise as the atoms are written and are kept by atom index, because the
 * CONECT records at the end refer to them. wrpdb3 works on the text of a file instead, and changes
 * only the coordinate columns of its atom records.
 */
#include "file_formats/pdb_writer.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <optional>

#include "file_formats/fixed_line.h"
#include "file_formats/pdb_reader.h"
#include "model_queries/model_accessors.h"
#include "objects/array_field.h"
#include "parameter_libraries/atom_checks.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/edit_format.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/run_info.h"
#include "runtime/text.h"
#include "runtime/utf8_text.h"

namespace kvl {

namespace {

// First serial of the lowercase range: the uppercase range starts at 100000 and holds 26 leading
// letters times 36^4 = 43670016 numbers, so it ends at 43770015 (ZZZZZ).
constexpr long long kHybridUpper = 43770016;
// One past the last number that five characters can encode: 43770016 + 43670016. Both range limits
// must agree with the offsets in hybrid36_serial.
constexpr long long kHybridEnd = 87440032;

// The one-column chain name: the first character of the chain's name, or a blank for a residue
// that belongs to no chain. wrpdb runs check_pdb_chain_names beforehand, so that longer names are
// refused there and not cut here.
char chain_char(const sequence &seq, int residue) {
  const int s = chain_of_residue(seq, residue);
  return s > 0 ? seq.segid(s).c[0] : ' ';
}

// The 3-character PDB residue name, right-justified; a longer name is cut
// between characters.
std::string pdb_residue_name(const libraries &libs, int type) {
  std::string name(utf8_prefix(rtrim(left_adjusted(pdbnam_from_restyp(libs, type))), 3));
  if (name.size() < 3) name.insert(0, 3 - name.size(), ' ');
  return name;
}

// The largest B value (and occupancy) the atom records hold; larger ones
// (and ones below -99.9) are written as this.
constexpr float kMaxPdbB = 999.99f;
// NaN fails both comparisons, so it too counts as not fitting and is written as kMaxPdbB. The
// lower limit is the six characters "-99.90", the full width of the column.
bool fits_pdb_b(float b) { return b >= -99.9f && b <= kMaxPdbB; }

// Builds one ATOM or HETATM record by placing each field at its 1-based column. The residue's type
// alone picks the record name. `atom` must be a valid index of `cd`, as it is used without a range
// check; `serial` is the running count that TER records share.
void write_atom_record(FileHandle *fh, const coordinates &cd, const sequence &seq, const libraries &libs, int atom,
                       long long serial) {
  const int r = cd.iresatm(atom);
  const int type = seq.irestyp(r);
  fixed_line line;
  line.put(1, restyp_is_hetatm(libs, type) ? "HETATM" : "ATOM  ");
  line.put(7, pdb_serial(serial));
  line.put(13, pdb_atom_name_field(cd.atmnam(atom).view(), cd.element(atom).view()));
  line.put(18, pdb_residue_name(libs, type));
  line.put(22, std::string(1, chain_char(seq, r)));
  line.put(23, cd.resnum(r).view());
  line.put(31, format_fixed(cd.x(atom), 8, 3));
  line.put(39, format_fixed(cd.y(atom), 8, 3));
  line.put(47, format_fixed(cd.z(atom), 8, 3));
  const float occ = cd.occ(atom);
  line.put(55, format_fixed(fits_pdb_b(occ) ? occ : kMaxPdbB, 6, 2));
  const float b = cd.biso(atom);
  line.put(61, format_fixed(fits_pdb_b(b) ? b : kMaxPdbB, 6, 2));
  // The element is right-justified in columns 77-78, so it is stripped of blanks on both sides
  // first.
  line.put_right(77, rtrim(left_adjusted(cd.element(atom).view())), 2);
  line.write(fh);
}

// Closes a chain, or parts two residues that look alike, after `atom`: the record repeats that
// atom's residue name, chain and number, and takes a serial of its own.
void write_ter_record(FileHandle *fh, const coordinates &cd, const sequence &seq, const libraries &libs, int atom,
                      long long serial) {
  const int r = cd.iresatm(atom);
  fixed_line line;
  line.put(1, "TER   ");
  line.put(7, pdb_serial(serial));
  line.put(18, pdb_residue_name(libs, seq.irestyp(r)));
  line.put(22, std::string(1, chain_char(seq, r)));
  line.put(23, cd.resnum(r).view());
  line.write(fh);
}

// Refuses coordinates that the atom records cannot hold (they would be
// written as asterisks that no reader takes back), naming the file and the
// first such atom of the order. Returns the status.
int check_pdb_coordinates(const FileHandle *fh, const coordinates &cd, const sequence &seq,
                          std::span<const int> order) {
  for (const int atom : order) {
    if (fits_pdb_column(cd.x(atom)) && fits_pdb_column(cd.y(atom)) && fits_pdb_column(cd.z(atom))) continue;
    const std::string name = file_name(fh);
    report_errorf("wrpdb", ValueError,
                  "Cannot write %s in PDB format: atom %s of residue %s (atom %d) lies at (%.3f, %.3f, %.3f), "
                  "beyond the -999.999 to 9999.999 A that the PDB coordinate columns hold; write it in mmCIF "
                  "format instead",
                  name.empty() ? "the coordinates" : name.c_str(), std::string(cd.atmnam(atom).trimmed()).c_str(),
                  std::string(rtrim(resid_string(cd.iresatm(atom), cd, seq))).c_str(), atom,
                  static_cast<double>(cd.x(atom)), static_cast<double>(cd.y(atom)), static_cast<double>(cd.z(atom)));
    return 1;
  }
  return 0;
}

// True when the atom after the l-th of the order (1-based) is of another
// residue that readers would take for the same one: same chain, number and
// name. A TER record between them keeps them apart.
bool residue_repeated_next(const coordinates &cd, const sequence &seq, const libraries &libs,
                           std::span<const int> order, size_t l) {
  // `l` atoms are written by now, so order[l - 1] is the last of them and order[l] the next; after
  // the last atom there is nothing to keep apart.
  if (l >= order.size()) return false;
  const int a = order[l - 1], b = order[l];
  if (b < 1 || b > cd.natm) return false;
  const int r1 = cd.iresatm(a), r2 = cd.iresatm(b);
  // Chain and residue name are compared in the form the file shows. Two types whose names differ
  // only after the third character therefore count as the same, just as a reader of the file would
  // see them.
  return r1 != r2 && chain_char(seq, r1) == chain_char(seq, r2) &&
         field_equal(cd.resnum(r1).view(), cd.resnum(r2).view()) &&
         pdb_residue_name(libs, seq.irestyp(r1)) == pdb_residue_name(libs, seq.irestyp(r2));
}

// One warning on the B values (or occupancies) of the order that the PDB
// columns cannot hold, written as 999.99.
void warn_values_cut(const coordinates &cd, std::span<const int> order, bool occupancy) {
  // Uses the same test as write_atom_record, so the count is that of the values replaced there;
  // entries outside 1..natm are passed over.
  const auto too_large = std::count_if(order.begin(), order.end(), [&cd, occupancy](int atom) {
    return atom >= 1 && atom <= cd.natm && !fits_pdb_b(occupancy ? cd.occ(atom) : cd.biso(atom));
  });
  if (too_large == 0) return;
  const bool one = too_large == 1;
  // A word stem that the message completes: "occupanc" takes "y" or "ies", "B value" takes nothing
  // or "s".
  const char *what = occupancy ? "occupanc" : "B value";
  report_warningf("wrpdb",
                  "%ld atom%s %s%s outside -99.90 to 999.99 that the PDB columns hold, written as 999.99; write "
                  "the model in mmCIF format (MMCIF) to keep %s",
                  static_cast<long>(too_large), one ? (occupancy ? " has an" : " has a") : "s have", what,
                  occupancy ? (one ? "y" : "ies") : (one ? "" : "s"), one ? "it" : "them");
}

// The SG atom of a residue; 0 when the residue is outside the sequence or
// has none.
int sg_atom(const model &mdl, int residue) { return model_res_atom_index(mdl.cd, mdl.seq.nres, residue, "SG"); }

}  // namespace

// Values near the ends of the range, where the rounding decides, are
// formatted; the rest are compared.
bool fits_pdb_column(double v) {
  // Values strictly inside these limits fit the 8 columns whichever way they round.
  if (v > -999.999 && v < 9999.999) return true;
  if (!(v > -1000.0 && v < 10000.0)) return false;  // NaN too
  // Rounding decides here: 9999.9994 becomes "9999.999" and fits, while 9999.9996 would become the
  // nine characters "10000.000", for which format_fixed gives asterisks.
  return format_fixed(v, 8, 3)[0] != '*';
}

std::string expdta_line() {
  std::string line = "EXPDTA    THEORETICAL MODEL, KORVANEL ";
  line += short_version();
  line += ' ';
  line += current_time();
  return line;
}

std::string header_line() {
  static constexpr const char *kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                            "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  fixed_line line;
  line.put(1, "HEADER    THEORETICAL MODEL");
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // When the local time cannot be had, the record is written without a date.
  if (localtime_r(&now, &local) && local.tm_mon >= 0 && local.tm_mon < 12)
    line.put(51, sformat("%02d-%s-%02d", local.tm_mday, kMonths[local.tm_mon], local.tm_year % 100));
  return std::string(rtrim(line.text()));
}

// Encodes a serial of 100000 or more as five base-36 digits that begin with a letter, so it cannot
// be mistaken for a decimal number. Numbers below 100000 or from kHybridEnd on give asterisks;
// callers with small numbers go through pdb_serial.
std::string hybrid36_serial(long long n) {
  const char *digits = nullptr;
  long long value = 0;
  if (n >= 100000 && n < kHybridUpper) {
    digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // The offset maps 100000 to 10 * 36^4 = 16796160, which is A0000 in base 36.
    value = n + 16696160;
  } else if (n >= kHybridUpper && n < kHybridEnd) {
    digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    // The same mapping from the start of the lowercase range: 43770016 - 26973856 = 16796160,
    // giving a0000.
    value = n - 26973856;
  } else {
    return "*****";
  }
  std::string out(5, '0');
  // The remainder yields the lowest digit first, so the text is filled from its right end.
  for (int k = 4; k >= 0; --k) {
    out[static_cast<size_t>(k)] = digits[value % 36];
    value /= 36;
  }
  return out;
}

std::string pdb_serial(long long n) { return n < 100000 ? format_int(n, 5) : hybrid36_serial(n); }

// Lays the name out in columns 13-16, where its start tells elements apart: with element C, "CA"
// becomes " CA " (alpha carbon), and with element CA it stays "CA  " (calcium). Names that fill
// all four columns, and hydrogens that begin with 1, 2 or 3 such as "1HB", also start in column
// 13; the rest are moved one column right.
std::string pdb_atom_name_field(std::string_view name, std::string_view element) {
  const std::string_view adjusted = left_adjusted(name);
  std::string field(utf8_prefix(adjusted, 4));
  field.resize(4, ' ');
  const bool numbered_hydrogen =
      is_hydrogen_atom(name, element) && !field.empty() && (field[0] == '1' || field[0] == '2' || field[0] == '3');
  if (rtrim(field).size() == 4 || numbered_hydrogen || rtrim(element).size() == 2) return field;
  std::string shifted(utf8_prefix(field, 3));
  shifted.resize(3, ' ');
  return " " + shifted;
}

// Gives for each chain the residue after which its TER record belongs, indexed by the 1-based
// chain number (entry 0 is unused). -1 means that the chain gets none.
std::vector<int> ter_residues(const sequence &seq, const libraries &libs) {
  std::vector<int> ter(static_cast<size_t>(seq.nseg) + 1, -1);
  for (int s = 1; s <= seq.nseg; ++s) {
    // Steps back over HETATM residues at the chain's end: if residues 1-120 end in three waters,
    // the TER goes after 117. HETATM residues further inside the chain do not stop or move it.
    int r = seq.iress2(s);
    while (r >= seq.iress1(s) && r >= 1 && restyp_is_hetatm(libs, seq.irestyp(r))) --r;
    // A chain made of HETATM residues alone leaves `r` before its first residue and so gets no
    // TER.
    ter[static_cast<size_t>(s)] = (r >= seq.iress1(s) && r >= 1) ? r : -1;
  }
  return ter;
}

// Starts from ter_residues and, for a model whose topology has bonds, replaces the entries of
// chains with two or more residues by what seg_begin finds. Without a model or bonds the residue
// types alone decide.
std::vector<int> ter_table(const sequence &seq, const libraries &libs, const model *mdl) {
  std::vector<int> ter = ter_residues(seq, libs);
  if (!mdl || mdl->model_topology.nbnd < 1) return ter;
  for (int s = 1; s <= seq.nseg; ++s) {
    const int first = seq.iress1(s), last = seq.iress2(s);
    if (first >= last) continue;
    const int k = seg_begin(*mdl, first, last);
    // A result no later than the chain's first residue removes the TER, even where ter_residues
    // had set one.
    ter[static_cast<size_t>(s)] = k > first ? k : -1;
  }
  return ter;
}

// Refuses any chain name longer than one byte among the residues to be written, which also covers
// a single non-ASCII character, as that takes several bytes in UTF-8. A residue without a chain
// passes. Returns 1 at the first refusal, after reporting it.
int check_pdb_chain_names(const coordinates &cd, const sequence &seq, std::span<const int> order, const model *mdl,
                          std::string_view format, std::string_view routine) {
  auto refuse = [&](int residue) {
    const int s = chain_of_residue(seq, residue);
    if (s < 1 || seq.segid(s).trimmed().size() <= 1) return false;
    const std::string name(seq.segid(s).trimmed());
    const std::string fmt(format), length = length_words(name);
    report_errorf(routine, ValueError,
                  "Chain '%s' has a name of %s; the %s format holds chain names of one ASCII character. "
                  "Write the model in mmCIF format (MMCIF) to keep its chain names.",
                  name.c_str(), length.c_str(), fmt.c_str());
    return true;
  };
  for (int atom : order)
    if (atom >= 1 && atom <= cd.natm && refuse(cd.iresatm(atom))) return 1;
  // SSBOND records name the chains of their residues even when `order` leaves out the atoms, so
  // these residues are checked as well.
  if (mdl)
    for (int i = 1; i <= mdl->nss; ++i)
      for (int end : {1, 2}) {
        const int r = mdl->iss(end, i);
        if (r >= 1 && r <= seq.nres && refuse(r)) return 1;
      }
  return 0;
}

// Tells whether the TER of a chain belongs after the `l` atoms written so far: at the end of the
// order, or when the next atom is of a residue past `ter`. With `ter` 117, an atom of residue 118
// or of a later chain triggers it, while another atom of 117 does not.
bool ter_due(const coordinates &cd, std::span<const int> order, size_t l, int ter) {
  if (ter == -1) return false;
  if (l == order.size()) return true;
  const int next = order[l];
  return next == -1 || ter < cd.iresatm(next);
}

// Writes the atoms of `order` as a PDB file and returns nonzero when a check or the first writes
// fail. `mdl` may be null; then the model remarks, `extra`, SSBOND and CONECT are left out.
// `no_ter` suppresses both kinds of TER record.
int wrpdb(FileHandle *fh, const coordinates &cd, const sequence &seq, std::span<const int> order, bool no_ter,
          std::string_view extra, const libraries &libs, const model *mdl) {
  if (int status = check_pdb_chain_names(cd, seq, order, mdl, "PDB", "wrpdb"); status != 0) return status;
  if (int status = check_pdb_coordinates(fh, cd, seq, order); status != 0) return status;
  write_line(fh, header_line());
  write_line(fh, expdta_line());
  if (int status = check_errorsf(fh); status != 0) return status;

  std::vector<int> ter = ter_table(seq, libs, mdl);

  if (mdl) {
    if (is_defined(mdl->objfunc))
      write_line(fh, "REMARK   6 KORVANEL OBJECTIVE FUNCTION:" + format_fixed(mdl->objfunc, 15, 4));
    // A negative sequence identity is taken as not set and leaves the remark out.
    if (mdl->seq_id >= 0.0f)
      write_line(fh, "REMARK   6 KORVANEL BEST TEMPLATE % SEQ ID: " + format_fixed(mdl->seq_id, 7, 3));
    if (std::string_view header = mdl->extra_header.view(); !header.empty()) write_line(fh, header);
    if (!extra.empty()) write_line(fh, rtrim(extra));
  }
  // Goes through the whole sequence and not `order`, so residues whose atoms are not written get a
  // remark too.
  for (int r = 1; r <= seq.nres; ++r)
    if (code_from_restyp(libs, seq.irestyp(r)) == '.')
      write_line(fh, "REMARK   6 KORVANEL BLK RESIDUE " + std::string(rtrim(resid_string(r, cd, seq))));

  array_field<int32_t, 1> serial_for_ind;
  if (mdl) {
    write_ssbond(fh, *mdl);
    // Keeps at least one element, so the table is valid for a structure with no atoms.
    serial_for_ind.resize({bounds{1, std::max(cd.natm, 1)}}, false, "wrpdb", "serial_for_ind");
  }

  long long serial = 0;
  for (size_t l = 1; l <= order.size(); ++l) {
    const int atom = order[l - 1];
    write_atom_record(fh, cd, seq, libs, atom, ++serial);
    // The table holds 32-bit numbers, so a larger serial is capped and does not wrap round.
    if (mdl && atom <= cd.natm) serial_for_ind(atom) = static_cast<int32_t>(std::min<long long>(serial, INT32_MAX));
    if (no_ter) continue;
    const int s = chain_of_residue(seq, cd.iresatm(atom));
    if (s < 1) continue;
    int &entry = ter[static_cast<size_t>(s)];
    if (ter_due(cd, order, l, entry)) {
      // The TER takes the next serial: after three atoms numbered 1-3 it is 4, and the next chain
      // starts at 5. This is why CONECT needs the table and cannot use atom indices.
      write_ter_record(fh, cd, seq, libs, atom, ++serial);
      // Clears the chain's entry through the reference, so that later atoms of the chain cannot
      // bring a second closing TER.
      entry = -1;
    } else if (residue_repeated_next(cd, seq, libs, order, l)) {
      // This TER only parts two look-alike residues; the entry stays set, as the one that closes
      // the chain is still to come.
      write_ter_record(fh, cd, seq, libs, atom, ++serial);
    }
  }

  // Must follow the atom loop, which fills in the serials.
  if (mdl)
    write_conect(fh, *mdl, std::span<const int>(serial_for_ind.data(), static_cast<size_t>(serial_for_ind.count())));
  write_line(fh, "END");
  warn_values_cut(cd, order, false);
  warn_values_cut(cd, order, true);
  wrtmsg(568, "wrpdb", {.I = {seq.nres, cd.natm, static_cast<int>(order.size())}});
  return 0;
}

// Writes all atoms in index order with TER records but without a model, so no SSBOND, CONECT or
// model remarks appear.
int wrpdb_structure(FileHandle *fh, const coordinates &cd, const sequence &seq, const libraries &libs) {
  std::vector<int> order(static_cast<size_t>(std::max(cd.natm, 0)));
  for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int>(k) + 1;
  return wrpdb(fh, cd, seq, order, false, {}, libs, nullptr);
}

// Writes one SSBOND record per disulfide of the model. A pair with a residue outside the sequence
// is skipped but keeps its number, so the numbers written may have gaps.
void write_ssbond(FileHandle *fh, const model &mdl) {
  const coordinates &cd = mdl.cd;
  const sequence &seq = mdl.seq;
  for (int i = 1; i <= mdl.nss; ++i) {
    const int r1 = mdl.iss(1, i), r2 = mdl.iss(2, i);
    if (r1 < 1 || r1 > seq.nres || r2 < 1 || r2 > seq.nres) continue;
    fixed_line line;
    line.put(1, "SSBOND");
    line.put(8, format_int(i, 3));
    line.put(12, "CYS");
    line.put(16, std::string(1, chain_char(seq, r1)));
    line.put(18, cd.resnum(r1).view());
    line.put(26, "CYS");
    line.put(30, std::string(1, chain_char(seq, r2)));
    line.put(32, cd.resnum(r2).view());
    line.put(60, "  1555");
    line.put(67, "  1555");
    const int a = sg_atom(mdl, r1), b = sg_atom(mdl, r2);
    // The bond length needs both sulfurs; when either SG is not found, the record is written
    // without it.
    if (a > 0 && b > 0) line.put(74, format_fixed(dist3(cd.x(a), cd.y(a), cd.z(a), cd.x(b), cd.y(b), cd.z(b)), 5, 2));
    line.write(fh);
  }
}

// Links the SG atoms of each disulfide by the serials they were written with, in one record from
// the first partner to the second. `serial_for_ind` starts at atom 1, so atom n is at n - 1.
void write_conect(FileHandle *fh, const model &mdl, std::span<const int> serial_for_ind) {
  auto serial_of = [&](int atom) {
    return atom >= 1 && static_cast<size_t>(atom) <= serial_for_ind.size()
               ? serial_for_ind[static_cast<size_t>(atom) - 1]
               : 0;
  };
  for (int i = 1; i <= mdl.nss; ++i) {
    const int s1 = serial_of(sg_atom(mdl, mdl.iss(1, i)));
    const int s2 = serial_of(sg_atom(mdl, mdl.iss(2, i)));
    // Serial 0 stands for no usable atom, such as a residue without SG, and a bond with such an
    // end is dropped.
    if (s1 == 0 || s2 == 0) continue;
    fixed_line line;
    line.put(1, "CONECT");
    line.put(7, format_int(s1, 5));
    line.put(12, format_int(s2, 5));
    line.write(fh);
  }
}

// Copies a PDB file with each ATOM and HETATM position p replaced by rotation * p + translation.
// The whole input is read and all moved positions are checked before the output is opened, so an
// unreadable or out-of-range coordinate leaves an existing output file untouched, and input and
// output may be the same path.
int wrpdb3(std::string_view input, std::string_view output, const Mat3 &rotation, const Vec3 &translation) {
  struct card {
    std::string text;
    std::optional<Vec3> point;  // coordinates of an ATOM/HETATM record
  };
  std::vector<card> cards;
  cards.reserve(1000);

  FileHandle *in = nullptr;
  int status = file_openf(in, input, "r");
  if (status != 0) return status;
  std::array<char, 80> field{};
  for (;;) {
    bool eof = false;
    status = readlinef(in, field, true, eof);
    if (status != 0 || eof) break;
    card c{std::string(field.data(), field.size()), std::nullopt};
    const std::string_view record = std::string_view(c.text).substr(0, 6);
    if (record == "ATOM  " || record == "HETATM") {
      Vec3 p{};
      for (size_t k = 0; k < 3; ++k) {
        // The three coordinates are 8 columns each from column 31: offsets 30, 38 and 46. An
        // all-blank field reads as 0.
        if (!read_fixed_real(std::string_view(c.text).substr(30 + 8 * k, 8), p[k])) {
          report_errorf("wrpdb3", FileFormatError, "Coordinates not readable in line %d of %s", line_numberf(in),
                        std::string(input).c_str());
          status = 1;
          break;
        }
      }
      // The break above leaves only the coordinate loop; this one ends the reading, so that the
      // file is still closed below.
      if (status != 0) break;
      c.point = p;
    }
    cards.push_back(std::move(c));
  }
  file_closef(in, status);
  if (status != 0) return status;

  for (const card &c : cards) {
    if (!c.point) continue;
    const Vec3 moved = mat_vec(rotation, *c.point);
    const Vec3 at{translation[0] + moved[0], translation[1] + moved[1], translation[2] + moved[2]};
    if (fits_pdb_column(at[0]) && fits_pdb_column(at[1]) && fits_pdb_column(at[2])) continue;
    report_errorf("wrpdb3", ValueError,
                  "Cannot write %s in PDB format: the atom of \"%s\" moves to (%.3f, %.3f, %.3f), beyond the "
                  "-999.999 to 9999.999 A that the PDB coordinate columns hold",
                  std::string(output).c_str(), std::string(rtrim(std::string_view(c.text).substr(0, 27))).c_str(),
                  static_cast<double>(at[0]), static_cast<double>(at[1]), static_cast<double>(at[2]));
    return 1;
  }
  FileHandle *out = nullptr;
  status = file_openf(out, output, "w");
  if (status != 0) return status;
  // The input's HEADER record, or one of ours, first: readers take no
  // PDB file without one.
  const auto header = std::find_if(cards.begin(), cards.end(),
                                   [](const card &c) { return std::string_view(c.text).starts_with("HEADER"); });
  write_line(out, header != cards.end() ? rtrim(header->text) : header_line());
  write_line(out, expdta_line());
  for (auto it = cards.begin(); it != cards.end(); ++it) {
    // This card has already been written as the first line; any further HEADER records are copied
    // in place.
    if (it == header) continue;
    const card &c = *it;
    const std::string_view text = rtrim(c.text);
    if (!c.point) {
      write_line(out, text);
      continue;
    }
    const Vec3 moved = mat_vec(rotation, *c.point);
    std::string line(std::string_view(c.text).substr(0, 30));
    // "%8.3f" sets a minimum width only. The check before the output was opened keeps each number
    // at 8 characters, without which the columns after it would shift.
    for (size_t k = 0; k < 3; ++k) line += sformat("%8.3f", static_cast<double>(translation[k] + moved[k]));
    // Takes over occupancy, B value and the rest from column 55 on. The size test is needed
    // because substr throws when the trimmed record ends before that offset.
    if (text.size() > 54) line += text.substr(54);
    write_line(out, line);
  }
  file_closef(out, status);
  return status;
}

}  // namespace kvl
