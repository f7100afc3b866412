#!/usr/bin/python3
"""The runner of the Python test scripts (tests/support/run_unittest.py):
the status of each kind of run, so that CTest shows a script whose tests all
skipped as skipped, and fails or passes the rest as before."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support', 'run_unittest.py')

CLASS_SKIP = '''
class A(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        raise unittest.SkipTest('nobody cannot enter the folder')
    def test_a(self):
        pass
    def test_b(self):
        pass
'''
PASS = '''
class B(unittest.TestCase):
    def test_b(self):
        pass
'''
FAIL = '''
class C(unittest.TestCase):
    def test_c(self):
        self.fail('wrong')
'''
SKIP = '''
class D(unittest.TestCase):
    @unittest.skip('not here')
    def test_d(self):
        pass
    def test_e(self):
        self.skipTest('not here either')
'''
SUBTEST_SKIP = '''
class E(unittest.TestCase):
    def test_parts(self):
        for k in range(2):
            with self.subTest(k=k):
                if k:
                    self.skipTest('part')
'''
SETUP_ERROR = '''
class F(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        raise RuntimeError('broken')
    def test_f(self):
        pass
'''

# (case, script body, status)
CASES = [
    ('every test passes', PASS, 0),
    ('a class skipped in its set-up', CLASS_SKIP, 77),
    ('tests skipped one by one', SKIP, 77),
    ('a skipped class and a pass', CLASS_SKIP + PASS, 0),
    ('a skipped class and a failure', CLASS_SKIP + FAIL, 1),
    ('a failure', FAIL, 1),
    ('a set-up error', SETUP_ERROR, 1),
    ('a set-up error and a skipped class', SETUP_ERROR + CLASS_SKIP, 1),
    ('a skipped part of a test that passed its other part', SUBTEST_SKIP, 0),
]


class RunUnittestTest(unittest.TestCase):
    def run_script(self, body, *args):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, 'sibling.py'), 'w') as fh:
                fh.write('VALUE = 7\n')
            script = os.path.join(folder, 'a_test.py')
            with open(script, 'w') as fh:
                fh.write('import sys\nimport unittest\nimport sibling\n' + textwrap.dedent(body) +
                         "\nif __name__ == '__main__':\n    print('argv', sys.argv, sibling.VALUE)\n"
                         "    unittest.main()\n")
            return subprocess.run([sys.executable, RUNNER, script] + list(args), capture_output=True, text=True,
                                  timeout=60), script

    def test_status_of_each_run(self):
        for case, body, status in CASES:
            with self.subTest(case=case):
                r, _ = self.run_script(body, '-v')
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)

    def test_script_runs_as_its_own_program(self):
        # Its folder first on the module path, its name and arguments in
        # sys.argv, its main block run; unittest's arguments still work.
        r, script = self.run_script(PASS + FAIL, '-v', 'B')
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn('argv %r 7' % ([script, '-v', 'B'],), r.stdout)
        self.assertIn('Ran 1 test', r.stderr)


if __name__ == '__main__':
    unittest.main()
