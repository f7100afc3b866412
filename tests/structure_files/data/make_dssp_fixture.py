#!/usr/bin/python3
"""Writes dssp_fixture.tsv: the secondary structure that Debian's mkdssp
assigns to every residue of the structures given (first model; coordinate
records only, without the text some of the files hold in columns 73-80).

usage: make_dssp_fixture.py FILE... > dssp_fixture.tsv
"""
import gzip
import os
import subprocess
import sys
import tempfile


def clean_pdb(path):
    opener = gzip.open if path.endswith(".gz") else open
    lines = []
    with opener(path, "rt") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if not line.startswith(("ATOM  ", "HETATM", "TER", "MODEL", "ENDMDL", "CRYST1", "HEADER")):
                continue
            if line.startswith(("ATOM  ", "HETATM")):
                line = line[:72] + "    " + (line[76:78] if not any(c.isdigit() for c in line[76:78]) else "")
            if line.startswith("ENDMDL"):
                lines.append(line)
                break
            lines.append(line)
    # mkdssp wants a HEADER line first and a CRYST1 record.
    if not any(line.startswith("CRYST1") for line in lines):
        lines.insert(0, "CRYST1    1.000    1.000    1.000  90.00  90.00  90.00 P 1           1")
    if not lines[0].startswith("HEADER"):
        lines = ["HEADER    PROTEIN                                 01-JAN-00   XXXX"] + \
            [line for line in lines if not line.startswith("HEADER")]
    return "\n".join(lines) + "\n"


def main(paths):
    version = subprocess.run(["mkdssp", "--version"], capture_output=True, text=True).stdout.split("\n")[0]
    print("# file\tchain\tresidue\tdssp  (written by make_dssp_fixture.py with %s; '-' for no structure)" % version)
    for path in paths:
        with tempfile.TemporaryDirectory() as tmp:
            pdb = os.path.join(tmp, "in.pdb")
            out = os.path.join(tmp, "out.dssp")
            with open(pdb, "w") as f:
                f.write(clean_pdb(path))
            subprocess.run(["mkdssp", "--output-format", "dssp", pdb, out], check=True, capture_output=True)
            with open(out) as f:
                body = False
                for line in f:
                    if line.startswith("  #  RESIDUE"):
                        body = True
                        continue
                    if not body or line[13] == "!":
                        continue
                    number = line[5:11].strip()
                    chain = line[11]
                    code = line[16] if line[16] != " " else "-"
                    print("%s\t%s\t%s\t%s" % (os.path.basename(path), chain, number, code))


if __name__ == "__main__":
    main(sys.argv[1:])
