"""The library's TOP commands: numbered text units, the trace file,
schedules, optimisation runs, atom picking, model, parameter and alignment
files, chain files, the residue-number cross-reference file, and the error
and stop commands. The TOP interpreter (korvanel.top_interpreter) runs them
from command files; scripts may call them directly:

    env = Environment(atom_files_directory=['data'])
    mdl = Model(env)
    read_model(mdl, '1tab_e')
    write_pdb_xref(mdl, '1tab.xref', '!1', '!10')

Atom numbers count from 1, as in korvanel.comparative."""

import ctypes
import os
import sys

from korvanel import _capi
from korvanel._capi import lib
from korvanel._lib import glib, int_array, new_handle, new_string
from korvanel._records import N_PHYSICAL_TYPES
from korvanel.errors import call_checked as _status_call, check

__all__ = ['FIRST_UNIT', 'LAST_UNIT', 'top_open', 'top_read', 'top_write', 'top_close', 'switch_trace',
           'top_error', 'top_stop', 'read_schedule', 'make_schedule', 'write_schedule', 'schedule_steps',
           'set_schedule_step', 'optimize', 'pick_atoms',
           'read_model', 'write_model', 'read_parameters', 'read_alignment', 'expand_alignment', 'make_chains',
           'write_pdb_xref']

FIRST_UNIT, LAST_UNIT = 30, 89

_I = ctypes.c_int
_F = ctypes.c_float
_IP = ctypes.POINTER(ctypes.c_int)


def _text(value):
    return os.fsencode(value) if isinstance(value, (str, os.PathLike)) else value


def _fixed(texts, width=None):
    """Fixed-width texts stored one after the other, and their width."""
    data = [_text(t) or b'' for t in texts]
    width = width or max([len(d) for d in data] + [1])
    return b''.join(d.ljust(width, b' ')[:width] for d in data), width


# ---- text units ----

def top_open(unit, file, directory='', status='UNKNOWN', access='READ'):
    """Opens text unit `unit` (30 to 89) on `file` (joined to `directory`).
    `status`: OLD (the file must exist), NEW (it must not), UNKNOWN or
    REPLACE; `access`: READ or WRITE. A READ unit never creates or truncates
    a file; a WRITE unit replaces an existing file. Returns the number of
    lines of a READ unit (0 for WRITE).

    Defaults: `directory` '' (the current one), `status` 'UNKNOWN', `access`
        'READ'."""
    nlines = ctypes.c_int(0)
    _status_call(lib.kvl_top_open, unit, _text(file), _text(directory), status.encode(), access.encode(),
                 ctypes.byref(nlines))
    return nlines.value


def top_read(unit):
    """The next line of the READ unit `unit` (at most 150 characters, trailing blanks
    cut); reading past the last line raises EOFError's library form."""
    line = ctypes.c_void_p()
    _status_call(lib.kvl_top_read, unit, ctypes.byref(line))
    return new_string(line.value)


def top_write(unit, items):
    """Writes the texts of `items` as one line of the WRITE unit `unit`, each without
    its outer blanks, separated by single blanks."""
    data, width = _fixed(items)
    status = ctypes.c_int(0)
    lib.kvl_top_write(unit, data, len(items), ctypes.byref(status), width)
    check(status.value)


def top_close(unit):
    """Closes the text unit `unit`; a unit that is not open is an error."""
    check(lib.kvl_top_close(unit))


def switch_trace(model, file, directory='', replace=False):
    """Makes `file` (joined to `directory`, default '': the current one) the
    trace file of `model` (optimisation statistics). An existing file is
    replaced only with `replace` (default False)."""
    _status_call(lib.kvl_top_switch_trace, model._mdl, _text(file), _text(directory), int(bool(replace)))


def top_error(error_status, stop_on_error):
    """Ends the process (exit status 1, after an error line) when
    `error_status` >= `stop_on_error`; returns otherwise."""
    lib.kvl_top_error(int(error_status), int(stop_on_error))


def top_stop():
    """Ends the run normally: the closing report, exit status 0."""
    for stream in (sys.stdout, sys.stderr):
        if stream is not None:
            stream.flush()
    lib.kvl_top_stop()


# ---- schedules ----

def _scale(scale):
    values = [1.0] * N_PHYSICAL_TYPES if scale is None else [float(v) for v in scale]
    return (ctypes.c_float * max(len(values), 1))(*values), len(values)


