"""Fitting components into density maps through the Python package:
ubiquitin, trypsin (two beta-barrel domains) and a five-chain fibril (first
model of 2BEG, read as five segments), moved by a random rotation and 5 A,
are docked back into maps simulated by gemmi from their original pose."""

import gzip
import math
import os
import shutil
import tempfile
import unittest

import gemmi
import numpy as np

from korvanel import DensityMap

from density_test import PDB, SOURCE, boxed_structure, gemmi_map

FIBRIL = os.path.join(SOURCE, 'tests', 'density', 'data', '2beg_model1.pdb')
TRYPSIN = os.path.join(SOURCE, 'examples', 'data', '1TRN_A.pdb.gz')
STRUCTURES = {'ubq': (PDB, 1), 'fib': (FIBRIL, 5), 'try': (TRYPSIN, 1)}
# Docking cases (structure, resolution) with their random rotations, drawn in this order.
CASES = (('ubq', 5.0), ('fib', 5.0), ('ubq', 8.0), ('fib', 8.0), ('try', 5.0), ('try', 8.0))
# Trypsin's two domains as two components: residues up to 122 and the rest.
DOMAIN_END = 122


def random_rotation(rng):
    """A uniformly distributed rotation matrix (from a random unit quaternion)."""
    q = rng.normal(size=4)
    a, b, c, d = q / np.linalg.norm(q)
    return np.array([[a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c)],
                     [2 * (b * c + a * d), a * a - b * b + c * c - d * d, 2 * (c * d - a * b)],
                     [2 * (b * d - a * c), 2 * (c * d + a * b), a * a - b * b - c * c + d * d]])


def coordinates(path):
    with open(path) as f:
        return np.array([[float(l[30 + 8 * k:38 + 8 * k]) for k in range(3)] for l in f if l.startswith('ATOM')])


def plain_copy(source, path):
    """The ATOM records of a (gzipped) file with full occupancy and without
    columns 67-80 (superposition files carry other text there), and its
    chain ends."""
    with (gzip.open(source, 'rt') if source.endswith('.gz') else open(source)) as f:
        lines = [l[:54] + '  1.00' + l[60:66].rstrip('\n') if l.startswith('ATOM') else 'TER'
                 for l in f if l.startswith(('ATOM', 'TER'))]
    with open(path, 'w') as f:
        f.write('\n'.join(lines) + '\nEND\n')
    return path


def rms(a, b):
    return math.sqrt(((a - b) ** 2).sum(axis=1).mean())


def recover(tag, resolution, rotation, voxel=1.0, shift=(3.0, -4.0, 0.0), steps=8, domains=False, **fit):
    """Fits the structure, moved by the rotation about its centre and the
    shift (5 A), back into the gemmi map of its original pose (noise 0.1),
    in the working directory. With `domains` trypsin's two domains are moved
    each by its own rotation (a pair) about its own centre and fitted as two
    components. Returns per
    component (start RMS, final RMS, score found, score of the true pose)."""
    source, segments = STRUCTURES[tag]
    st = boxed_structure(tag + '.pdb', plain_copy(source, tag + '0.pdb'), 72.0)
    gemmi_map(st, resolution, tag + '.ccp4', noise=0.1, spacing=voxel)
    parts = [(tag, None)]
    if domains:
        parts = [(tag + 'A', lambda r: r.seqid.num <= DOMAIN_END), (tag + 'B', lambda r: r.seqid.num > DOMAIN_END)]
    originals = []
    rotations = rotation if domains else [rotation]
    for (name, select), turn in zip(parts, rotations):
        originals.append(moved(st, turn, shift, name + 'm.pdb', select))
        if domains:
            part_of(st, select).write_pdb(name + '.pdb')
    dmap = DensityMap(tag + '.ccp4', 'MRC', resolution=resolution)
    files = [name + 'm.pdb' for name, _ in parts]
    options = dict(output=tag + '.log', start_type='SPECIFIC', translate_type='EXHAUSTIVE', translation_steps=steps,
                   angle_step=30.0, temperature=0.001, solutions=1, segments=[segments] * len(files), seed=7)
    options.update(fit)
    dmap.fit_components(files, **options)
    found = [score(name + 'm') for name, _ in parts]
    true_files = [name + '.pdb' if domains else tag + '.pdb' for name, _ in parts]
    dmap.fit_components(true_files, output=tag + 't.log', start_type='SPECIFIC', angle_step=0.1,
                        segments=[segments] * len(files))
    true = [score(os.path.splitext(f)[0]) for f in true_files]
    return [(rms(coordinates(name + 'm.pdb'), original), rms(coordinates(name + 'm_1_1.pdb'), original), s, t)
            for (name, _), original, s, t in zip(parts, originals, found, true)]


def score(tag):
    """The kept score of rank 1 in the result file of a component."""
    with open('bestCC_' + tag) as f:
        return float([l for l in f if l.startswith('Solution  1')][0].split()[2])


