"""Models of the trypsin example built one after another and on 1, 2, 4 and
8 local worker processes, in one run: wall time, speed-up over the run
without workers, and the overhead per task (one empty task's round trip
through the scheduler, and what a worker adds to each model).

    python3 bench/parallel_bench.py [--build build] [--models 16] [--workers 1,2,4,8]

The job runs in this process with the package and library of the build tree;
the workers are that tree's kvlrun.
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
DATA = os.path.join(SOURCE, 'examples', 'data')


def use_build(build):
    """Imports the package of the build tree, with its libraries and kvlrun."""
    build = os.path.abspath(build)
    sys.path.insert(0, os.path.join(build, 'lib', 'x86_64-linux'))
    os.environ.setdefault('LIBS_LIB9v22', os.path.join(build, 'kvllib', 'libs.lib'))
    os.environ.setdefault('KVLRUN', os.path.join(build, 'bin', 'kvlrun'))


def trypsin_run(models, output_dir):
    from korvanel import ComparativeModel, Environment
    env = Environment(atom_files_directory=[DATA])
    return ComparativeModel(env, os.path.join(DATA, '1trn-1tab.ali'), templates=['1tab_e'], target='1trn',
                            models=models, output_dir=output_dir)


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--build', default=os.path.join(SOURCE, 'build'))
    p.add_argument('--models', type=int, default=16)
    p.add_argument('--workers', default='1,2,4,8')
    a = p.parse_args()
    use_build(a.build)
    from korvanel.parallel import Job
    counts = [int(w) for w in a.workers.split(',')]
    tmp = tempfile.mkdtemp(prefix='kvl-parallel-bench-')
    try:
        out = os.path.join(tmp, 'sequential')
        os.mkdir(out)
        start = time.perf_counter()
        trypsin_run(a.models, out).make()
        sequential = time.perf_counter() - start
        print('%d models of 1trn on %d cores' % (a.models, os.cpu_count() or 1))
        print('| workers | start (s) | models (s) | speed-up | empty task (ms) | added per model (s) |')
        print('|---|---|---|---|---|---|')
        print('| none | - | %.1f | 1.00 | - | - |' % sequential)
        for n in counts:
            out = os.path.join(tmp, 'w%d' % n)
            os.mkdir(out)
            start = time.perf_counter()
            with Job(workers=n) as job:
                started = time.perf_counter() - start
                job.map(abs, range(n))  # every worker has run a task
                t = time.perf_counter()
                job.map(abs, range(200))
                empty = (time.perf_counter() - t) / 200
                t = time.perf_counter()
                trypsin_run(a.models, out).make(job)
                models = time.perf_counter() - t
            added = models * n / a.models - sequential / a.models
            print('| %d | %.1f | %.1f | %.2f | %.1f | %.2f |'
                  % (n, started, models, sequential / models, 1000 * empty, added))
    finally:
        shutil.rmtree(tmp)


if __name__ == '__main__':
    main()
