"""What the coordinate readers take, the writers write back readable: a TER
record ends a residue, so waters whose numbers repeat stay apart in the
model and in the PDB and mmCIF files written from it; atom records whose
values no written file could carry (control bytes, text that is not UTF-8,
residue numbers that are no numbers, insertion codes of several
characters, values beyond a float's range) are refused where they are read,
naming the file, line and column.

Usage: written_back_test.py [unittest arguments]; the environment gives
PYTHONPATH, LIBS_LIB9v22 and KVL_SOURCE (the source tree)."""

import unittest

import gemmi

from korvanel import Alignment, Model
from korvanel.errors import FileFormatError
from kvltest import ScratchCase, quiet

# Waters in ATOM records of chain A, one to a TER, whose numbers repeat;
# the last two, both 866, lie 123 A apart.
WATER_NUMBERS = [864, 865, 866, 864, 865, 866, 866]
WATER_X = [0.0, 3.0, 6.0, 9.0, 12.0, 15.0, 138.0]
REPEATED_WATERS = ''.join(
    'ATOM  %5d  O   WAT A %3d    %8.3f%8.3f%8.3f  1.00 20.00           O\nTER\n' % (k + 1, number, x, 0.0, 0.0)
    for k, (number, x) in enumerate(zip(WATER_NUMBERS, WATER_X))) + 'END\n'

# An alanine and a glycine; line 2 is the alanine's CA.
PEPTIDE = [
    b'ATOM      1  N   ALA A   1      10.000  10.000  10.000  1.00 20.00           N',
    b'ATOM      2  CA  ALA A   1      11.458  10.000  10.000  1.00 20.00           C',
    b'ATOM      3  C   ALA A   1      12.009  11.420  10.000  1.00 20.00           C',
    b'ATOM      4  N   GLY A   2      13.330  11.550  10.000  1.00 20.00           N',
    b'END']

# The same atoms in mmCIF; rows from line 20.
PEPTIDE_CIF_HEAD = b"""data_x
loop_
_atom_site.group_PDB
_atom_site.id
_atom_site.type_symbol
_atom_site.label_atom_id
_atom_site.label_alt_id
_atom_site.label_comp_id
_atom_site.label_asym_id
_atom_site.label_seq_id
_atom_site.pdbx_PDB_ins_code
_atom_site.Cartn_x
_atom_site.Cartn_y
_atom_site.Cartn_z
_atom_site.occupancy
_atom_site.B_iso_or_equiv
_atom_site.auth_seq_id
_atom_site.auth_asym_id
_atom_site.pdbx_PDB_model_num
"""
PEPTIDE_CIF_ROWS = [
    [b'ATOM', b'1', b'N', b'N', b'.', b'ALA', b'A', b'1', b'?', b'10.000', b'10.000', b'10.000', b'1', b'20', b'1',
     b'A', b'1'],
    [b'ATOM', b'2', b'C', b'CA', b'.', b'ALA', b'A', b'1', b'?', b'11.458', b'10.000', b'10.000', b'1', b'20', b'1',
     b'A', b'1'],
    [b'ATOM', b'3', b'N', b'N', b'.', b'GLY', b'A', b'2', b'?', b'13.330', b'11.550', b'10.000', b'1', b'20', b'2',
     b'A', b'1']]
CIF_COLUMNS = ['group_PDB', 'id', 'type_symbol', 'label_atom_id', 'label_alt_id', 'label_comp_id', 'label_asym_id',
               'label_seq_id', 'pdbx_PDB_ins_code', 'Cartn_x', 'Cartn_y', 'Cartn_z', 'occupancy', 'B_iso_or_equiv',
               'auth_seq_id', 'auth_asym_id', 'pdbx_PDB_model_num']


def put(line, column, text):
    """The line with `text` (bytes) from column `column` (from 1) on."""
    return line[:column - 1] + text + line[column - 1 + len(text):]


