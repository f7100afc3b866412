"""A model's atoms as NumPy arrays: coordinates (atoms x 3), and per atom its
name, element, residue, temperature factor, occupancy and accessible area;
and per residue the accessibility, secondary structure, neighbour count or
dihedral the library computes for write_properties.

These methods belong to `Model`. Each read is a copy of the library's
record taken at the call (the coordinates in one export call, the other
arrays straight from the record's memory); assigning `coordinates` or
`b_factors` writes every atom's value back in one call.

    xyz = m.coordinates                 # float32, shape (atoms, 3)
    m.coordinates = xyz + (10.0, 0.0, 0.0)
    m.atom_names, m.elements, m.b_factors, m.occupancies
    m.b_factors = score[m.atom_residues]  # a per-residue score, for colouring
    sec = m.residue_properties('SSM')   # 1 strand, 2 helix, 0 none, ...
"""

import ctypes

from korvanel import _capi
from korvanel._capi import lib
from korvanel._lib import array_view, atom_names, atom_residues, new_string
from korvanel.errors import call_checked

__all__ = ['ModelArrays', 'RESIDUE_OUTPUTS']

#: The properties residue_properties gives, one value per residue.
RESIDUE_OUTPUTS = ('PSA', 'NGH', 'DIH', 'SSM')


def _numpy():
    import numpy
    return numpy


def _floatp(array):
    return array.ctypes.data_as(ctypes.POINTER(ctypes.c_float))


def _coordinates(model):
    return _capi.kvl_model.from_address(model._mdl).cd


def _floats(cd, name):
    """The per-atom float array `name` of the coordinates record `cd`."""
    numpy = _numpy()
    n = max(cd.natm, 0)
    values = array_view(getattr(cd, name), ctypes.c_float, n)
    if values is None:
        where = ctypes.addressof(getattr(cd, name))
        return numpy.array([lib.kvl_float1_get(where, a) for a in range(n)], dtype=numpy.float32)
    return numpy.array(values, dtype=numpy.float32) if n else numpy.zeros(0, dtype=numpy.float32)


