#!/usr/bin/python3
"""Writes the statistical atom-pair potential of loop refinement:

  pair_classes.lib    atom classes (ATMGRP/ATOM records): backbone N, CA, C
                      and O in three groups (glycine, proline, the other
                      residues) and the CB of each residue type but glycine
  pair_potential.lib  one spline restraint (form 10, distance feature,
                      physical restraint type 31) per pair of classes, in
                      the group-restraint section of a parameter file

A distance-dependent potential of mean force (Sippl, M.J. (1990) J. Mol.
Biol. 213, 859-883) between atom classes, with the pooled reference state of
the residue-specific all-atom probability discriminatory function
(Samudrala, R. & Moult, J. (1998) J. Mol. Biol. 275, 895-916): the
distribution of all class pairs together, over the same distance range.
In units of kT:

    E(d | a, b) = ln(1 + m sigma) - ln(1 + m sigma f_ab(d) / f_ref(d))

with Sippl's correction for sparse data (sigma = 1/50), m the number of
pairs of classes a and b within RANGE, f_ab their distribution over the
distance bins and f_ref that of all pairs.

Structures: the structure database of Debian's promod3-data (read with
python3-promod3; a non-redundant set of about 21,000 PDB chains, backbone N,
CA, C, O and CB per residue; the database's CB of glycine, which models do
not have, is left out). A fixed-seed random SEED_SHARE of the chains is
counted; the rest is held out for the check below. No other structure file
is read.

Pairs counted: those the objective function evaluates in a model whose
non-bonded pair list excludes bonded 1-2, 1-3 and 1-4 pairs (every
exclusion source on) over the full residue span: every pair of atoms of
different residues, except, between residues i and i + 1, the pairs joined
by at most three bonds through the peptide bond (same residue: all such
pairs are within three bonds). Consecutive residues whose C-N distance is
above BREAK are not bonded in the database (a chain break): their pairs at
separation 1 are left out.

Distances: counts in bins of FINE A up to RANGE; the value at each knot
(every STEP A from 0) comes from the counts within STEP A of it, weighted
by a triangle. Knots that the reference reaches too rarely (fewer than
MIN_REF pairs in all) get no value of their own. Below the first knot
where a class pair has MIN_PAIR pairs and ONSET_SHARE of its pairs at
least, its values rise towards shorter distances by RAMP kT per A at
least (a finite repulsion where structures have no such pairs). Every
value is clipped to CAP kT. Over the last TAPER A before RANGE the values fall smoothly to 0
(a cosine taper), and TAIL zero knots follow, so that the potential is 0
from RANGE on and its slope at the last knot (used beyond it) nearly 0.

The check (printed): on held-out chains, a stretch of LOOP residues is
replaced by a fragment of another held-out chain whose first and last
residues superpose onto the stretch's (N, CA, C within ANCHOR_RMSD A), and
the potential's energy of the native is compared with that of DECOYS such
decoys: the fraction of stretches where the native scores lowest and the
mean Z-score of the native, over all decoys and over those without atoms
closer than CLASH A to the rest of the chain (the first DECOYS of
each kind; stretches from the chains of at least 40 residues among the first
CHECK_CHAINS held-out ones).

Usage: make_pair_potential.py [output directory] [--jobs N] [--chains N] [--check N]
  output directory  default: kvllib/
  --jobs            worker processes for the counts (default 3)
  --chains          count only every k-th counting chain so that about N are read (default: all)
  --check           held-out stretches in the check (default 200; 0: no check)
  --counts FILE     keep the pair counts in FILE (.npy): read when it exists, else written
Needs python3-promod3, promod3-data, python3-numpy and python3-scipy.
"""
import math
import multiprocessing
import os
import sys
import time

import numpy as np
from scipy.interpolate import CubicSpline
from scipy.spatial import cKDTree

HERE = os.path.dirname(os.path.abspath(__file__))
KVLLIB = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from make_ga341_tables import database_parser, potential, virtual_cb  # noqa: E402

ONE = "ACDEFGHIKLMNPQRSTVWY"
THREE = ["ALA", "CYS", "ASP", "GLU", "PHE", "GLY", "HIS", "ILE", "LYS", "LEU", "MET", "ASN", "PRO", "GLN",
         "ARG", "SER", "THR", "VAL", "TRP", "TYR"]
