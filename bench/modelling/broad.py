"""The broad pair set: chains of the structure database of Debian's
promod3-data (backbone N, CA, C, O and CB atoms only), the pairs of
broad_pairs.tsv (made by make_broad_pairs.py) and the identity bands."""
import gzip
import os

HERE = os.path.dirname(os.path.abspath(__file__))
PAIRS_FILE = os.path.join(HERE, "broad_pairs.tsv")
BANDS = (">= 50 %", "30-50 %", "< 30 %")
THREE = {"A": "ALA", "R": "ARG", "N": "ASN", "D": "ASP", "C": "CYS", "E": "GLU", "Q": "GLN", "G": "GLY",
         "H": "HIS", "I": "ILE", "L": "LEU", "K": "LYS", "M": "MET", "F": "PHE", "P": "PRO", "S": "SER",
         "T": "THR", "W": "TRP", "Y": "TYR", "V": "VAL"}


def band_of(identity):
    """The identity band of a global identity in %."""
    if identity >= 50.0:
        return BANDS[0]
    return BANDS[1] if identity >= 30.0 else BANDS[2]


def load_db():
    from promod3 import loop
    return loop.LoadStructureDB()


def chain_name(info):
    return "%s_%s" % (info.id, info.chain_name)


def chain_index(db):
    """{chain name: database index} (the first entry of a name)."""
    out = {}
    for idx in range(db.GetNumCoords()):
        out.setdefault(chain_name(db.GetCoordInfo(idx)), idx)
    return out


def read_chain(db, idx):
    """(sequence, backbone list) of one database chain."""
    from promod3 import loop
    info = db.GetCoordInfo(idx)
    frag = loop.FragmentInfo(idx, 0, info.size)
    seq = db.GetSequence(frag)
    return seq, db.GetBackboneList(frag, seq)


def write_chain(db, idx, path):
    """Writes one database chain as a PDB file (gzip-compressed when the
    name ends in .gz): N, CA, C, O and, except for glycine, CB of every
    residue, chain A, numbered from the chain's first residue number in the
    database."""
    seq, bb = read_chain(db, idx)
    start = db.GetCoordInfo(idx).start_resnum
    lines, serial = [], 0
    for k, aa in enumerate(seq):
        atoms = [("N", bb.GetN(k)), ("CA", bb.GetCA(k)), ("C", bb.GetC(k)), ("O", bb.GetO(k))]
        if aa != "G":
            atoms.append(("CB", bb.GetCB(k)))
        for name, xyz in atoms:
            serial += 1
            lines.append("ATOM  %5d  %-3s %3s A%4d    %8.3f%8.3f%8.3f  1.00  0.00           %s"
                         % (serial, name, THREE[aa], start + k, xyz[0], xyz[1], xyz[2], name[0]))
    text = "\n".join(lines) + "\nTER\nEND\n"
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "wt") as fh:
        fh.write(text)
    return path


def read_pairs(path=PAIRS_FILE):
    """[dict(band, family, target, template, identity, tm_score)] of the
    pair file, in its order."""
    out = []
    with open(path) as fh:
        rows = [l.rstrip("\n").split("\t") for l in fh if l.strip() and not l.startswith("#")]
    header = rows[0]
    for r in rows[1:]:
        d = dict(zip(header, r))
        d["identity"], d["tm_score"] = float(d["identity"]), float(d["tm_score"])
        out.append(d)
    return out


def write_structures(names, directory):
    """Writes NAME.pdb.gz of each database chain named into `directory`
    (files already there are kept); returns the directory."""
    os.makedirs(directory, exist_ok=True)
    todo = [n for n in names if not os.path.exists(os.path.join(directory, n + ".pdb.gz"))]
    if todo:
        db = load_db()
        index = chain_index(db)
        missing = [n for n in todo if n not in index]
        if missing:
            raise RuntimeError("not in the structure database: %s" % ", ".join(missing))
        for n in todo:
            write_chain(db, index[n], os.path.join(directory, n + ".pdb.gz"))
    return directory
