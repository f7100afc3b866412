#!/usr/bin/python3
"""Writes the PIR alignments of the benchmark's target-template pairs.

All the trypsin-family chains of the shared structure set lie in one common
frame, so the alignment is structure-based: a global dynamic-programming
pass over the CA-CA distances (a pair scores 2 when its CA atoms are within
3.5 A, 0.5 within 5 A, -1 otherwise; gaps cost 1) gives a sequential residue
correspondence; pairs more than 3.5 A apart that the pass still matched are
split into gaps, so only CA atoms within 3.5 A are aligned. A few chains
sit only roughly in the common frame, so the template's CA atoms are first
fitted onto the target's (least squares over the matched pairs, repeated
until the matches stop changing; the first matches come from the common
frame or, when that gives more, from a sequence alignment). With several
templates each is aligned to the target and the pairwise alignments are
merged on the target's residues.

Usage: make_alignments.py [--structures DIR] [--out DIR]
       make_alignments.py --target 1TRN_A --templates 1TAB_E 1CHO_E --output FILE
With no pair given, writes alignments/<target>-<template>.ali for every pair
of pairs.PAIRS.

`--method needle` makes sequence alignments instead, as a user without
structure alignments would: EMBOSS needle (EBLOSUM62, gap open 10, gap
extension 0.5) between the template's sequence (its residues with CA atoms,
the ones the modelling driver reads from the file) and the target's; with no
pair given they go to alignments/needle/."""
import argparse
import gzip
import math
import os
import subprocess
import tempfile

import numpy

import pairs as benchmark_pairs

CODES = {"ALA": "A", "CYS": "C", "ASP": "D", "GLU": "E", "PHE": "F", "GLY": "G", "HIS": "H", "ILE": "I",
         "LYS": "K", "LEU": "L", "MET": "M", "ASN": "N", "PRO": "P", "GLN": "Q", "ARG": "R", "SER": "S",
         "THR": "T", "VAL": "V", "TRP": "W", "TYR": "Y"}
CUTOFF = 3.5


def residues(path):
    """(one-letter code, CA position) of each residue of ATOM records, in file order."""
    out, seen = [], set()
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as fh:
        for line in fh:
            if not line.startswith("ATOM") or line[12:16].strip() != "CA":
                continue
            key = (line[21], line[22:27])
            if key in seen:  # alternate locations: the first
                continue
            seen.add(key)
            out.append((CODES.get(line[17:20], "X"),
                        (float(line[30:38]), float(line[38:46]), float(line[46:54]))))
    return out


def align(target, template, gap=-1.0, near=CUTOFF, far=5.0, split=True):
    """Pairs (target index, template index), 1-based, 0 for a gap. A pair of
    residues scores 2 when their CA atoms are within `near`, 0.5 within
    `far`, -1 otherwise; with `split`, matched pairs farther apart than
    `near` become gaps."""
    n, m = len(target), len(template)
    score = [[0.0] * (m + 1) for _ in range(n + 1)]
    move = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(1, n + 1):
        score[i][0], move[i][0] = i * gap, 1
    for j in range(1, m + 1):
        score[0][j], move[0][j] = j * gap, 2
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            d = math.dist(target[i - 1][1], template[j - 1][1])
            pair = 2.0 if d < near else (0.5 if d < far else -1.0)
            score[i][j], move[i][j] = max((score[i - 1][j - 1] + pair, 0), (score[i - 1][j] + gap, 1),
                                          (score[i][j - 1] + gap, 2))
    pairs, i, j = [], n, m
    while i > 0 or j > 0:
        k = move[i][j]
        if k == 0:
            if not split or math.dist(target[i - 1][1], template[j - 1][1]) < near:
                pairs.append((i, j))
            else:
                pairs += [(0, j), (i, 0)]
            i, j = i - 1, j - 1
        elif k == 1:
            pairs.append((i, 0))
            i -= 1
        else:
            pairs.append((0, j))
            j -= 1
    return pairs[::-1]


