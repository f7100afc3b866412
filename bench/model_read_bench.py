"""CPU time of reading a model R times from a compressed and a plain PDB
file (1TAB_E, 1,629 atoms), each read into a new model (as the README's
template-database recipe reads) and into the same model again, for this
build and a reference build side by side. The CPU time counts the
decompressors the reads run. Each run is its own child process, the builds
taking turns; the best of N runs is shown, with the ratio to the reference.

Usage: model_read_bench.py [--reference BUILD] [--repeat N] [--reads R]
BUILD is a build folder of another tree (its lib/x86_64-linux holds the
package and kvllib/libs.lib the libraries); without it only this build is
measured. This build is the folder of the running package (PYTHONPATH and
LIBS_LIB9v22, as the tests have them)."""

import gzip
import os
import shutil
import subprocess
import sys
import tempfile

from build_env import arguments, environment

HERE = os.path.dirname(os.path.abspath(__file__))
MODEL = os.path.join(HERE, '..', 'examples', 'data', '1TAB_E.pdb.gz')

CHILD = r'''
import io, resource, sys
from contextlib import redirect_stdout
with redirect_stdout(io.StringIO()):
    from korvanel import Environment, Model
    env = Environment()
    path, how, reads = sys.argv[1], sys.argv[2], int(sys.argv[3])
    mdl = Model(env)
    def cpu():
        return sum(getattr(resource.getrusage(w), f) for w in (resource.RUSAGE_SELF, resource.RUSAGE_CHILDREN)
                   for f in ('ru_utime', 'ru_stime'))
    start = cpu()
    for _ in range(reads):
        if how == 'new model':
            mdl = Model(env)
        mdl.read(path)
    seconds = cpu() - start
print('%.4f' % seconds)
'''


def main():
    args, builds = arguments(__doc__, 5, '--reads', type=int, default=500)
    with tempfile.TemporaryDirectory() as work:
        plain = os.path.join(work, '1TAB_E.pdb')
        with gzip.open(MODEL, 'rb') as src, open(plain, 'wb') as dst:
            shutil.copyfileobj(src, dst)
        print('%d reads, CPU seconds with the decompressors (best of %d)' % (args.reads, args.repeat))
        for path in (MODEL, plain):
            for how in ('new model', 'same model'):
                runs = {name: [] for name, _ in builds}
                for _ in range(args.repeat):
                    for name, build in builds:
                        out = subprocess.run([sys.executable, '-c', CHILD, path, how, str(args.reads)],
                                             env=environment(build), check=True, capture_output=True, text=True)
                        runs[name].append(float(out.stdout))
                reference = min(runs['reference']) if args.reference else None
                for name, _ in builds:
                    seconds = min(runs[name])
                    ratio = '  %.3f of the reference' % (seconds / reference) if reference else ''
                    print('  %-12s %-10s %-10s %8.3f s%s' % (os.path.basename(path), how, name, seconds, ratio))


if __name__ == '__main__':
    main()