def part_of(st, select):
    """A copy of the structure with the selected residues only (all of them
    without a selection)."""
    part = st.clone()
    if select is not None:
        for chain in part[0]:
            for i in reversed(range(len(chain))):
                if not select(chain[i]):
                    del chain[i]
    return part


def moved(st, rot, shift, path, select=None):
    """Writes the (selected residues of the) structure turned by the rotation
    about its centre of mass and shifted; returns the original coordinates."""
    part = part_of(st, select)
    chosen = [atom for chain in part[0] for residue in chain for atom in residue]
    original = np.array([[a.pos.x, a.pos.y, a.pos.z] for a in chosen])
    mass = np.array([a.element.weight for a in chosen])
    centre = (original * mass[:, None]).sum(axis=0) / mass.sum()
    for atom, p in zip(chosen, original):
        atom.pos = gemmi.Position(*(rot @ (p - centre) + centre + np.array(shift)))
    part.write_pdb(path)
    return original


class FitComponentsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.old = os.getcwd()
        os.chdir(self.dir)

    def tearDown(self):
        os.chdir(self.old)
        shutil.rmtree(self.dir)

    def recover(self, *cases, **fit):
        rng = np.random.default_rng(53)
        rotations = {case: random_rotation(rng) for case in CASES}
        for tag, resolution in cases:
            with self.subTest(structure=tag, resolution=resolution):
                (start, final, found, true), = recover(tag, resolution, rotations[(tag, resolution)], **fit)
                print('%s at %.0f A: RMS %.2f A from the original pose (start %.2f A), score %.4f (true pose %.4f)'
                      % (tag, resolution, final, start, found, true))
                self.assertLess(final, 1.0)

    def test_moved_structures_are_fitted_back(self):
        self.recover(('ubq', 5.0), ('ubq', 8.0))

    # A map of coarser voxels (1.44 A) keeps the search short: the 5 A shift
    # is two diagonal voxels (bench/docking_recovery.py runs 1 A maps).
    def test_moved_two_domain_chain_is_fitted_back(self):
        voxel = 2.5 / math.sqrt(3.0)
        self.recover(('try', 5.0), ('try', 8.0), voxel=voxel, shift=(2 * voxel, 2 * voxel, -2 * voxel), steps=2)

    def test_best_map_is_the_map_of_the_best_pose(self):
        rng = np.random.default_rng(53)
        rotations = {case: random_rotation(rng) for case in CASES}
        (_, _, found, _), = recover('ubq', 8.0, rotations[('ubq', 8.0)], steps=2)
        target = np.array(DensityMap('ubq.ccp4', 'MRC', resolution=8.0).values(), dtype=np.float64)
        best = np.array(DensityMap('ubqm_best.MRC', 'MRC', resolution=8.0).values(), dtype=np.float64)
        cc = (target @ best) / math.sqrt((target @ target) * (best @ best))
        print('best map against the target: CC %.4f, best pose scored %.4f' % (cc, found))
        self.assertAlmostEqual(cc, found, delta=0.005)

    def test_files_are_named_by_the_whole_file_name(self):
        # Two models of one run differ only after a dot: each keeps its own files.
        st = boxed_structure('ubq.pdb')
        gemmi_map(st, 5.0, 'ubq.ccp4')
        dmap = DensityMap('ubq.ccp4', 'MRC', resolution=5.0)
        os.mkdir('run')
        files = ['run/ubq.B0001.pdb', 'run/ubq.B0002.pdb']
        for f in files:
            shutil.copy('ubq.pdb', f)
        dmap.fit_components(files, start_type='SPECIFIC', angle_step=45.0, seed=3)
        for tag in ('ubq.B0001', 'ubq.B0002'):
            for name in ('bestCC_%s', '%s_init_1.pdb', '%s_1_1.pdb', '%s_best.MRC', '%s_init.MRC'):
                self.assertTrue(os.path.exists(name % tag), name % tag)
        self.assertFalse(os.path.exists('ubq_1_1.pdb'))

    def test_bad_arguments_raise(self):
        st = boxed_structure('ubq.pdb')
        gemmi_map(st, 5.0, 'ubq.ccp4')
        dmap = DensityMap('ubq.ccp4', 'MRC', resolution=5.0)
        for kwargs in ({'solutions': 0}, {'temperature': 0.0}, {'start_type': 'MIDDLE'}):
            with self.subTest(**kwargs):
                with self.assertRaises(ValueError):
                    dmap.fit_components(['ubq.pdb'], **kwargs)
        with self.assertRaises(OSError):
            dmap.fit_components(['absent.pdb'])
        with self.assertRaises(ValueError):
            dmap.fit_components(['ubq.pdb'], segments=[1, 1])


if __name__ == '__main__':
    unittest.main()
