// Global database search with the band and an overhang on SIMD lanes,
// beside the full aligner (the plain path) and ssearch36 -T 1 (fasta3), in
// one run. Database: the first chains of Debian's mmseqs2-examples
// DB.fasta.gz; queries: the first chains of its QUERY.fasta.gz of 150 to
// 500 residues. Search: BLOSUM62 x 100, gap of L residues 10 + L,
// local_alignment off, off_diagonal 100, overhang 30, no shuffles, no
// neighbour statistics: one score pass per query. Prints CPU seconds (the
// process's; ssearch36's from its child clock), the ratio per pass to
// ssearch36 (goal at most 2) and the chains whose score differs from the
// plain path (goal none).
//
// usage: seqdb_global_bench [chains] [queries] [overhang]   (defaults 16000, 5, 30)
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "alignments/alignment_read.h"
#include "bench_library.h"
#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/sequence_db.h"
#include "profiles/sequence_db_read.h"
#include "profiles/sequence_search.h"
#include "seqdb_examples.h"

namespace {

using seqdb_examples::cpu_seconds;
using seqdb_examples::load_average;

struct run {
  std::vector<float> score;
  double cpu = 0.0;
};

int search(kvl::libraries &libs, kvl::io_data &io, kvl::sequence_db &db, kvl::sequence_search_args args,
           const std::string &query_file, bool plain, run &out) {
  args.plain_scores = plain;
  kvl::sequence_search_values values;
  std::vector<int> ranking;
  const int status = seqdb_examples::search_query(libs, io, db, args, query_file, values, ranking, out.cpu);
  out.score = values.score;
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  const int nchains = argc > 1 ? std::max(21, std::atoi(argv[1])) : 16000;
  const int nqueries = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const int overhang = argc > 3 ? std::max(0, std::atoi(argv[3])) : 30;
  seqdb_examples::examples ex;
  if (ex.dir.empty()) {
    std::printf("needs Debian mmseqs2-examples (%s) and fasta3 (ssearch36)\n", seqdb_examples::kExamples);
    return 1;
  }
  auto libs = start_bench_library();
  if (!libs) return 1;
  const std::string &dir = ex.dir;
  const auto &all = ex.chains;
  const std::string fasta = dir + "/db.fasta";
  std::string text;
  int64_t residues = 0;
  int n = 0;
  for (const auto &[name, seq] : all) {
    if (n == nchains) break;
    text += ">d" + std::to_string(++n) + "\n" + seq + "\n";
    residues += static_cast<int64_t>(seq.size());
  }
  seqdb_examples::write_file(fasta, text);
  std::vector<std::string> queries;
  std::vector<size_t> qlen;
  for (const auto &[name, seq] : ex.queries) {
    if (static_cast<int>(queries.size()) == nqueries) break;
    if (seq.size() < 150 || seq.size() > 500) continue;
    const std::string file = dir + "/q" + std::to_string(queries.size() + 1) + ".fasta";
    const std::string q = ">query\n" + seq + "\n";
    seqdb_examples::write_file(file, q);
    queries.push_back(file);
    qlen.push_back(seq.size());
  }
  std::printf("%d chains, %lld residues (mmseqs2-examples DB.fasta.gz); %zu queries of 150-500 residues\n", n,
              static_cast<long long>(residues), queries.size());
  std::printf("global alignment, off_diagonal 100, overhang %d, BLOSUM62, gap of L residues 10 + L, one thread\n",
              overhang);
  std::printf("machine: %u cores, load average %s\n\n", std::thread::hardware_concurrency(), load_average().c_str());

  auto io = kvl::new_io_data();
  kvl::sequence_db *db = kvl::new_sequence_db().release();
  if (kvl::read_sequence_db("ALL", fasta, "FASTA", *db, false, 0, 1000000, *libs) != 0) return 1;
  kvl::sequence_search_args args;
  args.rr_file = KVL_SOURCE_DIR "/kvllib/as1.sim.mat";
  args.gap_opening = -1000.0f;
  args.gap_extension = -100.0f;
  args.local = false;
  args.off_diagonal = 100;
  args.overhang = overhang;
  args.randomizations = 0;
  args.neighbour_statistics = false;
  args.list_length = 20;
  setenv("OMP_NUM_THREADS", "1", 1);

  double cpu_lanes = 0, cpu_plain = 0, cpu_ss = 0;
  int64_t compared = 0, differ = 0;
  std::printf("%-6s %5s %11s %11s %11s %11s %11s %9s\n", "query", "len", "lanes", "plain", "ssearch36", "lanes/ss36",
              "plain/ss36", "differ");
  for (size_t q = 0; q < queries.size(); ++q) {
    run lanes, plain;
    if (search(*libs, *io, *db, args, queries[q], false, lanes) != 0) return 1;
    if (search(*libs, *io, *db, args, queries[q], true, plain) != 0) return 1;
    const double ss =
        seqdb_examples::ssearch(queries[q], fasta, n, "-s BL62 -f -10 -g -1", dir + "/ssearch.out").second;
    if (ss < 0.0) return 1;
    int64_t d = 0;
    for (size_t i = 0; i < lanes.score.size(); ++i) d += !(lanes.score[i] == plain.score[i]);
    compared += static_cast<int64_t>(lanes.score.size());
    differ += d;
    cpu_lanes += lanes.cpu;
    cpu_plain += plain.cpu;
    cpu_ss += ss;
    std::printf("%-6zu %5zu %11.3f %11.3f %11.3f %11.2f %11.2f %9lld\n", q + 1, qlen[q], lanes.cpu, plain.cpu, ss,
                lanes.cpu / ss, plain.cpu / ss, static_cast<long long>(d));
  }
  std::printf("\ntotals (CPU seconds): lanes %.3f, plain path %.3f, ssearch36 -T 1 %.3f\n", cpu_lanes, cpu_plain,
              cpu_ss);
  std::printf("  global, band, overhang per pass / ssearch36   %6.2f   (goal at most 2)\n", cpu_lanes / cpu_ss);
  std::printf("  plain path / lanes                            %6.2f\n", cpu_plain / cpu_lanes);
  std::printf("scores differing from the plain path: %lld of %lld\n", static_cast<long long>(differ),
              static_cast<long long>(compared));
  std::printf("machine load average at the end: %s\n", load_average().c_str());
  return differ == 0 ? 0 : 2;
}
