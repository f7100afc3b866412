#!/usr/bin/python3
"""Writes the residue-residue matrices of kvllib/ in the matrix-file format
(header line, code line, one row per code):

  as1.sim.mat        similarity: the BLOSUM62 substitution matrix of
                     Henikoff & Henikoff (1992) PNAS 89, 10915-10919,
                     multiplied by 100 so that it matches the scale of the
                     alignment commands' gap penalties (hundreds).
  gonnet.sim.mat     similarity: the PAM-250 log-odds matrix of Gonnet,
                     Cohen & Benner (1992) Science 256, 1443-1445 (Fig. 2,
                     10 log10 units with one decimal), multiplied by 100 to
                     the same scale as as1.sim.mat.
  grantham.dist.mat  distance: the chemical distance of Grantham (1974)
                     Science 185, 862-864, computed from his composition,
                     polarity and volume of each amino acid with his weights
                     and scaled to a mean of 100 as in his table. This is the
                     libraries' default matrix (RR_MAT), which must be a
                     distance matrix.

The gap code is not in the code lines: the reader gives a gap the lowest
similarity (or the largest distance) of the matrix against any residue and
the highest (or smallest) against another gap.

Usage: make_matrices.py [output directory]   (default: kvllib/)
"""
import math
import os
import sys

from kvldata import KVLLIB, write_lines

BLOSUM62_ORDER = "ARNDCQEGHILKMFPSTWYV"
BLOSUM62 = """
 4 -1 -2 -2  0 -1 -1  0 -2 -1 -1 -1 -1 -2 -1  1  0 -3 -2  0
-1  5  0 -2 -3  1  0 -2  0 -3 -2  2 -1 -3 -2 -1 -1 -3 -2 -3
-2  0  6  1 -3  0  0  0  1 -3 -3  0 -2 -3 -2  1  0 -4 -2 -3
-2 -2  1  6 -3  0  2 -1 -1 -3 -4 -1 -3 -3 -1  0 -1 -4 -3 -3
 0 -3 -3 -3  9 -3 -4 -3 -3 -1 -1 -3 -1 -2 -3 -1 -1 -2 -2 -1
-1  1  0  0 -3  5  2 -2  0 -3 -2  1  0 -3 -1  0 -1 -2 -1 -2
-1  0  0  2 -4  2  5 -2  0 -3 -3  1 -2 -3 -1  0 -1 -3 -2 -2
 0 -2  0 -1 -3 -2 -2  6 -2 -4 -4 -2 -3 -3 -2  0 -2 -2 -3 -3
-2  0  1 -1 -3  0  0 -2  8 -3 -3 -1 -2 -1 -2 -1 -2 -2  2 -3
-1 -3 -3 -3 -1 -3 -3 -4 -3  4  2 -3  1  0 -3 -2 -1 -3 -1  3
-1 -2 -3 -4 -1 -2 -3 -4 -3  2  4 -2  2  0 -3 -2 -1 -2 -1  1
-1  2  0 -1 -3  1  1 -2 -1 -3 -2  5 -1 -3 -1  0 -1 -3 -2 -2
-1 -1 -2 -3 -1  0 -2 -3 -2  1  2 -1  5  0 -2 -1 -1 -1 -1  1
-2 -3 -3 -3 -2 -3 -3 -3 -1  0  0 -3  0  6 -4 -2 -2  1  3 -1
-1 -2 -2 -1 -3 -1 -1 -2 -2 -3 -3 -1 -2 -4  7 -1 -1 -4 -3 -2
 1 -1  1  0 -1  0  0  0 -1 -2 -2  0 -1 -2 -1  4  1 -3 -2 -2
 0 -1  0 -1 -1 -1 -1 -2 -2 -1 -1 -1 -1 -2 -1  1  5 -2 -2  0
-3 -3 -4 -4 -2 -2 -3 -2 -2 -3 -2 -3 -1  1 -4 -3 -2 11  2 -3
-2 -2 -2 -3 -2 -1 -2 -3  2 -1 -1 -2 -1  3 -3 -2 -2  2  7 -1
 0 -3 -3 -3 -1 -2 -2 -3 -3  3  1 -2  1 -1 -2 -2  0 -3 -1  4
"""
BLOSUM62_SCALE = 100

