"""Time per comparative model and restraint-making time, this tree beside a
baseline build in one run.

Systems: the trypsin example (1TRN_A on 1TAB_E, alignment of
bench/modelling) and self-models of 1, 2, 4 and 8 chains of an LDH-sized
unit of 330 residues (1TRN_A, 1ubq and the first 30 residues of 1A8O of the
shared structures, as three chains set apart; each unit copied further
along), each modelled on its own structure.

For every system and tree, kvlrun runs this script as a worker: it times
(CPU seconds of the process, so that other load on the machine does not
count) the initial model, the restraint making (with the homology distance
restraints apart) and one model's optimisation (no molecular dynamics) of
the `ComparativeModel` driver. The report gives both trees side by side and
the growth exponent of the restraint making from 1 to 8 units.

    python3 bench/model_time_bench.py --kvlrun build/bin/kvlrun \\
        --baseline OTHER/build/bin/kvlrun [--units 1,2,4,8] [--no-models]
"""
import argparse
import gzip
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
STRUCTURES = os.environ.get("KVL_STRUCTURES") or os.path.normpath(
    os.path.join(SOURCE, "..", "shared", "data", "structures"))

ONE_LETTER = {"ALA": "A", "ARG": "R", "ASN": "N", "ASP": "D", "CYS": "C", "GLN": "Q", "GLU": "E", "GLY": "G",
              "HIS": "H", "ILE": "I", "LEU": "L", "LYS": "K", "MET": "M", "PHE": "F", "PRO": "P", "SER": "S",
              "THR": "T", "TRP": "W", "TYR": "Y", "VAL": "V"}
CHAIN_IDS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"

# Pieces of one unit: file, residues kept (None: all), offset of the centre (A).
UNIT = [("1TRN_A.pdb.gz", None, (0.0, 0.0, 0.0)),
        ("1ubq.pdb", None, (55.0, 0.0, 0.0)),
        ("1A8O.pdb.gz", 30, (90.0, 0.0, 0.0))]
UNIT_STEP = (0.0, 140.0, 0.0)


def read_residues(path, limit):
    """Standard residues with a CA atom, first alternative location only:
    a list of (name, [(atom name, element, x, y, z)])."""
    opener = gzip.open if path.endswith(".gz") else open
    residues, keys = [], {}
    with opener(path, "rt") as f:
        for line in f:
            if line.startswith("ENDMDL"):
                break
            if not line.startswith("ATOM") or line[16] not in " A":
                continue
            name = line[17:20]
            if name not in ONE_LETTER:
                continue
            key = (line[21], line[22:27])
            if key not in keys:
                keys[key] = len(residues)
                residues.append((name, []))
            residues[keys[key]][1].append((line[12:16], line[76:78], float(line[30:38]), float(line[38:46]),
                                           float(line[46:54])))
    residues = [r for r in residues if any(a[0] == " CA " for a in r[1])]
    return residues[:limit] if limit else residues


def write_self_model(units, directory):
    """The template file and self-alignment of `units` units; returns
    (alignment path, template code, target code, residues)."""
    code = "unit%d" % units
    pieces = []
    for name, limit, offset in UNIT:
        res = read_residues(os.path.join(STRUCTURES, name), limit)
        n = sum(len(r[1]) for r in res)
        centre = [sum(a[2 + k] for r in res for a in r[1]) / n for k in range(3)]
        pieces.append((res, centre, offset))
    lines, chains, serial = [], [], 1
    for u in range(units):
        for res, centre, offset in pieces:
            chain = CHAIN_IDS[len(chains)]
            seq = []
            for number, (name, atoms) in enumerate(res, start=1):
                seq.append(ONE_LETTER[name])
                for atom, element, x, y, z in atoms:
                    p = [x - centre[0] + offset[0] + u * UNIT_STEP[0], y - centre[1] + offset[1] + u * UNIT_STEP[1],
                         z - centre[2] + offset[2] + u * UNIT_STEP[2]]
                    lines.append("ATOM  %5d %4s %3s %1s%4d    %8.3f%8.3f%8.3f  1.00 20.00          %2s" %
                                 (serial % 100000, atom, name, chain, number, p[0], p[1], p[2], element))
                    serial += 1
            lines.append("TER")
            chains.append("".join(seq))
    lines.append("END")
    with open(os.path.join(directory, code + "t.pdb"), "w") as f:
        f.write("\n".join(lines) + "\n")
    text = "/".join(chains) + "*"
    seq = "\n".join(text[k:k + 75] for k in range(0, len(text), 75))
    ali = os.path.join(directory, code + ".ali")
    with open(ali, "w") as f:
        f.write(">P1;%st\nstructureX:%st:.:.:.:.::::\n%s\n\n" % (code, code, seq))
        f.write(">P1;%s\nsequence:%s:     : :     : ::: 0.00: 0.00\n%s\n" % (code, code, seq))
    return ali, code + "t", code, sum(len(c) for c in chains)


