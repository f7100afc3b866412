// Shared set-up of the sequence-database tests: the alignment tests' set-up
// (started library, real message catalogue, captured log, scratch files,
// shipped residue types) and a database; helpers that read, write and
// convert databases and read their chains back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "alignments/alignment_fixture.h"
#include "objects/sequence_db.h"
#include "parameter_libraries/residue_types.h"
#include "profiles/sequence_db_read.h"
#include "profiles/sequence_db_write.h"

namespace kvltest {

// One chain as a reader sees it.
struct chain {
  std::string code;
  std::string prottyp;
  std::string residues;  // one-letter codes
  bool operator==(const chain &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const chain &c) {
  return os << c.code << "/" << c.prottyp << "/" << c.residues;
}

// Five entries: two structures (one with a resolution), three sequences.
inline const std::string kFivePir = KVL_SOURCE_DIR "/tests/profiles/data/five.pir";

class SequenceDbTest : public AlignmentTest {
 protected:
  void SetUp() override {
    AlignmentTest::SetUp();
    db = kvl::new_sequence_db().release();
  }
  void TearDown() override { kvl::free_sequence_db(db); }

  int read(const std::string &path, const std::string &format = "PIR", const std::string &chains = "ALL",
           bool clean = false, int minlen = 0, int maxlen = 10000) {
    return kvl::read_sequence_db(chains, path, format, *db, clean, minlen, maxlen, *libs);
  }
  int convert(const std::string &in, const std::string &out, const std::string &format = "PIR",
              const std::string &chains = "ALL", bool clean = false, int minlen = 0, int maxlen = 10000) {
    return kvl::convert_sequence_db(chains, in, format, out, *db, clean, minlen, maxlen, *libs);
  }

  // Every chain of the database, fetched through one window of the size.
  std::vector<chain> chains(int window_size = 3) {
    std::vector<chain> out;
    kvl::sequence_db_window *w = kvl::get_sequence_db_window(db);
    for (int i = 1; i <= db->nchn; ++i) {
      int status = -1;
      const int pos = kvl::get_sequence_db_chain(i, *db, *w, window_size, status);
      EXPECT_EQ(status, 0) << cap.text();
      if (status != 0) break;
      chain c{std::string(w->codep(pos).trimmed()), std::string(w->prottyp(pos).view()), ""};
      for (int j = 1; j <= db->nseqdb(i); ++j) {
        int type = 0;
        EXPECT_EQ(kvl::sequence_db_restype(*w, pos, j, type), 0);
        c.residues.push_back(kvl::code_from_restyp(*libs, type));
      }
      out.push_back(c);
    }
    kvl::release_sequence_db_window(w, db);
    return out;
  }

  kvl::sequence_db *db = nullptr;
};

// The chains of kFivePir.
inline std::vector<chain> five_chains() {
  return {{"1abc", "X", "ACDEFGHIKL"},
          {"seq2", "S", "MKVWY"},
          {"seq3", "S", "GGGGGS"},
          {"2xyz", "X", "PQRST"},
          {"seq5", "S", "AAAA"}};
}

}  // namespace kvltest
