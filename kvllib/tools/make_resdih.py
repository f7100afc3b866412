#!/usr/bin/python3
"""Writes kvllib/resdih.lib, the residue-dihedral library: for every
standard residue its dihedral types (Alpha, Phi, Psi, Omega, Chi1 to Chi5,
in that order, as many as the residue has), the four atoms of each, and the
conformational classes of each (weight, centre, spread, lower and upper
bound; angles in degrees).

Atoms follow the IUPAC-IUB conventions (1970, Biochemistry 9, 3471):
Phi C(i-1) N CA C, Psi N CA C N(i+1), Omega CA C N(i+1) CA(i+1), Chi1 N CA
CB XG, and so on along the side chain; Alpha is the virtual torsion of four
consecutive CA atoms CA(i-1) CA CA(i+1) CA(i+2). An atom of the previous
residue is marked "-", of the next "+", of the one after "#".

Classes:
- Phi, Psi and Alpha: the regions of the main-chain classes of kvldata.py
  (helical, extended, left-handed); their weights are the sums of the
  residue's main-chain class populations that fall in each region.
- Omega: trans (180) and cis (0); cis peptides are about 0.3% of all and
  about 5% of those before proline (Jabs, Weiss & Hilgenfeld (1999) J. Mol.
  Biol. 286, 291-304); 0.5% is used for every residue.
- Side-chain torsions between sp3 atoms: the staggered rotamers g+ (60),
  t (180) and g- (-60), with the residue-specific populations of the
  rotamer library of Lovell, Word, Richardson & Richardson (2000) Proteins
  40, 389-408; aromatic rings (Chi2 of PHE, TYR, TRP, HIS) perpendicular at
  +90 and -90; planar carboxyl, amide and guanidinium groups at 0 and 180;
  proline ring puckers (Chi1 and Chi2 of about +30 / -35 and -30 / +35,
  endo and exo, nearly equally populated).

Usage: make_resdih.py [output]   (default: kvllib/resdih.lib)
"""
import os
import sys

from kvldata import KVLLIB, MAINCHAIN_CLASSES, MAINCHAIN_WEIGHTS, rounded_weights, standard_types, write_lines

NAMES = ["Alph", "Phi", "Psi", "Omeg", "Chi1", "Chi2", "Chi3", "Chi4", "Chi5"]

# Class shapes: (centre, spread, lower bound, upper bound).
STAGGERED = [(62.0, 12.0, 0.0, 120.0), (180.0, 12.0, 120.0, 240.0), (-65.0, 12.0, -120.0, 0.0)]
PERPENDICULAR = [(90.0, 20.0, 0.0, 180.0), (-90.0, 20.0, -180.0, 0.0)]
PLANAR = [(0.0, 20.0, -90.0, 90.0), (180.0, 20.0, 90.0, 270.0)]
GUANIDINIUM_CHI4 = [(85.0, 15.0, 0.0, 120.0), (180.0, 15.0, 120.0, 240.0), (-85.0, 15.0, -120.0, 0.0)]
PRO_CHI1 = [(30.0, 8.0, 0.0, 90.0), (-30.0, 8.0, -90.0, 0.0)]
PRO_CHI2 = [(-35.0, 8.0, -90.0, 0.0), (35.0, 8.0, 0.0, 90.0)]
OMEGA = [(180.0, 6.0, 90.0, 270.0), (0.0, 6.0, -90.0, 90.0)]
PHI = [(-120.0, 20.0, -180.0, -90.0), (-65.0, 15.0, -90.0, 0.0), (70.0, 20.0, 0.0, 180.0)]
PSI = [(-40.0, 15.0, -120.0, 50.0), (140.0, 20.0, 50.0, 240.0)]
ALPHA = [(50.0, 15.0, 0.0, 120.0), (-170.0, 30.0, -240.0, 0.0)]

