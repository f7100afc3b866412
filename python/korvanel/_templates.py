"""The template structure of an alignment entry, read in place (loaded
after the modules whose mirrors it extends)."""

from korvanel import _capi

# kvl_structure, whole: its per-residue candidate atoms follow the
# coordinates.
_TemplateStructure = _capi.kvl_structure
