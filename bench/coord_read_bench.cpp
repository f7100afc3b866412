// Time per read of coordinate files: the largest structure of the shared
// collection (as mmCIF and as PDB, decompressed once beforehand), read many
// times into one model with the default input settings.
//
// usage: coord_read_bench [reads] [file...]
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_library.h"
#include "file_formats/model_read.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "objects/registry.h"
#include "parameter_libraries/restyp_library.h"
#include "runtime/file_handle.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "startup/startup.h"

namespace {

// The file's text, decompressed by the file layer.
bool load(const std::string &path, std::string &text) {
  kvl::FileHandle *fh = kvl::file_open(path, "r");
  if (!fh) return false;
  // The result is held until the handle is closed, so a failed read closes it as well.
  const bool ok = kvl::file_read_contents(fh, text);
  int flag = 0;
  kvl::file_close(fh, flag);
  return ok;
}

// The largest file of each kind (mmCIF, PDB) in the directory.
std::vector<std::string> largest_structures(const std::string &dir) {
  // Slot 0 is for mmCIF and slot 1 for PDB, matching the values of kind below.
  std::string best[2];
  std::uintmax_t size[2] = {0, 0};
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    // The test for .cif comes first, so a name containing both extensions counts as mmCIF. A name
    // with neither gets -1 and is skipped.
    const int kind = name.find(".cif") != std::string::npos ? 0 : name.find(".pdb") != std::string::npos ? 1 : -1;
    if (kind < 0) continue;
    std::string text;
    if (!load(e.path().string(), text)) continue;
    // Sizes are those of the decompressed text, so a well-compressed file is not underrated. The
    // strict comparison leaves out empty files and keeps the first of equals.
    if (text.size() > size[kind]) {
      size[kind] = text.size();
      best[kind] = e.path().string();
    }
  }
  std::vector<std::string> files;
  for (const std::string &b : best)
    if (!b.empty()) files.push_back(b);
  return files;
}

}  // namespace

int main(int argc, char **argv) {
  const int reads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  // The bounds with min keep the range valid for short command lines: without arguments it is
  // empty, and with a count and two files it holds those two.
  std::vector<std::string> files(argv + std::min(argc, 2), argv + argc);
  if (files.empty()) {
    files = largest_structures(KVL_SOURCE_DIR "/../shared/data/structures");
    // The tests' own data serve when the shared directory is absent or has no usable structure.
    if (files.empty()) files = largest_structures(KVL_SOURCE_DIR "/tests/structure_files/data");
  }
  auto libs = start_bench_library();
  if (!libs) return 1;
  int flag = 0;
  auto io = kvl::new_io_data();
  auto mdl = kvl::new_model();

  gchar *tmpdir = g_dir_make_tmp("kvlbench-XXXXXX", nullptr);
  for (const std::string &path : files) {
    std::string text;
    if (!load(path, text)) return 1;
    std::string name = std::filesystem::path(path).filename().string();
    // The copy holds plain text, so its name loses the .gz ending: 1TRN_A.pdb.gz becomes
    // 1TRN_A.pdb.
    if (name.size() > 3 && name.substr(name.size() - 3) == ".gz") name.resize(name.size() - 3);
    const std::string plain = std::string(tmpdir) + "/" + name;
    // The plain copy is written before the clock starts, so the timed reads include no
    // decompression.
    if (!g_file_set_contents(plain.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr)) return 1;

    const auto start = std::chrono::steady_clock::now();
    // The timed part is open, parse and close. Each pass reads into the same model, so from the
    // second pass on it already holds the previous result.
    for (int k = 0; k < reads; ++k) {
      kvl::FileHandle *fh = kvl::file_open(plain, "r");
      if (!fh || kvl::kvl_model_read2_f(*mdl, *io, *libs, fh, "PDB_OR_MMCIF", "FIRST:@", "END:", false) != 0) {
        std::fprintf(stderr, "read failed: %s\n", plain.c_str());
        return 1;
      }
      kvl::file_close(fh, flag);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The byte count is that of the decompressed text, and the atom count is what the last read
    // left in the model.
    std::printf("%-16s %9zu bytes %6d atoms  %8.3f ms per read  (%d reads)\n", name.c_str(), text.size(), mdl->cd.natm,
                1000.0 * seconds / reads, reads);
    std::filesystem::remove(plain);
  }
  // remove deletes a directory only when it is empty, so each copy is removed at the end of its
  // own pass first.
  std::filesystem::remove(tmpdir);
  g_free(tmpdir);
  return 0;
}
