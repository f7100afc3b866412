#!/usr/bin/python3
"""Writes lac_dna.pdb, a small real protein-DNA complex: the first model of
1LCD (lac repressor headpiece and an 11 base-pair half-operator, NMR; from
the Biopython test suite, Debian package python-biopython-doc) with the
headpiece (chain A, residues 1-51) and one DNA strand (chain B, 11
nucleotides), without hydrogens and waters.

usage: make_protein_dna_fixture.py PATH/1LCD.pdb.gz > lac_dna.pdb
"""
import sys

import gemmi


def main():
    st = gemmi.read_structure(sys.argv[1])
    for k in range(len(st) - 1, 0, -1):
        del st[k]
    st.remove_hydrogens()
    st.remove_waters()
    model = st[0]
    for name in [c.name for c in model if c.name not in ('A', 'B')]:
        model.remove_chain(name)
    st.setup_entities()
    text = st.make_minimal_pdb()
    sys.stdout.write('REMARK   1 1LCD MODEL 1, CHAINS A (HEADPIECE 1-51) AND B (DNA), NO HYDROGENS\n')
    sys.stdout.write(''.join(line + '\n' for line in text.splitlines()
                             if line.startswith(('ATOM', 'HETATM', 'TER'))))
    sys.stdout.write('END\n')


if __name__ == '__main__':
    main()
