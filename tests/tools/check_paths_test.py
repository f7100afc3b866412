#!/usr/bin/python3
"""The checker of paths outside the repository (tools/check_paths.py): the
lines it takes as faults and those it lets pass, and the files it reads."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools'))
import check_paths  # noqa: E402

# ("{up}" and "{pd}" stand for the parent folder, "{sh}" for the shared
# folder's name and "{ho}" for the home folders, so that this file passes the
# check.)
FAULTY = [x.replace('{up}', '..').replace('{pd}', 'os.pardir').replace('{sh}', 'shared').replace('{ho}', 'home')
          for x in [
    "SHARED = os.path.join(os.environ['KVL_SOURCE'], '{up}', 'shared', 'data', 'structures')",
    "path = os.path.join(ROOT, '{up}', 'shared')",
    'files = "{up}/{sh}/data/structures"',
    'set(data ${CMAKE_SOURCE_DIR}/{up}/{sh}/data)',
    'set(data ${PROJECT_SOURCE_DIR}/{up}/elsewhere)',
    'const std::string path = KVL_SOURCE_DIR "/{up}/{sh}/data/structures/1TRN_A.pdb.gz";',
    'ls "$KVL_SOURCE/{up}"',
    "up = os.path.join(os.environ['KVL_SOURCE'], '{up}')",
    'DATA = os.path.join(os.path.dirname(SOURCE), "{sh}", "data")',
    "DATA = os.path.join(os.path.dirname(os.path.abspath(SOURCE)), '{sh}')",
    'DATA = os.path.join(SOURCE, {pd}, "{sh}")',
    "DATA = os.path.join(os.environ['KVL_SOURCE'], {pd})",
    'DATA = pathlib.Path(SOURCE).parent / "{sh}" / "data"',
    "DATA = Path(SOURCE).parents[0].joinpath('{sh}')",
    "DATA = Path(SOURCE) / '{up}' / '{sh}'",
    "DATA = os.path.dirname(SOURCE) + '/{sh}/data'",
    "PDB = '/{ho}/alice/structures/1abc.pdb'",
]]

FINE = [
    "DATA = os.path.join(os.environ['KVL_SOURCE'], 'tests', 'data', 'structures')",
    "sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', 'support'))",
    'add_test(NAME x COMMAND ${PROJECT_SOURCE_DIR}/tools/check_layers.py)',
    'cd "$(dirname "$0")/.."',
    'shared = os.path.join(tmp, "shared")',
    "KVL_SOURCE = os.environ['KVL_SOURCE']",
    "# a folder named shared, one level up: '..'",
    'DATA = os.path.join(os.path.dirname(SOURCE), "tests", "shared_inputs")',
    "shared = pathlib.Path(tmp) / 'shared'",
    "with open('/dev/null') as fh, open('/proc/self/limits') as limits:",
    'COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tools/check_paths.py',
    "os.path.join(os.path.dirname(__file__), 'data', 'shared.pdb')",
]


class CheckPathsTest(unittest.TestCase):
    def test_lines(self):
        for line in FAULTY:
            with self.subTest(line=line):
                self.assertTrue(check_paths.line_faults(line))
        for line in FINE:
            with self.subTest(line=line):
                self.assertEqual(check_paths.line_faults(line), [])

    def test_absolute_paths_beside_the_checkout(self):
        # The folder above the checkout (up to one of the system's own) is
        # this machine's: no line names a path in it, the checkout's own
        # included; the system's folders stay free. (Made straight in /tmp, so
        # that the highest such folder is known whatever TMPDIR says.)
        with tempfile.TemporaryDirectory(dir='/tmp') as top:
            root = os.path.join(top, 'clones', 'korvanel')
            os.makedirs(root)
            anchors = check_paths.anchors_of(root)
            self.assertEqual(anchors, sorted({top, os.path.realpath(top)}))
            # (the folder beside the checkout, spelled apart: a line of data here)
            beside = os.path.join(os.path.dirname(root), 'sha' + 'red', 'data', 'structures')
            for line in ("DATA = '%s'" % beside,
                         'set(data "%s/tests/data")' % root, 'ls %s' % top):
                with self.subTest(line=line):
                    self.assertEqual(check_paths.line_faults(line, anchors), [check_paths.ABSOLUTE])
            for line in ("DATA = '%s_other/x'" % top, "TMP = '/tmp'", "'/usr/bin/python3'"):
                with self.subTest(line=line):
                    self.assertEqual(check_paths.line_faults(line, anchors), [])
            # A checkout straight in a folder of the system's own is its own anchor.
            self.assertEqual(check_paths.anchors_of('/tmp/korvanel'), ['/tmp/korvanel'])
            name = 'tests/a_test.py'
            os.makedirs(os.path.join(root, 'tests'))
            with open(os.path.join(root, name), 'w') as fh:
                fh.write("DATA = '%s'\n" % os.path.join(top, 'shared', 'data'))
            self.assertEqual([(path, what) for path, _, what, _ in check_paths.check(root)],
                             [(name, check_paths.ABSOLUTE)])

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
