// The excluded-pair hash: bucket layout, the sources of a rebuild, the
// undefined-type rule, lookups of an empty hash, and the explicit pairs.
#include "restraint_store/excluded_pairs.h"
#include "parameter_libraries/atom_types.h"
#include "restraints/restraint_fixture.h"

namespace kvltest {
namespace {

// The type index these tests treat as undefined. It reaches the library through the global
// iundftyp(), not through the model, so it has to be set before a build or a lookup.
constexpr int kUndefined = 7;

// The tests fill a small model, run build_excluded_pairs and ask two questions of the result:
// excluded() applies the undefined-type rule and the hash together, hashc_has_pair() the hash
// alone. A pair that passes the first and fails the second is excluded without being stored.
class ExcludedPairs : public RestraintTest {
 protected:
  void SetUp() override {
    RestraintTest::SetUp();
    kvl::iundftyp() = kUndefined;
  }
  // The undefined type outlives the fixture, so it is set back to 0 here; a leftover 7 would
  // change the rule for later tests in the same process.
  void TearDown() override { kvl::iundftyp() = 0; }

  // Adds a bond, an angle or a dihedral to the model's topology.
  static void bond(kvl::model &m, int a, int b) {
    // The count goes up first, then the capacity, then the array: column nbnd exists only after
    // the resize. Bonds are appended one at a time, so the resize has to keep the earlier columns.
    // angle() and dihedral() work the same way.
    kvl::model_topology &t = m.model_topology;
    t.nbnd += 1;
    t.maxbnd = std::max(t.maxbnd, t.nbnd);
    kvl::resize_2d(t.iatb, 1, 2, 1, t.maxbnd, true, "test", "iatb");
    t.iatb(1, t.nbnd) = a;
    t.iatb(2, t.nbnd) = b;
  }
  static void angle(kvl::model &m, int a, int b, int c) {
    kvl::model_topology &t = m.model_topology;
    t.nang += 1;
    t.maxang = std::max(t.maxang, t.nang);
    kvl::resize_2d(t.iata, 1, 3, 1, t.maxang, true, "test", "iata");
    const int v[3] = {a, b, c};
    for (int k = 0; k < 3; ++k) t.iata(k + 1, t.nang) = v[k];
  }
  static void dihedral(kvl::model &m, int a, int b, int c, int d) {
    kvl::model_topology &t = m.model_topology;
    t.ndih += 1;
    t.maxdih = std::max(t.maxdih, t.ndih);
    kvl::resize_2d(t.iatd, 1, 4, 1, t.maxdih, true, "test", "iatd");
    const int v[4] = {a, b, c, d};
    for (int k = 0; k < 4; ++k) t.iatd(k + 1, t.ndih) = v[k];
  }
  // The atom data are taken from the model anew on each call, so a test may change types or
  // residues between lookups.
  static bool excluded(const kvl::model &m, int i, int j) {
    return kvl::is_excluded_pair(i, j, kvl::model_pair_atoms(m), m.hash_contacts);
  }
  // The first switch takes the bonds and the third the dihedrals, as the single-source builds
  // further down show.
  static constexpr kvl::exclusion_sources all = {true, true, true, true};
};

TEST_F(ExcludedPairs, PairsGoToTheBucketOfTheFormula) {
  auto m = atoms_model(10);
  // Both pairs are given larger atom first. The build orders them, so 7-3 is stored with i = 3 and
  // j = 7, and its bucket comes from j and j - i.
  kvl::add_excluded_pair(m->restraints, 7, 3);
  kvl::add_excluded_pair(m->restraints, 10, 7);
  kvl::build_excluded_pairs(*m, all);
  const kvl::hash_contacts &h = m->hash_contacts;
  // Eight buckets per atom: 10 atoms give 80.
  EXPECT_EQ(h.nbuckets, 80);
  EXPECT_EQ(h.nentries(48), 1);  // ((7 + 4 x 10) mod 80) + 1
  EXPECT_EQ(h.ientry(1, 48), 3);
  EXPECT_EQ(h.jentry(1, 48), 7);
  EXPECT_EQ(h.nentries(41), 1);  // ((10 + 3 x 10) mod 80) + 1
  EXPECT_EQ(h.jentry(1, 41), 10);
  EXPECT_TRUE(kvl::hashc_has_pair(3, 7, h));
  EXPECT_FALSE(kvl::hashc_has_pair(7, 3, h));  // callers order the pair
  EXPECT_FALSE(kvl::hashc_has_pair(3, 8, h));
}

TEST_F(ExcludedPairs, EveryBondedPairOfTheTopologyIsExcluded) {
  // A chain 1-2-3-...-12 with its angles and dihedrals, plus one explicit
  // pair that is also a bond.
  auto m = atoms_model(12);
  // Bonds and dihedrals are entered from high to low and angles from low to high, so the ordering
  // of a pair is tested in both directions.
  for (int a = 1; a < 12; ++a) bond(*m, a + 1, a);
  for (int a = 1; a + 2 <= 12; ++a) angle(*m, a, a + 1, a + 2);
  for (int a = 1; a + 3 <= 12; ++a) dihedral(*m, a + 3, a + 2, a + 1, a);
  kvl::add_excluded_pair(m->restraints, 5, 4);
  kvl::add_excluded_pair(m->restraints, 12, 1);
  kvl::build_excluded_pairs(*m, all);
  int stored = 0;
  for (int b = 1; b <= m->hash_contacts.nbuckets; ++b) stored += m->hash_contacts.nentries(b);
  EXPECT_EQ(stored, 11 + 10 + 9 + 1);  // the explicit bond is stored once
  for (int i = 1; i <= 12; ++i)
    for (int j = i; j <= 12; ++j) {
      // The inner loop starts at j = i, so an atom paired with itself is also checked, and must
      // not count as excluded.
      const bool bonded = j - i >= 1 && j - i <= 3;
      EXPECT_EQ(excluded(*m, i, j), bonded || (i == 1 && j == 12)) << i << "-" << j;
    }

  // Each source is taken only when its switch is on.
  kvl::build_excluded_pairs(*m, {true, false, false, false});
  EXPECT_TRUE(excluded(*m, 4, 5));
  EXPECT_FALSE(excluded(*m, 4, 6));
  EXPECT_FALSE(excluded(*m, 1, 12));
  // A rebuild replaces the former contents: 4-5, stored by the bonds-only build just before, must
  // be gone.
  kvl::build_excluded_pairs(*m, {false, false, true, false});
  EXPECT_TRUE(excluded(*m, 4, 7));
  EXPECT_FALSE(excluded(*m, 4, 5));
  kvl::build_excluded_pairs(*m, {false, false, false, false});
  for (int b = 1; b <= m->hash_contacts.nbuckets; ++b) EXPECT_EQ(m->hash_contacts.nentries(b), 0);
}

TEST_F(ExcludedPairs, UndefinedAtomsOfOneResidueAreExcludedWithoutBeingStored) {
  auto m = atoms_model(6);
  for (int a = 1; a <= 6; ++a) m->iatttyp(a) = kUndefined;
  m->iatttyp(6) = 2;
  // Atoms 1, 2 and 6 share residue 1, while atoms 3, 4 and 5 keep the separate residues
  // atoms_model gave them.
  m->cd.iresatm(1) = m->cd.iresatm(2) = m->cd.iresatm(6) = 1;
  bond(*m, 1, 2);
  bond(*m, 3, 4);
  kvl::build_excluded_pairs(*m, all);
  EXPECT_FALSE(kvl::hashc_has_pair(1, 2, m->hash_contacts));
  EXPECT_TRUE(excluded(*m, 1, 2));   // rule, same residue
  EXPECT_TRUE(excluded(*m, 3, 4));   // stored: different residues
  EXPECT_FALSE(excluded(*m, 3, 5));  // undefined, different residues, not stored
  EXPECT_FALSE(excluded(*m, 1, 6));  // one type defined
}

TEST_F(ExcludedPairs, LookupsBeforeABuildOrWithoutAtomsFindNothing) {
  auto m = atoms_model(5);
  // The bucket formula takes a remainder by nbuckets, so with zero buckets a lookup has to answer
  // before it gets there.
  EXPECT_EQ(m->hash_contacts.nbuckets, 0);
  EXPECT_FALSE(excluded(*m, 1, 2));
  EXPECT_FALSE(kvl::hashc_has_pair(1, 2, m->hash_contacts));

  auto empty = kvl::new_model();
  kvl::add_excluded_pair(empty->restraints, 1, 2);
  kvl::build_excluded_pairs(*empty, all);
  EXPECT_EQ(empty->hash_contacts.nbuckets, 0);
  EXPECT_FALSE(excluded(*empty, 1, 2));

  // Pairs that name no atom of the model are not stored.
  kvl::add_excluded_pair(m->restraints, 0, 3);
  kvl::add_excluded_pair(m->restraints, -4, 2);
  kvl::add_excluded_pair(m->restraints, 2, 99);
  // Topology pairs pass the same range check as explicit ones: atom 6 does not exist in a model of
  // five atoms.
  bond(*m, 5, 6);
  kvl::build_excluded_pairs(*m, all);
  int stored = 0;
  for (int b = 1; b <= m->hash_contacts.nbuckets; ++b) stored += m->hash_contacts.nentries(b);
  EXPECT_EQ(stored, 0);
  EXPECT_FALSE(excluded(*m, 0, 3));
  EXPECT_FALSE(excluded(*m, -4, 2));
  EXPECT_FALSE(excluded(*m, 2, 99));
}

TEST_F(ExcludedPairs, CrowdedBucketsWidenEverySlotRow) {
  // 40 atoms; pairs (j - 8k, j) share j and (j - i) mod 8, so one bucket.
  auto m = atoms_model(40);
  // This adds 39-39, 31-39, 23-39, 15-39 and 7-39. With 320 buckets, j - i = 8 gives 39 + 8 x 40 =
  // 359, and 359 mod 320 is 39 again, so the five meet in bucket 40 and maxentries must reach 5.
  for (int i = 39; i >= 7; i -= 8) kvl::add_excluded_pair(m->restraints, i, 39);
  kvl::build_excluded_pairs(*m, all);
  EXPECT_EQ(m->hash_contacts.maxentries, 5);
  for (int i = 39 - 8; i >= 7; i -= 8) EXPECT_TRUE(excluded(*m, i, 39)) << i;
  EXPECT_FALSE(excluded(*m, 38, 39));
}

TEST_F(ExcludedPairs, ExplicitPairsThroughTheInterfaceOperations) {
  auto m = atoms_model(12);
  EXPECT_EQ(m->restraints.maxexcl, 1);
  // The capacity jumps from 1 to 20 although five pairs are asked for, because 20 is the smallest
  // grown size.
  ASSERT_EQ(kvl::kvl_model_nexcl_set_f(*m, 5), 0);
  EXPECT_EQ(m->restraints.nexcl, 5);
  EXPECT_EQ(m->restraints.maxexcl, 20);
  // The interface counts pairs from 0, so index 4 is the fifth and last. The pair 9-4 is stored in
  // order and reads back as 4, 9.
  ASSERT_EQ(kvl::kvl_excluded_pair_set_f(*m, 4, 9, 4), 0);
  int32_t pair[2] = {0, 0};
  ASSERT_EQ(kvl::kvl_excluded_pair_get_f(*m, 4, pair), 0);
  EXPECT_EQ(pair[0], 4);
  EXPECT_EQ(pair[1], 9);
  ASSERT_EQ(kvl::kvl_model_nexcl_set_f(*m, 2), 0);
  EXPECT_EQ(m->restraints.maxexcl, 20);  // never shrinks

  // With two pairs the valid indices are 0 and 1; index 2 is refused although the capacity of 20
  // has room for it.
  for (int index : {-1, 2}) {
    cap.lines.clear();
    EXPECT_EQ(kvl::kvl_excluded_pair_get_f(*m, index, pair), 1);
    EXPECT_EQ(kvl::kvl_excluded_pair_set_f(*m, index, 1, 2), 1);
    EXPECT_TRUE(wrote_message(cap, 214)) << cap.text();
  }
  for (int atom : {0, 13}) {
    cap.lines.clear();
    EXPECT_EQ(kvl::kvl_excluded_pair_set_f(*m, 0, 1, atom), 1);
    EXPECT_TRUE(wrote_message(cap, 596)) << cap.text();
  }
  EXPECT_EQ(kvl::kvl_model_nexcl_set_f(*m, -1), 1);
  EXPECT_EQ(m->restraints.nexcl, 2);

  // Appends grow the capacity by halves, at least to 20.
  for (int k = 0; k < 19; ++k) kvl::add_excluded_pair(m->restraints, k % 12 + 1, 1);
  EXPECT_EQ(m->restraints.nexcl, 21);
  EXPECT_EQ(m->restraints.maxexcl, 30);
  EXPECT_EQ(m->restraints.iexcl(1, 21), 1);
  EXPECT_EQ(m->restraints.iexcl(2, 21), 7);
}

}  // namespace
}  // namespace kvltest
