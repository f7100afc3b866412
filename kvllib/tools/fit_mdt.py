#!/usr/bin/python3
"""Fits the numbers behind the statistical (MDT) tables of the dihedral and
phi/psi restraints (kvllib/tools/make_mdt.py) and reports how well they do.

Priors P(class | residue type):
- Phi, Psi and main-chain (phi/psi) classes: counts over the structure
  database of Debian's promod3-data (a non-redundant set of PDB chains;
  read with python3-promod3), with the class bounds of resdih.lib and the
  class grid of mnchdef.lib. The first phi and the last psi of a stretch,
  which the database does not hold, are left out.
- Omega (trans, cis) per residue type and by whether the next residue is
  proline: the same database, over a sample of its chains, from the
  backbone coordinates; consecutive CA atoms farther apart than 4.2 A mark
  a chain break and are left out.
- Chi1 to Chi4: the backbone-independent rotamer library of promod3-data
  (rotamer probabilities summed over the classes of resdih.lib; as counts
  of a nominal sample of ROTAMER_SAMPLE). Proline's Chi2 pucker follows its
  Chi1 (exo and endo). Chi5 (arginine's guanidinium) keeps the library's
  weights.

Template weights lam of P(c_B) = lam K(c_B | c_A) + (1 - lam) prior(c_B | t_B):
maximum likelihood over aligned residues of homologous chains, the
trypsin-family chains of the shared structure set (all in one common
frame). Every ordered chain pair (template A, target B) is aligned by
structure: CA atoms within 3.5 A that are mutual nearest neighbours, in
sequence order (tools/fit_kvlprm.py). Dihedrals are computed as the
library does (the atoms of resdih.lib, the branch-atom check of VAL, THR
and ILE Chi1, no symmetric folding) and classified by the class bounds of
resdih.lib (first class whose closed range holds the angle, also shifted by
a full turn) or, for the main chain, the class grid of mnchdef.lib. lam is
fitted separately for equal and different residue types of A and B (EM on
the mixture weight), and for the tables indexed by the neighbourhood
difference (Phi, Psi, Chi1, Phi/Psi) also per bin of it: the mean Grantham
distance between the types of the template residue's structural neighbours
(any atoms within NGH_CONTACT A, the contact distance of the modelling
protocol) and of the target residues aligned to them, a gap scoring as the
matrix maximum. The undefined bin takes the lam of the residue-type group.

The report gives, per table, the mean log-likelihood per aligned residue of
the prior alone, of the mixture with lam per residue-type group, with lam
per group and neighbourhood bin, and of the rows make_mdt.py writes (with
its pseudo-counts and floor), and the fraction of residues whose class
differs from the template's carried-over class (copying the template's
class gives those likelihood zero).

Usage: fit_mdt.py [--update] [--halves] [--chains N] [--data DIR]
  --update   write the fitted numbers into make_mdt.py and regenerate the tables
  --halves   also fit on the pairs of half of the chains and report on the other half
  --chains   structure-database chains sampled for the omega counts (default 4000)
Needs python3-promod3 (and promod3-data), python3-numpy, python3-scipy and python3-gemmi.
"""
import argparse
import glob
import gzip
import itertools
import math
import os
import re
import subprocess
import sys

import gemmi
import numpy as np
from scipy.spatial import cKDTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import fit_kvlprm  # noqa: E402  structure-based residue equivalences
import make_mdt  # noqa: E402  class definitions and table layout

DATA = os.path.join(HERE, "..", "..", "..", "shared", "data", "structures")
NGH_CONTACT = 6.0
ROTAMER_SAMPLE = 10000
THREE = ["ALA", "CYS", "ASP", "GLU", "PHE", "GLY", "HIS", "ILE", "LYS", "LEU", "MET", "ASN", "PRO", "GLN",
         "ARG", "SER", "THR", "VAL", "TRP", "TYR"]
ONE = "ACDEFGHIKLMNPQRSTVWY"


