"""Helpers shared by the Python tests (on their path through kvl_python_test)."""

import ctypes
import io
from contextlib import redirect_stdout

from korvanel.comparative import _ModelHead


def quiet(function, *args, **kwargs):
    """Runs a call with the library's log kept off the test output; returns
    its result and the log."""
    with redirect_stdout(io.StringIO()) as out:
        result = function(*args, **kwargs)
    return result, out.getvalue()


def coordinates(model):
    """(x, y, z) of every real atom."""
    head = _ModelHead.from_address(model._mdl)
    n = head.cd.natm
    arrays = [(ctypes.c_float * n).from_address(a.base) for a in (head.cd.x, head.cd.y, head.cd.z)]
    return [(arrays[0][i], arrays[1][i], arrays[2][i]) for i in range(n)]
