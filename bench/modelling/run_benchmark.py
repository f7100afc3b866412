#!/usr/bin/python3
"""Comparative-modelling benchmark on the trypsin-family pairs (pairs.PAIRS)
and the broad set of many families (broad_pairs.tsv, chains of
promod3-data's structure database).

For each alignment mode (structure: the committed alignments/ of the
trypsin set, TMalign's alignments of the broad set; needle: EMBOSS needle
sequence alignments; align2d: korvanel.align2d's alignments with its
default settings; all but the committed ones made at run time) and each
target-template pair: the template itself, Korvanel's initial
model (<target>.ini, template coordinates and built atoms) and optimised
models (kvlrun with build_models.py), optionally the same from a baseline
source tree ("Korvanel (before)"), and the model of Debian's ProMod3 (promod
build-model, given the same alignment) are scored against the target's
experimental structure: GDT-TS and RMSD from Debian's TMscore, the CA
distances of the gap-facing residues after TMscore's superposition, chi1
agreement (measures.py) and the stereochemical checks of quality.py.

Usage:
  run_benchmark.py [--set trypsin,broad] [--pairs 1TRN_A:1TAB_E ...] [--models N]
                   [--alignments structure,needle,align2d] [--promod3-alignments MODES]
                   [--systems template,korvanel,promod3] [--baseline DIR] [--jobs N]
                   [--driver-option NAME=VALUE ...] [--markdown FILE] [--work DIR]
                   [--results FILE] [--from-results FILE]
Korvanel runs need a built tree: --kvlrun (default build/bin/kvlrun) and
LIBS_LIB9v22 (default build/kvllib/libs.lib)."""
import argparse
import concurrent.futures
import gzip
import json
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import broad
import make_alignments
import measures
import pairs as P
import quality

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
# Debian's interpreter first: promod runs "python3" from the path.
# One thread per program: pairs run in parallel.
ENV = dict(os.environ, PATH="/usr/bin:/bin:" + os.environ.get("PATH", ""), OMP_NUM_THREADS="1",
           OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1", OPENMM_CPU_THREADS="1")
MODES = ("structure", "needle", "align2d")
SETS = ("trypsin", "broad")


def read_pir(path):
    """[(code, header line, row)] of the entries of a PIR file."""
    entries = []
    with open(path) as fh:
        text = fh.read()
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
    """(GDT-TS in %, RMSD, TMscore's output) of a model given with residue
    numbers of the native."""
    r = subprocess.run(["TMscore", model, native], capture_output=True, text=True, env=ENV)
    gdt = re.search(r"GDT-TS-score=\s*([\d.]+)", r.stdout)
    rmsd = re.search(r"RMSD of\s+the common residues=\s*([\d.]+)", r.stdout)
    if not gdt or not rmsd:
        raise RuntimeError("TMscore failed on %s: %s" % (model, r.stdout[-500:] + r.stderr[-500:]))
    return 100.0 * float(gdt.group(1)), float(rmsd.group(1)), r.stdout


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


def tmalign_pir(target, template, structures):
    """The PIR text of TMalign's structural alignment of the template with
    the target (their structure files in `structures`)."""
    paths = [os.path.join(structures, n + ".pdb.gz") for n in (template, target)]
    with tempfile.TemporaryDirectory(prefix="kvl-tmalign-") as tmp:
        plain = []
        for path in paths:
            plain.append(os.path.join(tmp, os.path.basename(path)[:-3]))
            with gzip.open(path, "rt") as src, open(plain[-1], "w") as dst:
                dst.write(src.read())
        r = subprocess.run(["TMalign"] + plain, capture_output=True, text=True, env=ENV)
    lines = r.stdout.splitlines()
    marks = [k for k, l in enumerate(lines) if l.startswith('(":" denotes')]
    if r.returncode != 0 or not marks or len(lines) < marks[0] + 4:
        raise RuntimeError("TMalign failed on %s %s: %s" % (template, target, r.stdout[-500:] + r.stderr[-500:]))
    row_template, row_target = lines[marks[0] + 1].strip(), lines[marks[0] + 3].strip()
    code = P.target_code(target)
    return ("C; %s on %s, aligned by structure (TMalign)\n"
            "\n>P1;%s\nstructureX:%s:.:.:.:.::::\n%s\n"
            "\n>P1;%s\nsequence:%s:     : :     : ::: 0.00: 0.00\n%s\n"
            % (target, template, template.lower(), template, make_alignments.lines(row_template), code, code,
               make_alignments.lines(row_target)))


def align2d_pir(target, template, structures, kvlrun, libs, path):
    """Writes korvanel.align2d's alignment (default settings) of the
    target's sequence onto the template structure to `path`."""
    seqs = ["".join(r[0] for r in make_alignments.residues(os.path.join(structures, n + ".pdb.gz")))
            for n in (template, target)]
    r = subprocess.run([kvlrun, os.path.join(HERE, "align2d_pir.py"), "--template", template,
                        "--template-sequence", seqs[0], "--target", P.target_code(target), "--target-sequence",
                        seqs[1], "--atom-dir", structures, "--out", path],
                       capture_output=True, text=True, env=dict(ENV, LIBS_LIB9v22=libs),
                       cwd=os.path.dirname(path))
    if r.returncode != 0 or not os.path.exists(path):
        raise RuntimeError("align2d failed on %s %s: %s" % (template, target, r.stderr[-1500:]))
    # the template entry first, the target last, as the other routes write them
    entries = {e[0]: e for e in read_pir(path)}
    first, last = entries[template.lower()], entries[P.target_code(target)]
    with open(path, "w") as fh:
        fh.write("C; %s on %s, aligned by korvanel.align2d (default settings)\n" % (target, template))
        for code, header, row in (first, last):
            fh.write("\n>P1;%s\n%s\n%s\n" % (code, header, make_alignments.lines(row)))


def needle_identity(target, template, structures):
    """Global identity (%) of needle's alignment over the shorter sequence,
    the measure that puts a pair into its identity band."""
    seqs = ["".join(r[0] for r in make_alignments.residues(os.path.join(structures, n + ".pdb.gz")))
            for n in (target, template)]
    row_a, row_b = make_alignments.needle_rows(*seqs)
    return 100.0 * sum(1 for x, y in zip(row_a, row_b) if x != "-" and x == y) / min(map(len, seqs))


class Pair:
    """A target-template pair in one alignment mode, with its work folder.
    `structures` holds the chains' files NAME.pdb.gz; `band` is the pair's
    identity band (broad set)."""

    def __init__(self, target, template, mode, work, structures=P.STRUCTURES, pair_set="trypsin", band=None,
                 tree=None):
        self.target, self.template, self.mode = target, template, mode
        self.structures, self.pair_set, self.band = structures, pair_set, band
        self.work = os.path.join(work, pair_set, mode, "%s-%s" % (target, template))
        os.makedirs(self.work, exist_ok=True)
        if mode == "structure" and pair_set == "trypsin":
            self.alignment = os.path.join(HERE, "alignments", P.alignment_name(target, template))
        else:
            self.alignment = os.path.join(self.work, P.alignment_name(target, template))
            if mode == "align2d":
                align2d_pir(target, template, structures, tree["kvlrun"], tree["libs"], self.alignment)
            else:
                text = (tmalign_pir(target, template, structures) if mode == "structure"
                        else make_alignments.needle_pir(target, template, structures))
                with open(self.alignment, "w") as fh:
                    fh.write(text)
        entries = read_pir(self.alignment)
        self.row_template, self.row_target = entries[0][2], entries[-1][2]
        self.code = entries[-1][0]
        self.identity = identity(self.row_template, self.row_target)
        self.gap_facing = measures.gap_facing(self.row_template, self.row_target)
        self.interior = measures.gap_facing(self.row_template, self.row_target, interior=True)
        n = n_residues(self.structure(target))
        self.native = renumbered(self.structure(target), list(range(1, n + 1)),
                                 os.path.join(self.work, "native.pdb"))

    def structure(self, name):
        return os.path.join(self.structures, name + ".pdb.gz")

    def score(self, model, numbered=False, quality_of=None):
        """Scores of a model whose residues follow the target sequence from
        its first residue on; with `numbered`, residue numbers are the
        positions in the target sequence (models that may lack residues).
        Stereochemistry is that of `quality_of` (default: the model)."""
        if numbered:
            numbers = []
            for line in pdb_lines(model):
                if line.startswith("ATOM") and line[12:16].strip() == "CA":
                    numbers.append(int(line[22:26]))
        else:
            numbers = list(range(1, n_residues(model) + 1))
        ren = renumbered(model, numbers, model + ".ren.pdb")
        return self.score_numbered(ren, quality_of or model)

    def score_numbered(self, ren, quality_of):
        gdt, rmsd, out = tmscore(ren, self.native)
        dist = measures.ca_distances(ren, self.native, measures.tmscore_superposition(out))
        chi1, _ = measures.chi1_agreement(ren, self.native)
        q = quality.evaluate(quality_of)
        return dict(gdt=gdt, rmsd=rmsd, bond=q["bond_rms"], angle=q["angle_rms"], clashes=q["clashes"],
                    rama=q["rama_allowed"], chi1=chi1, gap2=measures.share_within(dist, self.gap_facing, 2.0),
                    gap4=measures.share_within(dist, self.gap_facing, 4.0),
                    inner4=measures.share_within(dist, self.interior, 4.0), seconds=float("nan"))


def run_template(pair):
    """The template over its aligned residues, numbered as the target (it
    has no gap-facing residues)."""
    links = aligned_pairs(pair.row_template, pair.row_target)
    n = n_residues(pair.structure(pair.template))
    numbers = [links[k] + 1 if k in links else None for k in range(n)]
    path = renumbered(pair.structure(pair.template), numbers, os.path.join(pair.work, "template.pdb"))
    s = pair.score_numbered(path, pair.structure(pair.template))
    s["gap2"] = s["gap4"] = s["inner4"] = float("nan")
    return {"template": [s]}


def run_promod3(pair):
    """One model with ProMod3 (its protocol is deterministic); termini
    without a template are left out of its model."""
    fasta = os.path.join(pair.work, "aln.fasta")
    with open(fasta, "w") as fh:
        fh.write(">target\n%s\n>%s\n%s\n" % (pair.row_target, pair.template, pair.row_template))
    template = renumbered(pair.structure(pair.template), list(range(1, 10000)),
                          os.path.join(pair.work, "template-full.pdb"))
    out = os.path.join(pair.work, "promod3.pdb")
    start = time.time()
    r = subprocess.run(["promod", "build-model", "-f", fasta, "-p", template, "-o", out],
                       capture_output=True, text=True, env=ENV, cwd=pair.work)
    seconds = time.time() - start
    if r.returncode != 0 or not os.path.exists(out):
        raise RuntimeError("promod failed for %s: %s" % (pair.work, r.stderr[-2000:]))
    s = pair.score(out, numbered=True)
    s["seconds"] = seconds
    return {"promod3": [s]}


def run_korvanel(pair, models, kvlrun, libs, options, label):
    """`models` models through kvlrun and build_models.py in
    <work>/<label>: the initial model and the optimised ones, each with its
    objective value."""
    env = dict(ENV, LIBS_LIB9v22=libs)
    out = os.path.join(pair.work, label)
    os.makedirs(out, exist_ok=True)
    script = os.path.join(HERE, "build_models.py")
    extra = [x for o in options for x in ("--option", o)]
    start = time.time()
    r = subprocess.run([kvlrun, script, "--alignment", pair.alignment, "--templates", pair.template,
                        "--target", pair.code, "--atom-dir", pair.structures, "--models", str(models),
                        "--out", out] + extra, capture_output=True, text=True, env=env, cwd=out)
    seconds = (time.time() - start) / max(models, 1)
    if r.returncode != 0:
        log = os.path.join(out, "build_models.log")
        tail = ""
        if os.path.exists(log):
            with open(log) as fh:
                tail = fh.read()[-1500:]
        raise RuntimeError("kvlrun failed for %s (status %d): %s%s" % (out, r.returncode, r.stderr[-1500:], tail))
    initial = pair.score(os.path.join(out, "%s.ini" % pair.code))
    rows = []
    for k in range(1, models + 1):
        path = os.path.join(out, "%s.B%04d.pdb" % (pair.code, k))
        s = pair.score(path)
        s["seconds"] = seconds
        s["objective"] = measures.objective(path)
        rows.append(s)
    return {label: rows, label + " initial": [initial]}


def job(kind, pair, cfg):
    """One system on one pair (run in a worker process)."""
    try:
        if kind == "template":
            return run_template(pair)
        if kind == "promod3":
            return run_promod3(pair)
        tree = cfg["baseline"] if kind == "before" else cfg["current"]
        return run_korvanel(pair, cfg["models"], tree["kvlrun"], tree["libs"], tree["options"], kind)
    except (RuntimeError, OSError, ValueError, subprocess.SubprocessError) as e:
        return {"error": "%s %s %s %s: %s" % (pair.mode, pair.target, pair.template, kind, e)}


# ---- tables ----

MEASURES = ("gdt", "rmsd", "gap2", "gap4", "inner4", "rama", "chi1", "bond", "angle", "clashes", "seconds")


def finite(v):
    return v is not None and not (isinstance(v, float) and math.isnan(v))


def mean(rows, key):
    vals = [r[key] for r in rows if finite(r.get(key))]
    return sum(vals) / len(vals) if vals else float("nan")


def median(vals):
    vals = [v for v in vals if finite(v)]
    return statistics.median(vals) if vals else float("nan")


def views(result, korvanel_labels):
    """{view name: measures} of one pair: the template, ProMod3, and for
    each Korvanel run its initial model, the mean over its models and the
    lowest-objective model."""
    out = {}
    if "template" in result:
        out["template"] = result["template"][0]
    for label in korvanel_labels:
        if label not in result:
            continue
        models = result[label]
        name = "Korvanel" if label == "korvanel" else "Korvanel (before)"
        out[name + " initial"] = result[label + " initial"][0]
        out[name + " mean"] = {k: mean(models, k) for k in MEASURES}
        with_objective = [m for m in models if m["objective"] is not None]
        if with_objective:
            out[name + " lowest objective"] = min(with_objective, key=lambda m: m["objective"])
    if "promod3" in result:
        out["ProMod3"] = result["promod3"][0]
    return out


def fmt(v, digits=1):
    return "-" if not finite(v) else "%.*f" % (digits, v)


def markdown(header, rows):
    return ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)] + ["| " + " | ".join(r) + " |"
                                                                             for r in rows]


