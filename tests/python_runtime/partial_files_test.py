"""Partial files through the package: a registration the library cannot keep
raises the OSError naming it; the sweep removes only the library's names
of writers gone from this machine; a temporary file of any base is one a
sweep finds; a forked child given SIGTERM (multiprocessing's fork and
terminate) leaves its parent's files; a sweep from another PID namespace
(root: unshare) leaves a live writer's file.

Usage: partial_files_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE."""

import errno
import io
import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import _partial
from kvltest import base36

SWEEPER = 'import sys\nfrom korvanel import _partial\n_partial.sweep(sys.argv[1])\n'


class PartialFilesTest(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='kvl-partial-')
        os.environ['KORVANEL_TMPDIR'] = self.tmp

    def tearDown(self):
        del os.environ['KORVANEL_TMPDIR']
        shutil.rmtree(self.tmp)

    def own_name(self, base):
        """(the name of a new registered temporary file of `base`, this
        machine's host token) - the file removed."""
        with _partial.temporary_file(base, b'') as path:
            name = os.path.basename(path)
        return name, name.rsplit('.kvl', 1)[1].split('-')[2]

    def test_registrations_the_library_cannot_keep_raise(self):
        for path, code in ((b'a' * os.pathconf('/', 'PC_PATH_MAX'), errno.ENAMETOOLONG), (b'', errno.EINVAL)):
            with self.subTest(code=code):
                with self.assertRaises(OSError) as caught:
                    _partial.register(path)
                self.assertEqual(caught.exception.errno, code)
                self.assertEqual(caught.exception.filename, path)

    def test_sweep_removes_the_library_names_of_writers_gone_only(self):
        gone = subprocess.Popen(['true'])
        gone.wait()
        _, host = self.own_name('x')
        other = host[:-1] + ('1' if host.endswith('0') else '0')
        names = {'.a.pdb.kvl%d-%s-%s-AbC123.tmp' % (gone.pid, base36(99), host): False,
                 '.b.pdb.kvl%d-%s-%s-AbC123.tmp' % (gone.pid, base36(99), other): True,
                 'notes.kvl40000-backup.tmp': True,
                 'report.kvl123-draft1.tmp': True,
                 '..1trn.B0001.40000.tmp.backup': True,
                 '.c.pdb.kvl%d-AbC123.tmp' % gone.pid: True}
        for name in names:
            open(os.path.join(self.tmp, name), 'w').close()
        _partial.sweep(self.tmp)
        self.assertEqual(sorted(os.listdir(self.tmp)), sorted(n for n, kept in names.items() if kept))

    def test_temporary_files_of_any_base_are_found_by_a_sweep(self):
        for base in ('/', '', 'a/b.pdb'):
            with self.subTest(base=base):
                pid = os.fork()
                if pid == 0:
                    # Killed in the middle: no clean-up.
                    with _partial.temporary_file(base, b'data'):
                        os._exit(0)
                os.waitpid(pid, 0)
                left = os.listdir(self.tmp)
                self.assertEqual(len(left), 1, left)
                self.assertTrue(left[0].startswith('b.pdb.kvl' if base == 'a/b.pdb' else 'file.kvl'), left)
                _partial.sweep(self.tmp)
                self.assertEqual(os.listdir(self.tmp), [])

    def test_forked_child_terminated_leaves_its_parents_files(self):
        with _partial.temporary_file('model.pdb', b'half') as path:
            child = multiprocessing.get_context('fork').Process(target=time.sleep, args=(60,))
            child.start()
            child.terminate()
            child.join()
            self.assertEqual(child.exitcode, -15)
            self.assertTrue(os.path.exists(path))
        self.assertEqual(os.listdir(self.tmp), [])

    def test_sweep_from_another_pid_namespace_leaves_a_live_writers_file(self):
        if os.geteuid() != 0 or shutil.which('unshare') is None:
            self.skipTest('a PID namespace is made as root with unshare')
        with _partial.temporary_file('model.pdb', b'half') as path:
            r = subprocess.run(['unshare', '--pid', '--fork', '--mount-proc', sys.executable, '-c', SWEEPER,
                                self.tmp], capture_output=True, text=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(os.path.exists(path))


if __name__ == '__main__':
    unittest.main()
