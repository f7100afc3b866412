"""The environment of a child process that runs the package of a given
build, shared by the benches that time two builds side by side."""

import os


def environment(build):
    """The environment of a child that runs the package of `build` (None:
    this one)."""
    env = dict(os.environ)
    if build:
        env['PYTHONPATH'] = os.path.join(build, 'lib', 'x86_64-linux')
        env['LIBS_LIB9v22'] = os.path.join(build, 'kvllib', 'libs.lib')
    return env
