"""The package's sink of the library's log (standard output), and the log
lines captured while a call runs.

A log that cannot be written is not written on: after the first failed
write (a full disk, a file-size limit, a closed stream or pipe) no more
lines go to that stream, the failure is said once on standard error, and
the process ends with a failure status (see _fail_at_exit); the program's
own control flow is left alone. Only under kvlrun, which owns the process,
does a closed pipe (the reader, such as `head`, has gone) end the process
as it ends a command-line tool: quietly, by SIGPIPE (a shell reports status
141), after removing the partial files the process was writing."""

import atexit
import errno
import os
import sys
from contextlib import contextmanager

from korvanel._capi import lib
from korvanel._lib import LOG_FUNCTION

# The stream whose write failed first, the system's error number and the
# reason (never the exception: its frames would hold the caller's objects).
_lost = None


def _where(out):
    """The stream's name for the message: standard output and, where known,
    the file it writes."""
    try:
        path = os.readlink('/proc/self/fd/%d' % out.fileno())
    except (AttributeError, OSError, ValueError):
        path = ''
    if out is sys.__stdout__ or getattr(out, 'name', None) == '<stdout>':
        return 'standard output (%s)' % path if path.startswith('/') else 'standard output'
    return path if path.startswith('/') else repr(getattr(out, 'name', out))


def _end_on_closed_pipe():
    """Ends the process by SIGPIPE, as a write to a closed pipe ends a
    command-line tool; the process's partial files are removed first."""
    import ctypes
    import signal
    try:
        lib.kvl_partial_remove_all()
    except Exception:  # noqa: BLE001 - the process ends anyway
        pass
    # The interpreter ignores SIGPIPE; signal.signal works on the main
    # thread only, and the log may be written from another.
    # (its result, the former handler, is not read)
    ctypes.CDLL(None).signal(ctypes.c_int(signal.SIGPIPE), ctypes.c_void_p(0))
    os.kill(os.getpid(), signal.SIGPIPE)
    os._exit(128 + signal.SIGPIPE)


def _owns_process():
    """True under kvlrun, which marks the interpreter it starts."""
    return getattr(sys, '_korvanel_launcher', None) is True


def _stream_failed(out, error):
    global _lost
    if getattr(error, 'errno', None) == errno.EPIPE and _owns_process():
        _end_on_closed_pipe()
    reason = error.strerror if isinstance(error, OSError) and error.strerror else str(error)
    _lost = (out, getattr(error, 'errno', None) or errno.EIO, reason)
    try:
        sys.__stderr__.write('korvanel: cannot write the log to %s: %s; the rest of the log is not written\n'
                             % (_where(out), reason))
        sys.__stderr__.flush()
    except (AttributeError, OSError, ValueError):
        pass


def _write_log(user_data, text):
    out = sys.stdout
    if out is None or (_lost is not None and out is _lost[0]):
        return
    try:
        out.write(text.decode('utf-8', 'replace') + '\n')
        # The library may end the process right after a line (closing
        # report, fatal errors), so nothing may stay in the buffer.
        out.flush()
    except (OSError, ValueError) as error:
        # ValueError: the stream was closed.
        _stream_failed(out, error)


def log_lost():
    """True when a line of the library's log could not be written (it was
    said on standard error)."""
    return _lost is not None


class _LostLog:
    """Stands for a failed log stream at exit under kvlrun: its flush fails,
    so that the job ends with its failure status for unwritten output."""

    closed = False

    def __init__(self, number):
        self.number = number

    def write(self, text):
        return len(text)

    def flush(self):
        raise OSError(self.number, 'the log was not written whole')


class _FailingLast:
    """Standard error as it was, whose flush fails once the interpreter
    is finalising (after every exit handler has run): the interpreter's
    last flush of it then fails without a word, and the interpreter ends
    with its status for output it could not write (120)."""

    def __init__(self, stream, number):
        self._stream = stream
        self._number = number

    def __getattr__(self, name):
        return getattr(self._stream, name)

    def write(self, text):
        return self._stream.write(text)

    def flush(self):
        self._stream.flush()
        if sys.is_finalizing():
            raise OSError(self._number, 'the log was not written whole')


def _quiet_about(stream):
    """Leaves out the interpreter's own report of a failed flush of
    `stream` at exit (the failure was said already)."""
    previous = sys.unraisablehook

    def hook(unraisable):
        if unraisable.object is not stream:
            previous(unraisable)

    sys.unraisablehook = hook


def _fail_at_exit():
    """Ends the process with a failure status when the log was not written
    whole (the failure was said already, so the interpreter's own report of
    it is left out).

    Under kvlrun the last flush of standard output is made to fail (kvlrun
    then exits with status 1). Elsewhere the program's streams stay its
    own, so that what its later exit handlers write reaches them; the
    interpreter's last flush of standard error fails once they have all
    run, and it exits with status 120."""
    if _lost is None:
        return
    if not _owns_process():
        _quiet_about(_lost[0])
        if sys.stderr is not None and not isinstance(sys.stderr, _FailingLast):
            sys.stderr = _FailingLast(sys.stderr, _lost[1])
        return
    if sys.stdout is not _lost[0]:
        # Standard output was replaced: its own text is written first (a
        # failure there is the interpreter's to report).
        try:
            if sys.stdout is not None:
                sys.stdout.flush()
        except (OSError, ValueError):
            return
    lost = _LostLog(_lost[1])
    _quiet_about(lost)
    sys.stdout = lost


atexit.register(_fail_at_exit)

_log_sink = LOG_FUNCTION(_write_log)


@contextmanager
def captured_log():
    """Collects the library's log lines while the block runs; they still
    reach the package's log. Yields the list the lines are added to."""
    lines = []

    def keep(user_data, text):
        lines.append(text.decode('utf-8', 'replace'))
        _write_log(user_data, text)

    sink = LOG_FUNCTION(keep)
    lib.kvl_log_function_set(sink, None, None)
    try:
        yield lines
    finally:
        lib.kvl_log_function_set(_log_sink, None, None)
