#!/usr/bin/python3
"""Writes broad_pairs.tsv: target-template pairs of many protein families
from the structure database of Debian's promod3-data
(/usr/share/promod3/loop_data/structure_db.dat, read with python3-promod3;
non-redundant PDB chains with backbone N, CA, C, O and CB atoms), in three
bands of sequence identity (>= 50 %, 30-50 %, < 30 %).

Method (deterministic: no random choice, every order fixed):
1. Chains: every database chain of MIN_LENGTH..MAX_LENGTH residues of the
   20 standard types with no chain break (every consecutive CA-CA distance
   at most MAX_CA_CA A).
2. Sequence search: every STEP-th of those chains (in database order) is
   searched against all of them with NCBI blastp (BLOSUM62, E-value at
   most EVALUE, the hit's alignment covering at least MIN_COVERAGE of both
   sequences). Families are the connected groups of chains linked by hits.
3. Identity of a pair: EMBOSS needle's global alignment (EBLOSUM62, gap
   open 10, extension 0.5), identical aligned residues over the length of
   the shorter sequence (as in ../shared/data). The shorter chain is the
   target, the other the template (ties: the name first in order is the
   target). Chains of one PDB entry never form a pair.
4. Structural homology: TMalign's TM-score normalised by the target at
   least MIN_TM.
5. Choice: families in order of size (largest first, then name), one pair
   per family and band per round, the first pair of the family's hits (in
   seed order, then hit order) that passes 3 and 4 for a band still short
   of PER_BAND pairs; rounds go on until every band is full.

Output columns: band, family, target, template, identity %, TM-score,
target length, template length. Chain names are PDB id and chain name
joined by "_" as in the database.

Usage: make_broad_pairs.py [--out FILE] [--threads N]
Needs python3-promod3, promod3-data, ncbi-blast+, emboss, tm-align and
python3-numpy."""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import broad  # noqa: E402
import make_alignments  # noqa: E402

MIN_LENGTH, MAX_LENGTH = 80, 300
MAX_CA_CA = 4.2
STEP = 4
EVALUE = 1e-5
MIN_COVERAGE = 0.8
MIN_TM = 0.5
PER_BAND = 14
BANDS = broad.BANDS
STANDARD = set("ACDEFGHIKLMNPQRSTVWY")
ENV = dict(os.environ, PATH="/usr/bin:/bin:" + os.environ.get("PATH", ""))


def chains(db):
    """{name: sequence} of the usable database chains, in database order."""
    out = {}
    for idx in range(db.GetNumCoords()):
        info = db.GetCoordInfo(idx)
        if not MIN_LENGTH <= info.size <= MAX_LENGTH:
            continue
        seq, bb = broad.read_chain(db, idx)
        if set(seq) - STANDARD:
            continue
        ca = np.array([list(bb.GetCA(k)) for k in range(len(bb))])
        if np.linalg.norm(ca[1:] - ca[:-1], axis=1).max() > MAX_CA_CA:
            continue
        name = broad.chain_name(info)
        if name not in out:
            out[name] = seq
    return out


def blast_hits(seqs, tmp, threads):
    """[(query, subject)] of the search, in query order then blastp's
    order (best first)."""
    names = list(seqs)
    db_fasta = os.path.join(tmp, "all.fasta")
    with open(db_fasta, "w") as fh:
        fh.writelines(">%s\n%s\n" % (n, seqs[n]) for n in names)
    query = os.path.join(tmp, "seeds.fasta")
    with open(query, "w") as fh:
        fh.writelines(">%s\n%s\n" % (n, seqs[n]) for n in names[::STEP])
    subprocess.run(["makeblastdb", "-in", db_fasta, "-dbtype", "prot", "-out", os.path.join(tmp, "all")],
                   check=True, capture_output=True, env=ENV)
    out = os.path.join(tmp, "hits.tsv")
    subprocess.run(["blastp", "-query", query, "-db", os.path.join(tmp, "all"), "-evalue", str(EVALUE),
                    "-outfmt", "6 qseqid sseqid qstart qend sstart send evalue", "-max_target_seqs", "200",
                    "-num_threads", str(threads), "-out", out], check=True, capture_output=True, env=ENV)
    hits, seen = [], set()
    with open(out) as fh:
        for line in fh:
            q, s, qs, qe, ss, se, _ = line.split("\t")
            if q == s or (q, s) in seen or q[:4] == s[:4]:
                continue
            cover_q = (int(qe) - int(qs) + 1) / len(seqs[q])
            cover_s = (int(se) - int(ss) + 1) / len(seqs[s])
            if min(cover_q, cover_s) < MIN_COVERAGE:
                continue
            seen.add((q, s))
            hits.append((q, s))
    return hits


