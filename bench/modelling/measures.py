"""Per-residue measures of a model against the experimental structure, on
PDB files whose residues are numbered by their position in the target
sequence (chain A, as run_benchmark.renumbered writes them):

- gap-facing residues: target residues that the alignment pairs with no
  template residue (interior: not at the termini);
- CA distances to the native after TMscore's superposition (the rotation
  and translation that TMscore reports for the whole model, the one that
  maximises its TM-score), and the share of a set of residues within a
  cutoff (residues the model lacks count as misses);
- chi1 agreement: the share of residues with a chi1 angle in both files
  whose angles differ by at most 40 degrees;
- the objective value in the header of a Korvanel model."""
import gzip
import math
import re

import numpy

import quality

# The gamma atom of chi1 (N-CA-CB-gamma) by residue type.
GAMMA = {"ARG": "CG", "ASN": "CG", "ASP": "CG", "CYS": "SG", "GLN": "CG", "GLU": "CG", "HIS": "CG",
         "ILE": "CG1", "LEU": "CG", "LYS": "CG", "MET": "CG", "MSE": "CG", "PHE": "CG", "PRO": "CG",
         "SER": "OG", "THR": "OG1", "TRP": "CG", "TYR": "CG", "VAL": "CG1"}
CHI1_TOLERANCE = 40.0


def gap_facing(row_template, row_target, interior=False):
    """Positions (from 1) of the target residues aligned with a gap of the
    template; with `interior`, only those between the first and the last
    aligned pair (not the termini)."""
    paired = [i for i, (a, b) in enumerate(zip(row_template, row_target)) if a != "-" and b != "-"]
    out, k = [], 0
    for i, (a, b) in enumerate(zip(row_template, row_target)):
        if b != "-":
            k += 1
            if a == "-" and (not interior or (paired and paired[0] < i < paired[-1])):
                out.append(k)
    return out


def atoms(path):
    """{residue number: (residue name, {atom name: xyz})} of the ATOM records
    (first alternate location)."""
    opener = gzip.open if path.endswith(".gz") else open
    out = {}
    with opener(path, "rt") as fh:
        for line in fh:
            if not line.startswith("ATOM") or line[16] not in " A":
                continue
            num = int(line[22:26])
            name, here = out.setdefault(num, (line[17:20], {}))
            if line[17:20] == name:
                here.setdefault(line[12:16].strip(),
                                numpy.array([float(line[30:38]), float(line[38:46]), float(line[46:54])]))
    return out


def tmscore_superposition(stdout):
    """(t, u) of TMscore's output: the native frame is t + u x."""
    block = re.search(r"rotation matrix to rotate Chain-1 to Chain-2.*?\n.*?\n(.*?\n.*?\n.*?\n)", stdout, re.S)
    if not block:
        raise ValueError("no superposition in the TMscore output")
    rows = [[float(v) for v in line.split()[1:5]] for line in block.group(1).splitlines()]
    return numpy.array([r[0] for r in rows]), numpy.array([r[1:] for r in rows])


def ca_distances(model, native, superposition):
    """{residue number: CA distance} of the residues in both files, the model
    moved by `superposition` (t, u)."""
    t, u = superposition
    m, n = atoms(model), atoms(native)
    out = {}
    for num, (_, here) in m.items():
        if "CA" in here and num in n and "CA" in n[num][1]:
            out[num] = float(numpy.linalg.norm(t + u @ here["CA"] - n[num][1]["CA"]))
    return out


def share_within(distances, residues, cutoff):
    """% of `residues` whose distance is at most `cutoff` (NaN for none)."""
    if not residues:
        return float("nan")
    return 100.0 * sum(1 for r in residues if distances.get(r, math.inf) <= cutoff) / len(residues)


def dihedral(p0, p1, p2, p3):
    """Dihedral angle (degrees) of four points."""
    return quality.dihedral(p0, p1, p2, p3)


def chi1_angles(path):
    """{residue number: chi1 in degrees} of the residues with all four atoms."""
    out = {}
    for num, (name, here) in atoms(path).items():
        need = ("N", "CA", "CB", GAMMA.get(name))
        if all(a in here for a in need):
            out[num] = dihedral(*(here[a] for a in need))
    return out


def chi1_agreement(model, native, tolerance=CHI1_TOLERANCE):
    """(% of the residues with chi1 in both files whose angles differ by at
    most `tolerance` degrees, number of such residues)."""
    a, b = chi1_angles(model), chi1_angles(native)
    common = [r for r in a if r in b]
    if not common:
        return float("nan"), 0
    good = sum(1 for r in common if abs((a[r] - b[r] + 180.0) % 360.0 - 180.0) <= tolerance)
    return 100.0 * good / len(common), len(common)


def objective(path):
    """The objective value of a model's header (None when absent)."""
    with open(path) as fh:
        for line in fh:
            if line.startswith("ATOM"):
                break
            m = re.match(r"REMARK\s+6\s+KORVANEL OBJECTIVE FUNCTION:\s*(\S+)", line)
            if m:
                return float(m.group(1))
    return None
