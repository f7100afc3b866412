#!/usr/bin/python3
"""Checks and refits the standard-deviation classes of kvllib/kvlprm.lib
against homologous structures.

Data: the trypsin-family target-template pairs of the shared structure set
(all chains in one common frame). Residue equivalences are structural: CA
atoms within 3.5 A of each other in the common frame that are mutual nearest
neighbours, kept in sequence order (longest increasing run). For every pair
of equivalent residues the script takes the template and target distances of
equivalent atoms within the maximum template distance:
  main chain: CA-CA and N-O (both orders)   -> classes 1 and 3
  side chain: CB-CB                          -> classes 2 and 5
  mixed:      CA-CB (both orders)            -> class 4
  all of them                                -> class 6
and the predictors the restraint code uses: the pair's sequence identity
(identical equivalent residues over the shorter chain), the mean relative
accessibility of the two template residues (Shrake-Rupley, probe 1.4 A,
percent of the residue's largest accessible area), the template distance and
the gap distances of the two residues (length of the aligned stretch
without insertion around each, as the restraint code counts it).

The deviation that a class predicts is the restraint code's with scale
(0, 1) and no extra terms: poly(x) + 0.6 max(4 - g, 0), g the mean gap
distance. The observed spread is that of delta = target distance - template
distance (a restraint's mean is the template distance).

Agreement figures, per class: the mean Gaussian negative log-likelihood of
delta under the predicted deviation; the RMS over bins (identity x
accessibility x distance, bins of at least 30 distances) of
log(observed RMS delta / mean predicted deviation); and the fraction of
|delta| within one predicted deviation (0.683 for a calibrated Gaussian).

Refitting keeps the shape of the authored model (kvllib/tools/make_kvlprm.py:
base, divergence squared, accessibility, distance x divergence, distance and,
for classes 3-6, the gap term) and fits its weights by maximum likelihood,
with a penalty that keeps every class between 0.2 and 2.05 A over the
predictor grid that make_kvlprm.py checks. Without --check the figures are
those of the authored weights (make_kvlprm.PRIOR) and of the fitted ones.

The fitted weights live in make_kvlprm.py (which writes kvlprm.lib); --update
rewrites them there and reruns it.

Usage: fit_kvlprm.py [--check] [--update] [--dump FILE.tsv] [--lib kvlprm.lib] [--data DIR]
  --check   only report the agreement of the library --lib (default the shipped one)
  --update  write the fitted weights into make_kvlprm.py and regenerate kvlprm.lib
  --dump    write the extracted distances and predictors (tab-separated)
Needs python3-numpy, python3-scipy and python3-gemmi.
"""
import argparse
import gzip
import itertools
import math
import os
import subprocess
import sys

import gemmi
import numpy as np
from scipy.optimize import minimize
from scipy.spatial import cKDTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_kvlprm  # noqa: E402  the authored model's polynomial shape

# The shared structure set: ../shared/data from the repository's root.
DEFAULT_DATA = os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "data", "structures"))
DATA = DEFAULT_DATA
PAIRS = [("1TRN_A", "1TAB_E"), ("1EUF_A", "1FQ3_A"), ("1FXY_A", "1TRM_A"), ("1SPJ_A", "2A31_A"),
         ("1TRN_A", "1CHO_E"), ("1BTH_H", "1FAX_A"), ("1TRN_A", "1A0L_A"), ("1TRN_A", "3RP2_A"),
         ("1CHO_E", "1HNE_E"), ("1GHW_H", "1LMW_B"), ("1OSS_A", "2AIP_A")]
MAX_DISTANCE = 10.0
EQUIV_CUTOFF = 3.5
RADII = {"C": 1.7, "N": 1.55, "O": 1.52, "S": 1.8}
MAX_AREA = {"ALA": 129, "ARG": 274, "ASN": 195, "ASP": 193, "CYS": 167, "GLN": 225, "GLU": 223, "GLY": 104,
            "HIS": 224, "ILE": 197, "LEU": 201, "LYS": 236, "MET": 224, "PHE": 240, "PRO": 159, "SER": 155,
            "THR": 172, "TRP": 285, "TYR": 263, "VAL": 174}
KINDS = {1: ("mc",), 2: ("sc",), 3: ("mc",), 4: ("mx",), 5: ("sc",), 6: ("mc", "sc", "mx")}


