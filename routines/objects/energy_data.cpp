/*
 * Creates and frees the energy data records and keeps the pointers they borrow from outliving
 * their targets. Live records form a chain that starts at the registry's newest and runs through
 * the older links, and every liveness check or clean-up walks it. An energy data owns its tables,
 * list nodes, terms and callbacks, but only refers to its density and SAXS data sets.
 */
#include "objects/energy_data.h"

#include "objects/density.h"
#include "objects/memory_report.h"
#include "runtime/log.h"

namespace kvl {

namespace {

// Releases what the record owns, in the order callers rely on: tables, SAXS
// nodes, energy terms, simloc, distsimloc.
void dealloc_energy_data(energy_data &ed) {
  release_arrays(ed, energy_data_arrays());
  // The head moves on before its node goes, because the link cannot be read afterwards. The data
  // set the node points to is left alone.
  while (saxsdata_node *n = ed.saxs) {
    ed.saxs = n->next;
    destroy_record(n);
  }
  energy_terms_free(ed);
  user_simloc_free(ed.simloc);
  user_distsimloc_free(ed.distsimloc);
}

// Compares addresses without reading through d, so a pointer to a freed density can be passed.
bool density_live(const kvl::density *d) {
  for (const kvl::density *r = registries().densities.newest; r; r = r->older)
    if (r == d) return true;
  return false;
}

}  // namespace

energy_data::~energy_data() {
  registries().energy_data.unlink(this);
  dealloc_energy_data(*this);
}

std::unique_ptr<energy_data> new_energy_data() {
  require_initialised();
  std::unique_ptr<energy_data> ed = make_record<energy_data>();
  registries().energy_data.link(ed.get());
  return ed;
}

void free_energy_data(energy_data *ed) {
  if (!ed) return;
  registries().energy_data.unlink(ed);
  dealloc_energy_data(*ed);
  destroy_record(ed);
}

bool energy_data_live(const energy_data *ed) {
  for (const energy_data *r = registries().energy_data.newest; r; r = r->older)
    if (r == ed) return true;
  return false;
}

int energy_data_density_set(energy_data *ed, kvl::density *d, std::string_view routine) {
  // A null record matches nothing in the chain and so ends here too.
  if (!energy_data_live(ed)) {
    report_error(routine, ValueError, "The energy data is not a live energy data object");
    return 1;
  }
  if (d && !density_live(d)) {
    report_error(routine, ValueError, "The density is not a live density object (freed or never created)");
    return 1;
  }
  ed->density = d;
  return 0;
}

int energy_data_density_unset(energy_data *ed, std::string_view routine) {
  return energy_data_density_set(ed, nullptr, routine);
}

void energy_data_forget_density(const kvl::density *d) {
  for (energy_data *r = registries().energy_data.newest; r; r = r->older)
    if (r->density == d) r->density = nullptr;
}

void energy_data_forget_saxsdata(const saxsdata *s) {
  for (energy_data *r = registries().energy_data.newest; r; r = r->older) {
    // Holding the address of the link lets the head and later nodes be removed alike. After a
    // removal the link stays put, so A, S, S, B becomes A, B.
    saxsdata_node **link = &r->saxs;
    while (saxsdata_node *n = *link) {
      if (n->saxs == s) {
        *link = n->next;
        destroy_record(n);
      } else {
        link = &n->next;
      }
    }
  }
}

int64_t energy_data_bytes(const energy_data &ed) {
  return static_cast<int64_t>(sizeof(energy_data)) + array_bytes(ed, energy_data_arrays());
}

int64_t size_energy_data(const registry<energy_data> &reg, std::string_view name, int level) {
  return size_registry(reg, name, level, energy_data_bytes);
}

}  // namespace kvl
