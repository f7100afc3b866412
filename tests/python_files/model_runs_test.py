"""Two modelling runs into one folder and target: the second is refused at
once naming the first, whose files and returned values agree; the lock of
a run killed on this machine is taken over, but not while a child it forked
or a worker's task still holds it, nor the lock of another machine's run; a
run removes only its own lock; a worker's task of a run that has ended
writes nothing. The same in a folder without hard links. The lock is
private, kept by its absolute folder, fits a long target name, and a
missing output folder is named.

Usage: model_runs_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22, KVL_SOURCE
(the source tree) and KVL_NO_LINKS (a library to preload whose link() and
linkat() fail with EPERM)."""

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
from korvanel import _outputs_hold, comparative
from korvanel._outputs_hold import OutputsHeldError, RunEndedError, _host_field, _read_lock
from korvanel._partial import temporary_file
from kvltest import ScratchCase, file_objective, quiet  # noqa: E402

SOURCE = os.environ['KVL_SOURCE']
# Chain A of 1LCD model 1: the lac repressor headpiece.
COMPLEX = os.path.join(SOURCE, 'tests', 'structure_files', 'data', 'lac_dna.pdb')
HEADPIECE = 'MKPVTLYDVAEYAGVSYQTVSRVVNQASHVSAKTREKVEAAMAELNYIPNR'
TARGET = 'MKPVTLYDVAEYAGVSYQTVSRVVNQASHVSAKTREKVEAAMAELNYIPNR'.replace('YAG', 'WAG')

# A run of two models that waits, holding its outputs, until the file "go"
# exists (after forking a child that keeps its descriptors when "fork" is
# given; at once with "nowait"); it prints its results as JSON, or ends with
# status 3 when refused.
RUN = '''
import json, os, sys, time
from korvanel import ComparativeModel, Environment, log
log.minimal()
folder = sys.argv[1]
run = ComparativeModel(Environment(atom_files_directory=[folder]), os.path.join(folder, 'run.ali'),
                       templates=['lacp'], target='lach', models=2, output_dir=folder, max_cg_iterations=20)
build = run.build_model

def waiting(k):
    if k == 1 and 'nowait' not in sys.argv:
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
try:
    results = run.make()
except FileExistsError as e:
    sys.stderr.write('REFUSED %s: %s' % (type(e).__name__, e) + chr(10))
    sys.exit(3)
sys.stderr.write('RESULTS ' + json.dumps(results) + chr(10))
'''


