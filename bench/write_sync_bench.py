"""Cost of putting outputs on disk before they replace their targets, for
this build under each KORVANEL_FLUSH setting (full, the default; batched;
off) and a reference build side by side, wall-clock and CPU time, in a
folder on a real disk (the outputs' folder: its file system decides what a
flush costs): 2,000 chains written with Model.write_chain into a new folder
(each a new file, as the README's template-database recipe writes them),
500 writes of one model (each replacing the last) and the convert of a FASTA
database of 20,000 chains to a binary one. Each run is its own child
process, the builds and settings taking turns; the best of R runs is shown,
with its ratio to the reference (which has no setting).

Usage: write_sync_bench.py [--reference BUILD] [--repeat R] [--folder DIR]
BUILD is a build folder of another tree (its lib/x86_64-linux holds the
package and kvllib/libs.lib the libraries); without it only this build is
measured. This build is the folder of the running package (PYTHONPATH and
LIBS_LIB9v22, as the tests have them). DIR defaults to the system's
temporary folder."""

import argparse
import os
import random
import shutil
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
    if operation != 'database convert':
        model = Model(env)
        model.read(source)
    cpu0 = resource.getrusage(resource.RUSAGE_SELF)
    start = time.perf_counter()
    if operation == 'chain files':
        os.mkdir(output)
        for k in range(2000):
            model.write_chain(os.path.join(output, 'c%04d.chain' % k), 0, atom_file='1ubq', code='c%04d' % k)
    elif operation == 'model writes':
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
SETTINGS = ('full', 'batched', 'off')


def run(build, setting, operation, source, output):
    env = environment(build)
    env.pop('KORVANEL_FLUSH', None)
    if setting != 'full':
        env['KORVANEL_FLUSH'] = setting
    out = subprocess.run([sys.executable, '-c', CHILD, operation, source, output], env=env,
                         check=True, capture_output=True, text=True).stdout.split()
    if os.path.isdir(output):
        shutil.rmtree(output)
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
    runs_of = [('this build, %s' % s, None, s) for s in SETTINGS]
    if args.reference:
        runs_of.append(('reference', args.reference, 'full'))
    with tempfile.TemporaryDirectory(dir=args.folder) as work:
        fasta = os.path.join(work, 'chains.fasta')
        database(fasta, 20000)
        cases = [('chain files', MODEL, 'chains'), ('model writes', MODEL, 'model.pdb'),
                 ('database convert', fasta, 'chains.hdf5')]
        print('%-18s %-21s %10s %10s' % ('operation', 'build', 'wall', 'CPU')
              + ('  %13s %13s' % ('wall ratio', 'CPU ratio') if args.reference else ''))
        for label, source, name in cases:
            runs = {key: [] for key, _, _ in runs_of}
            for _ in range(args.repeat):
                for key, build, setting in runs_of:
                    runs[key].append(run(build, setting, label, source, os.path.join(work, name)))
            best = {key: [min(r[k] for r in runs[key]) for k in (0, 1)] for key in runs}
            for key, _, _ in runs_of:
                line = '%-18s %-21s %8.3f s %8.3f s' % (label, key, best[key][0], best[key][1])
                if args.reference:
                    ref = best['reference']
                    line += '  %12.2fx %12.2fx' % tuple(best[key][k] / ref[k] if ref[k] else 0.0 for k in (0, 1))
                print(line)


if __name__ == '__main__':
    main()
