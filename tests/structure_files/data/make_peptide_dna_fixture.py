#!/usr/bin/python3
"""Writes peptide_dna.pdb, a small protein-DNA fixture made here:

- chain A: residues 16-21 and 26-31 of tests/data/structures/1TAB_E.pdb.gz
  (heavy atoms as in the file), so that the chain breaks between residues
  21 and 26 (C of 21 lies several angstroms from N of 26);
- chain B: four B-DNA nucleotides DG, DA, DC, DT built here: each base from
  the coordinates of the standard base reference frame (Olson et al. (2001)
  J. Mol. Biol. 313, 229-237), its deoxyribose in the C2'-endo pucker
  (pseudorotation phase 162 degrees, amplitude 38 degrees) at the
  glycosidic angle chi = -105 degrees, C5', O5' and O3' placed
  tetrahedrally with bond lengths of Parkinson et al. (1996) Acta Cryst.
  D52, 57-64, P between O3' of the nucleotide before and O5'; nucleotide i
  is nucleotide 1 turned by i x 36 degrees about z and raised by i x 3.38
  A. The geometry is approximate; the fixture serves accessibility and
  dihedral tests, not geometry.

The strand is moved along x until its closest atom lies 3.0 to 3.5 A from
the protein, so that the two parts touch.

usage: make_peptide_dna_fixture.py > peptide_dna.pdb
"""
import gzip
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, '..', '..', '..'))
TEMPLATE = os.path.join(SOURCE, 'tests', 'data', 'structures', '1TAB_E.pdb.gz')
KEEP = set(range(16, 22)) | set(range(26, 32))

# Base atoms in the standard reference frame (A), C1' included.
BASES = {
    'DG': [("C1'", -2.477, 5.399), ('N9', -1.289, 4.551), ('C8', 0.023, 4.962), ('N7', 0.870, 3.969),
           ('C5', 0.071, 2.833), ('C6', 0.424, 1.460), ('O6', 1.554, 0.955), ('N1', -0.700, 0.641),
           ('C2', -1.999, 1.087), ('N2', -2.949, 0.139), ('N3', -2.342, 2.364), ('C4', -1.265, 3.177)],
    'DA': [("C1'", -2.479, 5.346), ('N9', -1.291, 4.498), ('C8', 0.024, 4.897), ('N7', 0.877, 3.902),
           ('C5', 0.071, 2.771), ('C6', 0.369, 1.398), ('N6', 1.611, 0.909), ('N1', -0.668, 0.532),
           ('C2', -1.912, 1.023), ('N3', -2.320, 2.290), ('C4', -1.267, 3.124)],
    'DC': [("C1'", -2.477, 5.402), ('N1', -1.285, 4.542), ('C2', -1.472, 3.158), ('O2', -2.628, 2.709),
           ('N3', -0.391, 2.344), ('C4', 0.837, 2.868), ('N4', 1.875, 2.027), ('C5', 1.056, 4.275),
           ('C6', -0.023, 5.068)],
    'DT': [("C1'", -2.481, 5.354), ('N1', -1.284, 4.500), ('C2', -1.462, 3.135), ('O2', -2.562, 2.608),
           ('N3', -0.298, 2.407), ('C4', 0.994, 2.897), ('O4', 1.944, 2.119), ('C5', 1.106, 4.338),
           ('C7', 2.466, 4.961), ('C6', -0.024, 5.057)],
}
ELEMENT = {'C': 'C', 'N': 'N', 'O': 'O', 'P': 'P'}


def unit(v):
    return v / np.linalg.norm(v)


def place(a, b, c, bond, angle, torsion):
    """The point d with |cd| = bond, angle b-c-d and dihedral a-b-c-d
    (degrees)."""
    bc = unit(c - b)
    n = unit(np.cross(b - a, bc))
    m = np.cross(n, bc)
    t, p = math.radians(angle), math.radians(torsion)
    d2 = np.array([-bond * math.cos(t), bond * math.sin(t) * math.cos(p), bond * math.sin(t) * math.sin(p)])
    return c + d2[0] * bc + d2[1] * m + d2[2] * n


def tetrahedral(centre, a, b, bond, sign):
    """One of the two tetrahedral positions on `centre` whose other
    neighbours are a and b."""
    u, v = unit(a - centre), unit(b - centre)
    d = -unit(u + v)
    n = unit(np.cross(u, v))
    half = math.radians(109.5 / 2.0)
    return centre + bond * (math.cos(half) * d + sign * math.sin(half) * n)


