"""Molecular volume on a brick grid: the library's kvl_volume beside an
independent numpy count of the brick centres strictly inside any atom, at
the same grid (one trial, no orientation), with time and peak memory of
each in one run.

Structures: 1ubq (76 residues) and an assembly of about 1000 residues made
of four chains of the shared structures (1BTH_H, 1GHW_H, 1LMW_B, 1A0L_A)
laid side by side. Atom radii are those the library takes (atom type of
each atom, radius set of the topology submodel, radii factor 1); the numpy
count places the grid by the same rule (the atoms' lower bounds at
max radius + 1.05 g) and tests every brick of each atom's box.

Each measurement runs in a process of its own, so that its peak resident
memory is its own; "extra" is the peak less the resident size before the
call (library and structure loaded).

    /usr/bin/python3 bench/volume_bench.py --build build-tests [--grid 0.5] [--cavities]
"""
import argparse
import gzip
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
STRUCTURES = os.path.normpath(os.path.join(SOURCE, "..", "shared", "data", "structures"))
ASSEMBLY = [("1BTH_H.pdb.gz", (0.0, 0.0, 0.0)), ("1GHW_H.pdb.gz", (55.0, 0.0, 0.0)),
            ("1LMW_B.pdb.gz", (0.0, 55.0, 0.0)), ("1A0L_A.pdb.gz", (55.0, 55.0, 0.0))]


def write_assembly(path):
    """The four chains as chains A-D, each centred at its offset; the
    residue count."""
    out, serial, residues = [], 0, 0
    for chain, (name, offset) in zip("ABCD", ASSEMBLY):
        with gzip.open(os.path.join(STRUCTURES, name), "rt") as f:
            atoms = [l for l in f if l.startswith("ATOM") and l[16] in " A"]
        xyz = [(float(l[30:38]), float(l[38:46]), float(l[46:54])) for l in atoms]
        centre = [sum(c[k] for c in xyz) / len(xyz) for k in range(3)]
        seen = set()
        for line, c in zip(atoms, xyz):
            serial += 1
            seen.add(line[22:27])
            p = [c[k] - centre[k] + offset[k] for k in range(3)]
            out.append("%s%5d%s %s%s%8.3f%8.3f%8.3f%s" % (line[:6], serial % 100000, line[11:16], line[17:21], chain
                                                         + line[22:30], p[0], p[1], p[2], line[54:].rstrip("\n")))
        residues += len(seen)
        out.append("TER")
    out.append("END")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
    return residues


def rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def load(path):
    """The model, its coordinates (float32) and per-atom radii."""
    import ctypes
    import io
    from contextlib import redirect_stdout
    with redirect_stdout(io.StringIO()):
        import korvanel
        from korvanel._lib import lib, declare
        from korvanel.comparative import _ModelHead
        from korvanel.modelling import _Libraries
        env = korvanel.Environment()
        m = korvanel.Model(env)
        m.read(path, first="FIRST:@", last="END:")
    declare("kvl_coordinates_atom_type_get", ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int,
            ctypes.c_void_p, ctypes.POINTER(ctypes.c_int))
    declare("kvl_float2_get", ctypes.c_float, ctypes.c_void_p, ctypes.c_int, ctypes.c_int)
    head = _ModelHead.from_address(m._mdl)
    n = head.cd.natm
    xyz = [list((ctypes.c_float * n).from_address(a.base)) for a in (head.cd.x, head.cd.y, head.cd.z)]
    libs = _Libraries.from_address(env._libs)
    column = libs.topology.submodel - 1
    vdw = ctypes.addressof(libs) + _Libraries.vdwcnt.offset
    status = ctypes.c_int(0)
    radii = []
    for a in range(n):
        t = lib.kvl_coordinates_atom_type_get(ctypes.addressof(head.cd), ctypes.addressof(head.seq), a, env._libs,
                                              ctypes.byref(status))
        radii.append(lib.kvl_float2_get(vdw, t - 1, column) if t > 0 else 0.0)
    return korvanel, m, xyz, radii


