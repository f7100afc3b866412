/*
 * Gives atoms their types and group-restraint classes, supplies radii by element, and checks
 * models and restraint headers before a command uses them. Types are 1-based indices into the
 * table of the libraries record, with 0 for none; iup2crm asks the residue topology first and
 * falls back on the element or the name. Classes come from the first matching entry of an ordered
 * list. The checks return 0 or 1 after a report, and the restraint checks test the header length
 * before they rely on its words.
 */
#include "parameter_libraries/atom_types.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "objects/user_callbacks.h"
#include "parameter_libraries/atom_checks.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/parameter_libraries.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {
constexpr int kSplineForm = 10;
constexpr int kFirstUserForm = 50;

std::string_view ltrim(std::string_view s) {
  while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
  return s;
}

// Word i (1-based) of a header; 0 beyond its end.
int32_t word(std::span<const int32_t> h, size_t i) { return i >= 1 && i <= h.size() ? h[i - 1] : 0; }

// Header positions of dimension k: modality and feature type.
size_t modality_position(int k) { return k == 1 ? 2 : 8 + 3 * static_cast<size_t>(k - 2); }
// Dimension 1 uses words 2 and 3; each further one takes three words after word 7, so dimension 2
// has its modality in word 8 and its feature in word 9, and dimension 3 has them in 11 and 12.
size_t feature_position(int k) { return k == 1 ? 3 : 9 + 3 * static_cast<size_t>(k - 2); }

// A stored 0, a negative value or a missing word 7 counts as one dimension.
int dimensions(std::span<const int32_t> h) { return std::max(word(h, 7), 1); }

// A header long enough for its dimensions; reported under the routine.
bool header_complete(std::span<const int32_t> h, int restraint, std::string_view routine) {
  // One dimension needs 7 words, two need 10 and three need 13. After this test, a 0 from word()
  // for these positions is a stored value and not a missing one.
  if (h.size() >= 7 && h.size() >= 7 + 3 * static_cast<size_t>(dimensions(h) - 1)) return true;
  report_errorf(routine, IndexError, "Restraint header too short; restraint: %d", restraint);
  return false;
}

// Valid codes are 1 to builtin and, from 50 on, one for each user code: with 2 user codes, 50 and
// 51 pass and 52 does not, unless it is built in.
bool code_valid(int code, int builtin, int user) {
  return code >= 1 && (code <= builtin || (code >= kFirstUserForm && code < kFirstUserForm + user));
}

// The type of an atom without a topology entry: by its element when it
// names one (UNDF for an element without a type of its own), else by the
// first letter of its name.
std::string fallback_type(std::string_view atom_name, std::string_view element) {
  // The element table holds D but not T, so tritium is tested apart, in both cases of the letter.
  // A recognized element decides the type here, and the atom name is then not looked at.
  const std::string_view given = rtrim(ltrim(element)), symbol = element_symbol(given);
  const bool tritium = given == "T" || given == "t";
  if (!symbol.empty() || tritium) {
    if (symbol == "C") return "CT2";
    if (symbol == "N" || symbol == "O" || symbol == "S" || symbol == "SE" || symbol == "P") return std::string(symbol);
    if (symbol == "H" || symbol == "D" || tritium) return "H";
    return "UNDF";
  }
  const std::string_view n = ltrim(atom_name);
  // The blank stands in for an empty name, whose first character must not be read; it takes the
  // default.
  switch (n.empty() ? ' ' : n[0]) {
    case 'C': return "CT2";
    case 'N': return "N";
    case 'O': return "O";
    case 'H': return "H";
    case 'S': return "S";
    default: return "C";
  }
}
}  // namespace

int &iundftyp() {
  // One value shared by the whole program and changed through the returned reference. It is 0
  // until set, and until then atom_type_defined treats type 0 as the undefined one.
  static int type = 0;
  return type;
}

int atom_type_index(const libraries &libs, std::string_view name) {
  for (int t = 1; t <= libs.natmtyp; ++t)
    if (indexw(libs.chmatm(t).view(), name) != 0) return t;
  return 0;
}

int atom_type_from_name(const libraries &libs, std::string_view name, int &status) {
  status = 0;
  const int t = atom_type_index(libs, name);
  if (t == 0) {
    wrtmsg(231, "atom_type_from_name", {.S = {name}});
    status = 1;
  }
  return t;
}

