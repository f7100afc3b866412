"""Whole tasks of the package with one allocation of the library failing at
a time: each task runs once unfailed (its results and the number of
allocations it makes on the calling thread), then once per point n, in a
process forked for it, with the n-th allocation failing (operator new
throws, GLib's g_try_* allocators return null: the preloaded probe
alloc_probe.cpp). Each point is classed as

    success    the task ended with the results of the unfailed run
    memory     a step raised MemoryError (with a message) and left the
               objects it was given, and the task's folder, as they were
               (the outputs of a finished stage, such as a model run's
               initial model, aside)
    fault      anything else: other results, another exception, a
               MemoryError without a message or after a change, a signal

Usage (the probe preloaded by the script itself; the library and package
from PYTHONPATH, LIBS_LIB9v22 as for the tests):

    alloc_sweep.py --probe PATH [--sample N] [--jobs J] [--tasks a,b] [--json]

--sample N takes every point of a task with at most N allocations and N
evenly spread points of a larger one (default 400; 0 for every point);
the table gives per task the allocations, the points run and how each was
classed, followed by the faults."""

import argparse
import ctypes
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from contextlib import redirect_stdout

SOURCE = os.environ.get('KVL_SOURCE') or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(SOURCE, 'examples', 'data')
FIVE = os.path.join(SOURCE, 'tests', 'profiles', 'data', 'five.pir')

# ---- the tasks: each takes the environment, a folder of its own and `step`
# (name, action, objects whose state must survive a failure of the action) --


def chains_of(db):
    return [(c.code, c.prottyp, c.sequence) for c in db]


def model_state(m):
    return [m.atom_count, m.residue_count, m.residue_numbers(), m.chain_ids(), m.residue_names(),
            [round(x, 3) for x in m.coordinates.ravel().tolist()]]


def topology_state(m):
    from korvanel import _capi
    t = _capi.kvl_model.from_address(m._mdl).model_topology
    return model_state(m) + [[str(a) for a in m.atom_names], m.disulfide_count, [t.nbnd, t.nang, t.ndih, t.nimp]]


def alignment_state(aln):
    if not len(aln):
        return [aln.codes, aln.comments, aln.positions]
    scratch = tempfile.mkdtemp(prefix='sweep-state-')
    try:
        aln.write(os.path.join(scratch, 'state.pir'))
        return [aln.codes, aln.comments, aln.positions, file_text(os.path.join(scratch, 'state.pir'))]
    finally:
        shutil.rmtree(scratch)


def profile_state(prf):
    return [prf.nseq, len(prf), [(s.code, s.prottyp, s.sequence) for s in prf]]


def task_model(korvanel, env, tmp, step):
    from korvanel import Model
    m = step('Model', lambda: Model(env))
    step('read', lambda: m.read(os.path.join(EXAMPLES, '1TAB_E.pdb.gz')), [lambda: model_state(m)])
    out = os.path.join(tmp, 'out.pdb')
    step('write', lambda: m.write(out), [lambda: model_state(m)])
    step('queries', lambda: [m.residue_numbers(), m.chain_ids(), m.residue_names()])
    return [file_text(out)]


def task_topology(korvanel, env, tmp, step):
    from korvanel import Alignment, Model
    env.atom_files_directory = [EXAMPLES]
    aln = step('Alignment', lambda: Alignment(env))
    step('append', lambda: aln.append(os.path.join(EXAMPLES, '1trn-1tab.ali')), [lambda: alignment_state(aln)])
    m = step('Model', lambda: Model(env))
    watched = [lambda: topology_state(m), lambda: alignment_state(aln)]
    step('generate', lambda: m.generate_topology(aln, '1trn'), watched)
    step('patch_disulfides', lambda: m.patch_disulfides(aln), watched)
    first = step('residues', lambda: m.residue_count)
    # A second chain, whose generation sets both chains' ids, and a bridge in it.
    step('generate again', lambda: m.generate_topology(aln, '1tab_e'), watched)
    names = step('names', lambda: m.residue_names())
    cys = [r for r, name in enumerate(names) if name == 'CYS' and r >= first]
    step('patch', lambda: m.patch('DISU', cys[:2]), watched)
    return step('topology', lambda: topology_state(m))


