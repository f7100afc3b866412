"""HDF5 short of memory: `SequenceDB.convert` with each allocation of the
HDF5 libraries made to fail in turn (a preloaded probe) raises MemoryError
and keeps the old target, or succeeds with a whole new one; the process
goes on and its later HDF5 calls work.

Usage: hdf5_memory_test.py [unittest arguments]; the environment gives
PYTHONPATH, LIBS_LIB9v22, KVL_SOURCE and KVL_HDF5_PROBE (the preloaded
library)."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

FIVE = os.path.join(os.environ['KVL_SOURCE'], 'tests', 'profiles', 'data', 'five.pir')
OLD = b'kept as it was\n'

# Run with the probe preloaded: converts `source` to `target` with the
# HDF5 allocation number n failed, in a forked child for each n, and prints
# a line per point: "n ended HOW", or "n SAID HIT AFTER" where SAID is
# "converted", "MemoryError" or the other exception, HIT whether the
# failed allocation was reached, and AFTER what a read of the target then
# gave ("whole", "broken ...", or "-" after a failure) and whether a second
# conversion, unarmed, worked.
SWEEP = textwrap.dedent('''
    import ctypes, io, os, sys
    from contextlib import redirect_stdout
    probe = ctypes.CDLL(os.environ['KVL_HDF5_PROBE'])
    probe.hdf5_probe_arm.argtypes = [ctypes.c_long]
    probe.hdf5_probe_stop.restype = ctypes.c_long
    with redirect_stdout(io.StringIO()):
        import korvanel
    from korvanel import Environment, SequenceDB
    korvanel.log.level(0, 0, 0, 0, 0)
    env = Environment()
    source, fmt, target, again, expected = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
    old = open(target, 'rb').read()

    def contents(path):
        db = SequenceDB(env)
        db.read(path, format='BINARY')
        return ';'.join(c.code + ':' + c.sequence for c in db)

    def convert(n, out):
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(r)
            probe.hdf5_probe_arm(n)
            try:
                SequenceDB(env).convert(source, target, format=fmt)
                said = 'converted'
            except MemoryError:
                said = 'MemoryError'
            except Exception as e:
                said = type(e).__name__ + ':' + str(e).replace(' ', '_')
            count = probe.hdf5_probe_stop()
            hit = probe.hdf5_probe_hit()
            after = '-'
            try:
                if said == 'converted':
                    got = contents(target)
                    after = 'whole' if got == expected else 'broken:' + got.replace(' ', '_')
                SequenceDB(env).convert(source, again, format=fmt)
                after += ' ' + ('goes-on' if contents(again) == expected else 'wrong')
                os.remove(again)
            except Exception as e:
                after += ' ' + type(e).__name__
            os.write(w, ('%s %d %d %s' % (said, hit, count, after)).encode())
            os._exit(0)
        os.close(w)
        with os.fdopen(r) as f:
            line = f.read()
        _, status = os.waitpid(pid, 0)
        if not line:
            how = 'signal-%d' % os.WTERMSIG(status) if os.WIFSIGNALED(status) else 'exit-%d' % os.WEXITSTATUS(status)
            return 'ended ' + how
        return line

    first = convert(0, target).split()
    assert first[0] == 'converted' and first[3] == 'whole', first
    total = int(first[2])
    print('total', total, flush=True)
    for n in range(1, total + 1):
        with open(target, 'wb') as f:
            f.write(old)
        line = convert(n, target)
        now = open(target, 'rb').read() if os.path.exists(target) else None
        print(n, line, 'old' if now == old else 'new', ' '.join(sorted(os.listdir(os.path.dirname(target)))),
              flush=True)
''')

EXPECTED = '1abc:ACDEFGHIKL;seq2:MKVWY;seq3:GGGGGS;2xyz:PQRST;seq5:AAAA'


class Hdf5MemoryTest(unittest.TestCase):
    def sweep(self, fmt, source, expected):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, 'out')
            os.mkdir(out)
            target = os.path.join(out, 'db.hdf5')
            with open(target, 'wb') as f:
                f.write(OLD)
            env = dict(os.environ, LD_PRELOAD=os.environ['KVL_HDF5_PROBE'])
            done = subprocess.run([sys.executable, '-c', SWEEP, source, fmt, target, os.path.join(tmp, 'again.hdf5'),
                                   expected], env=env, capture_output=True, text=True, timeout=900)
            self.assertEqual(done.returncode, 0, done.stderr[-3000:])
            lines = done.stdout.splitlines()
            return int(lines[0].split()[1]), [line.split(' ') for line in lines[1:]]

    def test_every_failed_allocation_of_a_conversion(self):
        for fmt, source, expected in (('PIR', FIVE, EXPECTED),):
            total, points = self.sweep(fmt, source, expected)
            self.assertGreater(total, 100)
            self.assertEqual(len(points), total)
            ended = [p for p in points if p[1] == 'ended']
            failed = [p for p in points if p[1] == 'MemoryError']
            converted = [p for p in points if p[1] == 'converted']
            print('%s: %d points, %d MemoryError, %d converted, %d ended' %
                  (fmt, total, len(failed), len(converted), len(ended)), file=sys.stderr)
            for p in points:
                with self.subTest(fmt=fmt, point=p[0]):
                    self.assertNotEqual(p[1], 'ended', p)
                    self.assertIn(p[1], ('MemoryError', 'converted'), p)
                    n, said, hit, _, after, goes_on, target, listed = p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7:]
                    self.assertEqual(listed, ['db.hdf5'])
                    self.assertEqual(goes_on, 'goes-on')
                    if said == 'MemoryError':
                        self.assertEqual(target, 'old')
                    else:
                        self.assertEqual((target, after), ('new', 'whole'))
            self.assertGreater(len(failed), 0)


if __name__ == '__main__':
    unittest.main()
