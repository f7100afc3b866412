"""Optimisation driven from Python: conjugate gradients, quasi-Newton
minimisation, molecular dynamics, the state optimiser that a Python loop
drives step by step, the derivative check of a model's objective function,
and trajectory files in the DCD layout.

Every optimisation works on a `Model` (or anything with its `_mdl`
handle), an energy data that holds its energy settings and caller-supplied
terms (a `korvanel.EnergyData`, or the handle of one), and a list of atom
numbers counted from 1.

    ed = EnergyData()
    model.restraints.make('STEREO', energy_data=ed)
    qn = QuasiNewton()
    with Trajectory(model, 'run.dcd', free_atoms=atoms) as traj:
        qn.add_action(lambda opt: traj.write(), interval=5)
        value = qn.optimize(model, ed, atoms, max_iterations=200)

    md = MolecularDynamics()
    with Trajectory(model, 'md.dcd', free_atoms=atoms) as traj:
        md.add_action(lambda opt: traj.write(), interval=10)
        md.optimize(model, ed, atoms, max_iterations=100, temperature=300.0)
"""

import ctypes

from korvanel import _capi
from korvanel._capi import lib
from korvanel._lib import glib, int_array, new_handle
from korvanel._seed import seed_alias, seed_generator
from korvanel.errors import KorvanelError, check, reported_call

__all__ = ['ConjugateGradients', 'QuasiNewton', 'MolecularDynamics', 'StateOptimizer', 'debug_function',
           'Trajectory']

_FLOATP = ctypes.POINTER(ctypes.c_float)
_ACTION = _capi.kvl_optimizer_action_fn


def _number(name, value, low=None, above=None):
    """`value` as a finite float, at least `low` or above `above`; a clear
    ValueError otherwise."""
    try:
        number = float(value)
    except (TypeError, ValueError):
        raise ValueError('%s must be a number, not %r' % (name, value)) from None
    if number != number or number in (float('inf'), float('-inf')):
        raise ValueError('%s must be finite, not %r' % (name, value))
    if low is not None and number < low:
        raise ValueError('%s must be at least %g, not %g' % (name, low, number))
    if above is not None and not number > above:
        raise ValueError('%s must be above %g, not %g' % (name, above, number))
    return number


def _count_of(name, value, low=0):
    """`value` as a whole number from `low` to 2^31 - 1; a clear ValueError
    otherwise."""
    if isinstance(value, float) and value.is_integer():
        value = int(value)
    if isinstance(value, bool) or not hasattr(value, '__index__'):
        raise ValueError('%s must be a whole number, not %r' % (name, value))
    value = value.__index__()
    if not low <= value <= 2 ** 31 - 1:
        raise ValueError('%s must be from %d to %d, not %d' % (name, low, 2 ** 31 - 1, value))
    return value


def _span_of(residue_span_range):
    values = [int(v) for v in residue_span_range]
    if len(values) != 2:
        raise ValueError('residue_span_range needs two residue separations, not %d' % len(values))
    return int_array(values)[0]


def _words_of(name, text):
    if not isinstance(text, str):
        raise ValueError('%s must be a text of words, not %r' % (name, text))
    return text.encode()


def _floats(values):
    values = [float(v) for v in values]
    return (ctypes.c_float * max(len(values), 1))(*values), len(values)


def _taken(pointer, n):
    """The values of a new array from the library, which is released."""
    try:
        return [pointer[i] for i in range(n)] if pointer and n > 0 else []
    finally:
        if pointer:
            glib.g_free(pointer)


def _model_handle(model):
    handle = getattr(model, '_mdl', model)
    if not handle:
        raise ValueError('no model given')
    return handle


def _libraries(model, env):
    env = env if env is not None else getattr(model, 'env', None)
    if env is None:
        raise ValueError('no environment: give env= or a Model that has one')
    return env._libs


