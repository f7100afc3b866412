// Database search against ssearch36 (Smith-Waterman of the fasta3 package)
// and blastp (ncbi-blast+) in one run, with ratios. The database: chains
// cut at lengths of 50 to 500 residues from the real protein sequence of
// promod3-data's structure database; the queries: 10 pieces of database
// chains (150 to 400 residues), so each has a true hit. Local alignment,
// BLOSUM62 (times 100 in the library), a gap of L residues costs 10 + L
// (ssearch36 -f -10 -g -1; blastp -gapopen 10 -gapextend 1 scores the
// same way), no shuffles. CPU seconds are summed over the 10 queries:
// the library's own (score-only pass plus the alignment of the listed
// chains) on one thread and on 8, ssearch36 and blastp on one thread.
// Every score of the score-only pass is checked against the full aligner
// (the plain path) and against ssearch36's listed s-w scores, and the top
// lists of both paths against each other; then the same with 10 shuffles
// per chain on the first 1,000 chains, where the ranking is by score.
//
// usage: seqdb_search_bench [chains] [queries]   (defaults 5000 and 10)
#include <glib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alignments/alignment_read.h"
#include "bench_library.h"
#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/sequence_db.h"
#include "profiles/sequence_db_read.h"
#include "profiles/sequence_db_write.h"
#include "profiles/sequence_search.h"
#include "runtime/random.h"

