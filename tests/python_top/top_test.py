"""The TOP interpreter (korvanel.top_interpreter): the command language,
runs of TOP files through kvlrun (text units, variables, errors, STOP), and
the example TOP job against the Python example it mirrors.

The environment gives KVLRUN (the program), KVL_BUILD (the build tree),
KVL_SOURCE (the source tree) and KVL_TEST_GROUP (the test class to run)."""

import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from example_files import copy_examples, unignored_outputs

KVLRUN = os.environ['KVLRUN']
BUILD = os.environ['KVL_BUILD']
SOURCE = os.environ['KVL_SOURCE']
FIXTURE = os.path.join(SOURCE, 'tests', 'structure_files', 'data', 'writer_fixture.pdb')


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='kvl-top-')
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.env = dict(os.environ, LIBS_LIB9v22=os.path.join(BUILD, 'kvllib', 'libs.lib'),
                        PYTHONDONTWRITEBYTECODE='1')
        for name in ('ZOZEZEDOVI9v22', 'PYTHONPATH', 'ORIGPYPATH'):
            self.env.pop(name, None)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w') as fh:
            fh.write(text)
        return path

    def read(self, name):
        with open(os.path.join(self.dir, name)) as fh:
            return fh.read()

    def kvlrun(self, name, cwd=None):
        return subprocess.run([KVLRUN, name], cwd=cwd or self.dir, env=self.env, input='', capture_output=True,
                              text=True, timeout=900)


