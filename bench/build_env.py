"""The environment of a child process that runs the package of a given
build, shared by the benches that time two builds side by side."""

import os
import re
import subprocess
import sys

# The start of a child script run by a bench: its imports, and cpu(), the
# CPU seconds the child has used.
CHILD_START = r'''
import io, os, resource, sys
from contextlib import redirect_stdout
def cpu():
    use = resource.getrusage(resource.RUSAGE_SELF)
    return use.ru_utime + use.ru_stime
'''


def environment(build):
    """The environment of a child that runs the package of `build` (None:
    this one)."""
    env = dict(os.environ)
    if build:
        env['PYTHONPATH'] = os.path.join(build, 'lib', 'x86_64-linux')
        env['LIBS_LIB9v22'] = os.path.join(build, 'kvllib', 'libs.lib')
    return env


def arguments(doc, repeat, option, more=(), **given):
    """The command line of a bench that times this build beside a
    reference build: --reference, --repeat (default `repeat`) and one more
    option (`option`, with add_argument's `given`), and any in `more`
    ((option, add_argument's keywords) pairs). Returns the arguments and
    the builds to time, as (name, build folder or None) pairs."""
    import argparse
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument('--reference', help='a build folder of another tree')
    parser.add_argument('--repeat', type=int, default=repeat)
    parser.add_argument(option, **given)
    for name, keywords in more:
        parser.add_argument(name, **keywords)
    args = parser.parse_args()
    builds = [('this build', None)] + ([('reference', args.reference)] if args.reference else [])
    return args, builds


def export_instructions(build, export, script, argv, work):
    """Instructions run inside the function `export` (callgrind) by a child
    that runs `script` with `argv` on the package of `build`; None when the
    child fails."""
    out_file = os.path.join(work, 'callgrind.out')
    command = ['valgrind', '--tool=callgrind', '--callgrind-out-file=' + out_file,
               '--toggle-collect=' + export, sys.executable, '-c', script] + list(argv)
    done = subprocess.run(command, env=environment(build), capture_output=True, text=True)
    if done.returncode != 0:
        return None
    with open(out_file) as fh:
        text = fh.read()
    os.remove(out_file)
    found = re.search(r'^summary:\s+(\d+)', text, re.M) or re.search(r'^totals:\s+(\d+)', text, re.M)
    return int(found.group(1)) if found else None
