"""Views of the library's arrays that cross the boundary in one call each:
alignment rows, residue types and one-letter codes of a sequence, its chain
ends and the coordinates of a coordinate set.
The library checks every request against the record's own counts (entries,
positions, residues, atoms) and raises through `errors.check` what it
refuses. Records are given by their addresses (an alignment handle, the
address of a kvl_sequence or kvl_coordinates record)."""

import ctypes

from korvanel import _capi
from korvanel._capi import lib
from korvanel._lib import glib, new_string
from korvanel.errors import call_checked, check

__all__ = ['alignment_rows', 'chain_ends', 'coordinates', 'residue_codes', 'residue_types',
           'set_coordinates']


def alignment_rows(aln, entries):
    """The rows of the `entries` (0-based) of the alignment handle `aln`: per
    entry a list of its residue (from 0) at each position, -1 at a gap."""
    entries = [int(e) for e in entries]
    naln = _capi.kvl_alignment.from_address(aln).naln
    if not entries:
        return []
    out = (ctypes.c_int * max(naln * len(entries), 1))()
    call_checked(lib.kvl_alignment_rows_get, aln, (ctypes.c_int * len(entries))(*entries), len(entries), out)
    return [out[k * naln:(k + 1) * naln] for k in range(len(entries))]


def residue_types(seq, first=0, n=None):
    """The residue types of residues `first` .. `first` + `n` - 1 (default:
    to the last) of the sequence record at address `seq`."""
    if n is None:
        n = _capi.kvl_sequence.from_address(seq).nres - first
    out = (ctypes.c_int * max(n, 1))()
    call_checked(lib.kvl_sequence_restyp_get, seq, int(first), int(n), out)
    return out[:n]


def chain_ends(seq):
    """The last residue (from 0) of each chain of the sequence at `seq`."""
    n = _capi.kvl_sequence.from_address(seq).nseg
    out = (ctypes.c_int * max(n, 1))()
    call_checked(lib.kvl_sequence_chain_ends_get, seq, n, out)
    return out[:n]


def residue_codes(seq, libs):
    """The one-letter codes of the residues of the sequence at `seq` (the
    residue types of `libs`), one character per residue."""
    status = ctypes.c_int(0)
    codes = lib.kvl_sequence_codes_get(seq, libs, ctypes.byref(status))
    if status.value != 0:
        glib.g_free(codes)
        check(status.value)
    return new_string(codes)


def coordinates(cd, first=0, n=None):
    """x, y, z of atoms `first` .. `first` + `n` - 1 (default: to the last)
    of the coordinates at `cd`: a ctypes float array, three values per atom."""
    if n is None:
        n = _capi.kvl_coordinates.from_address(cd).natm - first
    out = (ctypes.c_float * max(3 * n, 1))()
    call_checked(lib.kvl_coordinates_xyz_get, cd, int(first), int(n), out)
    return out


def set_coordinates(cd, xyz, first=0):
    """Sets x, y, z of the atoms from `first` on (three values per atom in
    `xyz`, a sequence or a ctypes float array) in the coordinates at `cd`."""
    n = len(xyz) // 3
    if not (isinstance(xyz, ctypes.Array) and xyz._type_ is ctypes.c_float):
        xyz = (ctypes.c_float * max(3 * n, 1))(*xyz)
    call_checked(lib.kvl_coordinates_xyz_set, cd, int(first), n, xyz)
