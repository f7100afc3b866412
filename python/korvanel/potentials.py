"""Implicit-solvent (GB/SA) and statistical-potential (SOAP) energy terms
added to an energy data's list of energy terms.

`energy_data` is the handle of an energy data (as `kvl_energy_data_new`
returns it and the optimisers take it). Each term is weighed by the
schedule scale of its physical restraint type and released with the energy
data. Positions are 0-based places in the list (0 or less: the front; past
the end: the end).

    add_gbsa_term(ed, '${LIB}/solv.lib', physical_type=36, column=2, cutoff=8.0)
    add_soap_pair_term(ed, 'soap_pair.hdf5', physical_type=31)
"""

import ctypes
import os

from korvanel._lib import lib, declare
from korvanel.modelling import _status_call

__all__ = ['add_gbsa_term', 'add_soap_pair_term', 'add_soap_od_term', 'add_soap_access_term']

_P = ctypes.c_void_p
_INT = ctypes.c_int
_STR = ctypes.c_char_p
_INTP = ctypes.POINTER(ctypes.c_int)

declare('kvl_gbsa_create', None, _P, _INT, _INT, _STR, _INT, ctypes.c_float)
declare('kvl_soap_od_create', None, _P, _INT, _INT, _STR, _INTP)
declare('kvl_soap_access_create', None, _P, _INT, _INT, _STR)
declare('kvl_soap_pair_create', None, _P, _INT, _INT, _STR, _INTP)


def add_gbsa_term(energy_data, solvation_file, physical_type, column, cutoff, position=0):
    """Adds a generalized-Born solvation term with a surface term.

    The solvation file lists, per atom type of the radii library and in its
    order, a radius and surface-tension columns; `column` (1-based) picks
    the tension. Born radii are estimated from the neighbours within
    `cutoff` (angstroms). The file is read at the first evaluation, so a
    bad file shows up as a failed evaluation."""
    lib.kvl_gbsa_create(energy_data, position, physical_type, os.fsencode(solvation_file), column, cutoff)


def add_soap_pair_term(energy_data, potential_file, physical_type, position=0):
    """Adds the pairwise SOAP distance potential of an HDF5 file; the file
    is read now (once per process and file name) and a file that cannot be
    read raises the library's error, adding no term."""
    _status_call(lib.kvl_soap_pair_create, energy_data, position, physical_type, os.fsencode(potential_file))


def add_soap_od_term(energy_data, potential_file, physical_type, position=0):
    """Adds the orientation-dependent SOAP pair potential of an HDF5 file;
    read now, as for `add_soap_pair_term`. This term has no gradient."""
    _status_call(lib.kvl_soap_od_create, energy_data, position, physical_type, os.fsencode(potential_file))


def add_soap_access_term(energy_data, potential_file, physical_type, position=0):
    """Adds the SOAP atomic-accessibility potential of an HDF5 file. The
    file is read at the first evaluation, which fails when it cannot be
    read. This term has no gradient."""
    lib.kvl_soap_access_create(energy_data, position, physical_type, os.fsencode(potential_file))
