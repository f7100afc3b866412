/*
 * Reads a parameter or group-restraint file line by line. A keyword line sets the current section,
 * and the data lines after it go to the reader of that section, which adds to arrays that count
 * from 1 and grow on demand. The two public functions share read_parameters, calling it with
 * opposite modes and a scratch record for the side they do not fill. Reading adds to what the
 * record already holds, and a failure stops it with the earlier lines still stored.
 */
#include "parameter_libraries/parameter_reader.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parameter_libraries/atom_types.h"
#include "restraint_forms/spline_params.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/termination.h"
#include "runtime/text.h"
#include "runtime/tokens.h"

namespace kvl {

namespace {

constexpr std::string_view kRoutine = "read_parameters";
constexpr std::string_view kFormRoutine = "rdparf";
constexpr size_t kTypeWidth = 4;
// A section heading may run over at most this many further lines, which are read and dropped.
constexpr int kMaxContinuations = 3;
constexpr int kHeaderWords = 7;
constexpr int kReportedDuplicates = 20;
// Restraints whose first header integer has this value get their parameters checked before they
// are stored.
constexpr int32_t kSplineForm = 10;

// The value none holds until the first keyword, and mode_reads refuses data there. Lines under
// ignored are accepted in parameter mode and dropped.
enum class section { none, bond, angle, dihedral, improper, nonbonded, ignored, group, end };

struct section_word {
  std::string_view word;
  section kind;
};

// Several spellings lead to one section. Keys are at most four characters, because the caller cuts
// the word before the lookup.
constexpr section_word kSections[] = {
    {"BOND", section::bond},     {"ANGL", section::angle},     {"THET", section::angle},
    {"DIHE", section::dihedral}, {"PHI", section::dihedral},   {"IMPR", section::improper},
    {"IMPH", section::improper}, {"NBON", section::nonbonded}, {"NONB", section::nonbonded},
    {"MRFP", section::ignored},  {"NBFI", section::ignored},   {"HBON", section::ignored},
    {"MODE", section::group},    {"END", section::end},
};

// The section that the first four characters of a first word name, as a
// whole word; none for a data line.
section section_of(std::string_view key) {
  // The comparison is exact, including case. BONDS is cut to BOND and matches, while PHI matches
  // only as a word of three letters.
  for (const section_word &s : kSections)
    if (s.word == key) return s.kind;
  return section::none;
}

// The line without its comment and trailing blanks.
std::string_view strip_comment(std::string_view line) {
  // Cutting the comment can expose blanks before it, so the trimming comes second. It also removes
  // tabs and carriage returns, which would otherwise hide a final dash.
  const size_t bang = line.find('!');
  if (bang != std::string_view::npos) line = line.substr(0, bang);
  while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ') line.remove_suffix(1);
  return line;
}

// The product is formed in 64 bits, since three times a large capacity could overflow 32 bits
// before the division.
int32_t three_halves(int32_t capacity) { return static_cast<int32_t>(static_cast<int64_t>(capacity) * 3 / 2); }

// Raises an entry capacity below the count: the larger of the count and
// 3/2 of the capacity, at least `minimum`.
void grow_entries(int32_t count, int32_t &capacity, int32_t minimum, parameters &prm, const libraries &libs) {
  if (count <= capacity) return;
  // The capacity is a field of prm itself, so amaxparameters sees the new value. With a minimum of
  // 200, the first entry raises 0 to 200 and entry 201 raises 200 to 300.
  capacity = std::max({count, three_halves(capacity), minimum});
  amaxparameters(prm, libs.maxatmtyp);
}

// The next `n` atom-type names (their first four characters) into column k.
int read_types(std::string_view line, int &pos, int n, array_field<text<4>, 2> &names, int k) {
  std::string name;
  for (int i = 1; i <= n; ++i) {
    if (dstr_next_string(line, name, pos, kTypeWidth) != 0) return 1;
    names(i, k).assign(name);
  }
  return 0;
}

int read_bond(std::string_view line, parameters &prm, const libraries &libs) {
  // The count goes up first, then the arrays grow, and only then is entry k written. A line that
  // fails half-way leaves its entry counted, and read_parameters stops there.
  const int k = ++prm.nbnd;
  grow_entries(prm.nbnd, prm.maxbnd, 200, prm, libs);
  int pos = 0;
  if (read_types(line, pos, 2, prm.bnd, k) != 0) return 1;
  if (dstr_next_float(line, pos, prm.fbnd(k)) != 0) return 1;
  return dstr_next_float(line, pos, prm.abnd(k));
}

// Works like read_bond, with three atom types before the two numbers.
int read_angle(std::string_view line, parameters &prm, const libraries &libs) {
  const int k = ++prm.nang;
  grow_entries(prm.nang, prm.maxang, 200, prm, libs);
  int pos = 0;
  if (read_types(line, pos, 3, prm.ang, k) != 0) return 1;
  if (dstr_next_float(line, pos, prm.fang(k)) != 0) return 1;
  return dstr_next_float(line, pos, prm.aang(k));
}

int read_dihedral(std::string_view line, parameters &prm, const libraries &libs) {
  const int k = ++prm.ndih;
  grow_entries(prm.ndih, prm.maxdih, 200, prm, libs);
  int pos = 0;
  if (read_types(line, pos, 4, prm.dih, k) != 0) return 1;
  if (dstr_next_float(line, pos, prm.fdih(k)) != 0) return 1;
  // The integer stands between the two real numbers, so the three reads must keep this order.
  if (dstr_next_int(line, pos, prm.idih(k)) != 0) return 1;
  return dstr_next_float(line, pos, prm.adih(k));
}

// Has the line layout of a dihedral, but its arrays start from a smaller minimum of 100.
int read_improper(std::string_view line, parameters &prm, const libraries &libs) {
  const int k = ++prm.nimp;
  grow_entries(prm.nimp, prm.maximp, 100, prm, libs);
  int pos = 0;
  if (read_types(line, pos, 4, prm.imp, k) != 0) return 1;
  if (dstr_next_float(line, pos, prm.fimp(k)) != 0) return 1;
  if (dstr_next_int(line, pos, prm.iimp(k)) != 0) return 1;
  return dstr_next_float(line, pos, prm.aimp(k));
}

int read_nonbonded(std::string_view line, FileHandle *fh, parameters &prm, const libraries &libs) {
  int pos = 0;
  std::string name;
  if (dstr_next_string(line, name, pos) != 0) return 1;
  // The values are stored under the type's index instead of being appended, so a second line for
  // the same type replaces the first.
  const int type = atom_type_index(libs, name);
  if (type < 1) {
    wrtmsg(231, kRoutine, {.S = {name}});
    return 1;
  }
  // The arrays may not be allocated yet or may end below this type, and they must reach it before
  // the writes below.
  if (!prm.eminat.allocated() || prm.eminat.ubound() < type) amaxparameters(prm, std::max(libs.maxatmtyp, type));
  // The second word of the line is read past and dropped; the depth is the third.
  std::string unused;
  dstr_next_word(line, unused, pos);
  float depth = 0.0f, radius = 0.0f;
  if (dstr_next_float(line, pos, depth) != 0) return 1;
  if (dstr_next_float(line, pos, radius) != 0) return 1;
  prm.eminat(type) = depth;
  prm.rminat(type) = radius;
  // A negative position means that the line is used up. The 1-4 values then repeat the normal
  // ones; otherwise the next two numbers supply them.
  if (pos < 0) {
    prm.eminat2(type) = depth;
    prm.rminat2(type) = radius;
    return 0;
  }
  std::string word;
  dstr_next_word(line, word, pos);
  double depth14 = 0.0;
  if (read_real_str(word, depth14) != 0) {
    wrtmsg(702, kRoutine, {.I = {line_numberf(fh)}, .S = {file_name(fh)}});
    return 1;
  }
  prm.eminat2(type) = static_cast<float>(depth14);
  return dstr_next_float(line, pos, prm.rminat2(type));
}

// Raises a group-restraint capacity below the need: the larger of the need
// and 3/2 of the capacity, at least `minimum`.
void grow_group(int32_t need, int32_t &capacity, int32_t minimum, group_restraints &gr) {
  if (need <= capacity) return;
  // A large need wins over the growth factor: a need of 450 with capacity 200 gives 450, not 300.
  capacity = std::max({need, three_halves(capacity), minimum});
  amaxgroup_restraints(gr);
}

// One group restraint: the line is read in full before anything is stored,
// so a failed line adds nothing.
int read_group_restraint(std::string_view line, bool spline, std::span<const std::string> classes, int &duplicates,
                         group_restraints &gr) {
  int pos = 0;
  std::string unused;
  dstr_next_word(line, unused, pos);
  std::vector<int32_t> header(kHeaderWords);
  for (int32_t &h : header)
    if (dstr_next_int(line, pos, h) != 0) return 1;
  // The seventh integer must be present on the line, but its value is replaced by 1.
  header[6] = 1;
  const int natoms = header[4], nparams = header[5];
  // Negative counts would make the loops below run zero times and let a broken header through as
  // an empty restraint.
  if (natoms < 0 || nparams < 0) {
    report_errorf(kRoutine, FileFormatError, "Negative atom or parameter count in a restraint header: %d %d", natoms,
                  nparams);
    return 1;
  }
  std::vector<int32_t> members;
  std::string name;
  for (int a = 0; a < natoms; ++a) {
    if (dstr_next_string(line, name, pos) != 0) return 1;
    // The result is the class number counted from 1, so anything below 1 means that the name is
    // not among the classes.
    const int c = find_word(name, classes);
    if (c < 1) {
      wrtmsg(236, kRoutine, {.S = {name}});
      return 1;
    }
    members.push_back(c);
  }
  std::vector<float> params;
  for (int p = 0; p < nparams; ++p) {
    float v = 0.0f;
    if (dstr_next_float(line, pos, v) != 0) return 1;
    params.push_back(v);
  }
  // The number is provisional: ngrsr changes only after the last check that can refuse the line.
  const int restraint = gr.ngrsr + 1;
  if (header[0] == kSplineForm && check_form_params(header, params, restraint, kFormRoutine, false) != 0) return 1;
  // The added places start at 0 and are filled by setup_spline_params. This is why the storing
  // below goes by params.size() and not by nparams.
  if (spline) {
    const int extra = spline_param_count(header);
    if (extra > 0) {
      params.resize(params.size() + static_cast<size_t>(extra), 0.0f);
      setup_spline_params(params, header);
    }
  }

  gr.ngrsr = restraint;
  // Room is made in the four groups of arrays before the first write, since the loops below
  // advance the counters without testing them.
  grow_group(gr.ngrsr, gr.maxgrsr, 100, gr);
  grow_group(gr.nitacsr + kHeaderWords, gr.maxitacsr, 100, gr);
  grow_group(gr.nindatt + natoms, gr.maxindatt, 200, gr);
  grow_group(gr.npacsr + static_cast<int32_t>(params.size()), gr.maxpacsr, 200, gr);
  // Each restraint records where its part of the shared arrays begins. Headers take 7 places, so
  // after two restraints nitacsr is 14 and the third starts at 15.
  gr.ispec(restraint) = gr.nitacsr + 1;
  for (int32_t h : header) gr.itacsr(++gr.nitacsr) = h;
  gr.iatt(restraint) = gr.nindatt + 1;
  for (int32_t c : members) gr.indatt(++gr.nindatt) = c;
  gr.ipacsr(restraint) = gr.npacsr + 1;
  for (float v : params) gr.pacsr(++gr.npacsr) = v;

  if (natoms == 2) {
    const int c1 = members[0], c2 = members[1];
    // The pair table holds one restraint per pair of classes, so a repeated pair is reported and
    // the later restraint takes the place. The earlier one stays in the arrays.
    if (const int earlier = gr.iarsr2(c1, c2); earlier != 0) {
      ++duplicates;
      if (duplicates <= kReportedDuplicates)
        wrtmsg(258, kRoutine, {.I = {earlier, restraint}, .S = {classes[c1 - 1], classes[c2 - 1]}});
      // Message 293 follows the twentieth report; further duplicates are counted without a
      // message.
      if (duplicates == kReportedDuplicates) wrtmsg(293, kRoutine, {.I = {duplicates}});
    }
    // Both orders are filled, so a lookup does not depend on which class comes first.
    gr.iarsr2(c1, c2) = restraint;
    gr.iarsr2(c2, c1) = restraint;
  } else if (natoms > 0) {
    // Restraints on one atom, or on more than two, are indexed by the class of their last atom.
    gr.iarsr(members.back()) = restraint;
  }
  return 0;
}

// Data is accepted only under sections that belong to the current mode. The default covers data
// before any keyword.
bool mode_reads(section s, bool parameter_mode) {
  switch (s) {
    case section::bond:
    case section::angle:
    case section::dihedral:
    case section::improper:
    case section::nonbonded:
    case section::ignored: return parameter_mode;
    case section::group: return !parameter_mode;
    default: return false;
  }
}

}  // namespace

int read_parameters(FileHandle *fh, parameters &prm, group_restraints &gr, bool parameter_mode, bool group_mode,
                    libraries &libs) {
  // Exactly one of the two modes must be set; the code below often tests only parameter_mode.
  KVL_ASSERT(parameter_mode != group_mode);
  section current = section::none;
  int duplicates = 0;
  bool spline = false;

  std::vector<std::string> classes;
  if (group_mode) {
    amaxgroup_restraints(gr);
    const atom_classes &ac = gr.atom_classes;
    // Class c is kept at classes[c - 1], so the number that find_word returns is the class number.
    for (int c = 1; c <= ac.ngrpatm; ++c) classes.emplace_back(ac.grpatm(c).trimmed());
  }

  std::string raw;
  bool eof = false;
  for (;;) {
    if (dstr_readlinef(fh, raw, eof) != 0) return 1;
    if (eof) break;
    const std::string_view line = strip_comment(raw);
    const std::string word = first_word(line);
    // Lines that are blank, hold only a comment or begin with an asterisk do not touch the current
    // section.
    if (word.empty() || word.front() == '*') continue;

    std::string key = word.substr(0, 4);
    // This keyword opens the same section as MODE and also turns on the spline setup, which stays
    // on for the rest of the file.
    if (key == "KVL5") {
      key = "MODE";
      spline = true;
    }
    if (const section s = section_of(key); s != section::none) {
      current = s;
      if (s == section::end) break;
      // The view line points into raw, which the reads below overwrite. Only last is renewed after
      // each read, so line must not be used again in this pass.
      std::string_view last = line;
      for (int k = 0; k < kMaxContinuations && !last.empty() && last.back() == '-'; ++k) {
        if (dstr_readlinef(fh, raw, eof) != 0) return 1;
        if (eof) break;
        last = strip_comment(raw);
      }
      // The break inside the loop above leaves only that loop, so the end of the file is tested
      // again to leave the outer one.
      if (eof) break;
      continue;
    }

    if (!mode_reads(current, parameter_mode)) {
      wrtmsg(233, kRoutine);
      return 1;
    }
    int status = 0;
    switch (current) {
      case section::bond: status = read_bond(line, prm, libs); break;
      case section::angle: status = read_angle(line, prm, libs); break;
      case section::dihedral: status = read_dihedral(line, prm, libs); break;
      case section::improper: status = read_improper(line, prm, libs); break;
      case section::nonbonded: status = read_nonbonded(line, fh, prm, libs); break;
      case section::group: status = read_group_restraint(line, spline, classes, duplicates, gr); break;
      // Reached by the ignored sections, whose lines count as read successfully.
      default: break;
    }
    if (status != 0) return 1;
  }

  // In parameter mode gr is only a scratch record, so 0 is shown. The other counts are totals of
  // prm and include entries from an earlier read that was not cleared.
  const int restraints = parameter_mode ? 0 : gr.ngrsr;
  wrtmsg(232, kRoutine, {.S = {sformat("%8d%8d%8d%8d%8d", prm.nbnd, prm.nang, prm.ndih, prm.nimp, restraints)}});
  return 0;
}

int parameters_read(parameters &prm, libraries &libs, FileHandle *fh) {
  if (!fh) {
    report_error(kRoutine, ValueError, "No open parameter file");
    return 1;
  }
  // read_parameters needs a record for each side, so an empty one stands in for the group
  // restraints. The status is kept until it has been released, on failure as well as success.
  group_restraints scratch;
  init_group_restraints(scratch);
  const int status = read_parameters(fh, prm, scratch, true, false, libs);
  dealloc_group_restraints(scratch);
  return status;
}

int group_restraints_read(group_restraints &gr, libraries &libs, FileHandle *fh) {
  if (!fh) {
    report_error(kRoutine, ValueError, "No open group-restraint file");
    return 1;
  }
  // The bonded and non-bonded side is scratch here; group mode refuses data lines that would fill
  // it.
  parameters scratch;
  init_parameters(scratch, libs);
  const int status = read_parameters(fh, scratch, gr, false, true, libs);
  dealloc_parameters(scratch);
  return status;
}

}  // namespace kvl
