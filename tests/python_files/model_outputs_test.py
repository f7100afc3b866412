"""No model file that is wrong or unreadable: a template that gives the
model nothing (a DNA strand of a protein-DNA complex, whether align2d left
it unaligned or an alignment faces its nucleotides with amino acids) is
refused by name before any model file is written, and the PDB writer
refuses coordinates its columns cannot hold instead of writing asterisks,
while the mmCIF writer takes them. Models that come out the same (but for
the time of writing) are said to be one model written several times, and a
model made without chance is built once.

Usage: model_outputs_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import io
import os
import shutil
import unittest
from contextlib import redirect_stdout

import gemmi

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import Alignment, ComparativeModel, Environment, Model, align2d, comparative
from kvltest import ScratchCase, coordinates, quiet  # noqa: E402

SOURCE = os.environ['KVL_SOURCE']
# 1LCD model 1: lac repressor headpiece (chain A) and one DNA strand (chain B).
COMPLEX = os.path.join(SOURCE, 'tests', 'structure_files', 'data', 'lac_dna.pdb')
UBIQUITIN = os.path.join(SOURCE, 'tests', 'structure_files', 'data', '1ubq.pdb')
HEADPIECE = 'MKPVTLYDVAEYAGVSYQTVSRVVNQASHVSAKTREKVEAAMAELNYIPNR'


class ModelOutputsTest(ScratchCase):
    def setUp(self):
        super().setUp()
        self.dir = self.tmp.name
        shutil.copy(COMPLEX, self.dir)
        self.env = quiet(Environment, atom_files_directory=[self.dir])[0]

    def entries(self, name, rows):
        """A PIR file of (code, header, row) entries."""
        path = os.path.join(self.dir, name)
        with open(path, 'w') as f:
            for code, header, row in rows:
                f.write('>P1;%s\n%s\n%s*\n\n' % (code, header, row))
        return path

    def make(self, alignment, templates):
        """ComparativeModel(...).make() into a folder of its own; what was
        written there is kept in self.written."""
        out = os.path.join(self.dir, 'models')
        os.mkdir(out)
        try:
            quiet(ComparativeModel(self.env, alignment, templates=templates, target='lach', output_dir=out).make)
        finally:
            self.written = sorted(os.listdir(out))
            shutil.rmtree(out)

    def test_a_template_that_gives_the_model_nothing_is_refused_by_name(self):
        dna = ('lacdna', 'structureX:lac_dna:FIRST:B:LAST:B::::')
        target = ('lach', 'sequence:lach:::::::0.00: 0.00')
        # align2d leaves the nucleotides unaligned.
        path = self.entries('in.ali', [dna + ('',), target + (HEADPIECE,)])
        aln = quiet(Alignment, self.env, path)[0]
        quiet(align2d, aln)
        aligned = os.path.join(self.dir, 'align2d.ali')
        quiet(aln.write, aligned)
        # An alignment that faces the nucleotides with amino acids.
        faced = self.entries('faced.ali', [dna + ('.' * 11 + '-' * 40,), target + (HEADPIECE,)])
        cases = [(aligned, 'has no residue aligned to a residue of the target lach'),
                 (faced, 'none of its 11 residues aligned to the target lach holds an atom')]
        for alignment, says in cases:
            with self.subTest(alignment=os.path.basename(alignment)):
                with self.assertRaises(ValueError) as raised:
                    self.make(alignment, ['lacdna'])
                self.assertIn('Template lacdna (atom file lac_dna)', str(raised.exception))
                self.assertIn(says, str(raised.exception))
                # Neither the initial model nor a model was written.
                self.assertEqual(self.written, [])

    def test_the_protein_chain_of_the_complex_is_a_template(self):
        protein = ('lacp', 'structureX:lac_dna:FIRST:A:LAST:A::::')
        dna = ('lacdna', 'structureX:lac_dna:FIRST:B:LAST:B::::')
        target = ('lach', 'sequence:lach:::::::0.00: 0.00')
        path = self.entries('both.ali', [protein + (HEADPIECE,), dna + ('.' * 11 + '-' * 40,),
                                         target + (HEADPIECE,)])
        run = ComparativeModel(self.env, path, templates=['lacp'], target='lach', output_dir=self.dir)
        self.assertTrue(os.path.exists(quiet(run.build_initial_model)[0]))
        with self.assertRaises(ValueError) as raised:
            quiet(ComparativeModel(self.env, path, templates=['lacp', 'lacdna'], target='lach',
                                   output_dir=self.dir, check_superposition=False).build_initial_model)
        self.assertIn('Template lacdna', str(raised.exception))

    def test_identical_models_are_said_to_be(self):
        protein = ('lacp', 'structureX:lac_dna:FIRST:A:LAST:A::::')
        target = ('lach', 'sequence:lach:::::::0.00: 0.00')
        path = self.entries('covered.ali', [protein + (HEADPIECE,), target + (HEADPIECE,)])
        # every residue covered: nothing shifted by default, all atoms with randomize='all'
        for randomize, identical in (('uncovered', True), ('all', False)):
            with self.subTest(randomize=randomize):
                out = os.path.join(self.dir, randomize)
                os.mkdir(out)
                run = ComparativeModel(self.env, path, templates=['lacp'], target='lach', models=3,
                                       randomize=randomize, output_dir=out)
                models, log = quiet(run.make)
                texts = set()
                for m in models:
                    with open(m['file']) as fh:  # but for the time of writing
                        texts.add(''.join(line for line in fh if not line.startswith(('HEADER', 'EXPDTA'))))
                self.assertEqual(len(texts), 1 if identical else 3)
                said = 'The 3 models are identical: no atom was shifted at random before the optimisation'
                self.assertEqual(said in log, identical, log[-500:])
                # A model made without chance is optimised once, then written again.
                self.assertEqual(log.count('schedule step 1 of'), 1 if identical else 3)
                self.assertEqual(log.count('model 1 again, as nothing in its making is random'),
                                 2 if identical else 0)
                self.assertEqual(len({m['objective'] for m in models}), 1 if identical else 3)
                self.assertEqual(comparative.models_written()[-3:], [m['file'] for m in models])
                if identical:
                    self.assertIn("randomize='all' with a deviation above 0 shifts every atom and gives varied models",
                                  log)

    def test_coordinates_beyond_the_pdb_columns(self):
        m = Model(self.env)
        quiet(m.read, UBIQUITIN)
        start = coordinates(m)
        m.translate((100000.0, 0.0, 0.0))
        pdb, cif = (os.path.join(self.dir, 'far.' + ext) for ext in ('pdb', 'cif'))
        with self.assertRaises(ValueError) as raised:
            quiet(m.write, pdb)
        text = str(raised.exception)
        self.assertIn('Cannot write %s in PDB format: atom N of residue 1:A (atom 1) lies at (100027.' % pdb, text)
        self.assertIn('write it in mmCIF format instead', text)
        self.assertEqual(sorted(os.listdir(self.dir)), ['lac_dna.pdb'])
        quiet(m.write, cif, format='MMCIF')
        atoms = [a for r in gemmi.read_structure(cif)[0][0] for a in r]
        self.assertEqual(len(atoms), len(start))
        for atom, (x, y, z) in zip(atoms, start):
            self.assertAlmostEqual(atom.pos.x, x + 100000.0, delta=0.01)
            self.assertAlmostEqual(atom.pos.y, y, delta=0.001)

    def test_a_refused_model_write_names_the_model_file(self):
        class Far(ComparativeModel):
            def optimize(self, *args):
                value = super().optimize(*args)
                self.model.translate((100000.0, 0.0, 0.0))
                return value

        protein = ('lacp', 'structureX:lac_dna:FIRST:A:LAST:A::::')
        target = ('lach', 'sequence:lach:::::::0.00: 0.00')
        path = self.entries('far.ali', [protein + (HEADPIECE,), target + (HEADPIECE,)])
        out = os.path.join(self.dir, 'far')
        os.mkdir(out)
        run = Far(self.env, path, templates=['lacp'], target='lach', output_dir=out)
        with self.assertRaises(ValueError) as raised:
            quiet(run.make)
        text = str(raised.exception)
        self.assertIn('Cannot write %s in PDB format' % os.path.join(out, 'lach.B0001.pdb'), text)
        self.assertNotIn('.tmp', text)
        self.assertIsNone(raised.exception.__cause__)
        self.assertNotIn('lach.B0001.pdb', os.listdir(out))
        self.assertEqual([f for f in os.listdir(out) if f.endswith('.tmp')], [])


if __name__ == '__main__':
    unittest.main()
