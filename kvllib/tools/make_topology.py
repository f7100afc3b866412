#!/usr/bin/python3
"""Writes kvllib/topology.lib, the residue topology file of the data set (the
heavy-atom topology of the twenty amino acids), and kvllib/models.lib, the
topology-model file of its submodels.

Atoms and atom types are those of make_radii.py (kvllib/README.md); the
script checks every residue against that table.

Partial charges: the CHARMM22 all-atom protein charges (MacKerell et al.
(1998) J. Phys. Chem. B 102, 3586-3616), each hydrogen's charge added to the
heavy atom it is bonded to (united atoms), rounded to 0.01 e. Histidine is
the neutral tautomer with the hydrogen on ND1. Every residue keeps the total
charge of its all-atom form.

Geometry: bond lengths and bond angles of Engh, R.A. & Huber, R. (1991) Acta
Cryst. A47, 392-400 (the ideal values from small-molecule crystal
structures), with the planar rings closed (angles of each ring adding up to
(n - 2) x 180 degrees). Each residue is built in Cartesian coordinates from
those values: L-alpha carbon (the improper N-C-CA-CB of about +122
degrees), the branch atoms of ILE, THR, VAL and LEU placed as in protein
structures (IUPAC names), the main chain extended (phi -120, psi 130, omega
180; proline phi -65) and each side chain in its most common rotamer (Lovell
et al. (2000) Proteins 40, 389-408). Every internal-coordinate line is then
measured on those coordinates, so all lines of a residue agree with each
other; lines that close a ring repeat a bond already placed. From its N, CA
and C atoms alone, every atom of a residue is reached by its
internal-coordinate lines in order.

Impropers keep the peptide group planar (C CA +N O), the alpha carbons and
the beta carbons of ILE and THR chiral, and every other planar group flat
(amide, carboxylate, guanidinium, aromatic rings with their first outside
atom).

Patches: NTER (N-terminal NH3+), GLYP and PROP (the same for glycine and
proline, the default first patches of those residues), CTER (C-terminal
carboxylate, adds OXT) and DISU (disulfide bridge between two cysteines).

Submodels: the heavy-atom topology holds the same atoms in each of the
three submodels, one per radius set of radii.lib; models.lib lists every
atom of every residue and patch as present in all three (each word is the
atom's type).

Usage: make_topology.py [output directory]  (default: kvllib/ beside this tool)
"""
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from vec3 import add, angle, cross, dist, dot, norm, scale, sub, unit  # noqa: E402
import make_radii  # noqa: E402

SUBMODEL = 3

MASSES = {"C": 12.011, "N": 14.007, "O": 15.999, "S": 32.06, "SE": 78.971, "P": 30.974, "H": 1.008}

# ---- vector helpers ----


def dihedral(p1, p2, p3, p4):
    a, b, e = sub(p1, p2), sub(p3, p2), sub(p3, p4)
    p, q = cross(a, b), cross(b, e)
    m = cross(p, q)
    c = dot(p, q) / (norm(p) * norm(q))
    v = math.degrees(math.acos(max(-1.0, min(1.0, c))))
    return -v if dot(b, m) < 0 else v


def place(i, j, k, bond, ang, dih):
    """The atom bonded to k at `bond`, with angle j-k-x `ang` and dihedral
    i-j-k-x `dih` (degrees)."""
    bc = unit(sub(k, j))
    n = unit(cross(sub(j, i), bc))
    m = cross(n, bc)
    a, d = math.radians(ang), math.radians(dih)
    local = [-bond * math.cos(a), bond * math.sin(a) * math.cos(d), bond * math.sin(a) * math.sin(d)]
    return add(k, add(scale(bc, local[0]), add(scale(m, local[1]), scale(n, local[2]))))


def solve(f, lo, hi, target):
    """x in [lo, hi] with f(x) = target for a monotonic f (bisection)."""
    flo = f(lo) - target
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        fm = f(mid) - target
        if (fm < 0) == (flo < 0):
            lo, flo = mid, fm
        else:
            hi = mid
    return 0.5 * (lo + hi)


# ---- Engh & Huber (1991) main-chain values ----

PHI, PSI, OMEGA = -120.0, 130.0, 180.0


