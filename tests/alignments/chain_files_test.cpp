// Chain files: the chain filter, chain names from the model file's name,
// one chain written as PIR or FASTA, and the files of all chains, which stay
// in the current directory whatever the chain ids hold.
#include <filesystem>

#include "alignments/chain_files.h"
#include "structure_files/prop_fixture.h"

namespace kvltest {
namespace {

// Checks how single chains are picked, named and written to files of their own. The fixture builds
// a small model from lists of residue names, and the tests pass its sequence record to the filter,
// the naming functions, the writer for one chain and finally make_chain, which goes from the whole
// model to its files. Residue and chain numbers start at 1, and a chain is a range of residues in
// the shared record. The tests that write files work in the scratch directory and read the results
// back as text.
class ChainFiles : public PropTest {
 protected:
  // One chain per string of PDB names (blank-separated), ids in `ids`.
  void build_chains(const std::vector<std::string> &chains, const std::vector<std::string> &ids) {
    std::vector<residue_in> rs;
    std::vector<int> lengths;
    for (const std::string &c : chains) {
      // Each residue gets a single CA atom at the origin, since these tests look at names and
      // ranges and not at geometry.
      const std::vector<std::string> names = kvl::split_words(c);
      for (const std::string &n : names) rs.push_back({n, {{"CA", 0, 0, 0}}});
      lengths.push_back(static_cast<int>(names.size()));
    }
    build(*mdl, rs);
    // The segment count is set before amaxmodel, which sizes the arrays from the counts; the loop
    // below then writes one id and range per segment.
    mdl->seq.nseg = static_cast<int>(chains.size());
    kvl::amaxmodel(*mdl);
    int first = 1;
    for (int s = 1; s <= mdl->seq.nseg; ++s) {
      mdl->seq.segid(s).assign(ids[static_cast<size_t>(s - 1)]);
      // Ranges follow each other without gaps: lengths 5, 4 and 1 give 1-5, 6-9 and 10-10.
      mdl->seq.iress1(s) = first;
      mdl->seq.iress2(s) = first + lengths[static_cast<size_t>(s - 1)] - 1;
      first += lengths[static_cast<size_t>(s - 1)];
    }
    mdl->seq.prottyp.set("structureX");
    mdl->seq.resol = 2.0f;
  }
};

TEST_F(ChainFiles, FilterCases) {
  build_chains({"HOH ALA GLY SER HOH", "ALA GLY MSE MSE", "ALA"}, {"A", "B", "C"});
  struct row {
    int chain;
    bool drop;
    int max_nonstandard;
    bool passes;
    int first, last, standard;
  };
  // Dropping takes at most one nonstandard residue off each end. Chain 1 loses both HOH and keeps
  // 2-4; chain 2 loses only the last MSE and keeps 6-8, so one nonstandard residue remains and the
  // limit decides, 0 refusing it and 1 accepting it. Without dropping, both HOH of chain 1 count.
  for (const row &c :
       {row{1, true, 0, true, 2, 4, 3}, row{1, false, 0, false, 1, 5, 3}, row{1, false, 2, true, 1, 5, 3},
        row{2, true, 0, false, 6, 8, 2}, row{2, true, 1, true, 6, 8, 2}, row{3, false, 0, false, 10, 10, 1}}) {
    SCOPED_TRACE("chain " + std::to_string(c.chain));
    kvl::chain_limits limits{"structureX", 2.5f, 2, c.max_nonstandard, c.drop, 1};
    int first = 0, last = 0, standard = 0;
    EXPECT_EQ(kvl::chain_filter(mdl->seq, c.chain, limits, first, last, standard), c.passes);
    // The range and the standard count are expected for refused chains too, so they must be filled
    // in before the verdict.
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(standard, c.standard);
  }
  // Protein types and resolution.
  struct type_row {
    const char *type;
    float resol;
    const char *accepted;
    float limit;
    bool passes;
  };
  // A resolution equal to the limit passes, and type names match in any case. For structureX a
  // value of -1 fails a limit of 2.5 but passes 9.0, while structureN passes at 2.5 with the same
  // value.
  for (const type_row &c : {type_row{"structureX", -1.0f, "structureX", 2.5f, false},
                            type_row{"structureX", -1.0f, "structureX", 9.0f, true},
                            type_row{"structureX", 2.6f, "structureX", 2.5f, false},
                            type_row{"structureX", 2.5f, "STRUCTUREX structureN", 2.5f, true},
                            type_row{"structureN", -1.0f, "structureX structureN", 2.5f, true},
                            type_row{"structureN", -1.0f, "structureX", 2.5f, false},
                            type_row{"sequence", -1.0f, "structure", 1.0f, true}}) {
    SCOPED_TRACE(std::string(c.type) + " " + c.accepted);
    mdl->seq.prottyp.set(c.type);
    mdl->seq.resol = c.resol;
    // Chain 1 meets these wide length and composition limits in each row, so only type and
    // resolution can change the result.
    kvl::chain_limits limits{c.accepted, c.limit, 1, 9, true, 0};
    int first = 0, last = 0, standard = 0;
    EXPECT_EQ(kvl::chain_filter(mdl->seq, 1, limits, first, last, standard), c.passes);
  }
  // The export's side checks the chain index.
  EXPECT_FALSE(kvl::kvl_chain_filter_f(mdl->seq, 4, kvl::chain_limits{"structure", 9, 0, 9, false, 0}));
  EXPECT_TRUE(logged(214));
}

TEST_F(ChainFiles, NamesFromTheModelFile) {
  build_chains({"ALA", "ALA", "ALA", "GLY"}, {"A", "A", "A", ""});
  std::string file, code;
  // The directory, the leading "pdb" and the extension all go from the name; the chain id is then
  // added to form the code.
  kvl::get_chain_names_from_file(mdl->seq, 1, "/some/dir/pdb1abc.ent", file, code);
  EXPECT_EQ(file, "1abc");
  EXPECT_EQ(code, "1abcA");
  EXPECT_EQ(kvl::chain_file_name(code), "1abcA.chn");
  kvl::get_chain_names_from_file(mdl->seq, 1, "1abc.pdb", file, code);
  EXPECT_EQ(file, "1abc");
  // A name that is nothing but "pdb" is kept, because removing the prefix would leave it empty.
  kvl::get_chain_names_from_file(mdl->seq, 1, "dir/pdb", file, code);
  EXPECT_EQ(file, "pdb");
  // Chain 4 has an empty id, so its code is the bare file name.
  kvl::get_chain_names_from_file(mdl->seq, 4, "1abc.pdb", file, code);
  EXPECT_EQ(code, "1abc");
  // Repeated ids: the chain index once per earlier chain of the same id.
  cap.lines.clear();
  kvl::get_chain_names_from_file(mdl->seq, 2, "1abc.pdb", file, code);
  EXPECT_EQ(code, "1abcA2");
  kvl::get_chain_names_from_file(mdl->seq, 3, "1abc.pdb", file, code);
  EXPECT_EQ(code, "1abcA33");
  EXPECT_TRUE(logged(649));
}

TEST_F(ChainFiles, OneChainAsPirOrFasta) {
  build_chains({"HOH ALA CYS GLY", "TRP TYR"}, {"A", "B"});
  mdl->seq.name.set("test protein");
  mdl->seq.source.set("nowhere");
  for (const char *format : {"PIR", "FASTA"}) {
    // With dropping on, the HOH at residue 1 is left out, hence the range 2 to 4 in the PIR header
    // and the three letters ACG.
    const std::string path = scratch_.path(std::string("c.") + format);
    kvl::FileHandle *fh = kvl::file_open(path, "w");
    ASSERT_EQ(kvl::write_chain(mdl->seq, 1, true, "1abc", "1abcA", fh, mdl->cd, "C; a comment", format, *libs), 0);
    int flag = 0;
    // Closing comes before reading back, so that buffered text has reached the disk.
    kvl::file_close(fh, flag);
    const std::string text = file_text(path);
    if (std::string(format) == "PIR")
      EXPECT_EQ(text,
                "C; a comment\n\n>P1;1abcA\nstructureX:1abc:   2 :A:   4 :A:test protein:nowhere: 2.00:-1.00\nACG*\n");
    else
      EXPECT_EQ(text, ">1abcA\nACG\n");
  }
  kvl::FileHandle *fh = kvl::file_open(scratch_.path("bad"), "w");
  // An unknown format is an error, and so is chain 3 of a model with two chains, which the export
  // refuses.
  EXPECT_NE(kvl::write_chain(mdl->seq, 1, true, "1abc", "1abcA", fh, mdl->cd, "", "GIF", *libs), 0);
  EXPECT_NE(kvl::kvl_chain_write_f(mdl->seq, mdl->cd, 3, fh, "1abc", "1abcA", "", "PIR", false, *libs), 0);
  int flag = 0;
  kvl::file_close(fh, flag);
}

TEST_F(ChainFiles, AllChainsStayInTheCurrentDirectory) {
  build_chains({"ALA GLY SER", "ALA GLY SER", "ALA GLY SER"}, {"A", "../../escape", "/abs"});
  ChdirGuard here(scratch_.dir());
  cap.lines.clear();
  kvl::chain_limits limits{"structureX", 9.0f, 1, 0, false, 0};
  ASSERT_EQ(kvl::make_chain(mdl->cd, mdl->seq, "/x/pdb1abc.ent", limits, "PIR", *libs), 0) << cap.text();
  std::vector<std::string> names = scratch_.list();
  // Directory listings come in no fixed order. After sorting, "." precedes "A" and "A" precedes
  // "_", which gives the order expected here. Each slash of an id has become an underscore.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1abc.._.._escape.chn", "1abcA.chn", "1abc_abs.chn"}));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(scratch_.dir()).parent_path() / "escape.chn"));
  EXPECT_TRUE(cap.contains("make_chain> writing chain: 1abcA    structureX       3     3     0   2.00     1"))
      << cap.text();
  // The code in the file keeps the chain id.
  EXPECT_NE(file_text(scratch_.path("1abc.._.._escape.chn")).find(">P1;1abc../../escape"), std::string::npos);
}

TEST_F(ChainFiles, ChainIdsAreNeverPathMarkers) {
  // Chain ids as an mmCIF file may give them: the markers of the file layer
  // are text in a chain file's name.
  build_chains({"ALA GLY SER", "ALA GLY SER", "ALA GLY SER"}, {"$(KVLCHN)", "${KVLCHN}", "$(LIB)"});
  // The variable has a value, so an expanded marker would show up as 1abcelsewhere.chn instead of
  // passing unnoticed.
  g_setenv("KVLCHN", "elsewhere", TRUE);
  ChdirGuard here(scratch_.dir());
  kvl::chain_limits limits{"structureX", 9.0f, 1, 0, false, 0};
  ASSERT_EQ(kvl::make_chain(mdl->cd, mdl->seq, "/x/pdb1abc.ent", limits, "PIR", *libs), 0) << cap.text();
  g_unsetenv("KVLCHN");
  std::vector<std::string> names = scratch_.list();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1abc$(KVLCHN).chn", "1abc$(LIB).chn", "1abc${KVLCHN}.chn"}));
  EXPECT_NE(file_text(scratch_.path("1abc$(KVLCHN).chn")).find(">P1;1abc$(KVLCHN)"), std::string::npos);
}

}  // namespace
}  // namespace kvltest
