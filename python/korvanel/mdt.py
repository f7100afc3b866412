"""Statistical (MDT) tables of aligned-residue features and the library of
feature types they refer to.

A table holds cell values indexed by the bins of its features (the last
feature varies fastest); homology-derived restraints read one row of it,
along the last feature, at each alignment position. The feature library
says, for each feature number, how it is evaluated and which bins it has.

    with MDTLibrary() as features, MDTTable() as table:
        features.register(1, 'RESIDUE TYPE OF A (1)', icode=9, iprot=1)
        features.set_bins(1, 22)
        table.set_features([(1, 0, 0)])
        table.set_values([1.0] * 22)
        table.setup_check(features)

Features and bins are numbered from 1, as in the library."""

import collections
import ctypes
import struct

from korvanel import _capi
from korvanel._capi import lib
from korvanel.errors import call_checked, reported_call

__all__ = ['MDTTable', 'MDTLibrary', 'MDTFeature', 'MDTBin', 'LibraryFeature']

READIN_FLAGS = 14


def _at(address, cls, i):
    """Element `i` of the C array of `cls` records at `address`."""
    return ctypes.cast(address, ctypes.POINTER(cls))[i]


# Cell layout of each storage type: struct code, integer bit width (0 for reals).
_CELLS = {1: ('f', 0), 2: ('d', 0), 3: ('i', 32), 4: ('I', 32), 5: ('h', 16), 6: ('H', 16),
          7: ('b', 8), 8: ('B', 8)}

MDTFeature = collections.namedtuple('MDTFeature', 'ifeat istart iend nbins stride')
MDTFeature.__doc__ = 'One feature of a table: its library feature number and the bins it uses.'
MDTBin = collections.namedtuple('MDTBin', 'low high symbol')
MDTBin.__doc__ = 'One bin of a library feature: [low, high) and its symbol (None when unset).'
LibraryFeature = collections.namedtuple('LibraryFeature', 'number name icode iprot deps itsymb bins')
LibraryFeature.__doc__ = 'A registered feature type and its bins.'


def _text(address):
    return ctypes.string_at(address).decode('utf-8', 'replace') if address else None


_status_call = call_checked


class _Owned:
    """A record of the library owned by this object: usable in a `with`
    block; close() releases its contents."""

    _what = 'record'

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        """Releases the record's contents; the object cannot be used after."""
        if getattr(self, '_open', False):
            self._release()
            self._open = False

    def __del__(self):
        self.close()

    def _ensure_open(self):
        if not self._open:
            raise ValueError('the %s is closed' % self._what)