KINDS = ["N", "CA", "C", "O", "CB"]
SEED = 31
SEED_SHARE = 0.8
RANGE = 8.0
STEP = 0.25
FINE = 0.05
TAPER = 1.5
TAIL = 4
MIN_REF = 200
MIN_PAIR = 20
ONSET_SHARE = 1e-4
RAMP = 4.0
CAP = 10.0
BREAK = 2.0
LOOP = (6, 10)
DECOYS = 10
ANCHOR_RMSD = 1.0
CLASH = 2.5
CHECK_CHAINS = 1500
PHYSICAL_TYPE = 31
SPLINE_FORM = 10
DISTANCE_FEATURE = 1


# ---------------------------------------------------------------------------
# Classes

def backbone_group(one):
    return "G" if one == "G" else "P" if one == "P" else "X"


def class_names():
    """Class names in class order: CB of cysteine first (a disulfide-bonded
    cysteine is classified as a residue type the file does not name, which
    matches the first entry of its atom name), then the backbone classes
    with the other residues' group first, then the remaining CB classes."""
    names = ["CBC"]
    for kind in KINDS[:4]:
        names += [kind + g for g in "XGP"]
    names += ["CB" + a for a in ONE if a not in "GC"]
    return names


NAMES = class_names()
NCLASS = len(NAMES)


def class_table():
    """[residue type position in ONE][atom kind] -> class number from 0 (-1: none)."""
    t = np.full((len(ONE), len(KINDS)), -1, dtype=np.int64)
    for r, a in enumerate(ONE):
        for k in range(4):
            t[r, k] = NAMES.index(KINDS[k] + backbone_group(a))
        if a != "G":
            t[r, 4] = NAMES.index("CB" + a)
    return t


CLASS = class_table()


def pair_index(a, b):
    """Index of the unordered class pair (a, b) in the upper triangle."""
    lo, hi = np.minimum(a, b), np.maximum(a, b)
    return lo * NCLASS - lo * (lo - 1) // 2 + (hi - lo)


NPAIR = NCLASS * (NCLASS + 1) // 2


# ---------------------------------------------------------------------------
# Exclusions: bonds of two consecutive residues (atom kinds 0-4 of the first,
# 5-9 of the second); pairs within three bonds are excluded.

def bonded_within_three():
    bonds = [(0, 1), (1, 2), (2, 3), (1, 4)]
    edges = bonds + [(a + 5, b + 5) for a, b in bonds] + [(2, 5)]
    n = 10
    dist = np.full((n, n), 99, dtype=np.int64)
    np.fill_diagonal(dist, 0)
    for a, b in edges:
        dist[a, b] = dist[b, a] = 1
    for k in range(n):
        dist = np.minimum(dist, dist[:, k:k + 1] + dist[k:k + 1, :])
    return dist[:5, 5:] <= 3  # [kind in residue i][kind in residue i + 1]


NEXT_EXCLUDED = bonded_within_three()


# ---------------------------------------------------------------------------
# Structures

_DB = None


def database_chain(idx):
    """(types, coords, kinds, residues, break after residue) of chain idx;
    types are positions in ONE (residues of other types are left out, and
    their neighbours count as not bonded)."""
    from promod3 import loop
    info = _DB.GetCoordInfo(idx)
    frag = loop.FragmentInfo(idx, 0, info.size)
    seq = _DB.GetSequence(frag)
    bb = _DB.GetBackboneList(frag, seq)
    xyz, kinds, res = [], [], []
    types = np.array([ONE.find(a) for a in seq], dtype=np.int64)
    last_c = None
    broken = np.zeros(len(seq), dtype=bool)
    for i, a in enumerate(seq):
        n = list(bb.GetN(i))
        if last_c is not None and (types[i - 1] < 0 or types[i] < 0 or math.dist(last_c, n) > BREAK):
            broken[i - 1] = True
        last_c = list(bb.GetC(i))
        if types[i] < 0:
            continue
        atoms = [n, list(bb.GetCA(i)), last_c, list(bb.GetO(i))]
        if a != "G":
            atoms.append(list(bb.GetCB(i)))
        for k, p in enumerate(atoms):
            xyz.append(p)
            kinds.append(k)
            res.append(i)
    return types, np.array(xyz, dtype=np.float64), np.array(kinds), np.array(res), broken


