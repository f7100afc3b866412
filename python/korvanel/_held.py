"""Python values that the library holds by token: a callback's data word
is a token, and the value stays here until the library releases it."""

import ctypes
import itertools

RELEASE = ctypes.CFUNCTYPE(None, ctypes.c_void_p)


class HeldValues:
    """Values by token, with the release callback to hand to the library."""

    def __init__(self):
        self._values = {}
        self._tokens = itertools.count(1)
        self.release = RELEASE(self._release)

    def hold(self, value):
        """A new token (never 0) for `value`."""
        token = next(self._tokens)
        self._values[token] = value
        return token

    def get(self, token, default=None):
        return self._values.get(token, default) if token else default

    def _release(self, token):
        try:
            self._values.pop(token, None)
        except (AttributeError, TypeError):  # interpreter shutting down
            pass
