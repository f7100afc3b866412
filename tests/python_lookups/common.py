"""Shared set-up of the look-up tests: ubiquitin read from the tests'
structure data, a model generated from a sequence, quiet calls."""

import io
import os
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import Environment, Alignment, Model
from kvltest import quiet  # noqa: E402

SOURCE = os.environ['KVL_SOURCE']
UBIQUITIN = os.path.join(SOURCE, 'tests', 'structure_files', 'data', '1ubq.pdb')


def ubiquitin(env):
    m = Model(env)
    quiet(m.read, UBIQUITIN)
    return m


def from_sequence(env, folder, sequence, code='seq'):
    """A model generated from a one-letter sequence ('/' between chains)
    and built from internal coordinates."""
    path = os.path.join(folder, code + '.ali')
    with open(path, 'w') as fh:
        fh.write('>P1;%s\nsequence:%s:::::::0.00: 0.00\n%s*\n' % (code, code, sequence))
    aln = Alignment(env, path, codes=[code])
    m = Model(env)
    quiet(m.generate_topology, aln, code)
    quiet(m.build, initialize=True)
    return m


def environment():
    return quiet(Environment)[0]
