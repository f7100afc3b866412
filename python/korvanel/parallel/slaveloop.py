"""The worker loop of a parallel run (not available yet)."""

import korvanel

__all__ = ['SlaveLoop']


class SlaveLoop:
    def __init__(self, argument):
        self.argument = argument

    def run(self):
        raise NotImplementedError(
            'parallel worker loop not available yet (argument %r)'
            % (self.argument,))