const text<4> *atom_name_from_type(const libraries &libs, int type, int &status) {
  status = 0;
  if (type < 1 || type > libs.natmtyp) {
    // The message gives the index and its limits counted from 0: type 5 in a table of 4 is
    // reported as 4, with limits 0 and 3.
    wrtmsg(214, "atom_name_from_type", {.I = {type - 1, 0, libs.natmtyp - 1}});
    status = 1;
    return nullptr;
  }
  // The pointer leads into the table itself, so it must not be used after the table is resized or
  // destroyed.
  return &libs.chmatm(type);
}

// An atom outside the model or the list counts as undefined; the type itself is not compared with
// the size of the table.
bool atom_type_defined(int atom, std::span<const int32_t> types, int natm) {
  if (atom < 1 || atom > natm || static_cast<size_t>(atom) > types.size()) return false;
  return types[static_cast<size_t>(atom - 1)] != iundftyp();
}

std::string atom_type_name(int atom, int natm, std::span<const int32_t> types, const libraries &libs) {
  if (atom >= 1 && atom <= natm && static_cast<size_t>(atom) <= types.size()) {
    const int t = types[static_cast<size_t>(atom - 1)];
    if (t >= 1 && t <= libs.natmtyp) return std::string(libs.chmatm(t).view());
  }
  return "UNDF";
}

int iup2crm(std::string_view atom_name, std::string_view element, int restype, bool &warned, const libraries &libs,
            int &status) {
  constexpr std::string_view routine = "iup2crm";
  status = 0;
  if (restype < 1 || restype > libs.nrestyp) {
    wrtmsg(237, routine, {.I = {restype}});
    status = 1;
    return 0;
  }
  const topology &top = libs.topology;
  // The topology is consulted when it has been read, the residue type is not iblktyp, its name
  // does not start with a dot, and its entry lies inside the table and has atoms. The order
  // matters, as the index is tested before the entry is read.
  const bool has_entry = top.nrestop > 0 && top.nread > 0 && restype != libs.iblktyp &&
                         libs.kvlres(restype).c[0] != '.' && restype <= top.restyp.ubound() &&
                         top.restyp(restype).natm > 0;
  const std::string fallback = fallback_type(atom_name, element);
  if (has_entry) {
    const restyp &entry = top.restyp(restype);
    for (int a = 1; a <= entry.natm; ++a)
      if (indexw(entry.atiuprt(a).view(), atom_name) != 0) return atom_type_index(libs, entry.atresrt(a).view());
    // These terminal oxygen names get their fallback type without message 279, unlike other atoms
    // that the residue's entry lacks.
    if (!word_in_list("OT1 OT2 OT OXT", atom_name) && !warned) {
      const std::string resname = get_chmres(libs, restype);
      wrtmsg(279, routine, {.I = {restype}, .S = {atom_name, resname}});
    }
    const int t = atom_type_index(libs, fallback);
    if (t == 0) {
      wrtmsg(247, routine);
      status = 1;
    }
    return t;
  }
  // Setting the flag limits message 280 to the first such atom for as long as the caller passes
  // the same variable.
  if (!warned) {
    wrtmsg(280, routine, {.S = {atom_name, fallback}});
    warned = true;
  }
  const int t = atom_type_index(libs, fallback);
  if (t == 0) {
    wrtmsg(281, routine, {.I = {restype}, .S = {atom_name, fallback}});
    status = 1;
  }
  return t;
}

