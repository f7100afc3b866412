#!/usr/bin/python3
"""Checks that every include under routines/ keeps to the layer order.

A file may include files of its own folder and of folders on lower layers;
an include of a folder on the same layer or a higher one fails, and so does
a folder that the table below does not place. A sub-folder listed in the
table sits on its own layer; one not listed shares its parent's.

The imports of the Python package are checked too, by python_layers.py.

Usage: check_layers.py [ROUTINES_DIR]   (default: the repository's routines/)
Prints one line per fault and exits with status 1 when there is any.
"""

import os
import re
import sys

# Bottom to top. Folders on one line share a layer and must not include
# each other. Folders that do not exist yet keep their place for the
# subsystems that will land there.
LAYERS = [
    ['runtime'],
    ['objects'],
    ['energy/forms'],
    ['structure_files/libraries'],
    ['structure_files/model_queries'],
    ['structure_files/properties'],
    ['structure_files/formats'],
    ['runtime/start'],
    ['alignments'],
    ['restraints/store', 'align_methods/clustering'],
    ['topology'],
    ['align_methods', 'analysis', 'density'],
    ['trealn', 'profiles'],
    ['energy'],
    ['restraints'],
    ['optimizers'],
    ['energy/commands'],
    ['top'],
]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = ('.h', '.hpp', '.c', '.cpp')


def layer_table(layers=LAYERS):
    """Folder -> layer number."""
    return {folder: n for n, group in enumerate(layers) for folder in group}


def folder_of(rel_path, table):
    """The listed folder that holds a path relative to routines/: the longest
    listed prefix of its directory; None when no listed folder holds it."""
    parts = rel_path.replace(os.sep, '/').split('/')[:-1]
    for k in range(len(parts), 0, -1):
        candidate = '/'.join(parts[:k])
        if candidate in table:
            return candidate
    return None


def resolve(include, including_rel, root):
    """The include as a path relative to routines/, or None when it names no
    file there (system and public headers)."""
    local = os.path.normpath(os.path.join(os.path.dirname(including_rel), include))
    if os.path.isfile(os.path.join(root, local)):
        return local
    if os.path.isfile(os.path.join(root, include)):
        return os.path.normpath(include)
    return None


def check(root, layers=LAYERS):
    """Faults of the tree under root, as printable lines."""
    table = layer_table(layers)
    faults = []
    for directory, subdirs, files in os.walk(root):
        subdirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            rel = os.path.relpath(os.path.join(directory, name), root)
            src_folder = folder_of(rel, table)
            if src_folder is None:
                faults.append('%s: its folder has no place in the layer table' % rel)
                continue
            with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = resolve(m.group(1), rel, root)
                    if target is None:
                        continue
                    dst_folder = folder_of(target, table)
                    if dst_folder is None or dst_folder == src_folder:
                        continue
                    if table[dst_folder] >= table[src_folder]:
                        where = 'above' if table[dst_folder] > table[src_folder] else 'beside'
                        faults.append('%s:%d: includes "%s": %s/ lies %s %s/' %
                                      (rel, number, m.group(1), dst_folder, where, src_folder))
    return faults


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    root = argv[1] if len(argv) > 1 else os.path.join(here, '..', 'routines')
    if not os.path.isdir(root):
        print('check_layers: no such directory: %s' % root)
        return 1
    faults = check(root)
    for fault in faults:
        print(fault)
    print('check_layers: %d include(s) against the layer order' % len(faults))
    # The Python package's imports, against their own table.
    sys.path.insert(0, here)
    import python_layers
    python_status = python_layers.main(argv[:1])
    return 1 if faults or python_status else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
