#!/usr/bin/python3
"""Writes the statistical (MDT) tables of the homology-derived dihedral and
phi/psi restraints:

  mdt.bin          the bins of the library features the tables use
  mdt_phi.mdt ..   one table per restraint type: Phi, Psi, Omega, Chi1 to
  mdt_phipsi.mdt   Chi5 and the phi/psi main-chain classes
  mdt.lib          the list of table and bin files, line t for restraint type t

A table row gives P(class of the target residue | features of a template
residue aligned to it); the last feature of a table is the class axis. Rows:

  P(c_B | t_B, t_A, c_A) = lam K(c_B | c_A, t_A, t_B) + (1 - lam) prior(c_B | t_B)

t_B and t_A are the residue types of the target and the template, c_A the
template's class of the same dihedral (main-chain class for phi/psi). K
carries the template's class over to the target type's class with the
nearest centre (the identical class when both types have the same classes;
ties share the mass). In the tables of PRIOR_RATIO (where it fits the data
better), a template of another type keeps only the share min(1,
prior(c | t_B) / prior(c_A | t_A)) in the carried-over class c and gives the
rest to the target's prior: a proline does not follow a template into phi >
0. lam depends on whether t_A equals t_B and, for the tables indexed by it,
on the bin of the neighbourhood difference (feature 14: the mean Grantham
distance between the template residue's structural neighbours and the
target residues aligned to them, a local measure of conservation). Rows of an
undefined template class, of a non-standard template type or of a class the
template's type does not have are the prior. Omega rows are indexed by the
type of the target residue that follows (cis peptides precede proline) and
the target type instead of the template type. Chi4 and Chi5 have no
template-class feature: their rows are the prior of the target type. Rows of
a non-standard target type, or of a type without the dihedral, are uniform.

The priors and the lam values are fitted by tools/fit_mdt.py (its --update
rewrites the FITTED block below): priors from a generic structure set, lam
by maximum likelihood over aligned residues of homologous structures. The
class definitions come from resdih.lib and mnchdef.lib / mnch1.lib.

Usage: make_mdt.py [output directory]   (default: kvllib/)
"""
import itertools
import os
import sys
import textwrap

from kvldata import KVLLIB, standard_types, write_lines

