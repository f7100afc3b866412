/*
 * Builds, grows, measures and releases model records. Creation runs init_model, which resets the
 * members and their capacities and ends in alloc_model, the one place that sizes the arrays of the
 * model and its members together. Growth raises the capacities to the counts and runs alloc_model
 * again, while destruction unlinks the model, tells the release hook and then frees the contents.
 * The restraint type count is shared by all models and is read only while a model is initialised,
 * so it has to be set before that.
 */
#include "objects/model.h"

#include <algorithm>

#include "objects/memory_report.h"

namespace kvl {

namespace {

constexpr std::string_view kAlloc = "alloc_model";
int g_physical_types = 0;

// Bytes that a member adds beyond its place inside the model record.
template <class T>
int64_t beyond(int64_t member_bytes) {
  // The size functions of members include sizeof(T), which sizeof(model) already covers. A member
  // of 200 bytes with 1000 bytes of arrays reports 1200 and adds 1000 here.
  return member_bytes - static_cast<int64_t>(sizeof(T));
}

}  // namespace

int physical_restraint_type_count() { return g_physical_types; }
// Negative counts become 0. Models that already exist keep their rows of scales, because only
// init_model sizes scaln.
void set_physical_restraint_type_count(int n) { g_physical_types = std::max(n, 0); }

model::~model() {
  // Unlinking comes first so that a walk of the registry no longer meets the model; the hook then
  // runs while the arrays and members are still in place.
  registries().models.unlink(this);
  if (auto freed = object_release_hooks().model_freed) freed(this);
  dealloc_model(*this);
}

std::unique_ptr<model> new_model() {
  require_initialised();
  std::unique_ptr<model> m = make_record<model>();
  // Every residue separation until a command sets the range, so that an
  // evaluation on a new model (a state optimiser started first) sees the
  // same pairs as the objective-function export's default range.
  m->restraints.residue_span_range[0] = 0;
  m->restraints.residue_span_range[1] = 99999;
  // Has to follow the range set above, which init_restraints carries over its reset. Linking waits
  // until the model is complete, so a failure in here leaves nothing in the registry.
  init_model(*m);
  registries().models.link(m.get());
  return m;
}

void free_model(model *m) {
  if (!m) return;
  registries().models.unlink(m);
  destroy_record(m);
}

void init_model(model &m) {
  init_coordinates(m.cd);
  m.maxss = 1;
  release_arrays(m, model_arrays());
  free_rigid_bodies(m.rigid_bodies.head_ref());
  m.gprsr = nullptr;
  m.nss = 0;
  m.seq_id = -999.0f;
  m.objfunc = -999.0f;
  m.trace_file.close();
  m.owner = nullptr;

  m.extra_header.create();
  m.keywords.create();

  schedule &s = m.schedule;
  s.residue_span_range[0][0] = 0;
  s.residue_span_range[0][1] = 1000000;
  s.nsteps = 1;
  s.current_step = 1;
  s.optimizer[0] = 1;
  // An empty feature-name library still leaves one row of scales.
  const int rows = std::max(physical_restraint_type_count(), 1);
  s.scaln.release();
  resize_2d(s.scaln, 1, rows, 1, kScheduleSteps, false, "init_model", "scaln");
  // Only the column of step 1 is filled, matching nsteps = 1; the other columns are not written
  // here.
  for (int t = 1; t <= rows; ++t) s.scaln(t, 1) = 1.0f;

  init_pseudo_atoms(m.pseudo_atoms);
  init_hash_contacts(m.hash_contacts);
  init_symmetry(m.symmetry);
  init_restraints(m.restraints);
  init_model_topology(m.model_topology);
  init_sequence(m.seq);
  m.ic.create("init_model");

  model_data_table_new(m);
  // Comes last because it reads the capacities that the init calls above have just reset.
  alloc_model(m);
}

void alloc_model(model &m) {
  const int maxatm = m.cd.maxatm;
  const int maxres = m.seq.maxres;
  // All or none: a failed allocation leaves every member as it was.
  array_transaction t;
  // Staging alone does not change the model; commit() at the end puts the new arrays in place. The
  // schedule scales, the ic vector and the rigid bodies are not part of this and keep their own
  // sizes.
  stage_arrays(t, m, model_arrays(), kAlloc, true);
  stage_arrays(t, m.cd, coordinates_arrays(), "alloc_coordinates", true, maxres);
  stage_arrays(t, m.seq, sequence_arrays(), "alloc_sequence", true);
  stage_arrays(t, m.pseudo_atoms, pseudo_atoms_arrays(), "alloc_pseudo_atoms", true);
  stage_arrays(t, m.hash_contacts, hash_contacts_arrays(), "alloc_hash_contacts", true);
  stage_arrays(t, m.symmetry, symmetry_arrays(), "alloc_symmetry", true);
  stage_arrays(t, m.restraints, restraints_arrays(), "alloc_restraints", true);
  // The topology has no atom capacity of its own, so natc and iatc take the one from the
  // coordinates.
  stage_arrays(t, m.model_topology, model_topology_arrays(), "alloc_model_topology", true, maxatm);
  t.commit();
}

void dealloc_model(model &m) {
  model_data_table_free(m);
  dealloc_coordinates(m.cd);
  dealloc_sequence(m.seq);
  release_arrays(m, model_arrays());
  release_arrays(m.schedule, schedule_arrays());
  m.ic.storage.release();
  dealloc_pseudo_atoms(m.pseudo_atoms);
  dealloc_hash_contacts(m.hash_contacts);
  dealloc_symmetry(m.symmetry);
  dealloc_restraints(m.restraints);
  dealloc_model_topology(m.model_topology);
  free_rigid_bodies(m.rigid_bodies.head_ref());
  m.extra_header.reset();
  m.keywords.reset();
  m.trace_file.close();
}

void amaxmodel(model &m) {
  model_topology &t = m.model_topology;
  // Records the capacities before they are raised, so that they can be put back if alloc_model
  // fails; keep() makes the raised values final.
  capacities_kept capacities(held(m.cd.maxatm, m.cd.x), held(m.seq.maxres, m.seq.irestyp),
                             held(m.seq.maxseg, m.seq.segid), held(m.maxss, m.iss, 2), held(t.maxang, t.iata, 2),
                             held(t.maxbnd, t.iatb, 2), held(t.maxdih, t.iatd, 2), held(t.maximp, t.iati, 2));
  // Pseudo atoms need room on top of the real ones. With maxatm 100, natm 95, npsd 10 and natm2 90
  // the capacity becomes 105; a smaller count never lowers it.
  m.cd.maxatm = std::max({m.cd.maxatm, m.cd.natm + m.pseudo_atoms.npsd, m.cd.natm2});
  m.seq.maxres = std::max(m.seq.maxres, m.seq.nres);
  m.seq.maxseg = std::max(m.seq.maxseg, m.seq.nseg);
  m.maxss = std::max(m.maxss, m.nss);
  t.maxang = std::max(t.maxang, t.nang);
  t.maxbnd = std::max(t.maxbnd, t.nbnd);
  t.maxdih = std::max(t.maxdih, t.ndih);
  t.maximp = std::max(t.maximp, t.nimp);
  alloc_model(m);
  capacities.keep();
  memory_status_after_growth("amaxmodel");
}

void init_model_topology(model_topology &t) { t = model_topology{}; }

void alloc_model_topology(model_topology &t, int maxatm) {
  alloc_arrays(t, model_topology_arrays(), "alloc_model_topology", maxatm);
}

void dealloc_model_topology(model_topology &t) { release_arrays(t, model_topology_arrays()); }

int64_t size_model_topology(const model_topology &t) {
  return sizeof(model_topology) + array_bytes(t, model_topology_arrays());
}

int64_t model_bytes(const model &m) {
  int64_t bytes = sizeof(model) + array_bytes(m.schedule, schedule_arrays()) +
                  beyond<pseudo_atoms>(size_pseudo_atoms(m.pseudo_atoms));
  // charge serves as the sign that alloc_model has run. Scales and pseudo atoms are counted
  // outside this test because init_model allocates them earlier.
  if (m.charge.allocated()) {
    bytes += beyond<coordinates>(size_coordinates(m.cd));
    bytes += array_bytes(m, model_arrays());
    bytes += beyond<sequence>(size_sequence(m.seq));
    bytes += beyond<restraints>(size_restraints(m.restraints));
    bytes += beyond<hash_contacts>(size_hash_contacts(m.hash_contacts));
    // Counted in full, without beyond(), since the nodes lie outside the model record.
    bytes += size_rigid_bodies(m.rigid_bodies);
    bytes += m.ic.storage.bytes();
    bytes += beyond<symmetry>(size_symmetry(m.symmetry));
    bytes += beyond<model_topology>(size_model_topology(m.model_topology));
  }
  return bytes;
}

int64_t size_model(const registry<model> &reg, std::string_view name, int level) {
  return size_registry(reg, name, level, model_bytes);
}

void model_data_table_new(model &m) { m.data.create(); }
void model_data_table_free(model &m) { m.data.destroy(); }
void model_data_remove(model &m, const void *key) { m.data.remove(key); }

}  // namespace kvl
