"""Runs TOP command files: `kvlrun job.top` calls TOPfile('job.top').run().

The command language (lines, values, variables, errors, every command with
its keys, an example) is described in docs/top-language.md of the source
tree."""

import math
import os
import re
import sys

from korvanel import top
from korvanel.comparative import ComparativeModel
from korvanel.errors import KorvanelError
from korvanel.modelling import Alignment, Environment, Model

__all__ = ['TOPfile', 'TOPError']


def _same_file(a, b):
    """Whether streams `a` and `b` write to one file (a missing stream
    counts as the same: there is nowhere else to write)."""
    if a is None or b is None or a is b:
        return True
    try:
        x, y = os.fstat(a.fileno()), os.fstat(b.fileno())
    except (AttributeError, OSError, ValueError):
        return False
    return (x.st_dev, x.st_ino) == (y.st_dev, y.st_ino)


class TOPError(ValueError):
    """A TOP command file that cannot be run as written (its line is named)."""


_LOGICAL = {'ON': True, 'TRUE': True, 'YES': True, '1': True, 'OFF': False, 'FALSE': False, 'NO': False, '0': False}

# Kinds of values: one or many of str, int, float, logical; 'path' values are
# file or directory names taken from the command file's directory.
_STR, _INT, _FLOAT, _BOOL, _PATH = 'str', 'int', 'float', 'bool', 'path'

# Keys: name -> (kind, number of values: 1, a fixed count, or '*' for any).
_KEYS = {
    'FILE': (_PATH, 1), 'DIRECTORY': (_PATH, 1), 'MODEL_SEGMENT': (_STR, 2), 'MODEL_FORMAT': (_STR, 1),
    'ATOM_FILES_DIRECTORY': (_PATH, '*'), 'NO_TER': (_BOOL, 1), 'ALIGN_CODES': (_STR, '*'),
    'ATOM_FILES': (_STR, '*'), 'ALIGNMENT_FORMAT': (_STR, 1), 'REMOVE_GAPS': (_BOOL, 1),
    'MODEL_RANGE': (_INT, 4), 'ROOT_NAME': (_STR, 1), 'SEPARATOR': (_STR, 1), 'EXTENSION': (_STR, 1),
    'LIBRARY_SCHEDULE': (_INT, 1), 'RESIDUE_SPAN_RANGE': (_INT, 2), 'SCHEDULE_SCALE': (_FLOAT, '*'),
    'SELECTION_SEARCH': (_STR, 1), 'SELECTION_FROM': (_STR, 1), 'SELECTION_STATUS': (_STR, 1),
    'ATOM_TYPES': (_STR, '*'), 'RES_TYPES': (_STR, '*'), 'SELECTION_MODE': (_STR, 1),
    'SELECTION_SEGMENT': (_STR, 2), 'SPHERE_CENTER': (_STR, 2), 'SPHERE_RADIUS': (_FLOAT, 1),
    'SELECTION_SLAB': (_FLOAT, 2), 'SPHERE_SHIFT': (_FLOAT, 3),
    'OPTIMIZATION_METHOD': (_INT, 1), 'MAX_ITERATIONS': (_INT, 1), 'MIN_ATOM_SHIFT': (_FLOAT, 1),
    'OUTPUT': (_STR, '*'), 'TEMPERATURE': (_FLOAT, 1), 'MD_TIME_STEP': (_FLOAT, 1), 'CAP_ATOM_SHIFT': (_FLOAT, 1),
    'EQUILIBRATE': (_INT, 1), 'INIT_VELOCITIES': (_BOOL, 1), 'MD_RETURN': (_STR, 1), 'TRACE_OUTPUT': (_INT, 1),
    'REPLACE': (_BOOL, 1), 'CHOP_NONSTD_TERMINI': (_BOOL, 1), 'MINIMAL_RESOLUTION': (_FLOAT, 1),
    'MINIMAL_CHAIN_LENGTH': (_INT, 1), 'MAX_NONSTDRES': (_INT, 1), 'MINIMAL_STDRES': (_INT, 1),
    'STRUCTURE_TYPES': (_STR, '*'), 'UNIT': (_INT, 1), 'FILE_STATUS': (_STR, 1), 'FILE_ACCESS': (_STR, 1),
    'LINE_COUNT': (_STR, 1), 'VARIABLE': (_STR, 1), 'LINE': (_STR, '*'),
    'ALIGNMENT': (_PATH, 1), 'KNOWNS': (_STR, '*'), 'SEQUENCE': (_STR, 1), 'ENDING_MODEL': (_INT, 1),
    'RAND_SEED': (_INT, 1), 'DEVIATION': (_FLOAT, 1), 'MD_LEVEL': (_STR, 1), 'LOOP_MD_LEVEL': (_STR, 1),
    'MAX_CG_ITERATIONS': (_INT, 1), 'OUTPUT_DIRECTORY': (_PATH, 1), 'STOP_ON_ERROR': (_INT, 1),
}

