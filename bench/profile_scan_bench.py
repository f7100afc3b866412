"""Profile-profile scan beside hhalign (Debian hhsuite) on the same pairs, in
one run: which listed profile each query ranks first.

Profiles: one-sequence profiles of the shared structures (../shared/data
from the source tree): the 18 trypsin-like serine protease chains (one
family) and four unrelated proteins (ubiquitin 1ubq, crambin 1ejg, the
capsid domain 1A8O, the amyloid fragment 2BEG chain A). Queries: the
protease targets of the data's homologous pair table. Each query is scanned
against every other profile (no database pass, every profile aligned; CCMAT
column scores, BLOSUM62 x 100 PSSMs) and ranked by alignment score; hhalign
aligns the query with each of the same profiles and ranks them by its score.
The table gives both top hits, whether each is a family member, whether
they agree, and the scan's time beside hhalign's.

    PYTHONPATH=build-tests/lib/x86_64-linux LIBS_LIB9v22=build-tests/kvllib/libs.lib \\
        /usr/bin/python3 bench/profile_scan_bench.py [--jobs 3]
"""
import argparse
import concurrent.futures
import gzip
import io
import os
import shutil
import subprocess
import sys
import tempfile
import time
from contextlib import redirect_stdout

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
STRUCTURES = os.environ.get("KVL_STRUCTURES") or os.path.normpath(
    os.path.join(SOURCE, "..", "shared", "data", "structures"))
MATRIX = os.path.join(SOURCE, "kvllib", "as1.sim.mat")

ONE_LETTER = {"ALA": "A", "ARG": "R", "ASN": "N", "ASP": "D", "CYS": "C", "GLN": "Q", "GLU": "E", "GLY": "G",
              "HIS": "H", "ILE": "I", "LEU": "L", "LYS": "K", "MET": "M", "PHE": "F", "PRO": "P", "SER": "S",
              "THR": "T", "TRP": "W", "TYR": "Y", "VAL": "V", "MSE": "M"}
PROTEASES = ["1TRN_A", "1TAB_E", "1EUF_A", "1FQ3_A", "1FXY_A", "1TRM_A", "1SPJ_A", "2A31_A", "1CHO_E",
             "1BTH_H", "1FAX_A", "1A0L_A", "3RP2_A", "1HNE_E", "1GHW_H", "1LMW_B", "1OSS_A", "2AIP_A"]
OTHERS = {"1ubq": ("1ubq.pdb", "A"), "1ejg": ("1ejg.pdb", "A"), "1A8O": ("1A8O.pdb.gz", "A"),
          "2BEG_A": ("2BEG.pdb.gz", "A")}
QUERIES = ["1TRN_A", "1EUF_A", "1FXY_A", "1SPJ_A", "1BTH_H", "1CHO_E", "1GHW_H", "1OSS_A"]

# Scan settings: BLOSUM62 x 100 (lambda of the half-bit matrix / 100).
SETTINGS = dict(matrix_offset=0.0, lam=0.0035, gap_penalties_1d=(-900.0, -50.0), score_type="CCMAT",
                weights_type="HH1", score_offset=-50.0)


def chain_sequence(path, chain=None):
    """One-letter sequence of the first model's CA atoms (first chain when
    none is named), first alternate location only."""
    opener = gzip.open if path.endswith(".gz") else open
    seq, seen = [], set()
    with opener(path, "rt") as f:
        for line in f:
            if line.startswith("ENDMDL"):
                break
            if not line.startswith(("ATOM", "HETATM")) or line[12:16] != " CA ":
                continue
            if chain is None:
                chain = line[21]
            key = (line[21], line[22:27])
            if line[21] != chain or key in seen or line[17:20] not in ONE_LETTER:
                continue
            seen.add(key)
            seq.append(ONE_LETTER[line[17:20]])
    return "".join(seq)


