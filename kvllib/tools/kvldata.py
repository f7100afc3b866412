"""Shared data of the kvllib generator scripts: the residue types of
restyp.lib and the main-chain conformation classes with their per-residue
populations.

Main-chain classes (phi, psi in degrees): centres and spreads of the
populated regions of the Ramachandran plot as described by Hovmoller, Zhou &
Ohlson (2002) Acta Cryst. D58, 768-776 and Lovell et al. (2003) Proteins 50,
437-450: A right-handed helix, B extended strand, P polyproline II, L
left-handed helix, E the glycine extended region with phi > 0. Each class
has a phi/psi correlation coefficient; in the helical and extended regions
phi and psi vary against each other.

Per-residue class populations (fractions, each residue summing to 1) follow
the residue-specific Ramachandran statistics of Hovmoller et al. (2002),
Lovell et al. (2003) and Ho & Brasseur (2005) BMC Struct. Biol. 5:14:
helix formers (ALA, GLU, LEU, MET, GLN, LYS, ARG) prefer A, beta-branched
and aromatic residues (VAL, ILE, THR, PHE, TYR, TRP) prefer B, PRO is
restricted to A and P, ASN, ASP and GLY populate L, and GLY has the
symmetric regions L and E.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
KVLLIB = os.path.dirname(HERE)

# letter: (name, phi centre, psi centre, phi spread, psi spread, correlation)
MAINCHAIN_CLASSES = [
    ("A", "right-handed helix", -64.0, -41.0, 13.0, 12.0, -0.55),
    ("B", "extended strand", -120.0, 130.0, 22.0, 18.0, -0.35),
    ("P", "polyproline II", -72.0, 145.0, 12.0, 15.0, -0.25),
    ("L", "left-handed helix", 60.0, 42.0, 12.0, 15.0, -0.40),
    ("E", "glycine extended, phi > 0", 80.0, -170.0, 20.0, 20.0, 0.0),
]

# Populations of the classes A B P L E per residue (PDB names).
MAINCHAIN_WEIGHTS = {
    "ALA": (0.60, 0.15, 0.20, 0.04, 0.01),
    "CYS": (0.40, 0.33, 0.22, 0.04, 0.01),
    "ASP": (0.44, 0.18, 0.26, 0.10, 0.02),
    "GLU": (0.58, 0.16, 0.22, 0.03, 0.01),
    "PHE": (0.42, 0.34, 0.19, 0.04, 0.01),
    "GLY": (0.22, 0.10, 0.12, 0.26, 0.30),
    "HIS": (0.43, 0.25, 0.22, 0.08, 0.02),
    "ILE": (0.42, 0.40, 0.15, 0.02, 0.01),
    "LYS": (0.54, 0.18, 0.22, 0.05, 0.01),
    "LEU": (0.57, 0.20, 0.19, 0.03, 0.01),
    "MET": (0.56, 0.20, 0.19, 0.04, 0.01),
    "ASN": (0.38, 0.18, 0.24, 0.17, 0.03),
    "PRO": (0.345, 0.05, 0.595, 0.005, 0.005),
    "GLN": (0.55, 0.17, 0.23, 0.04, 0.01),
    "ARG": (0.53, 0.19, 0.23, 0.04, 0.01),
    "SER": (0.42, 0.24, 0.28, 0.05, 0.01),
    "THR": (0.38, 0.38, 0.21, 0.02, 0.01),
    "VAL": (0.38, 0.44, 0.15, 0.02, 0.01),
    "TRP": (0.45, 0.29, 0.21, 0.04, 0.01),
    "TYR": (0.43, 0.33, 0.19, 0.04, 0.01),
}


def standard_types():
    """(PDB name, topology name) of residue types 1 to 20 of restyp.lib."""
    names = []
    with open(os.path.join(KVLLIB, "restyp.lib")) as f:
        for line in f:
            if line.startswith("#"):
                continue
            fields = line.split("|")
            names.append((fields[1].split()[0], fields[4].split()[0]))
            if len(names) == 20:
                return names
    sys.exit("restyp.lib holds fewer than 20 residue types")


def rounded_weights(values, decimals=4):
    """The values scaled to sum 1 and rounded, the last one taking the rest."""
    total = sum(values)
    out = [round(v / total, decimals) for v in values[:-1]]
    out.append(round(1.0 - sum(out), decimals))
    assert all(w >= 0.0 for w in out)
    return out


def write_lines(path, lines):
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
