#include "runtime/compressed_files.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/external_command.h"
#include "runtime/file_handle.h"
#include "runtime/log.h"
#include "runtime/os_paths.h"
#include "runtime/output_file.h"
#include "runtime/partial_files.h"
#include "runtime/path_expansion.h"
#include "runtime/text.h"

namespace kvl {

namespace {

// One compression format: its extension and the programs that write the
// decompressed or compressed content of a file to standard output.
struct Format {
  const char *extension;
  std::vector<std::string> decompress;  // empty: cannot be read
  std::vector<std::string> compress;    // empty: cannot be written
};

const std::array<Format, 5> &formats() {
  static const std::array<Format, 5> table{{
      {".Z", {"gzip", "-d", "-c"}, {"gzip", "-c"}},
      {".gz", {"gzip", "-d", "-c"}, {"gzip", "-c"}},
      {".bz2", {"bzip2", "-d", "-c"}, {"bzip2", "-c"}},
      {".7z", {"7za", "-so", "x"}, {}},
      {".xz", {"xz", "-d", "-c"}, {"xz", "-c"}},
  }};
  return table;
}

bool is_write_mode(std::string_view mode) { return mode == "w" || mode == "wb"; }

// A file name as a program argument: one that starts with "-" would be read
// as an option, so it is given as "./-name".
std::string file_argument(const std::string &path) { return path.starts_with('-') ? "./" + path : path; }

std::vector<std::string> with_file(const std::vector<std::string> &command, const std::string &file) {
  std::vector<std::string> argv = command;
  argv.push_back(file_argument(file));
  return argv;
}

struct Match {
  const Format *format = nullptr;
  std::string compressed;  // the compressed file
  std::string stem;        // the uncompressed name the copy is named after
};

// Which compressed file a path stands for in this mode, if any.
Match look_up(const std::string &path, std::string_view mode) {
  Match m;
  if (is_write_mode(mode) || path_exists(path)) {
    for (const Format &f : formats()) {
      std::string_view ext(f.extension);
      if (ext.size() < path.size() && path.ends_with(ext)) {
        m.format = &f;
        m.compressed = path;
        m.stem = path.substr(0, path.size() - ext.size());
        return m;
      }
    }
    return m;
  }
  for (const Format &f : formats()) {
    std::string candidate = path + f.extension;
    if (path_exists(candidate)) {
      m.format = &f;
      m.compressed = candidate;
      m.stem = path;
      return m;
    }
  }
  return m;
}

}  // namespace

int make_partial_copy(const std::string &stem, std::string &name, int &fd, std::string_view shown) {
  const std::string base = base_name(stem);
  std::vector<std::string> dirs;
  if (std::string env = getenvf("KORVANEL_TMPDIR"); !env.empty()) dirs.push_back(env);
  dirs.emplace_back(temp_dir());
  // The current folder last (made absolute by make_partial_file).
  dirs.emplace_back("");
  // Each folder tried, with its reason where it differs from the last one's.
  std::vector<std::pair<std::string, int>> refused;
  for (const std::string &dir : dirs) {
    std::string folder = dir;
    if (folder.empty()) folder = current_dir();
    // (a folder named twice is tried once)
    if (std::any_of(refused.begin(), refused.end(), [&](const auto &r) { return r.first == folder; })) continue;
    fd = make_partial_fitting(dir, base, false, O_RDWR, 0600, name);
    if (fd >= 0) return 0;
    refused.emplace_back(folder, errno);
  }
  const int last = refused.back().second;
  std::string folders;
  for (const auto &[folder, err] : refused) {
    if (!folders.empty()) folders += ", ";
    folders += folder;
    if (err != last) folders += sformat(" (%s)", g_strerror(err));
  }
  const std::string what = shown.empty() ? stem : std::string(shown);
  report_errorf("kvl_file_prep", IOError, "No partial file for %s could be made in %s: %s", what.c_str(),
                folders.c_str(), g_strerror(last));
  return 1;
}

namespace {

// Runs the compressor on the partial copy into a partial file beside the
// target, which then replaces the target.
int compress_into(const std::vector<std::string> &argv, const std::string &target, const std::string &shown) {
  OutputFile out;
  if (output_open(target, shown, "kvl_file_unprep", out) != 0) return 1;
  lognote_str(sformat("Compressing file with system command:\n%s > %s", command_text(argv).c_str(), target.c_str()));
  if (run_program(argv, out.fd) != 0) {
    output_discard(out);
    return 1;
  }
  return output_commit(out, shown, "kvl_file_unprep");
}

}  // namespace

namespace {

// The free space a temporary copy leaves in its folder: a tenth of the file
// system, at most 1 GiB. The space is looked at again after at most
// kSpoolLook bytes.
constexpr uint64_t kMostSpoolMargin = uint64_t{1} << 30;
constexpr uint64_t kSpoolLook = uint64_t{4} << 20;

// A temporary copy filled piece by piece, stopped before it would leave less
// free space in its folder than the margin (input that expands without
// bound, a decompression bomb, would fill it) or at a failed write.
struct spool_fill {
  int fd;
  uint64_t written = 0;
  uint64_t unlooked = 0;  // bytes that may be written before the next look
  uint64_t margin = 0;
  int error = 0;      // a write that failed: its error number
  bool full = false;  // stopped for the margin
  int take(std::string_view piece);
  // The bytes the copy may hold before it would leave less than the margin
  // free (the margin set), or -1 when the file system tells nothing.
  int64_t room();
  // Why the copy of `source` in `copy` stopped, for the message.
  std::string cause(const std::string &copy) const;
};

int64_t spool_fill::room() {
  struct statvfs fs {};
  if (fstatvfs(fd, &fs) != 0 || fs.f_blocks == 0) return -1;
  const uint64_t unit = fs.f_frsize > 0 ? fs.f_frsize : fs.f_bsize;
  const uint64_t total = static_cast<uint64_t>(fs.f_blocks) * unit;
  const uint64_t left = static_cast<uint64_t>(fs.f_bavail) * unit;
  margin = std::min(total / 10, kMostSpoolMargin);
  return left > margin ? static_cast<int64_t>(std::min<uint64_t>(left - margin, INT64_MAX)) : 0;
}

int spool_fill::take(std::string_view piece) {
  if (piece.size() > unlooked) {
    const int64_t space = room();
    if (space >= 0 && static_cast<uint64_t>(space) < piece.size()) {
      full = true;
      return 1;
    }
    // A file system that tells nothing of its space: only a failed write
    // stops the copy.
    unlooked = space >= 0 ? std::min(static_cast<uint64_t>(space), kSpoolLook) : kSpoolLook;
  }
  for (size_t done = 0; done < piece.size();) {
    const ssize_t n = write(fd, piece.data() + done, piece.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      return 1;
    }
    done += static_cast<size_t>(n);
  }
  written += piece.size();
  unlooked -= piece.size();
  return 0;
}

std::string spool_fill::cause(const std::string &copy) const {
  if (error != 0) return g_strerror(error);
  const std::string folder = dir_name(copy);
  return sformat(
      "the copy was stopped after %.1f MB, before it left less than %.1f MB free in the temporary folder "
      "%s; set KORVANEL_TMPDIR to a folder with more room",
      static_cast<double>(written) / 1e6, static_cast<double>(margin) / 1e6, folder.c_str());
}

}  // namespace

int spool_input(int from, std::string_view path) {
  const std::string source(path);
  std::string name;
  int fd = -1;
  if (make_partial_copy(source, name, fd, source) != 0) return -1;
  // Unnamed: the copy goes when it is closed.
  partial_remove(name);
  spool_fill fill{fd};
  std::vector<char> buffer(size_t{1} << 16);
  int err = 0;
  for (;;) {
    const ssize_t n = read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0 || fill.take(std::string_view(buffer.data(), static_cast<size_t>(n))) != 0) break;
  }
  if (err == 0 && fill.error == 0 && !fill.full && lseek(fd, 0, SEEK_SET) == 0) return fd;
  const std::string cause = err != 0 ? std::string(g_strerror(err)) : fill.cause(name);
  report_errorf("openf", IOError, "Cannot copy the input of %s into a partial file: %s", source.c_str(), cause.c_str());
  close(fd);
  return -1;
}

