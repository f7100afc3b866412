// Start-up shared by the benchmarks: the message catalogue, the registries,
// errors-only logging and the residue-type library of the source tree.
#pragma once

#include <memory>

#include "objects/libraries.h"
#include "objects/registry.h"
#include "runtime/file_handle.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/start/startup.h"
#include "structure_files/libraries/restyp_library.h"

// The libraries with the residue types read, or null when a file is missing.
inline std::unique_ptr<kvl::libraries> start_bench_library() {
  if (kvl::rdmsg(KVL_SOURCE_DIR "/kvllib/messages.lib") != 0) return nullptr;
  kvl::set_initialised(true);
  kvl::reset_registries();
  for (int level = 0; level < 5; ++level) kvl::log_switch_set(level, level == 3 ? 1 : 0);  // errors only
  auto libs = kvl::new_libraries();
  kvl::FileHandle *lib = kvl::file_open(KVL_SOURCE_DIR "/kvllib/restyp.lib", "r");
  int flag = 0;
  if (!lib || kvl::read_restyp_lib(lib, *libs) != 0) return nullptr;
  kvl::file_close(lib, flag);
  return libs;
}
