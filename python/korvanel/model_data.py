"""Data of a model: Python objects attached to it under a key, and the
property files of a model (solvent accessibility, residue neighbours,
dihedrals, secondary structure, straightness, hydrogen bonds), whose last
computed property is left in the atoms' temperature factors.

These methods belong to `Model`.

    m.set_data('contacts', table)       # kept while the model lives
    m.get_data('contacts')
    release_data('contacts')            # from every model at once
    m.write_properties('1abc', output='PSA DIH', column=2)
    m.write('1abc_phi.pdb')             # phi angles in the B-factor column
"""

import ctypes
import os

from korvanel._held import HeldValues
from korvanel import _capi
from korvanel._capi import lib
from korvanel._lib import new_handle
from korvanel.errors import call_checked

__all__ = ['ModelData', 'release_data', 'PROPERTY_OUTPUTS']

#: Words of the `output` of write_properties.
PROPERTY_OUTPUTS = ('PSA', 'ATOMIC_SOL', 'NGH', 'DIH', 'SSM', 'CRV', 'HBONDS')


# Attached values; the library releases a token when its entry is replaced,
# released, or its model freed.
_values = HeldValues()
# One address per key: keys are equal as Python values are.
_keys = {}


def _key_address(key):
    if key not in _keys:
        _keys[key] = ctypes.c_char()
    return ctypes.addressof(_keys[key])


def release_data(key):
    """Removes the value attached under `key` from every live model."""
    lib.kvl_model_release_data(_key_address(key))


class ModelData:
    """The data methods of `Model`."""

    def set_data(self, key, value):
        """Attaches `value` to the model under `key` (any hashable value),
        replacing what was attached under it. The value is kept while the
        model's record lives: rebuild() gives the model a new record, so
        attach again after it."""
        lib.kvl_model_set_data(self._mdl, _key_address(key), _values.hold(value), _values.release)

    def get_data(self, key, default=None):
        """The value attached under `key`, or `default`."""
        return _values.get(lib.kvl_model_get_data(self._mdl, _key_address(key)), default)

    def write_properties(self, file_base, output='PSA', accessibility_type=2, neighbour_cutoff=6.0, column=1,
                         probe_radius=1.4, step=0.05, radii_factor=1.0, hbond_classes='${LIB}/hbonds.lib'):
        """Computes the properties named in `output` (words of
        PROPERTY_OUTPUTS, or 'ALL') and writes them to files named
        `file_base` plus an extension (no files with a blank base):

        PSA: solvent accessibility per atom (.sol) and per residue (.psa);
        `accessibility_type` 1 counts contact areas, 2 accessible surface;
        a probe of `probe_radius` (A) over slices `step` (A) apart; atom
        radii times `radii_factor`; a residue's sums are those of its atoms
        for every residue type, its percentages -999 where the type has no
        reference area (other than the 20 amino acids); every atom of the
        model takes part, and the .psa header says whether waters and
        HETATM residues were among them. NGH: neighbour
        residues within `neighbour_cutoff` (A) (.ngh). DIH: the dihedrals
        of every residue (.dih; -999 where undefined, such as a dihedral
        across a chain break). SSM: secondary structure from CA atoms (.ssm; 1 strand, 2
        helix). CRV: main-chain straightness (no file). HBONDS: hydrogen
        bonds by the donor and acceptor classes of `hbond_classes` (.hbnds;
        needs a base).

        The last computed of PSA, NGH, DIH, SSM and CRV (in that order)
        stays in the atoms' temperature factors: PSA the residue value
        `column` (1-10; with ATOMIC_SOL each atom's own), DIH dihedral type
        `column` (1 Alpha, 2 Phi, 3 Psi, ...), NGH the neighbour count, SSM
        the code, CRV a tenth of the angle.

        output: the property words (the system's option words, not a file name;
            the files are named from `file_base`); default 'PSA'.
        Defaults: `accessibility_type` 2, `neighbour_cutoff` 6.0 A, `column` 1,
            `probe_radius` 1.4 A, `step` 0.05 A, `radii_factor` 1.0,
            `hbond_classes` the library's hbonds.lib."""
        if not radii_factor > 0:
            raise ValueError('radii_factor must be positive, not %r' % (radii_factor,))
        ed = new_handle(lib.kvl_energy_data_new)
        try:
            _capi.kvl_energy_data.from_address(ed).radii_factor = radii_factor
            call_checked(lib.kvl_model_write_data, self._mdl, ed, self.env._libs, int(accessibility_type),
                         float(neighbour_cutoff), int(column), output.encode(), os.fsencode(file_base),
                         float(probe_radius), float(step), os.fsencode(hbond_classes))
        finally:
            lib.kvl_energy_data_free(ed)
