"""Chain names of any characters through mmCIF: a name is read whole or the
file refused with an error naming the chain (never cut, so that chains
never merge); ranges select chains of non-ASCII names; the mmCIF written
quotes every name so that gemmi, Biopython and DSSP read it (Biopython and
DSSP where installed) and this package reads it back; the property files
name every chain whole. The header of a model read from a range names
the molecules of the chains read, not every molecule of the file.

Usage: cif_chain_names_test.py [unittest arguments]; the environment gives
PYTHONPATH, LIBS_LIB9v22 and KVL_SOURCE (the source tree)."""

import os
import random
import shutil
import string
import subprocess
import unittest

import gemmi

from korvanel import Alignment, FileFormatError, Model
from kvltest import ScratchCase, quiet

try:
    from Bio.PDB import MMCIFParser
except ImportError:
    MMCIFParser = None

STRUCTURES = os.path.join(os.environ['KVL_SOURCE'], 'tests', 'structure_files', 'data')
TWOBEG = os.path.join(STRUCTURES, '2BEG.cif.gz')
MKDSSP = shutil.which('mkdssp')
# Letters of several scripts, each of two or three bytes in UTF-8.
LETTERS = 'éßøÅΩжλдΣあ中ü'


def heavy_residues():
    """(residue name, number, [(atom, element, x, y, z)]) of the first
    three residues of 2BEG's first chain, heavy atoms only."""
    st = gemmi.read_structure(TWOBEG)
    st.remove_hydrogens()
    return [(res.name, res.seqid.num, [(a.name, a.element.name, a.pos.x, a.pos.y, a.pos.z) for a in res])
            for res in st[0][0]][:3]


def cif_value(text):
    """A value as CIF 1.1 reads it back: quoted unless a bare word."""
    if text and all(c in string.ascii_letters + string.digits for c in text):
        return text

    def closes(quote):
        # A quote followed by a blank, "#" (to gemmi) or the end.
        return any(text[k] == quote and (k + 1 == len(text) or text[k + 1] in ' #') for k in range(len(text)))
    if not closes("'"):
        return "'%s'" % text
    if not closes('"'):
        return '"%s"' % text
    return '\n;%s\n;\n' % text


def write_chains(path, names, residues):
    """An mmCIF file of one chain of `residues` for each name (author
    chains; label chains A, B, ...)."""
    lines = ['data_test', 'loop_'] + ['_atom_site.' + k for k in (
        'group_PDB', 'id', 'type_symbol', 'label_atom_id', 'label_alt_id', 'label_comp_id', 'label_asym_id',
        'label_entity_id',
        'label_seq_id', 'auth_seq_id', 'Cartn_x', 'Cartn_y', 'Cartn_z', 'occupancy', 'B_iso_or_equiv',
        'auth_asym_id', 'pdbx_PDB_model_num')]
    serial = 0
    for k, name in enumerate(names):
        for seq, (resname, number, atoms) in enumerate(residues, 1):
            for atom, element, x, y, z in atoms:
                serial += 1
                lines.append('ATOM %d %s %s . %s %s 1 %d %d %.3f %.3f %.3f 1.00 10.00 %s 1' % (
                    serial, element, atom, resname, chr(65 + k), seq, number, x + 20 * k, y, z, cif_value(name)))
    with open(path, 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines) + '\n')


def random_names(count, seed):
    """Names of 1-60 characters of ASCII punctuation, letters, digits and
    non-ASCII letters."""
    rng = random.Random(seed)
    pool = string.punctuation + string.ascii_letters + string.digits + LETTERS
    return [''.join(rng.choice(pool) for _ in range(rng.randint(1, 60))) for _ in range(count)]


def gemmi_chains(path):
    return [chain.name for chain in gemmi.read_structure(path)[0]]


def dssp_residues(path, out):
    """The residues of mkdssp's classic output for an mmCIF file."""
    subprocess.run([MKDSSP, '--output-format', 'dssp', path, out], capture_output=True, check=True, timeout=120)
    with open(out, encoding='utf-8', errors='replace') as f:
        lines = f.read().splitlines()
    start = [k for k, line in enumerate(lines) if line.startswith('  #  RESIDUE')][0]
    return [line for line in lines[start + 1:] if line[13:14] != '!']