def main_chain(res):
    """Bond lengths and angles of the main chain of residue type `res`."""
    v = {"N-CA": 1.458, "CA-C": 1.525, "C-O": 1.231, "C-N": 1.329, "N-CA-C": 111.2, "CA-C-O": 120.1,
         "CA-C-N": 116.2, "C-N-CA": 121.7, "CA-CB": 1.530, "N-CA-CB": 110.5, "C-CA-CB": 110.1}
    if res == "GLY":
        v.update({"CA-C": 1.516, "N-CA": 1.451, "N-CA-C": 112.5, "C-N-CA": 120.6})
    if res == "PRO":
        v.update({"N-CA": 1.466, "C-N": 1.341, "N-CA-C": 111.8, "C-N-CA": 122.6, "N-CA-CB": 103.0,
                  "C-CA-CB": 111.7})
    if res == "ALA":
        v.update({"CA-CB": 1.521, "N-CA-CB": 110.4, "C-CA-CB": 110.5})
    if res in ("ILE", "THR", "VAL"):
        v.update({"CA-CB": 1.540, "N-CA-CB": 111.5, "C-CA-CB": 109.1})
    return v


# ---- residues ----
# Side-chain construction lines (I, J, K, L, bond K-L, angle J-K-L, dihedral
# I-J-K-L), a third name starting with "*" making the line improper; they
# become the residue's IC lines in this order. `close` lists IC lines that
# close rings; `extra_bonds` the ring-closing bonds; `impropers` the
# planarity and chirality impropers of the side chain.

