/*
 * Checks how atom-class definitions are read from text and how they are applied to a model. Each
 * reading case passes a string to read, which writes it to a temporary file, runs the parser into
 * the group restraints g and returns the status; the case then inspects the tables in g, the log
 * or the last error. The attachment cases go on to link g to the model and unlink it again,
 * looking at the class number stored per atom and at whether the class energy hook is called.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <string>

#include "energy/atom_classes_file.h"
#include "objfunc_fixture.h"
#include "runtime/file_handle.h"
#include "runtime/log.h"
#include "support/scratch.h"

namespace {

using kvltest::ObjectiveTest;

class AtomClassFile : public ObjectiveTest {
 public:
  void SetUp() override {
    ObjectiveTest::SetUp();
    g = kvl::new_group_restraints();
  }
  // Reads the text as an atom-classes file; returns the status.
  int read(const std::string &text) {
    const std::string path = tmp.dir() + "/classes.lib";
    EXPECT_TRUE(g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr));
    kvl::FileHandle *fh = kvl::file_open(path, "r");
    EXPECT_NE(fh, nullptr);
    const int status = kvl::read_atom_classes(*g, fh);
    int flag = 0;
    kvl::file_close(fh, flag);
    return status;
  }
  std::string entry(int e, int field) { return std::string(g->atom_classes.attmod(field, e).trimmed()); }
  // last_error_copy may return null, which is reported as 0; otherwise the caller owns the copy
  // and has to free it.
  static int error_kind() {
    GError *e = kvl::last_error_copy();
    const int code = e ? e->code : 0;
    if (e) g_error_free(e);
    return code;
  }

  kvltest::TempDir tmp;
  std::unique_ptr<kvl::group_restraints> g;
};

TEST_F(AtomClassFile, ReadsClassesAndEntries) {
  const std::string text =
      "# backbone\n"
      "ATMGRP 'BB'\n  ATOM 'ALA' 'CA' ATOM \"GLY\" 'N'\n"
      "atmgrp 'SIDE' /* lower case keyword */\n"
      "Atom '*' 'CB'\nATOM 'ALA' '-'\n";
  ASSERT_EQ(read(text), 0);
  const kvl::atom_classes &ac = g->atom_classes;
  ASSERT_EQ(ac.ngrpatm, 2);
  ASSERT_EQ(ac.nattmod, 4);
  EXPECT_EQ(ac.grpatm(1).trimmed(), "BB");
  EXPECT_EQ(ac.grpatm(2).trimmed(), "SIDE");
  EXPECT_EQ(ac.iatmgrp(1), 1);
  // iatmgrp holds the first entry of each class: class 1 owns entries 1 and 2, so class 2 starts
  // at 3. iattmod is the reverse map, from entry to class.
  EXPECT_EQ(ac.iatmgrp(2), 3);
  EXPECT_EQ(entry(2, 1), "GLY");
  EXPECT_EQ(entry(2, 2), "N");
  EXPECT_EQ(entry(4, 2), "-");
  EXPECT_EQ(ac.iattmod(1), 1);
  EXPECT_EQ(ac.iattmod(4), 2);
}

TEST_F(AtomClassFile, EmptyFile) {
  ASSERT_EQ(read("  # nothing\n"), 0);
  EXPECT_EQ(g->atom_classes.ngrpatm, 0);
  EXPECT_EQ(g->atom_classes.nattmod, 0);
}

TEST_F(AtomClassFile, ManyClassesGrowTheTables) {
  std::string text;
  for (int c = 1; c <= 40; ++c) text += "ATMGRP 'C" + std::to_string(c) + "' ATOM 'ALA' 'A" + std::to_string(c) + "'\n";
  ASSERT_EQ(read(text), 0);
  EXPECT_EQ(g->atom_classes.ngrpatm, 40);
  EXPECT_EQ(entry(40, 2), "A40");
  EXPECT_GE(g->iarsr2.extent(1), 40);
  EXPECT_GE(g->iarsr.extent(), 40);
}

