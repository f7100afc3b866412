"""Exceptions raised from the library's last error."""

import ctypes

from korvanel._lib import lib, glib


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


def last_error():
    """The exception for the library's last error (KorvanelError when none)."""
    error = lib.kvl_error_get()
    if not error:
        return KorvanelError('unknown error')
    try:
        code = error.contents.code
        text = (error.contents.message or b'').decode('utf-8', 'replace')
    finally:
        glib.g_error_free(error)
    return _BY_CODE.get(code, KorvanelError)(text.rstrip())


def check(status):
    """Raises the last error when a status is non-zero."""
    if status != 0:
        raise last_error()


def call_checked(function, *args):
    """Calls an export whose last argument is its status, raising the
    library's error when the status is non-zero."""
    status = ctypes.c_int(0)
    function(*args, ctypes.byref(status))
    check(status.value)


def reported_call(function, *args):
    """Calls an export that has no status and returns its result, raising
    the error it reported (the last error is cleared first)."""
    lib.kvl_error_clear()
    result = function(*args)
    error = lib.kvl_error_get()
    if error:
        glib.g_error_free(error)
        raise last_error()
    return result
