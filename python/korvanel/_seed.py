"""The seed of the random numbers, under one name for every call that
draws them: `rand_seed`, with `seed` accepted as another name."""

import functools

from korvanel._capi import lib


class _SeedSignature:
    """Stands for the wrapped function at the end of a wrapper's
    `__wrapped__` chain: calls and attributes go to the function, and its
    `__signature__` (the function's with `seed` added) is built on first
    access, so that importing the package needs no `inspect`."""

    def __init__(self, function):
        self._function = function
        self._signature = None
        # inspect.unwrap (getsource, ...) goes on to the function itself.
        self.__wrapped__ = function

    def __call__(self, *args, **kwargs):
        return self._function(*args, **kwargs)

    def __getattr__(self, name):
        return getattr(self._function, name)

    @property
    def __signature__(self):
        if self._signature is None:
            import inspect
            signature = inspect.signature(self._function)
            parameters = list(signature.parameters.values())
            keep = [p for p in parameters if p.kind != inspect.Parameter.VAR_KEYWORD]
            extra = [p for p in parameters if p.kind == inspect.Parameter.VAR_KEYWORD]
            alias = inspect.Parameter('seed', inspect.Parameter.KEYWORD_ONLY, default=None)
            self._signature = signature.replace(parameters=keep + [alias] + extra)
        return self._signature


def seed_alias(function):
    """Lets `function`, which takes `rand_seed`, be called with `seed` in
    its place. Both names with different values raise TypeError."""
    @functools.wraps(function)
    def call(*args, **kwargs):
        if 'seed' in kwargs:
            alias = kwargs.pop('seed')
            if 'rand_seed' in kwargs and kwargs['rand_seed'] != alias:
                raise TypeError('%s: rand_seed=%r and seed=%r differ; they name one value, give one of them'
                                % (function.__qualname__, kwargs['rand_seed'], alias))
            kwargs['rand_seed'] = alias
        return function(*args, **kwargs)
    # inspect.signature follows __wrapped__ to the first object with a
    # __signature__: the stand-in, which builds it when asked.
    call.__wrapped__ = _SeedSignature(function)
    return call


def seed_number(rand_seed):
    """`rand_seed` as a seed of the library's random generator: a negative
    whole number from -2147483648 to -1 (the generator takes only negative
    seeds; others would be ignored silently once it has run); ValueError
    otherwise."""
    if isinstance(rand_seed, bool) or not hasattr(rand_seed, '__index__'):
        raise ValueError('rand_seed must be a negative whole number, not %r' % (rand_seed,))
    value = rand_seed.__index__()
    if not -2 ** 31 <= value < 0:
        raise ValueError('rand_seed must be a negative whole number (from -2147483648 to -1), not %d' % value)
    return value


def seed_generator(libs, rand_seed):
    """Seeds the random generator of the libraries `libs` with `rand_seed`
    (see seed_number); None leaves the generator as it is."""
    if rand_seed is not None:
        lib.kvl_libraries_rand_seed_set(libs, seed_number(rand_seed))
