// Start-up shared by the benchmarks: the message catalogue, the registries,
// errors-only logging and the residue-type library of the source tree.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "file_formats/model_read.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "objects/registry.h"
#include "parameter_libraries/restyp_library.h"
#include "runtime/file_handle.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "startup/startup.h"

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

// The model of a coordinate file (PDB or mmCIF, every residue), or null
// with a message when it cannot be read.
inline std::unique_ptr<kvl::model> read_bench_model(kvl::libraries &libs, const std::string &path) {
  auto io = kvl::new_io_data();
  auto mdl = kvl::new_model();
  kvl::FileHandle *fh = kvl::file_open(path, "r");
  const bool read = fh && kvl::kvl_model_read2_f(*mdl, *io, libs, fh, "PDB_OR_MMCIF", "FIRST:@", "END:", false) == 0;
  int flag = 0;
  if (fh) kvl::file_close(fh, flag);
  if (read) return mdl;
  std::fprintf(stderr, "cannot read %s\n", path.c_str());
  return nullptr;
}
