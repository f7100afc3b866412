"""Two modelling runs into one folder and target: the second is refused at
once naming the first, whose files and returned values agree; the lock of
a run killed on this machine is taken over, but not while a child it forked
or a worker's task still holds it, nor the lock of another machine's run; a
run removes only its own lock; a worker's task of a run that has ended
writes nothing. The same in a folder without hard links, where a run
killed before it wrote its lock leaves it empty, and a run whose new lock
another run takes over at once gives it up. A lock that no process holds
is taken over whatever it holds, unless it names a run that may go on; a
refusal says why. The lock is private (also under a umask that takes
write away, after which the same account takes a killed run's lock over),
kept by its absolute folder, fits a long target name, and a missing output
folder is named.

Usage: model_runs_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22, KVL_SOURCE
(the source tree) and KVL_NO_LINKS (a library to preload whose link() and
linkat() fail with EPERM)."""

import errno
import io
import json
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from contextlib import redirect_stdout
from unittest import mock

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import ComparativeModel, Environment
from korvanel import _outputs_hold, comparative
from korvanel._outputs_hold import OutputsHeldError, RunEndedError, _host_field, _read_lock
from korvanel._partial import temporary_file
from kvltest import ScratchCase, file_objective, quiet  # noqa: E402
from reachable_tree import runnable_copy  # noqa: E402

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

    def start(self, *options, env=None, **how):
        """A run in a child process, once it holds its outputs; `how`: more
        arguments of Popen (umask, user, ...)."""
        p = subprocess.Popen([sys.executable, '-c', RUN, self.dir] + list(options), stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True, env=env, **how)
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

    def run_at_once(self, env=None, **how):
        """A run of two models in a child process that does not wait: its
        exit status (3: refused) and standard error."""
        done = subprocess.run([sys.executable, '-c', RUN, self.dir, 'nowait'], env=env, capture_output=True,
                              text=True, timeout=300, **how)
        return done.returncode, done.stderr

    def assert_run_done(self, status, err):
        self.assertEqual(status, 0, err[-2000:])
        for r in json.loads(err.split('RESULTS ', 1)[1]):
            self.assertAlmostEqual(file_objective(r['file']), r['objective'], places=2)
        self.assertEqual(self.leftovers(), [])

    def clear_signs(self):
        for name in ('waiting', 'go', 'child'):
            if os.path.exists(os.path.join(self.dir, name)):
                os.remove(os.path.join(self.dir, name))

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
                self.clear_signs()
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

    def test_a_lock_no_process_holds_is_taken_over_unless_its_run_may_go_on(self):
        mark = '.lach.lock.kvl%d-%s-%s-abcdef.tmp'
        with temporary_file('host', b'') as path:
            here = _host_field(path)
        # what the lock holds, a partial file made beside it, whether this
        # process holds a lock on it; the words of the refusal (None: the
        # lock is taken over)
        cases = {
            # another machine's run (its twin gone, as its own sweep may do)
            'other host': ('pid 4242\nhost elsewhere\nfile %s\n' % (mark % (4242, '1', '0badc0de')), False, False,
                           ['process 4242 on host elsewhere', 'of another machine']),
            'other host, cut short': ('pid 4242\nhost elsewhere\n', False, False, ['of host elsewhere']),
            # a run of this machine whose partial file is still there (its
            # process runs; its start time unknown)
            'twin present': ('pid 4242\nhost here\nfile %s\n' % (mark % (os.getppid(), '0', here)), True, False,
                             ['partial file %s is still there' % (mark % (os.getppid(), '0', here))]),
            # a run that has just made its lock and not yet written it
            'empty, held': ('', False, True, ['unknown: its lock names no process', 'a process holds the lock']),
            # a run killed between making its lock and writing it
            'empty': ('', False, False, None),
            'junk': ('junk', False, False, None),
        }
        for what, (text, twin, held, words) in cases.items():
            with self.subTest(lock=what):
                with open(self.lock, 'w') as fh:
                    fh.write(text)
                twin_path = os.path.join(self.dir, _read_lock(self.lock).get('file', 'none'))
                if twin:
                    open(twin_path, 'w').close()
                if held:
                    holder = os.open(self.lock, os.O_RDWR)
                    self.assertTrue(_outputs_hold._lock_run(holder))
                try:
                    if words is None:
                        results = self.second_run()
                        self.assertAlmostEqual(file_objective(results[0]['file']), results[0]['objective'],
                                               places=2)
                        self.assertEqual(self.leftovers(), [])
                        continue
                    with self.assertRaises(OutputsHeldError) as refused:
                        self.second_run()
                    for word in words + [self.lock]:
                        self.assertIn(word, str(refused.exception))
                    # (said only of a lock that a process holds)
                    self.assertEqual('goes when that run ends' in str(refused.exception), held)
                    with open(self.lock) as fh:
                        self.assertEqual(fh.read(), text)
                finally:
                    if held:
                        os.close(holder)
                    for path in (self.lock, twin_path):
                        if os.path.exists(path):
                            os.remove(path)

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
        for how in ('ended', 'killed', 'killed before its lock was written'):
            with self.subTest(run=how):
                self.clear_signs()
                if how.startswith('killed before'):
                    # (its lock made, empty, and no process left to hold it)
                    open(self.lock, 'w').close()
                else:
                    first = self.start(env=env)
                    # The lock is a file of its own beside its twin.
                    twin = os.path.join(self.dir, _read_lock(self.lock)['file'])
                    self.assertEqual(os.stat(self.lock).st_nlink, 1)
                    self.assertEqual(os.stat(twin).st_nlink, 1)
                    self.assertEqual(os.stat(self.lock).st_mode & 0o777, 0o600)
                if how == 'killed':
                    first.send_signal(signal.SIGKILL)
                    first.wait(timeout=60)
                elif how == 'ended':
                    status, err = self.run_at_once(env)
                    self.assertEqual(status, 3, err[-2000:])
                    self.assertIn('REFUSED OutputsHeldError', err)
                    self.assertIn('process %d on host' % first.pid, err)
                    self.finish(first)
                # The lock of a run gone is taken over.
                self.assert_run_done(*self.run_at_once(env))

    def test_a_lock_left_under_a_umask_without_write_is_taken_over(self):
        # As root the runs are nobody's: root opens any file for writing.
        how, env, preload = {}, dict(os.environ), os.environ['KVL_NO_LINKS']
        if os.geteuid() == 0:
            account = pwd.getpwnam('nobody')
            base = tempfile.mkdtemp(prefix='kvl-umask-')
            self.addCleanup(shutil.rmtree, base)
            os.chmod(base, 0o755)
            try:
                env.update(runnable_copy(base, account))
            except RuntimeError as error:
                self.skipTest(str(error))
            preload = shutil.copy(preload, os.path.join(base, 'runnable'))
            os.chmod(preload, 0o755)
            self.dir = os.path.join(base, 'run')
            shutil.copytree(self.tmp.name, self.dir)
            os.chown(self.dir, account.pw_uid, account.pw_gid)
            self.lock = os.path.join(self.dir, 'lach.lock')
            how = dict(user=account.pw_uid, group=account.pw_gid, extra_groups=[])

        def remove_outputs():
            # (read-only under the umask: a later run is refused them)
            for name in os.listdir(self.dir):
                if name.startswith('lach.') and name != 'lach.lock':
                    os.remove(os.path.join(self.dir, name))
        for links, umask in ((True, 0o277), (False, 0o222)):
            with self.subTest(links=links, umask=oct(umask)):
                self.clear_signs()
                remove_outputs()
                run_env = env if links else dict(env, LD_PRELOAD=preload)
                first = self.start(env=run_env, umask=umask, **how)
                self.assertEqual(os.stat(self.lock).st_mode & 0o777, 0o600)
                first.send_signal(signal.SIGKILL)
                first.wait(timeout=60)
                remove_outputs()
                self.assert_run_done(*self.run_at_once(run_env, umask=umask, **how))

    def test_a_lock_taken_over_as_it_is_made_is_given_up(self):
        # In a folder without hard links, another run finds this run's lock
        # made and empty and takes it over before this run locks it: this
        # run sees that and is refused, leaving the other's lock alone.
        lock_run = _outputs_hold._lock_run
        for how in ('taking it over', 'after taking it over'):
            with self.subTest(other=how):
                other = []

                def interrupted(fd):
                    if not other and os.path.lexists(self.lock) and os.path.samestat(os.fstat(fd), os.lstat(self.lock)):
                        theirs = os.open(self.lock, os.O_RDWR)
                        other.append(theirs)
                        self.assertTrue(_outputs_hold._lock_whole(theirs))
                        if how.startswith('after'):
                            os.unlink(self.lock)
                            other.append(os.open(self.lock, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600))
                            self.assertTrue(lock_run(other[-1]))
                    return lock_run(fd)
                try:
                    with mock.patch('os.link', side_effect=PermissionError(errno.EPERM, 'no links')), \
                            mock.patch.object(_outputs_hold, '_lock_run', interrupted):
                        with self.assertRaises(OutputsHeldError) as refused:
                            with _outputs_hold.outputs_held(self.dir, 'lach', 'the models of lach'):
                                self.fail('the names were held twice')
                    self.assertIn('a process holds the lock', str(refused.exception))
                    self.assertTrue(os.path.exists(self.lock))
                    self.assertTrue(os.path.samestat(os.fstat(other[-1]), os.lstat(self.lock)))
                finally:
                    for fd in other:
                        os.close(fd)
                    if os.path.lexists(self.lock):
                        os.remove(self.lock)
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
