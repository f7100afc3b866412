"""The ctypes mirrors of the library's public records that the modules
read in place, and the restraint-type numbers of the feature-name library.
Only the generated floor is imported here, so every module may take them.

The model's records are the floor's generated layouts under the names the
modules use; the arrays and libraries mirrors are written by hand, whole or
up to the last field the package reads (a head); the record-layout test
compares every one with the header."""

import ctypes

from korvanel import _capi


# ---- arrays and the libraries record ----

class _Dim(ctypes.Structure):
    _fields_ = [('lbound', ctypes.c_int64), ('extent', ctypes.c_int64),
                ('stride', ctypes.c_int64)]


class _Array(ctypes.Structure):
    _fields_ = [('base', ctypes.c_void_p), ('allocated', ctypes.c_int32),
                ('rank', ctypes.c_int32), ('kind', ctypes.c_int32),
                ('elem_size', ctypes.c_int32), ('dim', _Dim * 4)]


def _arrays(*names):
    return [(n, _Array) for n in names]


def _ints(*names):
    return [(n, ctypes.c_int32) for n in names]


class _Topology(ctypes.Structure):
    _fields_ = (_ints('submodel', 'nrestop', 'nread', 'nloaded', 'auto_angles',
                      'auto_dihedrals', 'npatchtyp', 'maxpatchtyp')
                + _arrays('restyp', 'patchtyp', 'amrt', 'element')
                + [('patch_names', ctypes.c_void_p)])


class _Parameters(ctypes.Structure):
    _fields_ = (_ints('nbnd', 'maxbnd', 'nang', 'maxang', 'ndih', 'maxdih',
                      'nimp', 'maximp')
                + _arrays('bnd', 'ang', 'dih', 'imp', 'fbnd', 'fang', 'fdih',
                          'fimp', 'abnd', 'aang', 'adih', 'aimp', 'idih',
                          'iimp', 'eminat', 'eminat2', 'rminat', 'rminat2'))


class _Libraries(ctypes.Structure):
    """kvl_libraries up to its parameters."""
    _fields_ = (_ints('nrestyp', 'maxrestyp', 'natmtyp', 'maxatmtyp',
                      'maxdihopt', 'nsslib', 'maxsslib', 'maxnresss')
                + _arrays('nresss', 'itypss', 'dstss', 'sscut')
                + _ints('iblktyp', 'igaptyp', 'ihohtyp')
                + [('rand', ctypes.c_int32 * 59),
                   ('aux_word', ctypes.c_int32 * 2),
                   ('aux_table', ctypes.c_int32 * 97)]
                + _arrays('brkres', 'chmres', 'kvlres', 'hetatm', 'stdres',
                          'stdres_nodef')
                + [('idefatm', ctypes.c_int32),
                   ('icodtyp', ctypes.c_int32 * 256),
                   ('nmnch', ctypes.c_int32),
                   ('mnchgrid', ctypes.c_int32 * (21 * 36 * 36)),
                   ('mnchalph', ctypes.c_char * 64)]
                + _ints('ndihopt_max', 'ndihlib_max')
                + [('dihnam', ctypes.c_char * 36)]
                + _arrays('amnch', 'smnch', 'rmnch', 'wmnch', 'rrwght',
                          'adihlib', 'dihcls', 'sdihlib', 'wdihlib', 'ndihlib',
                          'ndihopt', 'dihlib', 'vdwcnt', 'vdwcnt14', 'chmatm')
                + _ints('nvdwset', 'ngroupings')
                + [('nresgrp', ctypes.c_int32 * 5),
                   ('topology', _Topology),
                   ('parameters', _Parameters)])


class _IoData(ctypes.Structure):
    _fields_ = (_ints('read_hetatm', 'read_hydrogen', 'read_water',
                      'convert_modified')
                + [('atom_files_directory', ctypes.c_void_p)])


# ---- the model record and its parts (layouts generated from the headers) ----

_Coordinates = _capi.kvl_coordinates
_StructureHead = _capi.kvl_structure
_TemplateStructure = _capi.kvl_structure
_Sequence = _capi.kvl_sequence
_AlignmentHead = _capi.kvl_alignment
_PseudoAtoms = _capi.kvl_pseudo_atoms
_HashContacts = _capi.kvl_hash_contacts
_Vector = _capi.kvl_vector
_Schedule = _capi.kvl_schedule
_ModelHead = _capi.kvl_model
_Symmetry = _capi.kvl_symmetry
_RestraintCounts = _capi.kvl_restraints
_ModelRestraints = _capi.kvl_model
_EnergySettings = _capi.kvl_energy_data


# ---- restraint types ----

# Physical restraint types (feature-name library): the count of scale factors.
N_PHYSICAL_TYPES = 39
PHI_PSI_TYPE = 25
CLASS_PAIR_TYPE = 31
CHI_TYPES = (14, 15, 16, 17, 24)
