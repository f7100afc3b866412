"""The hold of a run on its output names.

A modelling run holds its output names in a folder while it writes them:
the lock file NAME.lock there says which run holds them, and a second run
into the same names is refused at once (`OutputsHeldError`). The lock is a
second name (a hard link) of a partial file of the run, its twin (see
`korvanel._partial`: registered, so that SIGTERM and SIGHUP remove it, and
named with the writer's mark that the library gives its own partial
files); where the folder takes no hard links, the lock is a file made by
exclusive creation and the twin a file of its own beside it.

The run's process holds an open file description lock on byte 0 of the
lock (and of the twin); a forked child that keeps the descriptor keeps it.
A worker process of the run joins the hold for each task (`joined`): a
read lock on the rest of the lock file, under which it checks, before it
puts a result in place, that the run's process still holds byte 0 and
that the lock is still the run's own.

A lock is taken over only when its run is provably gone: its twin, of
this machine's token, is gone (the library's sweep removes it only when
its writer runs no more and holds it no more; its signal handler as it
ends) and no one holds any lock on the lock file (neither the run, nor a
child, nor a worker in a task). The successor removes it under its own
lock of the whole file, and a run removes the lock on leaving only if the
name still leads to its own file."""

import contextlib
import errno
import os

from korvanel import _partial

# Errors of link() on a folder that takes no hard links (vfat, exFAT, many
# SMB mounts).
_NO_LINKS = (errno.EPERM, errno.EOPNOTSUPP, errno.ENOSYS, errno.EMLINK, errno.EXDEV)


class OutputsHeldError(FileExistsError):
    """Another run holds the output names a run would write."""


class RunEndedError(OSError):
    """The run a worker's task belongs to holds its outputs no more: the
    task's result is not put in place."""


def _host_field(name):
    """The HOST field of a partial file's name ("...kvlPID-START-HOST-XXXXXX.tmp"),
    or None."""
    stem = os.path.basename(name)
    if not stem.endswith('.tmp') or '.kvl' not in stem:
        return None
    fields = stem[:-len('.tmp')].rsplit('.kvl', 1)[1].split('-')
    return fields[2] if len(fields) == 4 else None


def _fields(text):
    return dict(line.split(' ', 1) for line in text.splitlines() if ' ' in line)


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
        return _fields(os.pread(fd, 4096, 0).decode('utf-8', 'replace'))
    except OSError:
        return {}
    finally:
        os.close(fd)


def _range(kind, start, length):
    import struct
    return struct.pack('hhqqi4x', kind, os.SEEK_SET, start, length, 0)


def _lock_range(fd, kind, start=0, length=0):
    """Takes an open file description lock of `kind` (fcntl.F_WRLCK or
    F_RDLCK) on `length` bytes from `start` (0: to the end), without
    waiting; False when a conflicting lock is held."""
    import fcntl
    try:
        fcntl.fcntl(fd, fcntl.F_OFD_SETLK, _range(kind, start, length))
    except OSError as e:
        if e.errno in (errno.EAGAIN, errno.EACCES):
            return False
        raise
    return True


def _lock_whole(fd):
    """Takes a write lock on the whole file, without waiting; False when
    someone holds a lock on any part of it."""
    import fcntl
    return _lock_range(fd, fcntl.F_WRLCK)


def _lock_run(fd):
    """The run's own lock: byte 0, written (a worker's read lock on the
    rest does not meet it)."""
    import fcntl
    return _lock_range(fd, fcntl.F_WRLCK, 0, 1)


def _run_holds(fd):
    """Whether another open file description holds byte 0 of the file."""
    import fcntl
    import struct
    found = fcntl.fcntl(fd, fcntl.F_OFD_GETLK, _range(fcntl.F_WRLCK, 0, 1))
    return struct.unpack('hhqqi4x', found)[0] != fcntl.F_UNLCK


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
        with _partial.temporary_file('mark', b'') as path:
            stem = os.path.basename(path)[:-len('.tmp')]
            _marks[pid] = stem.rsplit('.kvl', 1)[1].rsplit('-', 1)[0]
    return _marks[pid]