namespace {

// Decompresses the input `m` into its partial file `temp` (open in `fd`);
// a failure is reported, the copy closed and removed, and fd set to -1.
void fill_copy(const Match &m, const std::string &temp, int &fd) {
  std::vector<std::string> argv = with_file(m.format->decompress, m.compressed);
  lognote_str(
      sformat("Uncompressing compressed file with system command:\n%s > %s", command_text(argv).c_str(), temp.c_str()));
  // The program writes the copy itself, as far as the room its folder
  // has above the margin when it starts: a write past it fails.
  spool_fill fill{fd};
  const int64_t limit = fill.room();
  if (run_program(argv, fd, limit) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
    // The program's own words (a file it cannot read) end the message it
    // left; a copy stopped at the limit says why.
    std::string cause = error_message();
    if (const size_t mark = cause.find("_E> "); mark != std::string::npos && mark < 16) cause.erase(0, mark + 4);
    struct stat st;
    if (limit >= 0 && fstat(fd, &st) == 0 && st.st_size >= limit) {
      fill.full = true;
      fill.written = static_cast<uint64_t>(st.st_size);
      cause = fill.cause(temp);
    }
    report_errorf("kvl_file_prep", IOError, "Could not make the partial file %s of %s: %s", temp.c_str(),
                  m.compressed.c_str(), cause.c_str());
    close(std::exchange(fd, -1));
    partial_remove(temp);
  }
}

}  // namespace