def task_sequence_db(korvanel, env, tmp, step):
    from korvanel import SequenceDB
    one = os.path.join(tmp, 'one.pir')
    with open(one, 'w') as f:
        f.write('>P1;lone\nsequence:lone:::::::-1.00:-1.00\nMKVLAAGG*\n')
    db = step('SequenceDB', lambda: SequenceDB(env))
    step('read one', lambda: db.read(one), [lambda: chains_of(db)])
    step('read five', lambda: db.read(FIVE), [lambda: chains_of(db)])
    return step('chains', lambda: chains_of(db))


def task_convert(korvanel, env, tmp, step):
    from korvanel import SequenceDB
    db = step('SequenceDB', lambda: SequenceDB(env))
    binary = os.path.join(tmp, 'five.bin')
    step('convert', lambda: db.convert(FIVE, binary), [lambda: chains_of(db)])
    back = step('SequenceDB', lambda: SequenceDB(env))
    step('read', lambda: back.read(binary, format='BINARY'), [lambda: chains_of(back)])
    return step('chains', lambda: chains_of(back))


def task_alignment(korvanel, env, tmp, step):
    from korvanel import Alignment
    env.atom_files_directory = [EXAMPLES]
    aln = step('Alignment', lambda: Alignment(env))
    step('append', lambda: aln.append(os.path.join(EXAMPLES, '1trn-1tab.ali')), [lambda: alignment_state(aln)])
    out = os.path.join(tmp, 'out.ali')
    step('write', lambda: aln.write(out), [lambda: alignment_state(aln)])
    back = step('Alignment', lambda: Alignment(env))
    step('append back', lambda: back.append(out), [lambda: alignment_state(back)])
    return step('entries', lambda: [alignment_state(aln), alignment_state(back), file_text(out)])


def task_profile(korvanel, env, tmp, step):
    from korvanel import Profile
    rows = ['ACDEFGHIKL-MN', 'ACDEYGHIKLPMN']
    prf = step('from_sequences', lambda: Profile.from_sequences(env, rows))
    out = os.path.join(tmp, 'out.prf')
    step('write', lambda: prf.write(out), [lambda: profile_state(prf)])
    other = step('from_sequences', lambda: Profile.from_sequences(env, ['MKV', 'MRV', 'MKI']))
    step('read', lambda: other.read(out), [lambda: profile_state(other)])
    return step('sequences', lambda: [profile_state(prf), profile_state(other), file_text(out)])


def task_make(korvanel, env, tmp, step):
    from korvanel import ComparativeModel
    env.atom_files_directory = [EXAMPLES]
    run = step('ComparativeModel', lambda: ComparativeModel(
        env, os.path.join(EXAMPLES, '1trn-1tab.ali'), templates=['1tab_e'], target='1trn', models=1,
        output_dir=tmp))
    return step('make', lambda: [[m['objective'], m['seed'], model_text(m['file'])] for m in run.make()])


# Outputs of a finished stage that a later failure keeps (the initial model).
FINISHED = {'make': ('1trn.ini',)}

TASKS = {'make': task_make, 'model': task_model, 'topology': task_topology, 'sequence_db': task_sequence_db,
         'convert': task_convert, 'alignment': task_alignment, 'profile': task_profile}


def file_text(path):
    with open(path, 'rb') as f:
        return f.read().decode('utf-8', 'replace')


def model_text(path):
    """A model file but for the time it was written."""
    return re.sub(r'\d{4}/\d\d/\d\d \d\d:\d\d:\d\d', 'TIME', file_text(path))


def folder_state(folder, finished=()):
    """The files of a folder and a digest of each, but for the `finished`."""
    state = {}
    for name in sorted(set(os.listdir(folder)) - set(finished)):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, 'rb') as f:
                state[name] = hashlib.sha1(f.read()).hexdigest()
        else:
            state[name] = 'folder'
    return state


# ---- one task, in a worker process with the probe preloaded ----

def changes(before, after):
    """What differs between two states of a step's objects and folder."""
    if not isinstance(after, list):
        return after
    said = ['object %d' % i for i, (b, a) in enumerate(zip(before[:-1], after[:-1])) if b != a]
    old, new = before[-1], after[-1]
    said += ['%s %s' % (name, 'left' if name not in old else 'gone' if name not in new else 'changed')
             for name in sorted(set(old) | set(new)) if old.get(name) != new.get(name)]
    return ', '.join(said)


class StepFailed(Exception):
    def __init__(self, name, error, kept):
        super().__init__(name)
        self.name, self.error, self.kept = name, error, kept


