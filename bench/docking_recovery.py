"""Recovery of moved structures by grid-search docking: each structure is
turned by a random rotation about its centre and shifted by 5 A, then fitted
back (SPECIFIC start, 8 EXHAUSTIVE steps, 30 degree rotation step, T0 0.001)
into the gemmi map of its original pose (1 A voxels, noise 0.1) at 5 and
8 A. Prints per component the RMS from the original pose before and after
the fit, the normalised score of the found pose and of the original pose,
and the time of the case (map, fit and scoring of the original pose).

    python3 bench/docking_recovery.py [--build build] [--cases ubq,try,dom,fib] [--resolutions 5,8]

Cases: ubq ubiquitin; try trypsin (1TRN chain A, two beta-barrel domains) as
one component; dom its two domains (residues up to 122 and the rest), each
moved by its own rotation, as two components of one search; fib the first
model of 2BEG, five chains read as five segments.
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--build', default=os.path.join(SOURCE, 'build'))
    p.add_argument('--cases', default='ubq,try,dom,fib')
    p.add_argument('--resolutions', default='5,8')
    a = p.parse_args()
    build = os.path.abspath(a.build)
    sys.path.insert(0, os.path.join(build, 'lib', 'x86_64-linux'))
    sys.path.insert(0, os.path.join(SOURCE, 'tests', 'python_density'))
    os.environ.setdefault('LIBS_LIB9v22', os.path.join(build, 'kvllib', 'libs.lib'))
    os.environ.setdefault('KVL_SOURCE', SOURCE)
    import numpy as np
    from fitting_test import CASES, random_rotation, recover

    rng = np.random.default_rng(53)
    rotations = {case: random_rotation(rng) for case in CASES}
    for resolution in (5.0, 8.0):
        rotations[('dom', resolution)] = (random_rotation(rng), random_rotation(rng))
    print('| structure | component | resolution (A) | start RMS (A) | final RMS (A) | score found | score true '
          '| time (s) |')
    print('|---|---|---|---|---|---|---|---|')
    for tag in a.cases.split(','):
        for resolution in (float(r) for r in a.resolutions.split(',')):
            work = tempfile.mkdtemp(prefix='kvl-docking-')
            old = os.getcwd()
            os.chdir(work)
            try:
                start = time.perf_counter()
                rows = recover('try' if tag == 'dom' else tag, resolution, rotations[(tag, resolution)],
                               domains=tag == 'dom')
                elapsed = time.perf_counter() - start
            finally:
                os.chdir(old)
                shutil.rmtree(work)
            for name, (first, final, found, true) in zip(('A', 'B') if tag == 'dom' else ('whole',), rows):
                print('| %s | %s | %.0f | %.2f | %.2f | %.4f | %.4f | %.1f |'
                      % (tag, name, resolution, first, final, found, true, elapsed), flush=True)


if __name__ == '__main__':
    main()
