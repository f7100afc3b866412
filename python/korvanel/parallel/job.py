"""A job: tasks run on worker processes through a Dask scheduler."""

import datetime
import errno
import logging
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from korvanel import _partial
from korvanel._lib import lib
from korvanel.errors import KorvanelError

__all__ = ['Job', 'TaskError', 'find_kvlrun', 'SchedulerRefusedError', 'SchedulerTimeoutError',
           'SchedulerHostError', 'SchedulerAddressError']


class TaskError(KorvanelError):
    """Some tasks of a job failed. `failures` lists (label, error text) in
    task order; `results` holds every task's result, None for the failed
    ones."""

    def __init__(self, failures, results):
        self.failures = failures
        self.results = results
        super().__init__('%d of %d tasks failed: %s' % (
            len(failures), len(results), '; '.join('%s: %s' % f for f in failures)))


def find_kvlrun():
    """The kvlrun program that starts local workers: $KVLRUN, else the one
    of the tree this package's library belongs to (bin/ beside
    lib/<platform>/), else kvlrun on the PATH."""
    given = os.environ.get('KVLRUN')
    if given:
        return given
    here = os.path.dirname(os.path.abspath(lib._name))
    beside = os.path.normpath(os.path.join(here, os.pardir, os.pardir, 'bin', 'kvlrun'))
    if os.path.isfile(beside) and os.access(beside, os.X_OK):
        return beside
    found = shutil.which('kvlrun')
    if found:
        return found
    raise KorvanelError('cannot find the kvlrun program for the workers: set KVLRUN or pass kvlrun=')


def _error_text(error):
    return '%s: %s' % (type(error).__name__, error)


def _close_workers(dask_scheduler):
    """Asks every worker to end (unlike retiring, which keeps a worker
    that still holds results)."""
    for address in list(dask_scheduler.workers):
        dask_scheduler.close_worker(address)


# The library keeps one state per process: tasks of one worker process run
# one at a time even when the worker has several threads.
_task_lock = threading.Lock()


def _alone(function, *args):
    """Runs `function(*args)` while no other task of this process runs."""
    with _task_lock:
        return function(*args)


def _skip_pandas_import():
    """Every party of a Dask cluster reports its package versions when it
    joins, which imports pandas: the largest part of a worker's start-up,
    and no task here uses it. The version is read from the package's
    metadata instead (the same text), unless pandas is already loaded."""
    try:
        from distributed import versions
        original = versions.get_package_info
    except (ImportError, AttributeError):
        return
    if getattr(original, 'skips_pandas', False):
        return

    def package_info(packages):
        packages = list(packages)
        kept = [p for p in packages if (p[0] if isinstance(p, (tuple, list)) else p) != 'pandas']
        info = original(kept)
        if len(kept) < len(packages):
            loaded = sys.modules.get('pandas')
            if loaded is not None:
                info['pandas'] = getattr(loaded, '__version__', None)
            else:
                # (slow to load, and wanted on this path only)
                import importlib.metadata
                try:
                    info['pandas'] = importlib.metadata.version('pandas')
                except importlib.metadata.PackageNotFoundError:
                    info['pandas'] = None
        return info

    package_info.skips_pandas = True
    versions.get_package_info = package_info


