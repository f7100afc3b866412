// Shared set-up of the PSSM database and scan tests: profile files written
// from rows of one-letter codes, list files, the shipped BLOSUM62 matrix,
// and random and mutated sequences.
#pragma once

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "profile_fixture.h"
#include "profiles/profile_files.h"
#include "profiles/pssmdb.h"

namespace kvltest {

inline const std::string kBlosum = KVL_SOURCE_DIR "/kvllib/as1.sim.mat";
inline constexpr int kOffset = -150;
inline constexpr float kLambda = 0.0032f;

class PssmdbTest : public ProfileTest {
 protected:
  // Writes a text profile of the rows ("-" gaps) under `name`; returns its path.
  std::string profile_file(const std::string &name, const std::vector<std::string> &rows) {
    kvl::profile *p = kvl::new_profile().release();
    p->nseq = static_cast<int>(rows.size());
    p->npos = static_cast<int>(rows[0].size());
    kvl::amaxprofile(*p);
    for (int i = 1; i <= p->nseq; ++i) {
      p->code(i).assign(name + "_" + std::to_string(i));
      p->prottyp(i).assign("S");
      for (int j = 1; j <= p->npos; ++j) p->sprofile(j, i) = kvl::restyp_from_code(*libs, rows[i - 1][j - 1]);
    }
    const std::string path = scratch.path(name);
    kvl::FileHandle *fh = kvl::file_open(path, "w");
    EXPECT_NE(fh, nullptr);
    EXPECT_EQ(kvl::write_profile_text(fh, *p, kvl::settings_of(*p), *libs), 0);
    int flag = 0;
    kvl::file_close(fh, flag);
    kvl::free_profile(p);
    return path;
  }
  std::string list_file(const std::vector<std::string> &names, const std::string &name = "profiles.list") {
    std::string text;
    for (const auto &n : names) text += n + "\n";
    return write(name, text);
  }
  // The PSSM of a profile file as make_pssmdb builds it.
  std::vector<int16_t> pssm_of(const std::string &path, int &npos, int offset = kOffset, float lambda = kLambda) {
    std::vector<int32_t> s;
    EXPECT_EQ(kvl::read_rr_scores(kBlosum, *libs, s), 0) << cap.text();
    kvl::profile *p = kvl::new_profile().release();
    EXPECT_EQ(kvl::read_profile_file(path, *p, "TEXT", *libs), 0) << cap.text();
    npos = p->npos;
    std::vector<int16_t> t(static_cast<size_t>(npos) * kvl::kPssmColumns);
    EXPECT_EQ(kvl::get_pssm(t, npos, *p, kvl::rr_scores{s}, offset, lambda, "HH1", *libs), 0);
    kvl::free_profile(p);
    return t;
  }
  int make(const std::string &list, const std::string &out, float offset = kOffset, const std::string &weights = "HH1",
           float lambda = kLambda) {
    return kvl::make_pssmdb(*libs, list, "TEXT", kBlosum, offset, lambda, out, weights);
  }
};

// The lines of a text, without their line ends.
inline std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

inline std::string random_sequence(std::mt19937 &rng, int length) {
  static const std::string letters = "ACDEFGHIKLMNPQRSTVWY";
  std::discrete_distribution<int> pick(kvl::background_frequencies.begin(), kvl::background_frequencies.end());
  std::string s;
  for (int i = 0; i < length; ++i) s.push_back(letters[static_cast<size_t>(pick(rng))]);
  return s;
}

// A copy with about `rate` of its residues replaced at random.
inline std::string mutated(std::mt19937 &rng, const std::string &s, double rate) {
  static const std::string letters = "ACDEFGHIKLMNPQRSTVWY";
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::uniform_int_distribution<int> pick(0, 19);
  std::string out = s;
  for (char &c : out)
    if (u(rng) < rate) c = letters[static_cast<size_t>(pick(rng))];
  return out;
}

}  // namespace kvltest