# Float keys that take no infinity (NaN is refused for every float key).
_FINITE = ('MIN_ATOM_SHIFT', 'TEMPERATURE', 'MD_TIME_STEP', 'CAP_ATOM_SHIFT', 'DEVIATION', 'SCHEDULE_SCALE')

# Commands: name -> {key: default}; None marks a key that must be given.
_COMMANDS = {
    'READ_MODEL': {'FILE': None, 'MODEL_SEGMENT': ['FIRST:@', 'LAST:'], 'MODEL_FORMAT': 'PDB_OR_MMCIF',
                   'ATOM_FILES_DIRECTORY': ['.']},
    'WRITE_MODEL': {'FILE': None, 'MODEL_FORMAT': 'PDB', 'NO_TER': False},
    'READ_PARAMETERS': {'FILE': None},
    'READ_ALIGNMENT': {'FILE': None, 'ALIGN_CODES': ['all'], 'ATOM_FILES': [], 'ALIGNMENT_FORMAT': 'PIR',
                       'REMOVE_GAPS': True, 'ATOM_FILES_DIRECTORY': ['.']},
    'EXPAND_ALIGNMENT': {'MODEL_RANGE': None, 'ROOT_NAME': None, 'SEPARATOR': 'DEFAULT', 'EXTENSION': '.pdb'},
    'MAKE_SCHEDULE': {'LIBRARY_SCHEDULE': 1, 'RESIDUE_SPAN_RANGE': [0, 99999], 'SCHEDULE_SCALE': []},
    'READ_SCHEDULE': {'FILE': None, 'SCHEDULE_SCALE': []},
    'WRITE_SCHEDULE': {'FILE': None, 'DIRECTORY': ''},
    'PICK_ATOMS': {'SELECTION_SEARCH': 'SEGMENT', 'SELECTION_FROM': 'ALL', 'SELECTION_STATUS': 'INITIALIZE',
                   'ATOM_TYPES': ['ALL'], 'RES_TYPES': ['ALL'], 'SELECTION_MODE': 'ATOM',
                   'SELECTION_SEGMENT': ['', ''], 'SPHERE_CENTER': ['', ''], 'SPHERE_RADIUS': 0.0,
                   'SELECTION_SLAB': [-1e32, 1e32], 'SPHERE_SHIFT': [0.0, 0.0, 0.0]},
    'OPTIMIZE': {'OPTIMIZATION_METHOD': 1, 'MAX_ITERATIONS': 200, 'MIN_ATOM_SHIFT': 0.01,
                 'RESIDUE_SPAN_RANGE': [0, 99999], 'OUTPUT': ['NO_REPORT'], 'TEMPERATURE': 293.0,
                 'MD_TIME_STEP': 4.0, 'CAP_ATOM_SHIFT': 0.39, 'EQUILIBRATE': 999999, 'INIT_VELOCITIES': True,
                 'MD_RETURN': 'FINAL', 'TRACE_OUTPUT': 0},
    'SWITCH_TRACE': {'FILE': None, 'DIRECTORY': '', 'REPLACE': False},
    'MAKE_CHAINS': {'FILE': None, 'CHOP_NONSTD_TERMINI': True, 'MINIMAL_RESOLUTION': 99.0,
                    'MINIMAL_CHAIN_LENGTH': 30, 'MAX_NONSTDRES': 10, 'MINIMAL_STDRES': 30,
                    'STRUCTURE_TYPES': ['structure'], 'ALIGNMENT_FORMAT': 'PIR'},
    'WRITE_PDB_XREF': {'FILE': None, 'MODEL_SEGMENT': ['', '']},
    'OPEN': {'UNIT': None, 'FILE': None, 'DIRECTORY': '', 'FILE_STATUS': 'UNKNOWN', 'FILE_ACCESS': 'READ',
             'LINE_COUNT': ''},
    'READ_LINE': {'UNIT': None, 'VARIABLE': None},
    'WRITE_LINE': {'UNIT': None, 'LINE': []},
    'CLOSE': {'UNIT': None},
    'MODEL': {'ALIGNMENT': None, 'KNOWNS': None, 'SEQUENCE': None, 'ENDING_MODEL': 1, 'RAND_SEED': -8123,
              'DEVIATION': 0.3, 'LIBRARY_SCHEDULE': 2, 'MD_LEVEL': 'NONE', 'LOOP_MD_LEVEL': 'LOOP',
              'MAX_CG_ITERATIONS': 500, 'OUTPUT_DIRECTORY': '.', 'ATOM_FILES_DIRECTORY': ['.']},
    'STOP': {},
}

