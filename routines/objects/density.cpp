#include "objects/density.h"

#include <initializer_list>

#include "objects/energy_data.h"
#include "objects/memory_report.h"

namespace kvl {

density::~density() {
  registries().densities.unlink(this);
  energy_data_forget_density(this);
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
  d->filter_values.release();
  d->grid.release();
  destroy_record(d);
}

int64_t density_bytes(const density &d) {
  return static_cast<int64_t>(sizeof(density)) + size_array(d.filter_values) + size_array(d.grid);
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
  alloc_saxsdata(*sd);
  registries().saxsdata.link(sd.get());
  return sd;
}

void alloc_saxsdata(saxsdata &sd) {
  constexpr std::string_view routine = "alloc_saxsdata";
  resize_1d(sd.s, 1, sd.maxns, true, routine, "s");
  resize_1d(sd.w_s, 1, sd.maxns, true, routine, "w_s");
  resize_1d(sd.intensity, 1, sd.maxns, true, routine, "intensity");
  resize_1d(sd.p_r, 1, sd.nr, true, routine, "p_r");
  resize_2d(sd.formfactor, 1, sd.maxns, 1, sd.natomtyp, true, routine, "formfactor");
  resize_1d(sd.int_exp, 1, sd.maxns, true, routine, "int_exp");
  resize_1d(sd.sigma_exp, 1, sd.maxns, true, routine, "sigma_exp");
  resize_1d(sd.p_r_exp, 1, sd.nr_exp, true, routine, "p_r_exp");
  resize_1d(sd.p_r_resamp, 1, sd.nr_exp, true, routine, "p_r_resamp");
  resize_1d(sd.r_exp, 1, sd.nr_exp, true, routine, "r_exp");
  resize_1d(sd.p_r_sig, 1, sd.nr_exp, true, routine, "p_r_sig");
  resize_1d(sd.sinc_lookup, 1, sd.nlookup, true, routine, "sinc_lookup");
  resize_1d(sd.cos_lookup, 1, sd.nlookup, true, routine, "cos_lookup");
  resize_1d(sd.isaxsatm, 1, sd.nsaxsatm, true, routine, "isaxsatm");
}

void dealloc_saxsdata(saxsdata &sd) {
  for (auto *a : {&sd.s, &sd.w_s, &sd.intensity, &sd.p_r, &sd.int_exp, &sd.sigma_exp, &sd.p_r_exp, &sd.p_r_resamp,
                  &sd.r_exp, &sd.p_r_sig, &sd.sinc_lookup, &sd.cos_lookup})
    a->release();
  sd.formfactor.release();
  sd.atmindx.release();
  sd.isaxsatm.release();
}

void free_saxsdata(saxsdata *sd) {
  if (!sd) return;
  registries().saxsdata.unlink(sd);
  energy_data_forget_saxsdata(sd);
  dealloc_saxsdata(*sd);
  destroy_record(sd);
}

int64_t saxsdata_bytes(const saxsdata &sd) {
  int64_t bytes = static_cast<int64_t>(sizeof(saxsdata)) + size_array(sd.formfactor) + size_array(sd.atmindx) +
                  size_array(sd.isaxsatm);
  for (const auto *a : {&sd.s, &sd.w_s, &sd.intensity, &sd.p_r, &sd.int_exp, &sd.sigma_exp, &sd.p_r_exp, &sd.p_r_resamp,
                        &sd.r_exp, &sd.p_r_sig, &sd.sinc_lookup, &sd.cos_lookup})
    bytes += size_array(*a);
  return bytes;
}

int64_t size_saxsdata(const registry<saxsdata> &reg, std::string_view name, int level) {
  return size_registry(reg, name, level, saxsdata_bytes);
}

}  // namespace kvl
