"""The model edits of the Python package on ubiquitin: orientation,
dihedral rotation, chain renaming, atom reordering, mutation and rebuilding.

Usage: editing_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import ctypes
import io
import math
import os
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import Environment, Model, KorvanelError
from korvanel._lib import lib, new_string
from korvanel.comparative import _ModelHead
from kvltest import quiet, coordinates  # noqa: E402

UBIQUITIN = os.path.join(os.environ['KVL_SOURCE'], 'tests', 'structure_files', 'data', '1ubq.pdb')


def atom_names(model):
    head = _ModelHead.from_address(model._mdl)
    cd = ctypes.addressof(head.cd)
    return [new_string(lib.kvl_coordinates_atmnam_get(cd, i)).strip() for i in range(head.cd.natm)]


def atoms_by_residue(model):
    """{(residue index, atom name): atom index (0-based)}."""
    residue = [0] * 0
    head = _ModelHead.from_address(model._mdl)
    for r in range(head.seq.nres):
        residue.extend([r] * len(model.residue_atoms([r])))
    return {(r, name): i for i, (r, name) in enumerate(zip(residue, atom_names(model)))}


def dihedral(p1, p2, p3, p4):
    def sub(a, b):
        return [a[0] - b[0], a[1] - b[1], a[2] - b[2]]

    def cross(a, b):
        return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]

    def dot(a, b):
        return sum(x * y for x, y in zip(a, b))
    b1, b2, b3 = sub(p2, p1), sub(p3, p2), sub(p4, p3)
    n1, n2 = cross(b1, b2), cross(b2, b3)
    return math.degrees(math.atan2(dot(cross(n1, n2), b2) / math.sqrt(dot(b2, b2)), dot(n1, n2)))


def gap(a, b):
    d = abs(a - b) % 360.0
    return 360.0 - d if d > 180.0 else d


class ModelEditingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env, _ = quiet(Environment)

    def ubiquitin(self, topology=True):
        model = Model(self.env)
        quiet(model.read, UBIQUITIN)
        if topology:
            quiet(model.rebuild)
        return model

    def phis(self, model):
        xyz, index = coordinates(model), atoms_by_residue(model)
        out = []
        for r in range(1, model.residue_count):
            atoms = [index[(r - 1, 'C')], index[(r, 'N')], index[(r, 'CA')], index[(r, 'C')]]
            out.append(dihedral(*[xyz[a] for a in atoms]))
        return out

    def test_orient_puts_the_longest_extent_on_z(self):
        model = self.ubiquitin(topology=False)
        before = coordinates(model)
        (rotation, translation), log = quiet(model.orient)
        after = coordinates(model)
        det = (rotation[0][0] * (rotation[1][1] * rotation[2][2] - rotation[1][2] * rotation[2][1])
               - rotation[0][1] * (rotation[1][0] * rotation[2][2] - rotation[1][2] * rotation[2][0])
               + rotation[0][2] * (rotation[1][0] * rotation[2][1] - rotation[1][1] * rotation[2][0]))
        self.assertAlmostEqual(det, 1.0, places=5)
        for old, new in zip(before, after):
            shifted = [old[k] + translation[k] for k in range(3)]
            for k in range(3):
                self.assertAlmostEqual(sum(rotation[k][j] * shifted[j] for j in range(3)), new[k], places=3)
        spread = [sum(p[k] ** 2 for p in after) for k in range(3)]
        self.assertLess(spread[0], spread[1])
        self.assertLess(spread[1], spread[2])
        with self.assertRaises(ValueError):  # no atoms
            quiet(Model(self.env).orient)

    def test_randomized_phi_moves_by_at_most_the_deviation(self):
        model = self.ubiquitin()
        names = model.residue_names()
        before = self.phis(model)
        lib.kvl_libraries_rand_seed_set.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.kvl_libraries_rand_seed_set(self.env._libs, -1234)
        _, log = quiet(model.randomize_dihedrals, 30.0, dihedrals=['phi'])
        after = self.phis(model)
        moved = [gap(a, b) for a, b in zip(before, after)]
        self.assertLessEqual(max(moved), 30.0 + 1e-3)
        self.assertGreater(max(moved), 20.0)
        for r, d in enumerate(moved, start=1):
            if names[r] == 'PRO':
                self.assertLess(d, 1e-3)
        # Deviation 0: the numbered message, nothing moves.
        xyz = coordinates(model)
        _, log = quiet(model.rotate_dihedrals, ['Phi', 'Psi'], 'RANDOMIZE', 0.0)
        self.assertIn('519W>', log)
        self.assertEqual(coordinates(model), xyz)
        # One residue: its N and everything before it stay.
        atoms = model.residue_atoms([40])
        quiet(model.rotate_dihedrals, 'Phi', deviation=30.0, atoms=atoms)
        index = atoms_by_residue(model)
        after = coordinates(model)
        for (r, name), a in index.items():
            if r < 40 or (r == 40 and name in ('N', 'CA')):
                self.assertEqual(after[a], xyz[a], (r, name))
        self.assertNotEqual(after[index[(45, 'CA')]], xyz[index[(45, 'CA')]])

    def test_chains_are_renamed_and_renumbered(self):
        model = self.ubiquitin(topology=False)
        quiet(model.rename_segments, ['Q'], [101])
        self.assertEqual(model.chain_ids(), ['Q'])
        numbers = model.residue_numbers()
        self.assertEqual(numbers[0], '101')
        self.assertEqual(numbers[-1], '176')
        quiet(model.rename_segments, 'A', [None])
        self.assertEqual(model.residue_numbers()[:3], ['1', '2', '3'])

    def test_reordering_puts_atoms_in_topology_order(self):
        model = self.ubiquitin(topology=False)
        names = atom_names(model)
        quiet(model.reorder_atoms)
        self.assertEqual(atom_names(model), names)
        with self.assertRaises(ValueError):  # no atoms
            quiet(Model(self.env).reorder_atoms)

    def test_mutation_and_rebuilding(self):
        model = self.ubiquitin()
        names = model.residue_names()
        with self.assertRaises(KorvanelError) as raised:
            quiet(model.mutate, 'XYZ')
        self.assertIn("residue type 'XYZ' unrecognized", str(raised.exception))
        self.assertEqual(model.residue_names(), names)

        xyz, index = coordinates(model), atoms_by_residue(model)
        quiet(model.rename_segments, ['B'], [7])
        quiet(model.mutate, 'TRP', atoms=model.residue_atoms([5]))
        self.assertEqual(model.residue_names()[5], 'TRP')
        _, log = quiet(model.rebuild)
        self.assertEqual(model.chain_ids(), ['B'])
        self.assertEqual(model.residue_numbers()[0], '7')
        after, index2 = coordinates(model), atoms_by_residue(model)
        self.assertIn((5, 'CZ2'), index2)
        self.assertNotIn((5, 'NZ'), index2)
        for key in [(5, 'N'), (5, 'CA'), (5, 'CB'), (10, 'CA'), (10, 'CB')]:
            self.assertEqual(after[index2[key]], xyz[index[key]], key)
        ring = [after[index2[(5, n)]] for n in ('CD2', 'CE2')]
        self.assertAlmostEqual(math.dist(*ring), 1.421, delta=0.02)  # CR-CR of the parameters

    def test_rebuilding_keeps_every_chain(self):
        model = Model(self.env)
        quiet(model.read, os.path.join(os.path.dirname(UBIQUITIN), '2BEG.pdb.gz'), first='FIRST:A', last='LAST:B')
        self.assertEqual(model.chain_ids(), ['A', 'B'])
        names, numbers = model.residue_names(), model.residue_numbers()
        quiet(model.rebuild)
        self.assertEqual(model.chain_ids(), ['A', 'B'])
        self.assertEqual(model.residue_names(), names)
        self.assertEqual(model.residue_numbers(), numbers)

    def test_rebuilding_keeps_the_identity_with_the_template(self):
        # The rebuilt copy's template is the model itself (100 %): what the
        # model carried stays, unknown included.
        for identity in (None, 41.7):
            model = Model(self.env)
            quiet(model.read, UBIQUITIN)
            self.assertIsNone(model.seq_id)
            model.seq_id = identity
            quiet(model.rebuild)
            if identity is None:
                self.assertIsNone(model.seq_id)
            else:
                self.assertAlmostEqual(model.seq_id, identity, places=4)
        for bad in (-1.0, 100.5, float('nan'), True, '41'):
            with self.subTest(bad=bad), self.assertRaises(ValueError):
                model.seq_id = bad
        self.assertAlmostEqual(model.seq_id, 41.7, places=4)

    def test_all_to_alanine_and_back_keeps_the_main_chain(self):
        model = self.ubiquitin()
        names = model.residue_names()
        xyz, index = coordinates(model), atoms_by_residue(model)
        quiet(model.mutate, 'ALA')
        quiet(model.rebuild)
        self.assertEqual(set(model.residue_names()), {'ALA'})
        for r, name in enumerate(names):
            quiet(model.mutate, name, atoms=model.residue_atoms([r]))
        quiet(model.rebuild)
        self.assertEqual(model.residue_names(), names)
        after, index2 = coordinates(model), atoms_by_residue(model)
        self.assertEqual(len(after), len(xyz))
        sq = [math.dist(after[index2[(r, n)]], xyz[index[(r, n)]]) ** 2
              for r in range(len(names)) for n in ('N', 'CA', 'C', 'O')]
        self.assertEqual(len(sq), 4 * 76)
        self.assertEqual(math.sqrt(sum(sq) / len(sq)), 0.0)


class AtomRecordViewsTest(unittest.TestCase):
    """The package's bulk reads of atom names and residues give what the
    per-atom getters give, and fall back to them where an array is laid out
    otherwise."""

    def test_bulk_reads_equal_the_getters(self):
        from korvanel._lib import atom_names as bulk_names, atom_residues
        env, _ = quiet(Environment)
        for topology in (False, True):
            model = Model(env)
            quiet(model.read, UBIQUITIN)
            if topology:
                quiet(model.rebuild)
            head = _ModelHead.from_address(model._mdl)
            residues = [lib.kvl_int1_get(ctypes.addressof(head.cd.iresatm), i) for i in range(head.cd.natm)]
            names = bulk_names(head.cd)
            self.assertEqual(names, atom_names(model))
            self.assertIn('OXT', names)
            self.assertEqual(atom_residues(head.cd), residues)
            # An array of another layout (here: a stride of two elements)
            # is read through the getters.
            keep = head.cd.atmnam.dim[0].stride
            head.cd.atmnam.dim[0].stride = 2 * keep
            try:
                self.assertEqual(bulk_names(head.cd), [new_string(lib.kvl_coordinates_atmnam_get(
                    ctypes.addressof(head.cd), i)).strip() for i in range(head.cd.natm)])
            finally:
                head.cd.atmnam.dim[0].stride = keep


if __name__ == '__main__':
    unittest.main()
