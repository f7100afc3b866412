#!/usr/bin/python3
"""Writes kvllib/parameters.lib, the force-field parameter file of the data
set, from the residue topology file kvllib/topology.lib.

Every bond, angle, dihedral and improper type combination that the topology
produces gets one entry: the script builds every pair of consecutive
residues of the topology (each as the first residue of a chain or inside it,
the second inside a chain or at its end, with the topology's default
chain-end patches), every residue alone as a one-residue chain, and the
disulfide patch between two cysteines, each from the internal coordinates of
topology.lib, and collects the terms that the bonds (angles and dihedrals
generated from them, as AUTO ANGLES DIHE asks) and the impropers define,
keyed by their atom types.

Values:
- Bond lengths and angles: the mean over every occurrence of the type
  combination of its value in the built residues, i.e. the Engh, R.A. &
  Huber, R. (1991) Acta Cryst. A47, 392-400 values of topology.lib.
- Improper equilibrium values: the circular mean of the built values (0 for
  planar groups, about 34 degrees at the chiral centres).
- Force constants of bonds, angles and impropers: k = RT / (2 sd^2) at 298 K
  (kcal/mol per A^2 or rad^2) from standard deviations typical of the Engh &
  Huber survey (bonds 0.02 A, angles and impropers 2 degrees); the restraint
  code turns k back into the same sd (sd = 0.54318 / sqrt(k)).
- Dihedrals: multiplicity, phase and force constant by the central bond, as
  in the CHARMM force fields (MacKerell et al. (1998) J. Phys. Chem. B 102,
  3586-3616): peptide and side-chain amide bonds and aromatic and
  guanidinium bonds 2-fold with minima at 0 and 180 degrees, bonds between
  tetrahedral atoms 3-fold staggered, bonds between a tetrahedral and a
  trigonal atom 6-fold (nearly free), the disulfide bond 2-fold with minima
  at +-90 degrees.
- Non-bonded: well depth and radius (half the distance of the energy
  minimum) of the CHARMM19 united-atom set (Brooks, B.R. et al. (1983)
  J. Comput. Chem. 4, 187-217; Neria, E., Fischer, S. & Karplus, M. (1996)
  J. Chem. Phys. 105, 1902-1921) by element and bonded hydrogens: C
  (C, CC, CR, CGU), CH1E (CT1), CH2E (CT2), CH3E (CT3), CR1E (CR1), N (all
  nitrogens), O (O, OH), OC, OH2 (OW), S, H; 1-4 pairs of carbons with the
  CHARMM19 1-4 values (-0.1 kcal/mol, 1.9 A). Types that CHARMM19 lacks: SE
  as S with its radius raised by the difference of the Bondi radii (0.10 A),
  P and OP as the phosphate P and ON2 of CHARMM22, UNDF with no well depth.

Usage: make_parameters.py [output file]  (default: kvllib/parameters.lib)
"""
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
KVLLIB = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from vec3 import add, angle, cross, dist, dot, scale, sub, unit  # noqa: E402
import make_radii  # noqa: E402

RT = 0.59248  # kcal/mol at 298.15 K
SD_BOND = 0.02
SD_ANGLE = 2.0
SD_IMPROPER = 2.0

# Non-bonded values (well depth kcal/mol, radius A; 1-4 well depth, 1-4 radius).
CARBON_14 = (-0.1, 1.9)
NONBONDED = {
    "C": (-0.1200, 2.100, CARBON_14), "CC": (-0.1200, 2.100, CARBON_14), "CR": (-0.1200, 2.100, CARBON_14),
    "CGU": (-0.1200, 2.100, CARBON_14), "CT1": (-0.0486, 2.365, CARBON_14), "CT2": (-0.1142, 2.235, CARBON_14),
    "CT3": (-0.1811, 2.165, CARBON_14), "CR1": (-0.1200, 2.100, CARBON_14),
    "N": (-0.2384, 1.600, None), "NP": (-0.2384, 1.600, None), "NAM": (-0.2384, 1.600, None),
    "NR": (-0.2384, 1.600, None), "NR1": (-0.2384, 1.600, None), "NG": (-0.2384, 1.600, None),
    "NL": (-0.2384, 1.600, None), "O": (-0.1591, 1.600, None), "OH": (-0.1591, 1.600, None),
    "OC": (-0.6469, 1.600, None), "OW": (-0.1591, 1.600, None), "S": (-0.0430, 1.890, None),
    "SE": (-0.0430, 1.990, None), "P": (-0.5850, 2.150, None), "OP": (-0.1200, 1.700, None),
    "H": (-0.0498, 0.800, None), "UNDF": (0.0, 1.800, None),
}

