"""Tests of the kvlrun launcher, run as a separate program.

Usage: launcher_test.py [unittest arguments]; the environment gives
KVLRUN (the program), KVL_BUILD (the build tree), KVL_SOURCE (the source tree)
and CMAKE (the cmake program, for the installation test)."""

import os
import pwd
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

KVLRUN = os.environ['KVLRUN']
BUILD = os.environ['KVL_BUILD']
SOURCE = os.environ['KVL_SOURCE']
CATALOGUE = os.path.join(SOURCE, 'tests', 'launcher', 'data', 'messages.lib')
PLATFORM_DIR = os.path.join(BUILD, 'lib', 'x86_64-linux')
NO_INSTALL = ('FATAL ERROR: ZOZEZEDOVI9v22 environment variable not set: '
              'incomplete KORVANEL installation')
INSTALL_HINT = ("Set LIBS_LIB9v22 to a libs.lib file (a build tree's is <build>/kvllib/libs.lib) "
                "or ZOZEZEDOVI9v22 to an installation directory (the one that holds kvllib/libs.lib)")


def clean_env(**extra):
    """The test's environment without installation or module path settings."""
    env = dict(os.environ)
    for name in ('LIBS_LIB9v22', 'ZOZEZEDOVI9v22', 'PYTHONPATH', 'ORIGPYPATH',
                 'PYTHONHOME', 'PYTHONSTARTUP'):
        env.pop(name, None)
    env['PYTHONDONTWRITEBYTECODE'] = '1'
    env.update(extra)
    return env


def write_libs_lib(path, catalogue=CATALOGUE):
    """The build tree's libs.lib with the catalogue replaced."""
    with open(os.path.join(BUILD, 'kvllib', 'libs.lib')) as fh:
        lines = fh.read().splitlines()
    out = []
    for line in lines:
        if line.split()[:1] == ['MESSAGES_LIB']:
            line = 'MESSAGES_LIB ' + catalogue
        out.append(line)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as fh:
        fh.write('\n'.join(out) + '\n')
    return path


