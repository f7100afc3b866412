"""Two modelling runs into one folder and target: the second is refused at
once naming the first, whose files and returned values agree; the lock of
a run killed on this machine is taken over, but not while a child it forked
still holds it, nor the lock of another machine's run; a run removes only
its own lock.

Usage: model_runs_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import io
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import ComparativeModel, Environment
from korvanel._partial import OutputsHeldError, _host_field, temporary_file
from kvltest import ScratchCase, quiet  # noqa: E402

SOURCE = os.environ['KVL_SOURCE']
# Chain A of 1LCD model 1: the lac repressor headpiece.
COMPLEX = os.path.join(SOURCE, 'tests', 'structure_files', 'data', 'lac_dna.pdb')
HEADPIECE = 'MKPVTLYDVAEYAGVSYQTVSRVVNQASHVSAKTREKVEAAMAELNYIPNR'
TARGET = 'MKPVTLYDVAEYAGVSYQTVSRVVNQASHVSAKTREKVEAAMAELNYIPNR'.replace('YAG', 'WAG')

# A run of two models that waits, holding its outputs, until the file "go"
# exists (after forking a child that keeps its descriptors when "fork" is
# given); it prints its results as JSON.
RUN = '''
import json, os, sys, time
from korvanel import ComparativeModel, Environment, log
log.minimal()
folder = sys.argv[1]
run = ComparativeModel(Environment(atom_files_directory=[folder]), os.path.join(folder, 'run.ali'),
                       templates=['lacp'], target='lach', models=2, output_dir=folder, max_cg_iterations=20)
build = run.build_model

def waiting(k):
    if k == 1:
        if 'fork' in sys.argv:
            if os.fork() == 0:
                with open(os.path.join(folder, 'child.part'), 'w') as fh:
                    fh.write(str(os.getpid()))
                os.rename(os.path.join(folder, 'child.part'), os.path.join(folder, 'child'))
                time.sleep(600)
                os._exit(0)
            while not os.path.exists(os.path.join(folder, 'child')):
                time.sleep(0.02)
        open(os.path.join(folder, 'waiting'), 'w').close()
        while not os.path.exists(os.path.join(folder, 'go')):
            time.sleep(0.02)
    return build(k)

run.build_model = waiting
results = run.make()
sys.stderr.write('RESULTS ' + json.dumps(results) + chr(10))
'''


def file_objective(path):
    with open(path) as fh:
        for line in fh:
            if line.startswith('REMARK   6 KORVANEL OBJECTIVE FUNCTION:'):
                return float(line[39:])
    return None


class ModelRunsTest(ScratchCase):
    def setUp(self):
        super().setUp()
        self.dir = self.tmp.name
        shutil.copy(COMPLEX, self.dir)
        with open(os.path.join(self.dir, 'run.ali'), 'w') as fh:
            fh.write('>P1;lacp\nstructureX:lac_dna:FIRST:A:LAST:A::::\n%s*\n\n' % HEADPIECE)
            fh.write('>P1;lach\nsequence:lach:::::::0.00: 0.00\n%s*\n' % TARGET)
        self.lock = os.path.join(self.dir, 'lach.lock')

    def start(self, *options):
        """A run in a child process, once it holds its outputs."""
        p = subprocess.Popen([sys.executable, '-c', RUN, self.dir] + list(options), stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
        self.addCleanup(p.stderr.close)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        deadline = time.monotonic() + 120
        while not os.path.exists(os.path.join(self.dir, 'waiting')):
            self.assertIsNone(p.poll(), 'the run ended early')
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)
        return p

    def second_run(self, models=1):
        env = quiet(Environment, atom_files_directory=[self.dir])[0]
        run = ComparativeModel(env, os.path.join(self.dir, 'run.ali'), templates=['lacp'], target='lach',
                               models=models, output_dir=self.dir, max_cg_iterations=20)
        return quiet(run.make)[0]

    def leftovers(self):
        return sorted(n for n in os.listdir(self.dir) if n.endswith('.tmp') or n.endswith('.lock'))

    def test_a_second_run_is_refused_and_the_first_keeps_its_values(self):
        first = self.start()
        started = time.monotonic()
        with self.assertRaises(OutputsHeldError) as refused:
            self.second_run()
        self.assertLess(time.monotonic() - started, 30)
        self.assertIsInstance(refused.exception, FileExistsError)
        self.assertIn('process %d on host' % first.pid, str(refused.exception))
        self.assertIn(self.lock, str(refused.exception))
        open(os.path.join(self.dir, 'go'), 'w').close()
        _, err = first.communicate(timeout=300)
        self.assertEqual(first.returncode, 0, err[-2000:])
        results = json.loads(err.split('RESULTS ', 1)[1])
        self.assertEqual(len(results), 2)
        for r in results:
            self.assertAlmostEqual(file_objective(r['file']), r['objective'], places=2)
        self.assertEqual(self.leftovers(), [])

    def test_the_lock_of_a_killed_run_is_taken_over_unless_a_child_holds_it(self):
        for fork in (False, True):
            with self.subTest(fork=fork):
                for name in ('waiting', 'go', 'child'):
                    if os.path.exists(os.path.join(self.dir, name)):
                        os.remove(os.path.join(self.dir, name))
                first = self.start(*(['fork'] if fork else []))
                first.send_signal(signal.SIGKILL)
                first.wait(timeout=60)
                if fork:
                    # The forked child keeps the lock's descriptor: its
                    # holder cannot be proved gone.
                    with self.assertRaises(OutputsHeldError):
                        self.second_run()
                    self.assertTrue(os.path.exists(self.lock))
                    with open(os.path.join(self.dir, 'child')) as fh:
                        os.kill(int(fh.read()), signal.SIGKILL)
                    for _ in range(500):
                        try:
                            self.second_run()
                            break
                        except OutputsHeldError:
                            time.sleep(0.02)
                    else:
                        self.fail('the lock was not taken over once the child ended')
                else:
                    results = self.second_run()
                    self.assertAlmostEqual(file_objective(results[0]['file']), results[0]['objective'], places=2)
                self.assertEqual(self.leftovers(), [])

    def test_locks_not_provably_dead_are_kept(self):
        mark = '.lach.lock.kvl%d-%s-%s-abcdef.tmp'
        with temporary_file('host', b'') as path:
            here = _host_field(path)
        cases = {
            # another machine's run (its twin gone, as its own sweep may do)
            'other host': (mark % (4242, '1', '0badc0de'), False),
            # a run of this machine whose partial file is still there (its
            # process runs; its start time unknown)
            'twin present': (mark % (os.getppid(), '0', here), True),
            # no twin named at all
            'unreadable': ('', False),
        }
        for what, (twin, present) in cases.items():
            with self.subTest(lock=what):
                with open(self.lock, 'w') as fh:
                    fh.write('pid 4242\nhost elsewhere\nfile %s\n' % twin if twin else 'junk')
                if present:
                    open(os.path.join(self.dir, twin), 'w').close()
                with self.assertRaises(OutputsHeldError) as refused:
                    self.second_run()
                self.assertIn(self.lock, str(refused.exception))
                with open(self.lock) as fh:
                    self.assertIn('4242' if twin else 'junk', fh.read())
                os.remove(self.lock)
                if present:
                    os.remove(os.path.join(self.dir, twin))


if __name__ == '__main__':
    unittest.main()
