"""A model's atoms as NumPy arrays: read atom for atom as gemmi reads the
same file, coordinates and temperature factors set through arrays and found
in the written files, wrong shapes and values that are not finite refused
with the model kept, the arrays of a 10,000-atom model read in a few export
calls, and the per-residue properties of write_properties as arrays, for
nucleotides and across a chain break too.

Usage: atom_arrays_test.py [unittest arguments]; the environment gives
PYTHONPATH, LIBS_LIB9v22 and KVL_SOURCE."""

import gzip
import os
import unittest

import gemmi
import numpy

from korvanel import Model
from kvltest import ScratchCase, quiet
from record_views_test import export_calls

EXAMPLES = os.path.join(os.environ['KVL_SOURCE'], 'examples', 'data')
TAB = os.path.join(EXAMPLES, '1TAB_E.pdb.gz')
# Residues 16-21 and 26-31 of 1TAB_E (chain A) and four DNA nucleotides (B).
PEPTIDE_DNA = os.path.join(os.environ['KVL_SOURCE'], 'tests', 'structure_files', 'data', 'peptide_dna.pdb')
ARRAYS = ('coordinates', 'atom_names', 'elements', 'atom_residues', 'b_factors', 'occupancies',
          'atom_accessibility')


def gemmi_structure(path):
    """gemmi's reading of a PDB file, gzipped or not. 1TAB_E holds other
    data in the charge columns (79-80), which gemmi refuses: the lines are
    read to column 78."""
    opener = gzip.open if path.endswith('.gz') else open
    with opener(path, 'rt') as fh:
        text = ''.join(line.rstrip('\n')[:78] + '\n' for line in fh)
    return gemmi.read_pdb_string(text)


def gemmi_atoms(path):
    """(residue index, name, element, x, y, z, B, occupancy) of every atom of
    the first model, in file order."""
    st = gemmi_structure(path)
    atoms = []
    index = 0
    for chain in st[0]:
        for residue in chain:
            for atom in residue:
                atoms.append((index, atom.name, atom.element.name, atom.pos.x, atom.pos.y, atom.pos.z,
                              atom.b_iso, atom.occ))
            index += 1
    return atoms


