"""Inputs the readers used to take without a word or refuse without naming
the file: blank lines inside FASTA entries, junk in text sequence
databases, PSSM databases of garbage, HETATM residues skipped, faults whose
messages named no file, line or cause, MRC axis orders and PIR codes. Each
either reads with the data whole (a warning where something is left out or
doubtful) or raises FileFormatError naming the file and the cause.

Usage: reader_junk_test.py [unittest arguments]; the environment gives
PYTHONPATH, LIBS_LIB9v22 and KVL_SOURCE (the source tree)."""

import io
import os
import random
import struct
import unittest
from contextlib import redirect_stdout

import gemmi
import h5py
import numpy

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import Alignment, DensityMap, Model, Profile, SequenceDB
from korvanel.errors import FileFormatError
from korvanel.pssmdb import PSSMDB
from kvltest import ScratchCase, quiet  # noqa: E402

SOURCE = os.environ['KVL_SOURCE']
DATA = os.path.join(SOURCE, 'examples', 'data')


def sequences(db):
    return [(chain.code, chain.sequence) for chain in db]


def mrc_bytes(axes=(1, 2, 3), n=2):
    words = [0] * 256
    words[0:4] = [n, n, n, 2]
    words[7:10] = [n, n, n]
    header = bytearray(struct.pack('<256i', *words))
    for w in (10, 11, 12):
        struct.pack_into('<f', header, 4 * w, 2.0 * n)
    for w in (13, 14, 15):
        struct.pack_into('<f', header, 4 * w, 90.0)
    struct.pack_into('<3i', header, 64, *axes)
    header[208:216] = b'MAP ' + bytes([0x44, 0x41, 0, 0])
    return bytes(header) + struct.pack('<%df' % n ** 3, *range(n ** 3))


# Three alanines, a D-alanine and a selenomethionine-free modified residue
# as HETATM records, and a water.
PEPTIDE = ''.join(
    '%-6s%5d %-4s %3s A%4d    %8.3f%8.3f%8.3f  1.00 10.00           %s\n' % (rec, k + 1, name, res, num,
                                                                            1.5 * k, 0.0, 0.0, name[0])
    for k, (rec, name, res, num) in enumerate([
        ('ATOM', 'N', 'ALA', 1), ('ATOM', 'CA', 'ALA', 1), ('ATOM', 'C', 'ALA', 1), ('ATOM', 'O', 'ALA', 1),
        ('HETATM', 'N', 'DAL', 2), ('HETATM', 'CA', 'DAL', 2), ('HETATM', 'C', 'DAL', 2),
        ('HETATM', 'N', 'AIB', 3), ('HETATM', 'CA', 'AIB', 3), ('HETATM', 'C', 'AIB', 3),
        ('ATOM', 'N', 'ALA', 4), ('ATOM', 'CA', 'ALA', 4), ('ATOM', 'C', 'ALA', 4), ('ATOM', 'O', 'ALA', 4),
        ('HETATM', 'O', 'HOH', 5)])) + 'END\n'


