"""Parallel runs: a ComparativeModel's models built on kvlrun worker
processes through a Dask scheduler equal the models of a run without
workers, survive a worker killed in the middle of a model or in the middle
of its write (leaving no partial file), survive all workers killed or name
the models not built (those on disk before count as built), and report a
failing model by its number; the workers of a run whose process was
killed end and write nothing into the next run's files, which waits for
them; plain tasks through Job.map; a job's
scheduler refuses clients without its certificate, and a job refuses
workers that share a process. A job's folder goes with SIGTERM and Ctrl-C
of its process, and after SIGKILL with the next job; SIGTERM and SIGHUP end
a job's process at once in the middle of a long call, Ctrl-C when the call
returns or at once in a task of the job's, each with the job's folder, its
workers and partial files gone."""

import faulthandler
import gc
import logging
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from korvanel import ComparativeModel, Environment, KorvanelError
from korvanel.modelling import Model
from korvanel.parallel import Job, TaskError
from kvltest import base36, file_objective

SOURCE = os.environ['KVL_SOURCE']
DATA = os.path.join(SOURCE, 'examples', 'data')
MODELS = 4


def atoms_of(path):
    """[(atom name, x, y, z)] of the ATOM records, and whether the file ends
    with END."""
    atoms, ended = [], False
    with open(path) as fh:
        for line in fh:
            if line.startswith('ATOM'):
                atoms.append((line[12:16], float(line[30:38]), float(line[38:46]), float(line[46:54])))
            ended = line.startswith('END')
    return atoms, ended


def trypsin_run(output_dir):
    # A short protocol: the test is about where the models are built.
    env = Environment(atom_files_directory=[DATA])
    return ComparativeModel(env, os.path.join(DATA, '1trn-1tab.ali'), templates=['1tab_e'], target='1trn',
                            models=MODELS, output_dir=output_dir, max_cg_iterations=40, loop_md_level=None)


def wait_for(condition, timeout=120.0):
    """The first true value of condition() within `timeout` seconds, else
    None."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    return None


def partial_files(directory):
    """The library's partial files of models (.NAME.B####.pdb.kvlPID-START-HOST-XXXXXX.tmp)
    in directory."""
    return [f for f in os.listdir(directory)
            if re.match(r'\..+\.B\d+\.pdb\.kvl\d+-[0-9a-z]+-[0-9a-f]{8}-[A-Za-z0-9]{6}\.tmp$', f)]


def machine_mark(pid, start=None):
    """The writer's mark "PID-START-HOST" of partial files of process `pid`
    on this machine (START its own, read from /proc, unless given)."""
    from korvanel import _partial
    with _partial.temporary_file('probe', b'') as probe:
        host = os.path.basename(probe).rsplit('.kvl', 1)[1].split('-')[2]
    if start is None:
        with open('/proc/%d/stat' % pid) as fh:
            start = int(fh.read().rsplit(')', 1)[1].split()[19])
    digits = ''
    while True:
        digits = '0123456789abcdefghijklmnopqrstuvwxyz'[start % 36] + digits
        start //= 36
        if not start:
            return '%d-%s-%s' % (pid, digits, host)


def stall_model_writes(seconds):
    """Run on a worker: each model write stops for `seconds` once the
    library's partial file is written, before it is closed, so that a signal
    finds it there."""
    import time as clock
    from korvanel import modelling

    class Stalled(modelling._File):
        def __exit__(self, *exc):
            if self.mode == 'w' and self.path.endswith('.pdb'):
                clock.sleep(seconds)
            return super().__exit__(*exc)
    modelling._File = Stalled


def stall_after_each_model(seconds):
    """Run on a worker: each model task stops for `seconds` once its file
    is in place, before it returns its result."""
    import time as clock
    from korvanel.comparative import ComparativeModel
    build = ComparativeModel.build_model

    def stalled(self, k):
        result = build(self, k)
        clock.sleep(seconds)
        return result
    ComparativeModel.build_model = stalled


def timed_sleep(seconds):
    """(start, end) of a sleep on the machine's monotonic clock."""
    start = time.monotonic()
    time.sleep(seconds)
    return start, time.monotonic()


