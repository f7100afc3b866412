#include "file_formats/mmcif_writer.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "file_formats/fixed_line.h"
#include "file_formats/mmcif_cells.h"
#include "model_queries/model_accessors.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/edit_format.h"
#include "runtime/geometry.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/run_info.h"
#include "runtime/text.h"

namespace kvl {

namespace {

std::string_view trimmed(std::string_view s) { return rtrim(left_adjusted(s)); }

// Chain id without trailing blanks; the cell routines write "." for an empty one.
std::string_view chain_id(const sequence &seq, int chain) {
  return chain > 0 ? rtrim(seq.segid(chain).view()) : std::string_view();
}

void write_lines(FileHandle *fh, std::initializer_list<std::string_view> lines) {
  for (std::string_view l : lines) write_line(fh, l);
}

// The name with control characters and bytes outside UTF-8 shown as \xNN.
std::string shown_name(std::string_view name) {
  std::string shown;
  const char *p = name.data(), *end = name.data() + name.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    const auto byte = static_cast<unsigned char>(*p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || byte < 0x20 || byte == 0x7f) {
      shown += sformat("\\x%02X", byte);
      ++p;
    } else {
      const char *next = g_utf8_next_char(p);
      shown.append(p, static_cast<size_t>(next - p));
      p = next;
    }
  }
  return shown;
}

}  // namespace

int check_mmcif_chain_names(const sequence &seq, std::string_view routine) {
  for (int s = 1; s <= seq.nseg; ++s) {
    const std::string_view name = chain_id(seq, s);
    const gchar *end = nullptr;
    const bool utf8 =
        g_utf8_validate(name.data(), static_cast<gssize>(name.size()), &end) && end == name.data() + name.size();
    const bool control = std::any_of(name.begin(), name.end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return (u < 0x20 && c != '\t') || u == 0x7f;
    });
    if (utf8 && !control) continue;
    const std::string shown = shown_name(name);
    report_errorf(routine, ValueError, "Chain '%s' cannot be written in mmCIF: its name %s", shown.c_str(),
                  utf8 ? "holds a control character" : "is not UTF-8 text");
    return 1;
  }
  return 0;
}

namespace {

// A residue of a polymer: not water, and read as ATOM records or of a type
// with a one-letter code (modified residues such as MSE). Ions and ligands
// are HETATM residues without a code.
bool polymer_residue(const libraries &libs, int type) {
  return !is_water_restyp(libs, type) && (!restyp_is_hetatm(libs, type) || code_from_restyp(libs, type) != '.');
}

// End groups that the PDB keeps in its polymers: the acetyl and formyl
// caps of an N terminus, the amide and methylamide caps of a C terminus.
bool cap_residue(const libraries &libs, int type) {
  const std::string padded(left_adjusted(pdbnam_from_restyp(libs, type)));
  const std::string_view name = rtrim(padded);
  return name == "ACE" || name == "FOR" || name == "NH2" || name == "NME";
}

// Label chain n (from 0): A..Z, then AA, BA, .. ZA, AB, .. as in the
// PDB archive.
std::string label_id(int n) {
  std::string id;
  do {
    id += static_cast<char>('A' + n % 26);
    n = n / 26 - 1;
  } while (n >= 0);
  return id;
}

bool plain_label(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return g_ascii_isalnum(c); });
}

}  // namespace

