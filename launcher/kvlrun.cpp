// kvlrun: starts libkorvanel11, puts its directories on the Python module
// path and runs one job in an embedded interpreter, or prints build flags.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <fcntl.h>
#include <glib.h>
#include <korvanel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Build-time texts of "--libs": the library-name suffix, a prefix always
// printed before the platform directory (none) and the run-path prefix.
constexpr const char *kLibSuffix = "11";
constexpr const char *kLinkPrefix = "";
constexpr const char *kRpathPrefix = "-Wl,-rpath,";
constexpr char kPathListSep = ':';

bool ends_with(const char *s, size_t n, const char *suffix) {
  size_t k = std::strlen(suffix);
  return n >= k && std::strcmp(s + n - k, suffix) == 0;
}

// Extends PYTHONPATH with the library and platform directories; an existing
// value is kept first and saved in ORIGPYPATH.
void set_module_path(const char *libdir, const char *platdir) {
  const char *old = g_getenv("PYTHONPATH");
  char *dir1 = kvl_file_expand(libdir);
  char *dir2 = kvl_file_expand(platdir);
  char *value;
  if (old) {
    g_setenv("ORIGPYPATH", old, TRUE);
    if (*old)
      value = g_strdup_printf("%s%c%s%c%s", old, kPathListSep, dir1, kPathListSep, dir2);
    else
      value = g_strdup_printf("%s%c%s", dir1, kPathListSep, dir2);
  } else {
    value = g_strdup_printf("%s%c%s", dir1, kPathListSep, dir2);
  }
  g_free(dir1);
  g_free(dir2);
  g_setenv("PYTHONPATH", value, TRUE);
  g_free(value);
}

void print_cflags() {
  char *inc = kvl_incdir_get();
  char *dir = kvl_file_expand(inc);
  std::printf("-I%s -I%s/%s\n", dir, dir, kvl_exe_type_get());
  g_free(dir);
  g_free(inc);
}

void print_libs(bool rpath) {
  char *dyn = kvl_dynlibdir_get();
  char *dir = kvl_file_expand(dyn);
  std::printf("-L%s -lkorvanel%s", dir, kLibSuffix);
  if (*kLinkPrefix) std::printf(" %s%s", kLinkPrefix, dir);
  if (rpath && *kRpathPrefix) std::printf(" %s%s", kRpathPrefix, dir);
  std::puts("\n");
  g_free(dir);
  g_free(dyn);
}

bool asks_for_flags(int argc, char **argv) {
  for (int k = 1; k < argc; ++k)
    if (std::strcmp(argv[k], "--cflags") == 0 || std::strcmp(argv[k], "--libs") == 0) return true;
  return false;
}

bool variable_set(const char *name) {
  const char *value = g_getenv(name);
  if (!value) return false;
  for (; *value; ++value)
    if (!g_ascii_isspace(*value)) return true;
  return false;
}

// The flags are those of the installation this program belongs to: with
// neither installation variable set, the tree that holds it (DIR/bin/kvlrun
// beside DIR/kvllib/libs.lib, as installed and as in a build tree) is used.
void use_own_installation() {
  char *tag = kvl_short_version_get();
  std::string version(tag ? tag : "");
  g_free(tag);
  if (size_t dot = version.find('.'); dot != std::string::npos) {
    version[dot] = 'v';
    if (size_t second = version.find('.', dot + 1); second != std::string::npos) version.resize(second);
  }
  if (variable_set(("LIBS_LIB" + version).c_str()) || variable_set("ZOZEZEDOVI9v22")) return;
  char *program = g_file_read_link("/proc/self/exe", nullptr);
  if (!program) return;
  char *bin = g_path_get_dirname(program);
  char *root = g_path_get_dirname(bin);
  char *libs = g_build_filename(root, "kvllib", "libs.lib", nullptr);
  if (g_file_test(libs, G_FILE_TEST_IS_REGULAR)) kvl_install_dir_set(root);
  g_free(libs);
  g_free(root);
  g_free(bin);
  g_free(program);
}

