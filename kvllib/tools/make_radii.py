#!/usr/bin/python3
"""Writes kvllib/radii.lib, kvllib/radii14.lib and kvllib/solv.lib: the
atom-type table of the data set, the radii of every atom type and their
solvation parameters.

The atom types form one heavy-atom set for proteins (no explicit hydrogens
apart from the generic type H): each type is named by its element and its
chemical environment, and the table below lists the protein atoms that use
it. The residue topology file gives its atoms these types; the parameter
file and the solvation file use the same names in the same order.

Radius sets (one column each, one per topology submodel):
  1. Bondi, A. (1964) J. Phys. Chem. 68, 441-451: van der Waals radii of the
     elements.
  2. Chothia, C. (1975) Nature 254, 304-308: united-atom radii of protein
     atoms (tetrahedral C 1.87, trigonal C 1.76, N 1.65, NH3+ 1.50, O 1.40,
     S 1.85).
  3. Tsai, J., Taylor, R., Chothia, C. & Gerstein, M. (1999) J. Mol. Biol.
     290, 253-266 (ProtOr set): united-atom radii by element, valence and
     bonded hydrogens (C3H0 1.61, C3H1 1.76, C4Hn 1.88, N 1.64, O1H0 1.42,
     O2H1 1.46, S 1.77). Set 3 is the default submodel's set.
Elements that a source does not cover take Bondi's radius. UNDF, the type
of atoms without a defined type, has a generic heavy-atom radius.

The 1-4 radii (radii14.lib) are the same radii scaled by the mean ratio of
the "outer limit" to the "normal limit" heavy-atom contact distances of
Ramachandran, G.N. & Sasisekharan, V. (1968) Adv. Protein Chem. 23, 283-437,
which allows the closer approach of atoms three bonds apart.

The solvation file (solv.lib) gives, per atom type, its Bondi radius and
two columns of surface tensions for the GB/SA term (sources at
EISENBERG below).

Usage: make_radii.py [--table | --residues] [output directory]
  (default: kvllib/ beside this tool; --table and --residues print the
  Markdown tables of the atom types and of each residue's atoms for
  kvllib/README.md instead)
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# name, element, environment, protein atoms, radius class of each set
ATOM_TYPES = [
    ("C", "C", "amide carbonyl carbon",
     "main-chain C of every residue; ASN CG; GLN CD", ("C", "Ctri", "C3H0")),
    ("CC", "C", "carboxylate carbon",
     "ASP CG; GLU CD; C-terminal C (C-terminal patch)", ("C", "Ctri", "C3H0")),
    ("CT1", "C", "aliphatic CH carbon",
     "CA of every residue but GLY; ILE CB; THR CB; VAL CB; LEU CG", ("C", "Ctet", "C4H1")),
    ("CT2", "C", "aliphatic CH2 carbon",
     "GLY CA; CB of CYS ASP GLU PHE HIS LYS LEU MET ASN PRO GLN ARG SER TRP TYR; "
     "CG of GLU LYS MET PRO GLN ARG; ILE CG1; CD of LYS PRO ARG; LYS CE", ("C", "Ctet", "C4H2")),
    ("CT3", "C", "aliphatic CH3 carbon",
     "ALA CB; ILE CG2 CD1; LEU CD1 CD2; MET CE; THR CG2; VAL CG1 CG2", ("C", "Ctet", "C4H3")),
    ("CR", "C", "aromatic carbon without hydrogen",
     "PHE CG; TYR CG CZ; TRP CG CD2 CE2; HIS CG", ("C", "Ctri", "C3H0")),
    ("CR1", "C", "aromatic CH carbon",
     "PHE CD1 CD2 CE1 CE2 CZ; TYR CD1 CD2 CE1 CE2; TRP CD1 CE3 CZ2 CZ3 CH2; HIS CD2 CE1",
     ("C", "Ctri", "C3H1")),
    ("CGU", "C", "guanidinium carbon", "ARG CZ", ("C", "Ctri", "C3H0")),
    ("N", "N", "main-chain amide nitrogen (NH)", "main-chain N of every residue but PRO", ("N", "Ntri", "N")),
    ("NP", "N", "proline ring nitrogen (no H)", "PRO N", ("N", "Ntri", "N")),
    ("NAM", "N", "side-chain amide nitrogen (NH2)", "ASN ND2; GLN NE2", ("N", "Ntri", "N")),
    ("NR", "N", "imidazole nitrogen", "HIS ND1 NE2", ("N", "Ntri", "N")),
    ("NR1", "N", "indole nitrogen (NH)", "TRP NE1", ("N", "Ntri", "N")),
    ("NG", "N", "guanidinium nitrogen", "ARG NE NH1 NH2", ("N", "Ntri", "N")),
    ("NL", "N", "ammonium nitrogen (NH3+)", "LYS NZ; N-terminal N (N-terminal patch)", ("N", "Ntet", "N")),
    ("O", "O", "amide carbonyl oxygen", "main-chain O of every residue; ASN OD1; GLN OE1", ("O", "O", "O1H0")),
    ("OC", "O", "carboxylate oxygen",
     "ASP OD1 OD2; GLU OE1 OE2; C-terminal O and OXT (C-terminal patch)", ("O", "O", "O1H0")),
    ("OH", "O", "hydroxyl oxygen", "SER OG; THR OG1; TYR OH", ("O", "O", "O2H1")),
    ("OW", "O", "water oxygen", "HOH O", ("O", "O", "O2H1")),
    ("S", "S", "sulfur (thiol, thioether, disulfide)", "CYS SG; MET SD", ("S", "S", "S")),
    ("SE", "SE", "selenium", "MSE SE; SEC SE", ("SE", "SE", "SE")),
    ("P", "P", "phosphorus", "phosphate P of SEP TPO PTR", ("P", "P", "P")),
    ("OP", "O", "phosphate oxygen", "phosphate O of SEP TPO PTR", ("O", "O", "O1H0")),
    ("H", "H", "hydrogen", "hydrogens read from coordinate files (no topology atom uses it)", ("H", "H", "H")),
    ("UNDF", "", "undefined type", "atoms without a defined type", ("X", "X", "X")),
]

# The atom type of every heavy atom of the twenty standard residues; the
# main-chain atoms N CA C O come first. Checked against the table above.
MAIN = {"N": "N", "CA": "CT1", "C": "C", "O": "O"}
RESIDUE_ATOMS = {
    "ALA": {"CB": "CT3"},
    "CYS": {"CB": "CT2", "SG": "S"},
    "ASP": {"CB": "CT2", "CG": "CC", "OD1": "OC", "OD2": "OC"},
    "GLU": {"CB": "CT2", "CG": "CT2", "CD": "CC", "OE1": "OC", "OE2": "OC"},
    "PHE": {"CB": "CT2", "CG": "CR", "CD1": "CR1", "CD2": "CR1", "CE1": "CR1", "CE2": "CR1", "CZ": "CR1"},
    "GLY": {"CA": "CT2"},
    "HIS": {"CB": "CT2", "CG": "CR", "ND1": "NR", "CD2": "CR1", "CE1": "CR1", "NE2": "NR"},
    "ILE": {"CB": "CT1", "CG1": "CT2", "CG2": "CT3", "CD1": "CT3"},
    "LYS": {"CB": "CT2", "CG": "CT2", "CD": "CT2", "CE": "CT2", "NZ": "NL"},
    "LEU": {"CB": "CT2", "CG": "CT1", "CD1": "CT3", "CD2": "CT3"},
    "MET": {"CB": "CT2", "CG": "CT2", "SD": "S", "CE": "CT3"},
    "ASN": {"CB": "CT2", "CG": "C", "OD1": "O", "ND2": "NAM"},
    "PRO": {"N": "NP", "CB": "CT2", "CG": "CT2", "CD": "CT2"},
    "GLN": {"CB": "CT2", "CG": "CT2", "CD": "C", "OE1": "O", "NE2": "NAM"},
    "ARG": {"CB": "CT2", "CG": "CT2", "CD": "CT2", "NE": "NG", "CZ": "CGU", "NH1": "NG", "NH2": "NG"},
    "SER": {"CB": "CT2", "OG": "OH"},
    "THR": {"CB": "CT1", "OG1": "OH", "CG2": "CT3"},
    "VAL": {"CB": "CT1", "CG1": "CT3", "CG2": "CT3"},
    "TRP": {"CB": "CT2", "CG": "CR", "CD1": "CR1", "CD2": "CR", "NE1": "NR1", "CE2": "CR", "CE3": "CR1",
            "CZ2": "CR1", "CZ3": "CR1", "CH2": "CR1"},
    "TYR": {"CB": "CT2", "CG": "CR", "CD1": "CR1", "CD2": "CR1", "CE1": "CR1", "CE2": "CR1", "CZ": "CR",
            "OH": "OH"},
}
# Atoms of the chain-end patches.
PATCH_ATOMS = {"N-terminal patch": {"N": "NL"}, "C-terminal patch": {"C": "CC", "O": "OC", "OXT": "OC"}}


def residue_atoms(res):
    atoms = dict(MAIN)
    atoms.update(RESIDUE_ATOMS[res])
    return atoms


BONDI = {"C": 1.70, "N": 1.55, "O": 1.52, "S": 1.80, "SE": 1.90, "P": 1.80, "H": 1.20, "X": 1.80}
CHOTHIA = {"Ctet": 1.87, "Ctri": 1.76, "Ntri": 1.65, "Ntet": 1.50, "O": 1.40, "S": 1.85}
PROTOR = {"C3H0": 1.61, "C3H1": 1.76, "C4H1": 1.88, "C4H2": 1.88, "C4H3": 1.88, "N": 1.64,
          "O1H0": 1.42, "O2H1": 1.46, "S": 1.77}
SETS = [BONDI, CHOTHIA, PROTOR]

# Solvation parameters (kcal/mol/A^2) by atom class: column 1 the atomic
# solvation parameters of Eisenberg & McLachlan (1986) Nature 319, 199-203
# (C 16, N/O -6, O- -24, N+ -50, S 21 cal/mol/A^2); column 2 the uniform
# surface tension of the GB/SA model of Still, Tempczyk, Hawley & Hendrickson
# (1990) J. Am. Chem. Soc. 112, 6127-6129 (7.2 cal/mol/A^2).
EISENBERG = {"C": 0.016, "N": -0.006, "O": -0.006, "O-": -0.024, "N+": -0.050, "S": 0.021}
STILL = 0.0072
SOLVATION_CLASS = {"CT1": "C", "CT2": "C", "CT3": "C", "C": "C", "CC": "C", "CR": "C", "CR1": "C", "CGU": "C",
                   "N": "N", "NP": "N", "NAM": "N", "NR": "N", "NR1": "N", "NG": "N+", "NL": "N+",
                   "O": "O", "OH": "O", "OW": "O", "OC": "O-", "OP": "O-", "S": "S", "SE": "S"}

# Ramachandran & Sasisekharan (1968): normal and outer-limit contact
# distances (A) between heavy atoms.
CONTACT_LIMITS = {"C...C": (3.20, 3.00), "C...N": (2.90, 2.80), "C...O": (2.80, 2.70),
                  "N...N": (2.70, 2.60), "N...O": (2.70, 2.60), "O...O": (2.80, 2.70)}


def radius(set_index, key):
    table = SETS[set_index]
    return table.get(key, BONDI.get(key, BONDI["X"]))


def scale_14():
    ratios = [outer / normal for normal, outer in CONTACT_LIMITS.values()]
    return round(sum(ratios) / len(ratios), 3)


def check():
    names = [t[0] for t in ATOM_TYPES]
    assert len(set(names)) == len(names), "atom type named twice"
    assert all(1 <= len(n) <= 4 for n in names), "atom type names have 1 to 4 characters"
    for fallback in ("CT2", "N", "O", "H", "S", "C", "UNDF"):
        assert fallback in names, "missing type " + fallback
    assert len(SETS) <= 11
    for res in RESIDUE_ATOMS:
        for atom, t in residue_atoms(res).items():
            assert t in names, "%s %s: no type %s" % (res, atom, t)
            listed = next(x[3] for x in ATOM_TYPES if x[0] == t)
            assert res in listed or "every residue" in listed, "%s %s not listed under %s" % (res, atom, t)
    for atoms in PATCH_ATOMS.values():
        assert all(t in names for t in atoms.values())


def write(path, title, factor):
    with open(path, "w") as out:
        out.write("# Korvanel %s: one line per atom type (name, one radius per set, A).\n" % title)
        out.write("# Written by kvllib/tools/make_radii.py; edit the script, not this file.\n")
        out.write("# Sets: 1 Bondi (1964) element radii; 2 Chothia (1975) united-atom radii;\n")
        out.write("# 3 Tsai, Taylor, Chothia & Gerstein (1999) ProtOr united-atom radii.\n")
        if factor != 1.0:
            out.write("# 1-4 radii: the radii times %.3f, the mean ratio of outer-limit to normal\n" % factor)
            out.write("# heavy-atom contact distances of Ramachandran & Sasisekharan (1968).\n")
        out.write("# The atom types and their order are those of radii.lib (see kvllib/README.md).\n")
        out.write("%d\n" % len(SETS))
        for name, _, env, _, keys in ATOM_TYPES:
            values = " ".join("%6.3f" % (radius(i, k) * factor) for i, k in enumerate(keys))
            out.write("%-4s %s\n" % (name, values))


def write_solvation(path):
    with open(path, "w") as out:
        out.write("# Korvanel solvation parameters: per atom type (the types of radii.lib, in\n")
        out.write("# the same order) the radius (Bondi 1964, A) and two surface-tension columns\n")
        out.write("# (kcal/mol/A^2): 1 the atomic solvation parameters of Eisenberg &\n")
        out.write("# McLachlan (1986); 2 the uniform tension of the GB/SA model of Still et al.\n")
        out.write("# (1990). Written by kvllib/tools/make_radii.py; edit the script.\n")
        out.write("2\n")
        for name, _, _, _, keys in ATOM_TYPES:
            cls = SOLVATION_CLASS.get(name)
            tension = EISENBERG[cls] if cls else 0.0
            uniform = STILL if cls else 0.0
            out.write("%-4s %6.3f %7.4f %7.4f\n" % (name, radius(0, keys[0]), tension, uniform))


def table():
    print("| # | type | element | environment | protein atoms |")
    print("|---|---|---|---|---|")
    for i, (name, element, env, atoms, _) in enumerate(ATOM_TYPES, 1):
        print("| %d | `%s` | %s | %s | %s |" % (i, name, element or "-", env, atoms))


def residues():
    print("| residue | atoms and their types |")
    print("|---|---|")
    for res in RESIDUE_ATOMS:
        print("| %s | %s |" % (res, ", ".join("%s `%s`" % kv for kv in residue_atoms(res).items())))
    for patch, atoms in PATCH_ATOMS.items():
        print("| %s | %s |" % (patch, ", ".join("%s `%s`" % kv for kv in atoms.items())))


def main(argv):
    check()
    if "--table" in argv:
        table()
        return 0
    if "--residues" in argv:
        residues()
        return 0
    args = [a for a in argv if not a.startswith("--")]
    outdir = args[0] if args else os.path.dirname(HERE)
    write(os.path.join(outdir, "radii.lib"), "radii library", 1.0)
    write(os.path.join(outdir, "radii14.lib"), "1-4 radii library", scale_14())
    write_solvation(os.path.join(outdir, "solv.lib"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
