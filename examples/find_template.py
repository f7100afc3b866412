# Finds a template for human trypsin (1TRN_A) from its sequence alone, then
# models it on the template found:
#
#  1. A sequence database of template chains: each structure of a folder
#     (here the examples' data/, the target's own structure left out) is read
#     and its first chain written as a PIR entry (template-search/templates.pir)
#     that names its atom file.
#  2. The target's sequence (data/1trn.pir) is searched against the database;
#     the hits come best first, each with its identity and significance.
#  3. The best hit's structure is the template: align2d aligns the sequence
#     to it and ComparativeModel builds a model
#     (template-search/1trn.B0001.pdb).
#
# Run with: kvlrun find_template.py   (the log goes to find_template.log, the
# files to template-search/ beside this script)
import os
import sys

from korvanel import *

here = os.path.dirname(os.path.abspath(globals().get('__file__') or sys.argv[0]))
data = os.path.join(here, 'data')
out = os.path.join(here, 'template-search')
os.makedirs(out, exist_ok=True)
env = Environment(atom_files_directory=[data])

# 1. One PIR entry per structure, coded by its atom file's name.
database = os.path.join(out, 'templates.pir')
with open(database, 'w') as entries:
    for name in sorted(os.listdir(data)):
        code = name[:-len('.pdb.gz')]
        if not name.endswith('.pdb.gz') or code == '1TRN_A':
            continue
        structure = Model(env)
        structure.read(os.path.join(data, name))
        chain = os.path.join(out, code + '.chain')
        structure.write_chain(chain, 0, atom_file=code, code=code)
        with open(chain) as fh:
            entries.write(fh.read())
        os.remove(chain)

# 2. The target's sequence against the database.
db = SequenceDB(env, database)
target = Alignment(env, os.path.join(data, '1trn.pir'), codes=['1trn'])
hits = db.search(target, search_top_list=5)
for hit in hits:
    print('hit %d %s: %d residues, %.1f %% identity, significance %.1f'
          % (hit.rank, hit.code, hit.length, hit.identity, hit.significance))
best = hits[0]
print('Template: %s' % best.code)

# 3. The existing modelling path on the template found.
template = Model(env)
template.read(os.path.join(data, best.code + '.pdb.gz'))
aln = Alignment(env)
aln.append_model(template, atom_file=best.code, align_code=best.code.lower())
aln.append(os.path.join(data, '1trn.pir'), codes=['1trn'])
align2d(aln)
alignment = os.path.join(out, '1trn-template.ali')
aln.write(alignment)
run = ComparativeModel(env, alignment, templates=[best.code.lower()], target='1trn', models=1, output_dir=out)
for m in run.make():
    print('%s  objective %.2f' % (os.path.basename(m['file']), m['objective']))