# Side-chain torsions per residue: (atoms, class shapes, populations).
SIDECHAIN = {
    "ALA": [], "GLY": [],
    "SER": [("N CA CB OG", STAGGERED, (0.48, 0.22, 0.30))],
    "CYS": [("N CA CB SG", STAGGERED, (0.20, 0.26, 0.54))],
    "THR": [("N CA CB OG1", STAGGERED, (0.49, 0.07, 0.44))],
    "VAL": [("N CA CB CG1", STAGGERED, (0.07, 0.73, 0.20))],
    "PRO": [("N CA CB CG", PRO_CHI1, (0.52, 0.48)), ("CA CB CG CD", PRO_CHI2, (0.52, 0.48))],
    "ILE": [("N CA CB CG1", STAGGERED, (0.14, 0.10, 0.76)), ("CA CB CG1 CD1", STAGGERED, (0.05, 0.80, 0.15))],
    "LEU": [("N CA CB CG", STAGGERED, (0.02, 0.36, 0.62)), ("CA CB CG CD1", STAGGERED, (0.65, 0.33, 0.02))],
    "ASP": [("N CA CB CG", STAGGERED, (0.15, 0.31, 0.54)), ("CA CB CG OD1", PLANAR, (0.5, 0.5))],
    "ASN": [("N CA CB CG", STAGGERED, (0.14, 0.29, 0.57)), ("CA CB CG OD1", PLANAR, (0.6, 0.4))],
    "PHE": [("N CA CB CG", STAGGERED, (0.13, 0.34, 0.53)), ("CA CB CG CD1", PERPENDICULAR, (0.5, 0.5))],
    "TYR": [("N CA CB CG", STAGGERED, (0.13, 0.34, 0.53)), ("CA CB CG CD1", PERPENDICULAR, (0.5, 0.5))],
    "TRP": [("N CA CB CG", STAGGERED, (0.18, 0.33, 0.49)), ("CA CB CG CD1", PERPENDICULAR, (0.55, 0.45))],
    "HIS": [("N CA CB CG", STAGGERED, (0.14, 0.33, 0.53)), ("CA CB CG ND1", PERPENDICULAR, (0.5, 0.5))],
    "MET": [("N CA CB CG", STAGGERED, (0.08, 0.30, 0.62)), ("CA CB CG SD", STAGGERED, (0.12, 0.68, 0.20)),
            ("CB CG SD CE", STAGGERED, (0.30, 0.35, 0.35))],
    "GLU": [("N CA CB CG", STAGGERED, (0.09, 0.33, 0.58)), ("CA CB CG CD", STAGGERED, (0.15, 0.70, 0.15)),
            ("CB CG CD OE1", PLANAR, (0.5, 0.5))],
    "GLN": [("N CA CB CG", STAGGERED, (0.08, 0.32, 0.60)), ("CA CB CG CD", STAGGERED, (0.15, 0.70, 0.15)),
            ("CB CG CD OE1", PLANAR, (0.6, 0.4))],
    "LYS": [("N CA CB CG", STAGGERED, (0.07, 0.33, 0.60)), ("CA CB CG CD", STAGGERED, (0.05, 0.85, 0.10)),
            ("CB CG CD CE", STAGGERED, (0.04, 0.88, 0.08)), ("CG CD CE NZ", STAGGERED, (0.05, 0.90, 0.05))],
    "ARG": [("N CA CB CG", STAGGERED, (0.07, 0.35, 0.58)), ("CA CB CG CD", STAGGERED, (0.05, 0.85, 0.10)),
            ("CB CG CD NE", STAGGERED, (0.20, 0.60, 0.20)), ("CG CD NE CZ", GUANIDINIUM_CHI4, (0.25, 0.50, 0.25)),
            ("CD NE CZ NH1", PLANAR, (0.9, 0.1))],
}


def region_weights(pdb, shapes, angle_index):
    """Sums of the residue's main-chain populations whose class centre (phi
    for angle_index 2, psi for 3) lies in each region."""
    sums = [0.0] * len(shapes)
    for w, cls in zip(MAINCHAIN_WEIGHTS[pdb], MAINCHAIN_CLASSES):
        centre = cls[angle_index]
        for k, (_, _, lo, hi) in enumerate(shapes):
            if any(lo <= centre + p <= hi for p in (0.0, 360.0, -360.0)):
                sums[k] += w
                break
    return sums


def helix_weight(pdb):
    w = MAINCHAIN_WEIGHTS[pdb]
    return [w[0], sum(w) - w[0]]


def dihedral_line(atoms, shapes, weights):
    specs = " ".join("%-4s" % a for a in atoms.split())
    assert len(atoms.split()) == 4 and len(shapes) == len(weights)
    for centre, _, lo, hi in shapes:
        assert lo <= centre <= hi
    weights = rounded_weights(weights)
    cols = [specs, "%d" % len(shapes), " ".join("%.4f" % w for w in weights),
            " ".join("%.1f" % s[0] for s in shapes), " ".join("%.1f" % s[1] for s in shapes),
            " ".join("%.1f %.1f" % (s[2], s[3]) for s in shapes)]
    return "  ".join(cols)


def main(argv):
    out = argv[0] if argv else os.path.join(KVLLIB, "resdih.lib")
    types = standard_types()
    text = (__doc__.split("Usage:")[0]).replace("Writes kvllib/resdih.lib, the", "Korvanel")
    lines = ["# " + l if l else "#" for l in text.strip().splitlines()]
    lines += ["# Written by kvllib/tools/make_resdih.py; edit the script, not this file.",
              "# Lines: the dihedral type names; the number of residues; per residue its",
              "# topology name and number of dihedral types, then per type: four atoms, the",
              "# number of classes m, m weights, m centres, m spreads, m (lower, upper) pairs."]
    lines.append(" ".join(NAMES))
    lines.append("%d" % len(types))
    for pdb, top in types:
        dihedrals = [("-CA CA +CA #CA", ALPHA, helix_weight(pdb)),
                     ("-C N CA C", PHI, region_weights(pdb, PHI, 2)),
                     ("N CA C +N", PSI, region_weights(pdb, PSI, 3)),
                     ("CA C +N +CA", OMEGA, (0.995, 0.005))]
        dihedrals += SIDECHAIN[pdb]
        lines.append("%-4s %d" % (top, len(dihedrals)))
        lines += [dihedral_line(*d) for d in dihedrals]
    write_lines(out, lines)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
