"""Tests of the modelling benchmark's tools: the stereochemical quality
measures on a real structure and on damaged copies of it, the per-residue
measures (gap-facing residues, superposed CA distances, chi1 agreement),
the choice of the lowest-objective model, the alignments against the
committed files, the broad pair set and its per-band summary.

Usage: modelling_tools_test.py [unittest arguments]; KVL_SOURCE names the
source tree."""

import gzip
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy

SOURCE = os.environ['KVL_SOURCE']
sys.path.insert(0, os.path.join(SOURCE, 'bench', 'modelling'))

import broad  # noqa: E402
import make_alignments  # noqa: E402
import measures  # noqa: E402
import pairs  # noqa: E402
import quality  # noqa: E402
import run_benchmark  # noqa: E402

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


def write_atoms(folder, name, residues):
    """A PDB file of residues [(number, residue name, {atom: xyz})]."""
    path = os.path.join(folder, name)
    with open(path, 'w') as fh:
        k = 0
        for num, resname, atoms in residues:
            for atom, xyz in atoms.items():
                k += 1
                fh.write('ATOM  %5d %-4s %3s A%4d    %8.3f%8.3f%8.3f  1.00  0.00\n'
                         % (k, ' ' + atom if len(atom) < 4 else atom, resname, num, *xyz))
        fh.write('END\n')
    return path


def side_chain(chi1, gamma='OG'):
    """N, CA, CB and a gamma atom whose chi1 is `chi1` degrees (CA-CB along z)."""
    a = math.radians(chi1)
    return {'N': (1.45, 0.0, -0.5), 'CA': (0.0, 0.0, 0.0), 'CB': (0.0, 0.0, 1.53),
            gamma: (1.4 * math.cos(a), 1.4 * math.sin(a), 2.0)}


class MeasuresTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)

    def test_gap_facing_residues_are_target_residues_opposite_template_gaps(self):
        # (template row, target row, gap-facing, the interior ones)
        for template, target, facing, interior in [
                ('ACDE', 'ACDE', [], []), ('A--E', 'ACDE', [2, 3], [2, 3]), ('-CDE', 'ACDE', [1], []),
                ('ACD-', 'ACDE', [4], []), ('--D-F-', 'ACDEFG', [1, 2, 4, 6], [4]),
                # template insertions do not count, nor shift the numbering
                ('ACGGDE', 'AC--DE', [], []), ('AGG-E', 'A--CE', [2], [2]), ('--', '--', [], []),
                ('---', 'ACD', [1, 2, 3], [])]:
            with self.subTest(template=template, target=target):
                self.assertEqual(measures.gap_facing(template, target), facing)
                self.assertEqual(measures.gap_facing(template, target, interior=True), interior)

    def test_chi1_agreement_counts_residues_with_chi1_in_both_within_40_degrees(self):
        native = write_atoms(self.tmp, 'native.pdb', [
            (1, 'SER', side_chain(60.0)), (2, 'VAL', side_chain(-170.0, 'CG1')), (3, 'CYS', side_chain(-60.0, 'SG')),
            (4, 'GLY', {'N': (0, 0, 0), 'CA': (1.5, 0, 0)}), (5, 'SER', side_chain(60.0))])
        model = write_atoms(self.tmp, 'model.pdb', [
            (1, 'SER', side_chain(95.0)),             # 35 degrees off: agrees
            (2, 'VAL', side_chain(170.0, 'CG1')),     # 20 degrees across +-180: agrees
            (3, 'CYS', side_chain(-110.0, 'SG')),     # 50 degrees off
            (4, 'GLY', {'N': (0, 0, 0), 'CA': (1.5, 0, 0)}),  # no chi1
            (5, 'SER', {'N': (1.45, 0, -0.5), 'CA': (0, 0, 0), 'CB': (0, 0, 1.53)})])  # no gamma atom
        angles = measures.chi1_angles(native)
        self.assertEqual(sorted(angles), [1, 2, 3, 5])
        self.assertAlmostEqual(abs(angles[1]), 60.0, places=1)
        share, counted = measures.chi1_agreement(model, native)
        self.assertEqual(counted, 3)
        self.assertAlmostEqual(share, 200.0 / 3)
        self.assertEqual(measures.chi1_agreement(native, native), (100.0, 4))

    def test_shares_within_a_cutoff_count_missing_residues_as_misses(self):
        d = {1: 0.5, 2: 2.0, 3: 3.9, 4: 7.0}
        self.assertEqual(measures.share_within(d, [1, 2, 3, 4], 2.0), 50.0)
        self.assertEqual(measures.share_within(d, [1, 2, 3, 4], 4.0), 75.0)
        self.assertEqual(measures.share_within(d, [3, 9], 4.0), 50.0)
        self.assertTrue(math.isnan(measures.share_within(d, [], 4.0)))

    def test_the_superposition_moves_the_model_onto_the_native(self):
        text = ('\n -------- rotation matrix to rotate Chain-1 to Chain-2 ------\n'
                ' i          t(i)         u(i,1)         u(i,2)         u(i,3)\n'
                ' 1     10.0000000000   0.0000000000  -1.0000000000   0.0000000000\n'
                ' 2      0.0000000000   1.0000000000   0.0000000000   0.0000000000\n'
                ' 3     -5.0000000000   0.0000000000   0.0000000000   1.0000000000\n\nSuperposition')
        t, u = measures.tmscore_superposition(text)
        numpy.testing.assert_allclose(t, [10.0, 0.0, -5.0])
        numpy.testing.assert_allclose(u @ [1.0, 0.0, 0.0], [0.0, 1.0, 0.0])
        model = write_atoms(self.tmp, 'model.pdb', [(1, 'ALA', {'CA': (1.0, 2.0, 3.0)}),
                                                    (2, 'ALA', {'CA': (0.0, 0.0, 0.0)}),
                                                    (7, 'ALA', {'CA': (0.0, 0.0, 0.0)})])
        native = write_atoms(self.tmp, 'native.pdb', [(1, 'ALA', {'CA': (8.0, 1.0, -2.0)}),
                                                      (2, 'ALA', {'CA': (10.0, 3.0, -5.0)})])
        d = measures.ca_distances(model, native, (t, u))
        self.assertEqual(sorted(d), [1, 2])
        self.assertAlmostEqual(d[1], 0.0, places=6)
        self.assertAlmostEqual(d[2], 3.0, places=6)

    @unittest.skipUnless(shutil.which('TMscore'), 'TMscore is not installed')
    def test_tmscore_superposition_of_a_moved_copy_gives_zero_distances(self):
        n = run_benchmark.n_residues(REAL)
        native = run_benchmark.renumbered(REAL, list(range(1, n + 1)), os.path.join(self.tmp, 'native.pdb'))
        a = math.radians(40.0)
        rot = numpy.array([[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]])
        lines = []
        with open(native) as fh:
            text = fh.readlines()
        for line in text:
            if line.startswith('ATOM'):
                x = rot @ [float(line[c:c + 8]) for c in (30, 38, 46)] + [5.0, -3.0, 12.0]
                line = line[:30] + '%8.3f%8.3f%8.3f' % tuple(x) + line[54:]
            lines.append(line)
        moved = os.path.join(self.tmp, 'moved.pdb')
        with open(moved, 'w') as fh:
            fh.writelines(lines)
        gdt, rmsd, out = run_benchmark.tmscore(moved, native)
        self.assertAlmostEqual(gdt, 100.0, places=1)
        d = measures.ca_distances(moved, native, measures.tmscore_superposition(out))
        self.assertEqual(len(d), n)
        self.assertLess(max(d.values()), 0.01)

    def test_objective_of_a_model_header(self):
        path = os.path.join(self.tmp, 'm.pdb')
        with open(path, 'w') as fh:
            fh.write('EXPDTA    THEORETICAL MODEL\nREMARK   6 KORVANEL OBJECTIVE FUNCTION:      1454.9800\n'
                     'ATOM      1  N   ILE     1      13.331  -9.582  -1.710  1.00  2.86           N\n')
        self.assertEqual(measures.objective(path), 1454.98)
        with open(path, 'w') as fh:
            fh.write('ATOM      1  N   ILE     1      13.331  -9.582  -1.710  1.00  2.86           N\n')
        self.assertIsNone(measures.objective(path))