def _model_atoms(model):
    """Number of atoms of the model (pseudo atoms not included)."""
    return _capi.kvl_model.from_address(_model_handle(model)).cd.natm


class _Optimizer:
    """Actions and statistics shared by the optimisers."""

    _new = _free = None

    def __init__(self):
        self._opt = new_handle(getattr(lib, self._new), None)
        self._actions = []
        self._error = None

    def __del__(self):
        if getattr(self, '_opt', None):
            getattr(lib, self._free)(self._opt)
            self._opt = None

    def _head(self):
        return _capi.kvl_optimizer.from_address(self._opt)

    def add_action(self, function, interval=1, first=False, last=False):
        """Calls `function(optimizer)` at every step that is a multiple of
        `interval` (and at step 0 with `first`, at the final call with
        `last`, as each optimiser's rule says). A true integer result stops
        the optimisation and becomes its error; an exception stops it and
        is raised again from the optimisation call.

        function: the Python function called with the optimiser.
        interval: in steps (default 1: every step; 0 or less: the action never
            runs).
        first, last: also at step 0, at the final call (default False)."""
        def call(data, owner):
            try:
                result = int(function(self) or 0)
            except Exception as e:  # noqa: BLE001 - raised again after the run
                self._error = e
                return 1
            if result:
                self._error = KorvanelError('an action stopped the optimisation with result %d' % result)
            return result
        callback = _ACTION(call)
        self._actions.append(callback)
        lib.kvl_optimizer_action_new(self._opt, callback, None, None, int(interval), int(bool(first)),
                                     int(bool(last)))

    def _raise_action_error(self, status):
        error, self._error = self._error, None
        if status != 0 and error is not None:
            raise error
        check(status)

    iterations = property(lambda self: self._head().iteration, doc='Step number of the last run.')
    evaluations = property(lambda self: self._head().n_evaluations, doc='Objective evaluations of the last run.')
    initial_energy = property(lambda self: self._head().initial_energy, doc='Objective at the start point.')
    final_energy = property(lambda self: self._head().final_energy, doc='Objective of the latest evaluation.')
    mean_shift = property(lambda self: self._head().mean_shift, doc='Mean atom shift of the latest step.')
    max_atom_shift = property(lambda self: self._head().max_atom_shift, doc='Largest atom shift of the latest step.')


class QuasiNewton(_Optimizer):
    """Quasi-Newton (BFGS) minimisation with a dense inverse Hessian and a
    backtracking line search. Memory grows with the square of the number of
    moving atoms (4 x (3 x atoms)^2 bytes); runs whose Hessian would take
    more than half the machine's memory raise MemoryError. Actions run
    after every iteration, from step 2 on."""

    _new, _free = 'kvl_qn_optimizer_new', 'kvl_qn_optimizer_free'

    def optimize(self, model, energy_data, atoms, min_atom_shift=0.01, max_atom_shift=100.0, max_iterations=200,
                 residue_span_range=(0, 99999), output='NO_REPORT', env=None):
        """Minimises the objective function over the listed atoms (numbers
        from 1) with the factors of the model schedule's current step;
        returns the final objective value. Stops when an accepted step moves
        no atom by more than `min_atom_shift`, when the gradient is small, or
        after `max_iterations` (logged, not an error). The first trial step
        of each line search moves no atom by more than `max_atom_shift`.

        model: the `Model` (or its handle) whose atoms move.
        energy_data: the `EnergyData` (or its handle) of the objective
            function.
        atoms: the 1-based numbers of the moving atoms.
        min_atom_shift, max_atom_shift: in A (defaults 0.01 and 100.0);
            `max_iterations` defaults to 200.
        residue_span_range: (smallest, largest) residue separation, in
            residues, of the restraints used (default (0, 99999): all).
        output: the report words 'NO_REPORT' (default) or 'REPORT', a report
            level (the system's option words), not a file name.
        env: the `Environment` of the libraries (default None: the model's)."""
        inds, n = int_array(atoms)
        span, _ = int_array(residue_span_range)
        value, status = ctypes.c_float(0.0), ctypes.c_int(0)
        lib.kvl_qn_optimize(self._opt, _model_handle(model), energy_data, _libraries(model, env), inds, n,
                            min_atom_shift, max_atom_shift, max_iterations, span, output.encode(),
                            ctypes.byref(value), ctypes.byref(status))
        self._raise_action_error(status.value)
        return value.value


