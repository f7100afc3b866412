"""Atom selections of a model: atoms picked by position, by residue kind,
by residue or atom name; the selected atoms moved, centred, made undefined;
the objective function with them selected.

These methods belong to `Model`. A selection is a list of the library's
atom numbers, counted from 1 (as in `Model.residue_atoms`), in increasing
order; `atoms=None` means every real atom. Filters combine by passing one
selection as the `atoms` of the next, and as Python sets:

    env = Environment()
    m = Model(env)
    m.read('1ubq.pdb')
    near = m.select_sphere(m.centroid(m.select_atom_names('CA')), 8.0)
    ca = m.select_atom_names('CA', atoms=near)
    m.rotate_axis((0, 0, 1), 90.0, atoms=m.select_residue_types('LYS ARG'))
    m.unbuild(sorted(set(m.select_all()) - set(ca)))

An atom number outside the model (1 to its atom count, pseudo atoms
included) raises IndexError with the library's message, and the call
selects or changes nothing.
"""

import ctypes

from korvanel._capi import lib
from korvanel._lib import glib, int_array
from korvanel._seed import seed_alias, seed_generator
from korvanel.errors import call_checked, check, reported_call
from korvanel.optimizers import _schedule_column

__all__ = ['ModelSelections']

_INTP = ctypes.POINTER(ctypes.c_int)


def _floats(values, count, what):
    values = [float(v) for v in values]
    if len(values) != count:
        raise ValueError('%s needs %d numbers, not %d' % (what, count, len(values)))
    return (ctypes.c_float * count)(*values)


def _words(names):
    """A name or a list of names as one blank-separated text."""
    if isinstance(names, str):
        names = [names]
    return ' '.join(names).encode()


