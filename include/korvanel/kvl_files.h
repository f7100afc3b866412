#ifndef KORVANEL_KVL_FILES_H
#define KORVANEL_KVL_FILES_H

#include <glib.h>
#include <korvanel/kvl_base.h>

KVL_BEGIN_DECLS

/* An open file or caller-supplied stream (opaque). */
typedef struct kvl_file kvl_file;

/* Stream callbacks; user_data is the pointer given to kvl_file_open_stream.
 * An error flag set to non-zero means the callback failed and has reported
 * the failure itself. */
/* Reads up to n bytes; returns the count (fewer than n only at end of data). */
typedef size_t (*kvl_file_read_buffer_fn)(void *user_data, void *buffer, size_t n, int *error);
/* Replaces line by the next line including its line end; empty at end of data. */
typedef void (*kvl_file_read_line_fn)(void *user_data, GString *line, int *error);
/* Writes n bytes. */
typedef void (*kvl_file_write_fn)(void *user_data, const void *bytes, size_t n, int *error);
/* Called once when the handle is closed. */
typedef void (*kvl_file_close_fn)(void *user_data);

/* ---- handles ---- */

/* Opens a file: mode "r", "w", "rb" or "wb". Path markers are expanded; a
 * compressed file (.Z .gz .bz2 .7z .xz) is read through a decompressed copy,
 * and written through a copy compressed at close. NULL after a reported
 * failure. */
KVL_API kvl_file *kvl_file_open(const char *path, const char *mode);
/* A handle over caller callbacks (close may be NULL); never fails. */
KVL_API kvl_file *kvl_file_open_stream(kvl_file_read_buffer_fn read_buffer, kvl_file_read_line_fn read_line,
                                       kvl_file_write_fn write, kvl_file_close_fn close, void *user_data);
/* Closes and frees the handle. *error is 0 on entry unless the caller has
 * already failed; non-zero on return when anything failed. */
KVL_API void kvl_file_close(kvl_file *file, int *error);
/* Reports and clears a pending write error: *error 1 when there was one. */
KVL_API void kvl_file_check_errors(kvl_file *file, int *error);
/* Drops a pending write error without a report. */
KVL_API void kvl_file_clear_errors(kvl_file *file);
/* Deletes a file: *status 0 on success, non-zero on failure. */
KVL_API void kvl_file_delete(const char *path, int *status);
/* 1 when the file exists, else 0. */
KVL_API int kvl_file_exists(const char *path);
/* kvl_file_exists, stored in *flag as well. */
KVL_API int kvl_inquire(const char *path, int *flag);

/* ---- reading and writing (functions return 1 on success, 0 on failure) ---- */

KVL_API int kvl_file_write_buffer(kvl_file *file, const void *bytes, size_t n, int *error);
/* Exactly n bytes, or failure. */
KVL_API int kvl_file_read_buffer(kvl_file *file, void *buffer, size_t n, int *error);
/* One line without its line end (LF, CR or CR LF); *eof is set at end of file. */
KVL_API int kvl_file_read_line(kvl_file *file, GString *line, int *eof);
/* The rest of the file as one new string (release with g_free). */
KVL_API int kvl_file_read_contents(kvl_file *file, char **text, size_t *length);

/* ---- paths, compression and external programs ---- */

/* New string: the path with its markers expanded ("${LIB}", "${JOB}" and
 * "${NAME}" for any environment variable, also written "$(...)"). */
KVL_API char *kvl_file_expand(const char *path);
/* New string: the path to open for this mode; for a compressed input the
 * decompressed temporary copy (*temp 1). */
KVL_API char *kvl_file_prep(const char *path, const char *mode, int *temp, int *error);
/* After closing a prepared path: removes a temporary read copy, or compresses
 * a temporary write copy into its target and removes the copy. */
KVL_API void kvl_file_unprep(const char *given_path, const char *opened_path, const char *mode, int temp, int *error);
/* 1 when the file exists as named or with a compression extension appended. */
KVL_API int kvl_file_exists_z(const char *path);
/* Runs a command line as a separate process and waits for it. The line is
 * split into words by shell quoting rules but never run by a shell. Standard
 * output goes to a new file at output_path, or to the library's standard
 * output when that is NULL or empty. */
KVL_API void kvl_system(const char *command_line, const char *output_path, int *error);

/* ---- files being written ---- */