class ConjugateGradients(_Optimizer):
    """Conjugate-gradient minimisation with Beale restarts and a line
    search by cubic interpolation: little memory (seven vectors of the
    state), the usual minimiser of model building. Actions run before
    every iteration with the number of iterations done so far (step 0
    before the first, with `first`) and once at the end (with `last`,
    when that step was not already due).

        cg = ConjugateGradients()
        cg.add_action(lambda opt: print(opt.iterations, opt.final_energy), interval=10)
        value = cg.optimize(model, ed, atoms, max_iterations=300)

    After a run, `iterations`, `evaluations`, `initial_energy`,
    `final_energy`, `mean_shift`, `max_atom_shift` and
    `gradient_norm_squared` describe it."""

    _new, _free = 'kvl_cg_optimizer_new', 'kvl_cg_optimizer_free'

    def optimize(self, model, energy_data, atoms, min_atom_shift=0.01, max_iterations=200,
                 residue_span_range=(0, 99999), output='NO_REPORT', env=None):
        """Minimises the objective function over the listed atoms with the
        factors of the model schedule's current step; returns the final
        objective value (the better of the last two points, which the model
        keeps).

        model               the `Model` whose coordinates move
        energy_data         the `EnergyData` (or its handle) with the energy
                            settings and caller-supplied terms
        atoms               the moving atoms: atom numbers counted from 1
                            (an empty list moves nothing and runs nothing)
        min_atom_shift      convergence (A, at least 0; default 0.01): the
                            run stops when an accepted line search moves no
                            atom by more than this
        max_iterations      limit on the objective-function evaluations (at
                            least 0; default 200); reaching it ends the run
                            normally, not with an error
        residue_span_range  (first, last) residue separations of the atom
                            pairs the non-bonded terms see (default
                            (0, 99999): all pairs)
        output              "REPORT" writes the optimisation report to the
                            log; "NO_REPORT" (the default) or "ALL" do not
        env                 the `Environment` whose libraries are used
                            (default None: the model's)

        Bad settings raise ValueError before anything moves; an action's
        exception or non-zero result stops the run and is raised."""
        min_atom_shift = _number('min_atom_shift', min_atom_shift, low=0.0)
        max_iterations = _count_of('max_iterations', max_iterations)
        span = _span_of(residue_span_range)
        text = _words_of('output', output)
        inds, n = int_array(atoms)
        value, status = ctypes.c_float(0.0), ctypes.c_int(0)
        lib.kvl_cg_optimize(self._opt, _model_handle(model), energy_data, _libraries(model, env), inds, n,
                            min_atom_shift, max_iterations, span, text, ctypes.byref(value), ctypes.byref(status))
        self._raise_action_error(status.value)
        return value.value

    gradient_norm_squared = property(lambda self: _capi.kvl_cg_optimizer.from_address(self._opt).sgrad_sq,
                                     doc='Sum of the squares of the state gradient at the last accepted point '
                                         '((kcal/mol/A)^2).')


