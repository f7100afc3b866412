"""Mutates small real inputs of each file reader a few hundred times, reads
each mutated file in a child process and tabulates the outcome classes:
read (with a warning or without), each exception class, crash (a signal)
or timeout, with the count of errors whose message does not name the file.
Then reads a set of crafted inputs (junk that readers once took without a
word or refused without naming the file) and tabulates them by reader and
outcome: each must either raise an error naming its file or read all its
data, or say in a warning what it left out (a read that keeps less than
the input holds without a warning is "dropped"). Prints
the two tables; exits 1 when any read crashed, timed out, raised a bare
KorvanelError or an error that does not name its file, or dropped data.

Usage: reader_mutations.py [--count N] [--seed S] [--keep DIR] [--no-crafted]
[READER ...] (run with the build's environment: PYTHONPATH and
LIBS_LIB9v22, as the tests have them). --keep copies the inputs of each
outcome class (a few per class) into DIR, for fuzz seeds. Readers:
text_profile binary_profile binary_db fasta_db pdb mmcif mrc pss pir pssmdb."""

import argparse
import collections
import io
import os
import random
import resource
import shutil
import signal
import struct
import sys
import tempfile
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
    from korvanel import Alignment, DensityMap, Environment, Model, Profile, SequenceDB
    from korvanel.pssmdb import PSSMDB

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(SOURCE, 'examples', 'data')

SEQUENCES = ['MKVLAAGIVGLLLAQSTEAKKEDTSWG', 'MKVLA-GIVGLLLAQSTEAK-EDTSWG', 'MRVLAAGLVGLLMAQ--EAKKEDTAWG']


# ---- the base files, one per reader ----

def base_files(env, folder):
    """{reader: path of its valid input}."""
    out = {}
    prf = Profile.from_sequences(env, SEQUENCES, codes=['first', 'second', 'third'])
    out['text_profile'] = os.path.join(folder, 'base.prf')
    prf.write(out['text_profile'], format='TEXT')
    out['binary_profile'] = os.path.join(folder, 'base_prf.hdf5')
    prf.write(out['binary_profile'], format='BINARY')
    fasta = os.path.join(folder, 'base.fasta')
    with open(fasta, 'w') as f:
        for k, s in enumerate(SEQUENCES):
            f.write('>chain%d\n%s\n' % (k, s.replace('-', '')))
    out['fasta_db'] = fasta
    out['binary_db'] = os.path.join(folder, 'base_db.hdf5')
    SequenceDB(env).convert(fasta, out['binary_db'], format='FASTA')
    mdl = Model(env)
    mdl.read(os.path.join(DATA, '1TAB_E.pdb.gz'))
    # A short PDB file keeps mutations where the reader looks.
    out['pdb'] = os.path.join(folder, 'base.pdb')
    mdl.write(out['pdb'], format='PDB')
    with open(out['pdb']) as f:
        lines = f.readlines()
    with open(out['pdb'], 'w') as f:
        f.writelines(lines[:120])
    out['mmcif'] = os.path.join(folder, 'base.cif')
    back = Model(env)
    back.read(out['pdb'])
    back.write(out['mmcif'], format='MMCIF')
    out['mrc'] = os.path.join(folder, 'base.mrc')
    write_mrc(out['mrc'], 4, 4, 4)
    out['pss'] = os.path.join(folder, 'base.pss')
    with open(out['pss'], 'w') as f:
        f.write('# PSIPRED HFORMAT\n\nConf: 9878999\nPred: CCHHHEC\n  AA: MKVLAAG\n         10\n')
    out['pir'] = os.path.join(folder, 'base.ali')
    with open(out['pir'], 'w') as f:
        for k, s in enumerate(SEQUENCES):
            f.write('>P1;entry%d\nsequence:entry%d:::::::0.00:0.00\n%s*\n\n' % (k, k, s))
    out['pssmdb'] = os.path.join(folder, 'base.pssm')
    with open(out['pssmdb'], 'w') as f:
        for k in range(2):
            f.write('profile%d.prf\n%8d\n' % (k, 3))
            for p in range(3):
                f.write(''.join('%6d' % ((7 * p + c + k) % 13 - 6) for c in range(20)) + '\n')
            f.write('//\n')
    return out


