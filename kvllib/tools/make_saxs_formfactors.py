#!/usr/bin/python3
"""Writes kvllib/formfactors-int_tab_solvation.lib (element form factors)
and kvllib/formfactors-residues.lib (one scattering centre per residue).

Element lines: name, a1..a5, c, b1..b5, V. The amplitudes a, widths b and
constant c are the five-Gaussian fits of the neutral-atom X-ray form factors
f(s) = c + sum a_j exp(-b_j (sin(theta)/lambda)^2) of
  Waasmaier, D. & Kirfel, A. (1995) Acta Cryst. A51, 416-431, Table 1,
typed from the publication. V (cubic Angstrom) is the displaced solvent
volume of the atom from
  Fraser, R.D.B., MacRae, T.P. & Suzuki, E. (1978) J. Appl. Cryst. 11,
  693-694 (H 5.15, C 16.44, N 2.49, O 9.13, P 5.73, S 19.86),
and, for Mg and Au which that table lacks, the volume of a sphere of the
metallic radius (Pauling, L. (1960) The Nature of the Chemical Bond, 3rd
ed.: Mg 1.60, Au 1.44 Angstrom).

Line i fills slot i: 1 H, 3 C, 4 N, 5 O, 8 Mg, 9 P, 10 S, 15 Au. Slots 2,
6, 7 and 11 to 14 are never assigned by the slot rules; their lines are
named "--" and hold zero coefficients (no scattering).

Residue lines ("CA" mode): name, a1, b1, a2, b2, c, V with
f(s) = a1 exp(-b1 s^2) + a2 exp(-b2 s^2) + c, s = 4 pi sin(theta)/lambda.
They are fitted here, by least squares over s in 0..1 1/A, to the vacuum
form factor of the residue's atoms (in-chain composition, hydrogens
included) summed from the element lines; V is the sum of the atoms'
volumes. The widths are searched on a logarithmic grid and the amplitudes
and constant solved linearly for each pair (amplitudes kept positive).

Usage: make_saxs_formfactors.py [output directory]
"""
import math
import os
import sys

import numpy as np

# name: (a1..a5, c, b1..b5)  Waasmaier & Kirfel (1995)
WK95 = {
    "H": ((0.413048, 0.294953, 0.187491, 0.080701, 0.023736), 0.000049,
          (15.569946, 32.398468, 5.711404, 61.889874, 1.334118)),
    "C": ((2.657506, 1.078079, 1.490909, -4.241070, 0.713791), 4.297983,
          (14.780758, 0.776775, 42.086843, -0.000294, 0.239535)),
    "N": ((11.893780, 3.277479, 1.858092, 0.858927, 0.912985), -11.804902,
          (0.000158, 10.232723, 30.344690, 0.656065, 0.217287)),
    "O": ((2.960427, 2.508818, 0.637853, 0.722838, 1.142756), 0.027014,
          (14.182259, 5.936858, 0.112726, 34.958481, 0.390240)),
    "Mg": ((4.708971, 1.194814, 1.558157, 1.170413, 3.239403), 0.126842,
           (4.875207, 108.506079, 0.111516, 48.292407, 1.928171)),
    "P": ((1.950541, 4.146930, 1.494560, 1.522042, 5.729711), 0.155233,
          (0.908139, 27.044953, 0.071280, 67.520190, 1.981173)),
    "S": ((6.372157, 5.154568, 1.473732, 1.635073, 1.209372), 0.154722,
          (1.514347, 22.092528, 0.061373, 55.445176, 0.646925)),
    "Au": ((16.777389, 19.317156, 32.979682, 5.595453, 10.576854), -6.279078,
           (0.122737, 8.621570, 1.256902, 38.008821, 0.000601)),
}
ATOMIC_NUMBER = {"H": 1, "C": 6, "N": 7, "O": 8, "Mg": 12, "P": 15, "S": 16, "Au": 79}
VOLUME = {"H": 5.15, "C": 16.44, "N": 2.49, "O": 9.13, "P": 5.73, "S": 19.86,
          "Mg": 4.0 / 3.0 * math.pi * 1.60 ** 3, "Au": 4.0 / 3.0 * math.pi * 1.44 ** 3}
