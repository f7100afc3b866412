"""The examples of examples/, run with kvlrun in a copy of the folder, and
the modelling layer of the Python package on their data.

Usage: examples_test.py [unittest arguments]; the environment gives KVLRUN
(the program), KVL_BUILD (the build tree) and KVL_SOURCE (the source tree)."""

import gzip
import math
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from example_files import copy_examples, example_files, unignored_outputs

KVLRUN = os.environ['KVLRUN']
BUILD = os.environ['KVL_BUILD']
SOURCE = os.environ['KVL_SOURCE']
EXAMPLES = os.path.join(SOURCE, 'examples')


def read_pdb(path):
    """{(residue index, atom name): (x, y, z)} of the ATOM records, residues
    numbered 1.. in file order (the first alternate location only)."""
    opener = gzip.open if path.endswith('.gz') else open
    atoms, residues = {}, []
    with opener(path, 'rt') as fh:
        for line in fh:
            if not line.startswith('ATOM'):
                continue
            key = (line[21], line[22:27])
            if not residues or residues[-1] != key:
                residues.append(key)
            name = (len(residues), line[12:16].strip())
            atoms.setdefault(name, tuple(float(line[c:c + 8]) for c in (30, 38, 46)))
    return atoms


# The branch axis and the two methyls of the residues whose methyls the
# IUPAC rules name by their handedness.
BRANCHES = {'VAL': ('N', 'CA', 'CB', 'CG1', 'CG2'), 'LEU': ('CA', 'CB', 'CG', 'CD1', 'CD2')}


def torsion(p0, p1, p2, p3):
    """The dihedral p0-p1-p2-p3 in degrees (clockwise positive)."""
    b0, b1, b2 = ([q - p for p, q in zip(a, b)] for a, b in ((p0, p1), (p1, p2), (p2, p3)))

    def cross(u, v):
        return [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]]

    def dot(u, v):
        return sum(a * b for a, b in zip(u, v))
    n1, n2 = cross(b0, b1), cross(b1, b2)
    return math.degrees(math.atan2(dot(cross(n1, n2), b1) / math.sqrt(dot(b1, b1)), dot(n1, n2)))


def reversed_branches(path):
    """The VAL and LEU residues of a PDB file (name and number) whose
    methyls break the IUPAC rule: the second methyl's dihedral about the
    branch axis lies clockwise from the first's (N-CA-CB-CG2 about 120
    degrees from N-CA-CB-CG1, CA-CB-CG-CD2 from CA-CB-CG-CD1). Also the
    number of residues judged."""
    residues = {}
    with open(path) as fh:
        for line in fh:
            if line.startswith('ATOM') and line[17:20] in BRANCHES:
                atoms = residues.setdefault((line[17:20], line[21], line[22:27].strip()), {})
                atoms[line[12:16].strip()] = tuple(float(line[c:c + 8]) for c in (30, 38, 46))
    found = []
    for (name, chain, number), atoms in residues.items():
        a, b, c, first, second = BRANCHES[name]
        turn = (torsion(atoms[a], atoms[b], atoms[c], atoms[second])
                - torsion(atoms[a], atoms[b], atoms[c], atoms[first])) % 360.0
        if not 0.0 < turn < 180.0:
            found.append(name + number)
    return found, len(residues)


def read_alignment(path):
    """The rows of the PIR entries, in file order."""
    with open(path) as fh:
        text = fh.read()
    rows = []
    for block in text.split('>P1;')[1:]:
        lines = block.splitlines()
        rows.append(''.join(lines[2:]).replace(' ', '').rstrip('*'))
    return rows


def ca_rms(atoms, reference, pairs):
    total = 0.0
    for a, b in pairs:
        total += sum((p - q) ** 2 for p, q in zip(atoms[(a, 'CA')], reference[(b, 'CA')]))
    return math.sqrt(total / len(pairs))


STAND_IN_JOB = r"""
import ctypes, korvanel.comparative as C, korvanel.restraints as R
calls = []
def restraints_make(self, kind, atoms=None, alignment=None, energy_data=None, residue_span_range=(0, 99999),
                    distance_atoms=((), ()), distance_group=9, signed_span=False, distance_sd_scale=1.0,
                    gap_allowance=(0.0, 0.0), **settings):
    calls.append(('make', kind, distance_group, len(atoms), len(distance_atoms[0]), len(distance_atoms[1]),
                  tuple(residue_span_range), int(signed_span), round(distance_sd_scale, 3),
                  (0.0,) + tuple(round(v, 3) for v in gap_allowance)))
    return 0
def make_schedule(model, number, span, scale):
    s = C._ModelHead.from_address(model._mdl).schedule
    s.nsteps, s.current_step = 3, 1
    for k, second in enumerate((2, 4, 9999)):
        s.optimizer[k] = 1
        s.residue_span_range[k][0], s.residue_span_range[k][1] = 0, second
    calls.append(('schedule', number, len(scale), scale[13], scale[24], scale[30]))
def randomize(model, deviation, atoms=None):
    calls.append(('randomize', round(C.lib.kvl_random_number(model.env._libs), 6), len(atoms), round(deviation, 3)))
class CG:
    def optimize(self, model, ed, atoms, min_atom_shift=0.01, max_iterations=200, residue_span_range=(0, 99999),
                 output='NO_REPORT'):
        calls.append(('cg', residue_span_range[0], residue_span_range[1], max_iterations, output, len(atoms),
                      -1 if ed.dynamic_korvanel else 0, round(ed.contact_shell, 1)))
        return 100.0 - len(calls)
class MD:
    def optimize(self, model, ed, atoms, max_iterations=200, temperature=293.0, init_velocities=True,
                 md_return='FINAL', residue_span_range=(0, 99999), **settings):
        calls.append(('md', int(init_velocities), temperature, max_iterations, residue_span_range[1], md_return,
                      len(atoms)))
        return 0.0
C.lib.kvl_random_number.restype = ctypes.c_float
C.lib.kvl_random_number.argtypes = [ctypes.c_void_p]
R.Restraints.make = restraints_make
C.Model.randomize_xyz = randomize
C.make_schedule, C.ConjugateGradients, C.MolecularDynamics = make_schedule, CG, MD
run = ComparativeModel(Environment(atom_files_directory=data), os.path.join(data, "ALIGNMENT"),
                       templates=["TEMPLATE"], target="1trn", models=2, output_dir=out, rand_seed=-100,
                       OPTIONS)
results = run.make()
for c in calls:
    print("call", c)
for m in results:
    print("result", os.path.basename(m["file"]), m["seed"], m["objective"])
for seed in (-100, -101):
    C.lib.kvl_libraries_rand_seed_set(run.env._libs, seed)
    print("draw", seed, round(C.lib.kvl_random_number(run.env._libs), 6))
"""


class ExampleCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='kvl-example-')
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.examples = os.path.join(self.dir, 'examples')
        # What the repository holds, without what earlier runs left there.
        copy_examples(SOURCE, self.examples)
        self.env = dict(os.environ, LIBS_LIB9v22=os.path.join(BUILD, 'kvllib', 'libs.lib'),
                        PYTHONDONTWRITEBYTECODE='1')
        for name in ('ZOZEZEDOVI9v22', 'PYTHONPATH', 'ORIGPYPATH'):
            self.env.pop(name, None)

    def run_kvl(self, script, *arguments, cwd=None):
        return subprocess.run([KVLRUN, script] + list(arguments), cwd=cwd or self.dir, env=self.env, input='',
                              capture_output=True, text=True, timeout=300)

    def read(self, *parts):
        with open(os.path.join(self.examples, *parts)) as fh:
            return fh.read()

    def assert_outputs_ignored(self):
        """Everything the examples wrote beside themselves is git-ignored."""
        self.assertEqual(unignored_outputs(SOURCE, self.examples), [])