# Hybridisation of each atom type for the dihedral rules: tetrahedral (4),
# trigonal (3), or a class of its own.
TETRAHEDRAL = {"CT1", "CT2", "CT3", "NL", "OH", "OW", "S", "SE", "P", "OP"}
AROMATIC = {"CR", "CR1", "NR", "NR1"}


def dihedral_rule(b, c):
    """(force constant, multiplicity, phase) of a dihedral with central atom
    types b and c."""
    pair = {b, c}
    if pair == {"S"}:
        return 4.1, 2, 0.0
    if pair <= AROMATIC:
        return 3.1, 2, 180.0
    if pair in ({"C", "N"}, {"C", "NP"}, {"C", "NAM"}):
        return 2.5, 2, 180.0
    if "CGU" in pair or ("NG" in pair and not pair & TETRAHEDRAL):
        return 2.25, 2, 180.0
    if pair <= TETRAHEDRAL:
        return 0.2, 3, 0.0
    return 0.1, 6, 0.0


# ---- vectors ----


def dihedral(p1, p2, p3, p4):
    b1, b2, b3 = sub(p2, p1), sub(p3, p2), sub(p4, p3)
    n1, n2 = cross(b1, b2), cross(b2, b3)
    return math.degrees(math.atan2(dot(cross(n1, n2), unit(b2)), dot(n1, n2)))


def place(i, j, k, bond, ang, dih):
    """The atom bonded to k at `bond`, with angle j-k-x `ang` and dihedral
    i-j-k-x `dih` (degrees)."""
    bc = unit(sub(k, j))
    n = unit(cross(sub(j, i), bc))
    m = cross(n, bc)
    a, d = math.radians(ang), math.radians(dih)
    local = [-bond * math.cos(a), bond * math.sin(a) * math.cos(d), bond * math.sin(a) * math.sin(d)]
    return add(k, add(scale(bc, local[0]), add(scale(m, local[1]), scale(n, local[2]))))


# ---- the topology file ----


class Entry:
    def __init__(self, name):
        self.name = name
        self.atoms = []  # (name, type)
        self.bonds = []
        self.impropers = []
        self.ics = []  # (i, j, k, l, b1, a1, phi, a2, b2), k may start with "*"
        self.deleted = []
        self.first = self.last = None


def read_topology(path):
    residues, patches = {}, {}
    default = ["NONE", "NONE"]
    entry = None
    with open(path) as fh:
        for raw in fh:
            words = raw.split("!")[0].split()
            if not words or words[0].startswith("*"):
                continue
            key = words[0][:4].upper()
            if key == "DEFA":
                default = [words[words.index("FIRS") + 1], words[words.index("LAST") + 1]]
            elif key in ("RESI", "PRES"):
                entry = Entry(words[1])
                entry.first, entry.last = default
                (residues if key == "RESI" else patches)[words[1]] = entry
            elif key == "ATOM":
                entry.atoms.append((words[1], words[2]))
            elif key == "BOND":
                entry.bonds += [tuple(words[p:p + 2]) for p in range(1, len(words) - 1, 2)]
            elif key == "IMPR":
                entry.impropers += [tuple(words[p:p + 4]) for p in range(1, len(words) - 3, 4)]
            elif key == "IC":
                entry.ics.append(tuple(words[1:5]) + tuple(float(v) for v in words[5:10]))
            elif key == "PATC":
                entry.first = words[words.index("FIRS") + 1]
                entry.last = words[words.index("LAST") + 1]
            elif key == "DELE":
                entry.deleted.append(words[2])
            elif key == "END":
                break
    return residues, patches


# ---- fragments built from internal coordinates ----