# BEGIN FITTED
# Fitted by kvllib/tools/fit_mdt.py; see its report for the data.
# PRIORS: class counts per restraint type and PDB residue name.
PRIORS = {
    1: {
        'ALA': (89409, 289612, 5978),
        'CYS': (27232, 28843, 1514),
        'ASP': (86920, 166453, 14991),
        'GLU': (77596, 220614, 6702),
        'PHE': (88912, 91718, 3640),
        'GLY': (58667, 99384, 177714),
        'HIS': (47377, 53806, 5148),
        'ILE': (127435, 136749, 608),
        'LYS': (80976, 167388, 9065),
        'LEU': (143974, 276880, 3924),
        'MET': (33516, 61447, 1620),
        'ASN': (77180, 92570, 23216),
        'PRO': (4600, 202121, 73),
        'GLN': (51701, 106998, 5287),
        'ARG': (77270, 146783, 6787),
        'SER': (100228, 159034, 6625),
        'THR': (126873, 116723, 1593),
        'VAL': (173287, 151121, 963),
        'TRP': (24594, 37247, 1080),
        'TYR': (78436, 78737, 3167),
    },
    2: {
        'ALA': (253938, 131323),
        'CYS': (26094, 31365),
        'ASP': (157172, 111352),
        'GLU': (207216, 97333),
        'PHE': (91675, 92223),
        'GLY': (197547, 138857),
        'HIS': (57089, 49148),
        'ILE': (122259, 142237),
        'LYS': (161727, 95003),
        'LEU': (255448, 168256),
        'MET': (57353, 41776),
        'ASN': (112099, 80873),
        'PRO': (87214, 119374),
        'GLN': (105579, 58218),
        'ARG': (141302, 88918),
        'SER': (137011, 129701),
        'THR': (117481, 127964),
        'VAL': (132992, 192125),
        'TRP': (33661, 29111),
        'TYR': (79988, 80104),
    },
    4: {
        'CYS': (1793, 2761, 5446),
        'ASP': (1709, 3179, 5113),
        'GLU': (853, 3320, 5827),
        'PHE': (1160, 3387, 5454),
        'HIS': (1274, 3324, 5401),
        'ILE': (1354, 925, 7721),
        'LYS': (723, 3360, 5918),
        'LEU': (127, 3239, 6635),
        'MET': (711, 2930, 6359),
        'ASN': (1417, 2972, 5611),
        'PRO': (4880, 5120),
        'GLN': (750, 3075, 6175),
        'ARG': (870, 3345, 5785),
        'SER': (4741, 2370, 2889),
        'THR': (4885, 773, 4343),
        'VAL': (746, 7350, 1905),
        'TRP': (1548, 3382, 5070),
        'TYR': (1179, 3480, 5341),
    },
    5: {
        'ASP': (6537, 3463),
        'GLU': (1478, 6491, 2031),
        'PHE': (2049, 7951),
        'HIS': (4464, 5536),
        'ILE': (499, 7840, 1661),
        'LYS': (681, 7805, 1514),
        'LEU': (3392, 6496, 112),
        'MET': (1055, 6070, 2876),
        'ASN': (8432, 1568),
        'PRO': (4880, 5120),
        'GLN': (1528, 6185, 2287),
        'ARG': (704, 8022, 1273),
        'TRP': (5999, 4001),
        'TYR': (2009, 7991),
    },
    6: {
        'GLU': (6383, 3617),
        'LYS': (1151, 7641, 1208),
        'MET': (3727, 2081, 4192),
        'GLN': (8084, 1916),
        'ARG': (2426, 4832, 2742),
    },
    7: {
        'LYS': (1668, 6603, 1729),
        'ARG': (2496, 4623, 2881),
    },
    9: {
        'ALA': (245925, 82289, 49397, 4709, 1032),
        'CYS': (23966, 24648, 7227, 1249, 214),
        'ASP': (138776, 76205, 37677, 13367, 1362),
        'GLU': (199714, 64846, 32403, 5543, 840),
        'PHE': (85266, 77158, 17558, 3212, 338),
        'GLY': (80016, 57825, 25736, 111274, 59508),
        'HIS': (49961, 38621, 11979, 4619, 362),
        'ILE': (120259, 122679, 20523, 302, 226),
        'LYS': (152012, 65931, 28926, 7892, 847),
        'LEU': (248485, 125444, 45133, 3185, 542),
        'MET': (54382, 29952, 10299, 1387, 169),
        'ASN': (85251, 63959, 19853, 22054, 912),
        'PRO': (85745, 8379, 111339, 35, 52),
        'GLN': (99402, 42726, 15776, 4704, 434),
        'ARG': (133020, 65789, 24126, 5931, 624),
        'SER': (128569, 84854, 44757, 4887, 1328),
        'THR': (112740, 100468, 29610, 988, 442),
        'VAL': (130246, 165472, 27789, 551, 303),
        'TRP': (32132, 21980, 7501, 905, 153),
        'TYR': (74813, 66517, 15364, 2769, 341),
    },
}
# OMEGA_PRIORS: (trans, cis) counts by residue and whether proline follows.
OMEGA_PRIORS = {
    ('ALA', False): (74159, 37),
    ('ALA', True): (2839, 163),
    ('CYS', False): (10683, 6),
    ('CYS', True): (560, 19),
    ('ASP', False): (50985, 56),
    ('ASP', True): (2751, 100),
    ('GLU', False): (58785, 39),
    ('GLU', True): (1869, 121),
    ('PHE', False): (34863, 21),
    ('PHE', True): (1542, 142),
    ('GLY', False): (65427, 107),
    ('GLY', True): (2173, 218),
    ('HIS', False): (19633, 15),
    ('HIS', True): (1267, 43),
    ('ILE', False): (50481, 12),
    ('ILE', True): (2559, 73),
    ('LYS', False): (49339, 30),
    ('LYS', True): (2012, 110),
    ('LEU', False): (79845, 18),
    ('LEU', True): (4126, 147),
    ('MET', False): (18870, 6),
    ('MET', True): (888, 29),
    ('ASN', False): (36483, 25),
    ('ASN', True): (2184, 135),
    ('PRO', False): (39771, 32),
    ('PRO', True): (1594, 116),
    ('GLN', False): (30899, 14),
    ('GLN', True): (1358, 78),
    ('ARG', False): (43653, 25),
    ('ARG', True): (1905, 78),
    ('SER', False): (50732, 33),
    ('SER', True): (2294, 164),
    ('THR', False): (46410, 24),
    ('THR', True): (2677, 97),
    ('VAL', False): (62405, 21),
    ('VAL', True): (2975, 96),
    ('TRP', False): (12083, 27),
    ('TRP', True): (417, 63),
    ('TYR', False): (30602, 16),
    ('TYR', True): (1441, 146),
}
# NGH_LAMBDAS: the same by neighbourhood-difference bin (tables indexed by it).
NGH_LAMBDAS = {
    1: ((0.827, 0.750, 0.620, 0.413), (0.940, 0.754, 0.601, 0.270)),
    2: ((0.988, 0.978, 0.892, 0.682), (0.977, 0.937, 0.821, 0.451)),
    4: ((0.791, 0.736, 0.571, 0.298), (0.486, 0.364, 0.257, 0.053)),
    9: ((0.880, 0.839, 0.743, 0.556), (0.946, 0.834, 0.715, 0.353)),
}
# LAMBDAS: weight of the template's class, same / different residue type.
LAMBDAS = {
    1: (0.720, 0.606),
    2: (0.943, 0.785),
    3: (0.519,),
    4: (0.684, 0.264),
    5: (0.442, 0.092),
    6: (0.145, 0.080),
    9: (0.810, 0.697),
}
# PRIOR_RATIO: tables whose template term uses the prior ratio (better fit).
PRIOR_RATIO = {1, 4, 9}
# END FITTED

