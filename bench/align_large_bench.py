#!/usr/bin/python3
"""align() of two long sequences, global (the defaults) and local, at
several lengths: cells (L1 x L2) per second of this build, beside another
build (an earlier version) in the same run, alternating, and the alignments
of the two builds compared: they must be identical.

The pairs are made from one random sequence (fixed seed, background
residue frequencies) and a copy of it with substitutions, insertions and
deletions, so the alignments hold long aligned runs and gaps of every size.

    /usr/bin/python3 bench/align_large_bench.py --reference OTHER_BUILD
        [--build build] [--lengths 1000 2000 4000] [--repeats 3]
"""
import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)

CHILD = r'''
import io, json, os, sys, time
from contextlib import redirect_stdout
build, pairs_file, out_dir, local = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1"
os.environ["LIBS_LIB9v22"] = os.path.join(build, "kvllib", "libs.lib")
sys.path.insert(0, os.path.join(build, "lib", "x86_64-linux"))
with redirect_stdout(io.StringIO()):
    import korvanel
    env = korvanel.Environment()
pairs = json.load(open(pairs_file))
result = []
for k, (a, b) in enumerate(pairs):
    with redirect_stdout(io.StringIO()):
        aln = korvanel.Alignment(env)
        aln.append_sequence(a)
        aln.append_sequence(b)
    t0 = time.process_time()
    with redirect_stdout(io.StringIO()):
        if local:
            korvanel.align(aln, local_alignment=True, matrix_offset=-450.0)
        else:
            korvanel.align(aln)
    t = time.process_time() - t0
    out = os.path.join(out_dir, "out%d.ali" % k)
    with redirect_stdout(io.StringIO()):
        aln.write(out)
    result.append({"seconds": t, "alignment": open(out).read()})
print(json.dumps(result))
'''

ALPHABET = "ACDEFGHIKLMNPQRSTVWY"
FREQUENCIES = [0.0793, 0.0170, 0.0572, 0.0639, 0.0395, 0.0742, 0.0222, 0.0549, 0.0609, 0.0874,
               0.0215, 0.0443, 0.0466, 0.0384, 0.0487, 0.0640, 0.0588, 0.0706, 0.0145, 0.0362]


def pair(length, rng):
    """A random sequence of `length` residues and a mutated copy of it."""
    a = rng.choices(ALPHABET, FREQUENCIES, k=length)
    b = []
    for c in a:
        r = rng.random()
        if r < 0.02:
            continue  # deletion
        if r < 0.04:
            b.extend(rng.choices(ALPHABET, FREQUENCIES, k=rng.randint(1, 12)))  # insertion
        b.append(rng.choices(ALPHABET, FREQUENCIES)[0] if rng.random() < 0.35 else c)
    return "".join(a), "".join(b)


def run_build(build, pairs_file, tmp, local):
    out = subprocess.run([sys.executable, "-c", CHILD, build, pairs_file, tmp, "1" if local else "0"],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--reference", required=True)
    parser.add_argument("--lengths", type=int, nargs="+", default=[1000, 2000, 4000])
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    rng = random.Random(81)
    pairs = [pair(n, rng) for n in args.lengths]
    builds = [("this build", os.path.abspath(args.build)), ("reference", os.path.abspath(args.reference))]
    times = {}
    alignments = {}
    with tempfile.TemporaryDirectory(prefix="kvl-align-large-") as tmp:
        pairs_file = os.path.join(tmp, "pairs.json")
        with open(pairs_file, "w") as f:
            json.dump(pairs, f)
        for r in range(args.repeats):
            for local in (False, True):
                for name, build in builds if r % 2 == 0 else builds[::-1]:
                    for k, res in enumerate(run_build(build, pairs_file, tmp, local)):
                        key = (name, local, k)
                        times.setdefault(key, []).append(res["seconds"])
                        alignments.setdefault(key, res["alignment"])
    print("align() of a random sequence with a mutated copy, CPU seconds (median of %d runs, "
          "alternating with the reference), Mcells/s = L1 x L2 / CPU" % args.repeats)
    print("| mode | L1 x L2 | this build Mcells/s | reference Mcells/s | speed-up | alignments |")
    print("|---|---|---|---|---|---|")
    same_all = True
    for local in (False, True):
        for k, (a, b) in enumerate(pairs):
            cells = len(a) * len(b) / 1e6
            ours = statistics.median(times[("this build", local, k)])
            ref = statistics.median(times[("reference", local, k)])
            same = alignments[("this build", local, k)] == alignments[("reference", local, k)]
            same_all &= same
            print("| %s | %d x %d | %.1f | %.1f | %.2f | %s |" % (
                "local" if local else "global", len(a), len(b), cells / ours, cells / ref, ref / ours,
                "identical" if same else "DIFFERENT"))
    if not same_all:
        sys.exit(1)


if __name__ == "__main__":
    main()
