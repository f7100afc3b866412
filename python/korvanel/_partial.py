"""Half-written files that a termination signal must not leave behind.

A file written under a temporary name and then renamed is registered for
the time between, in the library's one list of such files (its file layer
registers its own temporary files there too): SIGTERM and SIGHUP remove
every file that the process itself registered (a forked child leaves its
parent's alone) before the process ends as the signal says. The library's
handler takes the place of the default disposition on any thread; a worker
process of a parallel run, whose main thread waits while its tasks run in
another, keeps a Python handler for its whole life that does the same.

Files that a killed writer left behind (no handler runs for SIGKILL) carry
their writer's identity in their names: process number, its start time and
a token of the machine (host, boot, PID namespace). The library removes
those of the same account whose writer is provably gone from this machine
when it next writes in their folder and, for its temporary folder, when it
starts (`sweep` does it on demand); another machine's or container's are
left to it, unless untouched for 7 days."""

import _signal
import _thread
import contextlib
import os

# Signals are handled through _signal, the interpreter's own module that
# `signal` wraps in enumerations (which cost more to import than the rest of
# a registration).
_SIGNAL_NAMES = ('SIGTERM', 'SIGHUP')

_lock = _thread.RLock()
# Signal number: the disposition our handler replaced.
_replaced = {}


def _lib():
    from korvanel._capi import lib
    return lib


def remove_all():
    """Removes every registered file (a file already gone is no error)."""
    _lib().kvl_partial_remove_all()


def _on_signal(signum, frame):
    remove_all()
    previous = _replaced.pop(signum, _signal.SIG_DFL)
    _signal.signal(signum, previous)
    if callable(previous):
        previous(signum, frame)
    elif previous == _signal.SIG_DFL:
        os.kill(os.getpid(), signum)


def install_for_process():
    """Keeps a handler for the life of the process (worker processes): it
    takes the place of the default disposition (a handler or an ignored
    signal set by someone else is left alone)."""
    with _lock:
        for signum in (getattr(_signal, name) for name in _SIGNAL_NAMES if hasattr(_signal, name)):
            if signum not in _replaced and _signal.getsignal(signum) == _signal.SIG_DFL:
                _signal.signal(signum, _on_signal)
                _replaced[signum] = _signal.SIG_DFL


def register(path):
    """Registers `path` until `unregister(path)`: a termination signal
    removes it in the meantime. A relative path is taken against the
    current folder now (a later change of folder does not move it). A path
    that cannot be registered (empty, PATH_MAX bytes or more once absolute,
    no memory) raises the OSError naming it."""
    err = _lib().kvl_partial_register(os.fsencode(path))
    if err:
        raise OSError(err, os.strerror(err), path)


def sweep(directory):
    """Removes from `directory` the partial files of this account whose
    writer is provably gone: written on this machine (host, boot and PID
    namespace) by a process that runs no more, or whose number a later
    process has taken, and whose lock could be taken (one that cannot be
    checked is left); another machine's only
    when untouched for 7 days and not locked. Names of any other form,
    other accounts' files and live writers' files are left alone."""
    _lib().kvl_partial_sweep(os.fsencode(directory))


def unregister(path):
    """Ends the registration of `path` (the file itself is left alone)."""
    _lib().kvl_partial_unregister(os.fsencode(path))


def _remove(path):
    """Ends the registration of `path` and removes the file, if still there."""
    unregister(path)
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


@contextlib.contextmanager
def temporary_file(base, data):
    """A new file holding the bytes `data` in the library's temporary
    folder for the `with` block, made, named and registered by the library
    as its own temporary copies are (a later run on this machine removes
    it when a kill left it); removed at the end. A failed write raises the OSError naming
    the file."""
    import ctypes
    from korvanel._lib import new_string
    from korvanel.errors import check
    fd, status = ctypes.c_int(-1), ctypes.c_int(0)
    path = new_string(_lib().kvl_partial_temporary_file(os.fsencode(base), ctypes.byref(fd), ctypes.byref(status)))
    check(status.value)
    try:
        try:
            with os.fdopen(fd.value, 'wb') as fh:
                fh.write(data)
        except OSError as e:
            raise type(e)(e.errno, e.strerror, path) from e
        yield path
    finally:
        _remove(path)
