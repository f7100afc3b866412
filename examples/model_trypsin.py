# Builds models of human trypsin (1TRN_A) from bovine trypsin (1TAB_E, 75 %
# identical) with the comparative-modelling protocol of the korvanel
# package. The model's atoms come from the residue topology, their
# coordinates from the template through the alignment in
# data/1trn-1tab.ali (made by data/make_alignment.py), and every atom that
# the template does not offer is built from internal coordinates; this
# initial model is written to 1trn.ini (PDB format). Then two models are
# optimised against the stereochemical, template-derived and dihedral
# restraints (1trn.B0001.pdb, 1trn.B0002.pdb).
# Run with: kvlrun model_trypsin.py   (the log goes to model_trypsin.log,
# the models beside this script)
import os
import sys

from korvanel import *

here = os.path.dirname(os.path.abspath(globals().get('__file__') or sys.argv[0]))
data = os.path.join(here, 'data')

env = Environment(atom_files_directory=[data])
run = ComparativeModel(env, os.path.join(data, '1trn-1tab.ali'), templates=['1tab_e'], target='1trn',
                       models=2, output_dir=here)
for m in run.make():
    print('%s  objective %.2f' % (os.path.basename(m['file']), m['objective']))