class Fragment:
    """Residues in slots (one per residue, with the neighbours -X and +X in
    the slots before and after), their atom types, bonds, impropers and
    internal coordinates under slot-qualified atom names."""

    def __init__(self, cross_only=False):
        self.cross_only = cross_only  # only terms between residues
        self.types = {}  # "slot:name" -> type, real atoms only
        self.bonds, self.impropers, self.ics = [], [], []

    @staticmethod
    def qualify(name, slot, slots):
        """A topology atom name of the residue in `slot`; `slots` maps the
        "1:"/"2:" prefixes of patches to slots."""
        if ":" in name:
            prefix, name = name.split(":", 1)
            return "%d:%s" % (slots[int(prefix) - 1], name)
        if name.startswith("-"):
            return "%d:%s" % (slot - 1, name[1:])
        if name.startswith("+"):
            return "%d:%s" % (slot + 1, name[1:])
        return "%d:%s" % (slot, name)

    def add_entry(self, entry, slot, slots=None):
        slots = slots or [slot]
        q = lambda n: self.qualify(n, slot, slots)
        for name in entry.deleted:
            self.types.pop(q(name), None)
        for name, t in entry.atoms:
            self.types[q(name)] = t
        self.bonds += [tuple(q(n) for n in b) for b in entry.bonds]
        self.impropers += [tuple(q(n) for n in i) for i in entry.impropers]
        for i, j, k, l, *values in entry.ics:
            improper = k.startswith("*")
            self.ics.append((q(i), q(j), q(k.lstrip("*")), q(l), improper) + tuple(values))

    def build(self):
        """Places every atom that the internal coordinates reach; a part
        that stays unreached is seeded anew."""
        x = {}
        while True:
            seed = next((ic for ic in self.ics if not ic[4] and all(a not in x for a in ic[1:4])), None)
            if seed is None:
                break
            self.seed(x, seed)
            self.sweep(x)
        return x

    def lookup_bond(self, a, b):
        for i, j, k, l, improper, b1, a1, phi, a2, b2 in self.ics:
            if {i, k if improper else j} == {a, b}:
                return b1
            if {k, l} == {a, b}:
                return b2
        raise ValueError("no bond %s-%s" % (a, b))

    def seed(self, x, ic):
        _, j, k, l, _, _, _, _, a2, b2 = ic
        bjk = self.lookup_bond(j, k)
        x[j] = [100.0 * len(x), 0.0, 0.0]
        x[k] = add(x[j], [bjk, 0.0, 0.0])
        t = math.radians(a2)
        x[l] = add(x[k], [-b2 * math.cos(t), b2 * math.sin(t), 0.0])

    def sweep(self, x):
        placed = True
        while placed:
            placed = False
            for i, j, k, l, improper, b1, a1, phi, a2, b2 in self.ics:
                if l not in x and all(a in x for a in (i, j, k)):
                    x[l] = place(x[i], x[j], x[k], b2, a2, phi)
                    placed = True
                elif i not in x and all(a in x for a in (j, k, l)):
                    if improper:
                        x[i] = place(x[l], x[j], x[k], b1, a1, -phi)
                    else:
                        x[i] = place(x[l], x[k], x[j], b1, a1, phi)
                    placed = True

    def terms(self, x):
        """The bonds, angles, dihedrals and impropers between real atoms,
        with their values."""
        slot = lambda a: a.split(":", 1)[0]

        def real(atoms):
            if not all(a in self.types for a in atoms):
                return False
            return not self.cross_only or len({slot(a) for a in atoms}) > 1
        bonds = sorted({tuple(sorted(b)) for b in self.bonds if real(b)})
        partners = {}
        for p, q in {tuple(sorted(b)) for b in self.bonds if all(a in self.types for a in b)}:
            partners.setdefault(p, []).append(q)
            partners.setdefault(q, []).append(p)
        out = {"bond": [], "angle": [], "dihedral": [], "improper": []}
        for p, q in bonds:
            out["bond"].append(((p, q), dist(x[p], x[q])))
        seen = set()
        for b, around in partners.items():
            for a in around:
                for c in around:
                    if a < c and (a, b, c) not in seen and real((a, b, c)):
                        seen.add((a, b, c))
                        out["angle"].append(((a, b, c), angle(x[a], x[b], x[c])))
        for p, q in sorted({tuple(sorted(b)) for b in self.bonds if all(a in self.types for a in b)}):
            for a in partners[p]:
                for d in partners[q]:
                    if a not in (p, q) and d not in (p, q) and a != d and real((a, p, q, d)):
                        out["dihedral"].append(((a, p, q, d), dihedral(x[a], x[p], x[q], x[d])))
        for imp in self.impropers:
            if real(imp):
                out["improper"].append((imp, dihedral(*(x[a] for a in imp))))
        return out


def fragments(residues, patches):
    """Every fragment that holds all the type combinations of chains made
    of the topology's residues."""
    names = list(residues)
    for r in names:
        for q in names:
            for r_first in (True, False):
                for q_last in (True, False):
                    f = Fragment()
                    f.add_entry(residues[r], 1)
                    f.add_entry(residues[q], 2)
                    if r_first and residues[r].first != "NONE":
                        f.add_entry(patches[residues[r].first], 1)
                    if q_last and residues[q].last != "NONE":
                        f.add_entry(patches[residues[q].last], 2)
                    yield f
    for r in names:
        f = Fragment()
        f.add_entry(residues[r], 1)
        for p in (residues[r].first, residues[r].last):
            if p != "NONE":
                f.add_entry(patches[p], 1)
        yield f
    if "DISU" in patches and "CYS" in residues:
        f = Fragment(cross_only=True)
        f.add_entry(residues["CYS"], 1)
        f.add_entry(residues["CYS"], 4)
        f.add_entry(patches["DISU"], 1, [1, 4])
        yield f


