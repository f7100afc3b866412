#!/usr/bin/python3
"""Writes dihedral_fixture.tsv: the nine residue dihedrals (Alpha, Phi, Psi,
Omega, Chi1..Chi5, degrees, -999 where an atom is missing) of every amino-acid
residue of the structures given, computed with numpy from gemmi's parse of
each file (first model; no waters, hydrogens or HETATM groups). Neighbouring
residues are the previous and next ones of the same chain when the two are
bonded (C within 2.4 A of the next N; CA within 4.2 A of the next CA where
those are missing): a dihedral across a chain break is -999. Side-chain
dihedrals use the IUPAC-IUB (1970) atom definitions; a cysteine whose SG lies
within 2.4 A of another cysteine's SG gets the bridge dihedrals CA-CB-SG-SG'
(Chi2) and CB-SG-SG'-CB' (Chi3), and its partner's Chi2 and Chi1 as Chi4 and
Chi5.

usage: make_dihedral_fixture.py FILE... > dihedral_fixture.tsv
"""
import gzip
import os
import sys

import gemmi
import numpy as np

CHI = {
    "ARG": [("N", "CA", "CB", "CG"), ("CA", "CB", "CG", "CD"), ("CB", "CG", "CD", "NE"),
            ("CG", "CD", "NE", "CZ"), ("CD", "NE", "CZ", "NH1")],
    "ASN": [("N", "CA", "CB", "CG"), ("CA", "CB", "CG", "OD1")],
    "ASP": [("N", "CA", "CB", "CG"), ("CA", "CB", "CG", "OD1")],
    "CYS": [("N", "CA", "CB", "SG")],
    "GLN": [("N", "CA", "CB", "CG"), ("CA", "CB", "CG", "CD"), ("CB", "CG", "CD", "OE1")],
    "GLU": [("N", "CA", "CB", "CG"), ("CA", "CB", "CG", "CD"), ("CB", "CG", "CD", "OE1")],
    "HIS": [("N", "CA", "CB", "CG"), ("CA", "CB", "CG", "ND1")],
    "ILE": [("N", "CA", "CB", "CG1"), ("CA", "CB", "CG1", "CD1")],
    "LEU": [("N", "CA", "CB", "CG"), ("CA", "CB", "CG", "CD1")],
    "LYS": [("N", "CA", "CB", "CG"), ("CA", "CB", "CG", "CD"), ("CB", "CG", "CD", "CE"),
            ("CG", "CD", "CE", "NZ")],
    "MET": [("N", "CA", "CB", "CG"), ("CA", "CB", "CG", "SD"), ("CB", "CG", "SD", "CE")],
    "PHE": [("N", "CA", "CB", "CG"), ("CA", "CB", "CG", "CD1")],
    "PRO": [("N", "CA", "CB", "CG"), ("CA", "CB", "CG", "CD")],
    "SER": [("N", "CA", "CB", "OG")],
    "THR": [("N", "CA", "CB", "OG1")],
    "TRP": [("N", "CA", "CB", "CG"), ("CA", "CB", "CG", "CD1")],
    "TYR": [("N", "CA", "CB", "CG"), ("CA", "CB", "CG", "CD1")],
    "VAL": [("N", "CA", "CB", "CG1")],
}
AMINO = set(CHI) | {"ALA", "GLY"}


def dihedral(p):
    """IUPAC dihedral of four points in degrees (positive clockwise looking
    from the second to the third)."""
    if any(x is None for x in p):
        return -999.0
    p0, p1, p2, p3 = (np.array(x, dtype=float) for x in p)
    b0 = p0 - p1
    b1 = (p2 - p1) / np.linalg.norm(p2 - p1)
    b2 = p3 - p2
    v = b0 - np.dot(b0, b1) * b1
    w = b2 - np.dot(b2, b1) * b1
    return float(np.degrees(np.arctan2(np.dot(np.cross(b1, v), w), np.dot(v, w))))