class TopLanguageTest(Scratch):
    """The file is checked as a whole before anything runs."""

    def test_bad_files_are_refused_with_their_line(self):
        from korvanel.top_interpreter import TOPfile, TOPError
        cases = [
            ('FROBNICATE FILE = x\n', 'line 2: unknown command FROBNICATE'),
            ('\nWRITE_MODEL FILE = a.pdb COLOUR = red\n', 'line 3: WRITE_MODEL takes no key COLOUR'),
            ('CLOSE UNIT = thirty\n', 'line 2: UNIT takes int values'),
            ('MAKE_SCHEDULE RESIDUE_SPAN_RANGE = 1\n', 'RESIDUE_SPAN_RANGE takes 2 value(s), not 1'),
            ('WRITE_MODEL NO_TER = maybe FILE = a\n', 'NO_TER takes bool values'),
            ('WRITE_MODEL MODEL_FORMAT = PDB\n', 'line 2: WRITE_MODEL needs FILE'),
            ("WRITE_LINE UNIT = 30 LINE = 'open\n", 'line 2: unclosed quote'),
            ('CLOSE UNIT =\n', 'line 2: no value for UNIT'),
            ('CLOSE 30\n', 'line 2: expected KEY = value'),
            ('DEFINE 1x = 3\n', "bad variable name '1x'"),
            ('WRITE_LINE UNIT = 30 LINE = $NOWHERE\n', 'variable NOWHERE is not defined'),
            ('OPTIMIZE MIN_ATOM_SHIFT = nan\n', "line 2: MIN_ATOM_SHIFT takes finite float values, not 'nan'"),
            ('OPTIMIZE TEMPERATURE = inf\n', "line 2: TEMPERATURE takes finite float values, not 'inf'"),
            ('\nOPTIMIZE MD_TIME_STEP = -Infinity\n', 'line 3: MD_TIME_STEP takes finite float values'),
            ('SET CAP_ATOM_SHIFT = NaN\nOPTIMIZE\n', 'line 2: CAP_ATOM_SHIFT takes finite float values'),
            ('PICK_ATOMS SPHERE_RADIUS = nan\n', 'line 2: SPHERE_RADIUS takes finite float values'),
            ('OPTIMIZE MAX_ITERATIONS = 99999999999999999999\n',
             'line 2: MAX_ITERATIONS takes integers from -2147483648 to 2147483647, not 99999999999999999999'),
            ('\nSET RAND_SEED = -2147483649\n', 'line 3: RAND_SEED takes integers from'),
        ]
        for text, message in cases:
            # Each file writes a marker first: nothing may run before the check.
            path = self.write('bad.top', 'OPEN UNIT = 30 FILE = ran.txt FILE_ACCESS = WRITE\n' + text)
            with self.assertRaises(TOPError, msg=text) as caught:
                TOPfile(path).run()
            self.assertIn(message, str(caught.exception))
            self.assertTrue(str(caught.exception).startswith(path + ': '), caught.exception)
            self.assertFalse(os.path.exists(os.path.join(self.dir, 'ran.txt')), text)

    def test_variables_that_double_at_each_line_are_refused(self):
        from korvanel.top_interpreter import TOPfile, TOPError, MAX_VALUES
        # Each variable holds two copies of the one before: values, or the
        # characters of one quoted value.
        growths = [
            ('DEFINE A0 = x x\n', "DEFINE A%d = $A%d $A%d\n"),
            ("DEFINE A0 = 'xxxxxxxxxx'\n", "DEFINE A%d = '$A%d$A%d'\n"),
        ]
        for first, step in growths:
            text = first + ''.join(step % (i, i - 1, i - 1) for i in range(1, 40))
            path = self.write('grow.top', text)
            with self.assertRaises(TOPError, msg=first) as caught:
                TOPfile(path).run()
            message = str(caught.exception)
            self.assertTrue(message.startswith(path + ': line '), message)
            self.assertIn('values or', message)
            line = int(message.split('line ')[1].split(':')[0])
            self.assertLess(line, 30, message)
        # A variable at the limit is taken.
        path = self.write('wide.top', 'DEFINE A = %s\nDEFINE B = $A\n' % ' '.join(['x'] * MAX_VALUES))
        TOPfile(path).run()

    def test_values_are_data_never_code(self):
        from korvanel.top_interpreter import TOPfile
        marker = os.path.join(self.dir, 'ran')
        path = self.write('job.top', (
            "SET STOP_ON_ERROR = 2\n"
            "DEFINE CMD = '__import__(\"os\").system(\"touch %s\")'\n"
            "READ_PARAMETERS FILE = $CMD\n"
            "READ_PARAMETERS FILE = '$(touch %s)'\n"
            "READ_PARAMETERS FILE = '| touch %s'\n"
            "READ_PARAMETERS FILE = '`touch %s`'\n") % ((marker,) * 4))
        TOPfile(path).run()
        self.assertFalse(os.path.exists(marker))