def nucleotide(name):
    """(atom name, position) of one nucleotide in the base frame."""
    atoms = {n: np.array([x, y, 0.0]) for n, x, y in BASES[name]}
    purine = 'N9' in atoms
    glyco, ring = ('N9', 'C4') if purine else ('N1', 'C2')
    c1 = atoms["C1'"]
    o4 = place(atoms[ring], atoms[glyco], c1, 1.420, 108.0, -105.0)
    # Ring torsions of the C2'-endo pucker.
    nu = [38.0 * math.cos(math.radians(162.0 + 144.0 * (j - 2))) for j in range(5)]
    c2 = place(atoms[glyco], o4, c1, 1.521, 106.0, nu[0] - 120.0)
    c4 = place(c2, c1, o4, 1.446, 109.7, nu[0])
    c3 = place(o4, c1, c2, 1.525, 102.7, nu[1])
    c5 = tetrahedral(c4, o4, c3, 1.510, -1.0)
    o3 = tetrahedral(c3, c2, c4, 1.423, 1.0)
    o5 = place(o4, c4, c5, 1.440, 109.4, 45.0)
    out = [("O5'", o5), ("C5'", c5), ("C4'", c4), ("O4'", o4), ("C3'", c3), ("O3'", o3), ("C2'", c2), ("C1'", c1)]
    out += [(n, atoms[n]) for n, _, _ in BASES[name][1:]]
    return out


def helix_step(i):
    """The rotation and translation of nucleotide i of the strand."""
    t = math.radians(36.0 * i)
    rot = np.array([[math.cos(t), -math.sin(t), 0.0], [math.sin(t), math.cos(t), 0.0], [0.0, 0.0, 1.0]])
    return rot, np.array([0.0, 0.0, 3.38 * i])


def phosphate(name):
    """P, OP1 and OP2 between O3' of the nucleotide before (a nucleotide of
    the same shape one step down the helix) and O5': P 1.6 A from both,
    away from the helix axis; OP1 and OP2 tetrahedral on P."""
    atoms = dict(nucleotide(name))
    rot, shift = helix_step(-1)
    o3, o5 = rot @ atoms["O3'"] + shift, atoms["O5'"]
    mid = (o3 + o5) / 2.0
    along = unit(o5 - o3)
    out = np.array([mid[0], mid[1], 0.0])
    out = unit(out - np.dot(out, along) * along)
    half = np.linalg.norm(o5 - o3) / 2.0
    p = mid + math.sqrt(max(1.6 ** 2 - half ** 2, 0.0)) * out
    return [('P', p), ('OP1', tetrahedral(p, o3, o5, 1.485, 1.0)), ('OP2', tetrahedral(p, o3, o5, 1.485, -1.0))]


def strand(names):
    out = []
    for i, name in enumerate(names):
        rot, shift = helix_step(i)
        atoms = phosphate(name) + nucleotide(name)
        out.append((name, i + 1, [(a, rot @ xyz + shift) for a, xyz in atoms]))
    return out


def protein():
    lines = []
    with gzip.open(TEMPLATE, 'rt') as fh:
        for line in fh:
            if line.startswith('ATOM') and int(line[22:26]) in KEEP and line[16] in ' A':
                lines.append(line)
    return lines


def atom_line(serial, name, resname, chain, resnum, xyz, element):
    field = name if len(name) == 4 else ' ' + name
    return 'ATOM  %5d %-4s %3s %1s%4d    %8.3f%8.3f%8.3f%6.2f%6.2f          %2s\n' % (
        serial, field, resname, chain, resnum, xyz[0], xyz[1], xyz[2], 1.0, 20.0, element)


def main():
    lines = protein()
    xyz_p = np.array([[float(line[30:38]), float(line[38:46]), float(line[46:54])] for line in lines])
    dna = strand(['DG', 'DA', 'DC', 'DT'])
    dna_xyz = np.array([xyz for _, _, atoms in dna for _, xyz in atoms])
    shift = xyz_p.mean(axis=0) - dna_xyz.mean(axis=0) + np.array([25.0, 0.0, 0.0])
    # Slide the strand towards the protein until they touch.
    while True:
        closest = min(np.linalg.norm(xyz_p - (x + shift), axis=1).min() for x in dna_xyz)
        if closest <= 3.5:
            break
        shift[0] -= 0.1
    if closest < 3.0:
        sys.exit('the strand came closer than 3.0 A: %.2f' % closest)
    out = ['REMARK   1 1TAB_E RESIDUES 16-21, 26-31 (CHAIN A); 4 DNA NUCLEOTIDES (CHAIN B)\n']
    serial = 0
    for line in lines:
        serial += 1
        out.append('ATOM  %5d' % serial + line[11:21] + 'A' + line[22:54] + '  1.00 20.00          %2s\n'
                   % line[12:16].strip()[0])
    out.append('TER\n')
    for resname, resnum, atoms in dna:
        for name, xyz in atoms:
            serial += 1
            out.append(atom_line(serial, name, resname, 'B', resnum, xyz + shift, ELEMENT[name[0]]))
    out.append('TER\nEND\n')
    sys.stdout.write(''.join(out))


if __name__ == '__main__':
    main()
