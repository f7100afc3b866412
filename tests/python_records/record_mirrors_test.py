#!/usr/bin/python3
"""The ctypes mirrors of the Python package against the C records of the
public header: sizes and field offsets measured by a C program built from
the header, and the exception table of errors.py against the header's error
codes.

Usage: record_mirrors_test.py CC INCLUDE_DIR... (the C compiler and the
include directories the public header needs)."""

import builtins
import ctypes
import importlib
import os
import pkgutil
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, '..', '..'))
sys.path.insert(0, os.path.join(SOURCE, 'python'))

import korvanel  # noqa: E402
from korvanel import _capi, _lib, _records, errors  # noqa: E402

COMPILER = []


def package_modules():
    """Every module of the package, imported."""
    modules = [korvanel]
    for info in pkgutil.walk_packages(korvanel.__path__, 'korvanel.'):
        modules.append(importlib.import_module(info.name))
    return modules


def package_mirrors(modules):
    """(where, class) of every ctypes.Structure class the modules define or
    bind to a module-level name, but the GLib error record, and of the
    mirrors _records names (made on first use)."""
    found = []
    for module in modules:
        for name, value in sorted(vars(module).items()):
            if isinstance(value, type) and issubclass(value, ctypes.Structure) \
                    and value not in (ctypes.Structure, _lib.GError):
                found.append(('%s.%s' % (module.__name__, name), value))
    found += [('korvanel._records.%s' % name, _records.mirror(name)) for name in sorted(_records.MIRRORS)]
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


def c_layouts(records):
    """(struct, field) -> offset and struct -> size of the `records` (the
    generated classes, named as their C structs), printed by a C program
    built from the public header."""
    lines = ['#include <stddef.h>', '#include <stdio.h>', '#include <korvanel.h>', 'int main(void) {']
    for cls in records:
        record = cls.__name__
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


def generated_records():
    """The classes of the generated floor, one per public record (each made
    here if no module has used it yet)."""
    return [getattr(_capi, name) for name in _capi.RECORDS]


def mirror_faults(mirrors, layout):
    """One line per mirror that is not a generated class of the floor, or
    whose size or field offsets differ from the C layout of its record."""
    faults = []
    for where, cls in mirrors:
        if cls.__module__ != _capi.__name__ or getattr(_capi, cls.__name__, None) is not cls:
            faults.append('%s: a hand-written mirror (use the generated class of _capi)' % where)
            continue
        record = cls.__name__
        for field in field_names(cls):
            if getattr(cls, field).offset != layout.get('%s.%s' % (record, field)):
                faults.append('%s: field %s at %d, in %s at %s' % (where, field, getattr(cls, field).offset, record,
                                                                   layout.get('%s.%s' % (record, field))))
        if ctypes.sizeof(cls) != layout[record]:
            faults.append('%s: %d bytes, %s has %d' % (where, ctypes.sizeof(cls), record, layout[record]))
    return faults


class RecordMirrorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.modules = package_modules()
        cls.layout = c_layouts(generated_records())

    def test_every_mirror_of_every_module_is_the_generated_record(self):
        mirrors = package_mirrors(self.modules)
        # The walk reaches every module, those of sub-packages too.
        self.assertLessEqual({'korvanel.optimizers', 'korvanel.runinfo', 'korvanel.alignments',
                              'korvanel.parallel.slaveloop'}, {m.__name__ for m in self.modules})
        self.assertGreater(len(mirrors), len(generated_records()))
        self.assertEqual(mirror_faults(mirrors, self.layout), [])

    def test_seeded_drifts_are_caught(self):
        vector = _capi.kvl_vector
        # A hand-written copy of a record, right or wrong, and a generated
        # class whose fields moved.
        fields = list(vector._fields_)
        copy = type('kvl_vector', (ctypes.Structure,), {'_fields_': fields})
        moved = type('kvl_vector', (ctypes.Structure,), {'_fields_': fields[1:] + fields[:1]})
        moved.__module__ = _capi.__name__
        cases = [
            ('korvanel.optimizers._Vector', copy, 'a hand-written mirror'),
            ('korvanel._records._Vector', moved, 'field %s at' % fields[0][0]),
        ]
        for where, cls, fault in cases:
            with self.subTest(where=where):
                module = sys.modules[where.rsplit('.', 1)[0]]
                name = where.rsplit('.', 1)[1]
                kept = vars(module).get(name)
                setattr(module, name, cls)
                if cls is moved:
                    _capi.kvl_vector = moved
                try:
                    found = mirror_faults(package_mirrors(self.modules), self.layout)
                finally:
                    if kept is None:
                        delattr(module, name)
                    else:
                        setattr(module, name, kept)
                    _capi.kvl_vector = vector
                self.assertTrue(any(f.startswith(where + ': ' + fault) for f in found), found)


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
