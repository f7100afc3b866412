"""Profile search, PSSM scan and sequence search as a user runs them, an
earlier build of the package beside this one, in one run: CPU and wall
seconds of each on one thread and on 8 (OMP_NUM_THREADS), the ratios
old/new, and whether the outputs are identical.

The database: chains cut from the real protein sequence of promod3-data's
structure database (lengths drawn log-uniformly from 40 to 500), with a
planted family: the query, a piece of 250 residues of the same sequence,
and copies of it at 30 to 70 % substitutions with short insertions and
deletions, so that the iterations add rows. The profile search is
`Profile.build` of the query (up to three iterations, the score and PSSM
files written); the scan is `profile_scan` of the built profile against a list
of one-sequence profiles (pieces of 60 to 400 residues of the same
sequence and the family members) with a PSSM database made from the list
(full scan, CCMAT column scores, alignments and the score file written).
The sequence search is `SequenceDB.search` of the query with its defaults
(global alignment of every chain, neighbour statistics on).

Each build runs in its own subprocess with its own PYTHONPATH and
LIBS_LIB9v22; every run of a build writes its files in its own folder and
the files are compared byte for byte (alignment files by base name), as
are the hit lists and the built profile.

    /usr/bin/python3 bench/profile_speed_bench.py --old OLD_BUILD_DIR
        [--new build-tests] [--chains 3000] [--profiles 1000]
        [--threads 1 8] [--repeat 1] [--seed 31] [--tasks build scan seqdb]

--tasks picks the tasks timed (the profile search runs always: the scan
starts from its profile); with more --chains the profile search of a larger
database is timed on its own in reasonable time.
"""
import argparse
import hashlib
import json
import math
import os
import random
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
STRUCTURE_DB = '/usr/share/promod3/loop_data/structure_db.dat'
MATRIX = os.path.join(SOURCE, 'kvllib', 'as1.sim.mat')
LETTERS = 'ACDEFGHIKLMNPQRSTVWY'
PLATFORM = os.path.join('lib', 'x86_64-linux')

# Scan settings: BLOSUM62 x 100 (lambda of the half-bit matrix / 100).
SCAN = dict(matrix_offset=0.0, lam=0.0035, gap_penalties_1d=(-900.0, -50.0), score_type='CCMAT',
            weights_type='HH1', score_offset=-50.0, full_scan=True, evalue_cutoff=10.0,
            write_alignments=True)
BUILD = dict(n_prof_iterations=3, max_aln_evalue=0.01, check_profile=False, gaps_in_target=False)
# The sequence search with the package's defaults: global alignment, every
# chain aligned, ranked by the identity's z-score among neighbouring chains.
SEARCH = dict(neighbour_statistics=True, search_top_list=20)


def sequence_text():
    """The first long run of standard residues in the structure database:
    its chain sequences back to back."""
    with open(STRUCTURE_DB, 'rb') as fh:
        data = fh.read()
    match = re.search(rb'[ACDEFGHIKLMNPQRSTVWY]{100000,}', data)
    if match is None:
        sys.exit('no sequence block in ' + STRUCTURE_DB)
    return match.group(0).decode()


def evolved(rng, seq, rate):
    """Substitutions at `rate` and a few short insertions and deletions."""
    out = []
    for c in seq:
        r = rng.random()
        if r < 0.02:
            continue
        out.append(rng.choice(LETTERS) if rng.random() < rate else c)
        if r > 0.98:
            out.extend(rng.choice(LETTERS) for _ in range(rng.randint(1, 4)))
    return ''.join(out)


TASKS = {'build': 'profile search', 'scan': 'PSSM scan', 'seqdb': 'sequence search'}


