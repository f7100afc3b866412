#!/usr/bin/python3
"""Accuracy of align2d beside EMBOSS needle on the 11 target-template pairs
of bench/modelling.

For each pair, the target sequence is aligned to the template: by align2d
from the two sequences plus the template's structure (the template's atom
file of the shared structure set), and by `needle` (EBLOSUM62, gap open 10,
gap extension 0.5) from the two sequences alone. Each alignment is scored
against the structure-based reference alignment of
bench/modelling/alignments/ (CA atoms within 3.5 A in the common frame):
the fraction of the reference's residue pairs that it reproduces. The
table gives the reference's sequence identity, both fractions and their
difference, and align2d without the structure-dependent gaps (the same
penalties everywhere), then the medians over all pairs and over the pairs
below 40 % identity.

    /usr/bin/python3 bench/align2d_bench.py [--build build-tests] [--pairs T:TPL ...]
        [--gap-penalties-1d O E] [--gap-penalties-2d V1 ... V9]

The library and the Python package are those of the build directory
(`<build>/lib/x86_64-linux`, `<build>/kvllib/libs.lib`); the structures are
$KVL_STRUCTURES, else ../shared/data/structures from the repository's root.
"""
import argparse
import io
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
from contextlib import redirect_stdout

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(HERE, "modelling"))
import pairs as benchmark_pairs  # noqa: E402


def read_pir(path):
    """(code, header, aligned row) of each entry of a PIR file."""
    entries, code, header, rows = [], None, None, []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(">P1;"):
                if code is not None:
                    entries.append((code, header, "".join(rows).rstrip("*")))
                code, header, rows = line[4:].strip(), None, []
            elif code is not None and header is None:
                header = line
            elif code is not None and not line.startswith("C;"):
                rows.append(line.strip())
    if code is not None:
        entries.append((code, header, "".join(rows).rstrip("*")))
    return entries


def pairs_of(row1, row2):
    """The residue pairs (index in sequence 1, index in sequence 2) of two
    aligned rows."""
    out, i, j = set(), 0, 0
    for a, b in zip(row1, row2):
        if a != "-":
            i += 1
        if b != "-":
            j += 1
        if a != "-" and b != "-":
            out.add((i, j))
    return out


def identity(row1, row2):
    """Identical residues over the shorter sequence, percent."""
    same = sum(1 for a, b in zip(row1, row2) if a == b and a != "-")
    n = min(len(row1.replace("-", "")), len(row2.replace("-", "")))
    return 100.0 * same / max(n, 1)


def needle_rows(seq1, seq2, tmp):
    paths = []
    for k, seq in enumerate((seq1, seq2)):
        path = os.path.join(tmp, "s%d.fasta" % k)
        with open(path, "w") as f:
            f.write(">s%d\n%s\n" % (k, seq))
        paths.append(path)
    out = os.path.join(tmp, "needle.fasta")
    subprocess.run(["needle", "-asequence", paths[0], "-bsequence", paths[1], "-gapopen", "10",
                    "-gapextend", "0.5", "-datafile", "EBLOSUM62", "-aformat3", "fasta", "-outfile", out],
                   check=True, capture_output=True)
    rows, current = [], None
    with open(out) as f:
        for line in f:
            if line.startswith(">"):
                current = []
                rows.append(current)
            elif current is not None:
                current.append(line.strip())
    return "".join(rows[0]), "".join(rows[1])


