# Models human trypsin (1TRN_A) from its sequence and two template
# structures, bovine trypsin (1TAB_E) and bovine chymotrypsin (1CHO_E):
#
#  1. The two templates are aligned with each other, first by sequence
#     (malign), then by structure (malign3d), which superposes them on a
#     common framework and writes each one, moved, to CODE.fit; their
#     entries now name those files (several-templates/templates-fit.ali).
#  2. align2d aligns the target's sequence (data/1trn.pir) to the two
#     templates together (several-templates/1trn-templates.ali).
#  3. ComparativeModel builds two models from both templates
#     (several-templates/1trn.B0001.pdb ...) and the one with the lowest
#     objective is picked.
#
# Run with: kvlrun model_several_templates.py   (the log goes to
# model_several_templates.log, the files to several-templates/ beside this
# script, which is also where the script works)
import os
import sys

from korvanel import *

here = os.path.dirname(os.path.abspath(globals().get('__file__') or sys.argv[0]))
data = os.path.join(here, 'data')
out = os.path.join(here, 'several-templates')
os.makedirs(out, exist_ok=True)
os.chdir(out)                      # the fitted structures are written here
env = Environment(atom_files_directory=[data])

# 1. The templates, superposed.
aln = Alignment(env)
for code in ('1TAB_E', '1CHO_E'):
    structure = Model(env)
    structure.read(os.path.join(data, code + '.pdb.gz'))
    aln.append_model(structure, atom_file=code, align_code=code.lower())
malign(aln)                        # a first alignment, by sequence
fit = malign3d(aln, write_fit=True)
print('Templates superposed: %d framework residues' % fit.framework_residues)
aln.write('templates-fit.ali')

# 2. The target's sequence against both templates.
aln.append(os.path.join(data, '1trn.pir'), codes=['1trn'])
align2d(aln, align_block=2)
aln.write('1trn-templates.ali')

# 3. Models from both templates; the lowest objective.
run = ComparativeModel(env, '1trn-templates.ali', templates=['1tab_e', '1cho_e'], target='1trn', models=2,
                       output_dir=out)
models = run.make()
for m in models:
    print('%s  objective %.2f' % (os.path.basename(m['file']), m['objective']))
best = min(models, key=lambda m: m['objective'])
print('Lowest objective: %s (%.2f)' % (os.path.basename(best['file']), best['objective']))