def fitted(target, template, pairs):
    """The template's residues with their CA atoms moved by the least-squares
    fit of the matched pairs onto the target."""
    a = numpy.array([target[i - 1][1] for i, j in pairs if i and j])
    b = numpy.array([template[j - 1][1] for i, j in pairs if i and j])
    ca, cb = a.mean(axis=0), b.mean(axis=0)
    u, _, vt = numpy.linalg.svd((b - cb).T @ (a - ca))
    d = numpy.sign(numpy.linalg.det(u @ vt))
    rot = u @ numpy.diag([1.0, 1.0, d]) @ vt
    moved = (numpy.array([r[1] for r in template]) - cb) @ rot + ca
    return [(r[0], tuple(p)) for r, p in zip(template, moved.tolist())]


def sequence_pairs(target, template):
    """A global sequence alignment (identity scores 1, gaps -0.5)."""
    n, m = len(target), len(template)
    score = [[0.0] * (m + 1) for _ in range(n + 1)]
    move = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            same = 1.0 if target[i - 1][0] == template[j - 1][0] else 0.0
            score[i][j], move[i][j] = max((score[i - 1][j - 1] + same, 0), (score[i - 1][j] - 0.5, 1),
                                          (score[i][j - 1] - 0.5, 2))
    pairs, i, j = [], n, m
    while i > 0 and j > 0:
        k = move[i][j]
        if k == 0:
            pairs.append((i, j))
        i, j = (i - 1, j - 1) if k == 0 else ((i - 1, j) if k == 1 else (i, j - 1))
    return pairs[::-1]


def structure_pairs(target, template):
    """The structure-based alignment after fitting the template (above)."""
    best = None
    for seed in (align(target, template), sequence_pairs(target, template)):
        pairs, moved = seed, template
        for _ in range(6):
            moved = fitted(target, template, pairs)
            new = align(target, moved)
            if new == pairs:
                break
            pairs = new
        n = sum(1 for i, j in pairs if i and j)
        if best is None or n > best[0]:
            best = (n, pairs)
    return best[1]


def merge(n_target, alignments):
    """Columns of a multiple alignment anchored on the target: each column is
    a tuple (template indices..., target index), 0 for a gap."""
    # For every template: the template residues inserted before each target
    # residue (key 1..n, n + 1 for the end) and the partner of each residue.
    inserts, partner = [], []
    for pairs in alignments:
        ins, part, pending = {}, {}, []
        for i, j in pairs:
            if i == 0:
                pending.append(j)
            else:
                if pending:
                    ins[i], pending = pending, []
                part[i] = j
        if pending:
            ins[n_target + 1] = pending
        inserts.append(ins)
        partner.append(part)
    columns, k = [], len(alignments)
    for i in range(1, n_target + 2):
        longest = max(len(ins.get(i, [])) for ins in inserts)
        for c in range(longest):
            col = [0] * (k + 1)
            for t, ins in enumerate(inserts):
                extra = ins.get(i, [])
                # right-justify each insertion against the next target residue
                pos = c - (longest - len(extra))
                if pos >= 0:
                    col[t] = extra[pos]
            columns.append(tuple(col))
        if i <= n_target:
            columns.append(tuple(partner[t].get(i, 0) for t in range(k)) + (i,))
    return columns


def identity(target, template, pairs):
    """Identical aligned residues over the shorter sequence's length, in %."""
    same = sum(1 for i, j in pairs if i and j and target[i - 1][0] == template[j - 1][0])
    return 100.0 * same / min(len(target), len(template))


def lines(row):
    return "\n".join(row[p:p + 75] for p in range(0, len(row), 75)) + "*"


