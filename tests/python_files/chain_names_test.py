"""Chain names of several characters (mmCIF author chains such as AB, L50 or
ABCD) are taken whole wherever a chain is named: residue ranges of
Model.read, PIR headers written by append_model and read back, template
entries of ComparativeModel. Each read gives the atoms of gemmi's chain of
that name. Writers whose layout holds one character per chain (PDB, GRASP)
refuse such a chain instead of cutting its name.

Usage: chain_names_test.py [unittest arguments]; the environment gives
PYTHONPATH, LIBS_LIB9v22 and KVL_SOURCE (the source tree)."""

import ctypes
import os
import shutil
import tempfile
import unittest

import gemmi

from korvanel import ComparativeModel, KorvanelError, Model
from korvanel import _capi
from korvanel._capi import lib
from korvanel._lib import array_view, atom_names, atom_residues, new_string
from korvanel.alignments import Alignment
from korvanel.comparative import _ModelHead
from kvltest import ScratchCase, quiet

STRUCTURES = os.path.join(os.environ['KVL_SOURCE'], 'tests', 'structure_files', 'data')
# 2BEG: five chains of the same 26 residues (17-42), stacked 4.8 A apart,
# so a read of the wrong chain gives the right sequence and wrong atoms.
TWOBEG = os.path.join(STRUCTURES, '2BEG.cif.gz')
SEQUENCE = 'LVFFAEDVGSNKGAIIGLMVGGVVIA'
# Chain names of the renamed complex; the one-character names A and AB
# stand after ABCD, so that a name cut to its first character finds them.
LONG_NAMES = {'A': 'ABCD', 'B': 'L50', 'C': 'A', 'D': 'S60', 'E': 'AB'}


def write_renamed(path, names):
    """The first model of 2BEG with its chains renamed, written by gemmi as
    mmCIF (the names are author chains; label chains stay)."""
    st = gemmi.read_structure(TWOBEG)
    while len(st) > 1:
        del st[len(st) - 1]
    for chain in st[0]:
        chain.name = names.get(chain.name, chain.name)
    st.make_mmcif_document().write_file(path)


def gemmi_atoms(path, chain, first=None, last=None):
    """(residue number, atom name, x, y, z) of the heavy atoms of one chain
    of the first model, residues first..last, in file order."""
    st = gemmi.read_structure(path)
    st.remove_hydrogens()
    out = []
    for res in st[0][chain]:
        if (first is None or res.seqid.num >= first) and (last is None or res.seqid.num <= last):
            out += [(res.seqid.num, a.name, a.pos.x, a.pos.y, a.pos.z) for a in res]
    return out


def record_atoms(cd, numbers):
    """The same tuples for a coordinates record; numbers[r - 1] is the
    number of residue r."""
    n = cd.natm
    xyz = [array_view(a, ctypes.c_float, n) for a in (cd.x, cd.y, cd.z)]
    return [(numbers[r - 1], name, xyz[0][i], xyz[1][i], xyz[2][i])
            for i, (r, name) in enumerate(zip(atom_residues(cd), atom_names(cd)))]


def model_atoms(model):
    numbers = [int(n) for n in model.residue_numbers()]
    return record_atoms(_ModelHead.from_address(model._mdl).cd, numbers)