class ViewsTest(unittest.TestCase):
    def test_the_lowest_objective_model_and_the_mean_over_models(self):
        def row(gdt, objective):
            return {k: 0.0 for k in run_benchmark.MEASURES} | {'gdt': gdt, 'objective': objective}
        result = {'template': [row(70.0, None)], 'korvanel initial': [row(72.0, None)],
                  'korvanel': [row(80.0, 900.0), row(76.0, 850.0), row(78.0, 870.0)],
                  'before initial': [row(71.0, None)], 'before': [row(75.0, None), row(77.0, -3.0)],
                  'promod3': [row(79.0, None)]}
        v = run_benchmark.views(result, ['korvanel', 'before'])
        self.assertEqual(v['Korvanel lowest objective']['gdt'], 76.0)
        self.assertAlmostEqual(v['Korvanel mean']['gdt'], 78.0)
        self.assertEqual(v['Korvanel initial']['gdt'], 72.0)
        # models without an objective value are not picked
        self.assertEqual(v['Korvanel (before) lowest objective']['gdt'], 77.0)
        self.assertEqual(v['ProMod3']['gdt'], 79.0)

    def test_the_report_counts_pairs_where_the_picked_model_holds_up(self):
        def row(gdt, objective=None):
            return {k: 0.0 for k in run_benchmark.MEASURES} | {'gdt': gdt, 'objective': objective}

        class Pair:
            def __init__(self, target):
                self.target, self.template, self.identity = target, 'T', 50.0
                self.gap_facing, self.interior = [1, 2], [2]
        results = {  # picked model: above the initial model and the best; below it; equal and not the best
            ('needle', 'A', 'T'): {'korvanel initial': [row(70.0)], 'korvanel': [row(75.0, 1.0), row(74.0, 2.0)]},
            ('needle', 'B', 'T'): {'korvanel initial': [row(70.0)], 'korvanel': [row(69.0, 1.0), row(71.0, 2.0)]},
            ('needle', 'C', 'T'): {'korvanel initial': [row(70.0)], 'korvanel': [row(70.0, 1.0), row(72.0, 2.0)]}}
        text = '\n'.join(run_benchmark.mode_report('needle', [Pair('A'), Pair('B'), Pair('C')], results, 2,
                                                   ['korvanel']))
        self.assertIn("initial model's in 2 of 3 pairs", text)
        self.assertIn('most accurate of the 2 models in 1 of 3 pairs', text)
        self.assertIn('| Korvanel lowest objective | 70.0 |', text)


