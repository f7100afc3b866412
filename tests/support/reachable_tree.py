"""A runnable copy of the build tree for processes of another account.

Tests that run writers as `nobody` cannot start them from the build tree when
a folder above it is private (a clone in a mode-700 folder, root's home).
`runnable_copy` lays out in a folder of the test's own the library, the
package, the launcher and the data files of `kvllib/`, with a `libs.lib` that
names the copies, and gives the environment that runs from them."""

import os
import shutil
import subprocess
import tempfile


def _link_or_copy(source, target):
    """A hard link where the file is readable by all (the folders, not the
    file, keep others out), else a copy made readable."""
    if os.stat(source).st_mode & 0o004:
        try:
            os.link(source, target)
            return
        except OSError:
            pass
    shutil.copy2(source, target)
    os.chmod(target, os.stat(target).st_mode & 0o777 | 0o444)


def runnable_copy(base, account=None, writes_temporary=False):
    """Copies what a process needs to import the package, start the library and
    run `kvlrun` into `base`/runnable (made readable by all): `source/kvllib`
    and `build/{bin,lib/PLATFORM,kvllib/libs.lib}`. Returns the environment
    entries to run from the copy: PYTHONPATH, LIBS_LIB9v22, KVL_SOURCE (the
    copy's source folder, holding `kvllib/`) and KVLRUN when the launcher is
    known. With `account` (a pwd entry), raises RuntimeError, in one line,
    when that account cannot read the copy (a folder above `base` closed to
    it), or, with `writes_temporary`, cannot write in the temporary folder
    (where the library puts its copies of compressed inputs)."""
    source = os.environ['KVL_SOURCE']
    libs = os.environ['LIBS_LIB9v22']
    build = os.path.dirname(os.path.dirname(libs))
    platform = next(folder for folder in os.environ['PYTHONPATH'].split(os.pathsep)
                    if os.path.isfile(os.path.join(folder, 'korvanel', '__init__.py')))
    root = os.path.join(base, 'runnable')
    copy_source, copy_build = os.path.join(root, 'source'), os.path.join(root, 'build')
    copy_platform = os.path.join(copy_build, os.path.relpath(platform, build))
    shutil.copytree(os.path.join(source, 'kvllib'), os.path.join(copy_source, 'kvllib'), copy_function=_link_or_copy,
                    ignore=shutil.ignore_patterns('__pycache__', 'tools'))
    shutil.copytree(os.path.realpath(os.path.join(platform, 'korvanel')), os.path.join(copy_platform, 'korvanel'),
                    copy_function=_link_or_copy, ignore=shutil.ignore_patterns('__pycache__'))
    for name in os.listdir(platform):
        if name.endswith('.so') or '.so.' in name:
            _link_or_copy(os.path.realpath(os.path.join(platform, name)), os.path.join(copy_platform, name))
    os.makedirs(os.path.join(copy_build, 'kvllib'))
    with open(libs) as fh:
        text = fh.read()
    # Longest first: the build tree may lie inside the source tree.
    for old, new in sorted(((build, copy_build), (os.path.join(source, 'kvllib'), os.path.join(copy_source, 'kvllib'))),
                           key=lambda pair: -len(pair[0])):
        text = text.replace(old, new)
    copy_libs = os.path.join(copy_build, 'kvllib', 'libs.lib')
    with open(copy_libs, 'w') as fh:
        fh.write(text)
    env = {'PYTHONPATH': copy_platform, 'LIBS_LIB9v22': copy_libs, 'KVL_SOURCE': copy_source}
    if os.environ.get('KVLRUN'):
        os.makedirs(os.path.join(copy_build, 'bin'))
        env['KVLRUN'] = os.path.join(copy_build, 'bin', 'kvlrun')
        _link_or_copy(os.environ['KVLRUN'], env['KVLRUN'])
    for folder, dirs, files in os.walk(root):
        os.chmod(folder, 0o755)
    os.chmod(base, os.stat(base).st_mode & 0o7777 | 0o005)
    if account is not None:
        check = subprocess.run(['/usr/bin/test', '-r', copy_libs], user=account.pw_uid, group=account.pw_gid,
                               extra_groups=[], timeout=60)
        if check.returncode != 0:
            raise RuntimeError('%s cannot enter %s: give TMPDIR a folder that every account can enter'
                               % (account.pw_name, base))
        temporary = os.environ.get('KORVANEL_TMPDIR') or tempfile.gettempdir()
        if writes_temporary and subprocess.run(['/usr/bin/test', '-w', temporary], user=account.pw_uid,
                                               group=account.pw_gid, extra_groups=[], timeout=60).returncode != 0:
            raise RuntimeError('%s cannot write in the temporary folder %s: give TMPDIR a folder that every account '
                               'can write (as /tmp, mode 1777)' % (account.pw_name, temporary))
    return env
