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
left to it, unless untouched for 7 days.

A folder of the process's own (a local job's) is registered with the
library as a whole (`register_folder`), and so are the processes that
write in it (`register_process`): SIGTERM and SIGHUP end the process at
once, as the library's handler ends it, after sending those processes
SIGTERM and removing the folder with its contents; Ctrl-C (a
KeyboardInterrupt when the current call returns) and the interpreter's end
remove it too."""

import _signal
import _thread
import contextlib
import os

# Signals are handled through _signal, the interpreter's own module that
# `signal` wraps in enumerations (which cost more to import than the rest of
# a registration).
_SIGNAL_NAMES = ('SIGTERM', 'SIGHUP')

# SIGINT where it would end the process at once, for registered folders
# (Python's own handler raises KeyboardInterrupt, whose unwinding and the
# interpreter's end remove them). SIGTERM and SIGHUP are the library's.
_FOLDER_SIGNAL_NAMES = ('SIGINT',)

_lock = _thread.RLock()
# Signal number: the disposition our handler replaced.
_replaced = {}
# Signals whose handler is there only while folders are registered.
_for_folders = set()
# Registered folders (absolute path: (the process that registered it, the
# function to call before it is removed)).
_folders = {}
_exit_hook = []


def _lib():
    from korvanel._capi import lib
    return lib


def remove_all():
    """Removes every registered file (a file already gone is no error),
    after sending SIGTERM to the registered processes, and then the
    registered folders with their contents."""
    _lib().kvl_partial_remove_all()


def _remove_folders(wait=True):
    """Removes the folders that this process registered, with their
    contents, each after its function `first(wait)` (see
    `register_folder`); `wait` False in a signal handler."""
    import shutil
    pid = os.getpid()
    for path, (owner, first) in list(_folders.items()):
        if owner == pid:
            if first is not None:
                try:
                    first(wait)
                except Exception:
                    pass
            shutil.rmtree(path, ignore_errors=True)


def _on_signal(signum, frame):
    remove_all()
    _remove_folders(wait=False)
    _for_folders.discard(signum)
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
            _for_folders.discard(signum)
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


def register_folder(path, first=None):
    """Registers the folder `path`, which this process made, until
    `unregister_folder(path)`: SIGTERM and SIGHUP remove it with its
    contents (and the registered files, after sending the registered
    processes SIGTERM) and end the process at once, through the library's
    handler, whatever call runs; so does a SIGINT whose disposition is the
    default, when the current call returns; and so does the interpreter's
    end, after an uncaught KeyboardInterrupt too. The handlers take the
    place of default dispositions only (a handler or an ignored signal set
    by someone else is left alone; SIGINT's is left alone too when this is
    not the main thread); a forked child leaves its parent's folders alone.
    A folder the library cannot register (see `register`) raises the
    OSError naming it, and nothing is registered.

    first: a function called as `first(wait)` before the folder is removed
    by Python, its errors ignored (a job ends the workers that write in
    it); `wait` is False in a signal handler, where it must not block."""
    import atexit
    err = _lib().kvl_partial_register_folder(os.fsencode(path))
    if err:
        raise OSError(err, os.strerror(err), path)
    with _lock:
        _folders[os.path.abspath(path)] = (os.getpid(), first)
        if not _exit_hook:
            atexit.register(_remove_folders)
            _exit_hook.append(True)
        try:
            for signum in (getattr(_signal, name) for name in _FOLDER_SIGNAL_NAMES if hasattr(_signal, name)):
                if signum not in _replaced and _signal.getsignal(signum) == _signal.SIG_DFL:
                    _signal.signal(signum, _on_signal)
                    _replaced[signum] = _signal.SIG_DFL
                    _for_folders.add(signum)
        except ValueError:
            # (not the main thread: a later sweep finds the folder)
            pass


def unregister_folder(path):
    """Ends the registration of the folder `path` (the folder itself is
    left alone); the last of this process's folders puts back the
    dispositions that `register_folder` replaced, unless someone else has
    replaced its handler since."""
    _lib().kvl_partial_unregister_folder(os.fsencode(path))
    with _lock:
        _folders.pop(os.path.abspath(path), None)
        if any(owner == os.getpid() for owner, _ in _folders.values()):
            return
        try:
            for signum in list(_for_folders):
                if _signal.getsignal(signum) is _on_signal:
                    _signal.signal(signum, _replaced[signum])
                _for_folders.discard(signum)
                _replaced.pop(signum, None)
        except ValueError:
            # (not the main thread: the handler stays, and does no harm)
            return


def register_process(pid):
    """Registers this process's child `pid` (not yet waited for) until
    `unregister_process(pid)`: SIGTERM and SIGHUP send it SIGTERM before
    the registered folders are removed (a later process of that number is
    never signalled where the kernel gives process descriptors). A process
    that cannot be registered raises the OSError (ESRCH: no such process).
    """
    err = _lib().kvl_partial_register_process(int(pid))
    if err:
        raise OSError(err, os.strerror(err))


def unregister_process(pid):
    """Ends the registration of the process `pid` (the process is left alone)."""
    _lib().kvl_partial_unregister_process(int(pid))


def sweep(directory):
    """Removes from `directory` the partial files of this account whose
    writer is provably gone: written on this machine (host, boot and PID
    namespace) by a process that runs no more, or whose number a later
    process has taken, and whose lock could be taken (one that cannot be
    checked is left); another machine's only
    when untouched for 7 days and not locked. Names of any other form,
    other accounts' files and live writers' files are left alone."""
    _lib().kvl_partial_sweep(os.fsencode(directory))


# This process's writer's mark, by process number (a forked child has its own).
_marks = {}


def own_mark():
    """This process's writer's mark "PID-START-HOST" as the library gives
    it to the names of its partial files ("BASE.kvlPID-START-HOST-XXXXXX.tmp":
    process number, start time in base 36, token of host, boot and PID
    namespace), read from the name of a temporary file it makes."""
    pid = os.getpid()
    if pid not in _marks:
        with temporary_file('mark', b'') as path:
            stem = os.path.basename(path)[:-len('.tmp')]
            _marks[pid] = stem.rsplit('.kvl', 1)[1].rsplit('-', 1)[0]
    return _marks[pid]


def writer_gone(mark):
    """Whether the process of a writer's mark "PID-START-HOST" (see
    `own_mark`) is provably gone, as the library's sweep judges the writer
    of a partial file: the mark is of this machine (its HOST token is this
    process's), and its process runs no more (or has ended and waits to be
    reaped), or its number is another process's now (both start times
    known and different). False for another machine's mark, a live
    process's, and text of another form."""
    return _lib().kvl_partial_writer_gone(os.fsencode(mark)) == 1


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
    address = _lib().kvl_partial_temporary_file(os.fsencode(base), ctypes.byref(fd), ctypes.byref(status))
    check(status.value)
    path = new_string(address)
    try:
        try:
            with os.fdopen(fd.value, 'wb') as fh:
                fh.write(data)
        except OSError as e:
            raise type(e)(e.errno, e.strerror, path) from e
        yield path
    finally:
        _remove(path)
