"""The default database search (`SequenceDB.search(aln)`, no argument
beyond the alignment) beside ssearch36 (Debian fasta3) on a real database,
in one run: what it ranks and how fast.

Database: the 20,000 UniProt chains of Debian's mmseqs2-examples
(DB.fasta.gz). Queries: the first five chains of its QUERY.fasta.gz of
150 to 500 residues that have at least 5 ssearch36 hits with E <= 1e-5
in the database. Each query's hits (E <= 1e-5) are then placed together in
one block, the blocks spread through the database, as curated databases
hold families; the rest keeps the file order.

Ranking: ssearch36 (its defaults: BLOSUM50, gaps -10/-2, E-values from the
database's score distribution) gives every chain an E-value. For each
query the default top 20 must hold only chains of E <= 1e-5 when
ssearch36 reports at least 20 of them (else it must hold them all), and no
listed chain of E > 1 may rank above a chain of E < 1e-10 (a chain left
out of the list ranks below every listed one). Each query runs with the
default seed and two others; each call twice (the lists must be the same),
the default seed also on 1, 2, 4 and 8 threads (the same list), and each
seed beside the search with every chain shuffled in full
(screen_randomizations=0: whether the screened list and its values are
the same is shown, not required).

Speed (CPU seconds from the process's clock, ssearch36's from its child
clock): the CPU per score pass (CPU / (1 + randomizations)) of the search
with every chain shuffled in full, on one thread, beside ssearch36 -T 1's
CPU (goal at most 1); the default search's one-thread CPU and its score
passes per chain (from the log); the whole default search on 8 threads,
wall seconds, beside ssearch36's one-thread CPU (goal at most 1.5); its
wall seconds on 1, 2, 4 and 8 threads (scaling); a global search with band
and overhang (local_alignment=False, overhang=30, n_randomizations=0, no
neighbour statistics) per pass beside ssearch36 (goal at most 2). The
machine load is printed: the figures are ratios measured side by side in
one run.

    PYTHONPATH=build-tests/lib/x86_64-linux LIBS_LIB9v22=build-tests/kvllib/libs.lib \\
        /usr/bin/python3 bench/seqdb_ranking_bench.py [--queries 5] [--chains 20000] [--no-global]
"""
import argparse
import gzip
import io
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from contextlib import redirect_stdout

EXAMPLES = os.environ.get("KVL_MMSEQS_EXAMPLES", "/usr/share/doc/mmseqs2/example-data")
THREADS = 8
THREAD_COUNTS = (1, 2, 4, 8)
SEEDS = (-8123, -1, -271828)  # the default's first


def score_passes(log, nchn):
    """Score passes per chain of a search from its log: 1 + the shuffles."""
    screened = re.search(r"Randomizations: \d+ for each of .*; (\d+) in all", log)
    if screened:
        return 1 + int(screened.group(1)) / nchn
    return 1 + int(re.search(r"Randomizations\s*:\s*(\d+)", log).group(1))


def fasta_records(path):
    """(header, sequence) pairs of a gzipped FASTA file, sequences upper-case."""
    records, head, seq = [], None, []
    with gzip.open(path, "rt") as f:
        for line in f:
            line = line.strip()
            if line.startswith(">"):
                if head is not None:
                    records.append((head, "".join(seq).upper()))
                head, seq = line[1:], []
            elif line:
                seq.append(line)
    if head is not None:
        records.append((head, "".join(seq).upper()))
    return records


def write_fasta(path, chains):
    with open(path, "w") as f:
        for code, seq in chains:
            f.write(">%s\n%s\n" % (code, seq))


def child_cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def ssearch(query_file, db_file, nchains):
    """ssearch36's E-value per chain code and its CPU seconds (one thread)."""
    c0 = child_cpu()
    out = subprocess.run(["ssearch36", "-q", "-p", "-T", "1", "-b", str(nchains), "-E", "1e9", "-d", "0",
                          query_file, db_file], capture_output=True, text=True, check=True).stdout
    cpu = child_cpu() - c0
    evalues, listing = {}, False
    for line in out.splitlines():
        if "The best scores are:" in line:
            listing = True
            continue
        if listing:
            if not line.strip():
                break
            fields = line.split()
            try:
                evalues[fields[0]] = float(fields[-1])
            except ValueError:
                continue
    return evalues, cpu


def quiet(function, *args, **kwargs):
    with redirect_stdout(io.StringIO()) as out:
        result = function(*args, **kwargs)
    return result, out.getvalue()


