"""CPU time of writing a model in PDB format W times (the 1,629 atoms of the
1TAB_E template), for this build and a reference build side by side. Each
run is its own child process, the builds taking turns; the best of R runs
is shown, with the ratio to the reference.

Usage: pdb_write_bench.py [--reference BUILD] [--repeat R] [--writes W]
BUILD is a build folder of another tree (its lib/x86_64-linux holds the
package and kvllib/libs.lib the libraries); without it only this build is
measured. This build is the folder of the running package (PYTHONPATH and
LIBS_LIB9v22, as the tests have them)."""

import os
import subprocess
import sys
import tempfile

from build_env import arguments, environment

HERE = os.path.dirname(os.path.abspath(__file__))
MODEL = os.path.join(HERE, '..', 'examples', 'data', '1TAB_E.pdb.gz')

CHILD = r'''
import io, os, sys, time
from contextlib import redirect_stdout
with redirect_stdout(io.StringIO()):
    from korvanel import Environment, Model
    env = Environment()
    mdl = Model(env)
    mdl.read(sys.argv[1])
    out = os.path.join(sys.argv[2], 'out.pdb')
    start = time.process_time()
    for _ in range(int(sys.argv[3])):
        mdl.write(out)
    seconds = time.process_time() - start
print('%.4f %d' % (seconds, os.path.getsize(out)))
'''


def main():
    args, builds = arguments(__doc__, 5, '--writes', type=int, default=500)
    runs = {name: [] for name, _ in builds}
    with tempfile.TemporaryDirectory() as work:
        for _ in range(args.repeat):
            for name, build in builds:
                out = subprocess.run([sys.executable, '-c', CHILD, MODEL, work, str(args.writes)],
                                     env=environment(build), check=True, capture_output=True, text=True)
                seconds, size = out.stdout.split()
                runs[name].append((float(seconds), int(size)))
    print('%d PDB writes of %s, CPU seconds (best of %d)' % (args.writes, os.path.basename(MODEL), args.repeat))
    reference = min(runs['reference'])[0] if args.reference else None
    for name, _ in builds:
        seconds, size = min(runs[name])
        ratio = '  %.3f of the reference' % (seconds / reference) if reference else ''
        print('  %-10s %8.3f s  %d bytes%s' % (name, seconds, size, ratio))


if __name__ == '__main__':
    main()
