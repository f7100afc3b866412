// Exports of the file layer.
#include <korvanel/kvl_files.h>

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/compressed_files.h"
#include "runtime/export_checks.h"
#include "runtime/external_command.h"
#include "runtime/file_handle.h"
#include "runtime/file_search.h"
#include "runtime/glib_memory.h"
#include "runtime/line_io.h"
#include "runtime/log_file.h"
#include "runtime/partial_files.h"
#include "runtime/path_expansion.h"

using namespace kvl;

namespace {

// Strings reach these exports whole through text_arg (a path may end in
// blanks; NULL reads as "").
char *new_string(const std::optional<std::string> &s) { return s ? glib_strdup(s->c_str()) : nullptr; }

}  // namespace

// ---- handles ----

KVL_API kvl_file *kvl_file_open(const char *path, const char *mode) {
  // A NULL path or mode is passed on as empty text, so file_open decides what happens to it.
  return file_open(text_arg(path), text_arg(mode));
}

KVL_API kvl_file *kvl_file_open_stream(kvl_file_read_buffer_fn read_buffer, kvl_file_read_line_fn read_line,
                                       kvl_file_write_fn write, kvl_file_close_fn close, void *user_data) {
  return file_open_stream(read_buffer, read_line, write, close, user_data);
}

// Here error is read as well as written: the caller's value is handed to file_close, so it must be
// set before the call. A NULL error counts as 0.
KVL_API void kvl_file_close(kvl_file *file, int *error) {
  int flag = error ? *error : 0;
  file_close(file, flag);
  if (error) *error = flag;
}

KVL_API void kvl_file_check_errors(kvl_file *file, int *error) {
  // The check is made even when the caller passes no place for the result.
  int flag = file_check_errors(file);
  if (error) *error = flag;
}

KVL_API void kvl_file_clear_errors(kvl_file *file) { file_clear_errors(file); }

KVL_API void kvl_file_delete(const char *path, int *status) {
  int s = file_delete(text_arg(path));
  set_status(status, s);
}

KVL_API int kvl_file_exists(const char *path) { return file_exists(text_arg(path)) ? 1 : 0; }

// Gives the same answer twice, as the return value and through flag, which may be NULL.
KVL_API int kvl_inquire(const char *path, int *flag) {
  int found = file_exists(text_arg(path)) ? 1 : 0;
  if (flag) *flag = found;
  return found;
}

// ---- reading and writing ----

KVL_API int kvl_file_write_buffer(kvl_file *file, const void *bytes, size_t n, int *error) {
  // Starts from 0 whatever the caller's error holds, unlike kvl_file_close, so an old value there
  // is overwritten.
  int e = 0;
  bool ok = file_write_buffer(file, bytes, n, e);
  if (error) *error = e;
  return ok ? 1 : 0;
}

KVL_API int kvl_file_read_buffer(kvl_file *file, void *buffer, size_t n, int *error) {
  int e = 0;
  bool ok = file_read_buffer(file, buffer, n, e);
  if (error) *error = e;
  return ok ? 1 : 0;
}

KVL_API int kvl_file_read_line(kvl_file *file, GString *line, int *eof) {
  std::string text;
  bool at_end = false;
  bool ok = file_read_line(file, text, at_end);
  // The line has been read by now even when the caller gives no GString; its text is then dropped.
  if (line) glib_string_assign(line, text.c_str());
  if (eof) *eof = at_end ? 1 : 0;
  return ok ? 1 : 0;
}

KVL_API int kvl_file_read_contents(kvl_file *file, char **text, size_t *length) {
  std::string contents;
  bool ok = file_read_contents(file, contents);
  // The extra byte is the terminating NUL, so the copy also works as a C string, while length
  // leaves that byte out. For a file holding "abc", four bytes are copied and length is 3. A
  // failed read gives NULL and 0.
  if (text) *text = ok ? static_cast<char *>(glib_memdup(contents.c_str(), contents.size() + 1)) : nullptr;
  if (length) *length = ok ? contents.size() : 0;
  return ok ? 1 : 0;
}

// ---- paths, compression and external programs ----

KVL_API char *kvl_file_expand(const char *path) { return glib_strdup(file_expand(text_arg(path)).c_str()); }

// Prepares a path for opening and returns the path to open as a new string. The value stored in
// temp tells whether that path is a partial file; it belongs in the later kvl_file_unprep call,
// together with the original path and the returned one.
KVL_API char *kvl_file_prep(const char *path, const char *mode, int *temp, int *error) {
  bool partial = false;
  int status = 0;
  std::string prepared = file_prep_path(text_arg(path), text_arg(mode), partial, status);
  char *copy = nullptr;
  try {
    copy = glib_strdup(prepared.c_str());
  } catch (const std::bad_alloc &) {
    // The caller cannot name a partial file it was not given.
    if (partial && status == 0) partial_remove(prepared);
    // The out-values are still unwritten at this point, so temp and error keep what the caller had
    // in them.
    throw;
  }
  if (temp) *temp = partial ? 1 : 0;
  if (error) *error = status;
  return copy;
}

