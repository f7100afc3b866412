#!/usr/bin/python3
"""Writes the two statistical potentials of the GA341 model assessment:

  ga341_pair.lib   residue-pair potential over CA and CB atoms:
                   40 x 40 x 7 x 30 values, one per line
  ga341_surf.lib   residue-surface potential over CB neighbour counts:
                   20 x 20 values, one per line

Both are potentials of mean force (Sippl, M.J. (1990) J. Mol. Biol. 213,
859-883), derived from counts over real protein structures, in units of kT.

Structures:
- the structure database of Debian's promod3-data
  (/usr/share/promod3/loop_data/structure_db.dat, read with python3-promod3):
  a non-redundant set of about 21,000 PDB chains (backbone N, CA, C, O, CB
  per residue), every chain of at least MIN_LENGTH residues;
- the experimental structures of ../shared/data/structures (first model,
  first protein chain of each file; mmCIF copies of a PDB file skipped).
No structure file of a Debian example or test-data package is read besides
those of ../shared/data.

Method (the same atoms, classes and bins as the assessment):
- per chain, in residue order, the CA of every residue and its CB; a
  glycine gets a virtual CB: C rotated by 120 degrees about the CA-N axis
  (right-hand rule) around CA. Residues outside the 20 standard types are
  left out, and residue separations count the kept residues in order.
- pair counts n(a, b, s, r): a and b the pair classes (2p for CA, 2p + 1
  for CB, p the residue's position in "GAVLIMPFWSTQKYNCEDRH") of the earlier
  and the later atom, s the separation class (3..8 residues: s - 3; 9 or
  more: 6; pairs closer than 3 residues are not counted), r the distance bin
  of 0.5 A up to 15 A (bin i holds 0.5 i < r <= 0.5 (i + 1)).
- surface counts n(t, b): t the residue type (position in
  "ARNDCEQGHILKMFPSTWYV"), b the bin of the number of other CB atoms within
  10 A (bin i holds 2 i < n <= 2 (i + 1), more than 40 in bin 19; no
  neighbour: not counted).
- potential with Sippl's correction for sparse data (sigma = 1/50):
      E = ln(1 + m sigma) - ln(1 + m sigma f(x) / f_ref(x))
  where, for the pair table, m is the number of pairs of classes (a, b) at
  separation class s, f their distribution over the distance bins and f_ref
  the distribution of all pairs at separation class s; for the surface
  table m is the count of residue type t, f its distribution over the count
  bins and f_ref that of all residues. A bin that no pair reaches at all
  (f_ref = 0) gets 0.

Usage: make_ga341_tables.py [output directory] [--jobs N] [--chains N]
  output directory  default: kvllib/
  --jobs            worker processes for the counts (default 3)
  --chains          use only every k-th database chain so that about N are
                    read (default: all)
Needs python3-promod3, promod3-data and python3-numpy.
"""
import argparse
import glob
import math
import multiprocessing
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
KVLLIB = os.path.dirname(HERE)
SHARED = os.path.join(KVLLIB, "..", "..", "shared", "data", "structures")

PAIR_ORDER = "GAVLIMPFWSTQKYNCEDRH"
SURF_ORDER = "ARNDCEQGHILKMFPSTWYV"
THREE = ["ALA", "ARG", "ASN", "ASP", "CYS", "GLU", "GLN", "GLY", "HIS", "ILE",
         "LEU", "LYS", "MET", "PHE", "PRO", "SER", "THR", "TRP", "TYR", "VAL"]
ONE_OF = dict(zip(THREE, SURF_ORDER))
NCLASS, NSEP, NBIN = 40, 7, 30
NTYPE, NCOUNT = 20, 20
PAIR_SIZE = NCLASS * NCLASS * NSEP * NBIN
SIGMA = 1.0 / 50.0
MIN_LENGTH = 30
PAIR_CUTOFF = 15.0
SURF_CUTOFF = 10.0


def virtual_cb(n, ca, c):
    """C rotated by 120 degrees about the unit vector along CA -> N, around CA."""
    u = (n - ca) / np.linalg.norm(n - ca)
    v = c - ca
    t = math.radians(120.0)
    return ca + (v * math.cos(t) + np.cross(u, v) * math.sin(t) + u * np.dot(u, v) * (1.0 - math.cos(t)))


