"""Writes through the Python package's file helper: a failed write leaves an
existing file as it was and makes no new one, devices and pipes are written
in place and never removed, file-name markers are expanded, and a write
through a symbolic link does not do what opening the link would not be
allowed to (another account's link in a shared sticky folder).

Usage: file_writes_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import io
import os
import pwd
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import Alignment
from korvanel.alignments import _File
from kvltest import ScratchCase, quiet  # noqa: E402
from reachable_tree import runnable_copy  # noqa: E402

OLD = 'kept as it was\n'


class FileWritesTest(ScratchCase):
    def alignment(self):
        aln = Alignment(self.env)
        quiet(aln.append_sequence, 'MKVLLE')
        return aln

    def leftovers(self):
        return sorted(n for n in os.listdir(self.tmp.name) if n.endswith('.tmp'))

    def test_failed_writes_leave_the_target_as_it_was(self):
        aln = self.alignment()

        def unknown_format(p):
            aln.write(p, format='NO_SUCH_LAYOUT')

        def raised_inside(p):
            with _File(p, 'w'):
                raise RuntimeError('caller failed')
        for fail in (unknown_format, raised_inside):
            for existing in (True, False):
                with self.subTest(fail=fail.__name__, existing=existing):
                    p = self.path('%s%d.ali' % (fail.__name__, existing), OLD if existing else None)
                    with self.assertRaises(Exception):
                        quiet(fail, p)
                    if existing:
                        with open(p) as f:
                            self.assertEqual(f.read(), OLD)
                    else:
                        self.assertFalse(os.path.exists(p))
                    self.assertEqual(self.leftovers(), [])

    def test_successful_write_replaces_and_keeps_permissions(self):
        p = self.path('out.ali', OLD)
        os.chmod(p, 0o640)
        quiet(self.alignment().write, p)
        with open(p) as f:
            self.assertIn('MKVLLE', f.read())
        self.assertEqual(stat.S_IMODE(os.stat(p).st_mode), 0o640)
        self.assertEqual(self.leftovers(), [])

    @unittest.skipIf(os.geteuid() != 0 or not shutil.which('setfacl') or not shutil.which('runuser'),
                     'reads as nobody need root, setfacl and runuser')
    def test_replacing_writes_keep_the_access_list(self):
        # Each kind of output, on a file all may read but whose access list
        # denies nobody: the new file keeps the list (nobody still cannot
        # read it) and a user attribute.
        from korvanel import Profile, SequenceDB
        from korvanel.modelling import Model
        folder = tempfile.mkdtemp(prefix='kvl-acl-')
        self.addCleanup(shutil.rmtree, folder)
        os.chmod(folder, 0o755)

        def nobody_reads(p):
            return subprocess.run(['runuser', '-u', 'nobody', '--', 'cat', p], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=60).returncode == 0
        control = os.path.join(folder, 'control')
        with open(control, 'w') as fh:
            fh.write(OLD)
        os.chmod(control, 0o644)
        if not nobody_reads(control):
            self.skipTest('nobody cannot reach %s' % folder)
        model = Model(self.env)
        quiet(model.read, os.path.join(DATA, '1TRN_A.pdb.gz'))
        prf = Profile.from_sequences(self.env, ['MKVLLE'])
        db = SequenceDB(self.env)
        quiet(db.read, self.path('db.pir', '>P1;one\nsequence:one:::::::-1.00:-1.00\nMKVLLE*\n'))
        writers = [('model.pdb', model.write), ('model.pdb.gz', model.write), ('model.pdb.bz2', model.write),
                   ('out.ali', self.alignment().write),
                   ('db.hdf5', lambda p: db.write(p, format='BINARY')),
                   ('profile.hdf5', lambda p: prf.write(p, format='BINARY'))]
        for name, write in writers:
            with self.subTest(name=name):
                p = os.path.join(folder, name)
                quiet(write, p)
                os.chmod(p, 0o644)
                subprocess.run(['setfacl', '-m', 'u:nobody:---', p], check=True)
                os.setxattr(p, 'user.kvl.note', b'kept')
                acl = os.getxattr(p, 'system.posix_acl_access')
                self.assertFalse(nobody_reads(p))
                before = os.stat(p).st_ino
                quiet(write, p)
                self.assertNotEqual(os.stat(p).st_ino, before, 'the file is replaced')
                self.assertEqual(os.getxattr(p, 'system.posix_acl_access'), acl)
                self.assertEqual(os.getxattr(p, 'user.kvl.note'), b'kept')
                self.assertEqual(stat.S_IMODE(os.stat(p).st_mode), 0o644)
                self.assertFalse(nobody_reads(p))
        self.assertEqual(sorted(os.listdir(folder)), sorted(['control'] + [n for n, _ in writers]))

    def test_write_through_a_link_changes_the_linked_file(self):
        real = self.path('real.ali', OLD)
        link = self.path('link.ali')
        os.symlink(real, link)
        quiet(self.alignment().write, link)
        self.assertTrue(os.path.islink(link))
        with open(real) as f:
            self.assertIn('MKVLLE', f.read())

    def test_writes_through_links_reach_the_file_the_system_resolves(self):
        # real/ holds the files; links of each kind lead there
        real = self.path('real')
        os.makedirs(os.path.join(real, 'sub'))
        os.symlink('real', self.path('dirlink'))
        os.symlink(os.path.join(real, 'sub'), self.path('sublink'))
        os.symlink('../real/sub/deep.ali', os.path.join(real, 'up.ali'))
        os.symlink('up.ali', self.path('chain.ali'))
        os.symlink('real/relative.ali', self.path('relative.ali'))
        os.symlink(os.path.join(real, 'absolute.ali'), self.path('absolute.ali'))
        cases = ('relative.ali', 'absolute.ali', 'dirlink/through-folder.ali', 'sublink/../parent.ali',
                 'chain.ali', 'real/./sub/../dots.ali')
        for name in cases:
            with self.subTest(name):
                target = self.path(name)
                expected = os.path.realpath(target)
                quiet(self.alignment().write, target)
                with open(expected) as f:
                    self.assertIn('MKVLLE', f.read())
                self.assertEqual([n for n in os.listdir(os.path.dirname(expected)) if n.endswith('.tmp')], [])
        for link in ('dirlink', 'sublink', 'chain.ali', 'relative.ali', 'absolute.ali', 'real/up.ali'):
            self.assertTrue(os.path.islink(self.path(link)), link)

    def test_device_that_fails_is_kept(self):
        # A private node of the full device: every write fails with ENOSPC.
        node = self.path('full')
        try:
            os.mknod(node, stat.S_IFCHR | 0o666, os.makedev(1, 7))
        except (PermissionError, OSError) as e:
            self.skipTest('cannot make a device node: %s' % e)
        with self.assertRaises(IOError):
            quiet(self.alignment().write, node)
        self.assertTrue(stat.S_ISCHR(os.stat(node).st_mode))
        self.assertEqual(self.leftovers(), [])

    def test_devices_and_pipes_are_written_in_place(self):
        quiet(self.alignment().write, '/dev/null')
        self.assertTrue(stat.S_ISCHR(os.stat('/dev/null').st_mode))
        fifo = self.path('pipe')
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            quiet(self.alignment().write, fifo)
            self.assertIn(b'MKVLLE', os.read(reader, 65536))
        finally:
            os.close(reader)
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))

    def test_markers_are_expanded_and_undefined_ones_refused(self):
        os.environ['KVL_TEST_OUT_DIR'] = self.tmp.name
        self.addCleanup(os.environ.pop, 'KVL_TEST_OUT_DIR')
        quiet(self.alignment().write, '${KVL_TEST_OUT_DIR}/marked.ali')
        self.assertTrue(os.path.exists(self.path('marked.ali')))
        os.environ.pop('KVL_TEST_NO_SUCH_VAR', None)
        with self.assertRaisesRegex(ValueError, 'KVL_TEST_NO_SUCH_VAR'):
            quiet(self.alignment().write, os.path.join(self.tmp.name, '${KVL_TEST_NO_SUCH_VAR}.ali'))
        self.assertEqual(os.listdir(self.tmp.name), ['marked.ali'])

    def test_binary_writers_expand_markers(self):
        from korvanel import Profile, SequenceDB
        os.environ['KVL_TEST_OUT_DIR'] = self.tmp.name
        self.addCleanup(os.environ.pop, 'KVL_TEST_OUT_DIR')
        os.environ.pop('KVL_TEST_NO_SUCH_VAR', None)
        prf = Profile.from_sequences(self.env, ['MKVLLE'])
        db = SequenceDB(self.env)
        quiet(db.read, self.path('db.pir', '>P1;one\nsequence:one:::::::-1.00:-1.00\nMKVLLE*\n'))
        writers = [('profile', lambda p: prf.write(p, format='BINARY')),
                   ('database', lambda p: db.write(p, format='BINARY'))]
        for what, write in writers:
            with self.subTest(what=what):
                quiet(write, '${KVL_TEST_OUT_DIR}/%s.hdf5' % what)
                self.assertTrue(os.path.exists(self.path('%s.hdf5' % what)))
                with self.assertRaisesRegex(ValueError, "Undefined environment variable 'KVL_TEST_NO_SUCH_VAR'"):
                    quiet(write, os.path.join(self.tmp.name, '${KVL_TEST_NO_SUCH_VAR}.hdf5'))
                self.assertFalse([n for n in os.listdir(self.tmp.name) if '$' in n or n == '.hdf5'])

    def test_compressed_target_survives_a_failed_write(self):
        p = self.path('out.ali.gz', OLD)
        with self.assertRaises(Exception):
            quiet(self.alignment().write, p, format='NO_SUCH_LAYOUT')
        with open(p) as f:
            self.assertEqual(f.read(), OLD)

    @unittest.skipIf(shutil.which('strace') is None, 'strace is not installed')
    def test_flushes_before_the_rename_under_each_setting(self):
        # The calls of a child that writes a plain and a compressed file
        # twice (made new, then replaced), as strace sees them under each
        # KORVANEL_FLUSH: which partial files are flushed (fdatasync) or
        # written out (sync_file_range) before their renames, and whether the
        # file systems are flushed (syncfs) after the last rename.
        script = ('import io, sys\nfrom contextlib import redirect_stdout\nwith redirect_stdout(io.StringIO()):\n'
                  '    from korvanel import Alignment, Environment\n    a = Alignment(Environment())\n'
                  '    a.append_sequence("MKVLLE")\n    for name in sys.argv[1:] * 2:\n        a.write(name)\n')
        expected = {  # setting: (call before a new file's rename, before a replacing one's, syncfs at the end)
            None: (None, 'fdatasync', False),
            'full': (None, 'fdatasync', False),
            'batched': (None, 'sync_file_range', True),
            'off': (None, None, False),
        }
        for setting, (new, replacing, at_end) in expected.items():
            with self.subTest(setting=setting):
                folder = tempfile.mkdtemp(dir=self.tmp.name)
                targets = [os.path.join(folder, 'out.ali'), os.path.join(folder, 'out.ali.gz')]
                trace = os.path.join(folder, 'trace')
                env = dict(os.environ)
                env.pop('KORVANEL_FLUSH', None)
                if setting is not None:
                    env['KORVANEL_FLUSH'] = setting
                calls = 'trace=fdatasync,fsync,sync_file_range,syncfs,rename,renameat,renameat2'
                subprocess.run(['strace', '-f', '-qq', '-y', '-o', trace, '-e', calls, sys.executable, '-c', script]
                               + targets, check=True, capture_output=True, timeout=120, env=env)
                with open(trace) as fh:
                    calls = fh.read().splitlines()
                flushes = [c for c in calls if 'sync' in c]
                for target in targets:
                    renames = [k for k, c in enumerate(calls) if 'rename' in c and '"%s"' % target in c]
                    self.assertEqual(len(renames), 2, calls)
                    for k, want in zip(renames, (new, replacing)):
                        partial = re.search(r'rename\w*\((?:\w+, )?"([^"]+)"', calls[k]).group(1)
                        done = [c.split('(')[0].split()[-1] for c in calls[:k]
                                if re.search(r'sync\w*\(\d+<%s>' % re.escape(partial), c)]
                        self.assertEqual(done, [want] if want else [], (target, calls))
                ends = [k for k, c in enumerate(calls) if 'syncfs(' in c]
                self.assertEqual(len(ends), 1 if at_end else 0, calls)
                if at_end:
                    self.assertGreater(ends[0], max(k for k, c in enumerate(calls) if 'rename' in c), calls)
                self.assertEqual(len(flushes), 2 * (replacing is not None) + at_end, calls)

    def test_an_unknown_flush_setting_is_refused_before_any_work(self):
        # The setting is read once, when the library starts: a value it does
        # not take fails the import, and a later change does not reach the
        # writes.
        env = dict(os.environ, KORVANEL_FLUSH='sometimes')
        done = subprocess.run([sys.executable, '-c', 'import korvanel; print("started")'], env=env,
                              capture_output=True, text=True, timeout=120)
        self.assertNotEqual(done.returncode, 0)
        self.assertNotIn('started', done.stdout)
        self.assertRegex(done.stderr, r"ValueError: .*KORVANEL_FLUSH is 'sometimes': it takes full, batched or off")
        p = self.path('flush.ali', OLD)
        os.environ['KORVANEL_FLUSH'] = 'sometimes'
        try:
            for target in (p, self.path('flush.ali.gz', OLD)):
                with self.subTest(target=os.path.basename(target)):
                    quiet(self.alignment().write, target)
        finally:
            del os.environ['KORVANEL_FLUSH']
        with open(p) as f:
            self.assertIn('MKVLLE', f.read())
        self.assertEqual(self.leftovers(), [])


DATA = os.path.join(os.environ['KVL_SOURCE'], 'examples', 'data')

# A model written to the given path by the account running the script;
# exit status 3 when the write is refused.
WRITE_SCRIPT = '''
import os, sys
from korvanel import Environment
from korvanel.modelling import Model

data, target = sys.argv[1:3]
model = Model(Environment())
model.read(os.path.join(data, '1TRN_A.pdb.gz'))
try:
    model.write(target)
except PermissionError as error:
    sys.stderr.write('refused: %s\\n' % error)
    sys.exit(3)
except OSError as error:
    sys.stderr.write('failed: %s\\n' % error)
    sys.exit(4)
'''


class SharedFolderWritesTest(unittest.TestCase):
    """Links planted by a second local account: the system's `nobody`."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest('files of another account are made as root')
        entry = pwd.getpwnam('nobody')
        owner = pwd.getpwnam('daemon')
        cls.ids = {'root': (0, 0), 'other': (entry.pw_uid, entry.pw_gid), 'daemon': (owner.pw_uid, owner.pw_gid)}
        # The writers run from a copy that the other account can reach.
        cls.tree = tempfile.mkdtemp(prefix='kvl-shared-tree-')
        cls.addClassCleanup(shutil.rmtree, cls.tree)
        os.chmod(cls.tree, 0o755)
        try:
            # (the writers decompress their input in the temporary folder)
            cls.env = dict(os.environ, **runnable_copy(cls.tree, entry, writes_temporary=True))
        except RuntimeError as error:
            raise unittest.SkipTest(str(error))
        cls.data = os.path.join(cls.tree, 'data')
        os.mkdir(cls.data)
        # (the preload too, which the other account must read)
        cls.no_acls = os.path.join(cls.data, 'no_acls.so')
        shutil.copy(os.environ['KVL_NO_ACLS'], cls.no_acls)
        os.chmod(cls.no_acls, 0o755)
        shutil.copy(os.path.join(DATA, '1TRN_A.pdb.gz'), cls.data)
        os.chmod(os.path.join(cls.data, '1TRN_A.pdb.gz'), 0o644)

    def setUp(self):
        self.base = tempfile.mkdtemp(prefix='kvl-shared-')
        self.addCleanup(shutil.rmtree, self.base)
        os.chmod(self.base, 0o755)
        self.script = os.path.join(self.base, 'write.py')
        with open(self.script, 'w') as fh:
            fh.write(WRITE_SCRIPT)

    def write_as(self, writer, target, env=None):
        """Exit status and standard error of the script writing `target` as
        `writer`."""
        uid, gid = self.ids[writer]
        process = subprocess.run([sys.executable, self.script, self.data, target], cwd=self.base,
                                 env=env or self.env, user=uid, group=gid, extra_groups=[],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=300)
        return process.returncode, process.stderr

    def opens_as(self, account, path, mode):
        """True when `account` may open `path` in `mode` ('r' or 'r+')."""
        uid, gid = self.ids[account]
        return subprocess.run([sys.executable, '-c', 'import sys; open(sys.argv[1], sys.argv[2]).close()', path, mode],
                              user=uid, group=gid, extra_groups=[], stderr=subprocess.DEVNULL,
                              timeout=60).returncode == 0

    def test_a_replacing_write_by_another_account_keeps_the_owners_access(self):
        # daemon's files in a folder that the writer (nobody) may write in:
        # the file's mode and group, setfacl's entries, whether the file
        # system takes access lists, and whether the write is refused. The
        # writer cannot make daemon the new file's owner: daemon keeps its
        # access through the list, or through the mode where no list can be
        # set, or the write is refused and the file kept.
        nogroup = self.ids['other'][1]
        cases = (('private file shared by its list', 0o600, None, 'u:nobody:rw-', True, False),
                 ('file of the writer\'s group', 0o664, nogroup, None, True, False),
                 ('file of the writer\'s group, no lists', 0o664, nogroup, None, False, True),
                 ('file all may write, no lists', 0o666, None, None, False, False))
        for label, mode, group, entries, lists, refused in cases:
            with self.subTest(label):
                if entries and not shutil.which('setfacl'):
                    self.skipTest('setfacl is not installed')
                folder = tempfile.mkdtemp(dir=self.base)
                os.chmod(folder, 0o777)
                target = os.path.join(folder, 'g.pdb')
                with open(target, 'w') as fh:
                    fh.write(OLD)
                os.chown(target, self.ids['daemon'][0], self.ids['daemon'][1] if group is None else group)
                os.chmod(target, mode)
                if entries:
                    subprocess.run(['setfacl', '-m', entries, target], check=True)
                self.assertTrue(self.opens_as('daemon', target, 'r+'))
                env = self.env if lists else dict(self.env, LD_PRELOAD=self.no_acls)
                status, errors = self.write_as('other', target, env)
                with open(target) as fh:
                    text = fh.read()
                if refused:
                    self.assertEqual(status, 4, errors)
                    self.assertIn('Cannot replace file %s: its owner' % target, errors)
                    self.assertEqual(text, OLD)
                    self.assertEqual(os.stat(target).st_uid, self.ids['daemon'][0])
                else:
                    self.assertEqual(status, 0, errors)
                    self.assertIn('ATOM', text)
                self.assertTrue(self.opens_as('daemon', target, 'r'), 'daemon reads its file')
                self.assertTrue(self.opens_as('daemon', target, 'r+'), 'daemon writes its file')
                self.assertEqual(os.listdir(folder), ['g.pdb'])

    def test_links_followed_only_where_opening_them_would_be(self):
        # folder's mode and owner, the link's owner, the linked file in a
        # folder of its own (else beside the link), the writer, refused
        cases = (('another account\'s link in a sticky folder', 0o1777, 'root', 'other', True, 'root', True),
                 ('own link in a sticky folder', 0o1777, 'root', 'root', True, 'root', False),
                 ('the sticky folder owner\'s link', 0o1777, 'other', 'other', True, 'root', False),
                 ('another account\'s link in a folder without the sticky bit', 0o777, 'root', 'other', True,
                  'root', False),
                 ('own link to a file not writable', 0o755, 'other', 'other', False, 'other', True))
        for label, mode, folder_owner, link_owner, apart, writer, refused in cases:
            with self.subTest(label):
                case = tempfile.mkdtemp(dir=self.base)
                os.chmod(case, 0o755)
                shared = os.path.join(case, 'shared')
                os.mkdir(shared)
                os.chown(shared, *self.ids[folder_owner])
                os.chmod(shared, mode)
                victim = os.path.join(case, 'victim') if apart else shared
                os.makedirs(victim, exist_ok=True)
                important = os.path.join(victim, 'important.txt')
                with open(important, 'w') as fh:
                    fh.write(OLD)
                os.chmod(important, 0o644)
                link = os.path.join(shared, 'out.pdb')
                os.symlink(important, link)
                os.lchown(link, *self.ids[link_owner])
                status, errors = self.write_as(writer, link)
                with open(important) as fh:
                    text = fh.read()
                self.assertTrue(os.path.islink(link))
                if refused:
                    self.assertEqual(status, 3, errors)
                    self.assertIn('refused', errors)
                    self.assertEqual(text, OLD)
                else:
                    self.assertEqual(status, 0, errors)
                    self.assertIn('ATOM', text)
                self.assertEqual(sorted(os.listdir(shared)), ['important.txt', 'out.pdb'] if not apart else ['out.pdb'])
                if apart:
                    self.assertEqual(os.listdir(victim), ['important.txt'])


if __name__ == '__main__':
    unittest.main()