TITLES = {("trypsin", "structure"): "Structure-based alignments (alignments/)",
          ("broad", "structure"): "Structure-based alignments (TMalign, made at run time)",
          "needle": "Sequence alignments (EMBOSS needle, EBLOSUM62, gap open 10, extension 0.5)",
          "align2d": "Alignments of korvanel.align2d (default settings) onto the template structure"}


def mode_report(mode, pairs, results, models, korvanel_labels, pair_set="trypsin"):
    """The summary and per-pair tables of one alignment mode."""
    per_pair = [views(results.get((mode, p.target, p.template), {}), korvanel_labels) for p in pairs]
    names = []
    for v in per_pair:
        names += [n for n in v if n not in names]
    order = ["template", "Korvanel initial", "Korvanel mean", "Korvanel lowest objective",
             "Korvanel (before) initial", "Korvanel (before) mean", "Korvanel (before) lowest objective", "ProMod3"]
    names = [n for n in order if n in names]
    title = TITLES.get((pair_set, mode)) or TITLES[mode]
    if pair_set != "trypsin":
        title = "%s pairs: %s" % (pair_set.capitalize(), title)
    lines = ["## %s" % title, ""]
    header = ["system", "GDT-TS", "RMSD", "gap-facing <= 2 A %", "gap-facing <= 4 A %",
              "interior gap-facing <= 4 A %", "phi/psi ok %",
              "chi1 ok %", "bond RMS", "angle RMS", "clashes", "s/model"]
    rows = []
    for n in names:
        col = lambda k: median([v[n][k] for v in per_pair if n in v])
        label = n.replace(" mean", " mean of models")
        rows.append([label, fmt(col("gdt")), fmt(col("rmsd"), 2), fmt(col("gap2")),
                     fmt(col("gap4")), fmt(col("inner4")), fmt(col("rama")), fmt(col("chi1")), fmt(col("bond"), 3),
                     fmt(col("angle"), 2),
                     fmt(col("clashes")), fmt(col("seconds"), 0)])
    lines += ["Medians over the %d pairs (%d Korvanel models per pair)." % (len(pairs), models), ""]
    lines += markdown(header, rows) + [""]
    for label in korvanel_labels:
        runs = [(results.get((mode, p.target, p.template), {}), v) for p, v in zip(pairs, per_pair)]
        name = "Korvanel" if label == "korvanel" else "Korvanel (before)"
        runs = [(r, v) for r, v in runs if label in r and name + " lowest objective" in v]
        if not runs:
            continue
        above = sum(1 for r, v in runs if v[name + " lowest objective"]["gdt"] >= v[name + " initial"]["gdt"])
        best = sum(1 for r, v in runs if v[name + " lowest objective"]["gdt"] >= max(m["gdt"] for m in r[label]))
        lines.append("- %s: the lowest-objective model's GDT-TS is at or above the initial model's in %d of %d "
                     "pairs; it is also the most accurate of the %d models in %d of %d pairs."
                     % (name, above, len(runs), models, best, len(runs)))
    lines.append("")
    short = {"template": "template", "Korvanel initial": "initial", "Korvanel mean": "mean",
             "Korvanel lowest objective": "lowest", "Korvanel (before) initial": "before initial",
             "Korvanel (before) mean": "before mean", "Korvanel (before) lowest objective": "before lowest",
             "ProMod3": "ProMod3"}
    # One table per measure; GDT-TS also gives the most accurate model after
    # each lowest-objective one, and the seconds per model.
    ids = [[p.target, p.template, "%.1f" % p.identity, str(len(p.gap_facing)), str(len(p.interior))]
           for p in pairs]
    first = ["target", "template", "id %", "gap-facing", "interior"]
    columns = []
    for n in names:
        columns.append((short[n], n, None))
        if n.endswith("lowest objective"):
            label = "korvanel" if n.startswith("Korvanel lowest") else "before"
            columns.append((short[n].replace("lowest", "best"), None, label))
    timed = [n for n in names if n in ("Korvanel mean", "Korvanel (before) mean", "ProMod3")]
    rows = []
    for p, v, ident in zip(pairs, per_pair, ids):
        r = results.get((mode, p.target, p.template), {})
        row = list(ident)
        for _, n, label in columns:
            if n:
                row.append(fmt(v[n]["gdt"]) if n in v else "failed")
            else:
                row.append(fmt(max(m["gdt"] for m in r[label])) if label in r else "failed")
        row += [fmt(v[n]["seconds"], 0) if n in v else "failed" for n in timed]
        rows.append(row)
    header = first + [c[0] for c in columns] + ["s/model %s" % short[n].replace(" mean", "") for n in timed]
    lines += ["GDT-TS per pair:", ""] + markdown(header, rows) + [""]
    for key, title, views_of in (("gap4", "Gap-facing residues within 4 A (%) per pair:",
                                  [n for n in names if n != "template"]),
                                 ("inner4", "Interior gap-facing residues within 4 A (%) per pair:",
                                  [n for n in names if n != "template"]),
                                 ("chi1", "Chi1 agreement (%) per pair:", names),
                                 ("rama", "Allowed phi/psi (%) per pair:", names)):
        rows = [ident + [fmt(v[n][key]) if n in v else "failed" for n in views_of]
                for v, ident in zip(per_pair, ids)]
        lines += [title, ""] + markdown(first + [short[n] for n in views_of], rows) + [""]
    return lines


