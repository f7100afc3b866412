// The search with neighbour statistics (what SequenceDB.search ranks by
// with 5 randomizations or fewer) with its identities counted along the
// path on SIMD lanes, beside the full aligner (the plain path) and
// ssearch36 -T 1 (fasta3), in one run.
//
// Data as bench/seqdb_ranking_bench.py: the first chains of Debian's
// mmseqs2-examples DB.fasta.gz; queries: the first five of its
// QUERY.fasta.gz of 150 to 500 residues with at least 5 ssearch36 hits
// (its defaults) of E <= 1e-5 and no hit shared with an earlier query,
// each query's hits placed together in one block, the blocks spread
// through the database.
//
// Search: SequenceDB.search's defaults (BLOSUM62 x 100, gap of L residues
// 10 + L, local, seed -8123, screened shuffles) with neighbour statistics,
// n_randomizations 0 and 5, one thread; and a global search (band 100,
// overhang 30, no shuffles). Prints, per query, the CPU seconds (the
// process's; ssearch36's from its child clock), the CPU per score pass
// (CPU / (1 + the shuffles per chain)) beside ssearch36's, the full path
// beside the lanes, and the chains whose identities (or any other value)
// differ from the full path's (goal none).
//
// usage: seqdb_neighbour_bench [chains] [queries]   (defaults 16000, 5)
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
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
#include "runtime/random.h"
#include "seqdb_examples.h"

namespace {

using seqdb_examples::cpu_seconds;

struct run {
  kvl::sequence_search_values values;
  std::vector<int> ranking;
  double cpu = 0.0;
  double passes = 1.0;  // score passes per chain
};

int search(kvl::libraries &libs, kvl::io_data &io, kvl::sequence_db &db, kvl::sequence_search_args args,
           const std::string &query_file, bool plain, run &out) {
  args.plain_scores = plain;
  kvl::random_seed_set(libs.rand, -8123);
  const int status = seqdb_examples::search_query(libs, io, db, args, query_file, out.values, out.ranking, out.cpu);
  long long shuffles = 0;
  for (const int s : out.values.shuffles) shuffles += s;
  out.passes = 1.0 + static_cast<double>(shuffles) / static_cast<double>(std::max<size_t>(out.values.score.size(), 1));
  return status;
}

// Chains whose identities differ, and chains where any value or the list
// differs.
std::pair<long long, long long> differences(const run &a, const run &b) {
  long long nid = 0, any = 0;
  const auto &x = a.values, &y = b.values;
  for (size_t i = 0; i < x.score.size(); ++i) {
    nid += x.nid[i] != y.nid[i];
    any += x.nid[i] != y.nid[i] || x.pid[i] != y.pid[i] || x.other_pid[i] != y.other_pid[i] ||
           x.score[i] != y.score[i] || x.signi[i] != y.signi[i] || x.signi2[i] != y.signi2[i] ||
           x.signi3[i] != y.signi3[i] || x.shuffles[i] != y.shuffles[i];
  }
  if (a.ranking != b.ranking) ++any;
  return {nid, any};
}

}  // namespace

