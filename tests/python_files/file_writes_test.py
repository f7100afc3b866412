"""Writes through the Python package's file helper: a failed write leaves an
existing file as it was and makes no new one, devices and pipes are written
in place and never removed, and file-name markers are expanded.

Usage: file_writes_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import io
import os
import stat
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel
from korvanel import Alignment
from korvanel.alignments import _File
from kvltest import ScratchCase, quiet  # noqa: E402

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

    def test_write_through_a_link_changes_the_linked_file(self):
        real = self.path('real.ali', OLD)
        link = self.path('link.ali')
        os.symlink(real, link)
        quiet(self.alignment().write, link)
        self.assertTrue(os.path.islink(link))
        with open(real) as f:
            self.assertIn('MKVLLE', f.read())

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


if __name__ == '__main__':
    unittest.main()