def write_mrc(path, nx, ny, nz):
    words = [0] * 256
    words[0:4] = [nx, ny, nz, 2]
    words[7:10] = [nx, ny, nz]
    header = bytearray(struct.pack('<256i', *words))
    for w, v in ((10, 2.0 * nx), (11, 2.0 * ny), (12, 2.0 * nz), (13, 90.0), (14, 90.0), (15, 90.0)):
        struct.pack_into('<f', header, 4 * w, v)
    struct.pack_into('<3i', header, 64, 1, 2, 3)
    header[208:212] = b'MAP '
    header[212:216] = bytes([0x44, 0x41, 0, 0])
    values = struct.pack('<%df' % (nx * ny * nz), *[float(k % 7) for k in range(nx * ny * nz)])
    with open(path, 'wb') as f:
        f.write(bytes(header) + values)


# ---- the readers, each in the child ----

def read_input(env, reader, path):
    """Reads the file; returns a summary of what was read."""
    if reader == 'text_profile':
        return '%d sequences' % len(Profile(env, path, format='TEXT'))
    if reader == 'binary_profile':
        return '%d sequences' % len(Profile(env, path, format='BINARY'))
    if reader in ('binary_db', 'fasta_db'):
        db = SequenceDB(env, path, format='BINARY' if reader == 'binary_db' else 'FASTA')
        # The residues of a binary database are read through a window.
        return '%d chains, %d residues' % (len(db), sum(len(chain.sequence) for chain in db))
    if reader in ('pdb', 'mmcif'):
        mdl = Model(env)
        mdl.read(path, format='PDB' if reader == 'pdb' else 'MMCIF')
        return '%d residues' % mdl.residue_count
    if reader == 'mrc':
        return 'grid %s' % (DensityMap(path, format='MRC', resolution=3.0).shape,)
    if reader == 'pss':
        aln = Alignment(env)
        aln.append(path, codes=('pred',), format='PSS')
        return '%d entries' % len(aln)
    if reader == 'pir':
        aln = Alignment(env)
        aln.append(path)
        return '%d entries' % len(aln)
    if reader == 'pssmdb':
        return '%d records' % len(PSSMDB(env, path))
    raise SystemExit('unknown reader ' + reader)


# ---- mutations ----

WORDS = [b'abc', b'-1', b'99999999999', b'-500', b'1073741824', b'nan', b'', b'\x00' * 8, b'\xff' * 4, b'Z']


def mutate(data, rng):
    data = bytearray(data)
    kind = rng.randrange(7)
    if not data:
        return bytes(rng.choice(WORDS)), 'word'
    at = rng.randrange(len(data))
    if kind == 0:  # flip bytes
        for _ in range(rng.randint(1, 8)):
            data[rng.randrange(len(data))] = rng.randrange(256)
        return bytes(data), 'bytes'
    if kind == 1:  # cut the file
        return bytes(data[:at]), 'cut'
    if kind == 2:  # a word put in place of a few bytes
        word = rng.choice(WORDS)
        return bytes(data[:at] + word + data[at + len(word):]), 'word'
    if kind == 3:  # a run of the file repeated
        n = rng.randint(1, 200)
        return bytes(data[:at] + data[at:at + n] * rng.randint(2, 5) + data[at:]), 'repeat'
    if kind == 4:  # a 32-bit word set (headers, HDF5 sizes and types)
        at -= at % 4
        value = rng.choice([0, -1, -500, 1 << 30, 1 << 31 - 1, 255, 65536])
        return bytes(data[:at] + struct.pack('<i', value) + data[at + 4:]), 'int32'
    if kind == 5:  # a run of the file deleted
        return bytes(data[:at] + data[at + rng.randint(1, 64):]), 'delete'
    # a byte incremented: small changes to type and size fields
    data[at] = (data[at] + rng.choice([1, -1, 2, 16])) % 256
    return bytes(data), 'nudge'


# ---- the child ----

# What the log's warning lines hold.
WARNING = 'W> '