# Commands whose FILE is joined to their DIRECTORY first.
_JOINED = ('OPEN', 'WRITE_SCHEDULE', 'SWITCH_TRACE')

# Limits of a value list after substitution: a variable defined from two
# copies of the one before doubles at each line.
MAX_VALUES = 100000
MAX_CHARACTERS = 10000000
_INT_RANGE = (-2 ** 31, 2 ** 31 - 1)

_TOKEN = re.compile(r"""\s*(?:'([^']*)'|"([^"]*)"|(=)|([^\s='"#]+)|(\#.*)|(\S))""")
_VARIABLE = re.compile(r'\$([A-Za-z_][A-Za-z0-9_]*)')
_NAME = re.compile(r'[A-Za-z_][A-Za-z0-9_]*$')


class _Line:
    """One command line: its number, command and {key: [raw values]}; a
    raw value is (text, quoted)."""

    def __init__(self, number, command, arguments):
        self.number, self.command, self.arguments = number, command, arguments


def _tokens(text, number):
    """(kind, text) tokens of a line: 'q' quoted, '=' and 'w' words."""
    out, pos = [], 0
    while pos < len(text):
        m = _TOKEN.match(text, pos)
        if not m or m.end() == pos:
            break
        pos = m.end()
        single, double, equals, word, comment, stray = m.groups()
        if comment is not None:
            break
        if stray is not None:
            raise TOPError('line %d: unclosed quote or stray character %r' % (number, stray))
        if single is not None or double is not None:
            out.append(('q', single if single is not None else double))
        elif equals:
            out.append(('=', '='))
        elif word is not None:
            out.append(('w', word))
    return out


def parse(text):
    """The command lines of a TOP file's text (TOPError on bad syntax)."""
    lines = []
    for number, raw in enumerate(text.splitlines(), 1):
        tokens = _tokens(raw, number)
        if not tokens:
            continue
        kind, word = tokens[0]
        if kind != 'w':
            raise TOPError('line %d: a line starts with a command name' % number)
        command = word.upper()
        if command not in _COMMANDS and command not in ('SET', 'DEFINE'):
            raise TOPError('line %d: unknown command %s' % (number, word))
        arguments = {}
        k = 1
        while k < len(tokens):
            if not (tokens[k][0] == 'w' and k + 1 < len(tokens) and tokens[k + 1][0] == '='):
                raise TOPError('line %d: expected KEY = value, found %r' % (number, tokens[k][1]))
            key = tokens[k][1] if command == 'DEFINE' else tokens[k][1].upper()
            k += 2
            values = []
            while k < len(tokens) and not (k + 1 < len(tokens) and tokens[k + 1][0] == '=' and tokens[k][0] == 'w'):
                if tokens[k][0] == '=':
                    raise TOPError('line %d: "=" without a key' % number)
                values.append((tokens[k][1], tokens[k][0] == 'q'))
                k += 1
            if not values:
                raise TOPError('line %d: no value for %s' % (number, key))
            if key in arguments:
                raise TOPError('line %d: %s given twice' % (number, key))
            arguments[key] = values
        lines.append(_Line(number, command, arguments))
    return lines