def evaluated_pairs(xyz, kinds, res, broken, cutoff):
    """Atom pairs (i, j, distance) the objective function evaluates."""
    tree = cKDTree(xyz)
    p = tree.query_pairs(cutoff, output_type="ndarray")
    if len(p) == 0:
        return p[:, 0], p[:, 1], np.zeros(0)
    i, j = p[:, 0], p[:, 1]
    swap = res[i] > res[j]
    i, j = np.where(swap, j, i), np.where(swap, i, j)
    sep = res[j] - res[i]
    keep = sep >= 2
    one = sep == 1
    keep |= one & ~broken[res[i]] & ~NEXT_EXCLUDED[kinds[i], kinds[j]]
    keep |= one & broken[res[i]]
    i, j = i[keep], j[keep]
    d = np.linalg.norm(xyz[i] - xyz[j], axis=1)
    return i, j, d


NFINE = int(round(RANGE / FINE))


def count_chains(indices):
    counts = np.zeros(NPAIR * NFINE, dtype=np.int64)
    used = 0
    for idx in indices:
        types, xyz, kinds, res, broken = database_chain(idx)
        if len(xyz) < 2:
            continue
        # Pairs across a chain break at separation 1 are not counted.
        i, j, d = evaluated_pairs(xyz, kinds, res, broken, RANGE)
        ok = ~((res[j] - res[i] == 1) & broken[res[i]])
        i, j, d = i[ok], j[ok], d[ok]
        cls = CLASS[types[res], kinds]
        b = np.minimum((d / FINE).astype(np.int64), NFINE - 1)
        counts += np.bincount(pair_index(cls[i], cls[j]) * NFINE + b, minlength=NPAIR * NFINE)
        used += 1
    return counts, used


# ---------------------------------------------------------------------------
# Potential

def knots():
    return np.arange(0.0, RANGE + (TAIL + 0.5) * STEP - 1e-9, STEP)


def knot_counts(fine):
    """Counts (..., NFINE) at the knots: triangle weights over +-STEP."""
    centres = (np.arange(NFINE) + 0.5) * FINE
    x = knots()
    w = np.clip(1.0 - np.abs(centres[None, :] - x[:, None]) / STEP, 0.0, None)
    return fine @ w.T


def taper(x):
    t = np.clip((x - (RANGE - TAPER)) / TAPER, 0.0, 1.0)
    return 0.5 * (1.0 + np.cos(math.pi * t))


def pair_potentials(counts):
    """Knot values [pair][knot] from the fine counts, and the first knot the
    reference reaches reliably."""
    fine = counts.reshape(NPAIR, NFINE).astype(np.float64)
    n = knot_counts(fine)
    ref_counts = n.sum(axis=0)
    reliable = ref_counts >= MIN_REF
    first = int(np.argmax(reliable))
    ref = np.where(reliable, ref_counts, 0.0)
    ref /= ref.sum()
    x = knots()
    out = np.zeros(n.shape)
    for p in range(NPAIR):
        m = np.where(reliable, n[p], 0.0)
        e = np.where(reliable, potential(m, ref), -np.inf)
        # Below the pair's first well-populated knot the values only rise
        # towards shorter distances, by RAMP kT per A at least.
        onset = int(np.argmax(m >= max(MIN_PAIR, ONSET_SHARE * m.sum())))
        for k in range(onset - 1, -1, -1):
            e[k] = max(e[k], e[k + 1] + RAMP * STEP)
        with np.errstate(invalid="ignore"):
            out[p] = np.where(x > RANGE, 0.0, np.minimum(e, CAP) * taper(x))
    return out, first


def write_classes(path):
    with open(path, "w") as f:
        f.write("# Atom classes of the statistical pair potential (pair_potential.lib),\n"
                "# written by tools/make_pair_potential.py: backbone atoms of glycine (G),\n"
                "# proline (P) and the other residues (X); CB per residue type.\n")
        for name in NAMES:
            f.write("ATMGRP '%s'\n" % name)
            if name.startswith("CB"):
                f.write("  ATOM '%s' 'CB'\n" % THREE[ONE.index(name[2])])
                continue
            kind, group = name[:-1], name[-1]
            for r, a in enumerate(ONE):
                if backbone_group(a) == group:
                    f.write("  ATOM '%s' '%s'\n" % (THREE[r], kind))