def pir(target_name, template_names, structures):
    """The PIR text of the target aligned with its templates; the target
    code is the lower-case PDB code of its chain file name."""
    target = residues(os.path.join(structures, target_name + ".pdb.gz"))
    templates = [residues(os.path.join(structures, t + ".pdb.gz")) for t in template_names]
    pairwise = [structure_pairs(target, t) for t in templates]
    columns = merge(len(target), pairwise)
    seqs = templates + [target]
    rows = ["".join(seqs[e][col[e] - 1][0] if col[e] else "-" for col in columns) for e in range(len(seqs))]
    code = benchmark_pairs.target_code(target_name)
    out = ["C; %s on %s, aligned by CA positions in the common frame (within %.1f A)"
           % (target_name, " and ".join(template_names), CUTOFF)]
    for name, t, pw, row in zip(template_names, templates, pairwise, rows):
        out.append("C; identity with %s: %.1f %%" % (name, identity(target, t, pw)))
    for name, row in zip(template_names, rows):
        out.append("\n>P1;%s\nstructureX:%s:.:.:.:.::::\n%s" % (name.lower(), name, lines(row)))
    out.append("\n>P1;%s\nsequence:%s:     : :     : ::: 0.00: 0.00\n%s" % (code, code, lines(rows[-1])))
    return "\n".join(out) + "\n"


NEEDLE = ["-datafile", "EBLOSUM62", "-gapopen", "10", "-gapextend", "0.5"]


def needle_rows(template_sequence, target_sequence):
    """(template row, target row) of needle's global alignment."""
    with tempfile.TemporaryDirectory(prefix="kvl-needle-") as tmp:
        paths = []
        for name, seq in (("template", template_sequence), ("target", target_sequence)):
            paths.append(os.path.join(tmp, name + ".fasta"))
            with open(paths[-1], "w") as fh:
                fh.write(">%s\n%s\n" % (name, seq))
        out = os.path.join(tmp, "out.fasta")
        subprocess.run(["needle", "-asequence", paths[0], "-bsequence", paths[1], "-aformat3", "fasta",
                        "-outfile", out, "-auto"] + NEEDLE, check=True, capture_output=True, text=True,
                       env=dict(os.environ, PATH="/usr/bin:/bin:" + os.environ.get("PATH", "")))
        with open(out) as fh:
            rows = [b.split("\n", 1)[1].replace("\n", "") for b in fh.read().split(">")[1:]]
    if len(rows) != 2 or len(rows[0]) != len(rows[1]):
        raise RuntimeError("unexpected needle output")
    return rows[0], rows[1]


def needle_pir(target_name, template_name, structures):
    """The PIR text of needle's alignment of the target with one template."""
    target = "".join(r[0] for r in residues(os.path.join(structures, target_name + ".pdb.gz")))
    template = "".join(r[0] for r in residues(os.path.join(structures, template_name + ".pdb.gz")))
    row_template, row_target = needle_rows(template, target)
    same = sum(1 for a, b in zip(row_template, row_target) if a != "-" and a == b)
    code = benchmark_pairs.target_code(target_name)
    return ("C; %s on %s, aligned by sequence (needle, EBLOSUM62, gap open 10, extension 0.5)\n"
            "C; identity with %s: %.1f %%\n"
            "\n>P1;%s\nstructureX:%s:.:.:.:.::::\n%s\n"
            "\n>P1;%s\nsequence:%s:     : :     : ::: 0.00: 0.00\n%s\n"
            % (target_name, template_name, template_name, 100.0 * same / min(len(target), len(template)),
               template_name.lower(), template_name, lines(row_template), code, code, lines(row_target)))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--structures", default=benchmark_pairs.STRUCTURES)
    p.add_argument("--out", default=os.path.join(here, "alignments"))
    p.add_argument("--target")
    p.add_argument("--templates", nargs="+")
    p.add_argument("--output")
    p.add_argument("--method", choices=["structure", "needle"], default="structure")
    a = p.parse_args()

    def make(target, templates):
        if a.method == "structure":
            return pir(target, templates, a.structures)
        if len(templates) != 1:
            p.error("needle aligns one template")
        return needle_pir(target, templates[0], a.structures)

    if a.target:
        with open(a.output, "w") as f:
            f.write(make(a.target, a.templates))
        return
    out = a.out if a.method == "structure" else os.path.join(a.out, "needle")
    os.makedirs(out, exist_ok=True)
    for target, template in benchmark_pairs.PAIRS:
        with open(os.path.join(out, benchmark_pairs.alignment_name(target, template)), "w") as f:
            f.write(make(target, [template]))


if __name__ == "__main__":
    main()
