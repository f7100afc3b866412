#!/usr/bin/python3
"""Writes kvllib/sstruc.lib, the secondary-structure library: for each
element type a window of consecutive residues with the ideal CA-CA distances
between its residues and six cut-offs.

The CA atoms of a regular element lie on a helix: residue k at
(r cos(k t), r sin(k t), k d) for the twist t per residue, the rise d per
residue and the radius r. The twist and rise are the published ones:
  alpha helix: 3.6 residues per turn (t = 100 degrees), rise 1.5 A
    (Pauling, Corey & Branson (1951) PNAS 37, 205-211);
  beta strand: 2 residues per turn (t = 180 degrees), rise 3.3 A, between
    the 3.2 A of parallel and the 3.4 A of antiparallel sheets (Pauling &
    Corey (1951) PNAS 37, 729-740).
The radius follows from the CA-CA distance of a trans peptide, 3.80 A.

Entries (codes as the secondary-structure table reads them: 1 strand,
2 helix); the helix comes first, so a residue in windows of both keeps the
helix code. Cut-offs: a window is accepted when the RMS deviation of its
distances from the ideal ones (P1) and the largest deviation (P2) lie below
the first two values; inside an element a window whose P1 or P2 exceeds the
third or fourth value marks a kink; a strand residue keeps its code only
when another strand residue's CA lies within the fifth value (5.5 A spans
the CA-CA distances across paired strands); elements shorter than the sixth
value are removed.

Usage: make_sstruc.py [output]   (default: kvllib/sstruc.lib)
"""
import math
import os
import sys

from kvldata import KVLLIB, write_lines

CA_CA = 3.80
#        code window twist rise   P1 in P2 in P1 kink P2 kink strand pair min length
ENTRIES = [("helix", 2, 5, 100.0, 1.5, (0.40, 0.70, 0.80, 1.50, 9.99, 4.00)),
           ("strand", 1, 4, 180.0, 3.3, (0.60, 1.00, 1.00, 2.00, 5.50, 3.00))]


def radius(twist, rise):
    return math.sqrt((CA_CA ** 2 - rise ** 2) / (2.0 * (1.0 - math.cos(math.radians(twist)))))


def distances(window, twist, rise):
    r = radius(twist, rise)
    t = math.radians(twist)
    pos = [(r * math.cos(k * t), r * math.sin(k * t), k * rise) for k in range(window)]
    return [[math.dist(a, b) for b in pos] for a in pos]


def main(argv):
    out = argv[0] if argv else os.path.join(KVLLIB, "sstruc.lib")
    lines = ["# Korvanel secondary-structure library. Written by kvllib/tools/make_sstruc.py;",
             "# edit the script, not this file. Ideal CA-CA distances of regular elements:",
             "# alpha helix 3.6 residues per turn, rise 1.5 A (Pauling, Corey & Branson",
             "# 1951); beta strand 2 residues per turn, rise 3.3 A (Pauling & Corey 1951);",
             "# CA-CA 3.80 A. Each entry: ENTRY: code (I3), window (I3), six cut-offs",
             "# (F5.2: accept P1, accept P2, kink P1, kink P2, strand pair distance,",
             "# shortest element), then the window's distance matrix, one row per line."]
    for name, code, window, twist, rise, cuts in ENTRIES:
        d = distances(window, twist, rise)
        assert abs(d[0][1] - CA_CA) < 1e-6
        lines.append("# %s: radius %.3f A" % (name, radius(twist, rise)))
        lines.append("ENTRY:%3d%3d" % (code, window) + "".join("%5.2f" % c for c in cuts))
        lines += [" ".join("%6.3f" % v for v in row) for row in d]
    write_lines(out, lines)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
