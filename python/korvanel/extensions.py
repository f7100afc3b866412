"""New feature types and restraint forms computed in Python.

A user feature maps the positions of a restraint dimension's atoms to one
value (and, for optimisation, its derivatives); a user restraint form maps
the feature values of a restraint's dimensions and its parameters to an
energy. Both are registered once per process and get a code from 50 on,
which restraints then carry as their feature type or form:

    class SumX(UserFeature):
        def value(self, positions):
            return sum(p[0] for p in positions)
        def derivatives(self, positions, value):
            return [(1.0, 0.0, 0.0)] * len(positions)

    class Harmonic(UserForm):
        def energy(self, values, types, modalities, parameters):
            d = values[0] - parameters[0]
            return parameters[1] * d * d, [2.0 * parameters[1] * d]

    feature_code = register_feature(SumX())
    form_code = register_form(Harmonic())
    model.feature(feature_code, [1, 2, 3])

Restraint making can also take its local similarity of alignment entries
from Python functions installed in the energy data it runs with
(`set_local_similarity`, `set_distance_local_similarity`).

An exception raised by a method fails the evaluation that called it and is
raised from there as KorvanelError with its text.
"""

import ctypes

from korvanel import _capi
from korvanel._capi import lib
from korvanel.errors import callback_failed

__all__ = ['UserFeature', 'UserForm', 'register_feature', 'register_form', 'set_local_similarity',
           'set_distance_local_similarity']


_FEATURE_EVAL = _capi.kvl_user_feature_eval_fn
_FEATURE_DERIV = _capi.kvl_user_feature_deriv_fn
_FEATURE_ANGLE = _capi.kvl_user_feature_angle_fn
_FORM_EVAL = _capi.kvl_user_form_eval_fn
_FORM_MEASURE = _capi.kvl_user_form_measure_fn
_FORM_RANGE = _capi.kvl_user_form_range_fn
_SIMLOC = _capi.kvl_simloc_fn
_DISTSIMLOC = _capi.kvl_distsimloc_fn
_RELEASE = _capi.kvl_release_fn


# The registrations live for the process, so their callbacks do too.
_registered = []

_MEASURES = ('vmin', 'vheavy', 'rvmin', 'rvheavy', 'rsrmin', 'rsrheavy')


def _guarded(function):
    """A callback that turns an exception into status 1 and the last error."""
    def call(*args):
        try:
            return function(*args) or 0
        except Exception as error:  # noqa: BLE001 - reported to the library
            return callback_failed(error)
    return call


def _positions(mdl, atoms, n):
    """(x, y, z) of the listed 1-based atoms (pseudo atoms after the real
    ones)."""
    cd = _capi.kvl_model.from_address(mdl).cd
    xyz = [(ctypes.c_float * cd.natm2).from_address(a.base) for a in (cd.x, cd.y, cd.z)]
    return [(xyz[0][atoms[j] - 1], xyz[1][atoms[j] - 1], xyz[2][atoms[j] - 1]) for j in range(n)]


class UserFeature:
    """A feature type computed in Python; derive from it and register an
    instance with register_feature."""

    #: True when the value is an angle in radians, periodic with period 2 pi.
    is_angle = False

    def value(self, positions):
        """The feature's value for the (x, y, z) positions of its atoms.

        positions: one (x, y, z) per atom of the dimension, in A."""
        raise NotImplementedError('the feature has no value method')

    def derivatives(self, positions, value):
        """The derivatives of the value with respect to each atom's position,
        one (dx, dy, dz) per atom; needed to optimise restraints on it.

        positions: one (x, y, z) per atom, in A.
        value: the feature's value at those positions."""
        raise NotImplementedError('the feature has no derivatives')


class UserForm:
    """A restraint form computed in Python; derive from it and register an
    instance with register_form. Every method gets the feature values of
    the restraint's dimensions, their feature types and modalities and
    the restraint's parameters."""

    def energy(self, values, types, modalities, parameters):
        """The unscaled energy and its derivatives with respect to each
        feature value: (energy, [dE/df per dimension]); the energy alone
        serves where no derivatives are needed.

        values: the feature value of each dimension (feature units: A, radians
            for angles).
        types: the feature type code of each dimension.
        modalities: the modality of each dimension.
        parameters: the restraint's parameters, a list of numbers."""
        raise NotImplementedError('the form has no energy method')

    def vmin(self, values, types, modalities, parameters):
        """The violation from the nearest minimum.

        values: the feature value of each dimension (feature units: A, radians
            for angles).
        types: the feature type code of each dimension.
        modalities: the modality of each dimension.
        parameters: the restraint's parameters, a list of numbers."""
        raise NotImplementedError('the form has no vmin method')

    def vheavy(self, values, types, modalities, parameters):
        """The heavy violation.

        values: the feature value of each dimension (feature units: A, radians
            for angles).
        types: the feature type code of each dimension.
        modalities: the modality of each dimension.
        parameters: the restraint's parameters, a list of numbers."""
        raise NotImplementedError('the form has no vheavy method')

    def rvmin(self, values, types, modalities, parameters):
        """The relative violation from the nearest minimum.

        values: the feature value of each dimension (feature units: A, radians
            for angles).
        types: the feature type code of each dimension.
        modalities: the modality of each dimension.
        parameters: the restraint's parameters, a list of numbers."""
        raise NotImplementedError('the form has no rvmin method')

    def rvheavy(self, values, types, modalities, parameters):
        """The relative heavy violation.

        values: the feature value of each dimension (feature units: A, radians
            for angles).
        types: the feature type code of each dimension.
        modalities: the modality of each dimension.
        parameters: the restraint's parameters, a list of numbers."""
        raise NotImplementedError('the form has no rvheavy method')

    def rsrmin(self, values, types, modalities, parameters):
        """The minimum of the restraint (feature units).

        values: the feature value of each dimension (feature units: A, radians
            for angles).
        types: the feature type code of each dimension.
        modalities: the modality of each dimension.
        parameters: the restraint's parameters, a list of numbers."""
        raise NotImplementedError('the form has no rsrmin method')

    def rsrheavy(self, values, types, modalities, parameters):
        """The heavy minimum of the restraint (feature units).

        values: the feature value of each dimension (feature units: A, radians
            for angles).
        types: the feature type code of each dimension.
        modalities: the modality of each dimension.
        parameters: the restraint's parameters, a list of numbers."""
        raise NotImplementedError('the form has no rsrheavy method')

    def feature_range(self, feature_type, modality, parameters, width):
        """(low, high): the feature range over which the form is tabulated
        (spline conversion).

        feature_type: the feature type code.
        modality: the modality of the dimension.
        parameters: the restraint's parameters.
        width: how wide the range is, in the form's spreads (a
            Gaussian's range is mean -/+ width sd)."""
        raise NotImplementedError('Range not implemented for this user-defined form')


