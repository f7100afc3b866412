// Export of segment matching.
#include <korvanel/kvl_structure_alignment.h>

#include "objects/handles.h"
#include "runtime/export_checks.h"
#include "trealn/segment_matching.h"

using namespace kvl;

// Turns the C arguments into segment_matching_args, whose spans look into the caller's arrays, so
// these must stay unchanged until the call returns. The counters of the run are not passed back;
// ierr receives the status alone.
KVL_API void kvl_segment_matching(kvl_alignment *aln, kvl_libraries *libs, const char *rr_file,
                                  const char *distribution_file, int size1, const int *loops, int nloops,
                                  const int *shifts, int nshifts, const int *ngrowth, int nngrowth, const int *cgrowth,
                                  int ncgrowth, float cutoff, int print_interval, const char *root,
                                  const char *alt_root, const char *pir_extension, int *ierr) {
  constexpr std::string_view routine = "kvl_segment_matching";
  // Set to failure first, so that each early return below reports an error without setting it
  // again.
  set_status(ierr, 1);
  if (!objects_given({aln, libs}, routine)) return;
  if (!counts_valid(routine, {nloops, nshifts, nngrowth, ncgrowth})) return;
  // A null list passes this test with a count of 0. With a positive count it is reported through
  // objects_given, called with a null just for its message.
  if ((nloops > 0 && loops == nullptr) || (nshifts > 0 && shifts == nullptr) || (nngrowth > 0 && ngrowth == nullptr) ||
      (ncgrowth > 0 && cgrowth == nullptr)) {
    objects_given({nullptr}, routine);
    return;
  }
  segment_matching_args args;
  args.rr_file = text_arg(rr_file);
  args.distribution_file = text_arg(distribution_file);
  args.size1 = size1;
  args.loops = as_span(loops, nloops);
  args.shifts = as_span(shifts, nshifts);
  args.ngrowth = as_span(ngrowth, nngrowth);
  args.cgrowth = as_span(cgrowth, ncgrowth);
  args.cutoff = cutoff;
  args.print_interval = print_interval;
  args.root = text_arg(root);
  args.alt_root = text_arg(alt_root);
  args.pir_extension = text_arg(pir_extension);
  set_status(ierr, segment_matching(rec(aln), rec(libs), args));
}
