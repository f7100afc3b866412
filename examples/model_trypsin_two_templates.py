# Models human trypsin (1TRN_A) on two templates, bovine trypsin (1TAB_E,
# 75 % identical) and bovine chymotrypsin (1CHO_E, 43 %), with the
# comparative-modelling protocol of the korvanel package: initial model from
# both templates, stereochemical and template-derived distance restraints,
# conjugate gradients through a variable-target-function schedule,
# molecular-dynamics annealing and a final minimisation, for three models
# with different random starts. The alignment data/1trn-1tab-1cho.ali was
# made by bench/modelling/make_alignments.py from the CA positions of the
# three chains, which share one frame.
# Run with: kvlrun model_trypsin_two_templates.py   (the log goes to
# model_trypsin_two_templates.log, the models to two-templates/1trn.B0001.pdb
# ... beside this script)
import os
import sys

from korvanel import *

here = os.path.dirname(os.path.abspath(globals().get('__file__') or sys.argv[0]))
data = os.path.join(here, 'data')

out = os.path.join(here, 'two-templates')
os.makedirs(out, exist_ok=True)
env = Environment(atom_files_directory=[data])
run = ComparativeModel(env, os.path.join(data, '1trn-1tab-1cho.ali'), templates=['1tab_e', '1cho_e'],
                       target='1trn', models=3, output_dir=out)
for m in run.make():
    print('%s  objective %.2f' % (os.path.basename(m['file']), m['objective']))
