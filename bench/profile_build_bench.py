"""Homolog detection by iterative profile building: recall of planted family
members at E <= 0.01, this library beside psiblast (ncbi-blast+) and
jackhmmer (hmmer) with the same number of iterations, in one run.

The database: decoy chains cut from the concatenated chain sequences of
promod3-data's structure database (real protein sequence, lengths drawn
log-uniformly from 40 to 500), the serine-protease chains of the shared
structures (../shared/data/structures: a natural family at 35-75 % identity)
and generated families: seeds cut from the same sequence data, evolved along
a two-level tree with substitutions drawn from the BLOSUM62 target
frequencies q(a, b) = p(a) p(b) exp(lambda s(a, b)) (Henikoff & Henikoff
1992; lambda = ln(2)/2 for the half-bit matrix of kvllib/as1.sim.mat) and short
insertions and deletions. The query of each family is one member (the seed,
or 1TRN_A for the proteases); recall counts the other members reported at
E <= 0.01 after the last iteration; "other hits" counts the reports at
E <= 0.01 outside the query's family (decoys cut from real proteins may
include true relatives).

The package's profile builder runs twice: with its defaults, and with the
z-score distribution check on, which ends a build (adding nothing in that
iteration) when the z-scores stray from the extreme-value distribution.

    python3 bench/profile_build_bench.py --build build-tests [--decoys 3000]
        [--families 10] [--iterations 3] [--seed 49 [seed ...]]
        [--structures ../shared/data/structures]
"""
import argparse
import gzip
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
STRUCTURES = os.path.normpath(os.path.join(SOURCE, '..', 'shared', 'data', 'structures'))
STRUCTURE_DB = '/usr/share/promod3/loop_data/structure_db.dat'
LETTERS = 'ACDEFGHIKLMNPQRSTVWY'
ONE_LETTER = {'ALA': 'A', 'ARG': 'R', 'ASN': 'N', 'ASP': 'D', 'CYS': 'C', 'GLN': 'Q', 'GLU': 'E', 'GLY': 'G',
              'HIS': 'H', 'ILE': 'I', 'LEU': 'L', 'LYS': 'K', 'MET': 'M', 'PHE': 'F', 'PRO': 'P', 'SER': 'S',
              'THR': 'T', 'TRP': 'W', 'TYR': 'Y', 'VAL': 'V'}
PROTEASES = ['1TRN_A', '1TAB_E', '1EUF_A', '1FQ3_A', '1FXY_A', '1TRM_A', '1SPJ_A', '2A31_A', '1CHO_E',
             '1BTH_H', '1FAX_A', '1A0L_A', '3RP2_A']
E_CUTOFF = 0.01


def structure_sequence(name, folder=STRUCTURES):
    """One-letter sequence of the CA atoms of a shared structure file."""
    path = os.path.join(folder, name + '.pdb.gz')
    seq, seen = [], set()
    with gzip.open(path, 'rt') as fh:
        for line in fh:
            if line.startswith('ATOM') and line[12:16] == ' CA ':
                key = (line[21], line[22:27])
                if key not in seen and line[17:20] in ONE_LETTER:
                    seen.add(key)
                    seq.append(ONE_LETTER[line[17:20]])
    return ''.join(seq)


def sequence_text():
    """The first long run of standard residues in the structure database:
    its chain sequences back to back."""
    with open(STRUCTURE_DB, 'rb') as fh:
        data = fh.read()
    match = re.search(rb'[ACDEFGHIKLMNPQRSTVWY]{100000,}', data)
    if match is None:
        sys.exit('no sequence block in ' + STRUCTURE_DB)
    return match.group(0).decode()


def blosum_conditionals():
    """P(b | a) from the BLOSUM62 x 100 matrix and background frequencies."""
    path = os.path.join(SOURCE, 'kvllib', 'as1.sim.mat')
    rows = [line.split() for line in open(path) if line.strip() and not line.startswith('#')]
    order = rows[0][0]
    s = {(order[a], order[b]): float(rows[1 + a][b]) / 100.0 for a in range(20) for b in range(20)}
    background = dict(zip(LETTERS, (0.074, 0.025, 0.054, 0.054, 0.047, 0.074, 0.026, 0.068, 0.058, 0.099,
                                    0.025, 0.045, 0.039, 0.034, 0.052, 0.057, 0.051, 0.073, 0.013, 0.032)))
    lam = math.log(2.0) / 2.0
    cond = {}
    for a in LETTERS:
        w = [background[b] * math.exp(lam * s[(a, b)]) for b in LETTERS]
        total = sum(w)
        cond[a] = [x / total for x in w]
    return cond


