"""Partial files of another account's view: a poller running as `nobody`
while root writes a private (0600) target 200 times opens none of the
partial files (strace, when installed, holds up the writer's calls, as it
widens any window between making the file and narrowing its mode); an own
write-only (0222) target takes text and HDF5 outputs alike and keeps its
mode; a compressed input that no folder can hold a copy of is refused naming
the folders, not a file that does not exist.

Usage: private_partials_test.py [unittest arguments] prints, with -v, the
number of partial files the poller opened. The environment gives PYTHONPATH
(the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE (the source
tree). Run as root (the other account is `nobody`)."""

import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from reachable_tree import runnable_copy  # noqa: E402

DATA = os.path.join(os.environ['KVL_SOURCE'], 'examples', 'data')
WRITES = 200

# Opens every partial file it sees in the folder until the stop file
# appears; prints how many different ones it opened.
POLLER = r'''
import os, sys
folder, stop = sys.argv[1:3]
print('ready', flush=True)
opened = set()
while not os.path.exists(stop):
    for name in os.listdir(folder):
        if name.endswith('.tmp'):
            try:
                fd = os.open(os.path.join(folder, name), os.O_RDONLY | os.O_NONBLOCK)
            except OSError:
                continue
            opened.add(name)
            os.close(fd)
print(len(opened))
'''

# Writes the target the given number of times.
WRITER = r'''
import io, sys
from contextlib import redirect_stdout
with redirect_stdout(io.StringIO()):
    from korvanel import Alignment, Environment
    aln = Alignment(Environment())
    aln.append_sequence('MKVLLE' * 200)
    for _ in range(int(sys.argv[2])):
        aln.write(sys.argv[1])
'''

# Writes text and HDF5 outputs to the given targets; prints what failed.
OWN_TARGETS = r'''
import io, sys
from contextlib import redirect_stdout
with redirect_stdout(io.StringIO()):
    from korvanel import Alignment, Environment, Profile
    env = Environment()
    aln = Alignment(env)
    aln.append_sequence('MKVLLE')
    writes = {'text': lambda p: aln.write(p),
              'hdf5': lambda p: Profile.from_sequences(env, ['MKVLLE']).write(p, format='BINARY')}
    for kind, target in zip(('text', 'hdf5'), sys.argv[1:3]):
        try:
            writes[kind](target)
        except Exception as e:
            sys.stderr.write('%s: %s: %s\n' % (kind, type(e).__name__, e))
'''

# Reads a compressed model; prints the exception's class and text.
READ_GZ = r'''
import io, sys
from contextlib import redirect_stdout
result = 'read'
with redirect_stdout(io.StringIO()):
    from korvanel import Environment
    from korvanel.modelling import Model
    try:
        Model(Environment()).read(sys.argv[1])
    except Exception as e:
        result = '%s|%s|%s' % (type(e).__name__, isinstance(e, PermissionError), e)
print(result)
'''


class PrivatePartialsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest('the other account is run as root')
        cls.nobody = pwd.getpwnam('nobody')
        # The other account's processes run from a copy it can reach (the
        # clone may lie in a private folder).
        cls.tree = tempfile.mkdtemp(prefix='kvl-private-tree-')
        cls.addClassCleanup(shutil.rmtree, cls.tree)
        os.chmod(cls.tree, 0o755)
        try:
            cls.env = dict(os.environ, **runnable_copy(cls.tree, cls.nobody))
        except RuntimeError as error:
            raise unittest.SkipTest(str(error))

    def setUp(self):
        self.base = tempfile.mkdtemp(prefix='kvl-private-')
        self.addCleanup(shutil.rmtree, self.base, True)
        os.chmod(self.base, 0o755)

    def as_nobody(self):
        return {'user': self.nobody.pw_uid, 'group': self.nobody.pw_gid, 'extra_groups': []}

    def test_another_account_opens_no_partial_file_of_a_private_target(self):
        target = os.path.join(self.base, 'private.ali')
        with open(target, 'w') as fh:
            fh.write('secret\n')
        os.chmod(target, 0o600)
        stop = os.path.join(self.base, 'stop')
        poller = subprocess.Popen([sys.executable, '-c', POLLER, self.base, stop], stdout=subprocess.PIPE,
                                  text=True, cwd=self.base, **self.as_nobody())
        try:
            self.assertEqual(poller.stdout.readline().strip(), 'ready')
            writer = [sys.executable, '-c', WRITER, target, str(WRITES)]
            if shutil.which('strace'):
                calls = 'trace=openat,fchmod,fchown,fchownat,rename'
                writer = ['strace', '-f', '-qq', '-o', '/dev/null', '-e', calls] + writer
            subprocess.run(writer, check=True, capture_output=True, timeout=600)
        finally:
            open(stop, 'w').close()
            out = poller.communicate(timeout=60)[0]
        opened = int(out.strip())
        if '-v' in sys.argv:
            sys.stderr.write('\npartial files opened by the poller in %d writes: %d\n' % (WRITES, opened))
        self.assertEqual(opened, 0)
        self.assertEqual(os.stat(target).st_mode & 0o7777, 0o600)
        self.assertEqual([n for n in os.listdir(self.base) if n.endswith('.tmp')], [])

    def test_an_own_write_only_target_takes_text_and_hdf5_outputs(self):
        os.chown(self.base, self.nobody.pw_uid, self.nobody.pw_gid)
        targets = [os.path.join(self.base, name) for name in ('out.ali', 'out.hdf5')]
        for target in targets:
            with open(target, 'w') as fh:
                fh.write('old\n')
            os.chown(target, self.nobody.pw_uid, self.nobody.pw_gid)
            os.chmod(target, 0o222)
        r = subprocess.run([sys.executable, '-c', OWN_TARGETS] + targets, capture_output=True, text=True,
                           cwd=self.base, env=self.env, timeout=300, **self.as_nobody())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, '')
        for target in targets:
            with self.subTest(target=os.path.basename(target)):
                self.assertEqual(os.stat(target).st_mode & 0o7777, 0o222)
                self.assertGreater(os.path.getsize(target), 4)
        self.assertEqual([n for n in os.listdir(self.base) if n.endswith('.tmp')], [])

    def test_a_compressed_input_no_folder_can_copy_names_the_folders(self):
        closed = os.path.join(self.base, 'closed')
        os.mkdir(closed)
        model = os.path.join(closed, '1TRN_A.pdb.gz')
        shutil.copy(os.path.join(DATA, '1TRN_A.pdb.gz'), model)
        os.chmod(model, 0o644)
        env = dict(self.env, KORVANEL_TMPDIR=closed, TMPDIR=closed)
        r = subprocess.run([sys.executable, '-c', READ_GZ, model], capture_output=True, text=True, cwd=closed,
                           env=env, timeout=300, **self.as_nobody())
        name, permission, text = r.stdout.strip().split('|', 2)
        self.assertEqual(permission, 'True', r.stdout + r.stderr)
        self.assertIn('No partial file for %s could be made in %s' % (model, closed), text)
        self.assertTrue(text.endswith(': Permission denied'), text)
        self.assertNotIn("'%s'" % model[:-3], text)
        self.assertEqual(os.listdir(closed), ['1TRN_A.pdb.gz'])


if __name__ == '__main__':
    unittest.main()
