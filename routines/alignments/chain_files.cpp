/*
 * Selects chains of a model, names them and writes each as a one-entry alignment through wrpir.
 * make_chain runs the whole path for a model: chain_filter, then get_chain_names_from_file, then
 * opening the file and write_chain. The filter and the writer both take their residues from
 * chain_range, so they must be given the same drop_ends if the counted residues are to be the
 * written ones. Chain and residue numbers start at 1. The functions ending in _f check the chain
 * index first and then do a single step of this path.
 */
#include "alignments/chain_files.h"

#include <algorithm>
#include <tuple>

#include "alignments/pir_format.h"
#include "model_queries/model_accessors.h"
#include "objects/alignment.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/optvar.h"
#include "runtime/path_expansion.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr int kStandardResidueTypes = 23;

// Types outside 1 to 23, including 0 and negative values, count as non-standard.
bool standard(const sequence &seq, int r) {
  const int t = seq.irestyp(r);
  return t >= 1 && t <= kStandardResidueTypes;
}

// The chain's residue range, moved in by one at an end whose residue is
// non-standard when asked.
std::pair<int, int> chain_range(const sequence &seq, int chain, bool drop_ends) {
  // Each end moves by one residue at most: if residues 1 and 2 of 1..10 are both non-standard, the
  // range becomes 2..10. A chain made of the single non-standard residue 5 becomes 6..4, which
  // callers must accept as empty. The bounds are tested before the residue type is read.
  int first = seq.iress1(chain), last = seq.iress2(chain);
  if (drop_ends && first >= 1 && first <= seq.nres && !standard(seq, first)) ++first;
  if (drop_ends && last >= 1 && last <= seq.nres && !standard(seq, last)) --last;
  return {first, last};
}

// Without leading and trailing blanks.
std::string trimmed_left(std::string_view s) {
  s = rtrim(s);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return std::string(s);
}

}  // namespace

bool chain_filter(const sequence &seq, int chain, const chain_limits &limits, int &first, int &last, int &nstandard) {
  // Set first, so that a chain outside the sequence leaves zeros in the outputs.
  first = last = nstandard = 0;
  if (chain < 1 || chain > seq.nseg) return false;
  std::tie(first, last) = chain_range(seq, chain, limits.drop_ends);
  // The length comes from the range, but standard residues are counted inside 1..nres, so range
  // positions beyond the sequence count as non-standard. An emptied range such as 6..4 gives -1
  // and fails even a min_length of 0.
  const int n = last - first + 1;
  for (int r = std::max(first, 1); r <= std::min(last, seq.nres); ++r)
    if (standard(seq, r)) ++nstandard;
  // With 50 residues of which 47 are standard, 3 are non-standard, and a max_nonstandard of 2
  // rejects the chain.
  if (n < limits.min_length || nstandard < limits.min_standard || n - nstandard > limits.max_nonstandard) return false;
  const std::string_view type = seq.prottyp.view();
  if (!word_in_list(limits.types, type) && !word_in_list(limits.types, "structure")) return false;
  std::string upper_type(rtrim(type));
  upcase(upper_type);
  // The resolution limit applies to this type alone; other accepted types pass here.
  if (upper_type != "STRUCTUREX") return true;
  // Below 9.0 the resolution must be known: with a limit of 2.5, a value of 2.0 passes, while 3.0
  // fails and so does 0 or less.
  return limits.resolution >= 9.0f || (seq.resol > 0.0f && seq.resol <= limits.resolution);
}

void get_chain_names_from_file(const sequence &seq, int chain, std::string_view model_file, std::string &atom_file,
                               std::string &code) {
  atom_file = basenamef(rtrim(model_file));
  strip_ext(atom_file);
  // "pdb1abc" becomes "1abc". The prefix is matched in lower case, and a name that is just "pdb"
  // is kept so that it does not become empty.
  if (atom_file.size() > 3 && atom_file.compare(0, 3, "pdb") == 0) atom_file.erase(0, 3);
  const std::string segid = chain >= 1 && chain <= seq.nseg ? std::string(seq.segid(chain).view()) : std::string();
  code = std::string(rtrim(atom_file)) + trimmed_left(segid);
  // The index is appended again for each earlier chain with the same id. If chains 1 to 3 of
  // "1abc" all have id A, the third goes from "1abcA" to "1abcA3" and then "1abcA33". The number
  // is padded to three characters and the blanks are trimmed off again.
  for (int earlier = 1; earlier < chain && chain <= seq.nseg; ++earlier) {
    if (!(seq.segid(earlier) == seq.segid(chain))) continue;
    const std::string a(seq.segid(earlier).trimmed()), b(seq.segid(chain).trimmed());
    wrtmsg(649, "get_chain_names_from_file", {.I = {earlier, chain}, .S = {a, b}});
    code += sformat("%-3d", chain);
    code = std::string(rtrim(code));
  }
}

