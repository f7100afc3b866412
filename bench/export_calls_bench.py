"""Calls of the library's exports made by the Python package, this tree
beside a baseline build in one run: one `ComparativeModel.make()` of one
model of the trypsin example (1TRN_A on 1TAB_E, examples/data) and one
`SequenceDB.search` that lists 20 chains of a database of 200 made-up
chains (20 of them relatives of the target).

Each tree's kvlrun runs this script as a worker, which wraps every export
of the package's C floor (`korvanel._capi.lib`) in a counter and prints the
counts to a file; the report gives the totals side by side and the
exports called most often.

    python3 bench/export_calls_bench.py --kvlrun build/bin/kvlrun \\
        [--baseline OTHER/build/bin/kvlrun] [--top 8]
"""
import argparse
import collections
import io
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
from contextlib import redirect_stdout

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
EXAMPLES = os.path.join(SOURCE, "examples", "data")
AMINO = "ACDEFGHIKLMNPQRSTVWY"


def counting(lib, names):
    """Wraps the exports `names` of `lib` in counters; returns the counts
    (export -> calls) and a function that takes the wrappers away."""
    counts = collections.Counter()
    wrapped = {}
    for name in names:
        try:
            function = getattr(lib, name)
        except AttributeError:
            continue

        def wrapper(*args, _function=function, _name=name):
            counts[_name] += 1
            return _function(*args)
        wrapped[name] = function
        setattr(lib, name, wrapper)

    def restore():
        for name, function in wrapped.items():
            setattr(lib, name, function)
    return counts, restore


def pir(chains):
    return "".join(">P1;%s\nsequence:%s:::::::-1.00:-1.00\n%s*\n\n" % (c, c, s) for c, s in chains)


def worker(out):
    with redirect_stdout(io.StringIO()):
        import korvanel  # noqa: F401
    from korvanel import _capi, Alignment, ComparativeModel, Environment, SequenceDB
    from korvanel._capi import lib

    result = {}
    with redirect_stdout(io.StringIO()):
        env = Environment(atom_files_directory=[EXAMPLES])
        run = ComparativeModel(env, os.path.join(EXAMPLES, "1trn-1tab.ali"), templates=["1tab_e"], target="1trn",
                               models=1, output_dir=out)
    counts, restore = counting(lib, _capi.SIGNATURES)
    try:
        with redirect_stdout(io.StringIO()):
            run.make()
    finally:
        restore()
    result["make"] = dict(counts)

    rng = random.Random(7)
    target = "".join(rng.choice(AMINO) for _ in range(120))
    chains = []
    for k in range(200):
        if k % 10 == 0:
            seq = "".join(rng.choice(AMINO) if rng.random() < 0.3 else c for c in target)
        else:
            seq = "".join(rng.choice(AMINO) for _ in range(rng.randint(90, 150)))
        chains.append(("chain%03d" % k, seq))
    db_file, ali_file = os.path.join(out, "db.pir"), os.path.join(out, "target.ali")
    with open(db_file, "w") as f:
        f.write(pir(chains))
    with open(ali_file, "w") as f:
        f.write(pir([("target", target)]))
    with redirect_stdout(io.StringIO()):
        db = SequenceDB(env, db_file)
        aln = Alignment(env, ali_file)
    counts, restore = counting(lib, _capi.SIGNATURES)
    try:
        with redirect_stdout(io.StringIO()):
            hits = db.search(aln, search_top_list=20, n_randomizations=10)
    finally:
        restore()
    result["search"] = dict(counts)
    result["hits"] = len(hits)
    with open(os.path.join(out, "result.json"), "w") as f:
        json.dump(result, f)


def run_worker(kvlrun):
    out = tempfile.mkdtemp(prefix="kvlcalls-")
    try:
        script = os.path.join(out, "export_calls_worker.py")
        shutil.copyfile(os.path.abspath(__file__), script)
        env = dict(os.environ)
        env["LIBS_LIB9v22"] = os.path.join(os.path.dirname(os.path.dirname(kvlrun)), "kvllib", "libs.lib")
        env["KVL_BENCH_SOURCE"] = SOURCE
        r = subprocess.run([kvlrun, script, "--worker", "--out", out], capture_output=True, text=True, env=env,
                           cwd=out)
        result = os.path.join(out, "result.json")
        if r.returncode != 0 or not os.path.exists(result):
            log = script[:-3] + ".log"
            tail = open(log).read()[-1500:] if os.path.exists(log) else ""
            raise RuntimeError("%s failed (status %d): %s %s" % (kvlrun, r.returncode, r.stderr[-1500:], tail))
        with open(result) as f:
            return json.load(f)
    finally:
        shutil.rmtree(out, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    p.add_argument("--out", help=argparse.SUPPRESS)
    p.add_argument("--kvlrun", default=os.path.join(SOURCE, "build", "bin", "kvlrun"))
    p.add_argument("--baseline", help="kvlrun of the baseline build")
    p.add_argument("--top", type=int, default=8, help="exports listed per case (default 8)")
    a = p.parse_args()
    if a.worker:
        return worker(a.out)
    trees = [("new", os.path.abspath(a.kvlrun))]
    if a.baseline:
        trees.append(("baseline", os.path.abspath(a.baseline)))
    results = {name: run_worker(kvlrun) for name, kvlrun in trees}
    print("export calls%s" % "".join("%12s" % name for name, _ in trees))
    for case, label in (("make", "one-model make()"), ("search", "20-hit search")):
        print("%-20s%s" % (label, "".join("%12d" % sum(results[name][case].values()) for name, _ in trees)))
    print("chains listed by the search: %s" % ", ".join("%s %d" % (n, results[n]["hits"]) for n, _ in trees))
    for case in ("make", "search"):
        for name, _ in trees:
            top = collections.Counter(results[name][case]).most_common(a.top)
            print("%s, %s: %s" % (case, name, ", ".join("%s %d" % item for item in top)))


if __name__ == "__main__":
    if "--worker" in sys.argv:
        SOURCE = os.environ.get("KVL_BENCH_SOURCE", SOURCE)
        EXAMPLES = os.path.join(SOURCE, "examples", "data")
    main()
