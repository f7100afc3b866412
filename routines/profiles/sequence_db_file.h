// The binary sequence database: one HDF5 file with the residues of every
// chain back to back ("/seqdb") and per chain its start, length, resolution,
// protein type and code. Opening, checking, reading runs of chains into a
// window, writing a whole database and the appending writer.
#pragma once

#include "runtime/hdf5_api.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "objects/sequence_db.h"
#include "runtime/hdf5_io.h"

namespace kvl {

inline constexpr int kSeqdbCodeWidth = 40;
inline constexpr hsize_t kSeqdbChunk = 1048576;

// Size pass (keep_open false): sets nchn and nres from the file and closes
// it. Keep-open pass: keeps the file in hdf_file and reads nseqdb. Returns
// the status.
int open_sequence_db_file(std::string_view path, sequence_db &db, bool keep_open);
// Lengths of the six datasets: chains n and residues r; the per-chain
// datasets must agree. Returns the status.
int check_sequence_db_sizes(hid_t file, std::string_view path, int64_t &n, int64_t &r);
// Fills the window with the chains ichn1 .. ichn1 + nchn - 1 of the open
// database (nres already set). Returns the status.
int read_sequence_db_window(const sequence_db &db, sequence_db_window &w);
// Writes the database held whole in `w` as a new file. Returns the status.
int write_sequence_db_binary(std::string_view path, const sequence_db &db, const sequence_db_window &w);

// The appending writer: "/seqdb" grows chain after chain, the per-chain
// datasets are written at the end.
struct seqdb_output {
  hid_t file = H5I_INVALID_HID;
  hid_t seqdb = H5I_INVALID_HID;
  hsize_t size = 0;  // current length of "/seqdb"
  HdfFileRecord record;
  std::string path;  // as the caller named it
};
// A new database file replacing `path` when closed whole; "/seqdb" grows by
// chunks of `chunk` residues (1 to kSeqdbChunk).
int create_sequence_db_file(std::string_view path, seqdb_output &out, hsize_t chunk);
// An extendible unsigned-byte dataset of length 0; its id or a negative value.
hid_t create_seqdb_dataset(hid_t file, const char *name, hsize_t chunk);
int append_seqdb_residues(seqdb_output &out, const uint8_t *residues, int64_t n);
// The per-chain datasets from the database's nchn and nseqdb and the
// window's starts, resolutions, codes and types.
int write_sequence_db_index(seqdb_output &out, const sequence_db &db, const sequence_db_window &w);
// Closes "/seqdb" and the file, which then replaces its target; without
// `keep` (or after a failure) the file is removed and the target kept. The
// record is released in any case.
int close_sequence_db_output(seqdb_output &out, bool keep = true);

}  // namespace kvl
