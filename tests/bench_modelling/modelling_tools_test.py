"""Tests of the modelling benchmark's tools: the stereochemical quality
measures on a real structure and on damaged copies of it, and the
structure-based alignments against the committed files.

Usage: modelling_tools_test.py [unittest arguments]; KVL_SOURCE names the
source tree."""

import gzip
import math
import os
import sys
import tempfile
import unittest

SOURCE = os.environ['KVL_SOURCE']
sys.path.insert(0, os.path.join(SOURCE, 'bench', 'modelling'))

import make_alignments  # noqa: E402
import pairs  # noqa: E402
import quality  # noqa: E402

REAL = os.path.join(SOURCE, 'examples', 'data', '1TRN_A.pdb.gz')


def edited(lines, changes):
    """The atom lines with coordinates changed: {(residue number, atom name): (dx, dy, dz)}."""
    out = []
    for line in lines:
        key = (line[22:27].strip(), line[12:16].strip())
        if line.startswith('ATOM') and key in changes:
            x, y, z = (float(line[c:c + 8]) + d for c, d in zip((30, 38, 46), changes[key]))
            line = line[:30] + '%8.3f%8.3f%8.3f' % (x, y, z) + line[54:]
        out.append(line)
    return out


class QualityTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ideal = quality.Ideal()
        with gzip.open(REAL, 'rt') as fh:
            cls.lines = fh.read().splitlines(True)
        cls.real = quality.evaluate(REAL, cls.ideal)

    def evaluate(self, changes):
        with tempfile.NamedTemporaryFile('w', suffix='.pdb', delete=False) as fh:
            fh.write(''.join(edited(self.lines, changes)))
        self.addCleanup(os.remove, fh.name)
        return quality.evaluate(fh.name, self.ideal)

    def test_a_real_structure_has_ideal_figures(self):
        q = self.real
        self.assertEqual(q['atoms'], 1691)
        self.assertGreater(q['bonds'], 1650)
        self.assertGreater(q['angles'], 2250)
        self.assertLess(q['bond_rms'], 0.02)
        self.assertLess(q['angle_rms'], 2.5)
        self.assertEqual(q['clashes'], 0)
        self.assertEqual(q['rama_counted'], 222)
        self.assertGreater(q['rama_allowed'], 97.0)

    def test_damage_shows_in_the_figures(self):
        # A stretched CA-CB bond raises the bond and angle deviations.
        q = self.evaluate({('16', 'CB'): (0.5, 0.0, 0.0)})
        self.assertGreater(q['bond_rms'], self.real['bond_rms'] + 0.005)
        self.assertGreater(q['angle_rms'], self.real['angle_rms'])
        self.assertEqual(q['clashes'], self.real['clashes'])

    def test_clashes_count_only_atoms_more_than_three_bonds_apart(self):
        # An atom moved next to one of a distant residue clashes with it.
        with gzip.open(REAL, 'rt') as fh:
            atoms = {(l[22:27].strip(), l[12:16].strip()): [float(l[c:c + 8]) for c in (30, 38, 46)]
                     for l in fh if l.startswith('ATOM')}
        target = atoms[('30', 'O')]
        near = min((k for k in atoms if k[0] not in ('28', '29', '30', '31', '32')),
                   key=lambda k: sum((a - b) ** 2 for a, b in zip(atoms[k], target)))
        shift = [t - a for a, t in zip(atoms[near], target)]
        q = self.evaluate({near: tuple(s * 0.9 for s in shift)})  # 10 % of the distance remains
        self.assertGreaterEqual(q['clashes'], 1)
        # Bonded neighbours closer than 2.2 A are not clashes: a real
        # structure's bonds are all shorter than that.
        self.assertEqual(self.real['clashes'], 0)

    def test_allowed_regions(self):
        for resname, phi, psi, ok in [('ALA', -60, -45, True), ('ALA', -120, 130, True), ('ALA', 60, 40, True),
                                      ('ALA', 60, -150, False), ('ALA', 0, 0, False), ('GLY', 90, 180, True),
                                      ('GLY', 10, 0, False), ('PRO', -65, 140, True), ('PRO', -140, 140, False)]:
            with self.subTest(resname=resname, phi=phi, psi=psi):
                self.assertEqual(quality.allowed(resname, phi, psi), ok)


@unittest.skipUnless(os.path.isdir(pairs.STRUCTURES), 'the shared structure set is not here')
class AlignmentTest(unittest.TestCase):
    def test_committed_alignments_are_remade(self):
        for target, template in [('1TRN_A', '1TAB_E'), ('1OSS_A', '2AIP_A')]:
            with self.subTest(target=target, template=template):
                path = os.path.join(SOURCE, 'bench', 'modelling', 'alignments',
                                    pairs.alignment_name(target, template))
                with open(path) as fh:
                    self.assertEqual(make_alignments.pir(target, [template], pairs.STRUCTURES), fh.read())

    def test_aligned_ca_atoms_lie_within_the_cutoff_after_the_fit(self):
        target = make_alignments.residues(pairs.structure_path('1OSS_A'))
        template = make_alignments.residues(pairs.structure_path('2AIP_A'))
        found = make_alignments.structure_pairs(target, template)
        matched = [(i, j) for i, j in found if i and j]
        self.assertGreater(len(matched), 190)
        # sequential: both indices increase
        self.assertEqual(matched, sorted(matched))
        self.assertEqual(len({j for _, j in matched}), len(matched))
        moved = make_alignments.fitted(target, template, found)
        for i, j in matched:
            self.assertLess(math.dist(target[i - 1][1], moved[j - 1][1]), make_alignments.CUTOFF)


if __name__ == '__main__':
    unittest.main()
