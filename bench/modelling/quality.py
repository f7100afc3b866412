#!/usr/bin/python3
"""Stereochemical quality of a protein model (any PDB file), with gemmi and
numpy:

- RMS deviation of bond lengths and bond angles from their ideal values:
  the heavy-atom bonds of kvllib/topology.lib (plus the peptide bond and
  terminal patches) with the ideal lengths and angles of kvllib/parameters.lib
  (Engh & Huber 1991 values), looked up by atom type;
- clashes: pairs of heavy atoms closer than 2.2 A that are more than three
  bonds apart (disulfide bonds count as bonds);
- the share of residues whose phi/psi pair lies in the allowed regions of
  the Ramachandran plot (rectangles that approximate the allowed regions of
  Lovell et al. 2003: general, glycine and proline cases; residues without
  both angles are not counted).

Usage: quality.py FILE.pdb [...]   (prints one line per file)"""
import gzip
import math
import os
import sys

import gemmi
import numpy

KVLLIB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kvllib")
CLASH = 2.2


class Ideal:
    """Residue topologies (atom types, bonds) and ideal bond lengths and
    angles by atom type."""

    def __init__(self, kvllib=KVLLIB):
        self.types, self.bonds, self.patches = {}, {}, {}
        current = None
        with open(os.path.join(kvllib, "topology.lib")) as fh:
            for line in fh:
                w = line.split()
                if not w or w[0].startswith(("*", "!")):
                    continue
                if w[0] in ("RESI", "PRES"):
                    current = w[1]
                    table = self.types if w[0] == "RESI" else self.patches
                    table[current] = {}
                    self.bonds.setdefault(current, [])
                elif w[0] == "ATOM" and current:
                    (self.types.get(current) if current in self.types else self.patches[current])[w[1]] = w[2]
                elif w[0] == "BOND" and current:
                    self.bonds[current] += list(zip(w[1::2], w[2::2]))
        self.bond_length, self.angle = {}, {}
        section = None
        with open(os.path.join(kvllib, "parameters.lib")) as fh:
            for line in fh:
                w = line.split("!")[0].split()
                if not w or line.startswith("*"):
                    continue
                if w[0] in ("BONDS", "ANGLES", "DIHEDRALS", "IMPROPER", "IMPROPERS", "NONBONDED"):
                    section = w[0]
                elif section == "BONDS" and len(w) >= 4:
                    self.bond_length[(w[0], w[1])] = self.bond_length[(w[1], w[0])] = float(w[3])
                elif section == "ANGLES" and len(w) >= 5:
                    self.angle[(w[0], w[1], w[2])] = self.angle[(w[2], w[1], w[0])] = float(w[4])


def _atom_types(ideal, resname, first, last):
    types = dict(ideal.types.get(resname, {}))
    if first:
        patch = {"GLY": "GLYP", "PRO": "PROP"}.get(resname, "NTER")
        types.update(ideal.patches.get(patch, {}))
    if last:
        types.update(ideal.patches.get("CTER", {}))
    return types


def dihedral(p0, p1, p2, p3):
    b0, b1, b2 = p0 - p1, p2 - p1, p3 - p2
    b1 = b1 / numpy.linalg.norm(b1)
    v = b0 - numpy.dot(b0, b1) * b1
    w = b2 - numpy.dot(b2, b1) * b1
    return math.degrees(math.atan2(numpy.dot(numpy.cross(b1, v), w), numpy.dot(v, w)))


def allowed(resname, phi, psi):
    """Whether (phi, psi) lies in the allowed regions (degrees)."""
    if resname == "GLY":
        return abs(phi) >= 40.0
    if resname == "PRO":
        return -100.0 <= phi <= -40.0 and (psi >= -60.0 or psi <= -150.0)
    if -180.0 <= phi <= -45.0 and (psi >= 90.0 or psi <= -165.0):
        return True  # beta and polyproline
    if -180.0 <= phi <= -20.0 and -90.0 <= psi <= 90.0:
        return True  # right-handed helix and bridge
    if 30.0 <= phi <= 100.0 and -30.0 <= psi <= 90.0:
        return True  # left-handed helix
    return False


def read(path):
    """A structure from a PDB file, possibly compressed; columns after the
    temperature factor of atom records are dropped (some files hold other
    text there) and elements are taken from the atom names."""
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as fh:
        text = "".join(line[:66].rstrip() + "\n" if line.startswith(("ATOM", "HETATM")) else line for line in fh)
    return gemmi.read_pdb_string(text)


