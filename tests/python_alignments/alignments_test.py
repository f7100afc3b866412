"""The alignment methods of the Python package: reading and writing every
layout, appending sequences and models, editing, the description report,
and models renumbered and coloured through an alignment.

Usage: alignments_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import ctypes
import io
import math
import os
import re
import tempfile
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel
from korvanel import Environment, Alignment, Model
from korvanel.alignments import READ_FORMATS, WRITE_FORMATS
from korvanel.comparative import _ModelHead
from kvltest import quiet  # noqa: E402

DATA = os.path.join(os.environ['KVL_SOURCE'], 'tests', 'alignments', 'data')


def temperature_factors(model):
    head = _ModelHead.from_address(model._mdl)
    n = head.cd.natm
    return list((ctypes.c_float * n).from_address(head.cd.biso.base))


def place(a, b, c, length, angle, torsion):
    """The point d with |cd| = length, angle bcd and dihedral abcd (degrees)."""
    def sub(u, v):
        return [u[k] - v[k] for k in range(3)]

    def cross(u, v):
        return [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]]

    def unit(u):
        n = math.sqrt(sum(x * x for x in u))
        return [x / n for x in u]
    bc = unit(sub(c, b))
    n = unit(cross(sub(b, a), bc))
    m = cross(n, bc)
    t, p = math.radians(angle), math.radians(torsion)
    d2 = [-length * math.cos(t), length * math.sin(t) * math.cos(p), length * math.sin(t) * math.sin(p)]
    return [c[k] + d2[0] * bc[k] + d2[1] * m[k] + d2[2] * n[k] for k in range(3)]


def described_structure(path):
    """CYS ALA CYS GLY GLY GLY GLY: peptide bonds 1-2 cis, 2-3 at 155
    degrees (within 30 of trans), 3-4 trans but stretched (a chain break);
    SG atoms of the two cysteines 2.0 A apart; residue 5 without CA, the CA
    atoms of residues 4 and 6 5.0 A apart (no break) and of 6 and 7 5.01 A
    apart (a break)."""
    n, ca = [0.0, 0.0, 0.0], [1.46, 0.0, 0.0]
    c = place([0.0, 1.0, 0.0], n, ca, 1.52, 111.0, 180.0)
    residues = [[('N', n), ('CA', ca), ('C', c)]]
    for omega, bond in ((0.0, 1.33), (155.0, 1.33), (180.0, 6.0)):
        n2 = place(n, ca, c, bond, 116.0, 140.0)
        ca2 = place(ca, c, n2, 1.46, 122.0, omega)
        c2 = place(c, n2, ca2, 1.52, 111.0, -60.0)
        n, ca, c = n2, ca2, c2
        residues.append([('N', n), ('CA', ca), ('C', c)])
    x0 = round(ca[0], 3)
    base = [x0, round(ca[1], 3), round(ca[2], 3)]
    residues.append([('N', [base[0] + 2.0, base[1] + 2.0, base[2]])])
    residues.append([('CA', [base[0] + 5.0, base[1], base[2]])])
    residues.append([('CA', [base[0] + 10.01, base[1], base[2]])])
    residues[3][1] = ('CA', base)
    sg1 = [residues[0][1][1][0], residues[0][1][1][1], residues[0][1][1][2] + 3.0]
    residues[0].append(('SG', sg1))
    residues[2].append(('SG', [sg1[0] + 2.0, sg1[1], sg1[2]]))
    names = ['CYS', 'ALA', 'CYS', 'GLY', 'GLY', 'GLY', 'GLY']
    lines, serial = [], 0
    for r, atoms in enumerate(residues):
        for name, xyz in atoms:
            serial += 1
            lines.append('ATOM  %5d  %-3s %3s A%4d    %8.3f%8.3f%8.3f  1.00 10.00\n'
                         % (serial, name, names[r], r + 1, xyz[0], xyz[1], xyz[2]))
    with open(path, 'w') as f:
        f.write(''.join(lines) + 'END\n')


class AlignmentMethodsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env, _ = quiet(Environment, atom_files_directory=[DATA])
        cls.tmp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def read_text(self, name):
        with open(self.path(name)) as f:
            return f.read()

    def test_appended_sequence_in_every_layout(self):
        aln = Alignment(self.env)
        aln.append_sequence('AC/DE')
        aln.append_sequence('A-CDE')
        self.assertEqual((len(aln), aln.positions), (2, 5))
        quiet(aln.write, self.path('seq.ali'))
        # The break takes a new position, a gap of the other entry.
        self.assertEqual(self.read_text('seq.ali'),
                         '\n>P1;\nsequence::1    :A:+4   :B:undefined:undefined:-1.00:-1.00\nAC/DE-*\n'
                         '\n>P1;\nsequence::1    : :+4   : :undefined:undefined:-1.00:-1.00\nA--CDE*\n')
        for layout in WRITE_FORMATS:
            quiet(aln.write, self.path('seq.' + layout), format=layout, features='GAPS')
            self.assertTrue(self.read_text('seq.' + layout), layout)
        # The layouts that are read back give the same rows.
        quiet(aln.write, self.path('named.pap'), format='PAP')
        back = Alignment(self.env)
        back.append_sequence('K')
        quiet(back.append, self.path('seq.FASTA'), format='FASTA')
        self.assertEqual(len(back), 3)
        self.assertEqual(set(READ_FORMATS) - set(WRITE_FORMATS), {'PSS'})
        with self.assertRaises(ValueError):
            quiet(aln.write, self.path('bad.ali'), format='MSF')
        self.assertFalse(os.path.exists(self.path('bad.ali')))

    def test_a_bad_character_appends_nothing(self):
        aln = Alignment(self.env)
        aln.append_sequence('MKV')
        with self.assertRaises(ValueError):
            quiet(aln.append_sequence, 'MK1')
        self.assertEqual(len(aln), 1)

    def test_block_layouts_and_predictions(self):
        with open(self.path('in.pap'), 'w') as f:
            f.write('1abc   ACDEF\r\n2xyz   AC-EF\r\n\r\n1abc   GH\r\n2xyz   G-\r\n')
        aln = Alignment(self.env, self.path('in.pap'), ['all'], format='PAP', remove_gaps=False)
        self.assertEqual((len(aln), aln.positions), (2, 7))
        self.assertEqual(aln.index('2xyz'), 1)
        with open(self.path('bad.pap'), 'w') as f:
            f.write('a   ACD\nb   ACDEFG\n')
        with self.assertRaises(korvanel.FileFormatError):
            quiet(aln.append, self.path('bad.pap'), format='PAP')
        self.assertEqual(len(aln), 2)
        with open(self.path('in.pss'), 'w') as f:
            f.write('  AA: MKVLL\nPred: CHHHC\nConf: 78999\n')
        quiet(aln.append, self.path('in.pss'), ['pred'], format='PSS')
        self.assertEqual(len(aln), 3)
        aln.transfer_res_prop('pred')
        with self.assertRaises(IndexError):
            aln.transfer_res_prop(7)
        quiet(aln.write, self.path('pred.pap'), format='PAP', features='PRED_SS CONF_SS')
        self.assertIn(' _pred_ss CHHHC', self.read_text('pred.pap'))

    def test_edit_returns_the_removed_residues(self):
        aln = Alignment(self.env)
        aln.append_sequence('----------MNPQRSTVWY')
        aln.append_sequence('ACDEFGHIKLMNPQRSTVWY')
        removed, _ = quiet(aln.edit, 'last', 'rest', overhang=3)
        self.assertEqual(removed, [(7, 0)])
        self.assertEqual(aln.positions, 13)
        removed, _ = quiet(aln.edit, 'last', 'rest', by_chain=True)
        self.assertEqual(removed, [(3, 0)])
        with self.assertRaises(ValueError):
            quiet(aln.edit, 'all', 'rest', by_chain=True)

    def test_models_through_an_alignment(self):
        pdb = os.path.join(DATA, '1TRN_A.pdb.gz')
        template, model = Model(self.env), Model(self.env)
        quiet(template.read, pdb)
        quiet(model.read, pdb)
        aln = Alignment(self.env)
        aln.append_model(template, align_code='tpl')
        aln.append_model(model, atom_file='1TRN_A')
        self.assertEqual(aln.index('1TRN_A'), 1)
        quiet(model.res_num_from, template, aln)
        quiet(model.color, aln)
        self.assertEqual(set(temperature_factors(model)), {0.0})
        aln.expand('model', 1, 2)
        self.assertEqual(len(aln), 4)
        self.assertEqual(aln.index('1TRN_A_00020001'), 3)
        with self.assertRaises(ValueError):
            quiet(aln.expand, 'model', 2, 1)
        three = Alignment(self.env)
        for _ in range(3):
            three.append_sequence('A')
        with self.assertRaises(ValueError):
            quiet(model.color, three)

    def test_description(self):
        described_structure(self.path('desc.pdb'))
        with open(self.path('desc.ali'), 'w') as f:
            f.write('>P1;desc\nstructureX:%s:1:A:7:A::: 0.00: 0.00\nCACGGGG*\n\n'
                    '>P1;seq\nsequence::     : :     : ::: 0.00: 0.00\nMCKDHC*\n' % self.path('desc.pdb'))
        aln = Alignment(self.env, self.path('desc.ali'), ['all'])
        _, log = quiet(aln.describe)
        lines = log.splitlines()
        self.assertIn('Characterization of structure:    1 desc', lines)
        self.assertIn('Characterization of sequence :    2 seq', lines)
        words = [line.split() for line in lines]
        # CYS rows: with residue number and name, or with the one-letter code.
        self.assertIn(['1', '1', 'CYS'], words)
        self.assertIn(['3', '3', 'CYS'], words)
        self.assertIn(['2', 'C'], words)
        self.assertIn(['6', 'C'], words)
        # Charges: none in the structure; K and D in the sequence, no H.
        totals = [line for line in lines if 'Total charge' in line]
        self.assertEqual([t.split()[-1] for t in totals], ['0', '0'])
        self.assertIn('Number of LYS & ARG residues :     1', log)
        # One disulfide; the cis peptide bond only; two breaks (3-4 and
        # 6-7, not 4-6 at 5.0 A across the residue without CA).
        disulfides = [w for w in words if '--' in w and 'SG' in w]
        self.assertEqual(len(disulfides), 1)
        self.assertEqual(disulfides[0][:2], ['1', '1'])
        omegas = [line for line in lines if re.match(r' {10}[A-Z]{3} ?-[A-Z]{3}', line)]
        self.assertEqual(len(omegas), 1, log)
        self.assertEqual(len([line for line in lines if 'Break [A]:' in line]), 2, log)
        marked = [line.split()[0] for line in lines if line.rstrip().endswith('<')]
        self.assertEqual(marked, ['3', '4', '6', '7'], log)
        self.assertNotIn('CYS--CYS', log.split('Characterization of sequence')[1])


if __name__ == '__main__':
    unittest.main()
