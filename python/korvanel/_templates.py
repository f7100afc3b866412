"""The template structure of an alignment entry, read in place (loaded
after the modules whose mirrors it extends)."""

import ctypes

from korvanel.comparative import _StructureHead
from korvanel.modelling import _Array


class _TemplateStructure(ctypes.Structure):
    """kvl_structure up to its per-residue candidate atoms."""
    _fields_ = list(_StructureHead._fields_) + [('idihc', _Array), ('imnchw', _Array), ('idsta1', _Array)]
