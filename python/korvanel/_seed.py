"""The seed of the random numbers, under one name for every call that
draws them: `rand_seed`, with `seed` accepted as another name."""

import ctypes
import functools
import inspect

from korvanel._lib import declare, lib

declare('kvl_libraries_rand_seed_set', None, ctypes.c_void_p, ctypes.c_int)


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
    signature = inspect.signature(function)
    parameters = list(signature.parameters.values())
    keep = [p for p in parameters if p.kind != inspect.Parameter.VAR_KEYWORD]
    extra = [p for p in parameters if p.kind == inspect.Parameter.VAR_KEYWORD]
    alias = inspect.Parameter('seed', inspect.Parameter.KEYWORD_ONLY, default=None)
    call.__signature__ = signature.replace(parameters=keep + [alias] + extra)
    return call


def seed_generator(libs, rand_seed):
    """Seeds the random generator of the libraries `libs` with `rand_seed`,
    a negative whole number (None leaves the generator as it is). The
    generator takes only negative seeds; others raise ValueError, as they
    would silently be ignored once the generator has run."""
    if rand_seed is None:
        return
    if isinstance(rand_seed, bool) or not isinstance(rand_seed, int):
        try:
            rand_seed = rand_seed.__index__()
        except AttributeError:
            raise ValueError('rand_seed must be a negative whole number, not %r' % (rand_seed,)) from None
    if not -2 ** 31 <= rand_seed < 0:
        raise ValueError('rand_seed must be a negative whole number (from -2147483648 to -1), not %d' % rand_seed)
    lib.kvl_libraries_rand_seed_set(libs, int(rand_seed))
