"""The examples of examples/, run with kvlrun in a copy of the folder, and
the modelling layer of the Python package on their data.

Usage: examples_test.py [unittest arguments]; the environment gives KVLRUN
(the program), KVL_BUILD (the build tree) and KVL_SOURCE (the source tree)."""

import gzip
import math
import os
import shutil
import subprocess
import tempfile
import unittest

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


class ExampleCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='kvl-example-')
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.examples = os.path.join(self.dir, 'examples')
        shutil.copytree(EXAMPLES, self.examples,
                        ignore=shutil.ignore_patterns('*.log', '*.ini.pdb', '__pycache__'))
        self.env = dict(os.environ, LIBS_LIB9v22=os.path.join(BUILD, 'kvllib', 'libs.lib'),
                        PYTHONDONTWRITEBYTECODE='1')
        for name in ('ZOZEZEDOVI9v22', 'PYTHONPATH', 'ORIGPYPATH'):
            self.env.pop(name, None)

    def run_kvl(self, script, cwd=None):
        return subprocess.run([KVLRUN, script], cwd=cwd or self.dir, env=self.env, input='',
                              capture_output=True, text=True, timeout=300)

    def read(self, *parts):
        with open(os.path.join(self.examples, *parts)) as fh:
            return fh.read()


class TrypsinExampleTest(ExampleCase):
    def test_the_model_is_complete_and_as_close_as_its_template(self):
        # Run from another directory: the example finds its data itself.
        r = self.run_kvl(os.path.join('examples', 'model_trypsin.py'))
        self.assertEqual(r.returncode, 0, r.stderr)
        log = self.read('model_trypsin.log')
        self.assertIn('Initial model of 1trn written to', log)
        self.assertIn('Templates, atoms transferred, atoms undefined:', log)

        model = read_pdb(os.path.join(self.examples, '1trn.ini.pdb'))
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
        subprocess.run(['/usr/bin/python3', 'make_alignment.py'], cwd=data, check=True)
        with open(os.path.join(EXAMPLES, 'data', '1trn-1tab.ali')) as fh:
            self.assertEqual(self.read('data', '1trn-1tab.ali'), fh.read())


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

    def test_a_failing_step_ends_the_job_with_an_error(self):
        r = self.run_kvl(self.script(
            'env = Environment(atom_files_directory=[])\n'
            'aln = Alignment(env, os.path.join(data, "1trn-1tab.ali"), codes=["1tab_e", "1trn"])\n'))
        self.assertEqual(r.returncode, 1)
        self.assertIn('Error', r.stderr)


if __name__ == '__main__':
    unittest.main()
