#!/usr/bin/python3
"""The ctypes mirrors of the Python package against the C records of the
public header: sizes and field offsets measured by a C program built from
the header, and the exception table of errors.py against the header's error
codes.

Usage: record_mirrors_test.py CC INCLUDE_DIR... (the C compiler and the
include directories the public header needs)."""

import builtins
import ctypes
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, '..', '..'))
sys.path.insert(0, os.path.join(SOURCE, 'python'))

from korvanel import _lib, comparative, density, errors, mdt, modelling, profiles, saxs, sequence_db  # noqa: E402
from korvanel import structure_alignment  # noqa: E402
from korvanel import pssmdb  # noqa: E402
from korvanel import restraints  # noqa: E402
from korvanel import _records  # noqa: E402
from korvanel import potentials  # noqa: E402
from korvanel import energy_data  # noqa: E402
from korvanel import _capi  # noqa: E402

# Each mirror: its class, the C record it mirrors, and whether it mirrors
# the whole record (size compared too) or only its head.
MIRRORS = [
    (modelling._Dim, 'kvl_array_dim', True),
    (modelling._Array, 'kvl_array', True),
    (modelling._Topology, 'kvl_topology', True),
    (modelling._Parameters, 'kvl_parameters', True),
    (modelling._Libraries, 'kvl_libraries', False),
    (modelling._IoData, 'kvl_io_data', False),
    (comparative._Coordinates, 'kvl_coordinates', True),
    (comparative._Sequence, 'kvl_sequence', True),
    (comparative._AlignmentHead, 'kvl_alignment', False),
    (comparative._PseudoAtoms, 'kvl_pseudo_atoms', True),
    (comparative._HashContacts, 'kvl_hash_contacts', True),
    (comparative._Vector, 'kvl_vector', True),
    (comparative._Schedule, 'kvl_schedule', True),
    (comparative._ModelHead, 'kvl_model', False),
    (comparative._Symmetry, 'kvl_symmetry', True),
    (comparative._RestraintCounts, 'kvl_restraints', False),
    (comparative._ModelRestraints, 'kvl_model', False),
    (comparative._EnergySettings, 'kvl_energy_data', False),
    (energy_data._EnergyRecord, 'kvl_energy_data', False),
    (energy_data._TermNode, 'kvl_energy_term', True),
    (energy_data._SaxsNode, 'kvl_saxsdata_node', True),
    (mdt._MdtFeature, 'kvl_mdt_feature', True),
    (mdt._Mdt, 'kvl_mdt', True),
    (mdt._MdtBin, 'kvl_mdt_bin', True),
    (mdt._MdtLibFeature, 'kvl_mdt_libfeature', True),
    (mdt._MdtLibrary, 'kvl_mdt_library', True),
    (density._Density, 'kvl_density', False),
    (sequence_db._SequenceDB, 'kvl_sequence_db', True),
    (saxs._SaxsData, 'kvl_saxsdata', True),
    (comparative._StructureHead, 'kvl_structure', False),
    (profiles._Profile, 'kvl_profile', True),
    (pssmdb._Pssm, 'kvl_pssm', True),
    (pssmdb._PssmDb, 'kvl_pssmdbobj', True),
    (restraints._RestraintSet, 'kvl_restraints', True),
    (_records._TemplateStructure, 'kvl_structure', False),
    (potentials._AtomClasses, 'kvl_atom_classes', True),
]
# The generated floor mirrors every public record whole.
MIRRORS += [(value, name, True) for name, value in sorted(vars(_capi).items())
            if isinstance(value, type) and issubclass(value, ctypes.Structure) and value.__module__ == _capi.__name__]

COMPILER = []


def python_mirrors():
    """Every ctypes.Structure class defined in the package's modules, but
    the GLib error record."""
    found = set()
    for module in (comparative, density, mdt, modelling, saxs, sequence_db, profiles, structure_alignment,
                   pssmdb, restraints, _records, potentials, energy_data, _capi):
        for value in vars(module).values():
            if isinstance(value, type) and issubclass(value, ctypes.Structure) and \
                    value.__module__ == module.__name__:
                found.add(value)
    return found