// Prints the flags of every "--cflags" and "--libs"; returns how many.
int print_build_flags(int argc, char **argv) {
  int printed = 0;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--cflags") == 0) {
      print_cflags();
      ++printed;
    } else if (std::strcmp(argv[k], "--libs") == 0) {
      print_libs(k + 1 < argc && std::strcmp(argv[k + 1], "--rpath") == 0);
      ++printed;
    }
  }
  return printed;
}

// The directory of the job's file as the interpreter's first module path
// entry ("" for the current directory), as Python does for a script.
void prepend_job_dir(const char *name) {
  std::string dir;
  char resolved[PATH_MAX];
  if (realpath(name, resolved)) {
    char *d = g_path_get_dirname(resolved);
    dir = d;
    g_free(d);
  } else if (const char *slash = std::strrchr(name, '/')) {
    dir.assign(name, slash == name ? 1 : static_cast<size_t>(slash - name));
  }
  PyObject *path = PySys_GetObject("path");
  PyObject *entry = PyUnicode_DecodeFSDefault(dir.c_str());
  if (path && entry && PyList_Check(path)) PyList_Insert(path, 0, entry);
  Py_XDECREF(entry);
  PyErr_Clear();
}

// Starts the interpreter with the arguments from the job's name on as sys.argv.
void start_python(int argc, char **argv) {
  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  config.parse_argv = 0;
  PyStatus status = PyConfig_SetBytesArgv(&config, argc, argv);
  if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status)) Py_ExitStatusException(status);
  // The package acts on the process it runs in (a closed log pipe ends
  // it) only under this launcher, which owns the process.
  PySys_SetObject("_korvanel_launcher", Py_True);
  prepend_job_dir(argv[0]);
}

void flush_python_streams() {
  for (const char *name : {"stdout", "stderr"}) {
    PyObject *stream = PySys_GetObject(name);
    if (!stream || stream == Py_None) continue;
    PyObject *r = PyObject_CallMethod(stream, "flush", nullptr);
    if (r)
      Py_DECREF(r);
    else
      PyErr_Clear();
  }
  std::fflush(stdout);
}

// Where a job's standard output went.
enum class Log { Failed, Opened, Busy };

// The library's reports while the log is opened go to standard error.
void report_on_stderr(void *, const char *text) {
  size_t n = std::strlen(text);
  std::fputs(text, stderr);
  if (n == 0 || text[n - 1] != '\n') std::fputc('\n', stderr);
}

// Sends standard output to the job's log file: the first `keep` characters
// of the name followed by ".log", opened as the library opens a log (a
// link, pipe or device that the library would not write is refused, with
// the reason on standard error). A log that another run of the job still
// writes (it holds a lock on the whole file for its life) is left whole:
// this run's standard output stays where it is.
Log open_log(const char *name, size_t keep) {
  std::string path(name, keep);
  path += ".log";
  std::fflush(stdout);
  int status = 0;
  kvl_log_function_set(report_on_stderr, nullptr, nullptr);
  int fd = kvl_log_file_open(path.c_str(), &status);
  kvl_log_function_set(nullptr, nullptr, nullptr);
  if (fd < 0) return Log::Failed;
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  // (a file system without locks takes the log as it is)
  if (fcntl(fd, F_OFD_SETLK, &whole) != 0 && (errno == EAGAIN || errno == EACCES)) {
    close(fd);
    std::fprintf(stderr, "Logfile %s is being written by another run: this run's log goes to standard output\n",
                 path.c_str());
    return Log::Busy;
  }
  if (ftruncate(fd, 0) != 0) {
    std::fprintf(stderr, "Cannot open logfile %s: %s\n", path.c_str(), std::strerror(errno));
    close(fd);
    return Log::Failed;
  }
  // (the lock stays with standard output, which shares its description)
  int dup_ok = dup2(fd, STDOUT_FILENO);
  int err = errno;
  close(fd);
  if (dup_ok < 0) {
    std::fprintf(stderr, "Cannot open logfile %s: %s\n", path.c_str(), std::strerror(err));
    return Log::Failed;
  }
  return Log::Opened;
}

