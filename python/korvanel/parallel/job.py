"""A job: tasks run on worker processes through a Dask scheduler."""

import logging
import os
import shutil
import signal
import subprocess
import time

from korvanel.errors import KorvanelError

__all__ = ['Job', 'TaskError', 'find_kvlrun']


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
    from korvanel._lib import lib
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


class Job:
    """Worker processes on which tasks run, each a `kvlrun -slave ADDRESS`
    process with the library loaded, joined through Dask's distributed
    scheduler.

    On one machine, `Job(workers=4)` starts a scheduler in this process and
    4 local workers (default: the number of cores). On a cluster, start
    `dask-scheduler` on one node and `kvlrun -slave tcp://HOST:8786` on
    each node (by hand or through the batch system), then pass
    `scheduler='tcp://HOST:8786'`; the job uses the workers that are there
    (at least `workers` of them when given) and leaves them running.

    A task whose worker dies is run again on another worker; a task that
    fails is reported, after the others are done, as a `TaskError`.
    Use as a context manager, or call `close()`.

        with Job(workers=8) as job:
            run.make(job)                  # a ComparativeModel
            squares = job.map(pow, [(2, 2), (3, 2)])
    """

    def __init__(self, workers=None, scheduler=None, kvlrun=None, start_timeout=120.0):
        import distributed
        if workers is not None and (not isinstance(workers, int) or isinstance(workers, bool) or workers < 1):
            raise ValueError('the number of workers must be a whole number of at least 1, not %r' % (workers,))
        self._processes = []
        self._cluster = None
        self._client = None
        try:
            if scheduler is None:
                count = workers or os.cpu_count() or 1
                program = kvlrun or find_kvlrun()
                import dask
                # No statistical profiling of the scheduler's event loop.
                with dask.config.set({'distributed.worker.profile.enabled': False}):
                    self._cluster = distributed.LocalCluster(
                        n_workers=0, processes=False, protocol='tcp://', host='127.0.0.1', scheduler_port=0,
                        dashboard_address=None,
                        silence_logs=logging.WARNING)
                self._client = distributed.Client(self._cluster)
                address = self._cluster.scheduler_address
                # Workers share the cores: each one's threaded pair sums get
                # its share unless the caller set OMP_NUM_THREADS.
                env = dict(os.environ)
                env.setdefault('OMP_NUM_THREADS', str(max(1, (os.cpu_count() or 1) // count)))
                for _ in range(count):
                    self._processes.append(subprocess.Popen(
                        [program, '-slave', address], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                        env=env))
                self._wait_for_workers(count, start_timeout)
            else:
                self._client = distributed.Client(scheduler, timeout=start_timeout)
                if workers:
                    self._wait_for_workers(workers, start_timeout)
        except BaseException:
            self.close()
            raise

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
        """Runs `function(*item)` for each item (a tuple of arguments, or
        one argument that is not a tuple) on the workers; returns the
        results in item order. `function` and the items must be picklable
        (a module-level function, not a lambda). When tasks fail, the
        others still run to the end; then `TaskError` names each failed
        task by its label (default "task N", from 1)."""
        items = list(items)
        labels = list(labels) if labels is not None else ['task %d' % (i + 1) for i in range(len(items))]
        if len(labels) != len(items):
            raise ValueError('%d labels for %d tasks' % (len(labels), len(items)))
        import distributed
        futures = []
        for item in items:
            args = item if isinstance(item, tuple) else (item,)
            futures.append(self._client.submit(function, *args, pure=False))
        order = {f.key: i for i, f in enumerate(futures)}
        results = [None] * len(items)
        failures = []
        for future in distributed.as_completed(futures):
            i = order[future.key]
            # A result held by a worker that dies after the task finished is
            # computed again: its status is then no longer "finished", and
            # result() waits for the new one or raises the task's error.
            try:
                results[i] = future.result()
            except Exception as error:
                failures.append((i, labels[i], _error_text(error)))
        if failures:
            failures.sort()
            raise TaskError([(label, text) for _, label, text in failures], results)
        return results

    def close(self):
        """Ends the local scheduler and workers, or leaves the cluster's."""
        client, self._client = self._client, None
        if client is not None and self._cluster is not None:
            try:
                client.run_on_scheduler(_close_workers)
            except Exception:
                pass
            # The local workers end before the scheduler does: a scheduler
            # closed under open worker streams logs each one as an error.
            self._wait_for_processes(10.0, kill=False)
        if client is not None:
            client.close()
        cluster, self._cluster = self._cluster, None
        if cluster is not None:
            cluster.close()
        self._wait_for_processes(10.0, kill=True)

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

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        if getattr(self, '_processes', None) or getattr(self, '_client', None):
            try:
                self.close()
            except Exception:
                pass
