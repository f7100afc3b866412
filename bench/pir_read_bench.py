"""PIR reading at scale, for this build and a reference build side by side:
the CPU time per append of one-entry PIR files appended one after another
to one alignment (100 to 1,600 appends: flat when an append costs what it
adds), and the peak memory and CPU time of reading, as a sequence database
and by conversion to a binary one, a PIR file whose one long chain is
dropped for its length. Each run is its own child process, the builds
taking turns; the best of R runs is shown (CPU seconds, peak resident
memory of the child).

Usage: pir_read_bench.py [--reference BUILD] [--repeat R] [--long MB]
BUILD is a build folder of another tree (its lib/x86_64-linux holds the
package and kvllib/libs.lib the libraries); without it only this build is
measured. This build is the folder of the running package (PYTHONPATH and
LIBS_LIB9v22, as the tests have them). MB is the length of the long chain
in millions of residues (default 150; 0 leaves the case out)."""

import os
import random
import subprocess
import sys
import tempfile

from build_env import arguments, environment

APPENDS = (100, 200, 400, 800, 1600)

CHILD = r'''
import io, os, resource, sys, time
from contextlib import redirect_stdout
with redirect_stdout(io.StringIO()):
    from korvanel import Alignment, Environment, SequenceDB
    env = Environment()
    operation, folder, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    cpu0 = resource.getrusage(resource.RUSAGE_SELF)
    if operation == 'appends':
        aln = Alignment(env)
        for k in range(count):
            aln.append(os.path.join(folder, 'e%d.pir' % k))
        assert len(aln) == count
    elif operation == 'long read':
        db = SequenceDB(env)
        db.read(os.path.join(folder, 'long.pir'), minmax_db_seq_len=(0, 999999))
        assert len(db) == 1
    else:
        SequenceDB(env).convert(os.path.join(folder, 'long.pir'), os.path.join(folder, 'long.hdf5'),
                                minmax_db_seq_len=(0, 999999))
    cpu1 = resource.getrusage(resource.RUSAGE_SELF)
cpu = (cpu1.ru_utime - cpu0.ru_utime) + (cpu1.ru_stime - cpu0.ru_stime)
print('%.4f %.1f' % (cpu, cpu1.ru_maxrss / 1024.0))
'''


def run(build, operation, folder, count):
    done = subprocess.run([sys.executable, '-c', CHILD, operation, folder, str(count)], env=environment(build),
                          capture_output=True, text=True)
    if done.returncode != 0:
        return None
    cpu, peak = done.stdout.split()
    return float(cpu), float(peak)


def entries(folder, count):
    """One-entry PIR files of 150 residues each."""
    rng = random.Random(11)
    for k in range(count):
        with open(os.path.join(folder, 'e%d.pir' % k), 'w') as fh:
            fh.write('>P1;e%d\nsequence:e%d::::::::\n%s*\n'
                     % (k, k, ''.join(rng.choice('ACDEFGHIKLMNPQRSTVWY') for _ in range(150))))


def long_chain(folder, millions):
    """A PIR file of two chains: a short one and one of `millions` million
    residues in lines of 75, written a block at a time."""
    rng = random.Random(5)
    block = ''.join(rng.choice('ACDEFGHIKLMNPQRSTVWY') for _ in range(75 * 1000))
    block = '\n'.join(block[k:k + 75] for k in range(0, len(block), 75)) + '\n'
    with open(os.path.join(folder, 'long.pir'), 'w') as fh:
        fh.write('>P1;short\nsequence:short::::::::\nACDEFGHIKLMNPQRSTVWY*\n\n')
        fh.write('>P1;long\nsequence:long::::::::\n')
        for _ in range(millions * 1000000 // len(block.replace('\n', ''))):
            fh.write(block)
        fh.write('*\n')


def best(builds, repeat, operation, folder, count):
    runs = {build: [] for _, build in builds}
    for _ in range(repeat):
        for _, build in builds:
            runs[build].append(run(build, operation, folder, count))
    out = []
    for _, build in builds:
        done = [r for r in runs[build] if r is not None]
        out.append((min(r[0] for r in done), min(r[1] for r in done)) if done else None)
    return out


def show(label, values, scale, unit):
    text = '%-26s' % label
    for v in values:
        text += ' %12s' % ('failed' if v is None else '%.3f %s' % (v * scale, unit))
    if len(values) > 1 and None not in values and values[1] > 0:
        text += ' %8.2fx' % (values[0] / values[1])
    print(text)


def main():
    args, builds = arguments(__doc__, 3, '--long', type=int, default=150)
    header = '%-26s %12s' % ('case', 'this build')
    if len(builds) > 1:
        header += ' %12s %9s' % ('reference', 'ratio')
    with tempfile.TemporaryDirectory() as work:
        entries(work, APPENDS[-1])
        print(header)
        per_append = {}
        for count in APPENDS:
            result = best(builds, args.repeat, 'appends', work, count)
            per_append[count] = [None if r is None else r[0] / count for r in result]
            show('%d appends, per append' % count, per_append[count], 1000.0, 'ms')
        for k, (name, _) in enumerate(builds):
            first, last = per_append[APPENDS[-2]][k], per_append[APPENDS[-1]][k]
            if first and last:
                print('%-26s %.2f (%s; 1,600 appends take %.2fx the time of 800)'
                      % ('per append 1,600 / 800', last / first, name, 2.0 * last / first))
        if args.long > 0:
            long_chain(work, args.long)
            for operation in ('long read', 'long convert'):
                result = best(builds, 1, operation, work, 0)
                show('%s %d M, CPU' % (operation, args.long), [r and r[0] for r in result], 1.0, 's')
                show('%s %d M, peak' % (operation, args.long), [r and r[1] for r in result], 1.0, 'MB')


if __name__ == '__main__':
    main()