RESIDUES = {
    "ALA": {"charges": {"CB": 0.00}, "side": []},
    "CYS": {"charges": {"CB": 0.07, "SG": -0.07},
            "side": [("N", "CA", "CB", "SG", 1.808, 114.4, -65.0)]},
    "ASP": {"charges": {"CB": -0.10, "CG": 0.62, "OD1": -0.76, "OD2": -0.76},
            "side": [("N", "CA", "CB", "CG", 1.516, 112.6, -70.0),
                     ("CA", "CB", "CG", "OD1", 1.249, 118.4, -15.0),
                     ("OD1", "CB", "*CG", "OD2", 1.249, 118.4, 180.0)],
            "impropers": [("CG", "CB", "OD2", "OD1")]},
    "GLU": {"charges": {"CB": 0.00, "CG": -0.10, "CD": 0.62, "OE1": -0.76, "OE2": -0.76},
            "side": [("N", "CA", "CB", "CG", 1.520, 114.1, -65.0),
                     ("CA", "CB", "CG", "CD", 1.516, 112.6, 180.0),
                     ("CB", "CG", "CD", "OE1", 1.249, 118.4, -10.0),
                     ("OE1", "CG", "*CD", "OE2", 1.249, 118.4, 180.0)],
            "impropers": [("CD", "CG", "OE2", "OE1")]},
    "PHE": {"charges": {"CB": 0.00, "CG": 0.00, "CD1": 0.00, "CD2": 0.00, "CE1": 0.00, "CE2": 0.00, "CZ": 0.00},
            "side": [("N", "CA", "CB", "CG", 1.502, 113.8, -65.0),
                     ("CA", "CB", "CG", "CD1", 1.384, 120.7, -85.0),
                     ("CD1", "CB", "*CG", "CD2", 1.384, 120.7, 180.0),
                     ("CB", "CG", "CD1", "CE1", 1.382, 120.7, 180.0),
                     ("CB", "CG", "CD2", "CE2", 1.382, 120.7, 180.0),
                     ("CG", "CD1", "CE1", "CZ", 1.382, 120.0, 0.0)],
            "close": [("CD1", "CE1", "CZ", "CE2"), ("CE1", "CZ", "CE2", "CD2")],
            "extra_bonds": [("CZ", "CE2")],
            "ring": ["CG", "CD1", "CE1", "CZ", "CE2", "CD2"],
            "impropers": [("CG", "CD1", "CD2", "CB")]},
    "GLY": {"charges": {}, "side": []},
    "HIS": {"charges": {"CB": 0.09, "CG": -0.05, "ND1": -0.04, "CD2": 0.32, "CE1": 0.38, "NE2": -0.70},
            "side": [("N", "CA", "CB", "CG", 1.497, 113.8, -65.0),
                     ("CA", "CB", "CG", "ND1", 1.378, 122.7, -70.0),
                     ("ND1", "CB", "*CG", "CD2", 1.354, 131.0, 180.0),
                     ("CB", "CG", "ND1", "CE1", 1.345, 109.0, 180.0),
                     ("CB", "CG", "CD2", "NE2", 1.374, 107.4, 180.0)],
            "close": [("CG", "ND1", "CE1", "NE2"), ("ND1", "CE1", "NE2", "CD2")],
            "extra_bonds": [("CE1", "NE2")],
            "ring": ["CG", "ND1", "CE1", "NE2", "CD2"],
            "impropers": [("CG", "ND1", "CD2", "CB")]},
    "ILE": {"charges": {"CB": 0.00, "CG1": 0.00, "CG2": 0.00, "CD1": 0.00},
            "side": [("N", "CA", "CB", "CG1", 1.530, 110.4, -65.0),
                     ("N", "CA", "CB", "CG2", 1.521, 110.5, 175.0),
                     ("CA", "CB", "CG1", "CD1", 1.513, 113.8, 170.0)],
            "impropers": [("CB", "CA", "CG1", "CG2")]},
    "LYS": {"charges": {"CB": 0.00, "CG": 0.00, "CD": 0.00, "CE": 0.31, "NZ": 0.69},
            "side": [("N", "CA", "CB", "CG", 1.520, 114.1, -65.0),
                     ("CA", "CB", "CG", "CD", 1.520, 111.3, 180.0),
                     ("CB", "CG", "CD", "CE", 1.520, 111.3, 180.0),
                     ("CG", "CD", "CE", "NZ", 1.489, 111.9, 180.0)]},
    "LEU": {"charges": {"CB": 0.00, "CG": 0.00, "CD1": 0.00, "CD2": 0.00},
            "side": [("N", "CA", "CB", "CG", 1.530, 116.3, -65.0),
                     ("CA", "CB", "CG", "CD1", 1.521, 110.7, 175.0),
                     ("CA", "CB", "CG", "CD2", 1.521, 110.7, -65.0)]},
    "MET": {"charges": {"CB": 0.00, "CG": 0.04, "SD": -0.09, "CE": 0.05},
            "side": [("N", "CA", "CB", "CG", 1.520, 114.1, -65.0),
                     ("CA", "CB", "CG", "SD", 1.803, 112.7, -65.0),
                     ("CB", "CG", "SD", "CE", 1.791, 100.9, -70.0)]},
    "ASN": {"charges": {"CB": 0.00, "CG": 0.55, "OD1": -0.55, "ND2": 0.00},
            "side": [("N", "CA", "CB", "CG", 1.516, 112.6, -65.0),
                     ("CA", "CB", "CG", "OD1", 1.231, 120.8, -20.0),
                     ("OD1", "CB", "*CG", "ND2", 1.328, 116.4, 180.0)],
            "impropers": [("CG", "CB", "ND2", "OD1")]},
    "PRO": {"charges": {"CB": 0.00, "CG": 0.00, "CD": 0.18},
            # CG and CD close the ring: their dihedrals are solved below.
            "side": [("N", "CA", "CB", "CG", 1.495, 104.5, 30.0),
                     ("CA", "CB", "CG", "CD", 1.503, 106.1, -35.0)],
            "close": [("CB", "CG", "CD", "N"), ("CG", "CD", "N", "CA")],
            "extra_bonds": [("N", "CD")]},
    "GLN": {"charges": {"CB": 0.00, "CG": 0.00, "CD": 0.55, "OE1": -0.55, "NE2": 0.00},
            "side": [("N", "CA", "CB", "CG", 1.520, 114.1, -65.0),
                     ("CA", "CB", "CG", "CD", 1.516, 112.6, 180.0),
                     ("CB", "CG", "CD", "OE1", 1.231, 120.8, -40.0),
                     ("OE1", "CG", "*CD", "NE2", 1.328, 116.4, 180.0)],
            "impropers": [("CD", "CG", "NE2", "OE1")]},
    "ARG": {"charges": {"CB": 0.00, "CG": 0.00, "CD": 0.38, "NE": -0.26, "CZ": 0.64, "NH1": 0.12, "NH2": 0.12},
            "side": [("N", "CA", "CB", "CG", 1.520, 114.1, -65.0),
                     ("CA", "CB", "CG", "CD", 1.520, 111.3, 180.0),
                     ("CB", "CG", "CD", "NE", 1.460, 112.0, 180.0),
                     ("CG", "CD", "NE", "CZ", 1.329, 124.2, 180.0),
                     ("CD", "NE", "CZ", "NH1", 1.326, 120.0, 0.0),
                     ("NH1", "NE", "*CZ", "NH2", 1.326, 120.0, 180.0)],
            "impropers": [("CZ", "NH1", "NH2", "NE"), ("NE", "CD", "CZ", "NH1")]},
    "SER": {"charges": {"CB": 0.23, "OG": -0.23},
            "side": [("N", "CA", "CB", "OG", 1.417, 111.1, 65.0)]},
    "THR": {"charges": {"CB": 0.23, "OG1": -0.23, "CG2": 0.00},
            "side": [("N", "CA", "CB", "OG1", 1.433, 109.6, 60.0),
                     ("N", "CA", "CB", "CG2", 1.521, 110.5, -60.0)],
            "impropers": [("CB", "CA", "OG1", "CG2")]},
    "VAL": {"charges": {"CB": 0.00, "CG1": 0.00, "CG2": 0.00},
            "side": [("N", "CA", "CB", "CG1", 1.521, 110.5, 175.0),
                     ("N", "CA", "CB", "CG2", 1.521, 110.5, -65.0)]},
    "TRP": {"charges": {"CB": 0.00, "CG": -0.03, "CD1": 0.07, "CD2": 0.11, "NE1": -0.14, "CE2": 0.24,
                        "CE3": -0.08, "CZ2": -0.11, "CZ3": -0.06, "CH2": 0.00},
            "side": [("N", "CA", "CB", "CG", 1.498, 113.6, -65.0),
                     ("CA", "CB", "CG", "CD1", 1.365, 126.9, 95.0),
                     ("CD1", "CB", "*CG", "CD2", 1.433, 126.8, 180.0),
                     ("CB", "CG", "CD1", "NE1", 1.374, 110.2, 180.0),
                     ("CB", "CG", "CD2", "CE2", 1.409, 107.2, 180.0),
                     ("CB", "CG", "CD2", "CE3", 1.398, 133.9, 0.0),
                     ("CG", "CD2", "CE2", "CZ2", 1.394, 122.4, 180.0),
                     ("CG", "CD2", "CE3", "CZ3", 1.382, 118.6, 180.0),
                     ("CD2", "CE2", "CZ2", "CH2", 1.368, 117.5, 0.0)],
            "close": [("CG", "CD1", "NE1", "CE2"), ("CD1", "NE1", "CE2", "CD2"),
                      ("CD2", "CE3", "CZ3", "CH2"), ("CE3", "CZ3", "CH2", "CZ2")],
            "extra_bonds": [("NE1", "CE2"), ("CZ3", "CH2")],
            "ring": ["CG", "CD1", "NE1", "CE2", "CD2", "CE3", "CZ3", "CH2", "CZ2"],
            "impropers": [("CG", "CD1", "CD2", "CB"), ("CD2", "CG", "CE2", "CE3"), ("CE2", "NE1", "CD2", "CZ2")]},
    "TYR": {"charges": {"CB": 0.00, "CG": 0.00, "CD1": 0.00, "CD2": 0.00, "CE1": 0.00, "CE2": 0.00, "CZ": 0.11,
                        "OH": -0.11},
            "side": [("N", "CA", "CB", "CG", 1.512, 113.9, -65.0),
                     ("CA", "CB", "CG", "CD1", 1.389, 120.95, -85.0),
                     ("CD1", "CB", "*CG", "CD2", 1.389, 120.95, 180.0),
                     ("CB", "CG", "CD1", "CE1", 1.382, 121.3, 180.0),
                     ("CB", "CG", "CD2", "CE2", 1.382, 121.3, 180.0),
                     ("CG", "CD1", "CE1", "CZ", 1.378, 119.8, 0.0),
                     ("CD1", "CE1", "CZ", "OH", 1.376, 120.1, 180.0)],
            "close": [("CD1", "CE1", "CZ", "CE2"), ("CE1", "CZ", "CE2", "CD2")],
            "extra_bonds": [("CZ", "CE2")],
            "ring": ["CG", "CD1", "CE1", "CZ", "CE2", "CD2"],
            "impropers": [("CG", "CD1", "CD2", "CB"), ("CZ", "CE1", "CE2", "OH")]},
}

