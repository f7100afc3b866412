"""Reading multi-chain PDB and mmCIF files through the Python package:
the default range takes every chain of the first model, as gemmi reads it;
mmCIF chains are the author chains in models, template structures and
sequences read from atom files.

Usage: structure_reading_test.py [unittest arguments]; the environment gives
PYTHONPATH, LIBS_LIB9v22 and KVL_SOURCE (the source tree)."""

import ctypes
import os
import unittest

import gemmi

from korvanel import Model
from korvanel._capi import lib
from korvanel.alignments import Alignment
from korvanel.comparative import _ModelHead
from kvltest import ScratchCase, quiet

DATA = os.path.join(os.environ['KVL_SOURCE'], 'tests', 'structure_files', 'data')
# Ubiquitin 1-8 as author chain B (label A), crambin 1-6 as author chain A
# (label B), a water of chain B (label C).
AUTHOR_CHAINS = os.path.join(DATA, 'author_chains.cif')
UBIQUITIN_1_8 = ['MET', 'GLN', 'ILE', 'PHE', 'VAL', 'LYS', 'THR', 'LEU']
CRAMBIN_1_6 = ['THR', 'THR', 'CYS', 'CYS', 'PRO', 'SER']


def gemmi_summary(path):
    """Chain ids, residues per chain and atom count of the first model, as
    a default read takes it: no hydrogens, waters, ligands or second
    alternate locations."""
    st = gemmi.read_structure(path)
    st.setup_entities()
    st.remove_alternative_conformations()
    st.remove_hydrogens()
    st.remove_ligands_and_waters()
    st.remove_empty_chains()
    model = st[0]
    return [c.name for c in model], [len(c) for c in model], model.count_atom_sites()


def summary(model):
    head = _ModelHead.from_address(model._mdl)
    first = ctypes.addressof(head.seq.iress1)
    last = ctypes.addressof(head.seq.iress2)
    sizes = [lib.kvl_int1_get(last, c) - lib.kvl_int1_get(first, c) + 1 for c in range(head.seq.nseg)]
    return model.chain_ids(), sizes, head.cd.natm


class StructureReadingTest(ScratchCase):
    def read(self, path, **kwargs):
        model = Model(self.env)
        quiet(model.read, path, **kwargs)
        return model

    def test_default_read_takes_every_chain_as_gemmi_does(self):
        # Five chains in PDB and mmCIF (the mmCIF file holds ten models),
        # and author chains given in the order B, A.
        for name, fmt in (('2BEG.pdb.gz', 'PDB'), ('2BEG.cif.gz', 'MMCIF'), ('2BEG.cif.gz', 'PDB_OR_MMCIF'),
                          ('author_chains.cif', 'MMCIF')):
            with self.subTest(file=name, format=fmt):
                path = os.path.join(DATA, name)
                expected = gemmi_summary(path)
                self.assertGreater(len(expected[0]), 1)
                self.assertEqual(summary(self.read(path, format=fmt)), expected)

    def test_ranges_name_chains(self):
        # (file, first, last, chain ids, residue names)
        twobeg = os.path.join(DATA, '2BEG.pdb.gz')
        cases = [
            (AUTHOR_CHAINS, 'FIRST:A', 'LAST:A', ['A'], CRAMBIN_1_6),
            (AUTHOR_CHAINS, 'FIRST:B', 'LAST:B', ['B'], UBIQUITIN_1_8),
            (AUTHOR_CHAINS, '3:A', '5:A', ['A'], CRAMBIN_1_6[2:5]),
            (AUTHOR_CHAINS, 'FIRST:@', 'LAST:@', ['B'], UBIQUITIN_1_8),
            (AUTHOR_CHAINS, 'FIRST:@', 'END:', ['B', 'A'], UBIQUITIN_1_8 + CRAMBIN_1_6),
            (twobeg, 'FIRST:C', 'LAST:C', ['C'], None),
            (twobeg, 'FIRST:@', 'LAST:@', ['A'], None),
            (twobeg, 'FIRST:B', 'LAST:', ['B', 'C', 'D', 'E'], None),
        ]
        for path, first, last, chains, names in cases:
            with self.subTest(file=os.path.basename(path), first=first, last=last):
                model = self.read(path, format='PDB_OR_MMCIF', first=first, last=last)
                self.assertEqual(model.chain_ids(), chains)
                if names is not None:
                    self.assertEqual(model.residue_names(), names)
                else:
                    self.assertEqual(model.residue_count, 26 * len(chains))

    def test_written_mmcif_keeps_the_author_chains(self):
        model = self.read(AUTHOR_CHAINS, format='MMCIF')
        out = self.path('out.cif')
        quiet(model.write, out, 'MMCIF')
        back = gemmi.read_structure(out)
        self.assertEqual([c.name for c in back[0]], ['B', 'A'])
        self.assertEqual(summary(self.read(out, format='MMCIF', first='FIRST:A', last='LAST:A'))[0], ['A'])

    def test_alignment_entries_take_the_author_chain(self):
        # The sequence comes from the atom file; the template structure is
        # read over the entry's range.
        env = self.env
        directories = env.atom_files_directory
        env.atom_files_directory = [DATA]
        self.addCleanup(setattr, env, 'atom_files_directory', directories)
        for chain, names, codes in (('A', CRAMBIN_1_6, 'TTCCPS'), ('B', UBIQUITIN_1_8, 'MQIFVKTL')):
            with self.subTest(chain=chain):
                ali = self.path('author.ali', '>P1;author\nstructureX:author_chains.cif:FIRST:%s:LAST:%s::::\n*\n'
                                % (chain, chain))
                aln = quiet(Alignment, env, ali)[0]
                written = self.path('written.ali')
                quiet(aln.write, written)
                with open(written) as fh:
                    self.assertIn(codes + '*', fh.read())
                pdb = self.path('template.pdb')
                quiet(aln.write_template, 0, pdb)
                st = gemmi.read_structure(pdb)
                self.assertEqual([c.name for c in st[0]], [chain])
                self.assertEqual([r.name for r in st[0][0]], names)


if __name__ == '__main__':
    unittest.main()