class TopRunTest(Scratch):
    """TOP files run by kvlrun, the log beside the file."""

    def test_text_units_and_variables(self):
        self.write('in.txt', 'first line   \nsecond\n')
        self.write('job.top', (
            "# copies the second line of in.txt, with a word before it\n"
            "DEFINE WORD = copied\n"
            "OPEN UNIT = 30 FILE = in.txt FILE_STATUS = OLD LINE_COUNT = N\n"
            "OPEN UNIT = 31 FILE = out.txt FILE_STATUS = NEW FILE_ACCESS = WRITE\n"
            "READ_LINE UNIT = 30 VARIABLE = FIRST\n"
            "READ_LINE UNIT = 30 VARIABLE = SECOND   # a comment\n"
            "WRITE_LINE UNIT = 31 LINE = $WORD '$SECOND' of $N\n"
            "WRITE_LINE UNIT = 31 LINE = \"# not a comment\" $FIRST\n"
            "CLOSE UNIT = 31\n"
            "CLOSE UNIT = 30\n"))
        r = self.kvlrun('job.top')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read('out.txt'), 'copied second of 2\n# not a comment first line\n')
        self.assertIn('TOP line 9: CLOSE', self.read('job.log'))

    def test_a_failed_command_stops_the_run_unless_allowed(self):
        body = ("READ_PARAMETERS FILE = absent.lib\n"
                "OPEN UNIT = 30 FILE = after.txt FILE_ACCESS = WRITE\n"
                "CLOSE UNIT = 30\n")
        self.write('strict.top', body)
        r = self.kvlrun('strict.top')
        self.assertEqual(r.returncode, 1)
        log = self.read('strict.log')
        self.assertIn('TOP line 1: READ_PARAMETERS failed', log)
        self.assertIn('top_error__E> ERROR_STATUS >= STOP_ON_ERROR:        1       1', log)
        self.assertFalse(os.path.exists(os.path.join(self.dir, 'after.txt')))

        self.write('lenient.top', 'SET STOP_ON_ERROR = 2\n' + body)
        r = self.kvlrun('lenient.top')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('READ_PARAMETERS failed', self.read('lenient.log'))
        self.assertTrue(os.path.exists(os.path.join(self.dir, 'after.txt')))
        # A failure the run goes on after stays in the log.
        self.assertNotIn('failed', r.stderr)

    def test_the_failure_that_ends_a_run_reaches_the_terminal(self):
        # (command, what the terminal says after the file, line and command)
        cases = [('READ_PARAMETERS FILE = absent.lib', 'READ_PARAMETERS failed: ', 'absent.lib'),
                 ('MODEL ALIGNMENT = missing.ali KNOWNS = 1tab_e SEQUENCE = 1trn', 'MODEL failed: ', 'missing.ali')]
        for command, failed, cause in cases:
            with self.subTest(command=command):
                self.write('run.top', '# a run that fails\n' + command + '\n')
                r = self.kvlrun('run.top')
                self.assertEqual(r.returncode, 1)
                line = [t for t in r.stderr.splitlines() if t.startswith('run.top: TOP line 2: ' + failed)]
                self.assertEqual(len(line), 1, r.stderr)
                self.assertIn(cause, line[0])
                # The log has the same line.
                self.assertIn(line[0][len('run.top: '):], self.read('run.log'))

    def test_stop_ends_the_run_with_the_closing_report(self):
        self.write('job.top', "STOP\nOPEN UNIT = 30 FILE = after.txt FILE_ACCESS = WRITE\n")
        r = self.kvlrun('job.top')
        self.assertEqual(r.returncode, 0, r.stderr)
        log = self.read('job.log')
        self.assertIn('Stop requested', log)
        self.assertIn('Total CPU time', log)
        self.assertFalse(os.path.exists(os.path.join(self.dir, 'after.txt')))

    def test_model_commands(self):
        shutil.copy(FIXTURE, os.path.join(self.dir, 'fixture.pdb'))
        os.makedirs(os.path.join(self.dir, 'out'))
        self.write('job.top', (
            "READ_PARAMETERS FILE = ${LIB}/parameters.lib\n"
            "READ_MODEL FILE = fixture.pdb MODEL_FORMAT = PDB\n"
            "WRITE_MODEL FILE = out/copy.pdb\n"
            "WRITE_PDB_XREF FILE = out/fixture.xref MODEL_SEGMENT = '!2' '1:B'\n"
            "SWITCH_TRACE FILE = run.trace DIRECTORY = out\n"
            "MAKE_SCHEDULE LIBRARY_SCHEDULE = 2\n"
            "WRITE_SCHEDULE FILE = fixture.sch DIRECTORY = out\n"
            "READ_SCHEDULE FILE = out/fixture.sch\n"
            "PICK_ATOMS SELECTION_SEGMENT = 2:A 3:A ATOM_TYPES = CA\n"
            "OPTIMIZE MAX_ITERATIONS = 5 TRACE_OUTPUT = 1\n"
            "OPTIMIZE OPTIMIZATION_METHOD = 3 MAX_ITERATIONS = 5 TEMPERATURE = 100\n"))
        r = self.kvlrun('job.top')
        self.assertEqual(r.returncode, 0, r.stderr + self.read('job.log'))
        with open(FIXTURE) as fh:
            # Hydrogens are not read.
            atoms = [line[12:27] for line in fh if line.startswith('ATOM') and line[77] != 'H']
        copied = [line[12:27] for line in self.read('out/copy.pdb').splitlines() if line.startswith('ATOM')]
        self.assertEqual(copied, atoms)
        xref = self.read('out/fixture.xref').splitlines()
        self.assertEqual(xref[3:], ['Length [residues]                              :      3',
                                    'INT_RESNUM PDB_RESNUM RESNAM:      2 2:A     ALA',
                                    'INT_RESNUM PDB_RESNUM RESNAM:      3 3:A     CYS',
                                    'INT_RESNUM PDB_RESNUM RESNAM:      4 1:B     GLY'])
        self.assertTrue(self.read('out/fixture.sch').strip())
        self.assertEqual(self.read('job.log').count('TOP: objective function'), 2)

    def test_a_trace_file_is_kept_unless_replaced(self):
        shutil.copy(FIXTURE, os.path.join(self.dir, 'fixture.pdb'))
        self.write('old.trace', 'earlier\n')
        self.write('job.top', "READ_MODEL FILE = fixture.pdb\nSWITCH_TRACE FILE = old.trace\n")
        self.assertEqual(self.kvlrun('job.top').returncode, 1)
        self.assertEqual(self.read('old.trace'), 'earlier\n')
        self.write('job.top', "READ_MODEL FILE = fixture.pdb\nSWITCH_TRACE FILE = old.trace REPLACE = on\n")
        self.assertEqual(self.kvlrun('job.top').returncode, 0)
        self.assertEqual(self.read('old.trace'), '')


