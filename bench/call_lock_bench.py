#!/usr/bin/python3
"""The price of the lock that serialises calls into the library: CPU (user
+ system of the child process) of `import korvanel`, of reading 1TAB_E
(examples/data, 1,629 atoms) into a new model R times, and of a one-model
run of the trypsin example (1TRN_A on 1TAB_E), each with the package as it
is and with every export called directly (the lock taken out as the
package is imported), alternating, in one run; medians and ratios.

    PYTHONPATH=build/lib/x86_64-linux LIBS_LIB9v22=build/kvllib/libs.lib \\
        /usr/bin/python3 bench/call_lock_bench.py [--repeats 7] [--reads 20]
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(os.path.dirname(HERE), 'examples', 'data')

# Run first in both children, so that both pay for the import hook: with
# UNLOCK true, each export is the ctypes function itself.
HOOK = r'''
import importlib.abc, importlib.machinery, sys

class Finder(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path, target=None):
        if name != 'korvanel._lib':
            return None
        spec = importlib.machinery.PathFinder.find_spec(name, path)
        run = spec.loader.exec_module

        def exec_module(module):
            run(module)
            if UNLOCK:
                module._serialised = lambda name, function: function
        spec.loader.exec_module = exec_module
        return spec

sys.meta_path.insert(0, Finder())
'''

WORK = {
    'import': 'import korvanel\n',
    'read 1TAB_E': '''
import sys
from korvanel import Environment, Model
env = Environment()
for _ in range(int(sys.argv[1])):
    Model(env).read(%r)
''' % os.path.join(DATA, '1TAB_E.pdb.gz'),
    'trypsin model': '''
import os, sys
from korvanel import Environment, ComparativeModel
env = Environment(atom_files_directory=[%r])
run = ComparativeModel(env, os.path.join(%r, '1trn-1tab.ali'), templates=['1tab_e'], target='1trn',
                       models=1, output_dir=sys.argv[2])
run.make()
''' % (DATA, DATA),
}


def child_cpu(code, args, cwd):
    # (the children run in a scratch folder: the build's paths made absolute)
    env = dict(os.environ)
    env['PYTHONPATH'] = os.pathsep.join(os.path.abspath(p) for p in env.get('PYTHONPATH', '').split(os.pathsep) if p)
    if env.get('LIBS_LIB9v22'):
        env['LIBS_LIB9v22'] = os.path.abspath(env['LIBS_LIB9v22'])
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run([sys.executable, '-c', code] + args, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--repeats', type=int, default=7)
    parser.add_argument('--reads', type=int, default=20)
    args = parser.parse_args()
    print('%-16s %12s %12s %8s' % ('work', 'lock (s)', 'no lock (s)', 'ratio'))
    with tempfile.TemporaryDirectory() as tmp:
        for name, code in WORK.items():
            times = {True: [], False: []}
            for _ in range(args.repeats):
                for locked in (True, False):
                    times[locked].append(child_cpu('UNLOCK = %s\n' % (not locked) + HOOK + code,
                                                   [str(args.reads), tmp], tmp))
            locked, unlocked = statistics.median(times[True]), statistics.median(times[False])
            print('%-16s %12.3f %12.3f %8.3f' % (name, locked, unlocked, locked / unlocked), flush=True)


if __name__ == '__main__':
    main()
