// Accessible areas of real structures against Debian's freesasa run on the
// same atoms with the same radii (passed in the occupancy column), probe and
// number of slices (Lee-Richards).
#include <glib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "runtime/text.h"
#include "structure_files/prop_fixture.h"
#include "structure_properties/accessibility.h"

namespace kvltest {
namespace {

constexpr const char *kFreesasa = "/usr/bin/freesasa";

// Runs a program; true when it ran and exited with status 0.
bool run(std::vector<std::string> args, std::string &err) {
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar *out = nullptr, *error = nullptr;
  gint wait = 0;
  const bool ran =
      g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &error, &wait, nullptr);
  err = error ? error : "";
  g_free(out);
  g_free(error);
  return ran && g_spawn_check_wait_status(wait, nullptr);
}

// The model's atoms as PDB ATOM records with each atom's radius as its
// occupancy.
std::string pdb_with_radii(const kvl::model &m, const kvl::libraries &libs, const std::vector<float> &radii) {
  std::string text;
  for (int a = 1; a <= m.cd.natm; ++a) {
    const int r = m.cd.iresatm(a);
    const std::string name(m.cd.atmnam(a).view());
    const std::string resname = kvl::pdbnam_from_restyp(libs, m.seq.irestyp(r));
    text += kvl::sformat("ATOM  %5d %-4.4s %3.3s A%5.5s   %8.3f%8.3f%8.3f%6.2f%6.2f          %2.2s\n", a % 100000,
                         name.c_str(), resname.c_str(), std::string(m.cd.resnum(r).view()).c_str(),
                         static_cast<double>(m.cd.x(a)), static_cast<double>(m.cd.y(a)), static_cast<double>(m.cd.z(a)),
                         static_cast<double>(radii[static_cast<size_t>(a - 1)]), 0.0,
                         std::string(m.cd.element(a).view()).c_str());
  }
  return text + "END\n";
}

// The B-factor column of every ATOM/HETATM record, in order.
std::vector<double> b_factors(const std::string &text) {
  std::vector<double> values;
  for (const std::string &line : lines_of(text))
    if (line.rfind("ATOM", 0) == 0 || line.rfind("HETATM", 0) == 0) values.push_back(std::stod(line.substr(60, 6)));
  return values;
}

class AccessFreesasa : public PropTest {};

TEST_F(AccessFreesasa, AtomAndResidueAreasAgreeWithFreesasa) {
  if (!std::filesystem::exists(kFreesasa)) GTEST_SKIP() << "freesasa is not installed (tools/install-deps.sh)";
  for (const char *file : {"1ubq.pdb", "1TRN_A.pdb.gz", "1ejg.pdb", "2BEG.pdb.gz"}) {
    SCOPED_TRACE(file);
    auto m = kvl::new_model();
    ASSERT_EQ(read(kPropData + file, m.get()), 0) << cap.text();
    const std::vector<float> radii = radii_of(*m);
    const size_t natm = static_cast<size_t>(m->cd.natm);
    std::vector<float> areas(natm);
    float step = 0.05f, probe = 1.4f;
    ASSERT_EQ(kvl::cnctarea(step, probe, {m->cd.x.data(), natm}, {m->cd.y.data(), natm}, {m->cd.z.data(), natm}, radii,
                            areas, kvl::kAccessibleSurface),
              0);

    const std::string in = write("in.pdb", pdb_with_radii(*m, *libs, radii));
    const std::string out = scratch_.dir() + "/out.pdb";
    std::string err;
    ASSERT_TRUE(run({kFreesasa, "--lee-richards", "--resolution=20", "--probe-radius=1.4", "--radius-from-occupancy",
                     "--hydrogen", "--hetatm", "--join-models", "--format=pdb", "--output=" + out, in},
                    err))
        << err;
    const std::vector<double> reference = b_factors(file_text(out));
    ASSERT_EQ(reference.size(), natm);

    double total = 0.0, total_ref = 0.0, abs_dev = 0.0;
    std::map<int, std::pair<double, double>> residues;
    for (size_t a = 0; a < natm; ++a) {
      total += areas[a];
      total_ref += reference[a];
      abs_dev += std::fabs(areas[a] - reference[a]);
      auto &res = residues[m->cd.iresatm(static_cast<int>(a) + 1)];
      res.first += areas[a];
      res.second += reference[a];
    }
    // Both integrate the same surface with 20 slices per atom: the totals,
    // the atoms and the residues agree to well within a per cent.
    EXPECT_NEAR(total, total_ref, 0.002 * total_ref);
    EXPECT_LT(abs_dev / static_cast<double>(natm), 0.02);
    for (const auto &[r, pair] : residues)
      EXPECT_NEAR(pair.first, pair.second, std::max(0.5, 0.01 * pair.second)) << "residue " << r;
    std::printf("%s: %zu atoms, total %.1f (freesasa %.1f), mean |atom difference| %.3f A^2\n", file, natm, total,
                total_ref, abs_dev / static_cast<double>(natm));
  }
}

}  // namespace
}  // namespace kvltest