# Bins of the neighbourhood difference (mean Grantham distance between the
# template residue's structural neighbours and the aligned target residues;
# a gap scores as the matrix maximum, 215); one more bin is the undefined.
NGH_BINS = [0.0, 20.0, 50.0, 90.0, 1000.0]

# Smallest value of a class in a row.
FLOOR = 1e-5

# Pseudo-counts of the library's own class weights added to fitted priors,
# so that every class the library knows keeps some weight.
PSEUDO = 20.0

# Library feature numbers and names (the built-in MDT feature library).
FEATURE_NAMES = {
    1: "RESIDUE TYPE OF A (1)", 2: "RESIUDE TYPE OF B (2)", 14: "RESIDUE NGH DIFF A-B (14)",
    18: "CHI1 CLASS IN A (18)", 19: "CHI1 CLASS IN B (19)", 20: "CHI2 CLASS IN A (20)",
    21: "CHI2 CLASS IN B (21)", 22: "CHI3 CLASS IN A (22)", 23: "CHI3 CLASS IN B (23)",
    27: "CHI4 CLASS IN B (27)", 43: "MAINCHAIN CONFORMATION (RAMACHANDRAN) IN A (43)",
    44: "MAINCHAIN CONFORMATION (RAMACHANDRAN) IN B (44)", 58: "PHI CLASS IN A (58)",
    60: "PSI CLASS IN A (60)", 62: "OMEGA CLASS IN A (62)", 63: "OMEGA CLASS IN B (63)",
    67: "RESIDUE TYPE AT DELTA I IN B (67)",
}
RESIDUE_FEATURES = (1, 2, 67)
DIHEDRAL_CLASS_FEATURES = (18, 19, 20, 21, 22, 23, 27, 58, 60, 62, 63)
MAINCHAIN_FEATURES = (43, 44)

# Restraint types 1-9: file, dihedral type of resdih.lib (0 = main-chain
# classes), leading features, class axis feature.
TABLES = [
    (1, "mdt_phi.mdt", "Phi", 2, (2, 1, 14, 58), 58),
    (2, "mdt_psi.mdt", "Psi", 3, (2, 1, 14, 60), 60),
    (3, "mdt_omega.mdt", "Omega", 4, (67, 2, 62), 63),
    (4, "mdt_chi1.mdt", "Chi1", 5, (2, 1, 14, 18), 19),
    (5, "mdt_chi2.mdt", "Chi2", 6, (2, 1, 20), 21),
    (6, "mdt_chi3.mdt", "Chi3", 7, (2, 1, 22), 23),
    (7, "mdt_chi4.mdt", "Chi4", 8, (2,), 27),
    (8, "mdt_chi5.mdt", "Chi5", 9, (2,), 27),
    (9, "mdt_phipsi.mdt", "Phi/Psi", 0, (2, 1, 14, 43), 44),
]
NSTD = 20          # standard residue types 1-20; 21 the gap, 22 undefined
NRESBINS = 22