# Gonnet, Cohen & Benner (1992): lower triangle in the order of the paper.
GONNET_ORDER = "CSTPAGNDEQHRKMILVFYW"
GONNET = """
11.5
 0.1  2.2
-0.5  1.5  2.5
-3.1  0.4  0.1  7.6
 0.5  1.1  0.6  0.3  2.4
-2.0  0.4 -1.1 -1.6  0.5  6.6
-1.8  0.9  0.5 -0.9 -0.3  0.4  3.8
-3.2  0.5  0.0 -0.7 -0.3  0.1  2.2  4.7
-3.0  0.2 -0.1 -0.5  0.0 -0.8  0.9  2.7  3.6
-2.4  0.2  0.0 -0.2 -0.2 -1.0  0.7  0.9  1.7  2.7
-1.3 -0.2 -0.3 -1.1 -0.8 -1.4  1.2  0.4  0.4  1.2  6.0
-2.2 -0.2 -0.2 -0.9 -0.6 -1.0  0.3 -0.3  0.4  1.5  0.6  4.7
-2.8  0.1  0.1 -0.6 -0.4 -1.1  0.8  0.5  1.2  1.5  0.6  2.7  3.2
-0.9 -1.4 -0.6 -2.4 -0.7 -3.5 -2.2 -3.0 -2.0 -1.0 -1.3 -1.7 -1.4  4.3
-1.1 -1.8 -0.6 -2.6 -0.8 -4.5 -2.8 -3.8 -2.7 -1.9 -2.2 -2.4 -2.1  2.5  4.0
-1.5 -2.1 -1.3 -2.3 -1.2 -4.4 -3.0 -4.0 -2.8 -1.6 -1.9 -2.2 -2.1  2.8  2.8  4.0
 0.0 -1.0  0.0 -1.8  0.1 -3.3 -2.2 -2.9 -1.9 -1.5 -2.0 -2.0 -1.7  1.6  3.1  1.8  3.4
-0.8 -2.8 -2.2 -3.8 -2.3 -5.2 -3.1 -4.5 -3.9 -2.6 -0.1 -3.2 -3.3  1.6  1.0  2.0  0.1  7.0
-0.5 -1.9 -1.9 -3.1 -2.2 -4.0 -1.4 -2.8 -2.7 -1.7  2.2 -1.8 -2.1 -0.2 -0.7  0.0 -1.1  5.1  7.8
-1.0 -3.3 -3.5 -5.0 -3.6 -4.0 -3.6 -5.2 -4.3 -2.7 -0.8 -1.6 -3.5 -1.0 -1.8 -0.7 -2.6  3.6  4.1 14.2
"""
GONNET_SCALE = 100

# Grantham (1974), Table 1: composition c, polarity p, volume v.
GRANTHAM_PROPERTIES = {
    "S": (1.42, 9.2, 32.0), "R": (0.65, 10.5, 124.0), "L": (0.0, 4.9, 111.0), "P": (0.39, 8.0, 32.5),
    "T": (0.71, 8.6, 61.0), "A": (0.0, 8.1, 31.0), "V": (0.0, 5.9, 84.0), "G": (0.74, 9.0, 3.0),
    "I": (0.0, 5.2, 111.0), "F": (0.0, 5.2, 132.0), "Y": (0.20, 6.2, 136.0), "C": (2.75, 5.5, 55.0),
    "H": (0.58, 10.4, 96.0), "Q": (0.89, 10.5, 85.0), "N": (1.33, 11.6, 56.0), "K": (0.33, 11.3, 119.0),
    "D": (1.38, 13.0, 54.0), "E": (0.92, 12.3, 83.0), "M": (0.0, 5.7, 105.0), "W": (0.13, 5.4, 170.0),
}
GRANTHAM_WEIGHTS = (1.833, 0.1018, 0.000399)
GRANTHAM_MEAN = 100.0


