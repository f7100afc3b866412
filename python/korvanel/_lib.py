"""Loads libkorvanel11 and GLib and declares the GLib functions this package
calls; the library's own exports are declared in _capi (generated from the
headers)."""

import _thread
import ctypes
import os
import sys

LIBRARY_NAME = 'libkorvanel11.so'


def _find_library():
    """The library in the platform directory: the directory that holds this
    package, else a module path entry (a package run from its source tree);
    else the system loader's search. The package's own directory comes
    first, so that a file of that name beside a script is not taken."""
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for directory in [here] + list(sys.path):
        if not directory:
            continue
        candidate = os.path.join(directory, LIBRARY_NAME)
        if os.path.isfile(candidate):
            return candidate
    return LIBRARY_NAME


# Ctrl-C while the library calls back into Python (its log, a user's energy
# term) raises KeyboardInterrupt inside the callback, where ctypes can only
# print it and go on. It is kept here and raised again when the export that
# made the call returns.
_interrupted = False
_CALLBACK_FAILED = 'Exception ignored on calling ctypes callback function'


def _keep_interrupt(unraisable, previous=sys.unraisablehook):
    global _interrupted
    if issubclass(unraisable.exc_type, KeyboardInterrupt) and \
            (unraisable.err_msg or '').startswith(_CALLBACK_FAILED):
        _interrupted = True
        return
    previous(unraisable)


def _after_call(result, function, arguments):
    global _interrupted
    if _interrupted:
        _interrupted = False
        raise KeyboardInterrupt
    return result


# The library keeps one state per process, and ctypes lets other threads
# run during a call: calls from several threads run one at a time, under
# one lock that the calling thread holds again when the library calls back
# into Python and the callback calls in. The library's own threads never
# call back into Python.
_call_lock = _thread.RLock()


def _renew_call_lock():
    # (a fork's child has no thread to release a lock held at the fork)
    global _call_lock
    _call_lock = _thread.RLock()


os.register_at_fork(after_in_child=_renew_call_lock)

# Exports that take no part of the library's state but a registry that may
# be used from any thread, at any time (a signal handler's).
_UNLOCKED = frozenset(['kvl_partial_remove_all'])


class _Export:
    """An export called under the library's lock; its ctypes function's
    attributes (restype, argtypes, errcheck...) are read and set through it."""

    __slots__ = ('_function',)

    def __init__(self, function):
        object.__setattr__(self, '_function', function)

    def __call__(self, *args):
        with _call_lock:
            return self._function(*args)

    @property
    def _as_parameter_(self):
        # Passed to ctypes (a cast, an argument) as the function's address.
        return self._function

    def __getattr__(self, name):
        return getattr(self._function, name)

    def __setattr__(self, name, value):
        setattr(self._function, name, value)

    def __repr__(self):
        return '<korvanel export %s>' % self._function.__name__


def _serialised(name, function):
    """The export `function`, called under the library's lock unless it is
    one of the exports that need none."""
    return function if name in _UNLOCKED else _Export(function)


class _Library(ctypes.CDLL):
    """The library: every export is called under the library's lock (see
    `_serialised`), raises a Ctrl-C kept during its call and gets its result
    and argument types from `signature(name)` ((result, arguments) or None;
    set by _capi) when it is first looked up."""

    @staticmethod
    def signature(name):
        return None

    def __getitem__(self, name):
        function = super().__getitem__(name)
        function.errcheck = _after_call
        types = self.signature(name)
        if types is not None:
            function.restype = types[0]
            function.argtypes = types[1]
        return _serialised(name, function)


sys.unraisablehook = _keep_interrupt
lib = _Library(_find_library())
glib = ctypes.CDLL('libglib-2.0.so.0')


class GError(ctypes.Structure):
    _fields_ = [('domain', ctypes.c_uint32), ('code', ctypes.c_int),
                ('message', ctypes.c_char_p)]


LOG_FUNCTION = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)


def declare(name, restype, *argtypes):
    """Gives an export its result and argument types (for scripts that call
    an export directly; the package takes every export's types from _capi).
    """
    function = getattr(lib, name)
    function.restype = restype
    function.argtypes = list(argtypes)


glib.g_free.restype = None
glib.g_free.argtypes = [ctypes.c_void_p]
glib.g_error_free.restype = None
glib.g_error_free.argtypes = [ctypes.POINTER(GError)]
glib.g_error_new_literal.restype = ctypes.POINTER(GError)
glib.g_error_new_literal.argtypes = [ctypes.c_uint32, ctypes.c_int, ctypes.c_char_p]
glib.g_getenv.restype = ctypes.c_char_p
glib.g_getenv.argtypes = [ctypes.c_char_p]
glib.g_try_malloc.restype = ctypes.c_void_p
glib.g_try_malloc.argtypes = [ctypes.c_size_t]
glib.g_try_malloc0.restype = ctypes.c_void_p
glib.g_try_malloc0.argtypes = [ctypes.c_size_t]
glib.g_strfreev.restype = None
glib.g_strfreev.argtypes = [ctypes.c_void_p]