int main(int argc, char **argv) {
  const int nchains = argc > 1 ? std::max(21, std::atoi(argv[1])) : 16000;
  const int nqueries = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  seqdb_examples::examples ex;
  if (ex.dir.empty()) {
    std::printf("needs Debian mmseqs2-examples (%s) and fasta3 (ssearch36)\n", seqdb_examples::kExamples);
    return 1;
  }
  auto libs = start_bench_library();
  if (!libs) return 1;
  const std::string &dir = ex.dir;
  seqdb_examples::records chains;
  for (const auto &[name, seq] : ex.chains) {
    if (static_cast<int>(chains.size()) == nchains) break;
    char code[16];
    std::snprintf(code, sizeof code, "d%05zu", chains.size() + 1);
    std::string upper(seq);
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    chains.emplace_back(code, upper);
  }
  auto write_db = [](const std::string &path, const seqdb_examples::records &r) {
    std::string text;
    for (const auto &[code, seq] : r) text += ">" + code + "\n" + seq + "\n";
    seqdb_examples::write_file(path, text);
  };
  const std::string plain_db = dir + "/plain.fasta", fasta = dir + "/db.fasta", out = dir + "/ssearch.out";
  write_db(plain_db, chains);

  // Queries and their families, as the ranking benchmark picks them.
  std::vector<std::string> queries;
  std::vector<size_t> qlen;
  std::vector<int> qnumber;
  std::vector<std::set<std::string>> families;
  for (size_t k = 0; k < ex.queries.size() && static_cast<int>(queries.size()) < nqueries; ++k) {
    const std::string &seq = ex.queries[k].second;
    if (seq.size() < 150 || seq.size() > 500) continue;
    const std::string file = dir + "/q" + std::to_string(queries.size() + 1) + ".fasta";
    seqdb_examples::write_file(file, ">query\n" + seq + "\n");
    const auto [evalues, cpu] = seqdb_examples::ssearch(file, plain_db, nchains, "", out);
    if (cpu < 0.0) return 1;
    std::set<std::string> family;
    for (const auto &[code, e] : evalues)
      if (e <= 1e-5) family.insert(code);
    bool shared = false;
    for (const auto &f : families)
      for (const auto &c : family) shared = shared || f.count(c) > 0;
    if (family.size() < 5 || shared) continue;
    queries.push_back(file);
    qlen.push_back(seq.size());
    qnumber.push_back(static_cast<int>(k) + 1);
    families.push_back(family);
  }
  std::set<std::string> placed;
  for (const auto &f : families) placed.insert(f.begin(), f.end());
  seqdb_examples::records rest, ordered;
  std::map<std::string, std::string> by_code;
  for (const auto &c : chains) {
    by_code[c.first] = c.second;
    if (!placed.count(c.first)) rest.push_back(c);
  }
  const size_t step = rest.size() / (families.size() + 1);
  for (size_t k = 0; k < families.size(); ++k) {
    ordered.insert(ordered.end(), rest.begin() + static_cast<std::ptrdiff_t>(k * step),
                   rest.begin() + static_cast<std::ptrdiff_t>((k + 1) * step));
    for (const auto &c : families[k]) ordered.emplace_back(c, by_code[c]);
  }
  ordered.insert(ordered.end(), rest.begin() + static_cast<std::ptrdiff_t>(families.size() * step), rest.end());
  write_db(fasta, ordered);
  long long residues = 0;
  for (const auto &c : ordered) residues += static_cast<long long>(c.second.size());

  std::printf("%zu chains, %lld residues (mmseqs2-examples DB.fasta.gz, families placed together); queries %s\n",
              ordered.size(), residues,
              [&] {
                std::string s;
                for (const int q : qnumber) s += (s.empty() ? "" : ", ") + std::to_string(q);
                return s;
              }()
                  .c_str());
  std::printf(
      "neighbour statistics, SequenceDB.search's defaults otherwise (local, BLOSUM62, gap 10 + L), one "
      "thread\nmachine: %u cores, load average %s\n\n",
      std::thread::hardware_concurrency(), seqdb_examples::load_average().c_str());

  auto io = kvl::new_io_data();
  kvl::sequence_db *db = kvl::new_sequence_db().release();
  if (kvl::read_sequence_db("ALL", fasta, "FASTA", *db, false, 0, 1000000, *libs) != 0) return 1;
  kvl::sequence_search_args local;
  local.rr_file = KVL_SOURCE_DIR "/kvllib/as1.sim.mat";
  local.gap_opening = -1000.0f;
  local.gap_extension = -100.0f;
  local.local = true;
  local.off_diagonal = 100;
  local.overhang = 0;
  local.neighbour_statistics = true;
  local.chain_streams = true;
  local.screen_randomizations = 5;
  local.list_length = 20;
  kvl::sequence_search_args global = local;
  global.local = false;
  global.overhang = 30;
  setenv("OMP_NUM_THREADS", "1", 1);

  struct totals {
    double ss = 0, lanes0 = 0, plain0 = 0, lanes5 = 0, passes5 = 0, ss5 = 0, glanes = 0, gplain = 0;
    long long nid = 0, any = 0, gnid = 0, gany = 0, compared = 0, failed5 = 0;
  } t;
  std::printf("%-6s %4s %8s | %8s %8s %7s %7s %8s | %8s %6s %8s | %8s %8s %8s | %6s %6s %6s %6s\n", "query", "len",
              "ss36", "pass 0", "full 0", "pass/ss", "full/ss", "full/pass", "pass 5", "passes", "/pass/ss", "glob",
              "glob full", "full/pass", "nid", "other", "g nid", "other");
  for (size_t q = 0; q < queries.size(); ++q) {
    const auto [ev, ss] = seqdb_examples::ssearch(queries[q], fasta, static_cast<int>(ordered.size()), "", out);
    if (ss < 0.0) return 1;
    run lanes0, plain0, lanes5, glanes, gplain;
    kvl::sequence_search_args five = local;
    five.randomizations = 5;
    if (search(*libs, *io, *db, local, queries[q], false, lanes0) != 0 ||
        search(*libs, *io, *db, local, queries[q], true, plain0) != 0 ||
        search(*libs, *io, *db, global, queries[q], false, glanes) != 0 ||
        search(*libs, *io, *db, global, queries[q], true, gplain) != 0)
      return 1;
    // Five shuffles fail where a shuffled chain's 5 scores do not spread
    // (the divide message), on either path.
    const bool shuffled = search(*libs, *io, *db, five, queries[q], false, lanes5) == 0;
    if (!shuffled) {
      lanes5.cpu = std::nan("");
      ++t.failed5;
    }
    const auto [nid, any] = differences(lanes0, plain0);
    const auto [gnid, gany] = differences(glanes, gplain);
    std::printf(
        "%-6d %4zu %8.3f | %8.3f %8.3f %7.2f %7.2f %8.2f | %8.3f %6.2f %8.2f | %8.3f %8.3f %8.2f | %6lld %6lld %6lld "
        "%6lld\n",
        qnumber[q], qlen[q], ss, lanes0.cpu, plain0.cpu, lanes0.cpu / ss, plain0.cpu / ss, plain0.cpu / lanes0.cpu,
        lanes5.cpu, lanes5.passes, lanes5.cpu / lanes5.passes / ss, glanes.cpu, gplain.cpu, gplain.cpu / glanes.cpu,
        nid, any, gnid, gany);
    std::fflush(stdout);
    t.ss += ss;
    t.lanes0 += lanes0.cpu;
    t.plain0 += plain0.cpu;
    if (shuffled) {
      t.lanes5 += lanes5.cpu;
      t.passes5 += lanes5.cpu / lanes5.passes;
      t.ss5 += ss;
    }
    t.glanes += glanes.cpu;
    t.gplain += gplain.cpu;
    t.nid += nid;
    t.any += any;
    t.gnid += gnid;
    t.gany += gany;
    t.compared += static_cast<long long>(lanes0.values.score.size());
  }
  std::printf(
      "\ncolumns: CPU seconds; 'pass 0'/'full 0': neighbour statistics without shuffles, identities counted "
      "on the lanes / every chain aligned in full; 'pass 5': 5 shuffles on the lanes; 'glob': global, band "
      "100, overhang 30; 'nid'/'g nid': chains whose identities differ from the full path's; 'other': chains "
      "with any value differing (score, %%ID, SIGNI, SIGNI2, SIGNI3, shuffles; +1 for a different list)\n");
  std::printf(
      "\ntotals (CPU seconds): ssearch36 -T 1 %.3f; local: lanes %.3f, full path %.3f, 5 shuffles %.3f; "
      "global: lanes %.3f, full path %.3f\n",
      t.ss, t.lanes0, t.plain0, t.lanes5, t.glanes, t.gplain);
  std::printf("  neighbour statistics, one pass / ssearch36            %6.2f\n", t.lanes0 / t.ss);
  std::printf("  the same on the full path / ssearch36                 %6.2f\n", t.plain0 / t.ss);
  std::printf("  full path / lanes                                     %6.2f\n", t.plain0 / t.lanes0);
  std::printf(
      "  5 shuffles, CPU per score pass / ssearch36            %6.2f   (%lld queries failed: shuffles "
      "without spread)\n",
      t.passes5 / t.ss5, t.failed5);
  std::printf("  global, band and overhang, lanes / ssearch36          %6.2f   (full path / lanes %.2f)\n",
              t.glanes / t.ss, t.gplain / t.glanes);
  std::printf(
      "chains whose identities differ from the full path's: local %lld, global %lld of %lld each; chains "
      "with any value differing: %lld, %lld\n",
      t.nid, t.gnid, t.compared, t.any, t.gany);
  std::printf("machine load average at the end: %s\n", seqdb_examples::load_average().c_str());
  return t.nid == 0 && t.gnid == 0 && t.any == 0 && t.gany == 0 ? 0 : 2;
}
