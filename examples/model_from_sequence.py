# Models human trypsin (1TRN_A) from its sequence alone and one template
# structure, bovine trypsin (1TAB_E), the way a user without a structure
# alignment starts:
#
#  1. The template's coordinate file and the target's sequence
#     (data/1trn.pir) go into one alignment; align2d aligns the sequence to
#     the structure, with gaps made cheaper in exposed loops and where the
#     template's chain ends lie close, and the alignment is written
#     (from-sequence/1trn-1tab_e.ali).
#  2. ComparativeModel builds three models from it
#     (from-sequence/1trn.B0001.pdb ...), each with its objective value.
#  3. The model with the lowest objective is picked (and copied to
#     from-sequence/1trn.pdb) and assessed: its GA341 score, and its energy
#     profile (the restraint energy of each residue, written to
#     from-sequence/1trn.profile).
#
# Run with: kvlrun model_from_sequence.py   (the log goes to
# model_from_sequence.log, the files to from-sequence/ beside this script)
import os
import shutil
import sys

from korvanel import *

here = os.path.dirname(os.path.abspath(globals().get('__file__') or sys.argv[0]))
data = os.path.join(here, 'data')
out = os.path.join(here, 'from-sequence')
os.makedirs(out, exist_ok=True)
env = Environment(atom_files_directory=[data])

# 1. Template structure and target sequence, aligned by align2d.
template = Model(env)
template.read(os.path.join(data, '1TAB_E.pdb.gz'))
aln = Alignment(env)
aln.append_model(template, atom_file='1TAB_E', align_code='1tab_e')
aln.append(os.path.join(data, '1trn.pir'), codes=['1trn'])
align2d(aln)
alignment = os.path.join(out, '1trn-1tab_e.ali')
aln.write(alignment)

# 2. Several models from the alignment.
run = ComparativeModel(env, alignment, templates=['1tab_e'], target='1trn', models=3, output_dir=out)
models = run.make()
for m in models:
    print('%s  objective %.2f' % (os.path.basename(m['file']), m['objective']))

# 3. The model with the lowest objective, assessed.
best = min(models, key=lambda m: m['objective'])
print('Lowest objective: %s (%.2f)' % (os.path.basename(best['file']), best['objective']))
shutil.copyfile(best['file'], os.path.join(out, '1trn.pdb'))
run.model.read(best['file'])        # the run's restraints, evaluated on the picked model
score = assess_ga341(run.model)
print('GA341 score %.3f (combined z-score %.2f, compactness %.2f)' % (score.score, score.z_combined,
                                                                   score.compactness))
smoothing = 5
profile = energy_profile(run, os.path.join(out, '1trn.profile'), smoothing_window=smoothing)
print('Energy profile: %d residues, total %.2f' % (len(profile), profile.totals.sum()))
worst = profile.totals.argsort()[::-1][:5]
# The residues a window value smooths over (see help(energy_profile)).
window = 2 * max(smoothing // 2 - 1, 0) + 1
print('Residues with the highest restraint energy (smoothed over %d residues):' % window)
for r in sorted(worst):
    print('  %s %s  %.2f' % (profile.residue_names[r], profile.residues[r], profile.totals[r]))
