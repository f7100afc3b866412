"""Energy terms written in Python, added to the objective function of an
energy data (a `korvanel.EnergyData`, as the optimisers take it), beside the restraints
and the built-in terms of korvanel.potentials.

At every evaluation the library calls `evaluate(model, atoms, deriv)`:
`model` gives the coordinates being evaluated (`model.xyz(atom)`), `atoms`
are the numbers (from 1) of the atoms being moved. It returns the term's
energy, and with `deriv` true the pair (energy, gradient), one (dx, dy, dz)
per listed atom in order. The library multiplies both by the schedule scale
of the term's physical restraint type and skips the term at scale 0. An
exception in the function makes the evaluation fail with its text.

    def pull(model, atoms, deriv):
        x, y, z = model.xyz(1)
        e = x * x + y * y + z * z
        if not deriv:
            return e
        return e, [(2 * x, 2 * y, 2 * z) if a == 1 else (0, 0, 0) for a in atoms]

    add_energy_term(ed, pull, physical_type=1)
    QuasiNewton().optimize(model, ed, atoms)

For energy and violation profiles the library calls `report(model, atoms,
profile)` (when given) with the same atoms; it adds contributions with
`profile.add(atoms, energy, ...)`.
"""

import ctypes

from korvanel._held import HeldValues
from korvanel import _capi
from korvanel._capi import lib
from korvanel._lib import int_array
from korvanel.errors import callback_failed, check, reported_call

__all__ = ['add_energy_term', 'remove_energy_term', 'TermModel', 'ProfileReport']

_FLOATP = ctypes.POINTER(ctypes.c_float)
# data, model, deriv, atoms, natoms, energy, dx, dy, dz, report, energy data,
# libraries.
_TERM = _capi.kvl_energy_term_fn


# Functions of the terms in the lists of energy data; the library releases
# a token with its term.
_terms = HeldValues()


class TermModel:
    """What an energy term sees of the model being evaluated.

    handle: the library's model handle, as the library passes it; terms receive
        a ready `TermModel`."""

    def __init__(self, handle):
        cd = _capi.kvl_model.from_address(handle).cd
        self.handle = handle
        #: Real atoms of the model.
        self.natm = cd.natm
        n = cd.natm2 if cd.natm2 > cd.natm else cd.natm
        self._axes = [ctypes.cast(a.base, _FLOATP) if a.base else None for a in (cd.x, cd.y, cd.z)]
        self._n = n

    def xyz(self, atom):
        """(x, y, z) of an atom (number from 1; pseudo atoms follow the
        real atoms).

        atom: the atom number, from 1; the result is in A."""
        if not 1 <= atom <= self._n:
            raise IndexError('atom number %d is out of range 1-%d' % (atom, self._n))
        return tuple(axis[atom - 1] for axis in self._axes)


class ProfileReport:
    """The profile that an energy term's `report` function adds to.

    handle: the library's profile-report handle, as the library passes it."""

    def __init__(self, handle):
        self._handle = handle

    def add(self, atoms, energy, vmin=0.0, vheavy=0.0, rvheavy=0.0):
        """Adds one contribution of the term over `atoms` (numbers from 1):
        its unscaled energy, its violation from the nearest minimum, its
        heavy violation and relative heavy violation. An atom outside the
        model raises IndexError.

        energy: the unscaled energy, in the objective's units.
        vmin, vheavy: the violations, in the feature's units (default 0.0).
        rvheavy: the relative heavy violation, no unit (default 0.0)."""
        array, count = int_array(int(a) - 1 for a in atoms)
        reported_call(lib.kvl_energy_term_add_profile, self._handle, array, count, energy, vmin, vheavy, rvheavy)


def _evaluate(token, model, deriv, atoms, natoms, energy, dx, dy, dz, report, edat, libs):
    try:
        evaluate, report_function = _terms.get(token)
        listed = [atoms[i] for i in range(natoms)]
        view = TermModel(model)
        if report:
            if report_function is not None:
                report_function(view, listed, ProfileReport(report))
            energy[0] = 0.0
            return 0
        result = evaluate(view, listed, bool(deriv))
        if deriv:
            value, gradient = result
            gradient = list(gradient)
            if len(gradient) != natoms:
                raise ValueError('the gradient has %d entries for %d atoms' % (len(gradient), natoms))
            for i, (gx, gy, gz) in enumerate(gradient):
                dx[i], dy[i], dz[i] = gx, gy, gz
        else:
            value = result[0] if isinstance(result, tuple) else result
        energy[0] = float(value)
        return 0
    except Exception as e:  # noqa: BLE001 - passed to the library as its error
        return callback_failed(e, 'energy term')


_evaluate_callback = _TERM(_evaluate)


def add_energy_term(energy_data, evaluate, physical_type, cutoff=0.0, position=0, report=None):
    """Adds `evaluate` (see the module text) as a term of the objective
    function of `energy_data`, weighed by the schedule scale of
    `physical_type` (a physical restraint type, from 1). `cutoff` (A), the
    longest distance the term looks at, widens the non-bonded pair list
    when it is larger than the other cut-offs. `position` is the 0-based
    place in the energy data's list of terms (0 or less: the front; past
    the end: the end). The term lives until it is removed or the energy
    data freed.

    report: the function that adds the term's contributions to energy and
        violation profiles, `report(model, atoms, profile)` (default None: the
        term adds nothing to them).

    Defaults: `cutoff` 0.0 A (the pair list is left as the other terms make
        it), `position` 0."""
    if not energy_data:
        raise ValueError('No energy data')
    if not callable(evaluate) or (report is not None and not callable(report)):
        raise TypeError('an energy term needs functions')
    if int(physical_type) < 1:
        raise ValueError('physical restraint types count from 1, not %d' % physical_type)
    lib.kvl_energy_term_new(energy_data, int(position), _evaluate_callback, _terms.release,
                            _terms.hold((evaluate, report)), float(cutoff), int(physical_type))


def remove_energy_term(energy_data, position):
    """Removes the term at `position` (from 0) of the energy data's list of
    terms (built-in ones included); no term there raises IndexError.

    energy_data: the `EnergyData` (or its handle)."""
    check(lib.kvl_energy_term_del(energy_data, int(position)))
