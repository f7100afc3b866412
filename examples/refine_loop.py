# Refines one stretch of an existing model (a loop) while the rest of the
# model stays where it is: human trypsin's loop 108-113 (APPATG), where its
# template, bovine trypsin, has a cysteine of a disulfide bridge that the
# target lacks.
#
#  1. The model file is read and given its topology: an alignment of the
#     model with itself, the first entry as the structure, the second as
#     the sequence to build, so every atom takes its coordinates from the
#     file (atoms the file lacks are built from internal coordinates) and
#     every residue its number and chain id.
#  2. The stretch is a residue range (as numbered in the file); its
#     surroundings are the atoms within SHELL A of any of its atoms.
#  3. Restraints of the stretch and its surroundings: stereochemistry, and
#     the phi/psi, omega and chi1/chi2 preferences of the statistical
#     tables (no template: the model's own coordinates are no evidence for
#     the loop).
#  4. The objective adds the soft-sphere overlaps and the statistical pair
#     potential between atom classes (EnergyData, GroupRestraints) for the
#     atom pairs with at least one atom of the stretch (the library notes
#     once in the log that both terms are on: both penalise close contacts,
#     as this refinement wants).
#  5. Only the stretch moves: conjugate gradients through the steps of a
#     schedule of the library (restraints between residues ever farther
#     apart, overlaps weighed up step by step), a short molecular-dynamics
#     anneal, and a final quasi-Newton minimisation.
#  6. The refined model is written, with the stretch's objective before and
#     after (the same restraints and terms, evaluated with the stretch
#     selected); its header keeps the input's identity with its template
#     (which assess_ga341 uses), or none where the input has none.
#
# Run with: kvlrun refine_loop.py [MODEL [FIRST LAST [OUTPUT]]]
#   MODEL   a model of 1trn (default from-sequence/1trn.pdb beside this
#           script, the model that model_from_sequence.py picks)
#   FIRST LAST  the stretch, residue numbers as the file gives them (the
#           first residue of each number in file order; default 108 113)
#   OUTPUT  the refined model (default MODEL with .loop.pdb for .pdb)
# The log goes to refine_loop.log beside this script.
import os
import sys

from korvanel import *
from korvanel.comparative import CLASS_PAIR_TYPE, N_PHYSICAL_TYPES
from korvanel.potentials import GroupRestraints
from korvanel.top import make_schedule, optimize, schedule_steps, set_schedule_step

here = os.path.dirname(os.path.abspath(globals().get('__file__') or sys.argv[0]))
args = sys.argv[1:]
model_file = args[0] if args else os.path.join(here, 'from-sequence', '1trn.pdb')
first, last = args[1:3] if len(args) >= 3 else ('108', '113')
output = args[3] if len(args) >= 4 else (model_file[:-4] if model_file.endswith('.pdb') else model_file) + '.loop.pdb'
SHELL = 6.0          # A around the stretch
PAIR_WEIGHT = 1.0    # weight of the pair potential (physical type 31)

env = Environment(atom_files_directory=[os.path.dirname(os.path.abspath(model_file))])

if not os.path.isfile(model_file):
    raise FileNotFoundError('no model file %s: give one, or run model_from_sequence.py first' % model_file)

# 1. The model with its topology, every atom at its place in the file.
start = Model(env)
start.read(model_file)
aln = Alignment(env)
aln.append_model(start, atom_file=os.path.basename(model_file), align_code='start')
aln.append_model(start, atom_file=os.path.basename(model_file), align_code='refined')
model = Model(env)
model.generate_topology(aln, 'refined')
model.transfer_xyz(aln)
model.build()
model.res_num_from(start, aln)      # the file's residue numbers and chain ids
# The input's identity with its template, not the 100 % of its copy above.
model.seq_id = start.seq_id

# 2. The stretch and its surroundings.
numbers = model.residue_numbers()
for number in (first, last):
    if number not in numbers:
        raise ValueError('residue %s is not in %s (residues %s to %s)' % (number, model_file, numbers[0],
                                                                         numbers[-1]))
residues = range(numbers.index(first), numbers.index(last) + 1)
if not residues:
    raise ValueError('the stretch %s-%s is empty' % (first, last))
stretch = model.residue_atoms(residues)
near = set()
for atom in stretch:
    near.update(model.select_sphere(model.centroid([atom]), SHELL))
surroundings = sorted(near - set(stretch))
region = sorted(near | set(stretch))
print('Stretch %s-%s: %d residues, %d atoms; %d atoms around it within %g A'
      % (first, last, len(residues), len(stretch), len(surroundings), SHELL))

# 3. Restraints of the stretch and its surroundings.
ed = EnergyData(contact_shell=8.0, dynamic_sphere=True, dynamic_korvanel=True)
rsr = model.restraints
rsr.make('STEREO', atoms=region, energy_data=ed)
for kind in ('PHI-PSI_BINORMAL', 'OMEGA_DIHEDRAL', 'CHI1_DIHEDRAL', 'CHI2_DIHEDRAL'):
    rsr.make(kind, atoms=stretch, alignment=aln, energy_data=ed, prior_only=True)
print('Restraints: %d made, %d picked' % (len(rsr), len(rsr.picked)))

# 4. The pair potential between atom classes.
model.group_restraints = GroupRestraints(env)

# 5. The stretch alone moves.
scale = [1.0] * N_PHYSICAL_TYPES
scale[CLASS_PAIR_TYPE - 1] = PAIR_WEIGHT
make_schedule(model, 2, scale=scale)
steps = schedule_steps(model)
set_schedule_step(model, len(steps))
before = model.selection_objective(ed, atoms=stretch)
print('Objective of the stretch before: %.4f' % before)
for k, (method, span) in enumerate(steps, 1):
    set_schedule_step(model, k)
    value = optimize(model, atoms=stretch, method=method, max_iterations=100, residue_span_range=span,
                     energy_data=ed)
    print('  schedule step %d of %d (residue span %d-%d): %.4f' % (k, len(steps), span[0], span[1], value))
for temperature in (300.0, 200.0, 100.0):
    optimize(model, atoms=stretch, method=3, max_iterations=50, temperature=temperature, energy_data=ed,
             init_velocities=temperature == 300.0)
qn = QuasiNewton()
qn.optimize(model, ed, stretch, max_iterations=200)
after = model.selection_objective(ed, atoms=stretch)
print('Objective of the stretch after:  %.4f' % after)

# 6. The refined model, its header holding the stretch's objective.
model.write(output)
print('Refined model written to %s' % output)
