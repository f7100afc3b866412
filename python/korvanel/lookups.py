"""Look-ups a modelling script needs: residue and atom types of the
environment's libraries, residues and atoms of a model found by their ids,
dihedral angles and their atoms, elements and atom types of a model's atoms,
the chain of a residue; and the residue topology and parameter files of an
environment read anew.

Residue types are the library's numbers 1, 2, ... (0: none); atom types
count from 0 (the order of the atom-type table); atom numbers count from 1
and residue and chain indices from 0, as elsewhere in the package.

    env = Environment()
    m = Model(env)
    m.read('1ubq.pdb')
    ca = m.find_atom('CA:10:A')              # atom number
    r = m.find_residue('10:A')               # residue index
    psi = m.dihedral(r, 'Psi')               # degrees, None if undefined
    his = residue_type(env, 'HIS')
    print(residue_pdb_name(env, his), atom_type_name(env, m.atom_type(ca)))
"""

import ctypes

from korvanel import _capi
from korvanel._capi import lib
from korvanel._lib import glib, new_string
from korvanel.alignments import _File
from korvanel.errors import call_checked, last_error, value_checked

__all__ = ['ModelLookups', 'LibraryFiles', 'DIHEDRAL_TYPES', 'residue_type', 'residue_type_from_pdb_name',
           'residue_pdb_name', 'residue_group', 'is_hetatm_type', 'atom_type', 'atom_type_name', 'is_hydrogen']

#: Dihedral types by name; type k is DIHEDRAL_TYPES[k - 1].
DIHEDRAL_TYPES = ('Alpha', 'Phi', 'Psi', 'Omega', 'Chi1', 'Chi2', 'Chi3', 'Chi4', 'Chi5')

_INTP = ctypes.POINTER(ctypes.c_int)


def model_parts(model):
    """The model's record head and the addresses of its coordinate set and
    sequence."""
    head = _capi.kvl_model.from_address(model._mdl)
    return head, ctypes.addressof(head.cd), ctypes.addressof(head.seq)


def check_index(what, index, low, count):
    """IndexError unless low <= index < low + count."""
    if count <= 0:
        raise IndexError('%s %d is out of range: there are none' % (what, index))
    if not low <= index < low + count:
        raise IndexError('%s %d is out of range %d-%d' % (what, index, low, low + count - 1))


def _found(index):
    """A 1-based index of a look-up as the package counts (None: absent)."""
    return index if index > 0 else None


# ---- residue and atom types of an environment ----

def residue_type(env, name):
    """The residue type of a topology name such as 'ALA' or 'HSD'; None when
    the library has no such type.

    env: the `Environment` whose libraries are read.
    name: the topology name."""
    return _found(lib.kvl_residue_type_from_name(name.encode(), env._libs))


def residue_type_from_pdb_name(env, pdb_name):
    """The first residue type whose PDB names include `pdb_name` (as 'HIS'
    and 'HSE' both give histidine); None when none does.

    env: the `Environment` whose libraries are read."""
    return _found(lib.kvl_residue_type_from_pdbnam(pdb_name.encode(), env._libs))


def residue_pdb_name(env, restyp):
    """The PDB name (up to 3 characters) of a residue type; 'BLK' for a type
    outside the library.

    env: the `Environment` whose libraries are read.
    restyp: the residue type number."""
    return new_string(lib.kvl_residue_pdbnam_from_type(int(restyp), env._libs))


def residue_group(env, restyp, grouping=0):
    """The group (1, 2, ...) of a residue type in residue grouping
    `grouping` (0-4) of the residue-group library, such as 5 for
    methionine in grouping 0; None when the type is in no group. A type or
    grouping outside the library raises IndexError.

    env: the `Environment` whose libraries are read.
    restyp: the residue type number; `grouping` defaults to 0."""
    _valid_restyp(env, restyp)
    check_index('residue grouping', grouping, 0, 5)
    return _found(lib.kvl_residue_group_from_type(int(restyp), int(grouping), env._libs))


def _valid_restyp(env, restyp):
    check_index('residue type', restyp, 1, _capi.kvl_libraries.from_address(env._libs).nrestyp)


def is_hetatm_type(env, restyp):
    """True when residues of the type are written as HETATM records.

    env: the `Environment` whose libraries are read.
    restyp: the residue type number."""
    _valid_restyp(env, restyp)
    return lib.kvl_residue_is_hetatm(int(restyp), env._libs) != 0


def atom_type(env, name):
    """The index (from 0) of an atom type of the force field, such as 'CT1';
    a name not in the atom-type table raises ValueError.

    env: the `Environment` whose libraries are read.
    name: the atom type name."""
    return value_checked(lib.kvl_atom_type_from_name, name.encode(), env._libs)