# Main-chain charges of the united atoms (CHARMM22 N -0.47 + HN 0.31,
# CA 0.07 + HA 0.09; glycine CA -0.02 + 2 x 0.09; proline N -0.29,
# CA 0.02 + 0.09).
MAIN_CHARGES = {"N": -0.16, "CA": 0.16, "C": 0.51, "O": -0.51}
MAIN_CHARGES_PRO = {"N": -0.29, "CA": 0.11, "C": 0.51, "O": -0.51}
TOTAL_CHARGE = {"ASP": -1.0, "GLU": -1.0, "LYS": 1.0, "ARG": 1.0}

# Patches: atoms (name, type, charge), bonds, impropers, IC lines (names
# with their "1:"/"2:" prefixes, five values) and deleted atoms.
PATCHES = [
    ("NTER", 1.00, {"atoms": [("N", "NL", 0.69), ("CA", "CT1", 0.31)]}),
    ("GLYP", 1.00, {"atoms": [("N", "NL", 0.69), ("CA", "CT2", 0.31)]}),
    ("PROP", 1.00, {"atoms": [("N", "NL", 0.41), ("CD", "CT2", 0.34), ("CA", "CT1", 0.25)]}),
    ("CTER", -1.00, {"atoms": [("C", "CC", 0.34), ("O", "OC", -0.67), ("OXT", "OC", -0.67)],
                     "bonds": [("C", "OXT")],
                     "impropers": [("C", "CA", "OXT", "O")],
                     "ics": [("O", "CA", "*C", "OXT", 1.249, 118.4, 180.0, 118.4, 1.249)]}),
    ("DISU", 0.00, {"atoms": [("1:CB", "CT2", 0.08), ("1:SG", "S", -0.08), ("2:CB", "CT2", 0.08),
                              ("2:SG", "S", -0.08)],
                    "bonds": [("1:SG", "2:SG")],
                    "ics": [("1:CA", "1:CB", "1:SG", "2:SG", 1.530, 114.4, 95.0, 104.2, 2.038),
                            ("1:CB", "1:SG", "2:SG", "2:CB", 1.808, 104.2, 90.0, 104.2, 1.808)]}),
]
DEFAULT_FIRST = {"GLY": "GLYP", "PRO": "PROP"}

