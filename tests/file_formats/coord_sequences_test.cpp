// Sequences taken from coordinate files, without coordinates.
#include "file_formats/coordinate_sequences.h"
#include "objects/alignment.h"
#include "parameter_libraries/residue_types.h"
#include "structure_files/coord_fixture.h"

namespace kvltest {
namespace {

using CoordSequences = CoordTest;

// Fills both ends of a residue range: element 0 is the first residue with its chain, element 1 the
// last.
kvl::residue_range range(const char *first, const char *first_chain, const char *last, const char *last_chain) {
  kvl::residue_range r;
  r.resnum[0] = first;
  r.chain[0] = first_chain;
  r.resnum[1] = last;
  r.chain[1] = last_chain;
  return r;
}

// The codes count from 1, so element 0 is skipped. Only the first nres letters are taken, because
// the array is longer and filled up with gap codes.
std::string codes(const kvl::coordinate_sequence &s) {
  return std::string(s.code.begin() + 1, s.code.begin() + 1 + s.nres);
}

// Reads the same two structures from both formats and compares codes, residue numbers and chains.
// The reader is not told which format it gets; it reports what it recognised through the last
// argument.
TEST_F(CoordSequences, PdbAndMmcifGiveTheSameSequence) {
  auto aln = kvl::new_alignment();
  for (const char *code : {"1A8O", "2BEG"}) {
    kvl::coordinate_sequence pdb, cif;
    std::string format;
    ASSERT_EQ(kvl::rdseq_coord_file(kCoordData + code + ".pdb.gz", *aln, pdb, range("FIRST", "@", "END", " "), *io,
                                    *libs, &format),
              0);
    EXPECT_EQ(format, "PDB");
    ASSERT_EQ(kvl::rdseq_coord_file(kCoordData + code + ".cif.gz", *aln, cif, range("FIRST", "@", "END", " "), *io,
                                    *libs, &format),
              0)
        << cap.text();
    EXPECT_EQ(format, "MMCIF");
    // The loop below uses one index for both sequences, so different lengths have to stop the test
    // here.
    ASSERT_EQ(pdb.nres, cif.nres) << code;
    EXPECT_EQ(codes(pdb), codes(cif));
    for (int r = 1; r <= pdb.nres; ++r) {
      EXPECT_EQ(pdb.resnum[static_cast<size_t>(r)], cif.resnum[static_cast<size_t>(r)]);
      EXPECT_EQ(pdb.chain[static_cast<size_t>(r)], cif.chain[static_cast<size_t>(r)]);
    }
  }
}

TEST_F(CoordSequences, RangesAndCapacity) {
  auto aln = kvl::new_alignment();
  // A small capacity on purpose: it is enough for the 76 residues read first and too small for the
  // 224 read at the end, which forces the arrays to grow.
  aln->maxaln = 100;
  kvl::amaxalignment(*aln);
  kvl::coordinate_sequence s;
  ASSERT_EQ(kvl::rdseq_coord_file(kCoordData + "1ubq.pdb", *aln, s, range("FIRST", "@", "LAST", " "), *io, *libs), 0);
  EXPECT_EQ(s.nres, 76);
  EXPECT_EQ(codes(s).substr(0, 10), "MQIFVKTLTG");
  EXPECT_EQ(s.resnum[1], "1");
  EXPECT_EQ(s.chain[1], "A");
  // Capacity 100 plus the unused element 0.
  EXPECT_EQ(s.code.size(), 101u);
  EXPECT_EQ(s.code[77], kvl::special_residues().gapcode);

  ASSERT_EQ(kvl::rdseq_coord_file(kCoordData + "1ubq.pdb", *aln, s, range("2", "A", "4", "A"), *io, *libs), 0);
  EXPECT_EQ(codes(s), "QIF");
  // The same object held 76 residues a moment ago. Position 4 must be a gap again, so nothing of
  // the longer sequence is left behind.
  EXPECT_EQ(s.code[4], kvl::special_residues().gapcode);
  // "+3" counts nothing here: it matches no residue number.
  ASSERT_EQ(kvl::rdseq_coord_file(kCoordData + "1ubq.pdb", *aln, s, range("FIRST", "@", "+3", " "), *io, *libs), 0);
  // An end that is never matched lets the reading continue to the last residue.
  EXPECT_EQ(s.nres, 76);
  ASSERT_EQ(kvl::rdseq_coord_file(kCoordData + "1ubq.pdb", *aln, s, range("99", "A", "END", " "), *io, *libs), 0);
  // A start that is never matched gives an empty sequence, and this is not an error.
  EXPECT_EQ(s.nres, 0);

  ASSERT_EQ(kvl::rdseq_coord_file(kCoordData + "1TRN_A.pdb.gz", *aln, s, range("FIRST", "@", "END", " "), *io, *libs),
            0);
  EXPECT_EQ(s.nres, 224);
  // Growth happens when a residue no longer fits: residue 101 raises the capacity to 131, residue
  // 132 to 162, residue 163 to 193 and residue 194 to 224, which is just enough for the last one.
  EXPECT_EQ(aln->maxaln, 224);  // 100, then 131, 162, 193, 224: the count plus 30
  EXPECT_EQ(static_cast<int>(s.code.size()), aln->maxaln + 1);
}

// The fixture's author chains B (ubiquitin 1-8) and A (crambin 1-6) are
// its label chains A and B: ranges name the author chains.
TEST_F(CoordSequences, MmcifChainsAreAuthorChains) {
  auto aln = kvl::new_alignment();
  struct range_case {
    const char *first, *first_chain, *last, *last_chain, *codes, *chains;
  };
  // The last case reads the whole file, where chain B comes before A: residues keep their file
  // order and are not sorted by chain. The third case starts and ends inside chain A, so residues
  // 2 to 4 of TTCCPS give TCC.
  const range_case cases[] = {
      {"FIRST", "A", "LAST", "A", "TTCCPS", "AAAAAA"},
      {"FIRST", "B", "LAST", "B", "MQIFVKTL", "BBBBBBBB"},
      {"2", "A", "4", "A", "TCC", "AAA"},
      {"FIRST", "@", "END", " ", "MQIFVKTLTTCCPS", "BBBBBBBBAAAAAA"},
  };
  for (const range_case &c : cases) {
    SCOPED_TRACE(std::string(c.first) + ":" + c.first_chain + " " + c.last + ":" + c.last_chain);
    kvl::coordinate_sequence s;
    ASSERT_EQ(kvl::rdseq_coord_file(kCoordData + "author_chains.cif", *aln, s,
                                    range(c.first, c.first_chain, c.last, c.last_chain), *io, *libs),
              0)
        << cap.text();
    EXPECT_EQ(codes(s), c.codes);
    std::string chains;
    for (int r = 1; r <= s.nres; ++r) chains += s.chain[static_cast<size_t>(r)];
    EXPECT_EQ(chains, c.chains);
  }
  // Without author chains the label chains name them.
  const std::string cif =
      "data_x\nloop_\n_atom_site.group_PDB\n_atom_site.label_atom_id\n_atom_site.label_comp_id\n"
      "_atom_site.label_seq_id\n_atom_site.label_asym_id\n_atom_site.auth_asym_id\n"
      "_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
      "ATOM CA GLY 1 A ? 1 1 1\nATOM CA ALA 1 B . 1 1 1\nATOM CA SER 1 C D 1 1 1\n";
  kvl::coordinate_sequence s;
  ASSERT_EQ(kvl::rdseq_coord_file(write("labels.cif", cif), *aln, s, range("FIRST", "@", "END", " "), *io, *libs), 0)
      << cap.text();
  ASSERT_EQ(s.nres, 3);
  // In mmCIF "?" stands for unknown and "." for not applicable, so the first two atoms fall back
  // to their labels A and B. The third has a real author chain, and D wins over its label C.
  EXPECT_EQ(s.chain[1] + s.chain[2] + s.chain[3], "ABD");
}

TEST_F(CoordSequences, InsertionCodesUnknownNamesAndMissingAuthorNumbers) {
  auto aln = kvl::new_alignment();
  kvl::coordinate_sequence s;
  const std::string pdb =
      "ATOM      1  CA  ALA A  52      1.000   1.000   1.000  1.00 10.00\n"
      "ATOM      2  CA  GLY A  52A     1.000   1.000   1.000  1.00 10.00\n"
      "ATOM      3  CA  XYZ A  53      1.000   1.000   1.000  1.00 10.00\n"
      "HETATM    4  O   HOH A 101      1.000   1.000   1.000  1.00 10.00\n";
  ASSERT_EQ(kvl::rdseq_coord_file(write("s.pdb", pdb), *aln, s, range("FIRST", "@", "END", " "), *io, *libs), 0);
  // The unknown residue XYZ keeps its place as a dot, while the water is left out because reading
  // waters is off.
  EXPECT_EQ(codes(s), "AG.");
  EXPECT_EQ(s.resnum[2], "52A");

  // From here on waters count as residues, which the second file relies on.
  io->read_water = true;
  const std::string cif =
      "data_x\nloop_\n_atom_site.group_PDB\n_atom_site.label_atom_id\n_atom_site.label_comp_id\n"
      "_atom_site.label_seq_id\n_atom_site.label_asym_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n"
      "_atom_site.Cartn_z\n"
      "ATOM N GLY 1 A 1 1 1\nATOM N GLY 2 A 1 1 1\nHETATM O HOH . B 1 1 1\nHETATM O HOH . B 1 1 1\n";
  ASSERT_EQ(kvl::rdseq_coord_file(write("s.cif", cif), *aln, s, range("FIRST", "@", "END", " "), *io, *libs), 0)
      << cap.text();
  // Two glycines and two waters. The waters share chain and name and have no sequence number, yet
  // each must count as a residue of its own.
  EXPECT_EQ(s.nres, 4);
  // The file has no author numbers, so the label number is used.
  EXPECT_EQ(s.resnum[2], "2");
}

}  // namespace
}  // namespace kvltest
