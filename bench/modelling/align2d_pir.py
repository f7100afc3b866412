# Aligns a target sequence onto a template structure with korvanel.align2d
# and its default settings, as a user without a structure alignment would;
# run through kvlrun:
#   kvlrun align2d_pir.py --template 1TAB_E --template-sequence SEQ
#          --target 1trn --target-sequence SEQ --atom-dir DIR --out OUT.ali
import argparse
import os
import sys

from korvanel import Environment, Alignment, align2d

p = argparse.ArgumentParser(prog='align2d_pir.py')
p.add_argument('--template', required=True, help='template chain name (its atom file NAME.pdb[.gz])')
p.add_argument('--template-sequence', required=True)
p.add_argument('--target', required=True, help='alignment code of the target')
p.add_argument('--target-sequence', required=True)
p.add_argument('--atom-dir', action='append', default=[])
p.add_argument('--out', required=True)
a = p.parse_args(sys.argv[1:])

env = Environment(atom_files_directory=a.atom_dir or ['.'])
code = a.template.lower()
source = a.out + '.in'
with open(source, 'w') as fh:
    fh.write('>P1;%s\nstructureX:%s:.:.:.:.::::\n%s*\n' % (code, a.template, a.template_sequence))
    fh.write('>P1;%s\nsequence:%s:::::::0.00:0.00\n%s*\n' % (a.target, a.target, a.target_sequence))
aln = Alignment(env, source, [code, a.target])
align2d(aln)
aln.write(a.out)
os.remove(source)