def worker(args):
    """Runs inside kvlrun: one system, timings as one JSON line."""
    from korvanel import Environment, ComparativeModel
    env = Environment(atom_files_directory=[args.atom_dir])
    run = ComparativeModel(env, args.alignment, templates=[args.template], target=args.target, models=args.models,
                           md_level=None, output_dir=args.out)
    times = {"initial": 0.0, "restraints": 0.0, "distance": 0.0, "model": 0.0, "cg": {}}
    count_evaluations(run, times["cg"])

    def timed(key, call):
        def wrapped(*a, **k):
            t0 = time.process_time()
            try:
                return call(*a, **k)
            finally:
                times[key] += time.process_time() - t0
        return wrapped

    plain_restraints = run._restraints

    def restraints(ed, kind, *a, **k):
        t0 = time.process_time()
        try:
            return plain_restraints(ed, kind, *a, **k)
        finally:
            if kind == 'DISTANCE':
                times["distance"] += time.process_time() - t0

    run._restraints = restraints
    run.build_initial_model = timed("initial", run.build_initial_model)
    make_restraints = timed("restraints", run.make_restraints)

    def restraints_then_check(ed):
        groups = make_restraints(ed)
        if args.check:
            check(run, ed, groups["all"], args.check, times)
        return groups

    run.make_restraints = restraints_then_check
    if args.no_models:
        run.optimize = lambda *a, **k: 0.0
    else:
        run.optimize = timed("model", run.optimize)
    models = run.make()
    times["objective"] = models[0]["objective"]
    times["objectives"] = [m["objective"] for m in models]
    times["model"] /= max(len(models), 1)
    with open(args.result, "w") as f:
        json.dump(times, f)


def count_evaluations(run, cg):
    """Wraps the driver's conjugate-gradient runs: CPU seconds and objective
    evaluations (the energy data's pair-list counters, one per evaluation)
    of the runs with the pair potential on and of the others."""
    import ctypes
    from korvanel.comparative import _EnergySettings

    # Older trees mirror the energy data only up to its settings, with the
    # counters right after them; newer ones mirror the whole record.
    if any(name == "counters" for name, *_ in _EnergySettings._fields_):
        Counted = _EnergySettings
    else:
        class Counted(ctypes.Structure):
            _fields_ = [("settings", _EnergySettings), ("counters", ctypes.c_int32 * 10)]

    def settings(ed):
        c = Counted.from_address(ed)
        return c if Counted is _EnergySettings else c.settings

    plain_cg = run._cg

    def counts(ed):
        c = Counted.from_address(ed).counters
        return c[2] + c[3], c[3]

    def timed_cg(ed, atoms):
        key = "pair" if settings(ed).dynamic_korvanel else "plain"
        before, t0 = counts(ed), time.process_time()
        try:
            return plain_cg(ed, atoms)
        finally:
            after = counts(ed)
            entry = cg.setdefault(key, [0.0, 0, 0])
            entry[0] += time.process_time() - t0
            for k in range(2):
                entry[1 + k] += after[k] - before[k] if after[k] >= before[k] else after[k]

    run._cg = timed_cg


