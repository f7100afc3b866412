"""Every writer of the package under the faults of a full disk, a folder the
writer may not write in, another account's link and pipe in a shared sticky
folder, SIGTERM and SIGKILL in the middle of the write, a target name of 240
bytes under a full disk, the partial file removed before the close, a
read-only target of the writer's own and a writable target of another
account (in a folder writable by all without the sticky bit): the old file
is kept as it was, nothing else is written, nothing is left beside the target or in
the temporary folder (after a later run, for SIGKILL), the error is the
OSError of its cause naming the file, and the process ends cleanly. A
removed partial file either fails the write so or leaves the output whole;
the writable target of another account is replaced, keeping its owner,
group and mode.
And while another writer in another PID namespace (unshare) writes into the
folder and sweeps it and the temporary folder, or while a child forked by
multiprocessing is given SIGTERM: the write lands, the other writer's file
too, and nothing else is left.

The writers are found in the package itself (public callables that take a
file and say they write one), so that a writer added later fails the test
until it is walked here.

Usage: writer_faults_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22, KVL_SOURCE
(the source tree) and KVLRUN (the launcher); the writers run from a copy of these that `nobody`
can reach (tests/support/reachable_tree.py). Run as root (files are given to `nobody`); strace sends
the signals at the rename that would put the output in place, and holds it
up while the partial file is removed."""

import concurrent.futures
import gzip
import importlib
import inspect
import io
import json
import math
import os
import pkgutil
import pwd
import random
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel
from reachable_tree import runnable_copy  # noqa: E402

SOURCE = os.environ['KVL_SOURCE']
OLD = 'kept as it was\n'
# Chains of the searched database and profiles of the scanned list.
CHAINS = 30
# Faults of another writer's doing, under which the write lands.
SHARED_FAULTS = ('PID namespace sweep', 'forked SIGTERM')
FAULTS = ('full disk', 'read-only folder', 'foreign link', 'foreign pipe', 'SIGTERM', 'SIGKILL', 'long name',
          'partial removed', 'read-only target', 'foreign target') + SHARED_FAULTS
# A target name of this many bytes leaves no room for the partial file's
# mark in a name of at most 255 bytes.
LONG_NAME = 240
# How long the rename of the output is held up while its partial file is
# removed (microseconds): long enough for a poller among many busy threads.
RENAME_DELAY = 2000000