def read_resdih(path=os.path.join(KVLLIB, "resdih.lib")):
    """{topology name: {dihedral type 1-9: [(weight, centre, low, high)]}}."""
    with open(path) as f:
        lines = [l for l in f if not l.startswith("#") and l.strip()]
    nres = int(lines[1].split()[0])
    out, pos = {}, 2
    for _ in range(nres):
        name, ndih = lines[pos].split()[0], int(lines[pos].split()[1])
        pos += 1
        out[name] = {}
        for k in range(1, ndih + 1):
            w = lines[pos].split()[4:]
            m = int(w[0])
            v = [float(x) for x in w[1:]]
            weights, centres = v[:m], v[m:2 * m]
            bounds = v[3 * m:5 * m]
            out[name][k] = [(weights[c], centres[c], bounds[2 * c], bounds[2 * c + 1]) for c in range(m)]
            pos += 1
    return out


def read_mnch1(path=os.path.join(KVLLIB, "mnch1.lib")):
    """(number of classes, {PDB name: weights})."""
    with open(path) as f:
        lines = [l.split() for l in f if not l.startswith("#") and l.strip()]
    return int(lines[0][0]), {w[0]: [float(x) for x in w[1:]] for w in lines[1:]}


def read_alphabet(path=os.path.join(KVLLIB, "mnchdef.lib")):
    with open(path) as f:
        return [l.strip() for l in f if not l.startswith("#") and l.strip()][0]


class Library:
    """The class definitions of the shipped libraries."""

    def __init__(self):
        self.types = standard_types()                       # (PDB, topology) of types 1-20
        self.resdih = read_resdih()
        self.nmnch, self.mnch1 = read_mnch1()
        self.alphabet = read_alphabet()
        assert len(self.alphabet) == self.nmnch
        # NDIHC: the largest number of classes of any residue dihedral.
        self.ndihc = max(len(c) for r in self.resdih.values() for c in r.values())

    def classes(self, t, k):
        """Classes of dihedral type k (1-9; 0 main chain) of residue type t (1-20)."""
        if k == 0:
            return [(w, None, None, None) for w in self.mnch1[self.types[t - 1][0]]]
        return self.resdih.get(self.types[t - 1][1], {}).get(k, [])

    def library_prior(self, t, k):
        return [c[0] for c in self.classes(t, k)]


def normalised(v):
    s = sum(v)
    return [x / s for x in v]


def prior(lib, rtype, k, t, next_pro=None):
    """P(class | target type t): fitted frequencies plus PSEUDO library weights."""
    base = lib.library_prior(t, k)
    pdb = lib.types[t - 1][0]
    if rtype == 3:
        counts = OMEGA_PRIORS.get((pdb, bool(next_pro)))
    else:
        counts = PRIORS.get(rtype, {}).get(pdb)
    if not counts or len(counts) != len(base):
        return normalised(base)
    return normalised([n + PSEUDO * w for n, w in zip(counts, base)])


def angle_gap(a, b):
    d = abs(a - b) % 360.0
    return min(d, 360.0 - d)


def carry_over(lib, k, ta, ca, tb):
    """K(. | class ca of type ta -> type tb): the classes of tb nearest to the centre of ca."""
    cb = lib.classes(tb, k)
    if k == 0 or ta == tb:
        return [1.0 if j == ca - 1 else 0.0 for j in range(len(cb))]
    centre = lib.classes(ta, k)[ca - 1][1]
    gaps = [angle_gap(centre, c[1]) for c in cb]
    best = min(gaps)
    near = [abs(g - best) < 1e-6 for g in gaps]
    return [1.0 / sum(near) if n else 0.0 for n in near]