def check(run, ed, atoms, directory, times):
    """The objective value of the initial model with every restraint at
    full weight, its restraints file and the model (for the gradient check
    of restraint_forms_bench)."""
    import ctypes
    from korvanel._lib import lib
    f = lib.kvl_selection_objfunc
    f.restype = None
    ip, fp = ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_float)
    f.argtypes = [ctypes.c_void_p] * 3 + [ip, ctypes.c_int, ip, fp, fp, ctypes.c_int, ip]
    n = len(atoms)
    inds = (ctypes.c_int * n)(*atoms)
    span = (ctypes.c_int * 2)(0, 99999)
    from korvanel.comparative import N_PHYSICAL_TYPES as nphys
    scale = (ctypes.c_float * nphys)(*([1.0] * nphys))
    value, status = ctypes.c_float(0.0), ctypes.c_int(0)
    f(run.model._mdl, ed, run.env._libs, inds, n, span, ctypes.byref(value), scale, nphys, ctypes.byref(status))
    if status.value != 0:
        raise RuntimeError("objective function failed")
    times["objfunc"] = value.value
    run.model.write(os.path.join(directory, "model.pdb"))
    for name, res, types in (("kvl_file_open", ctypes.c_void_p, [ctypes.c_char_p, ctypes.c_char_p]),
                             ("kvl_restraints_write", None, [ctypes.c_void_p, ctypes.c_void_p, ip]),
                             ("kvl_file_close", None, [ctypes.c_void_p, ip])):
        getattr(lib, name).restype = res
        getattr(lib, name).argtypes = types
    fh = lib.kvl_file_open(os.fsencode(os.path.join(directory, "model.rsr")), b"w")
    lib.kvl_restraints_write(run.model._mdl, fh, ctypes.byref(status))
    lib.kvl_file_close(fh, ctypes.byref(status))


def run_worker(kvlrun, system, out, no_models, check_dir=None):
    # kvlrun writes its log beside the script: run a copy in the work folder.
    script = os.path.join(out, "model_time_worker.py")
    shutil.copyfile(os.path.abspath(__file__), script)
    result = os.path.join(out, "result.json")
    cmd = [kvlrun, script, "--worker", "--alignment", system["alignment"], "--template", system["template"],
           "--target", system["target"], "--atom-dir", system["atom_dir"], "--out", out, "--result", result,
           "--models", str(system.get("models", 1))]
    if no_models:
        cmd.append("--no-models")
    if check_dir:
        cmd += ["--check", check_dir]
    env = dict(os.environ)
    env["LIBS_LIB9v22"] = os.path.join(os.path.dirname(os.path.dirname(kvlrun)), "kvllib", "libs.lib")
    r = subprocess.run(cmd, capture_output=True, text=True, env=env, cwd=out)
    if r.returncode == 0 and os.path.exists(result):
        with open(result) as f:
            return json.load(f)
    log = script[:-3] + ".log"
    tail = open(log).read()[-1500:] if os.path.exists(log) else ""
    raise RuntimeError("%s failed (status %d): %s %s" % (" ".join(cmd), r.returncode, r.stderr[-1500:], tail))


