# Writes the model after every stage of one model's optimisation (the
# random start, each conjugate-gradient or annealing run of the schedule,
# the annealing of the uncovered residues, the run with the pair potential,
# the side chains' last run) and, given the target's structure, scores each
# against it (GDT-TS and RMSD from TMscore) and against the initial model
# (CA deviation in the common frame); run through kvlrun:
#   kvlrun stages.py --alignment A.ali --template 1tab_e --target 1trn
#          --atom-dir DIR --out DIR [--native TARGET.pdb] [--model K]
#          [--option NAME=VALUE ...]
# Stage files: <out>/stage-NN-<what>.pdb; the table goes to the job's log
# (kvlrun's stages.log).
import argparse
import math
import os
import re
import subprocess
import sys

from korvanel import Environment, ComparativeModel

from driver_options import driver_options

p = argparse.ArgumentParser(prog='stages.py')
p.add_argument('--alignment', required=True)
p.add_argument('--template', required=True)
p.add_argument('--target', required=True)
p.add_argument('--atom-dir', action='append', default=[])
p.add_argument('--out', default='.')
p.add_argument('--native', help="the target's experimental structure (PDB, numbered as the model)")
p.add_argument('--model', type=int, default=1, help='model number (its seed; default 1)')
p.add_argument('--option', action='append', default=[], metavar='NAME=VALUE')
a = p.parse_args(sys.argv[1:])


options = driver_options(p, a.option)
os.makedirs(a.out, exist_ok=True)
written = []


class Staged(ComparativeModel):
    """The driver, writing the model after each optimisation run."""

    def stage(self, what):
        path = os.path.join(a.out, 'stage-%02d-%s.pdb' % (len(written) + 1, what))
        self.model.write(path)
        written.append(path)

    def optimize(self, ed, atoms, *args, **kwargs):
        self.stage('start')
        return super().optimize(ed, atoms, *args, **kwargs)

    def _cg(self, ed, atoms):
        value = super()._cg(ed, atoms)
        self.stage('cg-%d-atoms' % len(atoms))
        return value

    def _md(self, ed, atoms, stages):
        value = super()._md(ed, atoms, stages)
        self.stage('md-%d-atoms' % len(atoms))
        return value


run = Staged(Environment(atom_files_directory=a.atom_dir or ['.']), a.alignment, templates=[a.template.lower()],
             target=a.target, models=max(a.model, 1), output_dir=a.out, **options)
run.prepare()
try:
    run.build_model(a.model)
finally:
    run.release()


def ca_atoms(path):
    out = {}
    with open(path) as fh:
        for line in fh:
            if line.startswith('ATOM') and line[12:16].strip() == 'CA':
                out[(line[21], line[22:27])] = tuple(float(line[30 + 8 * i:38 + 8 * i]) for i in range(3))
    return out


def tmscore(path):
    r = subprocess.run(['TMscore', path, a.native], capture_output=True, text=True)
    g = re.search(r'GDT-TS-score=\s*([\d.]+)', r.stdout)
    d = re.search(r'RMSD of  the common residues=\s*([\d.]+)', r.stdout)
    return (100.0 * float(g.group(1)), float(d.group(1))) if g and d else (float('nan'), float('nan'))


initial = os.path.join(a.out, '%s.ini' % a.target)
start = ca_atoms(initial)
print('%-36s %7s %6s %14s %8s' % ('stage', 'GDT-TS', 'RMSD', 'CA dev. (RMS)', 'largest'))
for path in [initial] + written:
    now = ca_atoms(path)
    d = [math.dist(start[k], now[k]) for k in start if k in now]
    gdt, rmsd = tmscore(path) if a.native else (float('nan'), float('nan'))
    print('%-36s %7.2f %6.3f %14.3f %8.2f' % (os.path.basename(path), gdt, rmsd,
                                               math.sqrt(sum(x * x for x in d) / max(len(d), 1)), max(d or [0.0])))