def chain_counts(seq, ca, cb):
    """Pair and surface counts of one chain: seq one-letter codes, ca and cb
    (n, 3) arrays (cb of a glycine its virtual CB, NaN where missing)."""
    pair = np.zeros(PAIR_SIZE, dtype=np.int64)
    surf = np.zeros(NTYPE * NCOUNT, dtype=np.int64)
    p = np.array([PAIR_ORDER.index(a) for a in seq])
    t = np.array([SURF_ORDER.index(a) for a in seq])
    nres = len(seq)
    has_cb = ~np.isnan(cb[:, 0])
    # CA then CB of each residue, in residue order.
    pos, cls, res = [], [], []
    for i in range(nres):
        pos.append(ca[i]), cls.append(2 * p[i]), res.append(i)
        if has_cb[i]:
            pos.append(cb[i]), cls.append(2 * p[i] + 1), res.append(i)
    pos, cls, res = np.array(pos), np.array(cls), np.array(res)
    iu, ju = np.triu_indices(len(pos), k=1)
    sep = res[ju] - res[iu]
    keep = sep >= 3
    iu, ju, sep = iu[keep], ju[keep], sep[keep]
    r = np.linalg.norm(pos[iu] - pos[ju], axis=1)
    keep = (r > 0.0) & (r <= PAIR_CUTOFF)
    iu, ju, sep, r = iu[keep], ju[keep], sep[keep], r[keep]
    sclass = np.minimum(sep, 9) - 3
    rbin = np.clip(np.ceil(r / 0.5).astype(np.int64) - 1, 0, NBIN - 1)
    index = ((cls[iu] * NCLASS + cls[ju]) * NSEP + sclass) * NBIN + rbin
    pair += np.bincount(index, minlength=PAIR_SIZE)
    # Surface: neighbour counts of CB atoms.
    cbs, types = cb[has_cb], t[has_cb]
    d = np.linalg.norm(cbs[:, None, :] - cbs[None, :, :], axis=2)
    counts = (d <= SURF_CUTOFF).sum(axis=1) - 1
    ok = counts > 0
    cbin = np.where(counts > 40, 19, np.ceil(counts / 2.0).astype(np.int64) - 1)
    surf += np.bincount(types[ok] * NCOUNT + np.clip(cbin[ok], 0, NCOUNT - 1), minlength=NTYPE * NCOUNT)
    return pair, surf


_DB = None


def database_chain(idx):
    """(seq, ca, cb) of database chain idx, or None when too short."""
    from promod3 import loop
    info = _DB.GetCoordInfo(idx)
    frag = loop.FragmentInfo(idx, 0, info.size)
    seq = _DB.GetSequence(frag)
    bb = _DB.GetBackboneList(frag, seq)
    keep = [i for i, a in enumerate(seq) if a in SURF_ORDER]
    if len(keep) < MIN_LENGTH:
        return None
    ca, cb = [], []
    for i in keep:
        a = np.array(list(bb.GetCA(i)))
        ca.append(a)
        if seq[i] == "G":
            cb.append(virtual_cb(np.array(list(bb.GetN(i))), a, np.array(list(bb.GetC(i)))))
        else:
            cb.append(np.array(list(bb.GetCB(i))))
    return "".join(seq[i] for i in keep), np.array(ca), np.array(cb)


def count_range(indices):
    pair = np.zeros(PAIR_SIZE, dtype=np.int64)
    surf = np.zeros(NTYPE * NCOUNT, dtype=np.int64)
    used = 0
    for idx in indices:
        chain = database_chain(idx)
        if chain is None:
            continue
        p, s = chain_counts(*chain)
        pair += p
        surf += s
        used += 1
    return pair, surf, used


def read_atoms(path):
    """Residues (chain, number, name, {atom: position}) of the first model's
    ATOM records, in file order (alternate locations other than A skipped)."""
    import gzip
    opener = gzip.open if path.endswith(".gz") else open
    residues, seen = [], {}
    with opener(path, "rt", errors="replace") as f:
        for line in f:
            if line.startswith("ENDMDL"):
                break
            if not line.startswith("ATOM  ") or line[16] not in " A":
                continue
            key = (line[21], line[22:27])
            if key not in seen:
                seen[key] = len(residues)
                residues.append((line[21], line[22:27], line[17:20], {}))
            xyz = np.array([float(line[30:38]), float(line[38:46]), float(line[46:54])])
            residues[seen[key]][3].setdefault(line[12:16].strip(), xyz)
    return residues