namespace {

// Data file of Debian's promod3-data package. It is read only as raw bytes to find residues, and
// main stops early if it does not exist.
constexpr const char *kStructureDb = "/usr/share/promod3/loop_data/structure_db.dat";

// User plus system CPU time, seconds and microseconds added: 2 s + 1 s and 300000 us + 200000 us
// give 3.5. RUSAGE_SELF sums all threads of the process, so a search on 8 threads is not shorter
// by this clock; RUSAGE_CHILDREN covers only children that have ended and been waited for.
double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Uses the steady clock, so a change of the system time during a search cannot distort the result.
double wall_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The longest run of standard one-letter codes in the file: the database's
// chain sequences back to back.
std::string sequence_block(const std::string &path) {
  // Binary mode and a whole-file read keep each byte as it is, so that positions in data match
  // those in the file.
  std::ifstream in(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string letters = "ACDEFGHIKLMNPQRSTVWY";
  size_t best = 0, best_len = 0, run = 0;
  // The loop goes one step past the end so that a run touching the last byte is also closed and
  // compared.
  for (size_t i = 0; i <= data.size(); ++i) {
    if (i < data.size() && letters.find(data[i]) != std::string::npos) {
      ++run;
      continue;
    }
    // For the bytes "..ACD." the run closes at i = 5 with length 3, so best = 5 - 3 = 2. Of
    // equally long runs the first is kept; with no letters at all the result is empty, and main
    // then stops for want of chains.
    if (run > best_len) {
      best_len = run;
      best = i - run;
    }
    run = 0;
  }
  return data.substr(best, best_len);
}

// Result of one search. main reads score[i] as the score of the chain written as c(i + 1), so the
// scores must stay in the order of the FASTA file.
struct search_run {
  std::vector<float> score;
  std::vector<int> ranking;
  double cpu = 0.0, wall = 0.0;
};

// What every search shares. The pointers own nothing, so the objects behind them must outlive this
// struct; args is altered between searches, and a setting stays until it is overwritten.
struct bench_state {
  kvl::libraries *libs;
  kvl::io_data *io;
  kvl::sequence_db *db;
  kvl::sequence_search_args args;
};

// Reads the query into a fresh alignment, then times the library call alone: reading the query and
// taking or releasing the database window lie outside both clocks. Returns nonzero on failure, and
// the caller must then not use out.
int search(bench_state &b, const std::string &query_file, bool plain, int threads, search_run &out) {
  auto aln = kvl::new_alignment();
  kvl::FileHandle *fh = kvl::file_open(query_file, "r");
  int eof = 0, flag = 0;
  const std::string codes[1] = {"query"};
  if (!fh || kvl::read_alignment_file(fh, codes, {}, *aln, *b.io, false, "FASTA", eof, *b.libs, false) != 0) return 1;
  kvl::file_close(fh, flag);
  setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
  // Set on every call because args outlives it; otherwise a plain search would leave the next one
  // on the plain path as well.
  b.args.plain_scores = plain;
  kvl::sequence_search_values values;
  kvl::sequence_db_window *w = kvl::get_sequence_db_window(b.db);
  const double c0 = cpu_seconds(RUSAGE_SELF);
  const auto t0 = std::chrono::steady_clock::now();
  const int status = kvl::sequence_search(*b.db, *aln, *b.io, *b.libs, b.args, *w, &out.ranking, &values);
  out.wall = wall_since(t0);
  out.cpu = cpu_seconds(RUSAGE_SELF) - c0;
  kvl::release_sequence_db_window(w, b.db);
  out.score = values.score;
  return status;
}

// Runs a command; returns its CPU seconds (children), or -1.
double run_child(const std::string &command) {
  // The children's counter keeps growing over the life of the process, so only the difference
  // belongs to this command. std::system waits for the shell to end, which is what brings its time
  // into the counter.
  const double c0 = cpu_seconds(RUSAGE_CHILDREN);
  if (std::system(command.c_str()) != 0) return -1.0;
  return cpu_seconds(RUSAGE_CHILDREN) - c0;
}

// ssearch36's listed s-w scores by chain code.
std::map<std::string, int> ssearch_scores(const std::string &path) {
  // Reads the table between the "The best scores are:" heading and the first empty line after it;
  // anything before or after is ignored. A file without the heading gives an empty map.
  std::ifstream in(path);
  std::map<std::string, int> scores;
  std::string line;
  bool in_list = false;
  while (std::getline(in, line)) {
    if (line.find("The best scores are:") != std::string::npos) {
      in_list = true;
      continue;
    }
    if (!in_list) continue;
    if (line.empty()) break;
    std::istringstream row(line);
    std::string code, len1, len2;
    row >> code;
    // The score is the first integer after the first closing parenthesis: a row "c12 (250) 310
    // 75.2 1e-10" gives scores["c12"] = 310. Rows with no parenthesis, or no number after it, are
    // skipped.
    const size_t close = line.find(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    int sw = 0;
    if (rest >> sw) scores[code] = sw;
  }
  return scores;
}

}  // namespace

int main(int argc, char **argv) {
  // atoi gives 0 for text that is not a number, which the lower bound turns into 21, one more than
  // the 20 chains listed per search.
  const int nchains = argc > 1 ? std::max(21, std::atoi(argv[1])) : 5000;
  const int nqueries = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  if (!std::filesystem::exists(kStructureDb)) {
    std::printf("%s missing (Debian package promod3-data)\n", kStructureDb);
    return 1;
  }
  auto libs = start_bench_library();
  if (!libs) return 1;
  const std::string block = sequence_block(kStructureDb);

  gchar *tmpdir = g_dir_make_tmp("kvlbench-XXXXXX", nullptr);
  const std::string dir(tmpdir);
  const std::string fasta = dir + "/chains.fasta";
  // The fixed seed makes runs with the same arguments draw the same chains and queries. Chain
  // lengths and query picks share this one generator, so an added draw changes everything drawn
  // after it.
  std::mt19937 random(53);
  std::uniform_int_distribution<int> length(50, 500);
  std::vector<std::string> chains;
  std::string text;
  size_t at = 0;
  int64_t residues = 0;
  // A chain is at most 500 residues, so requiring more than 500 beyond at means substr never
  // returns a shortened chain. Codes count from 1: chains[0] is c1.
  for (int k = 1; k <= nchains && at + 500 < block.size(); ++k) {
    chains.push_back(block.substr(at, static_cast<size_t>(length(random))));
    at += chains.back().size();
    residues += static_cast<int64_t>(chains.back().size());
    text += ">c" + std::to_string(k) + "\n" + chains.back() + "\n";
  }
  // The block ran out before the requested number of chains was cut; the query picks and the
  // ssearch36 check below index up to nchains.
  if (static_cast<int>(chains.size()) < nchains) return 1;
  g_file_set_contents(fasta.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
  std::vector<std::string> queries;
  std::uniform_int_distribution<int> pick(0, nchains - 1), qlen(150, 400);
  while (static_cast<int>(queries.size()) < nqueries) {
    const std::string &c = chains[static_cast<size_t>(pick(random))];
    const int n = qlen(random);
    // Chain and length are both drawn again when the chain is too short: a draw of 300 from a
    // chain of 200 residues is dropped. The piece starts at the chain's first residue, so the
    // chain holds it without gaps or changes.
    if (static_cast<int>(c.size()) < n) continue;
    const std::string file = dir + "/q" + std::to_string(queries.size() + 1) + ".fasta";
    const std::string q = ">query\n" + c.substr(0, static_cast<size_t>(n)) + "\n";
    g_file_set_contents(file.c_str(), q.data(), static_cast<gssize>(q.size()), nullptr);
    queries.push_back(file);
  }
  std::printf("%d chains, %lld residues (promod3-data structure database); %d queries of 150-400 residues\n", nchains,
              static_cast<long long>(residues), nqueries);
  std::printf("local alignment, BLOSUM62, gap of L residues costs 10 + L\n");
  {
    std::ifstream load("/proc/loadavg");
    std::string avg;
    std::getline(load, avg);
    std::printf("machine: %u cores, load average %s\n\n", std::thread::hardware_concurrency(), avg.c_str());
  }

  auto io = kvl::new_io_data();
  // Ownership leaves the smart pointer here, and free_sequence_db at the end of main gives the
  // database back.
  kvl::sequence_db *db = kvl::new_sequence_db().release();
  if (kvl::read_sequence_db("ALL", fasta, "FASTA", *db, false, 0, 1000000, *libs) != 0) return 1;
  bench_state b{libs.get(), io.get(), db, {}};
  b.args.rr_file = KVL_SOURCE_DIR "/kvllib/as1.sim.mat";
  // Gap costs are in the matrix's units of 100: a gap of 3 residues costs 1000 + 3 x 100 = 1300,
  // which is ssearch36's 10 + 3 = 13.
  b.args.gap_opening = -1000.0f;
  b.args.gap_extension = -100.0f;
  b.args.local = true;
  b.args.list_length = 20;

  const bool have_ssearch = std::system("command -v ssearch36 > /dev/null 2>&1") == 0;
  // makeblastdb runs only if blastp is found, and its failure also turns the blastp column off. It
  // runs once, outside run_child, so the time to build its index is not in blastp's total.
  const bool have_blast =
      std::system("command -v blastp > /dev/null 2>&1") == 0 &&
      std::system(("makeblastdb -in " + fasta + " -dbtype prot -out " + dir + "/blastdb > /dev/null 2>&1").c_str()) ==
          0;
  double cpu1 = 0, wall1 = 0, cpu8 = 0, wall8 = 0, cpu_plain = 0, cpu_ss = 0, cpu_blast = 0;
  int64_t compared = 0, differ_plain = 0, ss_compared = 0, ss_differ = 0, lists_differ = 0;
  std::printf("%-6s %10s %10s %10s %10s %10s %14s %12s\n", "query", "lib 1 thr", "lib 8 thr", "plain", "ssearch36",
              "blastp", "scores=plain", "=ssearch36");
  for (int q = 0; q < nqueries; ++q) {
    search_run one, eight, plain;
    if (search(b, queries[static_cast<size_t>(q)], false, 1, one) != 0) return 1;
    if (search(b, queries[static_cast<size_t>(q)], false, 8, eight) != 0) return 1;
    if (search(b, queries[static_cast<size_t>(q)], true, 1, plain) != 0) return 1;
    int64_t same = 0;
    for (size_t i = 0; i < one.score.size(); ++i) {
      // A chain counts as the same only if the runs on 1 and on 8 threads both equal the plain
      // path exactly. The next line negates the whole test, so each chain falls in just one of the
      // two counts, and a NaN counts as a difference.
      same += one.score[i] == plain.score[i] && eight.score[i] == plain.score[i];
      differ_plain += !(one.score[i] == plain.score[i] && eight.score[i] == plain.score[i]);
    }
    compared += static_cast<int64_t>(one.score.size());
    // Adds at most 1 per query, and the order within the list matters as well as its members.
    lists_differ += one.ranking != plain.ranking || eight.ranking != plain.ranking;
    // These stay at -1 in the printed row when the program is not installed.
    double ss = -1.0, bl = -1.0;
    int ss_same = 0, ss_listed = 0;
    if (have_ssearch) {
      const std::string out = dir + "/ssearch.out";
      // The large -b and -E values ask for as many listed scores as possible, and -d 0 leaves out
      // the alignments, so the time is mainly spent on scoring.
      ss = run_child("ssearch36 -q -p -T 1 -s BL62 -f -10 -g -1 -b " + std::to_string(nchains) + " -E 1e9 -d 0 " +
                     queries[static_cast<size_t>(q)] + " " + fasta + " > " + out + " 2>&1");
      for (const auto &[code, sw] : ssearch_scores(out)) {
        const int i = std::atoi(code.c_str() + 1);
        if (i < 1 || i > nchains) continue;
        ++ss_listed;
        // Code c12 becomes i = 12 and is compared with score[11]. A listed 310 must equal 31000
        // exactly; floats hold whole numbers up to 2^24, so the product is exact for scores up to
        // 167772.
        ss_same += static_cast<float>(sw) * 100.0f == one.score[static_cast<size_t>(i - 1)];
      }
      ss_compared += ss_listed;
      ss_differ += ss_listed - ss_same;
      cpu_ss += ss;
    }
    if (have_blast) {
      bl = run_child("blastp -query " + queries[static_cast<size_t>(q)] + " -db " + dir +
                     "/blastdb -num_threads 1 -matrix BLOSUM62 -gapopen 10 -gapextend 1 -outfmt 6 "
                     "-max_target_seqs 20 > " +
                     dir + "/blast.out 2>&1");
      cpu_blast += bl;
    }
    cpu1 += one.cpu;
    wall1 += one.wall;
    cpu8 += eight.cpu;
    wall8 += eight.wall;
    cpu_plain += plain.cpu;
    // The 8-thread column is wall time while the others are CPU time, since CPU time summed over
    // threads would hide the gain from running in parallel.
    std::printf("%-6d %10.3f %10.3f %10.3f %10.3f %10.3f %8lld/%-5zu %6d/%-5d\n", q + 1, one.cpu, eight.wall, plain.cpu,
                ss, bl, static_cast<long long>(same), one.score.size(), ss_same, ss_listed);
  }
  std::printf("\ntotals over %d queries (CPU seconds; 8 threads: wall seconds)\n", nqueries);
  std::printf("  library, 1 thread           %9.3f   (wall %.3f)\n", cpu1, wall1);
  std::printf("  library, 8 threads (wall)   %9.3f   (CPU %.3f)\n", wall8, cpu8);
  std::printf("  library, plain path         %9.3f\n", cpu_plain);
  if (have_ssearch) std::printf("  ssearch36, 1 thread         %9.3f\n", cpu_ss);
  if (have_blast) std::printf("  blastp, 1 thread            %9.3f\n", cpu_blast);
  std::printf("ratios\n");
  std::printf("  plain path / library 1 thread          %7.2f\n", cpu_plain / cpu1);
  if (have_ssearch) {
    std::printf("  library 1 thread / ssearch36 (CPU)     %7.2f   (goal at most 1.5)\n", cpu1 / cpu_ss);
    // Sets ssearch36's CPU time on one thread against the library's elapsed time on 8, so above 1
    // the library finishes sooner. The next ratio compares wall with wall and shows the gain from
    // threads alone.
    std::printf("  ssearch36 / library 8 threads (wall)   %7.2f   (goal at least 4)\n", cpu_ss / wall8);
    std::printf("  library 1 thread / 8 threads (wall)    %7.2f\n", wall1 / wall8);
  }
  if (have_blast) std::printf("  library 1 thread / blastp (CPU)        %7.2f\n", cpu1 / cpu_blast);
  std::printf(
      "scores differing from the plain path: %lld of %lld; from ssearch36: %lld of %lld listed; "
      "top lists differing: %lld of %d\n",
      static_cast<long long>(differ_plain), static_cast<long long>(compared), static_cast<long long>(ss_differ),
      static_cast<long long>(ss_compared), static_cast<long long>(lists_differ), nqueries);

  // Ranked by shuffles (score z-scores): the first 1,000 chains.
  {
    const int n = std::min(nchains, 1000);
    std::string part;
    for (int k = 1; k <= n; ++k) part += ">c" + std::to_string(k) + "\n" + chains[static_cast<size_t>(k - 1)] + "\n";
    const std::string part_file = dir + "/part.fasta";
    g_file_set_contents(part_file.c_str(), part.data(), static_cast<gssize>(part.size()), nullptr);
    if (kvl::read_sequence_db("ALL", part_file, "FASTA", *db, false, 0, 1000000, *libs) != 0) return 1;
    // Stays set in the shared args, so any search added after this point would shuffle too.
    b.args.randomizations = 10;
    search_run runs[3];
    // Order matters: the report below takes runs[0] as 1 thread, runs[1] as 8 threads and runs[2]
    // as the plain path that both are compared with.
    const std::pair<bool, int> kinds[3] = {{false, 1}, {false, 8}, {true, 1}};
    for (int r = 0; r < 3; ++r) {
      // Each run must start from the same random state; without the reset, a run would go on from
      // where the one before left the generator, and the shuffles could differ for that reason
      // alone.
      kvl::random_seed_set(libs->rand, -7);
      if (search(b, queries[0], kinds[r].first, kinds[r].second, runs[r]) != 0) return 1;
    }
    std::printf(
        "\n%d chains, 10 shuffles each: library 1 thread %.3f s CPU, 8 threads %.3f s wall, plain path "
        "%.3f s CPU (ratio %.2f); scores and top lists %s\n",
        n, runs[0].cpu, runs[1].wall, runs[2].cpu, runs[2].cpu / runs[0].cpu,
        runs[0].score == runs[2].score && runs[1].score == runs[2].score && runs[0].ranking == runs[2].ranking &&
                runs[1].ranking == runs[2].ranking
            ? "identical"
            : "DIFFER");
  }
  kvl::free_sequence_db(db);
  // The path is needed here, so the string is freed only afterwards.
  std::filesystem::remove_all(tmpdir);
  g_free(tmpdir);
  // A completed run returns 0 whatever the counts of differences are; they appear only in the
  // printed report.
  return 0;
}
