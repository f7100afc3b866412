# Builds models of a target from the templates of an alignment with the
# comparative-modelling driver of the korvanel package; run through kvlrun:
#   kvlrun build_models.py --alignment A.ali --templates 1tab_e [...]
#          --target 1trn --atom-dir DIR [--models N] [--out DIR]
#          [--md-level fast|slow|refine|loop|none] [--schedule 1|2]
#          [--initial-only] [--option NAME=VALUE ...]
# Without --md-level the driver's own default applies.
# --option passes further keyword arguments to the driver; values are Python
# literals (1, 0.5, 'slow', None, [1, 2]) or else taken as strings.
import argparse
import os
import sys

from korvanel import Environment, ComparativeModel

from driver_options import driver_options

p = argparse.ArgumentParser(prog='build_models.py')
p.add_argument('--alignment', required=True)
p.add_argument('--templates', nargs='+', required=True)
p.add_argument('--target', required=True)
p.add_argument('--atom-dir', action='append', default=[])
p.add_argument('--models', type=int, default=1)
p.add_argument('--out', default='.')
p.add_argument('--md-level', default=None, choices=['fast', 'slow', 'refine', 'loop', 'none'],
               help="annealing of all atoms (default: the driver's default)")
p.add_argument('--schedule', type=int, default=2)
p.add_argument('--initial-only', action='store_true', help='only the initial model <target>.ini')
p.add_argument('--option', action='append', default=[], metavar='NAME=VALUE',
               help='further keyword argument of the driver (repeatable)')
a = p.parse_args(sys.argv[1:])


options = driver_options(p, a.option)

env = Environment(atom_files_directory=a.atom_dir or ['.'])
kwargs = dict(models=a.models, schedule=a.schedule, output_dir=a.out)
if a.md_level is not None:
    kwargs['md_level'] = None if a.md_level == 'none' else a.md_level
kwargs.update(options)
run = ComparativeModel(env, a.alignment, templates=[t.lower() for t in a.templates], target=a.target, **kwargs)
if a.initial_only:
    print('initial model', run.build_initial_model())
else:
    for m in run.make():
        print('model', m['file'], 'objective', m['objective'])
