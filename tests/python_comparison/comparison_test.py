"""Superposition and fast RMSD through the Python package against
MDAnalysis (rms.rmsd with superposition), principal coordinates against
numpy's classical scaling, and the alignment comparison and consensus.

Usage: comparison_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import ctypes
import gzip
import io
import math
import os
import tempfile
import unittest
import warnings
from contextlib import redirect_stdout

import gemmi
import numpy

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import Environment, Alignment, Model
from korvanel._lib import lib
from korvanel.comparison import (superpose, fast_rmsd, compare_alignments, consensus,
                                 principal_components, compare_structures, compare_sequences)
from korvanel.errors import KorvanelError, call_checked
from korvanel.structure_alignment import malign
from kvltest import quiet  # noqa: E402

with warnings.catch_warnings():
    warnings.simplefilter('ignore')
    import MDAnalysis
    from MDAnalysis.analysis import rms

SOURCE = os.environ['KVL_SOURCE']
UBIQUITIN = os.path.join(SOURCE, 'tests', 'structure_files', 'data', '1ubq.pdb')
NMR = os.path.join(SOURCE, 'tests', 'python_comparison', 'data', '2K39_nmr3.pdb')
UBQ_SEQUENCE = 'MQIFVKTLTGKTITLEVEPSDTIENVKAKIQDKEGIPPDQQRLIFAGKQLEDGRTLSDYNIQKESTLHLVLRLRGG'
EXAMPLES = os.path.join(SOURCE, 'examples', 'data')


def rotation(axis, angle):
    u = numpy.asarray(axis, float) / numpy.linalg.norm(axis)
    k = numpy.array([[0, -u[2], u[1]], [u[2], 0, -u[0]], [-u[1], u[0], 0]])
    return numpy.eye(3) + math.sin(angle) * k + (1 - math.cos(angle)) * k @ k


def protein_lines(path):
    with open(path) as f:
        return [l for l in f if l.startswith('ATOM')]


def moved(lines, r, t, noise=0.0):
    """ATOM lines with coordinates x -> R x + t (plus a fixed wobble)."""
    out = []
    for k, l in enumerate(lines):
        x = numpy.array([float(l[30:38]), float(l[38:46]), float(l[46:54])])
        x = r @ x + t + noise * numpy.array([math.sin(1.3 * k), math.cos(0.7 * k), math.sin(2.9 * k + 1)])
        out.append(l[:30] + '%8.3f%8.3f%8.3f' % tuple(x) + l[54:])
    return out


def pir_rows(path):
    """The aligned sequences of a PIR file, in order."""
    with open(path) as f:
        entries = f.read().split('>P1;')[1:]
    rows = []
    for entry in entries:
        body = entry.split('\n')[2:]
        rows.append(''.join(body).replace('*', '').replace(' ', ''))
    return rows


def ca_and_types(path):
    """Per residue of the file (read here from its ATOM records; columns
    73-80 of these files hold text other readers refuse), its CA position
    (None without one) and its one-letter code."""
    residues, names = {}, {}
    with gzip.open(path, 'rt') as f:
        for line in f:
            if line.startswith('ATOM'):
                key = line[21:27]
                residues.setdefault(key, None)
                names[key] = line[17:20]
                if line[12:16].strip() == 'CA':
                    residues[key] = numpy.array([float(line[30:38]), float(line[38:46]), float(line[46:54])])
    return list(residues.values()), gemmi.one_letter_code(list(names.values()))


def kabsch(a, b):
    """b moved onto a by least squares."""
    ca, cb = a.mean(axis=0), b.mean(axis=0)
    u, _, vt = numpy.linalg.svd((b - cb).T @ (a - ca))
    d = numpy.sign(numpy.linalg.det(u @ vt))
    r = u @ numpy.diag([1.0, 1.0, d]) @ vt
    return (b - cb) @ r + ca


def nmr_model(k):
    """The ATOM lines of model k of the NMR file."""
    lines, inside = [], False
    with open(NMR) as f:
        for l in f:
            if l.startswith('MODEL'):
                inside = int(l.split()[1]) == k
            elif inside and l.startswith('ATOM'):
                lines.append(l)
    return lines


class ComparisonTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with redirect_stdout(io.StringIO()):
            cls.env = Environment()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def pdb(self, name, lines):
        path = os.path.join(self.dir, name)
        with open(path, 'w') as f:
            f.writelines(lines)
            f.write('END\n')
        return path

    def model(self, path):
        m = Model(self.env)
        quiet(m.read, path)
        return m

    def written(self, m, name):
        path = os.path.join(self.dir, name)
        quiet(m.write, path)
        return MDAnalysis.Universe(path)

    def test_superpose_finds_and_returns_the_move(self):
        lines = protein_lines(UBIQUITIN)
        r, t = rotation((0.2, 1.0, -0.4), 1.3), numpy.array([25.0, -10.0, 4.0])
        a = self.model(self.pdb('a.pdb', lines))
        b = self.model(self.pdb('b.pdb', moved(lines, r, t)))
        s, log = quiet(superpose, a, b)
        self.assertIn('SUPERPOSITION OF TWO 3D STRUCTURES', log)
        self.assertLess(s.rms_after, 1e-3)
        self.assertGreater(s.rms_before, 10.0)
        # The returned move undoes (R, t).
        numpy.testing.assert_allclose(numpy.array(s.rotation) @ r, numpy.eye(3), atol=1e-4)
        numpy.testing.assert_allclose(numpy.array(s.rotation) @ t + s.translation, 0.0, atol=2e-3)

    def test_superpose_agrees_with_mdanalysis(self):
        lines = protein_lines(UBIQUITIN)
        a_path = self.pdb('a.pdb', lines)
        b_path = self.pdb('b.pdb', moved(lines, rotation((1, 1, 0), 0.8), [3.0, 1.0, -2.0], noise=0.7))
        a, b = self.model(a_path), self.model(b_path)
        ca = list(range(1, 101))
        s, _ = quiet(superpose, a, b, atoms=ca)
        self.assertEqual((s.n_equivalent, s.n_distances), (100, 4950))
        ua, ub = MDAnalysis.Universe(a_path), MDAnalysis.Universe(b_path)
        pa = ua.atoms[[k - 1 for k in ca]].positions
        pb = ub.atoms[[k - 1 for k in ca]].positions
        expected = rms.rmsd(pb, pa, center=True, superposition=True)
        self.assertGreater(expected, 0.3)
        self.assertAlmostEqual(s.rms_after, expected, delta=1e-3)
        self.assertAlmostEqual(s.rms_before, rms.rmsd(pb, pa), delta=1e-3)
        # The model left behind is the original moved by the returned move.
        moved_b = self.written(b, 'b_fitted.pdb').atoms.positions
        expected_b = ub.atoms.positions @ numpy.array(s.rotation).T + s.translation
        numpy.testing.assert_allclose(moved_b, expected_b, atol=2e-3)

    def test_swapped_aspartate_oxygens(self):
        lines = protein_lines(UBIQUITIN)
        od = [k for k, l in enumerate(lines) if l[17:20] == 'ASP' and l[12:16] in (' OD1', ' OD2')][:2]
        swapped = list(lines)
        swapped[od[0]] = lines[od[0]][:30] + lines[od[1]][30:54] + lines[od[0]][54:]
        swapped[od[1]] = lines[od[1]][:30] + lines[od[0]][30:54] + lines[od[1]][54:]
        a = self.model(self.pdb('a.pdb', lines))
        b = self.model(self.pdb('b.pdb', swapped))
        lib.kvl_log_set(1, 1)  # notes
        try:
            s, log = quiet(superpose, a, b, swap_codes='D')
        finally:
            lib.kvl_log_set(1, 0)
        self.assertIn('Symmetric atoms exchanged', log)
        self.assertLess(s.rms_after, 1e-3)
        fitted = self.written(b, 'b_fitted.pdb').atoms.positions
        original = MDAnalysis.Universe(self.pdb('a2.pdb', lines)).atoms.positions
        numpy.testing.assert_allclose(fitted[od], original[od], atol=2e-3)

    def test_fast_rmsd_agrees_with_mdanalysis_on_nmr_models(self):
        p1, p2 = self.pdb('m1.pdb', nmr_model(1)), self.pdb('m2.pdb', nmr_model(2))
        value, log = quiet(fast_rmsd, self.model(p1), self.model(p2))
        backbone = 'name N CA C O'
        b1 = MDAnalysis.Universe(p1).select_atoms(backbone).positions
        b2 = MDAnalysis.Universe(p2).select_atoms(backbone).positions
        expected = rms.rmsd(b2, b1, center=True, superposition=True)
        self.assertGreater(expected, 0.1)
        self.assertAlmostEqual(value, expected, delta=1e-3)
        # Without an O the model fails with the numbered message.
        lacking = [l for l in nmr_model(2) if not (l[12:16] == ' O  ' and int(l[22:26]) == 4)]
        with redirect_stdout(io.StringIO()) as out:
            with self.assertRaises(ValueError):
                fast_rmsd(self.model(p1), self.model(self.pdb('m3.pdb', lacking)))
        self.assertIn('696E>', out.getvalue())

    def alignment(self, entries, name='in.ali'):
        path = os.path.join(self.dir, name)
        with open(path, 'w') as f:
            for code, seq in entries:
                f.write('>P1;%s\nsequence:%s::::::::\n%s*\n' % (code, code, seq))
        return quiet(Alignment, self.env, path, [c for c, _ in entries], remove_gaps=False)[0]

    def test_alignment_comparison_and_consensus(self):
        ref = self.alignment([('a', '-AKLVDEGHW'), ('b', 'CAKLVDEGHW')], 'ref.ali')
        self.assertEqual(quiet(compare_alignments, ref, ref)[0], 100.0)
        shifted = self.alignment([('a', 'AKLVDEGHW-'), ('b', 'CAKLVDEGHW')], 'shift.ali')
        self.assertEqual(quiet(compare_alignments, shifted, ref)[0], 0.0)
        same = self.alignment([('a', UBQ_SEQUENCE), ('b', UBQ_SEQUENCE)], 'same.ali')
        quiet(consensus, same)
        out = os.path.join(self.dir, 'out.ali')
        quiet(same.write, out)
        with open(out) as f:
            text = f.read()
        self.assertEqual(text.replace('\n', '').count(UBQ_SEQUENCE + '*'), 2)

    def test_principal_components_of_classical_scaling(self):
        path = os.path.join(self.dir, 'line.mat')
        with open(path, 'w') as f:
            f.write('   3\na           0.0 1.0 2.0\nb           1.0 0.0 1.0\nc           2.0 1.0 0.0\n')
        points, _ = quiet(principal_components, path, os.path.join(self.dir, 'line.crd'))
        xs = [p[1] for p in points]
        sign = 1.0 if xs[0] < 0 else -1.0
        for x, want in zip(xs, (-1.0, 0.0, 1.0)):
            self.assertAlmostEqual(sign * x, want, delta=1e-4)
        # Eigenvalues of a random set of points in 3D against numpy.
        rng = numpy.random.default_rng(5)
        p = rng.normal(size=(7, 3)) * [5.0, 2.0, 1.0]
        d = numpy.linalg.norm(p[:, None] - p[None, :], axis=2)
        with open(path, 'w') as f:
            f.write('%4d\n' % len(d))
            for i, row in enumerate(d):
                f.write('%-10s' % ('p%d' % i) + ''.join(' %.6f' % v for v in row) + '\n')
        points, log = quiet(principal_components, path, os.path.join(self.dir, 'pts.crd'))
        j = numpy.eye(7) - 1.0 / 7
        expected = sorted(numpy.linalg.eigvalsh(-0.5 * j @ (d ** 2) @ j), reverse=True)
        lines = log.splitlines()
        start = next(i for i, l in enumerate(lines) if 'Eigenvalue' in l and 'Fract' in l) + 1
        ours = [float(l.split()[1]) for l in lines[start:start + 7]]
        numpy.testing.assert_allclose(ours, expected, atol=1e-3)
        # The two coordinates reproduce the distances of the two largest axes.
        xy = numpy.array([[x, y] for _, x, y in points])
        self.assertLess(abs(numpy.linalg.norm(xy[0] - xy[1]) ** 2
                            - numpy.linalg.norm((p[0] - p[1])[:2]) ** 2), 5.0)

    def test_principal_coordinates_at_full_precision_and_the_file_as_before(self):
        rng = numpy.random.default_rng(11)
        p = rng.normal(size=(6, 3)) * [7.0, 3.0, 0.5]
        d = numpy.linalg.norm(p[:, None] - p[None, :], axis=2)
        path = os.path.join(self.dir, 'full.mat')
        with open(path, 'w') as f:
            f.write('%4d\n' % len(d))
            for i, row in enumerate(d):
                f.write('%-10s' % ('p%d' % i) + ''.join(' %r' % float(v) for v in row) + '\n')
        from korvanel import log
        switches = log.switches()
        runs = []
        for output in (1, 0):
            log.level(**dict(switches, output=output))
            try:
                crd = os.path.join(self.dir, 'full%d.crd' % output)
                runs.append(quiet(principal_components, path, crd)[0])
            finally:
                log.level(**switches)
        self.assertEqual(runs[0], runs[1])
        points = runs[1]
        self.assertEqual([label for label, _, _ in points], ['%-10s' % ('p%d' % i) for i in range(6)])
        # Classical scaling by numpy: the top two eigenvectors times the root
        # of their eigenvalues, up to the sign of each axis.
        j = numpy.eye(6) - 1.0 / 6
        w, v = numpy.linalg.eigh(-0.5 * j @ (d ** 2) @ j)
        expected = v[:, ::-1][:, :2] * numpy.sqrt(w[::-1][:2])
        ours = numpy.array([[x, y] for _, x, y in points])
        ours *= numpy.sign(ours[0]) * numpy.sign(expected[0])
        numpy.testing.assert_allclose(ours, expected, rtol=0, atol=1e-9)
        # The file keeps its format: the coordinates to 4 decimals.
        with open(crd) as f:
            rows = [l for l in f.read().splitlines() if not l.startswith('#')]
        self.assertEqual(rows, ['%4d \'%s\' %10.4f%10.4f' % (i + 1, label, x, y)
                                for i, (label, x, y) in enumerate(points)])

    def test_trypsin_and_chymotrypsin_against_an_independent_superposition(self):
        codes = ('1TAB_E', '1CHO_E')
        aln = Alignment(self.env)
        for code in codes:
            m = self.model(os.path.join(EXAMPLES, code + '.pdb.gz'))
            aln.append_model(m, atom_file=code, align_code=code.lower())
        quiet(malign, aln)
        result, _ = quiet(compare_structures, aln)
        self.assertEqual(result.codes, ['1tab_e', '1cho_e'])
        # The residue pairs the library compared, from the alignment it holds.
        path = os.path.join(self.dir, 'pair.ali')
        quiet(aln.write, path)
        rows = pir_rows(path)
        (ca1, seq1), (ca2, seq2) = (ca_and_types(os.path.join(EXAMPLES, c + '.pdb.gz')) for c in codes)
        pairs, same, k1, k2 = [], 0, 0, 0
        for c1, c2 in zip(*rows):
            if c1 != '-' and c2 != '-':
                same += seq1[k1] == seq2[k2]
                if ca1[k1] is not None and ca2[k2] is not None:
                    pairs.append((ca1[k1], ca2[k2]))
            k1 += c1 != '-'
            k2 += c2 != '-'
        a = numpy.array([p for p, _ in pairs])
        b = kabsch(a, numpy.array([q for _, q in pairs]))
        d = numpy.linalg.norm(a - b, axis=1)
        close = d <= 3.5
        self.assertGreater(close.sum(), 150)
        self.assertEqual(result.equivalent_positions[0][1], close.sum())
        self.assertAlmostEqual(result.rms[0][1], math.sqrt((d[close] ** 2).mean()), delta=1e-3)
        # Distance RMS: the intramolecular distances of the paired atoms that
        # agree within the cutoff.
        upper = numpy.triu_indices(len(a), 1)
        da = numpy.linalg.norm(a[:, None] - a[None], axis=2)[upper]
        db = numpy.linalg.norm(b[:, None] - b[None], axis=2)[upper]
        agree = numpy.abs(da - db) <= 3.5
        self.assertEqual(result.equivalent_distances[0][1], agree.sum())
        self.assertAlmostEqual(result.drms[0][1], math.sqrt(((da - db)[agree] ** 2).mean()), delta=1e-3)
        self.assertEqual(result.residues, [len(seq1), len(seq2)])
        self.assertEqual(result.equivalent_residues[0][1], same)
        self.assertEqual(result.identity[1][0], round(100.0 * same / min(len(seq1), len(seq2))))
        for m in (result.rms, result.drms, result.identity):
            self.assertEqual(m[0][1], m[1][0])

    def test_structure_and_sequence_comparison(self):
        lines = protein_lines(UBIQUITIN)
        self.pdb('ubqa.pdb', lines)
        self.pdb('ubqb.pdb', moved(lines, rotation((0, 1, 1), 1.0), [5.0, 0.0, 0.0]))
        path = os.path.join(self.dir, 'pair.ali')
        with open(path, 'w') as f:
            for code in ('ubqa', 'ubqb'):
                f.write('>P1;%s\nstructureX:%s:FIRST:@:END:::::\n%s*\n' % (code, code, UBQ_SEQUENCE))
        self.env.atom_files_directory = [self.dir]
        try:
            aln, _ = quiet(Alignment, self.env, path, ['ubqa', 'ubqb'])
            matrix = os.path.join(self.dir, 'family.mat')
            _, log = quiet(compare_structures, aln, matrix_file=matrix, output='RMS DRMS')
            self.assertIn('COMPARISON OF SEVERAL 3D STRUCTURES:', log)
            with open(matrix) as f:
                # The copy's coordinates were rounded to 0.001 in its file.
                row = f.read().splitlines()[1]
            self.assertEqual(row[:20], '      ubqa    0.0000')
            self.assertLess(float(row[20:]), 2e-3)
            self.assertTrue(os.path.exists(matrix + '.drms'))
            m = self.model(os.path.join(self.dir, 'ubqa.pdb'))
            _, log = quiet(compare_sequences, aln, m, matrix_file=os.path.join(self.dir, 's.mat'),
                           variability_file=os.path.join(self.dir, 's.var'))
            self.assertIn('SEQCOMP: Sequence comparison', log)
        finally:
            self.env.atom_files_directory = ['.']

    def test_the_export_without_results_writes_what_the_measured_one_writes(self):
        lines = protein_lines(UBIQUITIN)
        self.pdb('ubqa.pdb', lines)
        self.pdb('ubqb.pdb', moved(lines, rotation((1, 0, 1), 0.7), [0.0, 4.0, 0.0]))
        path = os.path.join(self.dir, 'pair.ali')
        with open(path, 'w') as f:
            for code in ('ubqa', 'ubqb'):
                f.write('>P1;%s\nstructureX:%s:FIRST:@:END:::::\n%s*\n' % (code, code, UBQ_SEQUENCE))
        self.env.atom_files_directory = [self.dir]
        cutoffs = (ctypes.c_float * 11)(3.5, 3.5, *([60.0] * 9))
        edat = lib.kvl_energy_data_new()
        self.addCleanup(lib.kvl_energy_data_free, edat)
        try:
            matrices = []
            for name in ('measured.mat', 'plain.mat'):
                aln, _ = quiet(Alignment, self.env, path, ['ubqa', 'ubqb'])
                matrix = os.path.join(self.dir, name)
                if name == 'measured.mat':
                    quiet(compare_structures, aln, matrix_file=matrix, output='RMS')
                else:
                    quiet(call_checked, lib.kvl_compare_structures, aln._aln, edat, self.env._io, self.env._libs, 1,
                          1, b'CA', matrix.encode(), b'RMS', 0, 0, cutoffs, b'CA')
                with open(matrix) as f:
                    matrices.append(f.read())
            self.assertEqual(matrices[0], matrices[1])
            self.assertIn('ubqb', matrices[1])
            # Missing objects, and an alignment without structures to compare.
            args = [aln._aln, edat, self.env._io, self.env._libs, 1, 1, b'CA', b'x.mat', b'RMS', 0, 0, cutoffs,
                    b'CA']
            for k in (0, 1, 2, 3, 11):
                with self.subTest(missing=k), self.assertRaises(ValueError):
                    call_checked(lib.kvl_compare_structures, *(args[:k] + [None] + args[k + 1:]))
            empty = Alignment(self.env)
            with self.assertRaises(KorvanelError):
                quiet(call_checked, lib.kvl_compare_structures, empty._aln, *args[1:])
        finally:
            self.env.atom_files_directory = ['.']


if __name__ == '__main__':
    unittest.main()