def register_feature(feature):
    """Registers a UserFeature for the rest of the process; returns its
    feature type code (50, 51, ...).

    feature: the `UserFeature` instance."""
    def evaluate(data, mdl, atoms, n, value):
        value[0] = float(feature.value(_positions(mdl, atoms, n)))

    def derive(data, mdl, atoms, n, value, dx, dy, dz):
        d = list(feature.derivatives(_positions(mdl, atoms, n), value))
        if len(d) != n:
            raise ValueError('%d derivatives for %d atoms' % (len(d), n))
        for j, (x, y, z) in enumerate(d):
            dx[j], dy[j], dz[j] = x, y, z

    def angle(data, is_angle):
        is_angle[0] = -1 if feature.is_angle else 0

    callbacks = (_FEATURE_EVAL(_guarded(evaluate)), _FEATURE_DERIV(_guarded(derive)),
                 _FEATURE_ANGLE(_guarded(angle)))
    _registered.append((feature, callbacks))
    return lib.kvl_user_feature_new(callbacks[0], None, callbacks[1], None, callbacks[2], None)


def _arguments(values, types, modalities, ndim, params, nparams):
    return ([values[k] for k in range(ndim)], [types[k] for k in range(ndim)],
            [modalities[k] for k in range(ndim)], [params[k] for k in range(nparams)])


def register_form(form):
    """Registers a UserForm for the rest of the process; returns its form
    code (50, 51, ...).

    form: the `UserForm` instance."""
    def evaluate(data, values, types, modalities, ndim, params, nparams, deriv, dedf, energy):
        result = form.energy(*_arguments(values, types, modalities, ndim, params, nparams))
        e, d = result if isinstance(result, (tuple, list)) else (result, None)
        energy[0] = float(e)
        if deriv:
            if d is None:
                raise ValueError('the form gave no derivatives')
            d = list(d)
            if len(d) != ndim:
                raise ValueError('%d derivatives for %d dimensions' % (len(d), ndim))
            for k in range(ndim):
                dedf[k] = d[k]

    def measure(name):
        def call(data, values, types, modalities, ndim, params, nparams, result):
            result[0] = float(getattr(form, name)(*_arguments(values, types, modalities, ndim, params, nparams)))
        return _FORM_MEASURE(_guarded(call))

    def extent(data, ftype, modality, params, nparams, width, low, high):
        low[0], high[0] = form.feature_range(ftype, modality, [params[k] for k in range(nparams)], width)

    callbacks = [_FORM_EVAL(_guarded(evaluate))] + [measure(n) for n in _MEASURES] + [_FORM_RANGE(_guarded(extent))]
    _registered.append((form, callbacks))
    arguments = []
    for c in callbacks:
        arguments += [c, None]
    return lib.kvl_user_form_new2(*arguments)


# Similarity callbacks installed in energy data, by key until released.
_installed = {}
_keys = iter(range(1, 1 << 62))


def _release(data):
    _installed.pop(data, None)


_release_callback = _RELEASE(_release)


def _install(export, kind, energy_data, call):
    if not energy_data:
        raise ValueError('no energy data given')
    key = next(_keys)
    callback = kind(_guarded(call))
    _installed[key] = callback
    export(energy_data, callback, key, _release_callback)


def set_local_similarity(energy_data, function):
    """Makes restraint making with `energy_data` (the handle the
    optimisers take) measure the local similarity of two alignment entries
    at a residue by `function(residue, entry_a, entry_b)` (the residue of
    entry_a and the entries as 0-based indices; a number, higher for more
    similar surroundings) in place of the neighbourhood comparison of the
    residue-residue matrix. Replaces the function installed before.

    function: the Python function called as above."""
    def call(data, aln, residue, entry_a, entry_b, result):
        result[0] = float(function(residue - 1, entry_a - 1, entry_b - 1))
    _install(lib.kvl_user_simloc_new, _SIMLOC, energy_data, call)


def set_distance_local_similarity(energy_data, function):
    """Makes restraint making with `energy_data` weigh the templates of a
    distance restraint between residues i and j by
    `function(residue_i, residue_j, entry)` (0-based residues of the
    template `entry`, a 0-based alignment index) in place of the built-in
    local similarity of template and target around the two residues.
    Replaces the function installed before.

    function: the Python function called as above."""
    def call(data, aln, residue_i, residue_j, entry, result):
        result[0] = float(function(residue_i - 1, residue_j - 1, entry - 1))
    _install(lib.kvl_user_distsimloc_new, _DISTSIMLOC, energy_data, call)
