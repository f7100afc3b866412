#!/usr/bin/python3
"""Tests of tools/python_layers.py on small packages and on the real one."""

import contextlib
import importlib.util
import io
import os
import shutil
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, '..', '..', 'tools', 'python_layers.py')
PACKAGE = os.path.join(HERE, '..', '..', 'python', 'korvanel')

module_spec = importlib.util.spec_from_file_location('python_layers', TOOL)
python_layers = importlib.util.module_from_spec(module_spec)
module_spec.loader.exec_module(python_layers)

# A small package's table: bottom to top.
LAYERS = [
    ['_lib'],
    ['errors', '_records'],
    ['objects'],
    ['sub.low'],
    ['sub'],
    ['sub.high', 'driver'],
    ['__init__'],
]

BASE = {
    '__init__.py': 'from korvanel.driver import run\n',
    '_lib.py': 'import ctypes\n',
    'errors.py': 'from korvanel._lib import lib\n',
    '_records.py': 'import ctypes\n',
    'objects.py': 'import numpy\nfrom korvanel import errors\nfrom korvanel._records import _Head\n',
    'sub/__init__.py': 'from korvanel.sub.low import x\n',
    'sub/low.py': 'from .. import objects\n',
    'sub/high.py': 'from . import low\n',
    'driver.py': 'import korvanel.objects\n\ndef run():\n    from korvanel.sub import low\n',
}


def faults_of(changes):
    files = dict(BASE)
    files.update(changes)
    with tempfile.TemporaryDirectory() as tmp:
        for rel, text in files.items():
            path = os.path.join(tmp, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w') as f:
                f.write(text)
        return python_layers.check(tmp, LAYERS)


class PythonLayerCheckTest(unittest.TestCase):
    def test_downward_imports_pass(self):
        # absolute, relative, nested and outside imports of a well-ordered package
        self.assertEqual(faults_of({}), [])

    def test_faults(self):
        # (changed files, expected faults)
        cases = [
            # a top-level import that climbs the order
            ({'errors.py': 'from korvanel.objects import Model\n'},
             ['errors.py:1: imports objects: objects lies above errors']),
            # one hidden inside a function counts as much
            ({'objects.py': 'import ctypes\n\n\ndef make():\n    from korvanel.driver import run\n'},
             ['objects.py:5: imports driver: driver lies above objects']),
            # and one inside a method, written as a plain import
            ({'_records.py': 'class A:\n    def f(self):\n        import korvanel.errors\n'},
             ['_records.py:3: imports errors: errors lies beside _records']),
            # modules of one layer are independent
            ({'_records.py': 'from korvanel.errors import KorvanelError\n'},
             ['_records.py:1: imports errors: errors lies beside _records']),
            # a relative import resolves from the module's own package
            ({'sub/low.py': 'from ..driver import run\n'},
             ['sub/low.py:1: imports driver: driver lies above sub.low']),
            ({'sub/low.py': 'from . import high\n'},
             ['sub/low.py:1: imports sub.high: sub.high lies above sub.low']),
            # a name of the package's __init__ is an import of it
            ({'driver.py': 'from korvanel import run\n'},
             ['driver.py:1: imports __init__: __init__ lies above driver']),
            # a sub-package module's import runs the sub-package's __init__ too
            ({'objects.py': 'def f():\n    import korvanel.sub.low\n'},
             ['objects.py:2: imports sub: sub lies above objects',
              'objects.py:2: imports sub.low: sub.low lies above objects']),
            # a module the table does not place
            ({'extra.py': 'from korvanel import errors\n'},
             ['extra.py: module extra has no place in the layer table']),
        ]
        for changes, expected in cases:
            with self.subTest(changes=changes):
                self.assertEqual(faults_of(changes), expected)

    def test_real_package_keeps_the_order(self):
        self.assertEqual(python_layers.check(PACKAGE), [])

    def test_main_reports_and_fails(self):
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, 'stray.py'), 'w') as f:
                f.write('import os\n')
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                status = python_layers.main(['python_layers.py', tmp])
        self.assertEqual(status, 1)
        self.assertIn('stray.py: module stray has no place in the layer table', out.getvalue())
        self.assertIn('1 import(s) against the layer order', out.getvalue())


class ImportCircleTest(unittest.TestCase):
    def test_circles_of_small_graphs(self):
        # (graph, expected circles)
        cases = [
            ({'a': {'b'}, 'b': {'c'}, 'c': set()}, []),
            ({'a': {'b'}, 'b': {'c'}, 'c': {'a'}, 'd': {'a'}}, [['a', 'b', 'c']]),
            # two circles joined by a one-way edge stay two
            ({'a': {'b'}, 'b': {'a', 'c'}, 'c': {'d'}, 'd': {'c'}}, [['a', 'b'], ['c', 'd']]),
            # a module naming itself is no circle
            ({'a': {'a'}}, []),
        ]
        for edges, expected in cases:
            with self.subTest(edges=edges):
                self.assertEqual(python_layers.circles(edges), expected)

    def test_long_chain_without_recursion_limit(self):
        edges = {'m%d' % k: {'m%d' % (k + 1)} for k in range(5000)}
        self.assertEqual(python_layers.circles(edges), [])
        edges['m5000'] = {'m0'}
        self.assertEqual(len(python_layers.circles(edges)[0]), 5001)

    def test_package_has_no_import_circle(self):
        graph = python_layers.graph(PACKAGE)
        self.assertIn('comparative', graph['__init__'])
        self.assertEqual(python_layers.circles(graph), [])

    def test_seeded_upward_import_in_the_package_is_caught(self):
        # a function-local import of the driver from the bottom of a copy
        # of the package: a layer fault and a circle through the drivers
        with tempfile.TemporaryDirectory() as tmp:
            copy = os.path.join(tmp, 'korvanel')
            shutil.copytree(PACKAGE, copy, ignore=shutil.ignore_patterns('__pycache__'))
            with open(os.path.join(copy, 'errors.py'), 'a') as f:
                f.write('\n\ndef _seeded():\n    from korvanel.comparative import ComparativeModel\n'
                        '    return ComparativeModel\n')
            faults = python_layers.check(copy)
            found = python_layers.circles(python_layers.graph(copy))
        self.assertEqual(len(faults), 1)
        self.assertRegex(faults[0], r'^errors\.py:\d+: imports comparative: comparative lies above errors$')
        self.assertEqual(len(found), 1)
        self.assertTrue({'errors', 'comparative', 'modelling'} <= set(found[0]))


if __name__ == '__main__':
    unittest.main()