def read_atoms(path):
    opener = gzip.open if path.endswith('.gz') else open
    with opener(path, 'rt') as fh:
        return [(line[12:27], tuple(float(line[c:c + 8]) for c in (30, 38, 46)))
                for line in fh if line.startswith('ATOM')]


class TopExampleTest(Scratch):
    """examples/model_trypsin.top builds the models of model_trypsin.py."""

    def copy_examples(self, name):
        target = os.path.join(self.dir, name)
        copy_examples(SOURCE, target)
        return target

    def test_same_models_as_the_python_example(self):
        top_dir, py_dir = self.copy_examples('top'), self.copy_examples('py')
        # Run from elsewhere: both find their files beside themselves.
        r = self.kvlrun(os.path.join('top', 'model_trypsin.top'))
        self.assertEqual(r.returncode, 0, r.stderr)
        # What it writes beside itself is git-ignored.
        self.assertEqual(unignored_outputs(SOURCE, top_dir), [])
        r = self.kvlrun(os.path.join('py', 'model_trypsin.py'))
        self.assertEqual(r.returncode, 0, r.stderr)
        log = self.read(os.path.join('top', 'model_trypsin.log'))
        self.assertIn('Model 2 of 2 (seed -8124)', log)
        self.assertIn('Stop requested', log)
        for name in ('1trn.ini', '1trn.B0001.pdb', '1trn.B0002.pdb'):
            mine, theirs = read_atoms(os.path.join(top_dir, name)), read_atoms(os.path.join(py_dir, name))
            self.assertEqual([a for a, _ in mine], [a for a, _ in theirs], name)
            worst = max(abs(p - q) for (_, x), (_, y) in zip(mine, theirs) for p, q in zip(x, y))
            self.assertLessEqual(worst, 1e-4, name)
        xref = open(os.path.join(top_dir, '1trn.B0001.xref')).read().splitlines()
        self.assertEqual(len(xref), 4 + len({a[5:15] for a, _ in read_atoms(os.path.join(top_dir, '1trn.B0001.pdb'))}))


if __name__ == '__main__':
    group = os.environ.get('KVL_TEST_GROUP')
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:] + ([group] if group else []))
