#!/usr/bin/python3
"""The checker of paths outside the repository (tools/check_paths.py): the
lines it takes as faults and those it lets pass, and the files it reads."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools'))
import check_paths  # noqa: E402

# ("{up}" stands for the parent folder and "{sh}" for the shared folder's name,
# so that this file passes the check.)
FAULTY = [x.replace('{up}', '..').replace('{sh}', 'shared') for x in [
    "SHARED = os.path.join(os.environ['KVL_SOURCE'], '{up}', 'shared', 'data', 'structures')",
    "path = os.path.join(ROOT, '{up}', 'shared')",
    'files = "{up}/{sh}/data/structures"',
    'set(data ${CMAKE_SOURCE_DIR}/{up}/{sh}/data)',
    'set(data ${PROJECT_SOURCE_DIR}/{up}/elsewhere)',
    'const std::string path = KVL_SOURCE_DIR "/{up}/{sh}/data/structures/1TRN_A.pdb.gz";',
    'ls "$KVL_SOURCE/{up}"',
    "up = os.path.join(os.environ['KVL_SOURCE'], '{up}')",
]]

FINE = [
    "DATA = os.path.join(os.environ['KVL_SOURCE'], 'tests', 'data', 'structures')",
    "sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', 'support'))",
    'add_test(NAME x COMMAND ${PROJECT_SOURCE_DIR}/tools/check_layers.py)',
    'cd "$(dirname "$0")/.."',
    'shared = os.path.join(tmp, "shared")',
    "KVL_SOURCE = os.environ['KVL_SOURCE']",
    "# a folder named shared, one level up: '..'",
]


class CheckPathsTest(unittest.TestCase):
    def test_lines(self):
        for line in FAULTY:
            with self.subTest(line=line):
                self.assertTrue(check_paths.line_faults(line))
        for line in FINE:
            with self.subTest(line=line):
                self.assertEqual(check_paths.line_faults(line), [])

    def test_files_checked_and_left_alone(self):
        # Tests, examples, build files and the test scripts are read; the
        # benchmarks, the fuzz corpus and the build trees are not.
        line = FAULTY[0] + '\n'
        checked = ['tests/python_files/a_test.py', 'tests/x/data/make_fixture.py', 'examples/job.py',
                   'CMakeLists.txt', 'bench/CMakeLists.txt', 'cmake/Find.cmake', 'tools/run-tests.sh']
        unchecked = ['bench/a_bench.py', 'tests/fuzz/corpus/pdb/x.txt', 'build-tests/CMakeLists.txt',
                     'tests/python_files/notes.md', 'tools/other.sh']
        with tempfile.TemporaryDirectory() as root:
            for name in checked + unchecked:
                os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
                with open(os.path.join(root, name), 'w') as fh:
                    fh.write('# first line\n' + line)
            faults = check_paths.check(root)
            self.assertEqual(sorted({path for path, _, _, _ in faults}), sorted(checked))
            self.assertEqual({number for _, number, _, _ in faults}, {2})
            self.assertEqual(check_paths.main(['check_paths.py', root]), 1)
            for name in checked:
                os.remove(os.path.join(root, name))
            self.assertEqual(check_paths.main(['check_paths.py', root]), 0)


if __name__ == '__main__':
    unittest.main()