class MDTLibrary(_Owned):
    """The registry of feature types that tables refer to: for each feature
    number its name, how it is evaluated (`icode`), which proteins it
    compares (`iprot`: 1 template A, 2 protein B, 3 both), the template data
    it needs (readin flags: 1 structures, 3 accessibilities, 4 neighbours,
    13 conformation classes) and its bins. Use it in a `with` block, or
    call close(), to release it."""

    _what = 'MDT library'

    def __init__(self):
        self._rec = _capi.kvl_mdt_library()
        lib.kvl_mdt_library_init(ctypes.byref(self._rec))
        self._open = True

    def _release(self):
        lib.kvl_mdt_library_dealloc(ctypes.byref(self._rec))

    @property
    def nfeat(self):
        """The highest feature number registered."""
        return self._rec.nfeat

    def register(self, number, name, icode, iprot, deps=(), aux_int=1, aux_flag=False):
        """Registers feature type `number` (from 1) under `name`, evaluated
        with code `icode` (9 residue type, 12 main-chain class, 18-21 chi1-4
        class, 23-25 phi/psi/omega class, 27 chi5 class) for the proteins of
        `iprot`; `deps` lists the readin flags (1 to 14) it needs. Numbers
        skipped on the way stay unregistered. Bins are left as they are.

        aux_int, aux_flag: stored with the feature and passed on; the library
            reads neither (defaults 1 and False)."""
        self._ensure_open()
        number = int(number)
        if number < 1:
            raise ValueError('feature numbers start at 1: %d' % number)
        flags = [int(d) for d in deps]
        if any(d <= 0 for d in flags):
            raise ValueError('readin flags must be positive: %r' % (flags,))
        args = [ctypes.c_int(v) for v in flags] + [ctypes.c_int(0)]
        # (no status: a failure is the last error)
        reported_call(lib.kvl_mdt_libfeature_register, ctypes.byref(self._rec), ctypes.c_int(number),
                      ctypes.c_char_p(name.encode()), ctypes.c_int(int(icode)), ctypes.c_int(int(iprot)),
                      ctypes.c_int(int(aux_int)), ctypes.c_int(1 if aux_flag else 0), *args)

    def _entry(self, number):
        self._ensure_open()
        if not 1 <= number <= self._rec.nfeat:
            raise IndexError('no MDT feature %d (the library has %d)' % (number, self._rec.nfeat))
        return _at(self._rec.features, _capi.kvl_mdt_libfeature, number - 1)

    def set_bins(self, number, nbins, ranges=None):
        """Gives feature `number` `nbins` bins (the last is by convention the
        undefined bin); `ranges` may list (low, high) for the first bins.
        Registered or not, any number in the library can take bins.

        ranges: default None: the bins keep their ranges."""
        entry = self._entry(number)
        if nbins < 0:
            raise ValueError('a bin count cannot be negative: %d' % nbins)
        lib.kvl_mdt_libfeature_nbins_set(ctypes.pointer(entry), int(nbins))
        if ranges is not None:
            ranges = list(ranges)
            if len(ranges) > nbins:
                raise ValueError('more ranges than bins')
            for j, (low, high) in enumerate(ranges):
                bin_ = _at(entry.bins, _capi.kvl_mdt_bin, j)
                bin_.low = low
                bin_.high = high

    def feature(self, number):
        """The registered feature `number` with its bins, as a LibraryFeature
        (name None for a number never registered)."""
        e = self._entry(number)
        deps = [_at(e.deps, ctypes.c_int, i) for i in range(e.ndeps)] if e.ndeps and e.deps else []
        bins = [_at(e.bins, _capi.kvl_mdt_bin, j) for j in range(e.nbins)]
        bins = [MDTBin(b.low, b.high, _text(b.symbol)) for b in bins]
        return LibraryFeature(number, _text(e.name), e.icode, e.iprot, deps, e.itsymb, bins)