cif_layout mmcif_layout(const sequence &seq, const libraries &libs, const coordinates *cd) {
  cif_layout out;
  const size_t nres = static_cast<size_t>(std::max(seq.nres, 0)) + 1;
  const size_t nseg = static_cast<size_t>(std::max(seq.nseg, 0)) + 1;
  out.residue_chain.assign(nres, -1);
  out.residue_seq.assign(nres, 0);
  out.entities.push_back({});  // entity numbers from 1
  const auto water = [&](int r) { return is_water_restyp(libs, seq.irestyp(r)); };
  const auto last_of = [&](int s) { return std::min(seq.iress2(s), seq.nres); };
  const auto repeats_number = [](const coordinates &c, int r) {
    return field_equal(c.resnum(r).view(), c.resnum(r - 1).view());
  };

  // Polymer residues of each segment: the non-water residues from its
  // first to its last polymer residue, with a cap next to either end,
  // numbered from 1.
  std::vector<int> polymer_length(nseg, 0);
  for (int s = 1; s <= seq.nseg; ++s) {
    int first = 0, last = -1;
    for (int r = seq.iress1(s); r <= last_of(s); ++r)
      if (polymer_residue(libs, seq.irestyp(r))) {
        if (first == 0) first = r;
        last = r;
      }
    if (first > seq.iress1(s) && cap_residue(libs, seq.irestyp(first - 1))) --first;
    if (first > 0 && last < last_of(s) && cap_residue(libs, seq.irestyp(last + 1))) ++last;
    int &n = polymer_length[static_cast<size_t>(s)];
    for (int r = first; first > 0 && r <= last; ++r)
      if (!water(r)) out.residue_seq[static_cast<size_t>(r)] = ++n;
  }
  const auto polymer_types = [&](int s) {
    std::vector<int> types;
    for (int r = seq.iress1(s); r <= last_of(s); ++r)
      if (out.residue_seq[static_cast<size_t>(r)] > 0) types.push_back(seq.irestyp(r));
    return types;
  };

  // Entities: the distinct polymers in order of their first segments,
  // then each ion or ligand type in order of first use, then water.
  std::vector<int> polymer_entity(nseg, 0);
  std::vector<std::vector<int>> distinct;  // residue types of each polymer entity
  for (int s = 1; s <= seq.nseg; ++s) {
    if (polymer_length[static_cast<size_t>(s)] == 0) continue;
    std::vector<int> types = polymer_types(s);
    const auto found = std::find(distinct.begin(), distinct.end(), types);
    if (found != distinct.end()) {
      polymer_entity[static_cast<size_t>(s)] = static_cast<int>(found - distinct.begin()) + 1;
    } else {
      distinct.push_back(std::move(types));
      polymer_entity[static_cast<size_t>(s)] = static_cast<int>(out.entities.size());
      out.entities.push_back({cif_entity_type::polymer, s, 0});
    }
  }
  std::unordered_map<int, int> type_entity;
  int water_entity = 0;
  for (int r = 1; r <= seq.nres; ++r) {
    if (out.residue_seq[static_cast<size_t>(r)] > 0 || water(r)) continue;
    if (type_entity.emplace(seq.irestyp(r), static_cast<int>(out.entities.size())).second)
      out.entities.push_back({cif_entity_type::non_polymer, 0, seq.irestyp(r)});
  }
  for (int r = 1; r <= seq.nres && water_entity == 0; ++r)
    if (water(r)) {
      water_entity = static_cast<int>(out.entities.size());
      out.entities.push_back({cif_entity_type::water, 0, seq.irestyp(r)});
    }

  // Label chains: each segment's polymer, each of its ions and ligands,
  // each run of its waters.
  for (int s = 1; s <= seq.nseg; ++s) {
    int polymer_chain = -1, water_chain = -1;
    for (int r = seq.iress1(s); r <= last_of(s); ++r) {
      int &chain = out.residue_chain[static_cast<size_t>(r)];
      if (out.residue_seq[static_cast<size_t>(r)] > 0) {
        if (polymer_chain < 0) {
          polymer_chain = static_cast<int>(out.chains.size());
          out.chains.push_back({s, polymer_entity[static_cast<size_t>(s)], {}});
        }
        chain = polymer_chain;
        water_chain = -1;
      } else if (water(r)) {
        if (water_chain < 0 || (cd && r > seq.iress1(s) && repeats_number(*cd, r))) {
          water_chain = static_cast<int>(out.chains.size());
          out.chains.push_back({s, water_entity, {}});
        }
        chain = water_chain;
      } else {
        chain = static_cast<int>(out.chains.size());
        out.chains.push_back({s, type_entity[seq.irestyp(r)], {}});
        water_chain = -1;
      }
    }
  }

  // Ids: a polymer keeps its chain's name when that is a word of letters
  // and digits not taken yet; the others get the next archive-style id
  // that names no chain of the model.
  std::unordered_set<std::string> names, used;
  for (int s = 1; s <= seq.nseg; ++s) names.emplace(chain_id(seq, s));
  for (cif_label_chain &c : out.chains) {
    std::string name(chain_id(seq, c.segment));
    if (out.entities[static_cast<size_t>(c.entity)].kind == cif_entity_type::polymer && plain_label(name) &&
        used.insert(name).second)
      c.id = std::move(name);
  }
  int next = 0;
  for (cif_label_chain &c : out.chains) {
    if (!c.id.empty()) continue;
    std::string id;
    do id = label_id(next++);
    while (names.count(id) != 0 || used.count(id) != 0);
    used.insert(id);
    c.id = std::move(id);
  }
  return out;
}