def numpy_count(xyz, radii, g):
    """Occupied bricks counted with numpy, grid placed as for one trial."""
    import numpy as np
    f = np.float32
    g = f(g)
    c = [np.asarray(v, dtype=f) for v in xyz]
    r = np.asarray(radii, dtype=f)
    big_r = r.max()
    offset = g * (f(0.0) + f(1.05))
    dims = []
    for k in range(3):
        shift = c[k].min() - big_r - offset
        c[k] = c[k] - shift
        dims.append(int(np.trunc(float(c[k].max() + big_r + offset) / float(g) + 1.0)))
    grid = np.zeros(dims, dtype=bool)
    centres = [(np.arange(1, d + 1, dtype=f) - f(0.5)) * g for d in dims]
    for a in range(len(r)):
        if r[a] <= 0:
            continue
        lo = [max(0, int((c[k][a] - r[a]) / g) - 1) for k in range(3)]
        hi = [min(dims[k], int((c[k][a] + r[a]) / g) + 2) for k in range(3)]
        d = [(centres[k][lo[k]:hi[k]].astype(np.float64) - float(c[k][a])) ** 2 for k in range(3)]
        inside = d[0][:, None, None] + d[1][None, :, None] + d[2][None, None, :] < float(r[a]) ** 2
        grid[lo[0]:hi[0], lo[1]:hi[1], lo[2]:hi[2]] |= inside
    return int(grid.sum()), dims


def worker(args):
    korvanel, m, xyz, radii = load(args.structure)
    import io
    from contextlib import redirect_stdout
    before = rss_kb()
    start = time.perf_counter()
    if args.mode == "numpy":
        bricks, dims = numpy_count(xyz, radii, args.grid)
        result = {"bricks": bricks, "grid": dims}
    else:
        from korvanel.cavities import volume, cavities
        with redirect_stdout(io.StringIO()):
            if args.mode == "volume":
                v = volume(m, grid_unit=args.grid, steps=1, orient=False)
            else:
                v = cavities(m, grid_unit=args.grid, steps=1, orient=False, inner_cavity=True)
        result = {"bricks": v.protein_bricks, "grid": list(v.grid_units), "volume": v.protein_volume,
                  "cavity": v.cavity_volume}
    result["seconds"] = time.perf_counter() - start
    result["atoms"] = len(radii)
    result["peak_kb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    result["extra_kb"] = max(0, result["peak_kb"] - before)
    print(json.dumps(result))


def run(build, structure, mode, grid):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.join(build, "lib", "x86_64-linux")
    env["LIBS_LIB9v22"] = os.path.join(build, "kvllib", "libs.lib")
    cmd = [sys.executable, os.path.abspath(__file__), "--worker", mode, "--structure", structure, "--grid", str(grid)]
    with tempfile.TemporaryDirectory() as work:
        r = subprocess.run(cmd, capture_output=True, text=True, env=env, cwd=work)
    if r.returncode != 0:
        sys.exit("worker failed (%s, %s):\n%s%s" % (structure, mode, r.stdout[-2000:], r.stderr[-2000:]))
    return json.loads(r.stdout.strip().splitlines()[-1])


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=os.path.join(SOURCE, "build-tests"))
    p.add_argument("--grid", type=float, default=0.5)
    p.add_argument("--cavities", action="store_true", help="time kvl_volume_cavity (INNER-CAVITY) too")
    p.add_argument("--worker", choices=["volume", "cavities", "numpy"])
    p.add_argument("--structure")
    args = p.parse_args()
    if args.worker:
        args.mode = args.worker
        worker(args)
        return
    build = os.path.abspath(args.build)
    with tempfile.TemporaryDirectory() as tmp:
        assembly = os.path.join(tmp, "assembly.pdb")
        nres = write_assembly(assembly)
        systems = [("1ubq (76 res)", os.path.join(STRUCTURES, "1ubq.pdb")),
                   ("assembly (%d res)" % nres, assembly)]
        modes = ["volume", "numpy"] + (["cavities"] if args.cavities else [])
        print("grid unit %.3f A, one trial, no orientation" % args.grid)
        print("%-20s %6s %-9s %12s %10s %10s %10s" % ("structure", "atoms", "method", "bricks", "seconds",
                                                      "peak MB", "extra MB"))
        for label, path in systems:
            res = {mode: run(build, path, mode, args.grid) for mode in modes}
            for mode in modes:
                r = res[mode]
                print("%-20s %6d %-9s %12d %10.3f %10.1f %10.1f" % (label, r["atoms"], mode, r["bricks"], r["seconds"],
                                                                  r["peak_kb"] / 1024, r["extra_kb"] / 1024))
            lib, ref = res["volume"], res["numpy"]
            print("%-20s same grid: %s; bricks differ by %d; time ratio library/numpy %.2f; extra-memory ratio %.2f"
                  % ("", lib["grid"] == ref["grid"], int(lib["bricks"]) - ref["bricks"],
                     lib["seconds"] / max(ref["seconds"], 1e-9),
                     lib["extra_kb"] / max(ref["extra_kb"], 1)))


if __name__ == "__main__":
    main()
