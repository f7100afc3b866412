"""The modelling road: an environment with its libraries, alignments read
from files, and models generated from an alignment entry, given template
coordinates, completed from internal coordinates and written."""

import ctypes
import os

from korvanel._capi import lib
from korvanel._lib import glib
from korvanel.errors import KorvanelError, call_checked
from korvanel.editing import ModelEditing
from korvanel.alignments import AlignmentEditing, ModelAlignment, _File
from korvanel.lookups import ModelLookups, LibraryFiles
from korvanel.chains import ModelChains
from korvanel.model_data import ModelData
from korvanel.selections import ModelSelections
from korvanel.completion import ModelCompletion, EnvironmentTopology
from korvanel.properties import ModelProperties

__all__ = ['Environment', 'Alignment', 'Model']


# ---- the public layouts that the road reaches into ----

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


_status_call = call_checked


class Environment(LibraryFiles, EnvironmentTopology):
    """The libraries of a modelling run: residue types and the data
    libraries, the residue topology and the force-field parameters; and the
    directories in which atom files are searched. The methods of
    korvanel.lookups.LibraryFiles read more topology and parameter files;
    the topology methods of korvanel.completion.EnvironmentTopology reduce
    and write the topology.

    topology: residue topology library file ("${LIB}" is the installation's
        library folder; default its topology.lib).
    parameters: force-field parameter file (default ${LIB}/parameters.lib).
    atom_files_directory: folder, or list of folders, searched in order for
        template atom files (default ('.',): the current directory); kept
        as the `atom_files_directory` property."""

    def __init__(self, topology='${LIB}/topology.lib',
                 parameters='${LIB}/parameters.lib', atom_files_directory=('.',)):
        self._libs = lib.kvl_libraries_new(None)
        self._io = lib.kvl_io_data_new()
        self._files = (topology, parameters)
        self.atom_files_directory = atom_files_directory
        with _File('${LIB}/restyp.lib', 'r') as fh:
            _status_call(lib.kvl_libraries_read_libs, self._libs, fh)
        libs = _Libraries.from_address(self._libs)
        self._topology = ctypes.addressof(libs.topology)
        self._parameters = ctypes.addressof(libs.parameters)
        with _File(topology, 'r') as fh:
            _status_call(lib.kvl_topology_read, self._topology, self._libs, fh)
        with _File(parameters, 'r') as fh:
            _status_call(lib.kvl_parameters_read, self._parameters, self._libs, fh)
        if (not lib.kvl_topology_in_memory(self._topology)
                or not lib.kvl_parameters_in_memory(self._parameters)):
            raise KorvanelError('the libraries record does not have the layout '
                                'this package expects')

    def arguments(self):
        """Keyword arguments that make an equal environment in another
        process (a parallel run's worker): the library files and the atom
        file directories, relative directories made absolute."""
        def absolute(path):
            return path if '$' in path else os.path.abspath(path)
        return {'topology': absolute(self._files[0]), 'parameters': absolute(self._files[1]),
                'atom_files_directory': [os.path.abspath(d) for d in self._directories]}

    @property
    def atom_files_directory(self):
        """The folders searched in order for atom files, a list of names;
        set it to one folder or a list (relative names are relative to the
        current directory at the time a file is looked up)."""
        return self._directories

    @atom_files_directory.setter
    def atom_files_directory(self, directories):
        if isinstance(directories, (str, bytes, os.PathLike)):
            directories = [directories]
        self._directories = [os.fsdecode(d) for d in directories]
        for d in self._directories:
            if '\n' in d:
                raise ValueError('a directory name holds a line break: %r' % d)
        io = _IoData.from_address(self._io)
        old = io.atom_files_directory
        io.atom_files_directory = glib.g_strsplit(
            os.fsencode('\n'.join(self._directories)), b'\n', -1) if self._directories else None
        if old:
            glib.g_strfreev(old)

    def __del__(self):
        if getattr(self, '_io', None):
            lib.kvl_io_data_free(self._io)
        if getattr(self, '_libs', None):
            lib.kvl_libraries_free(self._libs)