def align2d_rows(korvanel, env, template_code, template_header, template_seq, target_code, target_seq, tmp,
                 options):
    path = os.path.join(tmp, "in.ali")
    with open(path, "w") as f:
        f.write(">P1;%s\n%s\n%s*\n" % (template_code, template_header, template_seq))
        f.write(">P1;%s\nsequence:%s::::::::\n%s*\n" % (target_code, target_code, target_seq))
    aln = korvanel.Alignment(env, path, [template_code, target_code])
    with redirect_stdout(io.StringIO()):
        korvanel.align2d(aln, **options)
    out = os.path.join(tmp, "out.ali")
    with redirect_stdout(io.StringIO()):
        aln.write(out)
    rows = {code: row for code, _, row in read_pir(out)}
    return rows[template_code], rows[target_code]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build-tests"))
    parser.add_argument("--pairs", nargs="*", help="TARGET:TEMPLATE pairs (default: all 11)")
    parser.add_argument("--gap-penalties-1d", nargs=2, type=float)
    parser.add_argument("--gap-penalties-2d", nargs=9, type=float)
    args = parser.parse_args()
    if not shutil.which("needle"):
        sys.exit("needle (EMBOSS) is not installed")

    build = os.path.abspath(args.build)
    os.environ.setdefault("LIBS_LIB9v22", os.path.join(build, "kvllib", "libs.lib"))
    sys.path.insert(0, os.path.join(build, "lib", "x86_64-linux"))
    with redirect_stdout(io.StringIO()):
        import korvanel
        env = korvanel.Environment(atom_files_directory=(benchmark_pairs.STRUCTURES,))
    options = {}
    if args.gap_penalties_1d:
        options["gap_penalties_1d"] = tuple(args.gap_penalties_1d)
    if args.gap_penalties_2d:
        options["gap_penalties_2d"] = tuple(args.gap_penalties_2d)

    chosen = [tuple(p.split(":")) for p in args.pairs] if args.pairs else benchmark_pairs.PAIRS
    results = []
    with tempfile.TemporaryDirectory(prefix="kvl-align2d-") as tmp:
        for target, template in chosen:
            ref = read_pir(os.path.join(HERE, "modelling", "alignments",
                                        benchmark_pairs.alignment_name(target, template)))
            (tcode, theader, trow), (qcode, _, qrow) = ref[0], ref[1]
            reference = pairs_of(trow, qrow)
            tseq, qseq = trow.replace("-", ""), qrow.replace("-", "")
            a_t, a_q = align2d_rows(korvanel, env, tcode, theader, tseq, qcode, qseq, tmp, options)
            n_t, n_q = needle_rows(tseq, qseq, tmp)
            f_align2d = len(reference & pairs_of(a_t, a_q)) / len(reference)
            f_needle = len(reference & pairs_of(n_t, n_q)) / len(reference)
            u_t, u_q = align2d_rows(korvanel, env, tcode, theader, tseq, qcode, qseq, tmp,
                                    dict(options, gap_function=False))
            f_uniform = len(reference & pairs_of(u_t, u_q)) / len(reference)
            results.append((target, template, identity(trow, qrow), len(reference), f_align2d, f_needle,
                            f_uniform))

    print("| target | template | identity % | reference pairs | align2d | needle | align2d - needle |"
          " align2d, uniform gaps |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    for target, template, ident, n, fa, fn, fu in sorted(results, key=lambda r: -r[2]):
        print("| %s | %s | %.1f | %d | %.3f | %.3f | %+.3f | %.3f |" % (target, template, ident, n, fa, fn,
                                                                       fa - fn, fu))

    def medians(rows):
        if not rows:
            return "-", "-", "-"
        return tuple("%.3f" % statistics.median(r[k] for r in rows) for k in (4, 5, 6))

    low = [r for r in results if r[2] < 40.0]
    print()
    print("| pairs | n | align2d median | needle median | uniform gaps median |")
    print("|---|---:|---:|---:|---:|")
    print("| all | %d | %s | %s | %s |" % ((len(results),) + medians(results)))
    print("| identity < 40 %% | %d | %s | %s | %s |" % ((len(low),) + medians(low)))
    if low:
        print("| identity < 40 %%, mean | %d | %.3f | %.3f | %.3f |" % (
            (len(low),) + tuple(statistics.mean(r[k] for r in low) for k in (4, 5, 6))))


if __name__ == "__main__":
    main()