float element_radius(std::string_view element) {
  // Mantina, Chamberlin, Valero, Cramer & Truhlar (2009) J. Phys. Chem. A
  // 113, 5806-5812, consistent van der Waals radii of the main-group
  // elements; the d-block metals from Bondi (1964) J. Phys. Chem. 68,
  // 441-451. Elements with an atom type of their own are not listed.
  static constexpr struct {
    // Symbols must be in upper case, as element_symbol returns them; an entry in mixed case would
    // never match.
    std::string_view symbol;
    float radius;
  } kRadii[] = {
      {"HE", 1.40f}, {"LI", 1.81f}, {"BE", 1.53f}, {"B", 1.92f},  {"F", 1.47f},  {"NE", 1.54f}, {"NA", 2.27f},
      {"MG", 1.73f}, {"AL", 1.84f}, {"SI", 2.10f}, {"CL", 1.75f}, {"AR", 1.88f}, {"K", 2.75f},  {"CA", 2.31f},
      {"GA", 1.87f}, {"GE", 2.11f}, {"AS", 1.85f}, {"BR", 1.83f}, {"KR", 2.02f}, {"RB", 3.03f}, {"SR", 2.49f},
      {"IN", 1.93f}, {"SN", 2.17f}, {"SB", 2.06f}, {"TE", 2.06f}, {"I", 1.98f},  {"XE", 2.16f}, {"CS", 3.43f},
      {"BA", 2.68f}, {"TL", 1.96f}, {"PB", 2.02f}, {"BI", 2.07f}, {"PO", 1.97f}, {"AT", 2.02f}, {"RN", 2.20f},
      {"FR", 3.48f}, {"RA", 2.83f}, {"NI", 1.63f}, {"CU", 1.40f}, {"ZN", 1.39f}, {"PD", 1.63f}, {"AG", 1.72f},
      {"CD", 1.58f}, {"PT", 1.72f}, {"AU", 1.66f}, {"HG", 1.55f}, {"U", 1.86f},
  };
  // Text that is no element symbol becomes an empty view, which equals no entry and so gives 0, as
  // does an unlisted element such as C. A caller has to treat 0 as "no radius here".
  const std::string_view symbol = element_symbol(rtrim(ltrim(element)));
  for (const auto &e : kRadii)
    if (e.symbol == symbol) return e.radius;
  return 0.0f;
}

bool equal_names_cb(std::string_view a, std::string_view b) { return field_equal(a, b); }

// The wildcard counts in the first argument alone, so the order of arguments matters: ("X", "CA")
// is true and ("CA", "X") is false.
bool equal_or_wildcard_cb(std::string_view a, std::string_view b) { return field_equal(a, "X") || field_equal(a, b); }

void compatm(std::span<const std::string> first, std::span<const std::string> second) {
  constexpr std::string_view routine = "compatm";
  if (first.size() != second.size()) {
    wrtmsg(245, routine, {.I = {static_cast<int>(first.size()), static_cast<int>(second.size())}});
    return;
  }
  for (size_t i = 0; i < first.size(); ++i)
    if (indexw(first[i], second[i]) == 0) {
      // Positions are reported from 1, and the comparison ends at the first mismatch. Lists of
      // different length are not compared by name at all.
      wrtmsg(246, routine, {.I = {static_cast<int>(i) + 1}, .S = {first[i], second[i]}});
      return;
    }
}

namespace {

// The residue and atom names of every class entry, blanks trimmed.
std::vector<std::pair<std::string_view, std::string_view>> class_entry_names(const atom_classes &ac) {
  // The views point into the entries of ac, so the list must not outlive them. Element k belongs
  // to entry k + 1, which atom_class uses to find the class number.
  std::vector<std::pair<std::string_view, std::string_view>> names;
  // A negative count would turn into a huge size in the cast.
  names.reserve(static_cast<size_t>(std::max(ac.nattmod, 0)));
  for (int e = 1; e <= ac.nattmod; ++e)
    names.emplace_back(rtrim(ltrim(ac.attmod(1, e).view())), rtrim(ltrim(ac.attmod(2, e).view())));
  return names;
}

// Shared by iatmcls and model_atom_classes, which pass in the trimmed entry names. The result is
// the class of the first matching entry, or 0, with message 286 when the gap is not an expected
// one.
int atom_class(int restype, std::string_view atom_name, std::string_view element, const atom_classes &ac,
               std::span<const std::pair<std::string_view, std::string_view>> names, const libraries &libs,
               repeated_warnings *warnings) {
  const std::string resname = restype == 0 ? std::string("*") : get_chmres(libs, restype);
  const std::string_view res = rtrim(resname);
  const std::string_view atom = rtrim(ltrim(atom_name));
  for (size_t k = 0; k < names.size(); ++k) {
    const auto &[r, a] = names[k];
    // The first match wins, so an entry with "*" hides later ones: "* CA" placed before "GLY CA"
    // takes the CA of glycine too. Residue type 0 matches every residue name, which leaves the
    // atom name to decide.
    const bool residue_match = r == "*" || r == res || restype == 0;
    const bool atom_match = a == "*" || a == atom || atom == "*";
    if (residue_match && atom_match) return ac.iattmod(static_cast<int>(k) + 1);
  }
  if (restyp_is_hetatm(libs, restype) || is_hydrogen_atom(atom_name, element)) return 0;
  // Classes that name the residue and not this atom leave it out on purpose.
  if (restype != 0)
    for (const auto &entry : names)
      if (entry.first == res) return 0;
  const std::string label = std::string(res) + ":" + std::string(atom);
  std::string padded = resname;
  // Pads a short residue name with blanks to four characters; a longer one would be cut.
  padded.resize(4, ' ');
  if (warnings)
    warnings->write(286, "iatmcls", {.S = {label, padded}});
  else
    wrtmsg(286, "iatmcls", {.S = {label, padded}});
  return 0;
}

}  // namespace

