"""align3d beside TM-align on the trypsin-family structure pairs of the
shared data, in one run.

For every pair the two chains are first aligned by sequence (`align`), then
by align3d (CA atoms, gap penalties 0 and 1.75, equivalence within 3.5 A).
The report gives, side by side, align3d's aligned residue pairs, the pairs
within 3.5 A and the RMS deviation over both, and TM-align's aligned length,
RMSD and TM-score, with the times of both and their ratio. The RMS over all
final pairs and over those within 3.5 A is recomputed with numpy from the
superposed coordinates and the final alignment and compared with align3d's
report (they must agree to 1e-3 A).

    PYTHONPATH=build/lib/x86_64-linux LIBS_LIB9v22=build/kvllib/libs.lib \\
        /usr/bin/python3 bench/align3d_bench.py [--tmalign TMalign]
"""
import argparse
import ctypes
import gzip
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from contextlib import redirect_stdout

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
STRUCTURES = os.environ.get("KVL_STRUCTURES") or os.path.normpath(
    os.path.join(SOURCE, "..", "shared", "data", "structures"))
sys.path.insert(0, os.path.join(SOURCE, "python"))

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import Environment, Alignment, align, align3d  # noqa: E402
from korvanel._lib import lib, declare, new_string  # noqa: E402
from korvanel.comparative import _AlignmentHead, _StructureHead  # noqa: E402

# The homologous pairs of the shared data's table.
PAIRS = [("1TRN_A", "1TAB_E"), ("1EUF_A", "1FQ3_A"), ("1FXY_A", "1TRM_A"), ("1SPJ_A", "2A31_A"),
         ("1TRN_A", "1CHO_E"), ("1BTH_H", "1FAX_A"), ("1TRN_A", "1A0L_A"), ("1TRN_A", "3RP2_A"),
         ("1CHO_E", "1HNE_E"), ("1GHW_H", "1LMW_B"), ("1OSS_A", "2AIP_A")]
CUTOFF = 3.5

declare("kvl_alignment_structure_get", ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int)
declare("kvl_int2_get", ctypes.c_int, ctypes.c_void_p, ctypes.c_int, ctypes.c_int)
declare("kvl_int1_pt", ctypes.POINTER(ctypes.c_int), ctypes.c_void_p)
declare("kvl_float1_pt", ctypes.POINTER(ctypes.c_float), ctypes.c_void_p)
declare("kvl_coordinates_atmnam_get", ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int)

REPORT = {
    "aligned": re.compile(r"Numb of aligned residues\s*:\s*(\d+)"),
    "atoms": re.compile(r"Numb of aligned atoms\s*:\s*(\d+)\s+(\d+)"),
    "rms": re.compile(r"RMS after superposition\s*:\s*([\d.]+)\s+([\d.]+)"),
}


def ca_of_entry(aln, entry):
    """{residue (from 1): CA coordinates} of an entry's superposed structure."""
    s = _StructureHead.from_address(lib.kvl_alignment_structure_get(aln._aln, entry))
    cd = s.cd
    n = cd.natm
    x, y, z = (np.ctypeslib.as_array(lib.kvl_float1_pt(ctypes.addressof(getattr(cd, c))), shape=(n,))
               for c in "xyz")
    residue = np.ctypeslib.as_array(lib.kvl_int1_pt(ctypes.addressof(cd.iresatm)), shape=(n,))
    cas = {}
    for k in range(n):
        if new_string(lib.kvl_coordinates_atmnam_get(ctypes.addressof(cd), k)).strip() == "CA":
            cas.setdefault(int(residue[k]), np.array([x[k], y[k], z[k]], dtype=np.float64))
    return cas


