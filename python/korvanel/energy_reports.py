"""Energy reports of a model after modelling: the objective function with
its energy per physical restraint type and the listing of violated
restraints, the energy (or violation) profile per residue, and the hot
atoms of strongly violated restraints.

Each call evaluates the restraints of a `ComparativeModel` run on the
coordinates its model holds (after `make()`, the last model built) with a
fresh set of the run's energy settings.

    run = ComparativeModel(env, 'target.ali', templates=['1tab_e'], target='1trn')
    run.make()
    report = energy(run, output='LONG')
    print(report.objective, report.terms['Bond length potential'])
    profile = energy_profile(run, 'residues.profile')
    atoms = hot_atoms(run, radius=6.0)
"""

import ctypes
import os

from korvanel._capi import lib
from korvanel._lib import glib, int_array, new_string
from korvanel._records import N_PHYSICAL_TYPES
from korvanel.errors import KorvanelError, call_checked as _status_call

__all__ = ['energy', 'energy_profile', 'type_profile', 'hot_atoms', 'symmetry_report', 'physical_type_names',
           'EnergyReport', 'EnergyProfile']

_INTP = ctypes.POINTER(ctypes.c_int)
_FLOATP = ctypes.POINTER(ctypes.c_float)


def _per_type(value, name):
    """One real per physical restraint type from a number or a sequence."""
    if isinstance(value, (int, float)):
        values = [float(value)] * N_PHYSICAL_TYPES
    else:
        values = [float(v) for v in value]
    if len(values) != N_PHYSICAL_TYPES:
        raise ValueError('%s needs %d values, one per physical restraint type' % (name, N_PHYSICAL_TYPES))
    return (ctypes.c_float * N_PHYSICAL_TYPES)(*values)


def _taken(address, count, kind):
    """A list from a new array returned by the library, which is released."""
    if not address:
        return []
    try:
        return [address[i] for i in range(count)]
    finally:
        glib.g_free(ctypes.cast(address, ctypes.c_void_p))


_type_names = None


def physical_type_names():
    """The names of the physical restraint types 1, 2, ... (from the
    installation's feature-name library)."""
    global _type_names
    if _type_names is None:
        path = new_string(lib.kvl_file_expand(b'${LIB}/feats.lib'))
        names, counts = [], []
        with open(path) as fh:
            for line in fh:
                if line.startswith('#') or not line.strip():
                    continue
                if len(counts) < 3:
                    counts.append(int(line))
                elif len(counts) == 3:
                    counts.append(None)  # the heading line
                else:
                    names.append(line[5:].rstrip('\n').strip())
        _type_names = names[:counts[2]]
    return list(_type_names)


class _Evaluation:
    """The model, libraries and a fresh energy data of a run."""

    def __init__(self, run, atoms):
        self.run = run
        self.model = run.model._mdl
        self.libs = run.env._libs
        if atoms is None:
            atoms = run._atoms()['all']
        self.atoms, self.natoms = int_array(atoms)

    def __enter__(self):
        self.ed = self.run._new_energy_data()
        return self

    def __exit__(self, *exc):
        lib.kvl_energy_data_free(self.ed)


class EnergyReport:
    """Result of `energy`: the objective function's value (`objective`) and
    the energy of
    each physical restraint type (`terms`, by name; `energies`, by type
    number 1, 2, ..., built from the list `energies` in type order)."""

    def __init__(self, objective, energies):
        self.objective = objective
        self.energies = {t + 1: e for t, e in enumerate(energies)}
        names = physical_type_names()
        self.terms = {names[t - 1] if t <= len(names) else str(t): e for t, e in self.energies.items()}

    def __repr__(self):
        return 'EnergyReport(objective=%r)' % self.objective