class MolecularDynamics(_Optimizer):
    """Molecular dynamics of the selected atoms (and of the rigid bodies
    that hold them) on the objective function, every atom with the mass of
    carbon: plain dynamics, or self-guided (`guide_factor` not 0), Langevin
    (`friction` not 0) or both. Velocities live in the model and carry over
    from run to run. Actions run at step 0 (with `first`), at every step
    that is a multiple of their interval, and at the final call (with
    `last`, when that step was not already due); `iterations` is the step
    in progress. A trajectory of the run, one frame every 10 steps:

        md = MolecularDynamics()
        with Trajectory(model, 'md.dcd', free_atoms=atoms) as traj:
            md.add_action(lambda opt: traj.write(), interval=10)
            md.optimize(model, ed, atoms, max_iterations=200, temperature=300.0)

    After a run, besides the statistics of every optimiser:
    `average_energy`, `energy_deviation`, `lowest_energy` (with
    `lowest_energy_step`), `highest_energy` (with `highest_energy_step`),
    `average_shift`, `kinetic_energy`, `temperature`."""

    _new, _free = 'kvl_md_optimizer_new', 'kvl_md_optimizer_free'

    @seed_alias
    def optimize(self, model, energy_data, atoms, max_iterations=200, temperature=293.0, md_time_step=4.0,
                 cap_atom_shift=0.39, equilibrate=999999, init_velocities=True, md_return='FINAL',
                 guide_factor=0.0, guide_time=0.0, friction=0.0, residue_span_range=(0, 99999),
                 output='NO_REPORT', rand_seed=None, env=None):
        """Runs `max_iterations` time steps of dynamics of the listed atoms
        with the factors of the model schedule's current step; returns the
        objective value of the last step.

        model               the `Model` whose coordinates and velocities
                            move
        energy_data         the `EnergyData` (or its handle) with the energy
                            settings and caller-supplied terms
        atoms               the moving atoms: atom numbers counted from 1
                            (an empty list moves nothing and runs nothing)
        max_iterations      number of time steps (at least 0; default 200;
                            0 evaluates the start only)
        temperature         target temperature (K, at least 0; default
                            293.0) of the initial velocities, of the
                            rescaling and of the Langevin random force
        md_time_step        time step (fs, at least 0.0001; default 4.0)
        cap_atom_shift      largest move of an atom along any axis in one
                            step (A, above 0; default 0.39): velocities are
                            clamped to cap_atom_shift / md_time_step
        equilibrate         the velocities are rescaled to `temperature`
                            every this many steps (at least 1; default
                            999999: in practice never)
        init_velocities     True (the default) draws new velocities at
                            `temperature` before the first step; False
                            starts from the model's velocities
        md_return           'FINAL' (the default) leaves the last
                            coordinates in the model; any text without the
                            word FINAL (such as 'MINIMAL') puts back the
                            lowest-energy coordinates of the run
        guide_factor        guiding factor of self-guided dynamics (no
                            unit; default 0.0: not self-guided)
        guide_time          local averaging time of the guiding force (fs;
                            default 0.0); above 0 when guide_factor is not 0
        friction            Langevin friction (1/fs, at least 0; default
                            0.0: no Langevin dynamics)
        residue_span_range  (first, last) residue separations of the atom
                            pairs the non-bonded terms see (default
                            (0, 99999): all pairs)
        output              "REPORT" writes the optimisation report to the
                            log; "NO_REPORT" (the default) or "ALL" do not
        rand_seed           a negative number seeds the environment's random
                            generator first, so that the velocities and
                            random forces repeat (default None: the
                            generator goes on where it is); `seed` is
                            another name for it
        env                 the `Environment` whose libraries (and random
                            generator) are used (default None: the model's)

        Bad settings raise ValueError before anything moves; an action's
        exception or non-zero result stops the run and is raised."""
        max_iterations = _count_of('max_iterations', max_iterations)
        temperature = _number('temperature', temperature, low=0.0)
        md_time_step = _number('md_time_step', md_time_step, low=0.0001)
        cap_atom_shift = _number('cap_atom_shift', cap_atom_shift, above=0.0)
        equilibrate = _count_of('equilibrate', equilibrate, low=1)
        guide_factor = _number('guide_factor', guide_factor)
        guide_time = _number('guide_time', guide_time, low=0.0)
        friction = _number('friction', friction, low=0.0)
        if guide_factor != 0.0 and guide_time == 0.0:
            raise ValueError('guide_time must be above 0 for self-guided dynamics (guide_factor %g)' % guide_factor)
        span = _span_of(residue_span_range)
        returned = _words_of('md_return', md_return)
        text = _words_of('output', output)
        libs = _libraries(model, env)
        handle = _model_handle(model)
        inds, n = int_array(atoms)
        seed_generator(libs, rand_seed)
        value, status = ctypes.c_float(0.0), ctypes.c_int(0)
        lib.kvl_md_optimize(self._opt, handle, energy_data, libs, inds, n, int(bool(init_velocities)), temperature,
                            md_time_step, cap_atom_shift, equilibrate, max_iterations, span, returned,
                            guide_factor, guide_time, friction, text, ctypes.byref(value), ctypes.byref(status))
        self._raise_action_error(status.value)
        return value.value

    def guide_force(self, atom):
        """The guiding force (x, y, z) on `atom` (an atom number counted
        from 1) during a self-guided run, as an action sees it; (0, 0, 0)
        outside such a run."""
        gx, gy, gz = ctypes.c_float(0.0), ctypes.c_float(0.0), ctypes.c_float(0.0)
        lib.kvl_md_optimizer_guide_f_get(self._opt, int(atom) - 1, ctypes.byref(gx), ctypes.byref(gy),
                                         ctypes.byref(gz))
        return (gx.value, gy.value, gz.value)

    def _record(self):
        return _capi.kvl_md_optimizer.from_address(self._opt)

    average_energy = property(lambda self: self._record().avg_energy,
                              doc='Mean objective value (kcal/mol) over the steps of the last run, step 0 included.')
    energy_deviation = property(lambda self: self._record().sd_energy,
                                doc='Standard deviation (kcal/mol) of the objective over the last run.')
    lowest_energy = property(lambda self: self._record().min_energy,
                             doc='Lowest objective value (kcal/mol) of the last run.')
    lowest_energy_step = property(lambda self: self._record().min_energy_step,
                                  doc='Step at which the lowest objective value was met (0: the start).')
    highest_energy = property(lambda self: self._record().max_energy,
                              doc='Highest objective value (kcal/mol) of steps 1 on (the start value if never '
                                  'exceeded).')
    highest_energy_step = property(lambda self: self._record().max_energy_step,
                                   doc='Step at which the highest objective value was met (0: never exceeded).')
    average_shift = property(lambda self: self._record().avg_shift,
                             doc='Mean over the steps of the last run of the mean atom shift per step (A).')
    kinetic_energy = property(lambda self: self._record().kinetic_energy,
                              doc='Kinetic energy (kcal/mol) at the latest step.')
    temperature = property(lambda self: self._record().cur_temperature,
                           doc='Temperature (K) at the latest step, from the kinetic energy.')