def timed_search(db, make_target, threads, **kwargs):
    os.environ["OMP_NUM_THREADS"] = str(threads)
    aln = make_target()
    c0, t0 = time.process_time(), time.perf_counter()
    hits, log = quiet(db.search, aln, **kwargs)
    return hits, time.process_time() - c0, time.perf_counter() - t0, log


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--queries", type=int, default=5)
    parser.add_argument("--chains", type=int, default=20000)
    parser.add_argument("--no-global", action="store_true", help="skip the global search")
    opts = parser.parse_args()
    db_gz, query_gz = os.path.join(EXAMPLES, "DB.fasta.gz"), os.path.join(EXAMPLES, "QUERY.fasta.gz")
    if not os.path.exists(db_gz) or not shutil.which("ssearch36"):
        print("needs Debian mmseqs2-examples (%s) and fasta3 (ssearch36)" % EXAMPLES)
        return 1
    with redirect_stdout(io.StringIO()):
        import korvanel
        from korvanel import Alignment, SequenceDB

    tmp = tempfile.TemporaryDirectory(prefix="kvlrank-")
    chains = [("d%05d" % (k + 1), seq) for k, (_, seq) in enumerate(fasta_records(db_gz)[:opts.chains])]
    plain_db = os.path.join(tmp.name, "plain.fasta")
    write_fasta(plain_db, chains)

    # Queries and their families.
    queries, families = [], []
    for k, (_, seq) in enumerate(fasta_records(query_gz)):
        if len(queries) == opts.queries:
            break
        if not 150 <= len(seq) <= 500:
            continue
        qfile = os.path.join(tmp.name, "q%d.fasta" % (len(queries) + 1))
        write_fasta(qfile, [("query%d" % (len(queries) + 1), seq)])
        evalues, _ = ssearch(qfile, plain_db, len(chains))
        family = {c for c, e in evalues.items() if e <= 1e-5}
        if len(family) < 5 or any(family & f for f in families):
            continue
        queries.append((qfile, "query%d" % (len(queries) + 1), seq, k + 1))
        families.append(family)
    placed = set().union(*families)
    rest = [c for c in chains if c[0] not in placed]
    by_code = dict(chains)
    ordered, step = [], len(rest) // (len(families) + 1)
    for k, family in enumerate(families):
        ordered += rest[k * step:(k + 1) * step]
        ordered += [(c, by_code[c]) for c in sorted(family)]
    ordered += rest[len(families) * step:]
    db_file = os.path.join(tmp.name, "db.fasta")
    write_fasta(db_file, ordered)

    env = korvanel.Environment()
    db = SequenceDB(env)
    quiet(db.read, db_file, format="FASTA")
    nchn = len(db)
    with open("/proc/loadavg") as f:
        load_before = f.read().split()[:3]
    print("database: %d chains of mmseqs2-examples DB.fasta.gz, %d residues; families of %s chains placed "
          "together" % (nchn, sum(len(s) for _, s in ordered), ", ".join(str(len(f)) for f in families)))
    print("machine: %d cores, load average %s at the start\n" % (os.cpu_count(), " ".join(load_before)))

    rows, speed, scaling = [], [], []
    for qfile, code, seq, qnumber in queries:
        def target():
            aln = Alignment(env)
            quiet(aln.append, qfile, codes=(code,), format="FASTA")
            return aln
        evalues, ss_cpu = ssearch(qfile, db_file, nchn)
        strong = {c for c, v in evalues.items() if v <= 1e-5}
        very = {c for c, v in evalues.items() if v < 1e-10}

        # Every chain shuffled in full, one thread: the CPU per score pass.
        _, cpu_full, _, log_full = timed_search(db, target, 1, screen_randomizations=0)
        shuffles = int(re.search(r"Randomizations\s*:\s*(\d+)", log_full).group(1))
        # The default, on 1, 2, 4 and 8 threads.
        walls, lists = {}, {}
        for threads in THREAD_COUNTS:
            hits, cpu, wall, log = timed_search(db, target, threads)
            walls[threads] = wall
            lists[threads] = [(h.code, h.significance) for h in hits]
            if threads == 1:
                cpu1, one, passes = cpu, hits, score_passes(log, nchn)
        scaling.append([walls[t] for t in THREAD_COUNTS])
        cpug = float("nan")
        if not opts.no_global:
            cpug = timed_search(db, target, 1, local_alignment=False, overhang=30, n_randomizations=0,
                                neighbour_statistics=False)[1]
        same_threads = all(lists[t] == lists[1] for t in THREAD_COUNTS)
        for seed in SEEDS:
            if seed == SEEDS[0]:
                hits, again = one, timed_search(db, target, THREADS)[0]
            else:
                hits, again = (timed_search(db, target, THREADS, rand_seed=seed)[0] for _ in range(2))
            full = timed_search(db, target, THREADS, rand_seed=seed, screen_randomizations=0)[0]
            listed = [h.code for h in hits]
            e = [evalues.get(c, float("inf")) for c in listed]
            if len(strong) >= len(listed):
                ok_top = all(v <= 1e-5 for v in e)
                top_text = "%d/%d" % (sum(v <= 1e-5 for v in e), len(listed))
            else:
                ok_top = strong <= set(listed)
                top_text = ("all %d" % len(strong) if ok_top else
                            "%d of %d" % (len(strong & set(listed)), len(strong)))
            inversions = 0
            for r, c in enumerate(listed):
                if evalues.get(c, float("inf")) > 1:
                    inversions += len(very - set(listed[:r + 1]))
            same = ([(h.code, h.significance) for h in hits] == [(h.code, h.significance) for h in again]
                    and (seed != SEEDS[0] or same_threads))
            as_full = [(h.code, h.significance) for h in hits] == [(h.code, h.significance) for h in full]
            rows.append((qnumber, len(seq), seed, len(strong), top_text, inversions, same, as_full,
                         ok_top and not inversions and same, hits[0].ranked_by if hits else None))
        speed.append((cpu1, walls[THREADS], cpug, ss_cpu, cpu_full, passes, 1 + shuffles))
        print("query %d done: %.2f s CPU one thread (%.2f passes), %.2f s wall on %d, ssearch36 %.2f s" %
              (qnumber, cpu1, passes, walls[THREADS], THREADS, ss_cpu), file=sys.stderr)

    print("ranking of the default search (top 20) against ssearch36's E-values, on %d seeds" % len(SEEDS))
    print("%-6s %5s %7s %13s %15s %10s %10s %13s %6s %s" % (
        "query", "len", "seed", "E<=1e-5 hits", "top 20 E<=1e-5", "E>1 above", "same list", "= unscreened",
        "pass", "ranked by"))
    for q, n, seed, strong, top_text, inversions, same, as_full, ok, by in rows:
        print("%-6d %5d %7d %13d %15s %10d %10s %13s %6s %s" % (
            q, n, seed, strong, top_text, inversions, "yes" if same else "NO", "yes" if as_full else "no",
            "yes" if ok else "NO", by))
    print("('same list': twice the same call, and for the first seed on 1, 2, 4 and 8 threads; '= unscreened':"
          " the same list and values as with screen_randomizations=0)")

    print("\nspeed (CPU seconds; threads: wall seconds)")
    print("%-6s %9s %9s %9s %9s %9s %9s %9s %9s %9s" % (
        "query", "full 1t", "pass/ss36", "default1t", "passes", "default8t", "8t/ss36", "global 1t", "ssearch36",
        "glob/ss36"))
    for (q, *_), (cpu1, wall8, cpug, ss, cpu_full, passes, full_passes) in zip(rows[::len(SEEDS)], speed):
        print("%-6d %9.3f %9.2f %9.3f %9.2f %9.3f %9.2f %9.3f %9.3f %9.2f" % (
            q, cpu_full, cpu_full / full_passes / ss, cpu1, passes, wall8, wall8 / ss, cpug, ss, cpug / ss))
    print("\nscaling of the default search (wall seconds, all queries)")
    totals = [sum(s[k] for s in scaling) for k in range(len(THREAD_COUNTS))]
    print("%-8s %10s %8s %11s" % ("threads", "wall", "speed-up", "efficiency"))
    for t, w in zip(THREAD_COUNTS, totals):
        print("%-8d %10.3f %8.2f %10.0f%%" % (t, w, totals[0] / w, 100.0 * totals[0] / w / t))
    cpu1, wall8, cpug, ss, cpu_full = (sum(s[k] for s in speed) for k in range(5))
    full_passes = speed[0][6]
    passes = sum(s[5] for s in speed) / len(speed)
    print("\ntotals: every chain shuffled in full, one thread %.3f s CPU (%d passes); default one thread %.3f s CPU "
          "(%.2f passes per chain on average), %d threads %.3f s wall; global %.3f s CPU; ssearch36 -T 1 %.3f s CPU"
          % (cpu_full, full_passes, cpu1, passes, THREADS, wall8, cpug, ss))
    print("  CPU per score pass / ssearch36, one thread  %6.2f   (goal at most 1)" % (cpu_full / full_passes / ss))
    print("  default, one thread, CPU / ssearch36        %6.2f" % (cpu1 / ss))
    print("  default on %d threads (wall) / ssearch36     %6.2f   (goal at most 1.5)" % (THREADS, wall8 / ss))
    print("  global, band, overhang / ssearch36          %6.2f   (goal at most 2)" % (cpug / ss))
    with open("/proc/loadavg") as f:
        print("machine load average at the end: %s" % " ".join(f.read().split()[:3]))
    return 0 if all(r[8] for r in rows) else 2


if __name__ == "__main__":
    sys.exit(main())
