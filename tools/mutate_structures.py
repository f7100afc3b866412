#!/usr/bin/python3
"""Mutated coordinate files through the readers and writers: each mutated
PDB or mmCIF input that Model.read accepts is written as PDB and mmCIF, and
each written file is read back by gemmi and by Model.read. Prints the counts
(inputs accepted, written files refused by gemmi and by our reader, residue
or atom counts that changed on the way) and an example of each refusal.

Usage: tools/mutate_structures.py [--cases N] [--seed S] [--show K]
(PYTHONPATH holds the package, LIBS_LIB9v22 the libraries, as for the
tests)."""

import argparse
import collections
import io
import os
import random
import re
import sys
import tempfile
from contextlib import redirect_stdout

import gemmi

with redirect_stdout(io.StringIO()):
    from korvanel import Environment, Model
    from korvanel.errors import KorvanelError

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, '..', 'tests', 'structure_files', 'data')
SEEDS = ['writer_fixture.pdb', 'occupancy.pdb', 'author_chains.cif', 'ligands_no_group.cif']

# Values put into fixed PDB columns (cut or padded to the field's width).
NUMBERS = [b'1e39', b'-1e39', b'3e38', b'nan', b'inf', b'-inf', b'1e-50', b'99999999', b'-9999999', b'1.5e3',
           b'1d2', b'+-1', b'.', b'-', b'1.2.3', b'']
NAMES = [b'\x00', b'\x01', b'\x7f', b'\xff', b'\xc3\xa9', b'#', b"'", b'"', b';', b'_', b'$', b'?', b'.', b'[',
         b' ', b'A B', b'\t', b'X']
RESNUMS = [b'ABCD', b'  -0', b' 1e3', b'    ', b'A000', b'9999', b'-999', b' +12', b'\x00\x00\x00\x00', b'1 2 ',
           b'   .', b'  ?']
PDB_FIELDS = {  # name: (first column, width, values)
    'x': (31, 8, NUMBERS), 'y': (39, 8, NUMBERS), 'z': (47, 8, NUMBERS), 'occ': (55, 6, NUMBERS),
    'b': (61, 6, NUMBERS), 'resnum': (23, 4, RESNUMS), 'icode': (27, 1, NAMES), 'resname': (18, 3, NAMES),
    'name': (13, 4, NAMES), 'chain': (22, 1, NAMES), 'altloc': (17, 1, NAMES), 'element': (77, 2, NAMES),
    'record': (1, 6, [b'ATOM  ', b'HETATM', b'ATOM\x00 ', b'TER   '])}
CIF_TOKENS = NUMBERS + NAMES + RESNUMS + [b"'a b'", b'data_x', b'loop_', b'_x', b';x', b"''", b'""', b'A' * 12,
                                          b'99999', b'-99999', b'2147483648', b'1e39']
BYTES = [0, 1, 9, 10, 13, 32, 34, 35, 39, 46, 59, 63, 95, 127, 128, 195, 255] + list(b'0159.-+eEAZaz')


def mutate_pdb(data, rng):
    lines = data.split(b'\n')
    atoms = [i for i, line in enumerate(lines) if line[:6] in (b'ATOM  ', b'HETATM')]
    for _ in range(rng.choice((1, 1, 2, 3))):
        i = rng.choice(atoms)
        line = lines[i].ljust(80)
        if rng.random() < 0.8:
            first, width, values = PDB_FIELDS[rng.choice(sorted(PDB_FIELDS))]
            value = rng.choice(values)
            value = value[:width].rjust(width) if first > 22 and first < 67 else value[:width].ljust(width)
            line = line[:first - 1] + value + line[first - 1 + width:]
        else:
            k = rng.randrange(80)
            line = line[:k] + bytes([rng.choice(BYTES)]) + line[k + 1:]
        lines[i] = line.rstrip(b' ')
    return b'\n'.join(lines)


