"""Calls that raise leave their objects as they were: every refusal of the
alignment's reading, appending and editing calls and of a model's reading
and editing calls, each compared on a full dump before and after.

Usage: refusals_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE."""

import io
import os
import re
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401 (the banner kept off the output)
from korvanel import Alignment, FileFormatError, KorvanelError, Model
from kvltest import ScratchCase, quiet

UBIQUITIN = os.path.join(os.environ['KVL_SOURCE'], 'tests', 'structure_files', 'data', '1ubq.pdb')

PRESENT = """C; two entries present
>P1;one
sequence:one:::::::0.00: 0.00
MKV-LLE--*

>P1;two
sequence:two:::::::0.00: 0.00
MKVALLEGG*

>P1;far
structureX:far_missing:1:A:9:A:::-1.00:-1.00
MKVALLEGG*
"""

# File texts of the refused appends.
LONGER = """>P1;three
sequence:three:::::::0.00: 0.00
MKVALLEGGWWWWWWWWWWWWWWW*

>P1;four
sequence:four:::::::0.00: 0.00
GG*
"""
DUPLICATE = """>P1;three
sequence:three:::::::0.00: 0.00
MKVALLEGGWWWWWW*

>P1;one
sequence:one:::::::0.00: 0.00
GG*
"""
UNTERMINATED = """>P1;three
sequence:three:::::::0.00: 0.00
MKVALLEGGWWWWWWWWWW

>P1;four
sequence:four:::::::0.00: 0.00
GG*
"""
BAD_RESIDUE = """>P1;three
sequence:three:::::::0.00: 0.00
MKVALLEGGWWW1WWW*
"""
GAPPED = """>P1;g1
sequence:g1:::::::0.00: 0.00
MK-VL*

>P1;g2
sequence:g2:::::::0.00: 0.00
MK-VA*
"""
ODD_RESIDUE = """>P1;odd
sequence:odd:::::::0.00: 0.00
MKVULLE*
"""
NEXT = """>P1;next
sequence:next:::::::0.00: 0.00
MKVALLE*
"""
FASTA = """>three
MKVALLEGGWWWWWW
"""
PAP_MISSING = """ _aln.pos         10        20
three      MKVALLEGGWWWWW
 _consrvd
"""


