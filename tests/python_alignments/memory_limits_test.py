"""An append or a profile too large for the memory left, under an
address-space limit: a KorvanelMemoryError, the object as it was (its
length, width and written file), and the process goes on.

Usage: memory_limits_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import subprocess
import sys
import textwrap
import unittest

# The child makes its object and the large text first, limits its address
# space to what it uses plus the margin, makes the call and prints the
# error's class, then the object's state before and after and the result
# of a small call made afterwards.
CHILD = textwrap.dedent('''
    import io, os, resource, sys, tempfile
    from contextlib import redirect_stdout
    with redirect_stdout(io.StringIO()):
        from korvanel import Alignment, Environment, Profile
        env = Environment()
    kind, margin = sys.argv[1], int(sys.argv[2]) << 20
    scratch = tempfile.TemporaryDirectory()
    folder = scratch.name

    def written(aln, name):
        path = os.path.join(folder, name)
        with redirect_stdout(io.StringIO()):
            aln.write(path)
        with open(path) as fh:
            return fh.read()

    aln = Alignment(env)
    aln.append_sequence('MKVLLAGHED')
    if kind == 'append':
        text = 'A' * 40_000_000
        call = lambda: aln.append_sequence(text)
    else:
        rows = ['A' * 200_000_000] * 3
        call = lambda: Profile.from_sequences(env, rows)
    before = (len(aln), aln.positions, written(aln, 'before.ali'))
    with open('/proc/self/status') as status:
        used = [int(line.split()[1]) * 1024 for line in status if line.startswith('VmSize:')][0]
    resource.setrlimit(resource.RLIMIT_AS, (used + margin, used + margin))
    try:
        with redirect_stdout(io.StringIO()):
            call()
        print('no error')
    except Exception as error:
        print(type(error).__name__)
    after = (len(aln), aln.positions, written(aln, 'after.ali'))
    print('unchanged' if after == before else 'changed %r -> %r' % (before[:2], after[:2]))
    with redirect_stdout(io.StringIO()):
        aln.append_sequence('GHE')
        prf = Profile.from_sequences(env, ['MKV', 'M-V'])
    print(len(aln), aln.positions, prf.nseq, len(prf))
    scratch.cleanup()
''')


class MemoryLimitsTest(unittest.TestCase):
    def run_child(self, kind, margin_mb):
        done = subprocess.run([sys.executable, '-c', CHILD, kind, str(margin_mb)], capture_output=True, text=True,
                              timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        return done.stdout.splitlines()

    def test_an_append_without_memory_leaves_the_alignment(self):
        self.assertEqual(self.run_child('append', 64), ['KorvanelMemoryError', 'unchanged', '2 10 2 3'])

    def test_a_profile_without_memory_raises(self):
        self.assertEqual(self.run_child('profile', 512), ['KorvanelMemoryError', 'unchanged', '2 10 2 3'])


if __name__ == '__main__':
    unittest.main()
