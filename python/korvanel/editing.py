"""Editing a model: reading it from a coordinate file, orientation on its
principal axes, rotation of dihedrals, new chain ids and residue numbers,
atoms in residue-topology order, and mutation with the side chains built
anew.

These methods belong to `Model`. Atom lists hold the library's 1-based atom
numbers (`Model.residue_atoms` gives those of residues); None means every
atom.

    env = Environment()
    m = Model(env)
    m.read('1ubq.pdb')
    m.mutate('ALA', atoms=m.residue_atoms([5, 6]))
    m.rebuild()
    m.rotate_dihedrals(['Phi', 'Psi'], deviation=10.0)
    rotation, translation = m.orient()
"""

import ctypes
import os

from korvanel import _capi, _views
from korvanel._capi import lib
from korvanel._files import _File
from korvanel._lib import atom_names, atom_residues, int_array, new_string
from korvanel._seed import seed_alias, seed_generator
from korvanel.errors import call_checked

__all__ = ['ModelEditing']


_call = call_checked


def _fields(texts):
    """Texts as one buffer of fixed-width fields and the width."""
    encoded = [t.encode() for t in texts]
    width = max([len(t) for t in encoded] + [1])
    return b''.join(t.ljust(width) for t in encoded), width


# Offsets of the model's coordinate set and sequence, and of the arrays the
# edits read, through the model record's mirror.
def _head(model):
    return _capi.kvl_model.from_address(model._mdl)


_MAIN_CHAIN_AND_CB = ('N', 'CA', 'C', 'O', 'OXT', 'CB')


def _free_side_chains(model, residues):
    """Makes the atoms past CB of the residues (0-based) undefined."""
    if not residues:
        return
    head = _head(model)
    n = head.cd.natm
    names, residue_of = atom_names(head.cd), atom_residues(head.cd)
    xyz = [(ctypes.c_float * n).from_address(a.base) for a in (head.cd.x, head.cd.y, head.cd.z)]
    for a in range(n):
        if residue_of[a] - 1 not in residues:
            continue
        name = names[a]
        if name not in _MAIN_CHAIN_AND_CB:
            for c in xyz:
                c[a] = -999.0


