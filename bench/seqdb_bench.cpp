// Sequence databases: a generated FASTA file of many chains (random
// sequences of 50 to 500 residues) converted to a binary database, the
// binary database read back and every chain fetched through windows, and
// the same FASTA file read whole as a text database.
//
// usage: seqdb_bench [chains] [window size]   (defaults 100000 and 1000)
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "bench_library.h"
#include "objects/libraries.h"
#include "objects/registry.h"
#include "objects/sequence_db.h"
#include "parameter_libraries/restyp_library.h"
#include "profiles/sequence_db_read.h"
#include "profiles/sequence_db_write.h"
#include "runtime/file_handle.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "startup/startup.h"

namespace {

// Times three ways of getting the same random chains into a sequence database and prints a rate
// for each. main builds the FASTA text in memory and writes it to a scratch folder before the
// first clock starts, so generation is not timed. One database object then serves the conversion,
// the binary read and the text read in turn. Chain and residue totals are checked against what was
// generated, and a mismatch ends the run with status 1.
double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const char *step, int chains, double seconds) {
  std::printf("%-34s %8d chains %8.2f s %12.0f chains/s\n", step, chains, seconds, chains / seconds);
}

}  // namespace

int main(int argc, char **argv) {
  // atoi gives 0 for text that is not a number, which max raises to 1, so neither value can be
  // zero or negative.
  const int nchains = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  const int window_size = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
  auto libs = start_bench_library();
  if (!libs) return 1;

  gchar *tmpdir = g_dir_make_tmp("kvlbench-XXXXXX", nullptr);
  const std::string fasta = std::string(tmpdir) + "/chains.fasta", binary = std::string(tmpdir) + "/chains.hdf5";
  std::mt19937 random(47);
  std::uniform_int_distribution<int> length(50, 500), residue(0, 19);
  const char *codes = "ACDEFGHIKLMNPQRSTVWY";
  std::string text;
  int64_t residues = 0;
  for (int k = 1; k <= nchains; ++k) {
    text += ">chain" + std::to_string(k) + "\n";
    const int n = length(random);
    residues += n;
    for (int j = 0; j < n; ++j) {
      text.push_back(codes[residue(random)]);
      // Breaks after 60 residues and at the chain end; a chain of 120 meets both conditions at j =
      // 119 but gets one newline, so no blank line appears.
      if (j % 60 == 59 || j == n - 1) text.push_back('\n');
    }
  }
  if (!g_file_set_contents(fasta.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr)) return 1;
  std::printf("%d chains, %lld residues, FASTA file of %zu bytes; window of %d chains\n", nchains,
              static_cast<long long>(residues), text.size(), window_size);

  // release() hands ownership to the raw pointer, so free_sequence_db has to be called at the end.
  kvl::sequence_db *db = kvl::new_sequence_db().release();
  auto start = std::chrono::steady_clock::now();
  if (kvl::convert_sequence_db("ALL", fasta, "FASTA", binary, *db, false, 0, 1000000, *libs) != 0) return 1;
  report("convert FASTA to binary", nchains, since(start));

  start = std::chrono::steady_clock::now();
  if (kvl::read_sequence_db("ALL", binary, "BINARY", *db, false, 0, 1000000, *libs) != 0 || db->nchn != nchains)
    return 1;
  kvl::sequence_db_window *w = kvl::get_sequence_db_window(db);
  int64_t sum = 0;
  for (int i = 1; i <= db->nchn; ++i) {
    int status = 0;
    // pos is the chain's place inside the window, while i stays its number in the database; iseq
    // takes pos, nseqdb takes i.
    const int pos = kvl::get_sequence_db_chain(i, *db, *w, window_size, status);
    if (status != 0) return 1;
    // Turns a start into a 1-based index into the window's residues: with iseq(1) = 5001 and
    // iseq(pos) = 5301, reading begins at seq(301).
    const int64_t first = w->iseq(pos) - w->iseq(1) + 1;
    for (int j = 0; j < db->nseqdb(i); ++j) sum += w->seq(first + j);
  }
  kvl::release_sequence_db_window(w, db);
  report("read binary, fetch every chain", nchains, since(start));

  start = std::chrono::steady_clock::now();
  // This step times the load alone, with no fetch of single chains, unlike the binary step.
  if (kvl::read_sequence_db("ALL", fasta, "FASTA", *db, false, 0, 1000000, *libs) != 0 || db->nres != residues)
    return 1;
  report("read FASTA as a text database", nchains, since(start));

  kvl::free_sequence_db(db);
  std::filesystem::remove_all(tmpdir);
  g_free(tmpdir);
  // Using sum in the exit status keeps the compiler from dropping the loop that reads the
  // residues.
  return sum > 0 ? 0 : 1;
}