def energy(run, output='SHORT', atoms=None, residue_span_range=(0, 99999), viol_report_cut=4.5,
           viol_report_cut2=2.0, schedule_scale=1.0, profile_file='korvanel.profile', smoothing_window=0,
           normalize_profile=False, dmin_file=False):
    """Evaluates the objective function of the run's model once and logs the
    reports chosen by `output` (words of SHORT, LONG, VERY_LONG, GRADIENT,
    ENERGY_PROFILE, VIOLATIONS_PROFILE, NO_REPORT): the summary of the
    restraint violations per physical type, the listing of violated
    restraints (LONG: one row each, VERY_LONG: a detailed block each), the
    per-residue profile file `profile_file` (smoothed as
    `smoothing_window` says, `normalize_profile` divides by the
    restraint counts), each atom's gradient norm as its temperature factor
    (GRADIENT). A restraint counts as violated when its relative difference
    from its best value exceeds `viol_report_cut` (one number, or one per
    physical type); `viol_report_cut2` is the energy cut-off of the NUMVP
    column; `schedule_scale` weighs each type. `atoms` (1-based, default
    all) selects the restraints evaluated. Returns an `EnergyReport`; raises
    KorvanelError when the evaluation or a report fails.

    run: the `ComparativeModel` whose model and restraints are evaluated.
    output: the reports wanted, the system's option words as above (a
        report level, not a file name; default 'SHORT').
    residue_span_range: (smallest, largest) residue separation, in
        residues, of the atom pairs whose restraints count (default (0,
        99999): all).
    viol_report_cut: relative violation cut-off (default 4.5).
    viol_report_cut2: energy cut-off, in the objective's units (default
        2.0).
    schedule_scale: factor of each physical type's energy (default 1.0).
    profile_file: the profile file name (default 'korvanel.profile').
    smoothing_window: a window value N in residues (default 0: no
        smoothing); the profile is smoothed over 2 * max(N // 2 - 1, 0) + 1
        residues, so 0 to 3 do not smooth (see `energy_profile`).
    normalize_profile: default False.
    dmin_file: also write the histogram of shortest contact distances
        "dmin.qplt" after the short-contact report (default False)."""
    cut = _per_type(viol_report_cut, 'viol_report_cut')
    cut2 = _per_type(viol_report_cut2, 'viol_report_cut2')
    scale = _per_type(schedule_scale, 'schedule_scale')
    span, _ = int_array(residue_span_range)
    value = ctypes.c_float(0.0)
    out = _FLOATP()
    n = ctypes.c_int(0)
    with _Evaluation(run, atoms) as ev:
        try:
            _status_call(lib.kvl_energy, ev.model, ev.ed, ev.libs, ev.atoms, ev.natoms, int(dmin_file),
                         int(normalize_profile), span, output.encode(), os.fsencode(profile_file),
                         smoothing_window, ctypes.byref(value), cut, N_PHYSICAL_TYPES, cut2, N_PHYSICAL_TYPES,
                         scale, N_PHYSICAL_TYPES, ctypes.byref(out), ctypes.byref(n))
        finally:
            energies = _taken(out, n.value, float)
    return EnergyReport(value.value, energies)


class EnergyProfile(list):
    """What `energy_profile` returns: a list of (residue number, total) pairs
    (`rows`), one per residue of the model, with the whole table as arrays,
    the library's values at full precision (the file rounds them to two
    significant digits):

    residues       residue numbers (texts, as in the model)
    residue_names  residue names ('ILE', ...)
    totals         numpy array, the TOTAL column: each residue's energy (kind
                   'energy') or summed absolute relative violation (kind
                   'violations'), smoothed as asked
    values         numpy array (residues x physical types): the same split by
                   physical restraint type; column t - 1 holds type t. A row
                   adds up to its total unless the profile is normalised
    total_sum      the sum of `values`, the number the file's header gives

    Normalised (`normalize=True`), each number is a mean per restraint:
    values[r, t - 1] is the residue's share of type t divided by its number
    of restraints of type t, and totals[r] its share of all types divided by
    its number of restraints of all types. A total is then the mean of the
    row weighted by those numbers, not its sum.

    Made by `energy_profile`, not by callers."""

    def __init__(self, rows, residue_names, values, total_sum):
        import numpy
        super().__init__(rows)
        self.residues = [r for r, _ in rows]
        self.residue_names = residue_names
        self.totals = numpy.array([t for _, t in rows], dtype=float)
        self.values = numpy.array(values, dtype=float).reshape(len(rows), -1)
        self.total_sum = total_sum