def peptide_cif(row, item, value):
    """The mmCIF peptide with the value of `item` in row `row` (from 0)
    replaced (bytes, written as they are)."""
    rows = [list(r) for r in PEPTIDE_CIF_ROWS]
    rows[row][CIF_COLUMNS.index(item)] = value
    return PEPTIDE_CIF_HEAD + b''.join(b' '.join(r) + b'\n' for r in rows)


def residues(model):
    """(name, number, atom names) of every residue."""
    names = model.atom_names
    return [(name, number.strip(), [names[a - 1] for a in model.residue_atoms([r])])
            for r, (name, number) in enumerate(zip(model.residue_names(), model.residue_numbers()))]


class WrittenBackTest(ScratchCase):
    def read(self, path, fmt='PDB'):
        model = Model(self.env)
        quiet(model.read, path, format=fmt)
        return model

    def write_bytes(self, name, data):
        path = self.path(name)
        with open(path, 'wb') as f:
            f.write(data)
        return path

    def test_a_ter_record_ends_a_residue(self):
        self.env.read_water = True
        self.addCleanup(setattr, self.env, 'read_water', False)
        source = self.path('waters.pdb', REPEATED_WATERS)
        waters = [('HOH', str(n), ['O']) for n in WATER_NUMBERS]
        model = self.read(source)
        self.assertEqual(residues(model), waters)
        self.assertEqual([round(float(x)) for x in model.coordinates[:, 0]], WATER_X)
        # Written and read back, in either format and through both: the
        # written PDB has a TER between the two 866s (its waters are
        # HETATM records of one chain), the mmCIF a label chain each.
        pdb, cif, again = self.path('out.pdb'), self.path('out.cif'), self.path('again.cif')
        quiet(model.write, pdb, 'PDB')
        quiet(model.write, cif, 'MMCIF')
        back = self.read(pdb)
        quiet(back.write, again, 'MMCIF')
        for path, fmt in ((pdb, 'PDB'), (cif, 'MMCIF'), (again, 'MMCIF')):
            with self.subTest(file=path):
                model = self.read(path, fmt)
                self.assertEqual(residues(model), waters)
                self.assertEqual([round(float(x)) for x in model.coordinates[:, 0]], WATER_X)
        # The sequence read from the atom file has the same residues.
        ali = self.path('waters.ali', '>P1;w\nstructureX:%s:FIRST:@:END:::::\n*\n' % source)
        aln = quiet(Alignment, self.env, ali)[0]
        written = self.path('written.ali')
        quiet(aln.write, written)
        with open(written) as fh:
            lines = fh.read().split('\n')
        self.assertEqual(lines[lines.index('>P1;w') + 2], 'w' * 7 + '*')

    def test_atoms_no_file_could_carry_are_refused_where_read(self):
        # (column, text, words of the error): line 2, the alanine's CA.
        cases = [
            (13, b'\x00CA ', ['Line 2', 'a control byte (0x00) at column 13', 'atom name (columns 13-16)']),
            (18, b'A\x01A', ['a control byte (0x01) at column 19', 'residue name (columns 18-20)']),
            (22, b'\xc3', ['not UTF-8 text (0xc3) at column 22', 'chain (column 22)']),
            (27, b'\x7f', ['a control byte (0x7f) at column 27', 'insertion code (column 27)']),
            (23, b'1A2B', ['columns 23-26 of line 2', '"1A2B", is no number']),
            (23, b'Ab00', ['columns 23-26 of line 2', '"Ab00", is no number']),
            (23, b'ZZZZ', ['columns 23-26 of line 2', '"ZZZZ", is 1223055 in hybrid-36', 'does not fit']),
            (23, b' 1 2', ['columns 23-26 of line 2', '" 1 2", is no number']),
            (31, b'  1.0e39', ['x coordinate in columns 31-38 of line 2', '1.0e39, is beyond']),
            (47, b' -1.0e39', ['z coordinate in columns 47-54']),
            (55, b'1.0e39', ['occupancy in columns 55-60']),
            (61, b'4.0e38', ['B value in columns 61-66']),
        ]
        for column, text, words in cases:
            with self.subTest(column=column, text=text):
                lines = list(PEPTIDE)
                lines[1] = put(lines[1], column, text)
                path = self.write_bytes('bad.pdb', b'\n'.join(lines) + b'\n')
                with self.assertRaises(FileFormatError) as caught:
                    quiet(Model(self.env).read, path)
                for word in [path] + words:
                    self.assertIn(word, str(caught.exception))
        # (row, item, value, words of the error): rows from line 20.
        cif_cases = [
            (1, 'label_comp_id', b'A\x00A', ['_atom_site.label_comp_id at line 21', 'a control byte (0x00)']),
            (1, 'label_atom_id', b'C\x1bA', ['_atom_site.label_atom_id', 'a control byte (0x1b) at its byte 2']),
            (2, 'auth_asym_id', b'\xff', ['_atom_site.auth_asym_id at line 22', 'not UTF-8 text (0xff)']),
            (0, 'pdbx_PDB_ins_code', b'AB', ["insertion code 'AB'", 'line 20', 'more than one character']),
            (1, 'Cartn_y', b'1e39', ['1e+39 of _atom_site.Cartn_y at line 21', 'beyond']),
            (2, 'B_iso_or_equiv', b'-5e38', ['_atom_site.B_iso_or_equiv at line 22']),
        ]
        for row, item, value, words in cif_cases:
            with self.subTest(item=item, value=value):
                path = self.write_bytes('bad.cif', peptide_cif(row, item, value))
                with self.assertRaises(FileFormatError) as caught:
                    quiet(Model(self.env).read, path, format='MMCIF')
                for word in [path] + words:
                    self.assertIn(word, str(caught.exception))

    def test_what_is_read_is_written_readable(self):
        # Inputs near the refused ones: a negative or signed residue number,
        # a residue name in UTF-8, an insertion code, an occupancy beyond
        # the PDB columns (written there as 999.99, with a warning), UTF-8
        # and quoted names in mmCIF. Each is read, written in both formats,
        # and the written files read by gemmi and by the package.
        pdb_cases = [(23, b'  -5'), (23, b'  +5'), (18, 'Aé'.encode()), (27, b'B'), (55, b'1500.0'),
                     (13, b' CA"'), (22, b'#')]
        inputs = []
        for column, text in pdb_cases:
            lines = list(PEPTIDE)
            lines[1] = put(lines[1], column, text)
            inputs.append(('PDB', b'\n'.join(lines) + b'\n'))
        for row, item, value in ((1, 'auth_asym_id', "'é'".encode()), (0, 'pdbx_PDB_ins_code', b'A'),
                                 (1, 'label_atom_id', b"'C A'"), (2, 'label_comp_id', 'Ωж'.encode()),
                                 (1, 'occupancy', b'3e38')):
            inputs.append(('MMCIF', peptide_cif(row, item, value)))
        for k, (fmt, data) in enumerate(inputs):
            with self.subTest(case=k, format=fmt):
                source = self.write_bytes('in.' + ('cif' if fmt == 'MMCIF' else 'pdb'), data)
                model = self.read(source, fmt)
                for out_fmt, name in (('PDB', 'out.pdb'), ('MMCIF', 'out.cif')):
                    out = self.path(name)
                    if out_fmt == 'PDB' and max(len(c.encode()) for c in model.chain_ids()) > 1:
                        continue
                    quiet(model.write, out, out_fmt)
                    self.assertEqual(gemmi.read_structure(out)[0].count_atom_sites(), model.atom_count)
                    self.assertEqual(self.read(out, out_fmt).atom_count, model.atom_count)
        # The occupancy beyond the PDB columns.
        lines = list(PEPTIDE)
        lines[1] = put(lines[1], 55, b'1500.0')
        model = self.read(self.write_bytes('occ.pdb', b'\n'.join(lines) + b'\n'))
        out = self.path('occ_out.pdb')
        log = quiet(model.write, out, 'PDB')[1]
        self.assertIn('1 atom has an occupancy outside -99.90 to 999.99', log)
        self.assertAlmostEqual(float(self.read(out).occupancies[1]), 999.99, places=2)


if __name__ == '__main__':
    unittest.main()