def numpy_rms(aln):
    """RMS over all aligned CA pairs and over those within the cutoff."""
    head = _AlignmentHead.from_address(aln._aln)
    ialn = ctypes.addressof(head.ialn)
    ca1, ca2 = ca_of_entry(aln, 0), ca_of_entry(aln, 1)
    d = []
    for p in range(head.naln):
        r1, r2 = lib.kvl_int2_get(ialn, p, 0), lib.kvl_int2_get(ialn, p, 1)
        if r1 > 0 and r2 > 0 and r1 in ca1 and r2 in ca2:
            d.append(np.linalg.norm(ca1[r1] - ca2[r2]))
    d = np.array(d)
    near = d[d <= CUTOFF]
    return np.sqrt(np.mean(d ** 2)), np.sqrt(np.mean(near ** 2)), len(d), len(near)


def run_align3d(env, workdir, a, b):
    path = os.path.join(workdir, "pair.ali")
    with open(path, "w") as f:
        for code in (a, b):
            f.write(">P1;%s\nstructureX:%s:FIRST:@:END:::::\n*\n" % (code, code))
    with redirect_stdout(io.StringIO()):
        aln = Alignment(env, path, [a, b])
        align(aln, gap_penalties_1d=(-450.0, -50.0))
    start = time.perf_counter()
    with redirect_stdout(io.StringIO()) as out:
        align3d(aln, fit_atoms="CA", gap_penalties_3d=(0.0, CUTOFF / 2), output="LONG")
    elapsed = time.perf_counter() - start
    log = out.getvalue()
    found = {key: rx.findall(log)[-1] for key, rx in REPORT.items()}
    return aln, found, elapsed


def run_tmalign(program, workdir, a, b):
    files = []
    for code in (a, b):
        target = os.path.join(workdir, code + ".pdb")
        with gzip.open(os.path.join(STRUCTURES, code + ".pdb.gz"), "rb") as src, open(target, "wb") as dst:
            shutil.copyfileobj(src, dst)
        files.append(target)
    start = time.perf_counter()
    out = subprocess.run([program] + files, check=True, capture_output=True, text=True).stdout
    elapsed = time.perf_counter() - start
    m = re.search(r"Aligned length=\s*(\d+), RMSD=\s*([\d.]+)", out)
    tm = re.findall(r"TM-score=\s*([\d.]+)", out)
    return int(m.group(1)), float(m.group(2)), float(tm[0]), elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tmalign", default=shutil.which("TMalign") or "TMalign")
    args = parser.parse_args()
    with redirect_stdout(io.StringIO()):
        env = Environment(atom_files_directory=[STRUCTURES])
    header = ("%-15s | %7s %7s %7s %7s %8s %8s | %7s %7s %6s %8s | %6s"
              % ("pair", "pairs", "<3.5A", "RMS<3.5", "RMSall", "np-diff", "time s", "TM-len", "RMSD",
                 "TM", "time s", "ratio"))
    print(header)
    print("-" * len(header))
    worst = 0.0
    with tempfile.TemporaryDirectory() as workdir:
        for a, b in PAIRS:
            aln, rep, t_kvl = run_align3d(env, workdir, a, b)
            rms_within, rms_all = float(rep["rms"][0]), float(rep["rms"][1])
            np_all, np_within, n_all, n_within = numpy_rms(aln)
            diff = max(abs(np_all - rms_all), abs(np_within - rms_within))
            worst = max(worst, diff)
            assert n_all == int(rep["atoms"][1]) and n_within == int(rep["atoms"][0]), (a, b, rep, n_all, n_within)
            tm_len, tm_rmsd, tm_score, t_tm = run_tmalign(args.tmalign, workdir, a, b)
            print("%-15s | %7d %7d %7.3f %7.3f %8.1e %8.3f | %7d %7.2f %6.3f %8.3f | %6.2f"
                  % (a + "/" + b, int(rep["aligned"]), int(rep["atoms"][0]), rms_within, rms_all, diff, t_kvl,
                     tm_len, tm_rmsd, tm_score, t_tm, t_kvl / t_tm))
    print("\nLargest difference between the reported RMS and numpy's: %.1e A (limit 1e-3)" % worst)
    return 0 if worst < 1e-3 else 1


if __name__ == "__main__":
    sys.exit(main())
