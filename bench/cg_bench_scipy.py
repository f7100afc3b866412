#!/usr/bin/python3
"""scipy's conjugate gradients (minimize, method='CG') on the restraint
objective of cg_bench, evaluated by the library in `cg_bench --serve`.

usage: cg_bench_scipy.py [cg_bench program] [structure file]
Reports iterations, evaluations, the objective reached, the time per
iteration and per evaluation (in the library alone and with the transfer)."""
import os
import struct
import subprocess
import sys
import time

import numpy as np
from scipy.optimize import minimize

program = sys.argv[1] if len(sys.argv) > 1 else "build/bench/cg_bench"
# The shared structure set lies at ../shared/data from the repository's root.
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
structure = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "..", "shared", "data", "structures",
                                                               "1TRN_A.pdb.gz")
server = subprocess.Popen([program, "--serve", structure], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
natm, nrsr = (int(x) for x in server.stdout.readline().split())
n = 3 * natm
x0 = np.frombuffer(server.stdout.read(4 * n), dtype=np.float32).astype(np.float64)
library_seconds = []
energies = []


def objective(x):
    server.stdin.write(x.astype(np.float32).tobytes())
    server.stdin.flush()
    reply = np.frombuffer(server.stdout.read(4 * (n + 1)), dtype=np.float32)
    library_seconds.append(struct.unpack("d", server.stdout.read(8))[0])
    energies.append(float(reply[0]))
    return float(reply[0]), reply[1:].astype(np.float64)


start = time.perf_counter()
result = minimize(objective, x0, jac=True, method="CG", options={"maxiter": 5000})
seconds = time.perf_counter() - start
server.stdin.close()
server.wait()
print("%s: %d atoms, %d restraints" % (structure, natm, nrsr))
print("scipy CG: objective %.4f -> %.4f in %d iterations, %d evaluations, %.3f s (%s)"
      % (energies[0], result.fun, result.nit, result.nfev, seconds, result.message))
print("  %.3f ms per iteration, %.3f ms per evaluation with transfer, %.3f ms per evaluation in the library"
      % (1e3 * seconds / max(result.nit, 1), 1e3 * seconds / max(result.nfev, 1),
         1e3 * sum(library_seconds) / max(len(library_seconds), 1)))
