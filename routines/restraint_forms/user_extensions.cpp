/*
 * Connects caller-supplied callbacks to the evaluation of restraints and energies. Feature and
 * form callbacks are found by integer code, and a failed look-up or an absent callback is reported
 * under the calling routine's name and turned into a non-zero status. form_user and value_user
 * build per-dimension arrays from the restraint header before calling a form. Energy terms form a
 * linked list owned by the energy data; evaluation and reporting walk it, weighting each term by
 * the schedule scale of its physical type. In report mode the callbacks receive a record into
 * which add_profile accumulates.
 */
#include "restraint_forms/user_extensions.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "objects/energy_data.h"
#include "objects/handles.h"
#include "objects/model.h"
#include "objects/registry.h"
#include "restraint_forms/features.h"
#include "restraint_forms/scratch.h"
#include "runtime/log.h"
#include "runtime/messages.h"

namespace kvl {

namespace {

// The local static is built on first use, so registration also works during static initialisation
// elsewhere. Appending may move the entries, so a pointer from form_entry holds only until the
// next registration.
std::vector<user_form> &user_forms() {
  static std::vector<user_form> table;
  return table;
}

// Indexed by measure_kind, as are kMeasureName and the measure arrays of user_form; the order of
// all of them must stay the same.
const char *const kMeasureRoutine[6] = {"user_form_vmin",    "user_form_vheavy", "user_form_rvmin",
                                        "user_form_rvheavy", "user_form_rsrmin", "user_form_rsrheavy"};
const char *const kMeasureName[6] = {"vmin", "vheavy", "rvmin", "rvheavy", "rsrmin", "rsrheavy"};

const user_feature *feature_entry(int code, const char *routine) {
  const user_feature *f = user_feature_lookup(code);
  if (!f) report_errorf(routine, IndexError, "Feature type %d out of range", code);
  return f;
}

// Code 52 gives entry 2. An empty header counts as code 0 and is therefore rejected, which lets
// callers read header[0] once an entry has been returned. The subtraction is done in 64 bits so
// that a very negative code cannot overflow.
const user_form *form_entry(std::span<const int32_t> header, const char *routine) {
  const int code = header.empty() ? 0 : header[0];
  const int64_t k = static_cast<int64_t>(code) - kFirstUserForm;
  if (k < 0 || k >= static_cast<int64_t>(user_forms().size())) {
    report_errorf(routine, IndexError, "Functional form %d out of range", code);
    return nullptr;
  }
  return &user_forms()[static_cast<size_t>(k)];
}

// Returns the failure status itself, so that callers can report and return in one statement.
int missing(const char *routine, const char *what, int code, const char *fn) {
  report_errorf(routine, ValueError, "%s %d has no %s function", what, code, fn);
  return 1;
}

kvl_model *c_model(model *m) { return handle(m); }

}  // namespace

// Both ends are inclusive; with nothing registered, last is first - 1, an empty range.
void user_feature_ids(int &first, int &last) {
  first = kFirstUserFeature;
  last = kFirstUserFeature - 1 + user_feature_count();
}

int user_feature_eval(int code, model *mdl, const int *atoms, int natoms, float *value) {
  const user_feature *f = feature_entry(code, "user_feature_eval");
  if (!f) return 1;
  if (!f->eval) return missing("user_feature_eval", "Feature type", code, "evaluation");
  return f->eval(f->eval_data, c_model(mdl), atoms, natoms, value);
}

int user_feature_deriv(int code, model *mdl, const int *atoms, int natoms, float value, float *dx, float *dy,
                       float *dz) {
  const user_feature *f = feature_entry(code, "user_feature_deriv");
  if (!f) return 1;
  if (!f->deriv) return missing("user_feature_deriv", "Feature type", code, "derivative");
  return f->deriv(f->deriv_data, c_model(mdl), atoms, natoms, value, dx, dy, dz);
}

// A null range callback is replaced here by the default, because user_form_get_range calls it
// without a test. Null evaluation and measure callbacks are kept and reported when they are first
// needed.
int user_form_register(const user_form &f) {
  user_form entry = f;
  if (!entry.range) {
    entry.range = user_form_range;
    entry.range_data = nullptr;
  }
  user_forms().push_back(entry);
  // The size already includes the new entry, hence the - 1: the first form gets 50.
  return kFirstUserForm + static_cast<int>(user_forms().size()) - 1;
}

int user_form_count() { return static_cast<int>(user_forms().size()); }

void user_form_ids(int &first, int &last) {
  first = kFirstUserForm;
  last = kFirstUserForm - 1 + user_form_count();
}

// Leaves the low and high outputs unwritten; the status tells the caller not to use them.
int user_form_range(void *, int, int, const float *, int, float, float *, float *) {
  report_error("user_form_range", NotImplementedError, "Range not implemented for this user-defined form");
  return 1;
}

int user_form_eval(std::span<const int32_t> header, const float *fvalues, const int *ftypes, const int *modalities,
                   int ndim, std::span<const float> params, bool deriv, float *dedf, float &energy) {
  const user_form *f = form_entry(header, "user_form_eval");
  if (!f) return 1;
  if (!f->eval) return missing("user_form_eval", "Functional form", header[0], "evaluation");
  return f->eval(f->eval_data, fvalues, ftypes, modalities, ndim, params.data(), static_cast<int>(params.size()),
                 deriv ? 1 : 0, dedf, &energy);
}

// The kind indexes the tables directly, so it must be one of the six measure_kind values.
int user_form_measure(measure_kind which, std::span<const int32_t> header, const float *fvalues, const int *ftypes,
                      const int *modalities, int ndim, std::span<const float> params, float &result) {
  const char *routine = kMeasureRoutine[which];
  const user_form *f = form_entry(header, routine);
  if (!f) return 1;
  if (!f->measure[which]) return missing(routine, "Functional form", header[0], kMeasureName[which]);
  return f->measure[which](f->measure_data[which], fvalues, ftypes, modalities, ndim, params.data(),
                           static_cast<int>(params.size()), &result);
}

// Generates the named wrappers, which differ only in the measure_kind they pass on; a new measure
// needs an enumerator, a name in both tables and a line here.
#define KVL_USER_MEASURE(name, kind)                                                                                  \
  int name(std::span<const int32_t> header, const float *fvalues, const int *ftypes, const int *modalities, int ndim, \
           std::span<const float> params, float &result) {                                                            \
    return user_form_measure(kind, header, fvalues, ftypes, modalities, ndim, params, result);                        \
  }
KVL_USER_MEASURE(user_form_vmin, UF_VMIN)
KVL_USER_MEASURE(user_form_vheavy, UF_VHEAVY)
KVL_USER_MEASURE(user_form_rvmin, UF_RVMIN)
KVL_USER_MEASURE(user_form_rvheavy, UF_RVHEAVY)
KVL_USER_MEASURE(user_form_rsrmin, UF_RSRMIN)
KVL_USER_MEASURE(user_form_rsrheavy, UF_RSRHEAVY)
#undef KVL_USER_MEASURE

int user_form_get_range(std::span<const int32_t> header, int ftype, int modality, std::span<const float> params,
                        float width, float &low, float &high) {
  const user_form *f = form_entry(header, "user_form_get_range");
  if (!f) return 1;
  // No null test is needed: user_form_register stores a callback in every entry.
  return f->range(f->range_data, ftype, modality, params.data(), static_cast<int>(params.size()), width, &low, &high);
}

namespace {

// Feature types and modalities of every dimension.
void dimension_codes(const RsrHeader &h, int nd, int *ftypes, int *mods) {
  // Dimensions count from 1 in the header and from 0 in the arrays.
  for (int d = 1; d <= nd; ++d) {
    ftypes[d - 1] = h.feature_type(d);
    mods[d - 1] = h.modality(d);
  }
}

}  // namespace

// Computes the feature values, lets the form turn them into an energy, and with deriv adds the
// gradient to grad by the chain rule. Every failure returns 0 with a non-zero status before grad
// is touched, since the feature derivatives are obtained before the first addition.
float form_user(bool deriv, float scale, const FeatureSource &src, std::span<const int> atoms,
                std::span<const float> params, std::span<const int32_t> header, Xyz grad, int &status) {
  const int natoms = static_cast<int>(atoms.size());
  status = rsr_header_check(header, natoms, "form_user");
  if (status != 0) return 0.0f;
  const RsrHeader h{header};
  const int nd = h.ndim();
  work_floats<16> buf(2 * static_cast<size_t>(nd));
  // One buffer serves two arrays: with nd = 2, f takes elements 0 and 1 and dedf takes 2 and 3.
  float *f = buf.data(), *dedf = f + nd;
  small_array<int, 16> codes(2 * static_cast<size_t>(nd));
  int *ftypes = codes.data(), *mods = ftypes + nd;
  status = feature(src, atoms, header, f);
  if (status != 0) return 0.0f;
  dimension_codes(h, nd, ftypes, mods);
  // A dimension whose derivative the callback leaves unwritten then adds nothing to the gradient.
  for (int d = 0; d < nd; ++d) dedf[d] = 0.0f;
  float energy = 0.0f;
  status = user_form_eval(header, f, ftypes, mods, nd, params, deriv, dedf, energy);
  if (status != 0) return 0.0f;
  if (deriv) {
    work_floats<96> derv(3 * atoms.size());
    float *dx = derv.data(), *dy = dx + natoms, *dz = dy + natoms;
    status = featder(src, atoms, header, f, dx, dy, dz);
    if (status != 0) return 0.0f;
    // The atom list holds the atoms of each dimension one after the other, and first marks where
    // the current group begins. With two dimensions of four atoms, d = 1 covers j = 0 to 3 and d =
    // 2 covers 4 to 7.
    int first = 0;
    for (int d = 1; d <= nd; ++d) {
      const int n = nd == 1 ? natoms : h.dim_atoms(d, natoms);
      // Scale times dE/df; multiplying by the df/dx of each atom gives its share of the gradient.
      // The callback itself works unscaled.
      const float g = scale * dedf[d - 1];
      for (int j = first; j < first + n; ++j) {
        // Atom numbers are 1-based. An atom used in several dimensions collects the sum of its
        // shares.
        const size_t k = static_cast<size_t>(atoms[static_cast<size_t>(j)] - 1);
        grad.x[k] += g * dx[j];
        grad.y[k] += g * dy[j];
        grad.z[k] += g * dz[j];
      }
      first += n;
    }
  }
  return scale * energy;
}

// Works from feature values the caller already has, so no atoms are involved and -1 is passed to
// the header check where form_user passes the atom count.
float value_user(float scale, const float *fvalues, std::span<const float> params, std::span<const int32_t> header,
                 int &status) {
  status = rsr_header_check(header, -1, "value_user");
  if (status != 0) return 0.0f;
  const RsrHeader h{header};
  const int nd = h.ndim();
  small_array<int, 16> codes(2 * static_cast<size_t>(nd));
  int *ftypes = codes.data(), *mods = ftypes + nd;
  dimension_codes(h, nd, ftypes, mods);
  // Gives the callback real storage for its derivative argument although none are requested.
  work_floats<8> dedf(static_cast<size_t>(nd));
  float energy = 0.0f;
  status = user_form_eval(header, fvalues, ftypes, mods, nd, params, false, dedf.data(), energy);
  return status == 0 ? scale * energy : 0.0f;
}

// Energy terms.

void energy_term_insert(energy_data &ed, int position, kvl_energy_term_fn eval, kvl_release_fn release, void *data,
                        float cutoff, int physical_type) {
  // The list takes over ownership of the record here; energy_term_delete gives it up again through
  // destroy_record.
  energy_term *t = make_record<energy_term>().release();
  t->eval = eval;
  t->release = release;
  t->data = data;
  t->cutoff = cutoff;
  t->physical_type = physical_type;
  if (!ed.terms || position <= 0) {
    t->next = ed.terms;
    ed.terms = t;
    return;
  }
  energy_term *after = ed.terms;
  // Stops at the term that will precede the new one. Position 2 in A, B, C stops at B and gives A,
  // B, T, C; a position past the end stops at the last term.
  for (int k = 1; k < position && after->next; ++k) after = after->next;
  t->next = after->next;
  after->next = t;
}

// Terms are counted first so that a bad position is reported with the valid range and leaves the
// list unchanged. In an empty list even position 0 is refused.
int energy_term_delete(energy_data &ed, int position) {
  int count = 0;
  for (const energy_term *t = ed.terms; t; t = t->next) ++count;
  if (position < 0 || position >= count) {
    wrtmsg(214, "kvl_energy_term_del", {.I = {position, 0, count - 1}});
    return 1;
  }
  // Walks the links rather than the terms, so removing the front term needs no special case.
  energy_term **link = &ed.terms;
  for (int k = 0; k < position; ++k) link = &(*link)->next;
  energy_term *t = *link;
  *link = t->next;
  // The term is fully detached before its release callback runs, so a walk of the list from there
  // no longer meets it.
  t->next = nullptr;
  if (t->release) t->release(t->data);
  destroy_record(t);
  return 0;
}

namespace {

// Schedule scale of a term's physical type; false for a type outside it.
bool term_scale(const energy_term &t, std::span<const float> schedule_scale, float &w) {
  // Types count from 1: type 3 reads element 2. On false, w is left as it was.
  if (t.physical_type < 1 || static_cast<size_t>(t.physical_type) > schedule_scale.size()) return false;
  w = schedule_scale[static_cast<size_t>(t.physical_type - 1)];
  return true;
}

int term_type_error(const energy_term &t, std::span<const float> schedule_scale, const char *routine) {
  report_errorf(routine, IndexError, "Energy term of physical type %d; types 1 to %zu exist", t.physical_type,
                schedule_scale.size());
  return 1;
}

}  // namespace

// A term whose type lies outside the schedule is passed over silently here, whereas
// energy_terms_eval reports it. The result is 0 when no term counts.
float energy_terms_cutoff(const energy_data &ed, std::span<const float> schedule_scale) {
  float cut = 0.0f;
  for (const energy_term *t = ed.terms; t; t = t->next) {
    float w = 0.0f;
    if (term_scale(*t, schedule_scale, w) && w != 0.0f && t->cutoff > cut) cut = t->cutoff;
  }
  return cut;
}

// Stops at the first failing term and returns its status; energy, grad and per_type then still
// hold what the earlier terms added.
int energy_terms_eval(energy_data &ed, model *mdl, bool deriv, std::span<const int> atoms, float &energy, Xyz grad,
                      std::span<float> per_type, std::span<const float> schedule_scale, libraries *libs) {
  energy = 0.0f;
  const size_t n = atoms.size();
  // All atoms are checked before any callback runs, so a bad number leaves grad untouched. Without
  // deriv the numbers are not used as indices here, and the check is left out.
  if (deriv) {
    const int natm = static_cast<int>(std::min({grad.x.size(), grad.y.size(), grad.z.size()}));
    for (int a : atoms) {
      if (a < 1 || a > natm) {
        wrtmsg(214, "energy_terms_eval", {.I = {a, 1, natm}});
        return 1;
      }
    }
  }
  held_floats work(deriv ? 3 * n : 0, "energy_terms_eval");
  float *wx = work.data(), *wy = wx + n, *wz = wy + n;
  auto *edat = handle(&ed);
  auto *clibs = handle(libs);
  for (const energy_term *t = ed.terms; t; t = t->next) {
    float w = 0.0f;
    if (!term_scale(*t, schedule_scale, w)) return term_type_error(*t, schedule_scale, "energy_terms_eval");
    // A term switched off by its scale is not called at all, so its missing callback is not
    // reported either.
    if (w == 0.0f) continue;
    if (!t->eval) return missing("energy_terms_eval", "Energy term of physical type", t->physical_type, "evaluation");
    // The scratch arrays are shared by all terms; without clearing them, a callback that adds to
    // them would count the previous term's gradient again.
    if (deriv)
      for (size_t i = 0; i < 3 * n; ++i) wx[i] = 0.0f;
    float e = 0.0f;
    // The null after the gradient pointers is the report record; energy_terms_report passes a real
    // one there to the same callback.
    const int st = t->eval(t->data, c_model(mdl), deriv ? 1 : 0, atoms.data(), static_cast<int>(n), &e,
                           deriv ? wx : nullptr, deriv ? wy : nullptr, deriv ? wz : nullptr, nullptr, edat, clibs);
    if (st != 0) return st;
    energy += e * w;
    // A type beyond the end of per_type still counts in the total energy.
    if (!per_type.empty() && static_cast<size_t>(t->physical_type) <= per_type.size())
      per_type[static_cast<size_t>(t->physical_type - 1)] += e * w;
    if (deriv) {
      for (size_t i = 0; i < n; ++i) {
        const size_t k = static_cast<size_t>(atoms[i] - 1);
        // The scale is applied while adding, and an atom listed twice is added to twice.
        grad.x[k] += w * wx[i];
        grad.y[k] += w * wy[i];
        grad.z[k] += w * wz[i];
      }
    }
  }
  return 0;
}

// The sums are copied into the report record, updated through it by the callbacks, and copied back
// at the end. Successive calls with the same sums therefore accumulate, for instance over several
// physical types.
int energy_terms_report(energy_data &ed, model *mdl, bool eprofile, bool absolute, std::span<const int> atoms,
                        std::span<const float> schedule_scale, int physical_type, float *profile_sums,
                        int32_t *profile_counts, int nprofile, EnergyReportSums &sums, float cutoff1, float cutoff2,
                        libraries *libs) {
  kvl_energy_report rep{};
  rep.mdl = c_model(mdl);
  // True is passed as -1, whose lowest bit is set; add_profile tests that bit.
  rep.eprofile = eprofile ? -1 : 0;
  rep.absolute = absolute ? -1 : 0;
  rep.profile_sums = profile_sums;
  rep.profile_counts = profile_counts;
  rep.nprofile = nprofile;
  rep.rms1 = sums.rms1;
  rep.rms2 = sums.rms2;
  rep.num = sums.num;
  rep.numvi = sums.numvi;
  rep.numvp = sums.numvp;
  rep.cutoff1 = cutoff1;
  rep.cutoff2 = cutoff2;
  auto *edat = handle(&ed);
  auto *clibs = handle(libs);
  int status = 0;
  for (const energy_term *t = ed.terms; t && status == 0; t = t->next) {
    if (t->physical_type != physical_type) continue;
    float w = 0.0f;
    if (!term_scale(*t, schedule_scale, w)) {
      status = term_type_error(*t, schedule_scale, "energy_terms_report");
      // Leaves the loop instead of returning, so that the contributions gathered so far still
      // reach sums.
      break;
    }
    if (w == 0.0f) continue;
    if (!t->eval) {
      status = missing("energy_terms_report", "Energy term of physical type", t->physical_type, "evaluation");
      break;
    }
    // Must be set before each call, because add_profile multiplies the callback's raw values by
    // it.
    rep.scale = w;
    float e = 0.0f;
    // The energy returned in e is not used: in report mode a term counts through what it adds to
    // rep.
    status = t->eval(t->data, rep.mdl, 0, atoms.data(), static_cast<int>(atoms.size()), &e, nullptr, nullptr, nullptr,
                     &rep, edat, clibs);
  }
  sums.rms1 = rep.rms1;
  sums.rms2 = rep.rms2;
  sums.num = rep.num;
  sums.numvi = rep.numvi;
  sums.numvp = rep.numvp;
  return status;
}

namespace {

// Contribution of one term to a report; atoms are `base`-based.
int add_profile(kvl_energy_report &rep, std::span<const int> atoms, int base, float energy, float vmin, float vheavy,
                float rvheavy) {
  const float s = rep.scale;
  energy *= s;
  vmin *= s;
  vheavy *= s;
  rvheavy *= s;
  // Only a profile needs the model and the residues; otherwise just the totals at the end are
  // updated.
  const bool profile = (rep.eprofile & 1) != 0 || (rep.absolute & 1) != 0;
  if (profile && !atoms.empty()) {
    const model *m = record(rep.mdl);
    if (!m) {
      report_error("kvl_energy_term_add_profile", ValueError, "Energy report without a model");
      return 1;
    }
    // The upper limit is the larger of the two atom counts, capped by the length of the residue
    // table that is about to be indexed.
    const int natm =
        std::min<int>(m->cd.natm2 > m->cd.natm ? m->cd.natm2 : m->cd.natm, static_cast<int>(m->cd.iresatm.extent()));
    // A first pass validates every atom and residue, so a rejected contribution changes neither
    // the profile nor the totals.
    for (int a : atoms) {
      // Converts to 1-based: with base 0 atom 0 becomes 1, with base 1 atom 1 stays 1.
      const int k = a - base + 1;
      if (k < 1 || k > natm) {
        wrtmsg(214, "kvl_energy_term_add_profile", {.I = {a, base, natm + base - 1}});
        return 1;
      }
      const int res = m->cd.iresatm(k);
      if (res < 1 || res > rep.nprofile) {
        wrtmsg(214, "kvl_energy_term_add_profile", {.I = {res, 1, rep.nprofile}});
        return 1;
      }
    }
    // An energy profile splits the scaled energy evenly over the atoms: 6.0 over three atoms in
    // residues 4, 4 and 5 adds 4.0 to residue 4 and 2.0 to residue 5, with counts 2 and 1.
    // Otherwise each atom gets the full size of rvheavy. With both flags set, the energy profile
    // wins.
    const float x = (rep.eprofile & 1) != 0 ? energy / static_cast<float>(atoms.size()) : std::fabs(rvheavy);
    for (int a : atoms) {
      const int res = m->cd.iresatm(a - base + 1);
      rep.profile_sums[res - 1] += x;
      rep.profile_counts[res - 1] += 1;
    }
  }
  // Plain sums of squares; no mean or root is taken here.
  rep.rms1 += vmin * vmin;
  rep.rms2 += vheavy * vheavy;
  rep.num += 1;
  // Both comparisons are strict and use scaled values; rvheavy counts by its size, the energy by
  // its signed value.
  if (std::fabs(rvheavy) > rep.cutoff1) rep.numvi += 1;
  if (energy > rep.cutoff2) rep.numvp += 1;
  return 0;
}

}  // namespace

int energy_term_add_profile(kvl_energy_report &rep, std::span<const int> atoms0, float energy, float vmin, float vheavy,
                            float rvheavy) {
  return add_profile(rep, atoms0, 0, energy, vmin, vheavy, rvheavy);
}

// Same as energy_term_add_profile but for 1-based atom numbers; the base also shifts the range
// shown in an error message.
int energy_term_add_profile_lib(kvl_energy_report &rep, std::span<const int> atoms, float energy, float vmin,
                                float vheavy, float rvheavy) {
  return add_profile(rep, atoms, 1, energy, vmin, vheavy, rvheavy);
}

// Local similarity.

void user_simloc_set(energy_data &ed, kvl_simloc_fn cb, void *data, kvl_release_fn release) {
  user_simloc *r = make_record<user_simloc>().release();  // (first: a failure keeps the old one)
  user_simloc_free(ed.simloc);
  r->callback = cb;
  r->data = data;
  r->release = release;
  ed.simloc = r;
}

void user_distsimloc_set(energy_data &ed, kvl_distsimloc_fn cb, void *data, kvl_release_fn release) {
  user_distsimloc *r = make_record<user_distsimloc>().release();  // (first: a failure keeps the old one)
  user_distsimloc_free(ed.distsimloc);
  r->callback = cb;
  r->data = data;
  r->release = release;
  ed.distsimloc = r;
}

// Without a record or callback this returns 0 and leaves result alone, so the caller must set a
// default beforehand.
int user_simloc_call(const user_simloc *rec, alignment *aln, int residue, int entry_a, int entry_b, float &result) {
  if (!rec || !rec->callback) return 0;
  return rec->callback(rec->data, handle(aln), residue, entry_a, entry_b, &result);
}

int user_distsimloc_call(const user_distsimloc *rec, alignment *aln, int residue_i, int residue_j, int entry,
                         float &result) {
  if (!rec || !rec->callback) return 0;
  return rec->callback(rec->data, handle(aln), residue_i, residue_j, entry, &result);
}

}  // namespace kvl
