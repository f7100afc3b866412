"""The switches of the library's log: which kinds of lines are written and
how much detail some of them carry.

There are five switches, each a whole number (0 turns a kind off):

    output    the results of commands, reports and tables (default 1; 2
              or more adds detail where a command has more to show)
    notes     progress notes of the commands (default 0)
    warnings  warnings (default 1)
    errors    error messages (default 1); errors are raised as exceptions
              whatever this switch says
    debug     the dynamic-memory report written whenever a record grows:
              0 none (the default), 1 the total, 2 or more a row per kind
              of record

    from korvanel import log
    log.verbose()                 # everything, with the memory totals
    log.level(output=1, notes=0, warnings=0, errors=1, debug=0)
    log.minimal()                 # back to the defaults

The switches are process-wide: they hold for every command until changed.

Where the lines go: importing the package writes the start-up banner, and
every log line after it is written, to Python's `sys.stdout` as it stands
at that moment (under `kvlrun`, the job's log file). A script that writes
data to standard output keeps the banner and the log apart by sending them
elsewhere with `contextlib.redirect_stdout`, the import included:

    import contextlib, sys
    data = sys.stdout
    with contextlib.redirect_stdout(sys.stderr):   # banner and log to standard error
        import korvanel
        ...                                        # the script's work
        print(result, file=data)                   # standard output: the data only

`redirect_stdout(io.StringIO())` keeps them in memory instead (its
`getvalue()`), and `level(output=0, warnings=0)` after the import leaves
later commands writing their errors only.
"""

from korvanel._capi import lib

__all__ = ['SWITCHES', 'level', 'minimal', 'verbose', 'switches']

#: The switch names, in the library's order.
SWITCHES = ('output', 'notes', 'warnings', 'errors', 'debug')


def _value(name, value):
    if isinstance(value, bool):
        return int(value)
    if not hasattr(value, '__index__'):
        raise ValueError('log switch %s must be a whole number, not %r' % (name, value))
    value = value.__index__()
    if not 0 <= value <= 2 ** 31 - 1:
        raise ValueError('log switch %s must be from 0 to %d, not %d' % (name, 2 ** 31 - 1, value))
    return value


def level(output=1, notes=0, warnings=1, errors=1, debug=0):
    """Sets all five switches; every argument is a whole number from 0
    (off), or True/False for 1/0.

    output    results, reports and tables (default 1; 2 or more: more
              detail where a command offers it)
    notes     progress notes (default 0: off)
    warnings  warnings (default 1: on)
    errors    error messages (default 1: on; errors are raised anyway)
    debug     detail of the dynamic-memory report (default 0: none; 1 the
              total; 2 or more a row per kind of record)

    A value that is not a whole number from 0 raises ValueError and no
    switch changes."""
    values = [_value(name, value) for name, value in zip(SWITCHES, (output, notes, warnings, errors, debug))]
    for index, value in enumerate(values):
        lib.kvl_log_set(index, value)


def minimal():
    """The defaults: results, warnings and errors; no notes, no memory
    report."""
    level()


def verbose():
    """Every kind of line: results, notes, warnings, errors and the total of
    the dynamic-memory report."""
    level(output=1, notes=1, warnings=1, errors=1, debug=1)


def switches():
    """The current switches as a dict from name (see SWITCHES) to value."""
    return {name: lib.kvl_log_get(index) for index, name in enumerate(SWITCHES)}
