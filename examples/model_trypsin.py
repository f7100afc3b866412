# Builds models of human trypsin (1TRN_A) from bovine trypsin (1TAB_E, 75 %
# identical): the model's atoms come from the residue topology, their
# coordinates from the template through the alignment in
# data/1trn-1tab.ali (made by data/make_alignment.py), and every atom that
# the template does not offer is built from internal coordinates; this
# initial model is written to 1trn.ini.pdb. Then two models are optimised
# against the stereochemical and template-derived restraints
# (1trn.B0001.pdb, 1trn.B0002.pdb).
# Run with: kvlrun model_trypsin.py   (the log goes to model_trypsin.log,
# the models beside this script)
import os
import sys

from korvanel import *

here = os.path.dirname(os.path.abspath(globals().get('__file__') or sys.argv[0]))
data = os.path.join(here, 'data')

env = Environment(atom_files_directory=[data])
aln = Alignment(env, os.path.join(data, '1trn-1tab.ali'), codes=['1tab_e', '1trn'])
model = Model(env)
model.generate_topology(aln, '1trn')
model.transfer_xyz(aln)
model.build()
output = os.path.join(here, '1trn.ini.pdb')
model.write(output)
print('Initial model of 1trn written to', output)

run = ComparativeModel(env, os.path.join(data, '1trn-1tab.ali'), templates=['1tab_e'], target='1trn',
                       models=2, output_dir=here)
for m in run.make():
    print('%s  objective %.2f' % (os.path.basename(m['file']), m['objective']))