# Writer: (the call, with T the target and fixtures of CHILD; the target's
# name[, the file-size limit of the full disk, more than the inputs and the
# call's temporary files need, less than the target]). Several cases of one
# writer are "writer [variant]"; the writer's other outputs go to
# os.devnull or outside the target's folder, or are written after it.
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
    'korvanel.align_methods.align': ("align(aln(2), pp_matrix_output=T)", 'pp.mat'),
    'korvanel.align_methods.align [suboptimal]': ("os.chdir(os.path.dirname(T)); align(aln(2), n_subopt=1, "
                                                  "subopt_offset=1.0)", 'suboptimal_alignments.out'),
    'korvanel.align_methods.align2d': ("align2d(template_target(), pp_matrix_output=T)", 'pp.mat'),
    'korvanel.align_methods.align2d [gap matrix]': ("align2d(template_target(), gap_matrix_file=T)", 'gaps.mat'),
    'korvanel.align_methods.align2d [suboptimal]': ("os.chdir(os.path.dirname(T)); align2d(template_target(), "
                                                    "n_subopt=1, subopt_offset=1.0)", 'suboptimal_alignments2d.out'),
    'korvanel.comparison.compare_sequences': ("compare_sequences(aln(2), model(), matrix_file=T, "
                                              "variability_file=os.devnull)", 'seq.mat'),
    'korvanel.comparison.compare_sequences [variability]': ("compare_sequences(aln(2), model(), matrix_file="
                                                            "os.devnull, variability_file=T)", 'seq.var'),
    'korvanel.comparison.compare_structures': ("compare_structures(structures(), matrix_file=T, "
                                               "output='SHORT RMS')", 'family.mat'),
    'korvanel.comparison.compare_structures [DRMS]': ("compare_structures(structures(), matrix_file=T, "
                                                      "output='SHORT DRMS')", 'family.mat'),
    'korvanel.comparison.principal_components': ("principal_components(ID_MAT, T)", 'pc.txt'),
    'korvanel.density.DensityMap.fit_components': ("density().fit_components([PDB], output=T, angle_step=60.0, "
                                                   "seed=1)", 'fit.log'),
    'korvanel.density.DensityMap.write': ("density().write(T[:-len('.MRC')])", 'out.MRC'),
    'korvanel.density.DensityMap.write [XPLOR]': ("density().write(T[:-len('.XPLOR')], format='XPLOR')",
                                                  'out.XPLOR'),
    'korvanel.energy_reports.energy_profile': ("energy_profile(run(), T)", 'out.profile'),
    'korvanel.model_data.ModelData.write_properties': ("model().write_properties(T[:-len('.dih')], output='DIH')",
                                                       'out.dih'),
    'korvanel.model_data.ModelData.write_properties [PSA]': ("model().write_properties(T[:-len('.sol')], "
                                                             "output='PSA', step=0.5)", 'out.sol'),
    'korvanel.profiles.Profile.build': ("profile().build(database('chains.pir'), output_score_file=T)",
                                        'score.txt'),
    'korvanel.profiles.Profile.build [pssm]': ("profile().build(database('chains.pir'), output_pssm_file=T)",
                                               'pssm.txt'),
    'korvanel.pssmdb.make_pssmdb': ("make_pssmdb(env, PROFILES, T, RR, -150, 0.0032)", 'db.pssm', 4096),
    'korvanel.pssmdb.make_pssmdb [list file]': ("make_pssmdb(env, PROFILE_LIST, T, RR, -150, 0.0032)", 'db.pssm'),
    'korvanel.pssmdb.profile_scan': ("profile_scan(env, profile(), PSSMDB(env, PSSM), PROFILES, RR, "
                                     "matrix_offset=-150, full_scan=True, score_file=T)", 'scan.scores', 4096),
    'korvanel.pssmdb.profile_scan [summary]': ("profile_scan(env, profile(), PSSMDB(env, PSSM), PROFILE_LIST, RR, "
                                               "matrix_offset=-150, summary_file=T)", 'scan.sum'),
    'korvanel.restraints.Restraints.write': ("m = model(); m.restraints.add(3, 1, 1, [1, 2], [3.8, 0.1]); "
                                             "m.restraints.write(T)", 'out.rsr'),
    'korvanel.saxs.SaxsData.compute_pr': ("saxs_pr(T)", 'out.pr'),
    'korvanel.sequence_db.SequenceDB.filter': ("database().filter(30, T, os.devnull)", 'groups'),
    'korvanel.sequence_db.SequenceDB.filter [representatives]': ("database().filter(30, os.devnull, T)", 'reps',
                                                                  4),
    'korvanel.sequence_db.SequenceDB.search': ("database().search(aln(), data_file=T)", 'search.dat'),
    'korvanel.structure_alignment.malign3d': ("os.chdir(os.path.dirname(T)); malign3d(structures(), "
                                              "write_fit=True, current_directory=True)", '1ubq.fit'),
    'korvanel.structure_alignment.segment_matching': ("segments(cutoff=1e30, distribution_file=T)", 'sm.dist'),
    'korvanel.structure_alignment.segment_matching [root]': ("segments(T[:-len('.P00010000.pap')], cutoff=-1e30)",
                                                             'sm.P00010000.pap'),
    'korvanel.top.make_chains': ("os.chdir(os.path.dirname(T)); top.make_chains(model(), 'ubq')", 'ubqA.chn'),
    'korvanel.trealn.trealn': ("trealn(three(), alignment_type='TREE', dendrogram_output=T)", 'tree.txt'),
    'korvanel.trealn.trealn [pp matrix]': ("trealn(three(), pp_matrix_to_file=True, pp_matrix_output=T)", 'pp.mat'),
    'TOP WRITE_MODEL': (None, 'out.pdb', 16384),
}

