#!/usr/bin/python3
"""Writes the main-chain conformation libraries of kvllib/:

  mnchdef.lib  the class alphabet and, per standard residue, the 36 x 36
               grid of phi/psi cells with the class of each cell
  mnch.lib     per residue the class centres and spreads (degrees) and the
               phi/psi correlation coefficient of each class
  mnch1.lib    per residue the class populations
  mnch2.lib    per pair of residues (first, second): the populations of the
               first residue when the second follows it
  mnch3.lib    per pair of residues (first, second): the populations of the
               first residue when the second precedes it

Classes, centres, spreads and populations are those of kvldata.py (sources
there). A grid cell takes the class whose centre is nearest to the cell's
centre, distances measured in units of the class spreads with periodic
angle differences. The grid has the layout the class lookup uses: line i of
a residue's block is psi from +180 (line 1) down to -180, column j of a line
is phi from -180 to +180 (column 19 holds phi = 0).

Neighbour effects: a residue followed by proline avoids both helical
regions and prefers the extended and polyproline II regions (MacArthur &
Thornton (1991) J. Mol. Biol. 218, 397-412; Ho & Brasseur (2005)); mnch2.lib
applies the factors PRE_PROLINE to such pairs. No preceding-residue effect
is applied: mnch3.lib repeats the single-residue populations for every pair.

Usage: make_mnch.py [output directory]   (default: kvllib/)
"""
import math
import textwrap
import os
import sys

from kvldata import KVLLIB, MAINCHAIN_CLASSES, MAINCHAIN_WEIGHTS, rounded_weights, standard_types, write_lines

PRE_PROLINE = {"A": 0.5, "B": 1.4, "P": 1.6, "L": 0.2, "E": 1.0}
ALPHABET = "".join(c[0] for c in MAINCHAIN_CLASSES)


def cell_phi(j):
    """Phi at the centre of grid column j (1..36); column 1 is not used."""
    if j <= 1:
        return -180.0
    if j <= 18:
        return (j - 19.5) * 10.0
    if j == 19:
        return 0.0
    return (j - 18.5) * 10.0


def cell_psi(i):
    """Psi at the centre of grid line i (1..36); line 1 holds psi = 180 only."""
    if i == 1:
        return 180.0
    if i <= 18:
        return (19.5 - i) * 10.0
    if i == 19:
        return 0.0
    return (18.5 - i) * 10.0


def angle_diff(a, b):
    d = (a - b) % 360.0
    return d - 360.0 if d > 180.0 else d


def nearest_class(phi, psi):
    best, best_d = None, None
    for letter, _, cphi, cpsi, sphi, spsi, _ in MAINCHAIN_CLASSES:
        d = math.hypot(angle_diff(phi, cphi) / sphi, angle_diff(psi, cpsi) / spsi)
        if best_d is None or d < best_d:
            best, best_d = letter, d
    return best


def header(title, extra=()):
    text = ("Korvanel %s. Written by kvllib/tools/make_mnch.py; edit the script, not this file. "
            "Classes: %s. Regions and populations: Hovmoller, Zhou & Ohlson (2002); Lovell et al. "
            "(2003); Ho & Brasseur (2005). %s"
            % (title, ", ".join("%s %s" % (c[0], c[1]) for c in MAINCHAIN_CLASSES), " ".join(extra)))
    return ["# " + line for line in textwrap.wrap(text, 76, break_on_hyphens=False)]


def grid_lines(types):
    lines = header("main-chain class grid",
                   ["First data line: the class alphabet. Per residue a RESIDUE line, a column",
                    "header and 36 lines of 36 class letters in columns 3-38: line i is psi",
                    "from +180 down to -180, column j is phi from -180 to +180 in 10-degree cells."])
    lines.append(ALPHABET)
    row = "".join(nearest_class(cell_phi(j), cell_psi(i)) for i in range(1, 37) for j in range(1, 37))
    for pdb, _ in types:
        lines.append("RESIDUE %s" % pdb)
        lines.append("  phi: -180 .. 0 .. +180")
        for i in range(1, 37):
            lines.append("  " + row[(i - 1) * 36:i * 36] + "  psi %4d" % round(cell_psi(i)))
    return lines


def class_lines(types):
    lines = header("main-chain class parameters",
                   ["First data line: residues and classes. Per residue a line with its PDB name,",
                    "then one value per class on each of five lines: phi centres, psi centres,",
                    "phi spreads, psi spreads (degrees) and the phi/psi correlation coefficients."])
    lines.append("%d %d" % (len(types), len(ALPHABET)))
    for pdb, _ in types:
        lines.append(pdb)
        for k in range(2, 7):
            lines.append(" ".join("%8.2f" % c[k] for c in MAINCHAIN_CLASSES))
    return lines


def weight_line(names, weights):
    return " ".join("%-4s" % n for n in names) + " " + " ".join("%7.4f" % w for w in weights)


def pre_proline(weights):
    return rounded_weights([w * PRE_PROLINE[c[0]] for w, c in zip(weights, MAINCHAIN_CLASSES)])


def main(argv):
    outdir = argv[0] if argv else KVLLIB
    types = standard_types()
    assert sorted(MAINCHAIN_WEIGHTS) == sorted(p for p, _ in types)
    single = {pdb: rounded_weights(MAINCHAIN_WEIGHTS[pdb]) for pdb, _ in types}
    write_lines(os.path.join(outdir, "mnchdef.lib"), grid_lines(types))
    write_lines(os.path.join(outdir, "mnch.lib"), class_lines(types))
    lines = header("per-residue main-chain class weights",
                   ["First data line: the number of classes; then a PDB residue name and one",
                    "weight per class (summing to 1) on each line."])
    lines.append("%d" % len(ALPHABET))
    lines += [weight_line([pdb], single[pdb]) for pdb, _ in types]
    write_lines(os.path.join(outdir, "mnch1.lib"), lines)
    for name, title, rule in (
            ("mnch2.lib", "class weights of a residue followed by another",
             lambda first, second: pre_proline(single[first]) if second == "PRO" else single[first]),
            ("mnch3.lib", "class weights of a residue preceded by another",
             lambda first, second: single[first])):
        lines = header("main-chain " + title,
                       ["First data line: the number of classes; then two PDB residue names and the",
                        "weights of the first residue's classes (summing to 1) on each line."])
        lines.append("%d" % len(ALPHABET))
        lines += [weight_line([a, b], rule(a, b)) for a, _ in types for b, _ in types]
        write_lines(os.path.join(outdir, name), lines)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
