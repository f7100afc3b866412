#!/usr/bin/python3
"""Writes author_chains.cif, an mmCIF file whose author chains differ from
its label chains, as in PDB entries with ligands and waters: ubiquitin
residues 1-8 (1ubq.pdb) as author chain B, label chain A; crambin residues
1-6 (1ejg.pdb, first alternate locations, no hydrogens) as author chain A,
label chain B; the first water of 1ubq.pdb as author chain B, label chain C.

usage: make_author_chains_fixture.py DATA_DIR > author_chains.cif
"""
import os
import sys

import gemmi


def residues(path, count):
    st = gemmi.read_structure(path)
    st.remove_alternative_conformations()
    st.remove_hydrogens()
    chain = st[0][0]
    polymer = [r for r in chain if r.het_flag == 'A'][:count]
    water = [r for r in chain if r.name == 'HOH'][:1]
    return polymer, water


def main():
    data = sys.argv[1]
    ubq, water = residues(os.path.join(data, '1ubq.pdb'), 8)
    crn, _ = residues(os.path.join(data, '1ejg.pdb'), 6)
    columns = ['group_PDB', 'id', 'type_symbol', 'label_atom_id', 'label_alt_id', 'label_comp_id',
               'label_asym_id', 'label_entity_id', 'label_seq_id', 'pdbx_PDB_ins_code', 'Cartn_x', 'Cartn_y',
               'Cartn_z', 'occupancy', 'B_iso_or_equiv', 'auth_seq_id', 'auth_comp_id', 'auth_asym_id',
               'auth_atom_id', 'pdbx_PDB_model_num']
    out = ['data_AUTH', '#', 'loop_'] + ['_atom_site.' + c for c in columns]
    serial = 0
    for group, label, entity, auth, parts in (('ATOM', 'A', 1, 'B', ubq), ('ATOM', 'B', 2, 'A', crn),
                                              ('HETATM', 'C', 3, 'B', water)):
        for n, res in enumerate(parts, 1):
            for atom in res:
                serial += 1
                p = atom.pos
                out.append('%s %d %s %s . %s %s %d %s ? %.3f %.3f %.3f %.2f %.2f %d %s %s %s 1' % (
                    group, serial, atom.element.name, atom.name, res.name, label, entity,
                    str(n) if group == 'ATOM' else '.', p.x, p.y, p.z, atom.occ, atom.b_iso, res.seqid.num,
                    res.name, auth, atom.name))
    out.append('#')
    sys.stdout.write('\n'.join(out) + '\n')


main()
