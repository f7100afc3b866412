"""Models of the trypsin example built one after another and on 1, 2, 4 and
8 local worker processes, in one run: wall time, speed-up over the run
without workers, and the overhead per task (one empty task's round trip
through the scheduler, and what a worker adds to each model).

Beside each job, the same models split evenly over as many independent
processes, without the engine (each prepares the run and builds its share):
the speed-up that the machine itself gives this work, against which the
job's is measured. Virtual cores that share physical ones, and neighbours on
a shared machine, keep that well below the core count.

    python3 bench/parallel_bench.py [--build build] [--models 16] [--workers 1,2,4,8] [--repeat 2]

The job runs in this process with the package and library of the build tree;
the workers are that tree's kvlrun. Times are the best of --repeat runs.
"""
import argparse
import os
import shutil
import subprocess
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


def build_share(models, first, step, output_dir):
    """One independent process's share: models first, first + step, ..."""
    run = trypsin_run(models, output_dir)
    run.prepare(write_initial=False)
    try:
        for k in range(first, models + 1, step):
            run.build_model(k)
    finally:
        run.release()


def independent(build, models, n, output_dir):
    """Wall time of n processes that split the models among them."""
    env = dict(os.environ, OMP_NUM_THREADS='1')
    start = time.perf_counter()
    processes = [subprocess.Popen([sys.executable, os.path.abspath(__file__), '--build', build, '--share',
                                   '%d,%d,%d' % (models, i + 1, n), '--out', output_dir],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
                 for i in range(n)]
    failed = [p.args for p in processes if p.wait() != 0]
    if failed:
        raise RuntimeError('an independent process failed: %r' % (failed[0],))
    return time.perf_counter() - start


def fresh_dir(root, name):
    path = os.path.join(root, name)
    shutil.rmtree(path, ignore_errors=True)
    os.mkdir(path)
    return path


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--build', default=os.path.join(SOURCE, 'build'))
    p.add_argument('--models', type=int, default=16)
    p.add_argument('--workers', default='1,2,4,8')
    p.add_argument('--repeat', type=int, default=2)
    p.add_argument('--share', help=argparse.SUPPRESS)
    p.add_argument('--out', help=argparse.SUPPRESS)
    a = p.parse_args()
    use_build(a.build)
    if a.share:
        models, first, step = (int(v) for v in a.share.split(','))
        build_share(models, first, step, a.out)
        return
    from korvanel.parallel import Job
    counts = [int(w) for w in a.workers.split(',')]
    tmp = tempfile.mkdtemp(prefix='kvl-parallel-bench-')
    try:
        sequential = None
        for _ in range(a.repeat):
            out = fresh_dir(tmp, 'sequential')
            start = time.perf_counter()
            trypsin_run(a.models, out).make()
            t = time.perf_counter() - start
            sequential = t if sequential is None else min(sequential, t)
        rows = []
        for n in counts:
            best = {}
            for _ in range(a.repeat):
                alone = independent(a.build, a.models, n, fresh_dir(tmp, 'i%d' % n))
                out = fresh_dir(tmp, 'w%d' % n)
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
                for key, value in (('alone', alone), ('started', started), ('empty', empty), ('models', models)):
                    best[key] = min(best.get(key, value), value)
            rows.append((n, best))
        print('%d models of 1trn on %d cores' % (a.models, os.cpu_count() or 1))
        print('| workers | start (s) | models (s) | speed-up | independent processes (s) | their speed-up '
              '| job / independent | empty task (ms) | added per model (s) |')
        print('|---|---|---|---|---|---|---|---|---|')
        print('| none | - | %.1f | 1.00 | - | - | - | - | - |' % sequential)
        for n, b in rows:
            added = b['models'] * n / a.models - sequential / a.models
            print('| %d | %.1f | %.1f | %.2f | %.1f | %.2f | %.2f | %.1f | %.2f |'
                  % (n, b['started'], b['models'], sequential / b['models'], b['alone'], sequential / b['alone'],
                     b['alone'] / b['models'], 1000 * b['empty'], added))
    finally:
        shutil.rmtree(tmp)


if __name__ == '__main__':
    main()