def _shortened(base):
    """`base` shortened as the library shortens a partial file's base that
    leaves no room for the writer's mark (at a character boundary); None
    when it is as short as it goes."""
    data = os.fsencode(base)
    if len(data) <= 16:
        return None
    keep = len(data) - 32 if len(data) > 48 else 16
    while keep > 0 and 0x80 <= data[keep] < 0xc0:
        keep -= 1
    return os.fsdecode(data[:keep])


def _make_twin(folder, base):
    """A new, registered and locked (byte 0) partial file of this process
    in `folder`, ".BASE.kvlPID-START-HOST-XXXXXX.tmp", BASE shortened when
    the name would be too long: (its path, its open descriptor, which
    holds the lock)."""
    import secrets
    import string
    letters = string.ascii_letters + string.digits
    mark = _own_mark()
    attempts = 0
    while True:
        path = os.path.join(folder, '.%s.kvl%s-%s.tmp' % (base, mark, ''.join(secrets.choice(letters)
                                                                              for _ in range(6))))
        # Registered first: a signal at any point finds it.
        _partial.register(path)
        try:
            fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
        except FileExistsError:
            _partial.unregister(path)
            attempts += 1
            if attempts >= 100:
                raise FileExistsError(errno.EEXIST, 'no new name for a partial file', os.path.join(folder, '.' + base))
            continue
        except OSError as e:
            _partial.unregister(path)
            shorter = _shortened(base) if e.errno == errno.ENAMETOOLONG else None
            if shorter is None:
                raise
            base = shorter
            continue
        except BaseException:
            _partial.unregister(path)
            raise
        return path, _locked(fd, path, _partial._remove)


