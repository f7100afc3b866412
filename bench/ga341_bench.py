"""GA341 discrimination: experimental structures and models built by this
tree, against the same sequences threaded onto wrong structures, in one run.

Sets (first protein chain of every structure of ../shared/data/structures
with at least 30 standard residues):
- native    the experimental chain as it is;
- model     models of the targets of bench/modelling/alignments, built by
            korvanel.ComparativeModel from their template (one model each);
            assessed with the model's own identity to its template;
- shifted   the chain's own backbone carrying its sequence shifted by
            SHIFT residues (cyclically): every residue misaligned;
- fold      the chain's sequence threaded onto another fold: onto the first
            n residues of a structure of another family (trypsin-like
            sequences onto ubiquitin, crambin, 1A8O; the others onto a
            trypsin), n the shorter length.
A threaded residue keeps the backbone (N, CA, C, O) of the structure and
gets a CB from that backbone (ideal geometry) unless it is a glycine.

Natives and their decoys are assessed at the same sequence identity, given
by --identity (percent, default 30: the twilight zone where the score must
carry the decision); a model's decoys take the model's identity.

Run with the build's package and data, e.g.
    PYTHONPATH=build/lib/x86_64-linux LIBS_LIB9v22=build/kvllib/libs.lib \\
        /usr/bin/python3 bench/ga341_bench.py [--identity 30] [--models 3]
"""
import argparse
import contextlib
import glob
import gzip
import io
import os
import shutil
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
STRUCTURES = os.path.normpath(os.path.join(SOURCE, "..", "shared", "data", "structures"))
ALIGNMENTS = os.path.join(HERE, "modelling", "alignments")
SHIFT = 17
STANDARD = {"ALA", "ARG", "ASN", "ASP", "CYS", "GLN", "GLU", "GLY", "HIS", "ILE", "LEU", "LYS", "MET", "PHE",
            "PRO", "SER", "THR", "TRP", "TYR", "VAL"}

from korvanel import Environment, Model, ComparativeModel, assess_ga341  # noqa: E402


def first_chain(path):
    """Residues (name, {atom: xyz}) of the first protein chain, first model."""
    opener = gzip.open if path.endswith(".gz") else open
    residues, keys, chain = [], {}, None
    with opener(path, "rt", errors="replace") as f:
        for line in f:
            if line.startswith("ENDMDL"):
                break
            if not line.startswith("ATOM  ") or line[16] not in " A" or line[17:20] not in STANDARD:
                continue
            if chain is None:
                chain = line[21]
            if line[21] != chain:
                continue
            key = line[22:27]
            if key not in keys:
                keys[key] = len(residues)
                residues.append((line[17:20], {}))
            xyz = np.array([float(line[30:38]), float(line[38:46]), float(line[46:54])])
            residues[keys[key]][1].setdefault(line[12:16].strip(), xyz)
    return [r for r in residues if all(a in r[1] for a in ("N", "CA", "C", "O"))]


def ideal_cb(atoms):
    b = atoms["CA"] - atoms["N"]
    c = atoms["C"] - atoms["CA"]
    a = np.cross(b, c)
    return -0.58273431 * a + 0.56802827 * b - 0.54067466 * c + atoms["CA"]


def write_threaded(path, names, backbone):
    """A chain A of the residue names on the backbone (N, CA, C, O, CB)."""
    lines, serial = [], 0
    for i, (name, (_, atoms)) in enumerate(zip(names, backbone)):
        placed = [(a, atoms[a]) for a in ("N", "CA", "C", "O")]
        if name != "GLY":
            placed.append(("CB", atoms["CB"] if "CB" in atoms else ideal_cb(atoms)))
        for atom, xyz in placed:
            serial += 1
            lines.append("ATOM  %5d  %-3s %3s A%4d    %8.3f%8.3f%8.3f  1.00  0.00           %s\n"
                         % (serial, atom, name, i + 1, xyz[0], xyz[1], xyz[2], atom[0]))
    with open(path, "w") as f:
        f.writelines(lines + ["END\n"])


