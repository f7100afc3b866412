// Cells of the mmCIF writer: values quoted as mmCIF needs them and placed on
// lines of at most 80 characters. A line is built in one growing text;
// `line_start` is where its last line begins (0 for a new line).
#pragma once

#include <string>
#include <string_view>

namespace kvl {

// The start of a BLK residue's line in the text of remark 6
// (_pdbx_database_remark), as in the PDB writer's REMARK 6 records.
inline constexpr std::string_view kBlkRemark = "KORVANEL BLK RESIDUE ";

enum class mmcif_quote : int { plain, single, double_quote, text_field };

// The form a value must be written in.
mmcif_quote mmcif_quote_style(std::string_view value);
// Separator before a cell of `length` characters: a newline after a text
// field, nothing at a line start, a blank when the line stays within 80
// characters, else a newline.
void mmcif_cell_separator(std::string &line, size_t &line_start, size_t length);
// Appends one value in its form.
void mmcif_write_cell(std::string &line, std::string_view value, size_t &line_start);
// The line becomes the key followed by the value cell.
void mmcif_key_value_line(std::string &line, std::string_view key, std::string_view value);
// The line becomes the value cell alone.
void mmcif_single_value_row(std::string &line, std::string_view value);
// "first second" and the value cell.
void mmcif_poly_seq_row(std::string &line, int first, int second, std::string_view value);
// The integer, the value cell ("." when empty), then "?". The chain stands
// after the number: Biopython takes a first cell that starts with "_" for
// a key, quoted or not.
void mmcif_struct_asym_row(std::string &line, std::string_view value, int number);
// " " and the sequence number ("." when below 1: outside a polymer); the
// residue number's leading integer (or "."); the rest of the residue number
// as a cell (or "?").
void mmcif_resnum_cells(std::string &line, std::string_view resnum, int seqnum, size_t &line_start);
// One _atom_site row in the writer's column order: the label chain ("."
// when empty), then after the entity and serial the author chain (a blank
// chain as the empty value '', which other readers take for an empty
// name) and the model number 1.
void mmcif_atom_site_row(std::string &line, bool hetatm, std::string_view element, std::string_view atom_name,
                         std::string_view resname, std::string_view label_chain, std::string_view chain, int seqnum,
                         std::string_view resnum, double x, double y, double z, double occ, double biso, int entity,
                         int serial);
// One _pdbx_poly_seq_scheme row: entity, label chain, the residue name as
// the monomer and the PDB monomer, author chain, position in the polymer,
// residue number.
void mmcif_poly_seq_scheme_row(std::string &line, std::string_view label_chain, int entity, std::string_view resname,
                               int seqnum, std::string_view resnum, std::string_view chain);
void mmcif_struct_conn_row(std::string &line, int bond, std::string_view chain1, int seqnum1, std::string_view resnum1,
                           std::string_view chain2, int seqnum2, std::string_view resnum2, double distance);

}  // namespace kvl
