"""The ctypes mirrors of the library's public records that the modules
read in place, and the restraint-type numbers of the feature-name library.
Only the generated floor is imported here, so every module may take them.

Every mirror is the floor's generated layout (whole records, written from
the headers) under the name the modules use; the record-mirror test
compares the floor with the header."""

import ctypes

from korvanel import _capi


# ---- arrays and the libraries record ----

_Dim = _capi.kvl_array_dim
_Array = _capi.kvl_array
_Topology = _capi.kvl_topology
_Parameters = _capi.kvl_parameters
_Libraries = _capi.kvl_libraries
_IoData = _capi.kvl_io_data


def _arrays(*names):
    return [(n, _Array) for n in names]


def _ints(*names):
    return [(n, ctypes.c_int32) for n in names]


# ---- the model record and its parts ----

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