def read_schedule(model, file, scale=None):
    """Reads the schedule file `file` into the schedule of `model`; each step's factors
    are multiplied by `scale` (one per physical restraint type; all 1 by
    default)."""
    factors, n = _scale(scale)
    _status_call(lib.kvl_top_read_schedule, model._mdl, _text(file), factors, n)


def make_schedule(model, number, residue_span_range=(0, 99999), scale=None):
    """Takes section `number` of the schedule library as the schedule of
    `model`, scaled by `scale` (one factor per physical restraint type;
    default None: all 1), with `residue_span_range` the (smallest, largest)
    residue separation of the restraints its steps use (default (0, 99999):
    all)."""
    factors, n = _scale(scale)
    span, _ = int_array(residue_span_range)
    _status_call(lib.kvl_top_make_schedule, model._mdl, int(number), span, factors, n)


def write_schedule(model, file, directory=''):
    """Writes the schedule of `model` to `file` (joined to `directory`,
    default '': the current one)."""
    _status_call(lib.kvl_top_write_schedule, model._mdl, _text(file), _text(directory))


def _schedule(model):
    return _capi.kvl_model.from_address(model._mdl).schedule


def schedule_steps(model):
    """The steps of the model's schedule in order, one pair per step:
    (method, residue_span_range), the method 1 for conjugate gradients or 3
    for molecular dynamics (as `optimize` takes it), and the (lowest,
    highest) residue separation of the restraints the step evaluates. A
    new model's schedule has one step, conjugate gradients over every
    residue separation, with every factor 1, until `make_schedule` or
    `read_schedule` replaces it.

    model: the `Model` whose schedule is listed."""
    s = _schedule(model)
    return [(s.optimizer[k], (s.residue_span_range[k][0], s.residue_span_range[k][1])) for k in range(s.nsteps)]


def set_schedule_step(model, step):
    """Makes step `step` (counted from 1 to the number of steps) of the
    model's schedule the current one: the optimisations that follow weigh
    each physical restraint type by that step's factor. Returns the step's
    (method, residue_span_range), as `schedule_steps` gives it; pass the
    range to the optimisation to evaluate the restraints of the step. A step
    outside the schedule raises ValueError and leaves the current step as
    it was.

    model: the `Model` whose schedule is used."""
    s = _schedule(model)
    step = int(step)
    if not 1 <= step <= s.nsteps:
        raise ValueError('schedule step %d is outside the schedule (steps 1 to %d)' % (step, s.nsteps))
    kept = s.current_step
    s.current_step = step
    status = ctypes.c_int(0)
    lib.kvl_schedule_check(ctypes.addressof(s), ctypes.byref(status))
    if status.value != 0:
        s.current_step = kept
        check(status.value)
    return s.optimizer[step - 1], (s.residue_span_range[step - 1][0], s.residue_span_range[step - 1][1])


# ---- optimisation and picking ----

def optimize(model, atoms=None, method=1, max_iterations=200, min_atom_shift=0.01, residue_span_range=(0, 99999),
             output='NO_REPORT', temperature=293.0, md_time_step=4.0, cap_atom_shift=0.39, equilibrate=999999,
             init_velocities=True, md_return='FINAL', trace_interval=0, energy_data=None):
    """Optimises `atoms` (numbers from 1; all by default) of the model with
    the factors of its schedule's current step: method 1 conjugate
    gradients, 3 molecular dynamics (anything else is an error). Without
    `energy_data` a new default one is used. Returns the final objective
    value.

    model: the `Model`, whose schedule and restraints are used.
    method: 1 conjugate gradients (default) or 3 molecular dynamics.
    max_iterations: objective evaluations (conjugate gradients) or time
        steps (dynamics) at most (default 200).
    min_atom_shift: conjugate gradients stop when no atom moves more, A
        (default 0.01).
    residue_span_range: (smallest, largest) residue separation of the
        restraints used (default (0, 99999): all).
    output: the report words 'NO_REPORT' (default) or 'REPORT', a report
        level (the system's option words), not a file name.
    temperature: dynamics temperature, K (default 293.0).
    md_time_step: dynamics time step, fs (default 4.0).
    cap_atom_shift: largest displacement per step and coordinate, A
        (default 0.39).
    equilibrate: steps between rescalings of the velocities to
        `temperature` (default 999999: in effect never).
    init_velocities: draw new velocities at `temperature` first (default
        True; False starts from the model's velocities).
    md_return: 'FINAL' keeps the final coordinates (default); another word
        puts back the lowest-energy ones.
    trace_interval: steps between lines in the trace file (default 0:
        none)."""
    natm = _natm(model)
    atoms = list(range(1, natm + 1)) if atoms is None else list(atoms)
    sel, n = int_array(atoms)
    span, _ = int_array(residue_span_range)
    own = energy_data is None
    ed = new_handle(lib.kvl_energy_data_new) if own else energy_data
    try:
        result = ctypes.c_float(0.0)
        ref = ctypes.byref
        _status_call(lib.kvl_top_optimize, model._mdl, ed, model.env._libs, sel, ref(_I(n)), ref(_I(method)),
                     ref(_I(int(bool(init_velocities)))), ref(_F(temperature)), ref(_F(md_time_step)),
                     ref(_F(min_atom_shift)), ref(_F(cap_atom_shift)), ref(_I(trace_interval)),
                     ref(_I(equilibrate)), ref(_I(max_iterations)), span, md_return.encode(), output.encode(),
                     ref(result))
        return result.value
    finally:
        if own:
            lib.kvl_energy_data_free(ed)