class TrypsinExampleTest(ExampleCase):
    def test_the_model_is_complete_and_as_close_as_its_template(self):
        # Run from another directory: the example finds its data itself.
        r = self.run_kvl(os.path.join('examples', 'model_trypsin.py'))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_outputs_ignored()
        log = self.read('model_trypsin.log')
        self.assertIn('Initial model of 1trn written to ' + os.path.join(self.examples, '1trn.ini'), log)
        self.assertIn('Templates, atoms transferred, atoms undefined:', log)
        # One initial model, two optimised ones.
        written = sorted(f for f in os.listdir(self.examples) if f.startswith('1trn.'))
        self.assertEqual(written, ['1trn.B0001.pdb', '1trn.B0002.pdb', '1trn.ini'])
        # The log follows the protocol stage by stage, in order.
        stages = ['Initial model of 1trn written to', 'Restraints made: ', 'Model 1 of 2 (seed -8123)',
                  'schedule step 1 of ', 'annealing (loop) of the ', 'with the pair potential (weight 4)',
                  'final minimisation of the side chains',
                  'Model 1 of 1trn written to', 'Model 2 of 2 (seed -8124)', 'Model 2 of 1trn written to',
                  '1trn.B0002.pdb  objective ', 'Total CPU time']
        places = [log.find(text) for text in stages]
        self.assertTrue(all(p >= 0 for p in places), list(zip(stages, places)))
        self.assertEqual(places, sorted(places))

        model = read_pdb(os.path.join(self.examples, '1trn.ini'))
        real = read_pdb(os.path.join(self.examples, 'data', '1TRN_A.pdb.gz'))
        template = read_pdb(os.path.join(self.examples, 'data', '1TAB_E.pdb.gz'))
        for xyz in model.values():
            self.assertNotIn(-999.0, xyz)
        # Exactly the heavy atoms of the real structure.
        self.assertEqual(set(model), set(real))

        rows = read_alignment(os.path.join(self.examples, 'data', '1trn-1tab.ali'))
        pairs, t, m = [], 0, 0
        for a, b in zip(rows[0], rows[1]):
            t += a != '-'
            m += b != '-'
            if a != '-' and b != '-':
                pairs.append((m, t))
        model_rms = ca_rms(model, real, [(m, m) for m, _ in pairs])
        template_rms = ca_rms(template, real, [(t, m) for m, t in pairs])
        self.assertGreater(len(pairs), 220)
        self.assertLess(model_rms, 1.0)
        self.assertAlmostEqual(model_rms, template_rms, delta=0.05)

    def test_the_alignment_script_writes_the_shipped_alignment(self):
        data = os.path.join(self.examples, 'data')
        os.remove(os.path.join(data, '1trn-1tab.ali'))
        # The script takes its alignment code from the benchmark beside the examples.
        os.makedirs(os.path.join(self.dir, 'bench'))
        os.symlink(os.path.join(os.path.dirname(EXAMPLES), 'bench', 'modelling'),
                   os.path.join(self.dir, 'bench', 'modelling'))
        # From another directory: the script finds its files itself.
        subprocess.run(['/usr/bin/python3', os.path.join('examples', 'data', 'make_alignment.py')], cwd=self.dir,
                       check=True)
        with open(os.path.join(EXAMPLES, 'data', '1trn-1tab.ali')) as fh:
            self.assertEqual(self.read('data', '1trn-1tab.ali'), fh.read())


class ExampleFilesTest(unittest.TestCase):
    """The copies of examples/ the tests run in hold what the repository
    tracks; the files a run leaves are told from it by the .gitignore."""

    def tree(self):
        root = tempfile.mkdtemp(prefix='kvl-example-files-')
        self.addCleanup(shutil.rmtree, root, True)
        files = {'.gitignore': '*.log\n/examples/*.pdb\n/examples/out/\n',
                 'examples/job.py': 'print(1)\n', 'examples/data/a.ali': '>P1;a\n',
                 'examples/job.log': 'log\n', 'examples/m.B0001.pdb': 'ATOM\n', 'examples/out/m.pdb': 'ATOM\n',
                 'examples/m.B0001.xref': 'xref\n'}
        for name, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
            with open(os.path.join(root, name), 'w') as fh:
                fh.write(text)
        return root

    def test_copies_hold_the_tracked_files_and_outputs_are_told_apart(self):
        for checkout in (True, False):
            with self.subTest(checkout=checkout):
                root = self.tree()
                if checkout:
                    subprocess.run(['git', 'init', '-q', root], check=True)
                    subprocess.run(['git', '-C', root, 'add', '.gitignore', 'examples/job.py', 'examples/data'],
                                   check=True)
                    # A tracked file of an ignored form is still an example.
                    subprocess.run(['git', '-C', root, 'add', '-f', 'examples/m.B0001.pdb'], check=True)
                    wanted = ['data/a.ali', 'job.py', 'm.B0001.pdb']
                else:
                    # Outside a checkout: every file the .gitignore does not name.
                    wanted = ['data/a.ali', 'job.py', 'm.B0001.xref']
                self.assertEqual(sorted(example_files(root)), wanted)
                copy = os.path.join(root, 'copy')
                copy_examples(root, copy)
                found = sorted(os.path.relpath(os.path.join(d, f), copy).replace(os.sep, '/')
                               for d, _, names in os.walk(copy) for f in names)
                self.assertEqual(found, wanted)
                # Outputs of a run in the copy: ignored ones pass, others are named.
                os.makedirs(os.path.join(copy, 'out'))
                for name in ('run.log', 'out/m.pdb', 'm.B0002.pdb', 'new.xref'):
                    with open(os.path.join(copy, name), 'w') as fh:
                        fh.write('x\n')
                self.assertEqual(unignored_outputs(root, copy), ['new.xref'])


class ModellingLayerTest(ExampleCase):
    def script(self, body):
        path = os.path.join(self.dir, 'job.py')
        with open(path, 'w') as fh:
            fh.write('import os\nfrom korvanel import *\n'
                     'data = %r\n' % os.path.join(self.examples, 'data') + body)
        return 'job.py'

    def test_errors_of_the_library_raise(self):
        r = self.run_kvl(self.script(
            'env = Environment(atom_files_directory=data)\n'
            'try:\n'
            '    Alignment(env, os.path.join(data, "absent.ali"), codes=["x"])\n'
            'except IOError as e:\n'
            '    print("raised", type(e).__name__)\n'
            'aln = Alignment(env, os.path.join(data, "1trn-1tab.ali"), codes=["1tab_e", "1trn"])\n'
            'm = Model(env)\n'
            'm.generate_topology(aln, "1trn")\n'
            'try:\n'
            '    m.transfer_xyz(aln, cluster_cut=1.5)\n'
            'except SequenceMismatchError as e:\n'
            '    print("clustering:", e)\n'
            'try:\n'
            '    m.generate_topology(aln, "none")\n'
            'except KorvanelError as e:\n'
            '    print("no entry:", e)\n'))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.dir, 'job.log')) as fh:
            log = fh.read()
        self.assertIn('raised', log)
        self.assertIn('clustering: transfe_337E> Template and model differ', log)
        self.assertIn("no entry: no alignment entry 'none'", log)
        self.assertEqual([f for f in os.listdir(self.dir) if f.endswith('.dat')], [])

    def test_rejected_write_leaves_no_new_file_and_keeps_an_old_one(self):
        # (file, format, file there before)
        cases = [('m.xyz', 'XYZ', False), ('old.pdb', 'NONE', True), ('m.pdb', 'PDB', False)]
        body = ('env = Environment(atom_files_directory=data)\n'
                'aln = Alignment(env, os.path.join(data, "1trn-1tab.ali"), codes=["1tab_e", "1trn"])\n'
                'm = Model(env)\n'
                'm.generate_topology(aln, "1trn")\n')
        for name, fmt, existed in cases:
            body += ('try:\n'
                     '    m.write(%r, format=%r)\n'
                     '    print("wrote", %r)\n'
                     'except Exception as e:\n'
                     '    print("refused", %r, "ValueError" if isinstance(e, ValueError) else type(e).__name__, e)\n'
                     % (name, fmt, name, name))
            if existed:
                with open(os.path.join(self.dir, name), 'w') as fh:
                    fh.write('old')
        r = self.run_kvl(self.script(body))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.dir, 'job.log')) as fh:
            log = fh.read()
        for name, fmt, existed in cases:
            with self.subTest(format=fmt):
                if fmt == 'PDB':
                    self.assertIn('wrote m.pdb', log)
                    self.assertGreater(os.path.getsize(os.path.join(self.dir, name)), 0)
                else:
                    self.assertIn('refused %s ValueError read_op_662E> Invalid option value: %s Option FILE_FORMAT '
                                  'takes one of: PDB MMCIF GRASP CHARMM UHBD' % (name, fmt), log)
                    path = os.path.join(self.dir, name)
                    if existed:
                        # A refused write leaves a file that was there as it was.
                        with open(path) as fh:
                            self.assertEqual(fh.read(), 'old')
                    else:
                        self.assertFalse(os.path.exists(path))

    def test_a_failing_step_ends_the_job_with_an_error(self):
        r = self.run_kvl(self.script(
            'env = Environment(atom_files_directory=[])\n'
            'aln = Alignment(env, os.path.join(data, "1trn-1tab.ali"), codes=["1tab_e", "1trn"])\n'))
        self.assertEqual(r.returncode, 1)
        self.assertIn('Error', r.stderr)


