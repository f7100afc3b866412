#!/usr/bin/python3
"""Checks that every import inside the Python package keeps to the layer order.

A module may import modules of lower layers only: an import of a module on
its own layer or a higher one fails, and so does a module of the package
that the table below does not place. Every `import` and `from ... import`
counts, at the top of a module or inside a function or class.

Names are module names relative to the package: '__init__' is the
package's own __init__.py, 'parallel' is parallel/__init__.py. Importing
a module of a sub-package also runs the sub-package's __init__.py, so that
counts as an import of it too (but from a module inside that sub-package,
which it has run already); the package's own __init__.py runs before any
of its modules and is not counted unless a name is taken from it.

Usage: python_layers.py [PACKAGE_DIR]   (default: the repository's python/korvanel)
Prints one line per fault and exits with status 1 when there is any.
"""

import ast
import os
import sys

PACKAGE = 'korvanel'

# Bottom to top. Modules on one line share a layer and must not import
# each other.
LAYERS = [
    # the library and the declarations of its exports
    ['_lib'],
    ['_capi'],
    # errors and the mirrors of the library's records
    ['errors', '_records'],
    # small helpers
    ['_held', '_seed', '_partial', '_logcapture', 'log', 'runinfo', '_views', '_files'],
    # the hold of a run on its output names
    ['_outputs_hold'],
    # object modules, those that others build on first
    ['editing', 'optimizers', 'energy_reports', 'structure_alignment', 'model_data', 'energy_terms',
     'extensions', 'assessment', 'cavities', 'density', 'saxs', 'pssmdb', 'sequence_db', 'mdt', 'energy_data',
     'trealn', 'align_methods', 'gap_mending', 'atom_arrays'],
    ['alignments', 'selections', 'side_chain_start'],
    ['lookups', 'completion', 'restraints', 'potentials', 'profiles', 'comparison'],
    ['chains', 'properties'],
    # the model composed of the object modules' methods
    ['modelling'],
    # the drivers
    ['parallel.job', 'top'],
    ['parallel', 'parallel.outputs'],
    ['parallel.slaveloop', 'comparative'],
    ['top_interpreter', '__init__'],
]


def layer_table(layers=LAYERS):
    """Module -> layer number."""
    return {module: n for n, group in enumerate(layers) for module in group}


def package_modules(root):
    """Module name -> path of every module under the package folder root."""
    modules = {}
    for directory, subdirs, files in os.walk(root):
        subdirs[:] = sorted(d for d in subdirs if d != '__pycache__')
        for name in sorted(files):
            if not name.endswith('.py'):
                continue
            rel = os.path.relpath(os.path.join(directory, name), root)[:-3].replace(os.sep, '.')
            if rel.endswith('.__init__'):
                rel = rel[:-len('.__init__')]
            modules[rel] = os.path.join(directory, name)
    return modules


def _within(absolute):
    """A dotted name under the package as a module name relative to it
    ('__init__' for the package itself); None outside the package."""
    if absolute == PACKAGE:
        return '__init__'
    if absolute.startswith(PACKAGE + '.'):
        return absolute[len(PACKAGE) + 1:]
    return None


def _with_parents(name, importer, modules):
    """The module and the sub-package __init__ modules that importing it
    runs, but those of the packages that hold the importer (already run)."""
    parts = name.split('.')
    parents = ['.'.join(parts[:k]) for k in range(1, len(parts))]
    return [p for p in parents if p in modules and not importer.startswith(p + '.')] + [name]


def imports_of(module, path, modules):
    """(line, imported module) of every import of a package module in the
    module's source, nested ones included, in source order."""
    with open(path, encoding='utf-8') as f:
        tree = ast.parse(f.read(), filename=path)
    is_package = os.path.basename(path) == '__init__.py'
    here = [] if module == '__init__' else module.split('.')
    # the package a relative import starts from
    base = [PACKAGE] + (here if is_package else here[:-1])
    found = set()
    for node in ast.walk(tree):
        targets = []
        if isinstance(node, ast.Import):
            for alias in node.names:
                name = _within(alias.name)
                if name is not None:
                    targets.append(name)
        elif isinstance(node, ast.ImportFrom):
            if node.level:
                start = base[:len(base) - (node.level - 1)]
                absolute = '.'.join(start + ([node.module] if node.module else []))
            else:
                absolute = node.module or ''
            source = _within(absolute)
            if source is None:
                continue
            for alias in node.names:
                sub = alias.name if source == '__init__' else source + '.' + alias.name
                # a module of the package, else a name the source module defines
                targets.append(sub if sub in modules else source)
        for target in targets:
            for name in _with_parents(target, module, modules) if target != '__init__' else [target]:
                if name != module:
                    found.add((node.lineno, name))
    return sorted(found)


def graph(root):
    """Module -> set of the package modules it imports."""
    modules = package_modules(root)
    return {module: {name for _, name in imports_of(module, path, modules)} for module, path in modules.items()}


def check(root, layers=LAYERS):
    """Faults of the package under root, as printable lines."""
    table = layer_table(layers)
    modules = package_modules(root)
    faults = []
    for module, path in sorted(modules.items()):
        rel = os.path.relpath(path, root)
        if module not in table:
            faults.append('%s: module %s has no place in the layer table' % (rel, module))
            continue
        for line, name in imports_of(module, path, modules):
            if name not in table:
                continue  # reported as unplaced on its own
            if table[name] > table[module]:
                faults.append('%s:%d: imports %s: %s lies above %s' % (rel, line, name, name, module))
            elif table[name] == table[module]:
                faults.append('%s:%d: imports %s: %s lies beside %s' % (rel, line, name, name, module))
    return faults


def circles(edges):
    """The import circles of a graph (module -> imported modules): its
    strongly connected components of more than one module, each sorted."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(start):
        # Tarjan's algorithm with an explicit stack of (node, remaining successors)
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for succ in successors:
                if succ not in index:
                    index[succ] = low[succ] = counter[0]
                    counter[0] += 1
                    stack.append(succ)
                    on_stack.add(succ)
                    work.append((succ, iter(sorted(edges.get(succ, ())))))
                    advanced = True
                    break
                if succ in on_stack:
                    low[node] = min(low[node], index[succ])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return sorted(found)


def default_root():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(here, '..', 'python', PACKAGE)


def main(argv):
    root = argv[1] if len(argv) > 1 else default_root()
    if not os.path.isdir(root):
        print('python_layers: no such directory: %s' % root)
        return 1
    faults = check(root)
    for fault in faults:
        print(fault)
    print('python_layers: %d import(s) against the layer order' % len(faults))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
