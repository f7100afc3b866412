"""The restraint set of the Python package on ubiquitin: restraints added
and read back, the restraints file, picking and unpicking, spline
conversion, secondary-structure restraints, excluded pairs, pseudo atoms,
symmetry, rigid bodies and regions.

Usage: restraints_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import ctypes
import io
import os
import tempfile
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import Environment, Model, KorvanelError, FileFormatError
from korvanel._lib import lib, new_string
from korvanel.comparative import _ModelHead, _ModelRestraints, N_PHYSICAL_TYPES
from korvanel.restraints import RigidBody
from kvltest import quiet  # noqa: E402

UBIQUITIN = os.path.join(os.environ['KVL_SOURCE'], 'tests', 'structure_files', 'data', '1ubq.pdb')
NATM = 602


def atom(model, residue, name):
    """The 1-based number of the atom `name` of residue index `residue`."""
    cd = ctypes.addressof(_ModelHead.from_address(model._mdl).cd)
    for a in model.residue_atoms([residue]):
        if new_string(lib.kvl_coordinates_atmnam_get(cd, a - 1)).strip() == name:
            return a
    raise LookupError((residue, name))


def xyz(model, n):
    cd = _ModelHead.from_address(model._mdl).cd
    return [(ctypes.c_float * n).from_address(a.base) for a in (cd.x, cd.y, cd.z)]


class RestraintSetTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env, _ = quiet(Environment)

    def setUp(self):
        self.model = self.ubiquitin()
        self.rsr = self.model.restraints
        self.work = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.work.cleanup()

    def ubiquitin(self, **kwargs):
        model = Model(self.env)
        quiet(model.read, UBIQUITIN, **kwargs)
        return model

    def assertRaisesMessage(self, kind, text, function, *args, **kwargs):
        with self.assertRaises(kind) as caught:
            quiet(function, *args, **kwargs)
        self.assertIn(text, str(caught.exception))

    # ---- adding and reading back ----

    def test_restraints_come_back_as_added(self):
        binormal = [0.5, 0.5, -1, 1, 2, -2, 0.3, 0.3, 0.4, 0.4, 0.1, -0.1]
        cases = [
            # form, group, features, modalities, atoms, parameters, stored parameters
            (3, 27, [1], [1], [2, 10], [5.0, 0.1], 2),
            (4, 1, [1], [2], [5, 9], [0.4, 0.6, 1.5, 1.6, 0.1, 0.2], 6),
            (9, 25, [3, 4], [2, 2], [3, 4, 5, 6, 4, 5, 6, 7], binormal, 12),
            # A spline given with its 5 knot values gets 5 second derivatives.
            (10, 1, [1], [5], [1, 2], [1, 0, 4, 1, 0, 0, 9, 4, 1, 0, 1], 16),
        ]
        for k, (form, group, features, modalities, atoms, params, stored) in enumerate(cases):
            with self.subTest(form=form):
                self.assertEqual(self.rsr.add(form, group, features, atoms, params, modalities=modalities), k)
                got = self.rsr[k]
                self.assertEqual((got.form, got.group, got.features, got.modalities, got.atoms),
                                 (form, group, features, modalities, atoms))
                self.assertEqual(got.atoms_per_feature, [len(atoms) // len(features)] * len(features))
                self.assertEqual(len(got.parameters), stored)
                # A spline's end slopes (parameters 5 and 6) are computed.
                kept = [p for j, p in enumerate(params) if form != 10 or j not in (4, 5)]
                back = [p for j, p in enumerate(got.parameters[:len(params)]) if form != 10 or j not in (4, 5)]
                for a, b in zip(kept, back):
                    self.assertAlmostEqual(a, b, places=6)
        self.assertEqual(self.rsr.picked, [0, 1, 2, 3])
        self.assertEqual(self.rsr[-1].form, 10)

    def test_splines_share_parameter_arrays(self):
        knots = [1, 0, 4, 1, 0, 0, 9, 4, 1, 0, 1]
        first = self.rsr.add(10, 1, 1, [1, 2], knots, modalities=5, share=True)
        self.assertEqual(self.rsr.shared_arrays, 1)
        shared = self.rsr[first]
        self.assertEqual(shared.shared_array, 1)
        self.assertEqual(len(shared.parameters), 16)
        # A spline whose one parameter (truncated) names the array.
        second = self.rsr.add(10, 1, 1, [3, 4], [1.7], modalities=5)
        self.assertEqual(self.rsr[second].shared_array, 1)
        self.assertEqual(self.rsr[second].parameters, shared.parameters)
        self.assertRaisesMessage(IndexError, 'Spline names no existing shared array', self.rsr.add, 10, 1, 1,
                                 [3, 4], [3.9], modalities=5)
        self.assertEqual(len(self.rsr), 2)

    def test_bad_restraints_are_refused_and_change_nothing(self):
        cases = [
            (IndexError, 'Atom index below 1', (3, 1, 1, [0, 5], [1.0, 0.1]), {}),
            (ValueError, 'Atom counts do not match', (3, 1, 1, [1, 2, 3], [1.0, 0.1]),
             {'atoms_per_feature': [2]}),
            (ValueError, 'form 3 takes 2 parameters, not 1', (3, 1, 1, [1, 2], [1.0]), {}),
            (ValueError, 'form 4 takes 6 parameters, not 3', (4, 1, 1, [1, 2], [1.0, 2.0, 0.1]),
             {'modalities': 2}),
            (ValueError, 'Invalid restraint group', (3, 999, 1, [1, 2], [1.0, 0.1]), {}),
            (ValueError, 'Invalid feature type', (3, 1, 5000, [1, 2], [1.0, 0.1]), {}),
            (ValueError, 'Invalid restraint form', (40, 1, 1, [1, 2], [1.0, 0.1]), {}),
        ]
        for kind, text, args, kwargs in cases:
            with self.subTest(text=text, args=args):
                self.assertRaisesMessage(kind, text, self.rsr.add, *args, **kwargs)
                self.assertEqual(len(self.rsr), 0)
        with self.assertRaises(ValueError):
            self.rsr.add(9, 25, [3, 4], [1, 2, 3], [1.0] * 6)  # 3 atoms over 2 features
        self.assertRaisesMessage(IndexError, 'Index out of range', self.rsr.__getitem__, 0)

    # ---- making restraints ----

    def test_stereochemical_restraints_follow_the_selection(self):
        self.assertRaisesMessage(KorvanelError, 'Model topology is not generated', self.rsr.make, 'STEREO')
        quiet(self.model.rebuild)
        met1 = self.model.residue_atoms([0])
        # Met1 holds 7 bonds (N-CA, CA-C, C-O, CA-CB, CB-CG, CG-SD, SD-CE);
        # one selected atom also takes the peptide bond C1-N2.
        for min_selected, count in ((2, 7), (1, 8)):
            with self.subTest(min_selected=min_selected):
                self.rsr.clear()
                made, _ = quiet(self.rsr.make, 'BOND', atoms=met1, min_selected=min_selected)
                self.assertEqual(made, count)
                self.assertEqual({(r.form, r.group) for r in self.rsr}, {(3, 1)})
                self.assertEqual(sum(all(a in met1 for a in r.atoms) for r in self.rsr), 7)
        self.rsr.clear()
        made, _ = quiet(self.rsr.make, 'STEREO')
        self.assertEqual(made, len(self.rsr))
        self.assertEqual({r.group for r in self.rsr}, {1, 2, 3, 4})
        self.assertEqual(self.rsr.picked, list(range(made)))
        self.assertRaisesMessage(ValueError, 'No alignment entries', self.rsr.make, 'PHI_DIHEDRAL')
        self.assertEqual(len(self.rsr), made)

    # ---- secondary structure ----

    def test_helix_over_ten_residues(self):
        _, log = quiet(self.rsr.make_alpha, 0, 9)
        families = {}
        for r in self.rsr:
            families[(r.form, r.group)] = families.get((r.form, r.group), 0) + 1
        # Residue 1 has no phi; 6 O(i)-N(i+4) bonds; 36 CA-CA and 36 O-O
        # (k = 2..9) and 30 O-CA (k = 2..6) distances.
        self.assertEqual(families, {(9, 25): 9, (3, 8): 6, (3, 27): 102})
        self.assertEqual(self.rsr.picked, list(range(117)))
        bond = self.rsr[9]
        self.assertEqual(bond.atoms, [atom(self.model, 0, 'O'), atom(self.model, 4, 'N')])
        self.assertAlmostEqual(bond.parameters[0], 2.96, places=5)
        self.assertAlmostEqual(self.rsr[-1].parameters[0], 8.2, places=5)  # O(4)-CA(10)

    def test_strands_and_sheets(self):
        quiet(self.rsr.make_strand, 14, 9)  # walks down, residues 15 to 10
        self.assertEqual(len(self.rsr), 6)
        self.assertEqual([r.atoms[1] for r in self.rsr], [atom(self.model, i, 'N') for i in range(14, 8, -1)])
        self.rsr.clear()
        n5, o20 = atom(self.model, 4, 'N'), atom(self.model, 19, 'O')

        def bonds():
            return [tuple(r.atoms) for r in self.rsr]
        for n, expected in ((3, [(n5, o20), (atom(self.model, 4, 'O'), atom(self.model, 21, 'N')),
                                 (atom(self.model, 6, 'N'), atom(self.model, 21, 'O'))]),
                            (-3, [(n5, o20), (atom(self.model, 4, 'O'), atom(self.model, 19, 'N')),
                                  (atom(self.model, 6, 'N'), atom(self.model, 17, 'O'))])):
            with self.subTest(n=n):
                self.rsr.clear()
                quiet(self.rsr.make_sheet, n5, o20, n)
                self.assertEqual(bonds(), expected)
                self.assertAlmostEqual(self.rsr[0].parameters[0], 2.92 if n > 0 else 2.91, places=5)
        self.assertRaisesMessage(ValueError, 'Sheet hydrogen bond must join an N and an O atom', self.rsr.make_sheet,
                                 n5, atom(self.model, 19, 'N'), 2)

    # ---- the restraints file ----

    def test_file_round_trip(self):
        quiet(self.rsr.make_alpha, 0, 5)
        self.rsr.add(10, 1, 1, [1, 2], [1, 0, 4, 1, 0, 0, 9, 4, 1, 0, 1], modalities=5, share=True)
        quiet(self.rsr.unpick, [atom(self.model, 0, 'O'), atom(self.model, 4, 'N')])
        plain = os.path.join(self.work.name, 'plain.rsr')
        quiet(self.rsr.write, plain)
        self.rsr.excluded_pairs = [(12, 5), (1, 2)]
        pseudo = self.rsr.add_pseudo_atom(1, [1, 2, 3])
        self.rsr.add(3, 1, 1, [pseudo, 20], [3.0, 0.2])
        quiet(self.rsr.define_symmetry, [1, 2, 3], [30, 31, 32], 0.5)
        self.rsr.rigid_bodies = [([4, 5, 6], 2.0)]
        path = os.path.join(self.work.name, 'ubq.rsr')
        quiet(self.rsr.write, path)
        with open(path) as f:
            self.assertEqual(f.readline().rstrip('\n'), 'KORVANEL5 VERSION: KORVANEL FORMAT')

        copy = self.ubiquitin()
        _, log = quiet(copy.restraints.read, path)
        written = [self.rsr[i] for i in self.rsr.picked]
        self.assertEqual(len(written), len(self.rsr) - 1)
        back = list(copy.restraints)
        self.assertEqual(len(back), len(written))
        for old, new in zip(written, back):
            self.assertEqual(old[:6], new[:6])
            self.assertEqual(old.shared_array, new.shared_array)
            for a, b in zip(old.parameters, new.parameters):
                self.assertAlmostEqual(a, b, places=3)
        self.assertEqual(copy.restraints.picked, list(range(len(back))))
        self.assertEqual(copy.restraints.excluded_pairs, [(5, 12), (1, 2)])
        self.assertEqual(copy.restraints.pseudo_atoms, self.rsr.pseudo_atoms)
        self.assertEqual(copy.restraints.rigid_bodies, [RigidBody([4, 5, 6], 2.0)])
        symmetry = _ModelRestraints.from_address(copy._mdl).symmetry
        self.assertEqual((symmetry.nsegsym, symmetry.natmsym), (1, 3))
        # Reading appends: the second copy names its own shared array.
        twice = self.ubiquitin()
        for _ in range(2):
            quiet(twice.restraints.read, plain)
        self.assertEqual(len(twice.restraints), 2 * (len(back) - 1))
        self.assertEqual([r.shared_array for r in twice.restraints if r.form == 10], [1, 2])
        # Pseudo atoms already read take the atom numbers the file names.
        self.assertRaisesMessage(IndexError, 'Atom index out of range', copy.restraints.read, path)
        self.assertEqual(len(copy.restraints), len(back))

    def test_faulty_files_are_refused(self):
        cases = [
            (NotImplementedError, 'USER restraint files cannot be read', 'USER restraints\nE 1 2\n', 0),
            (FileFormatError, 'Unknown record in the restraint file', 'KORVANEL5 VERSION: KORVANEL FORMAT\n'
                                                                       'E 1 2\nX 1 2\n', 0),
        ]
        for kind, text, contents, pairs in cases:
            with self.subTest(text=text):
                model = self.ubiquitin()
                path = os.path.join(self.work.name, 'bad.rsr')
                with open(path, 'w') as f:
                    f.write(contents)
                self.assertRaisesMessage(kind, text, model.restraints.read, path)
                self.assertEqual(len(model.restraints.excluded_pairs), pairs)
        with self.assertRaises(IOError):
            quiet(self.rsr.read, os.path.join(self.work.name, 'missing.rsr'))
        # A model without atoms writes nothing.
        empty = Model(self.env)
        path = os.path.join(self.work.name, 'empty.rsr')
        self.assertRaisesMessage(ValueError, 'Model has no atoms', empty.restraints.write, path)
        self.assertFalse(os.path.exists(path))

    # ---- picking ----

    def test_picking(self):
        ca = [atom(self.model, r, 'CA') for r in range(4)]
        n1, c1 = atom(self.model, 0, 'N'), atom(self.model, 0, 'C')
        sd05 = self.rsr.add(3, 27, 1, [ca[0], ca[2]], [5.4, 0.5])
        in_residue = self.rsr.add(3, 27, 1, [n1, c1], [2.4, 0.1])
        far = self.rsr.add(3, 27, 1, [ca[1], ca[3]], [5.4, 0.1])
        self.rsr.unpick_all()
        self.assertEqual((len(self.rsr), self.rsr.picked), (3, []))

        def strength(value):
            return [value if t == 27 else -999.0 for t in range(1, N_PHYSICAL_TYPES + 1)]
        # Standard deviations strictly below the filter; one residue apart at least.
        cases = [
            (dict(strength_filter=strength(0.5), residue_span_range=(1, 99999)), [far]),
            (dict(strength_filter=strength(0.6), residue_span_range=(1, 99999)), [sd05, far]),
            (dict(residue_span_range=(0, 99999)), [sd05, in_residue, far]),
            (dict(atoms=[ca[0]], min_selected=2), []),
            (dict(atoms=[ca[0]], min_selected=1), [sd05]),
            (dict(atoms=[ca[0], ca[2]], min_selected=2), [sd05]),
        ]
        for kwargs, picked in cases:
            with self.subTest(**{k: str(v) for k, v in kwargs.items()}):
                self.rsr.unpick_all()
                count, _ = quiet(self.rsr.pick, **kwargs)
                self.assertEqual(self.rsr.picked, picked)
                self.assertEqual(count, len(picked))
        with self.assertRaises(ValueError):
            self.rsr.pick(strength_filter=[1.0, 2.0])

    def test_unpicking_and_removing(self):
        bond = self.rsr.add(3, 1, 1, [9, 5], [1.5, 0.1])
        self.rsr.add(3, 2, 2, [5, 9, 12], [1.9, 0.1])
        cos1 = self.rsr.add(7, 3, 3, [1, 2, 3, 4], [0.0, 1.0], modalities=3)
        self.rsr.add(7, 3, 3, [4, 3, 2, 1], [0.0, 1.0], modalities=3)
        quiet(self.rsr.unpick, [5, 9])
        self.assertNotIn(bond, self.rsr.picked)
        self.assertEqual(len(self.rsr.picked), 3)
        count, _ = quiet(self.rsr.unpick_redundant)
        self.assertEqual(count, 1)
        self.assertEqual(self.rsr.picked, [1, 3])
        self.assertNotIn(cos1, self.rsr.picked)
        quiet(self.rsr.remove_unpicked)
        self.assertEqual(len(self.rsr), 2)
        self.assertEqual(self.rsr.picked, [0, 1])
        self.assertEqual([r.atoms for r in self.rsr], [[5, 9, 12], [4, 3, 2, 1]])

    def test_reindex_matches_by_residue_position_and_name(self):
        # Restraints made on residues 2-76 are moved onto residues 1-76 by
        # residue position: Gln2's CA becomes Met1's CA; its CD has no
        # counterpart in Met1.
        short = self.ubiquitin(first='2:A')
        rsr = short.restraints
        rsr.add(3, 27, 1, [atom(short, 0, 'CA'), atom(short, 5, 'CA')], [9.0, 0.2])
        rsr.add(3, 27, 1, [atom(short, 0, 'CD'), atom(short, 5, 'CA')], [9.0, 0.2])
        rsr.unpick_all()
        full = self.ubiquitin()
        # The restraints are moved from `short` onto `full`: copy them over.
        path = os.path.join(self.work.name, 'short.rsr')
        quiet(rsr.pick, residue_span_range=(0, 99999))
        quiet(rsr.write, path)
        quiet(full.restraints.read, path)
        _, log = quiet(full.restraints.reindex, short)
        self.assertEqual(full.restraints.picked, [0])
        self.assertEqual(full.restraints[0].atoms, [atom(full, 0, 'CA'), atom(full, 5, 'CA')])
        quiet(full.restraints.remove_unpicked)
        self.assertEqual(len(full.restraints), 1)
        self.assertRaisesMessage(ValueError, 'Model has no atoms', full.restraints.reindex, Model(self.env))

    # ---- splines ----

    def test_gaussian_becomes_a_spline(self):
        gaussian = self.rsr.add(3, 27, 1, [2, 10], [1.0, 0.5])
        self.rsr.add(1, 27, 1, [3, 11], [1.0, 0.5])
        quiet(self.rsr.unpick, [3, 11])
        converted, _ = quiet(self.rsr.spline, 3, 1, 27, spacing=0.5, width=4.0)
        self.assertEqual(converted, 1)
        self.assertEqual(self.rsr.picked, [2])
        spline = self.rsr[2]
        self.assertEqual((spline.form, spline.modalities, spline.atoms), (10, [8], [2, 10]))
        self.assertEqual(len(spline.parameters), 2 * 8 + 6)
        self.assertEqual(spline.parameters[1:4], [0.0, 3.5, 0.5])  # xlow, xup, spacing
        self.assertNotIn(gaussian, self.rsr.picked)
        # A lower bound cannot be converted.
        quiet(self.rsr.pick, atoms=[3, 11])
        self.assertRaisesMessage(NotImplementedError, 'cannot be evaluated here', self.rsr.spline, 1, 1, 27)

    # ---- companions ----

    def test_excluded_pairs(self):
        self.rsr.add_excluded_pair(9, 4)
        self.rsr.add_excluded_pair(1, 2)
        self.assertEqual(self.rsr.excluded_pairs, [(4, 9), (1, 2)])
        self.assertRaisesMessage(IndexError, 'Atom index out of range', self.rsr.add_excluded_pair, 1, NATM + 1)
        self.assertEqual(self.rsr.excluded_pairs, [(4, 9), (1, 2)])
        self.rsr.excluded_pairs = []
        self.assertEqual(self.rsr.excluded_pairs, [])
        self.assertEqual(self.rsr.nonbonded_pairs, 0)

    def test_pseudo_atoms(self):
        ring = [1, 2, 3, 4, 5, 6]
        centre = self.rsr.add_pseudo_atom(1, ring)
        self.assertEqual(centre, NATM + 1)
        self.assertRaisesMessage(ValueError, 'Unknown code or inconsistent values', self.rsr.add_pseudo_atom, 2,
                                 [1, 2, 3])
        self.assertRaisesMessage(IndexError, 'Atom index out of range', self.rsr.add_pseudo_atom, 6, [1, NATM + 1])
        self.assertEqual(self.rsr.pseudo_atoms, [(centre, 1, ring)])
        quiet(self.rsr.update_pseudo_atom, centre)
        coords = xyz(self.model, NATM + 1)
        for c in coords:
            self.assertAlmostEqual(c[centre - 1], sum(c[a - 1] for a in ring) / 6, places=4)
        self.assertRaisesMessage(IndexError, 'Index out of range', self.rsr.update_pseudo_atom, NATM)
        self.rsr.clear()
        self.assertEqual(self.rsr.pseudo_atoms, [])
        self.assertEqual(_ModelHead.from_address(self.model._mdl).cd.natm2, NATM)

    def test_rigid_bodies(self):
        self.rsr.add_rigid_body([1, 2, 3])
        self.rsr.add_rigid_body([7, 8], scale=-4.0)
        self.assertEqual(self.rsr.rigid_bodies, [RigidBody([1, 2, 3], 1.0), RigidBody([7, 8], 4.0)])
        self.rsr.rigid_bodies = [RigidBody([9], 2.0)]
        self.assertEqual(self.rsr.rigid_bodies, [(([9]), 2.0)])
        self.rsr.clear()
        self.assertEqual(self.rsr.rigid_bodies, [])

    def test_symmetry_segments(self):
        symmetry = _ModelRestraints.from_address(self.model._mdl).symmetry
        self.assertRaisesMessage(ValueError, 'Symmetry atom lists differ in length', self.rsr.define_symmetry,
                                 [1, 2, 3], [4, 5, 6, 7])
        quiet(self.rsr.define_symmetry, [1, 2, 3], [4, 5, 6])
        quiet(self.rsr.define_symmetry, [4, 5, 6], [1, 2, 3], weight=0.5)
        self.assertEqual((symmetry.nsegsym, symmetry.natmsym), (2, 6))
        self.assertEqual(lib.kvl_int1_get(ctypes.addressof(symmetry.isegsym), 1), 4)
        quiet(self.rsr.define_symmetry, [7], [8], same_segment=True)
        self.assertEqual((symmetry.nsegsym, symmetry.natmsym), (2, 7))
        quiet(self.rsr.define_symmetry, [7], [8], append=False)
        self.assertEqual((symmetry.nsegsym, symmetry.natmsym), (1, 1))

    def test_region_of_exposed_atoms(self):
        cd = _ModelHead.from_address(self.model._mdl).cd
        accessibility = (ctypes.c_float * NATM).from_address(cd.atmacc.base)
        biso = (ctypes.c_float * NATM).from_address(cd.biso.base)
        exposed = list(range(10, NATM, 50))
        for a in range(NATM):
            accessibility[a] = 5.0 if a in exposed else 2.0  # 2.0 is the cut-off: not a candidate
        quiet(self.model.make_region, 2.0, len(exposed))
        self.assertEqual([a for a in range(NATM) if biso[a] == 1.0], exposed)
        self.assertEqual(sum(biso), len(exposed))
        before = list(biso)
        self.assertRaisesMessage(ValueError, 'Fewer candidates than the region size', self.model.make_region, 2.0,
                                 len(exposed) + 1)
        self.assertEqual(list(biso), before)


if __name__ == '__main__':
    unittest.main()
