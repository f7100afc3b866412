// Real structures written and read back: the same atoms and coordinates
// (to the written precision), and files that an independent mmCIF/PDB
// library (gemmi) and the mmCIF validator read with the same atom counts.
#include <glib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "parameter_libraries/identifiers.h"
#include "structure_files/writer_fixture.h"

namespace kvltest {
namespace {

struct spawn_result {
  bool ran = false;
  int exit_status = -1;
  std::string out;
};

// Runs a program (argument vector, no shell) and collects its output.
spawn_result run_program(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  gchar *out = nullptr, *err = nullptr;
  gint wait_status = 0;
  spawn_result r;
  r.ran =
      g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &wait_status, nullptr);
  if (r.ran) {
    r.exit_status = g_spawn_check_wait_status(wait_status, nullptr) ? 0 : 1;
    r.out = std::string(out ? out : "") + std::string(err ? err : "");
  }
  g_free(out);
  g_free(err);
  return r;
}

bool gemmi_available() {
  static const bool available = run_program({"/usr/bin/python3", "-c", "import gemmi"}).exit_status == 0;
  return available;
}

// Atoms that gemmi finds in the first model of a written file.
int gemmi_atom_count(const std::string &path) {
  const spawn_result r = run_program({"/usr/bin/python3", "-c",
                                      "import sys, gemmi\n"
                                      "st = gemmi.read_structure(sys.argv[1])\n"
                                      "print(sum(len(res) for ch in st[0] for res in ch))\n",
                                      path});
  EXPECT_EQ(r.exit_status, 0) << r.out;
  return r.exit_status == 0 ? std::atoi(r.out.c_str()) : -1;
}

// The atom count of the PDB file, and its disulfide records, as gemmi reads them.
std::string gemmi_pdb_summary(const std::string &path) {
  const spawn_result r =
      run_program({"/usr/bin/python3", "-c",
                   "import sys, gemmi\n"
                   "st = gemmi.read_pdb(sys.argv[1])\n"
                   "print(sum(len(res) for ch in st[0] for res in ch), len(st.connections), len(st[0]))\n",
                   path});
  EXPECT_EQ(r.exit_status, 0) << r.out;
  return r.out;
}

using WriterRoundTrip = WriterTest;

// Same atoms in the same order, with the coordinates, occupancies and B
// values that the written precision keeps.
void expect_same_atoms(const kvl::model &a, const kvl::model &b, const std::string &what) {
  ASSERT_EQ(a.cd.natm, b.cd.natm) << what;
  ASSERT_EQ(a.seq.nres, b.seq.nres) << what;
  ASSERT_EQ(a.seq.nseg, b.seq.nseg) << what;
  for (int s = 1; s <= a.seq.nseg; ++s) {
    EXPECT_EQ(a.seq.segid(s).view(), b.seq.segid(s).view()) << what << " chain " << s;
    EXPECT_EQ(a.seq.iress1(s), b.seq.iress1(s)) << what;
    EXPECT_EQ(a.seq.iress2(s), b.seq.iress2(s)) << what;
  }
  for (int r = 1; r <= a.seq.nres; ++r) {
    EXPECT_EQ(a.seq.irestyp(r), b.seq.irestyp(r)) << what << " residue " << r;
    EXPECT_EQ(a.cd.resnum(r).view(), b.cd.resnum(r).view()) << what << " residue " << r;
    EXPECT_EQ(a.cd.iatmr1(r), b.cd.iatmr1(r)) << what << " residue " << r;
  }
  int bad = 0;
  for (int i = 1; i <= a.cd.natm && bad < 5; ++i) {
    const bool same = a.cd.atmnam(i).view() == b.cd.atmnam(i).view() && a.cd.iresatm(i) == b.cd.iresatm(i) &&
                      std::fabs(a.cd.x(i) - b.cd.x(i)) <= 5.1e-4f && std::fabs(a.cd.y(i) - b.cd.y(i)) <= 5.1e-4f &&
                      std::fabs(a.cd.z(i) - b.cd.z(i)) <= 5.1e-4f && std::fabs(a.cd.occ(i) - b.cd.occ(i)) <= 5.1e-3f &&
                      std::fabs(a.cd.biso(i) - b.cd.biso(i)) <= 5.1e-3f &&
                      a.cd.element(i).view() == b.cd.element(i).view();
    if (!same) {
      ++bad;
      ADD_FAILURE() << what << " atom " << i << ": " << a.cd.atmnam(i).view() << " " << a.cd.x(i) << " " << a.cd.y(i)
                    << " " << a.cd.z(i) << " vs " << b.cd.atmnam(i).view() << " " << b.cd.x(i) << " " << b.cd.y(i)
                    << " " << b.cd.z(i);
    }
  }
}

TEST_F(WriterRoundTrip, RealStructuresReadBackAsWrittenInPdbAndMmcif) {
  // Ubiquitin (one chain, header values), chymotrypsin (disulfides, one
  // chain), an NMR pentamer (five chains of one sequence) and a
  // selenomethionine structure.
  for (const char *file : {"1ubq.pdb", "1CHO_E.pdb.gz", "2BEG.pdb.gz", "1A8O.pdb.gz"}) {
    auto original = kvl::new_model();
    ASSERT_EQ(read(kCoordData + file, "FIRST:@", "END:", "PDB_OR_MMCIF", original.get()), 0) << file << cap.text();
    ASSERT_GT(original->cd.natm, 300) << file;
    for (const char *format : {"PDB", "MMCIF"}) {
      const std::string out =
          scratch_.path(std::string(file) + (format == std::string("PDB") ? ".out.pdb" : ".out.cif"));
      ASSERT_EQ(write_model(*original, format, out), 0) << file << " " << format << cap.text();
      auto back = kvl::new_model();
      ASSERT_EQ(read(out, "FIRST:@", "END:", format, back.get()), 0) << file << " " << format << cap.text();
      expect_same_atoms(*original, *back, std::string(file) + " as " + format);
      // A PDB file written here is a theoretical model (no resolution);
      // the mmCIF file keeps the resolution.
      EXPECT_EQ(back->seq.resol, format == std::string("PDB") ? -1.0f : original->seq.resol) << file << " " << format;
      if (gemmi_available()) {
        EXPECT_EQ(gemmi_atom_count(out), original->cd.natm) << file << " " << format;
      }
    }
  }
}

TEST_F(WriterRoundTrip, HeaderScoresAndDisulfidesReachTheIndependentReader) {
  auto m = kvl::new_model();
  ASSERT_EQ(read(kCoordData + "1CHO_E.pdb.gz", "FIRST:@", "END:", "PDB", m.get()), 0) << cap.text();
  // The chymotrypsin disulfides 1-122, 42-58 and 136-201 (residue numbers).
  const int pairs[][2] = {{1, 122}, {42, 58}, {136, 201}};
  m->nss = 3;
  m->maxss = 3;
  kvl::amaxmodel(*m);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 2; ++k) {
      const int r = kvl::resid_index(std::to_string(pairs[i][k]) + ":E", m->cd, m->seq, m->seq.nres);
      ASSERT_GT(r, 0) << pairs[i][k];
      m->iss(k + 1, i + 1) = r;
    }
  m->objfunc = 1234.5f;
  m->seq_id = 45.25f;
  const std::string pdb = scratch_.path("scores.pdb");
  ASSERT_EQ(write_model(*m, "PDB", pdb), 0) << cap.text();
  auto back = kvl::new_model();
  ASSERT_EQ(read(pdb, "FIRST:@", "END:", "PDB", back.get()), 0) << cap.text();
  EXPECT_FLOAT_EQ(back->objfunc, 1234.5f);
  EXPECT_FLOAT_EQ(back->seq_id, 45.25f);
  const std::string text = slurp(pdb);
  EXPECT_NE(text.find("SSBOND   3 CYS E  136    CYS E  201"), std::string::npos) << text.substr(0, 800);
  if (gemmi_available()) {
    // All atoms, three SSBOND connections, one model.
    EXPECT_EQ(gemmi_pdb_summary(pdb), std::to_string(m->cd.natm) + " 3 1\n");
  }
  const std::string cif = scratch_.path("scores.cif");
  ASSERT_EQ(write_model(*m, "MMCIF", cif), 0) << cap.text();
  auto cif_back = kvl::new_model();
  ASSERT_EQ(read(cif, "FIRST:@", "END:", "MMCIF", cif_back.get()), 0) << cap.text();
  EXPECT_FLOAT_EQ(cif_back->objfunc, 1234.5f);
  EXPECT_FLOAT_EQ(cif_back->seq_id, 45.25f);
  if (gemmi_available()) {
    const spawn_result r = run_program({"/usr/bin/python3", "-c",
                                        "import sys, gemmi\n"
                                        "st = gemmi.read_structure(sys.argv[1])\n"
                                        "print(len(st.connections), [e.name for e in st.entities])\n",
                                        cif});
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(r.out.substr(0, 2), "3 ") << r.out;
  }
}

