// The excluded-pair hash of a model whose topology the shipped residue
// topology library generates: exactly the bonded pairs, angle ends,
// dihedral ends and explicit pairs are excluded.
#include <set>
#include <utility>

#include "parameter_libraries/parameter_libraries.h"
#include "restraint_store/excluded_pairs.h"
#include "topology/topology_fixture.h"

namespace {

using ExcludedPairsTopology = kvltest::ModelTopologyTest;

TEST_F(ExcludedPairsTopology, GeneratedPeptideExcludesItsBondedPairsOnly) {
  auto libs = shipped_topology();
  auto aln = alignment_of(*libs, entry("t", "ACDEFGHIKLMNPQRSTVWYC*"), {"t"});
  auto mdl = generated(*libs, *aln);
  const kvl::model_topology &t = mdl->model_topology;
  ASSERT_GT(t.nbnd, 150);
  ASSERT_GT(t.ndih, 0);
  const int natm = mdl->cd.natm;
  kvl::add_excluded_pair(mdl->restraints, natm, 1);

  std::set<std::pair<int, int>> expected;
  auto expect = [&](int a, int b) { expected.insert({std::min(a, b), std::max(a, b)}); };
  for (int k = 1; k <= t.nbnd; ++k) expect(t.iatb(1, k), t.iatb(2, k));
  for (int k = 1; k <= t.nang; ++k) expect(t.iata(1, k), t.iata(3, k));
  for (int k = 1; k <= t.ndih; ++k) expect(t.iatd(1, k), t.iatd(4, k));
  expect(1, natm);

  kvl::build_excluded_pairs(*mdl, {true, true, true, true});
  const kvl::pair_atom_data atoms = kvl::model_pair_atoms(*mdl);
  ASSERT_GT(atoms.undefined_type, 0);
  int wrong = 0;
  for (int i = 1; i <= natm; ++i)
    for (int j = i + 1; j <= natm; ++j) {
      const bool undefined_pair = mdl->iatttyp(i) == atoms.undefined_type && mdl->iatttyp(j) == atoms.undefined_type &&
                                  mdl->cd.iresatm(i) == mdl->cd.iresatm(j);
      const bool want = expected.count({i, j}) > 0 || undefined_pair;
      if (kvl::is_excluded_pair(i, j, atoms, mdl->hash_contacts) != want && ++wrong <= 5)
        ADD_FAILURE() << "pair " << kvltest::atom_label(*mdl, i) << " " << kvltest::atom_label(*mdl, j);
    }
  EXPECT_EQ(wrong, 0);
  // The first and the last residue lie far apart along the chain.
  EXPECT_FALSE(kvl::is_excluded_pair(2, natm - 1, atoms, mdl->hash_contacts));

  // Bonded pairs alone: angle ends and the explicit pair are not stored.
  kvl::build_excluded_pairs(*mdl, {true, false, false, false});
  std::set<std::pair<int, int>> bonds;
  for (int k = 1; k <= t.nbnd; ++k) {
    const std::pair<int, int> p = {std::min(t.iatb(1, k), t.iatb(2, k)), std::max(t.iatb(1, k), t.iatb(2, k))};
    bonds.insert(p);
    EXPECT_TRUE(kvl::hashc_has_pair(p.first, p.second, mdl->hash_contacts));
  }
  for (int k = 1; k <= t.nang; ++k) {
    const int a = std::min(t.iata(1, k), t.iata(3, k)), b = std::max(t.iata(1, k), t.iata(3, k));
    if (!bonds.count({a, b})) {
      EXPECT_FALSE(kvl::hashc_has_pair(a, b, mdl->hash_contacts)) << k;
    }
  }
  EXPECT_FALSE(kvl::hashc_has_pair(1, natm, mdl->hash_contacts));
}

}  // namespace