def template_term(lib, rtype, k, ta, ca, tb):
    """K(. | class ca of type ta, target type tb): the carried-over class;
    where the target type is rarer in that class than the template type,
    the ratio of the two priors stays there and the rest follows the
    target's prior."""
    kk = carry_over(lib, k, ta, ca, tb)
    if ta == tb or rtype not in PRIOR_RATIO:
        return kk
    pa = prior(lib, rtype, k, ta)[ca - 1]
    pb = prior(lib, rtype, k, tb)
    keep = [x * min(1.0, pb[j] / pa) for j, x in enumerate(kk)]
    rest = sum(kk) - sum(keep)
    return [x + rest * y for x, y in zip(keep, pb)]


def feature_bins(lib, k):
    if k == 14:
        return len(NGH_BINS)
    if k in RESIDUE_FEATURES:
        return NRESBINS
    if k in MAINCHAIN_FEATURES:
        return lib.nmnch + 1
    return lib.ndihc + 1


def table_rows(lib, rtype, k, leading, nbinx):
    """Cell values in table order (last feature fastest)."""
    nbins = [feature_bins(lib, f) for f in leading]
    cells = []
    for bins in itertools.product(*[range(1, n + 1) for n in nbins]):
        cells += row(lib, rtype, k, leading, bins, nbinx)
    return cells


def padded(values, n):
    """A row of n values: every class at least FLOOR (classes the library
    keeps must stay in the restraint), normalised, then zeros."""
    values = normalised([max(v, FLOOR) for v in values])
    return values + [0.0] * (n - len(values))


def row(lib, rtype, k, leading, bins, nbinx):
    uniform = [1.0 / nbinx] * nbinx
    b = dict(zip(leading, bins))
    tb = b[2]
    if tb > NSTD or not lib.classes(tb, k):
        return uniform
    if rtype == 3:
        p = prior(lib, rtype, k, tb, next_pro=(b[67] == pdb_type(lib, "PRO")))
        lam = LAMBDAS[rtype][0]
        ca = b[62]
        if ca > len(lib.classes(tb, k)):
            return padded(p, nbinx)
        kk = carry_over(lib, k, tb, ca, tb)
        return padded([lam * x + (1.0 - lam) * y for x, y in zip(kk, p)], nbinx)
    p = prior(lib, rtype, k, tb)
    if len(leading) == 1:
        return padded(p, nbinx)
    ta, ca = b[1], b[leading[-1]]
    if ta > NSTD or ca > len(lib.classes(ta, k)):
        return padded(p, nbinx)
    lam = weight(rtype, 0 if ta == tb else 1, b.get(14))
    kk = template_term(lib, rtype, k, ta, ca, tb)
    return padded([lam * x + (1.0 - lam) * y for x, y in zip(kk, p)], nbinx)


def weight(rtype, group, ngh_bin=None):
    """lam of a residue-type group (0 same, 1 different) and neighbourhood bin."""
    if ngh_bin is not None and ngh_bin < len(NGH_BINS) and rtype in NGH_LAMBDAS:
        return NGH_LAMBDAS[rtype][group][ngh_bin - 1]
    return LAMBDAS[rtype][group]


def pdb_type(lib, name):
    return [p for p, _ in lib.types].index(name) + 1


HEADER_COMMON = [
    "# Written by kvllib/tools/make_mdt.py; edit the script, not this file.",
]