def shared_chains(directory):
    """(name, seq, ca, cb) of the first protein chain of each structure file."""
    out = []
    names = sorted(glob.glob(os.path.join(directory, "*.pdb")) + glob.glob(os.path.join(directory, "*.pdb.gz")))
    for path in names:
        residues = read_atoms(path)
        for chain_id in dict.fromkeys(r[0] for r in residues):
            seq, ca, cb = [], [], []
            for chain, _, name, atoms in residues:
                one = ONE_OF.get(name)
                if chain != chain_id or one is None or not all(k in atoms for k in ("N", "CA", "C")):
                    continue
                seq.append(one)
                ca.append(atoms["CA"])
                if one == "G":
                    cb.append(virtual_cb(atoms["N"], atoms["CA"], atoms["C"]))
                else:
                    cb.append(atoms.get("CB", np.full(3, np.nan)))
            if len(seq) >= MIN_LENGTH:
                out.append((os.path.basename(path), "".join(seq), np.array(ca), np.array(cb)))
                break
    return out


def potential(counts, reference):
    """Sippl's potential of one distribution (counts over bins) against the
    reference distribution (frequencies over the same bins)."""
    m = counts.sum()
    out = np.zeros(len(counts))
    if m == 0:
        return out
    f = counts / m
    ok = reference > 0
    out[ok] = math.log1p(m * SIGMA) - np.log1p(m * SIGMA * f[ok] / reference[ok])
    return out


def pair_potential(pair):
    n = pair.reshape(NCLASS, NCLASS, NSEP, NBIN)
    e = np.zeros(n.shape)
    for s in range(NSEP):
        total = n[:, :, s, :].sum(axis=(0, 1)).astype(float)
        ref = total / total.sum()
        for a in range(NCLASS):
            for b in range(NCLASS):
                e[a, b, s] = potential(n[a, b, s].astype(float), ref)
    return e


def surface_potential(surf):
    n = surf.reshape(NTYPE, NCOUNT).astype(float)
    total = n.sum(axis=0)
    ref = total / total.sum()
    return np.array([potential(n[t], ref) for t in range(NTYPE)])


def class_name(c):
    return "%s_%s" % (PAIR_ORDER[c // 2], "CB" if c % 2 else "CA")


def write_tables(directory, e_pair, e_surf):
    # Four leading fields (classes, separation, upper distance) then the value.
    with open(os.path.join(directory, "ga341_pair.lib"), "w") as f:
        for a in range(NCLASS):
            for b in range(NCLASS):
                for s in range(NSEP):
                    sep = "%d" % (s + 3) if s < NSEP - 1 else "9+"
                    for i in range(NBIN):
                        f.write("%s %s %s %.1f %.4f\n" % (class_name(a), class_name(b), sep, 0.5 * (i + 1),
                                                          e_pair[a, b, s, i] + 0.0))
    # Two leading fields (residue, upper neighbour count) then the value.
    with open(os.path.join(directory, "ga341_surf.lib"), "w") as f:
        for t in range(NTYPE):
            for i in range(NCOUNT):
                upper = "%d" % (2 * (i + 1)) if i < NCOUNT - 1 else "40+"
                f.write("%s %s %.4f\n" % (THREE[t], upper, e_surf[t, i] + 0.0))


def database_parser():
    """The arguments of the generators that count over the structure database:
    output directory, worker processes, chains read."""
    parser = argparse.ArgumentParser()
    parser.add_argument("output", nargs="?", default=KVLLIB)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--chains", type=int, default=0)
    return parser


def main():
    global _DB
    args = database_parser().parse_args()
    from promod3 import loop
    _DB = loop.LoadStructureDB()
    n = _DB.GetNumCoords()
    step = max(1, n // args.chains) if args.chains else 1
    indices = list(range(0, n, step))
    parts = [indices[k::args.jobs * 8] for k in range(args.jobs * 8)]
    pair = np.zeros(PAIR_SIZE, dtype=np.int64)
    surf = np.zeros(NTYPE * NCOUNT, dtype=np.int64)
    used = 0
    with multiprocessing.get_context("fork").Pool(args.jobs) as pool:
        for p, s, u in pool.imap_unordered(count_range, parts):
            pair += p
            surf += s
            used += u
    shared = shared_chains(os.path.normpath(SHARED)) if os.path.isdir(SHARED) else []
    for _, seq, ca, cb in shared:
        p, s = chain_counts(seq, ca, cb)
        pair += p
        surf += s
    print("chains: %d from the structure database, %d from %s" % (used, len(shared), os.path.normpath(SHARED)),
          file=sys.stderr)
    print("pairs counted: %d; residues in the surface counts: %d" % (pair.sum(), surf.sum()), file=sys.stderr)
    write_tables(args.output, pair_potential(pair), surface_potential(surf))


if __name__ == "__main__":
    main()
