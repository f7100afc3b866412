// The model writer's checks and dispatch, the GRASP, CHARMM and UHBD
// layouts' special rules, and write failures reported as failures.
#include "structure_files/writer_fixture.h"

namespace kvltest {
namespace {

class ModelWriter : public WriterTest {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    io->read_hetatm = true;
    io->read_hydrogen = true;
    io->read_water = true;
    ASSERT_EQ(read(kCoordData + "writer_fixture.pdb", "FIRST:@", "END:", "PDB"), 0) << cap.text();
  }
  void give_atom_types() {
    libs->natmtyp = 1;
    libs->vdwcnt.resize({kvl::bounds{1, 1}, kvl::bounds{1, 11}}, false, "test", "vdwcnt");
    for (int i = 1; i <= mdl->cd.natm; ++i) mdl->iatttyp(i) = 1;
  }
};

TEST_F(ModelWriter, RefusedCallsWriteNothing) {
  const std::vector<int> bad_selection = {1, 24};
  const std::vector<int> zero_selection = {0};
  auto empty = kvl::new_model();
  const struct {
    const kvl::model *m;
    const char *format;
    std::vector<int> selection;
    const char *message;
  } cases[] = {
      {mdl.get(), "XYZ", {}, "_662E>"},
      {mdl.get(), "PDB MMCIF", {}, "_662E>"},
      {empty.get(), "PDB", {}, "write_m_582E>"},
      {mdl.get(), "PDB", bad_selection, "write_m_214E>"},
      {mdl.get(), "MMCIF", zero_selection, "write_m_214E>"},
      {mdl.get(), "GRASP", {}, "wrgrasp_203E>"},  // atom types not set
  };
  for (const auto &c : cases) {
    cap.lines.clear();
    const std::string out = scratch_.path("refused.out");
    EXPECT_NE(write_model(*c.m, c.format, out, c.selection, c.selection.empty()), 0) << c.format;
    EXPECT_TRUE(cap.contains(c.message)) << c.format << "\n" << cap.text();
    EXPECT_EQ(slurp(out), "") << c.format;
  }
  EXPECT_TRUE(cap.contains("wrgrasp_203E> Atom without a valid atom type; atom, type:       1       0")) << cap.text();
}

// PDB column 22 holds one character: a written chain with a longer name
// (an mmCIF author chain) is refused before anything is written; a
// selection outside that chain, and mmCIF, still write.
TEST_F(ModelWriter, ChainNamesThePdbLayoutCannotHoldAreRefused) {
  mdl->seq.segid(2).assign("L50");
  const std::vector<int> chain_a = {1, 2, 3}, chain_b = {17, 18};
  const std::string out = scratch_.path("chains.pdb");
  for (const auto &selection : {std::vector<int>{}, chain_b}) {
    kvl::error_clear();
    EXPECT_EQ(write_model(*mdl, "PDB", out, selection, selection.empty()), 1);
    EXPECT_EQ(kvl::error_code(), kvl::ValueError);
    EXPECT_NE(kvl::error_message().find("Chain 'L50' has a name of 3 characters; the PDB format holds"),
              std::string::npos)
        << kvl::error_message();
    EXPECT_NE(kvl::error_message().find("mmCIF"), std::string::npos);
    EXPECT_EQ(slurp(out), "");
  }
  ASSERT_EQ(write_model(*mdl, "PDB", out, chain_a, false), 0) << cap.text();
  EXPECT_NE(slurp(out).find("ATOM      1  N   CYS A   1"), std::string::npos);
  ASSERT_EQ(write_model(*mdl, "MMCIF", scratch_.path("chains.cif")), 0) << cap.text();
  EXPECT_NE(slurp(scratch_.path("chains.cif")).find(" L50 "), std::string::npos);
  // A disulfide into that chain is named in an SSBOND record: refused too.
  mdl->nss = 1;
  mdl->maxss = 1;
  kvl::amaxmodel(*mdl);
  mdl->iss(1, 1) = 1;
  mdl->iss(2, 1) = 5;
  const std::string before = slurp(out);
  EXPECT_EQ(write_model(*mdl, "PDB", out, chain_a, false), 1);
  EXPECT_EQ(slurp(out), before);
}

TEST_F(ModelWriter, ModelsWithIndicesOutsideThemselvesAreRefused) {
  const struct {
    const char *what;
    void (*spoil)(kvl::model &);
  } cases[] = {
      {"atom residue", [](kvl::model &m) { m.cd.iresatm(3) = 99; }},
      {"residue first atom", [](kvl::model &m) { m.cd.iatmr1(2) = 0; }},
      {"chain end", [](kvl::model &m) { m.seq.iress2(2) = 99; }},
      {"disulfides", [](kvl::model &m) { m.nss = static_cast<int>(m.iss.extent(2)) + 1; }},
      {"atom count", [](kvl::model &m) { m.cd.natm = static_cast<int>(m.cd.x.extent()) + 1; }},
  };
  for (const auto &c : cases) {
    auto m = kvl::new_model();
    ASSERT_EQ(read(kCoordData + "writer_fixture.pdb", "FIRST:@", "END:", "PDB", m.get()), 0) << cap.text();
    c.spoil(*m);
    cap.lines.clear();
    const std::string out = scratch_.path("spoilt.pdb");
    EXPECT_NE(write_model(*m, "PDB", out), 0) << c.what;
    EXPECT_TRUE(cap.contains("write_m_214E>")) << c.what << "\n" << cap.text();
    EXPECT_EQ(slurp(out), "") << c.what;
  }
}

TEST_F(ModelWriter, FormatWordIsCaseFreeAndSelectionsReachOnlyPdbAndMmcif) {
  give_atom_types();
  const std::vector<int> selection = {3};
  for (const char *format : {"grasp", "Charmm", "uhbd"}) {
    const std::string out = scratch_.path(std::string("sel.") + format);
    ASSERT_EQ(write_model(*mdl, format, out, selection, false), 0) << format << cap.text();
    const auto lines = lines_of(slurp(out));
    int atoms = 0;
    for (const std::string &l : lines)
      if (l.rfind("ATOM", 0) == 0 || l.rfind("HETATM", 0) == 0 || (l.size() > 60 && l[0] == ' ')) ++atoms;
    EXPECT_EQ(atoms, 23) << format;
  }
}

TEST_F(ModelWriter, GraspAndCharmmSpecialColumns) {
  give_atom_types();
  mdl->cd.atmnam(7).assign("HG11");
  mdl->cd.resnum(1).assign("1234 ");
  const auto grasp = lines_of(slurp([&] {
    const std::string out = scratch_.path("g.grasp");
    EXPECT_EQ(write_model(*mdl, "GRASP", out), 0) << cap.text();
    return out;
  }()));
  // The fourth character of a hydrogen name not starting with a digit is lost.
  EXPECT_EQ(grasp[9].substr(12, 4), " HG1") << grasp[9];
  const auto charmm = lines_of(slurp([&] {
    const std::string out = scratch_.path("c.crd");
    EXPECT_EQ(write_model(*mdl, "CHARMM", out), 0) << cap.text();
    return out;
  }()));
  ASSERT_GE(charmm.size(), 4u);
  EXPECT_EQ(charmm[2], "   23");
  EXPECT_EQ(charmm[3].substr(56, 4), "234 ") << charmm[3];  // first character of 1234 dropped
  EXPECT_EQ(charmm[9].substr(16, 4), "HG11") << charmm[9];
}

// A stream whose writes fail after the first few.
struct failing_sink {
  int writes_left = 0;
  static void write(void *self, const void *, size_t, int *error) {
    auto *s = static_cast<failing_sink *>(self);
    if (s->writes_left-- <= 0) *error = 1;
  }
};

TEST_F(ModelWriter, WriteFailuresAreReturned) {
  give_atom_types();
  for (const char *format : {"PDB", "MMCIF", "GRASP", "CHARMM", "UHBD"})
    for (int good : {0, 3}) {
      failing_sink sink{good};
      kvl::FileHandle *fh = kvl::file_open_stream(nullptr, nullptr, &failing_sink::write, nullptr, &sink);
      const int status = kvl::write_model(fh, *mdl, {}, format, false, true, "", *libs);
      int flag = 0;
      kvl::file_close(fh, flag);
      EXPECT_NE(status, 0) << format << " after " << good << " writes";
    }
}

}  // namespace
}  // namespace kvltest
