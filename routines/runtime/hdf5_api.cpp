#define KVL_H5_TABLE_ITSELF
#include "runtime/hdf5_api.h"

#include <dlfcn.h>

#include <string>
#include <type_traits>

#include "runtime/log.h"

namespace kvl::h5 {
namespace {

std::string &failure() {
  static std::string text;
  return text;
}

// Stands in for a function of libraries that could not be loaded: reports
// why and fails as the function fails.
template <class F>
struct Unloaded;
template <class R, class... A>
struct Unloaded<R (*)(A...)> {
  static R call(A...) {
    report_errorf("hdf5", KorvanelError, "%s", failure().c_str());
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
  void *handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle && failure().empty()) {
    const char *why = dlerror();
    failure() = std::string("Cannot load the HDF5 library ") + name + ": " + (why ? why : "unknown error");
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

Api load() {
  Api a;
  bool ok = true;
  void *base = open_library(KVL_HDF5_LIBRARY);
  void *hl = base ? open_library(KVL_HDF5_HL_LIBRARY) : nullptr;
  if (!base || !hl) return unloaded();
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
  return ok ? a : unloaded();
}

}  // namespace

const Api &api() {
  static const Api table = load();
  return table;
}

const char *load_error() {
  api();
  return failure().empty() ? nullptr : failure().c_str();
}

}  // namespace kvl::h5