class Alignment(AlignmentEditing):
    """Entries of an alignment file (PIR, FASTA, PAP, LUMISEQ or PSS), read
    in the order of `codes`; without a file, an empty alignment. Template
    entries locate their atom files in the environment's directories; the
    methods of korvanel.alignments.AlignmentEditing append, edit, write and
    describe entries.

    env: the `Environment` whose libraries and atom-file folders are used.
    file: the alignment file (default None: an empty alignment).
    codes: the codes of the entries read, in this order (default ('all',):
        every entry in file order).
    format: 'PIR' (default), 'FASTA', 'PAP', 'LUMISEQ' or 'PSS'.
    remove_gaps: drop the positions where every entry read has a gap
        (default True)."""

    def __init__(self, env, file=None, codes=('all',), format='PIR', remove_gaps=True):
        self.env = env
        self.codes = []
        self._aln = lib.kvl_alignment_new(None)
        if file is not None:
            self.append(file, codes, format=format, remove_gaps=remove_gaps)

    def index(self, code):
        """The 0-based index of the entry coded `code`; KorvanelError when
        the alignment has none."""
        i = lib.kvl_alignment_find_code(self._aln, code.encode())
        if i < 0:
            raise KorvanelError('no alignment entry %r' % code)
        return i

    def __del__(self):
        if getattr(self, '_aln', None):
            lib.kvl_alignment_free(self._aln)


# After the layouts above, which the restraint set's mirror uses.
from korvanel.restraints import ModelRestraints  # noqa: E402


class Model(ModelEditing, ModelAlignment, ModelRestraints, ModelLookups, ModelChains, ModelData,
            ModelSelections, ModelCompletion, ModelProperties):
    """A model: its atoms and topology from an alignment entry, its
    coordinates from the templates and its internal coordinates; read,
    oriented, renamed, reordered and mutated by the methods of
    korvanel.editing.ModelEditing; renumbered and coloured through an
    alignment by those of korvanel.alignments.ModelAlignment; its
    restraint set is `restraints` (korvanel.restraints.ModelRestraints);
    looked up by korvanel.lookups.ModelLookups, its chains filtered,
    written and joined by korvanel.chains.ModelChains, data attached and
    property files written by korvanel.model_data.ModelData; atoms
    selected and moved by korvanel.selections.ModelSelections; patched,
    built and named by korvanel.completion.ModelCompletion; measured by
    korvanel.properties.ModelProperties.

    env: the `Environment` of the model's libraries; the model starts
    empty."""

    def __init__(self, env):
        self.env = env
        self._mdl = lib.kvl_model_new(None)

    def generate_topology(self, alignment, code, patch_default=True):
        """Appends the chains of the entry `code` of `alignment`, with their
        topology from the environment's residue topology. With
        `patch_default` (default True) the first and last residue of each
        chain receive their residue type's default terminal patches."""
        _status_call(lib.kvl_model_topology_generate, self._mdl, alignment._aln,
                     self.env._io, self.env._libs, alignment.index(code),
                     int(patch_default))

    def transfer_xyz(self, alignment, cluster_cut=-1.0, cluster_method='RMSD',
                     report_dir=None):
        """Copies the coordinates of the templates of `alignment` (every
        entry but the last, which must be this model's sequence). With a `cluster_cut`
        above 0 the templates' conformations of each residue are clustered
        by `cluster_method` ('RMSD' or 'MAXIMAL_DISTANCE', atoms paired by
        index, so every template must carry the model's atoms) and only the
        largest cluster below the cut contributes; the reports nmemb.dat and
        occupancy.dat go to `report_dir` (default: the current directory)."""
        _status_call(lib.kvl_transfer_xyz2, self._mdl, alignment._aln,
                     self.env._io, self.env._libs, cluster_cut,
                     cluster_method.encode(),
                     os.fsencode(report_dir) if report_dir else None)

    def build(self, initialize=False):
        """Places the undefined atoms from the internal coordinates. With
        `initialize` (default False) every chain segment is first cleared
        and started again from three seeded atoms at the origin, so all
        coordinates are rebuilt."""
        _status_call(lib.kvl_model_build_ic, self._mdl, self.env._libs,
                     int(initialize))

    @property
    def group_restraints(self):
        """The `korvanel.potentials.GroupRestraints` the model carries, or
        None. Setting them classifies the model's atoms by their classes
        (the model keeps them alive while it carries them); None detaches
        them and clears every atom's class. Atoms added later (a new
        topology) are classified when the restraints are set again."""
        return getattr(self, '_group_restraints', None)

    @group_restraints.setter
    def group_restraints(self, restraints):
        old = self.group_restraints
        if old is not None:
            old._detach(self)
        self._group_restraints = None
        if restraints is not None:
            restraints._attach(self)
            self._group_restraints = restraints

    def write(self, file, format='PDB'):
        """Writes the model to `file` in `format` (PDB, MMCIF, GRASP,
        CHARMM or UHBD); a failed write leaves no file behind.

        format: default 'PDB'."""
        with _File(file, 'w') as fh:
            _status_call(lib.kvl_model_write, self._mdl, self.env._libs, None, 0,
                         fh, format.encode(), 0, 1, None)

    def __del__(self):
        if getattr(self, '_mdl', None):
            lib.kvl_model_free(self._mdl)
            self._mdl = None
