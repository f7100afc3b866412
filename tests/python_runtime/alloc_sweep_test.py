"""Whole tasks with one allocation of the library failing at a time (an
even sample of the points of each; alloc_sweep.py runs them and gives the
full table): each point ends in the results of the unfailed run, or in a
MemoryError with a message that leaves the objects and the task's folder
as they were; never in other results, another exception or a signal.

Usage: alloc_sweep_test.py [unittest arguments]; the environment gives
PYTHONPATH, LIBS_LIB9v22, KVL_SOURCE and KVL_ALLOC_PROBE (the preloaded
library)."""

import json
import os
import subprocess
import sys
import unittest

SWEEP = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'alloc_sweep.py')


class AllocationSweepTest(unittest.TestCase):
    def test_every_point_of_a_sample_is_a_success_or_a_memory_error(self):
        done = subprocess.run([sys.executable, SWEEP, '--probe', os.environ['KVL_ALLOC_PROBE'], '--sample', '16',
                               '--jobs', '6', '--json'], capture_output=True, text=True, timeout=1200)
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        table = json.loads(done.stdout.splitlines()[-1])
        for task, row in table.items():
            with self.subTest(task=task):
                self.assertEqual(row['errors'], [])
                self.assertGreater(row['count'], 16)
                self.assertEqual(row['points'], 16)
                self.assertEqual(row['faults'], [])
                self.assertEqual(row['success'] + row['memory'] + row['unreached'], 16)
                self.assertGreater(row['memory'], 0)


if __name__ == '__main__':
    unittest.main()
