"""Peak memory and time of reading one very long FASTA line into a sequence
database and of converting it to a binary database, for this build and a
reference build side by side. Each run is its own child process; its peak RSS
(MB of 10^6 bytes) less that of a child doing the same with a three-residue
file is the run's growth, printed per residue.

Usage: fasta_long_line_bench.py [--residues N] [--reference BUILD] [--repeat R]
BUILD is a build folder of another tree (its lib/x86_64-linux holds the
package and kvllib/libs.lib the libraries); without it only this build is
measured. This build is the folder of the running package (PYTHONPATH and
LIBS_LIB9v22, as the tests have them)."""

import argparse
import os
import subprocess
import sys
import tempfile
import time

CHILD = r'''
import io, os, sys
from contextlib import redirect_stdout
with redirect_stdout(io.StringIO()):
    from korvanel import Environment, SequenceDB
    env = Environment()
    db = SequenceDB(env)
    limits = (0, int(sys.argv[3]))
    if sys.argv[1] == 'read':
        db.read(sys.argv[2], format='FASTA', minmax_db_seq_len=limits)
        said = '%d %d' % (len(db), db.total_residues)
    else:
        db.convert(sys.argv[2], sys.argv[4], format='FASTA', minmax_db_seq_len=limits)
        said = 'file of %d bytes' % os.path.getsize(sys.argv[4])
print(said)
'''

OPERATIONS = ('read', 'convert')


def run(environment, operation, path, residues):
    """(wall seconds, peak RSS in kB, output) of one child read or conversion."""
    start = time.monotonic()
    proc = subprocess.Popen([sys.executable, '-c', CHILD, operation, path, str(residues), path + '.hdf5'],
                            env=environment,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, _, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    out = proc.stdout.read().decode().strip()
    err = proc.stderr.read().decode().strip()
    proc.stdout.close()
    proc.stderr.close()
    if not out:
        raise SystemExit('the %s failed: %s' % (operation, err[-400:]))
    return wall, usage.ru_maxrss, out


def build_environment(build):
    env = dict(os.environ)
    env['PYTHONPATH'] = os.path.join(build, 'lib', 'x86_64-linux')
    env['LIBS_LIB9v22'] = os.path.join(build, 'kvllib', 'libs.lib')
    return env


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--residues', type=int, default=50000000)
    parser.add_argument('--reference', help='build folder of the reference tree')
    parser.add_argument('--repeat', type=int, default=1)
    args = parser.parse_args()
    builds = [('this build', dict(os.environ))]
    if args.reference:
        builds.insert(0, ('reference', build_environment(os.path.abspath(args.reference))))
    with tempfile.TemporaryDirectory() as folder:
        small = os.path.join(folder, 'small.fasta')
        with open(small, 'w') as f:
            f.write('>small\nACD\n')
        long_file = os.path.join(folder, 'long.fasta')
        unit = 'ACDEFGHIKLMNPQRSTVWY'
        with open(long_file, 'w') as f:
            f.write('>long\n')
            left = args.residues
            block = unit * 50000
            while left > 0:
                f.write(block[:left])
                left -= min(left, len(block))
            f.write('\n')
        size = os.path.getsize(long_file)
        print('one FASTA line of %d residues (%.1f MB file), %d run(s) each; load %s'
              % (args.residues, size / 1e6, args.repeat, ' '.join('%.1f' % x for x in os.getloadavg())))
        print('| operation | build | peak RSS MB | growth MB | growth bytes/residue | wall s '
              '| chains, residues or output |')
        print('|---|---|---|---|---|---|---|')
        for operation in OPERATIONS:
            figures = {}
            for name, environment in builds:
                _, base, _ = run(environment, operation, small, 3)
                best = None
                for _ in range(args.repeat):
                    wall, peak, out = run(environment, operation, long_file, args.residues)
                    if best is None or wall < best[0]:
                        best = (wall, peak, out)
                wall, peak, out = best
                growth = (peak - base) * 1024
                figures[name] = (growth, wall)
                print('| %s | %s | %.1f | %.1f | %.2f | %.2f | %s |'
                      % (operation, name, peak * 1024 / 1e6, growth / 1e6, growth / args.residues, wall, out))
            if len(figures) == 2:
                (g0, w0), (g1, w1) = figures['reference'], figures['this build']
                print('%s, this build / reference: memory growth %.3f, wall time %.3f' % (operation, g1 / g0, w1 / w0))


if __name__ == '__main__':
    main()