// An uncaught error of a job with a log file is reported in the log (the
// job's standard output) as well as on standard error; an interrupt
// (Ctrl-C) is told in one line on both, with the models the run wrote, in
// place of its traceback. The hook is made in a namespace of its own, so
// the job's globals stay as they were; the traceback module is loaded only
// when there is an error to print.
void install_error_hook(bool log) {
  static const char *const kHook =
      "import sys\n"
      "def _hook(kind, value, trace, previous=sys.excepthook, log=LOG):\n"
      "    out = sys.stdout if log else None\n"
      "    if out is sys.stderr:\n"
      "        out = None\n"
      "    if isinstance(kind, type) and issubclass(kind, KeyboardInterrupt):\n"
      "        written = []\n"
      "        runs = sys.modules.get('korvanel.comparative')\n"
      "        try:\n"
      "            written = list(runs.models_written()) if runs is not None else []\n"
      "        except Exception:\n"
      "            pass\n"
      "        line = 'Interrupted (Ctrl-C): ' + ('models written: ' + ', '.join(written) if written\n"
      "                                          else 'no model written') + '\\n'\n"
      "        for stream in (out, sys.stderr):\n"
      "            try:\n"
      "                if stream is not None:\n"
      "                    stream.write(line)\n"
      "                    stream.flush()\n"
      "            except Exception:\n"
      "                pass\n"
      "        return\n"
      "    if out is not None:\n"
      "        try:\n"
      "            import traceback\n"
      "            traceback.print_exception(kind, value, trace, file=out)\n"
      "            out.flush()\n"
      "        except Exception:\n"
      "            pass\n"
      "    previous(kind, value, trace)\n"
      "sys.excepthook = _hook\n";
  PyObject *globals = PyDict_New();
  PyObject *flag = log ? Py_True : Py_False;
  if (globals && PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) == 0 &&
      PyDict_SetItemString(globals, "LOG", flag) == 0) {
    PyObject *r = PyRun_String(kHook, Py_file_input, globals, globals);
    Py_XDECREF(r);
  }
  Py_XDECREF(globals);
  PyErr_Clear();
}

int run_script(const char *name) {
  if (PyRun_SimpleString("from korvanel import *\n") != 0) return 1;
  std::FILE *fp = std::fopen(name, "r");
  if (!fp) {
    std::fprintf(stderr, "FATAL ERROR: Cannot open file %s: %s\n", name, std::strerror(errno));
    return 2;
  }
  // A directory opens for reading on this platform but reads as nothing.
  struct stat st;
  if (fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "FATAL ERROR: Cannot open file %s: %s\n", name, std::strerror(EISDIR));
    std::fclose(fp);
    return 2;
  }
  int result = PyRun_AnyFile(fp, name);
  std::fclose(fp);
  return result;
}

int run_stdin() {
  if (PyRun_SimpleString("from korvanel import *\n") != 0) return 1;
  return PyRun_AnyFile(stdin, "(stdin)");
}

// The TOP file name and the worker argument reach the interpreter as data,
// through sys.argv, never as part of the code.
int run_top(const char *) {
  if (PyRun_SimpleString("from korvanel.top_interpreter import *\n") != 0) return 1;
  return PyRun_SimpleString("TOPfile(__import__('sys').argv[0]).run()\n");
}

int run_worker() {
  if (PyRun_SimpleString("from korvanel.parallel.slaveloop import SlaveLoop\n") != 0) return 1;
  return PyRun_SimpleString("SlaveLoop(__import__('sys').argv[1]).run()\n");
}

// Whether the job ended on an uncaught KeyboardInterrupt (the interpreter
// keeps the type of the last error it printed in sys.last_type).
bool interrupted() {
  PyObject *kind = PySys_GetObject("last_type");
  return kind && PyType_Check(kind) &&
         PyType_IsSubtype(reinterpret_cast<PyTypeObject *>(kind),
                          reinterpret_cast<PyTypeObject *>(PyExc_KeyboardInterrupt));
}

// A job's status: 0 on success, 130 when interrupted (as a shell reports
// SIGINT), 1 on any other failure.
int job_status(int result) {
  if (result == 0) return 0;
  return interrupted() ? 130 : 1;
}

// A job with a log file.
int file_job(const char *name, size_t keep, int (*run)(const char *)) {
  const Log log = open_log(name, keep);
  if (log == Log::Failed) return 1;
  install_error_hook(log == Log::Opened);
  return job_status(run(name));
}

