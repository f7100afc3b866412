"""Topology generation and patches, for this build and a reference build
side by side:

  1  Model.generate_topology of the bovine trypsin chain of
     examples/data/1trn-1tab.ali (223 residues), and of a model of ten
     copies of it as ten chains (2,230 residues);
  2  Model.patch('DISU') of two cysteines of each of those models;
  3  the same patch on a model of a second chain generated into the ten.

Each figure is the median CPU per call of alternating runs, each a child
process pinned to one core, with the ratio of this build to the reference;
the instruction counts (callgrind, inside the export) are deterministic and
shown where the CPU of a shared machine is noisy.

Usage: topology_edit_bench.py [--reference BUILD] [--repeat N] [--core C]
       [--no-callgrind]
BUILD is a build folder of another tree (its lib/x86_64-linux holds the
package and kvllib/libs.lib the libraries); without it only this build is
measured."""

import os
import statistics
import subprocess
import sys
import tempfile

from build_env import CHILD_START, arguments, environment, export_instructions

HERE = os.path.dirname(os.path.abspath(__file__))
ALIGNMENT = os.path.join(HERE, '..', 'examples', 'data', '1trn-1tab.ali')

CHILD = CHILD_START + r'''
with redirect_stdout(io.StringIO()):
    from korvanel import Alignment, Environment, Model
    env = Environment()
    operation, path, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    aln = Alignment(env)
    aln.append(path)
    seconds = 0.0
    for _ in range(count):
        mdl = Model(env)
        if operation == 'generate':
            start = cpu()
            mdl.generate_topology(aln, 'chains')
            seconds += cpu() - start
            continue
        mdl.generate_topology(aln, 'chains')
        if operation == 'patch2':
            mdl.generate_topology(aln, 'one')
        cys = [k for k, name in enumerate(mdl.residue_names()) if name == 'CYS']
        start = cpu()
        mdl.patch('DISU', [cys[0], cys[-1]])
        seconds += cpu() - start
print(seconds / count)
'''

EXPORTS = {'generate': 'kvl_impl_kvl_model_topology_generate', 'patch': 'kvl_impl_kvl_model_patch',
           'patch2': 'kvl_impl_kvl_model_patch'}


def trypsin():
    text = open(ALIGNMENT).read()
    entry = text[text.index('>P1;1tab_e'):]
    body = entry.split('\n', 2)[2]
    return ''.join(body[:body.index('*')].split()).replace('-', '')


def write_pir(path, chains):
    with open(path, 'w') as fh:
        for code, seq in (('chains', '/'.join(chains)), ('one', chains[0])):
            fh.write('>P1;%s\nsequence:%s::::::::\n' % (code, code))
            fh.write('\n'.join(seq[i:i + 75] for i in range(0, len(seq), 75)) + '*\n\n')


def run(build, core, operation, path, count):
    command = ['taskset', '-c', core, sys.executable, '-c', CHILD, operation, path, str(count)]
    out = subprocess.run(command, env=environment(build), capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit('%s of %s failed: %s' % (operation, path, out.stderr[-600:]))
    return float(out.stdout.split()[-1])


def show(builds, label, values, unit, scale, digits):
    text = '  %-40s' % label
    for name, _ in builds:
        text += ' %14s' % (('%.' + str(digits) + 'f %s') % (values[name] * scale, unit))
    if len(builds) > 1 and values['reference'] > 0:
        text += '   %.3f' % (values['this build'] / values['reference'])
    print(text, flush=True)


def main():
    args, builds = arguments(__doc__, 7, '--core', more=[('--no-callgrind', {'action': 'store_true'})], type=int)
    core = str(max(os.sched_getaffinity(0)) if args.core is None else args.core)
    chain = trypsin()
    print('  %-40s' % 'figure' + ''.join(' %14s' % name for name, _ in builds) +
          ('   ratio' if len(builds) > 1 else ''))
    print('CPU per call on core %s, median of %d runs; instructions inside the export' % (core, args.repeat))
    with tempfile.TemporaryDirectory() as work:
        for copies, count in ((1, 20), (10, 3)):
            path = os.path.join(work, 'chains%d.pir' % copies)
            write_pir(path, [chain] * copies)
            cases = [('generate', 'generate'), ('patch', 'patch DISU')]
            if copies > 1:
                cases.append(('patch2', 'patch DISU after a second generation'))
            for operation, what in cases:
                label = '%s, %d residues' % (what, len(chain) * copies)
                runs = {name: [] for name, _ in builds}
                for k in range(args.repeat):
                    for name, build in (builds if k % 2 == 0 else builds[::-1]):
                        runs[name].append(run(build, core, operation, path, count))
                show(builds, label + ', CPU', {k: statistics.median(v) for k, v in runs.items()}, 'ms', 1e3, 2)
                if not args.no_callgrind:
                    values = {name: export_instructions(build, EXPORTS[operation], CHILD, [operation, path, '1'], work)
                              for name, build in builds}
                    if None in values.values():
                        print('  %-40s (callgrind failed)' % label)
                    else:
                        show(builds, label + ', instructions', values, 'M', 1e-6, 2)


if __name__ == '__main__':
    main()
