"""What importing the package loads: the modules and libraries that a script
needs only for some calls (the signature tools, regular expressions, signal
handling, threads, weak references, the striped alignment kernels) are
loaded by those calls, and the record classes of the C interface are made
by their first use, so that every script and worker does not pay for them
at start.

Usage: package_import_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory) and LIBS_LIB9v22."""

import json
import subprocess
import sys
import tempfile
import unittest

# The modules that importing the package adds, and whether libparasail is
# mapped after it.
PROBE = r'''
import io, sys
from contextlib import redirect_stdout
before = set(sys.modules)
with redirect_stdout(io.StringIO()):
    import korvanel
added = sorted(set(sys.modules) - before)
with open('/proc/self/maps') as fh:
    maps = fh.read()
from korvanel import _capi
records = [name for name in _capi.RECORDS if name in vars(_capi)]
import json
print(json.dumps({'modules': added, 'parasail': 'libparasail' in maps, 'records': records}))
'''


# The modules that importing the package, reading the libraries and writing
# a file (under a temporary name beside it, with Ctrl-C and the termination
# signals handled meanwhile) add.
WRITE_PROBE = r'''
import io, os, sys
from contextlib import redirect_stdout
folder = sys.argv[1]
before = set(sys.modules)
with redirect_stdout(io.StringIO()):
    import korvanel
    aln = korvanel.Alignment(korvanel.Environment())
    aln.append_sequence('MKVLLE')
    aln.write(os.path.join(folder, 'out.ali'))
added = sorted(set(sys.modules) - before)
import json
print(json.dumps({'modules': added, 'written': os.listdir(folder)}))
'''


class PackageImportTest(unittest.TestCase):
    def test_import_leaves_what_some_calls_need_to_those_calls(self):
        out = subprocess.run([sys.executable, '-c', PROBE], capture_output=True, text=True, check=True).stdout
        loaded = json.loads(out.splitlines()[-1])
        for module in ('inspect', 're', 'signal', 'threading', 'weakref'):
            with self.subTest(module=module):
                self.assertNotIn(module, loaded['modules'])
        self.assertFalse(loaded['parasail'], 'libparasail is mapped after importing the package')
        self.assertEqual(loaded['records'], [])

    def test_reading_and_writing_files_needs_no_hashes_or_signal_enumerations(self):
        with tempfile.TemporaryDirectory() as folder:
            out = subprocess.run([sys.executable, '-c', WRITE_PROBE, folder], capture_output=True, text=True,
                                 check=True).stdout
        done = json.loads(out.splitlines()[-1])
        self.assertEqual(done['written'], ['out.ali'])
        for module in ('secrets', 'hashlib', 'random', 'signal', 'enum', 're'):
            with self.subTest(module=module):
                self.assertNotIn(module, done['modules'])


if __name__ == '__main__':
    unittest.main()
