"""Speed of the objective function in this build tree beside a baseline
tree, in one run: objective_bench (evaluations per second, Gaussian
distance restraints of 1ubq) and restraint_forms_bench (grouped terms per
second per form on 1TRN_A), the two trees' programs run in turn (each
first in every other run), the median of each figure kept. Ratios above 1: this tree is
faster.

    python3 bench/objective_builds_bench.py --build build \\
        --baseline OTHER/build [--runs 5]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys


def run(program, args):
    out = subprocess.run([program] + args, check=True, capture_output=True, text=True).stdout
    figures = {}
    m = re.search(r'([0-9.eE+]+) evaluations/s', out)
    if m:
        figures['objective evaluations/s'] = float(m.group(1))
    for line in out.splitlines():
        # form name, terms, grouped/s, ...
        m = re.match(r'^(\S.*?)\s{2,}(\d+)\s+([0-9.eE+]+)\s', line)
        if m and not line.startswith('form'):
            figures[m.group(1).strip() + ' grouped/s'] = float(m.group(3))
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--build', required=True, help='this tree\'s build folder')
    parser.add_argument('--baseline', required=True, help='the baseline tree\'s build folder')
    parser.add_argument('--runs', type=int, default=5)
    args = parser.parse_args()
    structures = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'shared', 'data',
                              'structures')
    benches = [('objective_bench', [os.path.join(structures, '1ubq.pdb'), '200']),
               ('restraint_forms_bench', [os.path.join(structures, '1TRN_A.pdb.gz'), '25000', '3'])]
    results = {'this': {}, 'baseline': {}}
    trees = [('baseline', args.baseline), ('this', args.build)]
    for k in range(args.runs):
        for name, bench_args in benches:
            # each tree first in every other run
            for tree, folder in trees[k % 2:] + trees[:k % 2]:
                for key, value in run(os.path.join(folder, 'bench', name), bench_args).items():
                    results[tree].setdefault(key, []).append(value)
    print('%-34s %12s %12s %7s' % ('figure (median of %d)' % args.runs, 'baseline', 'this', 'ratio'))
    for key in results['this']:
        this = statistics.median(results['this'][key])
        base = statistics.median(results['baseline'].get(key, [float('nan')]))
        print('%-34s %12.4g %12.4g %7.3f' % (key, base, this, this / base))
    load = os.getloadavg()
    print('load average while measured: %.2f %.2f %.2f' % load)
    return 0


if __name__ == '__main__':
    sys.exit(main())