/* Registers a file that exists only while it is written (a temporary copy,
 * an output not yet renamed onto its target): SIGTERM and SIGHUP remove it
 * until it is unregistered. The library's handler takes the place of a
 * default disposition only; it removes every file its own process
 * registered (not those a forked child inherited), then the process ends as
 * the signal says. Returns 0, or the errno of a refusal: EINVAL for an
 * empty path, ENAMETOOLONG for one of PATH_MAX bytes or more, ENOMEM. */
KVL_API int kvl_partial_register(const char *path);
KVL_API void kvl_partial_unregister(const char *path);
/* Removes every file this process registered, after sending SIGTERM to the
 * processes it registered, and then the folders it registered with their
 * contents (for a caller's own signal handler). */
KVL_API void kvl_partial_remove_all(void);
/* Registers a folder this process made (a job's working folder), until it
 * is unregistered: the handler above removes it with its contents (links
 * inside removed, not followed). Returns 0 or an errno as
 * kvl_partial_register. */
KVL_API int kvl_partial_register_folder(const char *path);
KVL_API void kvl_partial_unregister_folder(const char *path);
/* Registers a child process not yet waited for (a job's worker), until it
 * is unregistered: the handler above sends it SIGTERM before it removes the
 * folders. It is held by a process descriptor where the kernel has them, so
 * that no later process of the same number is signalled. Returns 0, or the
 * errno of a refusal: EINVAL for a number below 1, ESRCH for no such
 * process, EMFILE, ENOMEM. */
KVL_API int kvl_partial_register_process(int pid);
KVL_API void kvl_partial_unregister_process(int pid);
/* Removes from `dir` ("" the current folder) the partial files of this
 * account (named "[.]BASE.kvlPID-START-HOST-XXXXXX.tmp" by the library)
 * whose writer is provably gone: written on this machine (host, boot and
 * PID namespace) by a process that runs no more or whose number another
 * process has taken since, and not locked; partial files of another
 * machine only when untouched for 7 days and not locked. */
KVL_API void kvl_partial_sweep(const char *dir);
/* 1 when the process of a writer's mark "PID-START-HOST" (as in the names
 * above) is provably gone, as kvl_partial_sweep judges a partial file's
 * writer: the mark is of this machine and not this process's, and its
 * process runs no more (or has ended and waits to be reaped) or its number
 * is another process's now (both start times known and different); else 0
 * (another machine's mark, a live process's, text of another form). */
KVL_API int kvl_partial_writer_gone(const char *mark);
/* Creates a new private file named after `base` with the writer's mark in
 * the temporary folder ("KORVANEL_TMPDIR", the system's, else the current
 * folder), registered as above and open for writing in *fd. Returns its
 * name (released with g_free), or NULL with *ierr 1 after a reported
 * failure; a later run on this machine removes it if its writer was
 * killed (see kvl_partial_sweep). */
KVL_API char *kvl_partial_temporary_file(const char *base, int *fd, int *ierr);
/* Opens a run's log file (kvlrun's SCRIPT.log) for writing: made when
 * missing, neither truncated nor replaced. The name is taken as it stands
 * and resolved as an output's is (another account's link, pipe or device in
 * a shared sticky folder refused; so is a file there that belongs to
 * another account than the writer's and the folder's, or has more than one
 * name, as the system's protected_regular rule refuses it), and only a
 * regular file is opened: a
 * pipe, a device, a socket or a folder is refused, never opened. Returns
 * the descriptor (closed on exec), or -1 with *status 1 after a reported
 * failure that names the file and why. */
KVL_API int kvl_log_file_open(const char *path, int *status);

/* ---- coordinate-file search (directory and extension lists are
 * NULL-terminated string arrays; NULL lists are empty) ---- */

/* New string: the name itself when it exists (possibly compressed), else the
 * first existing candidate of the search; NULL when none. */
KVL_API char *kvl_file_exists_z_path(const char *name, const char *const *directories, const char *const *extensions);
/* kvl_file_exists_z_path, reporting a failure. */
KVL_API char *kvl_fullfn(const char *name, const char *const *directories, const char *const *extensions, int *error);
/* The coordinate file of a code or file name, searched with the extensions
 * "", ".atm", ".pdb", ".ent", ".cif", ".crd"; NULL after a reported failure. */
KVL_API char *kvl_pdb_filename_get(const char *code, const char *const *directories, int *error);

KVL_END_DECLS

#endif
