/*
 * Drives a coordinate read from the choice of format to the finished model, and holds the atom
 * store for PDB and mmCIF reads. Such a read runs begin_structure_read, then
 * read_pdb_atom_coordinates per accepted atom until it sets stop, then end_structure_read.
 * atom_read_state carries the previous residue between these calls, because a residue is typed and
 * a segment closed only when the next one starts or the read ends. CHARMM and UHBD reads bypass
 * this store and are finished by complete_charmm_or_uhbd.
 */
#include "file_formats/coordinate_reader.h"

#include <algorithm>
#include <cmath>

#include "file_formats/charmm_uhbd_readers.h"
#include "file_formats/mmcif_reader.h"
#include "file_formats/pdb_reader.h"
#include "parameter_libraries/atom_checks.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_type_budget.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/optvar.h"
#include "runtime/text.h"
#include "runtime/utf8_text.h"

namespace kvl {

namespace {

constexpr size_t kResidueNameWidth = 25;
constexpr size_t kSegidWidth = 20;

// Exact comparison with the marker values. An atom with such a coordinate is reported with message
// 301 and still stored.
bool is_undefined(float v) { return v == -999.0f || v == 9999.0f || v == 9999.9f; }

std::string_view left_adjust(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return s.substr(b);
}

// Chains compare up to trailing blanks; "@" on either side matches.
bool chain_matches(std::string_view chain, std::string_view wanted) {
  return field_equal(chain, wanted) || field_equal(chain, "@") || field_equal(wanted, "@");
}

bool resid_matches(std::string_view resnum, std::string_view chain, std::string_view wanted,
                   std::string_view wanted_chain) {
  return indexw(resnum, wanted) != 0 && chain_matches(chain, wanted_chain);
}

// Only the text is turned to upper case, so the word must be passed in capitals.
bool word_equal_nocase(std::string_view text, std::string_view word) {
  std::string_view t = trim_blanks(text);
  if (t.size() != word.size()) return false;
  for (size_t k = 0; k < t.size(); ++k)
    if (g_ascii_toupper(t[k]) != word[k]) return false;
  return true;
}

// Capacities grow to the largest of the count, a minimum and three halves
// of the old capacity; arrays not yet allocated are sized first.
void grow_atoms(coordinates &cd, const sequence &seq) {
  if (cd.natm > cd.maxatm) {
    cd.maxatm = std::max({cd.natm, 50, cd.maxatm * 3 / 2});
    amaxcoordinates(cd, seq.maxres);
  } else if (cd.x.extent() < cd.natm) {
    amaxcoordinates(cd, seq.maxres);
  }
}

// Residue data lies in both objects, so both are resized as soon as either is too short for the
// new count.
void grow_residues(coordinates &cd, sequence &seq) {
  if (seq.nres > seq.maxres) {
    seq.maxres = std::max({seq.nres, 20, seq.maxres * 3 / 2});
  } else if (seq.irestyp.extent() >= seq.nres && cd.iatmr1.extent() >= seq.nres) {
    return;
  }
  amaxsequence(seq);
  amaxcoordinates(cd, seq.maxres);
}

void grow_segments(coordinates &cd, sequence &seq) {
  if (seq.nseg > seq.maxseg) {
    seq.maxseg = std::max({seq.nseg, 4, seq.maxseg * 3 / 2});
  } else if (seq.iress1.extent() >= seq.nseg) {
    return;
  }
  amaxsequence(seq);
  amaxcoordinates(cd, seq.maxres);
}

// Types the residue just completed.
void complete_residue(atom_sink &sink, atom_read_state &state) {
  // The type is worked out from the prev_ fields and the record counts, so this has to run before
  // read_pdb_atom_coordinates overwrites them for the next residue.
  sink.seq.irestyp(sink.seq.nres) =
      new_residue_from_file(state.prev_resnum, state.prev_chain, state.prev_resname, state.hetatm_count,
                            state.atom_count, state.blk_residues, sink.libs, sink.reader);
}

}  // namespace

std::string_view trim_blanks(std::string_view s) { return rtrim(left_adjust(s)); }

size_t unwritable_text_byte(std::string_view field) {
  // Control bytes such as 0x01 are valid UTF-8 and would pass g_utf8_validate, so they get a scan
  // of their own.
  for (size_t k = 0; k < field.size(); ++k) {
    const auto c = static_cast<unsigned char>(field[k]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return k;
  }
  const gchar *end = nullptr;
  if (g_utf8_validate(field.data(), static_cast<gssize>(field.size()), &end)) return std::string_view::npos;
  // GLib leaves end at the first byte that does not validate: "C" followed by a lone 0xC3 gives 1.
  return static_cast<size_t>(end - field.data());
}

const char *unwritable_byte_kind(unsigned char byte) {
  return byte < 0x20 || byte == 0x7f ? "a control byte" : "a byte that is not UTF-8 text";
}

// 1e39 lies beyond the float range of about 3.4e38 and becomes infinity, so it is refused; a NaN
// is refused as well.
bool fits_float(double v) { return std::isfinite(static_cast<float>(v)); }

std::string residue_id(std::string_view resnum, std::string_view chain) {
  // "  12 " and "A" give "12:A", the form in which new_residue_from_file searches blk_residues.
  std::string id(trim_blanks(resnum));
  id += ':';
  id += trim_blanks(chain);
  return id;
}

// The range is copied into strings of its own, so it does not depend on the sequence while the
// read refills that.
residue_range range_of(const sequence &seq) {
  residue_range r;
  for (int k = 0; k < 2; ++k) {
    r.resnum[k] = std::string(seq.rng_resnum[k].view());
    r.chain[k] = std::string(seq.rng_chain[k].view());
  }
  return r;
}

range_flags parse_residue_range(const residue_range &range) {
  range_flags f;
  f.begin_first = word_equal_nocase(range.resnum[0], "FIRST");
  f.end_last = word_equal_nocase(range.resnum[1], "LAST");
  f.end_end = word_equal_nocase(range.resnum[1], "END");
  std::string_view end = rtrim(left_adjust(range.resnum[1]));
  if (end.size() > 1 && end[0] == '+') {
    // "+50" gives a count of 50. A plus with unreadable text behind it gives 0, which ends the
    // read at the first atom in range; a lone "+" leaves the count at -1, meaning not given.
    int n = 0;
    f.count = read_nint_str(end.substr(1), n) == 0 ? n : 0;
  }
  // LAST waits for the end chain to finish. Without a chain there is nothing to wait for, so it
  // reads to the end of the file like END.
  if (field_blank(range.chain[1]) && f.end_last) f.end_end = true;
  return f;
}

void atom_read_state::start(const residue_range &range, bool build_segments) {
  // The markers stand for a residue before the first one. They differ from ordinary file values,
  // so the first atom in range compares as a new residue although ter is false.
  prev_resnum = "%%%%%";
  prev_key = "%%%%%";
  prev_resname = "%%%";
  prev_chain = "%";
  kept_altloc = "%";
  taken_atoms.clear();
  hetatm_count = 0;
  atom_count = 0;
  ter = false;
  new_polymer = false;
  in_range = false;
  end_met = false;
  flags = parse_residue_range(range);
  segments = build_segments;
  blk_residues.clear();
  resname_memo = {};
  skipped_hetatm = {};
  skipped_hydrogens = 0;
  converted.clear();
  begin_resnum = range.resnum[0];
  begin_chain = range.chain[0];
}

bool atom_read_state::begins_range(std::string_view resnum, std::string_view chain) const {
  // With FIRST the residue number plays no part: "@" accepts the first atom of whatever chain,
  // another begin chain the first atom of that chain.
  if (flags.begin_first) return field_equal(begin_chain, "@") || field_equal(chain, begin_chain);
  return resid_matches(resnum, chain, begin_resnum, begin_chain);
}

void atom_read_state::count_skipped_hydrogen(std::string_view resnum, std::string_view chain) {
  // A skipped hydrogen never reaches the code that sets in_range, so one that comes first in the
  // range's opening residue is recognized by its own number and chain.
  if (in_range || begins_range(resnum, chain)) ++skipped_hydrogens;
}

void atom_read_state::count_converted(std::string_view from, std::string_view to) {
  // Kinds are told apart by the file's name alone. New ones go to the end, which keeps the order
  // in which they were met.
  auto kind = std::find_if(converted.begin(), converted.end(), [&](const converted_kind &c) { return c.from == from; });
  if (kind == converted.end())
    kind = converted.insert(converted.end(), converted_kind{std::string(from), std::string(to)});
  ++kind->count;
}

void end_residue_at_ter(atom_read_state &state) {
  // The flag makes starts_residue true for the next atom. The atoms taken so far are forgotten
  // with it, so a repeated atom name there belongs to a new residue.
  state.ter = true;
  state.taken_atoms.clear();
  state.kept_altloc.assign(" ");
}

int new_residue_from_file(std::string_view resnum, std::string_view chain, std::string_view resname, int hetatm_count,
                          int atom_count, const std::unordered_set<std::string> &blk_residues, libraries &libs,
                          std::string_view caller) {
  std::string id;
  const bool have_blk = !blk_residues.empty();
  // A residue that mixes ATOM and HETATM records is reported with message 476 and then treated as
  // an ATOM residue, since hetatm below needs an atom_count of 0.
  if (atom_count != 0 && hetatm_count != 0) {
    id = residue_id(resnum, chain);
    wrtmsg(476, caller, {.S = {id, rtrim(resname)}});
  }
  const bool hetatm = atom_count == 0;
  const std::string_view name = rtrim(left_adjust(resname));
  // Looks for an existing type with code '.' under this name and HETATM flag. A result of 0 leads
  // to the adding step at the end.
  const auto block_type = [&] { return find_residue_type(libs, '.', name, name, hetatm); };

  int type = restyp_by_name_hetatm(libs, name, hetatm);
  bool reported_478 = false;
  if (type != 0) {
    if (code_from_restyp(libs, type) == '.') {
      type = block_type();
    } else if (hetatm && !restyp_is_hetatm(libs, type)) {
      type = block_type();
      if (id.empty()) id = residue_id(resnum, chain);
      wrtmsg(478, caller, {.S = {id, name}});
      reported_478 = true;
    }
  }
  bool in_blk = false;
  if (have_blk) {
    if (id.empty()) id = residue_id(resnum, chain);
    // A residue listed in blk_residues gets a '.' type even when the library knows its name;
    // message 403 is sent when that replaces a type with another code.
    in_blk = blk_residues.count(id) != 0;
    if (in_blk) {
      if (type != 0 && code_from_restyp(libs, type) != '.') wrtmsg(403, caller, {.S = {name}});
      type = block_type();
    }
  }
  if (type == 0) {
    if (!in_blk && !reported_478) wrtmsg(459, caller, {.S = {name}});
    // The budget is checked before the type is added, so the library does not grow past it. The
    // exception leaves the read at once, and rdpdb_or_mmcif_limited turns it into status 1.
    if (residue_type_budget_spent(libs)) {
      // name is a view without a terminating null, which %s needs, hence the copy.
      const std::string shown(name);
      report_errorf(caller, FileFormatError,
                    "Too many residue names unknown to the residue-type library in one file (%s is one more)",
                    shown.c_str());
      throw residue_types_exhausted();
    }
    type = add_residue_type(libs, '.', name, name, hetatm);
  }
  return type;
}

int read_pdb_atom_coordinates(const atom_record &atom, atom_read_state &state, atom_sink &sink, bool &stop) {
  coordinates &cd = sink.cd;
  sequence &seq = sink.seq;
  stop = false;

  // The atom is counted before it is accepted, so that its slot exists. Each return that rejects
  // it must lower natm again, or an unfilled atom would stay in the model.
  ++cd.natm;
  grow_atoms(cd, seq);
  if (is_undefined(atom.x) || is_undefined(atom.y) || is_undefined(atom.z))
    wrtmsg(301, "read_pdb_atom_coordinates", {.I = {line_numberf(sink.fh)}, .S = {file_name(sink.fh)}});
  const std::string_view name = left_adjust(atom.name);
  // Tested once, when the second atom arrives: two CA atoms in a row at the start suggest a file
  // with CA atoms only.
  if (cd.natm == 2 && field_equal(name, "CA") && field_equal(cd.atmnam(1).view(), "CA"))
    wrtmsg(302, "read_pdb_atom_coordinates", {.S = {file_name(sink.fh)}});

  const residue_range &range = sink.range;
  // Once set, in_range stays set for the rest of the read, so the begin residue is looked for only
  // until it is found.
  if (!state.in_range) {
    state.in_range = state.begins_range(atom.resnum, atom.chain);
    if (!state.in_range) {
      --cd.natm;
      // These flags speak of the very next atom, so an atom before the range uses them up too.
      state.ter = false;
      state.new_polymer = false;
      return 0;
    }
  }

  // Names longer than the model holds are cut between characters.
  const std::string_view resname =
      atom.resname.size() <= kResidueNameWidth ? atom.resname : utf8_prefix(atom.resname, kResidueNameWidth);
  const std::string_view key = atom.key.empty() ? atom.resnum : atom.key;
  if (starts_residue(state, key, resname, atom.chain)) {
    // The end is judged by the previous residue, so the end residue itself is read whole. With
    // "+2" the read stops at the third residue, when nres is already 2. For LAST, natm includes
    // the present atom; natm > 1 keeps the "%" start marker from passing as a finished chain when
    // the end chain is "@".
    bool ends = false;
    if (state.flags.end_end)
      ends = false;
    else if (state.flags.count >= 0)
      ends = seq.nres >= state.flags.count;
    else if (state.flags.end_last)
      ends =
          chain_matches(state.prev_chain, range.chain[1]) && !field_equal(atom.chain, state.prev_chain) && cd.natm > 1;
    else
      ends = resid_matches(state.prev_resnum, state.prev_chain, range.resnum[1], range.chain[1]);
    if (ends) {
      // The last stored residue is still untyped here; end_structure_read completes it.
      --cd.natm;
      stop = true;
      return 0;
    }

    // nres and the prev_ fields still describe the residue before this atom, which is now known to
    // be complete.
    if (seq.nres >= 1) complete_residue(sink, state);
    // Remembered for warn_range_end_missing, which would otherwise report the end residue as
    // missing from the file.
    if (!state.end_met && resid_matches(atom.resnum, atom.chain, range.resnum[1], range.chain[1])) state.end_met = true;
    ++seq.nres;
    grow_residues(cd, seq);
    // Stands inside the new-residue branch so that residues are counted, not their atoms.
    if (!atom.converted_from.empty()) state.count_converted(atom.converted_from, rtrim(resname));
    cd.resnum(seq.nres).assign(atom.resnum);
    cd.iatmr1(seq.nres) = cd.natm;

    // After a TER only an ATOM record opens a segment, so HETATM residues behind it stay in the
    // segment of their chain. The first residue is left out because begin_structure_read has
    // already opened segment 1.
    if (state.segments && seq.nres > 1 &&
        ((state.ter && atom.record.substr(0, 4) == "ATOM") || state.new_polymer ||
         !field_equal(atom.chain, state.prev_chain))) {
      // The closing segment takes its id from the chain just left, so this must come before
      // prev_chain is replaced. If the new residue is number 11, the old segment ends at 10 and
      // the next starts at 11.
      seq.segid(seq.nseg).assign(state.prev_chain.substr(0, kSegidWidth));
      seq.iress2(seq.nseg) = seq.nres - 1;
      ++seq.nseg;
      grow_segments(cd, seq);
      seq.iress1(seq.nseg) = seq.nres;
    }

    state.prev_resnum.assign(atom.resnum);
    state.prev_key.assign(key);
    state.prev_resname.assign(rtrim(resname));
    state.prev_chain.assign(atom.chain);
    // The counts of the previous residue were used by complete_residue above; from here they
    // belong to the new one.
    state.hetatm_count = 0;
    state.atom_count = 0;
  }

  if (atom.record == "HETATM")
    ++state.hetatm_count;
  else
    ++state.atom_count;
  const int a = cd.natm;
  cd.x(a) = atom.x;
  cd.y(a) = atom.y;
  cd.z(a) = atom.z;
  cd.occ(a) = atom.occ;
  cd.biso(a) = atom.biso;
  cd.atmnam(a).assign(utf8_prefix(name, decltype(cd.atmnam)::value_type::length));
  // The atom filter settled the element.
  cd.element(a).assign(trim_blanks(atom.element.substr(0, std::min<size_t>(atom.element.size(), 2))));
  cd.iresatm(a) = seq.nres;
  // One TER or polymer change starts one residue; left set, the flags would make every following
  // atom a residue of its own.
  state.ter = false;
  state.new_polymer = false;
  return 0;
}

void default_structure_header(model &mdl) {
  mdl.seq.prottyp.set("structureX");
  mdl.seq.name.set("");
  mdl.seq.source.set("");
  mdl.seq.resol = -1.0f;
  mdl.seq.rfactor = -1.0f;
  mdl.objfunc = -999.0f;
  mdl.seq_id = -999.0f;
}

namespace {

// A range whose end lies beyond the residues of the file is read to the
// file's end; the caller is told, since a typing error in the end residue
// (or the wrong atom file) goes unnoticed otherwise.
void warn_range_end_missing(const atom_sink &sink, const atom_read_state &state) {
  const range_flags &f = state.flags;
  if (f.end_end || f.end_last) return;
  const sequence &seq = sink.seq;
  // After the read prev_chain still holds the chain of the last stored residue, which completes
  // its id.
  const std::string last = seq.nres >= 1 ? residue_id(sink.cd.resnum(seq.nres).view(), state.prev_chain) : "";
  const std::string file = file_name(sink.fh);
  // With "+50" and 42 residues read the warning is sent; with 50 the range was met.
  if (f.count >= 0) {
    if (seq.nres < f.count)
      report_warningf("read_pdb_atom_coordinates",
                      "The residue range asks for %d residues but %s holds only %d from its start (last %s)", f.count,
                      file.c_str(), seq.nres, last.c_str());
    return;
  }
  if (state.end_met || field_blank(sink.range.resnum[1])) return;
  const std::string end = residue_id(sink.range.resnum[1], sink.range.chain[1]);
  report_warningf("read_pdb_atom_coordinates",
                  "The residue range ends at %s, which is not in %s; read to the end of the file: %d residues, "
                  "the last %s",
                  end.c_str(), file.c_str(), seq.nres, last.c_str());
}

}  // namespace

void begin_structure_read(atom_sink &sink, atom_read_state &state, bool segments, model *mdl) {
  state.start(sink.range, segments);
  if (mdl) default_structure_header(*mdl);
  sink.cd.natm = 0;
  sink.seq.nres = 0;
  if (segments) {
    // Segment 1 is open from the start, and its end and id are filled in when it closes. Reads
    // without segments leave the segment data alone.
    sink.seq.nseg = 1;
    grow_segments(sink.cd, sink.seq);
    sink.seq.iress1(1) = 1;
  }
}

namespace {

// One warning on the residues that the atom filter skipped.
// What was skipped and how to read it: "2 HETATM residues other than water
// of F were skipped (the first: MG 1:A), as reading them is off; set
// Environment.read_hetatm = True to read them"; empty when nothing was.
std::string skipped_residues_text(const atom_read_state::skipped_residues &skipped, const std::string &file) {
  // Both counts feed one sentence, whose parts are joined only where both occur. The verb follows
  // their sum: one HETATM residue and one water give "were", a single water "was".
  const int het = skipped.count, water = skipped.waters;
  if (het == 0 && water == 0) return {};
  std::string what, first, keyword;
  if (het > 0) {
    what = sformat("%d HETATM residue%s other than water", het, het == 1 ? "" : "s");
    first = "the first: " + skipped.first;
    keyword = "Environment.read_hetatm = True";
  }
  if (water > 0) {
    what += sformat("%s%d water%s", het > 0 ? " and " : "", water, water == 1 ? "" : "s");
    first += (het > 0 ? "; the first water: " : "the first: ") + skipped.first_water;
    keyword += std::string(het > 0 ? " and " : "") + "Environment.read_water = True";
  }
  return sformat("%s of %s %s skipped (%s), as reading them is off; set %s to read them", what.c_str(), file.c_str(),
                 het + water == 1 ? "was" : "were", first.c_str(), keyword.c_str());
}

void warn_skipped_residues(const atom_read_state::skipped_residues &skipped, const std::string &file,
                           std::string_view reader) {
  // The text holds names from the file, so it goes through "%s"; a percent sign in it is then not
  // taken as a format.
  if (const std::string text = skipped_residues_text(skipped, file); !text.empty())
    report_warningf(reader, "%s", text.c_str());
}

// One line on the modified residues read as their parent residues.
void note_converted_residues(const std::vector<atom_read_state::converted_kind> &converted, const std::string &file,
                             std::string_view reader) {
  if (converted.empty()) return;
  std::string what;
  for (const atom_read_state::converted_kind &c : converted) {
    if (!what.empty()) what += ", ";
    what += sformat("%d %s read as %s", c.count, c.from.c_str(), c.to.c_str());
    if (c.from == "MSE") what += " (atom SE as SD, element S)";
  }
  report_warningf(reader, "%s: %s (modified residues are read as their parent residues)", file.c_str(), what.c_str());
}

}  // namespace

int end_structure_read(atom_sink &sink, atom_read_state &state, int status, std::string_view reader,
                       std::string_view format, model *mdl) {
  sequence &seq = sink.seq;
  // No later residue comes to complete the last one, so it is typed here. After a failure this is
  // skipped, and no type is added for it.
  if (status == 0 && seq.nres >= 1) complete_residue(sink, state);
  state.blk_residues.clear();
  // The segment is closed whatever the status, so its end does not stay unset before chk_structure
  // looks at the structure.
  if (state.segments) {
    seq.iress2(seq.nseg) = seq.nres;
    seq.segid(seq.nseg).assign(std::string_view(state.prev_chain).substr(0, kSegidWidth));
  }
  chk_structure(file_name(sink.fh), sink.cd, seq);
  if (status != 0) return status;
  if (sink.cd.natm == 0) {
    // A file of HETATM residues or waters only: the error says how to read them.
    if (const std::string skipped = skipped_residues_text(state.skipped_hetatm, file_name(sink.fh)); !skipped.empty())
      report_errorf(reader, FileFormatError, "No atoms read: %s", skipped.c_str());
    else
      wrtmsg(303, reader, {.S = {format, rtrim(sink.range.resnum[0]), rtrim(sink.range.chain[0]), file_name(sink.fh)}});
    return kNoAtomsRead;
  }
  // This warning goes out for every successful read, while the notes on skipped, converted and
  // hydrogen records below are for model reads only.
  warn_range_end_missing(sink, state);
  if (mdl) warn_skipped_residues(state.skipped_hetatm, file_name(sink.fh), reader);
  if (mdl) note_converted_residues(state.converted, file_name(sink.fh), reader);
  if (mdl && state.skipped_hydrogens > 0) {
    const std::string file = file_name(sink.fh);
    const bool one = state.skipped_hydrogens == 1;
    report_warningf(reader,
                    "%d hydrogen atom%s of %s %s left out: hydrogens are not read; set Environment.read_hydrogen = "
                    "True to read them",
                    state.skipped_hydrogens, one ? "" : "s", file.c_str(), one ? "was" : "were");
  }
  // The read enlarged only the coordinates and the sequence. This brings the model's other arrays,
  // such as the charges, up to the same capacities, so the sink must refer to this model's own
  // coordinates and sequence.
  if (mdl) amaxmodel(*mdl);
  return 0;
}

int rdpdb_or_mmcif(FileHandle *fh, const io_data &io, coordinates &cd, sequence &seq, bool segments,
                   const residue_range &range, libraries &libs, model *mdl) {
  if (is_mmcif_filename(fh)) return rdmmcif(fh, io, cd, seq, segments, range, libs, mdl);
  return rdpdb(fh, io, cd, seq, segments, range, libs, mdl);
}

int rdpdb_or_mmcif_limited(FileHandle *fh, const io_data &io, coordinates &cd, sequence &seq, bool segments,
                           const residue_range &range, libraries &libs) {
  const int types_before = libs.nrestyp, capacity_before = libs.maxrestyp;
  int status = 1;
  try {
    // The budget lives only inside the try block and is gone before types are dropped below.
    residue_type_budget budget(libs, kMaxUnknownResidueNames);
    status = rdpdb_or_mmcif(fh, io, cd, seq, segments, range, libs);
  } catch (const residue_types_exhausted &) {
    status = 1;
  }
  // The stored residues may refer to types about to be dropped, so the structure is emptied first.
  // A read without atoms, status 4, counts as failed here too.
  if (status != 0 && libs.nrestyp > types_before) {
    cd.natm = 0;
    seq.nres = 0;
    seq.nseg = 0;
    drop_residue_types(libs, types_before, capacity_before);
  }
  return status;
}

namespace {

// After a CHARMM or UHBD read: B values 0 and occupancies 1; a UHBD file
// gives one chain of all residues, with a blank id.
void complete_charmm_or_uhbd(model &mdl, bool uhbd) {
  coordinates &cd = mdl.cd;
  for (int i = 1; i <= cd.natm; ++i) {
    cd.biso(i) = 0.0f;
    cd.occ(i) = 1.0f;
  }
  if (!uhbd) return;
  sequence &seq = mdl.seq;
  // rduhbd does not touch nseg, so a count from an earlier read is replaced here, by 0 when no
  // residue was read.
  seq.nseg = seq.nres > 0 ? 1 : 0;
  if (seq.nseg == 0) return;
  grow_segments(cd, seq);
  seq.iress1(1) = 1;
  seq.iress2(1) = seq.nres;
  seq.segid(1) = text<20>();
}

}  // namespace

int read_model(FileHandle *fh, model &mdl, std::string_view format, const io_data &io, libraries &libs) {
  optvar fmt;
  if (int status = read_optvar("PDB CHARMM UHBD MMCIF PDB_OR_MMCIF", format, fmt, "FILE_FORMAT", false, false);
      status != 0)
    return status;
  if (!handle_given(fh, "read_model")) return 1;
  mdl.objfunc = -999.0f;
  mdl.seq_id = -999.0f;
  if (GString *remark = mdl.extra_header.get()) g_string_truncate(remark, 0);
  // Done before the read, so that a read failing halfway also leaves the model marked as changed.
  bump_seq_stamp(mdl.seq);
  coordinates_mark_dirty(mdl.cd);

  // Only the PDB and mmCIF branches receive the range; CHARMM and UHBD files are read without one.
  const residue_range range = range_of(mdl.seq);
  int status = 0;
  if (optvar_test(fmt, "PDB")) {
    status = rdpdb(fh, io, mdl.cd, mdl.seq, true, range, libs, &mdl);
  } else if (optvar_test(fmt, "MMCIF")) {
    status = rdmmcif(fh, io, mdl.cd, mdl.seq, true, range, libs, &mdl);
  } else if (optvar_test(fmt, "PDB_OR_MMCIF")) {
    status = rdpdb_or_mmcif(fh, io, mdl.cd, mdl.seq, true, range, libs, &mdl);
  } else if (optvar_test(fmt, "CHARMM")) {
    status = rdchrm(fh, mdl, io, libs);
  } else {
    status = rduhbd(fh, mdl, libs);
  }
  if (status != 0) return status;
  if (optvar_test(fmt, "CHARMM") || optvar_test(fmt, "UHBD")) complete_charmm_or_uhbd(mdl, optvar_test(fmt, "UHBD"));

  const sequence &seq = mdl.seq;
  const coordinates &cd = mdl.cd;
  wrtmsg(297, "read_model", {.I = {seq.nseg, seq.nres, cd.natm}});
  for (int s = 1; s <= seq.nseg; ++s) {
    const int r1 = seq.iress1(s), r2 = seq.iress2(s);
    // A segment whose bounds lie outside the residues read has no first or last residue to name,
    // so it is left out of the summary.
    if (r1 < 1 || r2 < 1 || r1 > seq.nres || r2 > seq.nres) continue;
    // Atoms of a segment lie one after another: a first atom 101 and a last atom 250 give 150.
    const int atoms = res_last_atom(cd, seq.nres, r2) - cd.iatmr1(r1) + 1;
    std::string first(cd.resnum(r1).view()), last(cd.resnum(r2).view());
    first += seq.segid(s).view();
    last += seq.segid(s).view();
    wrtmsg(298, "read_model", {.I = {s, atoms}, .S = {first, last}});
  }
  // Relabelling comes after the summary, so messages 298 show the ids as they were read.
  relabel_duplicate_chain_ids(seq);
  relabel_duplicate_resnums(mdl);
  return 0;
}

}  // namespace kvl