class ComparativeModelTest(ExampleCase):
    """The comparative-modelling driver on the example data: what the
    library offers now (the initial model, the checks of the inputs) and
    the protocol as far as its exports exist."""

    def job(self, body, name='job.py'):
        path = os.path.join(self.dir, name)
        with open(path, 'w') as fh:
            fh.write('import os\nfrom korvanel import *\n'
                     'data = %r\nout = %r\n' % (os.path.join(self.examples, 'data'), self.dir) + body)
        return self.run_kvl(name)

    def log(self, name='job'):
        with open(os.path.join(self.dir, name + '.log')) as fh:
            return fh.read()

    def write_alignment(self, name, text):
        with open(os.path.join(self.examples, 'data', name), 'w') as fh:
            fh.write(text)

    def test_initial_model_from_two_templates(self):
        r = self.job(
            'run = ComparativeModel(Environment(atom_files_directory=data),\n'
            '                       os.path.join(data, "1trn-1tab-1cho.ali"),\n'
            '                       templates=["1tab_e", "1cho_e"], target="1trn", output_dir=out)\n'
            'print("written", run.build_initial_model())\n')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('written ' + os.path.join(self.dir, '1trn.ini'), self.log())
        model = read_pdb(os.path.join(self.dir, '1trn.ini'))
        real = read_pdb(os.path.join(self.examples, 'data', '1TRN_A.pdb.gz'))
        self.assertEqual(set(model), set(real))
        for xyz in model.values():
            self.assertNotIn(-999.0, xyz)
        # Both templates lie in the target's frame: the averaged main chain
        # stays close to the real one.
        n = max(r for r, _ in real)
        self.assertLess(ca_rms(model, real, [(i, i) for i in range(1, n + 1)]), 1.5)

    def test_templates_in_different_frames_stop_the_run_before_any_restraint(self):
        # 1CHO_E turned and moved away from 1TAB_E, as two files deposited
        # apart would be.
        data = os.path.join(self.examples, 'data')
        with gzip.open(os.path.join(data, '1CHO_E.pdb.gz'), 'rt') as fh:
            lines = fh.read().splitlines(True)
        c, s = math.cos(1.0), math.sin(1.0)
        moved = []
        for line in lines:
            if line.startswith(('ATOM', 'HETATM')):
                x, y, z = float(line[30:38]), float(line[38:46]), float(line[46:54])
                x, y, z = c * x - s * y + 30.0, s * x + c * y - 12.0, z + 25.0
                line = line[:30] + '%8.3f%8.3f%8.3f' % (x, y, z) + line[54:]
            moved.append(line)
        with open(os.path.join(data, '1CHO_M.pdb'), 'w') as fh:
            fh.writelines(moved)
        self.write_alignment('apart.ali', self.read('data', '1trn-1tab-1cho.ali')
                             .replace('structureX:1CHO_E:', 'structureX:1CHO_M:'))
        cases = [
            # alignment, keyword arguments, exit status, what the log or the error says
            ('apart.ali', '', 1, 'the templates of '),
            ('apart.ali', ', check_superposition=False', 0, 'written'),
            ('1trn-1tab-1cho.ali', '', 0, 'written'),
        ]
        for aln, extra, status, said in cases:
            with self.subTest(alignment=aln, extra=extra):
                for name in os.listdir(self.dir):
                    if name.startswith('1trn.'):
                        os.remove(os.path.join(self.dir, name))
                r = self.job(
                    'run = ComparativeModel(Environment(atom_files_directory=data), os.path.join(data, %r),\n'
                    '                       templates=["1tab_e", "1cho_e"], target="1trn", output_dir=out%s)\n'
                    'aln = run.read_alignment()\n'
                    'for pair in run.template_frames(aln):\n'
                    '    print("frames %%s %%s %%d %%.2f %%.2f" %% pair)\n'
                    'print("written", run.build_initial_model())\n' % (aln, extra))
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertIn(said, r.stderr + self.log())
                if status:
                    error = r.stderr
                    self.assertIn('1tab_e and 1cho_e', error)
                    self.assertIn('malign3d(aln, write_fit=True)', error)
                    self.assertIn('check_superposition=False', error)
                    self.assertFalse(os.path.exists(os.path.join(self.dir, '1trn.ini')))
                else:
                    frames = [line.split() for line in self.log().splitlines() if line.startswith('frames ')]
                    self.assertEqual(len(frames), 1, self.log())
                    _, first, second, pairs, apart, fitted = frames[0]
                    self.assertEqual((first, second), ('1tab_e', '1cho_e'))
                    self.assertGreater(int(pairs), 150)
                    self.assertLess(float(fitted), 1.5)
                    if aln == 'apart.ali':
                        self.assertGreater(float(apart), 10.0)
                    else:
                        self.assertLess(float(apart), float(fitted) + 0.5)

    def stand_in_job(self, options, alignment='1trn-1tab.ali', template='1tab_e'):
        """Runs the driver on 1trn/1tab (or the given alignment and template)
        with stand-ins for restraint making, the schedule library,
        randomisation and the optimisers, which record how the driver calls
        them; returns the recorded calls and the log."""
        r = self.job(STAND_IN_JOB.replace('OPTIONS', options).replace('ALIGNMENT', alignment)
                     .replace('TEMPLATE', template))
        self.assertEqual(r.returncode, 0, r.stderr)
        log = self.log()
        return [eval(line[5:]) for line in log.splitlines() if line.startswith('call (')], log

    def test_protocol_order_with_stand_ins_for_the_optimisers_and_restraint_making(self):
        # Stand-ins for restraint making, the schedule library, randomisation
        # and the optimisers record how the driver calls them; the rest
        # (initial model, schedule steps, seeds, writing) is the library's.
        calls, log = self.stand_in_job('md_level="fast", loop_md_level=None, randomize="all", pair_potential=None')
        makes = [c for c in calls if c[0] == 'make']
        # Stereochemistry over all atoms, the dihedral restraints of the
        # statistical tables over all atoms, then the four distance groups
        # between CA, N-O, side-main and side-side atom sets.
        dihedrals = ['PHI-PSI_BINORMAL', 'OMEGA_DIHEDRAL', 'CHI1_DIHEDRAL', 'CHI2_DIHEDRAL', 'CHI3_DIHEDRAL',
                     'CHI4_DIHEDRAL']
        self.assertEqual([(c[1], c[2]) for c in makes],
                         [('STEREO', 0)] + [(d, 0) for d in dihedrals]
                         + [('DISTANCE', 9), ('DISTANCE', 10), ('DISTANCE', 23), ('DISTANCE', 26)])
        self.assertEqual({c[3] for c in makes[:7]}, {1691})
        distance = makes[7:]
        self.assertEqual(distance[0][4:6], (224, 224))
        self.assertEqual([c[6] for c in distance], [(2, 99999), (2, 99999), (1, 99999), (1, 99999)])
        self.assertEqual([c[7] for c in distance], [1, 0, 0, 1])  # signed span for same-set pairs
        # Half-width template distances; the tables' widths unscaled.
        self.assertEqual([c[8] for c in makes], [1.0] * 7 + [0.5] * 4)
        # Template distances beside a gap widened by 1 A per residue within
        # 2 residues of it.
        self.assertEqual([c[9] for c in makes], [(0.0, 0.0, 0.0)] * 7 + [(0.0, 1.0, 2.0)] * 4)
        # Restraints once; per model: seed, schedule, one CG run per step
        # with its span, annealing at full span, a final CG run.
        self.assertEqual(len(makes), 11)
        per_model = calls[11:]
        self.assertEqual(len(per_model) % 2, 0)
        first, second = per_model[:len(per_model) // 2], per_model[len(per_model) // 2:]
        # Each model starts from its own seed (the first draw after seeding).
        draws = dict(line.split()[1:] for line in log.splitlines() if line.startswith('draw '))
        self.assertEqual(first[0], ('randomize', float(draws['-100']), 1691, 0.3))
        self.assertEqual(second[0], ('randomize', float(draws['-101']), 1691, 0.3))
        self.assertNotEqual(draws['-100'], draws['-101'])
        # The chi restraints are off (type 14 scaled by 0, phi/psi type 25
        # by 8) until a last run that moves the side chains alone.
        self.assertEqual(first[1], ('schedule', 2, 39, 0.0, 8.0, 1.0))
        self.assertEqual([c[1:3] for c in first if c[0] == 'cg'],
                         [(0, 2), (0, 4), (0, 9999), (0, 9999), (0, 9999)])
        self.assertEqual(first[-2], ('schedule', 2, 39, 1.0, 8.0, 1.0))
        # No pair potential: the class-pair term stays off.
        self.assertEqual({c[6:] for c in first if c[0] == 'cg'}, {(0, 4.0)})
        self.assertEqual(first[-1][0], 'cg')
        self.assertLess(first[-1][5], 1691)
        self.assertEqual({c[5] for c in first if c[0] == 'cg'} - {first[-1][5]}, {1691})
        md = [c for c in first if c[0] == 'md']
        self.assertEqual([c[1] for c in md], [1] + [0] * 9)  # velocities drawn once
        self.assertEqual(max(c[2] for c in md), 1000.0)
        self.assertEqual({c[4] for c in md}, {9999})
        for k, seed in ((1, -100), (2, -101)):
            path = os.path.join(self.dir, '1trn.B%04d.pdb' % k)
            self.assertIn('result 1trn.B%04d.pdb %d' % (k, seed), log)
            with open(path) as fh:
                text = fh.read()
            self.assertRegex(text, r'REMARK   6 KORVANEL OBJECTIVE FUNCTION: +\d+\.\d{4}\n')
            self.assertEqual(set(read_pdb(path)), set(read_pdb(os.path.join(self.dir, '1trn.ini'))))

    def test_default_protocol_anneals_the_uncovered_residues_alone_and_places_side_chains_last(self):
        calls, _ = self.stand_in_job('schedule=2')
        starts = [k for k, c in enumerate(calls) if c[0] == 'randomize']
        self.assertEqual(len(starts), 2)
        model = calls[starts[0]:starts[1]]
        kinds = [c[0] for c in model]
        # schedule (chi off), one CG run per step, annealing of the residues
        # no template covers (the last residue of 1trn and its neighbour),
        # CG of those, CG of all, CG of all with the pair potential,
        # schedule (chi on), CG of the side chains.
        self.assertEqual(kinds, ['randomize', 'schedule', 'cg', 'cg', 'cg'] + ['md'] * 5
                         + ['cg', 'cg', 'cg', 'schedule', 'cg'])
        md = [c for c in model if c[0] == 'md']
        loop = {c[6] for c in md}
        self.assertEqual(len(loop), 1)
        self.assertTrue(0 < loop.pop() < 40)
        self.assertEqual([c[1] for c in md], [1] + [0] * 4)
        self.assertEqual(max(c[2] for c in md), 1000.0)
        after = [c for c in model if c[0] == 'cg'][3:]
        self.assertEqual([c[5] for c in after[:3]], [md[0][6], 1691, 1691])
        self.assertEqual(model[-2][3:], (1.0, 8.0, 4.0))
        # The class-pair term (type 31, weight 4) is on, with a contact
        # shell that reaches the potential's 8 A, only in that one run.
        self.assertEqual(model[1][5], 4.0)
        self.assertEqual([c[6:] for c in model if c[0] == 'cg'], [(0, 4.0)] * 5 + [(-1, 8.0), (0, 4.0)])
        self.assertTrue(0 < after[-1][5] < 1691)
        # Only the atoms of the uncovered residues start shifted.
        self.assertEqual(model[0][2:], (md[0][6], 0.3))

    def test_side_chains_keep_their_initial_rotamers_on_the_optimised_main_chain(self):
        # The real protocol on 1trn/1tab; the coordinates are recorded as
        # each conjugate-gradient run starts and ends. The last run (the
        # side chains alone, with the chi restraints) must start with every
        # side chain in its initial-model rotamer, carried on the optimised
        # main chain, not where the main-chain optimisation left it.
        r = self.job(r"""
import math, korvanel.comparative as C
GAMMA = ('CG', 'SG', 'OG', 'OG1', 'CG1')
def residues(xyz):
    head = C._ModelHead.from_address(run.model._mdl)
    out = {}
    for res, atom, name in C._residue_atoms(head.cd, head.seq.nres, range(head.seq.nres)):
        out.setdefault(res, {})[name] = tuple(c[atom - 1] for c in xyz)
    return out
def dihedral(p0, p1, p2, p3):
    b0, b1, b2 = [[q - p for p, q in zip(a, b)] for a, b in ((p1, p0), (p1, p2), (p2, p3))]
    cross = lambda u, v: [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]]
    dot = lambda u, v: sum(a * b for a, b in zip(u, v))
    n1, n2 = cross(b0, b1), cross(b1, b2)
    m = cross(n1, [x / math.sqrt(dot(b1, b1)) for x in b1])
    return math.degrees(math.atan2(dot(m, n2), dot(n1, n2)))
def chi1(atoms):
    gamma = [g for g in GAMMA if g in atoms]
    if 'CB' not in atoms or not gamma:
        return None
    return dihedral(atoms['N'], atoms['CA'], atoms['CB'], atoms[gamma[0]])
def apart(a, b):
    return abs((a - b + 180.0) % 360.0 - 180.0)
runs = []
class CG(C.ConjugateGradients):
    def optimize(self, *a, **k):
        runs.append([run._coordinates()])
        value = super().optimize(*a, **k)
        runs[-1].append(run._coordinates())
        return value
C.ConjugateGradients = CG
run = ComparativeModel(Environment(atom_files_directory=data), os.path.join(data, '1trn-1tab.ali'),
                       templates=['1tab_e'], target='1trn', output_dir=out)
run.prepare()
initial = residues(run._prepared[1])
run.build_model(1)
run.release()
left, last, final = residues(runs[-2][1]), residues(runs[-1][0]), residues(runs[-1][1])
moved = math.sqrt(sum(sum((p - q) ** 2 for p, q in zip(last[r]['CA'], initial[r]['CA'])) for r in initial)
                  / len(initial))
angles = [(chi1(initial[r]), chi1(left[r]), chi1(last[r]), chi1(final[r])) for r in initial]
angles = [a for a in angles if a[0] is not None]
print('side chains', len(angles))
print('main chain moved', round(moved, 3))
for k, state in ((1, 'left by the main-chain optimisation'), (2, 'at the start of the last run'), (3, 'in the model')):
    print('out of the initial chi1 class %s' % state, sum(apart(a[0], a[k]) > 40.0 for a in angles))
""")
        self.assertEqual(r.returncode, 0, r.stderr)
        figures = dict(line.rsplit(' ', 1) for line in self.log().splitlines()
                       if line.startswith(('side chains', 'main chain', 'out of')))
        count = int(figures['side chains'])
        self.assertGreater(count, 150)
        # The main chain was optimised ...
        self.assertGreater(float(figures['main chain moved']), 0.05)
        # ... and pushed side chains out of their rotamers ...
        self.assertGreater(int(figures['out of the initial chi1 class left by the main-chain optimisation']), 0)
        # ... which all start the last run in their initial rotamers.
        self.assertEqual(int(figures['out of the initial chi1 class at the start of the last run']), 0)
        self.assertLessEqual(int(figures['out of the initial chi1 class in the model']), 0.05 * count)

    def test_dihedral_splines_are_continuous_across_180_degrees(self):
        # Every spline restraint the run makes on an angular feature: the
        # same energy at -180 and 180 degrees, the same slope on both sides,
        # and at +-179.9 degrees a slope (from its block, as the spline form
        # evaluates it) that agrees with central differences.
        r = self.job(r"""
import math
from korvanel.properties import feature_is_angle
run = ComparativeModel(Environment(atom_files_directory=data), os.path.join(data, '1trn-1tab.ali'),
                       templates=['1tab_e'], target='1trn', output_dir=out)
run.prepare(write_initial=False)
def spline(p, n, x):
    flag, lo, up, h, slope_lo, slope_up = p[:6]
    y, y2 = p[6:6 + n], p[6 + n:6 + 2 * n]
    if flag < 0:
        x = x + (up - lo) if x < lo else x
        x = x - (up - lo) if x > up else x
    elif x < lo:
        return y[0] + (x - lo) * slope_lo, slope_lo
    elif x > up:
        return y[-1] + (x - up) * slope_up, slope_up
    i = min(int((x - lo) / h), n - 1)
    j = (i + 1) % n if flag < 0 else i + 1
    if flag >= 0 and j >= n:
        i, j = n - 2, n - 1
    a = (lo + (i + 1) * h - x) / h
    b = 1.0 - a
    value = a * y[i] + b * y[j] + ((a ** 3 - a) * y2[i] + (b ** 3 - b) * y2[j]) * h * h / 6.0
    slope = (y[j] - y[i]) / h - (3 * a * a - 1) * h * y2[i] / 6.0 + (3 * b * b - 1) * h * y2[j] / 6.0
    return value, slope
counts = {}
edge, dx = math.radians(179.9), 2e-4
for k, rsr in enumerate(run.model.restraints):
    if rsr.form != 10 or len(rsr.features) != 1 or not feature_is_angle(rsr.features[0]):
        continue
    p, n = list(rsr.parameters), rsr.modalities[0]
    counts[rsr.features[0]] = counts.get(rsr.features[0], 0) + 1
    low, high = spline(p, n, -math.pi)[0], spline(p, n, math.pi)[0]
    if abs(low - high) > 1e-4 * max(1.0, abs(high)):
        print('jump', k, rsr.group, low, high)
    for x in (-edge, edge):
        slope = spline(p, n, x)[1]
        numeric = (spline(p, n, x + dx)[0] - spline(p, n, x - dx)[0]) / (2 * dx)
        if abs(slope - numeric) > 1e-3 * max(1.0, abs(numeric)):
            print('slope', k, x, slope, numeric)
    # Across the seam: the slopes at -180 and 180 degrees and the central
    # difference over it.
    seam = [spline(p, n, -math.pi)[1], spline(p, n, math.pi)[1],
            (spline(p, n, -math.pi + dx)[0] - spline(p, n, math.pi - dx)[0]) / (2 * dx)]
    if max(seam) - min(seam) > 1e-3 * max(1.0, abs(seam[0])):
        print('kink', k, rsr.group, seam)
for feature in sorted(counts):
    print('angular splines of feature', feature, counts[feature])
run.release()
""")
        self.assertEqual(r.returncode, 0, r.stderr)
        log = self.log()
        self.assertGreater(sum(int(n) for n in re.findall(r'^angular splines of feature \d+ (\d+)$', log, re.M)),
                           100, log[-2000:])
        for word in ('jump', 'slope', 'kink'):
            self.assertNotRegex(log, r'(?m)^%s ' % word)

    def test_built_side_chains_start_staggered_clear_of_their_neighbours(self):
        # 1trn on 1tab_e as given (full atoms) and with 1tab_e cut to its
        # N, CA, C, O and CB atoms, so that every side chain past CB is
        # built. By default the optimisation starts each built side chain
        # in the staggered chi1 (and chi2) that overlaps least; with the
        # full-atom template every side chain starts as built or given.
        r = self.job(r"""
import gzip, math, korvanel.comparative as C
os.makedirs(os.path.join(out, 'cb'))
with gzip.open(os.path.join(data, '1TAB_E.pdb.gz'), 'rt') as fh, \
        gzip.open(os.path.join(out, 'cb', '1TAB_E.pdb.gz'), 'wt') as cut:
    for line in fh:
        if not line.startswith('ATOM') or line[12:16].strip() in ('N', 'CA', 'C', 'O', 'CB', 'OXT'):
            cut.write(line)
def initial(folder, **options):
    run = ComparativeModel(Environment(atom_files_directory=folder), os.path.join(data, '1trn-1tab.ali'),
                           templates=['1tab_e'], target='1trn', output_dir=out, **options)
    run.prepare(write_initial=False)
    head = C._ModelHead.from_address(run.model._mdl)
    xyz, kept_xyz = run._prepared[1], run._prepared[3]
    run.release()
    res, built = {}, {}
    for r, atom, name in C._residue_atoms(head.cd, head.seq.nres, range(head.seq.nres)):
        res.setdefault(r, {})[name] = tuple(c[atom - 1] for c in xyz)
        built.setdefault(r, {})[name] = tuple(c[atom - 1] for c in kept_xyz)
    kept = set(range(head.seq.nres)) - {r - 1 for r in run.substituted}
    kept -= {r - 1 for r in run._insertion_residues(run.alignment)}
    return res, kept, built
def dihedral(p0, p1, p2, p3):
    b0, b1, b2 = [[q - p for p, q in zip(a, b)] for a, b in ((p0, p1), (p1, p2), (p2, p3))]
    cross = lambda u, v: [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]]
    dot = lambda u, v: sum(a * b for a, b in zip(u, v))
    n1, n2 = cross(b0, b1), cross(b1, b2)
    return math.degrees(math.atan2(dot(cross(n1, n2), b1) / math.sqrt(dot(b1, b1)), dot(n1, n2)))
def beyond_cb(name):
    return name not in ('N', 'CA', 'C', 'O', 'OXT', 'CB')
def clashes(res):
    side = [(r, n, p) for r, atoms in res.items() for n, p in atoms.items() if beyond_cb(n)]
    every = [(r, n, p) for r, atoms in res.items() for n, p in atoms.items()]
    count = 0
    for r, n, p in side:
        for s, m, q in every:
            if s != r and not (n == m == 'SG') and not (beyond_cb(m) and (s, m) < (r, n)):
                count += sum((a - b) ** 2 for a, b in zip(p, q)) < 2.5 ** 2
    return count
def off_staggered(res):
    off = 0
    for r, atoms in res.items():
        gamma = [g for g in ('CG', 'SG', 'OG', 'CG1', 'OG1') if g in atoms]
        if gamma and 'CD' in atoms and set(atoms) == {'N', 'CA', 'C', 'O', 'CB', 'CG', 'CD'}:
            continue  # proline's ring is closed
        if gamma:
            chi1 = dihedral(atoms['N'], atoms['CA'], atoms['CB'], atoms[gamma[0]])
            off += min(abs((chi1 - s + 180.0) % 360.0 - 180.0) for s in (-60.0, 180.0, 60.0)) > 1.0
    return off
cut = os.path.join(out, 'cb')
built, _, same = initial(cut, side_chain_start='built')
staggered, _, kept_for_last = initial(cut)
print('clashes built', clashes(built))
print('clashes staggered', clashes(staggered))
print('off staggered built', off_staggered(built))
print('off staggered staggered', off_staggered(staggered))
# The side chains' last run starts from the built rotamers either way.
print('last run starts differ', sum(same[r] != kept_for_last[r] for r in same))
full_built, kept, _ = initial(data, side_chain_start='built')
full, _, _ = initial(data)
print('template side chains', len(kept))
# With a full-atom template nothing is turned, substituted residues neither.
print('side chains moved', sum(full[r] != full_built[r] for r in full))
print('main chains moved', sum(full[r][n] != full_built[r][n] for r in full for n in full[r] if not beyond_cb(n)))
""")
        self.assertEqual(r.returncode, 0, r.stderr)
        figures = {k: int(v) for k, v in (line.rsplit(' ', 1) for line in self.log().splitlines()
                                          if line.startswith(('clashes', 'off staggered', 'template', 'main',
                                                              'last run', 'side chains')))}
        self.assertLess(figures['clashes staggered'], 0.5 * figures['clashes built'], figures)
        self.assertGreater(figures['off staggered built'], 50, figures)
        # All but the one residue that no template residue faces.
        self.assertEqual(figures['off staggered staggered'], 1, figures)
        self.assertEqual(figures['last run starts differ'], 0, figures)
        self.assertGreater(figures['template side chains'], 50, figures)
        self.assertEqual(figures['side chains moved'], 0, figures)
        self.assertEqual(figures['main chains moved'], 0, figures)

    def test_bad_protocol_options_raise(self):
        r = self.job(r"""
for options in (dict(md_level='hot'), dict(loop_md_level='warm'), dict(chi_restraints='some'),
                dict(chi_restraints='unkept'), dict(dihedral_restraints=('CHI9_DIHEDRAL',)),
                dict(randomize='core'), dict(gap_shift=-1), dict(gap_reach=1.5), dict(gap_allowance=(1.0,)),
                dict(gap_allowance=(-1.0, 2.0)), dict(pair_potential=0), dict(pair_potential=-1.0),
                dict(pair_potential=True), dict(pair_potential='1'), dict(side_chain_start='rotamers')):
    try:
        ComparativeModel(Environment(), 'x.ali', templates=['t'], target='x', **options)
    except ValueError as e:
        print('refused', e)
""")
        self.assertEqual(r.returncode, 0, r.stderr)
        log = self.log()
        self.assertEqual(log.count('refused'), 15, log)
        self.assertIn('CHI9_DIHEDRAL', log)

    # 1trn on 1cho_e as a sequence alignment (needle, EBLOSUM62) puts some
    # deletions of 1cho_e residues where its chain cannot close (QVSL--NSGY:
    # 1cho_e's SLQ and KTG CA atoms 10 A apart).
    NEEDLE_1TRN_1CHO = """>P1;1cho_e
structureX:1CHO_E:.:.:.:.::::
CGVPAIQPVLIVNGEEAVPGSWPWQVSLQDKTGFHFCGGSLINENWVVTAAHCGVTTSDVVVAGEFDQGSSSEKI
QKLKIAKVFKNSKYNSLTINNDITLLKLSTAASFSQTVSAVCLPSASDDFAAGTTCVTTGWGLTRY--ANTPDRL
QQASLPLLSNTNCKKYWGTKIKDAMICAG--ASGVSSCMGDSGGPLVCKKNGAWTLVGIVSWGSSTCSTSTPGVY
ARVTALVNWVQQTLAAN-*

>P1;1trn
sequence:1trn:     : :     : ::: 0.00: 0.00
----------IVGGYNCEENSVPYQVSL--NSGYHFCGGSLINEQWVVSAGHCYKSRIQVRL-GEHNIEVLEGNE
QFINAAKIIRHPQYDRKTLNNDIMLIKLSSRAVINARVSTISLPTAPP--ATGTKCLISGWGNTASSGADYPDEL
QCLDAPVLSQAKCEASYPGKITSNMFCVGFLEGGKDSCQGDSGGPVVC--NG--QLQGVVSWGDGCAQKNKPGVY
TKVYNYVKWIKNTIAANS*
"""

    def test_gaps_the_template_cannot_close_are_moved_and_their_neighbours_released(self):
        self.write_alignment('1trn-1cho-needle.ali', self.NEEDLE_1TRN_1CHO)
        runs = {}
        for name, options in (('off', 'gap_shift=0, gap_reach=0'), ('release', 'gap_shift=0'), ('default', '')):
            calls, log = self.stand_in_job(options, '1trn-1cho-needle.ali', '1cho_e')
            ca = [c for c in calls if c[0] == 'make' and c[2] == 9][0]
            shifted = [c[2] for c in calls if c[0] == 'randomize']
            released = re.search(r'(\d+) target residues next to gaps that the templates cannot close released', log)
            runs[name] = (ca[4], shifted[0], int(released.group(1)) if released else 0,
                          'gaps that the template cannot close moved' in log)
        off, release, default = runs['off'], runs['release'], runs['default']
        # Off: every aligned CA takes template distances, only the uncovered
        # residues start shifted.
        self.assertEqual(off[2:], (0, False))
        # Released residues (two each side of the four gaps the template
        # cannot close, fewer where gaps meet) take no template distances
        # and start shifted with the uncovered residues.
        self.assertTrue(8 <= release[2] <= 16, release)
        self.assertEqual(release[0], off[0] - release[2])
        self.assertGreater(release[1], off[1])
        self.assertFalse(release[3])
        # Moved first, the gaps leave fewer residues to release.
        self.assertTrue(default[3], default)
        self.assertLess(default[2], release[2])
        self.assertEqual(default[0], off[0] - default[2])

    def test_two_template_example_builds_optimised_models(self):
        r = self.run_kvl(os.path.join('examples', 'model_trypsin_two_templates.py'))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_outputs_ignored()
        for k in (1, 2, 3):
            path = os.path.join(self.examples, 'two-templates', '1trn.B%04d.pdb' % k)
            with open(path) as fh:
                self.assertIn('KORVANEL OBJECTIVE FUNCTION:', fh.read())
            model = read_pdb(path)
            real = read_pdb(os.path.join(self.examples, 'data', '1TRN_A.pdb.gz'))
            n = max(r for r, _ in real)
            self.assertLess(ca_rms(model, real, [(i, i) for i in range(1, n + 1)]), 2.0)

    def test_bad_inputs_end_the_job_with_a_clear_error(self):
        with open(os.path.join(self.examples, 'data', '1trn-1tab.ali')) as fh:
            good = fh.read()
        self.write_alignment('missing-template.ali', good.replace('structureX:1TAB_E:', 'structureX:9ZZZ_A:'))
        self.write_alignment('wrong-template-row.ali', good.replace('IVGGYTCGANTVPYQ', 'IVGGYTCGANTVPWQ', 1))
        self.write_alignment('empty.ali', '')
        rows = read_alignment(os.path.join(self.examples, 'data', '1trn-1tab.ali'))
        self.write_alignment('1trn-1tab.fasta', '>1tab_e\n%s\n>1trn\n%s\n' % tuple(rows))
        self.write_alignment('template-as-sequence.ali',
                             good.replace('>P1;1tab_e', '>P1;xxxx').replace('>P1;1trn', '>P1;1tab_e')
                             .replace('>P1;xxxx', '>P1;1trn'))
        target = ''.join(read_alignment(os.path.join(self.examples, 'data', '1trn-1tab.ali'))[1].split('-'))
        cases = [
            # alignment file, keyword arguments, what the error says
            ('missing-template.ali', '', '9ZZZ_A'),
            ('wrong-template-row.ali', '', 'SequenceMismatchError'),
            # The file actually read, and where the entry differs from it.
            ('wrong-template-row.ali', '', 'Sequence not found in the atom file; entry, format, file:       1 PDB '
             + os.path.join(self.examples, 'data', '1TAB_E.pdb.gz') + '\n'),
            ('wrong-template-row.ali', '', 'First difference at residue 14 of the entry: W in the alignment, '
             'Y in the file (residue 29, chain \'E\'); 1 of 223 residues differ where the entry fits the file best'),
            ('empty.ali', '', 'holds no PIR entry'),
            ('1trn-1tab.fasta', '', '1trn-1tab.fasta is a FASTA file; ComparativeModel reads PIR alignments, '
             'whose template entries carry the structure information that FASTA cannot: write each entry as '
             '">P1;CODE", a header line such as "structureX:1TAB_E:FIRST:E:LAST:E::::" for a template'),
            ('template-as-sequence.ali', '', "alignment entry '1tab_e' is not a structure entry (in "),
            ('absent.ali', '', 'absent.ali'),
            ('1trn-1tab.ali', ', target_sequence=%r' % (target[:100] + 'W' + target[101:]),
             'does not hold the target sequence (224 residues in the alignment, 224 given; first difference at '
             'residue 101)'),
            ('1trn-1tab.ali', ', models=0', 'number of models must be at least 1'),
        ]
        for aln, extra, message in cases:
            with self.subTest(alignment=aln, extra=extra):
                r = self.job(
                    'run = ComparativeModel(Environment(atom_files_directory=data),\n'
                    '                       os.path.join(data, %r), templates=["1tab_e"],\n'
                    '                       target="1trn", output_dir=out%s)\n'
                    'run.build_initial_model()\n' % (aln, extra))
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(message, r.stderr + self.log())
                self.assertNotIn('Segmentation', r.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.dir, '1trn.ini')))


