#!/usr/bin/python3
"""Time of align2d on the trypsin example pair (examples/data: human trypsin
1TRN_A, the sequence, on bovine trypsin 1TAB_E, the template structure),
beside EMBOSS needle on the same two sequences, in one run. With
--reference BUILD the same align2d call runs on another build's library
too (an earlier version), with the time ratio, and the two alignments are
compared: they must be identical.

    /usr/bin/python3 bench/align2d_speed_bench.py [--build build-tests]
        [--reference OTHER_BUILD] [--repeats 3]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
DATA = os.path.join(SOURCE, "examples", "data")

CHILD = r'''
import io, json, os, sys, time
from contextlib import redirect_stdout
build, data, out_dir, repeats = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
os.environ["LIBS_LIB9v22"] = os.path.join(build, "kvllib", "libs.lib")
sys.path.insert(0, os.path.join(build, "lib", "x86_64-linux"))
with redirect_stdout(io.StringIO()):
    import korvanel
    env = korvanel.Environment(atom_files_directory=(data,))
best = None
for r in range(repeats):
    with redirect_stdout(io.StringIO()):
        aln = korvanel.Alignment(env, os.path.join(data, "1trn-1tab.ali"), ["1tab_e", "1trn"])
    t0 = time.perf_counter()
    with redirect_stdout(io.StringIO()):
        korvanel.align2d(aln)
    t = time.perf_counter() - t0
    best = t if best is None else min(best, t)
out = os.path.join(out_dir, "out.ali")
with redirect_stdout(io.StringIO()):
    aln.write(out)
print(json.dumps({"seconds": best, "alignment": open(out).read()}))
'''


def sequences():
    """The two one-letter sequences of the example alignment."""
    seqs, code, rows = {}, None, []
    with open(os.path.join(DATA, "1trn-1tab.ali")) as f:
        lines = [l.rstrip("\n") for l in f]
    k = 0
    while k < len(lines):
        if lines[k].startswith(">P1;"):
            code, k, rows = lines[k][4:].strip(), k + 2, []
            while k < len(lines) and not lines[k].startswith(">P1;"):
                rows.append(lines[k].strip())
                k += 1
            seqs[code] = "".join(rows).rstrip("*").replace("-", "")
            continue
        k += 1
    return seqs["1trn"], seqs["1tab_e"]


def run_build(build, repeats, tmp):
    out = subprocess.run([sys.executable, "-c", CHILD, build, DATA, tmp, str(repeats)], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build-tests"))
    parser.add_argument("--reference")
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="kvl-align2d-speed-") as tmp:
        ours = run_build(os.path.abspath(args.build), args.repeats, tmp)
        rows = [("align2d, this build", ours["seconds"])]
        same = None
        if args.reference:
            ref = run_build(os.path.abspath(args.reference), args.repeats, tmp)
            rows.append(("align2d, reference build", ref["seconds"]))
            same = ref["alignment"] == ours["alignment"]
        if shutil.which("needle"):
            target, template = sequences()
            for name, seq in (("a", target), ("b", template)):
                with open(os.path.join(tmp, name + ".fa"), "w") as f:
                    f.write(">%s\n%s\n" % (name, seq))
            t0 = time.perf_counter()
            subprocess.run(["needle", "-asequence", os.path.join(tmp, "a.fa"), "-bsequence",
                            os.path.join(tmp, "b.fa"), "-gapopen", "10", "-gapextend", "0.5", "-outfile",
                            os.devnull, "-auto"], check=True)
            rows.append(("needle (sequences only)", time.perf_counter() - t0))
    print("align2d on 1TRN_A (sequence) with 1TAB_E (structure), best of %d" % args.repeats)
    print("| program | seconds | ratio to this build |")
    print("|---|---|---|")
    for name, t in rows:
        print("| %s | %.3f | %.2f |" % (name, t, t / ours["seconds"]))
    if same is not None:
        print("alignments of this build and the reference: %s" % ("identical" if same else "DIFFERENT"))


if __name__ == "__main__":
    main()
