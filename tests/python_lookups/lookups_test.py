"""Look-ups of the Python package: residue and atom types of the libraries,
residues, atoms, dihedrals, elements and atom types of ubiquitin, and
topology and parameter files read into an environment.

Usage: lookups_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE."""

import os
import shutil
import tempfile
import unittest

import numpy

from common import SOURCE, environment, quiet, ubiquitin, from_sequence
from korvanel import (Model, residue_type, residue_type_from_pdb_name, residue_pdb_name, residue_group,
                      is_hetatm_type, atom_type, atom_type_name, is_hydrogen)


def dihedral_degrees(points):
    """The dihedral of four points (rows) in degrees, (-180, 180]."""
    b0, b1, b2 = points[0] - points[1], points[2] - points[1], points[3] - points[2]
    b1 = b1 / numpy.linalg.norm(b1)
    v, w = b0 - numpy.dot(b0, b1) * b1, b2 - numpy.dot(b2, b1) * b1
    return float(numpy.degrees(numpy.arctan2(numpy.dot(numpy.cross(b1, v), w), numpy.dot(v, w))))


class LibraryTypesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = environment()

    def test_residue_types(self):
        self.assertEqual(residue_type(self.env, 'HIS'), 7)
        self.assertEqual(residue_type(self.env, 'MET'), 11)
        self.assertIsNone(residue_type(self.env, 'XYZ'))
        for name in ('HIS', 'HSE', 'HID'):
            self.assertEqual(residue_type_from_pdb_name(self.env, name), 7, name)
        self.assertIsNone(residue_type_from_pdb_name(self.env, 'HI'))
        self.assertEqual(residue_pdb_name(self.env, 7), 'HIS')
        self.assertEqual(residue_pdb_name(self.env, 100000), 'BLK')
        # Methionine with I, L and V in the first grouping.
        self.assertEqual(residue_group(self.env, 11, 0), 5)
        self.assertEqual(residue_group(self.env, 8, 0), 5)
        for restyp, grouping in ((11, 5), (11, -1), (0, 0), (100000, 0)):
            with self.assertRaises(IndexError):
                residue_group(self.env, restyp, grouping)
        mse = residue_type_from_pdb_name(self.env, 'MSE')
        self.assertTrue(is_hetatm_type(self.env, mse))
        self.assertFalse(is_hetatm_type(self.env, 1))
        with self.assertRaises(IndexError):
            is_hetatm_type(self.env, 0)

    def test_atom_types(self):
        self.assertEqual(atom_type(self.env, 'CT2'), 3)
        self.assertEqual(atom_type_name(self.env, 0), 'C')
        self.assertEqual(atom_type_name(self.env, atom_type(self.env, 'UNDF')), 'UNDF')
        with self.assertRaisesRegex(ValueError, 'Not in the atom-type table'):
            quiet(atom_type, self.env, 'NOPE')
        with self.assertRaisesRegex(IndexError, 'Index out of range'):
            quiet(atom_type_name, self.env, -1)
        for name, hydrogen in (('HG', True), ('2HB', True), (' 2HB', False), ('CA', False), ('NH1', False)):
            self.assertEqual(is_hydrogen(name), hydrogen, name)


class ModelLookupTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = environment()
        cls.m = ubiquitin(cls.env)

    def test_residues_and_atoms_by_id(self):
        m = self.m
        self.assertEqual(m.find_residue('10:A'), 9)
        self.assertEqual(m.find_residue('10$2:A'), 11)
        self.assertIsNone(m.find_residue('10:B'))
        ca = m.find_atom('CA:10:A')
        self.assertIn(ca, m.residue_atoms([9]))
        self.assertEqual(m.residue_atom(9, 'CA'), ca)
        self.assertEqual(m.residue_atom(10, '-CA'), ca)
        self.assertEqual(m.residue_atom(8, '+CA'), ca)
        self.assertIsNone(m.residue_atom(0, '-CA'))
        self.assertIsNone(m.residue_atom(75, '+N'))
        self.assertIsNone(m.find_atom('CB:10:A'))  # glycine
        # Searched after residue 10 itself: no later residue 10.
        self.assertIsNone(m.find_atom('CA:10:A', after=ca))
        self.assertEqual(m.find_atom('CA:10:A', after=1), ca)
        with self.assertRaisesRegex(ValueError, r'Invalid atom id \(expected ATOM:RESIDUE\)'):
            quiet(m.find_atom, ':10:A')
        with self.assertRaisesRegex(IndexError, 'Index out of range'):
            quiet(m.find_atom, 'CA:10:A', after=-1)
        self.assertEqual(m.residue_chain(40), 0)
        with self.assertRaises(IndexError):
            m.residue_chain(76)

    def test_dihedrals(self):
        m = self.m
        # Psi of Gln 2.
        self.assertAlmostEqual(m.dihedral(1, 'Psi'), 138.264, delta=0.05)
        self.assertAlmostEqual(m.dihedral(1, 3), 138.264, delta=0.05)
        self.assertIsNone(m.dihedral(0, 'Phi'))
        self.assertIsNone(m.dihedral_atoms(0, 'Phi'))
        self.assertIsNone(m.dihedral_atoms(9, 'Chi1'))  # glycine
        atoms = m.dihedral_atoms(1, 'psi')
        self.assertEqual(atoms[:3], [m.residue_atom(1, n) for n in ('N', 'CA', 'C')])
        self.assertEqual(atoms[3], m.residue_atom(2, 'N'))
        with self.assertRaises(IndexError):
            quiet(m.dihedral, 76, 'Psi')
        with self.assertRaises(ValueError):
            m.dihedral(1, 'Chi9')

    def test_dihedral_atoms_are_the_atoms_measured(self):
        # Side chains whose branch atoms are named the other way round are
        # measured to the other branch atom; dihedral_atoms names it.
        m = Model(self.env)
        quiet(m.read, os.path.join(SOURCE, 'tests', 'data', 'structures', '1TRM_A.pdb.gz'))
        xyz = m.coordinates.astype(float)
        names = m.atom_names
        thr120 = m.find_residue('120:A')
        value, log = quiet(m.dihedral, thr120, 'Chi1')
        self.assertAlmostEqual(value, 70.20, delta=0.01)
        self.assertIn('Branch atoms named in reverse order', log)
        self.assertEqual([names[a - 1] for a in m.dihedral_atoms(thr120, 'Chi1')], ['N', 'CA', 'CB', 'CG2'])
        # Every side-chain dihedral of the chain: the value is that of the
        # atoms named, THR 120 among those with the other branch atom.
        other = 0
        for r in range(m.residue_count):
            for chi in ('Chi1', 'Chi2'):
                atoms = m.dihedral_atoms(r, chi)
                value = quiet(m.dihedral, r, chi)[0]
                if atoms is None or value is None:
                    continue
                other += names[atoms[3] - 1] in ('CG2', 'CD2')
                with self.subTest(residue=r, dihedral=chi):
                    self.assertAlmostEqual(value, dihedral_degrees(xyz[[a - 1 for a in atoms]]), delta=0.01)
        self.assertGreaterEqual(other, 1)

    def test_dihedral_atoms_only_where_the_dihedral_is_measured(self):
        # A dihedral across a chain break (1GHW_H: THR 147, 148-149 missing)
        # or into the next chain (two chains built end to end) is not
        # measured, and names no atoms.
        folder = tempfile.mkdtemp()
        try:
            chains = quiet(from_sequence, self.env, folder, 'AGS/KLV')[0]
        finally:
            shutil.rmtree(folder)
        broken = Model(self.env)
        quiet(broken.read, os.path.join(SOURCE, 'tests', 'data', 'structures', '1GHW_H.pdb.gz'))
        thr147 = broken.find_residue('147:H')
        cases = [(broken, thr147, 'Psi'), (broken, thr147 + 1, 'Phi'), (chains, 2, 'Psi'), (chains, 3, 'Phi')]
        for m, r, name in cases:
            with self.subTest(residue=r, dihedral=name):
                self.assertIsNone(quiet(m.dihedral, r, name)[0])
                self.assertIsNone(m.dihedral_atoms(r, name))
        self.assertIsNotNone(quiet(chains.dihedral, 1, 'Psi')[0])
        self.assertEqual(len(chains.dihedral_atoms(1, 'Psi')), 4)
        # Every dihedral of both: atoms named exactly where it is measured.
        for m in (broken, chains):
            for r in range(m.residue_count):
                for k in range(1, 10):
                    measured = quiet(m.dihedral, r, k)[0] is not None
                    self.assertEqual(m.dihedral_atoms(r, k) is not None, measured, (r, k))

    def test_atom_types_elements_and_equivalents(self):
        env, m = self.env, self.m
        ca = m.residue_atom(1, 'CA')
        self.assertEqual(atom_type_name(env, m.atom_type(ca)), 'CT1')
        self.assertEqual(atom_type_name(env, m.atom_type(m.residue_atom(1, 'CB'))), 'CT2')
        with self.assertRaises(IndexError):
            m.atom_type(0)
        # The CB of Gln 2 in Met 1, and the CA of Gln 2 in Ile 3.
        self.assertEqual(m.equivalent_atom(m.residue_atom(1, 'CB'), m, 0), m.residue_atom(0, 'CB'))
        self.assertEqual(m.equivalent_atom(ca, m, 2), m.residue_atom(2, 'CA'))
        self.assertIsNone(m.equivalent_atom(m.residue_atom(1, 'NE2'), m, 9))  # nothing in a glycine
        self.assertEqual(m.element(ca), 'C')

    def test_element_reaches_the_pdb_file(self):
        env = self.env
        m = ubiquitin(env)
        sd = m.residue_atom(0, 'SD')
        m.set_element([sd], 'SE')
        self.assertEqual(m.element(sd), 'SE')
        folder = tempfile.mkdtemp()
        try:
            path = os.path.join(folder, 'se.pdb')
            quiet(m.write, path)
            with open(path) as fh:
                lines = [line for line in fh if line.startswith('ATOM') and line[12:16].strip() == 'SD']
            self.assertEqual(lines[0][76:78].strip(), 'SE')
        finally:
            shutil.rmtree(folder)
        with self.assertRaises(IndexError):
            m.set_element([sd, 100000], 'C')
        self.assertEqual(m.element(sd), 'SE')
        for symbol in ('Xyz', 'SEE', 'Sé'):
            with self.assertRaisesRegex(ValueError, 'at most 2 characters'):
                m.set_element([sd], symbol)
            self.assertEqual(m.element(sd), 'SE')


