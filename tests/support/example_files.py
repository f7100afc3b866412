"""The files of examples/ as the repository holds them: copies for the tests
to run the examples in, and the files a run left that are neither tracked
nor git-ignored."""

import fnmatch
import os
import shutil
import subprocess


def _git(source, *args):
    """The output of a git command in the source tree; None when that is not
    a git checkout (or git is missing)."""
    try:
        r = subprocess.run(['git', '-C', source] + list(args), capture_output=True, timeout=60)
    except OSError:
        return None
    return r.stdout.decode() if r.returncode == 0 else None


def _ignore_rules(source):
    """The patterns of the source tree's .gitignore (negations left out)."""
    try:
        with open(os.path.join(source, '.gitignore')) as fh:
            lines = [line.strip() for line in fh]
    except OSError:
        return []
    return [line for line in lines if line and not line.startswith(('#', '!'))]


def _ignored_by_rules(rules, path, is_dir=False):
    """Whether a path (relative to the source tree, '/'-separated) or one of
    its folders matches a .gitignore pattern."""
    parts = path.split('/')
    for depth in range(1, len(parts) + 1):
        sub, folder = '/'.join(parts[:depth]), depth < len(parts) or is_dir
        for rule in rules:
            pattern = rule.rstrip('/')
            if rule.endswith('/') and not folder:
                continue
            if pattern.startswith('/') or '/' in pattern:
                if fnmatch.fnmatchcase(sub, pattern.lstrip('/')):
                    return True
            elif fnmatch.fnmatchcase(parts[depth - 1], pattern):
                return True
    return False


def _walk(folder):
    """Every file under a folder, as '/'-separated paths relative to it."""
    found = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        rel = os.path.relpath(root, folder)
        for name in sorted(files):
            found.append(name if rel == '.' else '/'.join(rel.split(os.sep) + [name]))
    return found


def example_files(source):
    """The files of examples/ the repository tracks, relative to examples/;
    outside a git checkout, every file there that the .gitignore does not
    name."""
    listed = _git(source, 'ls-files', '-z', '--', 'examples')
    if listed is not None:
        prefix = 'examples/'
        names = [p[len(prefix):] for p in listed.split('\0') if p.startswith(prefix)]
        return [n for n in names if os.path.isfile(os.path.join(source, 'examples', n))]
    rules = _ignore_rules(source)
    return [n for n in _walk(os.path.join(source, 'examples')) if not _ignored_by_rules(rules, 'examples/' + n)]


def copy_examples(source, target):
    """Copies the example files (example_files) of the source tree to the
    folder `target`, which is made."""
    for name in example_files(source):
        to = os.path.join(target, *name.split('/'))
        os.makedirs(os.path.dirname(to), exist_ok=True)
        shutil.copy2(os.path.join(source, 'examples', *name.split('/')), to)
    os.makedirs(target, exist_ok=True)


def unignored_outputs(source, folder):
    """The files in a copy of examples/ (`folder`) that the source tree
    neither tracks nor git-ignores, as paths relative to the copy: what a run
    of the examples in the source tree would leave for `git status`."""
    tracked = set(example_files(source))
    new = [n for n in _walk(folder) if n not in tracked]
    if not new:
        return []
    paths = ['examples/' + n for n in new]
    ignored = _git(source, 'check-ignore', '--no-index', '--', *paths)
    if ignored is not None or _git(source, 'rev-parse', '--git-dir') is not None:
        hit = set((ignored or '').splitlines())
    else:
        rules = _ignore_rules(source)
        hit = {p for p in paths if _ignored_by_rules(rules, p)}
    return [n for n, p in zip(new, paths) if p not in hit]
