"""Runs TOP command files (the interpreter is not available yet)."""

import korvanel

__all__ = ['TOPfile']


class TOPfile:
    def __init__(self, path):
        self.path = path

    def run(self):
        raise NotImplementedError(
            'TOP interpreter not available yet: cannot run %r' % (self.path,))
