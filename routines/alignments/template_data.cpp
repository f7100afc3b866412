/*
 * Computes properties of the loaded templates and stores them in each entry's structure record,
 * skipping work whose result is still current. Each *_templates function and mkapsa writes its
 * parameters as a string and passes a calculation to for_stale_templates, which invalidates the
 * slot, computes, and validates it again. Currency has two parts: the key held in the entry
 * (range, chains, file) and a process-wide map of parameter strings held here. getdata reads the
 * structures first, since entries that are not loaded are skipped by the calculations. Secondary
 * structure and straightness are not among its requests and have to be called for directly.
 */
#include "alignments/template_data.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "alignments/template_structures.h"
#include "parameter_libraries/atom_types.h"
#include "runtime/compressed_files.h"
#include "runtime/file_handle.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "structure_properties/accessibility.h"
#include "structure_properties/dihedrals.h"
#include "structure_properties/neighbours.h"
#include "structure_properties/secondary_structure.h"

namespace kvl {

namespace {

// The parameters each valid slot was computed with, beside the entry's own
// key. The key path's address tells one marking from another, so an entry
// whose slot was marked by other code is never taken as current here.
struct parameter_key {
  std::string params;
  const char *key_path = nullptr;
};
// The map is keyed by the address of the entry's header together with the slot, so a header at
// another address starts without a known parameter string.
std::map<std::pair<const alnsequence *, int>, parameter_key> &parameter_keys() {
  static std::map<std::pair<const alnsequence *, int>, parameter_key> keys;
  return keys;
}

// FNV-1a over the bytes of the values.
template <class T>
uint64_t checksum(std::span<const T> values, uint64_t h = 1469598103934665603ull) {
  // Hashing the raw bytes makes any change of bits count. Passing an earlier result as h chains
  // several arrays into one value, as ss_templates does.
  const auto *p = reinterpret_cast<const unsigned char *>(values.data());
  for (size_t k = 0; k < values.size_bytes(); ++k) h = (h ^ p[k]) * 1099511628211ull;
  return h;
}

// The exact bits are printed instead of the decimal value, so two cutoffs that differ only beyond
// the printed decimals still give different keys; 1.0f becomes "1065353216".
std::string float_bits(float v) {
  uint32_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return std::to_string(bits);
}

// Brings the structure's per-residue arrays to at least nres residues.
void ensure_residues(structure &s, const sequence &seq) {
  // The accessibility and dihedral arrays stand in for the others here: if either is absent or too
  // short, the whole structure is allocated again.
  if (!s.acc.allocated() || s.acc.ubound() < seq.nres || !s.dih.allocated() || s.dih.ubound(1) < seq.nres)
    alloc_structure(s, std::max(seq.maxres, seq.nres));
}

// Runs `compute` for every loaded entry whose slot is not current for the
// parameters; the slot is invalid while the values change and valid once
// they are complete. Stops at the first failure.
template <class F>
int for_stale_templates(alignment &aln, int n, int slot, const std::string &params, F &&compute) {
  n = std::min(n, aln.nseq);
  for (int i = 1; i <= n; ++i) {
    structure &s = aln.struc(i);
    // Entries without a loaded structure are passed over without an error.
    if (!s.loaded || template_slot_current(aln, i, slot, params)) continue;
    // Invalidating first means that a failed calculation leaves the slot stale, so the next call
    // tries again and does not accept half-written values.
    alnstructure_mark(slot, i, false, aln);
    ensure_residues(s, aln.seq(i));
    int status = 0;
    // The calculation may take the entry index as a third argument; the dihedral one does, to name
    // the structure in reports.
    if constexpr (std::is_invocable_v<F, structure &, const sequence &, int>)
      status = compute(s, aln.seq(i), i);
    else
      status = compute(s, aln.seq(i));
    if (status != 0) return status;
    template_slot_validate(aln, i, slot, params);
  }
  return 0;
}

// How reports name entry i's structure: its code and the atom file read
// (with the compression extension it was found with).
std::string structure_named(const alignment &aln, int i) {
  const alnsequence &hdr = aln.alnseq(i);
  std::string file(rtrim(hdr.found_atom_file.view()));
  // The located path is preferred over the name given in the entry. If neither exists as written,
  // the compression extensions are tried in turn and the first match is appended.
  if (file.empty()) file = rtrim(hdr.atom_file.view());
  if (!file.empty() && !file_exists(file))
    for (const char *ext : kCompressionExtensions)
      if (file_exists(file + ext)) {
        file += ext;
        break;
      }
  std::string name(rtrim(hdr.code.view()));
  if (!file.empty()) name += " (atom file " + file + ")";
  return name;
}

std::string entry_code(const alignment &aln, int i) {
  std::string code(aln.alnseq(i).code.view());
  // The code is brought to exactly 40 characters, padded with blanks or cut.
  code.resize(40, ' ');
  return code;
}

}  // namespace

bool template_slot_current(const alignment &aln, int i, int slot, std::string_view params) {
  // Both parts must agree: the entry's own key, then the parameter string and the path address
  // recorded when the slot was validated.
  if (templ_prop_stale(slot, i, aln)) return false;
  const alnsequence &hdr = aln.alnseq(i);
  const auto it = parameter_keys().find({&hdr, slot});
  return it != parameter_keys().end() && it->second.params == params &&
         it->second.key_path == hdr.cache_file[slot - 1].c_str();
}

void template_slot_validate(alignment &aln, int i, int slot, std::string_view params) {
  // This comes first because it fills cache_file, and the address of that text is recorded below.
  // In the other order a later check could compare against an address that is out of date.
  alnstructure_mark(slot, i, true, aln);
  const alnsequence &hdr = aln.alnseq(i);
  parameter_keys()[{&hdr, slot}] = parameter_key{std::string(params), hdr.cache_file[slot - 1].c_str()};
}

int mkapsa(alignment &aln, int n, int value, int type, const libraries &libs) {
  constexpr std::string_view routine = "mkapsa";
  // The value later indexes the residue record as value - 1, so the range must hold before any
  // template is processed.
  if (value < 1 || value > 10 || (type != kContactSurface && type != kAccessibleSurface)) {
    report_errorf(routine, ValueError, "Accessibility value %d (1-10) or type %d (1-2) out of range", value, type);
    return 1;
  }
  if (libs.topology.nrestop == 0) wrtmsg(637, routine);
  // The radius set of the topology submodel.
  const int set = libs.topology.submodel;
  // Types without a radius in the chosen set stay at 0. The table is built once per call, and its
  // checksum goes into the key, so edited radii make old areas stale.
  std::vector<float> table(static_cast<size_t>(std::max(libs.natmtyp, 0)), 0.0f);
  if (libs.vdwcnt.allocated() && set >= 1 && set <= libs.vdwcnt.ubound(2))
    for (int t = 1; t <= libs.natmtyp && t <= libs.vdwcnt.ubound(1); ++t)
      table[static_cast<size_t>(t - 1)] = libs.vdwcnt(t, set);
  // The value number is part of the key because acc holds a single value per residue: asking for
  // another one needs a new calculation.
  const std::string params =
      std::to_string(type) + " " + std::to_string(value) + " " + std::to_string(checksum<float>(table));
  return for_stale_templates(aln, n, CACHE_ACCESSIBILITY, params, [&](structure &s, const sequence &seq) {
    const coordinates &cd = s.cd;
    std::vector<int> types(static_cast<size_t>(std::max(cd.natm, 0)), 0);
    bool warned = false;
    for (int a = 1; a <= cd.natm; ++a) {
      const int r = cd.iresatm(a);
      // An atom whose residue lies outside the sequence is typed with residue type 0.
      const int t = r >= 1 && r <= seq.nres ? seq.irestyp(r) : 0;
      int status = 0;
      types[static_cast<size_t>(a - 1)] = iup2crm(cd.atmnam(a).view(), cd.element(a).view(), t, warned, libs, status);
      if (status != 0) return status;
    }
    // Each structure works on its own copy, so whatever the element radii do to the table is not
    // carried into the next template.
    std::vector<float> radius_table = table;
    add_element_radii(cd, 1.0f, types, radius_table);
    float probe = kTemplateProbe, step = kTemplateStep;
    std::vector<float> radii, areas;
    std::vector<residue_access> residues;
    if (int status = access_calc(type, probe, step, cd, seq, types, radius_table, radii, areas, residues); status != 0)
      return status;
    for (int a = 1; a <= cd.natm; ++a) s.cd.atmacc(a) = areas[static_cast<size_t>(a - 1)];
    // The alignment and restraint features take residues of types without
    // reference areas (ligands, nucleotides) as 0, sums and percentages.
    for (int r = 1; r <= seq.nres; ++r)
      s.acc(r) = has_reference_areas(seq.irestyp(r))
                     ? residues[static_cast<size_t>(r - 1)][static_cast<size_t>(value - 1)]
                     : 0.0f;
    return 0;
  });
}

int neighs_templates(alignment &aln, int n, float contact, int options) {
  const std::string params = float_bits(contact) + " " + std::to_string(options);
  return for_stale_templates(aln, n, CACHE_NEIGHBOURS, params, [&](structure &s, const sequence &seq) {
    neighbour_lists nb;
    if (int status = neighs(s.cd, seq.nres, contact, options, kNeighbourListWidth, nb); status != 0) return status;
    for (int r = 1; r <= seq.nres; ++r) {
      const std::vector<int> &list = nb.lists[static_cast<size_t>(r - 1)];
      s.neigh(r) = nb.count[static_cast<size_t>(r - 1)];
      // The lists count from 0 and the arrays from 1, so element k of residue r goes to row k + 1
      // of column r.
      for (size_t k = 0; k < list.size(); ++k) s.ineigh(static_cast<int>(k) + 1, r) = list[k];
    }
    return 0;
  });
}

int dihclass_templates(alignment &aln, int n, int ncol, const libraries &libs) {
  // Clamping before the key is built lets all requests above the limit share one key.
  ncol = std::clamp(ncol, 0, kDihedralTypes);
  const std::string params = std::to_string(ncol);
  return for_stale_templates(aln, n, CACHE_DIHEDRALS, params, [&](structure &s, const sequence &seq, int i) {
    dihedral_table table;
    if (int status = dihedrals_table(s.cd, seq, ncol, true, true, table, libs, structure_named(aln, i)); status != 0)
      return status;
    // Columns past ncol are overwritten too, so values from an earlier call with more types cannot
    // remain. With ncol = 2, columns 1 and 2 come from the table and the others become undefined.
    for (int k = 1; k <= kDihedralTypes; ++k)
      for (int r = 1; r <= seq.nres; ++r) s.dih(r, k) = k <= ncol ? table.at(r, k) : kUndefined;
    return 0;
  });
}

int ss_templates(alignment &aln, int n, const libraries &libs, int strand_code) {
  // The contents of the four library arrays are hashed in a fixed order, so loading other
  // secondary-structure data makes the stored codes stale even when strand_code is unchanged.
  uint64_t h = checksum(std::span<const int32_t>(libs.itypss.data(), static_cast<size_t>(libs.itypss.count())));
  h = checksum(std::span<const int32_t>(libs.nresss.data(), static_cast<size_t>(libs.nresss.count())), h);
  h = checksum(std::span<const float>(libs.sscut.data(), static_cast<size_t>(libs.sscut.count())), h);
  h = checksum(std::span<const float>(libs.dstss.data(), static_cast<size_t>(libs.dstss.count())), h);
  const std::string params = std::to_string(strand_code) + " " + std::to_string(libs.nsslib) + " " + std::to_string(h);
  return for_stale_templates(aln, n, CACHE_SECONDARY_STRUCTURE, params, [&](structure &s, const sequence &seq) {
    ss_p_records p;
    std::vector<int> ca;
    std::vector<int> codes(static_cast<size_t>(std::max(seq.nres, 0)), 0);
    if (int status = ss_ca(codes, s.cd, seq.nres, libs, strand_code, p, ca); status != 0) return status;
    for (int r = 1; r <= seq.nres; ++r) s.isstruc(r) = codes[static_cast<size_t>(r - 1)];
    return 0;
  });
}

int straightness_templates(alignment &aln, int n) {
  return for_stale_templates(aln, n, CACHE_STRAIGHTNESS, "", [&](structure &s, const sequence &seq) {
    // Prefilled so that a residue which straightness() does not assign holds the unset value.
    std::vector<float> values(static_cast<size_t>(std::max(seq.nres, 0)), kStraightnessUnset);
    if (int status = straightness(values, seq, s.cd); status != 0) return status;
    for (int r = 1; r <= seq.nres; ++r) s.curvn(r) = values[static_cast<size_t>(r - 1)];
    return 0;
  });
}

int getdata(const template_requests &req, int &with_structure, int n, alignment &aln, float contact, int options,
            int acc_type, int acc_value, const io_data &io, libraries &libs) {
  constexpr std::string_view routine = "getdata";
  with_structure = 0;
  n = std::min(n, aln.nseq);
  // Reading has to come before the calculations, which look at the loaded flag. The first failure
  // ends the call, with with_structure still 0.
  if (req.read)
    for (int i = 1; i <= n; ++i)
      if (int status = read_template_structure(aln, i, io, libs); status != 0) return status;
  if (req.accessibility)
    if (int status = mkapsa(aln, n, acc_value, acc_type, libs); status != 0) return status;
  if (req.neighbours)
    if (int status = neighs_templates(aln, n, contact, options); status != 0) return status;
  if (req.dihedrals)
    if (int status = dihclass_templates(aln, n, libs.ndihlib_max, libs); status != 0) return status;
  for (int i = 1; i <= n; ++i) {
    const std::string code = entry_code(aln, i);
    // When no reading was asked for, the entry counts as having a structure without a look at its
    // flag.
    if (aln.struc(i).loaded || !req.read) {
      ++with_structure;
      wrtmsg(643, routine, {.S = {code}});
    } else {
      wrtmsg(288, routine, {.I = {i}, .S = {code}});
    }
  }
  wrtmsg(289, routine, {.I = {n, with_structure}});
  return 0;
}

}  // namespace kvl
