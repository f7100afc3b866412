#!/usr/bin/python3
"""Writes emboss_scores.txt: reference scores of the global (needle) and
local (water) aligners of Debian's emboss package for pairs of the chains in
chains.fasta, with its default BLOSUM62 matrix.

One line per run: program, the two chain names, gapopen, gapextend, end-gap
mode (0 free end gaps, 1 end gaps charged like inner gaps) and the score as
printed. Run from this directory when the chains or the pairs change.
"""
import os
import re
import subprocess
import sys
import tempfile

# (gapopen, gapextend, end gaps charged)
SETTINGS = [(10.0, 0.5, 0), (10.0, 0.5, 1), (12.0, 2.0, 0), (8.0, 1.0, 1), (14.0, 0.2, 0)]


def chains(path):
    names, seqs = [], {}
    name = None
    for line in open(path):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith(">"):
            name = line[1:]
            names.append(name)
            seqs[name] = ""
        else:
            seqs[name] += line
    return names, seqs


def pairs(names):
    out = [(names[k], names[k + 1]) for k in range(len(names) - 1)]
    k = 0
    while len(out) < 30:
        out.append((names[k], names[(k + 7) % len(names)]))
        k += 1
    return out


def run(program, a, b, opts, tmp):
    fa, fb = os.path.join(tmp, "a.fa"), os.path.join(tmp, "b.fa")
    for f, (n, s) in ((fa, a), (fb, b)):
        with open(f, "w") as h:
            h.write(">%s\n%s\n" % (n, s))
    text = subprocess.run(["/usr/bin/" + program, "-asequence", fa, "-bsequence", fb, "-outfile", "stdout",
                           "-auto"] + opts, capture_output=True, text=True, check=True).stdout
    return re.search(r"^# Score: (\S+)", text, re.M).group(1)


def main():
    names, seqs = chains("chains.fasta")
    lines = ["# program chain1 chain2 gapopen gapextend endgaps score (see make_emboss_scores.py)"]
    with tempfile.TemporaryDirectory() as tmp:
        for k, (x, y) in enumerate(pairs(names)):
            go, ge, ends = SETTINGS[k % len(SETTINGS)]
            opts = ["-gapopen", str(go), "-gapextend", str(ge)]
            if ends:
                opts += ["-endweight", "-endopen", str(go), "-endextend", str(ge)]
            score = run("needle", (x, seqs[x]), (y, seqs[y]), opts, tmp)
            lines.append("needle %s %s %g %g %d %s" % (x, y, go, ge, ends, score))
            score = run("water", (x, seqs[x]), (y, seqs[y]), ["-gapopen", str(go), "-gapextend", str(ge)], tmp)
            lines.append("water %s %s %g %g 0 %s" % (x, y, go, ge, score))
    with open("emboss_scores.txt", "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
