"""Runs a test script as `python3 SCRIPT ARGUMENTS` would, and ends with
status 77 when every test of the run was skipped, so that CTest reports the
test as skipped (the SKIP_RETURN_CODE of kvl_python_test) instead of passed.
A class whose setUpClass skips skips all its tests. A run with a failure or
an error fails (status 1); a run in which any test ran to a result passes.

Usage: run_unittest.py SCRIPT [unittest arguments]"""

import os
import runpy
import sys
import unittest
from unittest.case import _SubTest

SKIPPED = 77


def run_status(result):
    """The status of a finished run: 1 when it failed, SKIPPED when every
    test skipped (and at least one did), else 0."""
    if not result.wasSuccessful():
        return 1
    if not result.skipped:
        return 0
    # A skip inside a subtest skips that part of its test only; a class or
    # module that skips in its set-up runs none of its tests.
    whole = {id(test) for test, _ in result.skipped
             if isinstance(test, unittest.TestCase) and not isinstance(test, _SubTest)}
    return SKIPPED if result.testsRun == len(whole) else 0


class SkipAwareProgram(unittest.TestProgram):
    """unittest.main, whose exit status tells a run of skips only."""

    def runTests(self):
        leave, self.exit = self.exit, False
        super().runTests()
        if leave:
            sys.exit(run_status(self.result))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    script = os.path.abspath(sys.argv[1])
    sys.argv = [sys.argv[1]] + sys.argv[2:]
    sys.path[0] = os.path.dirname(script)
    unittest.main = SkipAwareProgram
    runpy.run_path(script, run_name='__main__')


if __name__ == '__main__':
    main()
