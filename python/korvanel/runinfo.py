"""Run information and CPU timers: the library's build, the machine, the
current date and time, the banner, a time mark in the log, and timers of
the process's CPU time.

    from korvanel import runinfo
    print(runinfo.build_date(), runinfo.exe_type(), runinfo.uname())
    runinfo.time_mark()              # CPU time of the run so far, in the log
    with runinfo.Timer() as t:
        model.write('model.pdb')
    print('%.2f s of CPU' % t.total)

The version, the long version and the job name are `korvanel.version`,
`korvanel.long_version` and `korvanel.jobname`.
"""

import ctypes

from korvanel import _capi
from korvanel._capi import lib
from korvanel._lib import new_handle, new_string

__all__ = ['Timer', 'build_date', 'exe_type', 'current_time', 'time_mark', 'header', 'uname']


def build_date():
    """The date and time the library was built, "yyyy/MM/dd HH:mm:ss"."""
    return lib.kvl_build_date_get().decode('utf-8', 'replace')


def exe_type():
    """The library's executable type (its platform name)."""
    return lib.kvl_exe_type_get().decode('utf-8', 'replace')


def current_time():
    """The local date and time now, "yyyy/MM/dd HH:mm:ss" (24-hour clock)."""
    return new_string(lib.kvl_current_time_get())


def time_mark():
    """Writes to the log, at the output level, the run's total CPU time and
    the CPU time since the previous mark (seconds), then the run's starting
    and the current date and time."""
    lib.kvl_time_mark()


def header():
    """The start-up banner as one text (the one written when the package is
    first imported): version, purpose, rights, the system, the build and the
    run's starting time."""
    return new_string(lib.kvl_header_get())


def uname():
    """The system: "operating system, host name, kernel kind, processor",
    the kernel kind "uni" with one processor and "SMP" with more."""
    return new_string(lib.kvl_uname()).rstrip('\n')


class Timer:
    """A timer of the process's CPU time (user plus kernel, of every
    thread), in seconds. A new timer is stopped with zero times; `start`
    and `stop` may be called any number of times, the time between them
    adding up. As a `with` block, it runs during the block.

        t = Timer()
        t.start()
        ...
        incremental, total = t.mark()"""

    def __init__(self):
        self._timer = new_handle(lib.kvl_timer_new)
        if not self._timer:
            raise MemoryError('no timer could be made')

    def __del__(self):
        if getattr(self, '_timer', None):
            lib.kvl_timer_free(self._timer)
            self._timer = None

    def start(self):
        """Starts the timer; a running timer only begins a new increment
        (the time since the last mark is dropped)."""
        lib.kvl_timer_start(self._timer)

    def stop(self):
        """Adds the CPU time since the last reading and stops the timer (a
        stopped timer: nothing)."""
        lib.kvl_timer_stop(self._timer)

    def mark(self):
        """(incremental, total) CPU seconds: since the previous mark (or
        start) and since the timer was made; a running timer first adds the
        time since its last reading. The increment then begins anew."""
        incremental, total = ctypes.c_double(0.0), ctypes.c_double(0.0)
        lib.kvl_timer_mark(self._timer, ctypes.byref(incremental), ctypes.byref(total))
        return incremental.value, total.value

    @property
    def running(self):
        """True between `start` and `stop`."""
        return bool(_capi.Timer.from_address(self._timer).running)

    @property
    def total(self):
        """CPU seconds counted so far (for a running timer, up to its last
        reading: `mark` or `stop` bring it up to date)."""
        return _capi.Timer.from_address(self._timer).total

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, kind, value, trace):
        self.stop()