int file_prep(std::string_view path, std::string_view mode, PartialPath &out) {
  out = PartialPath{};
  std::string p(path);
  Match m = look_up(p, mode);
  if (!m.format) {
    out.path = p;
    return 0;
  }
  if (is_write_mode(mode)) {
    // The compressed file is made at close, beside its target: a target that
    // could not be written, or a folder that is missing or not writable, is
    // refused now, before anything is written.
    if (check_replaceable(m.compressed, m.compressed, "openf") != 0) return 1;
    const std::string dir = dir_name(m.compressed);
    const bool writable = g_access(dir.c_str(), W_OK | X_OK) == 0;
    const int err = errno;
    if (!writable) {
      report_errorf("openf", IOError, "Cannot open file %s: %s", m.compressed.c_str(), g_strerror(err));
      return 1;
    }
  }
  bool decompress = !is_write_mode(mode) && path_exists(m.compressed);
  if (decompress && m.format->decompress.empty()) {
    report_errorf("kvl_file_prep", NotImplementedError, "Cannot curently uncompress %s: format not supported",
                  m.compressed.c_str());
    return 1;
  }
  std::string temp;
  int fd = -1;
  if (make_partial_copy(m.stem, temp, fd, decompress ? m.compressed : std::string()) != 0) return 1;
  // A failed allocation closes and removes the copy before it goes on.
  try {
    if (decompress) fill_copy(m, temp, fd);
  } catch (...) {
    if (fd >= 0) close(fd);
    partial_remove(temp);
    throw;
  }
  if (fd < 0) return 1;
  out.path = std::move(temp);
  out.partial = true;
  out.fd = fd;
  return 0;
}

std::string file_prep_path(std::string_view path, std::string_view mode, bool &partial, int &status) {
  PartialPath prepared;
  status = file_prep(path, mode, prepared);
  if (prepared.fd >= 0) close(prepared.fd);
  partial = prepared.partial;
  return status == 0 ? prepared.path : std::string(path);
}

namespace {

int finish_write_copy_unguarded(const std::string &target, const std::string &opened, const std::string &shown,
                                bool synced, bool attributes_given) {
  Match m = look_up(target, "w");
  if (!m.format) {
    // An uncompressed output written beside its target replaces it now.
    OutputFile out{target, opened, -1, true, 0, attributes_given};
    return output_commit(out, shown, "kvl_file_close", synced);
  }
  int status = 0;
  if (!path_exists(opened)) {
    report_warningf("kvl_file_close", "The partial file %s was removed before the output was whole", opened.c_str());
    report_errorf("kvl_file_close", IOError, "Cannot write file %s: %s", shown.c_str(), g_strerror(ENOENT));
    status = 1;
  } else if (m.format->compress.empty()) {
    report_errorf("kvl_file_unprep", NotImplementedError, "Cannot curently compress %s: format not supported",
                  m.compressed.c_str());
    status = 1;
  } else {
    status = compress_into(with_file(m.format->compress, opened), m.compressed, shown);
    if (status != 0 && !path_exists(opened))
      report_errorf("kvl_file_close", IOError, "Cannot write file %s: %s", shown.c_str(), g_strerror(ENOENT));
  }
  // The copy goes whether or not its compression succeeded.
  partial_remove(opened);
  return status;
}

}  // namespace

int finish_write_copy(const std::string &target, const std::string &opened, const std::string &shown, bool synced,
                      bool attributes_given) {
  try {
    return finish_write_copy_unguarded(target, opened, shown, synced, attributes_given);
  } catch (...) {
    // A failed allocation before the copy took the target's place: the
    // copy goes and the target stays.
    partial_remove(opened);
    throw;
  }
}

int file_unprep(std::string_view given_path, std::string_view opened_path, std::string_view mode, bool partial) {
  if (!partial) return 0;
  std::string opened(opened_path);
  if (mode.starts_with('r')) {
    partial_unregister(opened);
    return remove_path(opened, opened, "kvl_file_delete");
  }
  const std::string target = file_expand(given_path);
  return finish_write_copy(target, opened, target);
}

bool file_exists_z(std::string_view path) {
  if (file_exists(path)) return true;
  std::string expanded;
  if (!file_expand_defined(path, expanded)) return false;
  // An invalid path was reported by file_exists already.
  if (!g_utf8_validate(expanded.data(), static_cast<gssize>(expanded.size()), nullptr)) return false;
  return look_up(expanded, "r").format != nullptr;
}

}  // namespace kvl