class LibraryFilesTest(unittest.TestCase):
    def setUp(self):
        self.env = environment()
        self.folder = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.folder)

    def test_topology_cleared_and_read_again(self):
        env = self.env
        quiet(env.clear_topology)
        # No residue has a topology entry: atoms would come from templates.
        with self.assertRaisesRegex(ValueError, 'At least two alignment entries are needed'):
            quiet(from_sequence, env, self.folder, 'AG')
        quiet(env.read_topology, '${LIB}/topology.lib')
        m, _ = quiet(from_sequence, env, self.folder, 'AG')
        self.assertEqual(len(m.residue_atoms([0, 1])), 10)
        with self.assertRaises(OSError):
            quiet(env.read_topology, os.path.join(self.folder, 'missing.lib'))

    def test_topology_elements(self):
        env = self.env
        ct1 = atom_type(env, 'CT1')
        self.assertEqual(env.topology_element(ct1), 'C')
        env.set_topology_element(ct1, 'X')
        self.assertEqual(env.topology_element(ct1), 'X')
        with self.assertRaisesRegex(IndexError, 'Index out of range'):
            quiet(env.topology_element, -1)
        with self.assertRaises(IndexError):
            quiet(env.set_topology_element, 100000, 'X')

    def test_parameters_cleared_and_read_again(self):
        env = self.env
        quiet(env.clear_parameters)
        from korvanel._lib import lib
        self.assertEqual(lib.kvl_parameters_in_memory(env._parameters), 0)
        quiet(env.read_parameters, '${LIB}/parameters.lib', clear=True)
        self.assertNotEqual(lib.kvl_parameters_in_memory(env._parameters), 0)

    def test_model_topology_cleared(self):
        m, _ = quiet(from_sequence, self.env, self.folder, 'AG/GA')
        self.assertEqual(len(m.chain_ids()), 2)
        m.clear_topology()
        self.assertEqual(m.residue_count, 0)
        self.assertEqual(m.chain_ids(), [])


if __name__ == '__main__':
    unittest.main()