def write_potential(path, values, counts):
    x = knots()
    npt = len(x)
    pairs = counts.reshape(NPAIR, NFINE).sum(axis=1)
    with open(path, "w") as f:
        f.write("* Statistical atom-pair potential between the classes of pair_classes.lib,\n"
                "* written by tools/make_pair_potential.py: kT units, distances in A.\n"
                "* Per line: form %d (cubic spline), %d knots, feature %d (distance),\n"
                "* physical restraint type %d, 2 classes, %d parameters, 1 dimension;\n"
                "* the classes; then open grid, first knot, last knot, spacing, two end\n"
                "* slopes (recomputed on reading) and the values at the knots.\n"
                "* Pairs counted per class pair: after the '!'.\n"
                % (SPLINE_FORM, npt, DISTANCE_FEATURE, PHYSICAL_TYPE, npt + 6))
        f.write("KVL5 group restraints\n")
        for a in range(NCLASS):
            for b in range(a, NCLASS):
                p = int(pair_index(np.array(a), np.array(b)))
                v = " ".join("%.3f" % (y + 0.0) for y in values[p])
                f.write("R %d %d %d %d 2 %d 1 %s %s 0 %.2f %.2f %.2f 0 0 %s ! %d\n"
                        % (SPLINE_FORM, npt, DISTANCE_FEATURE, PHYSICAL_TYPE, npt + 6, NAMES[a], NAMES[b],
                           x[0], x[-1], STEP, v, pairs[p]))
        f.write("END\n")


# ---------------------------------------------------------------------------
# Check on held-out chains

def energy_of(splines, xyz, cls, kinds, res, broken, atoms):
    """Energy of every evaluated pair with at least one atom in `atoms`."""
    i, j, d = evaluated_pairs(xyz, kinds, res, broken, RANGE + 2 * STEP)
    mask = np.zeros(len(xyz), dtype=bool)
    mask[atoms] = True
    keep = mask[i] | mask[j]
    i, j, d = i[keep], j[keep], d[keep]
    p = pair_index(cls[i], cls[j])
    e = 0.0
    for q in np.unique(p):
        e += float(splines[q](d[p == q]).sum())
    return e


def kabsch(mobile, target):
    """Rotation r and translation t with mobile @ r.T + t close to target, and the RMSD."""
    mc, tc = mobile.mean(axis=0), target.mean(axis=0)
    h = (mobile - mc).T @ (target - tc)
    u, _, vt = np.linalg.svd(h)
    s = np.eye(3)
    s[2, 2] = np.sign(np.linalg.det(vt.T @ u.T))
    r = vt.T @ s @ u.T
    moved = (mobile - mc) @ r.T + tc
    return r, tc - mc @ r.T, float(np.sqrt(((moved - target) ** 2).sum(axis=1).mean()))


def backbone(chain, first, last):
    """(residues, 3, 3) N, CA, C of residues first..last, or None if any is missing."""
    types, xyz, kinds, res, broken = chain
    out = []
    for r in range(first, last + 1):
        at = np.nonzero(res == r)[0]
        if len(at) < 4 or broken[r] and r < last:
            return None
        out.append(xyz[at[:3]])
    return np.array(out)


