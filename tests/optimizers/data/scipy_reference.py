#!/usr/bin/python3
"""Minima of the analytic test objectives of the minimiser tests as scipy's
minimize finds them: method 'CG' (the default, for cg_minimiser_test.cpp) or
'BFGS' (argument BFGS, for qn_minimiser_test.cpp).

The objectives and starting points are the same formulas as in the tests;
the output is the C++ table pasted into the test. Run with Debian's
/usr/bin/python3 and python3-scipy."""
import math
import sys

import numpy as np
from scipy.optimize import minimize


def quadratic(v):
    # sum k_j (v_j - c_j)^2 + 0.5 sum (v_j - v_{j+1})^2
    n = len(v)
    j = np.arange(n)
    k = 1.0 + (j % 5)
    c = 0.3 * j - 1.0
    d = v[:-1] - v[1:]
    e = np.sum(k * (v - c) ** 2) + 0.5 * np.sum(d * d)
    g = 2.0 * k * (v - c)
    g[:-1] += d
    g[1:] -= d
    return e, g


def logsumexp(v):
    # log sum exp(a_j v_j) + 0.5 sum w_j v_j^2
    n = len(v)
    j = np.arange(n)
    a = 0.5 + 0.25 * (j % 4)
    w = 1.0 + 0.5 * (j % 3)
    t = np.exp(a * v)
    s = np.sum(t)
    e = math.log(s) + 0.5 * np.sum(w * v * v)
    g = a * t / s + w * v
    return e, g


def rosenbrock(v):
    # sum over pairs 100 (v_{2i+1} - v_{2i}^2)^2 + (1 - v_{2i})^2
    e = 0.0
    g = np.zeros_like(v)
    for i in range(0, len(v), 2):
        x, y = v[i], v[i + 1]
        e += 100.0 * (y - x * x) ** 2 + (1.0 - x) ** 2
        g[i] += -400.0 * x * (y - x * x) - 2.0 * (1.0 - x)
        g[i + 1] += 200.0 * (y - x * x)
    return e, g


CASES = [
    ("quadratic", quadratic, 4, lambda j: 2.0 * math.cos(j)),
    ("logsumexp", logsumexp, 3, lambda j: 1.5 * math.sin(j + 1)),
    ("rosenbrock", rosenbrock, 2, lambda j: -1.2 if j % 2 == 0 else 1.0),
]

METHOD = sys.argv[1] if len(sys.argv) > 1 else "CG"

for name, f, atoms, start in CASES:
    # Variables in atom order: x, y, z of atom 1, then of atom 2, ...
    v0 = np.array([start(j) for j in range(3 * atoms)])
    r = minimize(f, v0, jac=True, method=METHOD, options={"gtol": 1e-10, "maxiter": 100000})
    values = ", ".join("%.9g" % x for x in r.x)
    print('    {"%s", %d, %.9g, {%s}},  // %d iterations, %d evaluations' % (name, atoms, r.fun, values, r.nit, r.nfev))
