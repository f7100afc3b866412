"""GA341 assessment through the Python package: the report and the returned
components against an independent computation of the score in this script
(on a 10-residue fixture with a glycine), the sequence-identity cases, the
method name, repeated calls, a glycine without its atoms, and the files the
assessment leaves in the current directory."""

import contextlib
import io
import math
import os
import re
import tempfile
import unittest

import numpy as np

from korvanel import Environment, Model, KorvanelError, assess_ga341, assess_model

SOURCE = os.environ['KVL_SOURCE']
FIXTURE = os.path.join(SOURCE, 'tests', 'analysis', 'data', 'ga341_ubq10.pdb')
PAIR = os.path.join(SOURCE, 'kvllib', 'ga341_pair.lib')
SURF = os.path.join(SOURCE, 'kvllib', 'ga341_surf.lib')

NAMES = ['ALA', 'ARG', 'ASN', 'ASP', 'CYS', 'GLU', 'GLN', 'GLY', 'HIS', 'ILE',
         'LEU', 'LYS', 'MET', 'PHE', 'PRO', 'SER', 'THR', 'TRP', 'TYR', 'VAL']
CODES = 'ARNDCEQGHILKMFPSTWYV'
PAIR_ORDER = 'GAVLIMPFWSTQKYNCEDRH'
VOLUME = dict(zip('ACDEFGHIKLMNPQRSTVWY', [67, 86, 91, 109, 135, 48, 118, 124, 135, 124, 124, 96, 90, 114, 148,
                                            73, 93, 105, 163, 141]))
F32 = np.float32


class Ran3:
    """Knuth's subtractive generator (Numerical Recipes' ran3)."""

    def __init__(self):
        self.ma = [0] * 56
        self.inext = self.inextp = 0
        self.ready = False

    def draw(self, seed):
        """(value, new seed)."""
        big = 1000000000
        if seed < 0 or not self.ready:
            self.ready = True
            mj = abs(161803398 - abs(seed)) % big
            self.ma[55] = mj
            mk = 1
            for i in range(1, 55):
                ii = (21 * i) % 55
                self.ma[ii] = mk
                mk = mj - mk
                if mk < 0:
                    mk += big
                mj = self.ma[ii]
            for _ in range(4):
                for i in range(1, 56):
                    self.ma[i] -= self.ma[1 + (i + 30) % 55]
                    if self.ma[i] < 0:
                        self.ma[i] += big
            self.inext, self.inextp, seed = 0, 31, 1
        self.inext = 1 if self.inext == 55 else self.inext + 1
        self.inextp = 1 if self.inextp == 55 else self.inextp + 1
        mj = self.ma[self.inext] - self.ma[self.inextp]
        if mj < 0:
            mj += big
        self.ma[self.inext] = mj
        return float(F32(mj * 1e-9)), seed


def read_table(path, skip):
    with open(path) as f:
        return np.array([float(line.split()[skip]) for line in f])


def read_chain(path):
    """Atoms of the first chain: [name, resname, residue, x, y, z]."""
    atoms, residues = [], {}
    with open(path) as f:
        for line in f:
            if line.startswith('ATOM'):
                key = (line[21], line[22:27])
                residues.setdefault(key, len(residues) + 1)
                atoms.append([line[12:16].strip(), line[17:20], residues[key],
                              F32(line[30:38]), F32(line[38:46]), F32(line[46:54])])
    return atoms


def dist(a, b):
    return float(F32(math.sqrt(sum((float(a[k]) - float(b[k])) ** 2 for k in (3, 4, 5)))))


def glycine_cbs(atoms):
    """Virtual CB of each glycine after its O, single precision."""
    out = []
    for i, atom in enumerate(atoms):
        out.append(atom)
        if atom[1] == 'GLY' and atom[0] == 'O':
            res = [a for a in atoms if a[2] == atom[2]]
            get = {a[0]: np.array(a[3:6], dtype=F32) for a in res}
            t = F32(F32(4.0) * np.arctan(F32(1.0)) * F32(120.0) / F32(180.0))
            u = get['N'] - get['CA']
            u = u / np.sqrt(np.sum(u * u, dtype=F32))
            ux = np.array([[0, -u[2], u[1]], [u[2], 0, -u[0]], [-u[1], u[0], 0]], dtype=F32)
            rot = np.cos(t) * np.eye(3, dtype=F32) + np.sin(t) * ux + (F32(1) - np.cos(t)) * np.outer(u, u)
            cb = get['CA'] + rot.astype(F32) @ (get['C'] - get['CA'])
            out.append(['CB', 'GLY', atom[2], *[F32(v) for v in cb]])
    return out