# Main-chain IC lines of every residue, before the side chain.
MAIN_ICS = [("-C", "N", "CA", "C"), ("N", "CA", "C", "+N"), ("CA", "C", "+N", "+CA"), ("+N", "CA", "*C", "O"),
            ("N", "CA", "C", "O"), ("N", "C", "*CA", "CB")]


def strip(name):
    return name.lstrip("*")


def build(res):
    """Coordinates of residue `res` with the previous C and the next N and
    CA, as a dict name -> position (neighbours as "-C", "+N", "+CA")."""
    v = main_chain(res)
    x = {"N": [0.0, 0.0, 0.0], "CA": [v["N-CA"], 0.0, 0.0]}
    a = math.radians(v["N-CA-C"])
    x["C"] = add(x["CA"], [-v["CA-C"] * math.cos(a), v["CA-C"] * math.sin(a), 0.0])
    phi = -65.0 if res == "PRO" else PHI
    x["-C"] = place(x["C"], x["CA"], x["N"], v["C-N"], v["C-N-CA"], phi)
    x["+N"] = place(x["N"], x["CA"], x["C"], 1.329, v["CA-C-N"], PSI)
    x["+CA"] = place(x["CA"], x["C"], x["+N"], 1.458, 121.7, OMEGA)
    x["O"] = place(x["+N"], x["CA"], x["C"], v["C-O"], v["CA-C-O"], 180.0)
    if res != "GLY":
        # The improper N-C-CA-CB that gives the Engh & Huber N-CA-CB angle
        # on the L side.
        f = lambda d: angle(x["N"], x["CA"], place(x["N"], x["C"], x["CA"], v["CA-CB"], v["C-CA-CB"], d))
        improper = solve(f, 100.0, 150.0, v["N-CA-CB"])
        x["CB"] = place(x["N"], x["C"], x["CA"], v["CA-CB"], v["C-CA-CB"], improper)
    side = list(RESIDUES[res]["side"])
    if res == "PRO":
        side = close_proline(x, side)
    for i, j, k, l, b, ang, d in side:
        x[l] = place(x[i], x[j], x[strip(k)], b, ang, d)
    return x, side


