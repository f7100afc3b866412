"""Mutates small real inputs of each file reader a few hundred times, reads
each mutated file in a child process and tabulates the outcome classes:
read, each exception class, crash (a signal) or timeout, with the count of
errors whose message does not name the file. Prints one table; exits 1 when
any read crashed, timed out, raised a bare KorvanelError or an error that
does not name its file.

Usage: reader_mutations.py [--count N] [--seed S] [--keep DIR] [READER ...]
(run with the build's environment: PYTHONPATH and LIBS_LIB9v22, as the
tests have them). --keep copies the inputs of each outcome class (a few per
class) into DIR, for fuzz seeds. Readers: text_profile binary_profile
binary_db fasta_db pdb mmcif mrc pss."""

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
    if reader == 'text_profile':
        Profile(env, path, format='TEXT')
    elif reader == 'binary_profile':
        Profile(env, path, format='BINARY')
    elif reader == 'binary_db':
        db = SequenceDB(env, path, format='BINARY')
        for chain in db:
            chain.sequence  # noqa: B018 (the residues are read through a window)
    elif reader == 'fasta_db':
        SequenceDB(env, path, format='FASTA')
    elif reader in ('pdb', 'mmcif'):
        Model(env).read(path, format='PDB' if reader == 'pdb' else 'MMCIF')
    elif reader == 'mrc':
        DensityMap(path, format='MRC', resolution=3.0)
    elif reader == 'pss':
        aln = Alignment(env)
        aln.append(path, codes=('pred',), format='PSS')
    else:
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

def child(env, reader, path, write_end):
    limit = 4 << 30
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    signal.alarm(60)
    try:
        with redirect_stdout(io.StringIO()):
            read_input(env, reader, path)
        outcome, message = 'read', ''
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--count', type=int, default=300)
    parser.add_argument('--seed', type=int, default=1)
    parser.add_argument('--keep')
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
                named = outcome == 'read' or path in message or os.path.basename(path) in message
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
        return 1 if bad else 0
    finally:
        shutil.rmtree(folder, True)


if __name__ == '__main__':
    sys.exit(main())
