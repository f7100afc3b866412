#!/usr/bin/python3
"""The TREE alignment of trealn on five trypsin-family sequences beside
Clustal Omega and MAFFT, scored against structure-based references.

The five chains are 1TRN_A and four templates of it from bench/modelling
(1TAB_E, 1CHO_E, 1A0L_A, 3RP2_A). Their sequences are aligned, from the
sequences alone, by trealn (ALIGNMENT_TYPE TREE, residue similarity only,
BLOSUM62), by `clustalo` and by `mafft` (Debian packages, default
settings). The references are the four structure-based pair alignments of
bench/modelling/alignments/ (1TRN_A on each template: CA atoms within
3.5 A in the common frame). Each multiple alignment is projected onto
those four pairs, and the table gives the fraction of each reference's
residue pairs that it reproduces (a pair-agreement count in this script:
the library's alignment comparison is not in this tree), then the mean;
the last columns give the pair agreement of the three programs with each
other. With --structures trealn is also run with the structure distance
feature (weights 1, 1) on the chains' structures, starting from its
sequence alignment (the structure feature's first superposition pairs the
residues that the input alignment pairs).

    /usr/bin/python3 bench/trealn_bench.py [--build build-tests]
        [--gap-penalties-1d O E] [--structures]

The library and the Python package are those of the build directory; the
structures are $KVL_STRUCTURES, else ../shared/data/structures from the
repository's root.
"""
import argparse
import io
import os
import shutil
import subprocess
import sys
import tempfile
from contextlib import redirect_stdout

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(HERE, "modelling"))
sys.path.insert(0, HERE)
import pairs as benchmark_pairs  # noqa: E402
from align2d_bench import pairs_of, read_pir  # noqa: E402

TARGET = "1TRN_A"
TEMPLATES = ("1TAB_E", "1CHO_E", "1A0L_A", "3RP2_A")


def references():
    """Target sequence, template sequences and headers, and the reference
    pairs of each template."""
    target_seq, seqs, headers, refs = None, {}, {}, {}
    for template in TEMPLATES:
        ref = read_pir(os.path.join(HERE, "modelling", "alignments",
                                    benchmark_pairs.alignment_name(TARGET, template)))
        (_, header, trow), (_, _, qrow) = ref[0], ref[1]
        seq = qrow.replace("-", "")
        if target_seq is not None and seq != target_seq:
            sys.exit("the target's sequence differs between the reference alignments")
        target_seq = seq
        seqs[template] = trow.replace("-", "")
        headers[template] = header
        refs[template] = pairs_of(qrow, trow)
    return target_seq, seqs, headers, refs


def read_fasta(path):
    rows, name = {}, None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith(">"):
                name = line[1:].split()[0]
                rows[name] = []
            elif name is not None:
                rows[name].append(line)
    return {k: "".join(v) for k, v in rows.items()}


def write_fasta(path, seqs):
    with open(path, "w") as f:
        for name, seq in seqs.items():
            f.write(">%s\n%s\n" % (name, seq))


def clustalo_rows(seqs, tmp):
    src, out = os.path.join(tmp, "in.fasta"), os.path.join(tmp, "clustalo.fasta")
    write_fasta(src, seqs)
    subprocess.run(["clustalo", "-i", src, "-o", out, "--force"], check=True, capture_output=True)
    return read_fasta(out)


def mafft_rows(seqs, tmp):
    src, out = os.path.join(tmp, "in.fasta"), os.path.join(tmp, "mafft.fasta")
    write_fasta(src, seqs)
    with open(out, "w") as f:
        subprocess.run(["mafft", "--quiet", src], check=True, stdout=f)
    return read_fasta(out)


def trealn_rows(korvanel, env, seqs, headers, tmp, options):
    path = os.path.join(tmp, "in.ali")
    with open(path, "w") as f:
        for name, seq in seqs.items():
            header = headers.get(name) or "sequence:%s::::::::" % name
            f.write(">P1;%s\n%s\n%s*\n" % (name, header, seq))
    aln = korvanel.Alignment(env, path, list(seqs))
    with redirect_stdout(io.StringIO()):
        korvanel.trealn(aln, alignment_type="TREE", **options)
    out = os.path.join(tmp, "trealn.ali")
    with redirect_stdout(io.StringIO()):
        aln.write(out)
    return {code: row for code, _, row in read_pir(out)}


def agreement(rows_a, rows_b, names):
    """Fraction of the residue pairs of alignment b over all entry pairs
    that alignment a reproduces."""
    shared = total = 0
    for i, x in enumerate(names):
        for y in names[i + 1:]:
            pb = pairs_of(rows_b[x], rows_b[y])
            shared += len(pb & pairs_of(rows_a[x], rows_a[y]))
            total += len(pb)
    return shared / max(total, 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build-tests"))
    parser.add_argument("--gap-penalties-1d", nargs=2, type=float, default=(-600.0, -50.0))
    parser.add_argument("--structures", action="store_true")
    args = parser.parse_args()
    for program in ("clustalo", "mafft"):
        if not shutil.which(program):
            sys.exit("%s is not installed" % program)

    build = os.path.abspath(args.build)
    os.environ.setdefault("LIBS_LIB9v22", os.path.join(build, "kvllib", "libs.lib"))
    sys.path.insert(0, os.path.join(build, "lib", "x86_64-linux"))
    with redirect_stdout(io.StringIO()):
        import korvanel
        env = korvanel.Environment(atom_files_directory=(benchmark_pairs.STRUCTURES,))

    target_seq, template_seqs, headers, refs = references()
    seqs = {TARGET: target_seq}
    seqs.update(template_seqs)
    names = list(seqs)
    options = {"gap_penalties_1d": tuple(args.gap_penalties_1d)}
    with tempfile.TemporaryDirectory(prefix="kvl-trealn-") as tmp:
        methods = [("trealn TREE", trealn_rows(korvanel, env, seqs, {}, tmp, options)),
                   ("clustalo", clustalo_rows(seqs, tmp)), ("mafft", mafft_rows(seqs, tmp))]
        if args.structures:
            target_header = "structureX:%s:FIRST:@:END:::::" % TARGET
            methods.append(("trealn TREE, structures",
                            trealn_rows(korvanel, env, methods[0][1], dict(headers, **{TARGET: target_header}),
                                        tmp, dict(options, feature_weights=(1, 1, 0, 0, 0, 0)))))

    print("| method | " + " | ".join("%s-%s" % (TARGET, t) for t in TEMPLATES) + " | mean |")
    print("|---|" + "---:|" * (len(TEMPLATES) + 1))
    for name, rows in methods:
        fractions = [len(refs[t] & pairs_of(rows[TARGET], rows[t])) / len(refs[t]) for t in TEMPLATES]
        print("| %s | %s | %.3f |" % (name, " | ".join("%.3f" % f for f in fractions),
                                      sum(fractions) / len(fractions)))
    print()
    print("| pair agreement (all 10 entry pairs) | " + " | ".join(n for n, _ in methods) + " |")
    print("|---|" + "---:|" * len(methods))
    for name, rows in methods:
        print("| %s | %s |" % (name, " | ".join("%.3f" % agreement(rows, other, names) for _, other in methods)))


if __name__ == "__main__":
    main()