def read_chain(code):
    path = os.path.join(DATA, code + ".pdb.gz")
    with gzip.open(path, "rt") as f:
        # columns past 66 hold text of the superposition program
        text = "".join(line[:66] + "\n" for line in f if line.startswith(("ATOM", "HETATM", "TER", "END")))
        st = gemmi.read_pdb_string(text)
    st.setup_entities()
    st.remove_hydrogens()
    residues = []
    for res in st[0][0]:
        if res.name not in MAX_AREA:
            continue
        atoms = {a.name: np.array(a.pos.tolist()) for a in res if a.altloc in ("\0", "A", " ")}
        elements = {a.name: a.element.name for a in res}
        if "CA" in atoms:
            residues.append((res.name, atoms, elements))
    return residues


def sphere_points(n=96):
    k = np.arange(n) + 0.5
    phi = np.arccos(1 - 2 * k / n)
    theta = math.pi * (1 + 5 ** 0.5) * k
    return np.stack([np.cos(theta) * np.sin(phi), np.sin(theta) * np.sin(phi), np.cos(phi)], axis=1)


def relative_accessibility(residues, probe=1.4):
    xyz, rad, owner = [], [], []
    for i, (_, atoms, elements) in enumerate(residues):
        for name, pos in atoms.items():
            xyz.append(pos)
            rad.append(RADII.get(elements[name], 1.8) + probe)
            owner.append(i)
    xyz, rad, owner = np.array(xyz), np.array(rad), np.array(owner)
    tree = cKDTree(xyz)
    pts = sphere_points()
    area = np.zeros(len(residues))
    for a in range(len(xyz)):
        near = [b for b in tree.query_ball_point(xyz[a], rad[a] + rad.max()) if b != a]
        surface = xyz[a] + rad[a] * pts
        free = np.ones(len(pts), bool)
        if near:
            d2 = ((surface[:, None, :] - xyz[near][None, :, :]) ** 2).sum(-1)
            free = ~(d2 < rad[near][None, :] ** 2).any(1)
        area[owner[a]] += 4 * math.pi * rad[a] ** 2 * free.mean()
    return np.array([min(100.0 * area[i] / MAX_AREA[r[0]], 100.0) for i, r in enumerate(residues)])


def kabsch(a, b):
    """Rotation and shift that put points b onto a."""
    ca, cb = a.mean(0), b.mean(0)
    u, _, vt = np.linalg.svd((b - cb).T @ (a - ca))
    d = np.sign(np.linalg.det(u @ vt))
    rot = u @ np.diag([1, 1, d]) @ vt
    return rot, ca - cb @ rot


def equivalences(target, template):
    """Mutual-nearest CA pairs within 3.5 A, in sequence order. The common
    frame is refined by superposing on the pairs found, a few rounds."""
    ta = np.array([r[1]["CA"] for r in target])
    sa0 = np.array([r[1]["CA"] for r in template])
    sa = sa0
    pairs = []
    for _ in range(6):
        pairs = _equivalences(ta, sa)
        if len(pairs) < 3:
            break
        rot, shift = kabsch(ta[[i for i, _ in pairs]], sa0[[j for _, j in pairs]])
        sa = sa0 @ rot + shift
    return pairs


def _equivalences(ta, sa):
    d_ts, i_ts = cKDTree(sa).query(ta)
    d_st, i_st = cKDTree(ta).query(sa)
    pairs = [(i, int(i_ts[i])) for i in range(len(ta)) if d_ts[i] <= EQUIV_CUTOFF and i_st[i_ts[i]] == i]
    # longest run increasing in both chains
    best, prev = [1] * len(pairs), [-1] * len(pairs)
    for k in range(len(pairs)):
        for j in range(k):
            if pairs[j][1] < pairs[k][1] and best[j] + 1 > best[k]:
                best[k], prev[k] = best[j] + 1, j
    k = int(np.argmax(best)) if pairs else -1
    out = []
    while k >= 0:
        out.append(pairs[k])
        k = prev[k]
    return out[::-1]


def gap_distances(pairs):
    n = len(pairs)
    step = [pairs[k + 1][0] == pairs[k][0] + 1 and pairs[k + 1][1] == pairs[k][1] + 1 for k in range(n - 1)]
    fwd, bwd = [1] * n, [1] * n
    for k in range(n - 2, -1, -1):
        fwd[k] = fwd[k + 1] + 1 if step[k] else 1
    for k in range(1, n):
        bwd[k] = bwd[k - 1] + 1 if step[k - 1] else 1
    return [min(f, b) for f, b in zip(fwd, bwd)]


