// Database search: one target (350 residues) against a generated database
// of random chains (50 to 500 residues), local alignment with BLOSUM62 and
// affine gaps, no shuffles; the same search by ssearch36 (Smith-Waterman of
// the fasta3 package) on the same FASTA files, when it is installed, with
// the ratio of the two times. Both run on one thread.
//
// usage: seqdb_search_bench [chains] [window size]   (defaults 10000 and 1000)
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "alignments/alignment_read.h"
#include "bench_library.h"
#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/sequence_db.h"
#include "profiles/sequence_db_read.h"
#include "profiles/sequence_db_write.h"
#include "profiles/sequence_search.h"

namespace {

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string random_chain(std::mt19937 &random, int n) {
  static const char *codes = "ACDEFGHIKLMNPQRSTVWY";
  std::uniform_int_distribution<int> residue(0, 19);
  std::string s;
  for (int j = 0; j < n; ++j) s.push_back(codes[residue(random)]);
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  const int nchains = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  const int window_size = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
  auto libs = start_bench_library();
  if (!libs) return 1;

  gchar *tmpdir = g_dir_make_tmp("kvlbench-XXXXXX", nullptr);
  const std::string dir(tmpdir);
  const std::string fasta = dir + "/chains.fasta", binary = dir + "/chains.hdf5", query = dir + "/query.fasta";
  std::mt19937 random(53);
  std::uniform_int_distribution<int> length(50, 500);
  std::string text;
  int64_t residues = 0;
  for (int k = 1; k <= nchains; ++k) {
    const int n = length(random);
    residues += n;
    text += ">chain" + std::to_string(k) + "\n" + random_chain(random, n) + "\n";
  }
  const std::string target = random_chain(random, 350);
  const std::string query_text = ">target\n" + target + "\n";
  if (!g_file_set_contents(fasta.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr) ||
      !g_file_set_contents(query.c_str(), query_text.data(), static_cast<gssize>(query_text.size()), nullptr))
    return 1;
  std::printf("%d chains, %lld residues; target of %zu residues; local alignment, BLOSUM62, gaps -10/-1\n",
              nchains, static_cast<long long>(residues), target.size());

  auto io = kvl::new_io_data();
  auto aln = kvl::new_alignment();
  kvl::FileHandle *fh = kvl::file_open(query, "r");
  int eof = 0, flag = 0;
  const std::string codes[1] = {"target"};
  if (!fh || kvl::read_alignment_file(fh, codes, {}, *aln, *io, false, "FASTA", eof, *libs, false) != 0) return 1;
  kvl::file_close(fh, flag);

  kvl::sequence_search_args args;
  args.rr_file = KVL_SOURCE_DIR "/kvllib/as1.sim.mat";
  args.gap_opening = -1000.0f;  // a gap of L adds -(1000 + 100 L): ssearch36 -f -10 -g -1, times 100
  args.gap_extension = -100.0f;
  args.local = true;
  args.list_length = 20;
  args.window_size = window_size;

  kvl::sequence_db *db = kvl::new_sequence_db().release();
  double times[2] = {0.0, 0.0};
  const char *kinds[2] = {"text (FASTA) database", "binary database"};
  if (kvl::convert_sequence_db("ALL", fasta, "FASTA", binary, *db, false, 0, 1000000, *libs) != 0) return 1;
  for (int b = 0; b < 2; ++b) {
    if (kvl::read_sequence_db("ALL", b ? binary : fasta, b ? "BINARY" : "FASTA", *db, false, 0, 1000000, *libs) !=
        0)
      return 1;
    kvl::sequence_db_window *w = kvl::get_sequence_db_window(db);
    std::vector<int> ranking;
    const auto start = std::chrono::steady_clock::now();
    const int status = kvl::sequence_search(*db, *aln, *io, *libs, args, *w, &ranking);
    times[b] = since(start);
    kvl::release_sequence_db_window(w, db);
    if (status != 0) return 1;
    std::printf("%-40s %8.2f s %10.0f chains/s\n", (std::string("search, ") + kinds[b]).c_str(), times[b],
                nchains / times[b]);
  }
  kvl::free_sequence_db(db);

  if (std::system("command -v ssearch36 > /dev/null 2>&1") == 0) {
    const std::string command = "ssearch36 -q -p -T 1 -s BL62 -f -10 -g -1 -b 20 -d 0 " + query + " " + fasta +
                                " > " + dir + "/ssearch.out 2>&1";
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const double t = since(start);
    std::printf("%-40s %8.2f s %10.0f chains/s  (exit %d)\n", "ssearch36, same FASTA files", t, nchains / t, rc);
    std::printf("ratio search (text) / ssearch36: %.2f\n", times[0] / t);
  } else {
    std::printf("ssearch36 not installed (Debian package fasta3): no reference time\n");
  }
  std::filesystem::remove_all(tmpdir);
  g_free(tmpdir);
  return 0;
}