TEST_F(WriterRoundTrip, MmcifFilesPassTheValidator) {
  if (!std::filesystem::exists("/usr/bin/cif-validate")) GTEST_SKIP() << "cif-validate is not installed";
  auto m = kvl::new_model();
  ASSERT_EQ(read(kCoordData + "2BEG.pdb.gz", "FIRST:@", "END:", "PDB", m.get()), 0) << cap.text();
  const std::string cif = scratch_.path("2beg.cif");
  ASSERT_EQ(write_model(*m, "MMCIF", cif), 0) << cap.text();
  // The program's own category (scores and BLK residues, in the golden
  // file) is the only complaint; any other report is a fault.
  static const char *const known[] = {
      "undefined category korvanel",
      "CPU usage:",
  };
  for (const std::string &file : {cif, kCoordData + "writer_golden.cif"}) {
    const spawn_result r = run_program({"/usr/bin/cif-validate", "--dict", "mmcif_pdbx.dic", "-v", file});
    ASSERT_TRUE(r.ran);
    for (const std::string &line : lines_of(r.out)) {
      bool expected = line.empty();
      for (const char *k : known) expected = expected || line.find(k) != std::string::npos;
      EXPECT_TRUE(expected) << file << ": " << line;
    }
  }
}

}  // namespace
}  // namespace kvltest
