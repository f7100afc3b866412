#!/usr/bin/python3
"""Comparative-modelling benchmark on the trypsin-family pairs.

For each target-template pair (pairs.PAIRS, alignments in alignments/):
the template itself, Korvanel's initial model (template coordinates and
built atoms, before any optimisation), the models built by Korvanel (kvlrun with
build_models.py) and the model of Debian's ProMod3 (promod build-model, given
the same alignment) are scored against the target's experimental structure
with Debian's TMscore (GDT-TS, RMSD over the common residues) and with the
stereochemical checks of quality.py.

Usage:
  run_benchmark.py [--pairs 1TRN_A:1TAB_E ...] [--models N]
                   [--systems template,initial,korvanel,promod3] [--markdown FILE]
                   [--kvlrun PATH] [--work DIR]
Korvanel runs need a built tree: --kvlrun (default build/bin/kvlrun) and
LIBS_LIB9v22 (default build/kvllib/libs.lib)."""
import argparse
import gzip
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import pairs as P
import quality

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
# Debian's interpreter first: promod runs "python3" from the path.
ENV = dict(os.environ, PATH="/usr/bin:/bin:" + os.environ.get("PATH", ""))


def read_pir(path):
    """[(code, header line, row)] of the entries of a PIR file."""
    entries, text = [], open(path).read()
    for block in text.split(">P1;")[1:]:
        lines = block.splitlines()
        entries.append((lines[0].strip(), lines[1], "".join(lines[2:]).replace(" ", "").rstrip("*")))
    return entries