def pick_atoms(model, atoms=None, alignment=None, search='SEGMENT', starting_set='ALL',
               selection_status='INITIALIZE', atom_types='ALL', res_types='ALL', selection_mode='ATOM',
               segment=('', ''), centre=('', ''), radius=0.0, slab=(-1e32, 1e32), shift=(0.0, 0.0, 0.0),
               loops=(0, 0, 0, 999999), list_segments=False):
    """Picks atoms of the model: the SEGMENT, SPHERE or SPHERE_SEGMENT
    search over `segment` (first and last residue id; 'LOOPS' with an
    `alignment` for its insertions and deletions) or around `centre`
    (residue id and atom name), filtered by atom and residue types; `atoms`
    (numbers from 1) are the current selection. Returns the selected atoms
    in residue order.

    model: the `Model` searched.
    search: 'SEGMENT' (default), 'SPHERE' or 'SPHERE_SEGMENT'.
    starting_set: 'ALL' (default: every atom is a candidate); another word
        makes only the current selection candidates.
    selection_status: 'INITIALIZE' (default): the result starts empty;
        any other words start from the current selection, and with 'REMOVE'
        the atoms found are taken away rather than added.
    atom_types: atom names or the classes 'ALL' (default), 'MNCH' (main
        chain), 'SDCH' (side chain).
    res_types: residue names or the classes 'ALL' (default), 'HET', 'BLK',
        'STD'.
    selection_mode: 'ATOM' (default) or 'RESIDUE' (a found atom brings its
        whole residue).
    radius: sphere radius, A (default 0.0).
    slab: (lower, upper) limits of z relative to the centre, A (default
        unlimited).
    shift: (x, y, z) added to the central atom's position, A (default 0).
    loops: for 'LOOPS': extensions, in residues, of insertions and of
        deletions, and the least and largest insertion length (default (0,
        0, 0, 999999)).
    list_segments: log the runs of selected residues (default False)."""
    natm = _natm(model)
    atoms = list(range(1, natm + 1)) if atoms is None else list(atoms)
    sel, n = int_array(atoms)
    out = _IP()
    count = ctypes.c_int(0)
    ranges, rw = _fixed(segment)
    centres, cw = _fixed(centre)
    loop_values = (ctypes.c_int * 5)(*(list(loops)[:4] + [0]))
    sphere = (ctypes.c_float * 5)(slab[0], slab[1], *shift)
    status = ctypes.c_int(0)
    lib.kvl_top_pick_atoms(model._mdl, alignment._aln if alignment else None, model.env._libs, sel,
                           ctypes.byref(_I(n)), ctypes.byref(out), ctypes.byref(count), ctypes.byref(_I(0)),
                           ctypes.byref(_I(int(bool(list_segments)))), loop_values, radius, sphere,
                           search.encode(), starting_set.encode(), selection_status.encode(), atom_types.encode(),
                           res_types.encode(), selection_mode.encode(), ranges, centres, ctypes.byref(status),
                           rw, cw)
    try:
        check(status.value)
        return [out[k] for k in range(count.value)]
    finally:
        if out:
            glib.g_free(out)


def _natm(model):
    return _capi.kvl_model.from_address(model._mdl).cd.natm


# ---- files ----

def read_model(model, file, model_segment=('FIRST:@', 'LAST:'), model_format='PDB_OR_MMCIF'):
    """Reads the coordinate file `file`, a file name or code (searched in
    the environment's atom file directories), into `model`, within the
    residue range of the two ids of `model_segment` (default the whole
    file), in `model_format` ('PDB', 'MMCIF' or 'PDB_OR_MMCIF', the
    default, which tells them apart)."""
    ids, width = _fixed(model_segment)
    status = ctypes.c_int(0)
    lib.kvl_top_read_model2(model._mdl, model.env._io, model.env._libs, _text(file), model_format.encode(), ids,
                            ctypes.byref(status), width)
    check(status.value)


