"""Appends, alignment reads and structure reads, for this build and a
reference build side by side:

  1  Alignment.append_sequence one entry at a time (300 residues), 500 and
     5,000 appends: CPU per append, peak memory of 5,000;
  2  reading a 2,000-entry alignment of 300 residues a chain (PIR, FASTA):
     CPU, peak memory, instructions;
  3  PDB reads of generated structures: no element columns, element columns
     holding other text for 45 % of the atoms, element columns filled, and a
     large file of about 100,000 atoms; and of 1TAB_E (tests/data, element
     columns holding other text for 727 of its 1,629 atoms): CPU and
     instructions;
  4  mmCIF reads of generated structures: one chain written with and
     without group_PDB, and an NMR entry of 20 models: CPU and instructions;
  5  Alignment.append of a FASTA file of two entries, of 2 and N residues,
     against one entry of N: CPU.

Every structure and alignment is generated here (random residues and
coordinates in the columns of real files). Each figure is the median of
alternating runs, each a child process pinned to one core, with the ratio
of this build to the reference; the instruction counts (callgrind, inside
the export that reads or appends) are deterministic and shown where the CPU
of a shared machine is noisy. Peak memory is the child's peak resident set
less that of a child that only imports the package.

Usage: grow_read_bench.py [--reference BUILD] [--second-reference BUILD]
       [--repeat N] [--core C] [--items 12345] [--no-callgrind] [--long N]
BUILD is a build folder of another tree (its lib/x86_64-linux holds the
package and kvllib/libs.lib the libraries); without it only this build is
measured. A second reference is measured beside the first, each line with
the ratio to it too. N of --long is the residues of item 5's long entry (default
1,000,000)."""

import gzip
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

from build_env import CHILD_START, arguments, environment, export_instructions

# Heavy atoms of the standard residues, in PDB order.
RESIDUES = {
    'ALA': 'N CA C O CB', 'ARG': 'N CA C O CB CG CD NE CZ NH1 NH2', 'ASN': 'N CA C O CB CG OD1 ND2',
    'ASP': 'N CA C O CB CG OD1 OD2', 'CYS': 'N CA C O CB SG', 'GLN': 'N CA C O CB CG CD OE1 NE2',
    'GLU': 'N CA C O CB CG CD OE1 OE2', 'GLY': 'N CA C O', 'HIS': 'N CA C O CB CG ND1 CD2 CE1 NE2',
    'ILE': 'N CA C O CB CG1 CG2 CD1', 'LEU': 'N CA C O CB CG CD1 CD2', 'LYS': 'N CA C O CB CG CD CE NZ',
    'MET': 'N CA C O CB CG SD CE', 'PHE': 'N CA C O CB CG CD1 CD2 CE1 CE2 CZ', 'PRO': 'N CA C O CB CG CD',
    'SER': 'N CA C O CB OG', 'THR': 'N CA C O CB OG1 CG2', 'TRP': 'N CA C O CB CG CD1 CD2 NE1 CE2 CE3 CZ2 CZ3 CH2',
    'TYR': 'N CA C O CB CG CD1 CD2 CE1 CE2 CZ OH', 'VAL': 'N CA C O CB CG1 CG2',
}
LETTERS = 'ACDEFGHIKLMNPQRSTVWY'
MODEL_1TAB = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'data', 'structures',
                          '1TAB_E.pdb.gz')

CHILD = CHILD_START + r'''
with redirect_stdout(io.StringIO()):
    from korvanel import Alignment, Environment, Model
    env = Environment()
    operation, path, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if operation == 'appends':
        rows = open(path).read().split()
        aln = Alignment(env)
        start = cpu()
        for k in range(count):
            aln.append_sequence(rows[k % len(rows)])
        seconds = cpu() - start
        size = len(aln)
    elif operation in ('PIR', 'FASTA'):
        start = cpu()
        for _ in range(count):
            aln = Alignment(env)
            aln.append(path, format=operation)
        seconds = cpu() - start
        size = len(aln)
    elif operation in ('PDB', 'MMCIF'):
        mdl = Model(env)
        mdl.read(path, format=operation)
        start = cpu()
        for _ in range(count):
            mdl.read(path, format=operation)
        seconds = cpu() - start
        size = mdl.atom_count
    else:
        seconds, size = 0.0, 0
print('%.5f %d %d' % (seconds, size, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss))
'''

