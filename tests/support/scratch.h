// Test helpers: a scratch directory, and environment and working-directory
// guards that restore what they changed.
#pragma once

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvltest {

// A fresh directory, removed with its contents at the end.
class TempDir {
 public:
  TempDir() {
    gchar *d = g_dir_make_tmp("kvltest-XXXXXX", nullptr);
    if (!d) throw std::runtime_error("no temporary directory");
    dir_ = d;
    g_free(d);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &dir() const { return dir_; }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  std::string write(const std::string &name, const std::string &bytes) const {
    std::string p = path(name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::string read(const std::string &name) const { return read_file(path(name)); }
  // Names of the directory's entries, sorted.
  std::vector<std::string> list(const std::string &sub = "") const {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(sub.empty() ? dir_ : path(sub)))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string read_file(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string dir_;
};

// Sets (or unsets, with nullopt) an environment variable for a scope.
class EnvGuard {
 public:
  EnvGuard(const char *name, std::optional<std::string> value) : name_(name) {
    if (const char *old = g_getenv(name)) old_ = old;
    if (value)
      g_setenv(name, value->c_str(), TRUE);
    else
      g_unsetenv(name);
  }
  ~EnvGuard() {
    if (old_)
      g_setenv(name_.c_str(), old_->c_str(), TRUE);
    else
      g_unsetenv(name_.c_str());
  }
  EnvGuard(const EnvGuard &) = delete;
  EnvGuard &operator=(const EnvGuard &) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Changes the working directory for a scope.
class ChdirGuard {
 public:
  explicit ChdirGuard(const std::string &dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ChdirGuard() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }
  ChdirGuard(const ChdirGuard &) = delete;
  ChdirGuard &operator=(const ChdirGuard &) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace kvltest