# ---- collection and output ----


def canonical(types, order):
    rank = [order[t] for t in types]
    return tuple(types) if rank <= rank[::-1] else tuple(reversed(types))


def circular_mean(values):
    s = sum(math.sin(math.radians(v)) for v in values)
    c = sum(math.cos(math.radians(v)) for v in values)
    return math.degrees(math.atan2(s, c))


def collect(residues, patches, order):
    terms = {"bond": {}, "angle": {}, "dihedral": {}, "improper": {}}
    for f in fragments(residues, patches):
        x = f.build()
        for kind, found in f.terms(x).items():
            for atoms, value in found:
                key = canonical([f.types[a] for a in atoms], order)
                terms[kind].setdefault(key, []).append(value)
    return terms


def force_constant(sd):
    return RT / (2.0 * sd * sd)


def write(path, terms, order):
    types = [t[0] for t in make_radii.ATOM_TYPES]
    missing = [t for t in types if t not in NONBONDED]
    assert not missing, "no non-bonded values for " + " ".join(missing)
    sort = lambda d: sorted(d, key=lambda key: [order[t] for t in key])
    k_bond = force_constant(SD_BOND)
    k_angle = force_constant(math.radians(SD_ANGLE))
    k_improper = force_constant(math.radians(SD_IMPROPER))
    with open(path, "w") as out:
        out.write("* Korvanel parameter file for the residue topology of topology.lib\n")
        out.write("* Written by kvllib/tools/make_parameters.py; edit the script, not this file.\n")
        out.write("* Bond lengths and angles: Engh & Huber (1991), as built from topology.lib;\n")
        out.write("* impropers: the built values. Force constants k = RT/(2 sd^2) from Engh &\n")
        out.write("* Huber standard deviations (bonds %.2f A, angles and impropers %.0f deg).\n"
                  % (SD_BOND, SD_ANGLE))
        out.write("* Dihedrals: CHARMM22 (MacKerell et al. 1998) rules by the central bond.\n")
        out.write("* Non-bonded: CHARMM19 united-atom well depths and radii (Neria et al. 1996).\n")
        out.write("*\n")
        out.write("BONDS\n")
        out.write("! types      k (kcal/mol/A^2)   length (A)   ! range of the built lengths\n")
        for key in sort(terms["bond"]):
            v = terms["bond"][key]
            out.write("%-4s %-4s %10.2f %9.4f  ! %.4f-%.4f\n" % (key + (k_bond, sum(v) / len(v), min(v), max(v))))
        out.write("\nANGLES\n")
        out.write("! types           k (kcal/mol/rad^2)   angle (deg)   ! range of the built angles\n")
        for key in sort(terms["angle"]):
            v = terms["angle"][key]
            out.write("%-4s %-4s %-4s %10.2f %9.3f  ! %.2f-%.2f\n"
                      % (key + (k_angle, sum(v) / len(v), min(v), max(v))))
        out.write("\nDIHEDRALS\n")
        out.write("! types                k (kcal/mol)   multiplicity   phase (deg)\n")
        for key in sort(terms["dihedral"]):
            k, n, phase = dihedral_rule(key[1], key[2])
            out.write("%-4s %-4s %-4s %-4s %8.3f %2d %8.2f\n" % (key + (k, n, phase)))
        out.write("\nIMPROPER\n")
        out.write("! types                k (kcal/mol/rad^2)   0   value (deg)\n")
        for key in sort(terms["improper"]):
            value = circular_mean(terms["improper"][key])
            if abs(value) < 0.0005:
                value = 0.0
            if value < -179.9995:
                value = 180.0
            out.write("%-4s %-4s %-4s %-4s %10.2f %2d %9.3f\n" % (key + (k_improper, 0, value)))
        out.write("\nNONBONDED  ! type, unused, well depth (kcal/mol), radius (A), then the same for 1-4 pairs\n")
        for t in types:
            depth, radius, pair14 = NONBONDED[t]
            depth14, radius14 = pair14 if pair14 else (depth, radius)
            out.write("%-4s %5.2f %9.4f %7.3f %9.4f %7.3f\n" % (t, 0.0, depth, radius, depth14, radius14))
        out.write("\nEND\n")


def main(argv):
    make_radii.check()
    path = argv[0] if argv else os.path.join(KVLLIB, "parameters.lib")
    order = {t[0]: i for i, t in enumerate(make_radii.ATOM_TYPES)}
    residues, patches = read_topology(os.path.join(KVLLIB, "topology.lib"))
    terms = collect(residues, patches, order)
    for kind in terms:
        for key in terms[kind]:
            assert all(t in order for t in key), (kind, key)
    write(path, terms, order)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
