/*
 * Fills a model's coordinates and sequence from CHARMM and UHBD coordinate files, one fixed-width
 * record at a time. Both readers reset their counts, check a record's number fields and only then
 * count the atom. The grow functions run right after a count is raised and before the new slot is
 * written. A change of the residue serial opens a residue, and store_atom fills the slot of the
 * current last atom. Occupancies and B values are not set here, and rduhbd leaves the segments
 * alone; read_model completes these afterwards.
 */
#include "file_formats/charmm_uhbd_readers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <string_view>

#include "file_formats/fixed_line.h"
#include "file_formats/pdb_reader.h"
#include "parameter_libraries/atom_checks.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/edit_format.h"
#include "runtime/line_io.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {

// Columns first..last (1-based) of a fixed-width line.
std::string_view columns(std::string_view line, size_t first, size_t last) {
  // Columns count from 1 and substr from 0, so columns 6 to 10 become substr(5, 5). A last column
  // beyond the line is cut to its end.
  if (first > line.size()) return {};
  return line.substr(first - 1, std::min(last, line.size()) - first + 1);
}

// An integer field: optional sign and digits between blanks; all blank is 0.
bool read_int_field(std::string_view field, int &value) {
  std::string_view t = rtrim(left_adjusted(field));
  value = 0;
  if (t.empty()) return true;
  // from_chars accepts a minus sign but no plus sign, so a plus is taken off first. Text left
  // after the digits, as in "12A", or a value too large for an int makes the field fail.
  if (t.front() == '+') t.remove_prefix(1);
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  return ec == std::errc() && ptr == t.data() + t.size();
}

int conversion_failed(FileHandle *fh, std::string_view routine) {
  wrtmsg(702, routine, {.I = {line_numberf(fh)}, .S = {file_name(fh)}});
  return 1;
}

// Capacities grow to the largest of the count, a minimum and three halves of
// the old capacity, with the whole model.
void grow_atoms(model &mdl) {
  coordinates &cd = mdl.cd;
  // The caller has already raised natm, so the new atom has a slot once this returns: with maxatm
  // 100 and natm 101 the capacity becomes 150. The second branch covers arrays shorter than a
  // capacity that is itself large enough.
  if (cd.natm > cd.maxatm) {
    cd.maxatm = std::max({cd.natm, 50, cd.maxatm * 3 / 2});
    amaxmodel(mdl);
  } else if (cd.x.extent() < cd.natm || mdl.charge.extent() < cd.natm) {
    amaxmodel(mdl);
  }
}

void grow_residues(model &mdl) {
  sequence &seq = mdl.seq;
  if (seq.nres > seq.maxres) {
    seq.maxres = std::max({seq.nres, 20, seq.maxres * 3 / 2});
    amaxmodel(mdl);
  } else if (seq.irestyp.extent() < seq.nres || mdl.cd.iatmr1.extent() < seq.nres) {
    amaxmodel(mdl);
  }
}

void grow_segments(model &mdl) {
  sequence &seq = mdl.seq;
  if (seq.nseg > seq.maxseg) {
    seq.maxseg = std::max({seq.nseg, 4, seq.maxseg * 3 / 2});
    amaxmodel(mdl);
  } else if (seq.iress1.extent() < seq.nseg) {
    amaxmodel(mdl);
  }
}

// The CHARMM residue id as a 5-character residue number: right-adjusted,
// then one column left with a blank insertion code when it ends in a digit.
std::string charmm_resnum(std::string_view id) {
  std::string number(rtrim(left_adjusted(id)));
  if (number.size() < 5) number.insert(0, 5 - number.size(), ' ');
  // "12" is padded to "   12" and shifted to "  12 ", while "12A" becomes "  12A", its letter
  // already in the insertion column.
  if (!number.empty() && number.back() >= '0' && number.back() <= '9') number = number.substr(1) + " ";
  return number;
}

// Stores one atom (its residue is the current last residue).
void store_atom(model &mdl, std::string_view name, float x, float y, float z, float charge) {
  coordinates &cd = mdl.cd;
  const int a = cd.natm;
  cd.atmnam(a).assign(left_adjusted(name));
  cd.element(a) = text<2>();
  cd.x(a) = x;
  cd.y(a) = y;
  cd.z(a) = z;
  mdl.charge(a) = charge;
}

}  // namespace

