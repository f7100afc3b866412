"""Time of reading a FASTA database, of converting it to a binary database
and of reading the binary database, and the size of the file, for this
build and a reference build side by side: the 20,000 chains of the mmseqs2-examples
database (gzip-compressed) and a database of three chains. Each run is its
own child process, the builds taking turns; the best of R runs is shown.

Usage: seqdb_convert_bench.py [--reference BUILD] [--repeat R] [--database FASTA]
BUILD is a build folder of another tree (its lib/x86_64-linux holds the
package and kvllib/libs.lib the libraries); without it only this build is
measured. This build is the folder of the running package (PYTHONPATH and
LIBS_LIB9v22, as the tests have them)."""

import os
import subprocess
import sys
import tempfile

from build_env import arguments, environment

CHILD = r'''
import io, os, sys, time
from contextlib import redirect_stdout
with redirect_stdout(io.StringIO()):
    from korvanel import Environment, SequenceDB
    env = Environment()
    db = SequenceDB(env)
    start = time.perf_counter()
    if sys.argv[1] == 'convert':
        db.convert(sys.argv[2], sys.argv[3], format='FASTA')
    elif sys.argv[1] == 'read FASTA':
        db.read(sys.argv[2], format='FASTA')
    else:
        db.read(sys.argv[3], format='BINARY')
    seconds = time.perf_counter() - start
size = os.path.getsize(sys.argv[3]) if os.path.exists(sys.argv[3]) else 0
print('%.4f %d %d' % (seconds, size, len(db)))
'''

DATABASE = '/usr/share/doc/mmseqs2/example-data/DB.fasta.gz'
OPERATIONS = ('read FASTA', 'convert', 'read binary')


def run(env, operation, source, output):
    out = subprocess.run([sys.executable, '-c', CHILD, operation, source, output], env=env, check=True,
                         capture_output=True, text=True).stdout.split()
    return float(out[0]), int(out[1])


def best(builds, operation, source, work, repeat):
    """The best (seconds, file size) of each build; the builds take turns, so
    that a change in the machine's load meets them alike."""
    runs = {name: [] for name, _ in builds}
    for _ in range(repeat):
        for name, build in builds:
            output = os.path.join(work, '%s.hdf5' % name.replace(' ', '_'))
            if operation == 'read binary' and not os.path.exists(output):
                run(environment(build), 'convert', source, output)
            runs[name].append(run(environment(build), operation, source, output))
    return {name: min(values) for name, values in runs.items()}


def main():
    args, builds = arguments(__doc__, 3, '--database', default=DATABASE)
    with tempfile.TemporaryDirectory() as work:
        small = os.path.join(work, 'three.fasta')
        with open(small, 'w') as fh:
            fh.write('>one\nMKVLLEAGHILK\n>two\nMQIFVKTLTG\n>three\nPEPTIDE\n')
        cases = [('3 chains', small), ('%s' % os.path.basename(args.database), args.database)]
        header = '%-22s %-12s %14s' % ('database', 'operation', 'this build')
        if len(builds) > 1:
            header += ' %14s %8s' % ('reference', 'ratio')
        print(header)
        for label, source in cases:
            for name in os.listdir(work):
                if name.endswith('.hdf5'):
                    os.remove(os.path.join(work, name))
            results = {op: best(builds, op, source, work, args.repeat) for op in OPERATIONS}
            for op in OPERATIONS:
                values = [results[op][name] for name, _ in builds]
                line = '%-22s %-12s %14s' % (label, op, '%8.3f s' % values[0][0])
                if len(values) > 1:
                    ratio = values[0][0] / values[1][0] if values[1][0] else 0.0
                    line += ' %14s %7.2fx' % ('%8.3f s' % values[1][0], ratio)
                print(line)
            sizes = [results['convert'][name][1] for name, _ in builds]
            line = '%-22s %-12s %14s' % (label, 'file size', '%d B' % sizes[0])
            if len(sizes) > 1:
                line += ' %14s %7.2fx' % ('%d B' % sizes[1], sizes[0] / sizes[1])
            print(line)


if __name__ == '__main__':
    main()