def evaluate(path, ideal=None):
    """A dict of the quality figures of the first model's protein chains."""
    ideal = ideal or Ideal()
    st = read(path)
    st.setup_entities()
    atoms, names, types, labels = [], [], [], []   # heavy atoms of standard residues
    index, residues = {}, []           # (chain, residue no.) -> {name: atom index}
    for chain in st[0]:
        polymer = [r for r in chain if r.name in ideal.types]
        for k, res in enumerate(polymer):
            rtypes = _atom_types(ideal, res.name, k == 0, k == len(polymer) - 1)
            here = {}
            for atom in res:
                if atom.element.name in ("H", "D") or atom.name in here:
                    continue
                here[atom.name] = len(atoms)
                atoms.append(atom.pos.tolist())
                names.append(atom.name)
                labels.append('%s%s:%s' % (res.name, res.seqid.num, atom.name))
                types.append(rtypes.get(atom.name))
            index[(chain.name, k)] = here
            residues.append((chain.name, k, res.name, len(polymer)))
    xyz = numpy.array(atoms, dtype=float).reshape(-1, 3)
    n = len(xyz)
    graph = [set() for _ in range(n)]
    bonds = []
    for chain, k, resname, nres in residues:
        here = index[(chain, k)]
        pairs = list(ideal.bonds.get(resname, []))
        if k == nres - 1:
            pairs += ideal.bonds.get("CTER", [])
        for a, b in pairs:
            ka, kb = k + a.startswith("+") - a.startswith("-"), k + b.startswith("+") - b.startswith("-")
            ia = index.get((chain, ka), {}).get(a.lstrip("+-"))
            ib = index.get((chain, kb), {}).get(b.lstrip("+-"))
            if ia is None or ib is None:
                continue
            if ka != kb and numpy.linalg.norm(xyz[ia] - xyz[ib]) > 2.5:
                continue  # chain break
            graph[ia].add(ib)
            graph[ib].add(ia)
            bonds.append((ia, ib))
    sg = [i for i, nm in enumerate(names) if nm == "SG"]
    for x in range(len(sg)):
        for y in range(x + 1, len(sg)):
            if numpy.linalg.norm(xyz[sg[x]] - xyz[sg[y]]) < 2.5:
                graph[sg[x]].add(sg[y])
                graph[sg[y]].add(sg[x])
    # bond and angle deviations
    dev_b = []
    for a, b in bonds:
        ref = ideal.bond_length.get((types[a], types[b]))
        if ref is not None:
            dev_b.append(numpy.linalg.norm(xyz[a] - xyz[b]) - ref)
    dev_a = []
    for j in range(n):
        nb = sorted(graph[j])
        for x in range(len(nb)):
            for y in range(x + 1, len(nb)):
                i, k = nb[x], nb[y]
                if names[j] == "SG" and (names[i] == "SG" or names[k] == "SG"):
                    continue  # disulfide angles are not in the parameters
                ref = ideal.angle.get((types[i], types[j], types[k]))
                if ref is None:
                    continue
                u, v = xyz[i] - xyz[j], xyz[k] - xyz[j]
                c = numpy.dot(u, v) / (numpy.linalg.norm(u) * numpy.linalg.norm(v))
                dev_a.append(math.degrees(math.acos(max(-1.0, min(1.0, c)))) - ref)
    # clashes between atoms more than three bonds apart
    near = [set() for _ in range(n)]
    for s in range(n):
        frontier, seen = {s}, {s}
        for _ in range(3):
            frontier = {b for a in frontier for b in graph[a]} - seen
            seen |= frontier
        near[s] = seen
    clashes = 0
    clash_pairs = []
    for s in range(0, n, 512):
        d = numpy.linalg.norm(xyz[s:s + 512, None, :] - xyz[None, :, :], axis=2)
        for a, b in zip(*numpy.nonzero(d < CLASH)):
            a += s
            if a < b and b not in near[a]:
                clashes += 1
                clash_pairs.append((labels[a], labels[b], round(float(d[a - s, b]), 2)))
    # Ramachandran
    counted = good = 0
    for chain, k, resname, nres in residues:
        here, prev, nxt = index[(chain, k)], index.get((chain, k - 1), {}), index.get((chain, k + 1), {})
        need = [prev.get("C"), here.get("N"), here.get("CA"), here.get("C"), nxt.get("N")]
        if any(i is None for i in need):
            continue
        p = [xyz[i] for i in need]
        if numpy.linalg.norm(p[0] - p[1]) > 2.5 or numpy.linalg.norm(p[3] - p[4]) > 2.5:
            continue
        counted += 1
        good += allowed(resname, dihedral(*p[0:4]), dihedral(*p[1:5]))

    def rms(v):
        return math.sqrt(sum(x * x for x in v) / len(v)) if v else float("nan")

    return {"atoms": n, "bond_rms": rms(dev_b), "angle_rms": rms(dev_a), "bonds": len(dev_b),
            "angles": len(dev_a), "clashes": clashes, "clash_pairs": clash_pairs,
            "rama_allowed": 100.0 * good / counted if counted else float("nan"), "rama_counted": counted}


def main(argv):
    ideal = Ideal()
    for path in argv[1:]:
        q = evaluate(path, ideal)
        print("%s: %d atoms, bonds RMS %.3f A (%d), angles RMS %.2f deg (%d), clashes %d, "
              "phi/psi allowed %.1f %% (%d)" % (path, q["atoms"], q["bond_rms"], q["bonds"], q["angle_rms"],
                                                 q["angles"], q["clashes"], q["rama_allowed"], q["rama_counted"]))


if __name__ == "__main__":
    main(sys.argv)
