/*
 * Creates, grows, closes and frees sequence databases and their chain windows. The creating
 * functions allocate the arrays before linking the record into its registry, and both the free
 * functions and the destructors unlink it. A database owns its file record, its window and its
 * input settings; closing drops the first two, while the settings last until they are replaced or
 * the database is destroyed.
 */
#include "objects/sequence_db.h"

#include <algorithm>

#include "objects/io_data.h"
#include "objects/memory_report.h"
#include "runtime/glib_memory.h"
#include "runtime/log.h"

namespace kvl {

// Runs also at the end of free_sequence_db, where unlinking and closing have already happened; the
// repeat finds null links, window and file and changes nothing. The input settings are released
// here.
sequence_db::~sequence_db() {
  registries().sequence_dbs.unlink(this);
  close_sequence_db(*this);
  free_io_data(io);
}

std::unique_ptr<sequence_db> new_sequence_db() {
  require_initialised();
  std::unique_ptr<sequence_db> db = make_record<sequence_db>();
  alloc_sequence_db(*db);  // maxchn 1
  registries().sequence_dbs.link(db.get());
  return db;
}

void alloc_sequence_db(sequence_db &db) { alloc_arrays(db, sequence_db_arrays(), "alloc_sequence_db"); }

void amaxsequence_db(sequence_db &db) {
  capacities_kept capacities(held(db.maxchn, db.nseqdb));
  db.maxchn = std::max(db.maxchn, db.nchn);
  alloc_sequence_db(db);
  capacities.keep();
  memory_status_after_growth("amaxsequence_db");
}

void close_sequence_db_file(sequence_db &db, int &error) {
  error = 0;
  sequence_db_file *f = db.hdf_file;
  // Detached before the close, so even a failed close leaves no pointer to the record destroyed
  // below, and a second call returns with error 0.
  db.hdf_file = nullptr;
  if (!f) return;
  if (hdf_close(f->id, f->record) < 0) {
    hdf_handle_error();
    error = 1;
  }
  destroy_record(f);
}

void set_sequence_db_io(sequence_db &db, const io_data *io) {
  std::unique_ptr<io_data> copy;
  if (io) {
    copy = new_io_data();
    copy->read_hetatm = io->read_hetatm;
    copy->read_hydrogen = io->read_hydrogen;
    copy->read_water = io->read_water;
    copy->convert_modified = io->convert_modified;
    copy->atom_files_directory.reset(glib_strdupv(io->atom_files_directory.get()));
  }
  // The old settings go only after the copy is complete, so passing the database's own io is
  // allowed.
  free_io_data(db.io);
  db.io = copy.release();
}

int close_sequence_db(sequence_db &db) {
  free_sequence_db_window(db.window);
  db.window = nullptr;
  int error = 0;
  if (db.hdf_file) close_sequence_db_file(db, error);
  db.nchn = 0;
  db.nres = 0;
  return error;
}

void free_sequence_db(sequence_db *db) {
  if (!db) return;
  registries().sequence_dbs.unlink(db);
  // The free never fails: a close error is reported but does not replace
  // the last error the caller had.
  GError *before = last_error_copy();
  if (close_sequence_db(*db) != 0) last_error_replace(before);
  if (before) g_error_free(before);
  release_arrays(*db, sequence_db_arrays());
  destroy_record(db);
}

// The window is left out, since it is linked in a registry of its own.
int64_t sequence_db_bytes(const sequence_db &db) {
  return static_cast<int64_t>(sizeof(sequence_db)) + array_bytes(db, sequence_db_arrays());
}

int64_t size_sequence_db(const registry<sequence_db> &reg, std::string_view name, int level) {
  return size_registry(reg, name, level, sequence_db_bytes);
}

sequence_db_window::~sequence_db_window() { registries().sequence_db_windows.unlink(this); }

std::unique_ptr<sequence_db_window> new_sequence_db_window() {
  require_initialised();
  std::unique_ptr<sequence_db_window> w = make_record<sequence_db_window>();
  alloc_sequence_db_window(*w, false);
  registries().sequence_db_windows.link(w.get());
  return w;
}

void alloc_sequence_db_window(sequence_db_window &w, bool keep) {
  resize_arrays(w, sequence_db_window_arrays(), "alloc_sequence_db_window", keep);
}

void amaxsequence_db_window(sequence_db_window &w, bool keep) {
  w.maxres = std::max(w.maxres, w.nres);
  w.maxchn = std::max(w.maxchn, w.nchn);
  alloc_sequence_db_window(w, keep);
  memory_status_after_growth("amaxsequence_db_window");
}

void free_sequence_db_window(sequence_db_window *w) {
  if (!w) return;
  registries().sequence_db_windows.unlink(w);
  release_arrays(*w, sequence_db_window_arrays());
  destroy_record(w);
}

int64_t sequence_db_window_bytes(const sequence_db_window &w) {
  return static_cast<int64_t>(sizeof(sequence_db_window)) + array_bytes(w, sequence_db_window_arrays());
}

int64_t size_sequence_db_window(const registry<sequence_db_window> &reg, std::string_view name, int level) {
  return size_registry(reg, name, level, sequence_db_window_bytes);
}

// With a null db or one without a window the caller owns the result. Hand it back through
// release_sequence_db_window with the same db, and do not close the db in between: that frees its
// own window, and the pointer comparison would no longer recognise it.
sequence_db_window *get_sequence_db_window(sequence_db *db) {
  if (db && db->window) return db->window;
  return new_sequence_db_window().release();
}

void release_sequence_db_window(sequence_db_window *w, const sequence_db *db) {
  if (!w || (db && db->window == w)) return;
  free_sequence_db_window(w);
}

}  // namespace kvl
