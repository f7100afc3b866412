#!/usr/bin/python3
"""Writes expected_counts.tsv: segments, residues and atoms that a default
read (no waters, no HETATM groups, no hydrogens, selenomethionine as
methionine, first alternate location of each residue, one atom per name
where alternate locations are given, first model) keeps of every coordinate
file given, counted from gemmi's parse of the file.

usage: expected_counts.py FILE... > expected_counts.tsv
"""
import gzip
import os
import sys

import gemmi

WATERS = {"HOH", "WAT", "H2O", "DOD", "TIP3", "SOL"}
MODIFIED = {"MSE": "MET", "MEX": "CYS", "ABU": "CYS"}


def read(path):
    """gemmi's structure. PDB atom records lose the columns that the reader
    ignores (79-80: some files hold other text there) and an element field
    holding a digit (the element then follows from the atom name)."""
    if ".cif" in os.path.basename(path).lower():
        return gemmi.read_structure(path), True
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        lines = []
        for line in f:
            line = line.rstrip("\r\n")
            if line.startswith(("ATOM  ", "HETATM")):
                line = line[:76] if any(c.isdigit() for c in line[76:78]) else line[:78]
            lines.append(line)
    return gemmi.read_pdb_string("\n".join(lines) + "\n"), False


def counts(path):
    st, cif = read(path)
    nseg = nres = natm = 0
    prev_chain = prev_res = None
    kept_alt = ""
    alt_key = None
    for chain in st[0]:
        for res in chain:
            name = res.name
            het = res.het_flag == "H"
            if name in MODIFIED:
                name, het = MODIFIED[name], False
            chain_id = res.subchain if cif else chain.name
            key = (chain_id, res.seqid.num, res.seqid.icode)
            for atom in res:
                if key != alt_key:
                    alt_key, kept_alt, taken = key, "", {}
                if het or name in WATERS or atom.element.name == "H":
                    continue
                alt = atom.altloc if atom.altloc != "\0" else ""
                if atom.name in taken and (alt or taken[atom.name]):
                    continue
                if alt:
                    if not kept_alt:
                        kept_alt = alt
                    elif alt != kept_alt:
                        continue
                taken[atom.name] = bool(alt)
                rkey = key + (name,)
                if rkey != prev_res:
                    nres += 1
                    if chain_id != prev_chain:
                        nseg += 1
                    prev_res, prev_chain = rkey, chain_id
                natm += 1
    return nseg, nres, natm


def main():
    print("# file\tsegments\tresidues\tatoms  (written by expected_counts.py from gemmi", gemmi.__version__ + ")")
    for path in sys.argv[1:]:
        print("%s\t%d\t%d\t%d" % ((os.path.basename(path),) + counts(path)))


if __name__ == "__main__":
    main()
