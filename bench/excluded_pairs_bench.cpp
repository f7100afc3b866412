// Time of the inner loops of an evaluation that these records serve: the
// excluded-pair lookup over every atom pair within a window of the chain,
// and the pseudo-atom update with its gradient pass-back.
//
// usage: excluded_pairs_bench [atoms] [rounds]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "objects/model.h"
#include "objects/registry.h"
#include "restraint_store/excluded_pairs.h"
#include "restraint_store/pseudo_atoms.h"
#include "startup/startup.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Both dimensions start at 1, matching the (row, entry) indexing used when the tables are filled.
void grow_2d(kvl::array_field<int32_t, 2> &a, int rows, int n, const char *name) {
  kvl::resize_2d(a, 1, rows, 1, n, true, "bench", name);
}

}  // namespace

int main(int argc, char **argv) {
  const int natm = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  kvl::set_initialised(true);
  kvl::reset_registries();

  // A chain with its bonds, angles and dihedrals.
  auto m = kvl::new_model();
  m->cd.natm = m->cd.natm2 = natm;
  kvl::amaxmodel(*m);
  kvl::model_topology &t = m->model_topology;
  // A linear chain of natm atoms has natm - 1 bonds, natm - 2 angles and natm - 3 dihedrals, hence
  // at least 4 atoms for one dihedral. The capacities are set to the same numbers before the
  // tables are sized from them.
  t.nbnd = t.maxbnd = natm - 1;
  t.nang = t.maxang = natm - 2;
  t.ndih = t.maxdih = natm - 3;
  grow_2d(t.iatb, 2, t.maxbnd, "iatb");
  grow_2d(t.iata, 3, t.maxang, "iata");
  grow_2d(t.iatd, 4, t.maxdih, "iatd");
  for (int a = 1; a <= natm; ++a) {
    m->cd.x(a) = std::cos(0.3f * a) * 5.0f;
    m->cd.y(a) = std::sin(0.3f * a) * 5.0f;
    m->cd.z(a) = 0.15f * a;
    // Eight atoms per residue: atoms 1 to 8 are in residue 1 and atom 9 opens residue 2.
    m->cd.iresatm(a) = (a - 1) / 8 + 1;
    if (a <= t.nbnd) t.iatb(1, a) = a, t.iatb(2, a) = a + 1;
    if (a <= t.nang) t.iata(1, a) = a, t.iata(2, a) = a + 1, t.iata(3, a) = a + 2;
    // Only the two end atoms of a dihedral, its 1-4 pair, are filled in.
    if (a <= t.ndih) t.iatd(1, a) = a, t.iatd(4, a) = a + 3;
  }

  auto t0 = std::chrono::steady_clock::now();
  kvl::build_excluded_pairs(*m, {true, true, true, true});
  std::printf("build of %d atoms: %.3f ms\n", natm, 1e3 * seconds_since(t0));

  const kvl::pair_atom_data atoms = kvl::model_pair_atoms(*m);
  const int window = 30;
  long long excluded = 0, lookups = 0;
  t0 = std::chrono::steady_clock::now();
  // A round makes 30 * natm - 465 lookups once natm is at least 30, as the window is cut short at
  // the chain end: 599,535 for 20,000 atoms.
  for (int r = 0; r < rounds; ++r)
    for (int i = 1; i <= natm; ++i)
      for (int j = i + 1; j <= std::min(natm, i + window); ++j, ++lookups)
        excluded += kvl::is_excluded_pair(i, j, atoms, m->hash_contacts);
  const double lookup_time = seconds_since(t0);
  std::printf("%lld lookups (%lld excluded): %.2f ns each\n", lookups, excluded, 1e9 * lookup_time / lookups);

  // One pseudo atom of every kind per 16 atoms.
  for (int a = 1; a + 4 <= natm; a += 16) {
    // Cycles through kinds 1 to 7: a = 1 gives 1, a = 97 gives 7 and a = 113 gives 1 again.
    const int kind = (a / 16) % 7 + 1;
    const int32_t defining[4] = {a, a + 1, a + 2, a + 3};
    const int n = kind == 1 || kind == 2 ? 4 : kind == 6 ? 2 : 3;
    kvl::kvl_pseudo_atom_append_f(*m, kind, std::span<const int32_t>(defining, static_cast<size_t>(n)));
  }
  t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds * 10; ++r) {
    // Positions are brought up to date before the gradients are passed back, and the pair is timed
    // as one unit.
    kvl::update_pseudo_atoms(*m);
    kvl::dpseudo(*m);
  }
  std::printf("%d pseudo atoms: %.2f us per update and pass-back\n", m->pseudo_atoms.npsd,
              1e6 * seconds_since(t0) / (rounds * 10));
  return 0;
}
