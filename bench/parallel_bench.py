"""Models of the trypsin example built one after another and on local worker
processes, in one run: for each case MODELSxWORKERS (default 8x4 and 16x8),
the job's start-up (scheduler and workers ready, every worker having run a
task), its model time, its speed-up over the run without workers counting
the start-up, the CPU time each worker adds to the serial run's (start-up
and preparing the run), and the overhead of one empty task.

Beside each job, the same models split evenly over as many independent
processes, without the engine (each prepares the run and builds its share):
the speed-up that the machine itself gives this work, against which the
job's is measured. Virtual cores that share physical ones, and neighbours on
a shared machine, keep that well below the core count. The serial run's CPU
time is that of one such process building every model.

    python3 bench/parallel_bench.py [--build build] [--cases 8x4,16x8] [--repeat 2]

The job runs in this process with the package and library of the build tree;
the workers are that tree's kvlrun. Times are the best of --repeat runs.
"""
import argparse
import os
import resource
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
    """Wall time of n processes that split the models among them, and
    their CPU time in all."""
    env = dict(os.environ, OMP_NUM_THREADS='1')
    start = time.perf_counter()
    processes = [subprocess.Popen([sys.executable, os.path.abspath(__file__), '--build', build, '--share',
                                   '%d,%d,%d' % (models, i + 1, n), '--out', output_dir],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
                 for i in range(n)]
    cpu = 0.0
    for p in processes:
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        if p.returncode != 0:
            raise RuntimeError('an independent process failed: %r' % (p.args,))
        cpu += usage.ru_utime + usage.ru_stime
    return time.perf_counter() - start, cpu


def process_cpu():
    """CPU time of the process this runs in (all its threads)."""
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def fresh_dir(root, name):
    path = os.path.join(root, name)
    shutil.rmtree(path, ignore_errors=True)
    os.mkdir(path)
    return path


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--build', default=os.path.join(SOURCE, 'build'))
    p.add_argument('--cases', default='8x4,16x8', help='MODELSxWORKERS,...')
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
    cases = [tuple(int(v) for v in c.split('x')) for c in a.cases.split(',')]
    tmp = tempfile.mkdtemp(prefix='kvl-parallel-bench-')
    try:
        sequential, serial_cpu = {}, {}
        for models in sorted({m for m, _ in cases}):
            for _ in range(a.repeat):
                out = fresh_dir(tmp, 'sequential')
                start = time.perf_counter()
                trypsin_run(models, out).make()
                t = time.perf_counter() - start
                sequential[models] = min(sequential.get(models, t), t)
                _, cpu = independent(a.build, models, 1, fresh_dir(tmp, 'one'))
                serial_cpu[models] = min(serial_cpu.get(models, cpu), cpu)
        rows = []
        for models, n in cases:
            best = {}
            for _ in range(a.repeat):
                alone, _ = independent(a.build, models, n, fresh_dir(tmp, 'i%d' % n))
                out = fresh_dir(tmp, 'w%d' % n)
                start = time.perf_counter()
                with Job(workers=n) as job:
                    job.map(abs, range(n))  # every worker has run a task
                    started = time.perf_counter() - start
                    t = time.perf_counter()
                    job.map(abs, range(200))
                    empty = (time.perf_counter() - t) / 200
                    before = job.client.run(process_cpu)
                    t = time.perf_counter()
                    trypsin_run(models, out).make(job)
                    built = time.perf_counter() - t
                    after = job.client.run(process_cpu)
                # CPU of the workers beyond the serial run's, per worker:
                # their start-up and their preparing of the run.
                worker_cpu = sum(after.values())
                extra = (worker_cpu - serial_cpu[models]) / n
                idle = sum(before.values()) / n
                for key, value in (('alone', alone), ('started', started), ('empty', empty), ('models', built),
                                   ('extra', extra), ('idle', idle)):
                    best[key] = min(best.get(key, value), value)
            rows.append((models, n, best))
        print('trypsin (1trn) models on %d cores' % (os.cpu_count() or 1))
        print('| models | workers | serial (s) | start-up (s) | models (s) | speed-up with start-up '
              '| independent processes (s) | their speed-up | job / independent | worker CPU at start (s) '
              '| extra CPU per worker (s) | empty task (ms) |')
        print('|---|---|---|---|---|---|---|---|---|---|---|---|')
        for models, n, b in rows:
            serial = sequential[models]
            total = b['started'] + b['models']
            print('| %d | %d | %.1f | %.2f | %.1f | %.2f | %.1f | %.2f | %.2f | %.2f | %.2f | %.1f |'
                  % (models, n, serial, b['started'], b['models'], serial / total, b['alone'], serial / b['alone'],
                     b['alone'] / total, b['idle'], b['extra'], 1000 * b['empty']))
    finally:
        shutil.rmtree(tmp)


if __name__ == '__main__':
    main()
