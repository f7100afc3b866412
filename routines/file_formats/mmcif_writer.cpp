#include "file_formats/mmcif_writer.h"

#include <algorithm>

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

int position_in_chain(const sequence &seq, int chain, int residue) {
  return chain > 0 ? residue - seq.iress1(chain) + 1 : residue;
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

std::vector<int> chain_entities(const sequence &seq, std::vector<int> &first_chain) {
  std::vector<int> entity(static_cast<size_t>(std::max(seq.nseg, 0)) + 1, 0);
  first_chain.assign(1, 0);
  for (int n = 1; n <= seq.nseg; ++n) {
    const int k = find_identical_segment(seq, n);
    if (k != 0) {
      entity[static_cast<size_t>(n)] = entity[static_cast<size_t>(k)];
    } else {
      entity[static_cast<size_t>(n)] = static_cast<int>(first_chain.size());
      first_chain.push_back(n);
    }
  }
  return entity;
}

int wrmmcif(FileHandle *fh, const model &mdl, std::span<const int> order, std::string_view extra,
            const libraries &libs) {
  const coordinates &cd = mdl.cd;
  const sequence &seq = mdl.seq;
  std::vector<int> first_chain;
  const std::vector<int> entity = chain_entities(seq, first_chain);
  std::string line;

  if (int status = check_mmcif_chain_names(seq, "wrmmcif"); status != 0) return status;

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

  bool blk = false;
  for (int r = 1; r <= seq.nres; ++r) {
    if (code_from_restyp(libs, seq.irestyp(r)) != '.') continue;
    if (!blk) write_lines(fh, {"loop_", "_korvanel_blk.resid"});
    blk = true;
    mmcif_single_value_row(line, trimmed(resid_string(r, cd, seq)));
    write_line(fh, line);
  }
  if (blk) write_line(fh, "#");

  write_lines(fh, {"loop_", "_struct_asym.entity_id", "_struct_asym.id", "_struct_asym.details"});
  for (int s = 1; s <= seq.nseg; ++s) {
    mmcif_struct_asym_row(line, chain_id(seq, s), entity[static_cast<size_t>(s)]);
    write_line(fh, line);
  }
  write_line(fh, "#");

  write_lines(fh, {"loop_", "_entity_poly_seq.entity_id", "_entity_poly_seq.num", "_entity_poly_seq.mon_id"});
  for (size_t e = 1; e < first_chain.size(); ++e) {
    const int s = first_chain[e];
    for (int r = seq.iress1(s); r <= seq.iress2(s); ++r) {
      mmcif_poly_seq_row(line, static_cast<int>(e), r - seq.iress1(s) + 1, rtrim(get_chmres(libs, seq.irestyp(r))));
      write_line(fh, line);
    }
  }
  write_line(fh, "#");

  // Every residue of every chain with its author numbering: the polymer
  // scheme that DSSP builds its chains from.
  if (seq.nseg >= 1) {
    write_lines(fh, {"loop_", "_pdbx_poly_seq_scheme.entity_id", "_pdbx_poly_seq_scheme.asym_id",
                     "_pdbx_poly_seq_scheme.mon_id", "_pdbx_poly_seq_scheme.pdb_mon_id",
                     "_pdbx_poly_seq_scheme.pdb_strand_id", "_pdbx_poly_seq_scheme.seq_id",
                     "_pdbx_poly_seq_scheme.pdb_seq_num", "_pdbx_poly_seq_scheme.pdb_ins_code"});
    for (int s = 1; s <= seq.nseg; ++s)
      for (int r = seq.iress1(s); r <= seq.iress2(s) && r <= seq.nres; ++r) {
        mmcif_poly_seq_scheme_row(line, chain_id(seq, s), entity[static_cast<size_t>(s)],
                                  trimmed(pdbnam_from_restyp(libs, seq.irestyp(r))), r - seq.iress1(s) + 1,
                                  trimmed(cd.resnum(r).view()));
        write_line(fh, line);
      }
    write_line(fh, "#");
  }

  if (seq.resol >= 0.0f) write_line(fh, "_refine.ls_d_res_high " + format_fixed(seq.resol, 7, 3));
  if (seq.rfactor != -1.0f) write_line(fh, "_refine.ls_R_factor_obs " + format_fixed(seq.rfactor, 7, 3));

  if (int status = check_errorsf(fh); status != 0) return status;

  write_mmcif_struct_conn(fh, line, mdl);

  write_lines(
      fh, {"loop_", "_atom_site.group_PDB", "_atom_site.type_symbol", "_atom_site.label_atom_id",
           "_atom_site.label_alt_id", "_atom_site.label_comp_id", "_atom_site.label_asym_id", "_atom_site.label_seq_id",
           "_atom_site.auth_seq_id", "_atom_site.pdbx_PDB_ins_code", "_atom_site.Cartn_x", "_atom_site.Cartn_y",
           "_atom_site.Cartn_z", "_atom_site.occupancy", "_atom_site.B_iso_or_equiv", "_atom_site.label_entity_id",
           "_atom_site.id", "_atom_site.auth_asym_id", "_atom_site.pdbx_PDB_model_num"});
  for (const int atom : order) {
    const int r = cd.iresatm(atom);
    const int s = chain_of_residue(seq, r);
    const int type = seq.irestyp(r);
    mmcif_atom_site_row(line, restyp_is_hetatm(libs, type), trimmed(cd.element(atom).view()),
                        trimmed(cd.atmnam(atom).view()), trimmed(pdbnam_from_restyp(libs, type)), chain_id(seq, s),
                        position_in_chain(seq, s, r), trimmed(cd.resnum(r).view()), cd.x(atom), cd.y(atom), cd.z(atom),
                        cd.occ(atom), cd.biso(atom), s > 0 ? entity[static_cast<size_t>(s)] : 0, atom);
    write_line(fh, line);
  }
  wrtmsg(568, "wrmmcif", {.I = {seq.nres, cd.natm, static_cast<int>(order.size())}});
  return 0;
}

void write_mmcif_struct_conn(FileHandle *fh, std::string &line, const model &mdl) {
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
    const int s1 = chain_of_residue(seq, r1), s2 = chain_of_residue(seq, r2);
    mmcif_struct_conn_row(line, i, chain_id(seq, s1), position_in_chain(seq, s1, r1), trimmed(cd.resnum(r1).view()),
                          chain_id(seq, s2), position_in_chain(seq, s2, r2), trimmed(cd.resnum(r2).view()), distance);
    write_line(fh, line);
  }
  write_lines(fh, {"#", "_struct_conn_type.id          disulf", "_struct_conn_type.criteria    ?",
                   "_struct_conn_type.reference   ?", "#"});
}

}  // namespace kvl