# Found by the search but writing no file a caller names.
NOT_WRITERS = {
    'korvanel.align_methods.dendrogram': 'reads a matrix file, writes the log',
    'korvanel.alignments.AlignmentEditing.append_model': 'an atom file name kept in the entry',
    'korvanel.optimizers.ConjugateGradients.optimize': 'output names log reports',
    'korvanel.optimizers.MolecularDynamics.optimize': 'output names log reports',
    'korvanel.pssmdb.PSSMDB.read': 'reads',
    'korvanel.editing.ModelEditing.read': 'reads; its documentation says how a file is written back',
    'korvanel.top.top_open': 'opens a unit; WRITE_LINE and CLOSE write through the file layer',
    'korvanel.energy_reports.energy': 'writes its profile through energy_profile',
    'korvanel.comparison.consensus': 'pp_matrix_output names a log report',
    'korvanel._partial.temporary_file': 'a temporary file of its own name (the profile lists of profile_scan)',
    'korvanel.atom_arrays.ModelArrays.residue_properties': 'output names a property; nothing is written',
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
ID_MAT = os.path.join(FIX, 'id.mat')
PSSM = os.path.join(FIX, 'all.pssm')
PROFILE_LIST = os.path.join(FIX, 'profiles.list')
with open(PROFILE_LIST) as fh:
    PROFILES = fh.read().split()
RR = '$(LIB)/as1.sim.mat'
UBQ = 'MQIFVKTLTGKTITLEVEPSDTIENVKAKIQDKEGIPPDQQRLIFAGKQLEDGRTLSDYNIQKESTLHLVLRLRGG'
with redirect_stdout(io.StringIO()):
    import korvanel
    from korvanel import (PSSMDB, Alignment, ComparativeModel, DensityMap, Environment, Model, Profile, SaxsData,
                          SequenceDB, align, align2d, align_methods, compare_sequences, compare_structures,
                          energy_profile, make_pssmdb, malign3d, principal_components, profile_scan,
                          segment_matching, top, trealn)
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

def template_target():
    a = template_aln()
    a.append_sequence(UBQ)
    return a

def structures():
    """Two structure entries of the same coordinates, named for two atom
    files of the fixtures' folder (fitted files named after them go to the
    current folder)."""
    a = Alignment(env)
    for k, name in enumerate(('1ubq.pdb', 'ubq2.pdb')):
        a.append_model(model(), atom_file=os.path.join(FIX, name), align_code='ubq%d' % k)
    return a

def three():
    return Alignment(env, os.path.join(FIX, 'three.ali'))

def density():
    return DensityMap(os.path.join(FIX, 'ubq.mrc'), resolution=8.0)

def run():
    """A modelling run of ubiquitin on itself with its restraints."""
    cm = ComparativeModel(Environment(atom_files_directory=[FIX]), os.path.join(FIX, 'ubq-self.ali'),
                          templates=['1ubq'], target='self', output_dir=os.getcwd(), dihedral_restraints=False)
    cm.build_initial_model(write=False)
    ed = cm._new_energy_data()
    try:
        cm.make_restraints(ed)
    finally:
        korvanel.lib.kvl_energy_data_free(ed)
    return cm

def segments(root=None, **options):
    """The one placement of the two segments of seg.ali: its alignment
    files named from `root` (default in the current folder), its score
    distribution to os.devnull unless given."""
    options.setdefault('distribution_file', os.devnull)
    segment_matching(Alignment(env, os.path.join(FIX, 'seg.ali'), remove_gaps=False),
                     root or os.path.join(os.getcwd(), 'sm'), (0, 0, 0), (0, 0, 0, 0), (0, 0, 0, 0), (0, 0, 0, 0),
                     **options)

def saxs_pr(target):
    m = model()
    SaxsData(m, formfactor_file=os.path.join(os.environ['KVL_SOURCE'], 'kvllib', 'formfactors-int_tab_solvation.lib'),
             ns=21, s_max=0.4, spaceflag='real').compute_pr(m, target)

def profile():
    return Profile.from_sequences(env, ['MQIFVKTLTGKTITLEVEPSDTIENVKAKIQ', 'MQIFVKTLTGKTITLEVEPSDTIENVKAKIE'])

def database(name='db.pir'):
    db = SequenceDB(env)
    db.read(os.path.join(FIX, name))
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

def fork_at_partial():
    """Once a partial file of the write is there, a child forked by
    multiprocessing is given SIGTERM (as Pool.terminate does); its exit
    status goes to the result file's ".fork"."""
    import multiprocessing, time
    folders = [os.path.dirname(T), os.environ['KORVANEL_TMPDIR']]
    for _ in range(6000):
        if any('.kvl' in n for d in folders for n in os.listdir(d)):
            child = multiprocessing.get_context('fork').Process(target=time.sleep, args=(60,))
            child.start()
            child.terminate()
            child.join()
            with open(spec['result'] + '.fork', 'w') as fh:
                fh.write(str(child.exitcode))
            return
        time.sleep(0.01)

result = {}
with redirect_stdout(io.StringIO()):
    if spec['fault'] == 'forked SIGTERM':
        import threading
        threading.Thread(target=fork_at_partial, daemon=True).start()
    if spec['fault'] in ('full disk', 'long name'):
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (spec['limit'], resource.RLIM_INFINITY))
    try:
        exec(spec['call'])
    except BaseException as e:
        result = {'kind': [c.__name__ for c in type(e).__mro__], 'errno': getattr(e, 'errno', None),
                  'text': str(e), 'filename': getattr(e, 'filename', None), 'folder': os.getcwd()}
    resource.setrlimit(resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
with open(spec['result'], 'w') as fh:
    json.dump(result, fh)
'''


# Another writer in another PID namespace (another node or container on a
# shared folder): it starts, then on a line of standard input writes a file
# into the folder argv[1] (the library sweeps that folder first) and sweeps
# the temporary folder argv[2].
SWEEPER = r'''
import io, os, sys
from contextlib import redirect_stdout
folder, tmp = sys.argv[1:3]
with redirect_stdout(io.StringIO()):
    from korvanel import Alignment, Environment, _partial
    a = Alignment(Environment())
    a.append_sequence('MQIFVKTLTG')
sys.stdin.readline()
with redirect_stdout(io.StringIO()):
    a.write(os.path.join(folder, 'other.ali'))
    _partial.sweep(tmp)
'''


def partials_in(*folders):
    return [n for d in folders for n in os.listdir(d) if '.kvl' in n]


def write_map(path, n, voxel):
    """A cubic MRC map of n points a side: a Gaussian blob at its centre."""
    words = [0] * 256
    words[0:4] = [n, n, n, 2]
    words[7:10] = [n, n, n]
    words[16:19] = [1, 2, 3]
    header = bytearray(struct.pack('<256i', *words))
    struct.pack_into('<3f', header, 40, n * voxel, n * voxel, n * voxel)
    struct.pack_into('<3f', header, 52, 90.0, 90.0, 90.0)
    header[208:216] = b'MAP DA\x00\x00'
    c = (n - 1) / 2.0
    values = [math.exp(-((x - c) ** 2 + (y - c) ** 2 + (z - c) ** 2) / 8.0)
              for z in range(n) for y in range(n) for x in range(n)]
    with open(path, 'wb') as fh:
        fh.write(bytes(header) + struct.pack('<%df' % len(values), *values))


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
        # The writers run from a copy that `nobody` can reach.
        try:
            cls.runnable = runnable_copy(cls.base, cls.nobody)
        except RuntimeError as error:
            shutil.rmtree(cls.base)
            raise unittest.SkipTest(str(error))
        cls.fixtures = os.path.join(cls.base, 'fixtures')
        os.mkdir(cls.fixtures)
        shutil.copy(os.path.join(SOURCE, 'tests', 'structure_files', 'data', '1ubq.pdb'), cls.fixtures)
        with open(os.path.join(cls.fixtures, 'db.pir'), 'w') as fh:
            fh.write('>P1;one\nsequence:one:::::::-1.00:-1.00\nMKVLLEAGHILK*\n'
                     '>P1;two\nsequence:two:::::::-1.00:-1.00\nMQIFVKTLTG*\n')
        with gzip.open(os.path.join(cls.fixtures, 'db.fasta.gz'), 'wt') as fh:
            fh.write('>one\nMKVLLEAGHILK\n>two\nMQIFVKTLTG\n>three\nPEPTIDE\n')
        ubq = 'MQIFVKTLTGKTITLEVEPSDTIENVKAKIQDKEGIPPDQQRLIFAGKQLEDGRTLSDYNIQKESTLHLVLRLRGG'
        pir = {'three.ali': [('a', 'sequence', ubq), ('b', 'sequence', ubq[:40] + 'W' + ubq[41:]),
                             ('c', 'sequence', ubq[10:])],
               'ubq-self.ali': [('1ubq', 'structureX:1ubq:FIRST:A:LAST:A', ubq), ('self', 'sequence', ubq)],
               'seg.ali': [('one', 'sequence', 'AWCWAAAHWYAA'), ('two', 'sequence', 'AAWCWAAAHWYA'),
                           ('mask', 'sequence', '-AAA---AAA--')]}
        for name, entries in pir.items():
            with open(os.path.join(cls.fixtures, name), 'w') as fh:
                for code, header, residues in entries:
                    fh.write('>P1;%s\n%s%s\n%s*\n' % (code, header, ':' * (9 - header.count(':')), residues))
        write_map(os.path.join(cls.fixtures, 'ubq.mrc'), 16, 4.0)
        with redirect_stdout(io.StringIO()):
            env = korvanel.Environment()
            korvanel.id_table(korvanel.Alignment(env, os.path.join(cls.fixtures, 'three.ali')),
                              os.path.join(cls.fixtures, 'id.mat'))
            # Random chains and profiles, enough for the score statistics.
            rng = random.Random(5)
            chains = [''.join(rng.choice('ACDEFGHIKLMNPQRSTVWY') for _ in range(rng.randint(30, 60)))
                      for _ in range(2 * CHAINS)]
            with open(os.path.join(cls.fixtures, 'chains.pir'), 'w') as fh:
                for k, residues in enumerate(chains[:CHAINS]):
                    fh.write('>P1;c%d\nsequence:c%d:::::::-1.00:-1.00\n%s*\n' % (k, k, residues))
            names = []
            for k, residues in enumerate(chains[CHAINS:]):
                names.append(os.path.join(cls.fixtures, 'p%d.prf' % k))
                korvanel.Profile.from_sequences(env, [residues]).write(names[-1])
            with open(os.path.join(cls.fixtures, 'profiles.list'), 'w') as fh:
                fh.write(''.join(n + '\n' for n in names))
            korvanel.make_pssmdb(env, names, os.path.join(cls.fixtures, 'all.pssm'), '$(LIB)/as1.sim.mat', -150,
                                 0.0032)
        for root, dirs, files in os.walk(cls.fixtures):
            for name in files:
                os.chmod(os.path.join(root, name), 0o644)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.base, True)

    def test_every_writer_is_walked(self):
        walked = {name.split(' [')[0] for name in CASES if name.startswith('korvanel.')}
        self.assertEqual(package_writers(), walked | set(NOT_WRITERS))

    def run_shared_case(self, writer, fault):
        """What running `writer` while another writer does `fault` left: a
        list of faults found (None where the fault cannot be made: no fork
        inside a TOP run). The write is held at its first rename so that
        the fault finds its partial file."""
        call, name = CASES[writer][:2]
        if call is None and fault == 'forked SIGTERM':
            return None
        case = tempfile.mkdtemp(dir=self.base)
        os.chmod(case, 0o755)
        folder, tmp = os.path.join(case, 'out'), os.path.join(case, 'tmp')
        for d in (folder, tmp):
            os.mkdir(d)
        os.chmod(tmp, 0o1777)
        target = os.path.join(folder, name)
        with open(target, 'w') as fh:
            fh.write(OLD)
        before = listing(folder)
        result_file = os.path.join(tmp, 'result.json')
        env = dict(os.environ, **self.runnable, KORVANEL_TMPDIR=tmp, TMPDIR=tmp)
        spec = {'call': call, 'target': target, 'fault': fault, 'fixtures': self.fixtures, 'result': result_file,
                'limit': 0}
        if call is None:
            top_dir = os.path.join(case, 'top')
            os.mkdir(top_dir)
            with open(os.path.join(top_dir, 'job.top'), 'w') as fh:
                fh.write('READ_MODEL FILE = %s\n%s FILE = %s\n' % (os.path.join(self.fixtures, '1ubq.pdb'),
                                                                    writer.split()[1], target))
            command, cwd = [self.runnable['KVLRUN'], 'job.top'], top_dir
        else:
            command, cwd = [sys.executable, '-c', CHILD, json.dumps(spec)], case
        calls = 'rename,renameat,renameat2'
        command = ['strace', '-f', '-qq', '-o', '/dev/null', '-e', 'trace=' + calls, '-e',
                   'inject=%s:delay_enter=2000000:when=1' % calls] + command
        problems = []
        sweeper = None
        if fault == 'PID namespace sweep':
            sweeper = subprocess.Popen(['unshare', '--pid', '--fork', '--mount-proc', sys.executable, '-c', SWEEPER,
                                        folder, tmp], cwd=case, env=env, stdin=subprocess.PIPE,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        process = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
        try:
            if sweeper:
                deadline = time.monotonic() + 120
                while process.poll() is None and time.monotonic() < deadline and not partials_in(folder, tmp):
                    time.sleep(0.01)
                if process.poll() is not None:
                    problems.append('no partial file seen')
                swept = sweeper.communicate('\n', timeout=120)[1]
                if sweeper.returncode != 0:
                    problems.append('other writer: status %d: %s' % (sweeper.returncode, swept[-300:]))
                before = sorted(before + ['other.ali'])
            stderr = process.communicate(timeout=120)[1]
        except subprocess.TimeoutExpired:
            for p in (process, sweeper):
                if p:
                    p.kill()
                    p.wait()
            return ['hung']
        if process.returncode != 0:
            problems.append('exit status %d: %s' % (process.returncode, stderr[-300:]))
        if call is not None:
            try:
                with open(result_file) as fh:
                    error = json.load(fh)
            except (OSError, ValueError):
                error = {'text': 'no result'}
            if error:
                problems.append('raised %s' % error)
        if fault == 'forked SIGTERM':
            try:
                with open(result_file + '.fork') as fh:
                    forked = fh.read()
            except OSError:
                forked = 'no partial file seen'
            if forked != '-15':
                problems.append('forked child: %s' % forked)
        with open(target, 'rb') as fh:
            written = fh.read()
        if not written or written == OLD.encode():
            problems.append('output not written (%d bytes)' % len(written))
        # (a writer's other outputs are written beside the target)
        if set(before) - set(listing(folder)) or partials_in(folder):
            problems.append('folder holds %s' % listing(folder))
        left = [n for n in listing(tmp) if not n.startswith('result.json')]
        if left:
            problems.append('temporary folder holds %s' % left)
        shutil.rmtree(case, True)
        return problems

    def run_case(self, writer, fault):
        """What running `writer` under `fault` left: a list of faults found."""
        if fault in SHARED_FAULTS:
            return self.run_shared_case(writer, fault)
        call, name, limit = (CASES[writer] + (16,))[:3]
        if fault == 'long name' and call and 'os.chdir(os.path.dirname(T))' in call:
            return None  # the writer names the file itself
        case = tempfile.mkdtemp(dir=self.base)
        os.chmod(case, 0o755)
        folder, tmp, elsewhere = (os.path.join(case, n) for n in ('out', 'tmp', 'victim'))
        for d in (folder, tmp, elsewhere):
            os.mkdir(d)
        os.chmod(tmp, 0o1777)
        if fault == 'long name':
            name = 'x' * (LONG_NAME - len(name)) + name
        target = os.path.join(folder, name)
        user = None
        watched = target
        if fault in ('read-only target', 'foreign target'):
            os.chmod(folder, 0o777)
        if fault == 'read-only target':
            user = self.nobody.pw_uid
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
            elif fault == 'read-only target':
                os.chown(target, self.nobody.pw_uid, self.nobody.pw_gid)
                os.chmod(target, 0o444)
            elif fault == 'foreign target':
                os.chown(target, self.nobody.pw_uid, self.nobody.pw_gid)
                os.chmod(target, 0o664)
        before = listing(folder)
        result_file = os.path.join(tmp, 'result.json')
        env = dict(os.environ, **self.runnable, KORVANEL_TMPDIR=tmp, TMPDIR=tmp)
        spec = {'call': call, 'target': target, 'fault': fault, 'fixtures': self.fixtures, 'result': result_file,
                'limit': limit}
        if call is None:
            top_dir = os.path.join(case, 'top')
            os.mkdir(top_dir)
            os.chmod(top_dir, 0o777)
            with open(os.path.join(top_dir, 'job.top'), 'w') as fh:
                fh.write('READ_MODEL FILE = %s\n%s FILE = %s\n' % (os.path.join(self.fixtures, '1ubq.pdb'),
                                                                  writer.split()[1], target))
            command, cwd = [self.runnable['KVLRUN'], 'job.top'], top_dir
        else:
            command, cwd = [sys.executable, '-c', CHILD, json.dumps(spec)], case
        preexec = None
        calls = 'rename,renameat,renameat2'
        if fault in ('SIGTERM', 'SIGKILL'):
            command = ['strace', '-f', '-qq', '-o', '/dev/null', '-e', 'trace=' + calls, '-e',
                       'inject=%s:signal=%s:error=EINTR' % (calls, fault)] + command
        elif fault == 'partial removed':
            # (a compressed output's partial file is in the temporary folder
            # until the compressor, started after the close, has read it)
            if name.endswith('.gz'):
                calls += ',clone,clone3,fork,vfork'
            command = ['strace', '-f', '-qq', '-o', '/dev/null', '-e', 'trace=' + calls, '-e',
                       'inject=%s:delay_enter=%d' % (calls, RENAME_DELAY)] + command
        elif fault in ('full disk', 'long name') and call is None:
            def preexec():
                import resource
                import signal
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        removed = []
        try:
            if fault == 'partial removed':
                watch = (tmp, re.escape(name[:-len('.gz')]) + r'\.kvl.*\.tmp$') if name.endswith('.gz') else \
                    (folder, r'\.kvl.*\.tmp$')
                r = self.removing_partial(command, cwd, env, watch, removed)
            else:
                group = {} if user is None else {'group': self.nobody.pw_gid, 'extra_groups': []}
                r = subprocess.run(command, cwd=cwd, env=env, user=user, capture_output=True, text=True,
                                   timeout=120, preexec_fn=preexec, **group)
        except subprocess.TimeoutExpired:
            return ['hung']
        problems = []
        if fault == 'partial removed' and not removed:
            problems.append('no partial file seen beside the target')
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
        error = self.error_of(call, result_file)
        # Faults after which the output lands whole (or, for a removed
        # partial file, fails naming the target).
        lands = fault == 'foreign target' or (fault == 'partial removed' and not error and r.returncode == 0)
        if fault == 'foreign pipe':
            if not stat.S_ISFIFO(os.lstat(target).st_mode):
                problems.append('pipe replaced')
        elif lands:
            with open(watched, 'rb') as fh:
                if fh.read() in (OLD.encode(), b''):
                    problems.append('output not written')
            st = os.stat(watched)
            kept = (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode))
            if fault == 'foreign target' and kept != (self.nobody.pw_uid, self.nobody.pw_gid, 0o664):
                problems.append('owner, group and mode not kept: %d %d %o' % kept)
        else:
            with open(watched, 'rb') as fh:
                if fh.read() != OLD.encode():
                    problems.append('old file changed')
        if fault == 'foreign link' and not os.path.islink(target):
            problems.append('link replaced')
        if lands:
            # (a writer's other outputs beside the target land too)
            left = [n for n in listing(folder) if re.search(r'\.kvl.*\.tmp$', n)]
            if left:
                problems.append('folder holds %s' % left)
        elif listing(folder) != before:
            problems.append('folder holds %s' % listing(folder))
        left = [n for n in listing(tmp) if n != 'result.json']
        if left:
            problems.append('temporary folder holds %s' % left)
        if fault not in ('SIGTERM', 'SIGKILL') and not lands:
            if call is None:
                # The run's error is in its log, beside the command file.
                try:
                    with open(os.path.join(cwd, 'job.log')) as fh:
                        said = fh.read()
                except OSError:
                    said = ''
                reason = {'full disk': os.strerror(27), 'long name': os.strerror(27),
                          'partial removed': os.strerror(2)}.get(fault, os.strerror(13))
                if r.returncode == 0 or "%s: '%s'" % (reason, target) not in said:
                    problems.append('TOP run: status %d, %s' % (r.returncode, (r.stderr + said)[-300:]))
            else:
                # (a file written in the current folder is named as the writer was given it)
                named = error.get('filename') and os.path.join(error['folder'], error['filename'])
                if 'OSError' not in error.get('kind', []):
                    problems.append('raised %s' % (error or 'nothing'))
                elif target not in (error.get('text') or '') + str(error.get('filename')) and named != target:
                    problems.append('error does not name the file: %s' % error.get('text'))
                elif fault in ('full disk', 'long name') and error.get('errno') not in (27, 28) and \
                        os.strerror(27) not in error.get('text', ''):
                    problems.append('not the full-disk error: %s' % error.get('text'))
        shutil.rmtree(case, True)
        return problems

    @staticmethod
    def error_of(call, result_file):
        """The error the writer raised ({} for none or the TOP run)."""
        if call is None:
            return {}
        try:
            with open(result_file) as fh:
                return json.load(fh)
        except (OSError, ValueError):
            return {}

    @staticmethod
    def removing_partial(command, cwd, env, watch, removed):
        """Runs the command, removing the first partial file that appears
        in the folder of `watch` with a name that its pattern matches (its
        name in `removed`)."""
        folder, pattern = watch
        with tempfile.TemporaryFile('w+') as out, tempfile.TemporaryFile('w+') as err:
            process = subprocess.Popen(command, cwd=cwd, env=env, stdout=out, stderr=err, text=True)
            while process.poll() is None and not removed:
                for name in os.listdir(folder):
                    if re.search(pattern, name):
                        try:
                            os.unlink(os.path.join(folder, name))
                            removed.append(name)
                        except FileNotFoundError:
                            pass
                        break
                # (a poll that never sleeps starves the other cases' threads)
                time.sleep(0.002)
            try:
                process.wait(timeout=120)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                raise
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(command, process.returncode, out.read(), err.read())

    def test_writers_under_faults(self):
        jobs = [(w, f) for w in CASES for f in FAULTS]
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(2, os.cpu_count() or 2)) as pool:
            outcomes = dict(zip(jobs, pool.map(lambda job: self.run_case(*job), jobs)))
        table = ['%-58s %s' % ('writer', ' | '.join(FAULTS))]
        for w in CASES:
            cells = ('n/a' if outcomes[(w, f)] is None else 'ok' if not outcomes[(w, f)] else 'FAIL' for f in FAULTS)
            table.append('%-58s %s' % (w, ' | '.join(c.center(len(f)) for c, f in zip(cells, FAULTS))))
        print('\n'.join(table), file=sys.stderr)
        failures = ['%s under %s: %s' % (w, f, '; '.join(p)) for (w, f), p in outcomes.items() if p]
        self.assertEqual(failures, [])


if __name__ == '__main__':
    unittest.main()
