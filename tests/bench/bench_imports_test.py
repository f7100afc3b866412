#!/usr/bin/python3
"""Every name a benchmark script under bench/ imports from the korvanel
package exists there, so that a renamed or moved helper shows up here and
not when the benchmark is next run."""

import ast
import glob
import importlib
import io
import os
import unittest
from contextlib import redirect_stdout

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'bench')


def package_imports(path):
    """(line, module, name) of every `from korvanel... import name`."""
    with open(path) as f:
        tree = ast.parse(f.read(), path)
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom) and node.module and node.level == 0 and \
                node.module.split('.')[0] == 'korvanel':
            for alias in node.names:
                yield node.lineno, node.module, alias.name


class BenchImports(unittest.TestCase):
    def test_imported_names_exist(self):
        scripts = sorted(glob.glob(os.path.join(BENCH, '*.py')) + glob.glob(os.path.join(BENCH, '*', '*.py')))
        checked = 0
        for path in scripts:
            for line, module, name in package_imports(path):
                with self.subTest(script=os.path.relpath(path, BENCH), line=line, name=module + '.' + name):
                    with redirect_stdout(io.StringIO()):
                        mod = importlib.import_module(module)
                    self.assertTrue(name == '*' or hasattr(mod, name),
                                    '%s:%d imports %s from %s, which has no such name'
                                    % (os.path.relpath(path, BENCH), line, name, module))
                    checked += 1
        self.assertGreater(checked, 5)


if __name__ == '__main__':
    unittest.main()