def band_report(pair_set, entries, models):
    """Medians per identity band and alignment route of the Korvanel runs,
    beside ProMod3 given the needle alignment of the same pairs."""
    modes = [m for m in MODES if any(d["mode"] == m for d in entries)]
    promod = {(d["target"], d["template"]): d["results"]["promod3"][0] for d in entries
              if d["mode"] == "needle" and "promod3" in d["results"]}
    header = ["band", "route", "pairs", "template", "initial", "lowest objective", "best of %d" % models,
              "ProMod3 (needle)", "lowest - ProMod3", "gap-facing <= 2 A %", "gap-facing <= 4 A %",
              "ProMod3 gap-facing <= 4 A %", "phi/psi ok %", "ProMod3 phi/psi ok %", "chi1 ok % initial",
              "chi1 ok % lowest", "ProMod3 chi1 ok %", "s/model", "ProMod3 s/model", "lowest >= initial"]
    rows = []
    for band in list(broad.BANDS) + ["all"]:
        for m in modes:
            sel = [d for d in entries if d["mode"] == m and (band == "all" or d.get("band") == band)]
            runs = [d for d in sel if "korvanel" in d["results"]]
            if not sel:
                continue
            v = [views(d["results"], ["korvanel"]) for d in runs]
            v = [x for x in v if "Korvanel lowest objective" in x]
            col = lambda n, k: median([x[n][k] for x in v if n in x])
            pm = [promod[(d["target"], d["template"])] for d in sel if (d["target"], d["template"]) in promod]
            pcol = lambda k: median([x[k] for x in pm])
            best = median([max(r["gdt"] for r in d["results"]["korvanel"]) for d in runs])
            diffs = [x["Korvanel lowest objective"]["gdt"] - promod[(d["target"], d["template"])]["gdt"]
                     for d, x in zip(runs, v) if (d["target"], d["template"]) in promod]
            above = sum(1 for x in v if x["Korvanel lowest objective"]["gdt"] >= x["Korvanel initial"]["gdt"])
            rows.append([band, m, str(len(sel)), fmt(col("template", "gdt")), fmt(col("Korvanel initial", "gdt")),
                         fmt(col("Korvanel lowest objective", "gdt")), fmt(best), fmt(pcol("gdt")),
                         fmt(median(diffs)), fmt(col("Korvanel lowest objective", "gap2")),
                         fmt(col("Korvanel lowest objective", "gap4")), fmt(pcol("gap4")),
                         fmt(col("Korvanel lowest objective", "rama")), fmt(pcol("rama")),
                         fmt(col("Korvanel initial", "chi1")), fmt(col("Korvanel lowest objective", "chi1")),
                         fmt(pcol("chi1")),
                         fmt(col("Korvanel mean", "seconds"), 1), fmt(pcol("seconds"), 1),
                         "%d of %d" % (above, len(v))])
    return (["## %s pairs: medians per identity band and alignment route" % pair_set.capitalize(), "",
             "GDT-TS of the template, Korvanel's initial model, its lowest-objective model and the best of its "
             "%d models, ProMod3 given the needle alignment; the median over pairs of the lowest-objective "
             "model's GDT-TS minus ProMod3's; gap-facing shares, allowed phi/psi and chi1 agreement of the "
             "lowest-objective model (chi1 also of the initial model; '-' where the structures have no side "
             "chains); "
             "seconds per model; pairs whose lowest-objective model is at or above the initial model "
             "(GDT-TS)." % models, ""] + markdown(header, rows) + [""])