class ModelEditing:
    """The editing methods of `Model`."""

    def read(self, file, format='PDB', first='FIRST:@', last='LAST:'):
        """Reads the model from a coordinate file ("PDB", "MMCIF" or
        "PDB_OR_MMCIF", which chooses by the file's name), residues `first`
        to `last` ("number:chain"). A file that cannot be opened raises the
        OSError of its cause (FileNotFoundError, PermissionError, ...); an
        mmCIF file read as "PDB" raises FileFormatError saying so. Of atoms
        with alternate locations (altLoc, label_alt_id) the first location
        met in each residue is kept and the others are skipped, whatever
        their occupancies, in PDB and mmCIF files alike. Waters, HETATM
        residues and hydrogens are read as the environment's `read_water`,
        `read_hetatm` (both off by default) and the hydrogen setting say;
        those skipped are counted in warnings. MSE is read as MET (its Se
        atom as SD, element S), MEX and ABU as CYS. A TER record ends a
        residue: an atom after it starts another residue even where it
        repeats the number, name and chain (waters numbered anew after each
        TER), and the files this package writes keep such residues apart.
        An atom whose names hold a control byte or bytes that are not UTF-8
        text, whose residue number (PDB columns 23-26) is no integer, whose
        mmCIF insertion code has more than one character, or whose
        coordinate, occupancy or B value is beyond 3.4e38 raises
        FileFormatError naming the file, line and column (the item in
        mmCIF): no written file could carry it.

        file: the coordinate file read.
        format: 'PDB' (default), 'MMCIF' or 'PDB_OR_MMCIF'.
        first, last: the residue range. The defaults read every chain of the
            first model; 'LAST:@' (or 'LAST:A') ends at the end of the
            first chain read (of chain A), and mmCIF chains are the author
            chains, named whole ('FIRST:L50' is chain L50, not chain L)."""
        # Fields measured in bytes, as the library reads them.
        rng, width = _fields((first, last))
        with _File(os.fspath(file), 'r') as handle:
            _call(lib.kvl_model_read2, self._mdl, self.env._io, self.env._libs,
                  handle, format.encode(), rng, width, 0)

    # ---- atoms, residues and chains ----

    @property
    def residue_count(self):
        """The number of residues."""
        return _head(self).seq.nres

    def residue_atoms(self, residues):
        """The 1-based atom numbers of the residues (0-based indices).

        residues: the 0-based residue indices."""
        head = _head(self)
        wanted = set(residues)
        bad = [r for r in wanted if not 0 <= r < head.seq.nres]
        if bad:
            raise IndexError('residue index %d is out of range 0-%d' % (bad[0], head.seq.nres - 1))
        return [a + 1 for a, r in enumerate(atom_residues(head.cd)) if r - 1 in wanted]

    def residue_names(self):
        """The topology name of every residue's type, in order."""
        types = _views.residue_types(ctypes.addressof(_head(self).seq))
        names = {t: new_string(lib.kvl_residue_name_from_type(t, self.env._libs)) for t in set(types)}
        return [names[t] for t in types]

    def residue_numbers(self):
        """Every residue's number (with its insertion code, if any)."""
        cd = ctypes.addressof(_head(self).cd)
        return [new_string(lib.kvl_coordinates_resnum_get(cd, r)).strip()
                for r in range(self.residue_count)]

    def chain_ids(self):
        """The chain id of every segment."""
        head = _head(self)
        seq = ctypes.addressof(head.seq)
        return [new_string(lib.kvl_sequence_segid_get(seq, c)) for c in range(head.seq.nseg)]

    # ---- the edits ----

    def orient(self):
        """Moves the model's centre to the origin and its principal axes
        onto x, y and z (the direction of its longest extent onto z).
        Returns (rotation, translation): every atom went to
        rotation . (position + translation); rotation is a list of three
        rows, a proper rotation."""
        r = (ctypes.c_float * 9)()
        t = (ctypes.c_float * 3)()
        _call(lib.kvl_model_orient, self._mdl, r, t)
        return [list(r[0:3]), list(r[3:6]), list(r[6:9])], list(t)

    @seed_alias
    def rotate_dihedrals(self, dihedrals, change='RANDOMIZE', deviation=0.0, atoms=None, rand_seed=None):
        """Changes the dihedrals of the named types (words of the
        residue-dihedral library such as 'Phi', 'Psi', 'Omega', 'Chi1',
        without regard to case) in every residue holding one of `atoms`.
        change='RANDOMIZE' turns each by a random amount of at most
        `deviation` degrees (from the environment's random generator);
        change='OPTIMIZE' (any other word) sets each to the most probable
        value of the model's picked restraint on it. What lies beyond the
        central bond turns with it; prolines keep all but omega, cysteines
        their dihedrals past chi1. Needs the model's topology. `rand_seed`:
        a negative whole number that seeds the environment's random
        generator first, for repeatable draws (default None: the generator
        goes on where it is); `seed` is another name for it.

        dihedrals: one type name or a list of them.
        change: 'RANDOMIZE' (default) or 'OPTIMIZE'.
        atoms: 1-based atom numbers (default None: every atom)."""
        if isinstance(dihedrals, str):
            dihedrals = [dihedrals]
        names, width = _fields(dihedrals)
        sel, n = self._selection(atoms)
        seed_generator(self.env._libs, rand_seed)
        _call(lib.kvl_rotate_dihedrals, self._mdl, self.env._libs, sel, n,
              float(deviation), change.encode(), names, width, len(dihedrals))

    @seed_alias
    def randomize_dihedrals(self, deviation, dihedrals=('Phi', 'Psi', 'Chi1', 'Chi2', 'Chi3', 'Chi4', 'Chi5'),
                            atoms=None, rand_seed=None):
        """Turns the dihedrals of the named types by random amounts of at
        most `deviation` degrees (see rotate_dihedrals). `rand_seed`:
        a negative whole number that seeds the environment's random
        generator first, for repeatable draws (default None: the generator
        goes on where it is); `seed` is another name for it.

        dihedrals: type names (default phi, psi and chi1 to chi5).
        atoms: 1-based atom numbers (default None: every atom)."""
        self.rotate_dihedrals(dihedrals, 'RANDOMIZE', deviation, atoms, rand_seed=rand_seed)

    def rename_segments(self, chain_ids, residue_numbers=()):
        """Gives segment i the chain id chain_ids[i] (blank beyond the list)
        and numbers its residues from residue_numbers[i] (from the index of
        the segment's first residue, counted from 1, where the list has no
        entry i or it is None).

        chain_ids: one id or a list, segment by segment.
        residue_numbers: the first residue number of each segment (default ():
            numbering from the residue index)."""
        if isinstance(chain_ids, str):
            chain_ids = [chain_ids]
        ids, width = _fields(chain_ids)
        numbers = [-999 if n is None else int(n) for n in residue_numbers]
        first, count = int_array(numbers)
        _call(lib.kvl_model_rename_segments, self._mdl, ids, width, len(chain_ids), first, count)

    def reorder_atoms(self):
        """Puts the atoms of every residue in the order of its residue
        topology entry (a last residue may hold one atom more, such as
        OXT)."""
        _call(lib.kvl_model_reorder_atoms, self._mdl, self.env._libs)

    def mutate(self, residue_type, atoms=None):
        """Gives every residue holding one of `atoms` the residue type of
        the topology name `residue_type` (such as 'ALA'). Only the sequence
        changes; call rebuild() for the new atoms.

        atoms: 1-based atom numbers (default None: every atom, so every
            residue)."""
        sel, n = self._selection(atoms)
        _call(lib.kvl_selection_mutate, self._mdl, self.env._libs, sel, n, residue_type.encode())
        residue_of = ctypes.addressof(_head(self).cd.iresatm)
        mutated = getattr(self, '_mutated', set())
        mutated.update(lib.kvl_int1_get(residue_of, sel[i] - 1) - 1 for i in range(n))
        self._mutated = mutated
