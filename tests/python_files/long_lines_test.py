"""A line longer than the memory left (a large file without a line end,
read under an address-space limit) ends each text reader with a
KorvanelMemoryError naming the file, never the process; the object read
into is left as it was.

Usage: long_lines_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

# The child makes its object, limits its address space to what it uses
# plus 384 MB, reads the file and prints the class and text of the error.
CHILD = textwrap.dedent('''
    import io, os, resource, sys
    from contextlib import redirect_stdout
    with redirect_stdout(io.StringIO()):
        from korvanel import Alignment, Environment, GroupRestraints, Model, SaxsData
        env = Environment()
        kind, path = sys.argv[1], sys.argv[2]
        ubiquitin = os.path.join(os.environ['KVL_SOURCE'], 'tests', 'structure_files', 'data', '1ubq.pdb')
        if kind in ('PIR', 'FASTA', 'PAP', 'PSS'):
            aln = Alignment(env)
            aln.append_sequence('MKVLL')
            read, size = (lambda: aln.append(path, format=kind)), (lambda: (len(aln), aln.positions))
        elif kind == 'saxs':
            model = Model(env)
            model.read(ubiquitin)
            saxs = SaxsData(model, formfactor_file='${LIB}/formfactors-int_tab_solvation.lib', ns=21, s_max=0.4)
            read, size = (lambda: saxs.read(path)), (lambda: 0)
        elif kind == 'restraints':
            model = Model(env)
            model.read(ubiquitin)
            read, size = (lambda: model.restraints.read(path)), (lambda: len(model.restraints))
        else:
            groups = GroupRestraints(env, classes=None, parameters=None)
            read, size = (lambda: groups.read(path)), (lambda: 0)
    before = size()
    with open('/proc/self/status') as status:
        used = [int(line.split()[1]) * 1024 for line in status if line.startswith('VmSize:')][0]
    limit = used + (384 << 20)
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    try:
        with redirect_stdout(io.StringIO()):
            read()
        print('no error')
    except Exception as error:
        print(type(error).__name__, '|', str(error).replace(chr(10), ' '))
    print('unchanged' if size() == before else 'changed %r -> %r' % (before, size()))
''')


class LongLinesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        # 2 GB without a line end, a hole in the file.
        cls.path = os.path.join(cls.tmp.name, 'one line.txt')
        with open(cls.path, 'wb') as fh:
            fh.truncate(2 << 30)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_text_reader_raises_a_memory_error_naming_the_file(self):
        for kind in ('PIR', 'FASTA', 'PAP', 'PSS', 'saxs', 'restraints', 'groups'):
            with self.subTest(reader=kind):
                done = subprocess.run([sys.executable, '-c', CHILD, kind, self.path], capture_output=True,
                                      text=True, timeout=600)
                self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                lines = done.stdout.splitlines()
                self.assertEqual(len(lines), 2, done.stdout + done.stderr[-2000:])
                self.assertTrue(lines[0].startswith('KorvanelMemoryError | '), lines[0])
                self.assertIn(self.path, lines[0])
                self.assertEqual(lines[1], 'unchanged')


if __name__ == '__main__':
    unittest.main()
