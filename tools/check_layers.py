#!/usr/bin/python3
"""Checks that every include under routines/ keeps to the layer order.

A file may include files of its own folder and of folders on lower layers;
an include of a folder on the same layer or a higher one fails, and so does
a folder that the table below does not place. A sub-folder listed in the
table sits on its own layer; one not listed shares its parent's.

Quoted and angle-bracket includes are both followed: a quoted one is looked
for beside the including file, then like an angle one in the public headers
(include/) and in routines/. The public headers sit below every folder of
routines/: any file may include them, and they include nothing of routines/.
Includes that name no file of either tree (system headers) are not checked.

Export files keep their rule: exports are defined only in files named
*_exports.cpp, which turn handles into records only through objects/handles.h
(no reinterpret_cast of their own) and write the status out-parameter only
through set_status (runtime/export_checks.h).

The imports of the Python package are checked too, by python_layers.py.

Usage: check_layers.py [ROUTINES_DIR]   (default: the repository's routines/)
The public headers are taken from the include/ folder beside ROUTINES_DIR
when there is one. Prints one line per fault and exits with status 1 when
there is any.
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
    ['restraint_forms'],
    ['parameter_libraries'],
    ['model_queries'],
    ['structure_properties'],
    ['file_formats'],
    ['startup'],
    ['alignments'],
    ['restraint_store', 'clustering'],
    ['topology'],
    ['align_methods', 'analysis', 'density'],
    ['trealn', 'profiles'],
    ['energy'],
    ['restraints'],
    ['optimizers'],
    ['energy_commands'],
    ['top'],
]

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
SOURCE_SUFFIXES = ('.h', '.hpp', '.c', '.cpp')
PUBLIC = 'include'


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


def inside(path, tree):
    """path relative to tree, or None when path lies outside it."""
    if tree is None:
        return None
    rel = os.path.relpath(path, tree)
    if rel == os.curdir or rel.startswith(os.pardir + os.sep) or rel == os.pardir:
        return None
    return rel.replace(os.sep, '/')


def resolve(include, quoted, including_path, root, public_root):
    """Where the include lands, in the compiler's search order: (PUBLIC,
    path in include/) or (None, path in routines/); None when it names no
    file of either tree (system headers)."""
    candidates = [os.path.join(os.path.dirname(including_path), include)] if quoted else []
    candidates += [os.path.join(tree, include) for tree in (public_root, root) if tree]
    for candidate in candidates:
        candidate = os.path.normpath(candidate)
        if not os.path.isfile(candidate):
            continue
        rel = inside(candidate, root)
        if rel is not None:
            return None, rel
        rel = inside(candidate, public_root)
        if rel is not None:
            return PUBLIC, rel
        return None
    return None


def includes(path):
    """(line number, include as written, name, quoted) of each include."""
    with open(path, encoding='utf-8', errors='replace') as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                quoted = m.group(1) is not None
                name = m.group(1) if quoted else m.group(2)
                written = '"%s"' % name if quoted else '<%s>' % name
                yield number, written, name, quoted


def source_files(tree):
    """Paths relative to tree of its C and C++ files, in a fixed order."""
    for directory, subdirs, files in os.walk(tree):
        subdirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(directory, name), tree).replace(os.sep, '/')


def check(root, layers=LAYERS, public_root=None):
    """Faults of the tree under root (and of the public headers under
    public_root, when given), as printable lines."""
    root = os.path.realpath(root)
    if public_root is not None:
        public_root = os.path.realpath(public_root)
    table = layer_table(layers)
    faults = []
    for rel in source_files(root):
        src_folder = folder_of(rel, table)
        if src_folder is None:
            faults.append('%s: its folder has no place in the layer table' % rel)
            continue
        for number, written, name, quoted in includes(os.path.join(root, rel)):
            target = resolve(name, quoted, os.path.join(root, rel), root, public_root)
            if target is None or target[0] == PUBLIC:
                continue
            dst_folder = folder_of(target[1], table)
            if dst_folder is None or dst_folder == src_folder:
                continue
            if table[dst_folder] >= table[src_folder]:
                where = 'above' if table[dst_folder] > table[src_folder] else 'beside'
                faults.append('%s:%d: includes %s: %s/ lies %s %s/' %
                              (rel, number, written, dst_folder, where, src_folder))
    if public_root is not None:
        for rel in source_files(public_root):
            for number, written, name, quoted in includes(os.path.join(public_root, rel)):
                target = resolve(name, quoted, os.path.join(public_root, rel), root, public_root)
                if target is None or target[0] == PUBLIC:
                    continue
                dst_folder = folder_of(target[1], table) or os.path.dirname(target[1])
                faults.append('%s/%s:%d: includes %s: %s/ lies above the public headers' %
                              (PUBLIC, rel, number, written, dst_folder))
    return faults


EXPORT_DEFINITION = re.compile(r'^KVL_API\b')
HANDLE_CAST = re.compile(r'\breinterpret_cast\b')
STATUS_WRITE = re.compile(r'\*\s*\(?\s*status\s*\)?\s*=(?!=)')


def export_faults(root):
    """Faults of the export files under root, as printable lines: exports
    defined outside a file named *_exports.cpp, and export files that turn
    handles into records themselves (objects/handles.h does) or write the
    status out-parameter themselves (set_status does)."""
    faults = []
    for rel in source_files(os.path.realpath(root)):
        if not rel.endswith('.cpp'):
            continue
        export_file = rel.endswith('_exports.cpp')
        with open(os.path.join(root, rel), errors='replace') as f:
            for number, line in enumerate(f, 1):
                code = line.split('//', 1)[0]
                if not export_file:
                    if EXPORT_DEFINITION.match(code):
                        faults.append('%s:%d: defines an export outside a *_exports.cpp file' % (rel, number))
                elif HANDLE_CAST.search(code):
                    faults.append('%s:%d: casts a handle itself (rec, record and handle of objects/handles.h do)'
                                  % (rel, number))
                elif STATUS_WRITE.search(code):
                    faults.append('%s:%d: writes the status itself (set_status does)' % (rel, number))
    return faults


def public_headers_beside(root):
    """The include/ folder beside a routines/ folder, or None."""
    candidate = os.path.join(os.path.dirname(os.path.abspath(root)), PUBLIC)
    return candidate if os.path.isdir(candidate) else None


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    root = argv[1] if len(argv) > 1 else os.path.join(here, '..', 'routines')
    if not os.path.isdir(root):
        print('check_layers: no such directory: %s' % root)
        return 1
    faults = check(root, public_root=public_headers_beside(root))
    for fault in faults:
        print(fault)
    print('check_layers: %d include(s) against the layer order' % len(faults))
    exports = export_faults(root)
    for fault in exports:
        print(fault)
    print('check_layers: %d line(s) of export files against their rule' % len(exports))
    faults += exports
    # The Python package's imports, against their own table.
    sys.path.insert(0, here)
    import python_layers
    python_status = python_layers.main(argv[:1])
    return 1 if faults or python_status else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