SLOTS = ["H", "--", "C", "N", "O", "--", "--", "Mg", "P", "S", "--", "--", "--", "--", "Au"]

# In-chain residue compositions (C, H, N, O, S), types 1-20 in library order.
RESIDUES = [("ALA", 3, 5, 1, 1, 0), ("CYS", 3, 5, 1, 1, 1), ("ASP", 4, 5, 1, 3, 0), ("GLU", 5, 7, 1, 3, 0),
            ("PHE", 9, 9, 1, 1, 0), ("GLY", 2, 3, 1, 1, 0), ("HIS", 6, 7, 3, 1, 0), ("ILE", 6, 11, 1, 1, 0),
            ("LYS", 6, 12, 2, 1, 0), ("LEU", 6, 11, 1, 1, 0), ("MET", 5, 9, 1, 1, 1), ("ASN", 4, 6, 2, 2, 0),
            ("PRO", 5, 7, 1, 1, 0), ("GLN", 5, 8, 2, 2, 0), ("ARG", 6, 12, 4, 1, 0), ("SER", 3, 5, 1, 2, 0),
            ("THR", 4, 7, 1, 2, 0), ("VAL", 5, 9, 1, 1, 0), ("TRP", 11, 10, 2, 1, 0), ("TYR", 9, 9, 1, 2, 0)]


def element_f(name, s):
    a, c, b = WK95[name]
    q = (s / (4.0 * math.pi)) ** 2
    return c + sum(aj * np.exp(-bj * q) for aj, bj in zip(a, b))


def check_sums():
    for name, (a, c, _) in WK95.items():
        z = sum(a) + c
        if abs(z - ATOMIC_NUMBER[name]) > 0.05:
            raise SystemExit("f(0) of %s is %.4f, not its atomic number" % (name, z))


def fit_residue(target, s):
    best = None
    widths = np.exp(np.linspace(math.log(0.005), math.log(5.0), 60))
    for i, b1 in enumerate(widths):
        for b2 in widths[i + 1:]:
            A = np.stack([np.exp(-b1 * s * s), np.exp(-b2 * s * s), np.ones_like(s)], axis=1)
            x, *_ = np.linalg.lstsq(A, target, rcond=None)
            if x[0] < 0.0 or x[1] < 0.0:
                continue
            err = float(np.sum((A @ x - target) ** 2))
            if best is None or err < best[0]:
                best = (err, x[0], b1, x[1], b2, x[2])
    return best[1:]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    check_sums()
    lines = ["# Element X-ray form factors (Waasmaier & Kirfel 1995) and displaced volumes",
             "# name a1 a2 a3 a4 a5 c b1 b2 b3 b4 b5 V"]
    for name in SLOTS:
        if name == "--":
            lines.append("-- " + " ".join(["0.000000"] * 12))
            continue
        a, c, b = WK95[name]
        vals = list(a) + [c] + list(b) + [VOLUME[name]]
        lines.append(name + " " + " ".join("%.6f" % v for v in vals))
    with open(os.path.join(out, "formfactors-int_tab_solvation.lib"), "w") as f:
        f.write("\n".join(lines) + "\n")

    s = np.linspace(0.0, 1.0, 201)
    res = ["# Residue form factors fitted to summed element form factors", "# name a1 b1 a2 b2 c V"]
    for name, nc, nh, nn, no, ns in RESIDUES:
        counts = {"C": nc, "H": nh, "N": nn, "O": no, "S": ns}
        target = sum(n * element_f(e, s) for e, n in counts.items())
        v = sum(n * VOLUME[e] for e, n in counts.items())
        a1, b1, a2, b2, c = fit_residue(target, s)
        res.append("%s %.5f %.5f %.5f %.5f %.5f %.3f" % (name, a1, b1, a2, b2, c, v))
    with open(os.path.join(out, "formfactors-residues.lib"), "w") as f:
        f.write("\n".join(res) + "\n")


if __name__ == "__main__":
    main()
