/*
 * Manages group restraint records with their embedded atom classes, and gives checked access to
 * class texts and single restraints. Each store has a used count and a capacity: callers raise the
 * counts, the amax routines lift the capacities to match, and the alloc routines size the arrays
 * from the capacities. The two class tables depend on the class capacity of the embedded atom
 * classes, so both sets of arrays are sized together. Indices are 1-based throughout.
 */
#include "objects/group_restraints.h"

#include <algorithm>

#include "objects/memory_report.h"
#include "runtime/log.h"

namespace kvl {

group_restraints::~group_restraints() { registries().group_restraints.unlink(this); }

std::unique_ptr<group_restraints> new_group_restraints() {
  require_initialised();
  std::unique_ptr<group_restraints> g = make_record<group_restraints>();
  // Must come before linking: it nulls the newer and older links, which would cut a linked
  // record's chain.
  init_group_restraints(*g);
  registries().group_restraints.link(g.get());
  return g;
}

void free_group_restraints(group_restraints *g) {
  if (!g) return;
  registries().group_restraints.unlink(g);
  dealloc_group_restraints(*g);
  destroy_record(g);
}

void init_group_restraints(group_restraints &g) {
  g.nitacsr = g.ngrsr = g.nindatt = g.npacsr = 0;
  g.maxitacsr = g.maxindatt = g.maxgrsr = g.maxpacsr = 1;
  g.owner = nullptr;
  g.newer = g.older = nullptr;
  init_atom_classes(g.atom_classes);
  alloc_group_restraints(g);
}

void alloc_group_restraints(group_restraints &g) {
  // Both sets are staged before the one commit, so the class arrays and the tables sized by the
  // same class capacity change together.
  array_transaction t;
  stage_arrays(t, g.atom_classes, atom_classes_arrays(), "alloc_atom_classes", true);
  stage_arrays(t, g, group_restraints_arrays(), "alloc_group_restraints", true);
  t.commit();
}

void dealloc_group_restraints(group_restraints &g) {
  dealloc_atom_classes(g.atom_classes);
  release_arrays(g, group_restraints_arrays());
}

void amaxgroup_restraints(group_restraints &g) {
  capacities_kept capacities(held(g.maxpacsr, g.pacsr), held(g.maxindatt, g.indatt), held(g.maxgrsr, g.iatt),
                             held(g.maxitacsr, g.itacsr), held(g.atom_classes.maxattmod, g.atom_classes.iattmod),
                             held(g.atom_classes.maxgrpatm, g.atom_classes.grpatm));
  // Capacities only grow: a count of 40 over a capacity of 10 gives 40, while a count of 5 leaves
  // 10. They are raised first because the allocation reads the array sizes from them.
  g.maxpacsr = std::max(g.maxpacsr, g.npacsr);
  g.maxindatt = std::max(g.maxindatt, g.nindatt);
  g.maxgrsr = std::max(g.maxgrsr, g.ngrsr);
  g.maxitacsr = std::max(g.maxitacsr, g.nitacsr);
  atom_classes &ac = g.atom_classes;
  ac.maxattmod = std::max(ac.maxattmod, ac.nattmod);
  ac.maxgrpatm = std::max(ac.maxgrpatm, ac.ngrpatm);
  alloc_group_restraints(g);
  capacities.keep();
  memory_status_after_growth("amaxgroup_restraints");
}

void group_restraints_clear(group_restraints &g) {
  // Capacities and atom classes stay as they are, so the record can be refilled for the same
  // classes.
  g.ngrsr = 0;
  g.nindatt = 0;
  g.npacsr = 0;
  // Both class tables: a one-atom entry left behind would name a restraint
  // that the emptied store no longer holds.
  std::fill(g.iarsr.begin(), g.iarsr.end(), 0);
  std::fill(g.iarsr2.begin(), g.iarsr2.end(), 0);
}

void init_atom_classes(atom_classes &ac) {
  ac.nattmod = ac.ngrpatm = 0;
  ac.maxattmod = ac.maxgrpatm = 1;
  resize_arrays(ac, atom_classes_arrays(), "alloc_atom_classes", false);
}

void alloc_atom_classes(atom_classes &ac) { alloc_arrays(ac, atom_classes_arrays(), "alloc_atom_classes"); }

void dealloc_atom_classes(atom_classes &ac) { release_arrays(ac, atom_classes_arrays()); }

void amaxatom_classes(atom_classes &ac) {
  capacities_kept capacities(held(ac.maxattmod, ac.iattmod), held(ac.maxgrpatm, ac.grpatm));
  ac.maxattmod = std::max(ac.maxattmod, ac.nattmod);
  ac.maxgrpatm = std::max(ac.maxgrpatm, ac.ngrpatm);
  alloc_atom_classes(ac);
  capacities.keep();
  memory_status_after_growth("amaxatom_classes");
}

atom_class_text *atom_class_text_at(atom_classes *ac, atom_class_field field, int64_t i, std::string_view routine) {
  if (!ac) {
    report_error(routine, ValueError, "No atom classes given");
    return nullptr;
  }
  const bool is_class = field == atom_class_field::name;
  const int64_t used = is_class ? ac->ngrpatm : ac->nattmod;
  const int64_t held = is_class ? ac->grpatm.extent() : ac->attmod.extent(2);
  // The smaller of count and stored extent is the limit, so a count raised ahead of its allocation
  // cannot lead past the array.
  const int64_t n = std::min(used, held);
  if (i < 1 || i > n) {
    // The message goes back to the caller's 0-based index: i = 6 with five classes reads "Atom
    // class index 5 out of range (5 classes)".
    report_errorf(routine, IndexError, "%s index %lld out of range (%lld %s)", is_class ? "Atom class" : "Atom entry",
                  static_cast<long long>(i - 1), static_cast<long long>(n), is_class ? "classes" : "entries");
    return nullptr;
  }
  switch (field) {
    case atom_class_field::name: return &ac->grpatm(i);
    case atom_class_field::residue: return &ac->attmod(1, i);
    case atom_class_field::atom: return &ac->attmod(2, i);
  }
  return nullptr;
}

int64_t group_restraints_bytes(const group_restraints &g) {
  // The embedded atom classes are already inside the record's size, so only their arrays are
  // added.
  return static_cast<int64_t>(sizeof(group_restraints)) + array_bytes(g, group_restraints_arrays()) +
         array_bytes(g.atom_classes, atom_classes_arrays());
}

int group_restraint_view(const group_restraints &g, int r, std::span<const int32_t> &header,
                         std::span<const float> &params) {
  // Requiring ispec to reach ngrsr also covers the read of entry r + 1 below.
  if (r < 1 || r > g.ngrsr || g.ispec.ubound() < g.ngrsr) return 1;
  // A header ends just before the next one starts, and the last ends at nitacsr. With starts 1 and
  // 10 and 18 words used, restraint 1 has words 1 to 9 and restraint 2 has 10 to 18.
  const int64_t h0 = g.ispec(r), h1 = r < g.ngrsr ? g.ispec(r + 1) - 1 : g.nitacsr;
  if (h0 < 1 || h1 > g.nitacsr || h1 > g.itacsr.ubound() || h1 - h0 + 1 < 7) return 1;
  header = std::span<const int32_t>(&g.itacsr(h0), static_cast<size_t>(h1 - h0 + 1));
  // The sixth header word is the parameter count; the minimum of seven words checked above makes
  // it readable. A missing start becomes 0, which is refused only if there are parameters.
  const int64_t p0 = r <= g.ipacsr.ubound() ? g.ipacsr(r) : 0, np = header[5];
  // Parameters starting at 4 with a count of 3 need words 4 to 6 both used and allocated. On
  // status 2 the header span is already set and params is unchanged.
  if (np < 0 || (np > 0 && (p0 < 1 || p0 + np - 1 > g.npacsr || p0 + np - 1 > g.pacsr.ubound()))) return 2;
  params = np > 0 ? std::span<const float>(&g.pacsr(p0), static_cast<size_t>(np)) : std::span<const float>();
  return 0;
}

int64_t size_group_restraints(const registry<group_restraints> &reg, std::string_view name, int level) {
  return size_registry(reg, name, level, group_restraints_bytes);
}

}  // namespace kvl
