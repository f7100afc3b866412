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
  - the shared folder beside the root: "../shared", or ".." and "shared"
    as path parts ('..', 'shared');
  - a root of the source tree followed by "..": KVL_SOURCE, KVL_SOURCE_DIR,
    CMAKE_SOURCE_DIR or PROJECT_SOURCE_DIR, then up to a few quotes,
    brackets, blanks, commas and slashes, then "..".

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
FAULTS = [
    (re.compile(r'\.\.[/\\]+shared\b'), 'the shared folder beside the repository'),
    (re.compile(r"""['"]\.\.['"]\s*,\s*['"]shared\b"""), 'the shared folder beside the repository'),
    (re.compile(r'\b(KVL_SOURCE(_DIR)?|CMAKE_SOURCE_DIR|PROJECT_SOURCE_DIR)\b' + _SEP + r'{0,8}\.\.(?![\w.])'),
     'a path above the source tree'),
]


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


def line_faults(text):
    """What the line names outside the repository, one text per fault."""
    return [what for pattern, what in FAULTS if pattern.search(text)]


def check(root):
    """(path, line number, fault, line) of every fault under `root`."""
    faults = []
    for path in checked_files(root):
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as fh:
            for number, line in enumerate(fh, 1):
                for what in line_faults(line):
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
