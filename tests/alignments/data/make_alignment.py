#!/usr/bin/python3
"""Writes trypsin.ali: the target 1TRN_A aligned with the templates 1TAB_E
and 1CHO_E. The three chains lie in one common frame, so residues are
aligned by the distance of their CA atoms (global dynamic programming for
each template against the target, merged on the target's residues).
Needs python3-gemmi. Run from this directory."""
import os
import sys

import gemmi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "bench", "modelling"))
from make_alignments import align as align_by_distance  # noqa: E402


def residues(name):
    # Columns 79-80 hold other text than charges in these files.
    import gzip
    text = "".join(line[:78] + "\n" for line in gzip.open(name + ".pdb.gz", "rt").read().splitlines())
    st = gemmi.read_pdb_string(text)
    chain = st[0][0]
    out = []
    for res in chain:
        ca = res.find_atom("CA", "*")
        if ca is None:
            continue
        out.append((gemmi.find_tabulated_residue(res.name).one_letter_code.upper(), tuple(ca.pos.tolist())))
    return out


def align(target, templ):
    return align_by_distance(target, templ, near=2.5, far=4.0, split=False)


target = residues("1TRN_A")
templates = [("1TAB_E", residues("1TAB_E")), ("1CHO_E", residues("1CHO_E"))]
# Columns keyed by (target residue, template insertion number).
columns = {}
for k, (name, templ) in enumerate(templates):
    last, ins = 0, 0
    for i, j in align(target, templ):
        if i:
            last, ins = i, 0
        else:
            ins += 1
        columns.setdefault((last, ins), [None, None])[k] = j
for i in range(1, len(target) + 1):
    columns.setdefault((i, 0), [None, None])
keys = sorted(columns)
rows = []
for k, (name, templ) in enumerate(templates):
    rows.append("".join(templ[columns[c][k] - 1][0] if columns[c][k] else "-" for c in keys))
rows.append("".join(target[c[0] - 1][0] if c[1] == 0 and c[0] else "-" for c in keys))


def lines(row):
    return "\n".join(row[p:p + 75] for p in range(0, len(row), 75)) + "*"


with open("trypsin.ali", "w") as f:
    f.write("C; Human trypsin (1TRN_A) on bovine trypsin (1TAB_E) and chymotrypsin (1CHO_E)\n")
    for (name, _), row in zip(templates, rows):
        f.write("\n>P1;%s\nstructureX:%s:.:.:.:.::::\n%s\n" % (name.lower(), name, lines(row)))
    f.write("\n>P1;1trn\nsequence:1trn:     : :     : ::: 0.00: 0.00\n%s\n" % lines(rows[2]))
