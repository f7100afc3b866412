// Exports of the statistical (MDT) tables and their feature library.
#include <korvanel/kvl_mdt.h>

#include <cstdarg>
#include <span>
#include <string_view>
#include <vector>

#include "alignments/template_data.h"
#include "objects/alignment.h"
#include "objects/handles.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "restraints/mdt_files.h"
#include "restraints/mdt_tables.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"

using namespace kvl;

KVL_API void kvl_mdt_library_init(kvl_mdt_library *lib) {
  if (lib) mdt_library_init(*lib);
}

KVL_API void kvl_mdt_library_dealloc(kvl_mdt_library *lib) {
  if (lib) mdt_library_dealloc(*lib);
}

KVL_API void kvl_mdt_init(kvl_mdt *mdt) {
  if (mdt) mdt_init(*mdt);
}

KVL_API void kvl_mdt_dealloc(kvl_mdt *mdt) {
  if (mdt) mdt_dealloc(*mdt);
}

KVL_API int kvl_mdt_bin_get_size(const kvl_mdt *mdt) { return mdt ? mdt_bin_size(*mdt) : 0; }

// Returns the count in force afterwards: n on success, the old count when n is negative, 0 without
// a table. A caller can tell a refusal by comparing the result with what it asked for.
KVL_API int kvl_mdt_nfeat_set(kvl_mdt *mdt, int n) {
  if (!objects_given({mdt}, "kvl_mdt_nfeat_set")) return 0;
  if (n < 0) {
    report_errorf("kvl_mdt_nfeat_set", ValueError, "Number of features must not be negative: %d", n);
    return mdt->nfeat;
  }
  mdt_nfeat_setf(*mdt, n);
  return n;
}

KVL_API void kvl_mdt_nelems_set(kvl_mdt *mdt, int n) {
  if (!objects_given({mdt}, "kvl_mdt_nelems_set")) return;
  if (n < 0) {
    report_errorf("kvl_mdt_nelems_set", ValueError, "Number of cells must not be negative: %d", n);
    return;
  }
  mdt_nelems_setf(*mdt, n);
}

// The variadic export, in its va_list form (its guard calls it).
KVL_EXTERN_C void kvl_mdt_libfeature_register_v(kvl_mdt_library *lib, int number, const char *name, int icode,
                                                int iprot, int aux_int, int aux_flag, va_list ap) {
  std::vector<int> deps;
  // The dependency list ends at the first value that is zero or negative, so the arguments 3, 7, 0
  // give two dependencies. The caller must pass that terminator, since va_arg cannot tell where
  // the arguments stop.
  for (int v = va_arg(ap, int); v > 0; v = va_arg(ap, int)) deps.push_back(v);
  if (!objects_given({lib, name}, "kvl_mdt_libfeature_register")) return;
  mdt_libfeature_register(*lib, number, name, icode, iprot, aux_int, aux_flag, deps);
}

KVL_API void kvl_mdt_libfeature_nbins_set(kvl_mdt_libfeature *feature, int n) {
  if (objects_given({feature}, "kvl_mdt_libfeature_nbins_set")) libfeature_nbins_set(*feature, n);
}

KVL_API void kvl_mdt_setup_check(kvl_mdt *mdt, kvl_mdt_library *lib, int *ierr) {
  // Starts as failure, so that a missing table or library is reported through ierr without a
  // branch of its own.
  int st = 1;
  if (objects_given({mdt, lib}, "kvl_mdt_setup_check")) {
    st = ichkmdt(*lib, *mdt);
    // Classification runs only on a table that passed the check. It fills mdt->readin, from which
    // kvl_mdt_getdata takes its requests, so the set-up check has to come before the data are
    // read.
    if (st == 0)
      mdt_classify_features(std::span<int32_t, kMdtReadinFlags>(mdt->readin, kMdtReadinFlags), mdt->nfeat, *mdt,
                            mdt->nprot, *lib);
  }
  if (ierr) *ierr = st;
}

KVL_API void kvl_mdt_getdata(kvl_mdt *mdt, int *count, kvl_alignment *aln, float s1, int s2, int s3, int s4,
                             kvl_io_data *io, kvl_libraries *libs, int *ierr) {
  int st = 1, n = 0;
  if (objects_given({mdt, aln, io, libs}, "kvl_mdt_getdata")) {
    alignment &a = rec(aln);
    template_requests req;
    // The flag positions 0, 2, 3 and 12 are those that initusemdt uses too; a change to the layout
    // of readin must reach both places.
    req.read = mdt->readin[0] != 0;
    req.accessibility = mdt->readin[2] != 0;
    req.neighbours = mdt->readin[3] != 0;
    req.dihedrals = mdt->readin[12] != 0;
    st = getdata(req, n, a.nseq, a, s1, s2, s3, s4, rec(io), rec(libs));
  }
  if (count) *count = n;
  if (ierr) *ierr = st;
}

KVL_API void kvl_mdt_precalc(kvl_mdt *mdt, kvl_mdt_library *lib, kvl_alignment *aln, kvl_libraries *libs, int *ierr) {
  int st = 1;
  if (objects_given({mdt, lib, aln, libs}, "kvl_mdt_precalc")) {
    alignment &a = rec(aln);
    // Covers every entry of the alignment, the last one included, whereas initusemdt leaves the
    // target out of its own precalculation.
    st = precalc(a.nseq, *mdt, a, rec(libs), *lib);
  }
  if (ierr) *ierr = st;
}