def make_inputs(folder, nchains, nprofiles, seed):
    """The PIR database, the query and the list of scan sequences."""
    text = sequence_text()
    rng = random.Random(seed)
    at = rng.randrange(len(text) // 2)
    query = text[at:at + 250]

    def piece(lo, hi):
        n = int(round(math.exp(rng.uniform(math.log(lo), math.log(hi)))))
        s = rng.randrange(len(text) - n)
        return text[s:s + n]

    family = [evolved(rng, query, rng.uniform(0.3, 0.7)) for _ in range(30)]
    chains = [piece(40, 500) for _ in range(nchains - len(family))]
    for k, member in enumerate(family):
        chains.insert(rng.randrange(len(chains) + 1), member)
    db = os.path.join(folder, 'chains.pir')
    with open(db, 'w') as fh:
        for k, s in enumerate(chains):
            fh.write('>P1;c%05d\nsequence:c%05d:::::::0.00: 0.00\n' % (k + 1, k + 1))
            for i in range(0, len(s), 75):
                fh.write(s[i:i + 75] + '\n')
            fh.write('*\n')
    scan = [piece(60, 400) for _ in range(nprofiles - 10)] + family[:10]
    rng.shuffle(scan)
    with open(os.path.join(folder, 'inputs.json'), 'w') as fh:
        json.dump({'query': query, 'scan': scan}, fh)
    return db


def digest(path):
    with open(path, 'rb') as fh:
        return hashlib.sha256(fh.read()).hexdigest()


def worker(args):
    """One build's run: times the profile build and the scan, writes the
    figures and output digests as JSON."""
    import io
    import resource
    import time
    from contextlib import redirect_stdout

    def cpu():
        u = resource.getrusage(resource.RUSAGE_SELF)
        return u.ru_utime + u.ru_stime

    def timed(function, *a, **k):
        c, w = cpu(), time.perf_counter()
        result = function(*a, **k)
        return result, cpu() - c, time.perf_counter() - w

    # The library's log goes to descriptor 1: keep it out of the report.
    saved = os.dup(1)
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    try:
        with redirect_stdout(io.StringIO()):
            from korvanel import Alignment, Environment, Profile
            from korvanel.sequence_db import SequenceDB
            from korvanel.pssmdb import PSSMDB, make_pssmdb, profile_scan
            env = Environment()
            with open(os.path.join(args.inputs, 'inputs.json')) as fh:
                inputs = json.load(fh)
            out = args.out
            sdb = SequenceDB(env, os.path.join(args.inputs, 'chains.pir'), format='PIR')
            prf = Profile.from_sequences(env, [inputs['query']], codes=['query'])
            scores, pssms = os.path.join(out, 'build.scores'), os.path.join(out, 'build.pssm')
            _, build_cpu, build_wall = timed(prf.build, sdb, output_score_file=scores, output_pssm_file=pssms,
                                             **BUILD)
            built = os.path.join(out, 'built.prf')
            prf.write(built)
            names = []
            for k, s in enumerate(inputs['scan'] if 'scan' in args.tasks else []):
                name = os.path.join(out, 's%04d.prf' % k)
                Profile.from_sequences(env, [s], codes=['s%04d' % k]).write(name)
                names.append(name)
            if 'scan' in args.tasks:
                db_file = os.path.join(out, 'scan.pssm')
                make_pssmdb(env, names, db_file, MATRIX, matrix_offset=SCAN['matrix_offset'], lam=SCAN['lam'],
                            weights_type=SCAN['weights_type'])
                pdb = PSSMDB(env, db_file)
                scan_scores = os.path.join(out, 'scan.scores')
                hits, scan_cpu, scan_wall = timed(profile_scan, env, prf, pdb, names, MATRIX,
                                                  alignment_prefix=os.path.join(out, 'scan'),
                                                  score_file=scan_scores,
                                                  summary_file=os.path.join(out, 'scan.summary'), **SCAN)
            if 'seqdb' in args.tasks:
                aln = Alignment(env)
                aln.append_sequence(inputs['query'])
                found, search_cpu, search_wall = timed(sdb.search, aln, **SEARCH)
    finally:
        os.dup2(saved, 1)
        os.close(saved)
        os.close(null)
    figures = {
        'build': {'cpu': build_cpu, 'wall': build_wall, 'rows': prf.nseq, 'positions': len(prf),
                  'digests': [digest(scores), digest(pssms), digest(built)]},
    }
    if 'scan' in args.tasks:
        # Files that name the run's own folder are compared with it cut out.
        aligned = {os.path.basename(h.alignment_file): digest(h.alignment_file) for h in hits}
        summary = open(os.path.join(out, 'scan.summary')).read().replace(out + os.sep, '')
        figures['scan'] = {'cpu': scan_cpu, 'wall': scan_wall, 'hits': len(hits),
                           'digests': [digest(scan_scores), hashlib.sha256(summary.encode()).hexdigest(),
                                       sorted(aligned.items()),
                                       [(h.hit, h.score, h.neqv, h.fid, h.zscore, h.evalue) for h in hits]]}
    if 'seqdb' in args.tasks:
        figures['seqdb'] = {'cpu': search_cpu, 'wall': search_wall, 'hits': len(found),
                            'digests': [(h.rank, h.index, h.code, h.length, h.score, h.nid, h.identity,
                                         h.other_identity, h.signi, h.signi2, h.signi3) for h in found]}
    json.dump(figures, sys.stdout)


def run(build, inputs, threads, scratch, tasks):
    root = os.path.abspath(build)
    env = dict(os.environ, PYTHONPATH=os.path.join(root, PLATFORM),
               LIBS_LIB9v22=os.path.join(root, 'kvllib', 'libs.lib'), OMP_NUM_THREADS=str(threads))
    out = tempfile.mkdtemp(dir=scratch)
    text = subprocess.run(['/usr/bin/python3', os.path.abspath(__file__), '--worker', '--inputs', inputs,
                           '--out', out, '--tasks'] + list(tasks),
                          env=env, check=True, capture_output=True, text=True).stdout
    return json.loads(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--old', help='build tree of the earlier package')
    parser.add_argument('--new', default='build-tests', help='build tree of this package')
    parser.add_argument('--chains', type=int, default=3000)
    parser.add_argument('--profiles', type=int, default=1000)
    parser.add_argument('--threads', type=int, nargs='+', default=[1, 8])
    parser.add_argument('--repeat', type=int, default=1, help='runs per build; the least time counts')
    parser.add_argument('--seed', type=int, default=31)
    parser.add_argument('--tasks', nargs='+', choices=list(TASKS), default=list(TASKS))
    parser.add_argument('--worker', action='store_true', help=argparse.SUPPRESS)
    parser.add_argument('--inputs', help=argparse.SUPPRESS)
    parser.add_argument('--out', help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        worker(args)
        return 0
    if not args.old:
        parser.error('--old names the earlier build tree')
    with tempfile.TemporaryDirectory() as scratch:
        make_inputs(scratch, args.chains, args.profiles, args.seed)
        print('%d chains, %d scan profiles, seed %d' % (args.chains, args.profiles, args.seed))
        print('%-16s %3s %10s %10s %7s %10s %10s %7s  %s'
              % ('task', 'thr', 'old cpu', 'new cpu', 'ratio', 'old wall', 'new wall', 'ratio', 'identical'))
        same_all = True
        tasks = [task for task in TASKS if task in args.tasks]
        for threads in args.threads:
            best = {}
            for which, build in (('old', args.old), ('new', args.new)):
                for _ in range(args.repeat):
                    figures = run(build, scratch, threads, scratch, args.tasks)
                    kept = best.get(which)
                    if kept is None:
                        best[which] = figures
                    else:
                        for task in tasks:
                            for key in ('cpu', 'wall'):
                                kept[task][key] = min(kept[task][key], figures[task][key])
                            same_all &= kept[task]['digests'] == figures[task]['digests']
            for task in tasks:
                old, new = best['old'][task], best['new'][task]
                same = {k: v for k, v in old.items() if k not in ('cpu', 'wall')} == \
                    {k: v for k, v in new.items() if k not in ('cpu', 'wall')}
                same_all &= same
                print('%-16s %3d %10.3f %10.3f %6.2fx %10.3f %10.3f %6.2fx  %s' % (
                    TASKS[task], threads, old['cpu'], new['cpu'],
                    old['cpu'] / max(new['cpu'], 1e-9), old['wall'], new['wall'],
                    old['wall'] / max(new['wall'], 1e-9), 'yes' if same else 'NO'))
            b = best['new']
            line = '        profile: %d rows, %d positions' % (b['build']['rows'], b['build']['positions'])
            if 'scan' in b:
                line += '; scan: %d hits' % b['scan']['hits']
            if 'seqdb' in b:
                line += '; sequence search: %d listed' % b['seqdb']['hits']
            print(line)
        print('outputs identical: %s' % ('yes' if same_all else 'NO'))
        return 0 if same_all else 1


if __name__ == '__main__':
    sys.exit(main())
