"""Exceptions raised from the library's last error."""

import ctypes
import errno
import os
import sys

from korvanel import _capi
from korvanel._capi import lib
from korvanel import _lib
from korvanel._lib import glib


class KorvanelError(Exception):
    """An error reported by the library; the base of every exception raised
    from its last error."""


# Each library error is a KorvanelError and the built-in exception of its
# kind, so callers may catch either.

class KorvanelZeroDivisionError(KorvanelError, ZeroDivisionError):
    """Division by zero in the library."""


class KorvanelIOError(KorvanelError, OSError):
    """An input/output error (an OSError, with errno, strerror and filename
    when the system reported them)."""


class KorvanelFileNotFoundError(KorvanelIOError, FileNotFoundError):
    """A file that does not exist or that a search did not find."""


class KorvanelPermissionError(KorvanelIOError, PermissionError):
    """A file that may not be read or written."""


class KorvanelIsADirectoryError(KorvanelIOError, IsADirectoryError):
    """A directory given where a file was expected."""


class KorvanelNotADirectoryError(KorvanelIOError, NotADirectoryError):
    """A path through something that is not a directory."""


class KorvanelMemoryError(KorvanelError, MemoryError):
    """The library ran out of memory."""


class KorvanelEOFError(KorvanelError, EOFError):
    """A file ended before the data expected."""


class KorvanelTypeError(KorvanelError, TypeError):
    """An argument of the wrong kind."""


class KorvanelNotImplementedError(KorvanelError, NotImplementedError):
    """A case the library does not handle."""


class KorvanelIndexError(KorvanelError, IndexError):
    """An index out of range."""


class KorvanelValueError(KorvanelError, ValueError):
    """A bad value."""


class FileFormatError(KorvanelError, ValueError):
    """A file does not have the expected format; a ValueError too (as
    json.JSONDecodeError is), so `except ValueError` catches bad data from
    every reader."""


class KorvanelOverflowError(KorvanelError, OverflowError):
    """A number too large for its type."""


class StatisticsError(KorvanelError):
    """A statistical calculation failed."""


class SequenceMismatchError(KorvanelError):
    """Two sequences that should match do not."""


class KorvanelUnicodeError(KorvanelError, UnicodeError):
    """Text that is not valid in its encoding."""


# The exception of each code of the last error.
_BY_CODE = {
    _capi.KVL_ERR_ZERO_DIVISION: KorvanelZeroDivisionError,
    _capi.KVL_ERR_IO: KorvanelIOError,
    _capi.KVL_ERR_MEMORY: KorvanelMemoryError,
    _capi.KVL_ERR_EOF: KorvanelEOFError,
    _capi.KVL_ERR_TYPE: KorvanelTypeError,
    _capi.KVL_ERR_NOT_IMPLEMENTED: KorvanelNotImplementedError,
    _capi.KVL_ERR_INDEX: KorvanelIndexError,
    _capi.KVL_ERR_VALUE: KorvanelValueError,
    _capi.KVL_ERR_FILE_FORMAT: FileFormatError,
    _capi.KVL_ERR_OVERFLOW: KorvanelOverflowError,
    _capi.KVL_ERR_STATISTICS: StatisticsError,
    _capi.KVL_ERR_SEQUENCE_MISMATCH: SequenceMismatchError,
    _capi.KVL_ERR_UNICODE: KorvanelUnicodeError,
    _capi.KVL_ERR_KORVANEL: KorvanelError,
}

# The input/output exception of each errno that has its own class.
_BY_ERRNO = {
    errno.ENOENT: KorvanelFileNotFoundError,
    errno.EACCES: KorvanelPermissionError,
    errno.EPERM: KorvanelPermissionError,
    errno.EISDIR: KorvanelIsADirectoryError,
    errno.ENOTDIR: KorvanelNotADirectoryError,
}


# The errno of each of the system's texts that a failed file open or write
# reports ("Cannot open file PATH: TEXT", "Could not create file PATH: TEXT",
# "Cannot write file PATH: TEXT", "File PATH encountered an error: TEXT").
_ERRNO_OF_TEXT = {os.strerror(n): n for n in sorted(errno.errorcode, reverse=True)}
_OPEN_FAILURE = r'(?:(?:Cannot open|Could not create|Cannot write) file (.*)|File (.*) encountered an error): ' \
    r'([^:\n]+)$'
# A partial file that none of the folders tried could hold (they are named).
_NO_PARTIAL = r'No partial file for .* could be made in .*: ([^:\n]+)$'
# Files that a search through directories and extensions did not find.
_NOT_FOUND = r'(?:File not found|Filename for PDB code not found|Atom file not found): (.*)$'


def _io_error(text):
    """The exception of an input/output error. A file that cannot be opened
    gives the exception of its errno (KorvanelFileNotFoundError,
    KorvanelPermissionError, KorvanelIsADirectoryError, ...: each the
    built-in OSError subclass too) with errno, strerror and filename, as
    Python's own open() does; a partial file that no folder could hold
    gives the class of the system's error with the library's text (which
    names the folders); a file that a search through directories did
    not find gives KorvanelFileNotFoundError with the library's text (which
    names the directories searched); anything else KorvanelIOError with the
    library's text."""
    import re  # imported at the first error, not with the package
    for line in text.splitlines():
        line = line.rstrip()
        match = re.search(_OPEN_FAILURE, line)
        if match:
            name, reason = match.group(1) or match.group(2), match.group(3).strip()
            number = _ERRNO_OF_TEXT.get(reason)
            if number is None:
                break
            return _BY_ERRNO.get(number, KorvanelIOError)(number, os.strerror(number), name)
        match = re.search(_NO_PARTIAL, line)
        if match and match.group(1).strip() in _ERRNO_OF_TEXT:
            number = _ERRNO_OF_TEXT[match.group(1).strip()]
            return _BY_ERRNO.get(number, KorvanelIOError)(number, match.group(0))
        if re.search(_NOT_FOUND, line):
            return KorvanelFileNotFoundError(errno.ENOENT, text)
    return KorvanelIOError(text)


def last_error():
    """The exception for the library's last error (KorvanelError when none):
    the class of its code in the table above, a KorvanelError and the
    matching built-in exception. A file the library cannot open raises the
    class of the system's error (KorvanelFileNotFoundError, also a
    FileNotFoundError, ...), with its errno, strerror and filename."""
    error = lib.kvl_error_get()
    if not error:
        return KorvanelError('unknown error')
    try:
        code = error.contents.code
        text = (error.contents.message or b'').decode('utf-8', 'replace')
    finally:
        glib.g_error_free(error)
    text = text.rstrip()
    if code == _capi.KVL_ERR_IO:
        return _io_error(text)
    return _BY_CODE.get(code, KorvanelError)(text)


def check(status):
    """Raises the last error when a status is non-zero: the one place that
    turns a library status into an exception.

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


def callback_failed(error, what=None):
    """Makes the exception of a Python callback the library's last error
    (a KorvanelError "what: kind: text", or "kind: text" without `what`);
    the status for the callback to return.

    error: the exception the callback raised; `what` names the callback
        (default None)."""
    text = '%s: %s' % (type(error).__name__, error)
    if what:
        text = '%s: %s' % (what, text)
    gerror = glib.g_error_new_literal(lib.kvl_error_quark(), _capi.KVL_ERR_KORVANEL, text.encode('utf-8', 'replace'))
    lib.kvl_error_set(gerror)
    glib.g_error_free(gerror)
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


# The library's floor raises these errors for what it could not make.
_lib.errors = sys.modules[__name__]
