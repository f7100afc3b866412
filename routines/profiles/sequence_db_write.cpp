#include "profiles/sequence_db_write.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "alignments/pir_format.h"
#include "objects/alignment.h"
#include "objects/guarded_read.h"
#include "objects/io_data.h"
#include "parameter_libraries/residue_types.h"
#include "profiles/sequence_db_fasta.h"
#include "profiles/sequence_db_file.h"
#include "profiles/sequence_db_read.h"
#include "runtime/compressed_files.h"
#include "runtime/file_handle.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/optvar.h"
#include "runtime/path_expansion.h"
#include "runtime/text.h"

namespace kvl {

namespace {

void report_write(std::string_view chains_list, std::string_view path, std::string_view format, const sequence_db &db) {
  logout_str("\\nSEQ_DATABASE_FILE         : " + std::string(rtrim(path)));
  logout_str("SEQ_DATABASE_FORMAT       : " + std::string(rtrim(format)));
  logout_str("SEARCH_CHAINS_LIST        : " + std::string(rtrim(chains_list)));
  report_sequence_db_counts(db);
}

// Residues 1..n of the chain at window position pos.
std::span<const uint8_t> held_residues(const sequence_db_window &w, int pos, int32_t n) {
  return std::span<const uint8_t>(&w.seq(w.iseq(pos) - w.iseq(1) + 1), static_cast<size_t>(n));
}

// One line per chain: its code.
int write_chain_codes(std::string_view path, sequence_db &db, int window_size) {
  FileHandle *fh = nullptr;
  if (file_openf(fh, path, "w") != 0) return 1;
  sequence_db_window *w = get_sequence_db_window(&db);
  int st = 0;
  for (int i = 1; i <= db.nchn && st == 0; ++i) {
    const int pos = get_sequence_db_chain(i, db, *w, window_size, st);
    if (st == 0) write_line(fh, w->codep(pos).trimmed());
  }
  file_closef(fh, st);
  release_sequence_db_window(w, &db);
  return st;
}

int write_sequence_db_text(std::string_view path, sequence_db &db, sequence_db_window &w, int window_size,
                           int32_t longest, bool fasta, libraries &libs) {
  FileHandle *fh = nullptr;
  if (file_openf(fh, path, "w") != 0) return 1;
  alnsequence header;
  sequence seq;
  seq.rng_resnum[0].assign("FIRST");
  seq.rng_resnum[1].assign("LAST");
  seq.name.set("");
  seq.source.set("");
  seq.rfactor = -1.0f;
  std::string codes;
  codes.reserve(static_cast<size_t>(longest));
  int st = 0;
  for (int i = 1; i <= db.nchn; ++i) {
    const int pos = get_sequence_db_chain(i, db, w, window_size, st);
    if (st != 0) break;
    codes.clear();
    for (uint8_t t : held_residues(w, pos, db.nseqdb(i))) codes.push_back(code_from_restyp(libs, t));
    seq.prottyp.set(w.prottyp(pos).c[0] == 'X' ? "structure" : "sequence");
    seq.resol = w.resol(pos);
    header.code.set(w.codep(pos).trimmed());
    header.atom_file.set(w.codep(pos).trimmed());
    const pir_entry entry{&header, &seq, codes};
    if ((st = wrpir(fh, std::span<const pir_entry>(&entry, 1), {}, fasta)) != 0) break;
  }
  file_closef(fh, st);
  return st;
}

// The listed chains through the entry reader, from the rewound file.
int convert_listed_chains(FileHandle *in, sequence_db &db, sequence_db_window &w, bool fasta, seqdb_output &out,
                          bool clean, int minlen, int maxlen, libraries &libs, conversion_progress &progress,
                          unknown_residue_codes &unknown, const io_data *given_io) {
  const int n = db.nchn;
  std::unique_ptr<alignment> aln = new_alignment();
  std::unique_ptr<io_data> own_io = given_io ? nullptr : new_io_data();
  const io_data &io = given_io ? *given_io : *own_io;
  std::vector<uint8_t> work(500);
  pir_bound bound = sequence_db_bound(maxlen, clean, libs);
  int st = 0;
  int k = 1;
  for (int i = 1; i <= n; ++i) {
    progress.chain(i);
    bool empty = false;
    if ((st = read_listed_chain(in, *aln, io, fasta, libs, db, w, i, k, "convert_db", bound, empty)) != 0) break;
    const int32_t len = db.nseqdb(k);
    w.codep(k).assign(aln->alnseq(1).code.view());
    if (empty) {
      unknown.add_empty(rtrim(aln->alnseq(1).code.view()));
      continue;
    }
    // A chain dropped while read: only its letters are counted.
    if (bound.dropped) {
      count_residue_codes(unknown, dropped_chain_letters(bound, libs), rtrim(aln->alnseq(1).code.view()));
      continue;
    }
    if (work.size() < static_cast<size_t>(len)) work.assign(static_cast<size_t>(aln->maxaln) + 30, 0);
    if ((st = sequence_db_entry_residues(*aln, work, clean, libs, db.nseqdb(k), &unknown)) != 0) break;
    if (minlen <= db.nseqdb(k) && db.nseqdb(k) <= maxlen) {
      w.prottyp(k).assign(sequence_db_entry_prottyp(*aln));
      w.iseq(k) = k == 1 ? 1 : w.iseq(k - 1) + db.nseqdb(k - 1);
      if ((st = append_seqdb_residues(out, work.data(), db.nseqdb(k))) != 0) break;
      ++k;
    }
  }
  free_alignment(aln.release());
  if (own_io) free_io_data(own_io.release());
  db.nchn = k - 1;
  return st;
}

// The chains of a conversion into `out`: 0, 1 on a failure, or -1 when
// the output could not be made again (reported; nothing left open).
int convert_chains(FileHandle *in, sequence_db &db, sequence_db_window &w, bool fasta, bool in_order,
                   const std::string &made, seqdb_output &out, hsize_t chunk, bool clean, int minlen, int maxlen,
                   libraries &libs, conversion_progress &progress, unknown_residue_codes &unknown, const io_data *io) {
  const int n = db.nchn;
  int st = kFastaDbIrregular;
  if (in_order) {
    st = convert_fasta_db_in_order(in, db, w, out, clean, minlen, maxlen, libs, progress, unknown);
    if (st == kFastaDbIrregular) {
      // The entry reader starts over on a new file.
      db.nchn = n;
      std::string database = std::move(unknown.database);
      unknown = unknown_residue_codes{};
      unknown.database = std::move(database);
      progress.restart();
      close_sequence_db_output(out, false);
      if (create_sequence_db_file(made, out, chunk) != 0) return -1;
    }
  }
  if (st == kFastaDbIrregular)
    st = convert_listed_chains(in, db, w, fasta, out, clean, minlen, maxlen, libs, progress, unknown, io);
  return st;
}

// in_order: every entry of a FASTA file, which is first converted in file
// order without alignments.
int convert_db(FileHandle *in, sequence_db &db, sequence_db_window &w, bool fasta, bool in_order,
               std::string_view output, bool clean, int minlen, int maxlen, libraries &libs, const io_data *io) {
  // The database is made beside the target and renamed over it only once
  // complete (hdf_create), so that a failed conversion keeps the old file.
  // "/seqdb" grows by chunks no larger than the input, which holds at least
  // as many bytes as residues: a small database makes a small file.
  const std::string made(rtrim(output));
  hsize_t chunk = kSeqdbChunk;
  if (struct stat st; !in->is_stream() && fstat(fileno(in->file), &st) == 0 && S_ISREG(st.st_mode))
    chunk = std::clamp<hsize_t>(static_cast<hsize_t>(st.st_size), 1, kSeqdbChunk);
  seqdb_output out;
  if (create_sequence_db_file(made, out, chunk) != 0) return 1;
  int st = kFastaDbIrregular;
  try {
    conversion_progress progress(db.nchn);
    unknown_residue_codes unknown;
    unknown.database = sequence_db_name(in, fasta);
    st = convert_chains(in, db, w, fasta, in_order, made, out, chunk, clean, minlen, maxlen, libs, progress, unknown,
                        io);
    if (st < 0) return 1;
    warn_unknown_residue_codes(unknown, clean, "convert_db");
    if (st == 0) st = write_sequence_db_index(out, db, w);
  } catch (...) {
    // An allocation that failed: the output is removed before the guard
    // of the conversion reports it.
    close_sequence_db_output(out, false);
    throw;
  }
  // The output is closed also after a failure, and then removed.
  if (close_sequence_db_output(out, st == 0) != 0) st = 1;
  return st;
}

}  // namespace

int write_sequence_db(std::string_view chains_list, std::string_view path, std::string_view format, sequence_db &db,
                      int window_size, libraries &libs) {
  optvar var;
  if (read_optvar("PIR FASTA BINARY", format, var, "SEQ_DATABASE_FORMAT", false, false) != 0) return 1;
  report_write(chains_list, path, format, db);
  if (optvar_test(var, "BINARY")) {
    const std::string name(rtrim(path));
    if (db.window) return write_sequence_db_binary(name, db, *db.window);
    if (db.nchn > 0) {
      wrtmsg(411, "write_sequence_db");
      return 1;
    }
    sequence_db_window *w = get_sequence_db_window(&db);
    const int st = write_sequence_db_binary(name, db, *w);
    release_sequence_db_window(w, &db);
    return st;
  }
  if (!chains_list_all(chains_list) && write_chain_codes(chains_list, db, window_size) != 0) return 1;
  const int32_t longest = std::max(longest_sequence_db_chain(db), 1);
  sequence_db_window *w = get_sequence_db_window(&db);
  const int st = write_sequence_db_text(path, db, *w, window_size, longest, optvar_test(var, "FASTA"), libs);
  release_sequence_db_window(w, &db);
  return st;
}

int convert_sequence_db(std::string_view chains_list, std::string_view input, std::string_view format,
                        std::string_view output, sequence_db &db, bool clean, int minlen, int maxlen, libraries &libs,
                        const io_data *io) {
  optvar var;
  if (read_optvar("PIR FASTA", format, var, "SEQ_DATABASE_FORMAT", false, false) != 0) return 1;
  const bool fasta = optvar_test(var, "FASTA");
  if (close_sequence_db(db) != 0) return 1;
  FileHandle *in = nullptr, *list = nullptr;
  // An allocation that fails is a MemoryError; the files are closed after.
  int st = guarded_read(
      "convert_db", rtrim(input),
      [&] {
        if (open_sequence_db_text(chains_list, input, in, list) != 0) return 1;
        int status = build_sequence_db_codes(in, list, fasta, db);
        if (status == 0) {
          logout_str(sformat("Original number of sequences       : %9d", db.nchn));
          // Every entry of a FASTA file, in order: streamed chain by chain.
          const bool in_order = fasta && !list && !in->is_stream();
          status = convert_db(in, db, *db.window, fasta, in_order, output, clean, minlen, maxlen, libs, io);
          // The new file stands: a log line that cannot be made for want of
          // memory is dropped rather than said to fail the conversion.
          if (status == 0) {
            try {
              logout_str(sformat("Filtered number of sequences       : %9d", db.nchn));
            } catch (const std::bad_alloc &) {}
          }
        }
        return status;
      },
      [] {});
  // The chains went to the file; the database keeps none of them.
  db.nchn = 0;
  db.nres = 0;
  if (db.window) db.window->nchn = 0;
  if (in) {
    try {
      close_sequence_db_text(in, list, st);
    } catch (const std::bad_alloc &) {
      // The inputs are closed all the same; a database that stands is no
      // failure.
      if (st != 0) throw;
    }
  }
  return st;
}

}  // namespace kvl
