"""Completing a model through the Python package, on bovine trypsin:
disulfide patches, building missing atoms, IUPAC naming; and the residue
topology reduced to its submodel, written and read back.

Usage: completion_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import ctypes
import os
import unittest

from support import ScratchTest, coordinates, quiet
from korvanel import Environment, Model, Alignment
from korvanel.comparative import _ModelHead

TRYPSIN = os.path.join(os.environ['KVL_SOURCE'], 'tests', 'topology', 'data', '1TAB_E.pdb.gz')


def swap(model, a, b):
    """Exchanges the coordinates of two atoms (numbers from 1)."""
    head = _ModelHead.from_address(model._mdl)
    for array in (head.cd.x, head.cd.y, head.cd.z):
        values = (ctypes.c_float * head.cd.natm).from_address(array.base)
        values[a - 1], values[b - 1] = values[b - 1], values[a - 1]


class CompletionTest(ScratchTest):
    def trypsin(self):
        model = Model(self.env)
        quiet(model.read, TRYPSIN)
        return model

    def test_disulfides_iupac_and_patches(self):
        m = self.trypsin()
        added, _ = quiet(m.patch_disulfides)
        self.assertEqual(added, 6)
        self.assertEqual(m.disulfide_count, 6)
        quiet(m.to_iupac)
        once = coordinates(m)
        quiet(m.to_iupac)
        self.assertEqual(coordinates(m), once)  # a second call changes nothing
        # A phenylalanine's ring atoms named the other way round are put back.
        phe = m.select_residue_types('PHE')
        pairs = [m.select_atom_names(n, atoms=phe)[:1] for n in ('CD1', 'CD2', 'CE1', 'CE2')]
        (cd1,), (cd2,), (ce1,), (ce2,) = pairs
        swap(m, cd1, cd2)
        swap(m, ce1, ce2)
        self.assertNotEqual(coordinates(m), once)
        quiet(m.to_iupac)
        self.assertEqual(coordinates(m), once)
        with self.assertRaisesRegex(ValueError, 'no atoms'):
            quiet(Model(self.env).to_iupac)

    def test_disulfides_of_the_templates(self):
        data = os.path.join(os.environ['KVL_SOURCE'], 'examples', 'data')
        self.env.atom_files_directory = [data]
        try:
            aln, _ = quiet(Alignment, self.env, os.path.join(data, '1trn-1tab.ali'), codes=['1tab_e', '1trn'])
            m = Model(self.env)
            quiet(m.generate_topology, aln, '1trn')
            added, _ = quiet(m.patch_disulfides, aln)
        finally:
            self.env.atom_files_directory = ['.']
        # Five of the six bridges of bovine trypsin: its cysteines 128 and
        # 232 face a proline and a tyrosine of human trypsin.
        self.assertEqual(added, 5)
        self.assertEqual(m.disulfide_count, 5)

    def test_patches_by_hand(self):
        ali = os.path.join(self.dir, 'cagc.ali')
        with open(ali, 'w') as f:
            f.write('>P1;cagc\nsequence:cagc::::::::\nCAGC*\n')
        m = Model(self.env)
        quiet(m.generate_topology, Alignment(self.env, ali), 'cagc')
        atoms = len(m.select_all())
        quiet(m.patch, 'DISU', [0, 3])
        self.assertEqual(m.disulfide_count, 1)
        self.assertEqual(len(m.select_all()), atoms)  # the bridge adds a bond, no atom
        with self.assertRaisesRegex(IndexError, 'out of range'):
            quiet(m.patch, 'DISU', [0, 4])
        with self.assertRaisesRegex(ValueError, 'Patch not in the topology library: XXXX'):
            quiet(m.patch, 'XXXX', [1])

    def test_building_missing_atoms(self):
        m = self.trypsin()
        quiet(m.rebuild)  # the topology of its own sequence
        lysines = m.select_residue_types('LYS')
        side = m.select_atom_names('CG CD CE NZ', atoms=lysines)
        self.assertEqual(len(side), 56)  # 14 lysines
        m.unbuild(side)
        self.assertEqual(set(m.select_defined()) & set(side), set())
        quiet(m.build_missing, 'INTERNAL_COORDINATES')
        self.assertEqual(m.select_defined(), m.select_all())
        # Built from the topology's internal coordinates: CE-NZ bonds.
        for ce, nz in zip(m.select_atom_names('CE', lysines), m.select_atom_names('NZ', lysines)):
            self.assertAlmostEqual(m.feature(1, [ce, nz]), 1.49, delta=0.1)
        with self.assertRaisesRegex(ValueError, 'CUBIC'):
            quiet(m.build_missing, 'CUBIC')

    def test_topology_submodel_written_and_read_back(self):
        ali = os.path.join(self.dir, 'seq.ali')
        with open(ali, 'w') as f:
            f.write('>P1;seq\nsequence:seq::::::::\nCAGCWK*\n')

        def atoms(e):
            model = Model(e)
            quiet(model.generate_topology, Alignment(e, ali), 'seq')
            return len(model.select_all())
        env, _ = quiet(Environment)
        self.assertEqual(env.topology_submodel, 3)
        quiet(env.make_topology_submodel)
        path = os.path.join(self.dir, 'reduced.lib')
        quiet(env.write_topology, path)
        again, _ = quiet(Environment, topology=path)
        # CYS 6, ALA 5, GLY 4, CYS 6, TRP 14, LYS 9 atoms, and OXT.
        self.assertEqual([atoms(env), atoms(again)], [45, 45])
        # A submodel the file does not have: refused, the library kept.
        with self.assertRaises(IndexError) as caught:
            quiet(env.make_topology_submodel, 99)
        self.assertIn('99', str(caught.exception))
        self.assertEqual(env.topology_submodel, 3)
        self.assertEqual(atoms(env), 45)


if __name__ == '__main__':
    unittest.main()
