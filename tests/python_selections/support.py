"""Shared helpers of the selection, property and extension tests: the
package imported with its banner kept off the output, quiet calls, a
model's coordinates, restraints added one at a time, bare energy data, and
a test class with an environment, a scratch directory and small models."""

import contextlib
import ctypes
import io
import os
import shutil
import tempfile
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401 - starts the library
from korvanel import Environment, Model
from korvanel._lib import lib
from korvanel.comparative import _EnergySettings, _ModelRestraints
from kvltest import quiet, coordinates  # noqa: E402,F401 - shared by the selection tests

_INTS = ctypes.POINTER(ctypes.c_int)
lib.kvl_energy_data_new.restype = ctypes.c_void_p
lib.kvl_energy_data_free.argtypes = [ctypes.c_void_p]
lib.kvl_restraints_add.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, _INTS, ctypes.c_int, _INTS,
                                   ctypes.c_int, _INTS, ctypes.c_int, _INTS, ctypes.c_int,
                                   ctypes.POINTER(ctypes.c_float), ctypes.c_int, ctypes.c_int, _INTS, _INTS]


def _ints(*values):
    return (ctypes.c_int * len(values))(*values)


def restrain(model, form, feature, atoms, parameters):
    """Adds and picks a one-dimensional restraint of group 1."""
    rsr = ctypes.addressof(_ModelRestraints.from_address(model._mdl).restraints)
    shared, status = ctypes.c_int(0), ctypes.c_int(1)
    lib.kvl_restraints_add(rsr, form, 1, _ints(feature), 1, _ints(1), 1, _ints(len(atoms)), 1, _ints(*atoms),
                           len(atoms), (ctypes.c_float * len(parameters))(*parameters), len(parameters), 0,
                           ctypes.byref(shared), ctypes.byref(status))
    if status.value != 0:
        raise AssertionError('restraint not added')


@contextlib.contextmanager
def energy_data():
    """Energy data without non-bonded terms, freed on leaving."""
    ed = lib.kvl_energy_data_new()
    _EnergySettings.from_address(ed).contact_shell = -999.0
    try:
        yield ed
    finally:
        lib.kvl_energy_data_free(ed)


class ScratchTest(unittest.TestCase):
    """A test class with an environment and a scratch directory."""

    @classmethod
    def setUpClass(cls):
        cls.env, _ = quiet(Environment)
        cls.dir = tempfile.mkdtemp(prefix='kvltest-')

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def model_from(self, pdb_text):
        """A model read from the text of a PDB file."""
        path = os.path.join(self.dir, 'model.pdb')
        with open(path, 'w') as f:
            f.write(pdb_text)
        model = Model(self.env)
        quiet(model.read, path)
        return model