def read(path):
    """gemmi's structure of a PDB file whose atom records lose the columns
    that the library's reader ignores (79-80, and an element field holding a
    digit: some files hold other text there)."""
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        lines = []
        for line in f:
            line = line.rstrip("\r\n")
            if line.startswith(("ATOM  ", "HETATM")):
                line = line[:76] if any(c.isdigit() for c in line[76:78]) else line[:78]
            lines.append(line)
    return gemmi.read_pdb_string("\n".join(lines) + "\n")


def position(residue, name):
    if residue is None:
        return None
    atom = residue.find_atom(name, "*")
    return None if atom is None else (atom.pos.x, atom.pos.y, atom.pos.z)


def bonded(a, b):
    """Whether residue b follows residue a in the chain: C of a within 2.4 A
    of N of b, or, without those atoms, CA within 4.2 A of CA."""
    c, n = position(a, "C"), position(b, "N")
    if c is not None and n is not None:
        return np.linalg.norm(np.subtract(c, n)) <= 2.4
    ca, cb = position(a, "CA"), position(b, "CA")
    return ca is not None and cb is not None and np.linalg.norm(np.subtract(ca, cb)) <= 4.2


def main(paths):
    print("# file\tchain\tresidue\tname\talpha\tphi\tpsi\tomega\tchi1\tchi2\tchi3\tchi4\tchi5"
          "  (written by make_dihedral_fixture.py from gemmi %s and numpy %s)" % (gemmi.__version__, np.__version__))
    for path in paths:
        st = read(path)
        st.remove_hydrogens()
        model = st[0]
        chains = []
        for chain in model:
            residues = [r for r in chain if r.name in AMINO and r.het_flag != "H"]
            if residues:
                chains.append((chain.name, residues))
        cys = [r for _, rs in chains for r in rs if r.name == "CYS" and position(r, "SG") is not None]
        partner = {}
        taken = set()
        for i, r in enumerate(cys[:-1]):
            if id(r) in taken:
                continue
            for s in cys[i + 1:]:
                if np.linalg.norm(np.subtract(position(r, "SG"), position(s, "SG"))) < 2.4:
                    partner[id(r)], partner[id(s)] = s, r
                    taken.add(id(s))
                    break
        for name, residues in chains:
            # linked[k]: residue k + 1 follows residue k without a break.
            linked = [bonded(a, b) for a, b in zip(residues, residues[1:])] + [False]
            for k, r in enumerate(residues):
                prev = residues[k - 1] if k > 0 and linked[k - 1] else None
                nxt = residues[k + 1] if linked[k] else None
                nxt2 = residues[k + 2] if nxt is not None and linked[k + 1] else None
                values = [
                    dihedral([position(prev, "CA"), position(r, "CA"), position(nxt, "CA"), position(nxt2, "CA")]),
                    dihedral([position(prev, "C"), position(r, "N"), position(r, "CA"), position(r, "C")]),
                    dihedral([position(r, "N"), position(r, "CA"), position(r, "C"), position(nxt, "N")]),
                    dihedral([position(r, "CA"), position(r, "C"), position(nxt, "N"), position(nxt, "CA")]),
                ]
                chi = [dihedral([position(r, a) for a in q]) for q in CHI.get(r.name, [])]
                chi += [-999.0] * (5 - len(chi))
                if id(r) in partner:
                    o = partner[id(r)]
                    own2 = dihedral([position(r, "CA"), position(r, "CB"), position(r, "SG"), position(o, "SG")])
                    other2 = dihedral([position(o, "CA"), position(o, "CB"), position(o, "SG"), position(r, "SG")])
                    chi[1] = own2
                    chi[2] = dihedral([position(r, "CB"), position(r, "SG"), position(o, "SG"), position(o, "CB")])
                    chi[3] = other2
                    chi[4] = dihedral([position(o, a) for a in ("N", "CA", "CB", "SG")])
                values += chi
                number = "%d%s" % (r.seqid.num, r.seqid.icode.strip())
                print("%s\t%s\t%s\t%s\t%s" % (os.path.basename(path), name, number, r.name,
                                              "\t".join("%.3f" % v for v in values)))


if __name__ == "__main__":
    main(sys.argv[1:])