def shuffled_energies(codes, energy, rng):
    """Native energy and 200 shuffles of the residue codes (carried over
    from one shuffle to the next)."""
    native = energy(codes)
    entries = [[c, 0.0] for c in codes]
    values = []
    for k in range(200):
        seed = -k
        for e in entries:
            e[1], seed = rng.draw(seed)
        for p in range(len(entries) - 1):
            for q in range(p + 1, len(entries)):
                if entries[q][1] <= entries[p][1]:
                    entries[p], entries[q] = entries[q], entries[p]
        values.append(energy([e[0] for e in entries]))
    return native, values


def sd(values):
    m = sum(values) / len(values)
    e = sum(x - m for x in values)
    q = sum((x - m) ** 2 for x in values)
    return math.sqrt((q - e * e / len(values)) / (len(values) - 1))


def reference(path, identity, rng):
    """The report's values for the first chain of `path`."""
    pair_table, surf_table = read_table(PAIR, 4), read_table(SURF, 2)
    atoms = glycine_cbs(read_chain(path))
    residues = sorted({a[2] for a in atoms})
    index = {r: i for i, r in enumerate(residues)}
    code_of = {a[2]: CODES[NAMES.index(a[1])] for a in atoms}
    native_codes = [code_of[r] for r in residues]
    # Pair stage.
    pa = [a for a in atoms if a[0] in ('CA', 'CB')]
    ca = [a for a in pa if a[0] == 'CA']
    diameter = max(dist(a, b) for i, a in enumerate(ca) for b in ca[i + 1:])
    volume = sum(VOLUME[code_of[a[2]]] for a in ca)
    compact = float(F32(volume) / (F32(4.0 / 3.0) * F32(math.pi) * F32(diameter / 2.0) ** 3))
    geometry = []
    for i, a in enumerate(pa):
        for b in pa[i + 1:]:
            s = abs(index[a[2]] - index[b[2]])
            r = dist(a, b)
            if s >= 3 and 0 < r <= 15.0:
                geometry.append((a, b, min(s, 9) - 3, math.ceil(2 * r) - 1))

    def pair_energy(codes):
        def cls(atom):
            return 2 * PAIR_ORDER.index(codes[index[atom[2]]]) + (atom[0] == 'CB')
        return sum(pair_table[((cls(a) * 40 + cls(b)) * 7 + s) * 30 + k] for a, b, s, k in geometry)

    # Surface stage.
    cb = [a for a in atoms if a[0] == 'CB']
    bins = []
    for a in cb:
        n = sum(1 for b in cb if b is not a and dist(a, b) <= 10.0)
        bins.append(None if n == 0 else 19 if n > 40 else math.ceil(n / 2) - 1)

    def surface_energy(codes):
        return sum(surf_table[CODES.index(codes[index[a[2]]]) * 20 + k] for a, k in zip(cb, bins) if k is not None)

    e_pair, p = shuffled_energies(native_codes, pair_energy, rng)
    e_surf, s = shuffled_energies(native_codes, surface_energy, rng)
    sd_p, sd_s = max(sd(p), 1e-6), max(sd(s), 1e-6)
    e_comb = e_pair / sd_p + e_surf / sd_s
    q = [a / sd_p + b / sd_s for a, b in zip(p, s)]

    def z(value, values):
        return (value - sum(values) / len(values)) / sd(values)

    z_comb = z(e_comb, q)
    score = 1.0 - math.cos(identity) ** ((compact + identity) / math.exp(z_comb))
    return {'Sequence length': len({a[2] for a in cb}), 'Compactness': compact, 'Native energy (pair)': e_pair,
            'Native energy (surface)': e_surf, 'Native energy (combined)': e_comb, 'Z score (pair)': z(e_pair, p),
            'Z score (surface)': z(e_surf, s), 'Z score (combined)': z_comb, 'GA341 score': score,
            '% sequence identity': 100.0 * identity}


def report_values(text):
    values = {}
    for line in text.splitlines():
        m = re.match(r'^(.{25}): +(-?[0-9.]+)$', line)
        if m:
            values[m.group(1).strip()] = float(m.group(2))
    return values


ENV = None
RUNS = []


def setUpModule():
    """The first assessments of this process: three runs of the fixture,
    with their reports, before any other test moves the generator."""
    global ENV
    ENV = Environment()
    mdl = Model(ENV)
    mdl.read(FIXTURE)
    for _ in range(3):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            result = assess_ga341(mdl, seq_id=30.0)
        RUNS.append((result, out.getvalue()))