def child(env, reader, path, write_end):
    limit = 4 << 30
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    signal.alarm(60)
    log = io.StringIO()
    try:
        with redirect_stdout(log):
            summary = read_input(env, reader, path)
        outcome, message = 'read, warned' if WARNING in log.getvalue() else 'read', summary
    except Exception as e:  # noqa: BLE001 (every class is tabulated)
        outcome, message = type(e).__name__, str(e)
    os.write(write_end, ('%s\n%s' % (outcome, message)).encode('utf-8', 'replace')[:65536])
    os._exit(0)


def run_one(env, reader, path):
    """(outcome class, message) of one read in a child process."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        try:
            child(env, reader, path, write_end)
        finally:
            os._exit(3)
    os.close(write_end)
    chunks = []
    while True:
        chunk = os.read(read_end, 65536)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(read_end)
    _, status = os.waitpid(pid, 0)
    text = b''.join(chunks).decode('utf-8', 'replace')
    if os.WIFSIGNALED(status):
        sig = os.WTERMSIG(status)
        return ('timeout' if sig == signal.SIGALRM else 'crash (signal %d)' % sig), ''
    if not text:
        return 'no result (exit %d)' % os.WEXITSTATUS(status), ''
    outcome, _, message = text.partition('\n')
    return outcome, message


# ---- crafted inputs ----

def peptide_pdb():
    """Two alanines around a D-alanine and an aminoisobutyric acid given as
    HETATM records, and a water."""
    atoms = [('ATOM', 'N', 'ALA', 1), ('ATOM', 'CA', 'ALA', 1), ('ATOM', 'C', 'ALA', 1),
             ('HETATM', 'N', 'DAL', 2), ('HETATM', 'CA', 'DAL', 2), ('HETATM', 'C', 'DAL', 2),
             ('HETATM', 'N', 'AIB', 3), ('HETATM', 'CA', 'AIB', 3), ('HETATM', 'C', 'AIB', 3),
             ('ATOM', 'N', 'ALA', 4), ('ATOM', 'CA', 'ALA', 4), ('ATOM', 'C', 'ALA', 4), ('HETATM', 'O', 'HOH', 5)]
    return ''.join('%-6s%5d %-4s %3s A%4d    %8.3f%8.3f%8.3f  1.00 10.00           %s\n'
                   % (rec, k + 1, name, res, num, 1.5 * k, 0.0, 0.0, name[0])
                   for k, (rec, name, res, num) in enumerate(atoms)).encode() + b'END\n'


def changed_hdf5(base, change):
    """The bytes of a copy of the HDF5 file `base` changed by change(file)."""
    import h5py
    folder = tempfile.mkdtemp(prefix='kvl-crafted-')
    try:
        path = os.path.join(folder, 'copy.hdf5')
        shutil.copy(base, path)
        with h5py.File(path, 'r+') as f:
            change(f)
        with open(path, 'rb') as f:
            return f.read()
    finally:
        shutil.rmtree(folder, True)


def set_dataset(name, index, value):
    def change(f):
        values = f[name][...]
        values[index] = value
        f[name][...] = values
    return change


def mrc_header(axes=(1, 2, 3), size=4):
    words = [0] * 256
    words[0:4] = [size, size, size, 2]
    words[7:10] = [size] * 3
    header = bytearray(struct.pack('<256i', *words))
    for w, v in ((10, 8.0), (11, 8.0), (12, 8.0), (13, 90.0), (14, 90.0), (15, 90.0)):
        struct.pack_into('<f', header, 4 * w, v)
    struct.pack_into('<3i', header, 64, *axes)
    header[208:216] = b'MAP ' + bytes([0x44, 0x41, 0, 0])
    return bytes(header) + struct.pack('<64f', *range(64))


def crafted_inputs(bases, folder):
    """(reader, what, bytes, expected summary or None for an error) of each
    crafted input. An atom file for PIR structure entries is written into
    `folder`."""
    pir_header = b'sequence::::::::0.00:0.00'
    pdb = os.path.join(folder, 'peptide.pdb')
    with open(pdb, 'wb') as f:
        f.write(peptide_pdb())
    with open(os.path.join(DATA, '1trn-1tab.ali'), 'rb') as f:
        alignment = f.read()
    with open(bases['mmcif'], 'rb') as f:
        cif = f.read().decode()
    lines = cif.splitlines(True)
    row = next(k for k, line in enumerate(lines) if line.startswith('ATOM '))
    columns = [line.strip() for line in lines if line.startswith('_atom_site.')]
    cells = lines[row].split()
    cells[columns.index('_atom_site.auth_seq_id')] = '99999999999'
    big_number = (''.join(lines[:row]) + ' '.join(cells) + '\n' + ''.join(lines[row + 1:])).encode()
    rng = random.Random(3)
    noise = bytes(rng.randrange(256) for _ in range(3000)).replace(b'//', b'/')
    return [
        ('fasta_db', 'blank line inside an entry', b'>a\nACD\n\nEFG\n>b\nKLM\n', '2 chains, 9 residues'),
        ('fasta_db', 'NUL byte in a sequence', b'>a\nACDE\x00FGHIK\n', None),
        ('fasta_db', 'gap characters in a chain', b'>a\nAC-DE.F\n', '1 chains, 6 residues'),
        ('fasta_db', 'text before the first entry', b'MKV\nLLE\n>a\nACD\n', '1 chains, 3 residues'),
        ('fasta_db', 'empty file', b'', None),
        ('fasta_db', 'blank lines only', b'\n  \n\n', None),
        ('fasta_db', 'sequence beginning with *', b'>a\nACD\n>b\n*\n', None),
        ('fasta_db', 'code of 100,000 characters', b'>' + b'X' * 100000 + b'\nACD\n', '1 chains, 3 residues'),
        ('fasta_db', 'empty and repeated codes', b'>\nACD\n>a\nKLM\n>a\nEF\n', '3 chains, 8 residues'),
        ('pssmdb', '3,000 random bytes', noise, None),
        ('pssmdb', 'a PDB file', peptide_pdb(), None),
        ('pssmdb', 'an alignment', alignment, None),
        ('pssmdb', 'empty file', b'', None),
        ('pdb', 'HETATM residues (D-amino acid, modified)', peptide_pdb(), '4 residues'),
        ('binary_db', 'chain lengths that do not add up',
         changed_hdf5(bases['binary_db'], set_dataset('nseqdb', 0, 2000000000)), None),
        ('binary_db', 'residue code 255', changed_hdf5(bases['binary_db'], set_dataset('seqdb', 3, 255)), None),
        ('binary_profile', 'counts at the int limits',
         changed_hdf5(bases['binary_profile'], set_dataset('nres', 1, 2147483647)), None),
        ('mrc', 'dimensions (2048, 2048, 2048)', struct.pack('<3i', 2048, 2048, 2048) + mrc_header()[12:], None),
        ('mrc', 'axes (1,1,1)', mrc_header((1, 1, 1)), None),
        ('mrc', 'axes (0,0,0)', mrc_header((0, 0, 0)), None),
        ('mrc', 'axes (4,2,3)', mrc_header((4, 2, 3)), None),
        ('mrc', 'axes (3,2,1)', mrc_header((3, 2, 1)), 'grid (4, 4, 4)'),
        ('mmcif', 'residue number 99999999999', big_number, None),
        ('pir', 'header line of 4 fields', b'>P1;a\nsequence:a:1:A\nACD*\n', None),
        ('pir', 'structureX residue number 99999999999',
         b'>P1;p\nstructureX:' + pdb.encode() + b':99999999999:A:+2:A::::\nAA*\n', None),
        # The package writes entries without a code: read, with a warning.
        ('pir', 'blank code', b'>P1;a\n' + pir_header + b'\nAC*\n>P1;\n' + pir_header + b'\nKL*\n', '2 entries'),
        ('pir', 'NUL byte in a code', b'>P1;a\x00b\n' + pir_header + b'\nAC*\n', None),
        ('pir', 'NUL byte in a header', b'>P1;a\nsequence::::\x00::::0.00:0.00\nAC*\n', None),
    ]


def run_crafted(env, bases, folder):
    """Reads each crafted input; prints the table reader x outcome and the
    inputs; returns True when one dropped data, crashed or raised an error
    without the file's name."""
    bad = False
    table = collections.OrderedDict()
    rows = []
    for k, (reader, what, data, expected) in enumerate(crafted_inputs(bases, folder)):
        suffix = os.path.splitext(bases[reader])[1]
        path = os.path.join(folder, 'crafted%02d_%s%s' % (k, reader, suffix))
        with open(path, 'wb') as f:
            f.write(data)
        outcome, message = run_one(env, reader, path)
        if outcome.startswith('read'):
            # Less than the input holds: said in a warning, or dropped.
            if expected is not None and message != expected:
                outcome = 'read part, warned' if outcome == 'read, warned' else 'dropped'
            elif expected is None:
                outcome = 'read, not refused'
        named = outcome.startswith('read') or os.path.basename(path) in message
        if outcome in ('dropped', 'read, not refused', 'KorvanelError') or not named or \
                outcome.startswith(('crash', 'timeout', 'no result')):
            bad = True
        table.setdefault(reader, collections.Counter())[outcome if named else outcome + ' (no file name)'] += 1
        rows.append('%s / %s: %s: %s' % (reader, what, outcome, message.replace(path, 'FILE').split('\n')[0][:160]))
        os.remove(path)
    classes = sorted({c for counts in table.values() for c in counts})
    print('\nCrafted inputs:\n')
    print('| reader | ' + ' | '.join(classes) + ' |')
    print('|---' * (len(classes) + 1) + '|')
    for reader, counts in table.items():
        print('| %s | %s |' % (reader, ' | '.join(str(counts.get(c, 0)) for c in classes)))
    print()
    for row in rows:
        print(row)
    return bad


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--count', type=int, default=300)
    parser.add_argument('--seed', type=int, default=1)
    parser.add_argument('--keep')
    parser.add_argument('--no-crafted', action='store_true')
    parser.add_argument('readers', nargs='*')
    args = parser.parse_args()
    with redirect_stdout(io.StringIO()):
        env = Environment()
    folder = tempfile.mkdtemp(prefix='kvl-mutations-')
    try:
        with redirect_stdout(io.StringIO()):
            bases = base_files(env, folder)
        readers = args.readers or list(bases)
        rng = random.Random(args.seed)
        table = collections.OrderedDict()
        unnamed = collections.Counter()
        examples = {}
        bad = False
        for reader in readers:
            with open(bases[reader], 'rb') as f:
                base = f.read()
            suffix = os.path.splitext(bases[reader])[1]
            counts = table.setdefault(reader, collections.Counter())
            for k in range(args.count):
                data, how = mutate(base, rng)
                path = os.path.join(folder, 'in%04d_%s%s' % (k, reader, suffix))
                with open(path, 'wb') as f:
                    f.write(data)
                outcome, message = run_one(env, reader, path)
                counts[outcome] += 1
                named = outcome.startswith('read') or path in message or os.path.basename(path) in message
                if not named:
                    unnamed[(reader, outcome)] += 1
                if (outcome in ('KorvanelError', 'timeout') or outcome.startswith(('crash', 'no result'))
                        or not named):
                    bad = True
                    examples.setdefault((reader, outcome), '%s (%s): %s' % (os.path.basename(path), how,
                                                                            message[:200]))
                if args.keep and counts[outcome] <= 3:
                    os.makedirs(os.path.join(args.keep, reader), exist_ok=True)
                    shutil.copy(path, os.path.join(args.keep, reader, '%s_%s_%d%s' % (
                        outcome.split(' ')[0].lower(), how, counts[outcome], suffix)))
                os.remove(path)
        classes = sorted({c for counts in table.values() for c in counts})
        print('| reader | ' + ' | '.join(classes) + ' | errors without the file name |')
        print('|---' * (len(classes) + 2) + '|')
        for reader, counts in table.items():
            missing = sum(n for (r, _), n in unnamed.items() if r == reader)
            print('| %s | %s | %d |' % (reader, ' | '.join(str(counts.get(c, 0)) for c in classes), missing))
        for (reader, outcome), text in sorted(examples.items()):
            print('%s / %s: %s' % (reader, outcome, text))
        if not args.no_crafted:
            bad = run_crafted(env, bases, folder) or bad
        return 1 if bad else 0
    finally:
        shutil.rmtree(folder, True)


if __name__ == '__main__':
    sys.exit(main())
