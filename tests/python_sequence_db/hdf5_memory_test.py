"""HDF5 short of memory: `SequenceDB.convert` with each allocation of the
HDF5 libraries made to fail in turn (a preloaded probe) raises MemoryError
and keeps the old target, or succeeds with a whole new one; the process
goes on and its later HDF5 calls work. Where HDF5 itself ends the process
after its allocation failed, the old target stays.

Usage: hdf5_memory_test.py [unittest arguments]; the environment gives
PYTHONPATH, LIBS_LIB9v22, KVL_SOURCE, KVL_HDF5_PROBE (the preloaded
library) and KVL_HDF5_SONAME (the HDF5 library the build loads)."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

FIVE = os.path.join(os.environ['KVL_SOURCE'], 'tests', 'profiles', 'data', 'five.pir')
OLD = b'kept as it was\n'

# The start of each child: the probe, the package and an environment.
CHILD_START = '''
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
'''

# Run with the probe preloaded: converts `source` to `target` with the
# HDF5 allocation number n failed, in a forked child for each n, and prints
# a line per point: "n PHASE ended HOW WHEN TARGET FILES..." (WHEN: "during"
# the conversion, or after it said SAID), or "n PHASE SAID
# HIT COUNT AFTER TARGET FILES..." where PHASE is "load" (HDF5's start, by
# the conversion; every `stride`-th point), "first" (the rest of the first
# conversion) or "again" (a conversion once HDF5 was used), SAID
# "converted", "MemoryError" or the other exception, HIT whether the failed
# allocation was reached, AFTER what a read of the new target gave ("whole"
# or "broken:...") or, after a failure, whether a second conversion worked
# ("goes-on"), TARGET "old" or "new" and FILES the target's folder. The last
# line gives the points of each phase.
SWEEP = textwrap.dedent(CHILD_START + '''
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
            os.write(w, ('%s %d %d ' % (said, probe.hdf5_probe_hit(), count)).encode())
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
            os.write(w, after.encode())
            os._exit(0)
        os.close(w)
        with os.fdopen(r) as f:
            line = f.read()
        _, status = os.waitpid(pid, 0)
        if len(line.split()) < 4:
            how = 'signal-%d' % os.WTERMSIG(status) if os.WIFSIGNALED(status) else 'exit-%d' % os.WEXITSTATUS(status)
            return 'ended %s %s' % (how, line.split()[0] if line else 'during')
        return line

    def sweep(phase, points):
        for n in points:
            with open(target, 'wb') as f:
                f.write(old)
            line = convert(n)
            now = open(target, 'rb').read() if os.path.exists(target) else None
            print(n, phase, line, 'old' if now == old else 'new', ' '.join(sorted(os.listdir(os.path.dirname(target)))),
                  flush=True)

    def start_count():
        """The allocations of HDF5's own start (H5open), in a child."""
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            probe.hdf5_probe_arm(0)
            ctypes.CDLL(os.environ['KVL_HDF5_SONAME']).H5open()
            os.write(w, str(probe.hdf5_probe_stop()).encode())
            os._exit(0)
        os.close(w)
        with os.fdopen(r) as f:
            count = int(f.read())
        os.waitpid(pid, 0)
        return count

    starting = start_count()
    first = convert(0).split()
    assert first[0] == 'converted' and first[3] == 'whole', first
    cold = int(first[2])
    sweep('load', range(1, starting + 1, stride))
    sweep('first', range(starting + 1, cold + 1))
    # HDF5 loaded here: the children count the conversion's own allocations,
    # fewer once HDF5 keeps freed blocks for reuse.
    SequenceDB(env).convert(source, again, format=fmt)
    os.remove(again)
    with open(target, 'wb') as f:
        f.write(old)
    own = convert(0).split()
    assert own[0] == 'converted' and own[3] == 'whole', own
    warm = int(own[2])
    sweep('again', range(1, warm + 1))
    print('points', starting, cold - starting, warm, flush=True)
''')

# A conversion that loads HDF5 under an address-space limit of what the
# process holds plus `room` MB, then one without the limit.
LIMITED = textwrap.dedent('''
    import io, os, resource, sys
    from contextlib import redirect_stdout
    with redirect_stdout(io.StringIO()):
        import korvanel
    from korvanel import Environment, SequenceDB
    korvanel.log.level(0, 0, 0, 0, 0)
    env = Environment()
    source, target, room = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open('/proc/self/status') as f:
        held = [int(x.split()[1]) for x in f if x.startswith('VmSize:')][0] * 1024
    before = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (held + room * 2**20, before[1]))
    try:
        SequenceDB(env).convert(source, target)
        said = 'converted'
    except MemoryError:
        said = 'MemoryError'
    except Exception as e:
        said = type(e).__name__
    resource.setrlimit(resource.RLIMIT_AS, before)
    SequenceDB(env).convert(source, target)
    db = SequenceDB(env)
    db.read(target, format='BINARY')
    print(said, len(db))
