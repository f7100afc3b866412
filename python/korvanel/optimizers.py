"""Optimisation driven from Python: quasi-Newton minimisation, the state
optimiser that a Python loop drives step by step, the derivative check of
a model's objective function, and trajectory files in the DCD layout.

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
"""

import ctypes

from korvanel._lib import declare, glib, int_array, lib
from korvanel.errors import KorvanelError, check

__all__ = ['QuasiNewton', 'StateOptimizer', 'debug_function', 'Trajectory']

_P = ctypes.c_void_p
_INT = ctypes.c_int
_FLOAT = ctypes.c_float
_STR = ctypes.c_char_p
_INTP = ctypes.POINTER(ctypes.c_int)
_FLOATP = ctypes.POINTER(ctypes.c_float)
_FLOATPP = ctypes.POINTER(_FLOATP)
_ACTION = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)

declare('kvl_qn_optimizer_new', _P, _P)
declare('kvl_qn_optimizer_free', None, _P)
declare('kvl_state_optimizer_new', _P, _P)
declare('kvl_state_optimizer_free', None, _P)
declare('kvl_optimizer_action_new', None, _P, _ACTION, _P, _P, _INT, _INT, _INT)
# optimiser, model, energy data, libraries, atoms, count, minimum atom
# shift, maximum atom shift, maximum iterations, residue span range[2],
# OUTPUT, final objective (out), status.
declare('kvl_qn_optimize', None, _P, _P, _P, _P, _INTP, _INT, _FLOAT, _FLOAT, _INT, _INTP, _STR, _FLOATP, _INTP)
declare('kvl_state_optimizer_start', None, _P, _P, _P, _P, _INTP, _INT, _INTP)
declare('kvl_state_optimizer_state_get', None, _P, _FLOATPP, _INTP)
declare('kvl_state_optimizer_state_set', None, _P, _P, _FLOATP, _INT, _INTP)
declare('kvl_state_optimizer_energy', None, _P, _P, _FLOATP, _INT, _FLOATP, _FLOATPP, _INTP, _P, _INTP)
declare('kvl_state_optimizer_energy_only', _FLOAT, _P, _P, _FLOATP, _INT, _P, _INTP)
declare('kvl_state_optimizer_next_step', None, _P, _INTP)
declare('kvl_state_optimizer_finish', None, _P, _INTP)
# model, energy data, libraries, atoms, count, residue span range[2],
# cut-offs[3], detailed check, schedule scale, its length, failures (out),
# status.
declare('kvl_debug_function', None, _P, _P, _P, _INTP, _INT, _INTP, _FLOATP, _INT, _FLOATP, _INT, _INTP, _INTP)
declare('kvl_traj_write_header', None, _P, _STR, _INT, _INTP, _INT, _INTP, _INTP)
declare('kvl_traj_write_set', _INT, _P, _INTP, _INT, _INT)
declare('kvl_traj_close', _INT, _INT)


class _Head(ctypes.Structure):
    """The head every optimiser begins with."""
    _fields_ = [('owner', ctypes.c_void_p), ('actions', ctypes.c_void_p), ('iteration', ctypes.c_int32),
                ('n_evaluations', ctypes.c_int32), ('initial_energy', ctypes.c_float),
                ('final_energy', ctypes.c_float), ('mean_shift', ctypes.c_float),
                ('max_atom_shift', ctypes.c_float)]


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
    from korvanel.comparative import _ModelHead
    return _ModelHead.from_address(_model_handle(model)).cd.natm


class _Optimizer:
    """Actions and statistics shared by the optimisers."""

    _new = _free = None

    def __init__(self):
        self._opt = getattr(lib, self._new)(None)
        self._actions = []
        self._error = None

    def __del__(self):
        if getattr(self, '_opt', None):
            getattr(lib, self._free)(self._opt)
            self._opt = None

    def _head(self):
        return _Head.from_address(self._opt)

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
        lib.kvl_state_optimizer_state_get(self._opt, ctypes.byref(values), ctypes.byref(n))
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
    from korvanel.comparative import _ModelHead
    s = _ModelHead.from_address(_model_handle(model)).schedule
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