// Builds the list of trimmed names anew on each call; for a whole model, model_atom_classes builds
// it once.
int iatmcls(int restype, std::string_view atom_name, std::string_view element, const atom_classes &ac,
            const libraries &libs, repeated_warnings *warnings) {
  return atom_class(restype, atom_name, element, ac, class_entry_names(ac), libs, warnings);
}

void model_atom_classes(model &mdl, const atom_classes &ac, const libraries &libs) {
  const coordinates &cd = mdl.cd;
  const sequence &seq = mdl.seq;
  // A residue index outside the sequence becomes type 0, which atom_class matches by atom name
  // alone.
  auto residue_type = [&seq](int r) { return r >= 1 && r <= seq.nres ? seq.irestyp(r) : 0; };
  repeated_warnings warnings("iatmcls");
  const auto names = class_entry_names(ac);
  auto classify = [&](int a, int type) {
    mdl.iatta(a) = atom_class(type, cd.atmnam(a).view(), cd.element(a).view(), ac, names, libs, &warnings);
  };
  // Cleared before the early return, so that no classes of an earlier run remain when the class
  // list is empty.
  for (int a = 1; a <= cd.natm; ++a) mdl.iatta(a) = 0;
  if (ac.nattmod <= 0) return;
  for (int a = 1; a <= cd.natm; ++a) classify(a, residue_type(cd.iresatm(a)));
  // This pass has to follow the general one, which would otherwise overwrite the CSS classes with
  // those of the residue's own type. Each bond names two residues, and all atoms of both are
  // classified again.
  const int css = restyp_from_chmnam(libs, "CSS");
  for (int p = 1; p <= mdl.nss; ++p)
    for (int side = 1; side <= 2; ++side) {
      const int r = mdl.iss(side, p);
      if (r < 1 || r > seq.nres) continue;
      for (int a = cd.iatmr1(r); a <= res_last_atom(cd, seq.nres, r); ++a) classify(a, css);
    }
}

bool parameters_present(const parameters &prm) { return prm.nbnd > 0 || prm.nang > 0 || prm.ndih > 0; }

bool topology_present(const topology &top) { return top.nloaded > 0; }

bool model_topology_present(const model_topology &mt) {
  return mt.nbnd > 0 || mt.nang > 0 || mt.ndih > 0 || mt.nimp > 0;
}

// Number of stored spline derivatives: one per grid point and dimension. A single dimension of 15
// points gives 15, a 10 by 20 grid gives 200 * 2 = 400, and any form other than the spline form
// gives 0.
int spline_param_count(std::span<const int32_t> header) {
  if (word(header, 1) != kSplineForm) return 0;
  const int n = dimensions(header);
  long long product = 1;
  for (int k = 1; k <= n; ++k) product *= word(header, modality_position(k));
  if (n > 1) product *= n;
  return static_cast<int>(product);
}

int check_model_atoms(const model &mdl, std::string_view routine) {
  if (mdl.cd.natm > 0) return 0;
  wrtmsg(582, routine);
  return 1;
}

int check_topology_and_parameters(const model &mdl, const libraries &libs, std::string_view routine) {
  if (model_topology_present(mdl.model_topology) && parameters_present(libs.parameters)) return 0;
  const topology &top = libs.topology;
  // Missing topology or parameters matter when some residue type has an entry with more than one
  // atom; a model without such a residue passes.
  for (int r = 1; r <= mdl.seq.nres; ++r) {
    const int t = mdl.seq.irestyp(r);
    if (t >= 1 && top.restyp.allocated() && t <= top.restyp.ubound() && top.restyp(t).natm > 1) {
      wrtmsg(588, routine);
      return 1;
    }
  }
  return 0;
}