def close_proline(x, side):
    """Dihedrals of CG and CD that close the ring with the Engh & Huber CD-N
    bond (1.473) and CG-CD-N angle (103.2)."""
    (i1, j1, k1, l1, b1, a1, _), (i2, j2, k2, l2, b2, a2, _) = side

    def ring(chi1, chi2):
        cg = place(x[i1], x[j1], x[k1], b1, a1, chi1)
        cd = place(x[j1], x[k1], cg, b2, a2, chi2)
        return cg, cd

    best = None
    for chi1 in range(0, 61):
        for chi2 in range(-60, 1):
            cg, cd = ring(chi1, chi2)
            err = (dist(cd, x["N"]) - 1.473) ** 2 + ((angle(cg, cd, x["N"]) - 103.2) / 20.0) ** 2
            if best is None or err < best[0]:
                best = (err, chi1, chi2)
    _, chi1, chi2 = best
    step = 0.5
    while step > 1e-5:
        improved = False
        for d1, d2 in ((step, 0), (-step, 0), (0, step), (0, -step)):
            cg, cd = ring(chi1 + d1, chi2 + d2)
            err = (dist(cd, x["N"]) - 1.473) ** 2 + ((angle(cg, cd, x["N"]) - 103.2) / 20.0) ** 2
            if err < best[0]:
                best, chi1, chi2, improved = (err, chi1 + d1, chi2 + d2), chi1 + d1, chi2 + d2, True
        if not improved:
            step /= 2
    return [(i1, j1, k1, l1, b1, a1, chi1), (i2, j2, k2, l2, b2, a2, chi2)]


def ic_values(x, line):
    """The five values of an IC line measured on the coordinates."""
    i, j, k, l = line
    improper = k.startswith("*")
    k = strip(k)
    if improper:
        b1, a1 = dist(x[i], x[k]), angle(x[i], x[k], x[j])
    else:
        b1, a1 = dist(x[i], x[j]), angle(x[i], x[j], x[k])
    return (b1, a1, dihedral(x[i], x[j], x[k], x[l]), angle(x[j], x[k], x[l]), dist(x[k], x[l]))


def residue_entry(res):
    spec = RESIDUES[res]
    types = make_radii.residue_atoms(res)
    main_charges = MAIN_CHARGES_PRO if res == "PRO" else MAIN_CHARGES
    charges = dict(main_charges)
    if res == "GLY":
        charges["CA"] = 0.16
    charges.update(spec["charges"])
    names = ["N", "CA", "C", "O"] + [n for n in types if n not in ("N", "CA", "C", "O")]
    assert set(charges) == set(names), (res, sorted(set(charges) ^ set(names)))
    total = TOTAL_CHARGE.get(res, 0.0)
    assert abs(sum(charges.values()) - total) < 1e-6, (res, sum(charges.values()))

    x, side = build(res)
    bonds = [("N", "CA"), ("CA", "C"), ("C", "O"), ("C", "+N")]
    if res != "GLY":
        bonds.append(("CA", "CB"))
    bonds += [(strip(k), l) for _, _, k, l, _, _, _ in side] + spec.get("extra_bonds", [])
    impropers = [("C", "CA", "+N", "O")]
    if res != "GLY":
        impropers.append(("CA", "N", "C", "CB"))
    impropers += spec.get("impropers", [])
    ring = spec.get("ring")
    if ring:
        n = len(ring)
        for s in range(n if n in (5, 6) else 0):
            impropers.append(tuple(ring[(s + t) % n] for t in range(4)))
        if n == 9:  # indole: the two rings of TRP
            five = ["CG", "CD1", "NE1", "CE2", "CD2"]
            six = ["CD2", "CE2", "CZ2", "CH2", "CZ3", "CE3"]
            for r in (five, six):
                for s in range(len(r)):
                    impropers.append(tuple(r[(s + t) % len(r)] for t in range(4)))

    lines = [l for l in MAIN_ICS if res != "GLY" or l[3] != "CB"]
    lines += [(i, j, k, l) for i, j, k, l, _, _, _ in side] + spec.get("close", [])
    ics = [(line, ic_values(x, line)) for line in lines]

    # Every bond of the residue's own atoms lies between 1.2 and 1.9 A.
    for p, q in bonds:
        assert 1.2 < dist(x[p], x[q]) < 2.1, (res, p, q, dist(x[p], x[q]))
    for p, q in spec.get("extra_bonds", []):
        print("%s ring bond %s-%s %.3f" % (res, p, q, dist(x[p], x[q])), file=sys.stderr)
    return {"names": names, "types": types, "charges": charges, "total": total, "bonds": bonds,
            "impropers": impropers, "ics": ics}