# The export each operation runs in, for the instruction counts.
EXPORTS = {'appends': 'kvl_impl_kvl_alignment_append_sequence', 'PIR': 'kvl_impl_kvl_alignment_read',
           'FASTA': 'kvl_impl_kvl_alignment_read',
           'PDB': 'kvl_impl_kvl_model_read2', 'MMCIF': 'kvl_impl_kvl_model_read2'}


def protein(rng, residues, chains=1):
    """Atoms of a generated protein: (record, name, resname, chain, number,
    element, x, y, z), then a few waters."""
    atoms = []
    for c in range(chains):
        chain = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'[c % 26]
        for r in range(1, residues + 1):
            resname = rng.choice(sorted(RESIDUES))
            for name in RESIDUES[resname].split():
                xyz = [rng.uniform(-60.0, 60.0) for _ in range(3)]
                atoms.append(('ATOM', name, resname, chain, r, name[0], *xyz))
        for w in range(residues // 20):
            xyz = [rng.uniform(-60.0, 60.0) for _ in range(3)]
            atoms.append(('HETATM', 'O', 'HOH', chain, residues + 1 + w, 'O', *xyz))
    return atoms


def write_pdb(path, atoms, elements, rng):
    """A PDB file of the atoms; `elements` 'none' (lines end at the B
    value), 'other' (columns 73-80 hold a label, 45 % of the atoms other
    text in the element columns) or 'filled'."""
    with open(path, 'w') as fh:
        for k, (record, name, resname, chain, number, element, x, y, z) in enumerate(atoms, 1):
            line = '%-6s%5d  %-3s %3s %s%4d    %8.3f%8.3f%8.3f%6.2f%6.2f' % (
                record, k % 100000, name, resname, chain, number, x, y, z, 1.0, rng.uniform(5.0, 60.0))
            if elements == 'filled':
                line += '          %2s' % element
            elif elements == 'other':
                line += '      %4s' % 'SYNT' + ('%4s' % ('X%d' % (k % 97)) if rng.random() < 0.45 else '    ')
            fh.write(line + '\n')
        fh.write('END\n')


def write_cif(path, atoms, group, models=1):
    """An mmCIF file of the atoms, each model a copy of the first
    (coordinates shifted); `group` writes the group_PDB column."""
    columns = (['group_PDB'] if group else []) + [
        'id', 'type_symbol', 'label_atom_id', 'label_alt_id', 'label_comp_id', 'label_asym_id', 'label_entity_id',
        'label_seq_id', 'pdbx_PDB_ins_code', 'Cartn_x', 'Cartn_y', 'Cartn_z', 'occupancy', 'B_iso_or_equiv',
        'auth_seq_id', 'auth_asym_id', 'pdbx_PDB_model_num']
    with open(path, 'w') as fh:
        fh.write('data_GEN\n#\nloop_\n_entity.id\n_entity.type\n1 polymer\n2 water\n#\nloop_\n')
        fh.write(''.join('_atom_site.%s\n' % c for c in columns))
        serial = 0
        for m in range(1, models + 1):
            for record, name, resname, chain, number, element, x, y, z in atoms:
                serial += 1
                water = resname == 'HOH'
                row = ([record] if group else []) + [
                    str(serial), element, name, '.', resname, chain + ('W' if water else ''), '2' if water else '1',
                    '.' if water else str(number), '?', '%.3f' % (x + m), '%.3f' % y, '%.3f' % z, '1.00', '20.00',
                    str(number), chain, str(m)]
                fh.write(' '.join(row) + '\n')
        fh.write('#\n')


def write_alignment(path, rows, fmt):
    with open(path, 'w') as fh:
        for k, row in enumerate(rows):
            if fmt == 'PIR':
                fh.write('>P1;e%d\nsequence:e%d::::::::\n' % (k, k))
                fh.write('\n'.join(row[i:i + 75] for i in range(0, len(row), 75)) + '*\n\n')
            else:
                fh.write('>e%d\n%s\n' % (k, '\n'.join(row[i:i + 75] for i in range(0, len(row), 75))))


def run(build, core, operation, path, count):
    """(CPU seconds, size, peak resident kB) of one child."""
    command = [sys.executable, '-c', CHILD, operation, path, str(count)]
    if core is not None:
        command = ['taskset', '-c', core] + command
    out = subprocess.run(command, env=environment(build), capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit('%s of %s failed: %s' % (operation, path, out.stderr[-600:]))
    seconds, size, peak = out.stdout.split()
    return float(seconds), int(size), int(peak)


class Table:
    def __init__(self, builds, args, work):
        self.builds, self.args, self.work = builds, args, work
        self.core = str(max(os.sched_getaffinity(0)) if args.core is None else args.core)
        self.base_peak = {}

    def medians(self, operation, path, count, repeat=None):
        runs = {name: [] for name, _ in self.builds}
        for k in range(repeat or self.args.repeat):
            for name, build in (self.builds if k % 2 == 0 else self.builds[::-1]):
                runs[name].append(run(build, self.core, operation, path, count))
        return {name: (statistics.median(r[0] for r in v), v[0][1], max(r[2] for r in v)) for name, v in runs.items()}

    def peak_over_import(self, name, peak):
        if name not in self.base_peak:
            build = dict(self.builds)[name]
            self.base_peak[name] = min(run(build, self.core, 'none', '-', 0)[2] for _ in range(3))
        return (peak - self.base_peak[name]) / 1024.0

    def show(self, label, values, unit, scale=1.0, digits=3):
        text = '  %-44s' % label
        for name, _ in self.builds:
            text += ' %14s' % (('%.' + str(digits) + 'f %s') % (values[name] * scale, unit))
        for name, _ in self.builds[1:]:
            text += '   %.3f' % (values['this build'] / values[name]) if values[name] > 0 else '      -'
        print(text, flush=True)

    def count(self, label, operation, path, count):
        if self.args.no_callgrind:
            return
        values = {name: export_instructions(build, EXPORTS[operation], CHILD, [operation, path, str(count)],
                                            self.work) for name, build in self.builds}
        if None in values.values():
            print('  %-44s (callgrind failed)' % label)
            return
        self.show(label, values, 'M', 1e-6, 1)


def main():
    args, builds = arguments(__doc__, 7, '--core', more=[
        ('--items', {'default': '12345'}), ('--no-callgrind', {'action': 'store_true'}),
        ('--long', {'type': int, 'default': 1000000}), ('--second-reference', {})], type=int)
    if args.second_reference:
        builds.append(('second ref', args.second_reference))
    rng = random.Random(123)
    with tempfile.TemporaryDirectory() as work:
        table = Table(builds, args, work)
        header = '  %-44s' % 'figure' + ''.join(' %14s' % name for name, _ in builds)
        print(header + ''.join('   ratio' for _ in builds[1:]))
        rows = [''.join(rng.choice(LETTERS) for _ in range(300)) for _ in range(2000)]
        if '1' in args.items:
            print('1 append_sequence, 300 residues an entry (CPU on core %s, median of %d)' % (table.core, args.repeat))
            path = os.path.join(work, 'rows.txt')
            with open(path, 'w') as fh:
                fh.write('\n'.join(rows) + '\n')
            per = {}
            for n in (500, 5000):
                m = table.medians('appends', path, n)
                per[n] = {name: v[0] / n for name, v in m.items()}
                table.show('%d appends, CPU per append' % n, per[n], 'ms', 1e3)
                if n == 5000:
                    table.show('5,000 appends, peak memory', {k: table.peak_over_import(k, v[2]) for k, v in m.items()},
                               'MB', 1.0, 1)
            table.show('per append, 5,000 / 500', {k: per[5000][k] / per[500][k] for k in per[500]}, 'x')
            table.count('500 appends, instructions', 'appends', path, 500)
        if '2' in args.items:
            print('2 reading 2,000 entries of 300 residues')
            for fmt in ('PIR', 'FASTA'):
                path = os.path.join(work, 'aln.' + fmt.lower())
                write_alignment(path, rows, fmt)
                m = table.medians(fmt, path, 5)
                table.show('%s, CPU of 5 reads' % fmt, {k: v[0] for k, v in m.items()}, 's')
                one = table.medians(fmt, path, 1, 3)
                table.show('%s, peak memory of a read' % fmt,
                           {k: table.peak_over_import(k, v[2]) for k, v in one.items()}, 'MB', 1.0, 1)
                table.count('%s, instructions of a read' % fmt, fmt, path, 1)
        if '3' in args.items or '4' in args.items:
            chain = protein(rng, 205)
            large = protein(rng, 1500, chains=8)
        if '3' in args.items:
            print('3 PDB reads')
            for label, atoms, elements, reads in (('%d atoms, no element columns' % len(chain), chain, 'none', 300),
                                                  ('%d atoms, other text there' % len(chain), chain, 'other', 300),
                                                  ('%d atoms, elements filled' % len(chain), chain, 'filled', 300),
                                                  ('%d atoms, elements filled' % len(large), large, 'filled', 5)):
                path = os.path.join(work, 'gen_%s_%d.pdb' % (elements, len(atoms)))
                write_pdb(path, atoms, elements, rng)
                m = table.medians('PDB', path, reads)
                table.show('%s, CPU of %d reads' % (label, reads), {k: v[0] for k, v in m.items()}, 's')
                table.count('%s, instructions of 2 reads' % label, 'PDB', path, 1)
            path = os.path.join(work, '1TAB_E.pdb')
            with gzip.open(MODEL_1TAB, 'rb') as src, open(path, 'wb') as dst:
                shutil.copyfileobj(src, dst)
            m = table.medians('PDB', path, 300)
            table.show('1TAB_E, CPU of 300 reads', {k: v[0] for k, v in m.items()}, 's')
            table.count('1TAB_E, instructions of 2 reads', 'PDB', path, 1)
        if '4' in args.items:
            print('4 mmCIF reads')
            for label, atoms, group, models, reads in (
                    ('%d atoms with group_PDB' % len(chain), chain, True, 1, 200),
                    ('%d atoms without group_PDB' % len(chain), chain, False, 1, 200),
                    ('NMR, 20 models of %d atoms' % len(chain), chain, True, 20, 20)):
                path = os.path.join(work, 'gen_%d_%d_%d.cif' % (len(atoms), group, models))
                write_cif(path, atoms, group, models)
                m = table.medians('MMCIF', path, reads)
                table.show('%s, CPU of %d reads' % (label, reads), {k: v[0] for k, v in m.items()}, 's')
                table.count('%s, instructions of 2 reads' % label, 'MMCIF', path, 1)
        if '5' in args.items:
            n = args.long
            print('5 Alignment.append of FASTA, %d residues' % n)
            long_row = ''.join(rng.choice(LETTERS) for _ in range(n))
            one, two = os.path.join(work, 'one.fasta'), os.path.join(work, 'two.fasta')
            write_alignment(one, [long_row], 'FASTA')
            write_alignment(two, ['AC', long_row], 'FASTA')
            cpu = {}
            for label, path in (('one entry', one), ('two entries, 2 and N', two)):
                m = table.medians('FASTA', path, 1, max(3, args.repeat // 2))
                cpu[label] = {k: v[0] for k, v in m.items()}
                table.show('%s, CPU' % label, cpu[label], 's')
            table.show('two entries / one', {k: cpu['two entries, 2 and N'][k] / cpu['one entry'][k]
                                             for k in cpu['one entry']}, 'x')
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
