"""`Alignment.codes` read from the library's entries after every operation
of the package that adds, removes or replaces entries, checked against the
codes the library's own PIR writer puts in the file; and the atom-file
folders of an environment read back from its settings.

Usage: codes_test.py [unittest arguments]; the environment gives PYTHONPATH
(the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE."""

import inspect
import io
import os
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import Alignment, AlignmentFile, Model, Profile
from korvanel.top import expand_alignment, read_alignment
from kvltest import ScratchCase, quiet

EXAMPLES = os.path.join(os.environ['KVL_SOURCE'], 'examples', 'data')

THREE = """>P1;first
sequence:first:::::::0.00: 0.00
MKV-LLE*

>P1;second
sequence:second:::::::0.00: 0.00
MKVALLE*

>P1;third
sequence:third:::::::0.00: 0.00
MKVG-LE*
"""

OTHER = THREE.replace('first', 'x').replace('second', 'y').replace('third', 'z')

# Methods of Alignment that leave its entries as they are (their number,
# order and codes); every other public method has a case below.
KEEP_ENTRIES = {
    'check_model', 'check_sequence_structure', 'check_structures', 'comments', 'deletions', 'describe', 'edit',
    'index', 'insert_gaps', 'insertions', 'positions', 'read_template', 'remove_gaps', 'template_disulfides',
    'transfer_res_prop', 'write', 'write_template', 'codes',
}


class AlignmentCodesTest(ScratchCase):
    def setUp(self):
        super().setUp()
        self.three = self.path('three.ali', THREE)

    def written_codes(self, aln):
        """The codes of the entries in the PIR file the library writes."""
        out = self.path('written.ali')
        quiet(aln.write, out)
        with open(out) as fh:
            return [line[4:].strip() for line in fh if line.startswith('>P1;')]

    def template(self):
        m = Model(self.env)
        quiet(m.read, os.path.join(EXAMPLES, '1TAB_E.pdb.gz'))
        return m

    def three_entries(self):
        return quiet(Alignment, self.env, self.three)[0]

    def test_codes_follow_every_operation_on_entries(self):
        def append_default(aln):
            aln.append(os.path.join(EXAMPLES, '1trn.pir'))

        def append_chosen(aln):
            aln.append(self.path('other.ali', OTHER), codes=['z', 'x'])

        def append_model_code(aln):
            aln.append_model(self.template(), align_code='1tab_e')

        def append_model_file(aln):
            aln.append_model(self.template(), atom_file='1TAB_E')

        def read_one(aln):
            with AlignmentFile(self.env, self.three) as entries:
                entries.read_one(aln)
                entries.read_one(aln)

        def top_read(aln):
            read_alignment(aln, self.three, ['second'])

        def profile_entries(aln):
            prf = Profile(self.env)
            prf.read_alignment(self.three_entries())
            prf.to_alignment(aln)

        cases = [
            ('Alignment(file)', None, ['first', 'second', 'third']),
            ('append', append_default, ['first', 'second', 'third', '1trn']),
            ('append', append_chosen, ['first', 'second', 'third', 'z', 'x']),
            ('append_model', append_model_code, ['first', 'second', 'third', '1tab_e']),
            ('append_model', append_model_file, ['first', 'second', 'third', '1TAB_E']),
            ('append_sequence', lambda aln: aln.append_sequence('MKVLLE'), ['first', 'second', 'third', '']),
            ('delete', lambda aln: aln.delete('second'), ['first', 'third']),
            ('delete', lambda aln: aln.delete([0, 2]), ['second']),
            ('expand', lambda aln: aln.expand('mdl', 1, 2), ['first', 'second', 'third', 'third_00010001',
                                                             'third_00020001']),
            ('read_one', read_one, ['second']),
            ('top.read_alignment', top_read, None),
            ('top.expand_alignment', lambda aln: expand_alignment(aln, (1, 1, 1, 1), 'mdl', start=0),
             ['first', 'second', 'third_00010001']),
            ('Profile.to_alignment', profile_entries, ['first', 'second', 'third'] * 2),
        ]
        for name, operation, expected in cases:
            with self.subTest(operation=name, expected=expected):
                aln = self.three_entries()
                if operation is not None:
                    quiet(operation, aln)
                if expected is not None:
                    self.assertEqual(aln.codes, expected)
                self.assertEqual(len(aln.codes), len(aln))
                self.assertEqual([c for c in aln.codes if c], [c for c in self.written_codes(aln) if c])

    def test_every_method_is_classified(self):
        covered = {'append', 'append_model', 'append_sequence', 'delete', 'expand'}
        public = {name for name, _ in inspect.getmembers(Alignment) if not name.startswith('_')}
        self.assertEqual(public - covered - KEEP_ENTRIES, set(),
                         'a method of Alignment without a case: does it change the entries?')

    def test_codes_cannot_be_assigned_beside_the_entries(self):
        aln = self.three_entries()
        with self.assertRaises(AttributeError):
            aln.codes = ['a', 'b', 'c']
        self.assertEqual(aln.codes, ['first', 'second', 'third'])

    def test_atom_file_folders_are_the_settings_of_the_library(self):
        env = self.env
        before = env.atom_files_directory
        self.addCleanup(setattr, env, 'atom_files_directory', before)
        env.atom_files_directory = [EXAMPLES, self.tmp.name]
        folders = env.atom_files_directory
        folders.append('/nowhere')
        self.assertEqual(env.atom_files_directory, [EXAMPLES, self.tmp.name])
        env.atom_files_directory = []
        self.assertEqual(env.atom_files_directory, [])


if __name__ == '__main__':
    unittest.main()
