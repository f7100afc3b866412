# Builds models of a target from the templates of an alignment with the
# comparative-modelling driver of the korvanel package; run through kvlrun:
#   kvlrun build_models.py --alignment A.ali --templates 1tab_e [...]
#          --target 1trn --atom-dir DIR [--models N] [--out DIR]
#          [--md-level fast|slow|none] [--schedule 1|2] [--initial-only]
import argparse
import os
import sys

from korvanel import Environment, ComparativeModel

p = argparse.ArgumentParser(prog='build_models.py')
p.add_argument('--alignment', required=True)
p.add_argument('--templates', nargs='+', required=True)
p.add_argument('--target', required=True)
p.add_argument('--atom-dir', action='append', default=[])
p.add_argument('--models', type=int, default=1)
p.add_argument('--out', default='.')
p.add_argument('--md-level', default='fast', choices=['fast', 'slow', 'none'])
p.add_argument('--schedule', type=int, default=2)
p.add_argument('--initial-only', action='store_true', help='only the initial model <target>.ini')
a = p.parse_args(sys.argv[1:])

env = Environment(atom_files_directory=a.atom_dir or ['.'])
run = ComparativeModel(env, a.alignment, templates=[t.lower() for t in a.templates], target=a.target,
                       models=a.models, schedule=a.schedule,
                       md_level=None if a.md_level == 'none' else a.md_level, output_dir=a.out)
if a.initial_only:
    print('initial model', run.build_initial_model())
else:
    for m in run.make():
        print('model', m['file'], 'objective', m['objective'])
