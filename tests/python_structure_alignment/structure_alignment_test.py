"""align3d, malign3d, malign and segment matching through the Python
package, on the trypsin structures of the alignment tests.

Usage: structure_alignment_test.py [unittest arguments]; the environment
gives PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and
KVL_SOURCE (the source tree)."""

import io
import os
import re
import tempfile
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import Environment, Alignment, align3d, malign3d, malign, segment_matching
from korvanel import Align3DResult, Malign3DResult, StructureComparison, compare_structures
from korvanel.structure_alignment import atom_file_path

DATA = os.path.join(os.environ.get('KVL_SOURCE', os.path.join(os.path.dirname(__file__), '..', '..')),
                    'tests', 'alignments', 'data')


def quiet(function, *args, **kwargs):
    """Runs a call; returns its log."""
    with redirect_stdout(io.StringIO()) as out:
        function(*args, **kwargs)
    return out.getvalue()


class StructureAlignmentTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with redirect_stdout(io.StringIO()):
            cls.env = Environment(atom_files_directory=[DATA])

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def structures(self, codes):
        path = os.path.join(self.dir, 'in.ali')
        with open(path, 'w') as f:
            for code in codes:
                f.write('>P1;%s\nstructureX:%s:FIRST:@:END:::::\n*\n' % (code, code))
        with redirect_stdout(io.StringIO()):
            return Alignment(self.env, path, codes)

    def test_align3d_trypsins(self):
        aln = self.structures(['1TRN_A', '1TAB_E'])
        log = quiet(align3d, aln, gapless_starts=True)
        aligned = int(re.findall(r'Numb of aligned residues\s*:\s*(\d+)', log)[-1])
        rms = [float(v) for v in re.findall(r'RMS after superposition\s*:\s*([\d.]+)\s+([\d.]+)', log)[-1]]
        self.assertGreaterEqual(aligned, 215)
        self.assertLess(rms[0], 1.0)

    def test_align3d_returns_the_figures_of_its_final_report(self):
        for output, gapless in (('LONG', True), ('SHORT', False), ('SHORT', True)):
            with self.subTest(output=output, gapless_starts=gapless):
                aln = self.structures(['1TRN_A', '1TAB_E'])
                with redirect_stdout(io.StringIO()) as out:
                    result = align3d(aln, gapless_starts=gapless, output=output)
                log = out.getvalue()
                report = log[log.rindex('Least-squares dynamic programming alignment'):]
                self.assertIsInstance(result, Align3DResult)
                self.assertEqual(result.aligned_residues,
                                 int(re.search(r'Numb of aligned residues\s*:\s*(\d+)', report).group(1)))
                atoms = re.search(r'Numb of aligned atoms\s*:\s*(\d+)\s+(\d+)', report).groups()
                self.assertEqual((result.equivalent_atoms, result.aligned_atoms), tuple(map(int, atoms)))
                # The report rounds the library's figures to 4 decimals.
                rms = re.search(r'RMS after superposition\s*:\s*([\d.]+)\s+([\d.]+)', report).groups()
                drms = re.search(r'DRMS\s*:\s*([\d.]+)\s+([\d.]+)', report).groups()
                for value, text in zip((result.rms_equivalent, result.rms, result.drms_equivalent, result.drms),
                                       rms + drms):
                    self.assertAlmostEqual(value, float(text), delta=5e-5)
                self.assertEqual(result.distances, result.aligned_atoms * (result.aligned_atoms - 1) // 2)
                self.assertEqual(result.equivalence_distance, 3.5)
                self.assertGreaterEqual(result.aligned_residues, 215)
                self.assertLessEqual(result.equivalent_atoms, result.aligned_atoms)
                self.assertLessEqual(result.rms_equivalent, result.rms)
                self.assertLess(result.rms_equivalent, 1.0)
                self.assertGreater(result.score, 0.0)
                self.assertGreater(result.drms, 0.0)

    def test_figures_do_not_depend_on_the_log(self):
        from korvanel import log
        switches = log.switches()
        runs = []
        for output in (1, 0):
            log.level(**dict(switches, output=output))
            try:
                pair = self.structures(['1TRN_A', '1TAB_E'])
                family = self.structures(['1TRN_A', '1TAB_E', '1CHO_E'])
                with redirect_stdout(io.StringIO()) as out:
                    runs.append((align3d(pair, output='SHORT'), malign3d(family, output='SHORT'),
                                 compare_structures(family)))
            finally:
                log.level(**switches)
            if output == 0:
                self.assertNotIn('Least-squares', out.getvalue())
        self.assertEqual(runs[0], runs[1])
        aligned, framework, compared = runs[1]
        self.assertGreaterEqual(aligned.aligned_residues, 215)
        self.assertGreater(framework.framework_residues, 3)
        self.assertEqual(len(framework.regions), framework.framework_residues)
        self.assertEqual(compared.codes, ['1TRN_A', '1TAB_E', '1CHO_E'])

    def test_align3d_needs_two_entries(self):
        aln = self.structures(['1TRN_A', '1TAB_E', '1CHO_E'])
        with self.assertRaises(ValueError):
            quiet(align3d, aln)

    def test_malign3d_writes_fitted_files(self):
        aln = self.structures(['1TRN_A', '1TAB_E', '1CHO_E'])
        here = os.getcwd()
        os.chdir(self.dir)
        try:
            with redirect_stdout(io.StringIO()) as out:
                # An extension of more bytes than characters is passed whole.
                self.result = malign3d(aln, write_fit=True, current_directory=True,
                                       fit_file_extension=('.pdb', '_é.fit'))
            log = out.getvalue()
        finally:
            os.chdir(here)
        self.assertIn('Numb of residues in framework', log)
        self.assertIn('# Sequence alignment of the structurally conserved regions', log)
        self.assertIsInstance(self.result, Malign3DResult)
        length = int(re.findall(r'Numb of residues in framework\s*:\s*(\d+)', log)[-1])
        self.assertEqual(self.result.framework_residues, length)
        self.assertEqual([r for r, _, _ in self.result.regions], list(range(1, length + 1)))
        self.assertEqual(self.result.equivalence_distance, 3.5)
        means = [m for _, m, _ in self.result.regions if m is not None]
        self.assertEqual(len(means), length)
        # Most framework residues lie close to every structure's fit atom.
        self.assertLess(sorted(means)[len(means) // 2], 2.0)
        for code in ('1TRN_A', '1TAB_E', '1CHO_E'):
            self.assertTrue(os.path.exists(os.path.join(self.dir, code + '_é.fit')), code)

    def test_compare_structures_returns_the_pair_matrices(self):
        codes = ['1TRN_A', '1TAB_E', '1CHO_E']
        aln = self.structures(codes)
        quiet(malign3d, aln)
        matrix = os.path.join(self.dir, 'family.mat')
        with redirect_stdout(io.StringIO()):
            result = compare_structures(aln, output='SHORT RMS', matrix_file=matrix)
        self.assertIsInstance(result, StructureComparison)
        self.assertEqual(result.codes, codes)
        with open(matrix) as f:
            rows = {line.split()[0]: [float(v) for v in line.split()[1:]] for line in f.read().splitlines()[1:]
                    if line.strip()}
        for i, a in enumerate(codes):
            self.assertEqual(result.rms[i][i], 0.0)
            self.assertIsNone(result.equivalent_positions[i][i])
            for j, b in enumerate(codes):
                self.assertAlmostEqual(result.rms[i][j], rows[a][j], delta=1e-3)
                self.assertEqual(result.rms[i][j], result.rms[j][i])
                self.assertEqual(result.drms[i][j], result.drms[j][i])
                self.assertEqual(result.identity[i][j], result.identity[j][i])
        # The two trypsins are 75 % identical and close; chymotrypsin is further.
        self.assertLess(result.rms[0][1], 1.0)
        self.assertGreater(result.rms[0][2], result.rms[0][1])
        self.assertGreater(result.identity[0][1], 70.0)
        self.assertGreater(result.equivalent_positions[0][1], 200)
        self.assertGreater(result.equivalent_distances[0][1], result.equivalent_positions[0][1])
        self.assertEqual(len(result.residues), 3)
        self.assertTrue(all(r > 200 for r in result.residues))

    def test_malign_sequences(self):
        path = os.path.join(self.dir, 'seq.ali')
        with open(path, 'w') as f:
            for code, seq in (('a', 'WCWGHW'), ('b', 'WCWHW'), ('c', 'WCWGHW')):
                f.write('>P1;%s\nsequence:%s::::::::\n%s*\n' % (code, code, seq))
        with redirect_stdout(io.StringIO()):
            aln = Alignment(self.env, path, ['a', 'b', 'c'])
        log = quiet(malign, aln, gap_penalties_1d=(-600.0, -400.0))
        self.assertIn('Length of alignment     :            6', log)

    def test_segment_matching_files(self):
        path = os.path.join(self.dir, 'seg.ali')
        with open(path, 'w') as f:
            for code, seq in (('one', 'AWCWAAAHWYAA'), ('two', 'AAWCWAAAHWYA'), ('mask', '-AAA---AAA--')):
                f.write('>P1;%s\nsequence:%s::::::::\n%s*\n' % (code, code, seq))
        with redirect_stdout(io.StringIO()):
            aln = Alignment(self.env, path, ['one', 'two', 'mask'], remove_gaps=False)
        root = os.path.join(self.dir, 'sm')
        dist = os.path.join(self.dir, 'sm.dist')
        quiet(segment_matching, aln, root, loops=(0, 0, 0), shifts=(-2, 2, -2, 2), n_growth=(0, 0, 0, 0),
              c_growth=(0, 0, 0, 0), cutoff=-1e30, distribution_file=dist)
        self.assertTrue(os.path.exists(root + '.P00010000.pap'))
        self.assertTrue(os.path.exists(root + '.A00010000.ali'))
        with open(dist) as f:
            self.assertEqual(len(f.readlines()), 1000)
        with self.assertRaises(ValueError):
            quiet(segment_matching, aln, root, loops=(0, 0, 0), shifts=(-2, 2, -2, 2), n_growth=(0, 0, 0, 0),
                  c_growth=(0, 0, 0, 0), print_interval=0, distribution_file=dist)

    def test_atom_file_path(self):
        self.assertEqual(os.path.basename(atom_file_path(self.env, '1TRN_A')), '1TRN_A.pdb')
        with self.assertRaises(OSError):
            quiet(atom_file_path, self.env, 'no_such_file')


if __name__ == '__main__':
    unittest.main()
