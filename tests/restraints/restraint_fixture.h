// Shared set-up of the restraint tests: a started library with the real
// catalogue and feature-name library, captured log, and models made by hand
// or read from a small PDB text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "objects/model.h"
#include "objects/registry.h"
#include "parameter_libraries/parameter_libraries.h"
#include "restraint_store/restraint_set.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "startup/startup.h"
#include "structure_files/coord_fixture.h"

namespace kvltest {

class RestraintTest : public CoordTest {
 protected:
  void SetUp() override {
    CoordTest::SetUp();
    ASSERT_EQ(kvl::rdfeats(KVL_SOURCE_DIR "/kvllib/feats.lib"), 0) << cap.text();
  }

  // A model of n atoms on a line, one per residue, no pseudo atoms.
  std::unique_ptr<kvl::model> atoms_model(int n) {
    auto m = kvl::new_model();
    m->cd.natm = n;
    m->cd.natm2 = n;
    kvl::amaxmodel(*m);
    for (int a = 1; a <= n; ++a) {
      m->cd.x(a) = 1.5f * static_cast<float>(a);
      m->cd.y(a) = 0.0f;
      m->cd.z(a) = 0.0f;
      m->cd.iresatm(a) = a;
    }
    return m;
  }

  // Reads three alanines (chain A, residues 1-3) into `mdl`.
  void read_tripeptide() {
    std::string text;
    const char *names[] = {" N  ", " CA ", " C  ", " O  ", " CB "};
    int serial = 1;
    for (int r = 1; r <= 3; ++r)
      for (int k = 0; k < 5; ++k, ++serial)
        text += kvl::sformat("ATOM  %5d %-4s ALA A%4d    %8.3f%8.3f%8.3f  1.00 10.00\n", serial, names[k], r,
                             3.8 * r + 0.7 * k, 0.4 * k, 0.1 * r);
    ASSERT_EQ(read_text("tri.pdb", text), 0) << cap.text();
    ASSERT_EQ(mdl->cd.natm, 15);
  }
};

// Everything a failed operation must leave as it was.
struct set_snapshot {
  int ncsr, nitcsr, npcsr, nindatm, npicked, narrays, nexcl, npsd, nindpsd, natm2;
  std::vector<int32_t> itcsr, indatm, indcsr;
  std::vector<float> pcsr;

  explicit set_snapshot(const kvl::model &m)
      : ncsr(m.restraints.ncsr),
        nitcsr(m.restraints.nitcsr),
        npcsr(m.restraints.npcsr),
        nindatm(m.restraints.nindatm),
        npicked(m.restraints.npicked),
        narrays(m.restraints.narrays),
        nexcl(m.restraints.nexcl),
        npsd(m.pseudo_atoms.npsd),
        nindpsd(m.pseudo_atoms.nindpsd),
        natm2(m.cd.natm2) {
    const kvl::restraints &r = m.restraints;
    for (int k = 1; k <= r.nitcsr; ++k) itcsr.push_back(r.itcsr(k));
    for (int k = 1; k <= r.nindatm; ++k) indatm.push_back(r.indatm(k));
    for (int k = 1; k <= r.npicked; ++k) indcsr.push_back(r.indcsr(k));
    for (int k = 1; k <= r.npcsr; ++k) pcsr.push_back(r.pcsr(k));
  }
  bool operator==(const set_snapshot &) const = default;
};

}  // namespace kvltest