def atom_type_name(env, index):
    """The name of atom type `index` (from 0); an index outside the table
    raises IndexError.

    env: the `Environment` whose libraries are read."""
    return new_string(value_checked(lib.kvl_atom_name_from_type, int(index), env._libs))


def is_hydrogen(atom_name):
    """True for a hydrogen atom name: it begins with H, or with a digit and
    H ('2HB'); leading blanks count as characters.

    atom_name: the atom name, a text."""
    return lib.kvl_atom_is_hydrogen(atom_name.encode()) != 0


def dihedral_type(dihedral):
    """A dihedral type's number from its name (any case) or number."""
    if isinstance(dihedral, str):
        names = [d.upper() for d in DIHEDRAL_TYPES]
        if dihedral.upper() not in names:
            raise ValueError('unknown dihedral %r; one of %s' % (dihedral, ', '.join(DIHEDRAL_TYPES)))
        return names.index(dihedral.upper()) + 1
    return int(dihedral)


class ModelLookups:
    """The look-up methods of `Model`."""

    def _parts(self):
        return model_parts(self)

    def _check_residue(self, residue):
        check_index('residue index', residue, 0, self._parts()[0].seq.nres)

    def _check_atom(self, atom):
        check_index('atom number', atom, 1, self._parts()[0].cd.natm)

    def find_residue(self, residue_id):
        """The index (from 0) of the residue with id "number:chain" ('10:A';
        '10$2:A' is two residues after it); None when there is none.

        residue_id: the residue id text."""
        _, cd, seq = self._parts()
        found = lib.kvl_coordinates_find_residue(cd, seq, residue_id.encode())
        return found - 1 if found > 0 else None

    def find_atom(self, atom_id, after=None):
        """The number (from 1) of the atom with id "name:number:chain"
        ('CA:10:A'); None when there is none. With `after` (an atom number)
        the residue is looked for after the residue of that atom, which finds
        the later of two residues with the same number. An id without a
        residue part raises the library's error.

        atom_id: the atom id text."""
        _, cd, seq = self._parts()
        if after is None:
            found = value_checked(lib.kvl_coordinates_find_atom, cd, seq, atom_id.encode())
        else:
            found = value_checked(lib.kvl_coordinates_find_atom_from_offset, cd, seq, atom_id.encode(),
                                  int(after))
        return _found(found)

    def residue_atom(self, residue, name):
        """The number (from 1) of the atom `name` of a residue (index from
        0); a leading '+' looks in the next residue, '-' in the previous one.
        None when the residue or its atom does not exist.

        residue: the residue index, from 0."""
        self._check_residue(residue)
        _, cd, seq = self._parts()
        return _found(lib.kvl_residue_find_atom(cd, seq, int(residue), name.encode()))

    def equivalent_atom(self, atom, other, residue):
        """The number (from 1) of the atom of residue `residue` (index from
        0) of the model `other` that is equivalent to atom `atom` of this
        model by the atom-equivalence library (the same name, or its
        counterpart in a residue of another type); None when there is
        none."""
        self._check_atom(atom)
        other._check_residue(residue)
        _, cd1, seq1 = self._parts()
        head2, cd2, seq2 = other._parts()
        position = lib.kvl_atom_find_equiv(int(atom) - 1, cd1, seq1, int(residue), cd2, seq2, self.env._libs)
        if position < 0:
            return None
        return lib.kvl_int1_get(ctypes.addressof(head2.cd.iatmr1), int(residue)) + position

    def dihedral(self, residue, dihedral):
        """Dihedral `dihedral` ('Phi', 'Psi', 'Chi1', ... or its type 1-9)
        of a residue (index from 0) in degrees, in (-180, 180]; None when
        the residue has no such dihedral or an atom of it is missing.

        Side chains whose two branch atoms are named the other way round
        are measured to the other branch atom, with a warning. With d the
        dihedral to the other atom minus the one to the library's atom,
        taken in [0, 360): Chi1 of VAL (N, CA, CB, CG1) is measured to CG2
        where d is above 180; Chi1 of THR and ILE (to OG1, CG1) to CG2
        where d is 180 or below; Chi2 of LEU (CA, CB, CG, CD1) to CD2 where
        d is above 180. `dihedral_atoms` names the atoms measured.

        residue: the residue index, from 0."""
        _, cd, seq = self._parts()
        value = value_checked(lib.kvl_coordinates_dihedral_get, cd, seq, self.env._libs,
                              dihedral_type(dihedral), int(residue))
        return None if value == -999.0 else value

    def dihedral_atoms(self, residue, dihedral):
        """The four atom numbers (from 1) of a dihedral of a residue (as for
        `dihedral`): the atoms `dihedral` measures, so the other branch atom
        (CG2, CD2) where `dihedral` takes that one; None when the residue
        has no such dihedral or an atom of it is missing.

        residue: the residue index, from 0."""
        _, cd, seq = self._parts()
        atoms, n = _INTP(), ctypes.c_int(0)
        value_checked(lib.kvl_coordinates_dihatoms_get, cd, seq, self.env._libs, dihedral_type(dihedral),
                      int(residue), ctypes.byref(atoms), ctypes.byref(n))
        if not atoms:
            return None
        try:
            return [atoms[i] for i in range(n.value)]
        finally:
            glib.g_free(ctypes.cast(atoms, ctypes.c_void_p))

    def element(self, atom):
        """The element symbol of an atom (number from 1), '' when unset.

        atom: the atom number, from 1."""
        self._check_atom(atom)
        return new_string(lib.kvl_coordinates_element_get(self._parts()[1], int(atom) - 1))

    def set_element(self, atoms, element):
        """Gives the atoms (numbers from 1) the element symbol `element` (2
        characters at most), as the PDB writer shows it. A longer symbol
        raises ValueError and changes nothing.

        atoms: the atom numbers, from 1."""
        if len(element.encode()) > 2:
            raise ValueError('an element symbol has at most 2 characters: %r' % element)
        atoms = [atoms] if isinstance(atoms, int) else list(atoms)
        for a in atoms:
            self._check_atom(a)
        cd = self._parts()[1]
        for a in atoms:
            lib.kvl_coordinates_element_set(cd, int(a) - 1, element.encode())

    def atom_type(self, atom):
        """The force-field atom type (index from 0, see `atom_type_name`) of
        an atom (number from 1) from its name and its residue's topology;
        an atom the topology does not name takes the type of its name's
        first letter. None when the topology gives the atom a type that is
        not in the atom-type table.

        atom: the atom number, from 1."""
        self._check_atom(atom)
        _, cd, seq = self._parts()
        # The library answers 1-based, 0 for an atom without a type.
        t = value_checked(lib.kvl_coordinates_atom_type_get, cd, seq, int(atom) - 1, self.env._libs)
        return t - 1 if t > 0 else None

    def residue_chain(self, residue):
        """The index (from 0) of the chain holding a residue (index from
        0); None for a residue before the first chain.

        residue: the residue index, from 0."""
        self._check_residue(residue)
        chain = lib.kvl_sequence_chain_for_res(self._parts()[2], int(residue))
        return chain if chain >= 0 else None

    def clear_topology(self):
        """Empties the model: no atoms, residues, chains, bonded terms or
        internal coordinates (pseudo atoms stay); generate_topology then
        builds it anew."""
        lib.kvl_model_topology_clear(self._mdl)