class ModelSelections:
    """The selection methods of `Model`."""

    def _selection(self, atoms):
        """The atom numbers as a C array and its count (every real atom for
        None)."""
        return int_array(self.select_all() if atoms is None else atoms)

    def _filter(self, name, atoms, *middle, libraries=True):
        sel, n = self._selection(atoms)
        out, count = _INTP(), ctypes.c_int(0)
        extra = (self.env._libs,) if libraries else ()
        reported_call(getattr(lib, name), self._mdl, sel, n, *middle, ctypes.byref(out), ctypes.byref(count), *extra)
        return _kept(out, count.value)

    # ---- filters ----

    def select_all(self):
        """Every real atom of the model (pseudo atoms not included)."""
        out, count = _INTP(), ctypes.c_int(0)
        reported_call(lib.kvl_selection_all, self._mdl, ctypes.byref(out), ctypes.byref(count))
        return _kept(out, count.value)

    def select_sphere(self, center, radius):
        """The real atoms within `radius` angstroms of the point `center`
        (x, y, z), those exactly at the radius included."""
        x, y, z = _floats(center, 3, 'a centre')
        out, count = _INTP(), ctypes.c_int(0)
        reported_call(lib.kvl_selection_sphere, self._mdl, x, y, z, float(radius), ctypes.byref(out),
                      ctypes.byref(count))
        return _kept(out, count.value)

    def select_defined(self, atoms=None):
        """The atoms whose coordinates are defined (not yet built or made
        undefined by `unbuild` are the others; only x is examined).

        atoms: the 1-based atom numbers filtered (default None: every real
            atom)."""
        return self._filter('kvl_selection_defined', atoms, libraries=False)

    def select_standard_residues(self, atoms=None):
        """The atoms of standard residues: neither HETATM residue types
        (ligands, water, ions) nor block residues.

        atoms: the 1-based atom numbers filtered (default None: every real
            atom)."""
        return self._filter('kvl_selection_std_residues', atoms)

    def select_hetatm(self, atoms=None):
        """The atoms of residues whose type is a HETATM type (ligands,
        water, ions, modified residues kept as such).

        atoms: the 1-based atom numbers filtered (default None: every real
            atom)."""
        return self._filter('kvl_selection_het_residues', atoms)

    def select_water(self, atoms=None):
        """The atoms of water residues (HOH).

        atoms: the 1-based atom numbers filtered (default None: every real
            atom)."""
        return self._filter('kvl_selection_water_residues', atoms)

    def select_no_topology(self, atoms=None):
        """The atoms of residues whose type has no entry with atoms in the
        environment's residue topology library (they cannot be built from
        internal coordinates).

        atoms: the 1-based atom numbers filtered (default None: every real
            atom)."""
        return self._filter('kvl_selection_no_topology', atoms)

    def select_residue_types(self, names, atoms=None):
        """The atoms of residues whose topology name is one of `names` (a
        list, or words separated by blanks such as 'LYS ARG'); whole names,
        upper and lower case distinct.

        atoms: the 1-based atom numbers filtered (default None: every real
            atom)."""
        return self._filter('kvl_selection_residue_types', atoms, _words(names))

    def select_atom_names(self, names, atoms=None):
        """The atoms named one of `names` (a list, or words separated by
        blanks such as 'N CA C O'); 'CA' takes no 'CAB'.

        atoms: the 1-based atom numbers filtered (default None: every real
            atom)."""
        return self._filter('kvl_selection_atom_types', atoms, _words(names), libraries=False)

    # ---- moving the selected atoms ----

    def centroid(self, atoms=None):
        """The plain (unweighted) mean position (x, y, z) of the atoms;
        (0, 0, 0) for none.

        atoms: the 1-based atom numbers taken (default None: every real atom)."""
        sel, n = self._selection(atoms)
        x, y, z = ctypes.c_float(0), ctypes.c_float(0), ctypes.c_float(0)
        reported_call(lib.kvl_selection_com_get, self._mdl, sel, n, ctypes.byref(x), ctypes.byref(y),
                  ctypes.byref(z))
        return (x.value, y.value, z.value)

    def translate(self, vector, atoms=None):
        """Moves the atoms by `vector` (x, y, z), in angstroms.

        atoms: the 1-based atom numbers moved (default None: every real atom)."""
        sel, n = self._selection(atoms)
        reported_call(lib.kvl_selection_translate, self._mdl, sel, n, _floats(vector, 3, 'a vector'))

    def rotate_axis(self, axis, angle, atoms=None):
        """Turns the atoms by `angle` degrees about `axis` (x, y, z; any
        length) through the origin, right-handed: (0, 0, 1) and 90 take
        (1, 0, 0) to (0, 1, 0). To turn about another point, translate
        there and back. An axis of no length raises and moves nothing.

        axis, angle: as above; angle in degrees.
        atoms: the 1-based atom numbers moved (default None: every real atom)."""
        sel, n = self._selection(atoms)
        reported_call(lib.kvl_selection_rotate_axis, self._mdl, sel, n, _floats(axis, 3, 'an axis'), float(angle))

    def transform(self, matrix, atoms=None):
        """Replaces every atom's position p by matrix . p (a 3 x 3 matrix as
        three rows, or its 9 numbers row by row); no translation.

        matrix: the rotation (or any linear map), no unit.
        atoms: the 1-based atom numbers moved (default None: every real atom)."""
        values = list(matrix)
        if len(values) == 3:
            values = [v for row in values for v in row]
        sel, n = self._selection(atoms)
        reported_call(lib.kvl_selection_transform, self._mdl, sel, n, _floats(values, 9, 'a matrix'))

    def unbuild(self, atoms=None):
        """Makes the atoms' coordinates undefined (-999), so that a build
        places them anew.

        atoms: the 1-based atom numbers moved (default None: every real atom)."""
        sel, n = self._selection(atoms)
        reported_call(lib.kvl_selection_unbuild, self._mdl, sel, n)

    @seed_alias
    def randomize_xyz(self, deviation, atoms=None, rand_seed=None):
        """Disturbs the coordinates of the atoms with the environment's
        random numbers, typically to start several optimisations of one
        model from different points.

        deviation   in angstroms: above 0, each coordinate of every atom
                    moves by a random amount of at most `deviation` (at
                    most 0.5 in TYR, PHE, TRP and HIS residues, whose rings
                    would tangle); below 0, the atoms are thrown to random
                    positions in the cube of half-width -`deviation` about
                    the origin; 0 changes nothing (a line in the log says
                    so). Rigid bodies made only of these atoms move whole.
        atoms       atom numbers counted from 1 (default None: every real
                    atom)
        rand_seed   a negative whole number that seeds the environment's
                    random generator first, so that the same seed gives the
                    same coordinates (default None: the generator goes on
                    where it is); `seed` is another name for it

        A deviation that is not a finite number raises ValueError, an atom
        outside the model IndexError; either way nothing moves."""
        try:
            value = float(deviation)
        except (TypeError, ValueError):
            raise ValueError('deviation must be a number of angstroms, not %r' % (deviation,)) from None
        if value != value or abs(value) == float('inf'):
            raise ValueError('deviation must be finite, not %r' % (deviation,))
        sel, n = self._selection(atoms)
        seed_generator(self.env._libs, rand_seed)
        call_checked(lib.kvl_randomize_xyz, self._mdl, self.env._libs, sel, n, value)

    # ---- objective function ----

    def selection_objective(self, energy_data, atoms=None, residue_span_range=(0, 99999), schedule_scale=None):
        """The objective function (no gradient) with the atoms selected,
        over `energy_data` (the handle of the energy settings and terms, as
        the optimisers take it): the model's picked restraints (pick those
        on the atoms first; every picked restraint counts, selected or not),
        the non-bonded pairs of the selected atoms between residues whose
        separation lies in `residue_span_range`, and the energy data's other
        terms. `schedule_scale` (one factor per physical restraint type)
        defaults to the model schedule's current step. The value is also
        kept as the model's objective function.

        atoms: the 1-based atom numbers selected (default None: every real
            atom)."""
        sel, n = self._selection(atoms)
        span = (ctypes.c_int * 2)(*[int(v) for v in residue_span_range])
        scale = [float(v) for v in (_schedule_column(self) if schedule_scale is None else schedule_scale)]
        scales = (ctypes.c_float * max(len(scale), 1))(*scale)
        value, status = ctypes.c_float(0), ctypes.c_int(0)
        lib.kvl_selection_objfunc(self._mdl, energy_data, self.env._libs, sel, n, span, ctypes.byref(value),
                                  scales, len(scale), ctypes.byref(status))
        check(status.value)
        return value.value


def _kept(out, count):
    """A filter's new array as a sorted list, the array released."""
    try:
        atoms = sorted(out[i] for i in range(count)) if out else []
    finally:
        if out:
            glib.g_free(ctypes.cast(out, ctypes.c_void_p))
    return atoms