class DriverOptionsTest(unittest.TestCase):
    def test_options_reach_the_driver_as_python_values(self):
        # A stand-in package records the driver's keyword arguments.
        tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, tmp)
        os.makedirs(os.path.join(tmp, 'korvanel'))
        with open(os.path.join(tmp, 'korvanel', '__init__.py'), 'w') as fh:
            fh.write('import json\n'
                     'class Environment:\n'
                     '    def __init__(self, **kw): pass\n'
                     'class ComparativeModel:\n'
                     '    def __init__(self, env, alignment, **kw):\n'
                     '        print(json.dumps(kw))\n'
                     '    def make(self): return []\n')
        script = os.path.join(SOURCE, 'bench', 'modelling', 'build_models.py')
        base = ['/usr/bin/python3', script, '--alignment', 'a.ali', '--templates', '1TAB_E', '--target', '1trn']
        env = dict(os.environ, PYTHONPATH=tmp)
        r = subprocess.run(base + ['--models', '2', '--option', 'deviation=0.5', '--option', 'md_level=slow',
                                   '--option', 'rand_seed=-5', '--option', 'models=3', '--option', 'x=[1, 2]',
                                   '--option', 'y=None'],
                           capture_output=True, text=True, env=env, check=True)
        kw = json.loads(r.stdout.splitlines()[0])
        self.assertEqual(kw['deviation'], 0.5)
        self.assertEqual(kw['md_level'], 'slow')
        self.assertEqual(kw['rand_seed'], -5)
        self.assertEqual(kw['models'], 3)  # an option overrides the script's own argument
        self.assertEqual(kw['x'], [1, 2])
        self.assertIsNone(kw['y'])
        self.assertEqual(kw['templates'], ['1tab_e'])
        # Without --md-level the driver's own annealing default applies.
        r = subprocess.run(base, capture_output=True, text=True, env=env, check=True)
        self.assertEqual(set(json.loads(r.stdout.splitlines()[0])), {'templates', 'target', 'models', 'schedule',
                                                                      'output_dir'})
        for level, expected in (('none', None), ('fast', 'fast'), ('refine', 'refine')):
            r = subprocess.run(base + ['--md-level', level], capture_output=True, text=True, env=env, check=True)
            self.assertEqual(json.loads(r.stdout.splitlines()[0])['md_level'], expected)
        r = subprocess.run(base + ['--option', 'deviation'], capture_output=True, text=True, env=env)
        self.assertNotEqual(r.returncode, 0)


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

    @unittest.skipUnless(shutil.which('needle'), 'EMBOSS needle is not installed')
    def test_needle_alignments_hold_both_whole_sequences_and_are_remade(self):
        for target, template in [('1TRN_A', '1TAB_E'), ('1OSS_A', '2AIP_A')]:
            with self.subTest(target=target, template=template):
                text = make_alignments.needle_pir(target, template, pairs.STRUCTURES)
                path = os.path.join(SOURCE, 'bench', 'modelling', 'alignments', 'needle',
                                    pairs.alignment_name(target, template))
                with open(path) as fh:
                    self.assertEqual(text, fh.read())
                with tempfile.NamedTemporaryFile('w', suffix='.ali', delete=False) as fh:
                    fh.write(text)
                self.addCleanup(os.remove, fh.name)
                (code_t, _, row_t), (code, _, row) = run_benchmark.read_pir(fh.name)
                self.assertEqual((code_t, code), (template.lower(), pairs.target_code(target)))
                self.assertEqual(len(row_t), len(row))
                for name, r in ((template, row_t), (target, row)):
                    seq = ''.join(c for c, _ in make_alignments.residues(pairs.structure_path(name)))
                    self.assertEqual(r.replace('-', ''), seq)
                self.assertFalse(any(a == '-' and b == '-' for a, b in zip(row_t, row)))


class BroadSetTest(unittest.TestCase):
    def test_bands_split_at_30_and_50_percent(self):
        for identity, band in ((100.0, '>= 50 %'), (50.0, '>= 50 %'), (49.9, '30-50 %'), (30.0, '30-50 %'),
                               (29.9, '< 30 %'), (0.0, '< 30 %')):
            self.assertEqual(broad.band_of(identity), band, identity)

    def test_the_committed_pair_set_spans_families_and_bands(self):
        rows = broad.read_pairs()
        self.assertGreaterEqual(len(rows), 40)
        self.assertGreaterEqual(len({r['family'] for r in rows}), 15)
        for band in broad.BANDS:
            self.assertGreaterEqual(sum(1 for r in rows if r['band'] == band), 10, band)
        for r in rows:
            self.assertEqual(broad.band_of(r['identity']), r['band'], r)
            self.assertGreater(r['tm_score'], 0.5, r)
            self.assertLessEqual(int(r['target_length']), int(r['template_length']), r)
            self.assertNotEqual(r['target'][:4], r['template'][:4], r)
        self.assertEqual(len({(r['target'], r['template']) for r in rows}), len(rows))

    def test_band_summary_uses_the_needle_promod3_model_for_every_route(self):
        def row(gdt, objective=None, chi1=float('nan')):
            return {k: 0.0 for k in run_benchmark.MEASURES} | {'gdt': gdt, 'objective': objective, 'chi1': chi1}

        def entry(mode, target, band, initial, models, promod=None):
            results = {'template': [row(60.0)], 'korvanel initial': [row(initial)],
                       'korvanel': [row(g, o) for g, o in models]}
            if promod is not None:
                results['promod3'] = [row(promod)]
            return {'set': 'broad', 'mode': mode, 'band': band, 'target': target, 'template': 'T',
                    'identity': 0.0, 'gap_facing': [], 'interior': [], 'results': results}
        entries = [entry('needle', 'A', '>= 50 %', 80.0, [(82.0, 1.0), (90.0, 2.0)], promod=81.0),
                   entry('needle', 'B', '< 30 %', 60.0, [(55.0, 1.0), (62.0, 3.0)], promod=58.0),
                   entry('align2d', 'A', '>= 50 %', 80.0, [(85.0, 5.0), (84.0, 4.0)]),
                   entry('align2d', 'B', '< 30 %', 60.0, [(61.0, 0.0), (50.0, 1.0)])]
        lines = run_benchmark.band_report('broad', entries, 2)
        table = {tuple(c.strip() for c in l.strip('|').split('|')[:2]): [c.strip() for c in l.strip('|').split('|')]
                 for l in lines if l.startswith('| ')}
        # band, route, pairs, template, initial, lowest, best, ProMod3, lowest - ProMod3, ...
        self.assertEqual(table[('>= 50 %', 'needle')][2:9], ['1', '60.0', '80.0', '82.0', '90.0', '81.0', '1.0'])
        self.assertEqual(table[('>= 50 %', 'align2d')][5:9], ['84.0', '85.0', '81.0', '3.0'])
        self.assertEqual(table[('< 30 %', 'align2d')][5:9], ['61.0', '61.0', '58.0', '3.0'])
        self.assertEqual(table[('< 30 %', 'needle')][-1], '0 of 1')
        self.assertEqual(table[('all', 'align2d')][-1], '2 of 2')
        self.assertEqual(table[('all', 'needle')][5], '68.5')
        self.assertNotIn(('30-50 %', 'needle'), table)