def write_model(model, file, model_format='PDB', no_ter=False):
    """Writes every atom of `model` to `file` in `model_format` (default
    'PDB'); with `no_ter` (default False) no TER lines between chains."""
    status = ctypes.c_int(0)
    lib.kvl_top_write_model2(model._mdl, model.env._libs, _text(file), model_format.encode(), int(bool(no_ter)),
                             ctypes.byref(status))
    check(status.value)


def read_parameters(env, file):
    """Reads the parameter file `file` into the force-field parameters of
    `env` (added to what they hold)."""
    group = new_handle(lib.kvl_group_restraints_new, None)
    try:
        _status_call(lib.kvl_top_read_parameters, env._parameters, group, env._libs, _text(file))
    finally:
        lib.kvl_group_restraints_free(group)


def read_alignment(alignment, file, align_codes, atom_files=(), alignment_format='PIR', remove_gaps=True,
                   alternatives=False):
    """Reads the entries `align_codes` (at least one; 'all' for every entry)
    from the alignment file `file` into `alignment`; `atom_files` name the
    entries' coordinate files where the file does not. `alignment_format`
    is 'PIR' (default), 'FASTA', 'PAP', 'LUMISEQ' or 'PSS'; `remove_gaps`
    (default True) drops positions where every entry read has a gap;
    `alternatives` (default False) allows residue alternatives when a
    structure entry's sequence is located in its atom file."""
    codes, cw = _fixed(align_codes)
    files, fw = _fixed(atom_files)
    status = ctypes.c_int(0)
    lib.kvl_top_read_alignment2(alignment._aln, alignment.env._io, alignment.env._libs, codes, len(align_codes),
                                files, len(atom_files), _text(file), int(bool(remove_gaps)),
                                alignment_format.encode(), int(bool(alternatives)), ctypes.byref(status), cw, fw)
    check(status.value)


def expand_alignment(alignment, models, root, separator='DEFAULT', extension='.pdb', start=-1):
    """Appends copies of the last entry of `alignment` for the models of a
    model run: `models` = (first i, last i, first j, last j), one copy per
    (i, j), coded <code>_IIIIJJJJ, with the atom file `root`, `separator`
    ('DEFAULT': '.B'), i and j in four digits and `extension` (default
    '.pdb'). `start` (default -1) appends after the last entry; 0 lets the
    first copy replace the last entry, k > 0 starts k entries earlier."""
    rng, _ = int_array(list(models) + [start])
    _status_call(lib.kvl_top_expand_alignment, alignment._aln, rng, _text(root), _text(separator),
                 _text(extension))


def make_chains(model, model_file, chop_nonstd_termini=True, minimal_resolution=99.0, minimal_chain_length=30,
                max_nonstdres=10, minimal_stdres=30, structure_types='structure', alignment_format='PIR'):
    """Writes one chain file (<code>.chn, in the current directory) per
    chain of `model` that passes the filter (protein types, resolution,
    length, non-standard residues).

    model_file: the coordinate file name the chain files name as atom file.
    chop_nonstd_termini: drop non-standard residues at the chain ends
        (default True).
    minimal_resolution: the largest resolution accepted, A (default 99.0).
    minimal_chain_length: least chain length, residues (default 30).
    max_nonstdres: most non-standard residues (default 10).
    minimal_stdres: least standard residues (default 30).
    structure_types: protein types accepted (default 'structure').
    alignment_format: 'PIR' (default) or 'FASTA', the chain files'
        format."""
    _status_call(lib.kvl_make_chains, model._mdl, model.env._libs, _text(model_file), structure_types.encode(),
                 minimal_resolution, minimal_chain_length, max_nonstdres, int(bool(chop_nonstd_termini)),
                 minimal_stdres, alignment_format.encode())


def write_pdb_xref(model, file, first='', last=''):
    """Writes the residue-number cross-reference file of the residues from
    `first` to `last` (residue ids; '!n' is the n-th residue; blank: the
    first and the last residue) of `model` to `file` and sets the model's
    residue range."""
    ids, width = _fixed((first, last))
    status = ctypes.c_int(0)
    lib.kvl_top_write_pdb_xref(model._mdl, model.env._libs, _text(file), ids, ctypes.byref(status), width)
    check(status.value)