class Saved:
    """A pair as saved in a results file."""

    def __init__(self, d):
        self.target, self.template, self.identity = d["target"], d["template"], d["identity"]
        self.gap_facing, self.interior = d["gap_facing"], d["interior"]


def report(saved, path=None):
    """Prints the tables of saved results (and writes them to `path`)."""
    lines = []
    for pair_set in saved.get("sets", ["trypsin"]):
        of_set = [d for d in saved["pairs"] if d.get("set", "trypsin") == pair_set]
        if any(d.get("band") for d in of_set):
            lines += band_report(pair_set, of_set, saved["models"])
        for m in saved["modes"]:
            entries = [d for d in of_set if d["mode"] == m]
            if not entries:
                continue
            results = {(m, d["target"], d["template"]): d["results"] for d in entries}
            lines += mode_report(m, [Saved(d) for d in entries], results, saved["models"], saved["korvanel"],
                                 pair_set)
    print("\n".join(lines))
    if path:
        with open(path, "w") as fh:
            fh.write("\n".join(lines))


def main():
    p = argparse.ArgumentParser(description="Comparative-modelling benchmark")
    p.add_argument("--set", default="trypsin",
                   help="pair sets, any of trypsin,broad (broad: broad_pairs.tsv, chains of promod3-data's "
                        "structure database)")
    p.add_argument("--pairs", nargs="+", help="TARGET:TEMPLATE pairs (default: all pairs of the sets)")
    p.add_argument("--models", type=int, default=5)
    p.add_argument("--alignments", default=",".join(MODES), help="any of structure,needle,align2d")
    p.add_argument("--systems", default="template,korvanel,promod3")
    p.add_argument("--promod3-alignments", default=",".join(MODES), metavar="MODES",
                   help="the alignment modes ProMod3 runs with (default: all)")
    p.add_argument("--kvlrun", default=os.path.join(SOURCE, "build", "bin", "kvlrun"))
    p.add_argument("--baseline", metavar="DIR",
                   help="another source tree built in DIR/build, run as Korvanel (before)")
    p.add_argument("--driver-option", action="append", default=[], metavar="NAME=VALUE",
                   help="keyword argument of the current tree's driver (repeatable)")
    p.add_argument("--baseline-driver-option", action="append", default=[], metavar="NAME=VALUE",
                   help="keyword argument of the baseline's driver (repeatable)")
    p.add_argument("--jobs", type=int, default=os.cpu_count() or 1, help="systems and pairs run in parallel")
    p.add_argument("--work", default=None, help="keep the models here (default: a temporary folder)")
    p.add_argument("--markdown", help="also write the tables to this file")
    p.add_argument("--results", help="also write the scores of every model to this file (JSON)")
    p.add_argument("--from-results", metavar="FILE", help="only make the tables of a --results file")
    a = p.parse_args()
    if a.from_results:
        with open(a.from_results) as fh:
            saved = json.load(fh)
        report(saved, a.markdown)
        return
    a.kvlrun = os.path.abspath(a.kvlrun)  # the programs run in their work folders
    sets = a.set.split(",")
    modes = a.alignments.split(",")
    systems = a.systems.split(",")
    promod_modes = a.promod3_alignments.split(",")
    for name, allowed in ((sets, SETS), (modes, MODES), (promod_modes, MODES),
                          (systems, ("template", "korvanel", "promod3"))):
        bad = [x for x in name if x not in allowed]
        if bad:
            p.error("unknown: %s" % ", ".join(bad))
    cfg = {"models": a.models,
           "current": {"kvlrun": a.kvlrun, "options": a.driver_option,
                       "libs": os.path.abspath(os.environ.get("LIBS_LIB9v22",
                                              os.path.join(os.path.dirname(os.path.dirname(a.kvlrun)),
                                                           "kvllib", "libs.lib")))}}
    kinds = list(systems)
    korvanel_labels = ["korvanel"] if "korvanel" in systems else []
    if a.baseline:
        build = os.path.join(os.path.abspath(a.baseline), "build")
        cfg["baseline"] = {"kvlrun": os.path.join(build, "bin", "kvlrun"), "options": a.baseline_driver_option,
                           "libs": os.path.join(build, "kvllib", "libs.lib")}
        kinds.append("before")
        korvanel_labels.append("before")
    work = a.work or tempfile.mkdtemp(prefix="kvl-bench-")
    wanted = {tuple(x.split(":")) for x in a.pairs} if a.pairs else None
    selected = []  # (set, target, template, structures, band)
    for pair_set in sets:
        if pair_set == "trypsin":
            structures = P.STRUCTURES
            listed = [(t, u, broad.band_of(needle_identity(t, u, structures))) for t, u in P.PAIRS]
        else:
            listed = [(d["target"], d["template"], d["band"]) for d in broad.read_pairs()]
            if wanted is not None:
                listed = [x for x in listed if x[:2] in wanted]
            structures = broad.write_structures(sorted({n for x in listed for n in x[:2]}),
                                                os.path.join(work, "structures"))
        selected += [(pair_set, t, u, structures, band) for t, u, band in listed
                  if wanted is None or (t, u) in wanted]
    if wanted is not None and not selected:
        p.error("none of the pairs is in the sets %s" % a.set)
    # alignments (align2d and TMalign run here) a few at a time
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(a.jobs, 1)) as pool:
        made = {(m, x): pool.submit(Pair, x[1], x[2], m, work, x[3], x[0], x[4], cfg["current"])
                for m in modes for x in selected}
    pairs = [(m, made[(m, x)].result()) for x in selected for m in modes]
    results = {}
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(a.jobs, 1)) as pool:
        # the slowest systems first
        order = sorted(kinds, key=lambda k: ["before", "korvanel", "promod3", "template"].index(k))
        futures = {pool.submit(job, k, pr, cfg): (m, pr, k) for k in order for m, pr in pairs
                   if k != "promod3" or m in promod_modes}
        for f in concurrent.futures.as_completed(futures):
            m, pr, k = futures[f]
            out = f.result()
            if "error" in out:
                print(out["error"], file=sys.stderr, flush=True)
                continue
            results.setdefault((pr.pair_set, m, pr.target, pr.template), {}).update(out)
            print("%s %s %s %s %s: GDT-TS %s" % (pr.pair_set, m, pr.target, pr.template, k,
                                                  " ".join("%.1f" % s["gdt"] for s in out[k])), flush=True)
    saved = {"models": a.models, "korvanel": korvanel_labels, "modes": modes, "sets": sets,
             "pairs": [{"set": pr.pair_set, "mode": m, "band": pr.band, "target": pr.target,
                        "template": pr.template, "identity": pr.identity,
                        "gap_facing": pr.gap_facing, "interior": pr.interior,
                        "results": results.get((pr.pair_set, m, pr.target, pr.template), {})}
                       for m, pr in pairs]}
    if a.results:
        with open(a.results, "w") as fh:
            json.dump(saved, fh, indent=1)
    report(saved, a.markdown)
    if not a.work:
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
