"""The package's sink of the library's log (standard output), and the log
lines captured while a call runs."""

import sys
from contextlib import contextmanager

from korvanel._capi import lib
from korvanel._lib import LOG_FUNCTION


def _write_log(user_data, text):
    out = sys.stdout
    if out is None:
        return
    out.write(text.decode('utf-8', 'replace') + '\n')
    # The library may end the process right after a line (closing report,
    # fatal errors), so nothing may stay in the buffer.
    out.flush()


_log_sink = LOG_FUNCTION(_write_log)


@contextmanager
def captured_log():
    """Collects the library's log lines while the block runs; they still
    reach the package's log. Yields the list the lines are added to."""
    lines = []

    def keep(user_data, text):
        lines.append(text.decode('utf-8', 'replace'))
        _write_log(user_data, text)

    sink = LOG_FUNCTION(keep)
    lib.kvl_log_function_set(sink, None, None)
    try:
        yield lines
    finally:
        lib.kvl_log_function_set(_log_sink, None, None)
