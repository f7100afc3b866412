"""Properties of a model through the Python package, on ubiquitin:
features and their derivatives, residues found by dihedrals and atoms,
dihedral classes and side-chain temperature factors.

Usage: properties_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import ctypes
import math
import os
import unittest

from support import coordinates, quiet
from korvanel import Environment, Model
from korvanel._lib import lib, new_string
from korvanel.comparative import _ModelHead
from korvanel.properties import feature_delta, feature_is_angle

SOURCE = os.environ['KVL_SOURCE']
UBIQUITIN = os.path.join(SOURCE, 'tests', 'structure_files', 'data', '1ubq.pdb')


def atom_name(model, atom):
    cd = ctypes.addressof(_ModelHead.from_address(model._mdl).cd)
    return new_string(lib.kvl_coordinates_atmnam_get(cd, atom - 1)).strip()


def pdb_values(path, residue, names, column):
    """Values of columns [column] of the named atoms of a residue number."""
    out = []
    with open(path) as f:
        for line in f:
            if line.startswith('ATOM') and int(line[22:26]) == residue and line[12:16].strip() in names:
                out.append(float(line[column[0]:column[1]]))
    return out


class PropertiesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env, _ = quiet(Environment)
        cls.model = Model(cls.env)
        quiet(cls.model.read, UBIQUITIN)

    def test_features_and_their_derivatives(self):
        m = self.model
        # Psi of Gln 2 (index 1): N, CA, C of the residue and N of the next.
        found = m.find_atoms(['N', 'CA', 'C', 'N'], offsets=[0, 0, 0, 1], start=1)
        self.assertEqual(found[0], 1)
        psi = m.feature(3, found[1])
        self.assertAlmostEqual(math.degrees(psi), 138.264, delta=0.05)
        self.assertTrue(feature_is_angle(3))
        self.assertFalse(feature_is_angle(1))
        self.assertAlmostEqual(feature_delta(3.1, -3.1, 2), -0.0832, places=4)
        self.assertAlmostEqual(feature_delta(5.0, 2.0, 1), 3.0, places=6)
        # The derivatives of a distance are the unit vectors along it.
        xyz = coordinates(m)
        a, b = 2, 10
        d = m.feature(1, [a, b])
        delta = [xyz[a - 1][k] - xyz[b - 1][k] for k in range(3)]
        self.assertAlmostEqual(d, math.sqrt(sum(v * v for v in delta)), places=4)
        da, db = m.feature_derivatives(1, [a, b])
        for k in range(3):
            self.assertAlmostEqual(da[k], delta[k] / d, places=5)
            self.assertAlmostEqual(db[k], -delta[k] / d, places=5)
        natm = len(xyz)
        with self.assertRaises(IndexError) as caught:
            m.feature(1, [1, natm + 1])
        self.assertTrue(str(caught.exception))
        with self.assertRaisesRegex(IndexError, 'Feature type 60 out of range'):
            quiet(feature_is_angle, 60)  # no such user feature type

    def test_residues_found_by_dihedrals_and_atoms(self):
        m = self.model
        residue, atoms = m.find_dihedral('Chi1', residue_type='LYS')
        self.assertEqual(residue, 5)  # Lys 6
        self.assertEqual([atom_name(m, a) for a in atoms], ['N', 'CA', 'CB', 'CG'])
        self.assertEqual(m.find_dihedral(5, residue_type='LYS')[0], 5)  # Chi1 by number
        self.assertEqual(m.find_dihedral('chi1', residue_type='LYS', start=6)[0], 10)
        self.assertIsNone(m.find_dihedral('Chi1', residue_type='TRP'))  # no tryptophan
        with self.assertRaises(ValueError):
            m.find_dihedral('Chi9')
        # C of the residue before and N of a lysine, from Lys 6 on.
        residue, atoms = m.find_atoms('C N', offsets=[-1, 0], residue_type='LYS', start=6)
        self.assertEqual(residue, 10)
        self.assertEqual([atom_name(m, a) for a in atoms], ['C', 'N'])
        self.assertIsNone(m.find_atoms(['SG']))  # no cysteine

    def test_dihedral_classes_and_sidechain_b_factors(self):
        m = self.model
        inside = m.dihedral_class('Phi', -65.0, 1)
        none = m.dihedral_class('Phi', -999.0, 1)
        self.assertGreaterEqual(inside, 1)
        self.assertLess(inside, none)
        with self.assertRaises(IndexError) as caught:
            m.dihedral_class('Phi', -65.0, 500)
        self.assertIn('500', str(caught.exception))
        mean, count = m.sidechain_biso(0)  # Met 1: CB, CG, SD, CE
        values = pdb_values(UBIQUITIN, 1, ('CB', 'CG', 'SD', 'CE'), (60, 66))
        self.assertEqual(count, 4)
        self.assertAlmostEqual(mean, sum(values) / 4, places=4)
        self.assertEqual(m.sidechain_biso(9)[1], 0)  # Gly 10
        with self.assertRaises(IndexError):
            m.sidechain_biso(76)


if __name__ == '__main__':
    unittest.main()
