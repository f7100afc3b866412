/*
 * Creates, frees and measures density and saxsdata records. Creation requires initialisation,
 * makes the record and links it in its registry; the free functions unlink it and make energy_data
 * forget it before the arrays and the record go, so it is out of both while it is dismantled.
 */
#include "objects/density.h"

#include "objects/energy_data.h"
#include "objects/memory_report.h"

namespace kvl {

density::~density() {
  registries().densities.unlink(this);
  energy_data_forget_density(this);
  // The hook is optional and receives the address while the density's members still exist, since
  // members are destroyed after the destructor body.
  if (auto freed = object_release_hooks().density_freed) freed(this);
}

std::unique_ptr<density> new_density() {
  require_initialised();
  std::unique_ptr<density> d = make_record<density>();
  registries().densities.link(d.get());
  return d;
}

void free_density(density *d) {
  if (!d) return;
  registries().densities.unlink(d);
  energy_data_forget_density(d);
  release_arrays(*d, density_arrays());
  destroy_record(d);
}

int64_t density_bytes(const density &d) {
  return static_cast<int64_t>(sizeof(density)) + array_bytes(d, density_arrays());
}

int64_t size_density(const registry<density> &reg, std::string_view name, int level) {
  return size_registry(reg, name, level, density_bytes);
}

saxsdata::~saxsdata() {
  registries().saxsdata.unlink(this);
  energy_data_forget_saxsdata(this);
}

std::unique_ptr<saxsdata> new_saxsdata() {
  require_initialised();
  std::unique_ptr<saxsdata> sd = make_record<saxsdata>();
  // Unlike in new_density, the arrays are allocated here, and before linking, so the registry gets
  // a record already sized.
  alloc_saxsdata(*sd);
  registries().saxsdata.link(sd.get());
  return sd;
}

void alloc_saxsdata(saxsdata &sd) { alloc_arrays(sd, saxsdata_arrays(), "alloc_saxsdata"); }

void dealloc_saxsdata(saxsdata &sd) { release_arrays(sd, saxsdata_arrays()); }

void free_saxsdata(saxsdata *sd) {
  if (!sd) return;
  registries().saxsdata.unlink(sd);
  energy_data_forget_saxsdata(sd);
  dealloc_saxsdata(*sd);
  destroy_record(sd);
}

int64_t saxsdata_bytes(const saxsdata &sd) {
  return static_cast<int64_t>(sizeof(saxsdata)) + array_bytes(sd, saxsdata_arrays());
}

int64_t size_saxsdata(const registry<saxsdata> &reg, std::string_view name, int level) {
  return size_registry(reg, name, level, saxsdata_bytes);
}

}  // namespace kvl