int wrmmcif(FileHandle *fh, const model &mdl, std::span<const int> order, std::string_view extra,
            const libraries &libs) {
  const coordinates &cd = mdl.cd;
  const sequence &seq = mdl.seq;
  std::string line;

  if (int status = check_mmcif_chain_names(seq, "wrmmcif"); status != 0) return status;
  const cif_layout layout = mmcif_layout(seq, libs, &cd);

  // The entry, method and program as the PDBx dictionary gives them, so
  // that readers which check the file against it take it.
  write_lines(fh, {"data_model", "#", "_entry.id model", "_exptl.entry_id model", "_exptl.method 'THEORETICAL MODEL'",
                   "#", "_audit.revision_id 1"});
  std::string written = "model, KORVANEL Version ";
  written += rtrim(short_version());
  written += ' ';
  written += rtrim(current_time());
  mmcif_key_value_line(line, "_audit.update_record", written);
  write_line(fh, line);
  write_lines(fh, {"#", "_software.pdbx_ordinal 1", "_software.name KORVANEL"});
  mmcif_key_value_line(line, "_software.version", short_version());
  write_line(fh, line);
  write_lines(fh, {"_software.classification 'model building'", "#"});
  if (is_defined(mdl.objfunc)) write_line(fh, "_korvanel.objective_function " + format_fixed(mdl.objfunc, 15, 4));
  if (mdl.seq_id >= 0.0f) write_line(fh, "_korvanel.best_template_pct_seq_id " + format_fixed(mdl.seq_id, 7, 3));
  if (!extra.empty()) write_line(fh, rtrim(extra));
  write_line(fh, "#");

  // BLK residues as the PDB writer's REMARK 6 lines, in the dictionary's
  // category for such remarks; a loop, so that the reader has them before
  // the atoms.
  std::string blk;
  for (int r = 1; r <= seq.nres; ++r) {
    if (code_from_restyp(libs, seq.irestyp(r)) != '.') continue;
    if (!blk.empty()) blk += '\n';
    blk += kBlkRemark;
    blk += trimmed(resid_string(r, cd, seq));
  }
  if (!blk.empty()) {
    write_lines(fh, {"loop_", "_pdbx_database_remark.id", "_pdbx_database_remark.text"});
    line = "6";
    size_t line_start = 0;
    mmcif_write_cell(line, blk, line_start);
    write_line(fh, line);
    write_line(fh, "#");
  }

  // Entities by kind, as readers tell polymers from ions, ligands and
  // waters.
  if (layout.entities.size() > 1) {
    write_lines(fh, {"loop_", "_entity.id", "_entity.type"});
    static constexpr const char *kKinds[] = {"polymer", "non-polymer", "water"};
    for (size_t e = 1; e < layout.entities.size(); ++e)
      write_line(fh, sformat("%d %s", static_cast<int>(e), kKinds[static_cast<int>(layout.entities[e].kind)]));
    write_line(fh, "#");
  }

  // A loop without rows is no valid mmCIF: categories without rows are
  // left out.
  if (!layout.chains.empty()) {
    write_lines(fh, {"loop_", "_struct_asym.entity_id", "_struct_asym.id", "_struct_asym.details"});
    for (const cif_label_chain &c : layout.chains) {
      mmcif_struct_asym_row(line, c.id, c.entity);
      write_line(fh, line);
    }
    write_line(fh, "#");
  }

  // The polymer residues of each polymer entity's first chain.
  bool poly_seq = false;
  for (size_t e = 1; e < layout.entities.size(); ++e) {
    if (layout.entities[e].kind != cif_entity_type::polymer) continue;
    const int s = layout.entities[e].segment;
    for (int r = seq.iress1(s); r <= seq.iress2(s) && r <= seq.nres; ++r) {
      const int position = layout.residue_seq[static_cast<size_t>(r)];
      if (position == 0) continue;
      if (!poly_seq)
        write_lines(fh, {"loop_", "_entity_poly_seq.entity_id", "_entity_poly_seq.num", "_entity_poly_seq.mon_id"});
      poly_seq = true;
      mmcif_poly_seq_row(line, static_cast<int>(e), position, rtrim(get_chmres(libs, seq.irestyp(r))));
      write_line(fh, line);
    }
  }
  if (poly_seq) write_line(fh, "#");

  // Every polymer residue of every chain with its author numbering: the
  // polymer scheme that DSSP builds its chains from.
  bool scheme = false;
  for (int r = 1; r <= seq.nres; ++r) {
    const int position = layout.residue_seq[static_cast<size_t>(r)];
    if (position == 0) continue;
    if (!scheme)
      write_lines(fh, {"loop_", "_pdbx_poly_seq_scheme.entity_id", "_pdbx_poly_seq_scheme.asym_id",
                       "_pdbx_poly_seq_scheme.mon_id", "_pdbx_poly_seq_scheme.pdb_mon_id",
                       "_pdbx_poly_seq_scheme.pdb_strand_id", "_pdbx_poly_seq_scheme.seq_id",
                       "_pdbx_poly_seq_scheme.pdb_seq_num", "_pdbx_poly_seq_scheme.pdb_ins_code"});
    scheme = true;
    const cif_label_chain &c = layout.chains[static_cast<size_t>(layout.residue_chain[static_cast<size_t>(r)])];
    mmcif_poly_seq_scheme_row(line, c.id, c.entity, trimmed(pdbnam_from_restyp(libs, seq.irestyp(r))), position,
                              trimmed(cd.resnum(r).view()), chain_id(seq, c.segment));
    write_line(fh, line);
  }
  if (scheme) write_line(fh, "#");

  // _refine with its keys: the entry and the method of _exptl.
  if (seq.resol >= 0.0f || seq.rfactor != -1.0f)
    write_lines(fh, {"_refine.entry_id model", "_refine.pdbx_refine_id 'THEORETICAL MODEL'"});
  if (seq.resol >= 0.0f) write_line(fh, "_refine.ls_d_res_high " + format_fixed(seq.resol, 7, 3));
  if (seq.rfactor != -1.0f) write_line(fh, "_refine.ls_R_factor_obs " + format_fixed(seq.rfactor, 7, 3));

  if (int status = check_errorsf(fh); status != 0) return status;

  write_mmcif_struct_conn(fh, line, mdl, layout);

  if (order.empty()) {
    wrtmsg(568, "wrmmcif", {.I = {seq.nres, cd.natm, 0}});
    return 0;
  }
  write_lines(
      fh, {"loop_", "_atom_site.group_PDB", "_atom_site.type_symbol", "_atom_site.label_atom_id",
           "_atom_site.label_alt_id", "_atom_site.label_comp_id", "_atom_site.label_asym_id", "_atom_site.label_seq_id",
           "_atom_site.auth_seq_id", "_atom_site.pdbx_PDB_ins_code", "_atom_site.Cartn_x", "_atom_site.Cartn_y",
           "_atom_site.Cartn_z", "_atom_site.occupancy", "_atom_site.B_iso_or_equiv", "_atom_site.label_entity_id",
           "_atom_site.id", "_atom_site.auth_asym_id", "_atom_site.pdbx_PDB_model_num"});
  for (const int atom : order) {
    const int r = cd.iresatm(atom);
    const int type = seq.irestyp(r);
    const int c = r >= 1 && r <= seq.nres ? layout.residue_chain[static_cast<size_t>(r)] : -1;
    const cif_label_chain *label = c >= 0 ? &layout.chains[static_cast<size_t>(c)] : nullptr;
    const int s = label ? label->segment : chain_of_residue(seq, r);
    mmcif_atom_site_row(
        line, restyp_is_hetatm(libs, type), trimmed(cd.element(atom).view()), trimmed(cd.atmnam(atom).view()),
        trimmed(pdbnam_from_restyp(libs, type)), label ? std::string_view(label->id) : std::string_view(),
        chain_id(seq, s), label ? layout.residue_seq[static_cast<size_t>(r)] : r, trimmed(cd.resnum(r).view()),
        cd.x(atom), cd.y(atom), cd.z(atom), cd.occ(atom), cd.biso(atom), label ? label->entity : 0, atom);
    write_line(fh, line);
  }
  wrtmsg(568, "wrmmcif", {.I = {seq.nres, cd.natm, static_cast<int>(order.size())}});
  return 0;
}