def _job_security():
    """Dask's TLS settings for one job: a self-signed certificate that the
    scheduler, the client and the workers all present and trust, as
    `Security.temporary()` makes, but on an elliptic-curve key, which takes
    a millisecond to make where an RSA key takes a good part of a second."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID
    from distributed.security import Security
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, 'korvanel-job')])
    now = datetime.datetime.utcnow()
    certificate = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
                   .serial_number(x509.random_serial_number())
                   .not_valid_before(now - datetime.timedelta(minutes=5))
                   .not_valid_after(now + datetime.timedelta(days=365))
                   .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
                   .sign(key, hashes.SHA256()))
    cert = certificate.public_bytes(serialization.Encoding.PEM).decode()
    key_text = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                 serialization.NoEncryption()).decode()
    return Security(require_encryption=True, tls_ca_file=cert,
                    tls_client_key=key_text, tls_client_cert=cert,
                    tls_scheduler_key=key_text, tls_scheduler_cert=cert,
                    tls_worker_key=key_text, tls_worker_cert=cert)


# What workers of a local job read their credentials from (Dask's
# configuration through the environment); they take them out at start.
_TLS_ENVIRONMENT = {
    'ca_file': 'DASK_DISTRIBUTED__COMM__TLS__CA_FILE',
    'worker_cert': 'DASK_DISTRIBUTED__COMM__TLS__WORKER__CERT',
    'worker_key': 'DASK_DISTRIBUTED__COMM__TLS__WORKER__KEY',
    'require': 'DASK_DISTRIBUTED__COMM__REQUIRE_ENCRYPTION',
}

# What tells a local worker its job's process, whose end ends it.
_PARENT_ENVIRONMENT = 'KORVANEL_JOB_PROCESS'

# Dask's usual port of a dashboard (another free one when it is taken).
_DASHBOARD_PORT = 8787


# A local job's folder: "kvl-job-PID-START-HOST-XXXXXXXX", the mark of its
# process as partial files carry it (see korvanel._partial.own_mark).
_FOLDER_PREFIX = 'kvl-job-'


def _sweep_job_folders(base):
    """Removes from `base` the folders of local jobs of this account whose
    process is provably gone (`korvanel._partial.writer_gone`: of this
    machine, and its process ended or its number another process's now),
    as the library removes a killed writer's partial files. A live job's
    folder, another account's, another machine's and names of another form
    are left alone."""
    import stat
    try:
        names = os.listdir(base)
    except OSError:
        return
    for name in names:
        fields = name[len(_FOLDER_PREFIX):].split('-') if name.startswith(_FOLDER_PREFIX) else []
        if len(fields) != 4 or not _partial.writer_gone('-'.join(fields[:3])):
            continue
        path = os.path.join(base, name)
        try:
            st = os.lstat(path)
        except OSError:
            continue
        if stat.S_ISDIR(st.st_mode) and st.st_uid == os.geteuid():
            # (removed through descriptors: no link inside is followed)
            shutil.rmtree(path, ignore_errors=True)


def _stopper(job):
    """What ends `job`'s workers before its folder is removed on a signal
    or at the interpreter's end, without keeping the job alive: `stop(wait)`,
    where `wait` is False in a signal handler."""
    import weakref
    ref = weakref.ref(job)

    def stop(wait):
        found = ref()
        if found is not None:
            found._stop_workers(wait)
    return stop


class SchedulerRefusedError(KorvanelError, ConnectionRefusedError):
    """Nothing listens at a scheduler's address."""


class SchedulerTimeoutError(KorvanelError, TimeoutError):
    """A scheduler's address did not answer as a Dask scheduler in time."""


class SchedulerHostError(KorvanelError, socket.gaierror):
    """The host of a scheduler's address is not known."""


class SchedulerAddressError(KorvanelError, ValueError):
    """A text that is not a scheduler address."""


# Protocols of the addresses a scheduler listens on.
_PROTOCOLS = ('tcp', 'tls', 'ws', 'wss', 'ucx', 'inproc')


def _checked_address(address):
    """(protocol, host, port) of a scheduler address (port None for the
    protocols without one); SchedulerAddressError naming the text when it
    is not one (such as '' or 'bogus://host', or a port beyond 65535)."""
    from distributed.comm.addressing import parse_address, parse_host_port

    def refuse(why):
        return SchedulerAddressError('%r is not a scheduler address (such as tcp://HOST:8786): %s'
                                     % (address, why))
    if not isinstance(address, str) or not address.strip():
        raise refuse('no address given')
    try:
        scheme, location = parse_address(address.strip())
    except (ValueError, TypeError) as error:
        raise refuse(str(error)) from None
    if scheme not in _PROTOCOLS:
        raise refuse('unknown protocol %r (%s)' % (scheme, ', '.join(p + '://' for p in _PROTOCOLS)))
    if scheme not in ('tcp', 'tls', 'ws', 'wss'):
        return scheme, location, None
    try:
        host, port = parse_host_port(location)
    except (ValueError, TypeError) as error:
        raise refuse(str(error)) from None
    if not host or not isinstance(port, int) or not 1 <= port <= 65535:
        raise refuse('it needs a host and a port from 1 to 65535')
    return scheme, host, port


def _refused(address):
    """Whether a plain connection to the host and port of `address` is
    refused now (Dask's own retries can end on their time limit instead)."""
    try:
        from distributed.comm.addressing import parse_host_port
        host, port = parse_host_port(address.split('://', 1)[-1])
        with socket.create_connection((host, port), timeout=1.0):
            return False
    except ConnectionRefusedError:
        return True
    except (OSError, ValueError, TypeError):
        return False


def _causes(error):
    """`error` and the errors it was raised from."""
    seen = []
    while error is not None and error not in seen:
        seen.append(error)
        error = error.__cause__ or error.__context__
    return seen


def _connect(address, timeout):
    """A Dask client of the scheduler at `address`. A wrong address is
    refused with a KorvanelError that names it and says what to check: an
    unknown host at once, a tls:// address without TLS settings at once,
    nothing listening or something that is not a Dask scheduler after
    `timeout` seconds (a scheduler that starts meanwhile is joined)."""
    import distributed
    scheme, host, port = _checked_address(address)
    if scheme in ('tls', 'wss'):
        if distributed.Security().get_connection_args('client').get('ssl_context') is None:
            raise KorvanelError(
                'the scheduler address %s uses TLS, but this process has no TLS settings: give the certificate '
                "authority and the client's certificate and key in Dask's configuration (distributed.comm.tls: "
                'ca-file, client cert and key; see the README), or use the tcp:// address of a scheduler '
                'without TLS' % address)
    if port is not None:
        try:
            socket.getaddrinfo(host, port, type=socket.SOCK_STREAM)
        except socket.gaierror as error:
            raised = SchedulerHostError('cannot reach the scheduler at %s: host %s is not known (%s): check the '
                                        'host name in the address' % (address, host, error.strerror or error))
            raised.errno = error.errno
            raise raised from error
    start = time.monotonic()
    try:
        return distributed.Client(address, timeout=timeout)
    except OSError as error:
        waited = time.monotonic() - start
        causes = _causes(error)
        if any(isinstance(e, ConnectionRefusedError) for e in causes) or _refused(address):
            raised = SchedulerRefusedError(
                'cannot reach the scheduler at %s: nothing listens there (connection refused for %g s): check that '
                'the scheduler runs and that the address gives its host and port' % (address, timeout))
            raised.errno = errno.ECONNREFUSED
        elif 'handshake' in str(error) and waited < 0.9 * timeout:
            raised = SchedulerTimeoutError(
                'cannot reach the scheduler at %s: something listens there, but it answered after %.1f s with '
                'data that is not a Dask scheduler\'s: check the port, and that the address says tls:// for a '
                'scheduler that uses TLS and tcp:// for one that does not' % (address, waited))
            raised.errno = errno.EPROTO
        elif 'handshake' in str(error):
            raised = SchedulerTimeoutError(
                'cannot reach the scheduler at %s: something listens there, but it did not answer as a Dask '
                'scheduler within %g s: check the port, and that the address says tls:// for a scheduler that '
                'uses TLS and tcp:// for one that does not' % (address, timeout))
            raised.errno = errno.ETIMEDOUT
        else:
            raised = SchedulerTimeoutError(
                'cannot reach the scheduler at %s within %g s (%s): check the address, that the scheduler runs '
                'and that no firewall stands between' % (address, timeout, error))
            raised.errno = errno.ETIMEDOUT
        raise raised from error


_WORKER_ADVICE = ('every worker must be a separate process with one thread: start them as "kvlrun -slave ADDRESS" '
                  'or "dask-worker --nthreads 1 ADDRESS", or use distributed.LocalCluster(processes=True, '
                  'threads_per_worker=1)')


class Job:
    """Worker processes on which tasks run, each a `kvlrun -slave ADDRESS`
    process with the library loaded, joined through Dask's distributed
    scheduler.

    On one machine, `Job(workers=4)` starts a scheduler in this process and
    4 local workers (default: the number of cores). Everything of a local
    job listens on 127.0.0.1 only, each on a port the system picks: the
    scheduler, its web server (which serves no page unless `dashboard` is
    set) and each worker with its own web server (health and metrics of
    that worker). The scheduler and the workers speak TLS with a
    certificate made for the job, which only the job's own workers
    receive: no one else on the machine can join it or send it work. A
    local worker that ends unasked is started again (at most
    `RESTARTS_PER_WORKER` times per worker of the job).

    On a cluster, start `dask-scheduler` on one node and
    `kvlrun -slave tcp://HOST:8786` on each node (by hand or through the
    batch system), then pass `scheduler='tcp://HOST:8786'`; the job uses the
    workers that are there (at least `workers` of them when given) and
    leaves them running. Secure such a cluster with Dask's TLS settings
    (see the README). The library keeps one state per process, so each
    worker must be a process of its own with one thread: a job refuses
    workers with several threads or workers inside this process. A
    scheduler address that cannot be reached is refused with a
    KorvanelError naming it: `SchedulerAddressError` (a ValueError) at once
    for a text that is no address (such as '', 'bogus://host' or a port
    beyond 65535), `SchedulerHostError` (a socket.gaierror) at
    once for an unknown host, a plain KorvanelError at once for a tls://
    address without TLS settings, and after `start_timeout` seconds
    `SchedulerRefusedError` (a ConnectionRefusedError) when nothing listens
    there or `SchedulerTimeoutError` (a TimeoutError) when what answers is
    not a Dask scheduler (at once when it answers at once with other data).

    A task whose worker dies is run again on another worker; a task that
    fails is reported, after the others are done, as a `TaskError`, and so
    are the tasks left when no worker is left (the local workers have used
    up their restarts, or a cluster has had no worker for `start_timeout`
    seconds). Use as a context manager, or call `close()`. The working
    files of a local job's workers (Dask's dask-worker-space) lie in a
    folder of the job's own in the temporary folder
    (kvl-job-PID-START-HOST-XXXXXXXX), which `close()` removes, and so do
    SIGTERM and SIGHUP (where their disposition is the default), which
    also end the workers and the process at once, whatever call of the
    library runs; Ctrl-C ends the workers at once when the current call
    returns (the KeyboardInterrupt leaving the `with` block, or the
    interpreter's end for a job left open), and the folder goes with them.
    A job started later removes the folders of this account's jobs whose
    process is gone (killed outright). A job opened from a thread other
    than the main one installs no handler of its own: a Ctrl-C whose
    disposition is the default then leaves its folder, to the next job's
    sweep.

        with Job(workers=8) as job:
            run.make(job)                  # a ComparativeModel
            squares = job.map(pow, [(2, 2), (3, 2)])

    workers: number of worker processes: started here on one machine
        (default None: one per core), or the least number of a cluster's
        workers to wait for (default None: none).
    scheduler: address of a running Dask scheduler, such as
        'tcp://HOST:8786' (default None: start one in this process with
        local workers).
    kvlrun: path of the kvlrun program of the local workers (default None:
        found by `find_kvlrun`).
    start_timeout: seconds to wait for the workers to join (and for the
        scheduler to answer); a cluster left without any worker for that
        long ends the tasks not done (default 120.0 s).
    dashboard: serve Dask's dashboard of a local job (its pages on the
        job, its tasks and its workers) on 127.0.0.1, port 8787 or another
        free one when that is taken; its address is `job.client.dashboard_link`
        (default False: no pages). Anyone with an account on the machine can
        read it while the job runs.
    """

    # How often a local worker may be started again, per worker of the job.
    RESTARTS_PER_WORKER = 2
    # Seconds between looks at the workers while the tasks run.
    _WATCH_INTERVAL = 0.25

    def __init__(self, workers=None, scheduler=None, kvlrun=None, start_timeout=120.0, dashboard=False):
        import distributed
        _skip_pandas_import()
        if workers is not None and (not isinstance(workers, int) or isinstance(workers, bool) or workers < 1):
            raise ValueError('the number of workers must be a whole number of at least 1, not %r' % (workers,))
        if dashboard and scheduler is not None:
            raise ValueError("the dashboard of a scheduler you started is that scheduler's own: dashboard= is for "
                             "a local job")
        self._processes = []
        self._cluster = None
        self._client = None
        self._command = None
        self._environment = None
        self._restarts_left = 0
        self._start_timeout = start_timeout
        self._without_workers_since = None
        self._folder = None
        # Every worker process started, for the library's signal handler.
        self._registered = []
        try:
            if scheduler is None:
                count = workers or os.cpu_count() or 1
                program = kvlrun or find_kvlrun()
                import dask
                # A certificate for this job alone: the scheduler, this
                # client and the job's workers present it to each other.
                security = _job_security()
                # No statistical profiling of the scheduler's event loop.
                # The scheduler's web server always listens; on 127.0.0.1,
                # and without pages unless the dashboard is asked for.
                config = {'distributed.worker.profile.enabled': False}
                if not dashboard:
                    config['distributed.scheduler.http.routes'] = []
                with dask.config.set(config):
                    self._cluster = distributed.LocalCluster(
                        n_workers=0, processes=False, protocol='tls://', host='127.0.0.1', scheduler_port=0,
                        dashboard_address='127.0.0.1:%d' % (_DASHBOARD_PORT if dashboard else 0),
                        scheduler_kwargs={'dashboard': bool(dashboard)}, security=security,
                        silence_logs=logging.WARNING)
                self._client = distributed.Client(self._cluster, security=security)
                address = self._cluster.scheduler_address
                # Workers share the cores: each one's threaded pair sums get
                # its share unless the caller set OMP_NUM_THREADS.
                env = dict(os.environ)
                env.setdefault('OMP_NUM_THREADS', str(max(1, (os.cpu_count() or 1) // count)))
                # The workers' Dask folders (dask-worker-space, its lock
                # files) in a folder of the job's own, removed at its close,
                # in the temporary folder the configuration names (made
                # when missing, as Dask makes it).
                base = dask.config.get('temporary-directory', None) or None
                if base is not None:
                    os.makedirs(base, exist_ok=True)
                _sweep_job_folders(base or tempfile.gettempdir())
                # Named with this process's mark, as partial files are.
                self._folder = tempfile.mkdtemp(prefix='%s%s-' % (_FOLDER_PREFIX, _partial.own_mark()), dir=base)
                _partial.register_folder(self._folder, _stopper(self))
                env['DASK_TEMPORARY_DIRECTORY'] = self._folder
                env.update({_TLS_ENVIRONMENT['ca_file']: security.tls_ca_file,
                            _TLS_ENVIRONMENT['worker_cert']: security.tls_worker_cert,
                            _TLS_ENVIRONMENT['worker_key']: security.tls_worker_key,
                            _TLS_ENVIRONMENT['require']: 'True',
                            _PARENT_ENVIRONMENT: str(os.getpid())})
                self._command = [program, '-slave', address]
                self._environment = env
                for _ in range(count):
                    self._processes.append(self._start_worker())
                self._restarts_left = self.RESTARTS_PER_WORKER * count
                self._wait_for_workers(count, start_timeout)
            else:
                self._client = _connect(scheduler, start_timeout)
                if workers:
                    self._wait_for_workers(workers, start_timeout)
                self._check_workers()
        except BaseException:
            self.close()
            raise

    def _start_worker(self):
        # A session of its own: Ctrl-C at the terminal reaches this process,
        # which then ends the workers in order.
        process = subprocess.Popen(self._command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   env=self._environment, start_new_session=True)
        # SIGTERM and SIGHUP of this process end it through the library's
        # handler; one that cannot be registered ends when this process does.
        try:
            _partial.register_process(process.pid)
            self._registered.append(process.pid)
        except OSError:
            pass
        return process

    def _unregister_workers(self, processes=None):
        """Ends the library's registration of the worker processes given
        (default: all)."""
        for pid in [p.pid for p in processes] if processes is not None else list(self._registered):
            if pid in self._registered:
                _partial.unregister_process(pid)
                self._registered.remove(pid)

    def _check_workers(self):
        """Refuses a cluster's workers that would run two tasks in one
        process: workers with several threads, or workers in this process."""
        if self._cluster is not None:
            return
        threads = self._client.nthreads()
        several = sorted(a for a, n in threads.items() if n > 1)
        if several:
            raise KorvanelError('%d of the %d workers of the scheduler have several threads (%s): the library keeps '
                                'one state per process, so %s' % (len(several), len(threads), ', '.join(several),
                                                                   _WORKER_ADVICE))
        if threads:
            # (a worker that has just left is no matter here)
            pids = self._client.run(os.getpid, on_error='ignore')
            hosts = self._client.run(socket.gethostname, on_error='ignore')
            here = (socket.gethostname(), os.getpid())
            inside = sorted(a for a in pids if (hosts.get(a), pids[a]) == here)
            if inside:
                raise KorvanelError('workers of the scheduler run inside this process (%s): the library keeps one '
                                    'state per process, so %s' % (', '.join(inside), _WORKER_ADVICE))

    def _workers_left(self):
        """False when no worker is left to run tasks: the local workers
        have ended beyond their restarts, or a cluster has had none for
        `start_timeout` seconds. Starts ended local workers again."""
        if self._cluster is not None:
            for i, p in enumerate(self._processes):
                if p.poll() is not None and self._restarts_left > 0:
                    self._restarts_left -= 1
                    logging.getLogger('korvanel.parallel').warning(
                        'a worker process ended (status %s); starting another', p.returncode)
                    self._unregister_workers([p])
                    self._processes[i] = self._start_worker()
            return any(p.poll() is None for p in self._processes)
        if self._client.nthreads():
            self._without_workers_since = None
            return True
        now = time.monotonic()
        if self._without_workers_since is None:
            self._without_workers_since = now
        return now - self._without_workers_since < self._start_timeout

    def _no_worker_text(self):
        if self._cluster is not None:
            return 'no worker left: the %d local workers ended and were started again as often as allowed' % (
                len(self._processes))
        return 'no worker left: the scheduler has had no worker for %g s' % self._start_timeout

    def _wait_for_workers(self, count, timeout):
        try:
            self._client.wait_for_workers(count, timeout=timeout)
        except Exception as error:
            dead = [p.args for p in self._processes if p.poll() is not None]
            raise KorvanelError('%d workers did not join the scheduler within %g s%s' % (
                count, timeout, ' (a worker process ended: %r)' % (dead[0],) if dead else '')) from error

    @property
    def client(self):
        """The Dask client of the job, for anything beyond `map`."""
        return self._client

    @property
    def address(self):
        """The scheduler's address."""
        return self._client.scheduler.address

    def worker_processes(self):
        """{worker address: process number} of the workers now joined."""
        info = self._client.scheduler_info()['workers']
        return {address: int(w['name']) for address, w in info.items() if str(w.get('name', '')).isdigit()}

    def map(self, function, items, labels=None):
        """Runs `function(*item)` for each item of `items` (a tuple of
        arguments, or one argument that is not a tuple) on the workers;
        returns the results in item order. `function` and the items must be
        picklable (a module-level function, not a lambda). When tasks fail,
        the others still run to the end; then `TaskError` names each failed
        task by its label, one text per item in `labels` (default "task N",
        from 1), and so it names the tasks not done when no worker is left. Tasks of one worker process
        run one at a time; a cluster whose workers have several threads or
        run inside this process is refused with `KorvanelError`."""
        items = list(items)
        labels = list(labels) if labels is not None else ['task %d' % (i + 1) for i in range(len(items))]
        if len(labels) != len(items):
            raise ValueError('%d labels for %d tasks' % (len(labels), len(items)))
        import distributed
        self._check_workers()
        futures = []
        for item in items:
            args = item if isinstance(item, tuple) else (item,)
            futures.append(self._client.submit(_alone, function, *args, pure=False))
        order = {f.key: i for i, f in enumerate(futures)}
        results = [None] * len(items)
        failures = []
        done = set()
        stop, no_workers = threading.Event(), threading.Event()

        def watch():
            # Cancelling the tasks left when no worker is left ends the
            # waits for them below (a wait with a time limit would leave
            # the engine's own waits behind, to fail unseen).
            while not stop.wait(self._WATCH_INTERVAL):
                if not self._workers_left():
                    no_workers.set()
                    self._client.cancel([f for f in futures if f.key not in done])
                    return

        watcher = threading.Thread(target=watch, name='korvanel-job-watch', daemon=True)
        watcher.start()
        try:
            waiting = distributed.as_completed(futures)
            while not waiting.is_empty():
                with waiting.thread_condition:
                    if not waiting.has_ready():
                        waiting.thread_condition.wait(self._WATCH_INTERVAL)
                if not waiting.has_ready():
                    continue
                future = next(waiting)
                i = order[future.key]
                # A result held by a worker that dies after the task
                # finished is computed again: result() then waits for the
                # new one, or raises the task's error.
                try:
                    results[i] = future.result()
                except distributed.CancelledError as error:
                    failures.append((i, labels[i], self._no_worker_text() if no_workers.is_set()
                                     else _error_text(error)))
                except Exception as error:
                    failures.append((i, labels[i], _error_text(error)))
                done.add(future.key)
        finally:
            stop.set()
            watcher.join()
        if failures:
            failures.sort()
            raise TaskError([(label, text) for _, label, text in failures], results)
        return results

    def close(self):
        """Ends the local scheduler and workers, or leaves the cluster's;
        removes the job's folder (also when interrupted)."""
        try:
            client, self._client = self._client, None
            if client is not None and self._cluster is not None:
                try:
                    client.run_on_scheduler(_close_workers)
                except Exception:
                    pass
                # The local workers end before the scheduler does: a
                # scheduler closed under open worker streams logs each one
                # as an error.
                self._wait_for_processes(10.0, kill=False)
            if client is not None:
                client.close()
            cluster, self._cluster = self._cluster, None
            if cluster is not None:
                cluster.close()
            self._wait_for_processes(10.0, kill=True)
        finally:
            if getattr(self, '_registered', None):
                self._unregister_workers()
            folder, self._folder = getattr(self, '_folder', None), None
            if folder is not None:
                shutil.rmtree(folder, ignore_errors=True)
                _partial.unregister_folder(folder)

    def _stop_workers(self, wait=True):
        """Ends the local workers at once, as the job's process ends on a
        signal: SIGTERM (each removes its partial files); none is started
        again. With `wait`, SIGKILL for those left after 2 s; without it
        (in a signal handler) nothing blocks: the workers are reaped where
        they have ended, and the others end with this process."""
        self._restarts_left = 0
        processes = list(self._processes)
        for p in processes:
            # (poll and send_signal never wait for the lock of a wait)
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        if not wait:
            for p in processes:
                p.poll()
            return
        deadline = time.monotonic() + 2.0
        for p in processes:
            try:
                p.wait(timeout=max(0.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def _wait_for_processes(self, timeout, kill):
        """Waits up to `timeout` seconds in all for the local workers to
        end; kills the rest when `kill`."""
        deadline = time.monotonic() + timeout
        for p in self._processes:
            try:
                p.wait(timeout=max(0.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                if kill:
                    p.send_signal(signal.SIGKILL)
                    p.wait()
        self._processes = [p for p in self._processes if p.poll() is None]

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, traceback):
        if exc_type is not None and issubclass(exc_type, KeyboardInterrupt):
            # (Ctrl-C: the tasks are given up, the workers end at once)
            self._stop_workers()
        self.close()

    def __del__(self):
        if getattr(self, '_processes', None) or getattr(self, '_client', None) or getattr(self, '_folder', None):
            try:
                if sys.is_finalizing():
                    # The engine's threads are gone: its calls would wait
                    # for ever. The workers and the folder go all the same.
                    self._stop_workers()
                    if self._folder is not None:
                        shutil.rmtree(self._folder, ignore_errors=True)
                else:
                    self.close()
            except Exception:
                pass