def assess(env, path, identity):
    mdl = Model(env)
    mdl.read(path)
    with contextlib.redirect_stdout(io.StringIO()):
        return assess_ga341(mdl, seq_id=identity)


def build_models(env, count, work):
    """(target, file, identity) of one model per alignment, the first `count`."""
    out = []
    for ali in sorted(glob.glob(os.path.join(ALIGNMENTS, "*.ali")))[:count]:
        target, template = os.path.basename(ali)[:-4].split("-")
        d = os.path.join(work, target + "-" + template)
        os.makedirs(d)
        with contextlib.redirect_stdout(io.StringIO()):
            run = ComparativeModel(env, ali, templates=[template.lower()], target=target[:4].lower(), models=1,
                                   output_dir=d)
            made = run.make()
        mdl = Model(env)
        mdl.read(made[0]["file"])
        from korvanel.comparative import _ModelHead
        out.append((target + " on " + template, made[0]["file"], _ModelHead.from_address(mdl._mdl).seq_id))
    return out


def family(name):
    """Fold family of a shared structure: the trypsin-like chains (code and
    chain), the ubiquitins, or the structure itself."""
    if name.lower() in ("1ubq", "2k39_nmr3"):
        return "ubiquitin"
    return "trypsin" if len(name) == 6 and name[4] == "_" else name


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--identity", type=float, default=30.0)
    p.add_argument("--models", type=int, default=3, help="alignments of bench/modelling modelled (0: none)")
    a = p.parse_args()
    env = Environment(atom_files_directory=[STRUCTURES])
    chains = {}
    for path in sorted(glob.glob(os.path.join(STRUCTURES, "*.pdb")) + glob.glob(os.path.join(STRUCTURES, "*.pdb.gz"))):
        name = os.path.basename(path).split(".")[0]
        residues = first_chain(path)
        if len(residues) >= 30 and name not in chains:
            chains[name] = (path, residues)
    rows = []
    work = tempfile.mkdtemp(prefix="ga341-bench-")
    try:
        def decoys(label, residues, identity, tag, fold_family):
            names = [r[0] for r in residues]
            shifted = names[SHIFT:] + names[:SHIFT]
            path = os.path.join(work, tag + "-shift.pdb")
            write_threaded(path, shifted, residues)
            rows.append(("shifted", label, identity, assess(env, path, identity)))
            for other, (_, backbone) in chains.items():
                if family(other) == fold_family:
                    continue
                n = min(len(names), len(backbone))
                path = os.path.join(work, "%s-on-%s.pdb" % (tag, other))
                write_threaded(path, names[:n], backbone[:n])
                rows.append(("fold", "%s on %s (%d)" % (label, other, n), identity, assess(env, path, identity)))
                break

        for name, (path, residues) in chains.items():
            rows.append(("native", name, a.identity, assess(env, path, a.identity)))
            decoys(name, residues, a.identity, name, family(name))
        for label, path, identity in build_models(env, a.models, work) if a.models else []:
            rows.append(("model", label, identity, assess(env, path, identity)))
            target = label.split()[0]
            decoys(label, first_chain(path), identity, target + "-model", family(target))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("%-8s %-36s %8s %8s %9s %9s %9s" % ("set", "chain", "identity", "GA341", "Z pair", "Z surf", "Z comb"))
    for kind, label, identity, r in rows:
        print("%-8s %-36s %8.1f %8.3f %9.3f %9.3f %9.3f" % (kind, label, identity, r.score, r.z_pair, r.z_surface,
                                                            r.z_combined))
    print()
    for kind, good in (("native", True), ("model", True), ("shifted", False), ("fold", False)):
        scores = [r.score for k, _, _, r in rows if k == kind]
        if not scores:
            continue
        passed = sum(1 for s in scores if (s >= 0.7 if good else s <= 0.3))
        print("%-8s %3d chains  median GA341 %.3f  %s %d of %d" % (kind, len(scores), float(np.median(scores)),
                                                                  ">= 0.7:" if good else "<= 0.3:", passed,
                                                                  len(scores)))


if __name__ == "__main__":
    sys.exit(main())