class StateOptimizer(_Optimizer):
    """An optimiser that the caller drives: `start` prepares the model's
    selected atoms once; then a Python loop reads the state (x of every
    moving atom, then all y, then all z, then six values per active rigid
    body), evaluates the objective function and its gradient at states of
    its choice, sets states into the model and calls `next_step` after each
    step (the actions run there) and `finish` at the end.

        opt = StateOptimizer()
        opt.start(model, ed, atoms)
        x = opt.get_state()
        for step in range(100):
            e, g = opt.energy(x)
            x = [xi - 0.01 * gi for xi, gi in zip(x, g)]
            opt.next_step()
        opt.set_state(x)
        opt.finish()
    """

    _new, _free = 'kvl_state_optimizer_new', 'kvl_state_optimizer_free'

    def start(self, model, energy_data, atoms, env=None):
        """Prepares the listed atoms (numbers from 1) of the model with the
        schedule's current factors and runs the actions of step 0. The model
        and the energy data must stay alive while the optimiser is used.

        model: the `Model` (or its handle) whose atoms move.
        energy_data: the `EnergyData` (or its handle) of the objective
            function.
        atoms: the 1-based numbers of the moving atoms.
        env: the `Environment` of the libraries (default None: the model's)."""
        inds, n = int_array(atoms)
        self._model, self._energy_data = model, energy_data
        self._libs = _libraries(model, env)
        status = ctypes.c_int(0)
        lib.kvl_state_optimizer_start(self._opt, _model_handle(model), self._libs, energy_data, inds, n,
                                      ctypes.byref(status))
        self._raise_action_error(status.value)

    def _started(self):
        if getattr(self, '_libs', None) is None:
            raise KorvanelError('the state optimiser has not been started')

    def get_state(self):
        """The current state read from the model, as a list of floats."""
        self._started()
        values, n = _FLOATP(), ctypes.c_int(0)
        reported_call(lib.kvl_state_optimizer_state_get, self._opt, ctypes.byref(values), ctypes.byref(n))
        return _taken(values, n.value)

    def set_state(self, state):
        """Puts the state into the model (the length must be the state's).

        state: the state vector, a list of floats (A for atoms)."""
        self._started()
        values, n = _floats(state)
        status = ctypes.c_int(0)
        lib.kvl_state_optimizer_state_set(self._opt, self._energy_data, values, n, ctypes.byref(status))
        check(status.value)

    def energy(self, state):
        """(objective, gradient) at the state, which the model takes.

        state: the state vector, a list of floats (A for atoms)."""
        self._started()
        values, n = _floats(state)
        value, grad, ng, status = ctypes.c_float(0.0), _FLOATP(), ctypes.c_int(0), ctypes.c_int(0)
        lib.kvl_state_optimizer_energy(self._opt, self._energy_data, values, n, ctypes.byref(value),
                                       ctypes.byref(grad), ctypes.byref(ng), self._libs, ctypes.byref(status))
        gradient = _taken(grad, ng.value)
        check(status.value)
        return value.value, gradient

    def energy_only(self, state):
        """The objective at the state, which the model takes.

        state: the state vector, a list of floats (A for atoms)."""
        self._started()
        values, n = _floats(state)
        status = ctypes.c_int(0)
        value = lib.kvl_state_optimizer_energy_only(self._opt, self._energy_data, values, n, self._libs,
                                                    ctypes.byref(status))
        check(status.value)
        return value

    def next_step(self):
        """Ends a step: the step number grows by one and its actions run."""
        self._started()
        result = ctypes.c_int(0)
        lib.kvl_state_optimizer_next_step(self._opt, ctypes.byref(result))
        self._raise_action_error(result.value)

    def finish(self):
        """Runs the actions of the final call."""
        self._started()
        result = ctypes.c_int(0)
        lib.kvl_state_optimizer_finish(self._opt, ctypes.byref(result))
        self._raise_action_error(result.value)

    step = property(lambda self: self._head().iteration, doc='The step number the actions see.')


