// Shared by the database-search benchmarks: Debian's mmseqs2-examples
// (DB.fasta.gz, QUERY.fasta.gz) unpacked into a scratch folder, the CPU
// clocks, the machine load, and ssearch36 (fasta3) as the reference.
#pragma once

#include <glib.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "alignments/alignment_read.h"
#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/sequence_db.h"
#include "profiles/sequence_search.h"

namespace seqdb_examples {

inline constexpr const char *kExamples = "/usr/share/doc/mmseqs2/example-data";

inline double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

inline std::string load_average() {
  std::ifstream load("/proc/loadavg");
  std::string avg;
  std::getline(load, avg);
  return avg;
}

using records = std::vector<std::pair<std::string, std::string>>;

// The records of a FASTA file: (name, sequence).
inline records fasta_records(const std::string &path) {
  std::ifstream in(path);
  records out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '>') {
      out.emplace_back(line.substr(1), "");
      continue;
    }
    if (!out.empty()) out.back().second += line;
  }
  return out;
}

inline void write_file(const std::string &path, const std::string &text) {
  g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
}

// The example files unpacked into a fresh scratch folder (removed with
// the object); empty `dir` when the data or ssearch36 are missing.
struct examples {
  std::string dir;
  records chains, queries;
  examples() {
    const std::string db_gz = std::string(kExamples) + "/DB.fasta.gz",
                      query_gz = std::string(kExamples) + "/QUERY.fasta.gz";
    if (!std::filesystem::exists(db_gz) || std::system("command -v ssearch36 > /dev/null 2>&1") != 0) return;
    gchar *tmp = g_dir_make_tmp("kvlseqdb-XXXXXX", nullptr);
    const std::string d(tmp);
    g_free(tmp);
    if (std::system(
            ("gzip -dc " + db_gz + " > " + d + "/all.fasta && gzip -dc " + query_gz + " > " + d + "/queries.fasta")
                .c_str()) != 0)
      return;
    chains = fasta_records(d + "/all.fasta");
    queries = fasta_records(d + "/queries.fasta");
    dir = d;
  }
  ~examples() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  examples(const examples &) = delete;
  examples &operator=(const examples &) = delete;
};

// ssearch36 -T 1 of a query file against a database file, with the given
// options: its E-value per chain name and its CPU seconds (child clock);
// a negative CPU when it fails.
inline std::pair<std::map<std::string, double>, double> ssearch(const std::string &query, const std::string &db,
                                                                int nchains, const std::string &options,
                                                                const std::string &out) {
  const double c0 = cpu_seconds(RUSAGE_CHILDREN);
  if (std::system(("ssearch36 -q -p -T 1 " + options + " -b " + std::to_string(nchains) + " -E 1e9 -d 0 " + query +
                   " " + db + " > " + out + " 2>&1")
                      .c_str()) != 0)
    return {{}, -1.0};
  const double cpu = cpu_seconds(RUSAGE_CHILDREN) - c0;
  std::map<std::string, double> evalues;
  std::ifstream in(out);
  std::string line;
  bool listing = false;
  while (std::getline(in, line)) {
    if (line.find("The best scores are:") != std::string::npos) {
      listing = true;
      continue;
    }
    if (!listing) continue;
    if (line.find_first_not_of(" \t\r") == std::string::npos) break;
    std::istringstream fields(line);
    std::string name, last, w;
    fields >> name;
    while (fields >> w) last = w;
    char *end = nullptr;
    const double e = std::strtod(last.c_str(), &end);
    if (end != last.c_str()) evalues[name] = e;
  }
  return {evalues, cpu};
}

// Searches the database with the sequence "query" of a FASTA file; the CPU
// seconds of the search land in `cpu`. Returns the status.
inline int search_query(kvl::libraries &libs, kvl::io_data &io, kvl::sequence_db &db,
                        const kvl::sequence_search_args &args, const std::string &query_file,
                        kvl::sequence_search_values &values, std::vector<int> &ranking, double &cpu) {
  auto aln = kvl::new_alignment();
  kvl::FileHandle *fh = kvl::file_open(query_file, "r");
  int eof = 0, flag = 0;
  const std::string codes[1] = {"query"};
  if (!fh || kvl::read_alignment_file(fh, codes, {}, *aln, io, false, "FASTA", eof, libs, false) != 0) return 1;
  kvl::file_close(fh, flag);
  kvl::sequence_db_window *w = kvl::get_sequence_db_window(&db);
  const double c0 = cpu_seconds(RUSAGE_SELF);
  const int status = kvl::sequence_search(db, *aln, io, libs, args, *w, &ranking, &values);
  cpu = cpu_seconds(RUSAGE_SELF) - c0;
  kvl::release_sequence_db_window(w, &db);
  return status;
}

}  // namespace seqdb_examples