def mutate_cif(data, rng):
    lines = data.split(b'\n')
    start = next(i for i, line in enumerate(lines) if line.startswith(b'_atom_site.'))
    rows = [i for i in range(start, len(lines)) if lines[i] and not lines[i].startswith((b'_', b'#', b'loop_'))]
    for _ in range(rng.choice((1, 1, 2, 3))):
        i = rng.choice(rows)
        tokens = lines[i].split(b' ')
        if rng.random() < 0.8:
            k = rng.randrange(len(tokens))
            tokens[k] = rng.choice(CIF_TOKENS)
            lines[i] = b' '.join(tokens)
        else:
            line = lines[i]
            k = rng.randrange(len(line))
            lines[i] = line[:k] + bytes([rng.choice(BYTES)]) + line[k + 1:]
    return b'\n'.join(lines)


def read(env, path, fmt):
    model = Model(env)
    with redirect_stdout(io.StringIO()):
        model.read(path, format=fmt)
    return model


def offending_line(path, error):
    """The line of a written file that an error message names, if any."""
    found = re.search(r'line,? (?:file: *)?(\d+)|line (\d+)', str(error))
    if not found:
        return None
    number = int(found.group(1) or found.group(2))
    with open(path, 'rb') as f:
        lines = f.read().split(b'\n')
    return lines[number - 1] if 0 < number <= len(lines) else None


def first_line(error):
    text = str(error).strip().split('\n')[0]
    return re.sub(r'/tmp/\S+', '<file>', text)[:150]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--cases', type=int, default=1000)
    parser.add_argument('--seed', type=int, default=116)
    parser.add_argument('--show', type=int, default=3)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    with redirect_stdout(io.StringIO()):
        env = Environment(read_hetatm=True, read_water=True)
    seeds = []
    for name in SEEDS:
        with open(os.path.join(DATA, name), 'rb') as f:
            seeds.append((name, f.read()))
    counts = collections.Counter()
    examples = collections.defaultdict(list)
    changes, written = {}, {}
    with tempfile.TemporaryDirectory() as tmp:
        for case in range(args.cases):
            name, data = rng.choice(seeds)
            cif = name.endswith('.cif')
            mutated = mutate_cif(data, rng) if cif else mutate_pdb(data, rng)
            src = os.path.join(tmp, 'in%d.%s' % (case, 'cif' if cif else 'pdb'))
            with open(src, 'wb') as f:
                f.write(mutated)
            old = data.split(b'\n')
            changes[src] = [line for k, line in enumerate(mutated.split(b'\n')) if k >= len(old) or line != old[k]]
            counts['inputs'] += 1
            try:
                model = read(env, src, 'MMCIF' if cif else 'PDB')
            except KorvanelError:
                counts['inputs refused'] += 1
                continue
            counts['inputs accepted'] += 1
            before = model.residue_count
            for fmt, ext in (('PDB', 'pdb'), ('MMCIF', 'cif')):
                out = os.path.join(tmp, 'out%d.%s' % (case, ext))
                try:
                    with redirect_stdout(io.StringIO()):
                        model.write(out, format=fmt)
                except KorvanelError as e:
                    counts[fmt + ' write refused'] += 1
                    examples[fmt + ' write refused: ' + first_line(e)].append(src)
                    continue
                counts[fmt + ' written'] += 1
                try:
                    gemmi.read_structure(out)
                except Exception as e:  # gemmi raises RuntimeError and ValueError
                    counts[fmt + ' refused by gemmi'] += 1
                    examples[fmt + ' gemmi: ' + first_line(e)].append(src)
                    written[src] = offending_line(out, e)
                try:
                    again = read(env, out, fmt)
                except KorvanelError as e:
                    counts[fmt + ' refused by our reader'] += 1
                    examples[fmt + ' ours: ' + first_line(e)].append(src)
                    written[src] = offending_line(out, e)
                    continue
                if again.residue_count != before:
                    counts[fmt + ' read back with other residues'] += 1
                    examples[fmt + ' residues %d -> %d' % (before, again.residue_count)].append(src)
            os.remove(src)
        for key in sorted(counts):
            print('%-40s %6d' % (key, counts[key]))
        for key in sorted(examples):
            paths = examples[key]
            print('\n%s (%d)' % (key, len(paths)))
            for path in paths[:args.show]:
                for line in changes[path]:
                    print('   ', line)
                if written.get(path) is not None:
                    print('    written:', written[path])
    return 0


if __name__ == '__main__':
    sys.exit(main())
