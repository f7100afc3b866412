"""Half-written files that a termination signal must not leave behind.

A file written under a temporary name and then renamed is registered for
the time between; SIGTERM (and SIGHUP) remove every registered file before
the process ends as the signal says. In the main thread the handler is in
place only while a file is registered; a worker process of a parallel run,
whose tasks run in another thread, keeps it for its whole life."""

import _signal
import _thread
import contextlib
import os

# Signals are handled through _signal, the interpreter's own module that
# `signal` wraps in enumerations (which cost more to import than the rest of
# a registration); threading is imported by the first registration.
_SIGNAL_NAMES = ('SIGTERM', 'SIGHUP')

_lock = _thread.RLock()
_files = set()
# Signal number: the disposition our handler replaced.
_replaced = {}
_permanent = False


def remove_all():
    """Removes every registered file (a file already gone is no error)."""
    with _lock:
        files = list(_files)
        _files.clear()
    for path in files:
        try:
            os.remove(path)
        except OSError:
            pass


def _on_signal(signum, frame):
    remove_all()
    previous = _replaced.pop(signum, _signal.SIG_DFL)
    _signal.signal(signum, previous)
    if callable(previous):
        previous(signum, frame)
    elif previous == _signal.SIG_DFL:
        os.kill(os.getpid(), signum)


def _install():
    """Puts the handler in place of the default disposition (a handler or
    an ignored signal set by someone else is left alone)."""
    import threading
    if threading.current_thread() is not threading.main_thread():
        return []
    installed = []
    for signum in (getattr(_signal, name) for name in _SIGNAL_NAMES if hasattr(_signal, name)):
        if signum in _replaced:
            continue
        current = _signal.getsignal(signum)
        if current == _signal.SIG_DFL:
            _signal.signal(signum, _on_signal)
            _replaced[signum] = current
            installed.append(signum)
    return installed


def _uninstall(signums):
    for signum in signums:
        if signum in _replaced and _signal.getsignal(signum) is _on_signal:
            _signal.signal(signum, _replaced.pop(signum))


def install_for_process():
    """Keeps the handler for the life of the process (worker processes)."""
    global _permanent
    with _lock:
        _permanent = True
        _install()


def register(path):
    """Registers `path` until `unregister(path)`: a termination signal
    removes it in the meantime."""
    with _lock:
        _files.add(path)
        if not _permanent:
            _install()


def unregister(path):
    """Ends the registration of `path` (the file itself is left alone); the
    handler goes when no file is left registered."""
    import threading
    with _lock:
        _files.discard(path)
        if not _files and not _permanent and threading.current_thread() is threading.main_thread():
            _uninstall(list(_replaced))


@contextlib.contextmanager
def partial_file(path):
    """Registers `path` for the `with` block, removing it at the end unless
    it was renamed away, and on a termination signal."""
    register(path)
    try:
        yield path
    finally:
        unregister(path)
        try:
            os.remove(path)
        except FileNotFoundError:
            pass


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
    ".<partial>.XXXXXX" or the Python writer's ".<partial>.<8 hex>.tmp";
    else `name` itself."""
    if not name.startswith('.' + name_prefix):
        return name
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