def field_names(cls):
    """The C field names of a mirror: members of an anonymous union are
    fields of the record itself."""
    anonymous = getattr(cls, '_anonymous_', ())
    for field in cls._fields_:
        if field[0] in anonymous:
            yield from (member[0] for member in field[1]._fields_)
        else:
            yield field[0]


def c_layouts():
    """(struct, field) -> offset and struct -> size, printed by a C program
    built from the public header."""
    lines = ['#include <stddef.h>', '#include <stdio.h>', '#include <korvanel.h>', 'int main(void) {']
    for cls, record, _ in MIRRORS:
        lines.append('  printf("%s %%zu\\n", sizeof(%s));' % (record, record))
        for field in field_names(cls):
            lines.append('  printf("%s.%s %%zu\\n", offsetof(%s, %s));' % (record, field, record, field))
    lines += ['  return 0;', '}']
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, 'layouts.c')
        program = os.path.join(tmp, 'layouts')
        with open(source, 'w') as f:
            f.write('\n'.join(lines) + '\n')
        compiler, includes = COMPILER[0], COMPILER[1:]
        subprocess.run([compiler, '-std=c11', '-o', program, source] + ['-I' + d for d in includes], check=True)
        out = subprocess.run([program], check=True, capture_output=True, text=True).stdout
    return {key: int(value) for key, value in (line.split() for line in out.splitlines())}


class RecordMirrorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.layout = c_layouts()

    def test_every_mirror_is_listed(self):
        listed = {cls for cls, _, _ in MIRRORS}
        self.assertEqual(sorted(c.__name__ for c in python_mirrors() - listed), [])

    def test_sizes_and_offsets(self):
        for cls, record, whole in MIRRORS:
            with self.subTest(mirror=cls.__name__, record=record):
                for field in field_names(cls):
                    self.assertEqual(getattr(cls, field).offset, self.layout['%s.%s' % (record, field)],
                                     'offset of %s' % field)
                if whole:
                    self.assertEqual(ctypes.sizeof(cls), self.layout[record])
                else:
                    self.assertLessEqual(ctypes.sizeof(cls), self.layout[record])


class ErrorCodeTest(unittest.TestCase):
    def test_exceptions_follow_the_header(self):
        with open(os.path.join(SOURCE, 'include', 'korvanel', 'kvl_log.h')) as f:
            codes = {int(value): name for name, value in re.findall(r'KVL_ERR_([A-Z_]+) = (\d+)', f.read())}
        self.assertEqual(sorted(codes), list(range(len(codes))))
        self.assertEqual(sorted(errors._BY_CODE), sorted(codes))
        self.assertEqual({v: k for k, v in _capi.ERROR_CODES.items()}, codes)
        for code, name in codes.items():
            with self.subTest(code=code):
                # KVL_ERR_FILE_FORMAT -> FileFormatError, KVL_ERR_IO -> IOError
                words = [w if w in ('IO', 'EOF') else w.capitalize() for w in name.split('_')]
                expected = ''.join(words) + 'Error'
                cls = errors._BY_CODE[code]
                self.assertTrue(issubclass(cls, errors.KorvanelError))
                builtin = getattr(builtins, expected, None)
                if builtin is None:
                    # the library's own kinds: KorvanelError, FileFormatError, ...
                    self.assertIs(cls, getattr(errors, expected))
                else:
                    # both the library's error and the built-in of its kind
                    self.assertIs(cls, getattr(errors, 'Korvanel' + expected))
                    self.assertTrue(issubclass(cls, builtin))

    def test_glib_error_record(self):
        self.assertEqual([f[0] for f in _lib.GError._fields_], ['domain', 'code', 'message'])


if __name__ == '__main__':
    COMPILER[:] = sys.argv[1:]
    del sys.argv[1:]
    unittest.main()