def check(values, held_out, stretches, rng):
    x = knots()
    splines = [CubicSpline(x, values[p], bc_type="natural") for p in range(NPAIR)]
    chains = {}
    for idx in held_out[:CHECK_CHAINS]:
        c = database_chain(idx)
        if len(c[1]) >= 5 * 40:
            chains[idx] = c
    ids = list(chains)
    wins, zs, wins_clean, zs_clean, done = 0, [], 0, [], 0
    tries = 0
    while done < stretches and tries < 50 * stretches:
        tries += 1
        chain = chains[ids[rng.integers(len(ids))]]
        types, xyz, kinds, res, broken = chain
        nres = len(types)
        length = int(rng.integers(LOOP[0], LOOP[1] + 1))
        first = int(rng.integers(3, nres - length - 3))
        last = first + length - 1
        native_bb = backbone(chain, first, last)
        if native_bb is None:
            continue
        cls = CLASS[types[res], kinds]
        inner = np.nonzero((res > first) & (res < last))[0]
        e_native = energy_of(splines, xyz, cls, kinds, res, broken, inner)
        anchors = np.concatenate([native_bb[0], native_bb[-1]])
        decoys, clean = [], []
        for _ in range(400 * DECOYS):
            if len(decoys) >= DECOYS and sum(clean) >= DECOYS:
                break
            other = chains[ids[rng.integers(len(ids))]]
            if other is chain:
                continue
            o_first = int(rng.integers(1, len(other[0]) - length - 1))
            o_bb = backbone(other, o_first, o_first + length - 1)
            if o_bb is None:
                continue
            r, t, rmsd = kabsch(np.concatenate([o_bb[0], o_bb[-1]]), anchors)
            if rmsd > ANCHOR_RMSD:
                continue
            # The fragment's inner residues, moved, in place of the native's.
            o_types, o_xyz, o_kinds, o_res, _ = other
            new_xyz = xyz.copy()
            ok = True
            for k in range(1, length - 1):
                at_n = np.nonzero(res == first + k)[0]
                at_o = np.nonzero(o_res == o_first + k)[0]
                for a in at_n:
                    src = at_o[o_kinds[at_o] == kinds[a]]
                    if len(src):
                        p = o_xyz[src[0]]
                    elif len(at_o) >= 3:  # CB on a glycine of the fragment
                        p = virtual_cb(*o_xyz[at_o[:3]])
                    else:
                        ok = False
                        break
                    new_xyz[a] = p @ r.T + t
            if not ok:
                continue
            moved = new_xyz[inner]
            if np.sqrt(((moved - xyz[inner]) ** 2).sum(axis=1).mean()) < 2.0:
                continue
            rest = np.nonzero((res < first) | (res > last))[0]
            free = cKDTree(new_xyz[rest]).query(moved)[0].min() >= CLASH
            if len(decoys) >= DECOYS and not free:
                continue
            decoys.append(energy_of(splines, new_xyz, cls, kinds, res, broken, inner))
            clean.append(free)
        if len(decoys) < DECOYS:
            continue
        decoys = np.array(decoys)
        clean = np.array(clean)
        done += 1
        some = decoys[:DECOYS]
        wins += e_native < some.min()
        zs.append((e_native - some.mean()) / max(some.std(), 1e-6))
        if clean.sum() >= DECOYS:
            c = decoys[clean][:DECOYS]
            wins_clean += e_native < c.min()
            zs_clean.append((e_native - c.mean()) / max(c.std(), 1e-6))
    print("check: %d held-out stretches of %d-%d residues, %d decoys each"
          % (done, LOOP[0], LOOP[1], DECOYS), file=sys.stderr)
    if done:
        print("  all decoys: native lowest in %.1f %%, mean Z-score %.2f, median %.2f"
              % (100.0 * wins / done, np.mean(zs), np.median(zs)), file=sys.stderr)
    if zs_clean:
        print("  %d decoys without atoms closer than %.1f A to the rest (%d stretches): "
              "native lowest in %.1f %%, mean Z-score %.2f, median %.2f"
              % (DECOYS, CLASH, len(zs_clean), 100.0 * wins_clean / len(zs_clean), np.mean(zs_clean),
                 np.median(zs_clean)), file=sys.stderr)


def main():
    global _DB
    parser = database_parser()
    parser.add_argument("--check", type=int, default=200)
    parser.add_argument("--counts")
    args = parser.parse_args()
    from promod3 import loop
    _DB = loop.LoadStructureDB()
    n = _DB.GetNumCoords()
    rng = np.random.default_rng(SEED)
    order = rng.permutation(n)
    cut = int(round(SEED_SHARE * n))
    counting, held_out = sorted(order[:cut].tolist()), sorted(order[cut:].tolist())
    if args.chains:
        counting = counting[::max(1, len(counting) // args.chains)]
    parts = [counting[k::args.jobs * 8] for k in range(args.jobs * 8)]
    counts = np.zeros(NPAIR * NFINE, dtype=np.int64)
    used = 0
    if args.counts and os.path.exists(args.counts):
        counts = np.load(args.counts)
        used = len(counting)
    else:
        start = time.time()
        with multiprocessing.get_context("fork").Pool(args.jobs) as pool:
            for c, u in pool.imap_unordered(count_chains, parts):
                counts += c
                used += u
        print("counted in %.0f s" % (time.time() - start), file=sys.stderr)
        if args.counts:
            np.save(args.counts, counts)
    print("chains: %d counted of %d in the structure database, %d held out; %d classes, %d class pairs; "
          "pairs counted within %.1f A: %d" % (used, n, len(held_out), NCLASS, NPAIR, RANGE, counts.sum()),
          file=sys.stderr)
    values, first = pair_potentials(counts)
    print("knots: %d from 0 to %.1f A; first reliable knot %.1f A; values %.2f to %.2f kT"
          % (len(knots()), knots()[-1], knots()[first], values.min(), values.max()), file=sys.stderr)
    write_classes(os.path.join(args.output, "pair_classes.lib"))
    write_potential(os.path.join(args.output, "pair_potential.lib"), values, counts)
    if args.check:
        start = time.time()
        check(values, held_out, args.check, rng)
        print("checked in %.0f s" % (time.time() - start), file=sys.stderr)


if __name__ == "__main__":
    main()