class LibraryFiles:
    """The methods of `Environment` that read its residue topology and
    parameter files anew. A parallel run's workers build their environment
    from the files given to Environment(), not from these reads."""

    def read_topology(self, file, clear=False):
        """Reads a residue topology file; with `clear`, into an empty
        residue library, else adding to (and replacing entries of) the one
        loaded.

        file: the residue topology file ("${LIB}" is the library folder);
            `clear` defaults to False."""
        if clear:
            self.clear_topology()
        with _File(file, 'r') as fh:
            call_checked(lib.kvl_topology_read, self._topology, self._libs, fh)

    def clear_topology(self):
        """Empties the residue topology library and its patches."""
        lib.kvl_topology_clear(self._topology, self._libs)

    def read_parameters(self, file, clear=False):
        """Reads a parameter file; with `clear`, into empty parameter
        tables, else adding to those loaded.

        file: the parameter file ("${LIB}" is the library folder); `clear`
            defaults to False."""
        if clear:
            self.clear_parameters()
        with _File(file, 'r') as fh:
            call_checked(lib.kvl_parameters_read, self._parameters, self._libs, fh)

    def clear_parameters(self):
        """Empties the bond, angle, dihedral and improper parameters and
        sets the non-bonded values of every atom type to 0."""
        lib.kvl_parameters_clear(self._parameters)

    def topology_element(self, atom_type):
        """The element of a force-field atom type (index from 0) in the
        residue topology; an index outside the table raises IndexError.

        atom_type: the force-field atom type index, from 0."""
        element = lib.kvl_topology_element_get(self._topology, int(atom_type))
        if not element:
            raise last_error()
        return new_string(element)

    def set_topology_element(self, atom_type, element):
        """Sets the element (2 characters at most) of a force-field atom
        type (index from 0); atoms of models generated later take it.

        atom_type: the force-field atom type index, from 0.
        element: the element symbol."""
        self.topology_element(atom_type)
        lib.kvl_topology_element_set(self._topology, int(atom_type), element.encode())