class MDTTable(_Owned):
    """A multi-dimensional table of cells indexed by the bins of its
    features, the last feature varying fastest. Cells are stored as
    `bin_type` 1 (float32, the default), 2 (float64), 3/4 (signed/unsigned
    32-bit), 5/6 (16-bit) or 7/8 (8-bit); integer types truncate toward zero
    and keep the low bits. Use it in a `with` block, or call close(), to
    release it."""

    def __init__(self, bin_type=1):
        self._rec = _capi.kvl_mdt()
        lib.kvl_mdt_init(ctypes.byref(self._rec))
        self._open = True
        if int(bin_type) not in _CELLS:
            self.close()
            raise ValueError('cell storage type must be 1 to 8: %r' % bin_type)
        self._rec.bin_type = int(bin_type)

    _what = 'MDT table'

    def _release(self):
        lib.kvl_mdt_dealloc(ctypes.byref(self._rec))

    @property
    def bin_type(self):
        """The storage type of the cells, 1 to 8: 32-bit and 64-bit floats
        (1, 2), signed and unsigned integers of 32 (3, 4), 16 (5, 6) and 8
        bits (7, 8)."""
        return self._rec.bin_type

    @property
    def cell_size(self):
        """Bytes per cell of the storage type."""
        return lib.kvl_mdt_bin_get_size(ctypes.byref(self._rec))

    @property
    def nbinx(self):
        """Bins of the last feature (set by the restraint set-up)."""
        return self._rec.nbinx

    @property
    def nprot(self):
        """Proteins the features compare (1 to 3), after setup_check()."""
        return self._rec.nprot

    @property
    def readin(self):
        """The readin flags 1..14 the features need, as a set, after setup_check()."""
        return {k + 1 for k in range(READIN_FLAGS) if self._rec.readin[k]}

    @property
    def features(self):
        """The table's features in order, as MDTFeature records."""
        return [MDTFeature(f.ifeat, f.istart, f.iend, f.nbins, f.stride)
                for f in (_at(self._rec.features, _capi.kvl_mdt_feature, i) for i in range(self._rec.nfeat))]

    def set_features(self, features):
        """Sets the table's features from (library feature, first bin, last
        bin) triples; a first or last bin of 0 stands for the feature's
        first or last bin, filled in by setup_check().

        features: the (library feature, first bin, last bin) triples, library
            features from 1."""
        self._ensure_open()
        features = [tuple(int(v) for v in f) for f in features]
        lib.kvl_mdt_nfeat_set(ctypes.byref(self._rec), len(features))
        for i, (ifeat, istart, iend) in enumerate(features):
            f = _at(self._rec.features, _capi.kvl_mdt_feature, i)
            f.ifeat, f.istart, f.iend = ifeat, istart, iend

    def set_values(self, values):
        """Replaces the cells by `values`, in storage order (last feature
        fastest), converted to the storage type."""
        self._ensure_open()
        values = list(values)
        lib.kvl_mdt_nelems_set(ctypes.byref(self._rec), len(values))
        code, bits = _CELLS[self._rec.bin_type]
        size = struct.calcsize(code)
        packed = bytearray()
        for v in values:
            if bits:
                n = int(v) & ((1 << bits) - 1)  # truncated toward zero, low bits
                if code.islower() and n >= 1 << (bits - 1):
                    n -= 1 << bits
                packed += struct.pack('=' + code, n)
            else:
                packed += struct.pack('=' + code, float(v))
        if packed:
            ctypes.memmove(self._rec.bindata, bytes(packed), len(values) * size)

    @property
    def values(self):
        """The cells in storage order, as Python numbers."""
        self._ensure_open()
        code, _ = _CELLS[self._rec.bin_type]
        n = self._rec.nelems
        if n == 0:
            return []
        raw = ctypes.string_at(self._rec.bindata, n * struct.calcsize(code))
        return list(struct.unpack('=%d%s' % (n, code), raw))

    def setup_check(self, library):
        """Checks the features against the library (first and last bins of 0
        become the feature's range; every bin inside the feature's bins;
        enough cells), computes the strides, then the readin flags and the
        protein count. Raises the library's error when a check fails.

        library: the `MDTLibrary` of the features."""
        self._ensure_open()
        library._ensure_open()
        _status_call(lib.kvl_mdt_setup_check, ctypes.byref(self._rec), ctypes.byref(library._rec))

    def getdata(self, alignment, neighbour_contact=6.0, neighbour_options=0, accessibility_type=2,
                accessibility_value=1):
        """Reads the template structures of `alignment` (a korvanel
        Alignment) and computes what the table's readin flags ask for:
        residue neighbours within `neighbour_contact` angstroms, residue
        accessibilities, dihedral angles. Returns the number of entries
        that carry structure data.

        neighbour_options: option bits of the residue neighbours; bit 0 asks
            for side-chain-only neighbours, which are refused (default 0).
        accessibility_type: template accessibility: 1 contact areas, 2
            accessible surface (default).
        accessibility_value: the second accessibility setting, handed to the
            template accessibility calculation (default 1)."""
        self._ensure_open()
        count = ctypes.c_int(0)
        env = alignment.env
        _status_call(lib.kvl_mdt_getdata, ctypes.byref(self._rec), ctypes.byref(count), alignment._aln,
                     float(neighbour_contact), int(neighbour_options), int(accessibility_type),
                     int(accessibility_value), env._io, env._libs)
        return count.value

    def precalc(self, library, alignment):
        """Computes, for every entry of `alignment` whose structure is read,
        the conformation classes (main-chain class, dihedral classes) that
        the table's features need. Run getdata() first.

        library: the `MDTLibrary` of the features."""
        self._ensure_open()
        library._ensure_open()
        _status_call(lib.kvl_mdt_precalc, ctypes.byref(self._rec), ctypes.byref(library._rec),
                     alignment._aln, alignment.env._libs)