def run_task(korvanel, probe, task, env, tmp):
    """The task's step results and its result; StepFailed when a step
    raised, holding whether its objects and the folder were kept."""
    results = []

    class paused:
        def __enter__(self):
            self.left = probe.alloc_probe_left()
            probe.alloc_probe_arm(0)

        def __exit__(self, *exc):
            probe.alloc_probe_arm(self.left)

    def step(name, action, watched=()):
        with paused():
            try:
                before = [f() for f in watched] + [folder_state(tmp, FINISHED.get(task, ()))]
            except BaseException as error:
                raise StepFailed(name + ' (the objects before it)', error, None)
        try:
            value = action()
        except BaseException as error:
            with paused():
                try:
                    after = [f() for f in watched] + [folder_state(tmp, FINISHED.get(task, ()))]
                except BaseException as e:
                    after = 'state unreadable: %s: %s' % (type(e).__name__, e)
            raise StepFailed(name, error, True if after == before else changes(before, after))
        with paused():
            results.append((name, json.dumps(value if isinstance(value, (list, tuple, str, int, float))
                                             or value is None else type(value).__name__, sort_keys=True)))
        return value

    with redirect_stdout(io.StringIO()):
        final = TASKS[task](korvanel, env, tmp, step)
    return results, json.dumps(final)


