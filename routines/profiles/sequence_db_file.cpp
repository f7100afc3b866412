/*
 * Stores sequence databases in HDF5 files and reads them back, whole or one window of chains at a
 * time. Reading takes two opens: open_sequence_db_file without keep_open checks the file and sets
 * the chain and residue counts, and with keep_open it loads the lengths and leaves the file in db
 * for read_sequence_db_window. Writing is either one call from a complete window, or a sequence on
 * one seqdb_output: create the file, append residues chain by chain, write the index, close.
 * Failures are reported where they occur and come back as a nonzero status or a negative HDF5
 * value.
 */
#include "profiles/sequence_db_file.h"

#include "runtime/hdf5_api.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "runtime/hdf5_values.h"
#include "runtime/log.h"

namespace kvl {

namespace {

constexpr std::string_view kReader = "read_sequence_db";

void report_corrupt_ranges(std::string_view path) {
  const std::string p(path);
  report_errorf(kReader, FileFormatError, "File corrupt; iseqdb and nresdb point to invalid residues in %s", p.c_str());
}

herr_t read_slice(hid_t file, const char *name, hsize_t offset, hsize_t count, hid_t type, void *out) {
  return dataset_read_offset(file, name, 1, &offset, &count, type, out);
}

// The text type is made for this one read and closed even when the read fails; a failed close also
// counts as a failed read.
herr_t read_text_slice(hid_t file, const char *name, hsize_t offset, hsize_t count, size_t width, void *out) {
  hid_t t = hdf_text_type(width);
  if (t < 0) return -1;
  herr_t st = read_slice(file, name, offset, count, t, out);
  if (H5Tclose(t) < 0) st = -1;
  return st;
}

// The record is destroyed even when closing fails, so f must not be used after this call.
int close_file_record(sequence_db_file *f) {
  int st = 0;
  if (hdf_close(f->id, f->record) < 0) {
    hdf_report_failure();
    st = 1;
  }
  destroy_record(f);
  return st;
}

}  // namespace

// The length of "/iseqdb" sets the chain count and the other per-chain datasets must match it.
// Both results are cleared first, so a failed check leaves them at 0.
int check_sequence_db_sizes(hid_t file, std::string_view path, int64_t &n, int64_t &r) {
  n = r = 0;
  const char *per_chain[] = {"/nseqdb", "/resoldb", "/prottypdb", "/codep"};
  hsize_t chains = 0, residues = 0;
  if (dataset_get_ndsize(file, "/iseqdb", 1, &chains) < 0 || dataset_get_ndsize(file, "/seqdb", 1, &residues) < 0) {
    hdf_report_read_failure(path);
    return 1;
  }
  for (const char *name : per_chain) {
    hsize_t len = 0;
    if (dataset_get_ndsize(file, name, 1, &len) < 0) {
      hdf_report_read_failure(path, std::string("dataset ") + name);
      return 1;
    }
    if (len != chains) {
      const std::string p(path);
      report_errorf(kReader, FileFormatError,
                    "File %s is an invalid binary sequence database; datasets iseqdb, nseqdb, resoldb, prottypdb "
                    "and codep must be of the same dimension",
                    p.c_str());
      return 1;
    }
  }
  // The chain count is later stored as an int32_t: 2147483647 chains pass and 2147483648 are
  // refused, where a cast would have wrapped.
  if (chains > static_cast<hsize_t>(std::numeric_limits<int32_t>::max()) ||
      residues > static_cast<hsize_t>(std::numeric_limits<int64_t>::max())) {
    const std::string p(path);
    report_errorf(kReader, FileFormatError, "File %s is an invalid binary sequence database; too many chains",
                  p.c_str());
    return 1;
  }
  n = static_cast<int64_t>(chains);
  r = static_cast<int64_t>(residues);
  return 0;
}

// With keep_open, db.nchn must already be set and db.nseqdb must have room for that many lengths.
int open_sequence_db_file(std::string_view path, sequence_db &db, bool keep_open) {
  const hdf_quiet quiet;
  sequence_db_file *f = make_record<sequence_db_file>().release();
  f->id = hdf_open(path, 0, H5P_DEFAULT, f->record);
  if (f->id < 0) {
    hdf_report_read_failure(path);
    destroy_record(f);
    return 1;
  }
  if (!keep_open) {
    int64_t n = 0, r = 0;
    int st = check_sequence_db_sizes(f->id, path, n, r);
    if (close_file_record(f) != 0) st = 1;
    // The counts reach db only after both the check and the close succeeded, so a failure leaves
    // the old ones in place.
    if (st == 0) {
      db.nchn = static_cast<int32_t>(n);
      db.nres = r;
    }
    return st;
  }
  // From here the file belongs to db: the error returns below leave it open there and do not
  // destroy the record.
  db.hdf_file = f;
  if (db.nchn <= 0) return 0;
  const hsize_t dims = static_cast<hsize_t>(db.nchn);
  if (dataset_read(f->id, "/nseqdb", 1, &dims, H5T_NATIVE_INT32, db.nseqdb.data()) < 0) {
    hdf_report_read_failure(path, "dataset /nseqdb");
    return 1;
  }
  // Lengths from the file are used to size and slice windows.
  for (int32_t k = 1; k <= db.nchn; ++k) {
    if (db.nseqdb(k) < 0) {
      const std::string p(path);
      report_errorf(kReader, FileFormatError, "File %s is an invalid binary sequence database; chain %d has length %d",
                    p.c_str(), k, db.nseqdb(k));
      return 1;
    }
  }
  return 0;
}

// The caller sets w.ichn1, w.nchn and w.nres and sizes the arrays beforehand, and db.nseqdb must
// hold the lengths, since the starts are checked against them.
int read_sequence_db_window(const sequence_db &db, sequence_db_window &w) {
  const hdf_quiet quiet;
  if (!db.hdf_file) {
    report_error(kReader, ValueError, "The sequence database has no open binary file");
    return 1;
  }
  const hid_t file = db.hdf_file->id;
  // Chains count from 1 and HDF5 offsets from 0: a window starting at chain 11 reads from offset
  // 10.
  const hsize_t offset = static_cast<hsize_t>(w.ichn1 - 1);
  const hsize_t count = static_cast<hsize_t>(w.nchn);
  if (count == 0) return 0;
  if (read_slice(file, "/iseqdb", offset, count, H5T_NATIVE_INT64, w.iseq.data()) < 0 ||
      read_slice(file, "/resoldb", offset, count, H5T_NATIVE_FLOAT, w.resol.data()) < 0 ||
      read_text_slice(file, "/prottypdb", offset, count, 1, w.prottyp.data()) < 0 ||
      read_text_slice(file, "/codep", offset, count, kSeqdbCodeWidth, w.codep.data()) < 0) {
    hdf_report_read_failure(db.hdf_file->record.given_path);
    return 1;
  }
  // The starts must lie in "/seqdb" and follow the chain lengths; the first
  // is checked before anything is computed from it.
  bool valid = w.iseq(1) >= 1 && w.iseq(1) - 1 <= db.nres - w.nres;
  // With 1000 residues in the database and 200 in the window, 801 is the last start accepted.
  // Comparing with the difference of the two counts avoids a sum that a bad start could overflow.
  const int64_t first = valid ? w.iseq(1) - 1 : 0;
  // A chain starting at 801 with 50 residues must be followed by one starting at 851; a gap or an
  // overlap ends the loop with valid false.
  for (int32_t k = 1; valid && k < w.nchn; ++k) valid = w.iseq(k + 1) == w.iseq(k) + db.nseqdb(w.ichn1 + k - 1);
  if (!valid) {
    report_corrupt_ranges(db.hdf_file->record.given_path);
    return 1;
  }
  // A window of empty chains is valid and has nothing to read from "/seqdb".
  if (w.nres == 0) return 0;
  if (read_slice(file, "/seqdb", static_cast<hsize_t>(first), static_cast<hsize_t>(w.nres), H5T_NATIVE_UCHAR,
                 w.seq.data()) < 0) {
    hdf_report_read_failure(db.hdf_file->record.given_path, "dataset /seqdb");
    return 1;
  }
  return 0;
}

// The window must start at the database's first chain, because its arrays are written from their
// beginning. Without chains the file is created but gets no datasets.
int write_sequence_db_binary(std::string_view path, const sequence_db &db, const sequence_db_window &w) {
  const hdf_quiet quiet;
  const int32_t n = db.nchn;
  if (n > w.nchn) {
    report_errorf("write_sequence_db_binary", ValueError, "The window holds %d of the database's %d chains", w.nchn, n);
    return 1;
  }
  HdfFileRecord record;
  hid_t file = hdf_create(path, H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT, record);
  if (file < 0) {
    hdf_report_write_failure(path);
    return 1;
  }
  int st = 0;
  if (n >= 1) {
    // The last chain's end gives the residue count: a start of 101 and a length of 50 make 150.
    const hsize_t length = static_cast<hsize_t>(w.iseq(n) + db.nseqdb(n) - 1);
    if (hdf_write_seqdb(file, n, w.iseq.data(), db.nseqdb.data(), w.codep.data()->c, w.resol.data(),
                        w.prottyp.data()->c, kSeqdbCodeWidth) < 0 ||
        H5LTmake_dataset(file, "/seqdb", 1, &length, H5T_NATIVE_UCHAR, w.seq.data()) < 0) {
      hdf_report_write_failure(path);
      st = 1;
    }
  }
  // The close is told whether the writes succeeded, and its own failure is reported only if no
  // earlier one was.
  if (hdf_close(file, record, st == 0) < 0 && st == 0) {
    hdf_report_write_failure(path);
    st = 1;
  }
  return st;
}

// Makes an empty byte dataset that can grow without limit, which HDF5 allows only with a chunked
// layout. Returns a negative value on failure; otherwise the caller must close the dataset.
hid_t create_seqdb_dataset(hid_t file, const char *name, hsize_t chunk) {
  const hsize_t current = 0, maximum = H5S_UNLIMITED;
  hid_t plist = H5Pcreate(H5P_DATASET_CREATE);
  if (plist < 0) return plist;
  // Each step runs only if the one before it worked, so the property list and any dataspace can be
  // closed below on every path.
  hid_t space = H5Pset_chunk(plist, 1, &chunk) < 0 ? -1 : H5Screate_simple(1, &current, &maximum);
  hid_t dataset = space < 0 ? -1 : H5Dcreate2(file, name, H5T_NATIVE_UCHAR, space, H5P_DEFAULT, plist, H5P_DEFAULT);
  if (space >= 0) H5Sclose(space);
  H5Pclose(plist);
  return dataset;
}

int create_sequence_db_file(std::string_view path, seqdb_output &out, hsize_t chunk) {
  const hdf_quiet quiet;
  // Any handles still in out are forgotten here, so an earlier output must be closed first.
  out = seqdb_output{};
  out.path = std::string(path);
  out.file = hdf_create(path, H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT, out.record);
  if (out.file < 0) {
    hdf_report_write_failure(path);
    out = seqdb_output{};
    return 1;
  }
  // HDF5 refuses a chunk of size 0, so the request is raised to at least 1 and capped at
  // kSeqdbChunk.
  out.seqdb = create_seqdb_dataset(out.file, "/seqdb", std::clamp<hsize_t>(chunk, 1, kSeqdbChunk));
  if (out.seqdb < 0) {
    hdf_report_write_failure(path);
    close_sequence_db_output(out, false);
    return 1;
  }
  return 0;
}

// Residues are stored in the order of the calls, so the starts later written by
// write_sequence_db_index must follow the same order, with the first chain at 1.
int append_seqdb_residues(seqdb_output &out, const uint8_t *residues, int64_t n) {
  const hdf_quiet quiet;
  if (dataset_append(out.seqdb, out.size, static_cast<hsize_t>(n), H5T_NATIVE_UCHAR, residues) < 0) {
    hdf_report_write_failure(out.path);
    return 1;
  }
  return 0;
}

// Call this once the kept chains are known: it writes the first db.nchn slots of the window. With
// no chains it writes nothing and succeeds.
int write_sequence_db_index(seqdb_output &out, const sequence_db &db, const sequence_db_window &w) {
  const hdf_quiet quiet;
  if (db.nchn == 0) return 0;
  if (hdf_write_seqdb(out.file, db.nchn, w.iseq.data(), db.nseqdb.data(), w.codep.data()->c, w.resol.data(),
                      w.prottyp.data()->c, kSeqdbCodeWidth) < 0) {
    hdf_report_write_failure(out.path);
    return 1;
  }
  return 0;
}

// Pass keep as false to give up an output after a failure; a failing close is then not reported.
// In both cases out is reset and its handles are gone.
int close_sequence_db_output(seqdb_output &out, bool keep) {
  const hdf_quiet quiet;
  int st = 0;
  // After a failure the dataset is closed with the file (hdf_close), whose
  // writes then go nowhere: closing it here would write to the failed file.
  if (keep && out.seqdb >= 0 && H5Dclose(out.seqdb) < 0) {
    hdf_report_write_failure(out.path);
    st = 1;
  }
  if (out.file >= 0 && hdf_close(out.file, out.record, keep && st == 0) < 0 && keep) {
    if (st == 0) hdf_report_write_failure(out.path);
    st = 1;
  }
  out = seqdb_output{};
  return st;
}

}  // namespace kvl