def _schedule_column(model):
    """The factors of the model schedule's current step."""
    s = _capi.kvl_model.from_address(_model_handle(model)).schedule
    a = s.scaln
    if not a.base or a.rank != 2 or a.elem_size != 4:
        raise KorvanelError('the model has no schedule factors')
    step = s.current_step
    out = []
    for t in range(a.dim[0].extent):
        offset = t * a.dim[0].stride + (step - a.dim[1].lbound) * a.dim[1].stride
        out.append(ctypes.c_float.from_address(a.base + offset).value)
    return out


def debug_function(model, energy_data, atoms, cutoffs=(1.0, 0.01, 0.001), detailed=False,
                   residue_span_range=(0, 99999), schedule_scale=None, env=None):
    """Compares the analytic gradient of the objective function with a
    numerical one on every state variable of the listed atoms and logs each
    variable whose absolute difference exceeds cutoffs[0] and whose relative
    difference exceeds cutoffs[1]; with `detailed`, each is followed by a
    pass over the picked restraints, one at a time (absolute cut-off
    cutoffs[2] x cutoffs[0]), naming the restraints whose derivatives
    disagree. `schedule_scale` (one factor per physical restraint type)
    defaults to the model schedule's current step. Returns the number of
    reported variables; the model is left as it was.

    model: the `Model` (or its handle) whose atoms move.
    energy_data: the `EnergyData` (or its handle) of the objective function.
    atoms: the 1-based numbers of the moving atoms.
    cutoffs: (absolute cut-off in the objective's units per A, relative
        cut-off, per-restraint factor); default (1.0, 0.01, 0.001).
    residue_span_range: (smallest, largest) residue separation, in residues, of
        the restraints used (default (0, 99999): all).
    env: the `Environment` of the libraries (default None: the model's)."""
    inds, n = int_array(atoms)
    span, _ = int_array(residue_span_range)
    if len(cutoffs) != 3:
        raise ValueError('three cut-offs are needed, not %d' % len(cutoffs))
    cuts, _ = _floats(cutoffs)
    scale, nscale = _floats(_schedule_column(model) if schedule_scale is None else schedule_scale)
    failures, status = ctypes.c_int(0), ctypes.c_int(0)
    lib.kvl_debug_function(_model_handle(model), energy_data, _libraries(model, env), inds, n, span, cuts,
                           int(bool(detailed)), scale, nscale, ctypes.byref(failures), ctypes.byref(status))
    check(status.value)
    return failures.value