def pdb_lines(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as fh:
        return [l.rstrip("\n") for l in fh if l.startswith(("ATOM", "HETATM"))]


def renumbered(path, numbers, out):
    """Writes the ATOM records of the residues of `path` (in file order,
    first alternate location, no hydrogens) whose numbers[k] (k = residue index from 0) is
    not None, renumbered to that value, chain A, columns after the
    temperature factor dropped."""
    keep, k, last = [], -1, None
    for line in pdb_lines(path):
        if not line.startswith("ATOM"):
            continue
        key = (line[21], line[22:27])
        if key != last:
            k, last = k + 1, key
        if k >= len(numbers) or numbers[k] is None or line[16] not in " A" or is_hydrogen(line):
            continue
        keep.append(line[:16] + " " + line[17:21] + "A%4d " % numbers[k] + line[27:66])
    with open(out, "w") as fh:
        fh.write("\n".join(keep) + "\nEND\n")
    return out


def is_hydrogen(line):
    name = line[12:16].strip()
    return line[76:78].strip() in ("H", "D") or name[:1] == "H" or (name[:1].isdigit() and name[1:2] == "H")


def n_residues(path):
    keys = []
    for line in pdb_lines(path):
        if line.startswith("ATOM") and (not keys or keys[-1] != (line[21], line[22:27])):
            keys.append((line[21], line[22:27]))
    return len(keys)


def tmscore(model, native):
    """(GDT-TS in %, RMSD) of TMscore, the model given with residue numbers
    of the native."""
    r = subprocess.run(["TMscore", model, native], capture_output=True, text=True, env=ENV)
    gdt = re.search(r"GDT-TS-score=\s*([\d.]+)", r.stdout)
    rmsd = re.search(r"RMSD of\s+the common residues=\s*([\d.]+)", r.stdout)
    if not gdt or not rmsd:
        raise RuntimeError("TMscore failed on %s: %s" % (model, r.stdout[-500:] + r.stderr[-500:]))
    return 100.0 * float(gdt.group(1)), float(rmsd.group(1))


def aligned_pairs(row_template, row_target):
    """{template residue index: target residue index}, 0-based."""
    out, t, m = {}, -1, -1
    for a, b in zip(row_template, row_target):
        t += a != "-"
        m += b != "-"
        if a != "-" and b != "-":
            out[t] = m
    return out


def identity(row_template, row_target):
    same = sum(1 for a, b in zip(row_template, row_target) if a != "-" and a == b)
    return 100.0 * same / min(len(row_template.replace("-", "")), len(row_target.replace("-", "")))


class Pair:
    def __init__(self, target, template, work):
        self.target, self.template = target, template
        self.alignment = os.path.join(HERE, "alignments", P.alignment_name(target, template))
        entries = read_pir(self.alignment)
        self.row_template, self.row_target = entries[0][2], entries[-1][2]
        self.code = entries[-1][0]
        self.identity = identity(self.row_template, self.row_target)
        self.work = os.path.join(work, "%s-%s" % (target, template))
        os.makedirs(self.work, exist_ok=True)
        n = n_residues(P.structure_path(target))
        self.native = renumbered(P.structure_path(target), list(range(1, n + 1)),
                                 os.path.join(self.work, "native.pdb"))

    def score(self, model, numbered=False):
        """Scores of a model whose residues follow the target sequence from
        its first residue on; with `numbered`, residue numbers are the
        positions in the target sequence (models that may lack residues)."""
        if numbered:
            numbers = []
            for line in pdb_lines(model):
                if line.startswith("ATOM") and line[12:16].strip() == "CA":
                    numbers.append(int(line[22:26]))
        else:
            numbers = list(range(1, n_residues(model) + 1))
        ren = renumbered(model, numbers, model + ".ren.pdb")
        gdt, rmsd = tmscore(ren, self.native)
        q = quality.evaluate(model)
        return dict(gdt=gdt, rmsd=rmsd, bond=q["bond_rms"], angle=q["angle_rms"], clashes=q["clashes"],
                    rama=q["rama_allowed"])


def run_template(pair):
    """The template over its aligned residues, numbered as the target."""
    links = aligned_pairs(pair.row_template, pair.row_target)
    n = n_residues(P.structure_path(pair.template))
    numbers = [links[k] + 1 if k in links else None for k in range(n)]
    path = renumbered(P.structure_path(pair.template), numbers, os.path.join(pair.work, "template.pdb"))
    gdt, rmsd = tmscore(path, pair.native)
    q = quality.evaluate(P.structure_path(pair.template))
    return [dict(gdt=gdt, rmsd=rmsd, bond=q["bond_rms"], angle=q["angle_rms"], clashes=q["clashes"],
                 rama=q["rama_allowed"], seconds=float("nan"))]


def run_promod3(pair, models):
    """One model with ProMod3 (its protocol is deterministic)."""
    fasta = os.path.join(pair.work, "aln.fasta")
    with open(fasta, "w") as fh:
        fh.write(">target\n%s\n>%s\n%s\n" % (pair.row_target, pair.template, pair.row_template))
    template = renumbered(P.structure_path(pair.template), list(range(1, 10000)),
                          os.path.join(pair.work, "template-full.pdb"))
    out = os.path.join(pair.work, "promod3.pdb")
    start = time.time()
    r = subprocess.run(["promod", "build-model", "-f", fasta, "-p", template, "-o", out],
                       capture_output=True, text=True, env=ENV, cwd=pair.work)
    seconds = time.time() - start
    if r.returncode != 0 or not os.path.exists(out):
        raise RuntimeError("promod failed for %s: %s" % (pair.work, r.stderr[-2000:]))
    s = pair.score(out, numbered=True)  # termini without a template are left out
    s["seconds"] = seconds
    return [s]


def run_korvanel(pair, models, kvlrun, initial=False):
    """`models` models through kvlrun and build_models.py (with `initial`
    the initial model only: template coordinates and built atoms)."""
    env = dict(ENV)
    env.setdefault("LIBS_LIB9v22", os.path.join(SOURCE, "build", "kvllib", "libs.lib"))
    script = os.path.join(HERE, "build_models.py")
    start = time.time()
    r = subprocess.run([kvlrun, script, "--alignment", pair.alignment, "--templates", pair.template,
                        "--target", pair.code, "--atom-dir", P.STRUCTURES, "--models", str(models),
                        "--out", pair.work] + (["--initial-only"] if initial else []),
                       capture_output=True, text=True, env=env, cwd=pair.work)
    seconds = (time.time() - start) / (1 if initial else max(models, 1))
    if r.returncode != 0:
        log = os.path.join(pair.work, "build_models.log")
        tail = open(log).read()[-1500:] if os.path.exists(log) else ""
        raise RuntimeError("kvlrun failed for %s (status %d): %s%s" % (pair.work, r.returncode, r.stderr[-1500:],
                                                                      tail))
    if initial:
        s = pair.score(os.path.join(pair.work, "%s.ini" % pair.code))
        s["seconds"] = seconds
        return [s]
    out = []
    for k in range(1, models + 1):
        path = os.path.join(pair.work, "%s.B%04d.pdb" % (pair.code, k))
        s = pair.score(path)
        s["seconds"] = seconds
        out.append(s)
    return out


def mean(rows, key):
    vals = [r[key] for r in rows if not (isinstance(r[key], float) and math.isnan(r[key]))]
    return sum(vals) / len(vals) if vals else float("nan")


def cells(rows):
    if isinstance(rows, str):
        return [rows] * 7
    return ["%.1f" % mean(rows, "gdt"), "%.2f" % mean(rows, "rmsd"),
            "-" if math.isnan(mean(rows, "seconds")) else "%.0f" % mean(rows, "seconds"),
            "%.3f" % mean(rows, "bond"), "%.2f" % mean(rows, "angle"), "%.1f" % mean(rows, "clashes"),
            "%.1f" % mean(rows, "rama")]


def main():
    p = argparse.ArgumentParser(description="Comparative-modelling benchmark")
    p.add_argument("--pairs", nargs="+", help="TARGET:TEMPLATE pairs (default: all 11)")
    p.add_argument("--models", type=int, default=1)
    p.add_argument("--systems", default="template,korvanel,promod3")
    p.add_argument("--kvlrun", default=os.path.join(SOURCE, "build", "bin", "kvlrun"))
    p.add_argument("--work", default=None, help="keep the models here (default: a temporary folder)")
    p.add_argument("--markdown", help="also write the table to this file")
    a = p.parse_args()
    pairs = [tuple(x.split(":")) for x in a.pairs] if a.pairs else P.PAIRS
    systems = a.systems.split(",")
    work = a.work or tempfile.mkdtemp(prefix="kvl-bench-")
    header = ["target", "template", "id %"]
    names = {"template": "template", "initial": "Korvanel initial", "korvanel": "Korvanel", "promod3": "ProMod3"}
    for s in systems:
        header += ["%s %s" % (names[s], c) for c in ("GDT-TS", "RMSD", "s/model", "bond RMS", "angle RMS",
                                                    "clashes", "phi/psi ok %")]
    table = []
    for target, template in pairs:
        pair = Pair(target, template, work)
        row = [target, template, "%.1f" % pair.identity]
        for s in systems:
            try:
                if s == "template":
                    rows = run_template(pair)
                elif s == "promod3":
                    rows = run_promod3(pair, a.models)
                elif s == "initial":
                    rows = run_korvanel(pair, a.models, a.kvlrun, initial=True)
                else:
                    rows = run_korvanel(pair, a.models, a.kvlrun)
            except (RuntimeError, OSError) as e:
                print("%s %s %s: %s" % (target, template, s, e), file=sys.stderr)
                rows = "failed"
            row += cells(rows)
        table.append(row)
        print(" | ".join(row), flush=True)
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(r) + " |" for r in table]
    print("\n".join(lines))
    if a.markdown:
        with open(a.markdown, "w") as fh:
            fh.write("\n".join(lines) + "\n")
    if not a.work:
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