def forked(function):
    """Runs function() in a forked child; its text result, or what ended
    the child."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        try:
            text = function()
        except StepFailed as e:
            text = json.dumps({'kind': 'fault', 'detail': 'sweep: %s: %s: %s' % (e.name, type(e.error).__name__,
                                                                               e.error)})
        except BaseException as e:
            text = json.dumps({'kind': 'fault', 'detail': 'sweep: %s: %s' % (type(e).__name__, e)})
        data = text.encode()
        while data:
            data = data[os.write(w, data):]
        os._exit(0)
    os.close(w)
    chunks = []
    while True:
        chunk = os.read(r, 1 << 16)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(r)
    _, status = os.waitpid(pid, 0)
    text = b''.join(chunks).decode()
    if os.WIFSIGNALED(status):
        return None, 'signal %d' % os.WTERMSIG(status)
    if os.WEXITSTATUS(status) != 0 or not text:
        return None, 'exit %d' % os.WEXITSTATUS(status)
    return text, None


def worker(task, part, parts, sample):
    probe = ctypes.CDLL(os.environ['KVL_ALLOC_PROBE'])
    probe.alloc_probe_arm.argtypes = [ctypes.c_long]
    probe.alloc_probe_left.restype = ctypes.c_long
    with redirect_stdout(io.StringIO()):
        import korvanel
    korvanel.log.level(0, 0, 0, 0, 0)
    env = korvanel.Environment()
    big = 1 << 60

    def reference():
        tmp = tempfile.mkdtemp(prefix='sweep-')
        try:
            probe.alloc_probe_arm(big)
            results, final = run_task(korvanel, probe, task, env, tmp)
            count = big - probe.alloc_probe_left()
            probe.alloc_probe_arm(0)
            return json.dumps({'results': results, 'final': final, 'count': count})
        finally:
            shutil.rmtree(tmp)

    text, ended = forked(reference)
    if text is None:
        print(json.dumps({'task': task, 'error': 'the unfailed run ended: %s' % ended}), flush=True)
        return
    ref = json.loads(text)
    if 'count' not in ref:
        print(json.dumps({'task': task, 'error': 'the unfailed run failed: %s' % ref.get('detail')}), flush=True)
        return
    count = ref['count']
    if sample and count > sample:
        points = sorted({1 + round(i * (count - 1) / (sample - 1)) for i in range(sample)})
    else:
        points = list(range(1, count + 1))
    if part == 0:
        print(json.dumps({'task': task, 'count': count}), flush=True)

    for n in points[part::parts]:
        def point():
            tmp = tempfile.mkdtemp(prefix='sweep-')
            try:
                probe.alloc_probe_arm(n)
                try:
                    results, final = run_task(korvanel, probe, task, env, tmp)
                except StepFailed as failed:
                    probe.alloc_probe_arm(0)
                    e = failed.error
                    said = '%s: %s: %s' % (failed.name, type(e).__name__, str(e)[:300])
                    if not isinstance(e, MemoryError):
                        return json.dumps({'kind': 'fault', 'detail': 'raised ' + said})
                    if not str(e).strip():
                        return json.dumps({'kind': 'fault', 'detail': 'MemoryError without a message: ' + said})
                    if failed.kept is not True:
                        return json.dumps({'kind': 'fault', 'detail': 'changed (%s) after %s' % (failed.kept, said)})
                    return json.dumps({'kind': 'memory', 'detail': said})
                left = probe.alloc_probe_left()
                probe.alloc_probe_arm(0)
                if left > 0:
                    return json.dumps({'kind': 'unreached'})
                if results != [tuple(r) for r in ref['results']] or final != ref['final']:
                    which = next(((r, s) for r, s in zip(results, ref['results']) if list(r) != s),
                                 (('result', final), ('result', ref['final'])))
                    got, wanted = which[0][1], which[1][1]
                    at = next((i for i, (x, y) in enumerate(zip(got, wanted)) if x != y), min(len(got), len(wanted)))
                    return json.dumps({'kind': 'fault', 'detail': 'success with other results: %s: %r for %r' % (
                        which[0][0], got[max(at - 20, 0):at + 30], wanted[max(at - 20, 0):at + 30])})
                return json.dumps({'kind': 'success'})
            finally:
                shutil.rmtree(tmp, ignore_errors=True)

        text, ended = forked(point)
        said = json.loads(text) if text is not None else {'kind': 'fault', 'detail': ended}
        said.update(task=task, n=n)
        print(json.dumps(said), flush=True)


def sweep(probe, tasks, sample, jobs):
    """Runs the workers; the points of each task and the per-task table."""
    env = dict(os.environ, LD_PRELOAD=probe, KVL_ALLOC_PROBE=probe)
    parts = max(1, jobs // len(tasks))
    commands = [[sys.executable, os.path.abspath(__file__), '--worker', t, '--part', str(p), '--parts', str(parts),
                 '--sample', str(sample)] for t in tasks for p in range(parts)]
    running, lines = [], []
    while commands or running:
        while commands and len(running) < jobs:
            running.append(subprocess.Popen(commands.pop(0), env=env, stdout=subprocess.PIPE, text=True))
        done = running.pop(0)
        out, _ = done.communicate()
        lines += [json.loads(line) for line in out.splitlines() if line.startswith('{')]
        if done.returncode != 0:
            lines.append({'task': done.args[3], 'error': 'worker exit %d' % done.returncode})
    table = {t: {'count': 0, 'points': 0, 'success': 0, 'memory': 0, 'unreached': 0, 'faults': [], 'errors': []}
             for t in tasks}
    for line in lines:
        row = table[line['task']]
        if 'error' in line:
            row['errors'].append(line['error'])
        elif 'count' in line:
            row['count'] = line['count']
        else:
            row['points'] += 1
            if line['kind'] == 'fault':
                row['faults'].append((line['n'], line['detail']))
            else:
                row[line['kind']] += 1
    return table


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--probe', default=os.environ.get('KVL_ALLOC_PROBE'))
    parser.add_argument('--sample', type=int, default=400)
    parser.add_argument('--jobs', type=int, default=4)
    parser.add_argument('--tasks', default=','.join(TASKS))
    parser.add_argument('--json', action='store_true')
    parser.add_argument('--worker')
    parser.add_argument('--part', type=int, default=0)
    parser.add_argument('--parts', type=int, default=1)
    args = parser.parse_args()
    if args.worker:
        worker(args.worker, args.part, args.parts, args.sample)
        return
    table = sweep(os.path.abspath(args.probe), args.tasks.split(','), args.sample, args.jobs)
    if args.json:
        print(json.dumps(table))
        return
    print('%-12s %12s %7s %8s %12s %7s' % ('task', 'allocations', 'points', 'success', 'MemoryError', 'faults'))
    for task, row in table.items():
        print('%-12s %12d %7d %8d %12d %7d' % (task, row['count'], row['points'], row['success'], row['memory'],
                                               len(row['faults'])))
    for task, row in table.items():
        for error in row['errors']:
            print('%s: %s' % (task, error))
        kinds = {}
        for n, detail in sorted(row['faults']):
            kinds.setdefault(detail, []).append(n)
        for detail, ns in kinds.items():
            print('%s: %d points (%s%s): %s' % (task, len(ns), ', '.join(map(str, ns[:6])),
                                                ', ...' if len(ns) > 6 else '', detail))


if __name__ == '__main__':
    main()
