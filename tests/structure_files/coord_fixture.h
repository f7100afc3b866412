// Shared set-up of the coordinate-reading tests: a started library with the
// shipped residue types, default input settings and a model, and helpers
// that read files and fixture texts into the model.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "file_formats/coordinate_reader.h"
#include "file_formats/model_read.h"
#include "objects/io_data.h"
#include "objects/model.h"
#include "structure_fixture.h"

namespace kvltest {

// Repository copies of real structures: those the coordinate tests read
// directly, and the rest of the set whose counts they check.
inline const std::string kCoordData = KVL_SOURCE_DIR "/tests/structure_files/data/";
inline const std::string kStructureSet = KVL_SOURCE_DIR "/tests/data/structures/";

// Where a structure file is: in either folder; empty when in neither.
inline std::string structure_path(const std::string &name) {
  if (std::filesystem::exists(kCoordData + name)) return kCoordData + name;
  if (std::filesystem::exists(kStructureSet + name)) return kStructureSet + name;
  return {};
}

class CoordTest : public StructureTest {
 protected:
  void SetUp() override {
    StructureTest::SetUp();
    libs = shipped_libraries();
    io = kvl::new_io_data();
    mdl = kvl::new_model();
  }

  // Reads a file into the model through the model-read operation.
  int read(const std::string &path, const std::string &first = "FIRST:@",
           const std::string &last = "END:", const std::string &format = "PDB_OR_MMCIF", kvl::model *target = nullptr) {
    kvl::FileHandle *fh = kvl::file_open(path, "r");
    EXPECT_NE(fh, nullptr) << path << cap.text();
    if (!fh) return -1;
    int status = kvl::kvl_model_read2_f(target ? *target : *mdl, *io, *libs, fh, format, first, last, false);
    int flag = 0;
    kvl::file_close(fh, flag);
    return status;
  }
  // Writes the text as a scratch file of that name and reads it.
  int read_text(const std::string &name, const std::string &text, const std::string &first = "FIRST:@",
                const std::string &last = "END:") {
    return read(write(name, text), first, last);
  }

  // Residue number (trimmed) of residue r, and its type's PDB name.
  std::string resnum(int r) const { return std::string(kvl::trim_blanks(mdl->cd.resnum(r).view())); }
  std::string atom(int a) const { return std::string(mdl->cd.atmnam(a).trimmed()); }
  std::string segid(int s) const { return std::string(mdl->seq.segid(s).trimmed()); }

  std::unique_ptr<kvl::libraries> libs;
  std::unique_ptr<kvl::io_data> io;
  std::unique_ptr<kvl::model> mdl;
};

}  // namespace kvltest
