#define KVL_H5_TABLE_ITSELF
#include "runtime/hdf5_api.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

#include "runtime/log.h"

namespace kvl::h5 {
namespace {

// Held while the libraries are loaded and while the reason of the last
// load that failed is set or read.
std::mutex g_load_lock;

std::string &failure() {
  static std::string text;
  return text;
}
// The error code of the failure: MemoryError when the libraries could not
// be mapped or started for want of memory.
int &failure_code() {
  static int code = KorvanelError;
  return code;
}

std::string last_failure(int &code) {
  const std::lock_guard<std::mutex> lock(g_load_lock);
  code = failure_code();
  return failure().empty() ? std::string("Cannot load the HDF5 library") : failure();
}

// Stands in for a function of libraries that could not be loaded: reports
// why and fails as the function fails.
template <class F>
struct Unloaded;
template <class R, class... A>
struct Unloaded<R (*)(A...)> {
  static R call(A...) {
    int code = KorvanelError;
    const std::string why = last_failure(code);
    report_errorf("hdf5", code, "%s", why.c_str());
    if constexpr (std::is_void_v<R>)
      return;
    else if constexpr (std::is_pointer_v<R> || std::is_unsigned_v<R>)
      return R{};
    else
      return static_cast<R>(-1);
  }
};

const hid_t kInvalid = H5I_INVALID_HID;

Api unloaded() {
  Api a;
#define KVL_H5_UNLOADED(name) a.name = &Unloaded<decltype(&::name)>::call;
  KVL_H5_FUNCTIONS(KVL_H5_UNLOADED)
  KVL_H5_HL_FUNCTIONS(KVL_H5_UNLOADED)
#undef KVL_H5_UNLOADED
#define KVL_H5_INVALID(name) a.name = &kInvalid;
  KVL_H5_VARIABLES(KVL_H5_INVALID)
#undef KVL_H5_INVALID
  return a;
}

void *open_library(const char *name) {
  errno = 0;
  void *handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle && failure().empty()) {
    const int err = errno;
    const char *why = dlerror();
    failure() = std::string("Cannot load the HDF5 library ") + name + ": " + (why ? why : "unknown error");
    // (the loader says "failed to map segment" when the address space is
    // short, without the system's reason)
    if (err == ENOMEM ||
        (why && (std::strstr(why, "failed to map segment") || std::strstr(why, "Cannot allocate memory"))))
      failure_code() = MemoryError;
  }
  return handle;
}

template <class T>
bool find(void *handle, const char *library, const char *name, T &out) {
  out = reinterpret_cast<T>(dlsym(handle, name));
  if (!out && failure().empty())
    failure() = std::string("Cannot load the HDF5 library ") + library + ": no symbol " + name;
  return out != nullptr;
}

// True when HDF5's start gave file access lists a valid driver: a start
// short of memory can fail to register it and still succeed, and every
// file is then refused.
bool started_whole(const Api &a) {
  // (quietly: HDF5 would print its failure)
  H5E_auto2_t print = nullptr;
  void *data = nullptr;
  a.H5Eget_auto2(H5E_DEFAULT, &print, &data);
  a.H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  const hid_t list = a.H5Pcreate(*a.H5P_CLS_FILE_ACCESS_ID_g);
  const hid_t driver = list < 0 ? -1 : a.H5Pget_driver(list);
  const bool whole = driver >= 0 && a.H5Iget_type(driver) == H5I_VFL;
  if (list >= 0) a.H5Pclose(list);
  a.H5Eclear2(H5E_DEFAULT);
  a.H5Eset_auto2(H5E_DEFAULT, print, data);
  return whole;
}

// Loads the libraries into `a` and starts HDF5; false (the reason in
// failure(), the libraries let go) when that failed.
bool load(Api &a) {
  failure().clear();
  failure_code() = KorvanelError;
  bool ok = true;
  void *base = open_library(KVL_HDF5_LIBRARY);
  void *hl = base ? open_library(KVL_HDF5_HL_LIBRARY) : nullptr;
  const auto let_go = [&] {
    if (hl) dlclose(hl);
    if (base) dlclose(base);
    return false;
  };
  if (!base || !hl) return let_go();
#define KVL_H5_FIND(name) ok = find(base, KVL_HDF5_LIBRARY, #name, a.name) && ok;
  KVL_H5_FUNCTIONS(KVL_H5_FIND)
#undef KVL_H5_FIND
  // A program linked with this HDF5 holds copies of its variables (copy
  // relocations), and HDF5's own code then sets those copies: take the
  // global definitions whenever the global HDF5 is the one loaded here.
  void *global = dlsym(RTLD_DEFAULT, "H5open") == reinterpret_cast<void *>(a.H5open) ? RTLD_DEFAULT : base;
#define KVL_H5_FIND_VARIABLE(name) ok = find(global, KVL_HDF5_LIBRARY, #name, a.name) && ok;
  KVL_H5_VARIABLES(KVL_H5_FIND_VARIABLE)
#undef KVL_H5_FIND_VARIABLE
#define KVL_H5_FIND_HL(name) ok = find(hl, KVL_HDF5_HL_LIBRARY, #name, a.name) && ok;
  KVL_H5_HL_FUNCTIONS(KVL_H5_FIND_HL)
#undef KVL_H5_FIND_HL
  if (!ok) return let_go();
  // HDF5 starts once: a start that failed (short of memory) is never tried
  // again by HDF5's own calls, which then fail or crash. Such a start is
  // undone and the load tried again by the next call.
  if (a.H5open() < 0 || !started_whole(a)) {
    a.H5close();
    failure() = "Cannot start the HDF5 library: out of memory";
    failure_code() = MemoryError;
    return let_go();
  }
  return true;
}

std::atomic<const Api *> g_loaded{nullptr};

const Api &none() {
  static const Api table = unloaded();
  return table;
}

}  // namespace

const Api &api() {
  if (const Api *a = g_loaded.load(std::memory_order_acquire)) return *a;
  const std::lock_guard<std::mutex> lock(g_load_lock);
  if (const Api *a = g_loaded.load(std::memory_order_relaxed)) return *a;
  // A load that failed (short of memory, say) is tried again by the next
  // call.
  static Api table;
  if (!load(table)) return none();
  g_loaded.store(&table, std::memory_order_release);
  return table;
}

std::string load_error(int &code) {
  if (g_loaded.load(std::memory_order_acquire)) return {};
  return last_failure(code);
}

}  // namespace kvl::h5
