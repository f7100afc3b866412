/*
 * Checks sequence databases, the windows through which their contents are held, and the HDF5 file
 * behind a binary database. A database may own a window; users get it from get_sequence_db_window
 * and give it back with release_sequence_db_window, and the database decides whether that ends the
 * window's life. Freeing a database also frees its own window and closes its file. A failure to
 * close is logged during the free but must not disturb the last error the caller sees.
 */
#include "objects/sequence_db.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <string>

#include "objects_fixture.h"
#include "support/scratch.h"

namespace {

using kvl::sequence_db;
using kvl::sequence_db_window;
using kvltest::ObjectsTest;

// Arrays start with one element although no chain is in use, and a new database has neither a file
// nor a window until one is attached.
TEST_F(ObjectsTest, NewDatabaseAndWindowAreEmpty) {
  sequence_db *db = kvl::new_sequence_db().release();
  EXPECT_EQ(db->nchn, 0);
  EXPECT_EQ(db->maxchn, 1);
  EXPECT_EQ(db->nres, 0);
  EXPECT_EQ(db->nseqdb.count(), 1);
  EXPECT_EQ(db->hdf_file, nullptr);
  EXPECT_EQ(db->window, nullptr);

  sequence_db_window *w = kvl::new_sequence_db_window().release();
  EXPECT_EQ(w->maxres, 1);
  EXPECT_EQ(w->maxchn, 1);
  EXPECT_EQ(w->ichn1, 0);
  for (int64_t n : {w->seq.count(), w->codep.count(), w->iseq.count(), w->resol.count(), w->prottyp.count()})
    EXPECT_EQ(n, 1);
  kvl::free_sequence_db_window(w);
  kvl::free_sequence_db(db);
  EXPECT_EQ(kvl::registries().sequence_dbs.newest, nullptr);
  EXPECT_EQ(kvl::registries().sequence_db_windows.newest, nullptr);
}

TEST_F(ObjectsTest, WindowGrowthKeepsContentsOnlyWhenAsked) {
  sequence_db_window *w = kvl::new_sequence_db_window().release();
  w->seq(1) = 5;
  w->codep(1).assign("1abc");
  w->nchn = 4;
  w->nres = 10;
  // Residue arrays grow from 1 to 10 and chain arrays from 1 to 4; the true asks for the old
  // contents to be kept.
  kvl::amaxsequence_db_window(*w, true);
  EXPECT_EQ(w->seq.count(), 10);
  EXPECT_EQ(w->codep.count(), 4);
  EXPECT_EQ(w->seq(1), 5);
  EXPECT_EQ(w->codep(1).trimmed(), "1abc");
  w->nres = 20;
  // Without the request to keep contents, seq is replaced as it grows from 10 to 20, so the 5
  // stored in its first element reads as 0.
  kvl::amaxsequence_db_window(*w, false);
  EXPECT_EQ(w->seq.count(), 20);
  EXPECT_EQ(w->seq(1), 0);
  EXPECT_EQ(w->codep(1).trimmed(), "1abc");  // its capacity did not change
  kvl::free_sequence_db_window(w);

  sequence_db *db = kvl::new_sequence_db().release();
  db->nseqdb(1) = 77;
  db->nchn = 6;
  // There is no such choice for the database itself: growing nseqdb from 1 to 6 keeps the 77.
  kvl::amaxsequence_db(*db);
  EXPECT_EQ(db->nseqdb.count(), 6);
  EXPECT_EQ(db->nseqdb(1), 77);
  kvl::free_sequence_db(db);
}

TEST_F(ObjectsTest, AnOwnWindowIsHandedOutButNeverReleasedByItsUsers) {
  sequence_db *text_db = kvl::new_sequence_db().release();
  // The raw pointer passes to the database, which frees the window when it is freed itself.
  text_db->window = kvl::new_sequence_db_window().release();
  sequence_db_window *own = text_db->window;

  sequence_db_window *w = kvl::get_sequence_db_window(text_db);
  EXPECT_EQ(w, own);
  // Giving back the database's own window must leave it alive, since later users will be handed
  // the same one.
  kvl::release_sequence_db_window(w, text_db);
  EXPECT_EQ(kvl::registries().sequence_db_windows.newest, own);

  // A window of the caller's own is released even when the database has a
  // window of its own.
  sequence_db_window *callers = kvl::new_sequence_db_window().release();
  kvl::release_sequence_db_window(callers, text_db);
  EXPECT_EQ(kvl::registries().sequence_db_windows.count(), 1);

  sequence_db *binary_db = kvl::new_sequence_db().release();
  // This database has no window of its own, so the call makes a new registered one. The caller has
  // to release it with the same database, or it stays in the registry.
  sequence_db_window *fresh = kvl::get_sequence_db_window(binary_db);
  EXPECT_NE(fresh, own);
  EXPECT_EQ(kvl::registries().sequence_db_windows.count(), 2);
  kvl::release_sequence_db_window(fresh, binary_db);
  EXPECT_EQ(kvl::registries().sequence_db_windows.count(), 1);

  kvl::free_sequence_db(text_db);  // releases its own window once
  EXPECT_EQ(kvl::registries().sequence_db_windows.newest, nullptr);
  kvl::free_sequence_db(binary_db);
}

TEST_F(ObjectsTest, FreeingClosesTheBinaryFile) {
  kvltest::TempDir tmp;
  sequence_db *db = kvl::new_sequence_db().release();
  db->hdf_file = kvl::make_record<kvl::sequence_db_file>().release();
  db->hdf_file->id =
      kvl::hdf_create(tmp.path("db.hdf5"), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT, db->hdf_file->record);
  ASSERT_GE(db->hdf_file->id, 0);
  // The id is copied because the record that holds it is gone after the free.
  const hid_t id = db->hdf_file->id;
  kvl::free_sequence_db(db);
  // H5Iis_valid gives a positive value for a live id and zero or less otherwise, so this means the
  // file was closed.
  EXPECT_LE(H5Iis_valid(id), 0);
  EXPECT_FALSE(kvl::error_present());
}

TEST_F(ObjectsTest, AFileThatCannotBeClosedLeavesNoLastError) {
  // Turns off HDF5's own printing of its error stack, which the failed close would otherwise set
  // off.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  sequence_db *db = kvl::new_sequence_db().release();
  db->hdf_file = kvl::make_record<kvl::sequence_db_file>().release();  // no open file behind it
  db->nchn = 2;

  int error = 0;
  sequence_db probe;
  probe.hdf_file = kvl::make_record<kvl::sequence_db_file>().release();
  // Called directly, the close reports its failure through the error argument and the last error.
  // It still clears the file pointer, so the probe has nothing left to close when it goes out of
  // scope.
  kvl::close_sequence_db_file(probe, error);
  EXPECT_EQ(error, 1);
  EXPECT_EQ(probe.hdf_file, nullptr);
  EXPECT_TRUE(kvl::error_present());
  EXPECT_TRUE(logged("hdf5err")) << cap.text();

  // Both the last error and the captured log are emptied, so what is found below can only come
  // from freeing the database.
  kvl::error_clear();
  cap.lines.clear();
  kvl::free_sequence_db(db);
  EXPECT_TRUE(logged("hdf5err")) << cap.text();
  EXPECT_FALSE(kvl::error_present());
}

// Covers a database without a file and one whose close fails. In both cases the error set before
// the free must survive with its code and its message, even though the second case runs into an
// error of its own.
TEST_F(ObjectsTest, FreeingKeepsAnUnrelatedLastError) {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  for (bool broken_file : {false, true}) {
    SCOPED_TRACE(broken_file);
    sequence_db *db = kvl::new_sequence_db().release();
    if (broken_file) db->hdf_file = kvl::make_record<kvl::sequence_db_file>().release();
    kvl::error_setf(kvl::IndexError, "earlier failure");
    kvl::free_sequence_db(db);
    EXPECT_EQ(kvl::error_code(), kvl::IndexError);
    EXPECT_EQ(kvl::error_message(), "earlier failure");
  }
}

}  // namespace
