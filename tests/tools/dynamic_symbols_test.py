"""The library's dynamic symbols are the exports the headers declare: no
C++ internals and no definitions behind the export guards.

Usage: dynamic_symbols_test.py LIBRARY MAP (the generated version script)."""

import re
import subprocess
import sys
import unittest

LIBRARY, MAP = sys.argv[1], sys.argv[2]


class DynamicSymbolsTest(unittest.TestCase):
    def test_only_the_exports(self):
        with open(MAP) as f:
            exports = set(re.findall(r'^\s+(kvl_\w+);$', f.read(), re.M))
        listing = subprocess.run(['nm', '-D', '--defined-only', LIBRARY], check=True, capture_output=True,
                                 text=True).stdout
        defined = {line.split()[-1].split('@')[0] for line in listing.splitlines() if line.strip()}
        self.assertGreater(len(exports), 400)
        self.assertEqual(sorted(defined - exports), [])
        self.assertEqual(sorted(exports - defined), [])


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1])