class ReportTest(unittest.TestCase):
    def test_report_matches_an_independent_computation(self):
        rng = Ran3()
        for result, text in RUNS:
            expected = reference(FIXTURE, 0.30, rng)
            got = report_values(text)
            self.assertIn('>> Model assessment by GA341 potential', text)
            self.assertIn('%-25s: %s' % ('Pair library', PAIR), text)
            self.assertIn('%-25s: %s' % ('Chain identifier', '_'), text)
            self.assertEqual(set(got), set(expected), text)
            for key, value in expected.items():
                self.assertAlmostEqual(got[key], value, delta=2e-6 + 1e-5 * abs(value), msg=key)
            returned = dict(zip(['GA341 score', 'Compactness', 'Native energy (pair)', 'Native energy (surface)',
                                 'Native energy (combined)', 'Z score (pair)', 'Z score (surface)',
                                 'Z score (combined)'], result))
            for key, value in returned.items():
                self.assertAlmostEqual(value, expected[key], delta=1e-5 + 1e-5 * abs(value), msg=key)
        self.assertEqual(expected['Sequence length'], 10)

    def test_repeats_give_identical_results(self):
        # The first call of a process starts its generator afresh; from the
        # second on, every call starts from the same state.
        self.assertEqual(RUNS[1][0], RUNS[2][0])
        self.assertEqual(RUNS[1][1], RUNS[2][1])


class IdentityAndMethodTest(unittest.TestCase):
    def setUp(self):
        self.mdl = Model(ENV)
        self.mdl.read(FIXTURE)

    def test_identity_not_set_is_refused_with_its_value(self):
        with contextlib.redirect_stdout(io.StringIO()):
            with self.assertRaises(ValueError) as caught:
                assess_model(self.mdl, 'GA341')
        self.assertIn('Sequence identity -999.000 out of range - must be between', str(caught.exception))

    def test_identity_out_of_range_names_the_keyword_on_one_line(self):
        # (call, the identity shown, the source named)
        cases = [(lambda: assess_model(self.mdl, 'GA341'), '-999.000', "assess_ga341's seq_id keyword"),
                 (lambda: assess_ga341(self.mdl), '-999.000', "assess_ga341's seq_id keyword"),
                 (lambda: assess_ga341(self.mdl, seq_id=100.5), '100.500', 'the seq_id given'),
                 (lambda: assess_ga341(self.mdl, seq_id=float('nan')), 'nan', 'the seq_id given')]
        for call, value, source in cases:
            with self.subTest(value=value, source=source):
                with contextlib.redirect_stdout(io.StringIO()):
                    with self.assertRaises(ValueError) as caught:
                        call()
                message = str(caught.exception)
                self.assertIn('Sequence identity %s out of range' % value, message)
                self.assertIn(source, message)
                self.assertNotIn('\\n', message)
                self.assertNotIn('model.seq_id variable', message)

    def test_identity_bounds(self):
        with contextlib.redirect_stdout(io.StringIO()):
            self.assertEqual(assess_ga341(self.mdl, seq_id=0.0).score, 0.0)
            self.assertGreater(assess_ga341(self.mdl, seq_id=100.0).score, 0.0)
            with self.assertRaises(ValueError):
                assess_ga341(self.mdl, seq_id=100.5)

    def test_method_names(self):
        with contextlib.redirect_stdout(io.StringIO()):
            with self.assertRaises(ValueError) as caught:
                assess_model(self.mdl, 'ga341')
            self.assertIn('Only "GA341" is acceptable for assess_method', str(caught.exception))
            self.assertIsNone(assess_model(self.mdl, ''))

    def test_glycine_without_its_atoms_is_an_error(self):
        # Glycine 10 loses its O and OXT: the search does not borrow atoms
        # from another residue, and the process goes on.
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, 'nogly_o.pdb')
            with open(FIXTURE) as f, open(path, 'w') as out:
                out.writelines(line for line in f if not (line[17:20] == 'GLY' and line[12:16].strip() == 'O'))
            mdl = Model(ENV)
            mdl.read(path)
            with contextlib.redirect_stdout(io.StringIO()):
                with self.assertRaises(KorvanelError) as caught:
                    assess_ga341(mdl, seq_id=30.0)
            self.assertIn('cannot create virtual CB for Glycine # 10', str(caught.exception))
            self.assertGreater(assess_ga341(self.mdl, seq_id=30.0).score, 0.0)

    def test_current_directory_is_left_alone(self):
        with tempfile.TemporaryDirectory() as d:
            here = os.getcwd()
            os.chdir(d)
            try:
                with open('pdbfile.tmp', 'w') as f:
                    f.write('kept\n')
                with contextlib.redirect_stdout(io.StringIO()):
                    assess_ga341(self.mdl, seq_id=30.0)
                self.assertEqual(sorted(os.listdir('.')), ['pdbfile.tmp'])
                with open('pdbfile.tmp') as f:
                    self.assertEqual(f.read(), 'kept\n')
            finally:
                os.chdir(here)


if __name__ == '__main__':
    unittest.main()
