"""The ctypes mirrors of the library's public records that the modules
read in place, and the restraint-type numbers of the feature-name library.
Nothing of the package is imported here, so every module may take them.

A mirror covers a record whole or up to the last field the package reads
(a head); the record-layout test compares every one with the header."""

import ctypes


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


# ---- the model record and its parts ----

class _Coordinates(ctypes.Structure):
    _fields_ = (_ints('natm', 'natm2', 'maxatm', 'stamp')
                + _arrays('iresatm', 'iatmr1', 'occ', 'biso', 'x', 'y', 'z', 'atmacc', 'atmnam', 'element',
                          'resnum'))


class _StructureHead(ctypes.Structure):
    """kvl_structure up to its coordinates."""
    _fields_ = [('loaded', ctypes.c_int32), ('search_atom_file', ctypes.c_int32), ('cd', _Coordinates)]


class _Sequence(ctypes.Structure):
    _fields_ = (_ints('nres', 'maxres', 'nseg', 'maxseg', 'stamp')
                + _arrays('segid', 'irestyp', 'iress1', 'iress2')
                + [('resol', ctypes.c_float), ('rfactor', ctypes.c_float), ('name', ctypes.c_void_p),
                   ('source', ctypes.c_void_p), ('prottyp', ctypes.c_void_p), ('rng_chain', ctypes.c_char * 2),
                   ('rng_resnum', ctypes.c_char * 10)])


class _AlignmentHead(ctypes.Structure):
    """kvl_alignment up to its residue-index matrix."""
    _fields_ = _ints('nseq', 'maxseq', 'naln', 'maxaln', 'ncomment', 'maxcomment') + _arrays('ialn')


class _PseudoAtoms(ctypes.Structure):
    _fields_ = (_ints('nindpsd', 'maxindpsd', 'npsdsv', 'maxpsdsv', 'npsd', 'maxpsd')
                + _arrays('psdsv', 'iatpsd', 'indpsd', 'ipsd', 'ipsdsv', 'ipstyp', 'npsdef'))


class _HashContacts(ctypes.Structure):
    _fields_ = (_ints('nbuckets', 'maxbuckets') + _arrays('nentries') + _ints('maxentries')
                + _arrays('ientry', 'jentry'))


class _Vector(ctypes.Structure):
    _fields_ = [('storage', _Array), ('count', ctypes.c_int32)]


class _Schedule(ctypes.Structure):
    _fields_ = [('scaln', _Array), ('optimizer', ctypes.c_int32 * 50),
                ('residue_span_range', (ctypes.c_int32 * 2) * 50), ('nsteps', ctypes.c_int32),
                ('current_step', ctypes.c_int32)]


class _ModelHead(ctypes.Structure):
    """kvl_model up to its schedule."""
    _fields_ = ([('nss', ctypes.c_int32), ('maxss', ctypes.c_int32), ('trace_file', ctypes.c_void_p),
                 ('seq_id', ctypes.c_float), ('objfunc', ctypes.c_float), ('extra_header', ctypes.c_void_p),
                 ('cd', _Coordinates), ('seq', _Sequence), ('keywords', ctypes.c_void_p),
                 ('data', ctypes.c_void_p)]
                + _arrays('charge', 'vx', 'vy', 'vz', 'dvx', 'dvy', 'dvz', 'iatta', 'iatttyp', 'idihres',
                          'natngh', 'iss')
                + [('pseudo_atoms', _PseudoAtoms), ('hash_contacts', _HashContacts), ('ic', _Vector),
                   ('schedule', _Schedule)])


class _Symmetry(ctypes.Structure):
    _fields_ = (_ints('natmsym', 'maxatmsym', 'nsegsym', 'maxsegsym')
                + _arrays('wghsym', 'isegsym', 'iatsym1', 'iatsym2'))


class _RestraintCounts(ctypes.Structure):
    """kvl_restraints up to its restraint counts."""
    _fields_ = _ints('nindatm', 'maxindatm', 'ncsr', 'maxcsr')


class _ModelRestraints(ctypes.Structure):
    """kvl_model up to the counts of its restraint set."""
    _fields_ = list(_ModelHead._fields_) + [('symmetry', _Symmetry), ('restraints', _RestraintCounts)]


class _EnergySettings(ctypes.Structure):
    """kvl_energy_data up to its pair-term range (settings read and written
    in place)."""
    _fields_ = [('terms', ctypes.c_void_p), ('simloc', ctypes.c_void_p), ('distsimloc', ctypes.c_void_p),
                ('lennard_jones_switch', ctypes.c_float * 2), ('coulomb_jones_switch', ctypes.c_float * 2),
                ('contact_shell', ctypes.c_float), ('relative_dielectric', ctypes.c_float),
                ('radii_factor', ctypes.c_float)] + _ints(
        'dynamic_pairs', 'dynamic_sphere', 'dynamic_coulomb', 'dynamic_lennard', 'dynamic_korvanel',
        'dynamic_atom_group') + [
        ('update_dynamic', ctypes.c_float), ('nonbonded_sel_atoms', ctypes.c_int32),
        ('covalent_cys', ctypes.c_int32), ('excl_sources', ctypes.c_int32 * 4), ('nlogn_use', ctypes.c_int32),
        ('max_cells', ctypes.c_int32), ('sphere_stdv', ctypes.c_float), ('coulomb_factor', ctypes.c_float),
        ('coulomb_switch_coef', ctypes.c_float * 2), ('lj_switch_coef', ctypes.c_float * 2),
        ('max_shift', ctypes.c_float), ('pair_term_range', ctypes.c_float)]


class _TemplateStructure(ctypes.Structure):
    """kvl_structure up to its per-residue candidate atoms."""
    _fields_ = list(_StructureHead._fields_) + [('idihc', _Array), ('imnchw', _Array), ('idsta1', _Array)]


# ---- restraint types ----

# Physical restraint types (feature-name library): the count of scale factors.
N_PHYSICAL_TYPES = 39
PHI_PSI_TYPE = 25
CLASS_PAIR_TYPE = 31
CHI_TYPES = (14, 15, 16, 17, 24)
