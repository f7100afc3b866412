"""The log switches, the run information and the CPU timers through the
public Python names; the way help(korvanel.log) gives to keep the banner and
the log off standard output.

Usage: log_runinfo_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE."""

import io
import os
import re
import subprocess
import sys
import time
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel
from korvanel import Environment, Timer, log, runinfo
from kvltest import quiet

# Lines an environment writes while it reads its libraries, by the switch
# that lets them through.
RESULT = 'Residue groupings'          # output
NOTE = 'Open '                        # notes: every library file opened
MEMORY_TOTAL = 'Dynamically allocated memory at'     # debug 1 and above
MEMORY_ROWS = 'Status of dynamic memory allocation'  # debug 2 and above


def busy(seconds):
    """Spends about `seconds` of CPU time."""
    end = time.process_time() + seconds
    x = 0
    while time.process_time() < end:
        x += 1
    return x


class LogSwitchesTest(unittest.TestCase):
    def tearDown(self):
        log.minimal()

    def test_the_switches_decide_what_is_written(self):
        # (how the switches are set, markers present, markers absent)
        cases = [
            (log.minimal, [RESULT], [NOTE, MEMORY_TOTAL, MEMORY_ROWS]),
            (log.verbose, [RESULT, NOTE, MEMORY_TOTAL], [MEMORY_ROWS]),
            (lambda: log.level(output=0), [], [RESULT, NOTE, MEMORY_TOTAL]),
            (lambda: log.level(notes=True), [RESULT, NOTE], [MEMORY_TOTAL]),
            (lambda: log.level(debug=2), [RESULT, MEMORY_TOTAL, MEMORY_ROWS], [NOTE]),
        ]
        for setting, present, absent in cases:
            with self.subTest(switches=str(setting)):
                setting()
                _, text = quiet(Environment)
                for marker in present:
                    self.assertIn(marker, text)
                for marker in absent:
                    self.assertNotIn(marker, text)

    def test_switches_read_back_and_refused_values_change_nothing(self):
        self.assertEqual(log.switches(), {'output': 1, 'notes': 0, 'warnings': 1, 'errors': 1, 'debug': 0})
        log.level(output=2, notes=1, warnings=0, errors=1, debug=2)
        self.assertEqual(log.switches(), {'output': 2, 'notes': 1, 'warnings': 0, 'errors': 1, 'debug': 2})
        log.verbose()
        self.assertEqual(log.switches(), {'output': 1, 'notes': 1, 'warnings': 1, 'errors': 1, 'debug': 1})
        for bad in (dict(output=-1), dict(notes=0.5), dict(debug='2'), dict(warnings=None), dict(errors=2 ** 31)):
            with self.subTest(**{k: repr(v) for k, v in bad.items()}):
                with self.assertRaises(ValueError):
                    log.level(**bad)
                self.assertEqual(log.switches(), {'output': 1, 'notes': 1, 'warnings': 1, 'errors': 1, 'debug': 1})
        log.minimal()
        self.assertEqual(log.switches(), dict(zip(log.SWITCHES, (1, 0, 1, 1, 0))))
        self.assertIs(korvanel.log, log)


class QuietStandardOutputTest(unittest.TestCase):
    def test_the_recipe_of_the_help_leaves_standard_output_to_the_data(self):
        lines = log.__doc__.splitlines()
        start = lines.index('    import contextlib, sys')
        block = []
        for line in lines[start:]:
            if not line.startswith('    '):
                break
            block.append(line[4:])
        work = "m = korvanel.Model(korvanel.Environment())\nm.read(%r)\nresult = len(m.atom_names)" % os.path.join(
            os.environ['KVL_SOURCE'], 'tests', 'structure_files', 'data', '1ubq.pdb')
        script = '\n'.join(line if line.strip().split('#')[0].strip() != '...' else
                           '\n'.join(line[:len(line) - len(line.lstrip())] + w for w in work.split('\n'))
                           for line in block)
        r = subprocess.run([sys.executable, '-c', script], capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, '602\n')
        self.assertIn('KORVANEL', r.stderr)      # the banner
        self.assertIn('Residue groupings', r.stderr)  # a log line


class RunInfoTest(unittest.TestCase):
    def test_run_information(self):
        stamp = re.compile(r'^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d$')
        self.assertRegex(runinfo.build_date(), stamp)
        now = runinfo.current_time()
        self.assertRegex(now, stamp)
        self.assertLess(abs(time.mktime(time.strptime(now, '%Y/%m/%d %H:%M:%S')) - time.time()), 120)
        self.assertTrue(runinfo.exe_type())
        parts = runinfo.uname().split(', ')
        self.assertGreaterEqual(len(parts), 4)
        self.assertIn(parts[2], ('uni', 'SMP'))
        banner = runinfo.header()
        self.assertIn(korvanel.long_version(), banner)
        self.assertIn(runinfo.build_date(), banner)
        self.assertIn(runinfo.exe_type(), banner)
        busy(0.05)
        _, text = quiet(runinfo.time_mark)
        total, incremental = (float(v) for v in re.search(
            r'Total, incremental CPU time \[sec\]:\s+(\S+)\s+(\S+)', text).groups())
        self.assertGreater(total, 0.0)
        self.assertLessEqual(incremental, total)
        self.assertLessEqual(total, time.process_time() + 0.05)
        self.assertRegex(text, r'Starting, current date and time\s*:\s+\S+ \S+\s+%s' % now[:10])

    def test_timer_counts_cpu_time_only_while_running(self):
        timer = Timer()
        self.assertFalse(timer.running)
        self.assertEqual(timer.mark(), (0.0, 0.0))
        busy(0.05)                      # not running: not counted
        self.assertEqual(timer.mark(), (0.0, 0.0))
        timer.start()
        self.assertTrue(timer.running)
        busy(0.1)
        incremental, total = timer.mark()
        self.assertGreater(total, 0.05)
        self.assertLess(total, 2.0)
        self.assertEqual(incremental, total)
        busy(0.05)
        timer.stop()
        self.assertFalse(timer.running)
        stopped = timer.total
        self.assertGreater(stopped, total)
        busy(0.05)
        incremental, total = timer.mark()
        self.assertEqual(total, stopped)        # nothing added while stopped
        self.assertGreater(incremental, 0.0)    # the time since the previous mark
        self.assertEqual(timer.mark(), (0.0, stopped))
        with Timer() as block:
            busy(0.05)
            self.assertTrue(block.running)
        self.assertFalse(block.running)
        self.assertGreater(block.total, 0.02)
        self.assertIs(korvanel.Timer, runinfo.Timer)


if __name__ == '__main__':
    unittest.main()