TEST_F(AtomClassFile, FormatErrors) {
  struct Case {
    const char *text;
    const char *message;
    int kind;
    int classes, entries;  // kept from before the error
  } cases[] = {
      {"ATOM 'ALA' 'CA'\n", "classes.lib:1:4: ATOM line encountered before first ATMGRP", kvl::FileFormatError, 0, 0},
      {"ATMGRP 'X' ATOM 'ALA' 'CA'\nATOM 'ALA' '-C'\n", "Do not start atom name ('-C') with + or -",
       kvl::FileFormatError, 1, 1},
      {"ATMGRP 'X' ATOM 'ALA' 12\n", "classes.lib:1:", kvl::KorvanelError, 1, 0},
      {"ATMGRP 'X'\n'ALA'\n", "classes.lib:2:", kvl::KorvanelError, 1, 0},
  };
  for (const Case &c : cases) {
    // The capture is shared by all rows, so it is emptied first; otherwise a message from an
    // earlier row could satisfy the check.
    cap.lines.clear();
    EXPECT_EQ(read(c.text), 1) << c.text;
    EXPECT_TRUE(cap.contains(c.message)) << cap.text();
    EXPECT_EQ(error_kind(), c.kind) << c.text;
    // What was parsed before the error stays, while the tables of the previous row do not: the
    // second row leaves one entry, yet the third ends with none.
    EXPECT_EQ(g->atom_classes.ngrpatm, c.classes) << c.text;
    EXPECT_EQ(g->atom_classes.nattmod, c.entries) << c.text;
  }
}

TEST_F(AtomClassFile, AttachClassifiesAndDetachClears) {
  read_structure("1A8O.pdb.gz");
  // A CA atom matches both classes and must get 1, so the earlier definition wins and the order of
  // the lines matters.
  ASSERT_EQ(read("ATMGRP 'CA' ATOM '*' 'CA'\nATMGRP 'REST' ATOM '*' '*'\n"), 0);
  kvl::model_gprsr_set(*mdl, *libs, *g);
  EXPECT_EQ(mdl->gprsr, g.get());
  int ca = 0, rest = 0;
  for (int a = 1; a <= mdl->cd.natm; ++a) {
    const int cls = mdl->iatta(a);
    (mdl->cd.atmnam(a).trimmed() == "CA" ? ca : rest) += cls == (mdl->cd.atmnam(a).trimmed() == "CA" ? 1 : 2);
  }
  EXPECT_GT(ca, 50);
  // An atom is counted only when its class is the expected one, so the sum reaches natm only if
  // each atom is classified correctly.
  EXPECT_EQ(ca + rest, mdl->cd.natm);
  kvl::model_gprsr_unset(*mdl);
  EXPECT_EQ(mdl->gprsr, nullptr);
  for (int a = 1; a <= mdl->cd.natm; ++a) ASSERT_EQ(mdl->iatta(a), 0);
}

// With the group restraints detached, the per-atom class term is not asked.
TEST_F(AtomClassFile, DetachedModelHasNoClassTerm) {
  make_atoms(2);
  ed->dynamic_atom_group = true;
  ASSERT_EQ(prepare(), 0);
  kvl::DynamicTermHooks &h = kvl::dynamic_term_hooks();
  const kvl::DynamicTermHooks saved = h;
  // Being static, the counter can be used by a lambda without captures. It is set to 0 separately
  // so that a repeated run starts afresh.
  static int calls;
  calls = 0;
  h.atom_class_energy = [](bool, int, const kvl::EvalInputs &, std::span<float>, int &status) {
    status = 0;
    ++calls;
    return 1.0f;
  };
  int status = 1;
  mdl->gprsr = g.get();
  // Two atoms at 1.0 each give 2.0. After detaching, the hook is not called, so the count stays at
  // 2.
  EXPECT_FLOAT_EQ(eval(false, status), 2.0f);
  kvl::model_gprsr_unset(*mdl);
  EXPECT_FLOAT_EQ(eval(false, status), 0.0f);
  // h refers to the shared hook table, so the saved copy must go back or later tests would call
  // this replacement.
  h = saved;
  EXPECT_EQ(calls, 2);
}

}  // namespace
