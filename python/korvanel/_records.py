"""The ctypes mirrors of the library's public records under the names the
modules had for them, and the restraint-type numbers of the feature-name
library. Only the generated floor is imported here, so every module may
take them.

Every mirror is the floor's generated layout (whole records, written from
the headers), made on first use like the floor's records; the modules
themselves name the records of the floor (_capi.kvl_model). The
record-mirror test compares the floor with the header."""

import ctypes

from korvanel import _capi


# Mirror name -> the record of the floor.
MIRRORS = {
    # arrays and the libraries record
    '_Dim': 'kvl_array_dim',
    '_Array': 'kvl_array',
    '_Topology': 'kvl_topology',
    '_Parameters': 'kvl_parameters',
    '_Libraries': 'kvl_libraries',
    '_IoData': 'kvl_io_data',
    # the model record and its parts
    '_Coordinates': 'kvl_coordinates',
    '_StructureHead': 'kvl_structure',
    '_TemplateStructure': 'kvl_structure',
    '_Sequence': 'kvl_sequence',
    '_AlignmentHead': 'kvl_alignment',
    '_PseudoAtoms': 'kvl_pseudo_atoms',
    '_HashContacts': 'kvl_hash_contacts',
    '_Vector': 'kvl_vector',
    '_Schedule': 'kvl_schedule',
    '_ModelHead': 'kvl_model',
    '_Symmetry': 'kvl_symmetry',
    '_RestraintCounts': 'kvl_restraints',
    '_ModelRestraints': 'kvl_model',
    '_EnergySettings': 'kvl_energy_data',
}


def mirror(name, module=__name__):
    """The record class of mirror `name`; AttributeError, naming `module`,
    for any other name."""
    record = MIRRORS.get(name)
    if record is None:
        raise AttributeError('module %r has no attribute %r' % (module, name))
    return getattr(_capi, record)


def __getattr__(name):
    return mirror(name)


def _arrays(*names):
    return [(n, _capi.kvl_array) for n in names]


def _ints(*names):
    return [(n, ctypes.c_int32) for n in names]


# ---- restraint types ----

# Physical restraint types (feature-name library): the count of scale factors.
N_PHYSICAL_TYPES = 39
PHI_PSI_TYPE = 25
CLASS_PAIR_TYPE = 31
CHI_TYPES = (14, 15, 16, 17, 24)
