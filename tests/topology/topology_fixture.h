// Shared set-up of the model-topology tests: libraries with residue types,
// atom types and a topology library; alignments read from PIR text; models
// generated from an alignment entry; small views of a model's topology.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "alignments/alignment_read.h"
#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/model.h"
#include "structure_files/topfile_fixture.h"
#include "topology/generation.h"

namespace kvltest {

class ModelTopologyTest : public TopologyTest {
 protected:
  void SetUp() override {
    TopologyTest::SetUp();
    io = kvl::new_io_data();
  }

  // Libraries with the shipped residue types, atom types and topology.
  std::unique_ptr<kvl::libraries> shipped_topology() {
    std::unique_ptr<kvl::libraries> libs = typed_libraries();
    EXPECT_EQ(read_topology(*libs, kShippedTopology), 0) << cap.text();
    return libs;
  }
  // Libraries with the shipped residue and atom types and a topology read
  // from the text.
  std::unique_ptr<kvl::libraries> topology_from(const std::string &text) {
    std::unique_ptr<kvl::libraries> libs = typed_libraries();
    EXPECT_EQ(read_topology_text(*libs, text), 0) << cap.text();
    return libs;
  }

  // A PIR entry: code, sequence (ending in "*") and header line.
  static std::string entry(const std::string &code, const std::string &residues,
                           const std::string &header = "sequence:::::::::") {
    return ">P1;" + code + "\n" + header + "\n" + residues + "\n";
  }
  // An alignment of the PIR text's entries, in file order.
  std::unique_ptr<kvl::alignment> alignment_of(kvl::libraries &libs, const std::string &text,
                                               const std::vector<std::string> &codes) {
    std::unique_ptr<kvl::alignment> aln = kvl::new_alignment();
    kvl::FileHandle *fh = kvl::file_open(write("aln-" + std::to_string(++files_) + ".ali", text), "r");
    EXPECT_NE(fh, nullptr);
    int eof = 0;
    EXPECT_EQ(kvl::read_alignment_file(fh, codes, {}, *aln, *io, false, "PIR", eof, libs, false), 0) << cap.text();
    int flag = 0;
    kvl::file_close(fh, flag);
    return aln;
  }

  // A model generated from entry iseq (0-based); status in `status`.
  std::unique_ptr<kvl::model> generated(kvl::libraries &libs, kvl::alignment &aln, int iseq = 0,
                                        bool patch_default = true, int *status = nullptr) {
    std::unique_ptr<kvl::model> mdl = kvl::new_model();
    const int st = kvl::generate_topology_f(*mdl, aln, *io, libs, iseq, patch_default);
    if (status)
      *status = st;
    else
      EXPECT_EQ(st, 0) << cap.text();
    return mdl;
  }

  std::unique_ptr<kvl::io_data> io;

 private:
  int files_ = 0;
};

// Atom names of a residue of a model, in order.
inline std::vector<std::string> residue_atoms(const kvl::model &mdl, int r) {
  std::vector<std::string> names;
  const int last = r < mdl.seq.nres ? mdl.cd.iatmr1(r + 1) - 1 : mdl.cd.natm;
  for (int a = mdl.cd.iatmr1(r); a <= last; ++a) names.push_back(trimmed(mdl.cd.atmnam(a).view()));
  return names;
}

// "residue:name" of an atom.
inline std::string atom_label(const kvl::model &mdl, int a) {
  return std::to_string(mdl.cd.iresatm(a)) + ":" + trimmed(mdl.cd.atmnam(a).view());
}

// The terms of one bonded list as atom labels.
inline std::vector<std::vector<std::string>> term_labels(const kvl::model &mdl,
                                                         const kvl::array_field<int32_t, 2> &list, int n, int count) {
  std::vector<std::vector<std::string>> out;
  for (int k = 1; k <= count; ++k) {
    std::vector<std::string> t;
    for (int i = 1; i <= n; ++i) t.push_back(atom_label(mdl, list(i, k)));
    out.push_back(t);
  }
  return out;
}

// The angles and the dihedrals that the bond graph defines, each once
// (as sorted keys: an angle and its reverse are one angle).
inline std::pair<std::set<std::vector<int>>, std::set<std::vector<int>>> bond_graph_terms(const kvl::model &mdl) {
  std::map<int, std::vector<int>> partners;
  const kvl::model_topology &t = mdl.model_topology;
  for (int k = 1; k <= t.nbnd; ++k) {
    partners[t.iatb(1, k)].push_back(t.iatb(2, k));
    partners[t.iatb(2, k)].push_back(t.iatb(1, k));
  }
  auto canonical = [](std::vector<int> v) {
    std::vector<int> r(v.rbegin(), v.rend());
    return std::min(v, r);
  };
  std::set<std::vector<int>> angles, dihedrals;
  for (auto &[b, list] : partners)
    for (int a : list)
      for (int c : list)
        if (a != c) angles.insert(canonical({a, b, c}));
  for (int k = 1; k <= t.nbnd; ++k) {
    const int p = t.iatb(1, k), q = t.iatb(2, k);
    for (int a : partners[p])
      for (int d : partners[q])
        if (a != q && d != p && a != d) dihedrals.insert(canonical({a, p, q, d}));
  }
  return {angles, dihedrals};
}

}  // namespace kvltest
