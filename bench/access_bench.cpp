// Time per accessibility calculation of the largest structure of the shared
// collection (by atoms read), with 20 slices per atom (the property files'
// default step 0.05) and 10 (the templates' step 0.1); and, when Debian's
// freesasa is installed, freesasa's Lee-Richards on the same atoms, radii,
// probe and slices (one thread; whole program runs, and less the time of a
// one-slice run for the calculation alone), with the ratios.
//
// usage: access_bench [repeats] [file]
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file_formats/model_read.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "objects/registry.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/library_loading.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/file_handle.h"
#include "runtime/install_paths.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "startup/startup.h"
#include "structure_properties/accessibility.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Both are built from KVL_SOURCE_DIR, so the data are found whatever the working directory is. The
// first lies beside the source tree, the second inside it.
const std::string kShared = KVL_SOURCE_DIR "/../shared/data/structures";
const std::string kData = KVL_SOURCE_DIR "/tests/structure_files/data";
const char *kFreesasa = "/usr/bin/freesasa";

// Fills m from a PDB or mmCIF file and returns 0 on success. A file that does not open gives 1.
// After a read, the handle is closed whether or not the read worked, and the status of the read,
// not of the close, is returned.
int read_model(const std::string &path, kvl::model &m, const kvl::io_data &io, kvl::libraries &libs) {
  kvl::FileHandle *fh = kvl::file_open(path, "r");
  if (!fh) return 1;
  const int status = kvl::kvl_model_read2_f(m, io, libs, fh, "PDB_OR_MMCIF", "FIRST:@", "END:", false);
  int flag = 0;
  kvl::file_close(fh, flag);
  return status;
}

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
  // atoi gives 0 for text that is not a number, so the lower bound of 1 also keeps the later
  // division by repeats defined.
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  kvl::rdmsg(KVL_SOURCE_DIR "/kvllib/messages.lib");
  kvl::set_initialised(true);
  kvl::reset_registries();
  // read_all_libs is handed only the restyp.lib handle, so the paths of the other library files
  // are registered as settings before it is called.
  const std::pair<kvl::Setting, const char *> files[] = {
      {kvl::Setting::RESGRP_LIB, "resgrp.lib"},   {kvl::Setting::SSTRUC_LIB, "sstruc.lib"},
      {kvl::Setting::RESDIH_LIB, "resdih.lib"},   {kvl::Setting::RADII_LIB, "radii.lib"},
      {kvl::Setting::RADII14_LIB, "radii14.lib"}, {kvl::Setting::MNCHDEF_LIB, "mnchdef.lib"},
      {kvl::Setting::MNCH_LIB, "mnch.lib"},       {kvl::Setting::MNCH1_LIB, "mnch1.lib"},
      {kvl::Setting::MNCH2_LIB, "mnch2.lib"},     {kvl::Setting::MNCH3_LIB, "mnch3.lib"},
      {kvl::Setting::RR_MAT, "grantham.dist.mat"}};
  for (const auto &[s, name] : files) kvl::setting_set(s, std::string(KVL_SOURCE_DIR "/kvllib/") + name);
  auto libs = kvl::new_libraries();
  kvl::FileHandle *restyp = kvl::file_open(KVL_SOURCE_DIR "/kvllib/restyp.lib", "r");
  if (!restyp || kvl::read_all_libs(*libs, restyp) != 0) {
    std::fprintf(stderr, "data libraries not read\n");
    return 1;
  }
  int flag = 0;
  kvl::file_close(restyp, flag);
  auto io = kvl::new_io_data();

  // The structure with the most atoms.
  std::vector<std::string> candidates;
  // A file named on the command line replaces the directory search and is the sole candidate.
  if (argc > 2) {
    candidates.push_back(argv[2]);
  } else {
    std::error_code ec;
    const std::string dir = std::filesystem::exists(kShared) ? kShared : kData;
    // With an error code passed in, a directory that cannot be opened gives an empty loop instead
    // of an exception, and the run then ends at "no structure read". The names are searched for
    // the extension anywhere, so compressed names such as x.pdb.gz match too.
    for (const auto &e : std::filesystem::directory_iterator(dir, ec))
      if (e.path().string().find(".pdb") != std::string::npos || e.path().string().find(".cif") != std::string::npos)
        candidates.push_back(e.path().string());
  }
  std::unique_ptr<kvl::model> best;
  std::string best_path;
  for (const std::string &path : candidates) {
    auto m = kvl::new_model();
    if (read_model(path, *m, *io, *libs) != 0) continue;
    // Only the largest model so far is kept; a smaller one is freed at the end of its pass. The
    // comparison is strict, so of two structures with equal atom counts the one met first stays.
    if (!best || m->cd.natm > best->cd.natm) {
      best = std::move(m);
      best_path = path;
    }
  }
  if (!best) {
    std::fprintf(stderr, "no structure read\n");
    return 1;
  }
  const kvl::model &m = *best;
  const size_t natm = static_cast<size_t>(m.cd.natm);
  std::vector<float> radii;
  bool warned = false;
  // Atoms are numbered from 1 in the model but radii is filled from 0: the radius of atom a is
  // radii[a - 1].
  for (int a = 1; a <= m.cd.natm; ++a) {
    int status = 0;
    const int t = kvl::iup2crm(m.cd.atmnam(a).view(), m.cd.element(a).view(), m.seq.irestyp(m.cd.iresatm(a)), warned,
                               *libs, status);
    // An atom without a recognised type (t not above 0) still gets a radius, 1.8, so radii keeps
    // one entry per atom and stays in step with the coordinate spans.
    radii.push_back(t > 0 ? libs->vdwcnt(t, libs->topology.submodel) : 1.8f);
  }
  // The spans do not own the coordinates: they view the arrays of *best, which lives to the end of
  // main. They are cut to natm entries, the length of radii and areas.
  const std::span<const float> x(m.cd.x.data(), natm), y(m.cd.y.data(), natm), z(m.cd.z.data(), natm);
  std::vector<float> areas(natm);
  std::printf("%s: %zu atoms, %d repeats\n", best_path.c_str(), natm, repeats);
  double per_call_20 = 0.0;
  for (const float step_set : {0.05f, 0.1f}) {
    // Both are set afresh for each slice count. The probe radius must equal the --probe-radius
    // given to freesasa below, or the two programs would compute different surfaces.
    float step = step_set, probe = 1.4f;
    // This untimed call keeps first-call costs out of the average.
    kvl::cnctarea(step, probe, x, y, z, radii, areas, kvl::kAccessibleSurface);  // warm up
    const auto t0 = clock_type::now();
    for (int r = 0; r < repeats; ++r) kvl::cnctarea(step, probe, x, y, z, radii, areas, kvl::kAccessibleSurface);
    const double per_call = seconds_since(t0) / repeats;
    // The areas are those of the last repeat. Their total is printed so that it can be held
    // against the total that freesasa reports.
    double total = 0.0;
    for (float a : areas) total += a;
    // Adding 0.5 before the cast rounds to the nearest integer: a step of 0.05 gives about 20.5,
    // cut to 20, even if the float quotient falls slightly below 20.
    std::printf("  korvanel, %2d slices: %8.3f ms per calculation (total area %.1f A^2)\n",
                static_cast<int>(1.0f / step_set + 0.5f), 1e3 * per_call, total);
    // Only the 20-slice time is kept, because freesasa is timed with 20 slices.
    if (step_set == 0.05f) per_call_20 = per_call;
  }

  if (!std::filesystem::exists(kFreesasa)) {
    std::printf("  freesasa not installed: no comparison\n");
    return 0;
  }
  // The same atoms with their radii in the occupancy column.
  gchar *tmp = g_dir_make_tmp("access-bench-XXXXXX", nullptr);
  const std::string dir = tmp ? tmp : "/tmp";
  g_free(tmp);
  const std::string pdb = dir + "/in.pdb";
  {
    // The enclosing block matters: leaving it closes the stream, so the whole file is on disk
    // before freesasa opens it.
    std::ofstream out(pdb);
    for (int a = 1; a <= m.cd.natm; ++a) {
      const int r = m.cd.iresatm(a);
      // The field widths follow the fixed PDB columns. The serial number has five columns, hence
      // the remainder: atom 100000 is written as 0. The five characters of resnum cover the
      // residue number and insertion code, and the radius goes into the occupancy field with two
      // decimals.
      out << kvl::sformat(
          "ATOM  %5d %-4.4s %3.3s A%5.5s   %8.3f%8.3f%8.3f%6.2f%6.2f\n", a % 100000,
          std::string(m.cd.atmnam(a).view()).c_str(), kvl::pdbnam_from_restyp(*libs, m.seq.irestyp(r)).c_str(),
          std::string(m.cd.resnum(r).view()).c_str(), static_cast<double>(m.cd.x(a)), static_cast<double>(m.cd.y(a)),
          static_cast<double>(m.cd.z(a)), static_cast<double>(radii[static_cast<size_t>(a - 1)]), 0.0);
    }
    out << "END\n";
  }
  // Builds the shell command for one slice count. Output and error text go to a log named after
  // that count, which each further run overwrites.
  auto command = [&](int slices) {
    return std::string(kFreesasa) + " --lee-richards --resolution=" + std::to_string(slices) +
           " --n-threads=1 --probe-radius=1.4 --radius-from-occupancy --hydrogen --hetatm --format=log " + pdb + " > " +
           dir + "/out" + std::to_string(slices) + ".log 2>&1";
  };
  // Each freesasa run starts a whole process, so a fifth of the repeats is used: 50 repeats give
  // 10 runs, and 3 give 1 through the lower bound.
  const int runs = std::max(1, repeats / 5);
  int failed = 0;
  // Program start, reading and set-up: the time of a run with one slice.
  auto t0 = clock_type::now();
  // Each nonzero exit status adds one to failed; the count is looked at only after both timing
  // loops.
  for (int r = 0; r < runs; ++r) failed += std::system(command(1).c_str()) != 0;
  const double per_start = seconds_since(t0) / runs;
  t0 = clock_type::now();
  for (int r = 0; r < runs; ++r) failed += std::system(command(20).c_str()) != 0;
  const double per_run = seconds_since(t0) / runs;
  std::string total_line;
  {
    std::ifstream log(dir + "/out20.log");
    std::string line;
    // Only the first line containing "Total" is kept, and it is printed as it stands beside the
    // run time.
    while (std::getline(log, line))
      if (line.find("Total") != std::string::npos && total_line.empty()) total_line = line;
  }
  std::filesystem::remove_all(dir);
  if (failed) {
    std::printf("  freesasa failed\n");
    return 1;
  }
  std::printf("  freesasa, 20 slices: %8.3f ms per run (%s)\n", 1e3 * per_run, total_line.c_str());
  std::printf("  freesasa, 1 slice:   %8.3f ms per run (program start, reading, set-up)\n", 1e3 * per_start);
  // Both ratios divide by the 20-slice time per calculation. With 60 ms per run, 20 ms per
  // one-slice run and 10 ms per calculation they are 6.00 and 4.00. The one-slice run also
  // computes one slice, so that small part is subtracted with the start-up.
  std::printf("  ratio freesasa / korvanel (20 slices): %.2f whole runs, %.2f calculation alone\n",
              per_run / per_call_20, (per_run - per_start) / per_call_20);
  return 0;
}