def _check(lines):
    """Commands, keys, value forms and the keys that must be given, before
    anything runs."""
    given, defined = set(), set()
    for line in lines:
        for key, values in line.arguments.items():
            for text, _ in values:
                for name in _VARIABLE.findall(text):
                    if name not in defined:
                        raise TOPError('line %d: variable %s is not defined' % (line.number, name))
        if line.command == 'DEFINE':
            for name in line.arguments:
                if not _NAME.match(name):
                    raise TOPError('line %d: bad variable name %r' % (line.number, name))
                defined.add(name)
            continue
        for key in ('LINE_COUNT', 'VARIABLE'):
            if key in line.arguments and line.command != 'SET':
                name = line.arguments[key][0][0]
                if not _NAME.match(name):
                    raise TOPError('line %d: bad variable name %r' % (line.number, name))
                defined.add(name)
        allowed = _KEYS if line.command == 'SET' else _COMMANDS[line.command]
        for key, values in line.arguments.items():
            if key not in allowed:
                raise TOPError('line %d: %s takes no key %s' % (line.number, line.command, key))
            if not any(_VARIABLE.search(text) for text, _ in values):
                _convert(key, [text for text, _ in values], line.number)
        if line.command == 'SET':
            given.update(line.arguments)
            continue
        for key, default in _COMMANDS[line.command].items():
            if default is None and key not in line.arguments and key not in given:
                raise TOPError('line %d: %s needs %s' % (line.number, line.command, key))


def _convert(key, texts, number):
    """The values of a key in their kind (TOPError when they do not fit)."""
    kind, count = _KEYS[key]
    if count != '*' and len(texts) != count:
        raise TOPError('line %d: %s takes %d value(s), not %d' % (number, key, count, len(texts)))
    out = []
    for text in texts:
        try:
            if kind == _INT:
                out.append(int(text))
            elif kind == _FLOAT:
                out.append(float(text))
            elif kind == _BOOL:
                out.append(_LOGICAL[text.upper()])
            else:
                out.append(text)
        except (ValueError, KeyError):
            raise TOPError('line %d: %s takes %s values, not %r' % (number, key, kind, text)) from None
        if kind == _INT and not _INT_RANGE[0] <= out[-1] <= _INT_RANGE[1]:
            raise TOPError('line %d: %s takes integers from %d to %d, not %s'
                           % (number, key, _INT_RANGE[0], _INT_RANGE[1], text))
        if kind == _FLOAT and (math.isnan(out[-1]) or (math.isinf(out[-1]) and key in _FINITE)):
            raise TOPError('line %d: %s takes finite float values, not %r' % (number, key, text))
    return out if count != 1 else out[0]