def _new_lock(lock):
    """The lock file made by exclusive creation, locked (byte 0), for a
    folder without hard links: its descriptor; FileExistsError when the
    name is taken."""
    fd = os.open(lock, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    return _locked(fd, lock, os.unlink)


def _locked(fd, path, remove):
    """`fd`, a new file's descriptor, with the run's lock (byte 0) taken; a
    file that cannot be locked is closed and removed (`remove`)."""
    try:
        if not _lock_run(fd):
            raise OSError(errno.EAGAIN, 'cannot lock a new file', path)
    except BaseException:
        os.close(fd)
        remove(path)
        raise
    return fd


class Hold:
    """A run's hold on its output names: `lock`, the lock file's absolute
    path, and `token`, what a worker joins it by (`joined`)."""

    def __init__(self, lock, twin):
        self.lock = lock
        self.token = (lock, os.path.basename(twin))

    def __fspath__(self):
        return self.lock


@contextlib.contextmanager
def outputs_held(folder, name, what):
    """Holds the output names of a run in `folder` for the `with` block
    (the `Hold`): the lock file NAME.lock there, a second name (a hard
    link) of a partial file of this process, locked and registered (see
    `korvanel._partial.register`), which says which run holds it (where the
    folder takes no hard links, a file of its own made by exclusive
    creation beside that partial file). A run that finds the lock of
    another refuses at once with OutputsHeldError naming that run; the lock
    of a run that is provably gone (of this machine, its process and every
    process that held it gone: see `_take_over`) is taken over. On leaving,
    the lock is removed if it is still this run's own; SIGTERM and SIGHUP
    remove it as they remove partial files. A folder that does not exist
    is a FileNotFoundError naming it.

    what: the run's outputs, for the message (such as 'the models of 1trn')."""
    import datetime
    import socket
    import stat
    # Absolute: a change of folder inside the block moves nothing.
    folder = os.path.abspath(folder or '.')
    try:
        if not stat.S_ISDIR(os.stat(folder).st_mode):
            raise NotADirectoryError(errno.ENOTDIR, 'the output folder of %s is not a folder' % what, folder)
    except FileNotFoundError:
        raise FileNotFoundError(errno.ENOENT, 'the output folder of %s does not exist' % what, folder) from None
    lock = os.path.join(folder, name + '.lock')
    _partial.sweep(folder)
    holder = os.getpid()
    own, fd = _make_twin(folder, name + '.lock')
    held = -1
    try:
        text = ('pid %d\nhost %s\nfile %s\nstarted %s\nargv %s\n'
                % (holder, socket.gethostname(), os.path.basename(own),
                   datetime.datetime.now().astimezone().isoformat(timespec='seconds'),
                   ' '.join(_sys_argv()).replace('\n', ' '))).encode('utf-8', 'replace')
        os.write(fd, text)
        linked = True
        for attempt in range(100):
            try:
                if linked:
                    os.link(own, lock)
                    held = fd
                else:
                    held = _new_lock(lock)
                    try:
                        os.write(held, text)
                    except BaseException:
                        os.unlink(lock)
                        raise
                break
            except FileExistsError:
                pass
            except OSError as e:
                if not linked or e.errno not in _NO_LINKS:
                    raise
                # A folder without hard links: the lock is made by
                # exclusive creation.
                linked = False
                continue
            fields = _read_lock(lock)
            if _take_over(lock, fields, own):
                continue
            # (a lock gone meanwhile is tried again)
            if os.path.lexists(lock):
                fields = _read_lock(lock) or fields
                raise OutputsHeldError(
                    '%s in %s are being written by another run (%s); a second run into the same names is '
                    'refused. The lock %s goes when that run ends; remove it only if that run is gone'
                    % (what, folder, _holder(fields), lock))
        else:
            raise OutputsHeldError('%s in %s: the lock %s could not be taken' % (what, folder, lock))
        mine = os.fstat(held)
        # Now the name is this run's own: SIGTERM and SIGHUP remove it too.
        try:
            _partial.register(lock)
        except OSError:
            pass
        try:
            yield Hold(lock, own)
        finally:
            # (a forked child leaving the block leaves its parent's lock alone)
            if os.getpid() == holder:
                _partial.unregister(lock)
                try:
                    now = os.lstat(lock)
                    if (now.st_dev, now.st_ino) == (mine.st_dev, mine.st_ino):
                        os.unlink(lock)
                except FileNotFoundError:
                    pass
    finally:
        if os.getpid() == holder:
            _partial._remove(own)
        if held not in (-1, fd):
            os.close(held)
        os.close(fd)


class _Joined:
    """A worker's part in a run's hold (see `joined`)."""

    def __init__(self, lock, fd):
        self.lock = lock
        self._fd = fd

    def check(self):
        """Raises RunEndedError unless the run still holds its outputs: its
        lock is still at its name and the run's process (or a process that
        shares its lock) still holds it."""
        try:
            st, now = os.fstat(self._fd), os.lstat(self.lock)
            ours = (now.st_dev, now.st_ino) == (st.st_dev, st.st_ino)
        except FileNotFoundError:
            ours = False
        if not ours or not _run_holds(self._fd):
            raise RunEndedError(errno.ESRCH, 'the run that held its outputs with this lock has ended: the result '
                                'of its task is not put in place', self.lock)


@contextlib.contextmanager
def joined(token):
    """Joins, for the `with` block, the hold of a run whose `Hold.token`
    is `token` (a worker's task of that run): a read lock on the lock file
    beyond byte 0, so that no other run takes the names over while the task
    runs. The object given has `check()`, to call before the task puts a
    result in place. RunEndedError when the run holds its outputs no more
    (its lock gone or another run's, its process gone), or when this
    process cannot see its lock (a worker that does not share the run's
    output folder)."""
    import fcntl
    lock, twin = token
    try:
        fd = os.open(lock, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        raise RunEndedError(e.errno, 'cannot open the lock of the run (the run has ended, or this process does '
                            'not see its output folder): %s' % e.strerror, lock) from None
    try:
        if not _lock_range(fd, fcntl.F_RDLCK, 1, 0) or _fields(
                os.pread(fd, 4096, 0).decode('utf-8', 'replace')).get('file') != twin:
            raise RunEndedError(errno.ESRCH, 'the run that held its outputs with this lock has ended', lock)
        held = _Joined(lock, fd)
        held.check()
        yield held
    finally:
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
