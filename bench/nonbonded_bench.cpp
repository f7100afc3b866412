// The dynamic soft-sphere term on ubiquitin (topology and force field of
// the shipped libraries, experimental coordinates) and on copies of it with
// 2, 4, 8 and 27 times as many atoms, tiled on a lattice: time of the cell
// pair-list build, of an evaluation that rebuilds the list and of one that
// reuses it, and of the double-loop build for comparison (thread CPU time).
//
// usage: nonbonded_bench [evaluations]
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "alignments/alignment_read.h"
#include "energy/eval_prep.h"
#include "energy/objective_function.h"
#include "energy/pair_lists.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "objects/registry.h"
#include "parameter_libraries/atom_data_libraries.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/parameter_reader.h"
#include "parameter_libraries/restyp_library.h"
#include "parameter_libraries/topology_reader.h"
#include "runtime/file_handle.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "startup/startup.h"
#include "topology/generation.h"
#include "topology/ic_build.h"
#include "topology/selections.h"
#include "topology/transfer.h"

namespace {

const std::string kSequence = "MQIFVKTLTGKTITLEVEPSDTIENVKAKIQDKEGIPPDQQRLIFAGKQLEDGRTLSDYNIQKESTLHLVLRLRGG";

// Closes the file whether or not the reader succeeded. False stands for a file that did not open
// as well as for a nonzero reader status.
bool read_with(const std::string &path, const std::function<int(kvl::FileHandle *)> &reader) {
  kvl::FileHandle *fh = kvl::file_open(path, "r");
  if (!fh) return false;
  const int status = reader(fh);
  int flag = 0;
  kvl::file_close(fh, flag);
  return status == 0;
}

// Ubiquitin with its topology, typed atoms and coordinates.
std::unique_ptr<kvl::model> ubiquitin(kvl::libraries &libs, kvl::io_data &io) {
  const std::string src = KVL_SOURCE_DIR;
  // The libraries are filled in sequence: residue types, then radii and atom types, then topology
  // and parameters, whose readers are handed the libs built so far.
  if (!read_with(src + "/kvllib/restyp.lib", [&](kvl::FileHandle *fh) { return kvl::read_restyp_lib(fh, libs); }))
    return nullptr;
  if (kvl::rdvdw(src + "/kvllib/radii.lib", libs.chmatm, libs.vdwcnt, libs.natmtyp, libs.nvdwset) != 0) return nullptr;
  // The capacity is raised to the number of atom types just read before amaxlibraries is called;
  // it is never lowered.
  libs.maxatmtyp = std::max(libs.maxatmtyp, libs.natmtyp);
  kvl::amaxlibraries(libs);
  // Assigns through the returned reference, so the index of the UNDF type is kept library-wide and
  // not only in this function.
  kvl::iundftyp() = kvl::atom_type_index(libs, "UNDF");
  if (!read_with(src + "/kvllib/topology.lib",
                 [&](kvl::FileHandle *fh) { return kvl::topology_read(libs.topology, libs, fh); }) ||
      !read_with(src + "/kvllib/parameters.lib",
                 [&](kvl::FileHandle *fh) { return kvl::parameters_read(libs.parameters, libs, fh); }))
    return nullptr;
  // Splitting at a newline that the path does not contain gives a null-terminated list with one
  // directory, which the reset then owns.
  io.atom_files_directory.reset(g_strsplit((src + "/tests/energy/data").c_str(), "\n", -1));
  gchar *ali = nullptr;
  // Creates a uniquely named file in the temporary directory and returns its name in ali, which
  // must be released with g_free. The descriptor is closed at once because the file is written and
  // read by name.
  const int fd = g_file_open_tmp("nonbonded_bench-XXXXXX.ali", &ali, nullptr);
  if (fd < 0) return nullptr;
  close(fd);
  // Template and target carry the same sequence, so the alignment has no gaps and each target
  // residue has a template residue to take coordinates from.
  const std::string text = ">P1;1ubq\nstructureX:1ubq:FIRST:A:LAST:A::::\n" + kSequence +
                           "*\n>P1;target\nsequence:::::::::\n" + kSequence + "*\n";
  g_file_set_contents(ali, text.c_str(), -1, nullptr);
  auto aln = kvl::new_alignment();
  const std::vector<std::string> codes = {"1ubq", "target"};
  int eof = 0;
  const bool read = read_with(ali, [&](kvl::FileHandle *fh) {
    return kvl::read_alignment_file(fh, codes, {}, *aln, io, false, "PIR", eof, libs, false);
  });
  // Removes the file and frees its name before the result is tested, so a failed read leaves
  // nothing behind.
  g_unlink(ali);
  g_free(ali);
  if (!read) return nullptr;
  auto mdl = kvl::new_model();
  // The || chain fixes the order and stops at the first failure: the topology creates the atoms,
  // then coordinates are transferred to them, then the model is built from internal coordinates.
  if (kvl::generate_topology_f(*mdl, *aln, io, libs, 1, true) != 0 ||
      kvl::transfer_xyz(0.0f, "", *aln, *mdl, io, libs) != 0 || kvl::model_build_ic(*mdl, libs, false) != 0)
    return nullptr;
  return mdl;
}

// n copies of the model on a lattice (x fastest), each moved by the
// model's extent plus 10 A per lattice step.
std::unique_ptr<kvl::model> tiled(const kvl::model &m, int nx, int ny, int nz) {
  const int n = nx * ny * nz, na = m.cd.natm, nr = m.seq.nres;
  const kvl::model_topology &t = m.model_topology;
  // Starting from inverted limits makes the first atom set both ends of each range.
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  for (int a = 1; a <= na; ++a) {
    const float c[3] = {m.cd.x(a), m.cd.y(a), m.cd.z(a)};
    for (int d = 0; d < 3; ++d) lo[d] = std::min(lo[d], c[d]), hi[d] = std::max(hi[d], c[d]);
  }
  auto out = kvl::new_model();
  out->cd.natm = out->cd.natm2 = n * na;
  out->seq.nres = n * nr;
  out->seq.nseg = 1;
  kvl::model_topology &u = out->model_topology;
  // All counts must be in place before amaxmodel, because the loops below write n times the
  // original number of atoms, residues, bonds, angles and dihedrals.
  u.nbnd = n * t.nbnd, u.nang = n * t.nang, u.ndih = n * t.ndih;
  kvl::amaxmodel(*out);
  // One segment spans the residues of all copies, although no bonds join one copy to the next.
  out->seq.iress1(1) = 1, out->seq.iress2(1) = n * nr;
  int copy = 0;
  for (int iz = 0; iz < nz; ++iz)
    for (int iy = 0; iy < ny; ++iy)
      for (int ix = 0; ix < nx; ++ix, ++copy) {
        // The bounding boxes of neighbouring copies end up 10 A apart, wider than the 4 A contact
        // shell set in main. An extent of 30 A, for example, moves the next copy by 40 A.
        const float shift[3] = {(hi[0] - lo[0] + 10.0f) * float(ix), (hi[1] - lo[1] + 10.0f) * float(iy),
                                (hi[2] - lo[2] + 10.0f) * float(iz)};
        // Atom and residue offsets of this copy. With na = 1200, atom 5 of copy 2 becomes atom
        // 2405. The second name is spelt orr because "or" is an operator word in C++.
        const int oa = copy * na, orr = copy * nr;
        for (int a = 1; a <= na; ++a) {
          out->cd.x(oa + a) = m.cd.x(a) + shift[0];
          out->cd.y(oa + a) = m.cd.y(a) + shift[1];
          out->cd.z(oa + a) = m.cd.z(a) + shift[2];
          // A residue number stored for an atom shifts by the residue offset, while the first atom
          // stored for a residue, below, shifts by the atom offset. Swapping the two would link
          // atoms to the wrong copy.
          out->cd.iresatm(oa + a) = m.cd.iresatm(a) + orr;
          out->iatttyp(oa + a) = m.iatttyp(a);
          out->charge(oa + a) = m.charge(a);
        }
        for (int r = 1; r <= nr; ++r) {
          out->cd.iatmr1(orr + r) = m.cd.iatmr1(r) + oa;
          out->seq.irestyp(orr + r) = m.seq.irestyp(r);
        }
        // The position in each table moves by the copy's share of entries, and the atom numbers
        // stored there move by oa.
        for (int k = 1; k <= t.nbnd; ++k)
          for (int i = 1; i <= 2; ++i) u.iatb(i, copy * t.nbnd + k) = t.iatb(i, k) + oa;
        for (int k = 1; k <= t.nang; ++k)
          for (int i = 1; i <= 3; ++i) u.iata(i, copy * t.nang + k) = t.iata(i, k) + oa;
        for (int k = 1; k <= t.ndih; ++k)
          for (int i = 1; i <= 4; ++i) u.iatd(i, copy * t.ndih + k) = t.iatd(i, k) + oa;
      }
  return out;
}

// CPU seconds of the thread (steadier than wall time on a busy machine).
double cpu_seconds() {
  timespec t{};
  // Counts only the calling thread, so work done in other threads would not show up in these
  // figures.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Runs f once more than reps. The first call is left out of the time, so one-off costs such as
// first allocations do not enter the mean.
double seconds_per(int reps, const std::function<void()> &f) {
  f();  // warm-up
  const double t0 = cpu_seconds();
  for (int k = 0; k < reps; ++k) f();
  return (cpu_seconds() - t0) / reps;
}

}  // namespace

int main(int argc, char **argv) {
  const int evaluations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  if (kvl::rdmsg(KVL_SOURCE_DIR "/kvllib/messages.lib") != 0) return 1;
  kvl::set_initialised(true);
  kvl::reset_registries();
  for (int level = 0; level < 5; ++level) kvl::log_switch_set(level, level == 3 ? 1 : 0);  // errors only
  const int nphys = 40;
  kvl::set_physical_restraint_type_count(nphys);
  auto libs = kvl::new_libraries();
  auto io = kvl::new_io_data();
  auto base = ubiquitin(*libs, *io);
  if (!base) {
    std::fprintf(stderr, "cannot build the ubiquitin model\n");
    return 1;
  }
  std::printf("soft sphere, contact shell 4.0 A, radii factor 0.82; %d evaluations per figure\n", evaluations);
  std::printf("%8s %8s %9s %12s %12s %12s %12s %12s\n", "copies", "atoms", "pairs", "cells ms", "eval+cells", "eval ms",
              "loop ms", "us/atom");
  // Steps along x, y and z, whose products give 1, 2, 4, 8 and 27 copies.
  const int lattices[][3] = {{1, 1, 1}, {2, 1, 1}, {2, 2, 1}, {2, 2, 2}, {3, 3, 3}};
  for (const auto &l : lattices) {
    auto mdl = tiled(*base, l[0], l[1], l[2]);
    const int natm = mdl->cd.natm;
    auto ed = kvl::new_energy_data();
    ed->contact_shell = 4.0f;
    ed->radii_factor = 0.82f;
    ed->sphere_stdv = 0.05f;
    ed->update_dynamic = 0.39f;
    ed->relative_dielectric = 1.0f;
    ed->nonbonded_sel_atoms = 1;
    ed->nlogn_use = 15;
    ed->max_cells = 100000000;
    ed->lennard_jones_switch[0] = ed->coulomb_jones_switch[0] = 6.5f;
    ed->lennard_jones_switch[1] = ed->coulomb_jones_switch[1] = 7.5f;
    for (auto &s : ed->excl_sources) s = true;
    ed->dynamic_sphere = true;
    mdl->restraints.residue_span_range[0] = 0;
    mdl->restraints.residue_span_range[1] = 99999;
    // One unit scale for each of the nphys physical restraint types registered above; the two
    // sizes have to match.
    std::vector<float> scale(nphys, 1.0f);
    std::vector<int32_t> all(static_cast<size_t>(natm));
    // The selection holds every atom, numbered from 1.
    for (int a = 1; a <= natm; ++a) all[static_cast<size_t>(a - 1)] = a;
    kvl::energy_selection sel;
    int method = 0;
    if (kvl::new_energy_selection(*mdl, all, sel) != 0 || kvl::preppdf(*mdl, sel, *ed, method, *libs, scale) != 0)
      return 1;
    // preppdf chooses the pair search and returns it in method. The columns are labelled as
    // cell-search times, so any other choice ends the run.
    if (method != kvl::PAIRS_ALL_CELLS) {
      std::fprintf(stderr, "method %d chosen, not the cell search\n", method);
      return 1;
    }
    kvl::EvalInputs in = kvl::model_eval_inputs(*mdl, sel, *ed, method, scale, libs.get());
    int status = 0;
    // Statuses are or-ed together, so a failure in any repetition is still seen at the check after
    // all timings.
    const double cells = seconds_per(evaluations, [&] { status |= kvl::pair_list_build(in); });
    const int npairs = mdl->restraints.napairs;
    const double rebuild = seconds_per(evaluations, [&] {
      // Has to be set before each evaluation, so that every one of them rebuilds the list and not
      // just the first.
      ed->max_shift = kvl::kForceRebuildShift;
      kvl::energy_sum(true, false, {}, in, status);
    });
    // max_shift is left alone and the atoms do not move, so these evaluations work from the list
    // that already exists.
    const double reuse = seconds_per(evaluations, [&] { kvl::energy_sum(true, false, {}, in, status); });
    // Works on a copy of the inputs, so that only this comparison uses the double loop.
    kvl::EvalInputs loop_in = in;
    loop_in.pair_method = kvl::PAIRS_ALL_LOOP;
    // The double loop grows with the square of the atom count, so it gets a fifth of the
    // repetitions: 4 for the default 20, and at least 1.
    const double loop = seconds_per(std::max(1, evaluations / 5), [&] { status |= kvl::pair_list_build(loop_in); });
    // The restraints now hold the list built by the double loop. Both methods must find the same
    // number of pairs, otherwise the times would not be for equal work.
    if (status != 0 || mdl->restraints.napairs != npairs) return 1;
    // The last column is the evaluation with rebuild per atom, which stays level if the cost grows
    // linearly: 12 ms for 1200 atoms would be 10 us.
    std::printf("%8d %8d %9d %12.3f %12.3f %12.3f %12.3f %12.3f\n", l[0] * l[1] * l[2], natm, npairs, 1e3 * cells,
                1e3 * rebuild, 1e3 * reuse, 1e3 * loop, 1e6 * rebuild / natm);
    kvl::free_energy_selection(sel);
  }
  return 0;
}
