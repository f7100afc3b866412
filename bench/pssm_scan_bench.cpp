// Profile-profile scan (full scan of a PSSM database, CCMAT column scores)
// on one thread and on 8 in one run, with the ratio and a check that the
// score files are identical. Profiles: one-sequence profiles of pieces
// (60 to 400 residues) of the real sequence of promod3-data's structure
// database; the query: a piece of 250 residues.
//
// usage: pssm_scan_bench [profiles]   (default 1000)
#include <glib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_library.h"
#include "objects/profile.h"
#include "parameter_libraries/residue_types.h"
#include "profiles/profile_files.h"
#include "profiles/profile_scan.h"
#include "profiles/pssmdb.h"

namespace {

// Cuts one long run of residue letters out of the structure database and slices it into profiles,
// which are written as text files and named in a list. From that list a PSSM database is built,
// read back and scanned twice with the same query, with OMP_NUM_THREADS set to 1 and then to 8.
// Each scan writes its own score file, and the two texts are compared after both runs. The
// intermediate files share one temporary folder, which is removed at the end.
constexpr const char *kStructureDb = "/usr/share/promod3/loop_data/structure_db.dat";

// Finds the first stretch of wanted consecutive bytes that are all residue letters, in one pass
// over the file held in memory. With wanted 3 and "AC-DEF" the run counts 1, 2, 0, 1, 2, 3, and
// the piece from index 3, "DEF", is returned. An unreadable file or a lack of such a stretch gives
// an empty string.
std::string sequence_block(const std::string &path, size_t wanted) {
  std::ifstream in(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string letters = "ACDEFGHIKLMNPQRSTVWY";
  size_t run = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    run = letters.find(data[i]) != std::string::npos ? run + 1 : 0;
    if (run == wanted) return data.substr(i + 1 - run, run);
  }
  return {};
}

// User and system time of the whole process with its threads, so the figure for 8 threads can
// exceed the wall time.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// The caller owns the returned profile and must pass it to free_profile. The two dimensions are
// set before amaxprofile, and the arrays are filled after it; positions count from 1, the letters
// of the string from 0.
kvl::profile *one_sequence_profile(const std::string &name, const std::string &seq, const kvl::libraries &libs) {
  kvl::profile *p = kvl::new_profile().release();
  p->nseq = 1;
  p->npos = static_cast<int>(seq.size());
  kvl::amaxprofile(*p);
  p->code(1).assign(name);
  p->prottyp(1).assign("S");
  for (int j = 1; j <= p->npos; ++j) p->sprofile(j, 1) = kvl::restyp_from_code(libs, seq[static_cast<size_t>(j - 1)]);
  return p;
}

}  // namespace

int main(int argc, char **argv) {
  const int nprofiles = argc > 1 ? std::max(30, std::atoi(argv[1])) : 1000;
  if (!std::filesystem::exists(kStructureDb)) {
    std::printf("%s missing (Debian package promod3-data)\n", kStructureDb);
    return 1;
  }
  auto libs = start_bench_library();
  if (!libs) return 1;
  // Pieces take at most 400 residues each, and the spare 1000 cover the query after them. For 1000
  // profiles the run must be 401,000 residues long.
  const std::string block = sequence_block(kStructureDb, static_cast<size_t>(nprofiles) * 400 + 1000);
  if (block.empty()) return 1;
  gchar *tmpdir = g_dir_make_tmp("kvlbench-XXXXXX", nullptr);
  const std::string dir(tmpdir);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> length(60, 400);
  std::string list;
  size_t at = 0;
  for (int k = 1; k <= nprofiles; ++k) {
    const std::string seq = block.substr(at, static_cast<size_t>(length(random)));
    // Moving on by the length just cut keeps the pieces from overlapping.
    at += seq.size();
    const std::string path = dir + "/p" + std::to_string(k) + ".prf";
    kvl::profile *p = one_sequence_profile("p" + std::to_string(k), seq, *libs);
    kvl::FileHandle *fh = kvl::file_open(path, "w");
    int flag = 0;
    if (!fh || kvl::write_profile_text(fh, *p, kvl::settings_of(*p), *libs) != 0) return 1;
    kvl::file_close(fh, flag);
    kvl::free_profile(p);
    list += path + "\n";
  }
  const std::string list_path = dir + "/profiles.list", db_path = dir + "/db.pssm";
  g_file_set_contents(list_path.c_str(), list.data(), static_cast<gssize>(list.size()), nullptr);
  const std::string matrix = KVL_SOURCE_DIR "/kvllib/as1.sim.mat";
  if (kvl::make_pssmdb(*libs, list_path, "TEXT", matrix, -150.0f, 0.0032f, db_path, "HH1") != 0) return 1;
  kvl::pssmdbobj *db = kvl::new_pssmdbobj().release();
  if (kvl::read_pssmdb(*db, db_path, "TEXT") != 0) return 1;
  // Starts 10 residues behind the last piece, so the query shares no stretch with a database
  // profile.
  kvl::profile *query = one_sequence_profile("query", block.substr(at + 10, 250), *libs);
  query->filename.set(dir + "/query.prf");

  // Matrix, offset, lambda and weights type repeat the values given to make_pssmdb, so query and
  // database are scored on the same terms; change them together.
  kvl::profile_scan_args args;
  args.list_file = list_path;
  args.matrix_offset = -150.0f;
  args.profile_format = "TEXT";
  args.rr_file = matrix;
  args.gap_penalties[0] = -900.0f;
  args.gap_penalties[1] = -50.0f;
  args.lambda = 0.0032f;
  args.evalue_cutoff = 1e-30f;  // the pass over the database, no hit files
  args.aln_prefix = dir + "/hit";
  args.full_scan = true;
  args.write_score_file = true;
  args.weights_type = "HH1";
  args.score_type = "CCMAT";
  std::string scores[2];
  double wall[2] = {0, 0}, cpu[2] = {0, 0};
  const int threads[2] = {1, 8};
  for (int r = 0; r < 2; ++r) {
    setenv("OMP_NUM_THREADS", std::to_string(threads[r]).c_str(), 1);
    const std::string score_path = dir + "/scores" + std::to_string(r) + ".txt";
    args.score_file = score_path;
    const double c0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (kvl::profile_profile_scan(*query, *db, *libs, args) != 0) return 1;
    wall[r] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu[r] = cpu_seconds() - c0;
    gchar *text = nullptr;
    g_file_get_contents(score_path.c_str(), &text, nullptr, nullptr);
    // A score file that cannot be read becomes an empty string, which the final comparison reports
    // as DIFFER even if both are empty.
    scores[r] = text ? text : "";
    g_free(text);
  }
  std::printf("%d profiles of 60-400 positions (promod3-data sequence), query of 250, CCMAT\n", nprofiles);
  std::printf("%-12s %10s %10s\n", "threads", "wall s", "CPU s");
  for (int r = 0; r < 2; ++r) std::printf("%-12d %10.3f %10.3f\n", threads[r], wall[r], cpu[r]);
  // The speed-up divides the wall times: 8.0 s on one thread and 1.6 s on eight print 5.00.
  std::printf("speed-up of 8 threads over 1 (wall): %.2f; score files %s (checksum %016zx)\n", wall[0] / wall[1],
              !scores[0].empty() && scores[0] == scores[1] ? "identical" : "DIFFER",
              std::hash<std::string>{}(scores[0]));
  kvl::free_profile(query);
  kvl::free_pssmdbobj(db);
  // The folder goes before the string that holds its path is freed.
  std::filesystem::remove_all(tmpdir);
  g_free(tmpdir);
  return 0;
}