def hhalign_score(query_fa, target_fa, work):
    out = os.path.join(work, os.path.basename(query_fa) + "-" + os.path.basename(target_fa) + ".hhr")
    subprocess.run(["hhalign", "-i", query_fa, "-t", target_fa, "-o", out, "-v", "0", "-cpu", "1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as f:
        for line in f:
            if line.startswith("Probab="):
                fields = dict(item.split("=") for item in line.split())
                return float(fields["Score"])
    return float("-inf")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--jobs", type=int, default=3, help="hhalign processes at once")
    args = parser.parse_args()
    if not shutil.which("hhalign"):
        sys.exit("hhalign (Debian hhsuite) is not installed")
    with redirect_stdout(io.StringIO()):
        from korvanel import Environment, Profile
        from korvanel.pssmdb import profile_scan
        env = Environment()

    sequences = {name: chain_sequence(os.path.join(STRUCTURES, name + ".pdb.gz")) for name in PROTEASES}
    for name, (file, chain) in OTHERS.items():
        sequences[name] = chain_sequence(os.path.join(STRUCTURES, file), chain)
    family = {name: ("protease" if name in PROTEASES else name) for name in sequences}

    work = tempfile.mkdtemp(prefix="scan-bench-")
    try:
        files = {}
        for name, seq in sequences.items():
            files[name] = os.path.join(work, name + ".prf")
            with redirect_stdout(io.StringIO()):
                Profile.from_sequences(env, [seq], codes=[name]).write(files[name])
            with open(os.path.join(work, name + ".fa"), "w") as f:
                f.write(">%s\n%s\n" % (name, seq))

        rows, scan_time = [], 0.0
        pairs = [(q, t) for q in QUERIES for t in sequences if t != q]
        t0 = time.perf_counter()
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            hh = dict(zip(pairs, pool.map(lambda p: hhalign_score(os.path.join(work, p[0] + ".fa"),
                                                                  os.path.join(work, p[1] + ".fa"), work), pairs)))
        hh_time = time.perf_counter() - t0
        for q in QUERIES:
            targets = [t for t in sequences if t != q]
            with redirect_stdout(io.StringIO()):
                query = Profile.from_sequences(env, [sequences[q]], codes=[q])
                t0 = time.perf_counter()
                hits = profile_scan(env, query, None, [files[t] for t in targets], MATRIX,
                                    alignment_prefix=os.path.join(work, q), **SETTINGS)
                scan_time += time.perf_counter() - t0
            ranked = sorted(hits, key=lambda h: -h.score)
            top, second = ranked[0], ranked[1]
            top_name = top.hit[:-4]
            best_other = max((h for h in hits if family[h.hit[:-4]] != family[q]), key=lambda h: h.score)
            hh_top = max(targets, key=lambda t: hh[(q, t)])
            rows.append((q, top_name, top.score, second.score, best_other.score, top.fid,
                         family[top_name] == family[q], hh_top, hh[(q, hh_top)], family[hh_top] == family[q],
                         top_name == hh_top))

        print("Profile-profile scan beside hhalign: top hit of each query among %d profiles "
              "(%d proteases, %d other proteins)" % (len(sequences), len(PROTEASES), len(OTHERS)))
        print("%-8s | %-8s %7s %7s %9s %6s %6s | %-8s %7s %6s | %s" % (
            "query", "scan top", "score", "2nd", "best out", "%id", "family", "hh top", "score", "family",
            "agree"))
        for r in rows:
            print("%-8s | %-8s %7d %7d %9d %6.1f %6s | %-8s %7.1f %6s | %s" % (
                r[0], r[1], r[2], r[3], r[4], r[5], "yes" if r[6] else "NO", r[7], r[8],
                "yes" if r[9] else "NO", "yes" if r[10] else "no"))
        n = len(rows)
        print("family member first: scan %d/%d, hhalign %d/%d; same top hit %d/%d" % (
            sum(r[6] for r in rows), n, sum(r[9] for r in rows), n, sum(r[10] for r in rows), n))
        print("time: scan %.2f s for %d queries x %d profiles; hhalign %.2f s wall for the same %d pairs "
              "(%d processes); ratio hhalign/scan %.1f" % (scan_time, n, len(sequences) - 1, hh_time,
                                                           len(pairs), args.jobs, hh_time / max(scan_time, 1e-9)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
