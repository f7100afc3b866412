// Writer and reader of the restraints file.
#include "restraints/restraints_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "objects/array_field.h"
#include "objects/vectors.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/parameter_libraries.h"
#include "restraint_forms/spline_params.h"
#include "restraint_forms/user_extensions.h"
#include "restraint_store/pseudo_atoms.h"
#include "restraint_store/restraint_set.h"
#include "restraints/symmetry.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "runtime/tokens.h"
#include "structure_properties/model_atoms.h"
#include "topology/rigid_bodies.h"

namespace kvl {

namespace {

// A record letter's position here plus one is its case number in rdcsr2, so 'R' is 1, 'B' is 7 and
// 'S' is 9. Changing the order means renumbering the switch.
constexpr std::string_view kRecordKinds = "REPK #BAS";

std::string fmt(const char *format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

std::string fmt_int(const char *format, int v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// One value at either limit makes the whole line wide, since the flag is passed with each value of
// the line. A NaN fails both comparisons and does not.
bool wide_values(std::span<const float> values) {
  return std::any_of(values.begin(), values.end(), [](float v) { return v >= 100000.0f || v <= -10000.0f; });
}

// Appends to `out` without clearing it and moves `pos` along the line, so that successive calls
// read successive groups. On failure the integers already read stay in `out`; a count of zero
// reads nothing and succeeds.
int read_ints(std::string_view line, int &pos, int n, std::vector<int32_t> &out) {
  for (int k = 0; k < n; ++k) {
    int v = 0;
    if (dstr_next_int(line, pos, v) != 0) return 1;
    out.push_back(v);
  }
  return 0;
}

// Tests the lower bound only. The upper bound has to wait for check_new_atoms, because pseudo
// atoms defined further down the file raise it.
int check_positive(std::span<const int32_t> atoms, std::string_view routine) {
  for (const int32_t a : atoms)
    if (a < 1) {
      wrtmsg(333, routine, {.I = {a}});
      return 1;
    }
  return 0;
}

// What the record readers must remember between lines of one file. Array numbers in the file count
// from its own first array, and `narrays_before` turns them into the model's numbers.
struct read_state {
  model &mdl;
  int narrays_before = 0;
  // Set by a K line whose first word holds KORVANEL5. From then on, spline restraints are taken to
  // come without their derived parameters, which read_restraint works out.
  bool spline_flag = false;
};

// Largest header: ndim beyond this is a malformed record.
constexpr int kMaxDims = 1000;

// Parses and checks the whole record in local vectors before it appends anything, so a malformed
// line adds no restraint.
int read_restraint(read_state &st, std::string_view line, int pos) {
  constexpr std::string_view routine = "read_restraint";
  restraints &r = st.mdl.restraints;
  std::vector<int32_t> first;
  int peek = pos;
  // The header's length depends on its seventh word, so the first seven are read through a copy of
  // `pos`, and the full header is then read again from the start.
  if (read_ints(line, peek, 7, first) != 0) return 1;
  const int form = first[0];
  int ndim = first[6];
  // Forms below 9 have one dimension whatever the file says; form 9 keeps only a 2, and higher
  // forms turn 0 into 1. The header is then 3 * ndim + 4 words: 7 for one dimension, 10 for two.
  if (form < 9 || (form == 9 && ndim != 2) || (form > 9 && ndim == 0)) ndim = 1;
  if (ndim < 1 || ndim > kMaxDims || first[4] < 0 || first[5] < 0) {
    report_errorf(routine, FileFormatError, "Malformed restraint header (dimensions %d, atoms %d, parameters %d)",
                  first[6], first[4], first[5]);
    return 1;
  }
  std::vector<int32_t> header;
  if (read_ints(line, pos, 3 * ndim + 4, header) != 0) return 1;
  std::vector<int32_t> atoms;
  if (read_ints(line, pos, header[4], atoms) != 0) return 1;
  std::vector<float> params;
  for (int k = 0; k < header[5]; ++k) {
    float v = 0.0f;
    if (dstr_next_float(line, pos, v) != 0) return 1;
    params.push_back(v);
  }
  // A one-dimensional binormal header is widened to two dimensions: words 2 and 3 are repeated as
  // 8 and 9, and 4 becomes word 10, which gives the 3 * 2 + 4 words that two dimensions need.
  if (form == kBinormalForm && ndim == 1) {
    header.push_back(header[1]);
    header.push_back(header[2]);
    header.push_back(4);
    ndim = 2;
  }
  header[6] = ndim;
  const int number = r.ncsr + 1;
  // A spline with a single parameter refers to a shared array by number. If the model held 3
  // arrays before the read, the file's array 1 is the model's array 4. The array must already have
  // been read.
  if (form == kSplineForm && params.size() == 1) {
    const float v = params[0];
    // Converting a NaN or an out-of-range float to int is undefined, so such values become a large
    // negative number that fails the range test below.
    const int k = (std::isfinite(v) && std::fabs(v) < 2.0e9f ? static_cast<int>(v) : -2000000000) + st.narrays_before;
    if (k < 1 || k > r.narrays) {
      wrtmsg(673, routine, {.I = {k, r.narrays}});
      return 1;
    }
    params[0] = static_cast<float>(k);
    const growable_vector<float> &shared = r.arrays(k);
    std::vector<float> values(static_cast<size_t>(std::max(shared.count, 0)));
    if (!values.empty()) shared.copy_out(values.data(), 1, shared.count);
    // The form check gets the array's values and their count through a copy; the stored header
    // keeps the count of 1 that marks a reference to a shared array.
    std::vector<int32_t> checked = header;
    checked[5] = static_cast<int32_t>(values.size());
    if (check_restraint_form(checked, values, number, routine, user_form_count(), true) != 0) return 1;
  } else if (check_restraint_form(header, params, number, routine, user_form_count(),
                                  !(st.spline_flag && form == kSplineForm)) != 0) {
    return 1;
  }
  if (check_positive(atoms, routine) != 0) return 1;
  largest_restraint_dimensions() = std::max(largest_restraint_dimensions(), ndim);
  const int i = append_restraint(r, header, atoms, params);
  r.npicked -= 1;  // picked by rdcsrs once the whole file is read
  // A lone parameter is a reference to a shared array, so nothing is derived for it.
  const int derived = st.spline_flag && params.size() != 1 ? spline_param_count(header) : 0;
  if (derived >= 1) {
    // The restraint has just been appended, so its parameters are the last ones and can be
    // extended in place. Room is made before the header view and the parameter span are taken,
    // because growing may move the arrays.
    grow_restraints(r, 0, derived, 0);
    r.npcsr += derived;
    std::span<int32_t> stored = restraint_header_view(r, i);
    stored[5] += derived;
    setup_spline_params(std::span<float>(&r.pcsr(r.ipcsr(i)), static_cast<size_t>(stored[5])), stored);
  }
  return 0;
}

// The pair is stored with the smaller index first, which lets check_new_atoms test the second one
// alone.
int read_excluded_pair(restraints &r, std::string_view line, int pos) {
  std::vector<int32_t> pair;
  if (read_ints(line, pos, 2, pair) != 0) return 1;
  if (check_positive(pair, "rdcsr2") != 0) return 1;
  r.nexcl += 1;
  if (r.nexcl > r.maxexcl) {
    // Capacity grows by half, with a floor of 20: 0 becomes 20, and the 21st pair makes it 30.
    r.maxexcl = std::max(3 * r.maxexcl / 2, std::max(r.nexcl, 20));
    amaxrestraints(r);
  }
  r.iexcl(1, r.nexcl) = std::min(pair[0], pair[1]);
  r.iexcl(2, r.nexcl) = std::max(pair[0], pair[1]);
  return 0;
}

// The record holds the atom index, the type, the number of defining atoms and then those atoms.
// With 100 atoms and 2 pseudo atoms in the model, the next record must carry index 103.
int read_pseudo_atom_record(model &mdl, std::string_view line, int pos) {
  constexpr std::string_view routine = "read_pseudo_atom_record";
  std::vector<int32_t> head;
  if (read_ints(line, pos, 3, head) != 0) return 1;
  const int expected = mdl.cd.natm + mdl.pseudo_atoms.npsd + 1;
  // The count is bounded before it drives the reading loop and the growth of the vector.
  if (head[2] < 0 || head[2] > 100000) {
    report_errorf(routine, FileFormatError, "Malformed pseudo atom: %d defining atoms", head[2]);
    return 1;
  }
  std::vector<int32_t> atoms;
  if (read_ints(line, pos, head[2], atoms) != 0) return 1;
  if (check_pseudo_atom(head[1], atoms, mdl.cd.natm, routine) != 0) return 1;
  // The pseudo atom's index must be the next atom index of the model, so
  // that the pseudo-atom list and the atom list stay in step.
  if (head[0] != expected) {
    wrtmsg(596, routine, {.I = {head[0], expected - 1}});
    return 1;
  }
  define_pseudo_atom(mdl, head[0], head[1], atoms);
  return 0;
}

// Values are read until the token reader leaves `pos` negative, which marks the end of the line.
// The array gets the next number, so the order of the A lines is what restraints refer to.
int read_parameter_array(restraints &r, std::string_view line, int pos) {
  std::vector<float> values;
  while (pos >= 0) {
    float v = 0.0f;
    if (dstr_next_float(line, pos, v) != 0) return 1;
    values.push_back(v);
  }
  r.narrays += 1;
  if (r.narrays > r.maxarrays) {
    r.maxarrays = std::max(r.narrays, std::max(3 * r.maxarrays / 2, 20));
    amaxrestraints(r);
  }
  growable_vector<float> &a = r.arrays(r.narrays);
  a.create("read_parameter_array");
  if (!values.empty()) a.fill(1, static_cast<int>(values.size()), values.data(), "read_parameter_array");
  return 0;
}

// The record holds a count n, then n first atoms, n second atoms and n weights. All of it is read
// and checked before the symmetry lists change.
int read_symmetry_record(symmetry &s, std::string_view line, int pos) {
  constexpr std::string_view routine = "read_symmetry_record";
  int n = 0;
  if (dstr_next_int(line, pos, n) != 0) return 1;
  if (n < 0 || n > 10000000) {
    report_errorf(routine, FileFormatError, "Malformed symmetry segment: %d pairs", n);
    return 1;
  }
  std::vector<int32_t> a1, a2;
  if (read_ints(line, pos, n, a1) != 0 || read_ints(line, pos, n, a2) != 0) return 1;
  if (check_positive(a1, routine) != 0 || check_positive(a2, routine) != 0) return 1;
  std::vector<float> w;
  for (int k = 0; k < n; ++k) {
    float v = 0.0f;
    if (dstr_next_float(line, pos, v) != 0) return 1;
    w.push_back(v);
  }
  // Room for all n pairs is made first, and the segment is opened while `natmsym` still counts
  // only the pairs of earlier segments. The writer relies on segment starts to find where the
  // previous segment ends.
  if (s.natmsym + n > s.maxatmsym) {
    s.maxatmsym = std::max(std::max(3 * s.maxatmsym / 2, s.natmsym + n), 20);
    amaxsymmetry(s);
  }
  add_symmetry_segment(s);
  for (int k = 0; k < n; ++k) {
    s.natmsym += 1;
    s.iatsym1(s.natmsym) = a1[static_cast<size_t>(k)];
    s.iatsym2(s.natmsym) = a2[static_cast<size_t>(k)];
    s.wghsym(s.natmsym) = w[static_cast<size_t>(k)];
  }
  return 0;
}

// Atom indices of the new restraints and excluded pairs against the model's
// atoms, pseudo atoms of the file included. The first offending record and
// everything after it of its kind are dropped.
int check_new_atoms(model &mdl, int old_ncsr, int old_nexcl) {
  restraints &r = mdl.restraints;
  // This runs after the last line because the writer puts P records after the restraints and pairs
  // that may use them; only then is the pseudo atom count final.
  const int natm = mdl.cd.natm + mdl.pseudo_atoms.npsd;
  for (int i = old_ncsr + 1; i <= r.ncsr; ++i)
    for (const int32_t a : restraint_atom_view(r, i))
      if (a > natm) {
        wrtmsg(596, "read_restraint", {.I = {a, natm}});
        truncate_restraints(r, i);
        return 1;
      }
  for (int k = old_nexcl + 1; k <= r.nexcl; ++k)
    if (r.iexcl(2, k) > natm) {
      wrtmsg(596, "rdcsr2", {.I = {r.iexcl(2, k), natm}});
      r.nexcl = k - 1;
      return 1;
    }
  return 0;
}

// What a model held before a restraints file was read into it: the counts
// that reading only raises, so a failed read can be undone.
struct read_start {
  // Counts are enough because reading appends behind what was there. Capacities that grew during
  // the read are not put back.
  int ncsr, narrays, nexcl, natmsym, nsegsym, npsd, nindpsd, rigid_bodies;

  explicit read_start(const model &mdl)
      : ncsr(mdl.restraints.ncsr),
        narrays(mdl.restraints.narrays),
        nexcl(mdl.restraints.nexcl),
        natmsym(mdl.symmetry.natmsym),
        nsegsym(mdl.symmetry.nsegsym),
        npsd(mdl.pseudo_atoms.npsd),
        nindpsd(mdl.pseudo_atoms.nindpsd),
        rigid_bodies(mdl.rigid_bodies.count()) {}

  // Drops everything read since.
  void restore(model &mdl) const {
    restraints &r = mdl.restraints;
    // truncate_restraints takes the first restraint to drop, hence the one after the old last.
    if (r.ncsr > ncsr) truncate_restraints(r, ncsr + 1);
    r.narrays = std::min(r.narrays, narrays);
    r.nexcl = std::min(r.nexcl, nexcl);
    mdl.symmetry.natmsym = std::min(mdl.symmetry.natmsym, natmsym);
    mdl.symmetry.nsegsym = std::min(mdl.symmetry.nsegsym, nsegsym);
    pseudo_atoms &p = mdl.pseudo_atoms;
    // Both counts go back before append_pseudo_atoms is called, so it works from the old list.
    if (p.npsd > npsd) {
      p.npsd = npsd;
      p.nindpsd = nindpsd;
      append_pseudo_atoms(mdl);
    }
    if (mdl.rigid_bodies.count() > rigid_bodies) {
      rigid_body *&head = mdl.rigid_bodies.head_ref();
      if (rigid_bodies == 0) {
        free_rigid_bodies(head);
      } else {
        rigid_body *first_new = head;
        for (int k = 0; k < rigid_bodies; ++k) first_new = first_new->next;
        free_rigid_bodies(first_new);
      }
    }
  }
};

// A record cut short, or with a word where a number belongs, is the file's
// format error with the file and the line, not the token reader's.
void record_format_error(const FileHandle *fh, int line_number, std::string_view line) {
  // Works by taking the token reader's message apart: the text between "Could not read " and " at
  // position " names what was expected, and position -1 means the line ran out. If that wording
  // changes, the function returns early and the original error stands.
  if (error_code() != TypeError) return;
  const std::string token_error = error_message();
  constexpr std::string_view kLead = "Could not read ";
  const size_t lead = token_error.find(kLead);
  const size_t at = token_error.find(" at position ");
  if (lead == std::string::npos || at == std::string::npos || at < lead) return;
  const std::string wanted = token_error.substr(lead + kLead.size(), at - lead - kLead.size());
  const bool cut_short = token_error.find(" at position -1 ") == at;
  const std::string file = file_name(fh), shown(line.substr(0, std::min<size_t>(line.size(), 80)));
  report_errorf("rdcsr2", FileFormatError, "Restraints file %s, line %d: %s (%s expected): %s", file.c_str(),
                line_number, cut_short ? "the record ends early" : "a value cannot be read", wanted.c_str(),
                shown.c_str());
}

// `pending` is a line already read that the loop takes first.
int rdcsr2(FileHandle *fh, model &mdl, std::string pending) {
  // Each line is dispatched on the first letter of its first word, and the first failing record
  // ends the loop. Undoing a partial read is left to rdcsrs.
  note_restraint_edit();
  restraints &r = mdl.restraints;
  // The array count is taken before any A line is read, because it is the offset for all array
  // numbers in this file.
  read_state st{mdl, r.narrays, false};
  const int old_ncsr = r.ncsr, old_nexcl = r.nexcl, old_npsd = mdl.pseudo_atoms.npsd;
  std::string line, token;
  int status = 0;
  bool have_pending = true;
  while (status == 0) {
    bool eof = false;
    if (have_pending) {
      line.swap(pending);
      have_pending = false;
    } else if (dstr_readlinef(fh, line, eof) != 0) {
      status = 1;
      break;
    }
    if (eof) break;
    int pos = 0;
    dstr_next_word(line, token, pos, 80);
    // A line without a word counts as a blank record and is skipped like a '#' line.
    const char c = token.empty() ? ' ' : token[0];
    const size_t kind = kRecordKinds.find(c);
    switch (kind == std::string_view::npos ? 0 : kind + 1) {
      case 1: status = read_restraint(st, line, pos); break;
      case 2: status = read_excluded_pair(r, line, pos); break;
      case 3: status = read_pseudo_atom_record(mdl, line, pos); break;
      case 4:
        if (token.find("KORVANEL5") != std::string::npos) st.spline_flag = true;
        break;
      case 5:
      case 6: break;
      case 7: status = read_rigid_body(line, mdl.rigid_bodies); break;
      case 8: status = read_parameter_array(r, line, pos); break;
      case 9: status = read_symmetry_record(mdl.symmetry, line, pos); break;
      // An unknown letter fails the read instead of being skipped, so a damaged line cannot
      // silently lose a restraint.
      default:
        wrtmsg(305, "rdcsr2", {.S = {token}});
        status = 1;
        break;
    }
    if (status != 0) record_format_error(fh, std::max(line_numberf(fh), 1), line);
  }
  if (check_new_atoms(mdl, old_ncsr, old_nexcl) != 0) status = 1;
  if (status == 0)
    wrtmsg(307, "rdcsr2", {.I = {r.ncsr - old_ncsr, r.nexcl - old_nexcl, mdl.pseudo_atoms.npsd - old_npsd}});
  return status;
}

}  // namespace

std::string restraint_file_value(float v, bool wide) {
  if (wide) return fmt("%14.4g", v);
  std::string s = fmt("%9.4f", v);
  // A value such as 0.00001 would print as 0.0000, so it is written as 1.000e-05. A negative one
  // gives up a digit for its sign, as in -1.00e-05, and still fits nine columns.
  if (v != 0.0f && std::isfinite(v) && std::strtod(s.c_str(), nullptr) == 0.0) s = fmt(v > 0.0f ? "%9.3e" : "%9.2e", v);
  return s;
}

// The order matters to the reader: the header line turns on the rebuilding of spline parameters,
// and the arrays come before the restraints, which may refer only to arrays already read.
int write_restraints_file(FileHandle *fh, const model &mdl) {
  const restraints &r = mdl.restraints;
  write_cstr(fh, kRestraintsFileHeader);
  write_cstr(fh, "\n");
  // Empty arrays are written too, as a bare A, because an array's number is its place among these
  // lines.
  for (int k = 1; k <= r.narrays; ++k) {
    const growable_vector<float> &a = r.arrays(k);
    std::vector<float> values(static_cast<size_t>(std::max(a.count, 0)));
    if (!values.empty()) a.copy_out(values.data(), 1, a.count);
    const bool wide = wide_values(values);
    std::string line = "A";
    for (const float v : values) {
      line += ' ';
      line += restraint_file_value(v, wide);
    }
    line += '\n';
    write_cstr(fh, line);
  }
  // Only picked restraints are written, in the order they were picked; a picked index outside the
  // stored range is passed over.
  for (int k = 1; k <= r.npicked; ++k) {
    const int i = r.indcsr(k);
    if (i < 1 || i > r.ncsr) continue;
    // A header ends where the next restraint's header starts, and the last one ends at `nitcsr`.
    const int first = r.ispec(i), last = i < r.ncsr ? r.ispec(i + 1) - 1 : r.nitcsr;
    std::vector<int32_t> h;
    for (int w = first; w <= last; ++w) h.push_back(r.itcsr(w));
    if (h.size() < 7) continue;
    // Derived spline parameters stay out of the file, since reading recomputes them. A count of 1
    // is a shared array's number and is written as it is. The clamp keeps the loop inside the
    // stored parameters.
    int written = h[5];
    if (h[0] == kSplineForm && h[5] >= 2) written -= spline_param_count(h);
    written = std::clamp(written, 0, h[5]);
    std::vector<float> params;
    for (int p = 0; p < written; ++p) params.push_back(r.pcsr(r.ipcsr(i) + p));
    std::string line = "R ";
    for (int w = 0; w < 5; ++w) line += fmt_int(" %3d", h[static_cast<size_t>(w)]);
    // The number of parameters on this line replaces the stored count, because the reader takes
    // exactly as many values as this word says.
    line += fmt_int(" %3d", written);
    for (size_t w = 6; w < h.size(); ++w) line += fmt_int(" %3d", h[w]);
    line += " ";
    for (int a = 0; a < h[4]; ++a) line += fmt_int("%5d ", r.indatm(r.iatm(i) + a));
    line += "   ";
    const bool wide = wide_values(params);
    for (const float v : params) {
      line += restraint_file_value(v, wide);
      line += ' ';
    }
    line += '\n';
    write_cstr(fh, line);
  }
  for (int k = 1; k <= r.nexcl; ++k) {
    std::string line = "E ";
    line += fmt_int("%6d", r.iexcl(1, k));
    line += fmt_int("%6d", r.iexcl(2, k));
    line += '\n';
    write_cstr(fh, line);
  }
  const symmetry &s = mdl.symmetry;
  for (int g = 1; g <= s.nsegsym; ++g) {
    // A segment ends just before the next one starts, and the last ends at `natmsym`. An empty
    // segment is written with a count of 0.
    const int first = s.isegsym(g), last = g < s.nsegsym ? s.isegsym(g + 1) - 1 : s.natmsym;
    std::string line = "S ";
    line += fmt_int("%6d", std::max(last - first + 1, 0));
    for (int k = first; k <= last; ++k) line += fmt_int("%6d", s.iatsym1(k));
    for (int k = first; k <= last; ++k) line += fmt_int("%6d", s.iatsym2(k));
    for (int k = first; k <= last; ++k) line += fmt("%8.4f", s.wghsym(k));
    line += '\n';
    write_cstr(fh, line);
  }
  const pseudo_atoms &p = mdl.pseudo_atoms;
  for (int j = 1; j <= p.npsd; ++j) {
    std::string line = "P ";
    line += fmt_int("%6d", p.iatpsd(j));
    line += fmt_int("%6d", p.ipstyp(j));
    line += fmt_int("%6d", p.npsdef(j));
    for (int k = 0; k < p.npsdef(j); ++k) line += fmt_int("%6d", p.indpsd(p.ipsd(j) + k));
    line += '\n';
    write_cstr(fh, line);
  }
  for (const rigid_body *b = mdl.rigid_bodies.head(); b; b = b->next) write_rigid_body(fh, *b);
  return check_errorsf(fh);
}

// Takes the first line itself to refuse a file with USER in its first 80 characters, then hands
// that line to rdcsr2. An empty file is a successful read of nothing.
int rdcsrs(FileHandle *fh, model &mdl) {
  note_restraint_edit();
  restraints &r = mdl.restraints;
  const int old_ncsr = r.ncsr;
  std::string first;
  bool eof = false;
  if (dstr_readlinef(fh, first, eof) != 0) return 1;
  if (!eof) {
    if (first.substr(0, 80).find("USER") != std::string::npos) {
      wrtmsg(703, "rdcsrs");
      return 1;
    }
  }
  // The counts are recorded before the first record is read, so both a failed status and a failed
  // allocation can be rolled back.
  const read_start before(mdl);
  int status = 0;
  try {
    if (!eof) status = rdcsr2(fh, mdl, std::move(first));
    if (status == 0) {
      // Room to pick what was read, and the reports, before the read stands.
      const int picked = r.npicked + (r.ncsr - old_ncsr);
      if (picked > r.maxcsr) {
        r.maxcsr = picked;
        amaxrestraints(r);
      }
      if (eof) wrtmsg(307, "rdcsr2", {.I = {0, 0, 0}});
      wrtmsg(304, "rdcsrs", {.I = {r.ncsr, picked, r.nexcl, mdl.pseudo_atoms.npsd}});
    }
  } catch (const std::bad_alloc &) {
    // A failed grow kept its arrays and capacities as they were.
    before.restore(mdl);
    report_errorf("rdcsrs", MemoryError, "Out of memory while reading %s", file_name(fh).c_str());
    return 1;
  }
  if (status != 0) {
    // A failed read leaves the model as it was.
    before.restore(mdl);
    return status;
  }
  // Picking comes last, when nothing can fail any more: the capacity for it was ensured inside the
  // try block.
  for (int i = old_ncsr + 1; i <= r.ncsr; ++i) r.indcsr(++r.npicked) = i;
  return 0;
}

// A failed check returns 1 before anything is written to the file.
int kvl_restraints_write_f(const model &mdl, FileHandle *fh) {
  if (check_model_atoms(mdl, "kvl_restraints_write_f") != 0) return 1;
  if (!handle_given(fh, "kvl_restraints_write_f")) return 1;
  return write_restraints_file(fh, mdl);
}

// A failed check returns 1 before the model is changed.
int kvl_restraints_read_f(model &mdl, FileHandle *fh) {
  if (check_model_atoms(mdl, "kvl_restraints_read_f") != 0) return 1;
  if (!handle_given(fh, "kvl_restraints_read_f")) return 1;
  return rdcsrs(fh, mdl);
}

}  // namespace kvl