class ReaderJunkTest(ScratchCase):
    def raises(self, call, *words):
        """FileFormatError from `call`, its text holding every word."""
        with self.assertRaises(FileFormatError) as caught:
            quiet(call)
        for word in words:
            self.assertIn(word, str(caught.exception))
        return str(caught.exception)

    def fasta_db(self, name, text, **kwargs):
        return quiet(SequenceDB, self.env, self.path(name, text), format='FASTA', **kwargs)

    def test_blank_lines_inside_a_fasta_entry_continue_it(self):
        text = '>a\nACD\n\nEFG\n>b\nKLM\n\n\n'
        want = [('a', 'ACDEFG'), ('b', 'KLM')]
        fasta = self.path('blank.fasta', text)
        # Every entry in order (the streaming reader), through a chain list
        # (the entry reader), and converted to a binary database.
        self.assertEqual(sequences(quiet(SequenceDB, self.env, fasta, format='FASTA')[0]), want)
        listed = self.path('chains.list', 'b\na\n')
        db = quiet(SequenceDB, self.env, fasta, format='FASTA', chains_list=listed)[0]
        self.assertEqual(sorted(sequences(db)), want)
        binary = self.path('blank.hdf5')
        quiet(SequenceDB(self.env).convert, fasta, binary, format='FASTA')
        self.assertEqual(sequences(quiet(SequenceDB, self.env, binary, format='BINARY')[0]), want)
        aln = quiet(Alignment, self.env)[0]
        quiet(aln.append, fasta, format='FASTA')
        out = self.path('out.fasta')
        quiet(aln.write, out, format='FASTA')
        with open(out) as f:
            self.assertEqual(f.read().split(), ['>a', 'ACDEFG', '>b', 'KLM---'])
        # A comment line still ends an entry.
        db = self.fasta_db('comment.fasta', '>a\nACD\nC; a comment\nEFG\n>b\nKLM\n')[0]
        self.assertEqual(sequences(db), [('a', 'ACD'), ('b', 'KLM')])

    def test_deflines_joined_by_byte_1_are_read(self):
        # NCBI's non-redundant databases join the deflines of one chain with
        # the byte 0x01: the code is the first word of the first defline.
        text = ('>WP_1.1 protein one [A]\x01WP_2.1 protein one [B]\x01XP_3.1 x\nMKV\nLLE\n'
                '>ABC\x01DEF other\nACD\n')
        want = [('WP_1.1', 'MKVLLE'), ('ABC', 'ACD')]
        fasta = self.path('nr.fasta', text)
        self.assertEqual(sequences(self.fasta_db('nr.fasta', text)[0]), want)
        listed = self.path('chains.list', 'ABC\nWP_1.1\n')
        db = quiet(SequenceDB, self.env, fasta, format='FASTA', chains_list=listed)[0]
        self.assertEqual(sorted(sequences(db)), sorted(want))
        binary = self.path('nr.hdf5')
        quiet(SequenceDB(self.env).convert, fasta, binary, format='FASTA')
        self.assertEqual(sequences(quiet(SequenceDB, self.env, binary, format='BINARY')[0]), want)
        aln = quiet(Alignment, self.env)[0]
        quiet(aln.append, fasta, format='FASTA')
        self.assertEqual(aln.codes, ['WP_1.1', 'ABC'])
        # Other control bytes, and 0x01 outside an entry line, are refused.
        for name, bad, where in (('two.fasta', '>a x\x02y\nACD\n', '(0x02) at line 1, column 5'),
                                 ('seq.fasta', '>a x\x01y\nAC\x01D\n', '(0x01) at line 2, column 3')):
            path = self.path(name, bad)
            self.raises(lambda: SequenceDB(self.env, path, format='FASTA'), path, 'control byte ' + where)

    def test_database_junk_is_refused_or_reported(self):
        nul = self.path('nul.fasta', '>a\nACDE\x00FGHIK\n')
        self.raises(lambda: SequenceDB(self.env, nul, format='FASTA'), nul, 'control byte (0x00) at line 2')
        pir_nul = self.path('nul.pir', '>P1;a\nsequence::::::::0.00:0.00\nAC\x01D*\n')
        self.raises(lambda: SequenceDB(self.env, pir_nul, format='PIR'), pir_nul, 'line 3')
        for name, text, word in (('empty.fasta', '', 'the file is empty'),
                                 ('blank.fasta', '\n  \n\n', 'the file is blank')):
            path = self.path(name, text)
            self.raises(lambda: SequenceDB(self.env, path, format='FASTA'), path, 'holds no chain', word)
            self.raises(lambda: SequenceDB(self.env).convert(path, self.path('out.hdf5'), format='FASTA'), path,
                        'holds no chain')
        star = self.path('star.fasta', '>a\nACD\n>b\n*\n')
        self.raises(lambda: SequenceDB(self.env, star, format='FASTA'), star, 'entry b at line 4',
                    'names no atom file')
        db, log = self.fasta_db('gaps.fasta', '>a\nAC-DE.F\n>b\nKL\nM-N\n')
        self.assertEqual([c.sequence for c in db], ['ACDE.F', 'KLMN'])
        self.assertIn('2 gaps ("-") stand in the chains', log)
        self.assertIn('gaps.fasta (the first in chain a)', log)
        db, log = self.fasta_db('preamble.fasta', 'MKV\nLLE\n>a\nACD\n')
        self.assertEqual(sequences(db), [('a', 'ACD')])
        self.assertIn('2 lines of text before the first entry', log)
        self.assertIn('(the first, line 1: MKV)', log)
        db, log = self.fasta_db('codes.fasta', '>\nACD\n>a\nKLM\n>a\nEFG\n>a x\nGGG\n')
        self.assertEqual(sequences(db), [('', 'ACD'), ('a', 'KLM'), ('a', 'EFG'), ('a', 'GGG')])
        self.assertIn('1 entries of the FASTA sequence database', log)
        self.assertIn('have no code (the first at line 1)', log)
        self.assertIn('2 entries', log)
        self.assertIn('repeat the code of an earlier entry (the first at line 5: a)', log)
        # A code too long is cut to 40 characters and the chain read.
        db, log = self.fasta_db('long.fasta', '>%s\nACD\n>b\nKLM\n' % ('X' * 100000))
        self.assertEqual(sequences(db), [('X' * 40, 'ACD'), ('b', 'KLM')])
        self.assertIn('Code cut to the allowed length', log)
        # A clean file reads without a warning.
        _, log = self.fasta_db('clean.fasta', '>a\nACD\n>b\nKLM\n')
        self.assertNotIn('Warning', log)
        self.assertNotIn('W>', log)

    def test_pssm_databases_of_garbage_hold_no_record(self):
        rng = random.Random(5)
        noise = bytes(b for b in (rng.randrange(256) for _ in range(3000)) if b != ord('/'))
        with open(self.path('noise.pssm'), 'wb') as f:
            f.write(noise)
        with open(os.path.join(DATA, '1trn-1tab.ali')) as f:
            alignment = f.read()
        for name, text in (('noise.pssm', None), ('empty.pssm', ''), ('alignment.pssm', alignment),
                           ('structure.pssm', PEPTIDE)):
            path = self.path(name, text)
            self.raises(lambda: PSSMDB(self.env, path), 'PSSM database %s holds no record' % path)

    def test_waters_of_a_real_structure_are_counted_or_read(self):
        ubq = os.path.join(SOURCE, 'tests', 'structure_files', 'data', '1ubq.pdb')
        dry, log = quiet(lambda: Model(self.env))
        _, log = quiet(dry.read, ubq)
        self.assertEqual(dry.residue_count, 76)
        self.assertIn('58 waters of %s were skipped (the first: HOH 77:A)' % ubq, log)
        env = quiet(lambda: korvanel.Environment(read_water=True))[0]
        wet = quiet(lambda: Model(env))[0]
        _, log = quiet(wet.read, ubq)
        self.assertEqual(wet.residue_count, 76 + 58)
        self.assertNotIn('skipped', log)

    def test_skipped_hetatm_residues_are_counted(self):
        pdb = self.path('peptide.pdb', PEPTIDE)
        model, log = quiet(lambda: Model(self.env))
        _, log = quiet(model.read, pdb)
        self.assertEqual(model.residue_count, 2)
        self.assertEqual(log.count('HETATM residues'), 1, log)
        self.assertIn('2 HETATM residues other than water and 1 water of %s were skipped (the first: DAL 2:A; the '
                      'first water: HOH 5:A), as reading them is off; set Environment.read_hetatm = True and '
                      'Environment.read_water = True to read them' % pdb, log)
        cif = self.path('peptide.cif')
        self.env.read_hetatm = True
        try:
            self.assertTrue(self.env.read_hetatm)
            full, _ = quiet(lambda: Model(self.env))
            _, log = quiet(full.read, pdb)
            self.assertEqual(full.residue_count, 4)
            self.assertNotIn('HETATM residues', log)
            self.assertIn('1 water of %s was skipped (the first: HOH 5:A), as reading them is off; set '
                          'Environment.read_water = True to read them' % pdb, log)
            quiet(full.write, cif, format='MMCIF')
        finally:
            self.env.read_hetatm = False
        again, _ = quiet(lambda: Model(self.env))
        _, log = quiet(again.read, cif, format='MMCIF')
        self.assertEqual(again.residue_count, 2)
        self.assertIn('2 HETATM residues other than water of %s were skipped (the first: DAL 2' % cif, log)
        # Water alone is counted too, and read on request from ATOM and
        # HETATM records alike.
        water = self.path('water.pdb', ''.join(line for line in PEPTIDE.splitlines(True)
                                               if 'DAL' not in line and 'AIB' not in line))
        atom_water = self.path('atom_water.pdb', open(water).read().replace('HETATM', 'ATOM  '))
        for path in (water, atom_water):
            _, log = quiet(again.read, path)
            self.assertEqual(again.residue_count, 2)
            self.assertNotIn('HETATM residue', log)
            self.assertIn('1 water of %s was skipped (the first: HOH 5:A)' % path, log)
        env = quiet(lambda: korvanel.Environment(read_water=True))[0]
        self.assertTrue(env.read_water)
        self.assertTrue(env.arguments()['read_water'])
        wet = quiet(lambda: Model(env))[0]
        for path in (water, atom_water):
            _, log = quiet(wet.read, path)
            self.assertEqual(wet.residue_count, 3)
            self.assertNotIn('skipped', log)

    def test_hydrogens_left_out_are_counted(self):
        # A residue in each of chains A and B with four hydrogens (XB by its
        # element alone) and one more of an alternate location not kept.
        def atom(k, name, chain, num, element, alt=' '):
            return '%-6s%5d %-4s%s%3s %s%4d    %8.3f%8.3f%8.3f  1.00 10.00          %2s\n' % (
                'ATOM', k, name, alt, 'ALA', chain, num, 1.5 * k, 0.0, 0.0, element)
        text = ''
        for c, chain in enumerate('AB'):
            atoms = [('N', 'N'), ('H', 'H'), ('CA', 'C'), ('HA', 'H'), ('XB', 'H'), ('C', 'C'), ('O', 'O')]
            text += ''.join(atom(10 * c + k, name, chain, c + 1, element) for k, (name, element) in enumerate(atoms))
            text += atom(10 * c + 8, 'HB1', chain, c + 1, 'H', 'A') + atom(10 * c + 9, 'HB1', chain, c + 1, 'H', 'B')
        pdb = self.path('hydrogens.pdb', text + 'END\n')
        model, _ = quiet(lambda: Model(self.env))
        for first, last, count in (('FIRST:@', 'LAST:', 8), ('FIRST:B', 'LAST:B', 4), ('FIRST:A', 'LAST:A', 4)):
            with self.subTest(first=first, last=last):
                _, log = quiet(model.read, pdb, first=first, last=last)
                self.assertEqual(log.count('hydrogen atoms'), 1, log)
                self.assertIn('%d hydrogen atoms of %s were left out' % (count, pdb), log)
                self.assertEqual(model.residue_count, 2 if first == 'FIRST:@' else 1)
        # The same through mmCIF; a file without hydrogens says nothing.
        cif = self.path('hydrogens.cif')
        quiet(model.read, pdb)
        quiet(model.write, cif, 'MMCIF')
        _, log = quiet(model.read, cif, format='MMCIF')
        self.assertNotIn('hydrogen atoms', log)
        st = gemmi.read_structure(pdb)
        st.setup_entities()
        st.make_mmcif_document().write_file(cif)
        _, log = quiet(model.read, cif, format='MMCIF')
        self.assertIn('8 hydrogen atoms of %s were left out' % cif, log)
        self.assertIn('set Environment.read_hydrogen = True to read them', log)
        # With hydrogens read: every atom of the kept locations, nothing said.
        env = quiet(lambda: korvanel.Environment(read_hydrogen=True))[0]
        self.assertTrue(env.arguments()['read_hydrogen'])
        full = quiet(lambda: Model(env))[0]
        for path in (pdb, cif):
            _, log = quiet(full.read, path, format='PDB_OR_MMCIF')
            self.assertEqual(full.atom_count, 2 * 8, path)
            self.assertNotIn('hydrogen', log)

    def test_faults_name_file_line_or_dataset_and_cause(self):
        fasta = self.path('db.fasta', '>one\nMKVLLE\n>two\nACDEFG\n')

        def binary_db(name, change):
            path = self.path(name)
            quiet(SequenceDB(self.env).convert, fasta, path, format='FASTA')
            with h5py.File(path, 'r+') as f:
                change(f)
            return path

        def lengths(f):
            f['nseqdb'][...] = numpy.array([2000000000, 2000000000], dtype=numpy.int32)
        path = binary_db('sum.hdf5', lengths)
        text = self.raises(lambda: SequenceDB(self.env, path, format='BINARY'), path, '4000000000', '12')
        self.assertNotIn('***', text)

        def residue_255(f):
            seq = f['seqdb'][...]
            seq[8] = 255
            f['seqdb'][...] = seq
        path = binary_db('code255.hdf5', residue_255)
        db = quiet(SequenceDB, self.env, path, format='BINARY')[0]
        self.raises(lambda: sequences(db), path, 'residue 2 of chain two (index 1) has the residue type 255')

        prf = self.path('limits.hdf5')
        quiet(Profile.from_sequences(self.env, ['MKVLLE', 'MKI-LE'], codes=['a', 'b']).write, prf,
              format='BINARY')
        with h5py.File(prf, 'r+') as f:
            f['nres'][...] = numpy.array([6, 2147483647], dtype=numpy.int32)
        self.raises(lambda: Profile(self.env, prf, format='BINARY'), prf, 'dataset /nres', 'index 1')

        big = self.path('big.mrc')
        with open(big, 'wb') as f:
            f.write(mrc_bytes()[:0] + struct.pack('<3i', 2048, 2048, 2048) + mrc_bytes()[12:])
        self.raises(lambda: DensityMap(big, resolution=3.0), big, '(2048, 2048, 2048)', 'more than')

        model = quiet(lambda: Model(self.env))[0]
        quiet(model.read, os.path.join(DATA, '1TAB_E.pdb.gz'))
        cif = self.path('model.cif')
        quiet(model.write, cif, format='MMCIF')
        with open(cif) as f:
            lines = f.read().splitlines(True)
        row = next(k for k, line in enumerate(lines) if line.startswith('ATOM '))
        cells = lines[row].split()
        header = [line.strip() for line in lines if line.startswith('_atom_site.')]
        for column, number, word in ((header.index('_atom_site.auth_seq_id'), '99999999999', 'does not fit'),
                                     (header.index('_atom_site.label_seq_id'), '9' * 30, 'too large')):
            changed = list(cells)
            changed[column] = number
            bad = self.path('bad%d.cif' % column, ''.join(lines[:row]) + ' '.join(changed) + '\n'
                            + ''.join(lines[row + 1:]))
            self.raises(lambda: quiet(lambda: Model(self.env))[0].read(bad, format='MMCIF'), bad,
                        'line %d' % (row + 1), word)

        header_pir = self.path('header.ali', '>P1;a\nsequence:a:1:A\nACD*\n')
        self.raises(lambda: Alignment(self.env).append(header_pir), header_pir, 'line 2',
                    'Invalid PIR file header line')
        pdb = self.path('peptide.pdb', PEPTIDE)
        number = self.path('number.ali', '>P1;p\nstructureX:%s:99999999999:A:+2:A::::\nAA*\n' % pdb)
        self.raises(lambda: Alignment(self.env).append(number), number, 'line 2', '99999999999',
                    'longer than 5 characters')

    def test_mrc_axis_orders_are_permutations(self):
        for axes in ((1, 1, 1), (0, 0, 0), (4, 2, 3)):
            path = self.path('axes%d%d%d.mrc' % axes)
            with open(path, 'wb') as f:
                f.write(mrc_bytes(axes))
            self.raises(lambda: DensityMap(path, resolution=3.0), path, 'no order of the axes')
        path = self.path('swapped.mrc')
        with open(path, 'wb') as f:
            f.write(mrc_bytes((3, 2, 1)))
        grid, log = quiet(DensityMap, path, resolution=3.0)
        self.assertEqual(grid.shape, (2, 2, 2))
        self.assertIn('(3,2,1)', log)

    def test_pir_codes_with_nul_are_refused_and_blank_codes_named(self):
        header = 'sequence::::::::0.00:0.00'
        for name, text, line in (('nul_code.ali', '>P1;a\x00b\n%s\nAC*\n' % header, 1),
                                 ('nul_header.ali', '>P1;a\nsequence::::\x00::::0.00:0.00\nAC*\n', 2)):
            path = self.path(name, text)
            self.raises(lambda: Alignment(self.env).append(path), path, 'line %d' % line)
        # An entry without a code is read, and the warning names its line.
        blank = self.path('blank.ali', '>P1;a\n%s\nAC*\n>P1;\n%s\nKL*\n' % (header, header))
        aln = quiet(Alignment, self.env)[0]
        log = quiet(aln.append, blank)[1]
        self.assertEqual(len(aln), 2)
        self.assertIn('line 4 of %s gives no code' % blank, log)
        # The writer gives such entries (a sequence appended without a code):
        # what it writes reads back.
        written = quiet(Alignment, self.env)[0]
        quiet(written.append_sequence, 'ACDEF')
        out = self.path('appended.ali')
        quiet(written.write, out)
        again = quiet(Alignment, self.env)[0]
        quiet(again.append, out)
        self.assertEqual(len(again), 1)
        good = self.path('good.ali', '>P1;a\n%s\nAC*\n' % header)
        aln = quiet(Alignment, self.env)[0]
        quiet(aln.append, good)
        self.assertEqual(len(aln), 1)
        # A sequence database takes an entry without a code, with a warning.
        db, log = quiet(SequenceDB, self.env, self.path('blank.pir', '>P1;\n%s\nACD*\n' % header), format='PIR')
        self.assertEqual(sequences(db), [('', 'ACD')])
        self.assertIn('have no code', log)

    def test_empty_entries_are_refused_left_out_or_gap_rows(self):
        # An entry of no position: refused where it comes in when no entry
        # holds a position, so that nothing written is refused on reading.
        with self.assertRaisesRegex(ValueError, 'holds no residue and no gap'):
            quiet(Alignment(self.env).append_sequence, '')
        for name, text in (('empty.fasta', '>x\n'), ('two.fasta', '>x\n>y\n\n'),
                           ('gaps.fasta', '>x\n--\n>y\n-\n')):
            path = self.path(name, text)
            aln = quiet(Alignment, self.env)[0]
            self.raises(lambda: aln.append(path, format='FASTA'), path, 'hold no position', '(the first: x)')
            self.assertEqual(len(aln), 0)
        # Among others, an empty FASTA entry is a row of gaps, written and
        # read back in both formats.
        mixed = self.path('mixed.fasta', '>a\nACD\n>e1\n>b\nKL\n')
        aln = quiet(Alignment, self.env)[0]
        quiet(aln.append, mixed, format='FASTA')
        for fmt in ('PIR', 'FASTA'):
            out = self.path('out.' + fmt)
            quiet(aln.write, out, format=fmt)
            back = quiet(Alignment, self.env)[0]
            quiet(back.append, out, format=fmt)
            self.assertEqual(back.codes, ['a', 'e1', 'b'])
        # A sequence database leaves the empty entry out, with a counted
        # warning, whichever reader takes the file.
        listed = self.path('chains.list', 'b\ne1\na\n')
        for kwargs in ({}, {'chains_list': listed}):
            with self.subTest(**kwargs):
                db, log = self.fasta_db('mixed.fasta', '>a\nACD\n>e1\n>b\nKL\n', **kwargs)
                self.assertEqual(sorted(sequences(db)), [('a', 'ACD'), ('b', 'KL')])
                self.assertIn('1 entry of', log)
                self.assertIn('has no residue and is left out (the first: e1)', log)
        binary = self.path('mixed.hdf5')
        log = quiet(SequenceDB(self.env).convert, mixed, binary, format='FASTA')[1]
        self.assertIn('left out (the first: e1)', log)
        self.assertEqual(sequences(quiet(SequenceDB, self.env, binary, format='BINARY')[0]),
                         [('a', 'ACD'), ('b', 'KL')])

    def test_control_bytes_in_alignment_entry_lines_are_refused(self):
        header = 'sequence::::::::0.00:0.00'
        cases = [('ctl.fasta', 'FASTA', '>a\x14b\nACD\n', '(0x14) at column 3'),
                 ('nul.fasta', 'FASTA', '>ab\x00c\nACD\n', '(0x00) at column 4'),
                 ('del.fasta', 'FASTA', '>k\nAC\n>a b\x7f\nACD\n', 'line 3', '(0x7f) at column 5'),
                 ('ctl.ali', 'PIR', '>P1;a\x1bb\n%s\nAC*\n' % header, '(0x1b) at column 6')]
        for name, fmt, text, *words in cases:
            with self.subTest(file=name):
                path = self.path(name, text)
                aln = quiet(Alignment, self.env)[0]
                self.raises(lambda: aln.append(path, format=fmt), path, 'control byte', *words)
                self.assertEqual(len(aln), 0)
        # The 0x01 that joins the deflines of a FASTA header is read.
        aln = quiet(Alignment, self.env)[0]
        quiet(aln.append, self.path('nr.fasta', '>a\x01b x\nACD\n'), format='FASTA')
        self.assertEqual(aln.codes, ['a'])

    def test_hetatm_only_files_say_how_to_read_them(self):
        ions = ''.join('HETATM%5d MG    MG A%4d    %8.3f   0.000   0.000  1.00 10.00          MG\n' % (k, k, 5.0 * k)
                       for k in (1, 2))
        pdb = self.path('ions.pdb', ions + 'END\n')
        text = self.raises(lambda: Model(self.env).read(pdb), 'No atoms read', pdb,
                           '2 HETATM residues other than water', '(the first: MG 1:A)',
                           'Environment.read_hetatm = True')
        self.assertNotIn('read_water', text)
        self.env.read_hetatm = True
        try:
            m = quiet(Model, self.env)[0]
            quiet(m.read, pdb)
            self.assertEqual(m.residue_count, 2)
        finally:
            self.env.read_hetatm = False

    def test_mmcif_skip_warnings_name_residues_as_the_pdb_reader_does(self):
        rows = [('ATOM', 'N', 'ALA', '1', '1', 'A', 0.0), ('ATOM', 'CA', 'ALA', '1', '1', 'A', 1.5),
                ('HETATM', 'S', 'SO4', '.', '1', 'B', 5.0), ('HETATM', 'O', 'HOH', '.', '1000', 'C', 9.0)]
        cif = self.path('skip.cif', 'data_x\nloop_\n' + ''.join(
            '_atom_site.%s\n' % item for item in ('group_PDB', 'label_atom_id', 'label_comp_id', 'label_seq_id',
                                                  'auth_seq_id', 'label_asym_id', 'auth_asym_id', 'Cartn_x',
                                                  'Cartn_y', 'Cartn_z')) + ''.join(
            '%s %s %s %s %s %s A %.1f 0 0\n' % row for row in rows))
        pdb = self.path('skip.pdb', ''.join(
            '%-6s%5d %-4s %3s A%4s    %8.3f   0.000   0.000  1.00 10.00\n' % (rec, k + 1, (' ' + name)[:4], res, num, x)
            for k, (rec, name, res, _, num, _, x) in enumerate(rows)))
        for path, fmt in ((pdb, 'PDB'), (cif, 'MMCIF')):
            with self.subTest(format=fmt):
                log = quiet(quiet(Model, self.env)[0].read, path, format=fmt)[1]
                self.assertIn('(the first: SO4 1:A; the first water: HOH 1000:A)', log)


if __name__ == '__main__':
    unittest.main()
