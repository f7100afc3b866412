"""Half-written files that a termination signal must not leave behind.

A file written under a temporary name and then renamed is registered for
the time between, in the library's one list of such files (its file layer
registers its own temporary files there too): SIGTERM and SIGHUP remove
every registered file before the process ends as the signal says. The
library's handler takes the place of the default disposition on any
thread; a worker process of a parallel run, whose main thread waits while
its tasks run in another, keeps a Python handler for its whole life that
does the same.

Files that a killed writer left behind (no handler runs for SIGKILL) are
named with their writer's process number; the library removes those of
processes gone, of the same account, when it next writes in their folder
and, for its temporary folder, when it starts."""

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
    removes it in the meantime."""
    _lib().kvl_partial_register(os.fsencode(path))


def unregister(path):
    """Ends the registration of `path` (the file itself is left alone)."""
    _lib().kvl_partial_unregister(os.fsencode(path))


@contextlib.contextmanager
def partial_file(path):
    """Registers `path` for the `with` block, removing it at the end unless
    it was renamed away, and on a termination signal."""
    register(path)
    try:
        yield path
    finally:
        _remove(path)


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
    as its own temporary copies are (a later run removes it when a kill
    left it); removed at the end. A failed write raises the OSError naming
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


def _running(pid):
    """True when a process of that number runs on this machine (a killed
    child not yet waited for does not)."""
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except OSError:
        return True
    try:
        with open('/proc/%d/stat' % pid) as fh:
            return fh.read().rsplit(')', 1)[1].split()[0] != 'Z'
    except (OSError, IndexError):
        return True


def _written_under(name, name_prefix):
    """The partial file whose temporary copy `name` is: the library's
    ".<partial>.kvl<pid>-XXXXXX.tmp", its older ".<partial>.XXXXXX" or the
    Python writer's ".<partial>.<8 hex>.tmp"; else `name` itself."""
    if not name.startswith('.' + name_prefix):
        return name
    mark = name.rfind('.kvl')
    if name.endswith('.tmp') and mark > 0 and len(name) - mark > 12 and name[-11] == '-' \
            and name[mark + 4:-11].isdigit():
        return name[1:mark]
    if len(name) > 7 and name[-7] == '.':
        return name[1:-7]
    tail = name[-13:]
    if len(name) > 13 and tail.startswith('.') and tail.endswith('.tmp') \
            and all(c in '0123456789abcdef' for c in tail[1:9]):
        return name[1:-13]
    return name


def stale_partials(directory, name_prefix):
    """Files in `directory` named "<name_prefix><process number>.tmp" whose
    writer no longer runs here: what writers that were killed left behind,
    with the temporary copies of them that a kill in the middle of their
    write left (see `_written_under`)."""
    try:
        names = os.listdir(directory)
    except OSError:
        return []
    found = []
    for name in names:
        partial = _written_under(name, name_prefix)
        if partial.startswith(name_prefix) and partial.endswith('.tmp'):
            middle = partial[len(name_prefix):-len('.tmp')]
            if middle.isdigit() and not _running(int(middle)):
                found.append(os.path.join(directory, name))
    return found
