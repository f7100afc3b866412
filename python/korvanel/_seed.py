"""The seed of the random numbers, under one name for every call that
draws them: `rand_seed`, with `seed` accepted as another name."""

import functools
import inspect

from korvanel._capi import lib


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