THREE_LETTER = {'ALA': 'A', 'ARG': 'R', 'ASN': 'N', 'ASP': 'D', 'CYS': 'C', 'GLN': 'Q', 'GLU': 'E', 'GLY': 'G',
                'HIS': 'H', 'ILE': 'I', 'LEU': 'L', 'LYS': 'K', 'MET': 'M', 'PHE': 'F', 'PRO': 'P', 'SER': 'S',
                'THR': 'T', 'TRP': 'W', 'TYR': 'Y', 'VAL': 'V'}


def pdb_sequence(path):
    """One-letter sequence of the ATOM residues, in file order."""
    opener = gzip.open if path.endswith('.gz') else open
    seq, last = [], None
    with opener(path, 'rt') as fh:
        for line in fh:
            if line.startswith('ATOM') and line[21:27] != last:
                last = line[21:27]
                seq.append(THREE_LETTER[line[17:20]])
    return ''.join(seq)


def aligned_pairs(first, second):
    """{(residue of the first row, residue of the second)}, both from 1."""
    pairs, i, j = set(), 0, 0
    for a, b in zip(first, second):
        i += a != '-'
        j += b != '-'
        if a != '-' and b != '-':
            pairs.add((i, j))
    return pairs


def header_objective(path):
    with open(path) as fh:
        return float(re.search(r'KORVANEL OBJECTIVE FUNCTION: +(\S+)', fh.read()).group(1))


