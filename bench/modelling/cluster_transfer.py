"""Template clustering in the coordinate transfer, on and off: the target
1TRN_A from the initial models of three trypsin templates (1TAB_E, 1CHO_E,
1A0L_A, each built alone from its structure-based alignment), transferred
together with and without per-residue clustering, then completed from
internal coordinates; GDT-TS of each against the experimental target
(TMscore).

Clustering pairs atoms by index, so its templates must carry the model's
own atoms: models of the target's sequence, as here, not the raw template
structures.

Usage: kvlrun cluster_transfer.py [--out DIR] [--cut 1.5] [--method RMSD]"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pairs as P  # noqa: E402
import run_benchmark as rb  # noqa: E402
from korvanel import Environment, Alignment, Model, ComparativeModel  # noqa: E402

TARGET, CODE = '1TRN_A', '1trn'
TEMPLATES = ['1TAB_E', '1CHO_E', '1A0L_A']

p = argparse.ArgumentParser(prog='cluster_transfer.py')
p.add_argument('--out', default='cluster_transfer')
p.add_argument('--cut', type=float, default=1.5)
p.add_argument('--method', default='RMSD')
a = p.parse_args(sys.argv[1:])
out = os.path.abspath(a.out)
os.makedirs(out, exist_ok=True)


def gdt_ts(model, n):
    """GDT-TS (%) of a model of the n target residues, both numbered 1..n."""
    numbers = list(range(1, n + 1))
    native = os.path.join(out, 'native.pdb')
    if not os.path.exists(native):
        rb.renumbered(P.structure_path(TARGET), numbers, native)
    return rb.tmscore(rb.renumbered(model, numbers, model + '.ren.pdb'), native)[0]


env = Environment(atom_files_directory=[P.STRUCTURES, out])
members = []
for t in TEMPLATES:
    run = ComparativeModel(env, os.path.join(HERE, 'alignments', '%s-%s.ali' % (TARGET, t)), templates=[t.lower()],
                           target=CODE, output_dir=out)
    ini = run.build_initial_model()
    code = 'm_' + t.lower()
    os.replace(ini, os.path.join(out, code + '.pdb'))
    members.append(code)
    sequence = run._entry_sequence(run.alignment, run.alignment.index(CODE))

path = os.path.join(out, 'members.ali')
with open(path, 'w') as f:
    for code in members:
        f.write('>P1;%s\nstructureX:%s:FIRST:@:LAST:@::::\n%s*\n' % (code, code, sequence))
    f.write('>P1;%s\nsequence:%s::::::::\n%s*\n' % (CODE, CODE, sequence))
aln = Alignment(env, path, members + [CODE])

scores = {code: gdt_ts(os.path.join(out, code + '.pdb'), len(sequence)) for code in members}
for label, cut in (('clustering off', -1.0), ('clustering on', a.cut)):
    model = Model(env)
    model.generate_topology(aln, CODE)
    model.transfer_xyz(aln, cluster_cut=cut, cluster_method=a.method, report_dir=out)
    model.build()
    name = os.path.join(out, 'transfer_%s.pdb' % ('on' if cut > 0 else 'off'))
    model.write(name)
    scores[label] = gdt_ts(name, len(sequence))
for k, v in scores.items():
    print('GDT-TS %-16s %.2f' % (k, v))