def int_array(values):
    """A C int array of the values (at least one element, so an empty list
    still passes a valid pointer) and their count."""
    values = [int(v) for v in values]
    return (ctypes.c_int * max(len(values), 1))(*values), len(values)


# The package's errors module, which sits above this one and hands itself
# over when it is imported (korvanel.errors).
errors = None


def not_made(what):
    """The exception for a string or an object that the library returned
    none of: the error it reported (a MemoryError for a failed allocation),
    else a MemoryError naming `what`."""
    error = lib.kvl_error_get()
    if error:
        glib.g_error_free(error)
        return errors.last_error()
    return errors.KorvanelMemoryError('The library could not make %s' % what)


def new_string(address):
    """A str from a new string returned by the library, which is released.
    A null pointer is a string the library could not make: it raises the
    error the library reported (MemoryError for a failed allocation), never
    gives a value. For an export whose null result also means "none", see
    `optional_string`."""
    if not address:
        raise not_made('a string')
    try:
        return ctypes.string_at(address).decode('utf-8', 'replace')
    finally:
        glib.g_free(address)


def optional_string(function, *args):
    """The str of a new string that the export `function` returns for
    `args`; None where it returns a null pointer without reporting an error
    (the last error is cleared first), the error it reported otherwise."""
    lib.kvl_error_clear()
    address = function(*args)
    if not address:
        error = lib.kvl_error_get()
        if not error:
            return None
        glib.g_error_free(error)
    return new_string(address)


def new_string_vector(items):
    """A new GLib string vector (null-terminated, released with g_strfreev)
    of the byte strings `items`. Its memory comes from GLib's g_try_*
    allocators, which return null where g_strsplit and g_strdup would end
    the process: without room it raises MemoryError and keeps nothing."""
    items = [bytes(item) for item in items]
    vector = glib.g_try_malloc0(ctypes.sizeof(ctypes.c_void_p) * (len(items) + 1))
    if not vector:
        raise MemoryError('no memory for a list of %d strings' % len(items))
    slots = (ctypes.c_void_p * (len(items) + 1)).from_address(vector)
    for i, item in enumerate(items):
        copy = glib.g_try_malloc(len(item) + 1)
        if not copy:
            glib.g_strfreev(vector)
            raise MemoryError('no memory for a string of %d bytes' % len(item))
        ctypes.memmove(copy, item, len(item))
        ctypes.memset(copy + len(item), 0, 1)
        slots[i] = copy
    return vector


def new_handle(function, *args):
    """The object that the export `function` (a `kvl_*_new`) makes for
    `args`; when it makes none, the error it reported is raised (a
    MemoryError for a failed allocation)."""
    handle = function(*args)
    if not handle:
        raise not_made('the object of %s' % getattr(function, '__name__', 'an export'))
    return handle


def array_view(array, ctype, n):
    """The first `n` elements of a one-dimensional library array (a
    kvl_array record numbered from 1) as a ctypes array of `ctype` over its
    memory, or None where it is laid out otherwise (not allocated, another
    element size, gaps between elements, fewer elements)."""
    size = ctypes.sizeof(ctype)
    if n <= 0 or not array.base or array.rank != 1 or array.elem_size != size or array.dim[0].lbound != 1 \
            or array.dim[0].stride != size or array.dim[0].extent < n:
        return None
    return (ctype * n).from_address(array.base)


def atom_names(cd):
    """The names of the atoms of the coordinates record `cd` (a
    kvl_coordinates), blanks stripped, in atom order."""
    n = cd.natm
    names = array_view(cd.atmnam, ctypes.c_char * 4, n)
    if names is None:
        where = ctypes.addressof(cd)
        return [new_string(lib.kvl_coordinates_atmnam_get(where, i)).strip() for i in range(max(n, 0))]
    raw = ctypes.string_at(names, 4 * n)
    return [raw[i:i + 4].split(b'\0', 1)[0].decode('utf-8', 'replace').strip() for i in range(0, 4 * n, 4)]


def atom_residues(cd):
    """The residue (from 1) of each atom of the coordinates record `cd`, in
    atom order."""
    n = cd.natm
    residues = array_view(cd.iresatm, ctypes.c_int32, n)
    if residues is None:
        where = ctypes.addressof(cd.iresatm)
        return [lib.kvl_int1_get(where, i) for i in range(max(n, 0))]
    return list(residues)
