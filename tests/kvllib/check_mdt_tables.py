#!/usr/bin/python3
"""Checks the statistical (MDT) tables that kvllib/mdt.lib lists against what
restraint generation needs of them, reading the files by the rules of the
library's bin-file and MDT-file readers:

- mdt.lib has one line per restraint type 1-9, each naming a table and a bin
  file that exist;
- the bin file ends with an END line and describes every feature the tables
  use; a table's features are built-in library features, with the library's
  bin counts, and only the last (the class axis) may be a class of the
  target (entry B);
- ranges: the leading features cover all their bins (an undefined template
  class or a gap must find a row), the cell count is the product of the
  ranges, nbinx (the axis range) is at least the largest class count of the
  dihedral and at most the classes + 1 of the residue-dihedral library
  (types 1-8), or exactly the number of main-chain classes (type 9);
- values: no negative cell, and every row of a standard target type that
  has the dihedral gives weight to each class that the library's prior
  weights keep (the mask of the restraint code), summing to at least 1e-4.

Usage: check_mdt_tables.py [kvllib directory]   (default: kvllib/ of this checkout)
Prints the problems found; exit status 1 when there are any.
"""
import itertools
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_KVLLIB = os.path.join(HERE, "..", "..", "kvllib")

BUILTIN = {1: "A", 2: "B", 14: "AB", 18: "A", 19: "B", 20: "A", 21: "B", 22: "A", 23: "B", 27: "B", 43: "A",
           44: "B", 58: "A", 60: "A", 62: "A", 63: "B", 67: "B"}
# Class features of entry B: their bins are not known at the target.
B_CLASSES = {19, 21, 23, 27, 44, 63}
RESIDUE_FEATURES = {1, 2, 66, 67}
MAX_NBINX = 50
MASK_MIN, SUM_MIN = 1e-6, 1e-4


class Problem(Exception):
    pass


def data_lines(path):
    with open(path) as f:
        return [l.rstrip("\n") for l in f if l.strip() and not l.startswith("#")]


def read_resdih(path):
    """{residue index 1-20: {dihedral type: [weights]}} in file order."""
    lines = data_lines(path)
    out, pos = {}, 2
    for t in range(1, int(lines[1].split()[0]) + 1):
        n = int(lines[pos].split()[1])
        out[t] = {}
        for k in range(1, n + 1):
            w = lines[pos + k].split()[4:]
            out[t][k] = [float(x) for x in w[1:1 + int(w[0])]]
        pos += n + 1
    return out


def read_mnch1(path):
    lines = data_lines(path)
    return {t: [float(x) for x in l.split()[1:]] for t, l in enumerate(lines[1:], 1)}


def read_bins(path, nmnch):
    """{feature: number of bins} as the bin reader leaves them."""
    with open(path) as f:
        lines = [l.rstrip("\n")[:200] for l in f]
    bins, i = {}, 0
    while True:
        if i >= len(lines):
            raise Problem("%s: no END line" % os.path.basename(path))
        line = lines[i]
        if line[:3] == "END":
            break
        if line[:7] == "FEATURE":
            k = int(float(line[7:].split()[0]))
            if k not in BUILTIN:
                raise Problem("%s: feature %d is not a library feature" % (os.path.basename(path), k))
            n, kind = (int(x) for x in lines[i + 2].split()[:2])
            bins[k] = n
            i += 3 + {0: 0, 1: n, 2: n, 3: 1}.get(kind, 0)
            continue
        i += 1
    for k in RESIDUE_FEATURES:
        bins[k] = 22
    bins[43] = bins[44] = nmnch + 1
    return bins


def read_mdt(path):
    """(features [(number, nbins)], ranges [(istart, iend)], cells)."""
    with open(path) as f:
        lines = [l.rstrip("\n")[:80] for l in f]
    name = os.path.basename(path)
    features, ranges, cells = [], [], None
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.rstrip() == "  #  FEATURE NBINS NAME":
            features = []
            i += 1
            while i < len(lines) and lines[i][:6].strip():
                features.append((int(lines[i][6:12]), int(lines[i][12:18])))
                i += 1
            continue
        if line.rstrip() == "  # ISTART   IEND":
            ranges = [tuple(int(x) for x in lines[i + 1 + j].split()[1:3]) for j in range(len(features))]
            i += 1 + len(features)
            continue
        if "MDT TABLE START:" in line:
            n = int(line[16:25])
            cells = [float(x.split()[0]) for x in lines[i + 1:i + 1 + n]]
            if len(cells) != n:
                raise Problem("%s: %d cells announced, %d given" % (name, n, len(cells)))
            i += 1 + n
            continue
        i += 1
    if not features or cells is None:
        raise Problem("%s: no feature list or no cells" % name)
    if len(ranges) != len(features):
        raise Problem("%s: %d ranges for %d features" % (name, len(ranges), len(features)))
    return features, ranges, cells


