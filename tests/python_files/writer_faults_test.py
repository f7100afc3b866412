"""Every writer of the package under the faults of a full disk, a folder the
writer may not write in, another account's link and pipe in a shared sticky
folder, and SIGTERM and SIGKILL in the middle of the write: the old file is
kept as it was, nothing else is written, nothing is left beside the target
or in the temporary folder (after a later run, for SIGKILL), the error is
the OSError of its cause naming the file, and the process ends cleanly.

The writers are found in the package itself (public callables that take a
file and say they write one), so that a writer added later fails the test
until it is walked here.

Usage: writer_faults_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22, KVL_SOURCE
(the source tree) and KVLRUN (the launcher). Run as root (files are given to `nobody`); strace sends
the signals at the rename that would put the output in place."""

import concurrent.futures
import gzip
import importlib
import inspect
import io
import json
import os
import pkgutil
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
    import korvanel

SOURCE = os.environ['KVL_SOURCE']
KVLRUN = os.environ['KVLRUN']
OLD = 'kept as it was\n'
FAULTS = ('full disk', 'read-only folder', 'foreign link', 'foreign pipe', 'SIGTERM', 'SIGKILL')

# Writer: (the call, with T the target and fixtures of CHILD; the target's
# name[, the file-size limit of the full disk, more than the inputs need]).
# Several cases of one writer are "writer [variant]".
CASES = {
    'korvanel.alignments.AlignmentEditing.write': ("aln().write(T)", 'out.ali'),
    'korvanel.alignments.AlignmentEditing.write [FASTA]': ("aln().write(T, format='FASTA')", 'out.fasta'),
    'korvanel.alignments.AlignmentEditing.write [gzip]': ("aln().write(T)", 'out.ali.gz'),
    'korvanel.alignments.AlignmentEditing.write_template': ("template_aln().write_template(0, T)", 'tpl.pdb'),
    'korvanel.chains.ModelChains.write_chain': ("model().write_chain(T, 0, 'm', 'm')", 'out.chn'),
    'korvanel.completion.EnvironmentTopology.write_topology': ("env.write_topology(T)", 'out.rtf'),
    'korvanel.modelling.Model.write': ("model().write(T)", 'out.pdb'),
    'korvanel.modelling.Model.write [mmCIF]': ("model().write(T, format='MMCIF')", 'out.cif'),
    'korvanel.modelling.Model.write [gzip]': ("model().write(T)", 'out.pdb.gz'),
    'korvanel.profiles.Profile.write': ("profile().write(T)", 'out.prf'),
    'korvanel.profiles.Profile.write [BINARY]': ("profile().write(T, format='BINARY')", 'out.hdf5'),
    'korvanel.saxs.SaxsData.compute_profile': ("saxs_profile(T)", 'out.int'),
    'korvanel.sequence_db.SequenceDB.write': ("database().write(T)", 'db.pir'),
    'korvanel.sequence_db.SequenceDB.write [FASTA]': ("database().write(T, format='FASTA')", 'db.fasta'),
    'korvanel.sequence_db.SequenceDB.write [BINARY]': ("database().write(T, format='BINARY')", 'db.hdf5'),
    'korvanel.sequence_db.SequenceDB.convert': ("SequenceDB(env).convert(FASTA_GZ, T, format='FASTA')", 'db.hdf5',
                                                256),
    'korvanel.sequence_db.SequenceDB.convert [twice]': ("twice(lambda: SequenceDB(env).convert(FASTA_GZ, T, "
                                                        "format='FASTA'))", 'db.hdf5', 256),
    'korvanel.top.write_model': ("top.write_model(model(), T)", 'out.pdb'),
    'korvanel.top.write_pdb_xref': ("top.write_pdb_xref(model(), T)", 'out.xref'),
    'korvanel.top.write_schedule': ("top.write_schedule(model(), T)", 'out.sch'),
    'korvanel.align_methods.id_table': ("align_methods.id_table(aln(2), T)", 'id.mat'),
    'TOP WRITE_MODEL': (None, 'out.pdb', 16384),
}