def evolve(seq, rate, cond, rng):
    """Substitutions at `rate` per site from P(b | a), and indels of 1-4
    residues at 2 % of the sites."""
    out = []
    for c in seq:
        r = rng.random()
        if r < 0.01:
            continue  # deletion of this residue (runs come from neighbours)
        if r < 0.02:
            out.extend(rng.choice(LETTERS) for _ in range(rng.randint(1, 4)))
        if c in cond and rng.random() < rate:
            c = rng.choices(LETTERS, cond[c])[0]
        out.append(c)
    return ''.join(out)


def identity(a, b):
    """Identical pairs of a global alignment (match 1, gap -1, no end
    penalty on the shorter side) over the shorter sequence."""
    n, m = len(a), len(b)
    score = [0] * (m + 1)
    same = [0] * (m + 1)
    for i in range(1, n + 1):
        diag, diag_same = score[0], same[0]
        for j in range(1, m + 1):
            up, up_same = score[j], same[j]
            match = a[i - 1] == b[j - 1]
            best, best_same = diag + (1 if match else 0), diag_same + (1 if match else 0)
            if up - 1 > best:
                best, best_same = up - 1, up_same
            if score[j - 1] - 1 > best:
                best, best_same = score[j - 1] - 1, same[j - 1]
            diag, diag_same = up, up_same
            score[j], same[j] = best, best_same
    return same[m] / min(n, m) if min(n, m) else 0.0


def make_database(args, rng):
    text = sequence_text()
    cond = blosum_conditionals()
    chains, families = [], []
    pos = 0

    def cut(length):
        nonlocal pos
        segment = text[pos:pos + length]
        pos += length
        return segment

    for k in range(args.decoys):
        length = int(math.exp(rng.uniform(math.log(40), math.log(500))))
        chains.append(('decoy%d' % k, cut(length)))
    proteases = [(name, structure_sequence(name, args.structures)) for name in PROTEASES]
    proteases = [(n, s) for n, s in proteases if s]
    families.append(('proteases', proteases[0][0], [n for n, _ in proteases[1:]]))
    chains.extend(proteases)
    for f in range(args.families):
        seed = cut(rng.randint(120, 300))
        query = 'fam%d_q' % f
        chains.append((query, seed))
        members = []
        for b in range(2):
            branch = evolve(seed, rng.uniform(args.branch_rate[0], args.branch_rate[1]), cond, rng)
            for m in range(4):
                code = 'fam%d_%d%d' % (f, b, m)
                chains.append((code, evolve(branch, rng.uniform(args.leaf_rate[0], args.leaf_rate[1]), cond, rng)))
                members.append(code)
        families.append(('family%d' % f, query, members))
    rng.shuffle(chains)
    return chains, families


def write_fasta(path, chains):
    with open(path, 'w') as fh:
        for code, seq in chains:
            fh.write('>%s\n%s\n' % (code, seq))


def write_pir(path, chains):
    with open(path, 'w') as fh:
        for code, seq in chains:
            fh.write('>P1;%s\nsequence:%s:::::::0.00:0.00\n%s*\n' % (code, code, seq))


def run_korvanel(env, sdb, query_seq, iterations, **options):
    """The package's defaults but for the iterations and the cutoff."""
    from korvanel import Profile
    prf = Profile.from_sequences(env, [query_seq], codes=['query'])
    prf.build(sdb, n_prof_iterations=iterations, max_aln_evalue=E_CUTOFF, **options)
    return {s.code for s in list(prf)[1:] if s.evalue <= E_CUTOFF}


def run_psiblast(work, db, query_file, iterations):
    out = os.path.join(work, 'psiblast.out')
    subprocess.run(['psiblast', '-query', query_file, '-db', db, '-num_iterations', str(iterations),
                    '-inclusion_ethresh', str(E_CUTOFF), '-evalue', str(E_CUTOFF), '-max_target_seqs', '10000',
                    '-outfmt', '7 sseqid evalue', '-num_threads', '1', '-out', out], check=True, capture_output=True)
    rounds = [set()]
    for line in open(out):
        if line.startswith('# Iteration:'):
            rounds.append(set())
        elif line.strip() and not line.startswith('#') and not line.startswith('Search has'):
            code, evalue = line.split()[:2]
            if float(evalue) <= E_CUTOFF:
                rounds[-1].add(code)
    last = [r for r in rounds if r]
    return last[-1] if last else set()


