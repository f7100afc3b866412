// Exports of the GB/SA and SOAP energy terms.
#include <korvanel/kvl_potentials.h>

#include "energy/terms/gbsa.h"
#include "energy/terms/soap_terms.h"
#include "objects/handles.h"
#include "runtime/export_checks.h"

using namespace kvl;

// A handle that fails the check ends the call without the create being reached, and the caller
// gets no status.
KVL_API void kvl_gbsa_create(kvl_energy_data *edat, int position, int physical_type, const char *solvation_file,
                             int column, float cutoff) {
  if (objects_given({edat}, "kvl_gbsa_create"))
    kvl_gbsa_create_f(rec(edat), position, physical_type, text_arg(solvation_file), column, cutoff);
}

// ierr receives 1 when the handle check fails, without the create running, and otherwise the
// status the create returns, where 1 also stands for a potential that did not load.
KVL_API void kvl_soap_od_create(kvl_energy_data *edat, int position, int physical_type, const char *file, int *ierr) {
  set_status(ierr, objects_given({edat}, "kvl_soap_od_create")
                       ? kvl_soap_od_create_f(rec(edat), position, physical_type, text_arg(file))
                       : 1);
}

// There is no ierr here because the potential is loaded at the term's first evaluation, so a load
// failure cannot show up in this call.
KVL_API void kvl_soap_access_create(kvl_energy_data *edat, int position, int physical_type, const char *file) {
  if (objects_given({edat}, "kvl_soap_access_create"))
    kvl_soap_access_create_f(rec(edat), position, physical_type, text_arg(file));
}

KVL_API void kvl_soap_pair_create(kvl_energy_data *edat, int position, int physical_type, const char *file, int *ierr) {
  set_status(ierr, objects_given({edat}, "kvl_soap_pair_create")
                       ? kvl_soap_pair_create_f(rec(edat), position, physical_type, text_arg(file))
                       : 1);
}