class TOPfile:
    """A TOP command file; `run()` carries out its commands in order (see
    the module's description of the language).

    path: the command file's name; relative file names of its commands are
        taken from its folder."""

    def __init__(self, path):
        self.path = os.fsdecode(path)
        self.directory = os.path.dirname(os.path.abspath(self.path))
        self.defaults = {'STOP_ON_ERROR': 1}
        self.variables = {}
        self.env = None
        self.model = None
        self.alignment = None
        self.selection = None

    def run(self):
        """Checks the whole file, then runs its commands."""
        try:
            with open(self.path, encoding='utf-8', errors='replace') as fh:
                lines = parse(fh.read())
            _check(lines)
            for line in lines:
                self._run_line(line)
        except TOPError as error:
            raise TOPError('%s: %s' % (self.path, error)) from None

    # ---- values ----

    def _substitute(self, values, number):
        out, characters = [], 0
        for text, quoted in values:
            whole = _VARIABLE.fullmatch(text)
            if whole and not quoted:
                added = self._variable(whole.group(1), number)
            else:
                added = [_VARIABLE.sub(lambda m: ' '.join(self._variable(m.group(1), number)), text)]
            out.extend(added)
            characters += sum(len(value) for value in added)
            if len(out) > MAX_VALUES or characters > MAX_CHARACTERS:
                raise TOPError('line %d: the values grow past %d values or %d characters once variables are '
                               'substituted' % (number, MAX_VALUES, MAX_CHARACTERS))
        return out

    def _variable(self, name, number):
        if name not in self.variables:
            raise TOPError('line %d: variable %s is not defined' % (number, name))
        return self.variables[name]

    def _path(self, text):
        if not text or text.startswith(('$', '/')):
            return text
        return os.path.normpath(os.path.join(self.directory, text))

    def _arguments(self, line):
        """{KEY: value} of a command: its own values over SET's over the
        defaults; a key that must be given and is not is a TOPError."""
        out = {}
        for key, default in _COMMANDS[line.command].items():
            if key in line.arguments:
                value = _convert(key, self._substitute(line.arguments[key], line.number), line.number)
            elif key in self.defaults:
                value = self.defaults[key]
            elif default is None:
                raise TOPError('line %d: %s needs %s' % (line.number, line.command, key))
            else:
                value = default
            if _KEYS[key][0] == _PATH and not (line.command in _JOINED and key in ('FILE', 'DIRECTORY')):
                value = [self._path(v) for v in value] if isinstance(value, list) else self._path(value)
            out[key] = value
        return out

    # ---- running ----

    def _run_line(self, line):
        if line.command == 'DEFINE':
            for name, values in line.arguments.items():
                self.variables[name] = self._substitute(values, line.number)
            return
        if line.command == 'SET':
            for key, values in line.arguments.items():
                self.defaults[key] = _convert(key, self._substitute(values, line.number), line.number)
            return
        arguments = self._arguments(line)
        print('TOP line %d: %s' % (line.number, line.command), flush=True)
        try:
            getattr(self, '_' + line.command.lower())(**{k.lower(): v for k, v in arguments.items()})
        except (KorvanelError, OSError, ValueError, EOFError, IndexError, TypeError, MemoryError,
                ZeroDivisionError, OverflowError, NotImplementedError) as error:
            if isinstance(error, TOPError):
                raise
            self._failed('TOP line %d: %s failed: %s' % (line.number, line.command, error))

    def _failed(self, text):
        """Reports a failed command in the log; when the failure ends the
        run, on standard error too (the terminal, when the log is a file)."""
        print(text, flush=True)
        if 1 >= self.defaults['STOP_ON_ERROR'] and not _same_file(sys.stdout, sys.stderr):
            print('%s: %s' % (self.path, text), file=sys.stderr, flush=True)
        top.top_error(1, self.defaults['STOP_ON_ERROR'])

    def _environment(self, atom_files_directory=None):
        if self.env is None:
            self.env = Environment()
        if atom_files_directory is not None:
            self.env.atom_files_directory = atom_files_directory
        return self.env

    def _current_model(self):
        if self.model is None:
            self.model = Model(self._environment())
        return self.model

    def _current_alignment(self):
        if self.alignment is None:
            raise KorvanelError('no alignment has been read')
        return self.alignment

    # ---- the commands ----

    def _stop(self):
        top.top_stop()

    def _read_model(self, file, model_segment, model_format, atom_files_directory):
        self._environment(atom_files_directory)
        top.read_model(self._current_model(), file, model_segment, model_format)
        self.selection = None

    def _write_model(self, file, model_format, no_ter):
        top.write_model(self._current_model(), file, model_format, no_ter)

    def _read_parameters(self, file):
        top.read_parameters(self._environment(), file)

    def _read_alignment(self, file, align_codes, atom_files, alignment_format, remove_gaps, atom_files_directory):
        env = self._environment(atom_files_directory)
        if self.alignment is None:
            self.alignment = Alignment(env)
        top.read_alignment(self.alignment, file, align_codes, atom_files, alignment_format, remove_gaps)

    def _expand_alignment(self, model_range, root_name, separator, extension):
        top.expand_alignment(self._current_alignment(), model_range, root_name, separator, extension)

    def _make_schedule(self, library_schedule, residue_span_range, schedule_scale):
        top.make_schedule(self._current_model(), library_schedule, residue_span_range, schedule_scale or None)

    def _read_schedule(self, file, schedule_scale):
        top.read_schedule(self._current_model(), file, schedule_scale or None)

    def _write_schedule(self, file, directory):
        top.write_schedule(self._current_model(), self._joined(file, directory))

    def _pick_atoms(self, selection_search, selection_from, selection_status, atom_types, res_types,
                    selection_mode, selection_segment, sphere_center, sphere_radius, selection_slab, sphere_shift):
        self.selection = top.pick_atoms(
            self._current_model(), self.selection, self.alignment, search=selection_search,
            starting_set=selection_from, selection_status=selection_status, atom_types=' '.join(atom_types),
            res_types=' '.join(res_types), selection_mode=selection_mode, segment=selection_segment,
            centre=sphere_center, radius=sphere_radius, slab=selection_slab, shift=sphere_shift)

    def _optimize(self, optimization_method, max_iterations, min_atom_shift, residue_span_range, output,
                  temperature, md_time_step, cap_atom_shift, equilibrate, init_velocities, md_return, trace_output):
        value = top.optimize(self._current_model(), self.selection, method=optimization_method,
                             max_iterations=max_iterations, min_atom_shift=min_atom_shift,
                             residue_span_range=residue_span_range, output=' '.join(output),
                             temperature=temperature, md_time_step=md_time_step, cap_atom_shift=cap_atom_shift,
                             equilibrate=equilibrate, init_velocities=init_velocities, md_return=md_return,
                             trace_interval=trace_output)
        print('TOP: objective function %.4f' % value, flush=True)

    def _joined(self, file, directory):
        return self._path(os.path.join(directory, file) if directory else file)

    def _switch_trace(self, file, directory, replace):
        top.switch_trace(self._current_model(), self._joined(file, directory), '', replace)

    def _make_chains(self, file, chop_nonstd_termini, minimal_resolution, minimal_chain_length, max_nonstdres,
                     minimal_stdres, structure_types, alignment_format):
        top.make_chains(self._current_model(), file, chop_nonstd_termini, minimal_resolution, minimal_chain_length,
                        max_nonstdres, minimal_stdres, ' '.join(structure_types), alignment_format)

    def _write_pdb_xref(self, file, model_segment):
        top.write_pdb_xref(self._current_model(), file, *model_segment)

    def _open(self, unit, file, directory, file_status, file_access, line_count):
        count = top.top_open(unit, self._joined(file, directory), '', file_status, file_access)
        if line_count:
            self.variables[line_count] = [str(count)]

    def _read_line(self, unit, variable):
        self.variables[variable] = [top.top_read(unit)]

    def _write_line(self, unit, line):
        top.top_write(unit, line)

    def _close(self, unit):
        top.top_close(unit)

    def _model(self, alignment, knowns, sequence, ending_model, rand_seed, deviation, library_schedule, md_level,
               loop_md_level, max_cg_iterations, output_directory, atom_files_directory):

        def level(word):
            return None if word.upper() == 'NONE' else word.lower()
        env = self._environment(atom_files_directory)
        run = ComparativeModel(env, alignment, templates=knowns, target=sequence, models=ending_model,
                               rand_seed=rand_seed, deviation=deviation, schedule=library_schedule,
                               md_level=level(md_level), loop_md_level=level(loop_md_level),
                               max_cg_iterations=max_cg_iterations, output_dir=output_directory)
        for m in run.make():
            print('%s  objective %.2f' % (os.path.basename(m['file']), m['objective']), flush=True)