def wrap(x):
    """Degrees into (-180, 180]."""
    x = math.fmod(x, 360.0)
    if x > 180.0:
        x -= 360.0
    if x <= -180.0:
        x += 360.0
    return x


def dihedral_class(lib, value, t, k):
    """Class of a dihedral value (degrees) as the library computes it; 0 when none."""
    if value is None:
        return 0
    x = wrap(value)
    for c, (_, _, lo, hi) in enumerate(lib.classes(t, k), 1):
        if any(lo <= y <= hi for y in (x, x + 360.0, x - 360.0)):
            return c
    return 0


def read_grid(path=os.path.join(make_mdt.KVLLIB, "mnchdef.lib")):
    """{PDB name: 36 rows of 36 class letters} (row: psi from +180 down, column: phi from -180)."""
    grids, name = {}, None
    with open(path) as f:
        for line in f:
            if line.startswith("RESIDUE"):
                name = line.split()[1]
                grids[name] = []
            elif name and line.startswith("  ") and len(grids[name]) < 36 and not line.strip().startswith("phi"):
                grids[name].append(line[2:38])
    return grids


def mainchain_class(lib, grids, phi, psi, t):
    if phi is None or psi is None:
        return 0
    f, s = wrap(phi), wrap(psi)
    column = min(max(int(math.trunc(f / 10.0)) + 19, 1), 36)
    row = min(max(19 - int(math.trunc(s / 10.0)), 1), 36)
    return lib.alphabet.index(grids[lib.types[t - 1][0]][row - 1][column - 1]) + 1


def torsion(p0, p1, p2, p3):
    b0, b1, b2 = p0 - p1, p2 - p1, p3 - p2
    b1n = b1 / np.linalg.norm(b1)
    v = b0 - np.dot(b0, b1n) * b1n
    w = b2 - np.dot(b2, b1n) * b1n
    x = np.dot(v, w)
    y = np.dot(np.cross(b1n, v), w)
    if abs(x) < 1e-9 and abs(y) < 1e-9:
        return None
    return math.degrees(math.atan2(y, x))


# ---------------------------------------------------------------------------
# Priors from promod3-data