class CifChainNamesTest(ScratchCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.residues = heavy_residues()

    def read(self, path, first='FIRST:@', last='LAST:'):
        model = Model(self.env)
        quiet(model.read, path, format='MMCIF', first=first, last=last)
        return model

    def test_names_longer_than_a_chain_id_are_refused(self):
        # Two chains whose names differ only past byte 20 would be read as
        # one; a name of 20 bytes (10 two-byte letters) is read whole.
        base = 'L' * 20
        path = self.path('long.cif')
        write_chains(path, ['A', base + '1', base + '2'], self.residues)
        with self.assertRaises(FileFormatError) as caught:
            self.read(path)
        message = str(caught.exception)
        with open(path) as f:
            line = [n for n, text in enumerate(f, 1) if text.split()[-2:] == [base + '1', '1']][0]
        for part in ("Chain '%s1'" % base, path, 'line %d' % line, '21 characters'):
            self.assertIn(part, message)
        # So is a range that names the first chain only.
        with self.assertRaises(FileFormatError):
            self.read(path, 'FIRST:A', 'LAST:A')
        wide = 'é' * 11
        write_chains(path, [wide], self.residues)
        with self.assertRaises(FileFormatError) as caught:
            self.read(path)
        self.assertIn("Chain '%s'" % wide, str(caught.exception))
        self.assertIn('11 characters (22 bytes)', str(caught.exception))
        write_chains(path, ['é' * 10, 'A'], self.residues)
        self.assertEqual(self.read(path).chain_ids(), ['é' * 10, 'A'])

    def test_ranges_of_non_ascii_chain_names(self):
        path = self.path('accents.cif')
        names = ['é', 'é1', 'жλ', 'A']
        write_chains(path, names, self.residues)
        n = sum(len(atoms) for _, _, atoms in self.residues)
        for chain in names:
            for first, last in (('FIRST:' + chain, 'LAST:' + chain), ('%d:%s' % (self.residues[1][1], chain), '+2')):
                with self.subTest(first=first, last=last):
                    model = self.read(path, first, last)
                    self.assertEqual(model.chain_ids(), [chain])
                    self.assertEqual(model.residue_count, 3 if last.startswith('LAST') else 2)
                    if last.startswith('LAST'):
                        self.assertEqual(len(model.residue_atoms(range(3))), n)

    def test_pdb_writer_counts_characters(self):
        # One character of two bytes does not fit the PDB column either.
        path = self.path('accent.cif')
        write_chains(path, ['é'], self.residues)
        model = self.read(path)
        with self.assertRaises(ValueError) as caught:
            quiet(model.write, self.path('accent.pdb'))
        self.assertIn("Chain 'é' has a name of 1 character (2 bytes)", str(caught.exception))

    def test_written_names_are_read_by_other_programs(self):
        # Names that need quotes in CIF: nulls, reserved words of any case,
        # leading characters that start other tokens, quotes, non-ASCII.
        names = ['.', '?', '_x', '#1', '$a', ';b', '[c', "'d", 'e"', "f'g", 'data_h', 'LOOP_', 'é', 'Ωж中', 'A']
        source = self.path('quoted.cif')
        write_chains(source, names, self.residues)
        self.assertEqual(gemmi_chains(source), names)
        model = self.read(source)
        self.assertEqual(model.chain_ids(), names)
        out = self.path('written.cif')
        quiet(model.write, out, 'MMCIF')
        self.assertEqual(gemmi_chains(out), names)
        self.assertEqual(self.read(out).chain_ids(), names)
        doc = gemmi.cif.read(out)
        self.assertEqual(doc[0].find_value('_exptl.method'), "'THEORETICAL MODEL'")
        if MMCIFParser is not None:
            # Biopython takes a value loop_ for the word, quoted or not.
            taken = [name for name in names if name.lower() != 'loop_']
            model.rename_segments(taken + ['Z'])
            quiet(model.write, out, 'MMCIF')
            structure = MMCIFParser(QUIET=True).get_structure('m', out)
            self.assertEqual([c.id for c in structure[0]], taken + ['Z'])
            self.assertEqual(len(list(structure.get_atoms())), model.residue_atoms(range(model.residue_count))[-1])
        if MKDSSP:
            # 2BEG itself, as this package writes it: every residue.
            whole = self.read(TWOBEG)
            written = self.path('2beg.cif')
            quiet(whole.write, written, 'MMCIF')
            self.assertEqual(len(dssp_residues(written, self.path('2beg.dssp'))), whole.residue_count)
            # DSSP's own output holds chains of one ASCII character; it
            # reads the quoted "." and "?" as nulls (blank chains).
            single = ['.', '?', '_', '#', '$', ';', '[', "'", '"']
            write_chains(source, single, self.residues)
            quiet(model.read, source, format='MMCIF')
            quiet(model.write, out, 'MMCIF')
            rows = dssp_residues(out, self.path('quoted.dssp'))
            self.assertEqual([row[11] for row in rows], [' ' if c in '.?' else c for c in single for _ in range(3)])

    def test_names_mmcif_cannot_hold_are_refused(self):
        model = self.read(TWOBEG, 'FIRST:A', 'LAST:A')
        out = self.path('refused.cif')
        model.rename_segments(['x\x01'])
        with self.assertRaises(ValueError) as caught:
            quiet(model.write, out, 'MMCIF')
        self.assertIn("Chain 'x\\x01'", str(caught.exception))
        self.assertFalse(os.path.exists(out))
        # A tab is held in quotes; a name too long for a chain id is
        # refused, not cut.
        model.rename_segments(['a\tb'])
        quiet(model.write, out, 'MMCIF')
        self.assertEqual(gemmi_chains(out), ['a\tb'])
        with self.assertRaises(ValueError) as caught:
            model.rename_segments(['é' * 11])
        self.assertIn('11 characters (22 bytes)', str(caught.exception))
        self.assertEqual(model.chain_ids(), ['a\tb'])

    def test_random_names_round_trip(self):
        # Each name is the first of two chains: read back as written by
        # this package and by gemmi from what it wrote, or refused with an
        # error naming it.
        refused = 0
        for k, name in enumerate(random_names(200, 20)):
            with self.subTest(k=k, name=name):
                chains = [name, 'B' if name != 'B' else 'C']
                source = self.path('r%d.cif' % k)
                write_chains(source, chains, self.residues[:1])
                self.assertEqual(gemmi_chains(source), chains)
                if len(name.encode()) > 20:
                    with self.assertRaises(FileFormatError) as caught:
                        self.read(source)
                    self.assertIn("Chain '%s'" % name, str(caught.exception))
                    refused += 1
                    continue
                model = self.read(source)
                self.assertEqual(model.chain_ids(), chains)
                out = self.path('w%d.cif' % k)
                quiet(model.write, out, 'MMCIF')
                self.assertEqual(gemmi_chains(out), chains)
                self.assertEqual(self.read(out).chain_ids(), chains)
        # Both outcomes are met.
        self.assertTrue(0 < refused < 200, refused)


class PropertyFileChainsTest(ScratchCase):
    def test_property_files_name_every_chain_whole(self):
        path = self.path('ab.cif')
        write_chains(path, ['AB1', 'AB2', 'é'], heavy_residues())
        model = Model(self.env)
        quiet(model.read, path, format='MMCIF')
        base = self.path('props')
        quiet(model.write_properties, base, output='PSA NGH DIH SSM')
        with open(base + '.psa', encoding='utf-8') as f:
            rows = [line.split() for line in f if line.startswith('ACCESS')]
        self.assertEqual([r[3] for r in rows], ['AB1'] * 3 + ['AB2'] * 3 + ['é'] * 3)
        # Every line keeps the columns of the others: the chain column is
        # as wide as the longest name.
        with open(base + '.psa', encoding='utf-8') as f:
            self.assertEqual(len({len(line) for line in f if line.startswith('ACCESS')}), 1)
        with open(base + '.sol', encoding='utf-8') as f:
            chains = [line.split()[4] for line in f if line.startswith('ATOM')]
        self.assertEqual(sorted(set(chains)), ['AB1', 'AB2', 'é'])
        for ext, field in (('.ngh', 3), ('.dih', 2), ('.ssm', 3)):
            with self.subTest(ext=ext), open(base + ext, encoding='utf-8') as f:
                text = f.read()
                self.assertIn(' AB2 ', text)
                self.assertNotIn(' A  ', text)
        with open(base + '.ssm', encoding='utf-8') as f:
            self.assertIn('chain ID A3', f.read())


def write_entities(path, residues, entity_column=True):
    """Chains A (entity 1), B (entity 2) and C (entity 1 again) with a
    water entity, each protein entity with its own source; with
    entity_column False the atoms give no entity, only their label chain."""
    text = """data_test
loop_
_entity.id
_entity.type
_entity.pdbx_description
1 polymer 'ALPHA SUBUNIT'
2 polymer 'BETA SUBUNIT'
3 water water
loop_
_entity_src_gen.entity_id
_entity_src_gen.pdbx_gene_src_scientific_name
1 'Homo sapiens'
2 'Bos taurus'
loop_
_struct_asym.id
_struct_asym.entity_id
A 1
B 2
C 1
loop_
"""
    keys = ['group_PDB', 'id', 'type_symbol', 'label_atom_id', 'label_comp_id', 'label_asym_id', 'label_seq_id',
            'auth_seq_id', 'Cartn_x', 'Cartn_y', 'Cartn_z', 'auth_asym_id']
    if entity_column:
        keys.append('label_entity_id')
    text += ''.join('_atom_site.%s\n' % k for k in keys)
    serial = 0
    for k, (chain, entity) in enumerate((('A', 1), ('B', 2), ('C', 1))):
        for seq, (resname, number, atoms) in enumerate(residues, 1):
            for atom, element, x, y, z in atoms:
                serial += 1
                text += 'ATOM %d %s %s %s %s %d %d %.3f %.3f %.3f %s%s\n' % (
                    serial, element, atom, resname, chain, seq, number, x + 20 * k, y, z, chain,
                    ' %d' % entity if entity_column else '')
    with open(path, 'w') as f:
        f.write(text)


class HeaderTest(ScratchCase):
    def header(self, path, first, last):
        """The name and source fields of the PIR header of append_model."""
        model = Model(self.env)
        quiet(model.read, path, format='MMCIF', first=first, last=last)
        aln = Alignment(self.env)
        aln.append_model(model, atom_file=os.path.basename(path), align_code='m')
        out = self.path('m.ali')
        quiet(aln.write, out)
        with open(out) as f:
            fields = [line for line in f if line.startswith('structure')][0].split(':')
        return fields[6].strip(), fields[7].strip()

    def test_header_names_the_molecules_read(self):
        alpha, beta = 'MOLECULE ALPHA SUBUNIT', 'MOLECULE BETA SUBUNIT'
        human, cow = 'ORGANISM_SCIENTIFIC Homo sapiens', 'ORGANISM_SCIENTIFIC Bos taurus'
        residues = heavy_residues()
        for entity_column in (True, False):
            path = self.path('entities%d.cif' % entity_column)
            write_entities(path, residues, entity_column)
            for first, last, name, source in (('FIRST:B', 'LAST:B', beta, cow),
                                              ('FIRST:A', 'LAST:A', alpha, human),
                                              ('FIRST:C', 'LAST:C', alpha, human),
                                              ('FIRST:@', 'END:', alpha + '; ' + beta, human + '; ' + cow)):
                with self.subTest(entity_column=entity_column, first=first):
                    self.assertEqual(self.header(path, first, last), (name, source))


if __name__ == '__main__':
    unittest.main()