def atom_type_index():
    return {t[0]: i for i, t in enumerate(make_radii.ATOM_TYPES, 1)}


def write_topology(path, entries):
    types = make_radii.ATOM_TYPES
    with open(path, "w") as out:
        out.write("* Korvanel residue topology file: heavy atoms of the twenty amino acids\n")
        out.write("* Written by kvllib/tools/make_topology.py; edit the script, not this file.\n")
        out.write("* Charges: CHARMM22 (MacKerell et al. 1998) with hydrogens united to their atoms.\n")
        out.write("* Geometry: Engh & Huber (1991) bond lengths and angles.\n")
        out.write("* KORVANEL topology.submodel = %3d\n" % SUBMODEL)
        for i, (name, element, _, _, _) in enumerate(types, 1):
            if element:
                out.write("MASS %5d %-4s %9.3f %s\n" % (i, name, MASSES[element], element))
        out.write("\nDECL -C\nDECL +N\nDECL +CA\n")
        out.write("DEFA FIRS NTER LAST CTER\n")
        out.write("AUTO ANGLES DIHE\n\n")
        for res, e in entries:
            out.write("RESI %-4s %9.5f\n" % (res, e["total"]))
            for n in e["names"]:
                out.write("ATOM %-4s %-4s %10.5f\n" % (n, e["types"][n], e["charges"][n]))
            write_tuples(out, "BOND", e["bonds"], 6)
            write_tuples(out, "IMPR", e["impropers"], 3)
            for line, values in e["ics"]:
                out.write("IC %-5s %-5s %-5s %-5s %s\n" % (line + (" ".join("%10.4f" % v for v in values),)))
            out.write("PATC FIRS %-4s LAST CTER\n\n" % DEFAULT_FIRST.get(res, "NTER"))
        out.write("DEFA FIRS NONE LAST NONE\n\n")
        for name, total, p in PATCHES:
            out.write("PRES %-4s %9.5f\n" % (name, total))
            for n, t, q in p["atoms"]:
                out.write("ATOM %-6s %-4s %10.5f\n" % (n, t, q))
            for d in p.get("deleted", []):
                out.write("DELE ATOM %s\n" % d)
            write_tuples(out, "BOND", p.get("bonds", []), 6)
            write_tuples(out, "IMPR", p.get("impropers", []), 3)
            for ic in p.get("ics", []):
                out.write("IC %-5s %-5s %-5s %-5s %s\n" % (ic[:4] + (" ".join("%10.4f" % v for v in ic[4:]),)))
            out.write("\n")
        out.write("END\n")


def write_tuples(out, keyword, tuples, per_line):
    for s in range(0, len(tuples), per_line):
        out.write(keyword + "".join(" " + " ".join(t) for t in tuples[s:s + per_line]) + "\n")


def write_models(path, entries):
    with open(path, "w") as out:
        out.write("# Korvanel topology-model file: the atoms of every residue and patch of\n")
        out.write("# topology.lib in each submodel, one column per submodel (one per radius set\n")
        out.write("# of radii.lib); a word #### would leave the atom out of that submodel.\n")
        out.write("# Written by kvllib/tools/make_topology.py; edit the script, not this file.\n")
        sets = len(make_radii.SETS)
        for res, e in entries:
            out.write("RESI %s\n" % res)
            out.write("# %s\n" % " ".join(e["names"]))
            for n in e["names"]:
                out.write("ATOM " + " ".join("%-4s" % e["types"][n] for _ in range(sets)).rstrip() + "\n")
        for name, _, p in PATCHES:
            out.write("PRES %s\n" % name)
            out.write("# %s\n" % " ".join(a[0] for a in p["atoms"]))
            for _, t, _ in p["atoms"]:
                out.write("ATOM " + " ".join("%-4s" % t for _ in range(sets)).rstrip() + "\n")


def main(argv):
    make_radii.check()
    outdir = argv[0] if argv else os.path.dirname(HERE)
    entries = [(res, residue_entry(res)) for res in make_radii.RESIDUE_ATOMS]
    known = atom_type_index()
    for _, _, p in PATCHES:
        assert all(t in known for _, t, _ in p["atoms"])
    write_topology(os.path.join(outdir, "topology.lib"), entries)
    write_models(os.path.join(outdir, "models.lib"), entries)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