def run_jackhmmer(work, db_fasta, query_file, iterations):
    out = os.path.join(work, 'jackhmmer.tbl')
    subprocess.run(['jackhmmer', '-N', str(iterations), '--incE', str(E_CUTOFF), '-E', str(E_CUTOFF),
                    '--cpu', '1', '--tblout', out, '-o', os.devnull, query_file, db_fasta],
                   check=True, capture_output=True)
    found = set()
    for line in open(out):
        if line.startswith('#') or not line.strip():
            continue
        fields = line.split()
        if float(fields[4]) <= E_CUTOFF:
            found.add(fields[0])
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--build', default=os.path.join(SOURCE, 'build-tests'))
    ap.add_argument('--decoys', type=int, default=3000)
    ap.add_argument('--families', type=int, default=10)
    ap.add_argument('--iterations', type=int, default=3)
    ap.add_argument('--seed', type=int, nargs='+', default=[49],
                    help='one database per seed; the recall is over all of them')
    ap.add_argument('--structures', default=STRUCTURES,
                    help='folder of the shared structures (default ../shared/data/structures)')
    ap.add_argument('--branch-rate', type=float, nargs=2, default=(1.0, 1.2),
                    help='substitution rate from the seed to each of the two branches')
    ap.add_argument('--leaf-rate', type=float, nargs=2, default=(0.7, 0.9),
                    help='substitution rate from a branch to each of its four members')
    args = ap.parse_args()
    for tool in ('psiblast', 'makeblastdb', 'jackhmmer'):
        if shutil.which(tool) is None:
            sys.exit('%s is not installed' % tool)
    sys.path.insert(0, os.path.join(os.path.abspath(args.build), 'lib', 'x86_64-linux'))
    os.environ['LIBS_LIB9v22'] = os.path.join(os.path.abspath(args.build), 'kvllib', 'libs.lib')
    import io
    from contextlib import redirect_stdout
    log = io.StringIO()
    with redirect_stdout(log):
        from korvanel import Environment, SequenceDB
        env = Environment()

    # korvanel with the package's defaults, and with the z-score distribution
    # check on (the default before it was turned off).
    tools = ('korvanel', 'kvl check', 'psiblast', 'jackhmmer')
    totals = {t: [0, 0.0, 0] for t in tools}
    all_members = 0
    print('%d iterations, E <= %g; korvanel: package defaults; kvl check: the same with check_profile=True'
          % (args.iterations, E_CUTOFF))
    for seed in args.seed:
        rng = random.Random(seed)
        chains, families = make_database(args, rng)
        by_code = dict(chains)
        work = tempfile.mkdtemp(prefix='kvl-prfbench-')
        try:
            fasta, pir = os.path.join(work, 'db.fasta'), os.path.join(work, 'db.pir')
            write_fasta(fasta, chains)
            write_pir(pir, chains)
            subprocess.run(['makeblastdb', '-in', fasta, '-dbtype', 'prot', '-out', os.path.join(work, 'db')],
                           check=True, capture_output=True)
            with redirect_stdout(log):
                sdb = SequenceDB(env, pir)
            print('\ndatabase (seed %d): %d chains (%d decoys), %d families'
                  % (seed, len(chains), args.decoys, len(families)))
            print('%-10s %7s %9s | %14s %14s %14s %14s' % ('family', 'members', 'mean id', *tools))
            for name, query, members in families:
                qfile = os.path.join(work, 'query.fa')
                write_fasta(qfile, [(query, by_code[query])])
                runs = {
                    'korvanel': lambda: run_korvanel(env, sdb, by_code[query], args.iterations),
                    'kvl check': lambda: run_korvanel(env, sdb, by_code[query], args.iterations, check_profile=True),
                    'psiblast': lambda: run_psiblast(work, os.path.join(work, 'db'), qfile, args.iterations),
                    'jackhmmer': lambda: run_jackhmmer(work, fasta, qfile, args.iterations),
                }
                mean_id = sum(identity(by_code[query], by_code[m]) for m in members) / len(members)
                cells = []
                for tool in tools:
                    start = time.time()
                    with redirect_stdout(log):
                        found = runs[tool]()
                    seconds = time.time() - start
                    log.seek(0)
                    log.truncate()
                    hit = len(set(members) & found)
                    totals[tool][0] += hit
                    totals[tool][1] += seconds
                    totals[tool][2] += len(found - set(members) - {query})
                    cells.append('%3d/%-3d %5.1fs' % (hit, len(members), seconds))
                all_members += len(members)
                print('%-10s %7d %8.0f%% | %14s %14s %14s %14s' % (name, len(members), 100 * mean_id, *cells),
                      flush=True)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    print('\n%-10s %7d %9s | %14s %14s %14s %14s' % (
        'recall', all_members, '', *('%5.3f %6.1fs' % (totals[t][0] / all_members, totals[t][1]) for t in tools)))
    print('%-10s %7s %9s | %14d %14d %14d %14d' % ('other hits', '', '', *(totals[t][2] for t in tools)))
    k, c, p = totals['korvanel'][0], totals['kvl check'][0], totals['psiblast'][0]
    print('recall ratio korvanel / psiblast: %.3f (with the check: %.3f)'
          % (k / p if p else float('inf'), c / p if p else float('inf')))


if __name__ == '__main__':
    main()