class RefusalsTest(ScratchCase):
    def alignment(self):
        aln = Alignment(self.env)
        quiet(aln.append, self.path('present.ali', PRESENT), remove_gaps=False)
        model = Model(self.env)
        quiet(model.read, UBIQUITIN, first='FIRST:@', last='10:A')
        quiet(aln.append_model, model, align_code='ubq')
        return aln

    def dump_alignment(self, aln):
        """Everything an alignment holds that a user sees: counts, codes,
        comments and the entries as written (PIR and PAP)."""
        texts = []
        for form in ('PIR', 'PAP'):
            out = os.path.join(self.tmp.name, 'dump.' + form.lower())
            quiet(aln.write, out, format=form)
            with open(out) as fh:
                texts.append(fh.read())
        return (len(aln), aln.positions, aln.codes, aln.comments, texts)

    def dump_model(self, model):
        out = os.path.join(self.tmp.name, 'dump.pdb')
        quiet(model.write, out)
        with open(out) as fh:
            # The header's time of writing goes: two dumps may fall in two seconds.
            text = re.sub(r'\d\d:\d\d:\d\d', '', fh.read())
        return (model.residue_count, model.residue_names, model.residue_numbers, model.chain_ids, text)

    def assert_refused_unchanged(self, cases, make, dump):
        for name, call, error in cases:
            with self.subTest(refusal=name):
                thing = make()
                before = dump(thing)
                with self.assertRaises(error):
                    quiet(call, thing)
                self.assertEqual(dump(thing), before)

    def test_alignment_refusals_leave_it_unchanged(self):
        wrong = self.path('wrong.ali', LONGER)
        model = Model(self.env)
        quiet(model.read, UBIQUITIN, first='FIRST:@', last='5:A')
        cases = [
            ('append: a code not in the file', lambda a: a.append(wrong, codes=('three', 'five')), ValueError),
            ('append: a code already present',
             lambda a: a.append(self.path('dup.ali', DUPLICATE), remove_gaps=True), ValueError),
            ('append: an entry without "*"', lambda a: a.append(self.path('open.ali', UNTERMINATED)),
             FileFormatError),
            ('append: an unknown residue code', lambda a: a.append(self.path('bad.ali', BAD_RESIDUE)), KorvanelError),
            ('append: a FASTA file read as PIR', lambda a: a.append(self.path('seq.fasta', FASTA)), FileFormatError),
            ('append: an empty file', lambda a: a.append(self.path('empty.ali', '')), FileFormatError),
            ('append: a PAP entry not in the file',
             lambda a: a.append(self.path('x.pap', PAP_MISSING), format='PAP', codes=('three', 'nine')),
             KorvanelError),
            ('append: an unknown format', lambda a: a.append(wrong, format='XYZ'), ValueError),
            ('append_model: a code already present', lambda a: a.append_model(model, align_code='two'), ValueError),
            ('append_model: the atom file of a code present',
             lambda a: a.append_model(model, atom_file='ubq'), ValueError),
            ('append_sequence: an unknown residue code', lambda a: a.append_sequence('MKV1LL'), KorvanelError),
            ('edit: chain by chain of two entries', lambda a: a.edit(edit_codes=('one', 'two'), by_chain=True),
             ValueError),
            ('edit: chain by chain of a structure entry', lambda a: a.edit(edit_codes=('ubq',), by_chain=True),
             ValueError),
            ('edit: a structure entry without its atom file after a sequence entry',
             lambda a: a.edit(edit_codes=('two', 'far'), cover_codes=('one',)), OSError),
            ('delete: no such entry', lambda a: a.delete([7]), IndexError),
            ('insert_gaps: no such entry', lambda a: a.insert_gaps(9, 1, 2), IndexError),
            ('remove_gaps: no such entry', lambda a: a.remove_gaps('nine', 1, 2), KorvanelError),
            ('expand: an empty range', lambda a: a.expand('m', 3, 1), KorvanelError),
        ]
        self.assert_refused_unchanged(cases, self.alignment, self.dump_alignment)

    def test_a_refused_append_after_gap_positions_leaves_the_cells(self):
        # The read removes a position where every entry has a gap, which
        # moves the cells of the entries present, then refuses the file.
        def make():
            aln = Alignment(self.env)
            quiet(aln.append, self.path('gapped.ali', GAPPED), remove_gaps=False)
            return aln

        cases = [('append: an unknown residue code after a gap-only position',
                  lambda a: a.append(self.path('bad.ali', BAD_RESIDUE), remove_gaps=True), KorvanelError)]
        self.assert_refused_unchanged(cases, make, self.dump_alignment)

    def test_an_append_checks_and_updates_only_its_entries(self):
        # The entries present are not looked at again: a residue code of
        # another type than the standard ones is reported once, by the read
        # that brought it; their residues stay as read.
        from korvanel import log
        switches = log.switches()
        log.level(**dict(switches, notes=1))
        self.addCleanup(log.level, **switches)
        aln = Alignment(self.env)
        _, first = quiet(aln.append, self.path('odd.ali', ODD_RESIDUE))
        self.assertEqual(first.count('Residue code beyond the 20 standard types'), 1, first)
        before = self.dump_alignment(aln)
        _, second = quiet(aln.append, self.path('next.ali', NEXT))
        self.assertNotIn('Residue code beyond the 20 standard types', second)
        self.assertEqual(aln.codes, ['odd', 'next'])
        self.assertEqual(self.dump_alignment(aln)[4][0].split('>P1;next')[0],
                         before[4][0].rstrip('\n') + '\n\n')

    def test_a_file_without_pir_entries_is_named_as_such(self):
        for name, text in [('seq.fasta', FASTA), ('empty.ali', '')]:
            with self.subTest(file=name):
                path = self.path(name, text)
                with self.assertRaises(FileFormatError) as caught:
                    quiet(Alignment(self.env).append, path)
                self.assertIn('%s holds no PIR entry' % path, str(caught.exception))
                self.assertNotIn('(none)', str(caught.exception))

    def test_model_refusals_leave_it_unchanged(self):
        with open(UBIQUITIN) as fh:
            lines = [line for line in fh if line.startswith('ATOM')]
        broken = self.path('broken.pdb', lines[0] + lines[1][:31] + 'x2.345' + lines[1][37:] + ''.join(lines[2:]))
        cif = os.path.join(self.tmp.name, 'entry.cif')

        def model():
            m = Model(self.env)
            quiet(m.read, UBIQUITIN)
            return m
        quiet(model().write, cif, format='MMCIF')
        cases = [
            ('read: a bad number on line 2', lambda m: m.read(broken), KorvanelError),
            ('read: a missing file', lambda m: m.read(os.path.join(self.tmp.name, 'none.pdb')), OSError),
            ('read: an mmCIF file read as PDB', lambda m: m.read(cif), FileFormatError),
            ('read: a range not in the file', lambda m: m.read(UBIQUITIN, first='5:Q', last='9:Q'), KorvanelError),
            ('read: an unknown format', lambda m: m.read(UBIQUITIN, format='XYZ'), ValueError),
            ('mutate: an unknown residue type', lambda m: m.mutate('XYZ'), KorvanelError),
            ('rotate_dihedrals: an unknown dihedral', lambda m: m.rotate_dihedrals(['Nope']), KorvanelError),
        ]
        self.assert_refused_unchanged(cases, model, self.dump_model)