int check_atom_indices(std::span<const int32_t> atoms, int first, int last, std::string_view routine) {
  // The range is cut to the list, so positions outside it are skipped and an empty range passes.
  // There is no upper limit on the indices here.
  for (int i = std::max(first, 1); i <= last && static_cast<size_t>(i) <= atoms.size(); ++i)
    if (atoms[static_cast<size_t>(i - 1)] < 1) {
      wrtmsg(333, routine, {.I = {atoms[static_cast<size_t>(i - 1)]}});
      return 1;
    }
  return 0;
}

int check_restraint_form(std::span<const int32_t> header, std::span<const float> params, int restraint,
                         std::string_view routine, int user_forms, bool derivatives) {
  if (!header_complete(header, restraint, routine)) return 1;
  const feature_names &names = feature_name_table();
  const int form = word(header, 1);
  if (!code_valid(form, names.built_in_forms, user_forms)) {
    wrtmsg(309, routine, {.I = {form, restraint}});
    return 1;
  }
  const int group = word(header, 4);
  // Group 0 is accepted as well as 1 to physical_types.
  if (group < 0 || group > names.physical_types) {
    wrtmsg(311, routine, {.I = {group, restraint}});
    return 1;
  }
  // Forms below the spline form have just their first feature checked, even when the header gives
  // more dimensions.
  const int checked = form >= kSplineForm ? dimensions(header) : 1;
  for (int k = 1; k <= checked; ++k) {
    const int feature = word(header, feature_position(k));
    if (!code_valid(feature, names.built_in_features, user_feature_count())) {
      wrtmsg(310, routine, {.I = {feature, restraint}});
      return 1;
    }
  }
  if (form == kSplineForm) return check_form_params(header, params, restraint, routine, derivatives);
  return 0;
}

int check_form_params(std::span<const int32_t> header, std::span<const float> params, int restraint,
                      std::string_view routine, bool derivatives) {
  if (!header_complete(header, restraint, routine)) return 1;
  const int n = dimensions(header);
  std::vector<int> points;
  long long product = 1;
  for (int k = 1; k <= n; ++k) {
    points.push_back(word(header, modality_position(k)));
    product *= points.back();
  }
  // Each dimension stores 6 numbers beside the grid values: 15 points need 15 + 6 = 21, or 36 with
  // derivatives; a 10 by 20 grid needs 200 + 12 = 212, or 612 with them.
  long long expected = product + 6LL * n;
  if (derivatives && word(header, 1) == kSplineForm) expected += spline_param_count(header);
  const int given = word(header, 6);
  if (given != expected) {
    // The expected count in this message leaves out the derivatives, even when they were added to
    // the comparison.
    wrtmsg(312, routine, {.I = {given, n, static_cast<int>(product + 6LL * n), restraint}, .i = {points}});
    return 1;
  }
  // The header's count says nothing about the length of the span passed in, and the loop below
  // reads from the six numbers of each dimension.
  if (params.size() < static_cast<size_t>(6 * n)) {
    report_errorf(routine, IndexError, "Too few spline parameters stored; restraint: %d", restraint);
    return 1;
  }
  for (int k = 1; k <= n; ++k) {
    const size_t p = 6 * static_cast<size_t>(k - 1);
    const double selector = params[p], start = params[p + 1], end = params[p + 2], step = params[p + 3];
    const int m = points[static_cast<size_t>(k - 1)];
    const bool periodic = selector < 0.0;
    // On a periodic axis the last point is followed by the first, so m points cover m steps;
    // otherwise they cover m - 1. With 36 points and step 10 the range must be 360 when periodic
    // and 350 when not, to within 0.01.
    const double span = periodic ? m * step : (m - 1) * step;
    if (std::fabs((end - start) - span) > 0.01) {
      wrtmsg(periodic ? 689 : 688, routine, {.I = {restraint, k, m}, .R = {start, end, step}});
      return 1;
    }
  }
  return 0;
}

}  // namespace kvl
