#!/usr/bin/python3
"""Start-up cost: CPU (user + system of the child process) of `kvlrun` on an
empty script, of `python3 -c "import korvanel"`, and of a one-model run of
the trypsin example (examples/model_trypsin.py with one model), this build
beside another build (an earlier version) in one run, alternating, several
repetitions; medians and ratios. The one-model runs' models are compared
byte for byte but for the time stamp of the header. With --importtime the import's slowest modules of this build
(`python3 -X importtime`) are listed.

Compiled Python files go to a scratch cache folder (one warm-up run of each
build first), as they would for an installed package.

    /usr/bin/python3 bench/startup_bench.py --reference OTHER/build
        [--build build] [--repeats 7] [--model-repeats 3] [--importtime]
"""
import argparse
import os
import re
import resource
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
DATA = os.path.join(SOURCE, "examples", "data")

ONE_MODEL = '''import os
from korvanel import *
env = Environment(atom_files_directory=[%r])
run = ComparativeModel(env, os.path.join(%r, '1trn-1tab.ali'), templates=['1tab_e'], target='1trn',
                       models=1, output_dir=os.path.dirname(os.path.abspath(__file__)))
run.make()
''' % (DATA, DATA)


def child_cpu(command, env, cwd):
    """CPU seconds (user + system) of one run of `command`."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, env=env, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def environment(build, cache):
    env = dict(os.environ, LIBS_LIB9v22=os.path.join(build, "kvllib", "libs.lib"), PYTHONPYCACHEPREFIX=cache,
               PYTHONPATH=os.path.join(build, "lib", "x86_64-linux"))
    env.pop("PYTHONDONTWRITEBYTECODE", None)
    return env


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else 0.5 * (v[n // 2 - 1] + v[n // 2])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--reference", required=True)
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--model-repeats", type=int, default=3)
    parser.add_argument("--importtime", action="store_true")
    args = parser.parse_args()
    builds = [("this build", os.path.abspath(args.build)), ("reference", os.path.abspath(args.reference))]
    figures = {}
    models = {}
    with tempfile.TemporaryDirectory(prefix="kvl-startup-") as tmp:
        cache = os.path.join(tmp, "pycache")
        empty = os.path.join(tmp, "empty.py")
        open(empty, "w").close()
        runs = {}
        for name, build in builds:
            folder = os.path.join(tmp, "model-" + name.replace(" ", "-"))
            os.mkdir(folder)
            script = os.path.join(folder, "one_model.py")
            with open(script, "w") as f:
                f.write(ONE_MODEL)
            kvlrun = os.path.join(build, "bin", "kvlrun")
            env = environment(build, cache)
            runs[name] = [("kvlrun, empty script", [kvlrun, empty], args.repeats, tmp),
                          ("python3 -c 'import korvanel'", [sys.executable, "-c", "import korvanel"],
                           args.repeats, tmp),
                          ("kvlrun, one trypsin model", [kvlrun, script], args.model_repeats, folder)]
            child_cpu([kvlrun, empty], env, tmp)  # warm-up: compiled files
        for r in range(max(args.repeats, args.model_repeats)):
            order = builds if r % 2 == 0 else builds[::-1]
            for name, build in order:
                env = environment(build, cache)
                for label, command, repeats, cwd in runs[name]:
                    if r < repeats:
                        figures.setdefault((label, name), []).append(child_cpu(command, env, cwd))
        for name, build in builds:
            folder = os.path.join(tmp, "model-" + name.replace(" ", "-"))
            with open(os.path.join(folder, "1trn.B0001.pdb"), "rb") as f:
                # the header's EXPDTA line carries the run's date and time
                models[name] = re.sub(rb"(?m)^(EXPDTA .*?) \d{4}/\d\d/\d\d \d\d:\d\d:\d\d", rb"\1", f.read())
        if args.importtime:
            env = environment(builds[0][1], cache)
            err = subprocess.run([sys.executable, "-X", "importtime", "-c", "import korvanel"], env=env,
                                 capture_output=True, text=True).stderr
    print("CPU seconds (user + system), median of %d runs (%d for the model), alternating" %
          (args.repeats, args.model_repeats))
    print("| run | this build | reference | ratio |")
    print("|---|---|---|---|")
    for label, _, _, _ in runs["this build"]:
        ours, ref = median(figures[(label, "this build")]), median(figures[(label, "reference")])
        print("| %s | %.3f | %.3f | %.2f |" % (label, ours, ref, ours / ref))
    same = models["this build"] == models["reference"]
    print("one-model runs' 1trn.B0001.pdb: %s" % ("identical" if same else "DIFFERENT"))
    if args.importtime:
        rows = []
        for line in err.splitlines():
            parts = line.split("|")
            if len(parts) == 3 and parts[0].split(":")[-1].strip().isdigit():
                rows.append((int(parts[0].split(":")[-1]), parts[2].rstrip()))
        print("slowest modules of `import korvanel` (self, microseconds, this build):")
        for us, module in sorted(rows, reverse=True)[:15]:
            print("  %8d %s" % (us, module))
    if not same:
        sys.exit(1)


if __name__ == "__main__":
    main()