def exponent(points):
    """Least-squares slope of log(time) over log(residues)."""
    xs = [math.log(n) for n, _ in points]
    ys = [math.log(max(t, 1e-9)) for _, t in points]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    sxx = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sxx if sxx > 0 else float("nan")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    p.add_argument("--alignment")
    p.add_argument("--template")
    p.add_argument("--target")
    p.add_argument("--atom-dir")
    p.add_argument("--out", default=".")
    p.add_argument("--result")
    p.add_argument("--check", help=argparse.SUPPRESS)
    p.add_argument("--kvlrun", default=os.path.join(SOURCE, "build", "bin", "kvlrun"))
    p.add_argument("--baseline", help="kvlrun of the baseline build")
    p.add_argument("--units", default="1,2,4,8", help="unit counts of the self-models")
    p.add_argument("--no-models", action="store_true", help="time the restraint making only")
    p.add_argument("--repeat", type=int, default=1,
                   help="runs of every system per tree, taking turns; the least CPU time of each is kept")
    p.add_argument("--models", type=int, default=1,
                   help="models of the trypsin example (seeds of the driver's series); time per model")
    a = p.parse_args()
    if a.worker:
        worker(a)
        return 0

    trees = [("new", os.path.abspath(a.kvlrun))]
    if a.baseline:
        trees.append(("ref", os.path.abspath(a.baseline)))
    with tempfile.TemporaryDirectory() as tmp:
        systems = [{"name": "trypsin 1TRN_A/1TAB_E", "residues": 224,
                    "alignment": os.path.join(HERE, "modelling", "alignments", "1TRN_A-1TAB_E.ali"),
                    "template": "1tab_e", "target": "1trn", "atom_dir": STRUCTURES, "models": a.models}]
        for units in [int(u) for u in a.units.split(",") if u.strip()]:
            ali, template, target, nres = write_self_model(units, tmp)
            systems.append({"name": "%d x LDH-sized unit" % units, "residues": nres, "units": units,
                            "alignment": ali, "template": template, "target": target, "atom_dir": tmp})
        header = "%-24s %8s" % ("system", "residues")
        for label, _ in trees:
            header += " %10s %10s %10s" % ("make " + label, "dist " + label, "model " + label)
        if len(trees) > 1:
            header += " %9s %9s" % ("make x", "model x")
        print(header)
        results = {}
        for s in systems:
            row = "%-24s %8d" % (s["name"], s["residues"])
            # The trees take turns; each keeps the least CPU time of its runs
            # (the same work every time: only other load on the machine varies).
            for _ in range(max(a.repeat, 1)):
                for label, kvlrun in trees:
                    out = tempfile.mkdtemp(dir=tmp)
                    r = run_worker(kvlrun, s, out, a.no_models)
                    best = results.setdefault((s["name"], label), r)
                    for key in ("initial", "restraints", "distance", "model"):
                        best[key] = min(best[key], r[key])
                    for key, (cpu, evaluations, lists) in r["cg"].items():
                        if key in best["cg"] and evaluations == best["cg"][key][1]:
                            best["cg"][key][0] = min(best["cg"][key][0], cpu)
            for label, _ in trees:
                r = results[(s["name"], label)]
                row += " %9.2fs %9.2fs %9.2fs" % (r["restraints"], r["distance"], r["model"])
            if len(trees) > 1:
                new, ref = results[(s["name"], "new")], results[(s["name"], "ref")]
                row += " %9.2f %9.2f" % (ref["restraints"] / max(new["restraints"], 1e-9),
                                         ref["model"] / max(new["model"], 1e-9) if new["model"] else 0.0)
            print(row)
            sys.stdout.flush()
        if not a.no_models:
            # Per tree: the trypsin models' objective values, and the CPU per
            # objective evaluation of the conjugate-gradient runs with the
            # pair potential against the others.
            for label, _ in trees:
                r = results[(systems[0]["name"], label)]
                print("%s: trypsin objectives %s" % (label, " ".join("%.2f" % v for v in r["objectives"])))
                cg = r.get("cg", {})
                if "pair" in cg and "plain" in cg and cg["pair"][1] and cg["plain"][1]:
                    pair_ms, plain_ms = (1000.0 * cg[k][0] / cg[k][1] for k in ("pair", "plain"))
                    print("%s: CPU per evaluation, pair-potential run %.3f ms (%d evaluations, %d pair lists), "
                          "other conjugate gradients %.3f ms (%d, %d): ratio %.2f"
                          % (label, pair_ms, cg["pair"][1], cg["pair"][2], plain_ms, cg["plain"][1],
                             cg["plain"][2], pair_ms / plain_ms))
        # The objective value of the trypsin example's initial model from
        # both trees; this tree's restraints and model for the gradient check.
        checked = {}
        for label, kvlrun in trees:
            out = tempfile.mkdtemp(dir=tmp)
            checked[label] = run_worker(kvlrun, systems[0], out, True, out)["objfunc"]
            if label == "new":
                new_check = out
        print("trypsin initial model, objective value: " +
              ", ".join("%s %.7g" % (label, v) for label, v in checked.items()))
        if "ref" in checked:
            print("relative difference %.2e" % (abs(checked["new"] - checked["ref"]) / max(abs(checked["ref"]), 1e-30)))
        bench = os.path.join(os.path.dirname(os.path.dirname(trees[0][1])), "bench", "restraint_forms_bench")
        if os.path.exists(bench):
            r = subprocess.run([bench, "--check", os.path.join(new_check, "model.pdb"),
                                os.path.join(new_check, "model.rsr")], capture_output=True, text=True)
            print(r.stdout.strip() or r.stderr[-800:])
        units = [s for s in systems if "units" in s]
        if len(units) >= 2:
            for label, _ in trees:
                make = exponent([(s["residues"], results[(s["name"], label)]["restraints"]) for s in units])
                dist = exponent([(s["residues"], results[(s["name"], label)]["distance"]) for s in units])
                print("%s: restraint making grows as residues^%.2f (distance restraints ^%.2f), %d to %d residues"
                      % (label, make, dist, units[0]["residues"], units[-1]["residues"]))
        if len(trees) > 1:
            print("make x, model x: the baseline's time over this tree's (above 1: faster now)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
