// Shared set-up of the alignment tests: a started library with the real
// message catalogue, captured log, scratch files, the shipped residue types,
// an alignment and input settings; helpers to read and write alignments.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "alignments/alignment_read.h"
#include "alignments/alignment_write.h"
#include "file_formats/model_read.h"
#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "objects/registry.h"
#include "parameter_libraries/residue_types.h"
#include "parameter_libraries/restyp_library.h"
#include "runtime/file_handle.h"
#include "runtime/line_io.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "startup/startup.h"
#include "support/log_capture.h"
#include "support/scratch.h"

namespace kvltest {

class AlignmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kvl::rdmsg(KVL_SOURCE_DIR "/kvllib/messages.lib"), 0);
    kvl::set_initialised(true);
    kvl::reset_registries();
    libs = kvl::new_libraries();
    kvl::FileHandle *fh = kvl::file_open(KVL_SOURCE_DIR "/kvllib/restyp.lib", "r");
    ASSERT_NE(fh, nullptr);
    ASSERT_EQ(kvl::read_restyp_lib(fh, *libs), 0) << cap.text();
    int flag = 0;
    kvl::file_close(fh, flag);
    aln = kvl::new_alignment();
    io = kvl::new_io_data();
  }

  std::string write(const std::string &name, const std::string &text) { return scratch.write(name, text); }

  // Reads the codes from a file of that text; returns the status.
  int read(const std::string &text, std::vector<std::string> codes, const std::string &format = "PIR",
           bool remove_gaps = false, kvl::alignment *into = nullptr) {
    const std::string path = write("in-" + std::to_string(++files_) + ".ali", text);
    kvl::FileHandle *fh = kvl::file_open(path, "r");
    EXPECT_NE(fh, nullptr);
    int status =
        kvl::read_alignment_file(fh, codes, {}, into ? *into : *aln, *io, remove_gaps, format, eof, *libs, false);
    int flag = 0;
    kvl::file_close(fh, flag);
    return status;
  }

  // Writes the alignment and returns the file's text (status in `status`).
  std::string written(const std::string &format = "PIR", int *status = nullptr, kvl::alignment *from = nullptr,
                      const std::string &features = "", int conservation_count = 0, bool restricted = false) {
    const std::string path = scratch.path("out-" + std::to_string(++files_) + ".ali");
    kvl::FileHandle *fh = kvl::file_open(path, "w");
    EXPECT_NE(fh, nullptr);
    int st =
        kvl::kvl_alignment_write_f(from ? *from : *aln, *libs, fh, format, features, conservation_count, restricted);
    int flag = 0;
    kvl::file_close(fh, flag);
    if (status) *status = st;
    return TempDir::read_file(path);
  }

  // The one-letter codes of entry e over positions 1..naln.
  std::string row(int e, const kvl::alignment *a = nullptr) const {
    const kvl::alignment &x = a ? *a : *aln;
    std::string s;
    for (int p = 1; p <= x.naln; ++p) s.push_back(x.caln(p, e).c[0]);
    return s;
  }
  std::string code(int e) const { return std::string(aln->alnseq(e).code.view()); }

  // A model read from PDB text: per residue (one-letter code, chain,
  // residue number) an N and a CA atom.
  struct residue_spec {
    std::string name;
    char chain;
    std::string number;
  };
  std::unique_ptr<kvl::model> model_of(const std::vector<residue_spec> &residues) {
    std::string text;
    int serial = 0;
    double x = 0.0;
    for (const residue_spec &r : residues)
      for (const char *atom : {" N  ", " CA "}) {
        text += kvl::sformat("ATOM  %5d %-4s %3s %c%4s    %8.3f%8.3f%8.3f  1.00 10.00\n", ++serial, atom,
                             r.name.c_str(), r.chain, r.number.c_str(), x, 0.0, 0.0);
        x += 1.5;
      }
    auto m = kvl::new_model();
    kvl::FileHandle *fh = kvl::file_open(write("m-" + std::to_string(++files_) + ".pdb", text + "END\n"), "r");
    EXPECT_EQ(kvl::kvl_model_read2_f(*m, *io, *libs, fh, "PDB", "FIRST:@", "END:", false), 0) << cap.text();
    int flag = 0;
    kvl::file_close(fh, flag);
    return m;
  }
  // A model of the residues of a one-letter text (gaps skipped), numbered
  // from 1 in one chain.
  std::unique_ptr<kvl::model> model_of(const std::string &codes, char chain = 'A') {
    std::vector<residue_spec> spec;
    for (char c : codes)
      if (c != '-') spec.push_back({kvl::pdbnam_from_code(*libs, c), chain, std::to_string(spec.size() + 1)});
    return model_of(spec);
  }

  // True when the log holds numbered message `number` with the marker
  // ("E", "W" or "_").
  bool logged(int number, char marker = 'E') const { return cap.contains(std::to_string(number) + marker + "> "); }

  LogCapture cap;
  TempDir scratch;
  std::unique_ptr<kvl::libraries> libs;
  std::unique_ptr<kvl::alignment> aln;
  std::unique_ptr<kvl::io_data> io;
  int eof = -1;

 private:
  int files_ = 0;
};

// A PIR entry of that code, header line and sequence (the "*" added).
inline std::string pir_entry(const std::string &code, const std::string &seq,
                             const std::string &header = "sequence::     : :     : ::: 0.00: 0.00") {
  return "\n>P1;" + code + "\n" + header + "\n" + seq + "*\n";
}

// Residue-index invariants of a read: ialn and invaln are inverse, residues
// count from 1 without skipping, cells beyond naln hold gaps.
inline void expect_consistent(const kvl::alignment &aln) {
  for (int e = 1; e <= aln.nseq; ++e) {
    int next = 1;
    for (int p = 1; p <= aln.naln; ++p) {
      const int r = aln.ialn(p, e);
      if (r == 0) continue;
      EXPECT_EQ(r, next) << "entry " << e << " position " << p;
      EXPECT_EQ(aln.invaln(r, e), p);
      ++next;
    }
    EXPECT_EQ(aln.seq(e).nres, next - 1) << "entry " << e;
    for (int p = aln.naln + 1; p <= aln.maxaln; ++p) {
      EXPECT_EQ(aln.ialn(p, e), 0);
      EXPECT_EQ(aln.caln(p, e).c[0], '-');
    }
  }
}

}  // namespace kvltest
