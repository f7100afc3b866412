#!/usr/bin/python3
"""Writes 1trn-1tab.ali: the target 1TRN_A (human trypsin) aligned with the
template 1TAB_E (bovine trypsin). Both chains lie in one common frame (they
were superposed together), so residues are aligned by the distance of their
CA atoms: global dynamic programming that rewards CA atoms closer than
2.5 A. The target entry is a plain sequence; the template entry takes its
residue range from its atom file.

Usage: make_alignment.py  (from any directory; the files are read and
written beside this script; needs python3-numpy)"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench", "modelling"))
from make_alignments import align as align_by_distance, residues  # noqa: E402


def align(target, template):
    return align_by_distance(target, template, near=2.5, far=4.0, split=False)


def lines(row):
    return "\n".join(row[p:p + 75] for p in range(0, len(row), 75)) + "*"


def main():
    target, template = residues(os.path.join(HERE, "1TRN_A.pdb.gz")), residues(os.path.join(HERE, "1TAB_E.pdb.gz"))
    pairs = align(target, template)
    row_template = "".join(template[j - 1][0] if j else "-" for _, j in pairs)
    row_target = "".join(target[i - 1][0] if i else "-" for i, _ in pairs)
    with open(os.path.join(HERE, "1trn-1tab.ali"), "w") as f:
        f.write("C; Human trypsin (1TRN_A) on bovine trypsin (1TAB_E), aligned by CA distances\n")
        f.write("\n>P1;1tab_e\nstructureX:1TAB_E:.:.:.:.::::\n%s\n" % lines(row_template))
        f.write("\n>P1;1trn\nsequence:1trn:     : :     : ::: 0.00: 0.00\n%s\n" % lines(row_target))


if __name__ == "__main__":
    main()