int run_job(int argc, char **argv) {
  start_python(argc - 1, argv + 1);
  const char *name = argv[1];
  size_t n = std::strlen(name);
  int status;
  if (std::strcmp(name, "-") == 0) {
    install_error_hook(false);
    status = job_status(run_stdin());
  } else if (n > 4 && ends_with(name, n, ".top"))
    status = file_job(name, n - 4, run_top);
  else if (std::strcmp(name, "-slave") == 0 && argc == 3)
    status = job_status(run_worker());
  else if (n > 3 && ends_with(name, n, ".py"))
    status = file_job(name, n - 3, run_script);
  else
    status = file_job(name, n, run_script);

  // The interpreter is finalised first, so that the job's open files are
  // flushed and its exit handlers run; the library's log goes to standard
  // output from then on, as its sink may be a function of the interpreter.
  // A job whose standard output (its log) could not be written whole fails
  // (the package has said so on standard error).
  const bool header = kvl_header_written_get() != 0;
  flush_python_streams();
  kvl_log_function_set(nullptr, nullptr, nullptr);
  if (Py_FinalizeEx() < 0 && status == 0) status = 1;
  // The interpreter ignored SIGPIPE; a closed pipe now ends the closing
  // report as it ends any command-line tool.
  std::signal(SIGPIPE, SIG_DFL);
  std::fflush(stdout);
  if (status == 0 && header) kvl_end();
  return status;
}

// The usage line and the forms of the command line.
void print_usage(std::FILE *out) {
  std::fputs("usage: kvlrun script [...]\n", out);
  std::fputs(
      "  kvlrun SCRIPT [ARGUMENTS...]     run a Python script; its output goes to the log file\n"
      "                                   SCRIPT less \".py\", then \".log\"\n"
      "  kvlrun FILE.top                  run a TOP command file; log FILE.log\n"
      "  kvlrun -                         run Python from standard input; no log file\n"
      "  kvlrun -slave ADDRESS            run a worker of a parallel job; no log file\n"
      "  kvlrun --cflags | --libs [--rpath]  print the flags to build against the library\n"
      "  kvlrun --help                    print this text\n",
      out);
}

// A job that cannot run is refused before its log file is made: an empty
// name, an option this program does not know, a file that cannot be read.
// Returns true when the job may start.
bool job_can_start(int argc, char **argv) {
  const char *name = argv[1];
  if (std::strcmp(name, "-") == 0 || (std::strcmp(name, "-slave") == 0 && argc == 3)) return true;
  if (*name == '\0') {
    std::fprintf(stderr, "FATAL ERROR: No script given: the name is empty\n");
    print_usage(stderr);
    return false;
  }
  if (std::strncmp(name, "--", 2) == 0) {
    std::fprintf(stderr, "FATAL ERROR: Unknown option %s\n", name);
    print_usage(stderr);
    return false;
  }
  // Not blocking: a named pipe is opened by the job itself.
  int fd = open(name, O_RDONLY | O_NONBLOCK);
  int err = fd >= 0 ? 0 : errno;
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) err = EISDIR;
  if (fd >= 0) close(fd);
  if (err != 0) {
    std::fprintf(stderr, "FATAL ERROR: Cannot open file %s: %s\n", name, std::strerror(err));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  char *libdir = nullptr;
  char *platdir = nullptr;
  int status = 0;
  // The library's own usage line names the release, not this program.
  if (argc < 2) {
    std::fprintf(stderr, "FATAL ERROR: No script given\n");
    print_usage(stderr);
    return 1;
  }
  if (asks_for_flags(argc, argv)) use_own_installation();
  kvl_init_cmdline(argc, &libdir, &platdir, &status);
  if (status != 0) return status;
  kvl_embedded_set(1);
  set_module_path(libdir, platdir);
  g_free(libdir);
  g_free(platdir);
  if (print_build_flags(argc, argv) > 0) return 0;
  if (std::strcmp(argv[1], "--help") == 0) {
    print_usage(stdout);
    return 0;
  }
  if (!job_can_start(argc, argv)) return 1;
  return run_job(argc, argv);
}
