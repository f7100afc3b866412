/*
 * Checks how residue ids such as "2A:A", atom ids such as "CA:2A:A" and relative atom
 * specifications resolve to positions in a model. The fixture builds a model of six residues in
 * two chains by hand, with values chosen so that the expected indices can be worked out on paper.
 * Positions count from 1, and 0 stands for not found. Malformed input is a separate matter,
 * reported through a status of 1 and a log message. Tests are free to rename chains and residues,
 * since SetUp makes a new model for each.
 */
#include "parameter_libraries/identifiers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "parameter_libraries/parameter_libraries.h"
#include "parameter_libraries/residue_types.h"
#include "structure_files/structure_fixture.h"

namespace {

using kvltest::StructureTest;

// One residue of the hand-made model: its number without padding, its residue type and its atom
// names in order.
struct fixture_residue {
  const char *number;
  int type;
  std::vector<const char *> atoms;
};

// Chain A: 1 ALA, 2 GLY, 2A SER (insertion code), 3 ALA (with OXT);
// chain B: 1 CYS, 2 LYS.
const std::vector<fixture_residue> kResidues = {
    {"1", 1, {"N", "CA", "C", "O", "CB"}},         {"2", 6, {"N", "CA", "C", "O"}},
    {"2A", 16, {"N", "CA", "C", "O", "CB", "OG"}}, {"3", 1, {"N", "CA", "C", "O", "CB", "OXT"}},
    {"1", 2, {"N", "CA", "C", "O", "CB", "SG"}},   {"2", 9, {"N", "CA", "C", "O", "CB"}},
};

// Lays the residues out one after another, which gives these atom ranges: residue 1 has 1 to 5,
// residue 2 has 6 to 9, residue 3 has 10 to 15, residue 4 has 16 to 21, residue 5 has 22 to 27 and
// residue 6 has 28 to 32. Literal atom numbers in the tests refer to this layout.
class IdentifierTest : public StructureTest {
 protected:
  void SetUp() override {
    StructureTest::SetUp();
    mdl = kvl::new_model();
    kvl::sequence &seq = mdl->seq;
    kvl::coordinates &cd = mdl->cd;
    seq.nres = static_cast<int>(kResidues.size());
    seq.nseg = 2;
    int natm = 0;
    for (const auto &r : kResidues) natm += static_cast<int>(r.atoms.size());
    cd.natm = natm;
    // The counts above have to be set before this call, and the arrays are filled after it, up to
    // those counts.
    kvl::amaxmodel(*mdl);
    int a = 0;
    for (int r = 1; r <= seq.nres; ++r) {
      const fixture_residue &fr = kResidues[static_cast<size_t>(r - 1)];
      std::string number(fr.number);
      // Residue numbers are stored right-justified in five columns, so "2A" becomes "   2A". The
      // subtraction relies on the fixture's numbers being no longer than five characters.
      cd.resnum(r).assign(std::string(5 - number.size(), ' ') + number);
      seq.irestyp(r) = fr.type;
      // Taken before the atom loop advances a, so it is the first atom of this residue.
      cd.iatmr1(r) = a + 1;
      for (const char *name : fr.atoms) {
        ++a;
        cd.atmnam(a).assign(name);
        cd.iresatm(a) = r;
        // The coordinate equals the atom's index and the B-factor is ten times the residue's
        // index, so a test can see where a value came from.
        cd.x(a) = static_cast<float>(a);
        cd.biso(a) = static_cast<float>(10 * r);
      }
    }
    seq.segid(1).assign("A");
    seq.segid(2).assign("B");
    // Chain ranges include both ends: residues 1 to 4 form chain A, 5 and 6 form chain B.
    seq.iress1(1) = 1;
    seq.iress2(1) = 4;
    seq.iress1(2) = 5;
    seq.iress2(2) = 6;
  }
  // Gives the atom's index in the model, or 0 if the residue lacks that atom.
  int atom(int residue, const char *name) const {
    return kvl::find_atom_in_residue(mdl->cd, mdl->seq.nres, residue, name);
  }
  // The search begins after start, so the default of 0 covers the whole model.
  int index(const std::string &id, int start = 0) const {
    return kvl::resid_index(id, mdl->cd, mdl->seq, mdl->seq.nres, start);
  }
  std::unique_ptr<kvl::model> mdl;
};

TEST_F(IdentifierTest, ResidueIdsResolveWithChainsInsertionCodesAndOffsets) {
  // The part after "$" is an offset in residues, added once the number and chain are found.
  // "1$2:A" is residue 1 + 2 = 3. Results beyond the model are pulled back to its ends: "1$9:B"
  // would be 5 + 9 = 14 and gives 6. An offset of 1.5 rounds to 2, and one that is not a number
  // counts as 0. Ids without a chain find nothing here, because both chains have names.
  const struct {
    const char *id;
    int residue;
  } cases[] = {
      {"1:A", 1},   {"2:A", 2},     {"2A:A", 3},  {"3:A", 4},     {"1:B", 5},   {"2:B", 6},
      {"1", 0},     {"2:C", 0},     {"4:A", 0},   {":A", 0},      {"1$2:A", 3}, {"2$-20:A", 1},
      {"1$9:B", 6}, {"1$1.5:A", 3}, {"1$x:A", 1}, {"FIRST:A", 0}, {"LAST", 0},  {"2A", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(index(c.id), c.residue) << c.id;
  // Searching after a start index finds a later copy of the number.
  EXPECT_EQ(index("1:B", 4), 5);
  // Residue 1 itself is excluded by the start index, and chain A has no second residue numbered 1.
  EXPECT_EQ(index("1:A", 1), 0);
  // A blank chain id matches ids without a chain, with or without ":".
  mdl->seq.segid(2).assign("");
  EXPECT_EQ(index("1"), 5);
  EXPECT_EQ(index("1:"), 5);
  EXPECT_EQ(index("1:A"), 1);
}

TEST_F(IdentifierTest, BuiltIdsAndSpecifications) {
  const kvl::coordinates &cd = mdl->cd;
  const kvl::sequence &seq = mdl->seq;
  // Ids are padded with blanks, to 7 characters for residues and 12 for atoms.
  EXPECT_EQ(kvl::resid_string(3, cd, seq), "2A:A   ");
  EXPECT_EQ(kvl::atom_id_string("CA", 3, cd, seq), "CA:2A:A     ");
  // A leading "!" means that the rest is a position in the model rather than a residue number.
  // Text that is no number gives 0.
  EXPECT_EQ(kvl::resid_or_index("!5", cd, seq), 5);
  EXPECT_EQ(kvl::resid_or_index("!x", cd, seq), 0);
  EXPECT_EQ(kvl::resid_or_index("2:B", cd, seq), 6);
  // Positions 0 and 7 lie outside 1 to 6, so a placeholder is returned instead of an id.
  EXPECT_EQ(kvl::resid_or_index_string("!0", cd, seq), "UNDEFD ");
  EXPECT_EQ(kvl::resid_or_index_string("!7", cd, seq), "UNDEFD ");
  EXPECT_EQ(kvl::resid_or_index_string("!6", cd, seq), "2:B    ");
  // The offset is resolved first: residue 3 is found, and its own number and chain come back,
  // padded to 5 and 20 characters.
  auto [number, chain] = kvl::canonical_resid("1$2:A", cd, seq);
  EXPECT_EQ(number, "   2A");
  EXPECT_EQ(chain, std::string("A") + std::string(19, ' '));
  // An id that cannot be found comes back as its two parts, without padding.
  auto [missing, missing_chain] = kvl::canonical_resid("9:Z", cd, seq);
  EXPECT_EQ(missing, "9");
  EXPECT_EQ(missing_chain, "Z");
  kvl::split_id parts = kvl::split_resid("10$-2:B");
  EXPECT_EQ(parts.number, "10");
  EXPECT_EQ(parts.chain, "B");
  EXPECT_EQ(parts.offset, -2);
}

// Chain names of several characters (mmCIF author chains) are taken whole:
// chain "AB" is neither chain "A" nor chain "B".
TEST_F(IdentifierTest, ChainNamesOfSeveralCharactersAreTakenWhole) {
  kvl::coordinates &cd = mdl->cd;
  kvl::sequence &seq = mdl->seq;
  seq.segid(2).assign("AB");
  EXPECT_EQ(kvl::resid_index("1:AB", cd, seq, seq.nres), 5);
  EXPECT_EQ(kvl::resid_index("1:A", cd, seq, seq.nres), 1);
  // A longer name that starts with an existing chain name must not match it either.
  EXPECT_EQ(kvl::resid_index("1:ABC", cd, seq, seq.nres), 0);
  EXPECT_EQ(kvl::split_resid("10$1:L50").chain, "L50");
  EXPECT_EQ(kvl::resid_string(6, cd, seq), "2:AB   ");
  EXPECT_EQ(kvl::resid_string(3, cd, seq), "2A:A   ");
  seq.segid(2).assign("ABCD");
  cd.resnum(6).assign("1234A");
  // This id has 10 characters: the padding width is a minimum, and longer ids are not cut.
  EXPECT_EQ(kvl::resid_string(6, cd, seq), "1234A:ABCD");
  EXPECT_EQ(kvl::atom_id_string("CA", 6, cd, seq), "CA:1234A:ABCD");
  EXPECT_EQ(kvl::resid_index("1234A:ABCD", cd, seq, seq.nres), 6);
  // Residue 5 plus an offset of 1 is residue 6. Its number already fills the five columns, so it
  // gets no blanks.
  auto [number, chain] = kvl::canonical_resid("1$1:ABCD", cd, seq);
  EXPECT_EQ(number, "1234A");
  EXPECT_EQ(chain, std::string("ABCD") + std::string(16, ' '));
  EXPECT_TRUE(kvl::resnum_chain_match("1234A", "ABCD", "1234A", "ABCD"));
  EXPECT_FALSE(kvl::resnum_chain_match("1234A", "ABCD", "1234A", "A"));
}

TEST_F(IdentifierTest, ResidueListsStopAtTheFirstUnknownId) {
  std::vector<int> found;
  EXPECT_EQ(kvl::iresinda(std::vector<std::string>{"2A:A", "2:B"}, mdl->cd, mdl->seq, found), 0);
  EXPECT_EQ(found, (std::vector<int>{3, 6}));
  // FIRST and LAST are looked up like other residue numbers and do not exist in the model. Only
  // the first failure is logged, which shows that the list is not read further.
  EXPECT_EQ(kvl::iresinda(std::vector<std::string>{"1:A", "FIRST:A", "LAST:A"}, mdl->cd, mdl->seq, found), 1);
  EXPECT_TRUE(cap.contains("iresind_277E> Residue not found: FIRST:A")) << cap.text();
  EXPECT_FALSE(cap.contains("LAST"));
}

TEST_F(IdentifierTest, AtomIdsResolveOrReport) {
  const kvl::coordinates &cd = mdl->cd;
  const kvl::sequence &seq = mdl->seq;
  int status = -1;
  EXPECT_EQ(kvl::indxatm2("CA:2A:A", cd, seq, status), atom(3, "CA"));
  EXPECT_EQ(status, 0);
  // Atoms of residues 1 and 2 take up 5 + 4 places, and OG is the sixth atom of residue 3, hence
  // 15.
  EXPECT_EQ(kvl::indxatm2("OG:2A:A", cd, seq, status), 15);
  EXPECT_EQ(kvl::indxatm2("SG:2$-1:B", cd, seq, status), atom(5, "SG"));
  // Offsets may cross chains: 5 - 4 leads to the alanine at the start of chain A, which has no SG.
  EXPECT_EQ(kvl::indxatm2("SG:1$-4:B", cd, seq, status), 0);  // residue 1
  EXPECT_EQ(kvl::indxatm2("CB:2:A", cd, seq, status), 0);     // glycine
  EXPECT_EQ(status, 0);
  // An unknown residue in a well-formed id is not an error: the index is 0 and the status stays 0.
  EXPECT_EQ(kvl::indxatm2("CA:9:A", cd, seq, status), 0);
  EXPECT_EQ(status, 0);
  // One id has an empty atom name, the other has no colon and so no residue part.
  for (const char *bad : {":2:A", "CA"}) {
    cap.lines.clear();
    EXPECT_EQ(kvl::indxatm2(bad, cd, seq, status), 0);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(cap.contains(std::string("indxatm_278E> Invalid atom id (expected ATOM:RESIDUE): ") + bad))
        << cap.text();
  }
  std::vector<int> atoms;
  bool all = false;
  EXPECT_EQ(kvl::indxatms2(std::vector<std::string>{"N:1:A", "CB:2:A"}, cd, seq, atoms, all), 0);
  // A missing atom keeps its place as 0, so the result stays parallel to the list of ids, and the
  // flag tells the caller to look for zeros.
  EXPECT_EQ(atoms, (std::vector<int>{1, 0}));
  EXPECT_FALSE(all);
  EXPECT_EQ(kvl::indxatms2(std::vector<std::string>{"N:1:A", "C:2:B"}, cd, seq, atoms, all), 0);
  EXPECT_TRUE(all);
  EXPECT_EQ(kvl::indxatms2(std::vector<std::string>{"N:1:A", "C"}, cd, seq, atoms, all), 1);
  EXPECT_FALSE(all);
}

TEST_F(IdentifierTest, AtomSpecificationsParse) {
  // A specification is an optional position with a colon, an optional relation sign and an atom
  // name. The signs give residue steps: "-" is -1, "+" is 1, "#" is 2, and "*" or no sign is 0.
  // Without a colon, digits belong to the name, as in "12". A position of 0 is not accepted as
  // one, so "0:CA" is kept whole as a name.
  const struct {
    const char *spec;
    int offset, relation;
    const char *name;
  } cases[] = {
      {"-C     ", 0, -1, "C"}, {"+N     ", 0, 1, "N"},    {"#CA    ", 0, 2, "CA"},
      {"*CB    ", 0, 0, "CB"}, {"CB     ", 0, 0, "CB"},   {"2:CA   ", 2, 0, "CA"},
      {"12     ", 0, 0, "12"}, {"0:CA   ", 0, 0, "0:CA"}, {"3:-C   ", 3, -1, "C"},
  };
  for (const auto &c : cases) {
    kvl::atom_spec s;
    ASSERT_EQ(kvl::atmparse2(c.spec, s), 0) << c.spec;
    EXPECT_EQ(s.offset, c.offset) << c.spec;
    EXPECT_EQ(s.relation, c.relation) << c.spec;
    EXPECT_EQ(s.name, c.name) << c.spec;
  }
  kvl::atom_spec s;
  // The same text is valid with blanks after it, as in the table above; without them it is
  // refused.
  EXPECT_EQ(kvl::atmparse2("-C", s), 1);
  EXPECT_TRUE(cap.contains("atmpars_247E>")) << cap.text();
}

TEST_F(IdentifierTest, SpecificationsFindAtomsThroughAResidueList) {
  const kvl::coordinates &cd = mdl->cd;
  const int nres = mdl->seq.nres;
  // The position in a specification selects an entry of this list, counted from 1; without one the
  // first entry is used. "-C" thus means atom C of residue 2 - 1 = 1, and "2:+N" means N of
  // residue 5 + 1 = 6.
  const std::vector<int> list = {2, 5};
  int a = -1;
  EXPECT_EQ(kvl::atmparse_atom("-C     ", list, cd, nres, a), 0);
  EXPECT_EQ(a, atom(1, "C"));
  EXPECT_EQ(kvl::atmparse_atom("2:+N   ", list, cd, nres, a), 0);
  EXPECT_EQ(a, atom(6, "N"));
  EXPECT_EQ(kvl::atmparse_atom("2:#N   ", list, cd, nres, a), 0);
  EXPECT_EQ(a, 0);  // residue 7 does not exist
  // The list has two entries, so position 3 is an error, unlike a residue step that leaves the
  // model.
  EXPECT_EQ(kvl::atmparse_atom("3:CA   ", list, cd, nres, a), 1);
  EXPECT_TRUE(cap.contains("atmpars_283E>")) << cap.text();

  // Here the result is a position among these residue and atom name pairs, not an atom index. CA
  // of residue 2 is the third pair, and "-CA" goes back to residue 1, the first pair.
  const std::vector<std::pair<int, std::string>> pairs = {{1, "CA"}, {2, "N"}, {2, "CA"}};
  int position = -1;
  EXPECT_EQ(kvl::atmparse_in_list("CA     ", list, pairs, position), 0);
  EXPECT_EQ(position, 3);
  EXPECT_EQ(kvl::atmparse_in_list("-CA    ", list, pairs, position), 0);
  EXPECT_EQ(position, 1);

  std::vector<int> found;
  bool all = false;
  EXPECT_EQ(kvl::fndatms(std::vector<std::string>{"N      ", "CA     ", "+N     "}, list, cd, nres, found, all), 0);
  EXPECT_TRUE(all);
  EXPECT_EQ(found, (std::vector<int>{atom(2, "N"), atom(2, "CA"), atom(3, "N")}));
  // Residue 2 is a glycine, which has no CB. The call still succeeds, and the flag reports the
  // gap.
  EXPECT_EQ(kvl::fndatms(std::vector<std::string>{"CB     "}, list, cd, nres, found, all), 0);
  EXPECT_FALSE(all);
  cap.lines.clear();
  // A leading blank is an error, although trailing blanks are required.
  EXPECT_EQ(kvl::fndatms(std::vector<std::string>{" CA    "}, list, cd, nres, found, all), 1);
  EXPECT_TRUE(cap.contains("fndatms_247E>")) << cap.text();
  // With the pairs passed in, positions in that list are returned. N of residue 2 is pair 2, while
  // C of residue 1 is in the model but not among the pairs, so it gives 0.
  EXPECT_EQ(kvl::fndatms(std::vector<std::string>{"N      ", "-C     "}, list, cd, nres, found, all, pairs, true), 0);
  EXPECT_EQ(found, (std::vector<int>{2, 0}));
}

TEST_F(IdentifierTest, FindersOverResiduesAndChains) {
  const kvl::coordinates &cd = mdl->cd;
  const kvl::sequence &seq = mdl->seq;
  const int nres = seq.nres;
  EXPECT_EQ(kvl::res_atom_count(cd, nres, 2), 4);
  EXPECT_EQ(kvl::res_last_atom(cd, nres, 6), cd.natm);
  EXPECT_EQ(kvl::model_res_atom_index(cd, nres, 0, "CA"), 0);
  EXPECT_EQ(kvl::model_res_atom_index(cd, nres, 7, "CA"), 0);
  EXPECT_EQ(kvl::chain_of_residue(seq, 4), 1);
  EXPECT_EQ(kvl::chain_of_residue(seq, 5), 2);
  EXPECT_EQ(kvl::chain_of_residue(seq, 0), 0);
  // Atoms 1, 6 and 20 belong to residues 1, 2 and 4, all in chain A. Atom 23 below is in residue
  // 5, the first of chain B.
  EXPECT_TRUE(kvl::atoms_in_one_chain(cd, seq, std::vector<int>{1, 6, 20}));
  EXPECT_FALSE(kvl::atoms_in_one_chain(cd, seq, std::vector<int>{1, 23}));
  EXPECT_TRUE(kvl::atoms_in_one_chain(cd, seq, std::vector<int>{}));
  auto libs = shipped_libraries();
  EXPECT_EQ(kvl::next_residue_named(*libs, seq, 1, "SER"), 3);
  EXPECT_EQ(kvl::next_residue_named(*libs, seq, 2, "ALA"), 4);
  EXPECT_EQ(kvl::next_residue_named(*libs, seq, 5, "ALA"), 0);
  // The start residue is itself a candidate: "*" accepts residue 4 at once. A start of 0 finds
  // nothing, even with "*".
  EXPECT_EQ(kvl::next_residue_named(*libs, seq, 4, "*"), 4);
  EXPECT_EQ(kvl::next_residue_named(*libs, seq, 0, "*"), 0);
  EXPECT_TRUE(kvl::is_mainchain_atom_name("OXT"));
  EXPECT_FALSE(kvl::is_mainchain_atom_name("CB"));
  EXPECT_TRUE(kvl::is_ca_atom(" CA "));
  EXPECT_FALSE(kvl::is_ca_atom("CAB"));
  int count = -1;
  // The side chain of the serine is CB and OG, both with the value 30.
  EXPECT_FLOAT_EQ(kvl::sidechain_average(cd, nres, 3, cd.biso, count), 30.0f);
  EXPECT_EQ(count, 2);
  // With no side-chain atoms the average is 0, not a division by zero; the count tells this apart
  // from a real 0.
  EXPECT_EQ(kvl::sidechain_average(cd, nres, 2, cd.biso, count), 0.0f);
  EXPECT_EQ(count, 0);
  // Padding of the number is ignored, and "@" is accepted for chain A.
  EXPECT_TRUE(kvl::resnum_chain_match("   2A", "A", "2A", "@"));
  EXPECT_FALSE(kvl::resnum_chain_match("   2A", "A", "2", "A"));
  EXPECT_FALSE(kvl::resnum_chain_match("    2", "A", "2", "B"));
}

TEST_F(IdentifierTest, AtomsByNameInResidueLists) {
  const kvl::coordinates &cd = mdl->cd;
  std::vector<int> atoms;
  EXPECT_EQ(kvl::fndatmi(cd, mdl->seq.nres, std::vector<int>{1, 2, 3}, "CB", atoms), 0);
  EXPECT_EQ(atoms, (std::vector<int>{atom(1, "CB"), 0, atom(3, "CB")}));
  // The CB that glycine lacks is returned as 0 without a warning. The missing OXT below does cause
  // one.
  EXPECT_FALSE(logged(285));
  EXPECT_EQ(kvl::fndatmi(cd, mdl->seq.nres, std::vector<int>{3, 4}, "OXT", atoms), 0);
  EXPECT_TRUE(cap.contains("fndatmi_285W> Atom missing from some residues; residues, found, atom:       2       1 OXT"))
      << cap.text();
  // Residue 9 is beyond the model, which is an error rather than a missing atom.
  EXPECT_EQ(kvl::fndatmi(cd, mdl->seq.nres, std::vector<int>{1, 9}, "CA", atoms), 1);
  EXPECT_TRUE(cap.contains("fndatmi_284E>")) << cap.text();
}

TEST_F(IdentifierTest, DefaultChainIds) {
  EXPECT_EQ(kvl::default_chain_ids(1), std::vector<char>{' '});
  // The 26 + 10 + 26 letters and digits name 62 chains; the 63rd gets a blank.
  std::vector<char> ids = kvl::default_chain_ids(63);
  EXPECT_EQ(std::string(ids.begin(), ids.end()), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz ");
  EXPECT_TRUE(kvl::default_chain_ids(0).empty());
}

TEST_F(IdentifierTest, DuplicateIdsAreReportedOnce) {
  // Both chains have residues numbered 1 and 2. That is no duplicate, since numbers need to be
  // unique only within a chain.
  kvl::relabel_duplicate_resnums(*mdl);
  kvl::relabel_duplicate_chain_ids(mdl->seq);
  EXPECT_TRUE(cap.lines.empty()) << cap.text();
  // Three residues of chain A now share the number 1, yet a single message is expected.
  mdl->cd.resnum(2).assign("    1");
  mdl->cd.resnum(4).assign("    1");
  kvl::relabel_duplicate_resnums(*mdl);
  ASSERT_EQ(cap.lines.size(), 1u) << cap.text();
  EXPECT_TRUE(cap.contains("relabel_469W>")) << cap.text();
  mdl->seq.segid(2).assign("A");
  kvl::relabel_duplicate_chain_ids(mdl->seq);
  EXPECT_TRUE(cap.contains("relabel_387W>")) << cap.text();
  // Despite the function's name, the duplicate number is left as it was. The text keeps its
  // leading blanks, as trimmed() removes those at the end.
  EXPECT_EQ(mdl->cd.resnum(4).trimmed(), "    1");
}

TEST_F(IdentifierTest, SwappingAtomsOfOneResidue) {
  const int ca = atom(1, "CA"), cb = atom(1, "CB");
  // With false the names stay in place and the coordinates change over. The second call, with
  // true, moves the names as well and brings the coordinates back to where they began.
  kvl::swap_atoms(*mdl, ca, cb, false);
  EXPECT_EQ(mdl->cd.atmnam(ca).trimmed(), "CA");
  EXPECT_EQ(mdl->cd.x(ca), static_cast<float>(cb));
  kvl::swap_atoms(*mdl, ca, cb, true);
  EXPECT_EQ(mdl->cd.atmnam(ca).trimmed(), "CB");
  EXPECT_EQ(mdl->cd.x(ca), static_cast<float>(ca));
  // Swapping atoms of two different residues must end the process. EXPECT_DEATH matches standard
  // error alone, so the child process drops the log function and points standard output there. The
  // flush comes first, so that text already buffered is not sent along.
  EXPECT_DEATH(
      {
        kvl_log_function_set(nullptr, nullptr, nullptr);
        std::fflush(stdout);
        dup2(2, 1);
        kvl::swap_atoms(*mdl, 1, atom(2, "N"), true);
      },
      "iresatm");
}

TEST_F(IdentifierTest, EquivalentAtomsAcrossResidueTypes) {
  auto libs = shipped_libraries();
  // Loads the table of equivalent atoms that the lookups below depend on.
  ASSERT_EQ(kvl::rdatmeqv(KVL_SOURCE_DIR "/kvllib/atmeqv.lib"), 0) << cap.text();
  const std::vector<kvl::text<4>> ser = {kvl::text<4>("N"), kvl::text<4>("CA"), kvl::text<4>("C"),
                                         kvl::text<4>("O"), kvl::text<4>("CB"), kvl::text<4>("OG")};
  const std::vector<kvl::text<4>> cys = {kvl::text<4>("N"), kvl::text<4>("CA"), kvl::text<4>("C"),
                                         kvl::text<4>("O"), kvl::text<4>("CB"), kvl::text<4>("SG")};
  const std::vector<kvl::text<4>> gly = {kvl::text<4>("N"), kvl::text<4>("CA"), kvl::text<4>("C"), kvl::text<4>("O")};
  // The arguments are an atom name, the type it belongs to, the type to map to and the atom names
  // of that target residue. The result is a position in that list, counted from 1, so the sulphur
  // of cysteine finds OG in sixth place.
  EXPECT_EQ(kvl::atom_equiv_index(*libs, "SG", 2, 16, ser), 6);  // CYS -> SER
  EXPECT_EQ(kvl::atom_equiv_index(*libs, "OG", 16, 2, cys), 6);  // SER -> CYS
  EXPECT_EQ(kvl::atom_equiv_index(*libs, "CA", 16, 2, cys), 2);
  // Glycine has no counterpart for CB, so the answer is 0, while its backbone O is still found.
  EXPECT_EQ(kvl::atom_equiv_index(*libs, "CB", 1, 6, gly), 0);
  EXPECT_EQ(kvl::atom_equiv_index(*libs, "O", 1, 6, gly), 4);
  EXPECT_EQ(kvl::atom_equiv_index(*libs, "XX", 1, 2, cys), 0);
  // A hetero type counts as its standard type; same types match by name.
  const int sep = kvl::restyp_from_pdbnam(*libs, "SEP");
  EXPECT_EQ(kvl::atom_equiv_index(*libs, "OG", sep, 16, ser), 6);
  EXPECT_EQ(kvl::atom_equiv_index(*libs, "OG", sep, 2, cys), 6);
  EXPECT_EQ(kvl::atom_equiv_index(*libs, "CB", 16, 16, cys), 5);
  // Block residues match by name; other types beyond the standard ones never.
  EXPECT_EQ(kvl::atom_equiv_index(*libs, "SG", libs->iblktyp, 2, cys), 6);
  EXPECT_EQ(kvl::atom_equiv_index(*libs, "CA", libs->ihohtyp, 2, cys), 0);
}

}  // namespace
