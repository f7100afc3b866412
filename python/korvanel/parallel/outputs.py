"""Results that tasks left in files before their workers were lost."""

import os

from korvanel.parallel.job import TaskError

__all__ = ['file_states', 'recovered']


def file_states(paths):
    """{path: the identity of the file there now (device, inode, times),
    or None when there is none} for each of `paths`: a file renamed into
    place later differs."""
    states = {}
    for path in paths:
        try:
            st = os.stat(path)
        except OSError:
            states[path] = None
        else:
            states[path] = (st.st_dev, st.st_ino, st.st_mtime_ns, st.st_ctime_ns)
    return states


def recovered(error, labels, paths, before, read):
    """The results of tasks that `error` (a `TaskError` of `Job.map` over
    tasks named `labels`) reports, where task i renames its output file
    `paths[i]` into place as its last step: a failed task whose file was put
    there since `before` (`file_states` of `paths` before the tasks ran) and
    that `read` accepts (`read(i, path)` returns the task's result, else None)
    counts as done. Returns the results when every task is done; else
    raises `TaskError` naming the tasks still failed."""
    results = list(error.results)
    index = {label: i for i, label in enumerate(labels)}
    left = []
    for label, text in error.failures:
        i = index.get(label)
        result = None
        if i is not None and results[i] is None:
            path = paths[i]
            if file_states([path])[path] not in (None, before.get(path)):
                result = read(i, path)
        if result is None:
            left.append((label, text))
        else:
            results[i] = result
    if left:
        raise TaskError(left, results)
    return results