int rdchrm(FileHandle *fh, model &mdl, const io_data &io, libraries &libs) {
  coordinates &cd = mdl.cd;
  sequence &seq = mdl.seq;
  cd.natm = 0;
  seq.nres = 0;
  seq.nseg = 0;
  std::array<char, 80> buffer{};
  // The view looks into the buffer and so shows the newest line after every readlinef. What must
  // outlive the next read is copied, as prev_segid is.
  const std::string_view line(buffer.data(), buffer.size());

  bool eof = false;
  do {
    if (int status = readlinef(fh, buffer, true, eof); status != 0) return status;
    if (eof) return 0;
  } while (line.front() == '*');

  int count = 0;
  // A count that is unreadable or below 1 ends the read with status 0 and an empty model.
  if (read_nint_str(line, count) != 0 || count < 1) return 0;

  int prev_serial = 0;
  text<4> prev_segid;
  for (int k = 1; k <= count; ++k) {
    if (int status = readlinef(fh, buffer, true, eof); status != 0) return status;
    if (eof) break;
    int serial = 0;
    std::array<float, 4> values{};
    if (!read_int_field(columns(line, 6, 10), serial)) return conversion_failed(fh, "rdchrm");
    for (size_t v = 0; v < 4; ++v) {
      // x, y and z start at columns 21, 31 and 41; the fourth value lies past the id columns, at
      // 61.
      const size_t first = v < 3 ? 21 + 10 * v : 61;
      const std::string_view field = columns(line, first, first + 9);
      if (!read_fixed_real(field, values[v])) return number_field_failed(fh, "rdchrm", field, first);
    }
    const std::string_view resname = columns(line, 12, 15);
    const std::string_view name = columns(line, 17, 20);
    const text<4> segid(left_adjusted(columns(line, 52, 55)));
    const int type = restyp_from_chmnam(libs, resname);
    // A skipped record still uses up one of the counted records but leaves prev_serial as it was,
    // so a dropped hydrogen inside a residue does not split it.
    if ((!io.read_hydrogen && is_hydrogen_atom(name, "  ")) || (!io.read_water && is_water_restyp(libs, type)))
      continue;

    ++cd.natm;
    grow_atoms(mdl);
    const bool first_atom = cd.natm == 1;
    if (first_atom || serial != prev_serial) {
      if (seq.nseg == 0 || !(segid == prev_segid)) {
        ++seq.nseg;
        grow_segments(mdl);
        // nres does not yet include the new residue: with 5 stored, segment 1 ends at 5 and
        // segment 2 starts at 6.
        if (seq.nseg > 1) seq.iress2(seq.nseg - 1) = seq.nres;
        seq.iress1(seq.nseg) = seq.nres + 1;
        seq.segid(seq.nseg).assign(segid.view());
      }
      ++seq.nres;
      grow_residues(mdl);
      cd.resnum(seq.nres).assign(charmm_resnum(columns(line, 57, 60)));
      seq.irestyp(seq.nres) = type;
      cd.iatmr1(seq.nres) = cd.natm;
    }
    // The atom belongs to the residue just stored, whatever serial the file gives.
    cd.iresatm(cd.natm) = seq.nres;
    store_atom(mdl, name, values[0], values[1], values[2], values[3]);
    if (type == 0) {
      wrtmsg(260, "rdchrm", {.I = {cd.natm}, .S = {rtrim(resname)}});
      if (seq.nseg > 0) seq.iress2(seq.nseg) = seq.nres;
      return 1;
    }
    prev_serial = serial;
    prev_segid = segid;
  }
  // The last segment has no successor to close it. This also holds when the file ends before the
  // announced count.
  if (seq.nseg > 0) seq.iress2(seq.nseg) = seq.nres;
  return 0;
}

int rduhbd(FileHandle *fh, model &mdl, libraries &libs) {
  coordinates &cd = mdl.cd;
  sequence &seq = mdl.seq;
  cd.natm = 0;
  seq.nres = 0;
  std::array<char, 60> buffer{};
  const std::string_view line(buffer.data(), buffer.size());
  int prev_serial = 0;
  for (;;) {
    bool eof = false;
    if (int status = readlinef(fh, buffer, true, eof); status != 0) return status;
    if (eof) break;
    if (line.substr(0, 6) != "ATOM  ") continue;
    int serial = 0;
    std::array<float, 3> xyz{};
    if (!read_int_field(columns(line, 7, 10), serial)) return conversion_failed(fh, "rduhbd");
    for (size_t v = 0; v < 3; ++v) {
      const std::string_view field = columns(line, 22 + 8 * v, 29 + 8 * v);
      if (!read_fixed_real(field, xyz[v])) return number_field_failed(fh, "rduhbd", field, 22 + 8 * v);
    }
    const std::string_view resname = columns(line, 12, 14);

    ++cd.natm;
    grow_atoms(mdl);
    if (cd.natm == 1 || serial != prev_serial) {
      ++seq.nres;
      grow_residues(mdl);
      // Up to 9999 the number takes four columns and a blank insertion code; from 10000 on its
      // five digits fill the insertion column as well.
      cd.resnum(seq.nres).assign(seq.nres <= 9999 ? format_int(seq.nres, 4) + " " : format_int(seq.nres, 5));
      int type = restyp_from_pdbnam(libs, resname);
      if (type == 0) {
        wrtmsg(459, "rduhbd", {.S = {rtrim(resname)}});
        type = libs.iblktyp;
      }
      seq.irestyp(seq.nres) = type;
      cd.iatmr1(seq.nres) = cd.natm;
    }
    cd.iresatm(cd.natm) = seq.nres;
    store_atom(mdl, columns(line, 16, 19), xyz[0], xyz[1], xyz[2], 0.0f);
    prev_serial = serial;
  }
  return 0;
}

}  // namespace kvl
