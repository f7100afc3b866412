// Registries of live library objects and the guarded creation of records.
//
// Each record type that callers create has one process-wide registry: the
// newest live record, with the records linked newest to oldest through their
// `older` field and back through `newer`. A record unlinks itself when it is
// destroyed, so no registry ever points at a freed record.
#pragma once

#include <memory>
#include <new>

namespace kvl {

struct alignment;
struct model;
struct libraries;
struct group_restraints;
struct profile;
struct sequence_db;
struct density;
struct pssmdbobj;
struct md_optimizer;
struct cg_optimizer;
struct qn_optimizer;
struct state_optimizer;
struct energy_data;
struct io_data;
struct saxsdata;
struct sequence_db_window;

template <class T>
struct registry {
  T *newest = nullptr;

  // Appends a record as the newest.
  void link(T *r) {
    r->newer = nullptr;
    r->older = newest;
    if (newest) newest->newer = r;
    newest = r;
  }
  // Removes a record; a record that is not in this registry (never linked,
  // or left behind by reset) touches only its own neighbours.
  void unlink(T *r) {
    if (r->newer)
      r->newer->older = r->older;
    else if (newest == r)
      newest = r->older;
    if (r->older) r->older->newer = r->newer;
    r->newer = nullptr;
    r->older = nullptr;
  }
  // Visits the records from the newest to the oldest.
  template <class F>
  void for_each(F &&f) const {
    for (T *r = newest; r; r = r->older) f(*r);
  }
  int count() const {
    int n = 0;
    for (T *r = newest; r; r = r->older) ++n;
    return n;
  }
};

// The sixteen registries.
struct object_registries {
  registry<kvl::alignment> alignments;
  registry<kvl::model> models;
  registry<kvl::libraries> libraries;
  registry<kvl::group_restraints> group_restraints;
  registry<kvl::profile> profiles;
  registry<kvl::sequence_db> sequence_dbs;
  registry<kvl::density> densities;
  registry<kvl::pssmdbobj> pssmdbs;
  registry<kvl::md_optimizer> md_optimizers;
  registry<kvl::cg_optimizer> cg_optimizers;
  registry<kvl::qn_optimizer> qn_optimizers;
  registry<kvl::state_optimizer> state_optimizers;
  registry<kvl::energy_data> energy_data;
  registry<kvl::io_data> io_data;
  registry<kvl::saxsdata> saxsdata;
  registry<kvl::sequence_db_window> sequence_db_windows;
};

object_registries &registries();

// Functions of higher layers that drop what they prepared for an object when
// it is freed (a layer sets its own when it first prepares such state).
struct release_hooks {
  void (*density_freed)(const kvl::density *) = nullptr;
  void (*model_freed)(const kvl::model *) = nullptr;
};
release_hooks &object_release_hooks();

// Empties all sixteen registries (called once by the start-up).
void reset_registries();

// True once kvl_start has completed the installation paths; object
// constructors refuse to run before that.
bool is_initialised();
void set_initialised(bool value);

// The constructors' guard: before the library is started it writes
// " FATAL ERROR: Korvanel not initialized" to standard output and ends the
// process with status 1.
void require_initialised();

// A new record (default state); std::bad_alloc when memory runs out, which
// the export turns into its failure (a MemoryError).
template <class T>
std::unique_ptr<T> make_record() {
  return std::make_unique<T>();
}

// Releases a record made by make_record.
template <class T>
void destroy_record(T *r) {
  std::unique_ptr<T> owned(r);
}

}  // namespace kvl