# PIR entries of every type: proteins (P1), a protein fragment (F1),
# nucleic acids (DL, DC, RL, RC, N1, N3) and an unknown type (XX).
TYPES = """>P1;prot
sequence:prot:::::::0.00: 0.00
MKVALLE*

>F1;frag
sequence:frag:::::::0.00: 0.00
GGSWE*

>DL;dnal
sequence:dnal:::::::0.00: 0.00
ACGTTGCA*

>DC;dnac
sequence:dnac:::::::0.00: 0.00
ACGT*

>RL;rnal
sequence:rnal:::::::0.00: 0.00
ACGU*

>RC;rnac
sequence:rnac:::::::0.00: 0.00
ACGU*

>N1;n1
sequence:n1:::::::0.00: 0.00
ACGT*

>N3;n3
sequence:n3:::::::0.00: 0.00
ACGT*

>XX;unknown
sequence:unknown:::::::0.00: 0.00
MKV*

>P1;last
sequence:last:::::::0.00: 0.00
WWYY*
"""
# An entry without its "*" before an entry of another type.
OPEN_BEFORE_FRAGMENT = """>P1;open
sequence:open:::::::0.00: 0.00
MKVALLE

>F1;frag
sequence:frag:::::::0.00: 0.00
GGSWE*
"""


class PirEntryTypesTest(ScratchCase):
    def test_protein_chains_are_read_and_other_entries_named(self):
        path = self.path('types.ali', TYPES)
        aln = Alignment(self.env)
        _, log = quiet(aln.append, path, remove_gaps=False)
        self.assertEqual(aln.codes, ['prot', 'frag', 'last'])
        out = self.path('rows.fasta')
        quiet(aln.write, out, format='FASTA')
        with open(out) as fh:
            rows = [r.split('\n', 1)[1].replace('\n', '').replace('-', '') for r in fh.read().split('>')[1:]]
        self.assertEqual(rows, ['MKVALLE', 'GGSWE', 'WWYY'])
        for line, code, kind in [(9, 'dnal', 'DL'), (13, 'dnac', 'DC'), (17, 'rnal', 'RL'), (21, 'rnac', 'RC'),
                                 (25, 'n1', 'N1'), (29, 'n3', 'N3'), (33, 'unknown', 'XX')]:
            self.assertIn('The entry %s at line %d of %s is of type %s, not a protein chain' % (code, line, path, kind),
                          log)

    def test_a_fragment_asked_for_by_its_code(self):
        aln = Alignment(self.env)
        quiet(aln.append, self.path('types.ali', TYPES), codes=('frag', 'prot'))
        self.assertEqual(aln.codes, ['frag', 'prot'])
        with self.assertRaises(ValueError):
            quiet(Alignment(self.env).append, self.path('types.ali', TYPES), codes=('dnal',))

    def test_an_entry_of_another_type_is_not_merged_into_an_open_one(self):
        path = self.path('open.ali', OPEN_BEFORE_FRAGMENT)
        with self.assertRaises(FileFormatError) as caught:
            quiet(Alignment(self.env).append, path)
        self.assertIn('The sequence of entry open in %s does not end in "*": line 5 already starts the next entry'
                      % path, str(caught.exception))


class PirStarTest(ScratchCase):
    def test_a_star_inside_a_sequence_is_refused_by_every_reader(self):
        # One rule for alignments and sequence databases: a "*" ends an
        # entry as the last character of its line other than blanks, and
        # elsewhere is refused where it stands.
        from korvanel import SequenceDB
        for name, rows, line, column in (('inner', 'ACD*EFG*', 3, 4), ('rest', 'ACDEFG*extra\nMORE*', 3, 7),
                                          ('trailing', 'FG*  trailing', 3, 3)):
            path = self.path(name + '.pir', '>P1;x\nsequence:x::::::::\n%s\n\n>P1;y\nsequence:y::::::::\nKLM*\n'
                             % rows)
            for read in (lambda: Alignment(self.env, path), lambda: SequenceDB(self.env, path),
                         lambda: SequenceDB(self.env).convert(path, self.path('out.hdf5'))):
                with self.assertRaises(FileFormatError) as caught:
                    quiet(read)
                self.assertIn('The sequence of entry x in %s holds a "*" that does not end it (line %d, column %d)'
                              % (path, line, column), str(caught.exception))
                self.assertNotIn('does not end in', str(caught.exception))
        # A last "*" followed by blanks still ends the entry.
        path = self.path('blanks.pir', '>P1;x\nsequence:x::::::::\nACD*   \n')
        self.assertEqual([c.sequence for c in quiet(SequenceDB, self.env, path)[0]], ['ACD'])
        self.assertFalse(os.path.exists(self.path('out.hdf5')))


if __name__ == '__main__':
    unittest.main()