def structure_db_counts(lib, grids, nchains):
    from promod3 import loop
    db = loop.LoadStructureDB()
    n = db.GetNumCoords()
    phi_c = {t: [0] * 3 for t in range(1, 21)}
    psi_c = {t: [0] * 2 for t in range(1, 21)}
    mc_c = {t: [0] * lib.nmnch for t in range(1, 21)}
    om_c = {(t, pro): [0, 0] for t in range(1, 21) for pro in (False, True)}
    step = max(1, n // nchains)
    for idx in range(n):
        info = db.GetCoordInfo(idx)
        frag = loop.FragmentInfo(idx, 0, info.size)
        seq = db.GetSequence(frag)
        angles = db.GetDihedralAngles(frag)
        types = [ONE.find(a) + 1 for a in seq]
        for i, (t, (phi, psi)) in enumerate(zip(types, angles)):
            if t < 1:
                continue
            ph = math.degrees(phi) if i > 0 else None
            ps = math.degrees(psi) if i < len(seq) - 1 else None
            if ph is not None:
                c = dihedral_class(lib, ph, t, 2)
                if c:
                    phi_c[t][c - 1] += 1
            if ps is not None:
                c = dihedral_class(lib, ps, t, 3)
                if c:
                    psi_c[t][c - 1] += 1
            c = mainchain_class(lib, grids, ph, ps, t)
            if c:
                mc_c[t][c - 1] += 1
        if idx % step:
            continue
        bb = db.GetBackboneList(frag, seq)
        ca = [np.array([v[0], v[1], v[2]]) for v in (bb.GetCA(i) for i in range(len(bb)))]
        cc = [np.array([v[0], v[1], v[2]]) for v in (bb.GetC(i) for i in range(len(bb)))]
        nn = [np.array([v[0], v[1], v[2]]) for v in (bb.GetN(i) for i in range(len(bb)))]
        for i in range(len(seq) - 1):
            t = types[i]
            if t < 1 or np.linalg.norm(ca[i + 1] - ca[i]) > 4.2 or types[i + 1] < 1:
                continue
            c = dihedral_class(lib, torsion(ca[i], cc[i], nn[i + 1], ca[i + 1]), t, 4)
            if c:
                om_c[(t, seq[i + 1] == "P")][c - 1] += 1
    return phi_c, psi_c, mc_c, om_c


def rotamer_counts(lib):
    from promod3 import sidechain
    rl = sidechain.LoadLib()
    out = {k: {} for k in (4, 5, 6, 7)}
    for t in range(1, 21):
        name = THREE[t - 1]
        if not hasattr(sidechain.RotamerID, name):
            continue
        entries = rl.QueryLib(getattr(sidechain.RotamerID, name))
        for rtype, k, attr in ((4, 5, "chi1"), (5, 6, "chi2"), (6, 7, "chi3"), (7, 8, "chi4")):
            ncls = len(lib.classes(t, k))
            if not ncls:
                continue
            if name == "PRO" and k == 6:
                attr = "chi1"      # the pucker: Chi1 exo (+) goes with Chi2 (-), class by class
            counts = [0.0] * ncls
            for e in entries:
                v = getattr(e, attr)
                if v is None or math.isnan(v):
                    continue
                c = dihedral_class(lib, math.degrees(v), t, 5 if name == "PRO" else k)
                if c:
                    counts[c - 1] += e.probability
            if sum(counts) > 0:
                out[rtype][name] = [round(ROTAMER_SAMPLE * x / sum(counts)) for x in counts]
    return out


# ---------------------------------------------------------------------------
# Homologous chains

def read_chain(path):
    with gzip.open(path, "rt") as f:
        text = "".join(line[:66] + "\n" for line in f if line.startswith(("ATOM", "HETATM", "TER", "END")))
    st = gemmi.read_pdb_string(text)
    st.remove_hydrogens()
    residues = []
    for res in st[0][0]:
        if res.het_flag == "H" and res.name not in THREE and res.name != "MSE":
            continue
        atoms = {}
        for a in res:
            if a.name not in atoms:
                atoms[a.name] = np.array(a.pos.tolist())
        if "CA" in atoms:
            residues.append((res.name, atoms))
    return residues


def resdih_atoms(path=os.path.join(make_mdt.KVLLIB, "resdih.lib")):
    with open(path) as f:
        lines = [l for l in f if not l.startswith("#") and l.strip()]
    out, pos = {}, 2
    for _ in range(int(lines[1].split()[0])):
        name, ndih = lines[pos].split()[0], int(lines[pos].split()[1])
        out[name] = {k: lines[pos + k].split()[:4] for k in range(1, ndih + 1)}
        pos += ndih + 1
    return out


def chain_data(lib, grids, atoms_of, residues):
    """Per residue: type (1-20, 0 other), {dihedral type: class}, main-chain class."""
    n = len(residues)
    types = [THREE.index(r[0]) + 1 if r[0] in THREE else 0 for r in residues]
    linked = [i + 1 < n and "C" in residues[i][1] and "N" in residues[i + 1][1] and
              np.linalg.norm(residues[i][1]["C"] - residues[i + 1][1]["N"]) < 2.0 for i in range(n)]

    def atom(i, spec):
        shift = {"-": -1, "+": 1, "#": 2}.get(spec[0], 0)
        name = spec[1:] if shift else spec
        j = i + shift
        if j < 0 or j >= n:
            return None
        if shift < 0 and not linked[j]:
            return None
        if shift > 0 and not all(linked[i:j]):
            return None
        return residues[j][1].get(name)

    def value(i, specs):
        pts = [atom(i, s) for s in specs]
        if any(p is None for p in pts):
            return None
        return torsion(*pts)

    out = []
    for i, t in enumerate(types):
        cls, values = {}, {}
        if t:
            top = lib.types[t - 1][1]
            for k, specs in atoms_of[top].items():
                v = value(i, specs)
                name = top[:3]
                if k == 5 and name in ("VAL", "THR", "ILE") and v is not None:
                    alt = value(i, ["N", "CA", "CB", "CG2"])
                    if alt is not None:
                        d = ((alt + 360.0 if alt < v else alt) - v)
                        if (name == "VAL" and d > 180.0) or (name != "VAL" and d <= 180.0):
                            v = alt
                values[k] = v
                cls[k] = dihedral_class(lib, v, t, k)
            cls[0] = mainchain_class(lib, grids, values.get(2), values.get(3), t)
        out.append((t, cls))
    return out


def neighbours(residues):
    xyz, owner = [], []
    for i, (_, atoms) in enumerate(residues):
        for p in atoms.values():
            xyz.append(p)
            owner.append(i)
    tree = cKDTree(np.array(xyz))
    ngh = [set() for _ in residues]
    for a, b in tree.query_pairs(NGH_CONTACT):
        if owner[a] != owner[b]:
            ngh[owner[a]].add(owner[b])
            ngh[owner[b]].add(owner[a])
    return ngh


def read_grantham(path=os.path.join(make_mdt.KVLLIB, "grantham.dist.mat")):
    with open(path) as f:
        lines = [l for l in f if not l.startswith("#")]
    codes = lines[0].strip()
    rows = [[float(x) for x in l.split()] for l in lines[1:1 + len(codes)]]
    m = {}
    for i, a in enumerate(codes):
        for j, b in enumerate(codes):
            m[(a, b)] = rows[i][j]
    return m, max(max(r) for r in rows)


def pair_records(lib, grids, data_dir, half=None):
    """(t_A, t_B, next t_B, {type: (c_A, c_B)}, ngh diff) per aligned residue of every ordered chain
    pair; with half 0 or 1 only the chains of even or odd place in name order."""
    atoms_of = resdih_atoms()
    gmat, gmax = read_grantham()
    paths = sorted(glob.glob(os.path.join(data_dir, "*_?.pdb.gz")))
    if half is not None:
        paths = paths[half::2]
    chains = {}
    for p in paths:
        res = read_chain(p)
        chains[os.path.basename(p)[:-7]] = (res, chain_data(lib, grids, atoms_of, res), neighbours(res))
    records = []
    for a_code, b_code in itertools.permutations(sorted(chains), 2):
        a_res, a_dat, a_ngh = chains[a_code]
        b_res, b_dat, _ = chains[b_code]
        pairs = fit_kvlprm.equivalences(b_res, a_res)       # (target index, template index)
        b_of_a = {ia: ib for ib, ia in pairs}
        for ib, ia in pairs:
            ta, ca = a_dat[ia]
            tb, cb = b_dat[ib]
            if not ta or not tb:
                continue
            nt = b_dat[ib + 1][0] if ib + 1 < len(b_dat) else 21
            diffs = []
            for j in a_ngh[ia]:
                tj = a_dat[j][0]
                if not tj:
                    continue
                jb = b_of_a.get(j)
                tbj = b_dat[jb][0] if jb is not None else 0
                diffs.append(gmat[(ONE[tj - 1], ONE[tbj - 1])] if tbj else gmax)
            ngh = sum(diffs) / len(diffs) if diffs else 0.0
            classes = {k: (ca.get(k, 0), cb.get(k, 0)) for k in set(ca) | set(cb)}
            records.append((ta, tb, nt or 21, classes, ngh))
        print("%s on %s: %d aligned residues" % (b_code, a_code, len(pairs)), file=sys.stderr)
    return records


# ---------------------------------------------------------------------------
# Fitting

def em_lambda(ks, ps, iterations=500):
    """ML mixture weight of sum log(lam k + (1 - lam) p)."""
    ks, ps = np.asarray(ks), np.asarray(ps)
    if not len(ks):
        return 0.5
    lam = 0.5
    for _ in range(iterations):
        r = lam * ks / (lam * ks + (1 - lam) * ps)
        lam = float(r.mean())
    return lam


def loglik(lam, ks, ps):
    return float(np.mean(np.log(lam * np.asarray(ks) + (1 - lam) * np.asarray(ps))))


DIHEDRAL_OF = {1: 2, 2: 3, 3: 4, 4: 5, 5: 6, 6: 7, 7: 8, 8: 9, 9: 0}


def ngh_bin(value):
    edges = make_mdt.NGH_BINS
    return next((i + 1 for i in range(len(edges) - 1) if edges[i] <= value < edges[i + 1]), len(edges))


def samples(lib, records, rtype):
    """Per record with both classes: (group, ngh bin, K(c_B), prior(c_B), table bins, c_B,
    whether the prior's most likely class is c_B, whether the carried-over class is c_B)."""
    k = DIHEDRAL_OF[rtype]
    pro = make_mdt.pdb_type(lib, "PRO")
    leading = next(t[4] for t in make_mdt.TABLES if t[0] == rtype)
    out = []
    for ta, tb, nt, classes, ngh in records:
        ca, cb = classes.get(k, (0, 0))
        if not ca or not cb:
            continue
        if rtype == 3:
            p = make_mdt.prior(lib, rtype, k, tb, next_pro=(nt == pro))
            kk = make_mdt.carry_over(lib, k, tb, ca, tb)
            group = 0
        else:
            p = make_mdt.prior(lib, rtype, k, tb)
            kk = make_mdt.template_term(lib, rtype, k, ta, ca, tb)
            group = 0 if ta == tb else 1
        values = {1: ta, 2: tb, 67: nt, 14: ngh_bin(ngh)}
        bins = tuple(values.get(f, ca) for f in leading)
        copied = make_mdt.carry_over(lib, k, ta if rtype != 3 else tb, ca, tb)[cb - 1] > 0.0
        out.append((group, ngh_bin(ngh), kk[cb - 1], p[cb - 1], bins, cb, p.index(max(p)) == cb - 1, copied))
    return out


def table_loglik(lib, rtype, s):
    """Mean log-likelihood of the target classes under the rows make_mdt.py writes."""
    _, _, _, k, leading, _ = next(t for t in make_mdt.TABLES if t[0] == rtype)
    nbinx = lib.nmnch if k == 0 else lib.ndihc
    cache, total, hits = {}, 0.0, 0
    for x in s:
        if x[4] not in cache:
            cache[x[4]] = make_mdt.row(lib, rtype, k, leading, x[4], nbinx)
        r = cache[x[4]]
        total += math.log(r[x[5] - 1])
        hits += r.index(max(r)) == x[5] - 1
    return total / len(s), hits / len(s)


def fit_table(lib, records, rtype, leading):
    """lam per group and per group and neighbourhood bin; returns them, the samples and log-likelihoods."""
    nbins = len(make_mdt.NGH_BINS) - 1
    s = samples(lib, records, rtype)
    groups = (0,) if rtype == 3 else (0, 1)
    lam = tuple(round(em_lambda([x[2] for x in s if x[0] == g], [x[3] for x in s if x[0] == g]), 3)
                for g in groups)
    per_bin = tuple(tuple(round(em_lambda([x[2] for x in s if x[0] == g and x[1] == b],
                                          [x[3] for x in s if x[0] == g and x[1] == b]), 3)
                          for b in range(1, nbins + 1)) for g in groups)
    make_mdt.LAMBDAS[rtype] = lam
    if 14 in leading:
        make_mdt.NGH_LAMBDAS[rtype] = per_bin
    ks = np.array([x[2] for x in s])
    ps = np.array([x[3] for x in s])
    lam_each = np.array([lam[x[0]] for x in s])
    by_group = float(np.mean(np.log(lam_each * ks + (1 - lam_each) * ps)))
    lam_bin = np.array([per_bin[x[0]][x[1] - 1] for x in s])
    by_bin = float(np.mean(np.log(lam_bin * ks + (1 - lam_bin) * ps)))
    shipped, hits = table_loglik(lib, rtype, s)
    return lam, per_bin, s, by_group, by_bin, shipped, hits


def fit(lib, records):
    """Fitted lam per group, lam per group and neighbourhood bin, the tables
    that use the prior ratio, and the report lines."""
    lambdas, ngh_lambdas, ratio, lines = {}, {}, set(), []
    nbins = len(make_mdt.NGH_BINS) - 1
    for rtype, _, label, k, leading, _ in make_mdt.TABLES:
        if rtype not in make_mdt.LAMBDAS:
            s = samples(lib, records, rtype)
            prior_only = float(np.mean(np.log([x[3] for x in s])))
            lines.append("%-8s n %6d  loglik prior %.4f  (rows are the prior)" % (label, len(s), prior_only))
            continue
        # with and without the prior ratio in the template term; the better one stays
        results = {}
        for use in ((False, True) if rtype != 3 else (False,)):
            make_mdt.PRIOR_RATIO.discard(rtype)
            if use:
                make_mdt.PRIOR_RATIO.add(rtype)
            results[use] = fit_table(lib, records, rtype, leading)
        use = max(results, key=lambda u: results[u][5])
        make_mdt.PRIOR_RATIO.discard(rtype)
        if use:
            make_mdt.PRIOR_RATIO.add(rtype)
            ratio.add(rtype)
        lam, per_bin, s, by_group, by_bin, shipped, hits = fit_table(lib, records, rtype, leading)
        lambdas[rtype] = lam
        if 14 in leading:
            ngh_lambdas[rtype] = per_bin
        prior_only = float(np.mean(np.log([x[3] for x in s])))
        prior_hits = float(np.mean([x[6] for x in s]))
        copy_hits = float(np.mean([x[7] for x in s]))
        lines.append("%-8s n %6d  lam %s  prior ratio %s  class predicted (most likely in the row): table %.3f,"
                     " copying the template %.3f, prior %.3f" % (
                         label, len(s), "/".join("%.3f" % x for x in lam), "yes" if use else "no", hits,
                         copy_hits, prior_hits))
        other = "" if len(results) < 2 else "  (%s the prior ratio %.4f)" % (
            "without" if use else "with", results[not use][5])
        lines.append("         loglik per residue: prior %.4f  lam by type group %.4f  by group and"
                     " neighbourhood bin %.4f  table rows %.4f%s" % (prior_only, by_group, by_bin, shipped, other))
        lines.append("         gain of the rows over the prior %.4f; copying the template gives %.3f of the"
                     " residues likelihood 0 (loglik -inf)" % (shipped - prior_only, 1.0 - copy_hits))
        for g, name in zip((0, 1) if rtype != 3 else (0,), ("same type", "different type")):
            counts = [sum(1 for x in s if x[0] == g and x[1] == b) for b in range(1, nbins + 1)]
            lines.append("         lam by neighbourhood bin, %s: %s" % (name, "; ".join(
                "[%g,%g) n %d lam %.3f" % (make_mdt.NGH_BINS[b], make_mdt.NGH_BINS[b + 1], counts[b], per_bin[g][b])
                for b in range(nbins))))
    return lambdas, ngh_lambdas, ratio, lines


def format_block(priors, omega, lambdas, ngh_lambdas, ratio):
    out = ["# BEGIN FITTED", "# Fitted by kvllib/tools/fit_mdt.py; see its report for the data.",
           "# PRIORS: class counts per restraint type and PDB residue name.", "PRIORS = {"]
    for rtype in sorted(priors):
        out.append("    %d: {" % rtype)
        for name in THREE:
            if name in priors[rtype]:
                out.append("        %r: (%s)," % (name, ", ".join("%d" % x for x in priors[rtype][name])))
        out.append("    },")
    out.append("}")
    out.append("# OMEGA_PRIORS: (trans, cis) counts by residue and whether proline follows.")
    out.append("OMEGA_PRIORS = {")
    for (name, pro), v in sorted(omega.items(), key=lambda x: (THREE.index(x[0][0]), x[0][1])):
        out.append("    (%r, %s): (%s)," % (name, pro, ", ".join("%d" % x for x in v)))
    out.append("}")
    out.append("# NGH_LAMBDAS: the same by neighbourhood-difference bin (tables indexed by it).")
    out.append("NGH_LAMBDAS = {")
    for t, v in sorted(ngh_lambdas.items()):
        out.append("    %d: (%s)," % (t, ", ".join("(%s)" % ", ".join("%.3f" % x for x in g) for g in v)))
    out.append("}")
    out.append("# LAMBDAS: weight of the template's class, same / different residue type.")
    out.append("LAMBDAS = {")
    for t, v in sorted(lambdas.items()):
        out.append("    %d: (%s)," % (t, ", ".join("%.3f" % x for x in v) + ("," if len(v) == 1 else "")))
    out.append("}")
    out.append("# PRIOR_RATIO: tables whose template term uses the prior ratio (better fit).")
    out.append("PRIOR_RATIO = %s" % ("{%s}" % ", ".join("%d" % t for t in sorted(ratio)) if ratio else "set()"))
    out.append("# END FITTED")
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--update", action="store_true")
    ap.add_argument("--chains", type=int, default=4000)
    ap.add_argument("--data", default=DATA)
    ap.add_argument("--halves", action="store_true")
    args = ap.parse_args()
    lib = make_mdt.Library()
    grids = read_grid()

    phi_c, psi_c, mc_c, om_c = structure_db_counts(lib, grids, args.chains)
    rot = rotamer_counts(lib)
    priors = {1: {}, 2: {}, 9: {}}
    for t in range(1, 21):
        name = THREE[t - 1]
        priors[1][name], priors[2][name], priors[9][name] = phi_c[t], psi_c[t], mc_c[t]
    priors.update(rot)
    omega = {(THREE[t - 1], pro): v for (t, pro), v in om_c.items()}
    make_mdt.PRIORS, make_mdt.OMEGA_PRIORS = priors, omega
    print("Priors (fraction per class) of the structure database / rotamer library:")
    for rtype in sorted(priors):
        for name, v in priors[rtype].items():
            lib_w = lib.library_prior(THREE.index(name) + 1, DIHEDRAL_OF[rtype])
            print("  type %d %s n %7d  data %s  library %s" % (rtype, name, sum(v), " ".join(
                "%.3f" % (x / max(sum(v), 1)) for x in v), " ".join("%.3f" % x for x in lib_w)))
    for key, v in sorted(omega.items()):
        print("  omega %s next-PRO %s n %d cis %.4f" % (key[0], key[1], sum(v), v[1] / max(sum(v), 1)))

    if args.halves:
        halves = [pair_records(lib, grids, args.data, h) for h in (0, 1)]
        print("\nHeld out: fitted on the pairs of one half of the chains, loglik per residue on the other's")
        for train, test in ((0, 1), (1, 0)):
            fit(lib, halves[train])
            out = []
            for rtype, _, label, k, leading, _ in make_mdt.TABLES:
                if rtype in make_mdt.LAMBDAS:
                    s = samples(lib, halves[test], rtype)
                    ll = table_loglik(lib, rtype, s)[0]
                    out.append("%s %.4f (prior %.4f)" % (label, ll, np.mean(np.log([x[3] for x in s]))))
            print("  half %d on half %d: %s" % (train, test, "; ".join(out)))
        print()
    records = pair_records(lib, grids, args.data)
    print("\nAligned residues (ordered chain pairs): %d" % len(records))
    lambdas, ngh_lambdas, ratio, lines = fit(lib, records)
    print("\n".join(lines))

    if args.update:
        path = os.path.join(HERE, "make_mdt.py")
        text = open(path).read()
        block = "\n".join(format_block(priors, omega, lambdas, ngh_lambdas, ratio))
        text = re.sub(r"# BEGIN FITTED\n.*?# END FITTED", lambda _: block, text, flags=re.S)
        with open(path, "w") as f:
            f.write(text)
        subprocess.run([sys.executable, path], check=True)
        print("make_mdt.py updated and the tables regenerated")


if __name__ == "__main__":
    main()