def header_seq_id(path):
    """The identity with the best template a model's header gives, or None."""
    with open(path) as fh:
        for line in fh:
            if line.startswith('REMARK   6 KORVANEL BEST TEMPLATE % SEQ ID:'):
                return float(line[44:])
    return None


def logged_models(log):
    """{model file name: objective} of the lines the examples print."""
    return {name: float(value) for name, value in re.findall(r'^(1trn\.B\d{4}\.pdb)  objective (\S+)$', log, re.M)}


def move_structure(source, target, angle=1.0, shift=(30.0, -12.0, 25.0)):
    """Writes the gzipped PDB `source` to `target`, turned about z and moved,
    as a structure deposited in another frame would be."""
    with gzip.open(source, 'rt') as fh:
        lines = fh.read().splitlines(True)
    c, s = math.cos(angle), math.sin(angle)
    moved = []
    for line in lines:
        if line.startswith(('ATOM', 'HETATM')):
            x, y, z = float(line[30:38]), float(line[38:46]), float(line[46:54])
            x, y, z = c * x - s * y + shift[0], s * x + c * y + shift[1], z + shift[2]
            line = line[:30] + '%8.3f%8.3f%8.3f' % (x, y, z) + line[54:]
        moved.append(line)
    with gzip.open(target, 'wt') as fh:
        fh.writelines(moved)