class Trajectory:
    """A trajectory file in the CHARMM DCD layout: opening writes the header
    and the first frame (all atoms); `write` appends a frame of the model's
    current coordinates of the free atoms (numbers from 1; all atoms by
    default); `close` (or leaving a `with` block) closes it. Write and close
    failures raise. As an optimiser action:

        traj = Trajectory(model, 'md.dcd', free_atoms=atoms)
        optimizer.add_action(lambda opt: traj.write(), interval=10)

    (For molecular dynamics leave `last` off: at its final call the model
    already holds the lowest-energy coordinates, unless "FINAL" was asked.)

    model: the `Model` (or its handle) whose coordinates are written.
    file: the trajectory file (replaced when it exists).
    free_atoms: the 1-based atom numbers written in every frame (default None:
        all).
    save_interval: the save interval recorded in the header, in steps (default
        1); frames are written when `write` is called."""

    def __init__(self, model, file, free_atoms=None, save_interval=1):
        self._model = model
        self._mdl = _model_handle(model)
        if free_atoms is None:
            free_atoms = range(1, _model_atoms(model) + 1)
        self.free_atoms = [int(a) for a in free_atoms]
        self._free, self._nfree = int_array(self.free_atoms)
        unit, status = ctypes.c_int(0), ctypes.c_int(0)
        lib.kvl_traj_write_header(self._mdl, str(file).encode(), int(save_interval), self._free, self._nfree,
                                  ctypes.byref(unit), ctypes.byref(status))
        check(status.value)
        self.unit = unit.value
        self.frames = 1

    def write(self):
        """Appends a frame of the model's current coordinates."""
        if not self.unit:
            raise KorvanelError('the trajectory is closed')
        check(lib.kvl_traj_write_set(self._mdl, self._free, self._nfree, self.unit))
        self.frames += 1

    def close(self):
        """Closes the file (again: nothing happens)."""
        if self.unit:
            unit, self.unit = self.unit, 0
            check(lib.kvl_traj_close(unit))

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        if kind is None:
            self.close()
        else:
            try:
                self.close()
            except Exception:  # noqa: BLE001 - the first error is the one to see
                pass

    def __del__(self):
        if getattr(self, 'unit', 0):
            lib.kvl_traj_close(self.unit)
