"""The worker loop of a parallel run.

`kvlrun -slave ADDRESS` runs `SlaveLoop(ADDRESS).run()`: the process joins
the Dask scheduler at ADDRESS (for example tcp://node1:8786) as a worker
with one thread, takes tasks from it and returns their results, with the
library loaded in the process, until the scheduler closes. One task runs
at a time: the library is single-threaded and each worker has its own."""

import asyncio
import ipaddress
import logging
import os
import socket

from korvanel import _partial
from korvanel.parallel.job import _PARENT_ENVIRONMENT, _TLS_ENVIRONMENT, _skip_pandas_import

__all__ = ['SlaveLoop']


def _listening_host(address):
    """Where a worker of the scheduler at `address` listens: on the
    scheduler's own loopback address when the scheduler is on one (it
    reaches its workers there, and nothing else needs to), else on every
    interface (None), for a scheduler on another node."""
    host = address.split('://', 1)[-1].rsplit(':', 1)[0].strip('[]')
    if host.lower() == 'localhost':
        return '127.0.0.1'
    try:
        return host if ipaddress.ip_address(host).is_loopback else None
    except ValueError:
        return None


# Seconds between a local worker's looks at its job's process, where the
# kernel cannot say when it ends.
_PARENT_INTERVAL = 0.2


def _end_with_job(pid):
    """Ends this process, as a SIGKILL would but with its partial files
    removed, once the job's process `pid` is gone: a task of a run whose
    process is gone puts nothing in place."""
    import select
    import threading
    import time
    try:
        handle = os.pidfd_open(pid)
    except ProcessLookupError:
        handle = None
    except (AttributeError, OSError):
        handle = -1

    def gone():
        try:
            os.kill(pid, 0)
            return False
        except ProcessLookupError:
            return True
        except OSError:
            return False

    def watch():
        if handle is not None and handle >= 0:
            select.select([handle], [], [])
        elif handle is not None:
            while not gone():
                time.sleep(_PARENT_INTERVAL)
        _partial.remove_all()
        os._exit(1)

    threading.Thread(target=watch, name='korvanel-job-watch', daemon=True).start()


class SlaveLoop:
    """A worker of the Dask scheduler at `address`. It listens (for the
    scheduler and the other workers, and with a web server of its health
    and metrics) on the scheduler's address when that is a loopback
    address, such as the 127.0.0.1 of a local job, else on every interface.

    address        the scheduler's address, such as tcp://HOST:8786
    death_timeout  seconds to keep trying to reach the scheduler (at start
                   or after it is lost) before the worker ends (default
                   60 s)"""

    def __init__(self, address, death_timeout=60):
        # (checked by run, where a text that is no address ends the worker
        # with one line naming the text as given)
        self._given = address
        self.address = address.strip() if isinstance(address, str) else address
        self.death_timeout = death_timeout

    async def _serve(self, security):
        import dask
        from distributed import Worker
        # The name is the process number, so that a job can tell which
        # process runs which task. The engine's statistical profiler would
        # sample the task's Python stack every 10 ms; models need none of it.
        # Both of the worker's servers, its own and the web server, on the
        # loopback address of a scheduler on one.
        host = _listening_host(self.address)
        where = {} if host is None else {'host': host, 'dashboard_address': (host, 0)}
        with dask.config.set({'distributed.worker.profile.enabled': False}):
            async with Worker(self.address, nthreads=1, name=str(os.getpid()), memory_limit=0,
                              death_timeout=self.death_timeout, security=security, **where) as worker:
                await worker.finished()

    def run(self, log_level=logging.WARNING):
        """Serves tasks until the scheduler closes or is lost; the engine's
        own messages at `log_level` and above go to standard error.

        The worker's TLS settings come from Dask's configuration (its files
        or DASK_DISTRIBUTED__COMM__TLS__... variables); a local job hands
        its certificate over in those variables, which are then taken out of
        the environment, so that programs the worker starts do not see
        them. A termination signal removes the model file being written.
        A local job's worker (its process number in KORVANEL_JOB_PROCESS)
        ends within a fraction of a second when that process is gone.

        A scheduler that cannot be reached ends the worker with one line
        naming its address on standard error and status 1: at once for an
        address that is none or a host that is not known, after
        `death_timeout` seconds when nothing answers there.

        log_level: a `logging` level (default logging.WARNING)."""
        from korvanel.parallel.job import SchedulerAddressError, _checked_address
        try:
            _, host, port = _checked_address(self._given)
        except SchedulerAddressError as error:
            raise SystemExit('kvlrun -slave: %s' % error) from None
        if port is not None:
            try:
                socket.getaddrinfo(host, port, type=socket.SOCK_STREAM)
            except socket.gaierror as error:
                raise SystemExit('kvlrun -slave: cannot reach the scheduler at %s: host %s is not known (%s): '
                                 'check the host name in the address'
                                 % (self.address, host, error.strerror or error)) from None
        import distributed  # (sets up the engine's loggers first)
        _skip_pandas_import()
        logging.getLogger('distributed').setLevel(log_level)
        security = distributed.Security()
        for name in _TLS_ENVIRONMENT.values():
            os.environ.pop(name, None)
        _partial.install_for_process()
        # A local job's worker ends with the job's process.
        job = os.environ.pop(_PARENT_ENVIRONMENT, '')
        if job.isdigit():
            _end_with_job(int(job))
        try:
            asyncio.run(self._serve(security))
        except (asyncio.TimeoutError, TimeoutError, OSError) as error:
            raise SystemExit('kvlrun -slave: cannot reach the scheduler at %s within %g s (%s): check that the '
                             'scheduler runs and that the address gives its host and port'
                             % (self.address, self.death_timeout, error)) from None