@unittest.skipUnless(os.path.isdir(pairs.STRUCTURES) and shutil.which('TMalign'), 'needs the shared set and TMalign')
class TMalignRouteTest(unittest.TestCase):
    def test_structure_alignment_holds_both_sequences_and_agrees_with_the_ca_method(self):
        tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, tmp)
        path = os.path.join(tmp, 'a.ali')
        with open(path, 'w') as fh:
            fh.write(run_benchmark.tmalign_pir('1OSS_A', '2AIP_A', pairs.STRUCTURES))
        (code_t, header, row_t), (code, _, row) = run_benchmark.read_pir(path)
        self.assertEqual((code_t, code), ('2aip_a', '1oss'))
        self.assertTrue(header.startswith('structureX:2AIP_A:'))
        for name, r in (('2AIP_A', row_t), ('1OSS_A', row)):
            seq = ''.join(c for c, _ in make_alignments.residues(pairs.structure_path(name)))
            self.assertEqual(r.replace('-', ''), seq)
        found = set(run_benchmark.aligned_pairs(row_t, row).items())
        committed = run_benchmark.read_pir(os.path.join(SOURCE, 'bench', 'modelling', 'alignments',
                                                        pairs.alignment_name('1OSS_A', '2AIP_A')))
        reference = set(run_benchmark.aligned_pairs(committed[0][2], committed[-1][2]).items())
        self.assertGreater(len(found & reference) / len(reference), 0.85)


def _has_structure_db():
    try:
        import promod3  # noqa: F401
    except ImportError:
        return False
    return os.path.exists('/usr/share/promod3/loop_data/structure_db.dat')


@unittest.skipUnless(_has_structure_db(), "promod3-data's structure database is not installed")
class StructureDbTest(unittest.TestCase):
    def test_database_chains_are_written_with_their_backbone_and_cb(self):
        rows = broad.read_pairs()
        names = [rows[0]['target'], rows[0]['template']]
        tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, tmp)
        broad.write_structures(names, tmp)
        db = broad.load_db()
        index = broad.chain_index(db)
        for name in names:
            seq, _ = broad.read_chain(db, index[name])
            path = os.path.join(tmp, name + '.pdb.gz')
            self.assertEqual(''.join(c for c, _ in make_alignments.residues(path)), seq)
            with gzip.open(path, 'rt') as fh:
                atoms = [l[12:16].strip() for l in fh if l.startswith('ATOM')]
            self.assertEqual(atoms.count('CA'), len(seq))
            self.assertEqual(atoms.count('CB'), len(seq) - seq.count('G'))
            self.assertEqual(len(atoms), 4 * len(seq) + len(seq) - seq.count('G'))
        with self.assertRaises(RuntimeError):
            broad.write_structures(['NONE_Z'], tmp)


if __name__ == '__main__':
    unittest.main()