class ModelRunsTest(ScratchCase):
    def setUp(self):
        super().setUp()
        self.dir = self.tmp.name
        shutil.copy(COMPLEX, self.dir)
        with open(os.path.join(self.dir, 'run.ali'), 'w') as fh:
            fh.write('>P1;lacp\nstructureX:lac_dna:FIRST:A:LAST:A::::\n%s*\n\n' % HEADPIECE)
            fh.write('>P1;lach\nsequence:lach:::::::0.00: 0.00\n%s*\n' % TARGET)
        self.lock = os.path.join(self.dir, 'lach.lock')

    def start(self, *options, env=None):
        """A run in a child process, once it holds its outputs."""
        p = subprocess.Popen([sys.executable, '-c', RUN, self.dir] + list(options), stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True, env=env)
        self.addCleanup(p.stderr.close)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        deadline = time.monotonic() + 120
        while not os.path.exists(os.path.join(self.dir, 'waiting')):
            self.assertIsNone(p.poll(), 'the run ended early')
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)
        return p

    def finish(self, first):
        """Lets the waiting first run go on: it ends well, its models hold the
        objectives it returned, and nothing is left behind."""
        open(os.path.join(self.dir, 'go'), 'w').close()
        _, err = first.communicate(timeout=300)
        self.assertEqual(first.returncode, 0, err[-2000:])
        results = json.loads(err.split('RESULTS ', 1)[1])
        self.assertEqual(len(results), 2)
        for r in results:
            self.assertAlmostEqual(file_objective(r['file']), r['objective'], places=2)
        self.assertEqual(self.leftovers(), [])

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
        self.finish(first)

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

    def test_a_workers_task_holds_the_names_and_writes_nothing_once_its_run_is_gone(self):
        first = self.start()
        token = (self.lock, _read_lock(self.lock)['file'])
        driver = quiet(ComparativeModel, quiet(Environment, atom_files_directory=[self.dir])[0],
                       os.path.join(self.dir, 'run.ali'), templates=['lacp'], target='lach', models=1,
                       output_dir=self.dir, max_cg_iterations=20)[0]
        arguments = (driver.env.arguments(), driver._arguments)
        model = os.path.join(self.dir, 'lach.B0001.pdb')
        with _outputs_hold.joined(token) as held:
            held.check()
            first.send_signal(signal.SIGKILL)
            first.wait(timeout=60)
            with self.assertRaises(RunEndedError):
                held.check()
            # The run's process is gone, but the task holds its names.
            with self.assertRaises(OutputsHeldError):
                self.second_run()
            self.assertTrue(os.path.exists(self.lock))
            with self.assertRaises(RunEndedError):
                quiet(comparative._model_task_held, arguments, 1, held.check)
            self.assertFalse(os.path.exists(model))
        # A task that joins a run whose process is gone does not start.
        with self.assertRaises(RunEndedError):
            quiet(comparative._model_task, arguments, 1, token)
        self.assertFalse(os.path.exists(model))
        results = self.second_run()
        self.assertAlmostEqual(file_objective(results[0]['file']), results[0]['objective'], places=2)
        with self.assertRaises(RunEndedError):
            quiet(comparative._model_task, arguments, 1, token)
        self.assertEqual(self.leftovers(), [])

    def test_a_folder_without_hard_links(self):
        env = dict(os.environ, LD_PRELOAD=os.environ['KVL_NO_LINKS'])

        def second():
            return subprocess.run([sys.executable, '-c', RUN, self.dir, 'nowait'], env=env, capture_output=True,
                                  text=True, timeout=300)
        for killed in (False, True):
            with self.subTest(killed=killed):
                for name in ('waiting', 'go'):
                    if os.path.exists(os.path.join(self.dir, name)):
                        os.remove(os.path.join(self.dir, name))
                first = self.start(env=env)
                # The lock is a file of its own beside its twin.
                twin = os.path.join(self.dir, _read_lock(self.lock)['file'])
                self.assertEqual(os.stat(self.lock).st_nlink, 1)
                self.assertEqual(os.stat(twin).st_nlink, 1)
                self.assertEqual(os.stat(self.lock).st_mode & 0o777, 0o600)
                if killed:
                    first.send_signal(signal.SIGKILL)
                    first.wait(timeout=60)
                else:
                    refused = second()
                    self.assertEqual(refused.returncode, 3, refused.stderr[-2000:])
                    self.assertIn('REFUSED OutputsHeldError', refused.stderr)
                    self.assertIn('process %d on host' % first.pid, refused.stderr)
                    self.finish(first)
                # The lock of a run gone is taken over.
                done = second()
                self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                for r in json.loads(done.stderr.split('RESULTS ', 1)[1]):
                    self.assertAlmostEqual(file_objective(r['file']), r['objective'], places=2)
                self.assertEqual(self.leftovers(), [])

    def test_the_lock_is_private_absolute_and_fits_a_long_name(self):
        old = os.umask(0o022)
        self.addCleanup(os.umask, old)
        here = os.getcwd()
        self.addCleanup(os.chdir, here)
        os.chdir(self.dir)
        os.mkdir('sub')
        long_name = 'x' * 240
        for name, folder in (('lach', 'sub'), (long_name, self.dir)):
            with self.subTest(name=name[:8]):
                lock = os.path.join(self.dir, folder, name + '.lock')
                with _outputs_hold.outputs_held(folder, name, 'the models of %s' % name):
                    mode = os.stat(lock).st_mode & 0o777
                    # A change of folder inside the run moves nothing.
                    os.chdir('/')
                os.chdir(self.dir)
                self.assertEqual([n for n in os.listdir(os.path.join(self.dir, folder))
                                  if n.endswith('.tmp') or n.endswith('.lock')], [])
                self.assertEqual(mode, 0o600)
                # A later run of the same process takes the names again.
                with _outputs_hold.outputs_held(folder, name, 'the models of %s' % name):
                    self.assertTrue(os.path.exists(lock))
                self.assertFalse(os.path.exists(lock))

    def test_a_missing_output_folder_is_named(self):
        missing = os.path.join(self.dir, 'out')
        run = quiet(ComparativeModel, quiet(Environment, atom_files_directory=[self.dir])[0],
                    os.path.join(self.dir, 'run.ali'), templates=['lacp'], target='lach', output_dir=missing)[0]
        with self.assertRaises(FileNotFoundError) as raised:
            run.make()
        self.assertEqual(raised.exception.filename, missing)
        self.assertIn('the output folder of the models of lach does not exist', str(raised.exception))
        self.assertNotIn('.kvl', str(raised.exception))
        self.assertFalse(os.path.exists(missing))


if __name__ == '__main__':
    unittest.main()
