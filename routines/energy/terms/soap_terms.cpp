/*
 * Scores a model with the three SOAP potentials and registers them as energy terms. A create
 * function inserts a term with its evaluation function, its release function and a data block
 * holding the file name and the potential. An evaluation loads the potential if the block has
 * none, fetches the per-model classes, tuples or bond data, and sums table values over the model's
 * atom pairs or over the listed atoms. Only the pairwise term computes a gradient; the other two
 * return zeros. The release function gives up the block's reference and deletes the block.
 */
#include "energy/terms/soap_terms.h"

#include <algorithm>
#include <span>
#include <vector>

#include "energy/objective_function.h"
#include "energy/terms/soap_model_data.h"
#include "objects/energy_data.h"
#include "objects/handles.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "restraint_forms/features.h"
#include "restraint_forms/restraint_forms.h"
#include "restraint_forms/user_extensions.h"
#include "structure_properties/accessibility.h"

namespace kvl {

namespace {

// Converts radians to the degrees in which the angle bins are given.
constexpr float kDegrees = 57.29578f;
constexpr double kFourPi = 12.566370614359172;

using od_data = soap_term_data<soap_od_potential>;
using access_data = soap_term_data<soap_access_potential>;
using pair_data = soap_term_data<soap_pair_potential>;

// Bin of a value: the scaled offset truncated toward zero; -1 outside
// 0..size-1 (checked before the conversion, so any value is safe).
int bin_of(float value, float first, float inv_width, int size) {
  // With first = 0, inv_width = 2 and size = 30, a value of 7.3 scales to 14.6 and gives bin 14,
  // and 15.0 scales to 30 and is refused. Truncation toward zero means -0.3, scaled to -0.6, still
  // lands in bin 0, while -0.5 reaches -1 and is refused. The negated test refuses NaN as well.
  const float x = (value - first) * inv_width;
  if (!(x > -1.0f && x < static_cast<float>(size))) return -1;
  return static_cast<int>(x);
}

// Zeroes the caller's gradient for the terms that have none, so that old values are not taken for
// theirs. The clamp on natoms keeps a negative count from giving a reversed range.
void clear_gradient(int deriv, float *dx, float *dy, float *dz, int natoms) {
  if (!deriv || !dx || !dy || !dz) return;
  std::fill(dx, dx + std::max(natoms, 0), 0.0f);
  std::fill(dy, dy + std::max(natoms, 0), 0.0f);
  std::fill(dz, dz + std::max(natoms, 0), 0.0f);
}

// Null stands for "no bond filter"; the bond graphs are then not built at all, and
// soap_pair_allowed receives the null.
const soap_bond_data *bond_data(model &mdl, const soap_class_group &g, const libraries &libs) {
  return g.bond_filter() ? &soap_bond_data_get(mdl, g, libs) : nullptr;
}

// Sums the table over each combination of a tuple of atom a with a tuple of atom b. Such a
// combination has two angles and one dihedral over the atoms ca, a, b, cb; the distance bin b0 is
// the same for all of them and is found once by the caller.
float od_pair_energy(const soap_od_potential &p, const soap_tuple_data &tup, ConstXyz c, int b0, int a, int b) {
  float sum = 0.0f;
  for (int u = tup.run_begin(a); u < tup.run_end[static_cast<size_t>(a - 1)]; ++u) {
    const auto [ca, ta] = tup.tuples[static_cast<size_t>(u)];
    for (int v = tup.run_begin(b); v < tup.run_end[static_cast<size_t>(b - 1)]; ++v) {
      const auto [cb, tb] = tup.tuples[static_cast<size_t>(v)];
      const int q1[3] = {a, b, cb}, q2[3] = {ca, a, b}, q4[4] = {ca, a, b, cb};
      const int b1 = bin_of(angle_idx(c, q1) * kDegrees, p.first_bin[1], p.inv_width[1], p.size[1]);
      const int b2 = bin_of(angle_idx(c, q2) * kDegrees, p.first_bin[2], p.inv_width[2], p.size[2]);
      const int b3 = bin_of(dihedral_of(c, q4) * kDegrees, p.first_bin[3], p.inv_width[3], p.size[3]);
      // An angle outside its bins drops this combination only; the remaining ones still count.
      if (b1 < 0 || b2 < 0 || b3 < 0) continue;
      // With strides 43200, 7200, 1200, 100, 10 and 1, bins (2,1,3,4) and tuple classes (5,6) give
      // 86400 + 7200 + 3600 + 400 + 50 + 6 = 97656.
      const int64_t cell = b0 * p.stride[0] + b1 * p.stride[1] + b2 * p.stride[2] + b3 * p.stride[3] +
                           ta * p.stride[4] + tb * p.stride[5];
      sum += p.cells[static_cast<size_t>(cell)];
    }
  }
  return sum;
}

}  // namespace

int soap_od_eval(void *data, kvl_model *cmdl, int deriv, const int *, int natoms, float *energy, float *dx, float *dy,
                 float *dz, kvl_energy_report *report, kvl_energy_data *, kvl_libraries *clibs) {
  auto &d = *static_cast<od_data *>(data);
  *energy = 0.0f;
  if (!cmdl || !clibs) return 1;
  // A block without a potential is filled here and keeps the reference for later calls. After a
  // failed load the pointer stays null, so the next evaluation tries again.
  if (!d.potential && !(d.potential = soap_od_load(d.file))) return 1;
  clear_gradient(deriv, dx, dy, dz, natoms);
  model &mdl = rec(cmdl);
  const libraries &libs = rec(clibs);
  const soap_od_potential &p = *d.potential;
  const soap_tuple_data &tup = soap_od_model_tuples(mdl, p, libs);
  const soap_bond_data *bd = bond_data(mdl, p.bonds, libs);
  const ConstXyz c = model_feature_source(mdl).xyz;
  float total = 0.0f;
  for (int k = 1; k <= mdl.restraints.napairs; ++k) {
    const int a = mdl.restraints.iapairs(1, k), b = mdl.restraints.iapairs(2, k);
    // An atom whose run is empty has no tuples and adds nothing, so the pair is dropped before the
    // bond filter and any geometry are worked out.
    if (tup.run_begin(a) == tup.run_end[static_cast<size_t>(a - 1)] ||
        tup.run_begin(b) == tup.run_end[static_cast<size_t>(b - 1)] || !soap_pair_allowed(mdl, p.bonds, bd, a, b))
      continue;
    const int q[2] = {a, b};
    const int b0 = bin_of(distance_idx(c, q), p.first_bin[0], p.inv_width[0], p.size[0]);
    // Pairs beyond the distance bins end here, before the costlier loop over their tuples.
    if (b0 < 0) continue;
    const float e = od_pair_energy(p, tup, c, b0, a, b);
    if (report) energy_term_add_profile_lib(*report, q, e, 0.0f, 0.0f, 0.0f);
    total += e;
  }
  *energy = total;
  return 0;
}

// Scores each listed atom by how exposed it is. Accessibility depends on the neighbours, so it is
// computed for the whole model first, and only then are the listed atoms looked up by class and
// bin.
int soap_access_eval(void *data, kvl_model *cmdl, int deriv, const int *atoms, int natoms, float *energy, float *dx,
                     float *dy, float *dz, kvl_energy_report *report, kvl_energy_data *, kvl_libraries *clibs) {
  auto &d = *static_cast<access_data *>(data);
  *energy = 0.0f;
  if (!cmdl || !clibs) return 1;
  if (!d.potential && !(d.potential = soap_access_load(d.file))) return 1;
  model &mdl = rec(cmdl);
  const libraries &libs = rec(clibs);
  const soap_access_potential &p = *d.potential;
  const soap_atom_class_data &cls = soap_model_atom_classes(mdl, p.classes, libs);
  const coordinates &cd = mdl.cd;
  const int n = cd.natm;
  std::vector<int> types;
  std::vector<float> table;
  if (atom_types_and_radii(cd, mdl.seq, libs, 1.0f, types, table) != 0) return 1;
  float probe = kDefaultProbe, step = 0.1f;
  std::vector<float> radii, areas;
  std::vector<residue_access> residues;
  if (access_calc(p.surftyp, probe, step, cd, mdl.seq, types, table, radii, areas, residues) != 0) return 1;
  clear_gradient(deriv, dx, dy, dz, natoms);
  float total = 0.0f;
  for (int k = 0; k < natoms; ++k) {
    const int a = atoms[k];
    if (a < 1 || a > n) continue;
    const int c = cls.cls[static_cast<size_t>(a - 1)];
    if (c <= 0) continue;
    const int t = types[static_cast<size_t>(a - 1)];
    // Types are 1-based. One outside the radius table gets radius 0, which the next statement
    // turns into an exposure of 0 instead of dividing by zero.
    const float r = t >= 1 && static_cast<size_t>(t) <= table.size() ? table[static_cast<size_t>(t - 1)] : 0.0f;
    // The atom's area as a fraction of its full sphere: with r = 2 the sphere is 4 * pi * 4 =
    // 50.27, so an area of 12.57 gives 0.25.
    const float x =
        r == 0.0f ? 0.0f : static_cast<float>(areas[static_cast<size_t>(a - 1)] / (kFourPi * double(r) * r));
    const int bin = bin_of(x, p.first_bin, p.inv_width, p.nbins);
    if (bin < 0) continue;
    // Classes are 1-based and bins run fastest: class 3, bin 2 of 20 is cell 2 * 20 + 2 = 42.
    const float e = p.cells[static_cast<size_t>(c - 1) * static_cast<size_t>(p.nbins) + static_cast<size_t>(bin)];
    total += e;
    if (report) {
      // This call is given a 0-based atom, unlike energy_term_add_profile_lib in the pair terms,
      // which is given the 1-based pair.
      const int a0[1] = {a - 1};
      energy_term_add_profile(*report, a0, e, 0.0f, 0.0f, 0.0f);
    }
  }
  *energy = total;
  return 0;
}

// Scores each allowed atom pair with the spline record of its two classes, through the same
// form_energy code that serves restraints. An error status from it ends the evaluation at once,
// with *energy still 0 and the caller's gradient not yet written.
int soap_pair_eval(void *data, kvl_model *cmdl, int deriv, const int *atoms, int natoms, float *energy, float *dx,
                   float *dy, float *dz, kvl_energy_report *report, kvl_energy_data *cedat, kvl_libraries *clibs) {
  auto &d = *static_cast<pair_data *>(data);
  *energy = 0.0f;
  if (!cmdl || !clibs) return 1;
  if (!d.potential && !(d.potential = soap_pair_load(d.file))) return 1;
  model &mdl = rec(cmdl);
  const libraries &libs = rec(clibs);
  const soap_pair_potential &p = *d.potential;
  const soap_atom_class_data &cls = soap_model_atom_classes(mdl, p.classes, libs);
  const soap_bond_data *bd = bond_data(mdl, p.bonds, libs);
  const bool grad = deriv != 0 && dx && dy && dz;
  FeatureSource src = model_feature_source(mdl);
  const size_t nall = src.xyz.size();
  // The gradient is gathered in arrays over all atoms, because a pair may involve atoms that are
  // not in `atoms`. Without a gradient request the arrays stay empty.
  std::vector<float> gx(grad ? nall : 0, 0.0f), gy(gx.size(), 0.0f), gz(gx.size(), 0.0f);
  const FormContext ctx{src, Xyz{gx, gy, gz}, cedat ? &rec(cedat) : nullptr};
  const int32_t header[7] = {FORM_SPLINE, p.nbins, 1, kTypeClassPair, 2, p.record_length, 1};
  float total = 0.0f;
  for (int k = 1; k <= mdl.restraints.napairs; ++k) {
    const int i = mdl.restraints.iapairs(1, k), j = mdl.restraints.iapairs(2, k);
    const int ci = cls.cls[static_cast<size_t>(i - 1)], cj = cls.cls[static_cast<size_t>(j - 1)];
    // The class test has to come before record() is called, which subtracts 1 from each class and
    // cannot take 0.
    if (ci <= 0 || cj <= 0 || !soap_pair_allowed(mdl, p.bonds, bd, i, j)) continue;
    const int q[2] = {i, j};
    const RestraintData r{header, q, std::span<const float>(p.record(ci, cj), static_cast<size_t>(p.record_length))};
    int status = 0;
    const float e = form_energy(grad, 1.0f, r, ctx, status);
    if (status != 0) return status;
    total += e;
    if (report) energy_term_add_profile_lib(*report, q, e, 0.0f, 0.0f, 0.0f);
  }
  *energy = total;
  if (grad) {
    for (int k = 0; k < natoms; ++k) {
      // An atom number of 0 wraps to a huge size_t here, which is harmless because the range test
      // below decides whether the index is used. Entries outside the model get a zero gradient.
      const size_t a = static_cast<size_t>(atoms[k] - 1);
      const bool in = atoms[k] >= 1 && a < nall;
      dx[k] = in ? gx[a] : 0.0f;
      dy[k] = in ? gy[a] : 0.0f;
      dz[k] = in ? gz[a] : 0.0f;
    }
  }
  return 0;
}

void soap_od_release(void *data) {
  auto *d = static_cast<od_data *>(data);
  soap_od_unref(d->potential);
  delete d;
}
// The potential can still be null here when the term was not evaluated or its file did not load;
// the unref accepts that.
void soap_access_release(void *data) {
  auto *d = static_cast<access_data *>(data);
  soap_access_unref(d->potential);
  delete d;
}
void soap_pair_release(void *data) {
  auto *d = static_cast<pair_data *>(data);
  soap_pair_unref(d->potential);
  delete d;
}

// Adds a term whose data `make` gives (holding `potential`); when the term
// cannot be added (no memory) the data, or else the potential, go again.
template <class Make, class P>
void insert_term(energy_data &ed, int position, int physical_type, kvl_energy_term_fn eval, kvl_release_fn release,
                 P *potential, void (*unref)(P *), float cutoff, Make &&make) {
  // Stays null until make() has returned, which tells the handler who owns the reference at the
  // time of the exception.
  void *data = nullptr;
  try {
    data = make();
    energy_term_insert(ed, position, eval, release, data, cutoff, physical_type);
  } catch (...) {
    // Once the block exists, its release function gives up the potential too, so also calling
    // `unref` would drop the reference twice.
    if (data)
      release(data);
    else
      unref(potential);
    throw;
  }
}

// Loads the file at once, because the term is inserted with the potential's cutoff. A file that
// cannot be read returns 1 and adds no term.
int kvl_soap_od_create_f(energy_data &ed, int position, int physical_type, std::string_view file) {
  soap_od_potential *p = soap_od_load(file);
  if (!p) return 1;
  insert_term(ed, position, physical_type, soap_od_eval, soap_od_release, p, soap_od_unref, p->cutoff, [&] {
    return new od_data{std::string(file), p};
  });
  return 0;
}

// Leaves the file unread, as the cutoff passed is a fixed 0. The first evaluation loads it, so an
// unreadable file shows up there and not here.
void kvl_soap_access_create_f(energy_data &ed, int position, int physical_type, std::string_view file) {
  insert_term(ed, position, physical_type, soap_access_eval, soap_access_release,
              static_cast<soap_access_potential *>(nullptr), soap_access_unref, 0.0f, [&] {
                return new access_data{std::string(file), nullptr};
              });
}

// Like the orientation-dependent term, this one needs the cutoff from the file and so loads it
// before the insertion. The reference taken here passes to the new data block.
int kvl_soap_pair_create_f(energy_data &ed, int position, int physical_type, std::string_view file) {
  soap_pair_potential *p = soap_pair_load(file);
  if (!p) return 1;
  insert_term(ed, position, physical_type, soap_pair_eval, soap_pair_release, p, soap_pair_unref, p->cutoff, [&] {
    return new pair_data{std::string(file), p};
  });
  return 0;
}

}  // namespace kvl
