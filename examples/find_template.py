# Finds a template for human trypsin (1TRN_A) from its sequence alone, then
# models it on the template found:
#
#  1. A sequence database of template chains: each structure of a folder
#     (by default the examples' data/, the target's own structure left out)
#     is read and its first chain written as a PIR entry
#     (template-search/templates.pir) that names its atom file.
#  2. The target's sequence (data/1trn.pir) is searched against the database;
#     the hits come most significant first, each with its identity and
#     significance.
#  3. The template is chosen as a modeller would: among the hits whose
#     significance stands out (STANDS_OUT or more), the one of highest
#     identity with the target, the more identical residues breaking ties.
#     Among close homologs every hit stands out, and their order by
#     significance changes with the random shuffles (the seed), while their
#     identities, taken from the alignments themselves, do not.
#  4. align2d aligns the sequence to the template's structure and
#     ComparativeModel builds a model (template-search/1trn.B0001.pdb).
#
# Run with: kvlrun find_template.py [FOLDER [SEED]]   (FOLDER: the structures,
# PDB files CODE.pdb.gz; SEED: the search's rand_seed, a negative whole
# number; the log goes to find_template.log, the files to template-search/
# beside this script)
import os
import sys

from korvanel import *

here = os.path.dirname(os.path.abspath(globals().get('__file__') or sys.argv[0]))
examples_data = os.path.join(here, 'data')
data = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else examples_data
seed = int(sys.argv[2]) if len(sys.argv) > 2 else -8123
# A z-score of the target's alignment score among its shuffles: 10 standard
# deviations lie far beyond what chance alignments reach.
STANDS_OUT = 10.0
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
target = Alignment(env, os.path.join(examples_data, '1trn.pir'), codes=['1trn'])
hits = db.search(target, rand_seed=seed)
for hit in hits:
    print('hit %d %s: %d residues, %.1f %% identity, significance %.1f'
          % (hit.rank, hit.code, hit.length, hit.identity, hit.significance))

# 3. The highest identity among the hits that stand out.
standing_out = [hit for hit in hits if hit.significance >= STANDS_OUT]
if not standing_out:
    sys.exit('No hit has a significance of %.0f or more: no template found' % STANDS_OUT)
best = max(standing_out, key=lambda hit: (hit.identity, hit.nid))
print('Template: %s (%.1f %% identity, the highest of the %d hits of significance %.0f or more)'
      % (best.code, best.identity, len(standing_out), STANDS_OUT))

# 4. The existing modelling path on the template found.
template = Model(env)
template.read(os.path.join(data, best.code + '.pdb.gz'))
aln = Alignment(env)
aln.append_model(template, atom_file=best.code, align_code=best.code.lower())
aln.append(os.path.join(examples_data, '1trn.pir'), codes=['1trn'])
align2d(aln)
alignment = os.path.join(out, '1trn-template.ali')
aln.write(alignment)
run = ComparativeModel(env, alignment, templates=[best.code.lower()], target='1trn', models=1, output_dir=out)
for m in run.make():
    print('%s  objective %.2f' % (os.path.basename(m['file']), m['objective']))
