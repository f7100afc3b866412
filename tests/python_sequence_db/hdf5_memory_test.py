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
# a line per point: "n PHASE ended HOW TARGET FILES...", or "n PHASE SAID
# HIT AFTER TARGET FILES..." where PHASE is "load" (HDF5 loaded and started
# by the conversion) or "convert" (HDF5 loaded before), SAID "converted",
# "MemoryError" or the other exception, HIT whether the failed allocation
# was reached, AFTER what a read of the new target gave ("whole" or
# "broken:...") or, after a failure, whether a second conversion worked
# ("goes-on"), TARGET "old" or "new" and FILES the target's folder. The
# points of the load are taken every `stride`-th.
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
    source, fmt, target, again, expected = sys.argv[1:6]
    stride = int(sys.argv[6])
    old = open(target, 'rb').read()

    def contents(path):
        db = SequenceDB(env)
        db.read(path, format='BINARY')
        return ';'.join(c.code + ':' + c.sequence for c in db)

    def convert(n):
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
            try:
                if said == 'converted':
                    got = contents(target)
                    after = 'whole' if got == expected else 'broken:' + got.replace(' ', '_')
                else:
                    SequenceDB(env).convert(source, again, format=fmt)
                    after = 'goes-on' if contents(again) == expected else 'wrong'
                    os.remove(again)
            except Exception as e:
                after = type(e).__name__
            os.write(w, ('%s %d %d %s' % (said, probe.hdf5_probe_hit(), count, after)).encode())
            os._exit(0)
        os.close(w)
        with os.fdopen(r) as f:
            line = f.read()
        _, status = os.waitpid(pid, 0)
        if not line:
            how = 'signal-%d' % os.WTERMSIG(status) if os.WIFSIGNALED(status) else 'exit-%d' % os.WEXITSTATUS(status)
            return 'ended ' + how
        return line

    def sweep(phase, points):
        for n in points:
            with open(target, 'wb') as f:
                f.write(old)
            line = convert(n)
            now = open(target, 'rb').read() if os.path.exists(target) else None
            print(n, phase, line, 'old' if now == old else 'new', ' '.join(sorted(os.listdir(os.path.dirname(target)))),
                  flush=True)

    first = convert(0).split()
    assert first[0] == 'converted' and first[3] == 'whole', first
    loading = int(first[2])
    # HDF5 loaded here: the children count the conversion's own allocations.
    SequenceDB(env).convert(source, again, format=fmt)
    os.remove(again)
    with open(target, 'wb') as f:
        f.write(old)
    own = convert(0).split()
    assert own[0] == 'converted' and own[3] == 'whole', own
    total = int(own[2])
    print('points', loading - total, total, flush=True)
    sweep('load', range(1, loading - total + 1, stride))
    sweep('convert', range(1, total + 1))
''')

EXPECTED = '1abc:ACDEFGHIKL;seq2:MKVWY;seq3:GGGGGS;2xyz:PQRST;seq5:AAAA'


class Hdf5MemoryTest(unittest.TestCase):
    def sweep(self, fmt, source, expected, stride):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, 'out')
            os.mkdir(out)
            target = os.path.join(out, 'db.hdf5')
            with open(target, 'wb') as f:
                f.write(OLD)
            env = dict(os.environ, LD_PRELOAD=os.environ['KVL_HDF5_PROBE'])
            done = subprocess.run([sys.executable, '-c', SWEEP, source, fmt, target, os.path.join(tmp, 'again.hdf5'),
                                   expected, str(stride)], env=env, capture_output=True, text=True, timeout=3000)
            self.assertEqual(done.returncode, 0, done.stderr[-3000:])
            lines = done.stdout.splitlines()
            return [int(x) for x in lines[0].split()[1:]], [line.split(' ') for line in lines[1:]]

    def test_every_failed_allocation_of_a_conversion(self):
        """A failure raises MemoryError and keeps the old target, a success
        leaves the new one whole; after a failure the next conversion works
        (a load of HDF5 that failed is tried again). Where HDF5 itself ends
        the process (a crash inside it after its allocation failed) the old
        target stays; those points are counted on standard error."""
        (loading, total), points = self.sweep('PIR', FIVE, EXPECTED, 25)
        self.assertGreater(total, 100)
        self.assertEqual(len([p for p in points if p[1] == 'convert']), total)
        for phase in ('load', 'convert'):
            mine = [p for p in points if p[1] == phase]
            counts = {said: len([p for p in mine if p[2] == said]) for said in ('MemoryError', 'converted', 'ended')}
            print('%s: %d points, %d MemoryError, %d converted, %d ended by HDF5' %
                  (phase, len(mine), counts['MemoryError'], counts['converted'], counts['ended']), file=sys.stderr)
            self.assertGreater(counts['MemoryError'] if phase == 'convert' else counts['converted'], 0)
        for p in points:
            with self.subTest(point=p[:2]):
                said = p[2]
                if said == 'ended':
                    self.assertEqual(p[4], 'old', p)
                    continue
                self.assertIn(said, ('MemoryError', 'converted'), p)
                after, target, listed = p[5], p[6], p[7:]
                self.assertEqual(listed, ['db.hdf5'], p)
                if said == 'MemoryError':
                    self.assertEqual((target, after), ('old', 'goes-on'), p)
                else:
                    self.assertEqual((target, after), ('new', 'whole'), p)


if __name__ == '__main__':
    unittest.main()
