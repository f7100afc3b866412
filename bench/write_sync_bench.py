"""Cost of putting outputs on disk before they replace their targets: 500
writes of one model (each replacing the last) and the convert of a FASTA
database of 20,000 chains to a binary one, for this build and a reference
build side by side, wall-clock and CPU time, in a folder on a real disk
(the outputs' folder: its file system decides what a flush costs). Each
run is its own child process, the builds taking turns; the best of R runs
is shown.

Usage: write_sync_bench.py [--reference BUILD] [--repeat R] [--folder DIR]
BUILD is a build folder of another tree (its lib/x86_64-linux holds the
package and kvllib/libs.lib the libraries); without it only this build is
measured. This build is the folder of the running package (PYTHONPATH and
LIBS_LIB9v22, as the tests have them). DIR defaults to the system's
temporary folder."""

import argparse
import os
import random
import subprocess
import sys
import tempfile

from build_env import environment

CHILD = r'''
import io, os, resource, sys, time
from contextlib import redirect_stdout
with redirect_stdout(io.StringIO()):
    from korvanel import Environment, Model, SequenceDB
    env = Environment()
    operation, source, output = sys.argv[1:4]
    if operation == 'model writes':
        model = Model(env)
        model.read(source)
    cpu0 = resource.getrusage(resource.RUSAGE_SELF)
    start = time.perf_counter()
    if operation == 'model writes':
        for _ in range(500):
            model.write(output)
    else:
        SequenceDB(env).convert(source, output, format='FASTA')
    wall = time.perf_counter() - start
    cpu1 = resource.getrusage(resource.RUSAGE_SELF)
cpu = (cpu1.ru_utime - cpu0.ru_utime) + (cpu1.ru_stime - cpu0.ru_stime)
print('%.4f %.4f' % (wall, cpu))
'''

MODEL = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'structure_files', 'data',
                     '1ubq.pdb')


def run(build, operation, source, output):
    out = subprocess.run([sys.executable, '-c', CHILD, operation, source, output], env=environment(build),
                         check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), float(out[1])


def database(path, chains):
    """A FASTA file of random chains of 50 to 400 residues."""
    rng = random.Random(7)
    with open(path, 'w') as fh:
        for k in range(chains):
            fh.write('>c%d\n%s\n' % (k, ''.join(rng.choice('ACDEFGHIKLMNPQRSTVWY')
                                                for _ in range(rng.randint(50, 400)))))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--reference', help='a build folder of another tree')
    parser.add_argument('--repeat', type=int, default=3)
    parser.add_argument('--folder', default=tempfile.gettempdir())
    args = parser.parse_args()
    builds = [('this build', None)] + ([('reference', args.reference)] if args.reference else [])
    with tempfile.TemporaryDirectory(dir=args.folder) as work:
        fasta = os.path.join(work, 'chains.fasta')
        database(fasta, 20000)
        cases = [('model writes', MODEL, 'model.pdb'), ('database convert', fasta, 'chains.hdf5')]
        header = '%-18s %-6s %12s' % ('operation', 'time', 'this build')
        if len(builds) > 1:
            header += ' %12s %8s' % ('reference', 'ratio')
        print(header)
        for label, source, name in cases:
            runs = {build: [] for _, build in builds}
            for _ in range(args.repeat):
                for _, build in builds:
                    runs[build].append(run(build, label, source, os.path.join(work, name)))
            for k, kind in enumerate(('wall', 'CPU')):
                values = [min(r[k] for r in runs[build]) for _, build in builds]
                line = '%-18s %-6s %10.3f s' % (label, kind, values[0])
                if len(values) > 1:
                    line += ' %10.3f s %7.2fx' % (values[1], values[0] / values[1] if values[1] else 0.0)
                print(line)


if __name__ == '__main__':
    main()