def bin_file(lib):
    residue_symbols = [top for _, top in lib.types] + ["GAP", "u"]
    lines = [
        "# Korvanel MDT bin file: the bins of the library features that the",
        "# statistical tables of the dihedral and phi/psi restraints use.",
        "# Residue types: types 1-20 of restyp.lib, the gap, undefined. Dihedral",
        "# classes: the classes of resdih.lib (at most %d per dihedral), undefined." % lib.ndihc,
        "# Main-chain classes: the alphabet of mnchdef.lib, undefined. Neighbourhood",
        "# difference: mean Grantham distance over the template residue's neighbours.",
    ] + HEADER_COMMON + [
        "# Per feature: FEATURE and its number; its name; the number of bins and",
        "# the bin kind (0 numbered classes, 1 one symbol line per bin, 2 one line",
        "# per bin with its lower and upper limit, symbol from column 21).",
    ]
    for k in sorted(FEATURE_NAMES):
        lines += ["FEATURE %d" % k, FEATURE_NAMES[k]]
        if k == 14:
            lines.append("%d 2" % len(NGH_BINS))
            for lo, hi in zip(NGH_BINS, NGH_BINS[1:]):
                lines.append("%-20s%s" % ("%g %g" % (lo, hi), "%g-%g" % (lo, hi)))
            lines.append("%-20s%s" % ("", "U"))
        elif k in RESIDUE_FEATURES:
            lines.append("%d 1" % NRESBINS)
            lines += ["%5d%15s%s" % (j, "", s) for j, s in enumerate(residue_symbols, 1)]
        elif k in MAINCHAIN_FEATURES:
            lines.append("%d 1" % (lib.nmnch + 1))
            lines += ["%5d%15s%s" % (j, "", s) for j, s in enumerate(lib.alphabet + "U", 1)]
        else:
            lines.append("%d 0" % (lib.ndihc + 1))
    lines.append("END")
    return lines


def mdt_file(lib, rtype, fname, label, k, leading, axis):
    nbinx = lib.nmnch if k == 0 else lib.ndihc
    features = list(leading) + [axis]
    ranges = [(1, feature_bins(lib, f)) for f in leading] + [(1, nbinx)]
    cells = table_rows(lib, rtype, k, leading, nbinx)
    size = 1
    for lo, hi in ranges:
        size *= hi - lo + 1
    assert len(cells) == size
    described = {1: "template residue type", 2: "target residue type", 67: "type of the next target residue",
                 14: "neighbourhood difference"}
    names = ", ".join(described.get(f, "template class" if f != axis else "class") for f in leading)
    lines = ["# Korvanel statistical table of the %s restraints (restraint type %d)." % (label, rtype)]
    lines += ["# " + l for l in textwrap.wrap("Rows: %s; the last feature is the class axis." % names, 74)]
    if rtype in NGH_LAMBDAS and 14 in leading:
        lines.append("# Values: P(class of the target residue | row); weight of the template's")
        lines.append("# class by neighbourhood bin, same residue type %s," % " ".join(
            "%.3f" % x for x in NGH_LAMBDAS[rtype][0]))
        lines.append("# different type %s." % " ".join("%.3f" % x for x in NGH_LAMBDAS[rtype][1]))
    elif rtype in LAMBDAS:
        lines.append("# Values: P(class of the target residue | row); weight of the template's")
        lines.append("# class %s%s." % (" / ".join("%.3f" % x for x in LAMBDAS[rtype]),
                                         " (same / different residue type)" if rtype != 3 else ""))
    else:
        lines.append("# Values: the class prior of the target residue type.")
    lines += HEADER_COMMON + [
        "",
        "  #  FEATURE NBINS NAME",
    ]
    lines += ["%6d%6d%6d %s" % (i, f, feature_bins(lib, f), FEATURE_NAMES[f]) for i, f in enumerate(features, 1)]
    lines += ["", "  # ISTART   IEND"]
    lines += ["%6d%6d%6d" % (i, lo, hi) for i, (lo, hi) in enumerate(ranges, 1)]
    lines += ["", "MDT TABLE START:%9d" % len(cells)]
    lines += ["%.6f" % v for v in cells]
    return lines


def main(argv):
    out = argv[0] if argv else KVLLIB
    lib = Library()
    write_lines(os.path.join(out, "mdt.bin"), bin_file(lib))
    listing = [
        "# Korvanel MDT file list: one data line per restraint type that uses a",
        "# statistical (MDT) table, in the order of the restraint types (line t",
        "# serves restraint type t, at most 10 lines): the table file and its bin",
        "# file. Types: Phi, Psi, Omega, Chi1-Chi5 dihedrals, Phi/Psi binormal.",
    ] + HEADER_COMMON
    for rtype, fname, label, k, leading, axis in TABLES:
        write_lines(os.path.join(out, fname), mdt_file(lib, rtype, fname, label, k, leading, axis))
        listing.append("${LIB}/%s ${LIB}/mdt.bin" % fname)
    write_lines(os.path.join(out, "mdt.lib"), listing)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