def readme_block(after):
    """The first indented code block of the README after the text `after`,
    unindented."""
    with open(os.path.join(SOURCE, 'README.md')) as fh:
        text = fh.read()
    lines = text[text.index(after):].splitlines()
    start = next(k for k, line in enumerate(lines) if line.startswith('    '))
    block = []
    for line in lines[start:]:
        if line and not line.startswith('    '):
            break
        block.append(line[4:])
    return block


class SequenceRouteExampleTest(ExampleCase):
    """Target sequence and template structure -> align2d -> models -> the
    lowest objective, assessed."""

    def test_the_target_sequence_is_that_of_the_structure_and_of_the_given_alignment(self):
        pir = read_alignment(os.path.join(self.examples, 'data', '1trn.pir'))
        self.assertEqual(len(pir), 1)
        given = read_alignment(os.path.join(self.examples, 'data', '1trn-1tab.ali'))[1].replace('-', '')
        self.assertEqual(pir[0], given)
        self.assertEqual(pir[0], pdb_sequence(os.path.join(self.examples, 'data', '1TRN_A.pdb.gz')))

    def test_align2d_route_picks_the_lowest_objective_and_assesses_it(self):
        r = self.run_kvl(os.path.join('examples', 'model_from_sequence.py'))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_outputs_ignored()
        out = os.path.join(self.examples, 'from-sequence')
        log = self.read('model_from_sequence.log')

        # The alignment align2d wrote: the template as in its file, the
        # target as given, and pairs as the structure-based alignment has
        # them (75 % identity leaves align2d no room to differ much).
        rows = read_alignment(os.path.join(out, '1trn-1tab_e.ali'))
        self.assertEqual(len(rows), 2)
        self.assertEqual(rows[0].replace('-', ''), pdb_sequence(os.path.join(self.examples, 'data', '1TAB_E.pdb.gz')))
        self.assertEqual(rows[1].replace('-', ''), read_alignment(os.path.join(self.examples, 'data', '1trn.pir'))[0])
        reference = read_alignment(os.path.join(self.examples, 'data', '1trn-1tab.ali'))
        found, expected = aligned_pairs(*rows), aligned_pairs(*reference)
        self.assertGreaterEqual(len(found & expected), 0.95 * len(expected))

        # Three models, each with the objective the log gives; the lowest
        # is the one picked and copied.
        objectives = logged_models(log)
        self.assertEqual(sorted(objectives), ['1trn.B0001.pdb', '1trn.B0002.pdb', '1trn.B0003.pdb'])
        for name, value in objectives.items():
            self.assertAlmostEqual(header_objective(os.path.join(out, name)), value, delta=0.01)
        best = min(objectives, key=objectives.get)
        self.assertIn('Lowest objective: %s (%.2f)' % (best, objectives[best]), log)
        with open(os.path.join(out, best)) as a, open(os.path.join(out, '1trn.pdb')) as b:
            self.assertEqual(a.read(), b.read())

        # The picked model is complete and lies on the real structure.
        model = read_pdb(os.path.join(out, '1trn.pdb'))
        real = read_pdb(os.path.join(self.examples, 'data', '1TRN_A.pdb.gz'))
        self.assertEqual(set(model), set(real))
        for xyz in model.values():
            self.assertNotIn(-999.0, xyz)
        n = max(k for k, _ in real)
        self.assertLess(ca_rms(model, real, [(i, i) for i in range(1, n + 1)]), 1.5)

        # GA341 of a model at 75 % identity with a native-like fold.
        ga341 = re.search(r'^GA341 score (\S+) \(combined z-score (\S+), compactness (\S+)\)$', log, re.M)
        self.assertIsNotNone(ga341, log[-2000:])
        score, z, compactness = (float(v) for v in ga341.groups())
        self.assertTrue(0.9 <= score <= 1.0, score)
        self.assertLess(z, -3.0)
        self.assertTrue(0.0 < compactness < 1.0)

        # The energy profile: one row per residue of the model.
        self.assertIn('Energy profile: %d residues, total ' % n, log)
        with open(os.path.join(out, '1trn.profile')) as fh:
            rows = [line.split() for line in fh if line.strip() and not line.startswith('#')]
        self.assertEqual(len(rows), n)
        self.assertEqual([r[1] for r in rows[:3]], ['ILE', 'VAL', 'GLY'])
        self.assertGreater(sum(float(r[-1]) for r in rows), 0.0)
        # The log names the window the file was smoothed over.
        with open(os.path.join(out, '1trn.profile')) as fh:
            window = re.search(r'^# The profiles are smoothed over a window of residues: *(\d+)$', fh.read(), re.M)
        self.assertIsNotNone(window)
        self.assertIn('Residues with the highest restraint energy (smoothed over %s residues):' % window.group(1), log)

    def test_the_readme_lines_of_the_main_path_and_the_assessment_run(self):
        block = readme_block('takes the path of a user who has a target sequence') \
            + readme_block('reads the picked model into the run')
        self.assertTrue(any(line.startswith('align2d(aln)') for line in block), block)
        self.assertTrue(any('assess_ga341(run.model)' in line for line in block), block)
        work = os.path.join(self.dir, 'work')
        os.makedirs(work)
        script = os.path.join(work, 'readme.py')
        with open(script, 'w') as fh:
            fh.write('import os\nfrom korvanel import *\ndata = %r\n' % os.path.join(self.examples, 'data')
                     + '\n'.join(block)
                     + '\nprint("picked", os.path.basename(best["file"]), min(m["objective"] for m in models))'
                     + '\nprint("scored", 0.0 <= score.score <= 1.0, len(profile), len(profile.totals))\n')
        r = self.run_kvl(script, cwd=work)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(work, 'readme.log')) as fh:
            log = fh.read()
        picked = re.search(r'^picked (\S+) (\S+)$', log, re.M)
        self.assertIsNotNone(picked, log[-2000:])
        self.assertAlmostEqual(header_objective(os.path.join(work, picked.group(1))), float(picked.group(2)),
                               delta=0.01)
        self.assertIn('scored True 224 224', log)
        for name in ('1trn-1tab_e.ali', '1trn.B0001.pdb', '1trn.B0002.pdb', '1trn.B0003.pdb', '1trn.profile'):
            self.assertTrue(os.path.exists(os.path.join(work, name)), name)