class ModelArrays:
    """The atom and residue arrays of `Model`."""

    @property
    def atom_count(self):
        """The number of atoms."""
        return _coordinates(self).natm

    @property
    def coordinates(self):
        """The atoms' x, y, z (A) as a new float32 array of shape (atoms, 3),
        in atom order (row i is atom number i + 1); -999 marks a coordinate
        not yet built. Changing the array changes nothing in the model:
        assign it back. Assigning takes any array of that shape (each value
        stored as float32) and raises ValueError for another shape or for a
        value that is NaN or infinite (the model then keeps its coordinates)."""
        numpy = _numpy()
        cd = _coordinates(self)
        xyz = numpy.empty((max(cd.natm, 0), 3), dtype=numpy.float32)
        if cd.natm > 0:
            call_checked(lib.kvl_coordinates_xyz_get, ctypes.addressof(cd), 0, cd.natm, _floatp(xyz))
        return xyz

    @coordinates.setter
    def coordinates(self, xyz):
        numpy = _numpy()
        cd = _coordinates(self)
        xyz = numpy.ascontiguousarray(xyz, dtype=numpy.float32)
        if xyz.shape != (cd.natm, 3):
            raise ValueError('coordinates of shape %r given for %d atoms (shape (%d, 3) expected)'
                             % (xyz.shape, cd.natm, cd.natm))
        if cd.natm > 0:
            call_checked(lib.kvl_coordinates_xyz_set, ctypes.addressof(cd), 0, cd.natm, _floatp(xyz))

    @property
    def atom_names(self):
        """Every atom's name (PDB names such as 'CA', blanks stripped), a
        new NumPy array of str in atom order."""
        return _numpy().array(atom_names(_coordinates(self)), dtype='U4')

    @property
    def elements(self):
        """Every atom's element symbol ('' where unset), a new NumPy array
        of str in atom order. A read keeps the element a file gives and
        derives it from the atom and residue names where the file gives
        none (or other text in its place)."""
        cd = _coordinates(self)
        n = max(cd.natm, 0)
        texts = array_view(cd.element, ctypes.c_char * 2, n)
        if texts is None:
            where = ctypes.addressof(cd)
            symbols = [new_string(lib.kvl_coordinates_element_get(where, a)).strip() for a in range(n)]
        else:
            raw = ctypes.string_at(texts, 2 * n)
            symbols = [raw[i:i + 2].split(b'\0', 1)[0].decode('utf-8', 'replace').strip() for i in range(0, 2 * n, 2)]
        return _numpy().array(symbols, dtype='U2')

    @property
    def atom_residues(self):
        """The residue index (from 0, the order of residue_names) of every
        atom, a new int32 NumPy array in atom order."""
        numpy = _numpy()
        return numpy.array(atom_residues(_coordinates(self)), dtype=numpy.int32) - 1

    @property
    def b_factors(self):
        """Every atom's temperature factor, a new float32 NumPy array in atom
        order (write_properties leaves its last property there). Assigning
        takes one value per atom (any array of that length, each value
        stored as float32; per-residue values spread to the atoms with
        `values[m.atom_residues]`) and the written coordinate files carry
        them in their B column; another length, or a value that is NaN or
        infinite, raises ValueError and the model keeps its values."""
        return _floats(_coordinates(self), 'biso')

    @b_factors.setter
    def b_factors(self, values):
        numpy = _numpy()
        cd = _coordinates(self)
        values = numpy.ascontiguousarray(values, dtype=numpy.float32)
        if values.shape != (cd.natm,):
            raise ValueError('temperature factors of shape %r given for %d atoms (shape (%d,) expected)'
                             % (values.shape, cd.natm, cd.natm))
        if cd.natm > 0:
            call_checked(lib.kvl_coordinates_biso_set, ctypes.addressof(cd), 0, cd.natm, _floatp(values))

    @property
    def occupancies(self):
        """Every atom's occupancy, a new float32 NumPy array in atom order."""
        return _floats(_coordinates(self), 'occ')

    @property
    def atom_accessibility(self):
        """Every atom's solvent accessible area (A^2) from the model's last
        accessibility calculation (write_properties or residue_properties
        with 'PSA'; 0 before any), a new float32 NumPy array in atom order."""
        return _floats(_coordinates(self), 'atmacc')

    def residue_properties(self, output='PSA', column=1, accessibility_type=2, neighbour_cutoff=6.0,
                           probe_radius=1.4, step=0.05, radii_factor=1.0):
        """One value per residue of the property `output`, computed as
        write_properties computes it but written to no file: a new NumPy
        array in residue order. The atoms' temperature factors are kept
        (write_properties leaves the value there); with 'PSA' the atoms'
        areas stay in atom_accessibility.

        output: one word of RESIDUE_OUTPUTS: 'PSA' the residue's solvent
            accessibility, value `column` (1-10) of the residue's line of
            the .psa file (1 the total accessible area, A^2, the sum of
            its atoms' atom_accessibility for every residue type; the even
            columns are percentages of the standard amino acids' reference
            areas, -999 for other residues, such as nucleotides), float32;
            'NGH' the number of neighbour residues within
            `neighbour_cutoff` (A), int32; 'DIH' dihedral type `column` (1
            Alpha, 2 Phi, 3 Psi, ...; -999 where undefined: an atom
            missing, or the dihedral spanning a chain break), float32; 'SSM'
            the secondary-structure code from CA atoms, as in the .ssm file
            (1 strand, 2 helix, 0 none, -1 an element's terminus, -2 a
            kink), int32.
        Defaults: `column` 1, `accessibility_type` 2, `neighbour_cutoff` 6.0
            A, `probe_radius` 1.4 A, `step` 0.05 A, `radii_factor` 1.0 (as
            for write_properties)."""
        numpy = _numpy()
        word = str(output).strip().upper()
        if word not in RESIDUE_OUTPUTS:
            raise ValueError('output must be one of %s, not %r' % (', '.join(RESIDUE_OUTPUTS), output))
        cd = _coordinates(self)
        kept = array_view(cd.biso, ctypes.c_float, cd.natm)
        if kept is None:
            raise ValueError('the model has no atoms')
        saved = numpy.array(kept, dtype=numpy.float32)
        try:
            self.write_properties('', output=word, accessibility_type=accessibility_type,
                                  neighbour_cutoff=neighbour_cutoff, column=column, probe_radius=probe_radius,
                                  step=step, radii_factor=radii_factor)
            values = numpy.array(kept, dtype=numpy.float32)
        finally:
            ctypes.memmove(kept, saved.ctypes.data, saved.nbytes)
        residues = numpy.array(atom_residues(cd), dtype=numpy.int64) - 1
        nres = _capi.kvl_model.from_address(self._mdl).seq.nres
        # Every atom of a residue holds the residue's value: take the first.
        first = numpy.full(nres, -1, dtype=numpy.int64)
        held = (residues >= 0) & (residues < nres)
        order = numpy.arange(len(residues))[held][::-1]
        first[residues[held][::-1]] = order
        out = numpy.where(first >= 0, values[numpy.maximum(first, 0)], numpy.nan).astype(numpy.float32)
        if word in ('NGH', 'SSM'):
            return numpy.where(numpy.isnan(out), 0, out).astype(numpy.int32)
        return out
