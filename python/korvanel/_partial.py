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
import errno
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


class OutputsHeldError(FileExistsError):
    """Another run holds the output names a run would write."""


def _host_field(name):
    """The HOST field of a partial file's name ("...kvlPID-START-HOST-XXXXXX.tmp"),
    or None."""
    stem = os.path.basename(name)
    if not stem.endswith('.tmp') or '.kvl' not in stem:
        return None
    fields = stem[:-len('.tmp')].rsplit('.kvl', 1)[1].split('-')
    return fields[2] if len(fields) == 4 else None


def _read_lock(path):
    """The lock file's fields (name: value), {} when it cannot be read."""
    import stat
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return {}
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return {}
        text = os.read(fd, 4096).decode('utf-8', 'replace')
    except OSError:
        return {}
    finally:
        os.close(fd)
    return dict(line.split(' ', 1) for line in text.splitlines() if ' ' in line)


def _lock_whole(fd):
    """Takes an open file description lock on the whole file, without
    waiting; False when someone holds a lock on it."""
    import fcntl
    import struct
    whole = struct.pack('hhqqi4x', fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
    try:
        fcntl.fcntl(fd, fcntl.F_OFD_SETLK, whole)
    except OSError as e:
        if e.errno in (errno.EAGAIN, errno.EACCES):
            return False
        raise
    return True


def _take_over(lock, fields, own):
    """Removes the lock file `lock` when its run is provably gone: its twin,
    the run's partial file named in it, was written on this machine (the
    same HOST as the partial file `own`), is gone (the library's sweep
    removes it only when its writer runs no more, the writer's handler of
    SIGTERM and SIGHUP as it ends), and no one holds a lock on it. Returns
    True when it was removed."""
    import stat
    twin = fields.get('file', '')
    if not twin or os.sep in twin or _host_field(twin) != _host_field(own):
        return False
    folder = os.path.dirname(lock)
    if os.path.lexists(os.path.join(folder, twin)):
        return False
    try:
        fd = os.open(lock, os.O_RDWR | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return False
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode) or st.st_nlink != 1 or not _lock_whole(fd):
            return False
        # Under this lock no other successor changes the name: it is still
        # the file read above, or a new run's that is not touched.
        now = os.lstat(lock)
        if (now.st_dev, now.st_ino) != (st.st_dev, st.st_ino):
            return False
        os.unlink(lock)
        return True
    except OSError:
        return False
    finally:
        os.close(fd)


# This process's writer's mark "PID-START-HOST" as the library gives it.
_marks = {}


def _own_mark():
    """This process's writer's mark, read from the name of a temporary file
    the library makes ("BASE.kvlPID-START-HOST-XXXXXX.tmp")."""
    pid = os.getpid()
    if pid not in _marks:
        with temporary_file('mark', b'') as path:
            stem = os.path.basename(path)[:-len('.tmp')]
            _marks[pid] = stem.rsplit('.kvl', 1)[1].rsplit('-', 1)[0]
    return _marks[pid]


def _make_twin(folder, base):
    """A new, registered and locked partial file of this process in
    `folder`, ".BASE.kvlPID-START-HOST-XXXXXX.tmp": (its path, its open
    descriptor, which holds the lock)."""
    import secrets
    import string
    letters = string.ascii_letters + string.digits
    mark = _own_mark()
    for _ in range(100):
        path = os.path.join(folder, '.%s.kvl%s-%s.tmp' % (base, mark, ''.join(secrets.choice(letters)
                                                                              for _ in range(6))))
        # Registered first: a signal at any point finds it.
        register(path)
        try:
            fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644)
        except FileExistsError:
            unregister(path)
            continue
        except BaseException:
            unregister(path)
            raise
        try:
            if not _lock_whole(fd):
                raise OSError(errno.EAGAIN, 'cannot lock a new file', path)
        except BaseException:
            os.close(fd)
            _remove(path)
            raise
        return path, fd
    raise FileExistsError(errno.EEXIST, 'no new name for a partial file', os.path.join(folder, '.' + base))


@contextlib.contextmanager
def outputs_held(folder, name, what):
    """Holds the output names of a run in `folder` for the `with` block:
    the lock file NAME.lock there, a second name (a hard link) of a partial
    file of this process, locked and registered (see `register`), which
    says which run holds it. A run that finds the lock of another refuses
    at once with OutputsHeldError naming that run; the lock of a run that
    is provably gone (of this machine, its process gone: see `_take_over`)
    is taken over. On leaving, the lock is removed if it is still this
    run's own; SIGTERM and SIGHUP remove it as they remove partial files.

    what: the run's outputs, for the message (such as 'the models of 1trn')."""
    import datetime
    import socket
    folder = folder or '.'
    lock = os.path.join(folder, name + '.lock')
    sweep(folder)
    holder = os.getpid()
    own, fd = _make_twin(folder, name + '.lock')
    try:
        os.write(fd, ('pid %d\nhost %s\nfile %s\nstarted %s\nargv %s\n'
                      % (holder, socket.gethostname(), os.path.basename(own),
                         datetime.datetime.now().astimezone().isoformat(timespec='seconds'),
                         ' '.join(_sys_argv()).replace('\n', ' '))).encode('utf-8', 'replace'))
        for attempt in range(100):
            try:
                os.link(own, lock)
                break
            except FileExistsError:
                pass
            fields = _read_lock(lock)
            if _take_over(lock, fields, own):
                continue
            # (a lock gone meanwhile is tried again)
            if os.path.lexists(lock):
                fields = _read_lock(lock) or fields
                raise OutputsHeldError(
                    '%s in %s are being written by another run (%s); a second run into the same names is '
                    'refused. The lock %s goes when that run ends; remove it only if that run is gone'
                    % (what, os.path.abspath(folder), _holder(fields), lock))
        else:
            raise OutputsHeldError('%s in %s: the lock %s could not be taken' % (what, os.path.abspath(folder), lock))
        mine = os.fstat(fd)
        # Now the name is this run's own: SIGTERM and SIGHUP remove it too.
        try:
            register(lock)
        except OSError:
            pass
        try:
            yield lock
        finally:
            # (a forked child leaving the block leaves its parent's lock alone)
            if os.getpid() == holder:
                unregister(lock)
                try:
                    now = os.lstat(lock)
                    if (now.st_dev, now.st_ino) == (mine.st_dev, mine.st_ino):
                        os.unlink(lock)
                except FileNotFoundError:
                    pass
    finally:
        if os.getpid() == holder:
            _remove(own)
        os.close(fd)


def _sys_argv():
    import sys
    return [str(a) for a in getattr(sys, 'argv', [])]


def _holder(fields):
    """The run of a lock file's fields, in words."""
    if not fields.get('pid'):
        return 'unknown: its lock cannot be read'
    words = 'process %s on host %s' % (fields.get('pid'), fields.get('host', '?'))
    if fields.get('started'):
        words += ', started %s' % fields['started']
    if fields.get('argv'):
        words += ', command line: %s' % fields['argv']
    return words
