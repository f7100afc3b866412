"""An exception inside an export is a failure in Python: with the first
allocation inside the export made to throw (a replacement operator new,
preloaded into a child), the package call raises MemoryError, and the
export's objects are left as they were.

Usage: export_failure_test.py [unittest arguments]; the environment gives
PYTHONPATH, LIBS_LIB9v22, KVL_SOURCE and KVL_ALLOC_PROBE (the preloaded
library)."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

CHILD = textwrap.dedent('''
    import ctypes, io, os, sys
    from contextlib import redirect_stdout
    probe = ctypes.CDLL(os.environ['KVL_ALLOC_PROBE'])
    probe.alloc_probe_arm.argtypes = [ctypes.c_long]
    with redirect_stdout(io.StringIO()):
        import korvanel
    from korvanel import Environment, Model
    korvanel.log.level(0, 0, 0, 0, 0)
    env = Environment()
    source = os.path.join(os.environ['KVL_SOURCE'], 'tests', 'structure_files', 'data', '1ubq.pdb')

    def model_patch():
        m = Model(env)
        m.read(source)
        probe.alloc_probe_arm(1)
        m.patch('NTER', [0])

    def file_close():
        from korvanel.alignments import _File
        with _File(os.path.join(sys.argv[2], 'out.pir'), 'w') as handle:
            korvanel._lib.lib.kvl_file_write_buffer(handle, b'text', 4, ctypes.byref(ctypes.c_int()))
            probe.alloc_probe_arm(1)

    def mdt_register():
        from korvanel.mdt import MDTLibrary
        features = MDTLibrary()
        before = features.nfeat
        probe.alloc_probe_arm(1)
        try:
            features.register(before + 3, 'NEW', icode=9, iprot=1, deps=(1,))
        finally:
            probe.alloc_probe_arm(0)
            assert features.nfeat == before, (features.nfeat, before)

    case = globals()[sys.argv[1]]
    try:
        case()
    except MemoryError as e:
        print('MemoryError', e)
    else:
        print('no exception')
    probe.alloc_probe_arm(0)
''')


class ExportFailureTest(unittest.TestCase):
    def run_case(self, case):
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, LD_PRELOAD=os.environ['KVL_ALLOC_PROBE'])
            done = subprocess.run([sys.executable, '-c', CHILD, case, tmp], env=env, capture_output=True,
                                  text=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            return done.stdout.strip().splitlines()[-1], sorted(os.listdir(tmp))

    def test_status_exports_raise(self):
        cases = (
            ('model_patch', 'kvl_model_patch', []),   # *ierr
            ('file_close', 'kvl_file_close', []),     # *error; no output left
            # no status: the last error; the library left as it was
            ('mdt_register', 'kvl_mdt_libfeature_register', []),
        )
        for case, export, files in cases:
            with self.subTest(case=case):
                said, left = self.run_case(case)
                self.assertTrue(said.startswith('MemoryError'), said)
                self.assertIn('Out of memory in %s' % export, said)
                self.assertEqual(left, files)


if __name__ == '__main__':
    unittest.main()