class LauncherCase(unittest.TestCase):
    """Runs kvlrun in a fresh directory with a temporary installation."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='kvlrun-test-')
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.libs_lib = write_libs_lib(os.path.join(self.dir, 'inst', 'libs.lib'))
        self.env = clean_env(LIBS_LIB9v22=self.libs_lib)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w') as fh:
            fh.write(text)
        return path

    def read(self, name):
        with open(self.path(name), errors='replace') as fh:
            return fh.read()

    def run_kvl(self, *args, env=None, stdin_text=None, program=KVLRUN):
        return subprocess.run([program] + list(args), cwd=self.dir,
                              env=self.env if env is None else env,
                              input=stdin_text if stdin_text is not None else '',
                              capture_output=True, text=True, timeout=120)

    def logs(self):
        found = []
        for root, _, files in os.walk(self.dir):
            for f in files:
                if f.endswith('.log'):
                    found.append(os.path.relpath(os.path.join(root, f), self.dir))
        return sorted(found)


class NoInstallationTest(LauncherCase):
    def test_neither_variable_set(self):
        self.write('job.py', 'print("ran")\n')
        r = self.run_kvl('job.py', env=clean_env())
        self.assertEqual(r.returncode, 1)
        self.assertIn(NO_INSTALL + '\n' + INSTALL_HINT + '\n', r.stdout)
        self.assertEqual(self.logs(), [])

    def test_missing_catalogue(self):
        write_libs_lib(self.libs_lib, catalogue=self.path('absent/messages.lib'))
        self.write('job.py', 'print("ran")\n')
        r = self.run_kvl('job.py')
        self.assertEqual(r.returncode, 1)
        self.assertIn('openf______E> Cannot open file ' + self.path('absent/messages.lib'),
                      r.stdout)
        self.assertEqual(self.logs(), [])

    def test_missing_libs_lib(self):
        r = self.run_kvl('job.py', env=clean_env(LIBS_LIB9v22=self.path('none.lib')))
        self.assertEqual(r.returncode, 1)
        self.assertIn('Cannot open file ' + self.path('none.lib') +
                      ': No such file or directory', r.stdout)


class ScriptJobTest(LauncherCase):
    def test_success_writes_banner_output_and_closing_report(self):
        self.write('job.py', 'print("script says", jobname())\n')
        r = self.run_kvl('job.py')
        self.assertEqual(r.returncode, 0, r.stderr)
        log = self.read('job.log')
        banner = log.find('KORVANEL 9.22, 2019/06/19, r11413')
        output = log.find('script says job')
        total = log.find('Total CPU time [seconds]')
        self.assertTrue(0 <= banner < output < total, log)
        self.assertEqual(r.stdout, '')

    def test_script_output_is_not_lost(self):
        # Unflushed output, with no final line feed, must reach the log
        # before the closing report ends the process.
        self.write('job.py', 'import sys\nsys.stdout.write("x" * 200000)\n'
                             'sys.stdout.write("tail-without-newline")\n')
        r = self.run_kvl('job.py')
        self.assertEqual(r.returncode, 0, r.stderr)
        log = self.read('job.log')
        self.assertIn('x' * 200000 + 'tail-without-newline', log)
        self.assertLess(log.find('tail-without-newline'), log.find('Total CPU time'))

    def test_a_second_run_of_a_script_leaves_the_first_runs_log_whole(self):
        # The second run is refused by the first's hold on its outputs; its
        # banner and traceback stay out of the first run's log.
        self.write('job.py', 'import os, time\n'
                             'from korvanel import _outputs_hold\n'
                             'print("run of", os.getpid(), flush=True)\n'
                             'with _outputs_hold.outputs_held(".", "job", "the outputs of job"):\n'
                             '    open("holding", "w").close()\n'
                             '    while not os.path.exists("go"):\n'
                             '        time.sleep(0.02)\n'
                             '    print("end of", os.getpid(), flush=True)\n')
        first = subprocess.Popen([KVLRUN, 'job.py'], cwd=self.dir, env=self.env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: first.poll() is None and first.kill())
        for _ in range(3000):
            if os.path.exists(self.path('holding')) or first.poll() is not None:
                break
            time.sleep(0.02)
        self.assertTrue(os.path.exists(self.path('holding')), first.stderr.read() if first.poll() is not None else '')
        second = self.run_kvl('job.py')
        self.assertEqual(second.returncode, 1)
        self.assertIn('OutputsHeldError', second.stderr)
        open(self.path('go'), 'w').close()
        out, err = first.communicate(timeout=120)
        self.assertEqual(first.returncode, 0, err)
        log = self.read('job.log')
        banner = log.find('KORVANEL 9.22, 2019/06/19, r11413')
        start = log.find('run of %d' % first.pid)
        end = log.find('end of %d' % first.pid)
        total = log.find('Total CPU time [seconds]')
        self.assertTrue(0 <= banner < start < end < total, log)
        self.assertEqual(log.count('KORVANEL 9.22'), 1, log)
        self.assertNotIn('OutputsHeldError', log)
        self.assertIn('Logfile job.log is being written by another run', second.stderr)

    def test_raising_script_fails(self):
        # The traceback reaches the terminal and the log, after the output.
        self.write('job.py', 'print("before")\ndef f():\n    raise ValueError("boom")\nf()\n')
        r = self.run_kvl('job.py')
        self.assertEqual(r.returncode, 1)
        self.assertIn('ValueError: boom', r.stderr)
        log = self.read('job.log')
        for text in ('Traceback (most recent call last)', 'line 4', 'in f', 'ValueError: boom'):
            self.assertIn(text, log)
            self.assertIn(text, r.stderr)
        self.assertLess(log.find('before'), log.find('Traceback'))
        self.assertNotIn('Total CPU time', log)
        self.assertEqual(r.stderr.count('ValueError: boom'), 1)

    def test_uncaught_errors_in_the_log(self):
        # (script, text expected in the log and on standard error, status)
        cases = [
            ('import sys\nsys.exit("stopped")\n', None, 1),
            ('x = (\n', 'SyntaxError', 1),
            ('import no_such_module_here\n', "ModuleNotFoundError: No module named 'no_such_module_here'", 1),
            ('from korvanel._lib import lib\nfrom korvanel.errors import last_error\n'
             'lib.kvl_logerror(b"rt", 7, b"%s", b"bad value")\nraise last_error()\n',
             'ValueError: rt_________E> bad value', 1),
            # An interrupt ends the job as a shell reports SIGINT, said in one line.
            ('raise KeyboardInterrupt\n', 'Interrupted (Ctrl-C): no model written\n', 130),
            ('import signal, os\nos.kill(os.getpid(), signal.SIGINT)\nimport time\ntime.sleep(5)\n',
             'Interrupted (Ctrl-C): no model written\n', 130),
        ]
        for script, text, status in cases:
            with self.subTest(script=script):
                self.write('job.py', script)
                r = self.run_kvl('job.py')
                self.assertEqual(r.returncode, status, r.stderr)
                if text:
                    self.assertIn(text, self.read('job.log'))
                    self.assertIn(text, r.stderr)

    def test_an_interrupt_is_one_line_naming_the_models_written(self):
        # Ctrl-C (SIGINT from outside) while the job waits: one line on the
        # terminal and in the log, naming the models that the package's runs
        # wrote, in place of a traceback. Without a log file (standard
        # input), standard output is the terminal and the line goes to
        # standard error alone.
        models = 'from korvanel import comparative\ncomparative._written += ["out/t.B0001.pdb", "out/t.B0002.pdb"]\n'
        cases = [
            ('', 'Interrupted (Ctrl-C): no model written\n'),
            (models, 'Interrupted (Ctrl-C): models written: out/t.B0001.pdb, out/t.B0002.pdb\n'),
        ]
        for before, said in cases:
            for stdin in (False, True):
                with self.subTest(before=before, stdin=stdin):
                    script = before + 'print("waiting", flush=True)\nimport time\nwhile True:\n    time.sleep(0.05)\n'
                    if os.path.exists(self.path('job.log')):
                        os.remove(self.path('job.log'))
                    path = self.write('job.py', script)
                    with open(path) as source:
                        job = subprocess.Popen([KVLRUN, '-' if stdin else path], cwd=self.dir, env=self.env,
                                               stdin=source if stdin else subprocess.DEVNULL,
                                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                    self.addCleanup(lambda job=job: job.poll() is None and job.kill())
                    if stdin:
                        while job.stdout.readline() not in ('waiting\n', ''):
                            pass
                    else:
                        for _ in range(3000):
                            if os.path.exists(self.path('job.log')) and 'waiting' in self.read('job.log'):
                                break
                            time.sleep(0.02)
                    job.send_signal(signal.SIGINT)
                    out, err = job.communicate(timeout=60)
                    self.assertEqual(job.returncode, 130, err)
                    self.assertEqual(err, said)
                    if not stdin:
                        log = self.read('job.log')
                        self.assertIn('waiting\n' + said, log)
                        self.assertNotIn('Traceback', log)
                        self.assertNotIn('KeyboardInterrupt', log)

    def test_standard_input_error_reported_once(self):
        r = self.run_kvl('-', stdin_text='raise KeyError("k")\n')
        self.assertNotEqual(r.returncode, 0)
        self.assertEqual(r.stderr.count("KeyError: 'k'"), 1)
        self.assertNotIn("KeyError", r.stdout)
        r = self.run_kvl('-', stdin_text='raise KeyboardInterrupt\n')
        self.assertEqual(r.returncode, 130, r.stderr)

    def test_open_files_and_exit_handlers_complete(self):
        # The interpreter is finalised before the closing report ends the
        # process: unclosed files are flushed (also one held in a reference
        # cycle, and with the script's globals held by its own functions),
        # exit handlers run, and what they print comes before the closing
        # report.
        self.write('job.py', 'import atexit\n'
                             'kept = open("unclosed.txt", "w")\n'
                             'kept.write("data " * 1000)\n'
                             'def done():\n'
                             '    with open("atexit.txt", "w") as fh:\n'
                             '        fh.write("ran")\n'
                             '    print("exit handler")\n'
                             'atexit.register(done)\n'
                             'class Node:\n'
                             '    pass\n'
                             'a, b = Node(), Node()\n'
                             'a.other, b.other = b, a\n'
                             'b.file = open("in_cycle.txt", "w")\n'
                             'b.file.write("cycle " * 1000)\n')
        r = self.run_kvl('job.py')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read('unclosed.txt'), 'data ' * 1000)
        self.assertEqual(self.read('atexit.txt'), 'ran')
        self.assertEqual(self.read('in_cycle.txt'), 'cycle ' * 1000)
        self.assertEqual(r.stderr, '')
        log = self.read('job.log')
        self.assertTrue(0 <= log.find('exit handler') < log.find('Total CPU time [seconds]'), log)
        self.assertEqual(log.count('Total CPU time'), 1)

    def test_exit_handler_using_the_library(self):
        # The library's log still reaches the log file from an exit handler.
        self.write('job.py', 'import atexit\nfrom korvanel._lib import lib\n'
                             'atexit.register(lambda: lib.kvl_log_write(b"logged at exit " + version().encode()))\n')
        r = self.run_kvl('job.py')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, '')
        log = self.read('job.log')
        self.assertTrue(0 <= log.find('logged at exit 9.22\n') < log.find('Total CPU time [seconds]'), log)

    def test_standard_input_closing_report_after_exit_handlers(self):
        r = self.run_kvl('-', stdin_text='import atexit\natexit.register(print, "bye")\n')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(0 <= r.stdout.find('bye') < r.stdout.find('Total CPU time'), r.stdout)

    def test_jobs_that_cannot_run_are_refused_before_any_file_is_made(self):
        # (arguments, what standard error says)
        os.makedirs(self.path('jobs.py'))
        os.makedirs(self.path('plain'))
        cases = [
            (['jobs.py'], 'FATAL ERROR: Cannot open file jobs.py: Is a directory'),
            (['plain'], 'FATAL ERROR: Cannot open file plain: Is a directory'),
            (['missing.py'], 'FATAL ERROR: Cannot open file missing.py: No such file or directory'),
            (['missing.top'], 'FATAL ERROR: Cannot open file missing.top: No such file or directory'),
            ([''], 'FATAL ERROR: No script given: the name is empty'),
            (['--bogus'], 'FATAL ERROR: Unknown option --bogus'),
            (['--bogus', 'job.py'], 'FATAL ERROR: Unknown option --bogus'),
            (['-slave', 'a', 'b'], 'FATAL ERROR: Cannot open file -slave: No such file or directory'),
        ]
        before = sorted(os.listdir(self.dir))
        for args, said in cases:
            with self.subTest(args=args):
                r = self.run_kvl(*args)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(said, r.stderr)
                self.assertNotIn('Total CPU time', r.stdout)
                self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_without_banner_written_no_closing_report(self):
        self.write('job.py', 'from korvanel._lib import lib\n'
                             'lib.kvl_header_written_set(0)\nprint("done")\n')
        r = self.run_kvl('job.py')
        self.assertEqual(r.returncode, 0, r.stderr)
        log = self.read('job.log')
        self.assertIn('done', log)
        self.assertNotIn('Total CPU time', log)

    def test_installation_directory_variable(self):
        inst = self.path('prefix')
        write_libs_lib(os.path.join(inst, 'kvllib', 'libs.lib'))
        self.write('job.py', 'print("via install dir")\n')
        r = self.run_kvl('job.py', env=clean_env(ZOZEZEDOVI9v22=inst))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn('via install dir', self.read('job.log'))

    def test_script_that_cannot_be_opened(self):
        r = self.run_kvl('missing.py')
        self.assertEqual(r.returncode, 1)
        self.assertIn('FATAL ERROR: Cannot open file missing.py: No such file or directory',
                      r.stderr)
        self.assertEqual(self.logs(), [])

    def test_log_that_cannot_be_opened(self):
        self.write('job.py', 'print("ran")\n')
        os.makedirs(self.path('job.log'))
        r = self.run_kvl('job.py')
        self.assertEqual(r.returncode, 1)
        self.assertIn('Cannot open logfile job.log: Is a directory', r.stderr)

    def test_standard_input(self):
        r = self.run_kvl('-', stdin_text='print("from stdin", jobname())\n')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('from stdin (stdin)', r.stdout)
        self.assertIn('Total CPU time [seconds]', r.stdout)
        self.assertEqual(self.logs(), [])

    def test_arguments_and_modules_beside_the_script(self):
        self.write('sub/helper.py', 'VALUE = 42\n')
        self.write('sub/job.py', 'import sys, helper\nprint(sys.argv, helper.VALUE)\n')
        r = self.run_kvl('sub/job.py', 'a', 'b c')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("['sub/job.py', 'a', 'b c'] 42", self.read('sub/job.log'))

    def test_module_path(self):
        self.write('job.py', 'import os\nprint("PP=" + os.environ["PYTHONPATH"])\n'
                             'print("ORIG=" + os.environ.get("ORIGPYPATH", "<unset>"))\n')
        lib_dir = os.path.join(SOURCE, 'kvllib')
        both = lib_dir + ':' + PLATFORM_DIR
        cases = [(None, both, '<unset>'), ('', both, ''),
                 ('/x:/y', '/x:/y:' + both, '/x:/y')]
        for old, expected, orig in cases:
            with self.subTest(old=old):
                env = dict(self.env)
                if old is not None:
                    env['PYTHONPATH'] = old
                r = self.run_kvl('job.py', env=env)
                self.assertEqual(r.returncode, 0, r.stderr)
                log = self.read('job.log')
                self.assertIn('PP=' + expected + '\n', log)
                self.assertIn('ORIG=' + orig + '\n', log)


class LogNameTest(LauncherCase):
    SCRIPT = 'print("ok")\n'

    def test_log_file_names(self):
        # (arguments, files to create, expected logs, exit status)
        cases = [
            (['job.py'], ['job.py'], ['job.log'], 0),
            (['.py'], ['.py'], ['.py.log'], 0),
            (['data.txt'], ['data.txt'], ['data.txt.log'], 0),
            (['.top'], ['.top'], ['.top.log'], 0),
            (['run.top'], ['run.top'], ['run.log'], 1),
            (['sub/run.top'], ['sub/run.top'], ['sub/run.log'], 1),
            (['-slave', 'a', 'b'], [], [], 1),
            (['-slave', 'a', 'b'], ['-slave'], ['-slave.log'], 0),
        ]
        for args, files, logs, status in cases:
            with self.subTest(args=args):
                for name in self.logs():
                    os.remove(self.path(name))
                for name in files:
                    self.write(name, self.SCRIPT)
                r = self.run_kvl(*args)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertEqual(self.logs(), logs)

    def test_top_file_runs_the_top_interpreter(self):
        self.write('run.top', 'READ_MODEL FILE = "x"\n')
        # The library's messages, as the command reports through them.
        libs_lib = write_libs_lib(self.path('full/libs.lib'), os.path.join(SOURCE, 'kvllib', 'messages.lib'))
        r = self.run_kvl('run.top', env=clean_env(LIBS_LIB9v22=libs_lib))
        self.assertEqual(r.returncode, 1)
        log = self.read('run.log')
        self.assertIn('TOP line 1: READ_MODEL failed', log)
        self.assertIn('top_error__E> ERROR_STATUS >= STOP_ON_ERROR:', log)

    def test_worker_loop_has_no_log(self):
        r = self.run_kvl('-slave', 'worker-1')
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("'worker-1' is not a scheduler address (such as tcp://HOST:8786)", r.stderr)
        self.assertEqual(self.logs(), [])


class UnsafeNameTest(LauncherCase):
    """Names that would be code if pasted into the interpreter's lines."""

    def test_top_file_name_with_double_quote(self):
        name = 'q");open("PWNED","w").close();("x.top'
        self.write(name, 'x\n')
        r = self.run_kvl(name)
        self.assertEqual(r.returncode, 1)
        self.assertFalse(os.path.exists(self.path('PWNED')))
        self.assertIn('TOPError: %s: line 1: unknown command x' % name, r.stderr)
        self.assertEqual(self.logs(), [name[:-4] + '.log'])

    def test_worker_argument_with_single_quote(self):
        arg = "');open('PWNED','w').close();('"
        r = self.run_kvl('-slave', arg)
        self.assertNotEqual(r.returncode, 0)
        self.assertFalse(os.path.exists(self.path('PWNED')))
        self.assertIn(repr(arg) + ' is not a scheduler address', r.stderr)


