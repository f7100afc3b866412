"""CPU time of R reads of a plain PDB file (1TAB_E, 1,629 atoms, whose
element columns hold other text for 727 atoms) into one model, for this
build and a reference build side by side. Each run is a child process
pinned to one core; the builds take turns, and the median of N runs is
shown with the ratio to the reference.

Usage: pdb_read_cpu_bench.py [--reference BUILD] [--repeat N] [--reads R]
       [--core C]
BUILD is a build folder of another tree (its lib/x86_64-linux holds the
package and kvllib/libs.lib the libraries); without it only this build is
measured. C is the core the runs are pinned to (default: the last one this
process may use)."""

import gzip
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from build_env import arguments, environment

HERE = os.path.dirname(os.path.abspath(__file__))
MODEL = os.path.join(HERE, '..', 'tests', 'data', 'structures', '1TAB_E.pdb.gz')

CHILD = r'''
import io, resource, sys
from contextlib import redirect_stdout
with redirect_stdout(io.StringIO()):
    from korvanel import Environment, Model
    env = Environment()
    path, reads = sys.argv[1], int(sys.argv[2])
    mdl = Model(env)
    mdl.read(path)
    def cpu():
        use = resource.getrusage(resource.RUSAGE_SELF)
        return use.ru_utime + use.ru_stime
    start = cpu()
    for _ in range(reads):
        mdl.read(path)
    seconds = cpu() - start
print('%.4f %d' % (seconds, mdl.atom_count))
'''


def main():
    args, builds = arguments(__doc__, 11, '--reads', more=[('--core', {'type': int})], type=int, default=500)
    core = str(max(os.sched_getaffinity(0)) if args.core is None else args.core)
    with tempfile.TemporaryDirectory() as work:
        plain = os.path.join(work, '1TAB_E.pdb')
        with gzip.open(MODEL, 'rb') as src, open(plain, 'wb') as dst:
            shutil.copyfileobj(src, dst)
        runs = {name: [] for name, _ in builds}
        atoms = {}
        for k in range(args.repeat):
            # Who goes first alternates, so that neither build always
            # follows the other.
            for name, build in (builds if k % 2 == 0 else builds[::-1]):
                out = subprocess.run(['taskset', '-c', core, sys.executable, '-c', CHILD, plain, str(args.reads)],
                                     env=environment(build), check=True, capture_output=True, text=True)
                seconds, count = out.stdout.split()
                runs[name].append(float(seconds))
                atoms[name] = int(count)
        print('%d reads of %s into one model, CPU seconds on core %s (median of %d runs)'
              % (args.reads, os.path.basename(plain), core, args.repeat))
        reference = statistics.median(runs['reference']) if args.reference else None
        for name, _ in builds:
            seconds = statistics.median(runs[name])
            ratio = '  %.3f of the reference' % (seconds / reference) if reference else ''
            spread = '(%.3f-%.3f)' % (min(runs[name]), max(runs[name]))
            print('  %-12s %5d atoms %8.3f s %s%s' % (name, atoms[name], seconds, spread, ratio))


if __name__ == '__main__':
    main()