KVL_API void kvl_file_unprep(const char *given_path, const char *opened_path, const char *mode, int temp, int *error) {
  // Just the lowest bit of temp counts: 1 and 3 mean a partial file, 0 and 2 do not.
  int status = file_unprep(text_arg(given_path), text_arg(opened_path), text_arg(mode), (temp & 1) != 0);
  if (error) *error = status;
}

KVL_API int kvl_file_exists_z(const char *path) { return file_exists_z(text_arg(path)) ? 1 : 0; }

KVL_API void kvl_system(const char *command_line, const char *output_path, int *error) {
  // A NULL output_path arrives as empty text, which leaves the program's output on the library's
  // own standard output.
  int status = system_command(text_arg(command_line), text_arg(output_path));
  if (error) *error = status;
}

// ---- coordinate-file search ----

KVL_API char *kvl_file_exists_z_path(const char *name, const char *const *directories, const char *const *extensions) {
  // NULL means that nothing was found; there is no separate error value as in kvl_fullfn.
  return new_string(file_exists_z_path(text_arg(name), string_list(directories), string_list(extensions)));
}

KVL_API char *kvl_fullfn(const char *name, const char *const *directories, const char *const *extensions, int *error) {
  auto found = fullfn(text_arg(name), string_list(directories), string_list(extensions));
  // A failed search shows in two ways, error set to 1 and a NULL result, so a caller may pass NULL
  // for error and test the string.
  if (error) *error = found ? 0 : 1;
  return new_string(found);
}

KVL_API char *kvl_pdb_filename_get(const char *code, const char *const *directories, int *error) {
  auto found = pdb_filename_get(text_arg(code), string_list(directories));
  if (error) *error = found ? 0 : 1;
  return new_string(found);
}

// ---- files being written ----

KVL_API int kvl_partial_register(const char *path) {
  // errno is read within the same expression, before the temporary path string is destroyed, so
  // its cleanup cannot change the value. The caller gets 0 or that error number.
  return partial_register(std::string(text_arg(path))) == 0 ? 0 : errno;
}

KVL_API void kvl_partial_unregister(const char *path) { partial_unregister(std::string(text_arg(path))); }

KVL_API void kvl_partial_remove_all(void) { partial_remove_all(); }

KVL_API int kvl_partial_register_folder(const char *path) {
  return partial_register_folder(std::string(text_arg(path))) == 0 ? 0 : errno;
}

KVL_API void kvl_partial_unregister_folder(const char *path) { partial_unregister_folder(std::string(text_arg(path))); }

KVL_API int kvl_partial_register_process(int pid) {
  // As with the path registrations, the result is 0 or the errno of the failed call, not -1.
  return partial_register_process(static_cast<pid_t>(pid)) == 0 ? 0 : errno;
}

KVL_API void kvl_partial_unregister_process(int pid) { partial_unregister_process(static_cast<pid_t>(pid)); }

KVL_API void kvl_partial_sweep(const char *dir) {
  // A NULL folder is reported as a ValueError and nothing is swept, rather than being read as
  // empty text as in the neighbouring exports.
  if (!objects_given({dir}, "kvl_partial_sweep")) return;
  sweep_partials(std::string(dir));
}

KVL_API int kvl_partial_writer_gone(const char *mark) { return partial_writer_gone(text_arg(mark)) ? 1 : 0; }

// Creates a partial file for base and hands over its name and open descriptor. The failure values
// are stored first, so an early return or an exception leaves -1 and 1 behind. Unlike ierr, fd is
// required: without it the caller could never close the descriptor.
KVL_API char *kvl_partial_temporary_file(const char *base, int *fd, int *ierr) {
  set_status(fd, -1);
  set_status(ierr, 1);
  if (!objects_given({base, fd}, "kvl_partial_temporary_file")) return nullptr;
  std::string name;
  int made = -1;
  if (make_partial_copy(std::string(text_arg(base)), name, made) != 0) return nullptr;
  char *copy = nullptr;
  try {
    copy = glib_strdup(name.c_str());
  } catch (const std::bad_alloc &) {
    ::close(made);
    // Neither the name nor the descriptor has reached the caller yet, so both are given up here
    // before the exception goes on.
    partial_remove(name);
    throw;
  }
  // Success is recorded last, once the name has been copied; from here on the descriptor is the
  // caller's.
  set_status(fd, made);
  set_status(ierr, 0);
  return copy;
}

KVL_API int kvl_log_file_open(const char *path, int *status) {
  const int fd = open_log_file(std::string(text_arg(path)), "openf");
  // A negative descriptor is returned unchanged and also sets status to 1, so either one can be
  // tested.
  set_status(status, fd < 0 ? 1 : 0);
  return fd;
}
