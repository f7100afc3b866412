#!/usr/bin/python3
"""Writes 1trn-1tab.ali: the target 1TRN_A (human trypsin) aligned with the
template 1TAB_E (bovine trypsin). Both chains lie in one common frame (they
were superposed together), so residues are aligned by the distance of their
CA atoms: global dynamic programming that rewards CA atoms closer than
2.5 A. The target entry is a plain sequence; the template entry takes its
residue range from its atom file.

Usage: make_alignment.py  (run in this directory; needs only Python)"""
import gzip
import math

CODES = {"ALA": "A", "CYS": "C", "ASP": "D", "GLU": "E", "PHE": "F", "GLY": "G", "HIS": "H", "ILE": "I",
         "LYS": "K", "LEU": "L", "MET": "M", "ASN": "N", "PRO": "P", "GLN": "Q", "ARG": "R", "SER": "S",
         "THR": "T", "VAL": "V", "TRP": "W", "TYR": "Y"}


def residues(name):
    """(one-letter code, CA position) of each residue, in file order."""
    out, seen = [], set()
    with gzip.open(name + ".pdb.gz", "rt") as fh:
        for line in fh:
            if not line.startswith("ATOM") or line[12:16].strip() != "CA":
                continue
            key = (line[21], line[22:27])
            if key in seen:  # alternate locations: the first
                continue
            seen.add(key)
            out.append((CODES[line[17:20]], (float(line[30:38]), float(line[38:46]), float(line[46:54]))))
    return out


def align(target, template, gap=-1.0):
    """Pairs (target index, template index), 1-based, 0 for a gap."""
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
            pair = 2.0 if d < 2.5 else (0.5 if d < 4.0 else -1.0)
            score[i][j], move[i][j] = max((score[i - 1][j - 1] + pair, 0), (score[i - 1][j] + gap, 1),
                                          (score[i][j - 1] + gap, 2))
    pairs, i, j = [], n, m
    while i > 0 or j > 0:
        k = move[i][j]
        if k == 0:
            pairs.append((i, j))
            i, j = i - 1, j - 1
        elif k == 1:
            pairs.append((i, 0))
            i -= 1
        else:
            pairs.append((0, j))
            j -= 1
    return pairs[::-1]


def lines(row):
    return "\n".join(row[p:p + 75] for p in range(0, len(row), 75)) + "*"


def main():
    target, template = residues("1TRN_A"), residues("1TAB_E")
    pairs = align(target, template)
    row_template = "".join(template[j - 1][0] if j else "-" for _, j in pairs)
    row_target = "".join(target[i - 1][0] if i else "-" for i, _ in pairs)
    with open("1trn-1tab.ali", "w") as f:
        f.write("C; Human trypsin (1TRN_A) on bovine trypsin (1TAB_E), aligned by CA distances\n")
        f.write("\n>P1;1tab_e\nstructureX:1TAB_E:.:.:.:.::::\n%s\n" % lines(row_template))
        f.write("\n>P1;1trn\nsequence:1trn:     : :     : ::: 0.00: 0.00\n%s\n" % lines(row_target))


if __name__ == "__main__":
    main()