# Found by the search but writing no file a caller names.
NOT_WRITERS = {
    'korvanel.align_methods.dendrogram': 'reads a matrix file, writes the log',
    'korvanel.alignments.AlignmentEditing.append_model': 'an atom file name kept in the entry',
    'korvanel.optimizers.ConjugateGradients.optimize': 'output names log reports',
    'korvanel.optimizers.MolecularDynamics.optimize': 'output names log reports',
    'korvanel.pssmdb.PSSMDB.read': 'reads',
    'korvanel.top.top_open': 'opens a unit; WRITE_LINE and CLOSE write through the file layer',
    'korvanel.energy_reports.energy': 'writes its profile through energy_profile',
    'korvanel.comparison.consensus': 'pp_matrix_output names a log report',
}

# Writers through the same file layer whose fixtures this test does not
# build yet: listed so that the walk's coverage is explicit.
NOT_WALKED = {
    'korvanel.align_methods.align', 'korvanel.align_methods.align2d',
    'korvanel.comparison.compare_sequences', 'korvanel.comparison.compare_structures',
    'korvanel.comparison.principal_components', 'korvanel.density.DensityMap.fit_components',
    'korvanel.density.DensityMap.write', 'korvanel.energy_reports.energy_profile',
    'korvanel.model_data.ModelData.write_properties', 'korvanel.profiles.Profile.build',
    'korvanel.pssmdb.make_pssmdb', 'korvanel.pssmdb.profile_scan', 'korvanel.restraints.Restraints.write',
    'korvanel.saxs.SaxsData.compute_pr', 'korvanel.sequence_db.SequenceDB.filter',
    'korvanel.sequence_db.SequenceDB.search', 'korvanel.structure_alignment.malign3d',
    'korvanel.structure_alignment.segment_matching', 'korvanel.top.make_chains',
    'korvanel.trealn.trealn',
}

_FILE_PARAMETER = re.compile(r'(^|_)file$|^outfile$|^output$|^base$|^file_base$|^root$|_output$')


def package_writers():
    """Qualified names of the package's public functions and methods that
    take a file-like argument and whose documentation says they write."""
    found = set()
    for info in pkgutil.walk_packages(korvanel.__path__, 'korvanel.'):
        module = importlib.import_module(info.name)
        for name, obj in vars(module).items():
            if name.startswith('_') or getattr(obj, '__module__', None) != module.__name__:
                continue
            members = [(name, obj)] if inspect.isfunction(obj) else \
                inspect.getmembers(obj, inspect.isfunction) if inspect.isclass(obj) else []
            for member, function in members:
                if member.startswith('_') or function.__module__ != module.__name__:
                    continue
                parameters = inspect.signature(function).parameters
                doc = inspect.getdoc(function) or ''
                if any(_FILE_PARAMETER.search(p) for p in parameters) and re.search(r'\bwrit', doc, re.I):
                    found.add('%s.%s' % (module.__name__, function.__qualname__))
    return found


# Runs one writer: argv[1] a JSON object with the call, the target, the
# fault, the fixture folder and the result file.
CHILD = r'''
import io, json, os, resource, signal, sys
from contextlib import redirect_stdout
spec = json.loads(sys.argv[1])
T = spec['target']
FIX = spec['fixtures']
PDB = os.path.join(FIX, '1ubq.pdb')
FASTA_GZ = os.path.join(FIX, 'db.fasta.gz')
with redirect_stdout(io.StringIO()):
    import korvanel
    from korvanel import Alignment, Environment, Model, Profile, SaxsData, SequenceDB, align_methods, top
    env = Environment()

def model():
    m = Model(env)
    m.read(PDB)
    return m

def aln(entries=1):
    a = Alignment(env)
    for k in range(entries):
        a.append_sequence('MQIFVKTLTGKTITLEVEPSDTIENVKAKIQDKEGIPPDQQRLIFAGKQLEDGRTLSDYNIQKESTLHLVLRLRG' + 'GR'[k % 2])
    return a

def template_aln():
    a = Alignment(env)
    a.append_model(model(), atom_file=PDB, align_code='ubq')
    return a

def profile():
    return Profile.from_sequences(env, ['MQIFVKTLTGKTITLEVEPSDTIENVKAKIQ', 'MQIFVKTLTGKTITLEVEPSDTIENVKAKIE'])

def database():
    db = SequenceDB(env)
    db.read(os.path.join(FIX, 'db.pir'))
    return db

def twice(call):
    """The call, and after its failure once more."""
    try:
        call()
    except OSError:
        pass
    call()

def saxs_profile(target):
    m = model()
    SaxsData(m, formfactor_file=os.path.join(os.environ['KVL_SOURCE'], 'kvllib',
             'formfactors-int_tab_solvation.lib'), ns=21, s_max=0.4).compute_profile(m, target)

result = {}
with redirect_stdout(io.StringIO()):
    if spec['fault'] == 'full disk':
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (spec['limit'], resource.RLIM_INFINITY))
    try:
        exec(spec['call'])
    except BaseException as e:
        result = {'kind': [c.__name__ for c in type(e).__mro__], 'errno': getattr(e, 'errno', None),
                  'text': str(e), 'filename': getattr(e, 'filename', None)}
    resource.setrlimit(resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
with open(spec['result'], 'w') as fh:
    json.dump(result, fh)
'''