void write_mmcif_struct_conn(FileHandle *fh, std::string &line, const model &mdl, const cif_layout &layout) {
  if (mdl.nss < 1) return;
  const coordinates &cd = mdl.cd;
  const sequence &seq = mdl.seq;
  write_lines(
      fh, {"loop_", "_struct_conn.id", "_struct_conn.conn_type_id", "_struct_conn.ptnr1_label_asym_id",
           "_struct_conn.ptnr1_label_comp_id", "_struct_conn.ptnr1_label_seq_id", "_struct_conn.ptnr1_auth_seq_id",
           "_struct_conn.pdbx_ptnr1_PDB_ins_code", "_struct_conn.ptnr1_label_atom_id", "_struct_conn.ptnr1_symmetry",
           "_struct_conn.ptnr2_label_asym_id", "_struct_conn.ptnr2_label_comp_id", "_struct_conn.ptnr2_label_seq_id",
           "_struct_conn.ptnr2_auth_seq_id", "_struct_conn.pdbx_ptnr2_PDB_ins_code", "_struct_conn.ptnr2_label_atom_id",
           "_struct_conn.ptnr2_symmetry", "_struct_conn.pdbx_dist_value"});
  for (int i = 1; i <= mdl.nss; ++i) {
    const int r1 = mdl.iss(1, i), r2 = mdl.iss(2, i);
    if (r1 < 1 || r1 > seq.nres || r2 < 1 || r2 > seq.nres) continue;
    const int a = model_res_atom_index(cd, seq.nres, r1, "SG");
    const int b = model_res_atom_index(cd, seq.nres, r2, "SG");
    // A residue without SG has no distance to give: 0 is written.
    const double distance = a > 0 && b > 0 ? dist3(cd.x(a), cd.y(a), cd.z(a), cd.x(b), cd.y(b), cd.z(b)) : 0.0;
    const auto label = [&layout](int r) {
      const int c = layout.residue_chain[static_cast<size_t>(r)];
      return c >= 0 ? std::string_view(layout.chains[static_cast<size_t>(c)].id) : std::string_view();
    };
    mmcif_struct_conn_row(line, i, label(r1), layout.residue_seq[static_cast<size_t>(r1)],
                          trimmed(cd.resnum(r1).view()), label(r2), layout.residue_seq[static_cast<size_t>(r2)],
                          trimmed(cd.resnum(r2).view()), distance);
    write_line(fh, line);
  }
  write_lines(fh, {"#", "_struct_conn_type.id          disulf", "_struct_conn_type.criteria    ?",
                   "_struct_conn_type.reference   ?", "#"});
}

}  // namespace kvl
