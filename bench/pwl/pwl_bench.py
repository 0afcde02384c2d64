"""Solves generated LPs whose columns carry convex piecewise-linear objective terms in
two forms: the terms as given (the simplex moves columns across breakpoints) and the
expanded LP (one bounded column per segment, cost the segment's slope). Prints, per
size, both times, their ratio and the two objectives (which must agree).

usage: pwl_bench.py <n> [method]"""

import random
import sys
import time

import quorixpy as qp
from quorixpy import QRX


def generate(n, seed=1):
    rng = random.Random(seed)
    m = max(2, n // 2)
    rows = []
    for _ in range(m):
        cols = rng.sample(range(n), min(n, 6))
        rows.append(([(c, rng.uniform(-2, 3)) for c in cols], rng.uniform(1, 10)))
    terms = []
    for _ in range(n):
        nseg = rng.randint(2, 6)
        xs = [0.0]
        for _ in range(nseg):
            xs.append(xs[-1] + rng.uniform(0.5, 2))
        slopes = sorted(rng.uniform(-3, 3) for _ in range(nseg))
        ys = [0.0]
        for k in range(nseg):
            ys.append(ys[-1] + slopes[k] * (xs[k + 1] - xs[k]))
        terms.append((xs, ys, slopes))
    return rows, terms


def build(rows, terms, pwl, method):
    mdl = qp.Model("pwlbench")
    mdl.Params.OutputFlag = 0
    mdl.Params.Method = method
    x = [mdl.addVar(lb=0, ub=t[0][-1]) for t in terms]
    for coefs, rhs in rows:
        mdl.addConstr(qp.quicksum(a * x[c] for c, a in coefs) <= rhs)
    for j, (xs, ys, slopes) in enumerate(terms):
        if pwl:
            mdl.setPWLObj(x[j], xs, ys)
        else:
            segs = [mdl.addVar(lb=0, ub=xs[k + 1] - xs[k], obj=slopes[k]) for k in range(len(slopes))]
            mdl.addConstr(x[j] == qp.quicksum(segs))
    mdl.update()
    return mdl


def timed(mdl):
    t0 = time.perf_counter()
    mdl.optimize()
    return time.perf_counter() - t0


def main():
    n = int(sys.argv[1])
    method = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    rows, terms = generate(n)
    a = build(rows, terms, True, method)
    b = build(rows, terms, False, method)
    ta, tb = timed(a), timed(b)
    print(f"n={n:7d} pwl {ta:9.4f}s ({a.IterCount:.0f} it)  expanded {tb:9.4f}s ({b.IterCount:.0f} it)  "
          f"ratio {ta / tb:6.2f}  obj {a.ObjVal:.9g} / {b.ObjVal:.9g}")


if __name__ == "__main__":
    main()