def listing(folder):
    return sorted(os.listdir(folder))


class WriterFaultsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest('files of another account are made as root')
        if shutil.which('strace') is None:
            raise unittest.SkipTest('strace is not installed')
        cls.nobody = pwd.getpwnam('nobody')
        cls.base = tempfile.mkdtemp(prefix='kvl-writers-')
        os.chmod(cls.base, 0o755)
        cls.fixtures = os.path.join(cls.base, 'fixtures')
        os.mkdir(cls.fixtures)
        shutil.copy(os.path.join(SOURCE, 'tests', 'structure_files', 'data', '1ubq.pdb'), cls.fixtures)
        with open(os.path.join(cls.fixtures, 'db.pir'), 'w') as fh:
            fh.write('>P1;one\nsequence:one:::::::-1.00:-1.00\nMKVLLEAGHILK*\n'
                     '>P1;two\nsequence:two:::::::-1.00:-1.00\nMQIFVKTLTG*\n')
        with gzip.open(os.path.join(cls.fixtures, 'db.fasta.gz'), 'wt') as fh:
            fh.write('>one\nMKVLLEAGHILK\n>two\nMQIFVKTLTG\n>three\nPEPTIDE\n')
        for root, dirs, files in os.walk(cls.fixtures):
            for name in files:
                os.chmod(os.path.join(root, name), 0o644)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.base, True)

    def test_every_writer_is_walked(self):
        walked = {name.split(' [')[0] for name in CASES if name.startswith('korvanel.')}
        self.assertEqual(package_writers(), walked | set(NOT_WRITERS) | NOT_WALKED)

    def run_case(self, writer, fault):
        """What running `writer` under `fault` left: a list of faults found."""
        call, name, limit = (CASES[writer] + (16,))[:3]
        case = tempfile.mkdtemp(dir=self.base)
        os.chmod(case, 0o755)
        folder, tmp, elsewhere = (os.path.join(case, n) for n in ('out', 'tmp', 'victim'))
        for d in (folder, tmp, elsewhere):
            os.mkdir(d)
        os.chmod(tmp, 0o1777)
        target = os.path.join(folder, name)
        user = None
        watched = target
        if fault in ('foreign link', 'foreign pipe'):
            os.chmod(folder, 0o1777)
            if fault == 'foreign link':
                watched = os.path.join(elsewhere, 'important')
                with open(watched, 'w') as fh:
                    fh.write(OLD)
                os.symlink(watched, target)
            else:
                os.mkfifo(target)
            os.lchown(target, self.nobody.pw_uid, self.nobody.pw_gid)
        else:
            with open(target, 'w') as fh:
                fh.write(OLD)
            if fault == 'read-only folder':
                user = self.nobody.pw_uid
        before = listing(folder)
        result_file = os.path.join(tmp, 'result.json')
        env = dict(os.environ, KORVANEL_TMPDIR=tmp, TMPDIR=tmp)
        spec = {'call': call, 'target': target, 'fault': fault, 'fixtures': self.fixtures, 'result': result_file,
                'limit': limit}
        if call is None:
            top_dir = os.path.join(case, 'top')
            os.mkdir(top_dir)
            os.chmod(top_dir, 0o777)
            with open(os.path.join(top_dir, 'job.top'), 'w') as fh:
                fh.write('READ_MODEL FILE = %s\nWRITE_MODEL FILE = %s\n' % (os.path.join(self.fixtures, '1ubq.pdb'),
                                                                           target))
            command, cwd = [KVLRUN, 'job.top'], top_dir
        else:
            command, cwd = [sys.executable, '-c', CHILD, json.dumps(spec)], case
        preexec = None
        if fault in ('SIGTERM', 'SIGKILL'):
            calls = 'rename,renameat,renameat2'
            command = ['strace', '-f', '-qq', '-o', '/dev/null', '-e', 'trace=' + calls, '-e',
                       'inject=%s:signal=%s:error=EINTR' % (calls, fault)] + command
        elif fault == 'full disk' and call is None:
            def preexec():
                import resource
                import signal
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        try:
            r = subprocess.run(command, cwd=cwd, env=env, user=user, capture_output=True, text=True, timeout=120,
                               preexec_fn=preexec)
        except subprocess.TimeoutExpired:
            return ['hung']
        problems = []
        if fault == 'SIGKILL':
            # A later run that writes in the folder and starts the library.
            later = [sys.executable, '-c', CHILD, json.dumps(dict(spec, call="aln().write(T)", fault='later',
                                                                  target=os.path.join(folder, 'later.ali')))]
            subprocess.run(later, cwd=case, env=env, capture_output=True, timeout=120)
            before = sorted(before + ['later.ali'])
        expected_status = {'SIGTERM': (-15, 143), 'SIGKILL': (-9, 137)}.get(fault, (0,))
        if call is None and fault not in ('SIGTERM', 'SIGKILL'):
            expected_status = None
        if expected_status and r.returncode not in expected_status:
            problems.append('exit status %d: %s' % (r.returncode, r.stderr[-300:]))
        # (HDF5 complains at exit of identifiers left open)
        if 'HDF5' in r.stderr:
            problems.append('HDF5 at exit: %s' % r.stderr[-300:])
        if fault == 'foreign pipe':
            if not stat.S_ISFIFO(os.lstat(target).st_mode):
                problems.append('pipe replaced')
        else:
            with open(watched, 'rb') as fh:
                if fh.read() != OLD.encode():
                    problems.append('old file changed')
        if fault == 'foreign link' and not os.path.islink(target):
            problems.append('link replaced')
        if listing(folder) != before:
            problems.append('folder holds %s' % listing(folder))
        left = [n for n in listing(tmp) if n != 'result.json']
        if left:
            problems.append('temporary folder holds %s' % left)
        if fault not in ('SIGTERM', 'SIGKILL'):
            if call is None:
                # The run's error is in its log, beside the command file.
                try:
                    with open(os.path.join(cwd, 'job.log')) as fh:
                        said = fh.read()
                except OSError:
                    said = ''
                reason = {'full disk': os.strerror(27)}.get(fault, os.strerror(13))
                if r.returncode == 0 or "%s: '%s'" % (reason, target) not in said:
                    problems.append('TOP run: status %d, %s' % (r.returncode, (r.stderr + said)[-300:]))
            else:
                try:
                    with open(result_file) as fh:
                        error = json.load(fh)
                except (OSError, ValueError):
                    error = {}
                if 'OSError' not in error.get('kind', []):
                    problems.append('raised %s' % (error or 'nothing'))
                elif target not in (error.get('text') or '') + str(error.get('filename')):
                    problems.append('error does not name the file: %s' % error.get('text'))
                elif fault == 'full disk' and error.get('errno') not in (27, 28) and \
                        os.strerror(27) not in error.get('text', ''):
                    problems.append('not the full-disk error: %s' % error.get('text'))
        shutil.rmtree(case, True)
        return problems

    def test_writers_under_faults(self):
        jobs = [(w, f) for w in CASES for f in FAULTS]
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(2, os.cpu_count() or 2)) as pool:
            outcomes = dict(zip(jobs, pool.map(lambda job: self.run_case(*job), jobs)))
        table = ['%-58s %s' % ('writer', ' | '.join(FAULTS))]
        for w in CASES:
            table.append('%-58s %s' % (w, ' | '.join(('ok' if not outcomes[(w, f)] else 'FAIL').center(len(f))
                                                   for f in FAULTS)))
        print('\n'.join(table), file=sys.stderr)
        failures = ['%s under %s: %s' % (w, f, '; '.join(p)) for (w, f), p in outcomes.items() if p]
        self.assertEqual(failures, [])


if __name__ == '__main__':
    unittest.main()