def check_table(rtype, path, bins, resdih, mnch1):
    name = os.path.basename(path)
    features, ranges, cells = read_mdt(path)
    problems = []
    for pos, (k, n) in enumerate(features):
        if k not in BUILTIN:
            return ["%s: feature %d is not a library feature" % (name, k)]
        if k not in bins:
            return ["%s: feature %d has no bins in the bin file" % (name, k)]
        if n != bins[k]:
            return ["%s: feature %d has %d bins, the bin file %d" % (name, k, n, bins[k])]
        lo, hi = ranges[pos]
        if not 1 <= lo <= hi <= n:
            return ["%s: range %d..%d of feature %d outside 1..%d" % (name, lo, hi, k, n)]
        if pos < len(features) - 1:
            if k in B_CLASSES:
                problems.append("%s: class feature %d of the target indexes rows" % (name, k))
            if (lo, hi) != (1, n):
                problems.append("%s: feature %d covers bins %d..%d of 1..%d" % (name, k, lo, hi, n))
    size = 1
    for lo, hi in ranges:
        size *= hi - lo + 1
    if size != len(cells):
        return problems + ["%s: %d cells, the features make %d" % (name, len(cells), size)]
    nbinx = ranges[-1][1] - ranges[-1][0] + 1
    if rtype == 9:
        masks = {t: mnch1[t] for t in mnch1}
        if nbinx != len(mnch1[1]):
            problems.append("%s: nbinx %d, main-chain classes %d" % (name, nbinx, len(mnch1[1])))
    else:
        k = rtype + 1
        masks = {t: d[k] for t, d in resdih.items() if k in d}
        ndihc = max(len(w) for d in resdih.values() for w in d.values())
        most = max(len(w) for w in masks.values()) if masks else 0
        if nbinx > ndihc + 1 or nbinx < max(most, 2):
            problems.append("%s: nbinx %d outside %d..%d" % (name, nbinx, max(most, 2), ndihc + 1))
    if nbinx > MAX_NBINX:
        problems.append("%s: nbinx %d above %d" % (name, nbinx, MAX_NBINX))
    if min(cells) < 0.0:
        problems.append("%s: negative cells" % name)
    leading = [range(lo, hi + 1) for lo, hi in ranges[:-1]]
    target_pos = [k for k, _ in features[:-1]].index(2) if 2 in [k for k, _ in features[:-1]] else None
    bad_rows = 0
    for row, bins_at in enumerate(itertools.product(*leading)):
        values = cells[row * nbinx:(row + 1) * nbinx]
        if sum(values) <= 0.0:
            bad_rows += 1
            continue
        t = bins_at[target_pos] if target_pos is not None else None
        if t is None or t not in masks:
            continue
        kept = [j for j, w in enumerate(masks[t]) if w >= MASK_MIN]
        if any(j >= nbinx or values[j] <= 0.0 for j in kept) or sum(values[j] for j in kept) < SUM_MIN:
            bad_rows += 1
    if target_pos is None and masks:
        problems.append("%s: rows not indexed by the target residue type" % name)
    if bad_rows:
        problems.append("%s: %d rows without weight on the classes the library keeps" % (name, bad_rows))
    return problems


def check(kvllib):
    listing = data_lines(os.path.join(kvllib, "mdt.lib"))
    if len(listing) != 9:
        return ["mdt.lib: %d lines, restraint types 1-9 need 9" % len(listing)]
    resdih = read_resdih(os.path.join(kvllib, "resdih.lib"))
    mnch1 = read_mnch1(os.path.join(kvllib, "mnch1.lib"))
    problems = []
    for rtype, line in enumerate(listing, 1):
        words = [w.replace("${LIB}", kvllib) for w in line.split()]
        if len(words) < 2 or not all(os.path.isfile(w) for w in words[:2]):
            problems.append("mdt.lib line %d: files missing: %s" % (rtype, line))
            continue
        try:
            bins = read_bins(words[1], len(mnch1[1]))
            problems += check_table(rtype, words[0], bins, resdih, mnch1)
        except (Problem, ValueError, IndexError) as e:
            problems.append(str(e) or "%s: unreadable" % words[0])
    return problems


def main(argv):
    kvllib = os.path.abspath(argv[0] if argv else DEFAULT_KVLLIB)
    problems = check(kvllib)
    for p in problems:
        print("MDT tables: " + p)
    print("MDT tables: " + ("OK" if not problems else "%d problems" % len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
