// Sequence databases and windows of database chains held in memory.
#pragma once

#include <korvanel/kvl_profile.h>
#include "runtime/hdf5_api.h"

#include <cstdint>
#include <memory>
#include <string_view>

#include "objects/array_field.h"
#include "objects/field_types.h"
#include "objects/record_arrays.h"
#include "objects/registry.h"
#include "runtime/hdf5_io.h"

namespace kvl {

// The open binary file of a database: the HDF5 file and its file record.
struct sequence_db_file {
  hid_t id = H5I_INVALID_HID;
  HdfFileRecord record;
};

struct sequence_db_window {
  int64_t nres = 0;              // residues held
  int64_t maxres = 1;            // capacity of seq
  int32_t nchn = 0;              // chains held
  int32_t maxchn = 1;            // capacity of the per-chain arrays
  int32_t ichn1 = 0;             // database index of the first chain held
  array_field<int64_t, 1> iseq;  // start of each chain
  array_field<text<40>, 1> codep;
  array_field<text<1>, 1> prottyp;
  array_field<uint8_t, 1> seq;  // residue types of the chains, back to back
  array_field<float, 1> resol;
  sequence_db_window *newer = nullptr;
  sequence_db_window *older = nullptr;

  sequence_db_window() = default;
  sequence_db_window(const sequence_db_window &) = delete;
  sequence_db_window &operator=(const sequence_db_window &) = delete;
  ~sequence_db_window();
};

template <>
struct public_layout<sequence_db_window> {
  using type = kvl_sequence_db_window;
};
constexpr auto sequence_db_window_arrays() {
  constexpr auto per_chain = [](const sequence_db_window &w) { return upper(w.maxchn); };
  return std::tuple{
      KVL_ARRAY(sequence_db_window, seq, [](const sequence_db_window &w) { return upper(w.maxres); }),
      KVL_ARRAY(sequence_db_window, codep, per_chain),
      KVL_ARRAY(sequence_db_window, iseq, per_chain),
      KVL_ARRAY(sequence_db_window, resol, per_chain),
      KVL_ARRAY(sequence_db_window, prottyp, per_chain),
  };
}

struct sequence_db {
  int32_t nchn = 0;                      // chains
  int32_t maxchn = 1;                    // capacity of nseqdb
  int64_t nres = 0;                      // residues of all chains
  array_field<int32_t, 1> nseqdb;        // chain lengths
  sequence_db_file *hdf_file = nullptr;  // open binary database
  sequence_db_window *window = nullptr;  // own window of a text database
  void *owner = nullptr;
  sequence_db *newer = nullptr;
  sequence_db *older = nullptr;
  io_data *io = nullptr;  // owned input settings of text reads; null: defaults

  sequence_db() = default;
  sequence_db(const sequence_db &) = delete;
  sequence_db &operator=(const sequence_db &) = delete;
  ~sequence_db();
};

template <>
struct public_layout<sequence_db> {
  using type = kvl_sequence_db;
};
constexpr auto sequence_db_arrays() {
  return std::tuple{KVL_ARRAY(sequence_db, nseqdb, [](const sequence_db &db) { return upper(db.maxchn); })};
}

// An empty database (nseqdb of one element, no file, no window), registered
// as the newest.
std::unique_ptr<sequence_db> new_sequence_db();
// Sizes nseqdb to maxchn, keeping contents.
void alloc_sequence_db(sequence_db &db);
// Raises maxchn to nchn, then alloc_sequence_db.
void amaxsequence_db(sequence_db &db);
// Unlinks it, closes it as close_sequence_db does and releases it. Never
// fails: a close failure is reported, but the last error stays what it was
// before the call.
void free_sequence_db(sequence_db *db);
// Replaces the database's input settings by a copy of `io` (none: the
// defaults).
void set_sequence_db_io(sequence_db &db, const io_data *io);
// Closes the binary file and releases its record (`hdf_file` becomes null);
// `error` is 1 when the close failed (reported as the HDF5 error), else 0.
void close_sequence_db_file(sequence_db &db, int &error);
// Frees the own window, closes the binary file and leaves no chains.
// Returns 1 only when closing the file failed.
int close_sequence_db(sequence_db &db);
int64_t sequence_db_bytes(const sequence_db &db);
int64_t size_sequence_db(const registry<sequence_db> &reg, std::string_view name, int level);

// An empty window with every array of one element, registered as the newest.
std::unique_ptr<sequence_db_window> new_sequence_db_window();
// Sizes seq to maxres and the per-chain arrays to maxchn, keeping contents
// only when asked.
void alloc_sequence_db_window(sequence_db_window &w, bool keep);
// Raises maxres and maxchn to nres and nchn, then alloc_sequence_db_window.
void amaxsequence_db_window(sequence_db_window &w, bool keep);
void free_sequence_db_window(sequence_db_window *w);
int64_t sequence_db_window_bytes(const sequence_db_window &w);
int64_t size_sequence_db_window(const registry<sequence_db_window> &reg, std::string_view name, int level);

// The database's own window when it has one, else a new window.
sequence_db_window *get_sequence_db_window(sequence_db *db);
// Frees a window unless it is the database's own.
void release_sequence_db_window(sequence_db_window *w, const sequence_db *db);

}  // namespace kvl
