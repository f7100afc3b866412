"""Signals during library calls, each in a script of its own: Ctrl-C while
the library writes its log through Python stops the script once the call
returns, and SIGTERM while a model is written leaves no partial file; a
signal the moment a write's temporary file exists leaves none either, or
(SIGKILL) one that the clean-up of dead writers' files finds."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

SOURCE = os.environ['KVL_SOURCE']
DATA = os.path.join(SOURCE, 'examples', 'data')

# Every log line takes a while to write, so that Ctrl-C arrives while the
# library is calling back into Python.
CTRL_C_SCRIPT = '''
import sys, time
import korvanel
from korvanel._lib import lib

class SlowOutput:
    def write(self, text):
        time.sleep(0.002)

    def flush(self):
        pass

sys.stdout = SlowOutput()
sys.stderr.write('ready\\n')
sys.stderr.flush()
for _ in range(3000):
    lib.kvl_header_write()
sys.stderr.write('went on to the end\\n')
'''

# The model's write (unlike the initial model's) stops once its partial
# file is written, before it is closed.
SIGTERM_SCRIPT = '''
import os, sys, time
from korvanel import ComparativeModel, Environment, modelling

class Stalled(modelling._File):
    def __exit__(self, *exc):
        if self.path.endswith('.pdb'):
            sys.stderr.write('written\\n')
            sys.stderr.flush()
            time.sleep(60)
        return super().__exit__(*exc)

modelling._File = Stalled
data, out = sys.argv[1:3]
env = Environment(atom_files_directory=[data])
run = ComparativeModel(env, os.path.join(data, '1trn-1tab.ali'), templates=['1tab_e'], target='1trn',
                       models=1, output_dir=out, max_cg_iterations=20, loop_md_level=None)
run.make()
'''

# The model is written to model 1 of a run; the library's partial file
# exists when it is opened, and the signal comes then.
OPEN_SIGNAL_SCRIPT = '''
import os, signal, sys
from korvanel import Environment, _files
from korvanel.modelling import Model

data, out, name = sys.argv[1:4]
env = Environment()
model = Model(env)
model.read(os.path.join(data, '1TRN_A.pdb.gz'))
library = _files.lib

class Signalling:
    def __getattr__(self, attribute):
        return getattr(library, attribute)

    def kvl_file_open(self, path, mode):
        handle = library.kvl_file_open(path, mode)
        sys.stderr.write('opened %s\\n' % os.path.basename(os.fsdecode(path)))
        sys.stderr.flush()
        os.kill(os.getpid(), getattr(signal, name))
        return handle

_files.lib = Signalling()
model.write(os.path.join(out, '1trn.B0001.pdb'))
sys.stderr.write('went on to the end\\n')
'''


class SignalTest(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='kvl-signals-')

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def start(self, script, *args):
        path = os.path.join(self.tmp, 'script.py')
        with open(path, 'w') as fh:
            fh.write(textwrap.dedent(script))
        return subprocess.Popen([sys.executable, path] + list(args), stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)

    def signal_after(self, process, line, signum, delay=0.0):
        """Sends `signum` once the script has written `line` to standard
        error; returns its exit status and the rest of standard error."""
        try:
            self.assertEqual(process.stderr.readline().strip(), line)
            time.sleep(delay)
            process.send_signal(signum)
            rest = process.communicate(timeout=120)[1]
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        return process.returncode, rest

    def test_ctrl_c_during_a_log_callback_stops_the_script(self):
        status, errors = self.signal_after(self.start(CTRL_C_SCRIPT), 'ready', signal.SIGINT, delay=0.5)
        self.assertNotIn('Exception ignored', errors)
        self.assertNotIn('went on to the end', errors)
        self.assertIn('KeyboardInterrupt', errors)
        self.assertNotEqual(status, 0)

    def test_sigterm_during_a_model_write_leaves_no_partial_file(self):
        out = os.path.join(self.tmp, 'out')
        os.mkdir(out)
        status, _ = self.signal_after(self.start(SIGTERM_SCRIPT, DATA, out), 'written', signal.SIGTERM)
        self.assertEqual(status, -signal.SIGTERM)
        left = sorted(os.listdir(out))
        self.assertEqual([f for f in left if f.endswith('.tmp')], [])
        self.assertNotIn('1trn.B0001.pdb', left)
        # The run's lock of its output names went with it.
        self.assertNotIn('1trn.lock', left)
        self.assertIn('1trn.ini', left)

    def test_a_signal_while_the_write_temporary_exists(self):
        from korvanel import _partial
        # signal, exit status, whether the partial file stays (for the
        # clean-up of dead writers' files to find)
        cases = ((signal.SIGTERM, -signal.SIGTERM, False),
                 (signal.SIGINT, -signal.SIGINT, False),
                 (signal.SIGHUP, -signal.SIGHUP, False),
                 (signal.SIGKILL, -signal.SIGKILL, True))
        for signum, status, stays in cases:
            with self.subTest(signal=signum.name):
                out = os.path.join(self.tmp, signum.name)
                os.mkdir(out)
                process = self.start(OPEN_SIGNAL_SCRIPT, DATA, out, signum.name)
                try:
                    errors = process.communicate(timeout=120)[1]
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                self.assertRegex(errors, r'opened 1trn\.B0001\.pdb\n')
                self.assertNotIn('went on to the end', errors)
                self.assertEqual(process.returncode, status, errors)
                left = os.listdir(out)
                self.assertEqual(len(left), 1 if stays else 0, left)
                for name in left:
                    self.assertRegex(name, r'^\.1trn\.B0001\.pdb\.kvl%d-' % process.pid)
                _partial.sweep(out)
                self.assertEqual(os.listdir(out), [])


if __name__ == '__main__':
    unittest.main()
