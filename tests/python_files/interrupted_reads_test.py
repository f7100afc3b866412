"""Ctrl-C while a compressed input is opened, read or closed leaves no
decompressed copy in the temporary folder: a model read with Model.read and
a density map read with DensityMap, each given SIGINT by strace at the
first waits for the decompressing program (the call that makes the copy).

Usage: interrupted_reads_test.py [unittest arguments]; the environment
gives PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and
KVL_SOURCE (the source tree)."""

import gzip
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ['KVL_SOURCE']
UBIQUITIN = os.path.join(SOURCE, 'tests', 'structure_files', 'data', '1ubq.pdb')
XPLOR_MAP = os.path.join(SOURCE, 'tests', 'density', 'data', 'small4.xplor')

# Reads the file again and again until interrupted.
CHILD = '''
import sys
from korvanel import DensityMap, Environment, Model, log
log.minimal()
model = Model(Environment())
while True:
    if sys.argv[2] == 'model':
        model.read(sys.argv[1])
    else:
        DensityMap(sys.argv[1], 'XPLOR')
'''


@unittest.skipIf(shutil.which('strace') is None, 'strace is not installed')
class InterruptedReadsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='kvl-interrupt-')
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.inputs = {}
        for kind, source in (('model', UBIQUITIN), ('map', XPLOR_MAP)):
            path = os.path.join(self.dir, os.path.basename(source) + '.gz')
            with open(source, 'rb') as fh, gzip.open(path, 'wb') as out:
                out.write(fh.read())
            self.inputs[kind] = path

    def test_ctrl_c_leaves_no_decompressed_copy(self):
        for kind, path in self.inputs.items():
            for when in (1, 2, 3):
                with self.subTest(read=kind, wait=when):
                    tmp = tempfile.mkdtemp(dir=self.dir)
                    env = dict(os.environ, KORVANEL_TMPDIR=tmp, TMPDIR=tmp)
                    command = ['strace', '-f', '-qq', '-o', '/dev/null', '-e', 'trace=wait4', '-e',
                               'inject=wait4:signal=SIGINT:when=%d' % when,
                               sys.executable, '-c', CHILD, path, kind]
                    r = subprocess.run(command, cwd=self.dir, env=env, capture_output=True, text=True,
                                       timeout=120)
                    self.assertEqual(r.returncode, -signal.SIGINT, r.stderr[-500:])
                    self.assertIn('KeyboardInterrupt', r.stderr)
                    self.assertEqual(os.listdir(tmp), [])


if __name__ == '__main__':
    unittest.main()