class AtomArraysTest(ScratchCase):
    def read(self, path=TAB):
        m = Model(self.env)
        quiet(m.read, path)
        return m

    def test_arrays_equal_gemmi_atom_for_atom(self):
        m = self.read()
        atoms = gemmi_atoms(TAB)
        self.assertEqual(m.atom_count, len(atoms))
        xyz = m.coordinates
        self.assertEqual((xyz.shape, xyz.dtype), ((len(atoms), 3), numpy.float32))
        numpy.testing.assert_allclose(xyz, [a[3:6] for a in atoms], atol=5e-4)
        self.assertEqual(m.atom_names.tolist(), [a[1] for a in atoms])
        # Past atom 902 the file's element columns hold other data: unknown
        # to gemmi (X), taken from the atom's name in the model (each of these
        # residues is an amino acid, whose atoms' elements are their names'
        # first letters).
        self.assertEqual(m.elements.tolist(), [a[2] if a[2] != 'X' else a[1][0] for a in atoms])
        self.assertGreater(sum(a[2] != 'X' for a in atoms), 800)
        self.assertEqual(m.atom_residues.tolist(), [a[0] for a in atoms])
        numpy.testing.assert_allclose(m.b_factors, [a[6] for a in atoms], atol=5e-3)
        numpy.testing.assert_allclose(m.occupancies, [a[7] for a in atoms], atol=5e-3)
        self.assertEqual(len(m.residue_names()), m.atom_residues.max() + 1)

    def test_a_translation_through_the_array_is_written(self):
        m = self.read()
        shift = numpy.array([10.25, -3.5, 7.0])
        before = m.coordinates
        m.coordinates = before + shift
        numpy.testing.assert_allclose(m.coordinates, before + shift, atol=1e-5)
        out = self.path('moved.pdb')
        quiet(m.write, out)
        moved = gemmi_atoms(out)
        original = gemmi_atoms(TAB)
        self.assertEqual(len(moved), len(original))
        for new, old in zip(moved, original):
            self.assertEqual(new[1], old[1])
            numpy.testing.assert_allclose(numpy.subtract(new[3:6], old[3:6]), shift, atol=1.5e-3)

    def test_a_wrong_shape_or_a_value_not_finite_is_refused(self):
        m = self.read()
        before = m.coordinates
        n = m.atom_count
        bad_values = before.copy()
        bad_values[n // 2, 1] = numpy.nan
        infinite = before.copy()
        infinite[-1, 2] = -numpy.inf
        cases = [('one atom short', before[:-1]), ('flat', before.ravel()), ('four columns', numpy.zeros((n, 4))),
                 ('transposed', before.T), ('NaN', bad_values), ('infinity', infinite)]
        for name, value in cases:
            with self.subTest(name):
                with self.assertRaises(ValueError):
                    m.coordinates = value
                numpy.testing.assert_array_equal(m.coordinates, before)
        # Atoms are numbered from 1, as everywhere else.
        with self.assertRaisesRegex(ValueError, r'\bAtom %d has a coordinate\b' % (n // 2 + 1)):
            m.coordinates = bad_values

    def test_b_factors_set_from_numpy_reach_the_written_file(self):
        m = self.read()
        n = m.atom_count
        score = numpy.linspace(0.0, 99.5, m.residue_count)  # a per-residue score
        m.b_factors = score[m.atom_residues]
        numpy.testing.assert_allclose(m.b_factors, score[m.atom_residues], atol=1e-5)
        for name in ('scored.pdb', 'scored.cif'):
            with self.subTest(name):
                out = self.path(name)
                quiet(m.write, out, 'MMCIF' if name.endswith('.cif') else 'PDB')
                written = gemmi.read_structure(out)
                b = [atom.b_iso for chain in written[0] for residue in chain for atom in residue]
                numpy.testing.assert_allclose(b, score[m.atom_residues], atol=5e-3)
        # Any sequence of n numbers; a wrong length or a value that is not
        # finite changes nothing, and the message numbers atoms from 1.
        m.b_factors = [7.5] * n
        self.assertEqual(set(m.b_factors.tolist()), {7.5})
        bad = numpy.full(n, 1.0)
        bad[0] = numpy.nan
        infinite = numpy.full(n, 1.0)
        infinite[-1] = numpy.inf
        cases = [('one atom short', numpy.zeros(n - 1), None), ('two columns', numpy.zeros((n, 2)), None),
                 ('NaN', bad, 'Atom 1 has a temperature factor'),
                 ('infinity', infinite, 'Atom %d has a temperature factor' % n)]
        for name, value, message in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(ValueError, message or 'temperature factors'):
                    m.b_factors = value
                self.assertEqual(set(m.b_factors.tolist()), {7.5})

    def test_the_arrays_of_a_large_model_cost_a_few_export_calls(self):
        st = gemmi_structure(TAB)
        model = st[0]
        base = model[0].clone()
        model.remove_chain(base.name)
        for name in 'ABCDFGH':
            chain = base.clone()
            chain.name = name
            model.add_chain(chain)
        st.setup_entities()
        big = self.path('big.pdb')
        st.write_pdb(big)
        counts = []
        for path in (TAB, big):
            m = self.read(path)
            with export_calls() as calls:
                for name in ARRAYS:
                    getattr(m, name)
                m.coordinates = m.coordinates
            counts.append((m.atom_count, sum(calls.values())))
        self.assertGreaterEqual(counts[1][0], 10000)
        self.assertEqual(counts[0][1], counts[1][1])
        self.assertLessEqual(counts[1][1], 4, counts)

    def test_residue_properties_are_the_values_write_properties_leaves(self):
        m = self.read()
        first_atoms = numpy.searchsorted(m.atom_residues, numpy.arange(m.residue_count))
        for output, column, dtype in (('PSA', 1, numpy.float32), ('PSA', 4, numpy.float32),
                                      ('SSM', 1, numpy.int32), ('NGH', 1, numpy.int32), ('DIH', 2, numpy.float32)):
            with self.subTest(output=output, column=column):
                kept = m.b_factors
                values = quiet(m.residue_properties, output, column=column)[0]
                self.assertEqual((values.shape, values.dtype), ((m.residue_count,), dtype))
                numpy.testing.assert_array_equal(m.b_factors, kept)
                quiet(m.write_properties, self.path('p'), output=output, column=column)
                numpy.testing.assert_array_equal(values, m.b_factors[first_atoms].astype(dtype))
        codes = quiet(m.residue_properties, 'SSM')[0]
        self.assertTrue(set(codes.tolist()) <= {-2, -1, 0, 1, 2})
        self.assertGreater((codes == 1).sum(), 50)  # trypsin is mostly strands
        self.assertGreater((codes == 2).sum(), 5)
        areas = quiet(m.residue_properties, 'PSA')[0]
        self.assertGreater(areas.max(), 100.0)
        self.assertGreaterEqual(areas.min(), 0.0)
        self.assertGreater(m.atom_accessibility.sum(), 5000.0)
        with self.assertRaises(ValueError):
            m.residue_properties('HBONDS')
        with self.assertRaises(ValueError):
            Model(self.env).residue_properties('PSA')

    def test_ions_take_the_radius_of_their_element(self):
        # Ions far apart, each alone: its area is that of a sphere of its
        # radius plus the probe. Named as their elements, HG and HO are no
        # hydrogens, NA no nitrogen, CA and CD no carbon.
        ions = (('HG', 1.55), ('NA', 2.27), ('CA', 2.31), ('CD', 1.58), ('ZN', 1.39), ('CL', 1.75))
        text = ''.join('HETATM%5d %-4s %3s A%4d    %8.3f%8.3f%8.3f  1.00 20.00          %2s\n'
                       % (k + 1, name, name, k + 1, 30.0 * k, 0.0, 0.0, name) for k, (name, _) in enumerate(ions))
        path = self.path('ions.pdb', text + 'END\n')
        self.env.read_hetatm = True
        try:
            m = self.read(path)
        finally:
            self.env.read_hetatm = False
        self.assertEqual(m.residue_count, len(ions))
        areas = quiet(m.residue_properties, 'PSA')[0]
        spheres = [4 * numpy.pi * (radius + 1.4) ** 2 for _, radius in ions]
        numpy.testing.assert_allclose(areas, spheres, rtol=0.005)

    def test_every_residue_of_a_protein_dna_structure_has_its_properties(self):
        m = self.read(PEPTIDE_DNA)
        names = m.residue_names()
        dna = numpy.array([name.startswith('D') for name in names])
        self.assertEqual((len(names), dna.sum()), (16, 4))
        areas = quiet(m.residue_properties, 'PSA')[0]
        atoms = numpy.bincount(m.atom_residues, weights=m.atom_accessibility, minlength=m.residue_count)
        # The absolute area of every residue is the sum of its atoms'.
        numpy.testing.assert_allclose(areas, atoms, atol=0.1)
        self.assertGreater(areas[dna].min(), 100.0)
        # Percentages only where the residue type has reference areas.
        percent = quiet(m.residue_properties, 'PSA', column=2)[0]
        self.assertTrue((percent[dna] == -999.0).all(), percent)
        self.assertTrue((percent[~dna] > 0.0).all(), percent)
        # The .psa file holds the same values.
        quiet(m.write_properties, self.path('pd'), output='PSA DIH')
        with open(self.path('pd.psa')) as fh:
            rows = [line.split() for line in fh if line.startswith('ACCESS')]
        self.assertEqual(len(rows), 16)
        numpy.testing.assert_allclose([float(r[4]) for r in rows], atoms, atol=0.01)
        self.assertEqual([r[5] == '-999' for r in rows], dna.tolist())
        # Phi of residue 26 and Psi of residue 21 reach across the chain
        # break: undefined, in the array and in the .dih file.
        phi = quiet(m.residue_properties, 'DIH', column=2)[0]
        psi = quiet(m.residue_properties, 'DIH', column=3)[0]
        self.assertEqual((phi[6], psi[5]), (-999.0, -999.0))
        self.assertTrue((phi[[1, 2, 3, 4, 5, 7, 8, 9, 10, 11]] != -999.0).all(), phi)
        self.assertTrue((psi[[0, 1, 2, 3, 4, 6, 7, 8, 9, 10]] != -999.0).all(), psi)
        with open(self.path('pd.dih')) as fh:
            dih = {line.split()[0]: line.split() for line in fh.readlines()[2:]}
        self.assertEqual((dih['26'][4], dih['21'][5]), ('-999.0', '-999.0'))
        self.assertNotEqual(dih['27'][4], '-999.0')

    def test_an_empty_model_gives_empty_arrays(self):
        m = Model(self.env)
        self.assertEqual(m.coordinates.shape, (0, 3))
        for name in ARRAYS[1:]:
            self.assertEqual(len(getattr(m, name)), 0, name)
        m.coordinates = numpy.zeros((0, 3))
        with self.assertRaises(ValueError):
            m.coordinates = numpy.zeros((1, 3))
        m.b_factors = numpy.zeros(0)
        with self.assertRaises(ValueError):
            m.b_factors = numpy.zeros(1)


if __name__ == '__main__':
    unittest.main()