def extract():
    """Rows: kind, identity, accessibility, template distance, gi, gj, delta."""
    rows = []
    cache = {}
    for target_code, template_code in PAIRS:
        for code in (target_code, template_code):
            if code not in cache:
                cache[code] = read_chain(code)
        target, template = cache[target_code], cache[template_code]
        acc_key = template_code + ":acc"
        if acc_key not in cache:
            cache[acc_key] = relative_accessibility(template)
        acc = cache[acc_key]
        pairs = equivalences(target, template)
        same = sum(target[i][0] == template[j][0] for i, j in pairs)
        identity = same / min(len(target), len(template))
        gaps = gap_distances(pairs)
        print(f"{target_code} {template_code}: {len(pairs)} equivalent residues, identity {identity:.3f}",
              file=sys.stderr)
        atom_pairs = [("mc", "CA", "CA"), ("mc", "N", "O"), ("mc", "O", "N"), ("sc", "CB", "CB"),
                      ("mx", "CA", "CB"), ("mx", "CB", "CA")]
        for (k, (ti, si)), (l, (tj, sj)) in itertools.combinations(enumerate(pairs), 2):
            if abs(ti - tj) < 1:
                continue
            for kind, na, nb in atom_pairs:
                ta, tb, sa, sb = target[ti][1], target[tj][1], template[si][1], template[sj][1]
                if na not in ta or na not in sa or nb not in tb or nb not in sb:
                    continue
                ds = float(np.linalg.norm(sa[na] - sb[nb]))
                if ds > MAX_DISTANCE:
                    continue
                dt = float(np.linalg.norm(ta[na] - tb[nb]))
                rows.append((kind, identity, 0.5 * (acc[si] + acc[sj]), ds, gaps[k], gaps[l], dt - ds))
    return rows


def read_library(path):
    classes = []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            v = line.split()
            classes.append((int(v[0]), int(v[1]), [float(x) for x in v[2:]]))
    return classes


def predictors(c, data):
    g = 0.5 * (data["gi"] + data["gj"])
    if c <= 2:
        return np.stack([data["id"], 0.01 * data["acc"], 0.1 * data["d"]], 1), g
    return np.stack([0.1 * np.minimum(g, 20), data["id"], 0.01 * data["acc"], 0.1 * data["d"]], 1), g


def polynomial(coefs, x):
    n = x.shape[1]
    keys = make_kvlprm.monomials(n)
    total = np.zeros(len(x))
    for cf, key in zip(coefs, keys):
        term = np.full(len(x), cf)
        for i in key:
            term = term * x[:, i]
        total += term
    return total


def predicted(c, coefs, data):
    x, g = predictors(c, data)
    return np.maximum(polynomial(coefs, x) + 0.6 * np.maximum(4 - g, 0), 0.001)


def agreement(sd, data):
    delta = data["delta"]
    nll = float(np.mean(np.log(sd) + 0.5 * (delta / sd) ** 2 + 0.5 * math.log(2 * math.pi)))
    within = float(np.mean(np.abs(delta) <= sd))
    bins = (np.digitize(data["id"], [0.4, 0.5]) * 100 + np.digitize(data["acc"], [15, 40]) * 10
            + np.digitize(data["d"], [5, 7.5]))
    logs, table = [], []
    for b in np.unique(bins):
        m = bins == b
        if m.sum() < 30:
            continue
        obs, pred = float(np.sqrt(np.mean(delta[m] ** 2))), float(np.mean(sd[m]))
        logs.append(math.log(obs / pred))
        table.append((b, int(m.sum()), obs, pred))
    return nll, float(np.sqrt(np.mean(np.square(logs)))), within, table


def grid_values(c, coefs):
    uses_gap = c >= 3
    out = []
    for gx in ([0.0, 0.5, 1.0, 1.5, 2.0] if uses_gap else [None]):
        for idv, av, rv in itertools.product([i / 10 for i in range(11)], [0, 0.25, 0.5, 0.75, 1.0],
                                             [0, 0.3, 0.6, 0.9, 1.2, 1.5]):
            out.append([gx, idv, av, rv] if uses_gap else [idv, av, rv])
    return polynomial(coefs, np.array(out, float))


def coefs_of(c, weights):
    n = 4 if c >= 3 else 3
    poly = make_kvlprm.class_polynomial(c >= 3, *weights)
    return [poly.get(key, 0.0) for key in make_kvlprm.monomials(n)]


def fit(c, data, start):
    """Fitted weights; the gap weight stays as it is for classes 1-2, which
    have no gap predictor."""
    free = 6 if c >= 3 else 5

    def full(w):
        return list(w) + list(start[free:])

    def objective(w):
        coefs = coefs_of(c, full(w))
        sd = predicted(c, coefs, data)
        grid = grid_values(c, coefs)
        penalty = np.sum(np.maximum(0.205 - grid, 0) ** 2 + np.maximum(grid - 2.04, 0) ** 2)
        return float(np.mean(np.log(sd) + 0.5 * (data["delta"] / sd) ** 2)) + 1000.0 * penalty
    w0 = np.array(start[:free], float)
    result = minimize(objective, w0, method="Nelder-Mead", options={"maxiter": 6000, "xatol": 1e-4,
                                                                      "fatol": 1e-7})
    return full(result.x)