def energy_profile(run, file, kind='energy', smoothing_window=0, normalize=False, atoms=None,
                   residue_span_range=(0, 99999), schedule_scale=1.0):
    """Writes the per-residue profile of the run's model to `file`: each
    restraint's energy (kind 'energy') or its absolute relative violation
    (kind 'violations') shared among the residues of its atoms, one column
    per physical type and a TOTAL column, smoothed as `smoothing_window`
    says (below), divided by the residue's restraint counts when
    `normalize` (below); each atom's temperature factor becomes its residue's total.
    `atoms` (numbers from 1, None for all), `residue_span_range` and
    `schedule_scale` (one factor or one per physical type) choose the
    restraints as for `energy`.

    Returns an EnergyProfile: the rows as a list of (residue number, total)
    pairs, with `totals` and `values` (per residue and physical type) as
    numpy arrays, the values the library computed for the file.

    run: the `ComparativeModel` whose model and restraints are evaluated.
    file: the profile file written (replaced when it exists).
    kind: 'energy' (default; in the objective's units) or 'violations'
        (relative violations, no unit).
    smoothing_window: a window value N in residues (default 0: no
        smoothing); the profile is smoothed over 2 * max(N // 2 - 1, 0) + 1
        residues, triangularly weighted and cut at the chain ends, so 0 to
        3 do not smooth, 4 and 5 smooth over 3 residues, 6 and 7 over 5
        (the file's header gives the window used).
    normalize: divide each type's column by the residue's number of
        restraints of that type and the total by its number of restraints
        of all types (default False); the columns of a row then no longer
        add up to its total (see EnergyProfile).
    atoms: 1-based atom numbers (default None: all).
    residue_span_range: (smallest, largest) residue separation, in
        residues, of the atom pairs whose restraints count (default (0,
        99999): all).
    schedule_scale: one factor or one per physical type (default 1.0)."""
    if kind not in ('energy', 'violations'):
        raise ValueError("kind is 'energy' or 'violations'")
    word = 'ENERGY_PROFILE' if kind == 'energy' else 'VIOLATIONS_PROFILE'
    cut = _per_type(4.5, 'viol_report_cut')
    cut2 = _per_type(2.0, 'viol_report_cut2')
    scale = _per_type(schedule_scale, 'schedule_scale')
    span, _ = int_array(residue_span_range)
    value = ctypes.c_float(0.0)
    out, table = _FLOATP(), _FLOATP()
    n, n_table = ctypes.c_int(0), ctypes.c_int(0)
    with _Evaluation(run, atoms) as ev:
        try:
            _status_call(lib.kvl_energy_with_profile, ev.model, ev.ed, ev.libs, ev.atoms, ev.natoms, 0,
                         int(normalize), span, ('NO_REPORT ' + word).encode(), os.fsencode(file),
                         smoothing_window, ctypes.byref(value), cut, N_PHYSICAL_TYPES, cut2, N_PHYSICAL_TYPES,
                         scale, N_PHYSICAL_TYPES, ctypes.byref(out), ctypes.byref(n), ctypes.byref(table),
                         ctypes.byref(n_table))
        finally:
            _taken(out, n.value, float)
            cells = _taken(table, n_table.value, float)
    columns = N_PHYSICAL_TYPES + 1
    numbers, names = run.model.residue_numbers(), run.model.residue_names()
    if len(cells) != columns * len(numbers):
        raise KorvanelError('the profile holds %d values for %d residues' % (len(cells), len(numbers)))
    rows = [(numbers[r], cells[r * columns + columns - 1]) for r in range(len(numbers))]
    values = [cells[r * columns:r * columns + columns - 1] for r in range(len(numbers))]
    return EnergyProfile(rows, names, values, sum(sum(v) for v in values))