class ChainNamesTest(ScratchCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.data = tempfile.mkdtemp()
        cls.ab = os.path.join(cls.data, 'ab.cif')
        cls.long = os.path.join(cls.data, 'long.cif')
        write_renamed(cls.ab, {'B': 'AB'})
        write_renamed(cls.long, LONG_NAMES)
        cls.directories = cls.env.atom_files_directory
        cls.env.atom_files_directory = [cls.data]

    @classmethod
    def tearDownClass(cls):
        cls.env.atom_files_directory = cls.directories
        shutil.rmtree(cls.data)
        super().tearDownClass()

    def assertSameAtoms(self, got, expected):
        self.assertEqual(len(got), len(expected))
        self.assertEqual([a[:2] for a in got], [a[:2] for a in expected])
        for g, e in zip(got, expected):
            for k in (2, 3, 4):
                self.assertAlmostEqual(g[k], e[k], delta=1e-3, msg=g[:2])

    def read(self, path, first, last):
        model = Model(self.env)
        quiet(model.read, path, format='MMCIF', first=first, last=last)
        return model

    def test_fixtures_have_the_chains_named(self):
        self.assertEqual([c.name for c in gemmi.read_structure(self.ab)[0]], ['A', 'AB', 'C', 'D', 'E'])
        self.assertEqual([c.name for c in gemmi.read_structure(self.long)[0]], list(LONG_NAMES.values()))

    def test_ranges_take_the_whole_chain_name(self):
        # (file, chain, first, last, residues first..last)
        cases = []
        for path, chain in ((self.ab, 'AB'), (self.ab, 'A'), (self.long, 'ABCD'), (self.long, 'L50'),
                            (self.long, 'S60'), (self.long, 'A'), (self.long, 'AB')):
            cases += [(path, chain, 'FIRST:' + chain, 'LAST:' + chain, None, None),
                      (path, chain, '20:' + chain, 'LAST:' + chain, 20, None),
                      (path, chain, '20:' + chain, '30:' + chain, 20, 30),
                      (path, chain, '20:' + chain, '+5', 20, 24)]
        for path, chain, first, last, lo, hi in cases:
            with self.subTest(file=os.path.basename(path), first=first, last=last):
                model = self.read(path, first, last)
                self.assertEqual(model.chain_ids(), [chain])
                self.assertSameAtoms(model_atoms(model), gemmi_atoms(path, chain, lo, hi))

    def test_residue_ids_name_whole_chains(self):
        model = Model(self.env)
        quiet(model.read, self.long, format='MMCIF')
        self.assertEqual(model.chain_ids(), list(LONG_NAMES.values()))
        residue = model.find_residue('20:L50')
        self.assertEqual(residue, 26 + 3)
        self.assertEqual(model.residue_chain(residue), 1)
        self.assertEqual(model.find_residue('20:AB'), 4 * 26 + 3)
        self.assertIsNone(model.find_residue('20:L5'))
        atom = model.find_atom('CA:20:ABCD')
        x, y, z = gemmi_atoms(self.long, 'ABCD', 20, 20)[1][2:]
        self.assertEqual(atom_names(_ModelHead.from_address(model._mdl).cd)[atom - 1], 'CA')
        self.assertAlmostEqual(model_atoms(model)[atom - 1][2], x, delta=1e-3)

    def written_and_read_back(self, path, chain):
        """The alignment of a model of one chain (append_model), written
        and read again: its header and its template's atoms."""
        aln = Alignment(self.env)
        aln.append_model(self.read(path, 'FIRST:' + chain, 'LAST:' + chain), atom_file=os.path.basename(path),
                         align_code='tpl')
        written = self.path('tpl.ali')
        quiet(aln.write, written)
        with open(written) as fh:
            header = [line for line in fh.read().splitlines() if line.startswith('structure')][0]
        back = quiet(Alignment, self.env, written)[0]
        structure, seq = back._template(0)
        cd = ctypes.addressof(structure.cd)
        numbers = [int(new_string(lib.kvl_coordinates_resnum_get(cd, r)))
                   for r in range(_capi.kvl_sequence.from_address(seq).nres)]
        return header, record_atoms(structure.cd, numbers)

    def test_written_alignment_reads_the_same_chain(self):
        for path, chain in ((self.ab, 'AB'), (self.long, 'L50'), (self.long, 'ABCD'), (self.long, 'A')):
            with self.subTest(file=os.path.basename(path), chain=chain):
                header, atoms = self.written_and_read_back(path, chain)
                fields = header.split(':')
                self.assertEqual((fields[1], fields[3], fields[5]), (os.path.basename(path), chain, chain))
                self.assertSameAtoms(atoms, gemmi_atoms(path, chain))

    def test_range_found_in_the_atom_file_keeps_the_chain_name(self):
        # "." fields: the sequence is looked up in the file and found in its
        # first chain, ABCD, which the written header names whole.
        ali = self.path('dots.ali', '>P1;tpl\nstructureX:long.cif:.:.:.:.::::\n%s*\n' % SEQUENCE)
        aln = quiet(Alignment, self.env, ali)[0]
        written = self.path('found.ali')
        quiet(aln.write, written)
        with open(written) as fh:
            header = [line for line in fh.read().splitlines() if line.startswith('structure')][0]
        self.assertEqual(header.split(':')[2:6], ['17   ', 'ABCD', '+26  ', 'ABCD'])
        back = quiet(Alignment, self.env, written)[0]
        structure, _ = back._template(0)
        self.assertSameAtoms(record_atoms(structure.cd, list(range(17, 43))), gemmi_atoms(self.long, 'ABCD'))

    def test_comparative_model_takes_the_template_chain(self):
        for path, chain in ((self.ab, 'AB'), (self.long, 'L50')):
            with self.subTest(file=os.path.basename(path), chain=chain):
                ali = self.path('cm.ali', '>P1;tpl\nstructureX:%s:FIRST:%s:LAST:%s::::\n%s*\n\n'
                                          '>P1;target\nsequence:target::::::::\n%s*\n'
                                % (os.path.basename(path), chain, chain, SEQUENCE, SEQUENCE))
                cm = ComparativeModel(self.env, ali, templates=['tpl'], target='target', output_dir=self.tmp.name)
                quiet(cm.build_initial_model, write=False)
                # Every template atom lands where gemmi has it in that chain.
                # Target residue 1 is residue 17 of the template.
                built = {(a[0] + 16, a[1]): a for a in model_atoms(cm.model)}
                expected = gemmi_atoms(path, chain)
                got = [(e[0],) + built[e[:2]][1:] for e in expected]
                self.assertSameAtoms(got, expected)

    def test_pdb_layouts_refuse_names_they_cannot_hold(self):
        model = Model(self.env)
        quiet(model.read, self.ab, format='MMCIF')
        for fmt in ('PDB', 'GRASP'):
            with self.subTest(format=fmt):
                out = self.path('refused.' + fmt.lower())
                with self.assertRaises(ValueError) as caught:
                    quiet(model.write, out, fmt)
                message = str(caught.exception)
                self.assertIn("Chain 'AB'", message)
                self.assertIn('mmCIF', message)
                self.assertFalse(os.path.exists(out))
        # mmCIF keeps the names; one chain of one character still writes as PDB.
        cif = self.path('kept.cif')
        quiet(model.write, cif, 'MMCIF')
        self.assertEqual([c.name for c in gemmi.read_structure(cif)[0]], ['A', 'AB', 'C', 'D', 'E'])
        single = self.read(self.ab, 'FIRST:A', 'LAST:A')
        pdb = self.path('single.pdb')
        quiet(single.write, pdb)
        self.assertEqual([c.name for c in gemmi.read_structure(pdb)[0]], ['A'])
        # A template structure of such a chain is refused as PDB too.
        aln = Alignment(self.env)
        aln.append_model(self.read(self.ab, 'FIRST:AB', 'LAST:AB'), atom_file='ab.cif', align_code='ab')
        with self.assertRaises(KorvanelError) as caught:
            quiet(aln.write_template, 0, self.path('template.pdb'))
        self.assertIn("Chain 'AB'", str(caught.exception))


if __name__ == '__main__':
    unittest.main()