def update_generator(fitted):
    """Rewrites the fitted block of make_kvlprm.py and reruns it."""
    path = os.path.join(HERE, "make_kvlprm.py")
    with open(path) as f:
        text = f.read()
    head, rest = text.split("# BEGIN FITTED\n", 1)
    _, tail = rest.split("# END FITTED\n", 1)
    rows = ["CLASSES = ["]
    for c, weights in fitted:
        label, uses_gap = make_kvlprm.PRIOR[c - 1][:2]
        values = ", ".join(f"{0.0 if abs(w) < 5e-5 else w:.4f}" for w in weights)
        rows.append(f"    ({label!r}, {uses_gap}, " + values + "),")
    rows.append("]")
    block = "\n".join(rows).replace("'", '"') + "\n"
    with open(path, "w") as f:
        f.write(head + "# BEGIN FITTED\n" + block + "# END FITTED\n" + tail)
    subprocess.run([sys.executable, path, os.path.join(HERE, "..", "kvlprm.lib")], check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", action="store_true", help="only report the agreement of --lib")
    parser.add_argument("--update", action="store_true",
                        help="write the fitted weights into make_kvlprm.py and regenerate kvlprm.lib")
    parser.add_argument("--dump")
    parser.add_argument("--lib", default=os.path.join(HERE, "..", "kvlprm.lib"))
    parser.add_argument("--data", default=DEFAULT_DATA, help="folder of the structure files")
    args = parser.parse_args()
    global DATA
    DATA = args.data
    rows = extract()
    if args.dump:
        with open(args.dump, "w") as f:
            f.write("kind\tidentity\taccessibility\tdistance\tgap_i\tgap_j\tdelta\n")
            for r in rows:
                f.write("\t".join(str(v) if isinstance(v, str) else f"{v:.4f}" for v in r) + "\n")
    kinds = np.array([r[0] for r in rows])
    num = np.array([r[1:] for r in rows], float)
    library = read_library(args.lib)
    fitted, tables = [], []
    if args.check:
        print(f"{len(rows)} distances; class, n, {args.lib}: NLL, bin RMS log ratio, within 1 sd")
    else:
        print(f"{len(rows)} distances; class, n, authored weights: NLL, bin RMS log ratio, within 1 sd; "
              "fitted: the same")
    for c in range(1, 7):
        m = np.isin(kinds, KINDS[c])
        data = {"id": num[m, 0], "acc": num[m, 1], "d": num[m, 2], "gi": num[m, 3], "gj": num[m, 4],
                "delta": num[m, 5]}
        prior = make_kvlprm.PRIOR[c - 1][2:]
        coefs = library[c - 1][2] if args.check else coefs_of(c, prior)
        before = agreement(predicted(c, coefs, data), data)
        line = f"class {c} n={m.sum():6d} {before[0]:.3f} {before[1]:.3f} {before[2]:.3f}"
        after = None
        if not args.check:
            weights = [round(w, 4) for w in fit(c, data, prior)]
            new = coefs_of(c, weights)
            after = agreement(predicted(c, new, data), data)
            grid = grid_values(c, new)
            fitted.append((c, weights))
            line += f"  fitted {after[0]:.3f} {after[1]:.3f} {after[2]:.3f} (range {grid.min():.2f}-{grid.max():.2f} A)"
        print(line)
        if c == 1:
            tables = (before[3], after[3] if after else None)
    print("class 1 bins (identity <0.4/0.4-0.5/>0.5, accessibility <15/15-40/>40 %, distance <5/5-7.5/>7.5 A):")
    print("  bin    n  observed RMS  predicted" + ("  fitted" if not args.check else ""))
    for k, (b, n, obs, pred) in enumerate(tables[0]):
        extra = f"  {tables[1][k][3]:6.3f}" if tables[1] else ""
        print(f"  {b:03d} {n:6d}  {obs:6.3f}        {pred:6.3f}{extra}")
    if fitted:
        print("fitted weights (base, h^2, a, r*h, r, gap):")
        for c, weights in fitted:
            print(f"  class {c}: " + " ".join(f"{w:.4f}" for w in weights))
    if args.update:
        update_generator(fitted)


if __name__ == "__main__":
    main()
