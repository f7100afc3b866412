"""The modelling road: an environment with its libraries, alignments read
from files, and models generated from an alignment entry, given template
coordinates, completed from internal coordinates and written."""

import ctypes
import os

from korvanel import _capi, _records
from korvanel._capi import lib
from korvanel._lib import glib, new_handle, new_string, new_string_vector
from korvanel.errors import KorvanelError, call_checked
from korvanel._records import _arrays, _ints  # noqa: F401
from korvanel.editing import ModelEditing, _free_side_chains, _head
from korvanel.alignments import Alignment, ModelAlignment, _File
from korvanel.lookups import ModelLookups, LibraryFiles
from korvanel.chains import ModelChains
from korvanel.model_data import ModelData
from korvanel.selections import ModelSelections
from korvanel.completion import ModelCompletion, EnvironmentTopology
from korvanel.properties import ModelProperties
from korvanel.restraints import ModelRestraints
from korvanel.atom_arrays import ModelArrays

__all__ = ['Environment', 'Alignment', 'Model']


def __getattr__(name):
    # The record mirrors stay importable from here (made on first use).
    return _records.mirror(name, __name__)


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
        as the `atom_files_directory` property.
    read_hetatm: whether coordinate files are read with their HETATM
        residues other than water (default False: skipped, counted in a
        warning); kept as the `read_hetatm` property.
    read_water: whether coordinate files are read with their waters, from
        ATOM and HETATM records alike (default False: skipped, counted in
        the same warning); kept as the `read_water` property.
    read_hydrogen: whether coordinate files are read with their hydrogens
        (default False: skipped, counted in a warning); kept as the
        `read_hydrogen` property.

    Selenomethionine (MSE) is always read as methionine (MET), its Se atom
    as SD of element S; MEX and ABU are read as cysteine (CYS). These are
    ATOM residues then, read whatever `read_hetatm` says."""

    def __init__(self, topology='${LIB}/topology.lib',
                 parameters='${LIB}/parameters.lib', atom_files_directory=('.',), read_hetatm=False,
                 read_water=False, read_hydrogen=False):
        self._libs = new_handle(lib.kvl_libraries_new, None)
        self._io = new_handle(lib.kvl_io_data_new)
        self._files = (topology, parameters)
        self.atom_files_directory = atom_files_directory
        self.read_hetatm = read_hetatm
        self.read_water = read_water
        self.read_hydrogen = read_hydrogen
        with _File('${LIB}/restyp.lib', 'r') as fh:
            _status_call(lib.kvl_libraries_read_libs, self._libs, fh)
        libs = _capi.kvl_libraries.from_address(self._libs)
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
                'atom_files_directory': [os.path.abspath(d) for d in self.atom_files_directory],
                'read_hetatm': self.read_hetatm, 'read_water': self.read_water,
                'read_hydrogen': self.read_hydrogen}

    @property
    def read_hetatm(self):
        """Whether Model.read and the template reads take the HETATM
        residues of coordinate files other than water (ligands, modified and
        D-amino-acid residues); False by default, when they are skipped and
        counted in one warning per read (with the waters skipped). MSE is
        read as MET (Se as SD, element S) either way. Set it to True or
        False."""
        return bool(_capi.kvl_io_data.from_address(self._io).read_hetatm)

    @read_hetatm.setter
    def read_hetatm(self, value):
        _capi.kvl_io_data.from_address(self._io).read_hetatm = 1 if value else 0

    @property
    def read_water(self):
        """Whether Model.read and the template reads take the waters of
        coordinate files (ATOM and HETATM records alike; `read_hetatm` does
        not cover them); False by default, when they are skipped and
        counted in one warning per read (with the HETATM residues skipped).
        Set it to True or False."""
        return bool(_capi.kvl_io_data.from_address(self._io).read_water)

    @read_water.setter
    def read_water(self, value):
        _capi.kvl_io_data.from_address(self._io).read_water = 1 if value else 0

    @property
    def read_hydrogen(self):
        """Whether Model.read and the template reads take the hydrogens of
        coordinate files: the atoms of element H, D (deuterium) or T
        (tritium), from the element columns
        or, where a file gives none, from the atom and residue names (HG of
        a cysteine is a hydrogen, an HG ion mercury); False by default, when
        they are skipped and counted in one warning per read. Set it to
        True or False."""
        return bool(_capi.kvl_io_data.from_address(self._io).read_hydrogen)

    @read_hydrogen.setter
    def read_hydrogen(self, value):
        _capi.kvl_io_data.from_address(self._io).read_hydrogen = 1 if value else 0

    @property
    def atom_files_directory(self):
        """The folders searched in order for atom files, a list of names;
        set it to one folder or a list (relative names are relative to the
        current directory at the time a file is looked up). Read from the
        library's settings at each call, so a change to the list returned
        changes nothing: assign the property."""
        vector = ctypes.cast(_capi.kvl_io_data.from_address(self._io).atom_files_directory,
                             ctypes.POINTER(ctypes.c_char_p))
        directories = []
        while vector and vector[len(directories)] is not None:
            directories.append(os.fsdecode(vector[len(directories)]))
        return directories

    @atom_files_directory.setter
    def atom_files_directory(self, directories):
        if isinstance(directories, (str, bytes, os.PathLike)):
            directories = [directories]
        directories = [os.fsdecode(d) for d in directories]
        for d in directories:
            if '\n' in d:
                raise ValueError('a directory name holds a line break: %r' % d[:200])
            if '\0' in d:
                raise ValueError('a directory name holds a null character: %r' % d[:200])
        io = _capi.kvl_io_data.from_address(self._io)
        old = io.atom_files_directory
        io.atom_files_directory = new_string_vector(os.fsencode(d) for d in directories) if directories else None
        if old:
            glib.g_strfreev(old)

    def __del__(self):
        if getattr(self, '_io', None):
            lib.kvl_io_data_free(self._io)
        if getattr(self, '_libs', None):
            lib.kvl_libraries_free(self._libs)


class Model(ModelEditing, ModelAlignment, ModelRestraints, ModelLookups, ModelChains, ModelData,
            ModelSelections, ModelCompletion, ModelProperties, ModelArrays):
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
    korvanel.properties.ModelProperties; its atoms and per-residue
    properties read as NumPy arrays and its coordinates set through
    korvanel.atom_arrays.ModelArrays.

    env: the `Environment` of the model's libraries; the model starts
    empty."""

    def __init__(self, env):
        self.env = env
        self._mdl = new_handle(lib.kvl_model_new, None)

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

    def rebuild(self):
        """Generates the model's topology again from its own sequence (after
        mutate): the side chains past CB of the residues mutated since the
        last rebuild are built whole from internal coordinates; every other
        atom whose name its residue keeps keeps its position, and the
        missing ones are built. Chain ids, residue numbers and `seq_id` are
        kept."""
        ids, numbers, identity = self.chain_ids(), self.residue_numbers(), self.seq_id
        head = _head(self)
        types = ctypes.addressof(head.seq.irestyp)
        first = ctypes.addressof(head.seq.iress1)
        last = ctypes.addressof(head.seq.iress2)
        chains = []
        for c in range(head.seq.nseg):
            codes = [new_string(lib.kvl_residue_code_from_type(lib.kvl_int1_get(types, r - 1), self.env._libs))
                     for r in range(lib.kvl_int1_get(first, c), lib.kvl_int1_get(last, c) + 1)]
            chains.append(''.join(codes))
        sequence = '/'.join(chains)
        import shutil
        import tempfile
        work = tempfile.mkdtemp(prefix='kvlrebuild-')
        directories = self.env.atom_files_directory
        try:
            self.write(os.path.join(work, 'edited.pdb'))
            alignment = os.path.join(work, 'edited.ali')
            with open(alignment, 'w') as out:
                out.write('>P1;edited\nstructureX:edited:FIRST:@:LAST:::::\n%s*\n' % sequence)
                out.write('>P1;rebuilt\nsequence:rebuilt::::::::\n%s*\n' % sequence)
            self.env.atom_files_directory = [work]
            aln = Alignment(self.env, alignment, codes=['edited', 'rebuilt'])
            fresh = Model(self.env)
            fresh.generate_topology(aln, 'rebuilt')
            fresh.transfer_xyz(aln)
            _free_side_chains(fresh, getattr(self, '_mutated', set()))
            fresh.build()
        finally:
            self.env.atom_files_directory = directories
            shutil.rmtree(work, ignore_errors=True)
        self._mdl, fresh._mdl = fresh._mdl, self._mdl
        self._mutated = set()
        del fresh
        seq = ctypes.addressof(_head(self).seq)
        cd = ctypes.addressof(_head(self).cd)
        for c, chain in enumerate(ids):
            lib.kvl_sequence_segid_set(seq, c, chain.encode())
        for r, number in enumerate(numbers):
            lib.kvl_coordinates_resnum_set(cd, r, number.encode())
        # (the copy's template was the model itself)
        self.seq_id = identity

    @property
    def seq_id(self):
        """The model's sequence identity (percent) with its best template:
        what a written model's header gives (PDB: REMARK   6 KORVANEL BEST
        TEMPLATE % SEQ ID; mmCIF: _korvanel.best_template_pct_seq_id) and
        assess_ga341 uses. `transfer_xyz` sets it from its alignment, a
        read takes it from the file's header; None when unknown (a file
        without it). Set it to a percentage (0 to 100) or None (not
        written)."""
        value = _head(self).seq_id
        return None if value < 0.0 else value

    @seq_id.setter
    def seq_id(self, value):
        if value is None:
            _head(self).seq_id = -999.0
            return
        if isinstance(value, bool) or not isinstance(value, (int, float)) or not 0.0 <= value <= 100.0:
            raise ValueError('seq_id must be a percentage from 0 to 100 or None, not %r' % (value,))
        _head(self).seq_id = float(value)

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
        CHARMM or UHBD); a failed write leaves no file behind and an
        existing file as it was. The new file replaces the old one by name
        (other hard links keep the old content; mode, owner and group are
        kept where the writer may set them, and so are the access control
        list and extended attributes, as korvanel.alignments._File says); a
        file this process could not
        open for writing raises PermissionError. Another account's file
        that this process may write but cannot give back to its owner
        becomes this account's, its old owner keeping its rights through an
        access list entry; where no access list can be set and the mode
        does not give the old owner its rights, the write raises
        KorvanelIOError and the old file stays. PDB and
        GRASP hold chain names of one character: a model with a longer
        chain name (an mmCIF author chain such as L50) raises ValueError
        there; write it as MMCIF.

        A file that replaces an existing one has its data flushed to disk
        before the rename, a new file not (the default "full" of the
        environment variable KORVANEL_FLUSH; "batched" and "off" as
        korvanel.alignments._File says).

        format: default 'PDB'."""
        with _File(file, 'w') as fh:
            _status_call(lib.kvl_model_write, self._mdl, self.env._libs, None, 0,
                         fh, format.encode(), 0, 1, None)

    def __del__(self):
        if getattr(self, '_mdl', None):
            lib.kvl_model_free(self._mdl)
            self._mdl = None
