"""Alignment checks and queries of the Python package on the trypsin
alignment (bovine trypsin and chymotrypsin templates, human trypsin
target): structure checks, the target's model against its entry,
insertions and deletions of the target, comments, gaps, deleted entries,
template structures read, written and searched for disulfides.

Usage: alignment_checks_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import io
import os
import re
import shutil
import tempfile
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel
from korvanel import Environment, Alignment, Model
from korvanel.errors import FileFormatError
from kvltest import quiet  # noqa: E402

DATA = os.path.join(os.environ['KVL_SOURCE'], 'tests', 'alignments', 'data')
CODES = ['1tab_e', '1cho_e', '1trn']


class AlignmentChecksTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env, _ = quiet(Environment, atom_files_directory=[DATA])
        cls.dir = tempfile.mkdtemp(prefix='kvlalnchk-')

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def trypsin(self):
        aln, _ = quiet(Alignment, self.env, os.path.join(DATA, 'trypsin.ali'), codes=CODES, remove_gaps=False)
        return aln

    def row(self, aln, code):
        """The entry's row of the alignment as written in PIR."""
        path = os.path.join(self.dir, 'row.ali')
        quiet(aln.write, path)
        with open(path) as f:
            text = f.read()
        entry = text[text.index('>P1;' + code + '\n'):].split('\n', 2)[2]
        return re.sub(r'\s', '', entry[:entry.index('*')])

    def test_structure_checks(self):
        aln = self.trypsin()
        count, log = quiet(aln.check_structures, 3.0)
        self.assertEqual(count, 5)
        self.assertIn('Checking pairwise structural superpositions', log)
        count, log = quiet(aln.check_sequence_structure, 1000.0)
        self.assertEqual(count, 0)
        count, _ = quiet(aln.check_sequence_structure, 0.0)
        self.assertGreater(count, 200)  # every pair of neighbours in both templates
        one, _ = quiet(Alignment, self.env, os.path.join(DATA, 'trypsin.ali'), codes=['1trn'])
        with self.assertRaisesRegex(ValueError, 'fewer than two entries'):
            quiet(one.check_structures, 3.0)

    def test_model_against_its_entry(self):
        aln = self.trypsin()
        model = Model(self.env)
        quiet(model.read, os.path.join(DATA, '1TRN_A.pdb.gz'))
        quiet(aln.check_model, model, '1trn')
        with self.assertRaisesRegex(korvanel.SequenceMismatchError, 'Residue counts differ: +224 +223'):
            quiet(aln.check_model, model, 0)
        with self.assertRaises(IndexError):
            aln.check_model(model, 3)

    def test_insertions_and_deletions_of_the_target(self):
        aln = self.trypsin()
        # The last target residue (224) stands opposite gaps in both templates.
        self.assertEqual(aln.insertions(), [(223, 223)])
        self.assertEqual(aln.insertions(min_length=2), [])
        deletions = aln.deletions()
        self.assertGreater(len(deletions), 0)
        for first, last in deletions:
            self.assertLessEqual(0, first)
            self.assertLessEqual(first, last)

    def test_comments_gaps_and_deleted_entries(self):
        aln = self.trypsin()
        self.assertEqual(len(aln.comments), 1)
        self.assertTrue(aln.comments[0].startswith('C; Human trypsin'))
        aln.comments = ['C; one', 'C; two', 'C; ' + 'x' * 100]
        self.assertEqual(aln.comments[:2], ['C; one', 'C; two'])
        self.assertEqual(len(aln.comments[2]), 80)
        before = self.row(aln, '1trn')
        aln.insert_gaps('1trn', 10, 3)
        row = self.row(aln, '1trn')
        tenth = [k for k, c in enumerate(row) if c != '-'][9]
        self.assertEqual(row[tenth + 1:tenth + 4], '---')
        self.assertEqual(row.replace('-', ''), before.replace('-', ''))
        aln.remove_gaps('1trn', 10, 3)
        self.assertEqual(self.row(aln, '1trn').rstrip('-'), before.rstrip('-'))
        with self.assertRaises(IndexError) as caught:
            aln.insert_gaps(0, 1000, 1)
        self.assertTrue(str(caught.exception))
        with self.assertRaises(ValueError):
            aln.remove_gaps(0, 0, -1)
        aln.delete(['1tab_e'])
        self.assertEqual(len(aln), 2)
        self.assertEqual(aln.index('1cho_e'), 0)
        self.assertEqual(aln.codes, ['1cho_e', '1trn'])

    def test_template_structures(self):
        aln = self.trypsin()
        pairs = aln.template_disulfides('1tab_e')
        self.assertEqual(len(pairs), 6)
        self.assertEqual(pairs[0], (6, 136))  # Cys 22 - Cys 157
        for call in (aln.template_disulfides, lambda e: aln.write_template(e, os.path.join(self.dir, 'no.pdb'))):
            with self.assertRaisesRegex(ValueError, 'entry 2 has no template structure'):
                call('1trn')  # a sequence
        self.assertFalse(os.path.exists(os.path.join(self.dir, 'no.pdb')))
        path = os.path.join(self.dir, 'template.pdb')
        quiet(aln.write_template, '1tab_e', path)
        back = Model(self.env)
        quiet(back.read, path)
        written = back.select_all()
        self.assertGreater(len(written), 1500)
        # Read into the chymotrypsin entry's slot from the written file: its
        # structure is now trypsin's.
        other = self.trypsin()
        with self.assertRaisesRegex(FileFormatError, 'No atoms read'):
            quiet(other.read_template, '1tab_e', os.path.join(DATA, 'trypsin.ali'))
        quiet(other.read_template, '1tab_e', path)
        self.assertEqual(other.template_disulfides('1tab_e'), pairs)


if __name__ == '__main__':
    unittest.main()
