"""Structure properties of a model: features (distances, angles,
dihedrals, ...) of atoms and their derivatives, residues found by their
dihedrals or atoms, the classes of dihedral values and the mean temperature
factor of side chains.

The model methods belong to `Model`. Atoms are the library's atom numbers
counted from 1, residues 0-based indices (as in `Model.residue_atoms`).
Dihedral types are named as in the residue-dihedral library ('Alpha',
'Phi', 'Psi', 'Omega', 'Chi1' to 'Chi5', any case) or numbered 1 to 9 in
that order. Feature types: 1 distance, 2 angle, 3 dihedral, 6 minimal
distance over atom pairs, 7 atom accessibility, 8 neighbour count, 9-11 x,
y, z, 12 dihedral difference, and user feature types from 50; angles are in
radians.

    m = Model(env)
    m.read('1ubq.pdb')
    d = m.feature(1, m.select_atom_names('CA')[:2])     # CA-CA distance
    residue, atoms = m.find_dihedral('Chi1', residue_type='LYS')
    m.dihedral_class('Phi', -65.0, residue)
"""

import ctypes

from korvanel import _capi
from korvanel._capi import lib
from korvanel._lib import glib, int_array
from korvanel.errors import call_checked, reported_call, value_checked
from korvanel.lookups import DIHEDRAL_TYPES, dihedral_type

__all__ = ['ModelProperties', 'DIHEDRAL_TYPES', 'feature_delta', 'feature_is_angle']


_INTP = ctypes.POINTER(ctypes.c_int)


def _taken(out, count):
    try:
        return [out[i] for i in range(count)] if out else []
    finally:
        if out:
            glib.g_free(ctypes.cast(out, ctypes.c_void_p))


def feature_is_angle(feature_type):
    """True when the feature type is periodic (angles and dihedrals).

    feature_type: the feature type code (1 distance, 2 angle, 3 dihedral, ...;
        user features from 50)."""
    return bool(value_checked(lib.kvl_feature_isangle, int(feature_type)))


def feature_delta(a, b, feature_type):
    """a - b for two values of the feature type, wrapped into (-pi, pi]
    for a periodic type.

    a, b: the two values, in the feature's units (radians for angles).
    feature_type: the feature type code (1 distance, 2 angle, 3 dihedral, ...;
        user features from 50)."""
    return value_checked(lib.kvl_feature_delta, float(a), float(b), int(feature_type))


class ModelProperties:
    """The property methods of `Model`."""

    def _seq_cd(self):
        head = _capi.kvl_model.from_address(self._mdl)
        return ctypes.addressof(head.cd), ctypes.addressof(head.seq)

    def feature(self, feature_type, atoms):
        """The value of a feature over the atoms (the atoms it needs: two
        for a distance, three for an angle, four for a dihedral), on the
        model's current coordinates; angles in radians.

        feature_type: the feature type code (1 distance, 2 angle, 3 dihedral,
            ...; user features from 50).
        atoms: the 1-based atom numbers the feature is measured over."""
        array, n = int_array(atoms)
        return value_checked(lib.kvl_feature_eval, self._mdl, array, n, int(feature_type))

    def feature_derivatives(self, feature_type, atoms, value=None):
        """The derivatives of the feature with respect to each atom's
        position, as one (dx, dy, dz) per atom; `value` is the feature's
        value (computed when not given).

        feature_type: the feature type code (1 distance, 2 angle, 3 dihedral,
            ...; user features from 50).
        atoms: the 1-based atom numbers the feature is measured over."""
        if value is None:
            value = self.feature(feature_type, atoms)
        array, n = int_array(atoms)
        d = [(ctypes.c_float * max(n, 1))() for _ in range(3)]
        call_checked(lib.kvl_feature_deriv, self._mdl, array, n, int(feature_type), float(value), d[0], d[1], d[2])
        return [(d[0][i], d[1][i], d[2][i]) for i in range(n)]

    def find_dihedral(self, dihedral, residue_type='*', start=0):
        """The first residue from index `start` on, of the topology name
        `residue_type` ('*': any), whose dihedral of the given type has its
        four atoms in the model's topology: (residue index, its four atom
        numbers), or None when there is none.

        dihedral: the dihedral type name ('Phi', 'Chi1', ...) or number 1-9.

        Defaults: `residue_type` '*', `start` 0."""
        found, out, n = ctypes.c_int(0), _INTP(), ctypes.c_int(0)
        reported_call(lib.kvl_model_find_dihedrals, self._mdl, residue_type.encode(), dihedral_type(dihedral),
                      int(start) + 1, ctypes.byref(found), ctypes.byref(out), ctypes.byref(n), self.env._libs)
        atoms = _taken(out, n.value)
        return (found.value - 1, atoms) if found.value > 0 else None

    def find_atoms(self, atom_names, offsets=None, residue_type='*', start=0):
        """The first residue from index `start` on, of the topology name
        `residue_type` ('*': any), such that for every name of `atom_names`
        the residue at the matching offset of `offsets` (default all 0: the
        residue itself; -1 the one before, 1 the one after) holds an atom of
        that name: (residue index, the atom numbers in the order of the
        names), or None when there is none."""
        if isinstance(atom_names, str):
            atom_names = atom_names.split()
        offsets = [0] * len(atom_names) if offsets is None else [int(o) for o in offsets]
        if len(offsets) != len(atom_names):
            raise ValueError('%d offsets for %d atom names' % (len(offsets), len(atom_names)))
        encoded = [a.encode() for a in atom_names]
        width = max([len(a) for a in encoded] + [4])
        names = b''.join(a.ljust(width) for a in encoded)
        shifts, _ = int_array(offsets)
        found, out, n = ctypes.c_int(0), _INTP(), ctypes.c_int(0)
        reported_call(lib.kvl_model_find_atoms, self._mdl, residue_type.encode(), names, width, len(atom_names),
                      shifts, 0, int(start) + 1, ctypes.byref(found), ctypes.byref(out), ctypes.byref(n),
                      self.env._libs)
        atoms = _taken(out, n.value)
        return (found.value - 1, atoms) if found.value > 0 else None

    def dihedral_class(self, dihedral, value, residue):
        """The class (counted from 1) of a dihedral value in degrees among
        the residue-dihedral library's classes for the residue's type; one
        more than the largest class number when no class holds it.

        dihedral: the dihedral type name or number.
        value: the dihedral value, degrees.
        residue: the residue index, from 0."""
        _, seq = self._seq_cd()
        return reported_call(lib.kvl_sequence_dihclass_get, seq, self.env._libs, dihedral_type(dihedral),
                             float(value), int(residue))

    def sidechain_biso(self, residue):
        """The mean temperature factor of the residue's side-chain atoms and
        their number: (mean, count); (0.0, 0) for a residue without them.

        residue: the residue index, from 0."""
        cd, seq = self._seq_cd()
        average, count = ctypes.c_float(0), ctypes.c_int(0)
        reported_call(lib.kvl_residue_sidechain_biso, cd, seq, int(residue), ctypes.byref(average),
                      ctypes.byref(count))
        return (average.value if count.value else 0.0, count.value)
