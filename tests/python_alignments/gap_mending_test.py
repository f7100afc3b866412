"""Gaps a template cannot close: the row rules, the rows of a library
alignment, gaps moved through the alignment's own operations, and the
whole mending on a small template.

Usage: gap_mending_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import io
import os
import shutil
import tempfile
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    from korvanel import Environment, Alignment
from korvanel.errors import KorvanelError
from korvanel.gap_mending import alignment_rows, doubtful_pairs, mend_gaps, set_rows, shift_deletions
from kvltest import quiet  # noqa: E402

# Template residues 0-4 run straight, 5 and 6 bulge out and 7 lies a
# peptide bond from 4: a deletion of the target belongs after its E and F.
# Placed two residues early (as a sequence alignment may place it), its
# template residues lie 12 A apart.
XYZ = [(3.8 * i, 0.0, 0.0) for i in range(5)] + [(19.0, 4.0, 2.0), (19.0, 4.0, 6.0)] \
    + [(3.8 * (11 - i), 0.0, 3.8) for i in range(7, 14)]
TEMPLATE, EARLY, RIGHT = 'ACDEFGHIKLMNPQ', 'ACD--EFIKLMNPQ', 'ACDEF--IKLMNPQ'
NAMES = dict(A='ALA', C='CYS', D='ASP', E='GLU', F='PHE', G='GLY', H='HIS', I='ILE', K='LYS', L='LEU', M='MET',
             N='ASN', P='PRO', Q='GLN')


def ca(i):
    return XYZ[i] if 0 <= i < len(XYZ) else None


def pir(*entries):
    """PIR text of (code, header, row) entries."""
    return ''.join('>P1;%s\n%s\n%s*\n' % entry for entry in entries)


class RowRulesTest(unittest.TestCase):
    def test_gaps_move_to_where_the_template_closes_and_their_neighbours_are_released(self):
        cases = [
            # Moved two residues on, where the template residues close.
            (shift_deletions, (TEMPLATE, EARLY, ca, 2), (TEMPLATE, RIGHT)),
            # One residue on: still 8 A apart, but nearer and one identity
            # more.
            (shift_deletions, (TEMPLATE, EARLY, ca, 1), (TEMPLATE, 'ACDE--FIKLMNPQ')),
            (shift_deletions, (TEMPLATE, RIGHT, ca, 2), None),
            (shift_deletions, ('ACD/EFGHIKLMNPQ', 'ACD/--EFIKLMNPQ', ca, 2), None),
            # Columns of the pairs released: two each side, then one.
            (doubtful_pairs, (TEMPLATE, EARLY, ca, 2), {1, 2, 5, 6}),
            (doubtful_pairs, (TEMPLATE, EARLY, ca, 1), {2, 5}),
            (doubtful_pairs, (TEMPLATE, RIGHT, ca, 2), set()),
        ]
        for function, arguments, expected in cases:
            with self.subTest(function=function.__name__, arguments=arguments[:2] + arguments[3:]):
                self.assertEqual(function(*arguments), expected)


class LibraryAlignmentTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir, True)
        with open(os.path.join(self.dir, 'tpl.pdb'), 'w') as fh:
            for i, (code, (x, y, z)) in enumerate(zip(TEMPLATE, XYZ)):
                fh.write('ATOM  %5d  CA  %3s A%4d    %8.3f%8.3f%8.3f  1.00  0.00           C\n'
                         % (i + 1, NAMES[code], i + 1, x, y, z))
            fh.write('END\n')
        self.env = quiet(Environment, atom_files_directory=[self.dir])[0]

    def alignment(self, *entries):
        path = os.path.join(self.dir, 'in.ali')
        with open(path, 'w') as fh:
            fh.write(pir(*entries))
        return quiet(Alignment, self.env, path)[0]

    def pair(self, target_row):
        return self.alignment(('tpl', 'structureX:tpl:FIRST:A:LAST:A::::', TEMPLATE),
                              ('tgt', 'sequence:tgt:::::::0.00: 0.00', target_row))

    def test_rows_are_laid_out_as_the_writer_lays_them(self):
        cases = [
            (('ACD-EF', 'AC-DEF'), ['ACD-EF', 'AC-DEF']),
            # A chain break in both entries; a break of one entry only (its
            # column a gap of the other).
            (('ACD/EF', 'ACD/EF'), ['ACD/EF', 'ACD/EF']),
            (('ACDEF', 'ACD/EF'), ['ACDEF-', 'ACD/EF']),
        ]
        for rows, expected in cases:
            with self.subTest(rows=rows):
                aln = self.alignment(('one', 'sequence:one:::::::0.00: 0.00', rows[0]),
                                     ('two', 'sequence:two:::::::0.00: 0.00', rows[1]))
                self.assertEqual(alignment_rows(aln, [0, 1]), expected)
                written = os.path.join(self.dir, 'out.ali')
                quiet(aln.write, written)
                with open(written) as fh:
                    text = fh.read()
                for row in expected:
                    self.assertIn(row + '*', text.replace('\n', ''))

    def test_gaps_set_through_the_alignment_match_the_alignment_read_so(self):
        # From EARLY: a gap moved, the alignment grown at its end and at its
        # start.
        for rows in ((TEMPLATE, RIGHT), (TEMPLATE + '--', '--ACDEFIKLMN--PQ'),
                     ('--' + TEMPLATE, 'ACDEFIKLMNPQ----')):
            with self.subTest(rows=rows):
                moved = self.pair(EARLY)
                quiet(set_rows, moved, dict(enumerate(rows)))
                read = self.alignment(('tpl', 'structureX:tpl:FIRST:A:LAST:A::::', rows[0]),
                                      ('tgt', 'sequence:tgt:::::::0.00: 0.00', rows[1]))
                self.assertEqual(alignment_rows(moved, [0, 1]), list(rows))
                self.assertEqual(alignment_rows(read, [0, 1]), list(rows))
                self.assertEqual(moved.positions, read.positions)

    def test_a_row_of_other_residues_is_refused(self):
        aln = self.pair(EARLY)
        with self.assertRaises(KorvanelError):
            quiet(set_rows, aln, {1: 'ACDEF--IKLMNP'})
        self.assertEqual(alignment_rows(aln, [0, 1]), [TEMPLATE, EARLY])

    def test_mending_moves_the_gap_or_releases_its_neighbours(self):
        cases = [
            # (shift, reach): rows after, released residues, moved
            ((2, 2), RIGHT, set(), True),
            ((0, 2), EARLY, {2, 3, 4, 5}, False),
            ((0, 1), EARLY, {3, 4}, False),
            ((0, 0), EARLY, set(), False),
        ]
        for (shift, reach), target, released, moved in cases:
            with self.subTest(shift=shift, reach=reach):
                aln = self.pair(EARLY)
                quiet(aln.read_template, 'tpl', os.path.join(self.dir, 'tpl.pdb'))
                self.assertEqual(quiet(mend_gaps, aln, ['tpl'], 'tgt', shift, reach)[0], (released, moved))
                self.assertEqual(alignment_rows(aln, [0, 1]), [TEMPLATE, target])


if __name__ == '__main__':
    unittest.main()
