#!/usr/bin/python3
"""Checks that the tests, the examples, the build files and the test command
name no path outside the repository.

A user's clone holds the repository and nothing beside it: a test that reads
the shared data folder beside this checkout (../shared), or any path above
the source tree's root (KVL_SOURCE/.., ${PROJECT_SOURCE_DIR}/..), fails
there. Benchmarks may read the shared data and are not checked.

Checked: the source files of tests/ and examples/ (data files are not
read), every CMakeLists.txt and *.cmake file, tools/run-tests.sh and
tools/run-fuzz.sh. A line is at fault when it names
  - the shared folder beside the root: "../shared", or a step up followed
    by "shared" as the next path part: '..', os.pardir or pardir, a
    dirname(...) or a path's .parent (.parents[N]), then "shared" joined by
    a comma, a slash or joinpath ('..', 'shared'; dirname(SOURCE), 'shared';
    Path(SOURCE).parent / 'shared');
  - a root of the source tree followed by ".." or os.pardir: KVL_SOURCE,
    KVL_SOURCE_DIR, CMAKE_SOURCE_DIR or PROJECT_SOURCE_DIR, then up to a few
    quotes, brackets, blanks, commas and slashes, then the step up;
  - an absolute path of this machine: one in the highest folder above the
    checked tree that is not one of the system's own (/srv of
    /srv/korvanel: the checkout and all beside it), or in a home folder
    (/home/..., /root/..., /Users/...).

Usage: check_paths.py [ROOT]   (default: the repository holding this file)
Prints one line per fault (file, line, text) and exits with status 1 when
there is any."""

import os
import re
import sys

SOURCE_SUFFIXES = ('.py', '.cpp', '.cc', '.c', '.h', '.hpp', '.sh', '.cmake', '.txt', '.top', '.in')
SKIPPED_FOLDERS = ('corpus', '__pycache__')
SCRIPTS = ('tools/run-tests.sh', 'tools/run-fuzz.sh')

_SEP = r"""[\s'"\[\](){},/+]"""
# A step up: '..', os.pardir, dirname(...) (calls nested three deep inside),
# a path's .parent or .parents[N].
_CALL = r'\((?:[^()]|\((?:[^()]|\([^()]*\))*\))*\)'
_UP = (r"""(?:['"]\.\.['"]|\b(?:os\.(?:path\.)?)?pardir\b|\bdirname\s*""" + _CALL +
       r'|\.parent\b|\.parents\s*\[\s*\d+\s*\])')
# ... then "shared" as the next path part: joined by a comma, a slash (a
# path's division) or joinpath.
_THEN_SHARED = r"""\s*(?:,|/|\.joinpath\s*\(|\+)\s*(?:[rbf]?['"]/?)shared\b"""
SHARED = 'the shared folder beside the repository'
ABSOLUTE = 'an absolute path of this machine'
FAULTS = [
    (re.compile(r'\.\.[/\\]+shared\b'), SHARED),
    (re.compile(_UP + _THEN_SHARED), SHARED),
    (re.compile(r'\b(KVL_SOURCE(_DIR)?|CMAKE_SOURCE_DIR|PROJECT_SOURCE_DIR)\b' + _SEP +
                r'{0,8}(?:\.\.(?![\w.])|(?:os\.(?:path\.)?)?pardir\b)'),
     'a path above the source tree'),
    (re.compile(r"""(?<![\w.$})/-])/(?:home|root|Users)/[\w.-]"""), ABSOLUTE),
]
# Folders of the system's own: a checkout may lie in one, but lines name
# them for themselves (/tmp).
SYSTEM_FOLDERS = ('/', '/tmp', '/var', '/var/tmp', '/usr', '/opt', '/srv', '/mnt', '/media', '/home', '/run')


def anchors_of(root):
    """The folders whose absolute paths no checked line may name: the highest
    folder above the checked tree that is not one of the system's own (the
    tree itself when it lies straight in one), as given and with links
    resolved."""
    found = set()
    for form in (os.path.abspath(root), os.path.realpath(root)):
        anchor = form
        while os.path.dirname(anchor) not in SYSTEM_FOLDERS:
            anchor = os.path.dirname(anchor)
        if anchor != '/':
            found.add(anchor)
    return sorted(found)


def checked_files(root):
    """The repository-relative paths of the files to check, sorted."""
    found = set()
    for top in ('tests', 'examples'):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if d not in SKIPPED_FOLDERS)
            for name in files:
                if name.endswith(SOURCE_SUFFIXES):
                    found.add(os.path.relpath(os.path.join(folder, name), root))
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(('.', 'build')) and d not in SKIPPED_FOLDERS)
        for name in files:
            if name == 'CMakeLists.txt' or name.endswith('.cmake'):
                found.add(os.path.relpath(os.path.join(folder, name), root))
    found.update(name for name in SCRIPTS if os.path.isfile(os.path.join(root, name)))
    return sorted(found)


def line_faults(text, anchors=()):
    """What the line names outside the repository, one text per fault;
    `anchors` as anchors_of gives them."""
    faults = [what for pattern, what in FAULTS if pattern.search(text)]
    if ABSOLUTE not in faults and any(re.search(r'(?<![\w.$}/-])' + re.escape(anchor) + r'(?![\w.-])', text)
                                      for anchor in anchors):
        faults.append(ABSOLUTE)
    return faults


def check(root):
    """(path, line number, fault, line) of every fault under `root`."""
    faults = []
    anchors = anchors_of(root)
    for path in checked_files(root):
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as fh:
            for number, line in enumerate(fh, 1):
                for what in line_faults(line, anchors):
                    faults.append((path, number, what, line.strip()))
    return faults


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    faults = check(root)
    for path, number, what, line in faults:
        print('%s:%d: names %s: %s' % (path, number, what, line))
    if faults:
        print('check_paths.py: %d lines name paths outside the repository; tests read only files in the '
              'repository (copy what a test needs into tests/data)' % len({(p, n) for p, n, _, _ in faults}))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