# A run of two models on a job of two workers whose models each take
# `seconds` longer, once both say they are under way (files busy-PID); the
# workers' process numbers in the file "workers".
SLOWED_RUN = r'''
import os, sys
from korvanel import ComparativeModel, Environment, log
from korvanel.parallel import Job
log.minimal()
out, data, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])


def slowed(folder, seconds):
    import os, time
    from korvanel.comparative import ComparativeModel
    optimize = ComparativeModel.optimize

    def slow(self, *args, **kwargs):
        open(os.path.join(folder, 'busy-%d' % os.getpid()), 'w').close()
        time.sleep(seconds)
        return optimize(self, *args, **kwargs)
    ComparativeModel.optimize = slow


run = ComparativeModel(Environment(atom_files_directory=[data]), os.path.join(data, '1trn-1tab.ali'),
                       templates=['1tab_e'], target='1trn', models=2, output_dir=out, max_cg_iterations=40,
                       loop_md_level=None)
with Job(workers=2) as job:
    job.client.run(slowed, out, seconds)
    with open(os.path.join(out, 'workers.part'), 'w') as fh:
        fh.write(' '.join(str(p.pid) for p in job._processes))
    os.rename(os.path.join(out, 'workers.part'), os.path.join(out, 'workers'))
    run.make(job)
'''


def running(pid):
    """Whether process `pid` runs (a zombie does not)."""
    try:
        with open('/proc/%d/stat' % pid) as fh:
            return fh.read().rsplit(')', 1)[1].split()[0] not in ('Z', 'X')
    except OSError:
        return False


class JobWithoutRestarts(Job):
    RESTARTS_PER_WORKER = 0


# A local job, never closed, that tells its folder and waits for a signal or
# the end of its standard input.
WAITING_JOB = """
import signal, sys
from korvanel.parallel import Job
# (Ctrl-C as at a terminal, also where the test runs in the background)
signal.signal(signal.SIGINT, signal.default_int_handler)
job = Job(workers=int(sys.argv[1]))
print('folder', job._folder, flush=True)
sys.stdin.read()
"""

# A job that lists the temporary folder while it runs; the disposition of
# SIGTERM before and after it as Python sees it, and whether the process
# catches SIGTERM during and after it.
NEXT_JOB = """
import json, os, signal, sys
from korvanel.parallel import Job
def caught():
    with open('/proc/self/status') as fh:
        return bool(int(next(l for l in fh if l.startswith('SigCgt:')).split()[1], 16) >> (signal.SIGTERM - 1) & 1)
before = signal.getsignal(signal.SIGTERM)
with Job(workers=1) as job:
    during = caught()
    names = sorted(os.listdir(sys.argv[1]))
after = signal.getsignal(signal.SIGTERM)
print(json.dumps({'names': names, 'before': str(before), 'during_caught': during,
                  'after': str(after), 'caught': caught()}))
"""


# A local job with a registered partial file, and a long call: a library
# call (a program that runs for the seconds given) or a task of the job (a
# 30 s wait on a worker). It tells its folder, its workers and the file,
# then when the call starts.
LONG_CALL_JOB = """
import ctypes, signal, sys, time
from korvanel import _partial
from korvanel._capi import lib
from korvanel.parallel import Job
signal.signal(signal.SIGINT, signal.default_int_handler)
with Job(workers=1) as job:
    with _partial.temporary_file('partial', b'x') as path:
        print('job', job._folder, path, ' '.join(str(p.pid) for p in job._processes), flush=True)
        if sys.argv[1] == 'library':
            print('calling', flush=True)
            lib.kvl_system(b'sleep ' + sys.argv[2].encode(), b'', ctypes.byref(ctypes.c_int()))
        else:
            print('calling', flush=True)
            job.map(time.sleep, [30])
"""


def process_gone(pid):
    """Whether the process `pid` has ended (reaped, or waiting to be)."""
    try:
        with open('/proc/%d/stat' % pid) as fh:
            return fh.read().rsplit(')', 1)[1].split()[0] in ('Z', 'X')
    except OSError:
        return True


class ParallelRunTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix='kvl-parallel-')
        cls.sequential_dir = os.path.join(cls.tmp, 'sequential')
        os.mkdir(cls.sequential_dir)
        # (the files each model write is given)
        cls.written = []
        write = Model.write

        def recorded(model, path, *args, **kwargs):
            cls.written.append(path)
            return write(model, path, *args, **kwargs)
        Model.write = recorded
        try:
            cls.sequential = trypsin_run(cls.sequential_dir).make()
        finally:
            Model.write = write
        cls.job = Job(workers=2)

    @classmethod
    def tearDownClass(cls):
        cls.job.close()
        shutil.rmtree(cls.tmp)

    def setUp(self):
        # A job that waits for ever fails the test instead of hanging it.
        faulthandler.dump_traceback_later(400, exit=True)

    def tearDown(self):
        faulthandler.cancel_dump_traceback_later()

    def output_dir(self, name):
        path = os.path.join(self.tmp, name)
        os.mkdir(path)
        return path

    def assert_same_models(self, results, directory):
        self.assertEqual([os.path.basename(r['file']) for r in results],
                         ['1trn.B%04d.pdb' % k for k in range(1, MODELS + 1)])
        for mine, theirs in zip(results, self.sequential):
            self.assertEqual(mine['seed'], theirs['seed'])
            self.assertAlmostEqual(mine['objective'], theirs['objective'], places=3)
            a, ended = atoms_of(mine['file'])
            b, _ = atoms_of(theirs['file'])
            self.assertTrue(ended, mine['file'])
            self.assertEqual([x[0] for x in a], [x[0] for x in b])
            worst = max(abs(p - q) for x, y in zip(a, b) for p, q in zip(x[1:], y[1:]))
            self.assertLess(worst, 1e-4, mine['file'])
        self.assertEqual([f for f in os.listdir(directory) if '.tmp' in f], [])

    def test_models_on_two_workers_equal_the_sequential_models(self):
        out = self.output_dir('two-workers')
        results = trypsin_run(out).make(self.job)
        self.assertTrue(os.path.isfile(os.path.join(out, '1trn.ini')))
        self.assert_same_models(results, out)

    def test_a_killed_worker_leaves_every_model_built(self):
        out = self.output_dir('killed')
        with Job(workers=2) as job:
            killed = []

            def kill_one_busy_worker():
                deadline = time.time() + 120
                while time.time() < deadline:
                    busy = [a for a, keys in job.client.processing().items() if keys]
                    pids = job.worker_processes()
                    if busy and busy[0] in pids:
                        # Let the model get under way first.
                        time.sleep(0.5)
                        os.kill(pids[busy[0]], signal.SIGKILL)
                        killed.append(pids[busy[0]])
                        return
                    time.sleep(0.05)

            killer = threading.Thread(target=kill_one_busy_worker)
            killer.start()
            results = trypsin_run(out).make(job)
            killer.join()
        self.assertEqual(len(killed), 1)
        self.assert_same_models(results, out)

    def test_a_worker_killed_while_writing_a_model_leaves_no_partial_file(self):
        # SIGTERM: the worker removes its partial file before it ends;
        # SIGKILL: the job removes it when the models are done.
        for signum, removed_by_worker in ((signal.SIGTERM, True), (signal.SIGKILL, False)):
            with self.subTest(signal=signum.name):
                out = self.output_dir('write-' + signum.name)
                with Job(workers=1) as job:
                    job.client.run(stall_model_writes, 60)
                    seen = {}

                    def kill_the_writer():
                        seen['partial'] = wait_for(lambda: partial_files(out))
                        worker = job._processes[0]
                        worker.send_signal(signum)
                        worker.wait(60)
                        seen['left'] = partial_files(out)

                    killer = threading.Thread(target=kill_the_writer)
                    killer.start()
                    # The worker started in place of the killed one builds
                    # every model.
                    results = trypsin_run(out).make(job)
                    killer.join()
                self.assertTrue(seen['partial'])
                self.assertEqual(seen['left'], [] if removed_by_worker else seen['partial'])
                self.assert_same_models(results, out)

    def test_the_workers_of_a_killed_run_write_nothing_into_the_next_run(self):
        # Run A's process is killed while its workers build its models; run
        # B into the same names is refused until they are gone, and its
        # files keep its own models after A's would have been written.
        import json
        import sys
        from korvanel._outputs_hold import OutputsHeldError
        out = self.output_dir('killed-run')
        stall = 4.0
        a = subprocess.Popen([sys.executable, '-c', SLOWED_RUN, out, DATA, str(stall)], stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
        self.addCleanup(a.stderr.close)
        self.addCleanup(lambda: a.poll() is None and a.kill())
        busy = wait_for(lambda: len([f for f in os.listdir(out) if f.startswith('busy-')]) == 2 or a.poll())
        self.assertTrue(busy is True and a.poll() is None, a.stderr.read() if a.poll() is not None else '')
        with open(os.path.join(out, 'workers')) as fh:
            workers = [int(w) for w in fh.read().split()]
        a.kill()
        killed = time.monotonic()
        a.wait(60)
        run = ComparativeModel(Environment(atom_files_directory=[DATA]), os.path.join(DATA, '1trn-1tab.ali'),
                               templates=['1tab_e'], target='1trn', models=2, output_dir=out, max_cg_iterations=40,
                               loop_md_level=None)
        build, seen = run.build_model, []

        def build_model(k):
            seen.append([running(w) for w in workers])
            return build(k)
        run.build_model = build_model
        refused = 0
        while True:
            try:
                results = run.make()
                break
            except OutputsHeldError:
                refused += 1
                self.assertLess(time.monotonic() - killed, 60)
                time.sleep(0.05)
        gone = wait_for(lambda: not any(running(w) for w in workers), 10.0)
        self.assertTrue(gone and time.monotonic() - killed < 10.0, 'workers of the killed run still run')
        self.assertEqual(seen[0], [False, False], 'run B ran beside the killed run\'s workers')
        # (past the time the killed run's workers would have written)
        time.sleep(max(0.0, killed + stall + 4.0 - time.monotonic()))
        for r in results:
            self.assertAlmostEqual(file_objective(r['file']), r['objective'], places=2, msg=json.dumps(results))
        self.assertEqual(partial_files(out), [])
        self.assertFalse(os.path.exists(os.path.join(out, '1trn.lock')))

    def test_models_are_written_to_their_own_files_once(self):
        # The library's partial file is the one temporary layer.
        self.assertEqual(self.written, [os.path.join(self.sequential_dir, '1trn.ini')] +
                         [os.path.join(self.sequential_dir, '1trn.B%04d.pdb' % k) for k in range(1, MODELS + 1)])

    def test_a_run_removes_the_partial_files_of_its_writers_that_are_gone(self):
        out = self.output_dir('stale')
        gone = subprocess.Popen(['true'])
        gone.wait()
        mark = machine_mark(gone.pid, 12345)
        foreign = mark[:-1] + ('1' if mark.endswith('0') else '0')
        planted = {'.1trn.B0002.pdb.kvl%s-AbC123.tmp' % mark: False,         # a killed writer's
                   '.2abc.B0001.pdb.kvl%s-AbC123.tmp' % mark: False,         # another run's
                   '.1trn.B0003.pdb.kvl%s-AbC123.tmp' % machine_mark(os.getpid()): True,  # a writer running
                   # another machine's (or container's) writer
                   '.1trn.B0001.pdb.kvl%s-AbC123.tmp' % foreign: True,
                   # names without a writer's identity
                   '.1trn.B0004.pdb.kvl%d-AbC123.tmp' % gone.pid: True,
                   '..1trn.B0001.%d.tmp.backup' % gone.pid: True,
                   '.1trn.B0002.%d.tmp' % gone.pid: True}
        if os.geteuid() == 0:
            planted['.1trn.B0001.pdb.kvl%s-Other1.tmp' % mark] = True          # another account's
        for name in planted:
            open(os.path.join(out, name), 'w').close()
        if os.geteuid() == 0:
            os.chown(os.path.join(out, '.1trn.B0001.pdb.kvl%s-Other1.tmp' % mark), 65534, 65534)
        trypsin_run(out).make(self.job)
        left = [f for f in os.listdir(out) if f.startswith('.')]
        self.assertEqual(sorted(left), sorted(n for n, kept in planted.items() if kept))

    def test_workers_all_killed_are_started_again_or_the_models_left_are_named(self):
        for job_class in (Job, JobWithoutRestarts):
            with self.subTest(job=job_class.__name__):
                out = self.output_dir('all-killed-' + job_class.__name__)
                with job_class(workers=2) as job:
                    def kill_all_after_the_first_model():
                        wait_for(lambda: [f for f in os.listdir(out) if f.endswith('.pdb')])
                        for worker in list(job._processes):
                            worker.send_signal(signal.SIGKILL)

                    killer = threading.Thread(target=kill_all_after_the_first_model)
                    killer.start()
                    try:
                        if job_class is Job:
                            self.assert_same_models(trypsin_run(out).make(job), out)
                            continue
                        with self.assertRaises(TaskError) as caught:
                            trypsin_run(out).make(job)
                    finally:
                        killer.join()
                error = caught.exception
                missing = ['model %d' % k for k in range(1, MODELS + 1) if error.results[k - 1] is None]
                self.assertTrue(missing)
                self.assertEqual([label for label, _ in error.failures], missing)
                for _, text in error.failures:
                    self.assertIn('no worker left', text)
                self.assertEqual(partial_files(out), [])

    def test_models_on_disk_when_every_worker_died_are_built(self):
        out = self.output_dir('written-then-killed')
        caught = []

        class Unretrieved(logging.Handler):
            def emit(self, record):
                caught.append(record.getMessage())
        handler = Unretrieved()
        logging.getLogger('asyncio').addHandler(handler)
        self.addCleanup(logging.getLogger('asyncio').removeHandler, handler)
        with JobWithoutRestarts(workers=2) as job:
            job.client.run(stall_after_each_model, 60)

            def kill_all_after_two_models():
                wait_for(lambda: len([f for f in os.listdir(out) if f.endswith('.pdb')]) >= 2)
                for worker in list(job._processes):
                    worker.send_signal(signal.SIGKILL)

            killer = threading.Thread(target=kill_all_after_two_models)
            killer.start()
            try:
                with self.assertRaises(TaskError) as raised:
                    trypsin_run(out).make(job)
            finally:
                killer.join()
        gc.collect()
        error = raised.exception
        self.assertEqual([label for label, _ in error.failures], ['model 3', 'model 4'])
        for _, text in error.failures:
            self.assertIn('no worker left', text)
        self.assertEqual(error.results[2:], [None, None])
        for mine, theirs in zip(error.results[:2], self.sequential):
            self.assertEqual(mine['file'], os.path.join(out, os.path.basename(theirs['file'])))
            self.assertEqual(mine['seed'], theirs['seed'])
            self.assertAlmostEqual(mine['objective'], theirs['objective'], places=3)
        self.assertEqual([m for m in caught if 'never retrieved' in m], [])

    def test_a_client_without_the_jobs_certificate_is_refused(self):
        import distributed
        from distributed.security import Security
        address = self.job.address
        self.assertTrue(address.startswith('tls://127.0.0.1:'), address)
        plain = 'tcp://' + address.split('://', 1)[1]
        for name, target, security in (('no encryption', plain, None),
                                       ('a certificate of its own', address, Security.temporary())):
            with self.subTest(name):
                with self.assertRaises(OSError):
                    distributed.Client(target, security=security, timeout=3, set_as_default=False)
        # The job itself still works.
        self.assertEqual(self.job.map(pow, [(2, 5)]), [32])

    def test_workers_sharing_a_process_are_refused(self):
        import distributed
        cases = ((dict(processes=True, threads_per_worker=2), 'have several threads'),
                 (dict(processes=False, threads_per_worker=1), 'run inside this process'),
                 (dict(processes=True, threads_per_worker=1), None))
        for options, complaint in cases:
            with self.subTest(**options), \
                    distributed.LocalCluster(n_workers=1, dashboard_address=None, **options) as cluster:
                if complaint is None:
                    with Job(scheduler=cluster.scheduler_address, workers=1) as job:
                        self.assertEqual(job.map(pow, [(3, 3)]), [27])
                    continue
                with self.assertRaises(KorvanelError) as caught:
                    Job(scheduler=cluster.scheduler_address, workers=1)
                self.assertIn(complaint, str(caught.exception))
                self.assertIn('threads_per_worker=1', str(caught.exception))
                if options['processes']:
                    # A worker with threads that joins later still runs one
                    # task at a time.
                    job = Job.__new__(Job)
                    job._client = distributed.Client(cluster, set_as_default=False)
                    job._cluster, job._processes = None, []
                    job._check_workers = lambda: None
                    try:
                        spans = sorted(job.map(timed_sleep, [0.3] * 4))
                    finally:
                        job.close()
                    for (_, end), (start, _) in zip(spans, spans[1:]):
                        self.assertGreaterEqual(start, end)

    def test_a_failing_model_is_reported_by_number_and_the_others_complete(self):
        out = self.output_dir('failing')
        # A directory where model 3 is to be written.
        os.mkdir(os.path.join(out, '1trn.B0003.pdb'))
        with self.assertRaises(TaskError) as caught:
            trypsin_run(out).make(self.job)
        error = caught.exception
        self.assertEqual([label for label, _ in error.failures], ['model 3'])
        self.assertIn('model 3', str(error))
        self.assertIsNone(error.results[2])
        for k in (1, 2, 4):
            self.assertEqual(os.path.basename(error.results[k - 1]['file']), '1trn.B%04d.pdb' % k)
            self.assertTrue(atoms_of(error.results[k - 1]['file'])[1])
        self.assertEqual([f for f in os.listdir(out) if f.endswith('.tmp')], [])

    def test_a_job_leaves_the_temporary_folder_as_it_found_it(self):
        # Its workers' Dask folders lie in a folder of the job's own, which
        # its close removes; a folder that was there stays.
        folder = tempfile.mkdtemp(prefix='kvl-tmpdir-', dir=self.tmp)
        os.mkdir(os.path.join(folder, 'dask-worker-space'))
        script = ("import os, sys\n"
                  "from korvanel.parallel import Job\n"
                  "with Job(workers=2) as job:\n"
                  "    assert job.map(pow, [(2, 3), (3, 2)]) == [8, 9]\n"
                  "    print('folder', sorted(os.listdir(sys.argv[1])))\n"
                  "print('folder', sorted(os.listdir(sys.argv[1])))\n")
        env = dict(os.environ, TMPDIR=folder)
        env.pop('DASK_TEMPORARY_DIRECTORY', None)
        r = subprocess.run([sys.executable, '-c', script, folder], env=env, capture_output=True, text=True,
                           timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        during, after = [line[len('folder '):] for line in r.stdout.splitlines() if line.startswith('folder ')]
        self.assertRegex(during, r"^\['dask-worker-space', 'kvl-job-[^']+'\]$")
        self.assertEqual(after, "['dask-worker-space']")
        self.assertEqual(os.listdir(os.path.join(folder, 'dask-worker-space')), [])

    def test_map_runs_tasks_in_order_and_names_failures(self):
        self.assertEqual(self.job.map(pow, [(2, 3), (3, 2), (10, 0)]), [8, 9, 1])
        with self.assertRaises(TaskError) as caught:
            self.job.map(int, ['1', 'x', '3'], labels=['a', 'b', 'c'])
        self.assertEqual(caught.exception.results, [1, None, 3])
        self.assertEqual(caught.exception.failures[0][0], 'b')
        self.assertIn('ValueError', caught.exception.failures[0][1])
        with self.assertRaises(ValueError):
            self.job.map(pow, [(1, 1)], labels=['a', 'b'])

    def test_a_result_lost_with_its_worker_is_not_a_failure(self):
        # A task that finished on a worker killed before its result was
        # fetched is pending again when the job looks at it; the recomputed
        # result is the task's result.
        import distributed

        class Future:
            def __init__(self, key, value):
                self.key, self.value, self.status = key, value, 'pending'

            def result(self, timeout=None):
                if isinstance(self.value, Exception):
                    raise self.value
                return self.value

        class Client:
            def __init__(self):
                self.values = [7, ValueError('bad input'), 9]

            def submit(self, function, *args, pure=True):
                return Future('task-%d' % len(self.values), self.values.pop(0))

            def nthreads(self):
                return {}

        class AsCompleted:
            def __init__(self, futures):
                self.futures = list(futures)
                self.thread_condition = threading.Condition()

            def is_empty(self):
                return not self.futures

            def has_ready(self):
                return bool(self.futures)

            def __next__(self):
                return self.futures.pop(0)

        job = Job.__new__(Job)
        job._client, job._cluster, job._processes = Client(), None, []
        saved = distributed.as_completed
        distributed.as_completed = AsCompleted
        try:
            with self.assertRaises(TaskError) as caught:
                job.map(abs, [1, 2, 3])
        finally:
            distributed.as_completed = saved
            job._client = None
        self.assertEqual(caught.exception.results, [7, None, 9])
        self.assertEqual(caught.exception.failures, [('task 2', 'ValueError: bad input')])

    def test_closing_ends_the_workers_quietly(self):
        # The workers, some still holding results, end before the scheduler:
        # a scheduler closed under open worker streams logs each as an error.
        job = Job(workers=4)
        processes = list(job._processes)
        results = [job.client.submit(pow, 2, k) for k in range(8)]
        self.assertEqual([f.result() for f in results], [2 ** k for k in range(8)])
        with self.assertNoLogs('distributed', level='ERROR'):
            job.close()
        self.assertEqual([p.returncode for p in processes], [0] * 4)
        self.assertEqual(job._processes, [])

    def test_a_jobs_folder_goes_with_its_process(self):
        # SIGTERM, Ctrl-C and the end of a script that leaves it open remove
        # it as the process ends; after SIGKILL the next job removes it, with
        # the folders of other jobs that are gone, and leaves those of live
        # jobs, other machines and accounts.
        import json
        import sys
        from korvanel import _partial
        base = tempfile.mkdtemp(prefix='kvl-jobs-', dir=self.tmp)
        env = dict(os.environ, DASK_TEMPORARY_DIRECTORY=base)
        jobs = {}
        for how, workers in (('SIGTERM', 2), ('SIGINT', 1), ('SIGKILL', 1), ('end', 1)):
            p = subprocess.Popen([sys.executable, '-c', WAITING_JOB, str(workers)], env=env, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            for stream in (p.stdin, p.stdout, p.stderr):
                self.addCleanup(stream.close)
            self.addCleanup(lambda p=p: p.poll() is None and p.kill())
            jobs[how] = p
        folders = {}
        for how, p in jobs.items():
            folders[how] = next((line.split(' ', 1)[1].strip() for line in p.stdout if line.startswith('folder ')), '')
            if not folders[how]:
                p.kill()
                self.fail(p.stderr.read()[-2000:])
            self.assertTrue(os.path.isdir(folders[how]))
        for how, p in jobs.items():
            if how == 'end':
                p.stdin.close()
            else:
                p.send_signal(getattr(signal, how))
            p.wait(60)
        self.assertEqual(jobs['SIGTERM'].returncode, -signal.SIGTERM)
        self.assertEqual(jobs['end'].returncode, 0, jobs['end'].stderr.read()[-2000:])
        for how in ('SIGTERM', 'SIGINT', 'end'):
            self.assertFalse(os.path.exists(folders[how]), how)
        self.assertTrue(os.path.isdir(folders['SIGKILL']))
        # Folders of jobs (whether each stays)
        pid, start, host = _partial.own_mark().split('-')
        gone = subprocess.Popen(['true'])
        gone.wait()
        elsewhere = 'deadbeef' if host != 'deadbeef' else 'cafebabe'
        planted = {'kvl-job-%s-%s-%s-live0000' % (pid, start, host): True,
                   'kvl-job-%s-%s-%s-reused00' % (pid, base36(int(start, 36) + 1), host): False,
                   'kvl-job-%d-1-%s-gone0000' % (gone.pid, host): False,
                   'kvl-job-%d-1-%s-abroad00' % (gone.pid, elsewhere): True,
                   'kvl-job-oldform0': True}
        for name in planted:
            os.makedirs(os.path.join(base, name, 'dask-worker-space'))
        # (a file of that name, and another account's folder)
        planted['kvl-job-%d-1-%s-afile000' % (gone.pid, host)] = True
        open(os.path.join(base, 'kvl-job-%d-1-%s-afile000' % (gone.pid, host)), 'w').close()
        if os.geteuid() == 0:
            other = 'kvl-job-%d-1-%s-nobody00' % (gone.pid, host)
            os.mkdir(os.path.join(base, other))
            nobody = pwd.getpwnam('nobody')
            os.chown(os.path.join(base, other), nobody.pw_uid, nobody.pw_gid)
            planted[other] = True
        r = subprocess.run([sys.executable, '-c', NEXT_JOB, base], env=env, capture_output=True, text=True,
                           timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])
        seen = json.loads(r.stdout.splitlines()[-1])
        own = [n for n in seen['names'] if n not in planted]
        self.assertEqual(len(own), 1, seen['names'])
        self.assertEqual(sorted(n for n in seen['names'] if n in planted), sorted(n for n in planted if planted[n]))
        self.assertEqual(sorted(os.listdir(base)), sorted(n for n in planted if planted[n]))
        # The library's handler, which Python does not see, while the job
        # runs and after it.
        self.assertEqual(seen['before'], str(signal.SIG_DFL))
        self.assertTrue(seen['during_caught'])
        self.assertEqual(seen['after'], str(signal.SIG_DFL))
        self.assertTrue(seen['caught'])

    def test_signals_end_a_job_in_a_long_call(self):
        # SIGTERM and SIGHUP end the process at once in the middle of a
        # library call (long before it returns), Ctrl-C soon after the call
        # returns, and soon in the middle of a task of the job's (a 30 s
        # task); each time the job's folder, its workers and the partial
        # file are gone. (The bounds are far from the times a wait for the
        # call's end or for the workers' end would take.)
        cases = [('SIGTERM', 'library', 60, -signal.SIGTERM, 10.0),
                 ('SIGHUP', 'library', 60, -signal.SIGHUP, 10.0),
                 ('SIGINT', 'library', 5, -signal.SIGINT, 15.0),
                 ('SIGINT', 'task', 0, -signal.SIGINT, 15.0)]
        runs = []
        for how, call, seconds, status, most in cases:
            p = subprocess.Popen([sys.executable, '-c', LONG_CALL_JOB, call, str(seconds)], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
            for stream in (p.stdout, p.stderr):
                self.addCleanup(stream.close)
            self.addCleanup(lambda p=p: p.poll() is None and p.kill())
            runs.append(p)
        for (how, call, seconds, status, most), p in zip(cases, runs):
            with self.subTest(signal=how, call=call):
                # (after the package's banner)
                told = next((line.split() for line in p.stdout if line.startswith('job ')), [])
                if len(told) < 4:
                    p.kill()
                    self.fail(p.stderr.read()[-2000:])
                folder, partial, workers = told[1], told[2], [int(w) for w in told[3:]]
                self.assertTrue(os.path.isdir(folder) and os.path.exists(partial))
                self.assertEqual(p.stdout.readline().strip(), 'calling')
                # (the call under way)
                time.sleep(1.0)
                start = time.monotonic()
                p.send_signal(getattr(signal, how))
                p.wait(60)
                took = time.monotonic() - start
                self.assertEqual(p.returncode, status, p.stderr.read()[-2000:])
                self.assertLess(took, most)
                self.assertFalse(os.path.exists(folder))
                self.assertFalse(os.path.exists(partial))
                self.assertTrue(wait_for(lambda: all(process_gone(w) for w in workers), 10.0), workers)

    def test_bad_arguments(self):
        for workers in (0, -2, 1.5, True):
            with self.subTest(workers=workers), self.assertRaises(ValueError):
                Job(workers=workers)
        # A worker without a scheduler address ends with an error.
        r = subprocess.run([os.environ['KVLRUN'], '-slave', ' '], capture_output=True, text=True, timeout=120)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("' ' is not a scheduler address", r.stdout + r.stderr)


if __name__ == '__main__':
    unittest.main()