def standard_codes():
    codes = []
    with open(os.path.join(KVLLIB, "restyp.lib")) as f:
        for line in f:
            if not line.startswith("#"):
                codes.append(line.split("|")[2].strip())
                if len(codes) == 20:
                    return "".join(codes)
    sys.exit("restyp.lib holds fewer than 20 residue types")


def blosum62():
    rows = [[int(v) for v in line.split()] for line in BLOSUM62.strip().splitlines()]
    table = {}
    for i, a in enumerate(BLOSUM62_ORDER):
        for j, b in enumerate(BLOSUM62_ORDER):
            table[a, b] = rows[i][j]
    assert all(table[a, b] == table[b, a] for a in BLOSUM62_ORDER for b in BLOSUM62_ORDER)
    return {k: v * BLOSUM62_SCALE for k, v in table.items()}


def gonnet():
    rows = [[float(v) for v in line.split()] for line in GONNET.strip().splitlines()]
    assert [len(r) for r in rows] == list(range(1, 21))
    table = {}
    for i, a in enumerate(GONNET_ORDER):
        for j in range(i + 1):
            b = GONNET_ORDER[j]
            table[a, b] = table[b, a] = round(rows[i][j] * GONNET_SCALE)
    return table


def grantham():
    alpha, beta, gamma = GRANTHAM_WEIGHTS
    raw = {}
    for a, (ca, pa, va) in GRANTHAM_PROPERTIES.items():
        for b, (cb, pb, vb) in GRANTHAM_PROPERTIES.items():
            raw[a, b] = math.sqrt(alpha * (ca - cb) ** 2 + beta * (pa - pb) ** 2 + gamma * (va - vb) ** 2)
    pairs = [raw[a, b] for a in GRANTHAM_PROPERTIES for b in GRANTHAM_PROPERTIES if a < b]
    scale = GRANTHAM_MEAN / (sum(pairs) / len(pairs))
    return {k: round(v * scale) for k, v in raw.items()}


def matrix_lines(header, comments, codes, table, fmt):
    lines = [header] + ["# " + c for c in comments] + [codes]
    lines += [" ".join(fmt % table[a, b] for b in codes) for a in codes]
    return lines


def main(argv):
    outdir = argv[0] if argv else KVLLIB
    codes = standard_codes()
    write_lines(os.path.join(outdir, "as1.sim.mat"), matrix_lines(
        "#SIMILARITY", ["Korvanel residue-residue similarity matrix: BLOSUM62 (Henikoff & Henikoff 1992)",
                        "times %d. Written by kvllib/tools/make_matrices.py; edit the script." % BLOSUM62_SCALE],
        codes, blosum62(), "%5d"))
    write_lines(os.path.join(outdir, "gonnet.sim.mat"), matrix_lines(
        "#SIMILARITY", ["Korvanel residue-residue similarity matrix: PAM-250 of Gonnet, Cohen & Benner",
                        "(1992) times %d. Written by kvllib/tools/make_matrices.py; edit the script." % GONNET_SCALE],
        codes, gonnet(), "%5d"))
    g = grantham()
    assert g["L", "I"] == 5 and g["C", "W"] == 215
    write_lines(os.path.join(outdir, "grantham.dist.mat"), matrix_lines(
        "#DISTANCE", ["Korvanel residue-residue distance matrix: the chemical distance of Grantham",
                      "(1974) from composition, polarity and volume, mean 100. Written by",
                      "kvllib/tools/make_matrices.py; edit the script."],
        codes, g, "%4d"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