class LogFileTest(LauncherCase):
    """A log's name taken by a link or a pipe: in a shared sticky folder by
    another account (`nobody`), or by a pipe or device of the job's own. A
    run as root neither writes through it nor waits on it, and says why."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest('files of another account are made as root')
        self.nobody = pwd.getpwnam('nobody')
        self.victim = self.write('private/victim', 'root only\n')
        os.chmod(self.victim, 0o600)

    def test_a_log_that_is_no_file_of_its_own_is_refused(self):
        another_link = 'Refusing to follow a symbolic link of another account in a shared sticky folder: job.log'
        another_pipe = 'Refusing to write to a pipe or device of another account in a shared sticky folder: job.log'
        own_pipe = 'Cannot open logfile job.log: it is a named pipe, not a regular file'
        # what is at job.log, planted by nobody, a reader waiting on it, the reason
        cases = (('another account\'s link to a root-only file', 'link', True, False, another_link),
                 ('another account\'s pipe', 'pipe', True, True, another_pipe),
                 ('own pipe without a reader', 'pipe', False, False, own_pipe),
                 ('own pipe with a reader', 'pipe', False, True, own_pipe),
                 ('own link to a device', 'device', False, False,
                  'Cannot open logfile job.log: it is a device, not a regular file'))
        for number, (label, kind, planted, reader, why) in enumerate(cases):
            with self.subTest(label):
                # a folder open to all with the sticky bit, as /tmp
                shared = self.path('shared%d' % number)
                os.mkdir(shared)
                os.chmod(shared, 0o1777)
                with open(os.path.join(shared, 'job.py'), 'w') as fh:
                    fh.write('print("ran")\n')
                log = os.path.join(shared, 'job.log')
                if kind == 'link':
                    os.symlink(self.victim, log)
                elif kind == 'device':
                    os.symlink('/dev/null', log)
                else:
                    os.mkfifo(log, 0o622)
                if planted:
                    os.lchown(log, self.nobody.pw_uid, self.nobody.pw_gid)
                end = os.open(log, os.O_RDONLY | os.O_NONBLOCK) if reader else None
                try:
                    r = subprocess.run([KVLRUN, 'job.py'], cwd=shared, env=self.env, input='',
                                       capture_output=True, text=True, timeout=60)
                    passed = b''
                    if end is not None:
                        try:
                            passed = os.read(end, 65536)
                        except BlockingIOError:
                            pass
                finally:
                    if end is not None:
                        os.close(end)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(why, r.stderr)
                self.assertEqual(passed, b'')
                self.assertEqual(stat.S_IFMT(os.lstat(log).st_mode), stat.S_IFIFO if kind == 'pipe' else stat.S_IFLNK)
                with open(self.victim) as fh:
                    self.assertEqual(fh.read(), 'root only\n')


class UsageAndFlagsTest(LauncherCase):
    def test_no_argument_or_a_wrong_one_prints_this_programs_usage(self):
        for args in ((), ('',), ('--bogus',)):
            with self.subTest(args=args):
                r = self.run_kvl(*args)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, '')
                self.assertIn('FATAL ERROR: ', r.stderr)
                usage = r.stderr[r.stderr.index('usage: '):]
                self.assertTrue(usage.startswith('usage: kvlrun script [...]\n'), r.stderr)
                self.assertNotIn('kvl9', r.stderr)
                for form in ('kvlrun SCRIPT', 'kvlrun FILE.top', 'kvlrun -slave ADDRESS', '--cflags'):
                    self.assertIn(form, usage)
                self.assertEqual(os.listdir(self.dir), ['inst'])

    def test_help_prints_usage_and_succeeds_without_a_log(self):
        r = self.run_kvl('--help')
        self.assertEqual(r.returncode, 0, r.stderr)
        # (the program's own name; the library's usage line, above, names the release)
        self.assertTrue(r.stdout.startswith('usage: kvlrun script [...]\n'), r.stdout)
        self.assertNotIn('kvl9', r.stdout)
        for form in ('kvlrun SCRIPT', 'kvlrun FILE.top', 'kvlrun -slave ADDRESS', '--cflags'):
            self.assertIn(form, r.stdout)
        self.assertEqual(os.listdir(self.dir), ['inst'])

    def test_libraries_are_not_taken_from_the_current_directory(self):
        # A shared object named as one of kvlrun's libraries, in the job's
        # directory, is never loaded in its place.
        import _ctypes
        for name in ('libglib-2.0.so.0', 'libpython3.11.so.1.0', 'libkorvanel11.so'):
            shutil.copy(_ctypes.__file__, self.path(name))
        self.write('job.py', 'print("ran", version())\n')
        r = self.run_kvl('job.py')
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn('ran 9.22', self.read('job.log'))

    def test_build_flags(self):
        include = os.path.join(BUILD, 'include')
        for directory in (include, os.path.join(include, 'x86_64-linux')):
            self.assertTrue(os.path.isdir(directory), directory)
        self.assertTrue(os.path.isfile(os.path.join(include, 'korvanel.h')))
        cflags = '-I%s -I%s/x86_64-linux\n' % (include, include)
        libs = '-L%s -lkorvanel11' % PLATFORM_DIR
        rpath = ' -Wl,-rpath,' + PLATFORM_DIR
        cases = [
            (['--cflags'], cflags),
            (['--libs'], libs + '\n\n'),
            (['--libs', '--rpath'], libs + rpath + '\n\n'),
            (['--cflags', '--cflags'], cflags * 2),
            (['job.py', '--libs', '--rpath', '--cflags'], libs + rpath + '\n\n' + cflags),
        ]
        self.write('job.py', 'print("ran")\n')
        for args, expected in cases:
            with self.subTest(args=args):
                r = self.run_kvl(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, expected)
                self.assertEqual(self.logs(), [])

    @unittest.skipUnless(shutil.which('cc') and shutil.which('pkg-config'), 'no C compiler')
    def test_flags_build_a_program(self):
        src = self.write('prog.c', '#include <korvanel.h>\n#include <stdio.h>\n'
                                   'int main(void) { char *v = kvl_short_version_get();\n'
                                   '  printf("%s\\n", v); g_free(v); return 0; }\n')

        def words(*args):
            r = self.run_kvl(*args)
            self.assertEqual(r.returncode, 0)
            return r.stdout.split()
        glib = subprocess.run(['pkg-config', '--cflags', '--libs', 'glib-2.0'],
                              capture_output=True, text=True, check=True).stdout.split()
        exe = self.path('prog')
        cc = subprocess.run(['cc', src, '-o', exe] + words('--cflags') +
                            words('--libs', '--rpath') + glib,
                            capture_output=True, text=True)
        self.assertEqual(cc.returncode, 0, cc.stderr)
        run = subprocess.run([exe], capture_output=True, text=True, env=clean_env())
        self.assertEqual(run.stdout, '9.22\n')


# A job whose library log is long: each environment logs its libraries.
LOG_JOB = ('import time\nfrom korvanel import *\nlog.verbose()\n'
           'deadline = time.time() + %d\n'
           'for _ in range(%d):\n    Environment()\n'
           '    if time.time() > deadline:\n        break\n')


class LogFailureTest(LauncherCase):
    """A log that cannot be written: said once, the run fails; under
    kvlrun a closed pipe ends the run quietly, by SIGPIPE, and a program
    that imports the package keeps its process."""

    def setUp(self):
        super().setUp()
        # The build's own catalogue holds every message the jobs log.
        self.env = clean_env(LIBS_LIB9v22=os.path.join(BUILD, 'kvllib', 'libs.lib'))

    def full_folder(self):
        """A tmpfs with about `free_kib` KiB left (root only)."""
        if os.geteuid() != 0 or not shutil.which('mount'):
            self.skipTest('mounting a small file system needs root')
        folder = self.path('full')
        os.makedirs(folder)
        r = subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=256k', 'tmpfs', folder], capture_output=True)
        if r.returncode != 0:
            self.skipTest('cannot mount a tmpfs: %s' % r.stderr.decode(errors='replace'))
        self.addCleanup(subprocess.run, ['umount', '-l', folder], capture_output=True)
        return folder

    def fill(self, folder, free_kib):
        st = os.statvfs(folder)
        with open(os.path.join(folder, 'fill'), 'wb') as fh:
            fh.write(b'\0' * max(0, st.f_bavail * st.f_frsize - free_kib * 1024))

    def test_full_disk_said_once_and_the_run_fails(self):
        folder = self.full_folder()
        job = os.path.join(folder, 'job.py')
        with open(job, 'w') as fh:
            fh.write(LOG_JOB % (60, 200))
        self.fill(folder, 20)
        log = os.path.join(folder, 'job.log')
        said = ('korvanel: cannot write the log to standard output (%s): No space left on device; '
                'the rest of the log is not written\n' % log)
        r = self.run_kvl(job)
        self.assertEqual((r.returncode, r.stderr), (1, said))
        self.assertGreater(os.path.getsize(log), 0)
        # The package without the launcher: the interpreter's status for
        # output it could not write.
        with open(log, 'w') as out:
            r = subprocess.run([sys.executable, job], cwd=self.dir, env=dict(self.env, PYTHONPATH=PLATFORM_DIR),
                               stdout=out, stderr=subprocess.PIPE, text=True, timeout=120)
        self.assertEqual((r.returncode, r.stderr), (120, said))

    def test_closed_pipe_ends_the_run_quietly(self):
        job = self.write('job.py', LOG_JOB % (20, 10 ** 9))
        runs = {'kvlrun -': ([KVLRUN, '-'], self.env)}
        for name, (command, env) in runs.items():
            with self.subTest(run=name), open(job) as script, tempfile.TemporaryFile('w+') as err:
                p = subprocess.Popen(command, cwd=self.dir, env=env, stdin=script, stdout=subprocess.PIPE,
                                     stderr=err, text=True)
                first = p.stdout.readline()
                p.stdout.close()
                status = p.wait(timeout=120)
                err.seek(0)
                self.assertTrue(first, name)
                # As `head -1` ends a command-line tool: SIGPIPE, nothing said.
                self.assertEqual((status, err.read()), (-signal.SIGPIPE, ''))

    def test_a_program_that_imports_the_package_keeps_its_process(self):
        # The log's pipe closes mid-run: no signal, the program goes on to
        # its end, what its exit handlers write to the file it set as
        # sys.stdout is kept, and the lost log fails the run.
        job = self.write('job.py', """
