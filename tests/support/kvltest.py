"""Helpers shared by the Python tests (on their path through kvl_python_test)."""

import ctypes
import io
import os
import tempfile
import unittest
from contextlib import redirect_stdout

import h5py
import numpy

from korvanel import Environment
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


def file_objective(path):
    """The objective value a model file's header gives, or None."""
    with open(path) as fh:
        for line in fh:
            if line.startswith('REMARK   6 KORVANEL OBJECTIVE FUNCTION:'):
                return float(line[39:])
    return None


class ScratchCase(unittest.TestCase):
    """An environment for the class and a scratch folder for each test."""

    @classmethod
    def setUpClass(cls):
        cls.env = quiet(Environment)[0]

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def path(self, name, text=None):
        """The path of a file in the scratch folder, written with text if given."""
        p = os.path.join(self.tmp.name, name)
        if text is not None:
            with open(p, 'w') as f:
                f.write(text)
        return p


def write_soap_pair_file(path, classes, table):
    """A pair-potential file of atom classes (each the atom of that name in any
    residue) over distance bins of 1 A from 0; table has the shape
    (classes, classes, bins) or any shape a test wants refused."""
    text = h5py.string_dtype()
    with h5py.File(path, 'w') as f:
        group = f.create_group('library/atom_classes')
        group.create_dataset('class_names', data=list(classes), dtype=text)
        group.create_dataset('ntypes', data=numpy.ones(len(classes), dtype='i4'))
        group.create_dataset('type_names', data=[n for c in classes for n in ('*', c)], dtype=text)
        f.create_dataset('features', data=numpy.array([1, 1, 7], dtype='i4'))
        bins = f.create_group('library/feature7')
        bins.attrs['first_bin'] = numpy.array([0.0], dtype='f4')
        bins.attrs['bin_width'] = numpy.array([1.0], dtype='f4')
        scan = f.create_group('scan')
        scan.attrs['disulfide'] = numpy.array([0], dtype='i4')
        scan.attrs['bond_span_range'] = numpy.array([-1, -1], dtype='i4')
        scan.attrs['chain_span_range'] = numpy.array([0, 0, 0, 1], dtype='i4')
        f.create_dataset('mdt', data=numpy.asarray(table, dtype='f4'))


def base36(number):
    """A number as the library writes process start times in its marks
    (lower-case base 36)."""
    digits = ''
    while True:
        digits = '0123456789abcdefghijklmnopqrstuvwxyz'[number % 36] + digits
        number //= 36
        if not number:
            return digits