class SeveralTemplatesExampleTest(ExampleCase):
    def test_templates_in_different_frames_are_superposed_before_modelling(self):
        # 1CHO_E moved away from 1TAB_E: without malign3d the run would stop
        # at its check of the templates' frames.
        data = os.path.join(self.examples, 'data')
        move_structure(os.path.join(data, '1CHO_E.pdb.gz'), os.path.join(data, '1CHO_E.pdb.gz'))
        r = self.run_kvl(os.path.join('examples', 'model_several_templates.py'))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_outputs_ignored()
        out = os.path.join(self.examples, 'several-templates')
        log = self.read('model_several_templates.log')
        self.assertRegex(log, r'Templates superposed: \d{3} framework residues')

        # The entries name the fitted files, which lie on each other.
        with open(os.path.join(out, 'templates-fit.ali')) as fh:
            text = fh.read()
        self.assertIn('structureX:1TAB_E.fit:', text)
        self.assertIn('structureX:1CHO_E.fit:', text)
        rows = read_alignment(os.path.join(out, 'templates-fit.ali'))
        tab, cho = read_pdb(os.path.join(out, '1TAB_E.fit')), read_pdb(os.path.join(out, '1CHO_E.fit'))
        distances = sorted(math.dist(tab[(i, 'CA')], cho[(j, 'CA')]) for i, j in aligned_pairs(*rows))
        self.assertGreater(len(distances), 200)
        self.assertLess(distances[len(distances) // 2], 1.0)

        # The target aligned to both, and models from both.
        rows = read_alignment(os.path.join(out, '1trn-templates.ali'))
        self.assertEqual(len(rows), 3)
        self.assertEqual(rows[2].replace('-', ''), read_alignment(os.path.join(data, '1trn.pir'))[0])
        self.assertIn('Templates, atoms transferred, atoms undefined:       2', log)
        objectives = logged_models(log)
        self.assertEqual(sorted(objectives), ['1trn.B0001.pdb', '1trn.B0002.pdb'])
        best = min(objectives, key=objectives.get)
        self.assertIn('Lowest objective: %s (%.2f)' % (best, objectives[best]), log)
        real = read_pdb(os.path.join(data, '1TRN_A.pdb.gz'))
        self.assertEqual(set(read_pdb(os.path.join(out, best))), set(real))

        # Every model written, the initial one included, names its VAL and
        # LEU methyls by the IUPAC rule (templates in other rotamers, or a
        # SER for a VAL, give methyls on either side of their branch).
        for name in ('1trn.ini', '1trn.B0001.pdb', '1trn.B0002.pdb'):
            found, judged = reversed_branches(os.path.join(out, name))
            self.assertGreater(judged, 30, name)
            self.assertEqual(found, [], name)
        # None of the log's warnings is about the run's own choices.
        for number in ('457W', '446W'):
            self.assertNotIn(number + '>', log)

    def test_the_readme_lines_superpose_templates_in_different_frames(self):
        # The lines the README shows, as they stand there, on templates
        # deposited apart.
        block = readme_block('Superpose the templates first')
        self.assertTrue(any(line.startswith('malign3d(aln, write_fit=True)') for line in block), block)
        data = os.path.join(self.examples, 'data')
        move_structure(os.path.join(data, '1CHO_E.pdb.gz'), os.path.join(data, '1CHO_E.pdb.gz'))
        work = os.path.join(self.dir, 'work')
        os.makedirs(work)
        script = os.path.join(work, 'readme.py')
        with open(script, 'w') as fh:
            fh.write('import os\nfrom korvanel import *\ndata = %r\nenv = Environment(atom_files_directory=[data])\n'
                     % data + '\n'.join(block) + '\nprint("initial", run.build_initial_model())\n')
        r = self.run_kvl(script, cwd=work)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(work, 'readme.log')) as fh:
            self.assertIn('Initial model of 1trn written to ./1trn.ini', fh.read())
        for name in ('1TAB_E.fit', '1CHO_E.fit', 'templates-fit.ali', '1trn-templates.ali', '1trn.ini'):
            self.assertTrue(os.path.exists(os.path.join(work, name)), name)


class LoopRecipeTest(ExampleCase):
    """Refinement of one stretch of a model through the package's public
    calls."""

    def refine(self, *args):
        r = subprocess.run([KVLRUN, os.path.join('examples', 'refine_loop.py')] + list(args), cwd=self.dir,
                           env=self.env, input='', capture_output=True, text=True, timeout=300)
        return r, self.read('refine_loop.log')

    def check_refined(self, before_file, after_file, log, stretch):
        """Atoms outside `stretch` (residue indices from 1) unmoved, the
        stretch moved with its chain intact, its objective not raised."""
        before, after = read_pdb(before_file), read_pdb(after_file)
        self.assertLessEqual(set(before), set(after))
        moved = 0.0
        for key, xyz in before.items():
            shift = math.dist(xyz, after[key])
            if key[0] in stretch:
                moved = max(moved, shift)
            else:
                self.assertLess(shift, 0.0015, key)
        self.assertGreater(moved, 0.05)
        for k in [stretch[0] - 1] + list(stretch):
            self.assertAlmostEqual(math.dist(after[(k, 'C')], after[(k + 1, 'N')]), 1.33, delta=0.1)
            self.assertAlmostEqual(math.dist(after[(k + 1, 'N')], after[(k + 1, 'CA')]), 1.46, delta=0.1)
        values = re.findall(r'^Objective of the stretch (before|after): +(\S+)$', log, re.M)
        self.assertEqual([v[0] for v in values], ['before', 'after'])
        first, last = (float(v[1]) for v in values)
        self.assertLessEqual(last, first)
        self.assertAlmostEqual(header_objective(after_file), last, delta=0.01)

    def test_the_picked_model_of_the_sequence_route_refined_by_default(self):
        r = self.run_kvl(os.path.join('examples', 'model_from_sequence.py'))
        self.assertEqual(r.returncode, 0, r.stderr)
        r, log = self.refine()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_outputs_ignored()
        out = os.path.join(self.examples, 'from-sequence')
        self.assertIn('Stretch 108-113: 6 residues, ', log)
        self.assertIn('Refined model written to ' + os.path.join(out, '1trn.loop.pdb'), log)
        self.assertRegex(log, r'schedule step 8 of 8 \(residue span 0-\d+\)')
        self.check_refined(os.path.join(out, '1trn.pdb'), os.path.join(out, '1trn.loop.pdb'), log,
                           list(range(108, 114)))
        # The refined model keeps its input's identity with the template.
        identity = header_seq_id(os.path.join(out, '1trn.pdb'))
        self.assertIsNotNone(identity)
        self.assertLess(identity, 90.0)
        self.assertEqual(header_seq_id(os.path.join(out, '1trn.loop.pdb')), identity)

    def test_a_stretch_of_a_deposited_structure(self):
        # Residue numbers as the file gives them (1TRN_A skips 126 and 131);
        # a file the recipe has to give its topology itself.
        structure = os.path.join(self.examples, 'data', '1TRN_A.pdb.gz')
        refined = os.path.join(self.dir, 'refined.pdb')
        r, log = self.refine(structure, '127', '133', refined)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('Stretch 127-133: 6 residues, ', log)
        # The recipe's two non-bonded terms are noted once, with the reason.
        self.assertEqual(log.count('DYNAMIC_SPHERE and DYNAMIC_KORVANEL are both on: both penalise close contacts'),
                         1, log)
        numbers = []
        with gzip.open(structure, 'rt') as fh:
            for line in fh:
                if line.startswith('ATOM') and (not numbers or numbers[-1] != line[22:27].strip()):
                    numbers.append(line[22:27].strip())
        first = numbers.index('127') + 1
        self.check_refined(structure, refined, log, list(range(first, first + 6)))
        # A deposited structure has no template: none is claimed.
        self.assertIsNone(header_seq_id(refined))

    def test_bad_stretches_and_files_end_with_a_clear_error(self):
        structure = os.path.join(self.examples, 'data', '1TRN_A.pdb.gz')
        cases = [
            # arguments, what the error says
            ((structure, '127', '999'), 'residue 999 is not in %s (residues 16 to 246)' % structure),
            ((structure, '133', '127'), 'the stretch 133-127 is empty'),
            ((os.path.join(self.dir, 'absent.pdb'),), 'no model file %s: give one, or run model_from_sequence.py '
             'first' % os.path.join(self.dir, 'absent.pdb')),
            ((), 'no model file %s' % os.path.join(self.examples, 'from-sequence', '1trn.pdb')),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = subprocess.run([KVLRUN, os.path.join('examples', 'refine_loop.py')] + list(args), cwd=self.dir,
                                   env=self.env, input='', capture_output=True, text=True, timeout=300)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.dir, 'refined.pdb')))

    def test_schedule_steps_are_listed_and_chosen(self):
        script = os.path.join(self.dir, 'steps.py')
        with open(script, 'w') as fh:
            fh.write(r"""
import os
from korvanel import *
from korvanel.top import make_schedule, schedule_steps, set_schedule_step
data = %r
env = Environment(atom_files_directory=data)
aln = Alignment(env, os.path.join(data, '1trn-1tab.ali'), codes=['1tab_e', '1trn'])
m = Model(env)
m.generate_topology(aln, '1trn')
m.transfer_xyz(aln)
m.build()
ed = EnergyData()
m.restraints.make('STEREO', energy_data=ed)
print('default', schedule_steps(m))
for step in (0, 2):
    try:
        set_schedule_step(m, step)
    except ValueError as e:
        print('refused', step, e)
make_schedule(m, 2)
steps = schedule_steps(m)
print('steps', steps)
values = {}
for k in (1, len(steps)):
    print('chosen', k, set_schedule_step(m, k))
    values[k] = m.selection_objective(ed)
for step in (0, len(steps) + 1):
    try:
        set_schedule_step(m, step)
    except ValueError as e:
        print('refused', step, e)
print('kept', m.selection_objective(ed) == values[len(steps)], values[1] < values[len(steps)])
""" % os.path.join(self.examples, 'data'))
        r = self.run_kvl(script)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.dir, 'steps.log')) as fh:
            log = fh.read()
        # A new model: one step of conjugate gradients over every span.
        self.assertIn('default [(1, (0, 1000000))]', log)
        for step in (0, 2):
            self.assertIn('refused %d schedule step %d is outside the schedule (steps 1 to 1)' % (step, step), log)
        steps = eval(re.search(r'^steps (.*)$', log, re.M).group(1))
        self.assertGreater(len(steps), 2)
        # Conjugate gradients over ever longer residue spans, the last
        # reaching every residue.
        self.assertEqual({method for method, _ in steps}, {1})
        spans = [span[1] for _, span in steps]
        self.assertEqual(spans, sorted(spans))
        self.assertEqual(steps[0][1], (0, 2))
        self.assertGreaterEqual(spans[-1], 224)
        self.assertIn('chosen 1 %r' % (steps[0],), log)
        self.assertIn('chosen %d %r' % (len(steps), steps[-1]), log)
        for step in (0, len(steps) + 1):
            self.assertIn('refused %d schedule step %d is outside the schedule (steps 1 to %d)'
                          % (step, step, len(steps)), log)
        # A refused step leaves the factors of the one chosen before; the
        # first step weighs some stereochemical terms down.
        self.assertIn('kept True True', log)


