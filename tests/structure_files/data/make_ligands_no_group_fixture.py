#!/usr/bin/python3
"""Writes ligands_no_group.cif, an mmCIF file as gemmi's
make_mmcif_document() writes it (no _atom_site.group_PDB): ubiquitin
residues 1-6 of 1ubq.pdb as chain A, then on chain A a NAG and a PO4
(atoms placed beside the chain) and the first two waters of 1ubq.pdb;
entities set up by gemmi (polymer, two non-polymers, water).

usage: make_ligands_no_group_fixture.py DATA_DIR > ligands_no_group.cif
"""
import os
import sys

import gemmi


def ligand(name, seqnum, atoms, origin):
    res = gemmi.Residue()
    res.name = name
    res.seqid = gemmi.SeqId(seqnum, ' ')
    res.het_flag = 'H'
    for k, (atom_name, element) in enumerate(atoms):
        atom = gemmi.Atom()
        atom.name = atom_name
        atom.element = gemmi.Element(element)
        atom.pos = gemmi.Position(origin[0] + 1.2 * k, origin[1], origin[2])
        atom.occ = 1.0
        atom.b_iso = 30.0
        res.add_atom(atom)
    return res


def main():
    st = gemmi.read_structure(os.path.join(sys.argv[1], '1ubq.pdb'))
    st.remove_alternative_conformations()
    st.remove_hydrogens()
    chain = st[0][0]
    polymer = [r for r in chain if r.het_flag == 'A'][:6]
    waters = [r for r in chain if r.name == 'HOH'][:2]
    out = gemmi.Structure()
    out.name = 'LIGS'
    out.cell = st.cell
    model = gemmi.Model('1')
    new = gemmi.Chain('A')
    for res in polymer:
        new.add_residue(res)
    new.add_residue(ligand('NAG', 101, [('C1', 'C'), ('C2', 'C'), ('N2', 'N'), ('O5', 'O')], (40.0, 30.0, 10.0)))
    new.add_residue(ligand('PO4', 102, [('P', 'P'), ('O1', 'O'), ('O2', 'O'), ('O3', 'O'), ('O4', 'O')],
                           (40.0, 35.0, 10.0)))
    for res in waters:
        new.add_residue(res)
    model.add_chain(new)
    out.add_model(model)
    out.setup_entities()
    sys.stdout.write(out.make_mmcif_document().as_string())


main()
