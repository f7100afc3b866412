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

A lock that no one holds any lock on (neither the run, nor a child, nor a
worker in a task) is taken over whatever it holds (an empty one is a run
killed before it wrote it), unless it names a run of another machine
(whose locks this machine may not see) or a twin of this machine that is
still there (the library's sweep removes a twin only when its writer runs
no more and holds it no more; its signal handler as it ends). The
successor removes it under its own lock of the whole file, and a run
removes the lock on leaving only if the name still leads to its own
file. The lock and its twin are private (0600) whatever the umask."""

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


# The end of a refusal whose run may be gone.
_GONE = ': remove the lock only if that run is gone'


def _foreign(fields, own):
    """Why the lock of `fields` is another machine's, in words; None when
    it is of this machine, or names no run (empty, cut short, other text)."""
    import socket
    twin = fields.get('file', '')
    host = _host_field(twin) if twin and os.sep not in twin else None
    if host is not None and host != _host_field(own):
        return ('that run is of another machine, which alone can tell whether it still runs' + _GONE)
    if host is None and fields.get('host', socket.gethostname()) != socket.gethostname():
        return ('that run is of host %s, which alone can tell whether it still runs' + _GONE) % fields['host']
    return None


def _take_over(lock, own):
    """Removes the lock file `lock` when no process holds a lock on it (not
    its run, nor a forked child, nor a worker in a task), whatever it holds,
    unless it names a run of another machine (`_foreign`) or a partial file
    of its run that is still there (the twin), so that the caller
    (`own`, its own twin) tries the name again.
    Returns None when the name is to be tried again (removed, or gone or
    replaced meanwhile), else why the lock is kept, in words: the reason of
    the refusal."""
    import stat
    # (another machine's lock is not touched)
    reason = _foreign(_read_lock(lock), own)
    if reason:
        return reason
    try:
        fd = os.open(lock, os.O_RDWR | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except FileNotFoundError:
        return None
    except OSError as e:
        return ('the lock cannot be opened to be taken over (%s)' + _GONE) % e.strerror
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            return 'the lock is not a plain file' + _GONE
        if not _lock_whole(fd):
            return 'a process holds the lock, which goes when that run ends'
        # Under this lock no run writes or takes over the file: what it
        # holds now decides.
        fields = _fields(os.pread(fd, 4096, 0).decode('utf-8', 'replace'))
        reason = _foreign(fields, own)
        if reason:
            return reason
        twin = fields.get('file', '')
        if _host_field(twin) is not None and os.sep not in twin and os.path.lexists(
                os.path.join(os.path.dirname(lock), twin)):
            # (the sweep leaves the file of a writer that runs or cannot be
            # checked)
            return ('its partial file %s is still there, so its process runs or cannot be checked' + _GONE) % twin
        if os.fstat(fd).st_nlink != 1:
            return 'the lock has another name' + _GONE
        try:
            now = os.lstat(lock)
        except FileNotFoundError:
            return None
        if (now.st_dev, now.st_ino) == (st.st_dev, st.st_ino):
            os.unlink(lock)
        return None
    except OSError as e:
        return ('the lock cannot be taken over (%s)' + _GONE) % e.strerror
    finally:
        os.close(fd)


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
    mark = _partial.own_mark()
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


def _new_lock(lock, text):
    """The lock file made by exclusive creation for a folder without hard
    links, private, locked (byte 0) and holding `text`: its descriptor.
    FileExistsError when the name is taken; None when another run took the
    new file over before it was locked or written (an empty lock that no
    process held): the name is to be tried again."""
    fd = os.open(lock, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    made = None
    try:
        made = os.fstat(fd)
        if not _lock_run(fd):
            # (another run holds the whole file to take it over)
            os.close(fd)
            return None
        _private(fd)
        os.write(fd, text)
        try:
            now = os.lstat(lock)
        except FileNotFoundError:
            now = None
        if now is None or (now.st_dev, now.st_ino) != (made.st_dev, made.st_ino):
            # Taken over before it was locked: no longer at its name.
            os.close(fd)
            return None
        return fd
    except BaseException:
        try:
            if made is not None:
                now = os.lstat(lock)
                if (now.st_dev, now.st_ino) == (made.st_dev, made.st_ino):
                    os.unlink(lock)
        except OSError:
            pass
        os.close(fd)
        raise


def _private(fd):
    """Gives a new file of this process the mode 0600 whatever the umask
    (0277 would leave it 0400), so that a later run of the same account can
    open a lock it leaves for writing, as taking it over needs. A file
    system whose modes are the mount's (vfat, exFAT) keeps its own."""
    if os.fstat(fd).st_mode & 0o777 == 0o600:
        return
    try:
        os.fchmod(fd, 0o600)
    except OSError as e:
        if e.errno not in (errno.EPERM, errno.EOPNOTSUPP):
            raise


def _locked(fd, path, remove):
    """`fd`, a new file's descriptor, private (`_private`) and with the
    run's lock (byte 0) taken; a file that cannot be locked is closed and
    removed (`remove`)."""
    try:
        _private(fd)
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
    another refuses at once with OutputsHeldError naming that run and why
    its lock is kept; a lock that no process holds is taken over, unless it
    is another machine's run's or its run's partial file is still there
    (see `_take_over`). On leaving,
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
                    made = _new_lock(lock, text)
                    if made is None:
                        continue
                    held = made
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
            kept = _take_over(lock, own)
            # (a lock removed, or gone meanwhile, is tried again)
            if kept is not None:
                raise OutputsHeldError('%s in %s are held by another run (%s) through the lock %s: a second run into '
                                       'the same names is refused; %s'
                                       % (what, folder, _holder(_read_lock(lock)), lock, kept))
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
        return 'unknown: its lock names no process, or cannot be read'
    words = 'process %s on host %s' % (fields.get('pid'), fields.get('host', '?'))
    if fields.get('started'):
        words += ', started %s' % fields['started']
    if fields.get('argv'):
        words += ', command line: %s' % fields['argv']
    return words