class TemplateSearchExampleTest(ExampleCase):
    """Target sequence -> a search of a database of template chains -> the
    best hit's structure as the template -> a model."""

    def hits(self, log):
        return [(code, float(identity), float(signi)) for code, identity, signi in
                re.findall(r'^hit \d+ (\S+): \d+ residues, (\S+) % identity, significance (\S+)$', log, re.M)]

    def test_the_search_finds_the_template_and_a_model_is_built_on_it(self):
        r = self.run_kvl(os.path.join('examples', 'find_template.py'))
        self.assertEqual(r.returncode, 0, r.stderr)
        out = os.path.join(self.examples, 'template-search')
        log = self.read('find_template.log')
        # Both template chains of the folder, the target's own structure left out.
        with open(os.path.join(out, 'templates.pir')) as fh:
            entries = re.findall(r'^>P1;(\S+)\nstructure\w*:(\w+):', fh.read(), re.M)
        self.assertEqual(entries, [('1CHO_E', '1CHO_E'), ('1TAB_E', '1TAB_E')])
        # Bovine trypsin first: 75 % identical, far above its shuffles.
        hits = self.hits(log)
        self.assertEqual([h[0] for h in hits], ['1TAB_E', '1CHO_E'])
        self.assertGreater(hits[0][1], 70.0)
        self.assertGreater(hits[0][2], hits[1][2])
        self.assertGreater(hits[0][2], 10.0)
        self.assertIn('Template: 1TAB_E', log)
        objectives = logged_models(log)
        self.assertEqual(sorted(objectives), ['1trn.B0001.pdb'])
        model = read_pdb(os.path.join(out, '1trn.B0001.pdb'))
        real = read_pdb(os.path.join(self.examples, 'data', '1TRN_A.pdb.gz'))
        self.assertEqual(set(model), set(real))
        self.assertEqual([f for f in os.listdir(out) if f.endswith('.chain')], [])

    def test_the_template_chosen_does_not_follow_the_shuffles(self):
        # The 15 trypsin-family chains, the target's own left out: close
        # homologs whose order by significance changes with the seed.
        structures = os.path.join(SOURCE, 'tests', 'data', 'structures')
        firsts = []
        for seed in ('-8123', '-8125', '-8126'):
            r = self.run_kvl(os.path.join('examples', 'find_template.py'), structures, seed)
            self.assertEqual(r.returncode, 0, r.stderr)
            log = self.read('find_template.log')
            hits = self.hits(log)
            self.assertEqual(len(hits), 15)
            firsts.append(hits[0][0])
            self.assertIn('Template: 1TRM_A (79.8 % identity, the highest of the 15 hits of significance 10 or more)',
                          log)
        self.assertEqual(firsts, ['1FXY_A', '2A31_A', '1TAB_E'])
        # The model on it, superposed by the library on the held-out structure.
        script = os.path.join(self.dir, 'rms.py')
        with open(script, 'w') as fh:
            fh.write('from korvanel import *\nenv = Environment()\nreal, model = Model(env), Model(env)\n'
                     'real.read(%r)\nmodel.read(%r)\n'
                     'ca = [k + 1 for k, name in enumerate(real.atom_names) if name == "CA"]\n'
                     'fit = superpose(real, model, atoms=ca)\n'
                     'print("CA RMS %%.3f %%d" %% (fit.rms_after, fit.n_equivalent))\n'
                     % (os.path.join(structures, '1TRN_A.pdb.gz'),
                        os.path.join(self.examples, 'template-search', '1trn.B0001.pdb')))
        r = self.run_kvl(script)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.dir, 'rms.log')) as fh:
            rms, pairs = re.search(r'^CA RMS (\S+) (\d+)$', fh.read(), re.M).groups()
        self.assertLess(float(rms), 1.0)
        self.assertGreater(int(pairs), 220)

    def test_the_readme_lines_find_the_template(self):
        block = readme_block('as `examples/find_template.py` does')
        self.assertTrue(any(line.startswith('hits = db.search(target') for line in block), block)
        work = os.path.join(self.dir, 'work')
        os.makedirs(work)
        script = os.path.join(work, 'readme.py')
        with open(script, 'w') as fh:
            fh.write('import os\nfrom korvanel import *\ndata = %r\n' % os.path.join(self.examples, 'data')
                     + '\n'.join(block) + '\nprint("initial", run.build_initial_model())\n')
        r = self.run_kvl(script, cwd=work)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(work, 'readme.log')) as fh:
            log = fh.read()
        self.assertRegex(log, r'(?m)^1 1TAB_E 7\d\.\d+ \d+\.\d+$')
        self.assertIn('Initial model of 1trn written to ./1trn.ini', log)
        for name in ('templates.pir', '1trn-template.ali', '1trn.ini'):
            self.assertTrue(os.path.exists(os.path.join(work, name)), name)


if __name__ == '__main__':
    unittest.main()
