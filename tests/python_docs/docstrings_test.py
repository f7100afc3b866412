"""Every public name of the package carries a docstring, and every parameter
of a public call is named in it.

A parameter counts as documented when its docstring (for a class: the class
docstring together with that of __init__) names it in backticks, `name`, or
starts a line of a parameter list with it, alone or among names separated
by commas: "name: ...", "name (...)", "a, name: ...", a column
"name    text" or a line holding only the name (its text on the lines
below). *args and **kwargs are held to the same rule. Methods and
properties count with their class, inherited ones from the package's
private base classes included. All gaps are listed at once."""

import collections

import importlib
import inspect
import io
import pkgutil
import re
import types
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel


def public_modules():
    """The package and its submodules, leaving out private ones."""
    names = ['korvanel']
    for info in pkgutil.walk_packages(korvanel.__path__, 'korvanel.'):
        if not any(part.startswith('_') for part in info.name.split('.')[1:]):
            names.append(info.name)
    with redirect_stdout(io.StringIO()):
        return [importlib.import_module(name) for name in names]


def public_names(module):
    """(name, object) of the module's public functions and classes: those of
    __all__ when the module has one, else those defined in the module."""
    if hasattr(module, '__all__'):
        names = module.__all__
    else:
        names = [n for n, obj in vars(module).items()
                 if not n.startswith('_') and getattr(obj, '__module__', None) == module.__name__]
    for name in names:
        obj = getattr(module, name)
        if inspect.isclass(obj) or inspect.isroutine(obj):
            yield name, obj


def own_docstring(obj):
    """The object's docstring, without the ones Python writes itself."""
    doc = inspect.getdoc(obj) or ''
    if inspect.isclass(obj) and hasattr(obj, '_fields') and doc.startswith(obj.__name__ + '('):
        return ''      # a named tuple's generated "Name(field, ...)"
    if doc.startswith('Alias for field number'):
        return ''
    return doc


def names_parameter(doc, name):
    """Whether the docstring names the parameter (see the module's docstring)."""
    listed = r'^\s*(\**\w+, )*\**%s(\s*[:(]|,|  |\s*$)' % re.escape(name)
    return ('`%s`' % name) in doc or re.search(listed, doc, re.M) is not None


def undocumented_parameters(function, doc):
    """The parameters of `function` (self and cls left out) that `doc`
    does not name."""
    try:
        signature = inspect.signature(function)
    except (TypeError, ValueError):
        return []
    names = list(signature.parameters)
    if names and names[0] in ('self', 'cls'):
        names = names[1:]
    return [name for name in names if not names_parameter(doc, name)]


def class_members(cls):
    """(owner, name, member) of the public methods and properties of the
    class, its own and those it inherits from the package's classes
    (private base classes included)."""
    for owner in cls.__mro__:
        if not owner.__module__.startswith('korvanel'):
            continue
        for name, member in vars(owner).items():
            if name.startswith('_'):
                continue
            if isinstance(member, (staticmethod, classmethod)):
                yield owner, name, member.__func__
            elif isinstance(member, property) or inspect.isfunction(member):
                yield owner, name, member


def gaps(modules=None):
    """Every public name of `modules` (default the package's public
    modules) without a docstring and every parameter its docstring does not
    name, as 'module.name: ...' lines."""
    found = []
    seen = set()
    for module in public_modules() if modules is None else modules:
        if not (module.__doc__ or '').strip():
            found.append('%s: module without a docstring' % module.__name__)
        for name, obj in public_names(module):
            if id(obj) in seen:
                continue
            seen.add(id(obj))
            where = '%s.%s' % (obj.__module__, obj.__qualname__)
            doc = own_docstring(obj)
            if not doc:
                found.append('%s: no docstring' % where)
            if inspect.isclass(obj):
                if '__init__' in vars(obj):
                    init_doc = doc + '\n' + (inspect.getdoc(obj.__init__) or '')
                    for p in undocumented_parameters(obj.__init__, init_doc):
                        found.append('%s: parameter %s not named' % (where, p))
                for owner, member_name, member in class_members(obj):
                    if id(member) in seen:
                        continue
                    seen.add(id(member))
                    member_where = '%s.%s.%s' % (owner.__module__, owner.__qualname__, member_name)
                    if isinstance(member, property):
                        if not (member.__doc__ or '').strip():
                            found.append('%s: property without a docstring' % member_where)
                        continue
                    member_doc = inspect.getdoc(getattr(owner, member_name)) or ''
                    if not member_doc:
                        found.append('%s: no docstring' % member_where)
                    for p in undocumented_parameters(member, member_doc):
                        found.append('%s: parameter %s not named' % (member_where, p))
            else:
                for p in undocumented_parameters(obj, doc):
                    found.append('%s: parameter %s not named' % (where, p))
    return found


class ConventionTest(unittest.TestCase):
    """The rule itself, on small made-up calls."""

    def test_parameter_naming(self):
        cases = [
            ('Reads `path`.', 'path', True),
            ('path: the file to read', 'path', True),
            ('  **kwargs: passed on', 'kwargs', True),
            ('death_timeout  seconds to wait', 'death_timeout', True),
            ('radius (A): the cut-off', 'radius', True),
            ('s_min, s_max: the grid', 's_max', True),
            ('excl_12, excl_13\n    text', 'excl_12', True),
            ('lennard_jones_switch\n    text', 'lennard_jones_switch', True),
            ('relative_dielectric relative constant', 'relative_dielectric', False),
            ('The model is read.', 'model', False),
            ('Reads the path.', 'path', False),           # plain prose is not enough
            ('Reads `paths`.', 'path', False),
            ('pathway: a route', 'path', False),
        ]
        for doc, name, expected in cases:
            with self.subTest(doc=doc, name=name):
                self.assertEqual(names_parameter(doc, name), expected)

    def test_signature_walk(self):
        def documented(a, b=1, *rest):
            """Adds `a` and `b`; `rest` is ignored."""

        def partly(a, b=1):
            """Adds `a`."""

        self.assertEqual(undocumented_parameters(documented, documented.__doc__), [])
        self.assertEqual(undocumented_parameters(partly, partly.__doc__), ['b'])

    def test_walk_of_a_module(self):
        module = types.ModuleType('korvanel_sample', 'A sample module.')

        def documented(x):
            """Doubles `x`."""

        def bare(x):
            pass

        class _Base:
            def inherited(self, depth):
                """Goes down."""

        class Sample(_Base):
            """A sample made from `size`."""

            def __init__(self, size, colour):
                pass

            @property
            def plain(self):
                return 1

            @staticmethod
            def helper(level):
                """Uses `level`."""

        Pair = collections.namedtuple('Pair', ['a', 'b'])
        for name, obj in [('documented', documented), ('bare', bare), ('Sample', Sample), ('Pair', Pair),
                          ('_Base', _Base)]:
            obj.__module__, obj.__qualname__ = module.__name__, name
            setattr(module, name, obj)
        module.__all__ = ['documented', 'bare', 'Sample', 'Pair']
        found = [line.split('.', 1)[1] for line in gaps([module])]
        self.assertEqual(sorted(found), sorted([
            'bare: no docstring', 'bare: parameter x not named',
            'Sample: parameter colour not named',
            'Sample.plain: property without a docstring',
            '_Base.inherited: parameter depth not named',
            'Pair: no docstring']))


class PackageDocsTest(unittest.TestCase):

    def test_public_names_and_parameters_are_documented(self):
        found = gaps()
        self.assertEqual(found, [], '\n%d gaps:\n' % len(found) + '\n'.join(found))


if __name__ == '__main__':
    unittest.main()
