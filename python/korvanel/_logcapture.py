"""The library's log lines captured while a call runs."""

from contextlib import contextmanager

from korvanel._capi import lib
from korvanel._lib import LOG_FUNCTION


@contextmanager
def captured_log():
    """Collects the library's log lines while the block runs; they still
    reach the package's log. Yields the list the lines are added to."""
    import korvanel
    lines = []

    def keep(user_data, text):
        lines.append(text.decode('utf-8', 'replace'))
        korvanel._write_log(user_data, text)

    sink = LOG_FUNCTION(keep)
    lib.kvl_log_function_set(sink, None, None)
    try:
        yield lines
    finally:
        lib.kvl_log_function_set(korvanel._log_sink, None, None)