import atexit, sys
atexit.register(lambda: print('handler', file=sys.stdout))
from korvanel import *
from korvanel._logcapture import log_lost
log.verbose()
for _ in range(100000):
    Environment()
    if log_lost():
        break
sys.stdout = open('own.txt', 'w')
print('ended by its own code', log_lost())
""")
        said = ('korvanel: cannot write the log to standard output: Broken pipe; '
                'the rest of the log is not written\n')
        with open(job) as script, tempfile.TemporaryFile('w+') as err:
            p = subprocess.Popen([sys.executable, job], cwd=self.dir, env=dict(self.env, PYTHONPATH=PLATFORM_DIR),
                                 stdin=script, stdout=subprocess.PIPE, stderr=err, text=True)
            first = p.stdout.readline()
            p.stdout.close()
            status = p.wait(timeout=120)
            err.seek(0)
            self.assertTrue(first)
            self.assertEqual((status, err.read()), (120, said))
        self.assertEqual(self.read('own.txt'), 'ended by its own code True\nhandler\n')


class ScriptingPackageTest(LauncherCase):
    def run_python(self, code, env):
        env = dict(env, PYTHONPATH=PLATFORM_DIR)
        return subprocess.run([sys.executable, '-c', code], cwd=self.dir, env=env,
                              capture_output=True, text=True, timeout=120)

    def test_start_failures_raise_on_import(self):
        r = self.run_python('import korvanel', clean_env())
        self.assertNotEqual(r.returncode, 0)
        self.assertIn('korvanel.errors.KorvanelError: ' + NO_INSTALL, r.stderr)
        self.assertIn(NO_INSTALL + '\n' + INSTALL_HINT + '\n', r.stdout)
        write_libs_lib(self.libs_lib, catalogue=self.path('absent.lib'))
        r = self.run_python('import korvanel', self.env)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("FileNotFoundError: [Errno 2] No such file or directory: '%s'" % self.path('absent.lib'),
                      r.stderr)

    def test_last_error_becomes_named_exception(self):
        # Each code raises a KorvanelError that is also the built-in of its
        # name; the library's own kinds are classes of their own.
        builtins = ['ZeroDivisionError', 'OSError', 'MemoryError', 'EOFError', 'TypeError',
                    'NotImplementedError', 'IndexError', 'ValueError', None,
                    'OverflowError', None, None, 'UnicodeError', None]
        self.write('job.py', """
