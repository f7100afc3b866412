"""Exceptions raised from the library's last error."""

import ctypes
import errno
import os
import re

from korvanel._lib import lib, glib, declare, GError


class KorvanelError(Exception):
    """An error reported by the library."""


class FileFormatError(KorvanelError):
    """A file does not have the expected format."""


class StatisticsError(KorvanelError):
    """A statistical calculation failed."""


class SequenceMismatchError(KorvanelError):
    """Two sequences that should match do not."""


# Exception for each code of the last error.
_BY_CODE = {
    0: ZeroDivisionError, 1: IOError, 2: MemoryError, 3: EOFError,
    4: TypeError, 5: NotImplementedError, 6: IndexError, 7: ValueError,
    8: FileFormatError, 9: OverflowError, 10: StatisticsError,
    11: SequenceMismatchError, 12: UnicodeError, 13: KorvanelError,
}


# The errno of each of the system's texts that a failed file open reports
# ("Cannot open file PATH: TEXT").
_ERRNO_OF_TEXT = {os.strerror(n): n for n in sorted(errno.errorcode, reverse=True)}
_OPEN_FAILURE = re.compile(r'Cannot open file (.*): ([^:\n]+)$')
# Files that a search through directories and extensions did not find.
_NOT_FOUND = re.compile(r'(?:File not found|Filename for PDB code not found|Atom file not found): (.*)$')


def _io_error(text):
    """The exception of an input/output error. A file that cannot be opened
    gives the OSError subclass of its errno (FileNotFoundError,
    PermissionError, IsADirectoryError, ...) with errno, strerror and
    filename, as Python's own open() does; a file that a search through
    directories did not find gives FileNotFoundError with the library's
    text (which names the directories searched); anything else OSError with
    the library's text."""
    for line in text.splitlines():
        line = line.rstrip()
        match = _OPEN_FAILURE.search(line)
        if match:
            name, reason = match.group(1), match.group(2).strip()
            number = _ERRNO_OF_TEXT.get(reason)
            if number is None:
                break
            return OSError(number, os.strerror(number), name)
        if _NOT_FOUND.search(line):
            return OSError(errno.ENOENT, text)
    return OSError(text)


def last_error():
    """The exception for the library's last error (KorvanelError when none).
    A file the library cannot open raises the OSError subclass of the
    system's error (FileNotFoundError, PermissionError, IsADirectoryError,
    ...), with its errno, strerror and filename."""
    error = lib.kvl_error_get()
    if not error:
        return KorvanelError('unknown error')
    try:
        code = error.contents.code
        text = (error.contents.message or b'').decode('utf-8', 'replace')
    finally:
        glib.g_error_free(error)
    text = text.rstrip()
    if _BY_CODE.get(code) is IOError:
        return _io_error(text)
    return _BY_CODE.get(code, KorvanelError)(text)


def check(status):
    """Raises the last error when a status is non-zero.

    status: the status an export returned (0 success)."""
    if status != 0:
        raise last_error()


def call_checked(function, *args):
    """Calls an export whose last argument is its status, raising the
    library's error when the status is non-zero.

    function: the ctypes export called.
    args: its arguments, in order (the status argument excluded)."""
    status = ctypes.c_int(0)
    function(*args, ctypes.byref(status))
    check(status.value)


declare('kvl_error_set', None, ctypes.c_void_p)
declare('kvl_error_quark', ctypes.c_uint32)
glib.g_error_new_literal.restype = ctypes.c_void_p
glib.g_error_new_literal.argtypes = [ctypes.c_uint32, ctypes.c_int, ctypes.c_char_p]


def callback_failed(error, what=None):
    """Makes the exception of a Python callback the library's last error
    (a KorvanelError "what: kind: text", or "kind: text" without `what`);
    the status for the callback to return.

    error: the exception the callback raised; `what` names the callback
        (default None)."""
    text = '%s: %s' % (type(error).__name__, error)
    if what:
        text = '%s: %s' % (what, text)
    gerror = glib.g_error_new_literal(lib.kvl_error_quark(), 13, text.encode('utf-8', 'replace'))
    lib.kvl_error_set(gerror)
    glib.g_error_free(ctypes.cast(gerror, ctypes.POINTER(GError)))
    return 1


def value_checked(function, *args):
    """The result of an export whose last argument is its status, raising
    the library's error when the status is non-zero.

    function: the ctypes export called.
    args: its arguments, in order (the status argument excluded)."""
    status = ctypes.c_int(0)
    result = function(*args, ctypes.byref(status))
    check(status.value)
    return result


def reported_call(function, *args):
    """Calls an export that has no status and returns its result, raising
    the error it reported (the last error is cleared first).

    function: the ctypes export called.
    args: its arguments, in order."""
    lib.kvl_error_clear()
    result = function(*args)
    error = lib.kvl_error_get()
    if error:
        glib.g_error_free(error)
        raise last_error()
    return result
