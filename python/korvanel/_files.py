"""The one path by which the package opens files of the library's file
layer: `_File`, which no interrupt leaves open."""

import _signal  # signal without its enumerations (see _partial)
import contextlib
import ctypes
import os

from korvanel._capi import lib
from korvanel.errors import last_error

__all__ = []


@contextlib.contextmanager
def _interrupt_deferred():
    """Holds Ctrl-C back until the end of the block (in the main thread,
    while Python's own handler is in place), so that what the block opens
    is not lost between a call and the assignment of its result."""
    import threading
    if threading.current_thread() is not threading.main_thread() \
            or _signal.getsignal(_signal.SIGINT) is not _signal.default_int_handler:
        yield
        return
    caught = []
    _signal.signal(_signal.SIGINT, lambda signum, frame: caught.append(signum))
    try:
        yield
    finally:
        _signal.signal(_signal.SIGINT, _signal.default_int_handler)
        if caught:
            raise KeyboardInterrupt


class _File:
    """An open file of the library's file layer (path markers such as
    ${LIB} are expanded, compressed files read and written transparently),
    closed on leaving.

    Output goes through the file layer's one path for every writer: a
    regular file is written under a temporary name beside it that replaces
    it only when the whole write succeeded, so a write that failed leaves an
    existing file as it was and a new one not made, and a termination
    signal or Ctrl-C removes the temporary file. Devices and pipes
    (/dev/stdout, /dev/null) are written in place and never removed; a pipe
    without a reader is refused rather than waited for. A write through a
    symbolic link replaces the file it leads to, unless the link is another
    account's in a shared sticky folder, or could not be opened for writing
    (PermissionError); a pipe or device of another account in such a folder
    is refused too. An existing file that this process could not open for
    writing (read-only, another account's) is refused with PermissionError,
    as writing it in place would be; a replaced file keeps its mode, its
    owner and group where the writer may set them (under the writer's own
    group, the group gets no more than others had), its access control
    list (one that cannot be carried fails the write, the old file kept)
    and the extended attributes the writer may set. Another account's file
    that the writer may write but cannot give back to its owner becomes the
    writer's, and the old owner keeps its rights (the old mode's owner
    bits) through an entry of its own in the access list, no one else
    gaining; where the file system takes no access list the write is
    refused (KorvanelIOError naming the file, the old file kept) unless
    the mode already gives the old owner those rights. The new file takes the
    name: other hard links of the old file keep the old content. Only in a
    folder where no new file can be made is an existing file written in
    place, with a warning.

    What reaches the disk before the rename is set by the environment
    variable KORVANEL_FLUSH: "full" (the default, also when unset) flushes
    the data of a file that replaces an existing one (fdatasync), so that a
    power cut leaves the old content or the new, never neither, and does
    not flush a new file (it has no old content to lose: after a power cut
    it may be missing, empty or short); "batched" writes the data of a file
    that replaces an existing one out to the disk before the rename
    without flushing the disk's cache (the file system's next commit puts
    the rename on disk behind them, on ext4, XFS and Btrfs) and flushes
    every file system written to once when the process ends (syncfs);
    "off" flushes nothing. The variable is read once, when the library
    starts: another value makes the import raise ValueError, before any
    work."""

    def __init__(self, path, mode):
        self.path, self.mode = path, mode
        self.handle = None
        try:
            with _interrupt_deferred():
                self.handle = lib.kvl_file_open(os.fsencode(path), mode.encode())
            if not self.handle:
                raise last_error()
        except BaseException:
            if self.handle:
                lib.kvl_file_close(self.handle, ctypes.byref(ctypes.c_int(1)))
                self.handle = None
            raise

    def __enter__(self):
        return self.handle

    def __exit__(self, kind, value, trace):
        error = ctypes.c_int(1 if kind else 0)
        with _interrupt_deferred():
            handle, self.handle = self.handle, None
            lib.kvl_file_close(handle, ctypes.byref(error))
        if error.value and not kind:
            raise last_error()

    def __del__(self):
        # A file left open (an interrupt between the opening and the `with`)
        # is closed as a failed one: a partial output or a temporary copy
        # goes with it.
        handle, self.handle = getattr(self, 'handle', None), None
        if handle:
            try:
                lib.kvl_file_close(handle, ctypes.byref(ctypes.c_int(1)))
            except Exception:  # noqa: BLE001 - (at exit the library may be gone)
                pass