def families(names, hits):
    """{chain: family representative} of the connected groups."""
    parent = {n: n for n in names}

    def root(n):
        while parent[n] != n:
            parent[n] = parent[parent[n]]
            n = parent[n]
        return n
    for q, s in hits:
        a, b = sorted((root(q), root(s)))
        parent[b] = a
    return {n: root(n) for n in names}


def global_identity(a, b):
    row_a, row_b = make_alignments.needle_rows(a, b)
    same = sum(1 for x, y in zip(row_a, row_b) if x != "-" and x == y)
    return 100.0 * same / min(len(a), len(b))


def tm_score(target_pdb, template_pdb):
    """TMalign's TM-score normalised by the target (its first argument)."""
    r = subprocess.run(["TMalign", target_pdb, template_pdb], capture_output=True, text=True, env=ENV)
    for line in r.stdout.splitlines():
        if line.startswith("TM-score=") and "Chain_1" in line:
            return float(line.split()[1])
    raise RuntimeError("TMalign failed: %s" % r.stdout[-300:])


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--out", default=os.path.join(HERE, "broad_pairs.tsv"))
    p.add_argument("--threads", type=int, default=3)
    a = p.parse_args()
    db = broad.load_db()
    seqs = chains(db)
    print("%d usable chains" % len(seqs), file=sys.stderr)
    with tempfile.TemporaryDirectory(prefix="kvl-broad-") as tmp:
        hits = blast_hits(seqs, tmp, a.threads)
        fam = families(list(seqs), hits)
        size = {}
        for n in seqs:
            size[fam[n]] = size.get(fam[n], 0) + 1
        by_family = {}
        for q, s in hits:
            by_family.setdefault(fam[q], []).append((q, s))
        order = sorted(by_family, key=lambda f: (-size[f], f))
        print("%d hits, %d families with hits" % (len(hits), len(order)), file=sys.stderr)
        index = broad.chain_index(db)
        chosen, used_pairs = {b: [] for b in BANDS}, set()
        cursor = {f: 0 for f in order}
        filled = {f: set() for f in order}

        def full():
            return all(len(chosen[b]) >= PER_BAND for b in BANDS)
        progress = True
        while not full() and progress:
            progress = False
            for f in order:
                if full():
                    break
                pairs = by_family[f]
                while cursor[f] < len(pairs):
                    q, s = pairs[cursor[f]]
                    cursor[f] += 1
                    key = tuple(sorted((q, s)))
                    if key in used_pairs:
                        continue
                    used_pairs.add(key)
                    target, template = sorted((q, s), key=lambda n: (len(seqs[n]), n))
                    ident = global_identity(seqs[target], seqs[template])
                    band = broad.band_of(ident)
                    if band in filled[f] or len(chosen[band]) >= PER_BAND:
                        continue
                    paths = [broad.write_chain(db, index[n], os.path.join(tmp, n + ".pdb")) for n in (target, template)]
                    tm = tm_score(*paths)
                    if tm < MIN_TM:
                        continue
                    chosen[band].append((band, f, target, template, ident, tm,
                                         len(seqs[target]), len(seqs[template])))
                    filled[f].add(band)
                    progress = True
                    print("%s %s %s %.1f %.2f" % (band, target, template, ident, tm), file=sys.stderr)
                    break
    rows = [r for b in BANDS for r in chosen[b]]
    with open(a.out, "w") as fh:
        fh.write("# made by make_broad_pairs.py from the structure database of promod3-data\n")
        fh.write("band\tfamily\ttarget\ttemplate\tidentity\ttm_score\ttarget_length\ttemplate_length\n")
        for r in rows:
            fh.write("%s\t%s\t%s\t%s\t%.1f\t%.3f\t%d\t%d\n" % r)
    print("%d pairs, %d families" % (len(rows), len({r[1] for r in rows})), file=sys.stderr)


if __name__ == "__main__":
    main()