import builtins
from korvanel._lib import lib
from korvanel.errors import KorvanelError, last_error
for code, kind in enumerate(%r):
    lib.kvl_logerror(b"rt", code, b"%%s", b"text")
    e = last_error()
    print("code", code, type(e).__name__, isinstance(e, KorvanelError),
          kind is None or isinstance(e, getattr(builtins, kind)), str(e))
lib.kvl_error_clear()
print("none", type(last_error()).__name__)
""" % builtins)
        r = self.run_kvl('job.py')
        self.assertEqual(r.returncode, 0, r.stderr)
        names = ['KorvanelZeroDivisionError', 'KorvanelIOError', 'KorvanelMemoryError', 'KorvanelEOFError',
                 'KorvanelTypeError', 'KorvanelNotImplementedError', 'KorvanelIndexError', 'KorvanelValueError',
                 'FileFormatError', 'KorvanelOverflowError', 'StatisticsError', 'SequenceMismatchError',
                 'KorvanelUnicodeError', 'KorvanelError']
        log = self.read('job.log')
        for code, name in enumerate(names):
            self.assertIn('code %d %s True True rt_________E> text\n' % (code, name), log)
        self.assertIn('none KorvanelError', log)


class InstalledTreeTest(LauncherCase):
    def test_installed_tree_runs_a_job(self):
        prefix = self.path('prefix')
        r = subprocess.run([os.environ['CMAKE'], '--install', BUILD, '--prefix', prefix],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(os.path.join(prefix, 'kvllib', 'libs.lib')) as fh:
            settings = dict(line.split()[:2] for line in fh
                            if line.strip() and not line.startswith('#'))
        self.assertEqual(settings['LIB_KORVANEL'], os.path.join(prefix, 'kvllib'))
        self.assertEqual(settings['DYNLIB'], os.path.join(prefix, 'lib'))
        self.assertEqual(settings['MESSAGES_LIB'], os.path.join(prefix, 'kvllib', 'messages.lib'))
        for key, value in settings.items():
            self.assertTrue(value.startswith(prefix + '/'), key)
        catalogue = settings['MESSAGES_LIB']
        if not os.path.exists(catalogue):
            shutil.copy(CATALOGUE, catalogue)
        program = os.path.join(prefix, 'bin', 'kvlrun')
        self.write('job.py', 'import korvanel\nprint("installed", version(), korvanel.__file__)\n')
        r = self.run_kvl('job.py', program=program, env=clean_env(ZOZEZEDOVI9v22=prefix))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        log = self.read('job.log')
        self.assertIn('installed 9.22 ' + os.path.join(prefix, 'lib', 'x86_64-linux', 'korvanel'), log)
        self.assertIn('Total CPU time [seconds]', log)
        r = self.run_kvl('--libs', program=program, env=clean_env(ZOZEZEDOVI9v22=prefix))
        self.assertEqual(r.stdout.split()[0], '-L' + os.path.join(prefix, 'lib', 'x86_64-linux'))
        r = self.run_kvl('--cflags', program=program, env=clean_env(ZOZEZEDOVI9v22=prefix))
        include = os.path.join(prefix, 'include')
        self.assertEqual(r.stdout, '-I%s -I%s/x86_64-linux\n' % (include, include))
        for flag in r.stdout.split():
            self.assertTrue(os.path.isdir(flag[2:]), flag)

    def test_installed_tree_prints_its_flags_without_variables(self):
        # The flags are those of the tree the program lies in; a variable
        # that is set still names the installation.
        prefix = self.path('prefix')
        subprocess.run([os.environ['CMAKE'], '--install', BUILD, '--prefix', prefix],
                       capture_output=True, check=True)
        program = os.path.join(prefix, 'bin', 'kvlrun')
        include, platform = os.path.join(prefix, 'include'), os.path.join(prefix, 'lib', 'x86_64-linux')
        cases = [(['--cflags'], '-I%s -I%s/x86_64-linux\n' % (include, include)),
                 (['--libs'], '-L%s -lkorvanel11\n\n' % platform),
                 (['--libs', '--rpath'], '-L%s -lkorvanel11 -Wl,-rpath,%s\n\n' % (platform, platform))]
        for args, expected in cases:
            with self.subTest(args=args):
                r = self.run_kvl(*args, program=program, env=clean_env())
                self.assertEqual((r.returncode, r.stdout), (0, expected), r.stderr)
        r = self.run_kvl('--libs', program=program, env=clean_env(LIBS_LIB9v22=self.libs_lib))
        self.assertEqual(r.stdout.split()[0], '-L' + PLATFORM_DIR)
        os.rename(os.path.join(prefix, 'kvllib'), os.path.join(prefix, 'data'))
        r = self.run_kvl('--cflags', program=program, env=clean_env())
        self.assertEqual(r.returncode, 1)
        self.assertIn(NO_INSTALL + '\n' + INSTALL_HINT, r.stdout)

    def test_installed_tree_without_variables_names_them(self):
        prefix = self.path('prefix')
        subprocess.run([os.environ['CMAKE'], '--install', BUILD, '--prefix', prefix],
                       capture_output=True, check=True)
        self.write('job.py', 'print("ran")\n')
        r = self.run_kvl('job.py', program=os.path.join(prefix, 'bin', 'kvlrun'), env=clean_env())
        self.assertEqual(r.returncode, 1)
        self.assertIn(NO_INSTALL + '\n' + INSTALL_HINT, r.stdout)


class RelativePrefixInstallTest(LauncherCase):
    def test_tree_installed_into_a_relative_prefix_runs_from_another_folder(self):
        os.makedirs(self.path('work'))
        r = subprocess.run([os.environ['CMAKE'], '--install', os.path.abspath(BUILD), '--prefix', 'inst'],
                           cwd=self.dir, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        prefix = self.path('inst')
        with open(os.path.join(prefix, 'kvllib', 'libs.lib')) as fh:
            settings = dict(line.split()[:2] for line in fh if line.strip() and not line.startswith('#'))
        for key, value in settings.items():
            self.assertTrue(value.startswith(prefix + '/'), (key, value))
        job = 'import korvanel\nprint("installed", version(), korvanel.__file__)\nEnvironment()\n'
        self.write('work/job.py', job)
        r = subprocess.run([os.path.join(prefix, 'bin', 'kvlrun'), 'job.py'], cwd=self.path('work'),
                           env=clean_env(ZOZEZEDOVI9v22=prefix), capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn('installed 9.22 ' + os.path.join(prefix, 'lib', 'x86_64-linux', 'korvanel'),
                      self.read('work/job.log'))
        # The package in a plain interpreter, from a folder of its own.
        r = subprocess.run([sys.executable, '-c', 'from korvanel import *; Environment(); print(version())'],
                           cwd=self.path('work'), capture_output=True, text=True, timeout=120,
                           env=clean_env(ZOZEZEDOVI9v22=prefix,
                                         PYTHONPATH=os.path.join(prefix, 'lib', 'x86_64-linux')))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn('9.22', r.stdout)


if __name__ == '__main__':
    unittest.main()
