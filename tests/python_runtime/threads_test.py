"""Calls of the package from several threads: a call waits while another
thread's call is under way (held in its log); models read by four threads
at once, and reads mixed with alignment reads and program runs, end
normally, and every log line is whole (calls into the library run one at a
time).

Usage: threads_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE."""

import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
from contextlib import redirect_stdout

SOURCE = os.environ.get('KVL_SOURCE') or os.path.normpath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
UBIQUITIN = os.path.join(SOURCE, 'tests', 'structure_files', 'data', '1ubq.pdb')

# Each kind of work once on one thread, a marker, then the same work on
# four threads at once, `rounds` times each. The log goes to standard
# output (a file).
SCRIPT = r'''
import ctypes, sys, threading
from korvanel import Alignment, Environment, Model, log
from korvanel._capi import lib
folder, kinds, rounds = sys.argv[1], sys.argv[2].split(','), int(sys.argv[3])
env = Environment()
log.level(output=1, notes=1, warnings=1, errors=1)

def model(name):
    m = Model(env)
    m.read(folder + '/' + name)

def work(kind):
    if kind == 'read':
        model('small.pdb')
    elif kind == 'gz':
        model('small.pdb.gz')
    elif kind == 'alignment':
        aln = Alignment(env)
        aln.append(folder + '/small.ali', codes=('all',))
    elif kind == 'program':
        err = ctypes.c_int(0)
        lib.kvl_system(b'true', b'', ctypes.byref(err))
        assert err.value == 0

for kind in kinds:
    work(kind)
sys.stdout.flush()
print('--- threads ---', flush=True)
failed = []

def loop(kinds):
    try:
        for _ in range(rounds):
            for kind in kinds:
                work(kind)
    except BaseException as e:
        failed.append(repr(e))

threads = [threading.Thread(target=loop, args=(kinds[i % len(kinds):] + kinds[:i % len(kinds)],))
           for i in range(4)]
for t in threads:
    t.start()
for t in threads:
    t.join()
sys.stdout.flush()
print('--- done --- %s' % failed, flush=True)
'''


class ThreadsTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix='kvl-threads-')
        # The first 80 atoms of ubiquitin: a read short enough that calls
        # of several threads meet often.
        with open(UBIQUITIN) as fh:
            atoms = [line for line in fh if line.startswith('ATOM')][:80]
        text = ''.join(atoms) + 'END\n'
        with open(os.path.join(cls.tmp, 'small.pdb'), 'w') as fh:
            fh.write(text)
        with gzip.open(os.path.join(cls.tmp, 'small.pdb.gz'), 'wt') as fh:
            fh.write(text)
        with open(os.path.join(cls.tmp, 'small.ali'), 'w') as fh:
            fh.write('>P1;one\nsequence:one:::::::0.00:0.00\nMQIFVKTLTGK*\n\n'
                     '>P1;two\nsequence:two:::::::0.00:0.00\nMQIFVK-LTGK*\n')

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_a_call_waits_for_the_call_under_way(self):
        # The first thread's read is held in its first log line; the
        # second thread's calls wait until it is let go.
        import io
        with redirect_stdout(io.StringIO()):
            from korvanel import Environment, Model, log
            env = Environment()
        inside, release = threading.Event(), threading.Event()
        entered = []

        class Sink:
            def write(self, text):
                name = threading.current_thread().name
                if name == 'first' and not release.is_set():
                    inside.set()
                    release.wait(30)
                elif name == 'second':
                    entered.append(text)
                return len(text)

            def flush(self):
                pass

        def read():
            Model(env).read(os.path.join(self.tmp, 'small.pdb'))

        log.level(output=1, notes=1, warnings=1, errors=1)
        try:
            with redirect_stdout(Sink()):
                first = threading.Thread(target=read, name='first')
                first.start()
                self.assertTrue(inside.wait(30))
                second = threading.Thread(target=read, name='second')
                second.start()
                second.join(0.5)
                while_held = list(entered)
                release.set()
                first.join(60)
                second.join(60)
        finally:
            release.set()
            log.minimal()
        self.assertEqual(while_held, [])
        self.assertNotEqual(entered, [])

    def test_calls_from_several_threads_run_one_at_a_time(self):
        cases = [('reads', ['read'], 100),
                 ('mixed', ['read', 'alignment', 'program', 'gz'], 15)]
        for name, kinds, rounds in cases:
            with self.subTest(case=name):
                log_path = os.path.join(self.tmp, name + '.log')
                with open(log_path, 'w') as out:
                    run = subprocess.run([sys.executable, '-c', SCRIPT, self.tmp, ','.join(kinds), str(rounds)],
                                         stdout=out, stderr=subprocess.PIPE, text=True, timeout=300)
                self.assertEqual(run.returncode, 0, run.stderr[-2000:])
                with open(log_path) as fh:
                    # (each temporary copy of a compressed file has a name of its own)
                    text = re.sub(r'\.kvl[0-9]+-[0-9a-z]+-[0-9a-f]+-[0-9A-Za-z]{6}\.tmp', '.kvl.tmp', fh.read())
                lines = text.split('\n')
                marker = lines.index('--- threads ---')
                self.assertIn('--- done --- []', lines, run.stderr[-2000:])
                done = lines.index('--- done --- []')
                # Each line of the threads' log is one the work writes when
                # it runs alone (not cut, not run together).
                alone = set(lines[:marker])
                together = lines[marker + 1:done]
                self.assertGreater(len(together), len(alone))
                broken = [line for line in together if line not in alone]
                self.assertEqual(broken[:5], [])


if __name__ == '__main__':
    unittest.main()