def type_profile(run, physical_type, kind='energy', atoms=None, residue_span_range=(0, 99999),
                 schedule_scale=1.0):
    """The profile of one physical restraint type (1-based) over the
    residues of the run's model: a list of (value, count) per residue, where
    value is the summed energy share (kind 'energy') or absolute relative
    violation (kind 'violations') of the type's restraints on the residue's
    atoms; and the RMS differences of the type's features from their nearest
    and from their best values (degrees for dihedral types). Returns
    (rows, rms1, rms2).

    run: the `ComparativeModel` whose model and restraints are evaluated.
    physical_type: the type number, from 1.
    kind: 'energy' (default) or 'violations'.
    atoms: 1-based atom numbers of the restraints evaluated (default None:
        all).
    residue_span_range: (smallest, largest) residue separation, in
        residues, of the atom pairs whose restraints count (default (0,
        99999): all).
    schedule_scale: one factor or one per physical type (default 1.0)."""
    if kind not in ('energy', 'violations'):
        raise ValueError("kind is 'energy' or 'violations'")
    scale = _per_type(schedule_scale, 'schedule_scale')
    span, _ = int_array(residue_span_range)
    values, counts = _FLOATP(), _INTP()
    nv, nc = ctypes.c_int(0), ctypes.c_int(0)
    rms1, rms2 = ctypes.c_float(0.0), ctypes.c_float(0.0)
    with _Evaluation(run, atoms) as ev:
        try:
            _status_call(lib.kvl_rms_profile, ev.model, ev.ed, ev.libs, ev.atoms, ev.natoms, span,
                         int(kind == 'energy'), 1, physical_type, scale, N_PHYSICAL_TYPES, ctypes.byref(values),
                         ctypes.byref(nv), ctypes.byref(counts), ctypes.byref(nc), ctypes.byref(rms1),
                         ctypes.byref(rms2))
        finally:
            v = _taken(values, nv.value, float)
            c = _taken(counts, nc.value, int)
    return list(zip(v, c)), rms1.value, rms2.value


def hot_atoms(run, radius=6.0, atoms=None, viol_report_cut=4.5, residue_span_range=(0, 99999),
              schedule_scale=1.0):
    """The atoms (1-based, in atom order) of `atoms` (default all) that take
    part in a restraint whose relative difference from its best value
    exceeds `viol_report_cut` (one number, or one per physical type),
    together with the atoms of `atoms` closer than `radius` to one of them;
    a selection for refining the badly restrained regions. The selected
    segments are logged.

    run: the `ComparativeModel` whose model and restraints are evaluated.
    radius: in A (default 6.0).
    atoms: 1-based atom numbers (default None: all).
    viol_report_cut: relative violation cut-off (default 4.5).
    residue_span_range: (smallest, largest) residue separation, in
        residues, of the atom pairs whose restraints count (default (0,
        99999): all).
    schedule_scale: one factor or one per physical type (default 1.0)."""
    cut = _per_type(viol_report_cut, 'viol_report_cut')
    scale = _per_type(schedule_scale, 'schedule_scale')
    span, _ = int_array(residue_span_range)
    out = _INTP()
    n = ctypes.c_int(0)
    with _Evaluation(run, atoms) as ev:
        try:
            _status_call(lib.kvl_selection_hot_atoms, ev.model, ev.ed, ev.libs, ev.atoms, ev.natoms,
                         ctypes.byref(out), ctypes.byref(n), span, radius, cut, N_PHYSICAL_TYPES, scale,
                         N_PHYSICAL_TYPES)
        finally:
            result = _taken(out, n.value, int)
    return result


def symmetry_report(run, cutoff):
    """Logs the pairs of the symmetry definition of the model of `run` (a
    `ComparativeModel`) whose equivalent
    distances differ by more than `cutoff` (Angstrom), with their
    contribution to the symmetry term."""
    lib.kvl_symmetry_report(run.model._mdl, cutoff)
