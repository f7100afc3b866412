#include "objects/sequence_db.h"

#include <algorithm>

#include "objects/memory_report.h"
#include "runtime/log.h"

namespace kvl {

sequence_db::~sequence_db() {
  registries().sequence_dbs.unlink(this);
  close_sequence_db(*this);
}

std::unique_ptr<sequence_db> new_sequence_db() {
  require_initialised();
  std::unique_ptr<sequence_db> db = make_record<sequence_db>();
  resize_1d(db->nseqdb, 1, 1, true, "alloc_sequence_db", "nseqdb");
  registries().sequence_dbs.link(db.get());
  return db;
}

void alloc_sequence_db(sequence_db &db) { resize_1d(db.nseqdb, 1, db.maxchn, true, "alloc_sequence_db", "nseqdb"); }

void amaxsequence_db(sequence_db &db) {
  db.maxchn = std::max(db.maxchn, db.nchn);
  alloc_sequence_db(db);
  memory_status_after_growth("amaxsequence_db");
}

void close_sequence_db_file(sequence_db &db, int &error) {
  error = 0;
  sequence_db_file *f = db.hdf_file;
  db.hdf_file = nullptr;
  if (!f) return;
  if (hdf_close(f->id, f->record) < 0) {
    hdf_handle_error();
    error = 1;
  }
  destroy_record(f);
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
  db->nseqdb.release();
  destroy_record(db);
}

int64_t sequence_db_bytes(const sequence_db &db) {
  return static_cast<int64_t>(sizeof(sequence_db)) + size_array(db.nseqdb);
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
  constexpr std::string_view routine = "alloc_sequence_db_window";
  resize_1d(w.seq, 1, w.maxres, keep, routine, "seq");
  resize_1d(w.codep, 1, w.maxchn, keep, routine, "codep");
  resize_1d(w.iseq, 1, w.maxchn, keep, routine, "iseq");
  resize_1d(w.resol, 1, w.maxchn, keep, routine, "resol");
  resize_1d(w.prottyp, 1, w.maxchn, keep, routine, "prottyp");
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
  w->prottyp.release();
  w->resol.release();
  w->codep.release();
  w->iseq.release();
  w->seq.release();
  destroy_record(w);
}

int64_t sequence_db_window_bytes(const sequence_db_window &w) {
  return static_cast<int64_t>(sizeof(sequence_db_window)) + size_array(w.iseq) + size_array(w.codep) +
         size_array(w.prottyp) + size_array(w.seq) + size_array(w.resol);
}

int64_t size_sequence_db_window(const registry<sequence_db_window> &reg, std::string_view name, int level) {
  return size_registry(reg, name, level, sequence_db_window_bytes);
}

sequence_db_window *get_sequence_db_window(sequence_db *db) {
  if (db && db->window) return db->window;
  return new_sequence_db_window().release();
}

void release_sequence_db_window(sequence_db_window *w, const sequence_db *db) {
  if (!w || (db && db->window == w)) return;
  free_sequence_db_window(w);
}

}  // namespace kvl