int write_chain(const sequence &seq, int chain, bool drop_ends, std::string_view atom_file, std::string_view code,
                FileHandle *fh, const coordinates &cd, std::string_view comment, std::string_view format,
                const libraries &libs) {
  constexpr std::string_view routine = "write_chain";
  optvar fmt;
  if (int status = read_optvar("PIR FASTA", format, fmt, "ALIGNMENT_FORMAT", false, false); status != 0) return status;
  if (chain < 1 || chain > seq.nseg) {
    report_errorf(routine, IndexError, "Chain %d outside 1..%d", chain, seq.nseg);
    return 1;
  }
  const auto [first, last] = chain_range(seq, chain, drop_ends);
  // A temporary entry carries the header data together with the chain's own range, so the model's
  // sequence is not changed.
  sequence entry;
  entry.prottyp.set(seq.prottyp.view());
  entry.name.set(seq.name.view());
  entry.source.set(seq.source.view());
  entry.resol = seq.resol;
  entry.rfactor = seq.rfactor;
  for (int end = 0; end < 2; ++end) {
    const int r = end == 0 ? first : last;
    // An end outside the sequence gets a default-constructed number instead of an invalid read.
    entry.rng_resnum[end] = r >= 1 && r <= seq.nres ? cd.resnum(r) : text<5>();
    entry.rng_chain[end] = seq.segid(chain);
  }
  alnsequence header;
  header.code.set(code);
  header.atom_file.set(atom_file);
  std::string codes;
  for (int r = std::max(first, 1); r <= std::min(last, seq.nres); ++r)
    codes.push_back(code_from_restyp(libs, seq.irestyp(r)));
  // The entry holds pointers to the locals above, which therefore have to live until wrpir
  // returns.
  const pir_entry one{&header, &entry, codes};
  const text<80> comments[1] = {text<80>(comment)};
  return wrpir(fh, std::span<const pir_entry>(&one, 1), comments, optvar_test(fmt, "FASTA"));
}

std::string chain_file_name(std::string_view code) {
  std::string name(rtrim(code));
  // A null character is replaced as well, since C file calls would end the name there.
  std::replace(name.begin(), name.end(), '/', '_');
  std::replace(name.begin(), name.end(), '\0', '_');
  return name + ".chn";
}

int make_chain(const coordinates &cd, const sequence &seq, std::string_view model_file, const chain_limits &limits,
               std::string_view format, const libraries &libs) {
  // The first failure ends the loop; files written for earlier chains stay in place.
  for (int chain = 1; chain <= seq.nseg; ++chain) {
    int first = 0, last = 0, nstandard = 0;
    if (!chain_filter(seq, chain, limits, first, last, nstandard)) continue;
    std::string atom_file, code;
    get_chain_names_from_file(seq, chain, model_file, atom_file, code);
    const int n = last - first + 1;
    const std::string type(seq.prottyp.view());
    // The resolution is held between -9 and 20 so that it fits its column: 99.99 is logged as
    // 20.00. The value in the file is not affected.
    logout_str(sformat("make_chain> writing chain: %-7.7s  %-10.10s  %6d%6d%6d%7.2f%6d", code.c_str(), type.c_str(), n,
                       nstandard, n - nstandard, static_cast<double>(std::clamp(seq.resol, -9.0f, 20.0f)), first));
    FileHandle *fh = nullptr;
    // The code holds the chain id read from the file: never path markers.
    if (int status = file_openf(fh, chain_file_name(code), "w", {.markers = false}); status != 0) return status;
    int status =
        write_chain(seq, chain, limits.drop_ends, atom_file, code, fh, cd, "C; Produced by KORVANEL", format, libs);
    // Closes before the status is tested, so that a failed write does not leave the file open.
    file_closef(fh, status);
    if (status != 0) return status;
  }
  return 0;
}

bool kvl_chain_filter_f(const sequence &seq, int chain, const chain_limits &limits) {
  if (!check_chain_index(seq, chain, "kvl_chain_filter")) return false;
  int first = 0, last = 0, nstandard = 0;
  return chain_filter(seq, chain, limits, first, last, nstandard);
}

int kvl_chain_atom_file_and_code_f(const sequence &seq, int chain, std::string_view model_file, std::string &atom_file,
                                   std::string &code) {
  if (!check_chain_index(seq, chain, "kvl_chain_atom_file_and_code")) return 1;
  get_chain_names_from_file(seq, chain, model_file, atom_file, code);
  return 0;
}

int kvl_chain_write_f(const sequence &seq, const coordinates &cd, int chain, FileHandle *fh, std::string_view atom_file,
                      std::string_view code, std::string_view comment, std::string_view format, bool drop_ends,
                      const libraries &libs) {
  constexpr std::string_view routine = "kvl_chain_write";
  if (!check_chain_index(seq, chain, routine)) return 1;
  // write_chain looks up residue numbers by sequence index up to nres, so coordinates that belong
  // to a shorter model must be refused before that.
  if (!cd.resnum.allocated() || cd.resnum.ubound() < seq.nres) {
    report_errorf(routine, IndexError, "Coordinates hold %lld residue numbers; the sequence has %d residues",
                  static_cast<long long>(cd.resnum.extent()), seq.nres);
    return 1;
  }
  if (!handle_given(fh, routine)) return 1;
  return write_chain(seq, chain, drop_ends, atom_file, code, fh, cd, comment, format, libs);
}

}  // namespace kvl