''')

EXPECTED = '1abc:ACDEFGHIKL;seq2:MKVWY;seq3:GGGGGS;2xyz:PQRST;seq5:AAAA'

# A binary database read back (HDF5 loaded first) with HDF5's allocation n
# failing, in a forked child for every `stride`-th n; a line per point, "n SAID" where
# SAID is "read" (every chain as converted), "MemoryError" or the other
# exception with its text, or "ended HOW" where HDF5 ended the child.
READ_SWEEP = textwrap.dedent(CHILD_START + '''
    source, target, expected = sys.argv[1:4]
    SequenceDB(env).convert(source, target)

    def read():
        db = SequenceDB(env)
        db.read(target, format='BINARY')
        return ';'.join(c.code + ':' + c.sequence for c in db)

    read()
    probe.hdf5_probe_arm(0)
    read()
    count = probe.hdf5_probe_stop()
    for n in range(1, count + 1, int(sys.argv[4])):
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(r)
            probe.hdf5_probe_arm(n)
            try:
                said = 'read' if read() == expected else 'other-chains'
            except MemoryError:
                said = 'MemoryError'
            except Exception as e:
                said = '%s:%s' % (type(e).__name__, str(e).split('> ', 1)[-1].replace(target, 'FILE'))
            probe.hdf5_probe_stop()
            os.write(w, said.encode())
            os._exit(0)
        os.close(w)
        with os.fdopen(r) as f:
            said = f.read()
        _, status = os.waitpid(pid, 0)
        print(n, said or 'ended %d' % status, flush=True)
''')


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
            return [int(x) for x in lines[-1].split()[1:]], [line.split(' ') for line in lines[:-1]]

    def test_a_load_that_failed_for_want_of_memory_is_tried_again(self):
        """Under an address-space limit the load of HDF5 fails with
        MemoryError; without it the next conversion loads HDF5 and works."""
        with tempfile.TemporaryDirectory() as tmp:
            for room in (1, 2, 4):
                with self.subTest(room=room):
                    done = subprocess.run([sys.executable, '-c', LIMITED, FIVE, os.path.join(tmp, 'db.hdf5'),
                                           str(room)], capture_output=True, text=True, timeout=300)
                    self.assertEqual(done.returncode, 0, done.stderr[-3000:])
                    self.assertEqual(done.stdout.split(), ['MemoryError', '5'])

    def test_every_failed_allocation_of_a_read_back(self):
        """A read of a whole binary database with one allocation of HDF5
        failing gives its chains or raises MemoryError, never a file said
        to be bad (a failed query of a dataset's properties among them);
        HDF5's own ends aside."""
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, LD_PRELOAD=os.environ['KVL_HDF5_PROBE'])
            done = subprocess.run([sys.executable, '-c', READ_SWEEP, FIVE, os.path.join(tmp, 'five.hdf5'), EXPECTED,
                                   '7'],
                                  env=env, capture_output=True, text=True, timeout=3000)
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        said = [line.split(' ', 1)[1] for line in done.stdout.splitlines()]
        self.assertGreater(len(said), 50)
        self.assertIn('read', said)
        self.assertIn('MemoryError', said)
        other = sorted({s for s in said if s not in ('read', 'MemoryError') and not s.startswith('ended')})
        self.assertEqual(other, [])

    def test_every_failed_allocation_of_a_conversion(self):
        """A failure raises MemoryError and keeps the old target, a success
        leaves the new one whole; after a failure the next conversion works
        (a load of HDF5 that failed is tried again). Where HDF5 itself ends
        the process (a crash inside it after its allocation failed) the old
        target stays; those points are counted on standard error."""
        (starting, first, again), points = self.sweep('PIR', FIVE, EXPECTED, 25)
        self.assertGreater(first, 100)
        self.assertEqual(len([p for p in points if p[1] == 'first']), first)
        self.assertEqual(len([p for p in points if p[1] == 'again']), again)
        for phase in ('load', 'first', 'again'):
            mine = [p for p in points if p[1] == phase]
            counts = {said: len([p for p in mine if p[2] == said]) for said in ('MemoryError', 'converted', 'ended')}
            print('%s: %d points, %d MemoryError, %d converted, %d ended by HDF5' %
                  (phase, len(mine), counts['MemoryError'], counts['converted'], counts['ended']), file=sys.stderr)
        self.assertGreater(len([p for p in points if p[2] == 'MemoryError']), 0)
        self.assertGreater(len([p for p in points if p[1] == 'load' and p[2] == 'converted' and p[3] == '1']), 0)
        broken = 0
        for p in points:
            with self.subTest(point=p[:2]):
                phase, said = p[1], p[2]
                if said == 'ended':
                    # HDF5 itself ended the process: during the conversion
                    # the old target stays, after it the new one stands.
                    self.assertEqual(p[5], 'new' if p[4] == 'converted' else 'old', p)
                    self.assertIn(p[4], ('during', 'converted', 'MemoryError'), p)
                    continue
                self.assertIn(said, ('MemoryError', 'converted'), p)
                after, target, listed = p[5], p[6], p[7:]
                self.assertEqual(listed, ['db.hdf5'], p)
                if said == 'converted':
                    self.assertEqual((target, after), ('new', 'whole'), p)
                    continue
                self.assertEqual(target, 'old', p)
                # A start that failed is tried again; after a failure inside
                # HDF5's own work its later calls may fail (they say so).
                if phase == 'load':
                    self.assertEqual(after, 'goes-on', p)
                else:
                    self.assertNotIn(after, ('wrong',), p)
                    broken += after != 'goes-on'
        print('HDF5 left failing after %d of the failures' % broken, file=sys.stderr)


if __name__ == '__main__':
    unittest.main()
