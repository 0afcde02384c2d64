"""Builds a model of n variables (addVars) and n constraints (addConstrs, each a
quicksum of 5 seeded terms, all named) through quorixpy, then updates it; prints the
building time, the update time, their total and the peak resident memory of the process.
The terms are those of the C driver's "named" mode, drawn before the clock starts.

With "floor", runs instead the same generator expressions over plain floats, without a
model: the time the interpreter alone needs for the modelling code as written, which no
work in the module can remove.

usage: py_build_bench.py <n> [floor]"""

import resource
import sys
import time

import quorixpy
from quorixpy import quicksum

COEFFS = (1.0, -2.0, 3.0, -1.5, 0.5)
MASK = (1 << 64) - 1


def column_rows(n, j):
    # The C driver's generator: five distinct indices below n for row j.
    s = (0x9E3779B97F4A7C15 * (j + 1)) & MASK
    rows = []
    while len(rows) < 5:
        s = (s * 6364136223846793005 + 1442695040888963407) & MASK
        r = (s >> 33) % n
        if r not in rows:
            rows.append(r)
    return rows


def floor(n, terms):
    # The constraint loop of main() with floats for variables and a plain sum.
    x = {j: float(j) for j in range(n)}

    def plainsum(items):
        total = 0.0
        for item in items:
            total += item
        return total

    start = time.perf_counter()
    for row in (plainsum(c * x[j] for c, j in zip(COEFFS, terms[i])) <= 1.0
                for i in range(n)):
        pass
    done = time.perf_counter()
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print("%-7s %9d %10.3f %10.3f %10.3f %10d" % ("floor", n, done - start, 0.0,
                                                   done - start, peak))


def main():
    n = int(sys.argv[1])
    terms = [column_rows(n, i) for i in range(n)]
    if sys.argv[2:] == ["floor"]:
        floor(n, terms)
        return
    env = quorixpy.Env(params={"OutputFlag": 0})
    m = quorixpy.Model("bench", env)
    start = time.perf_counter()
    x = m.addVars(n, ub=10.0, name="x")
    m.addConstrs((quicksum(c * x[j] for c, j in zip(COEFFS, terms[i])) <= 1.0
                  for i in range(n)), name="c")
    built = time.perf_counter()
    m.update()
    done = time.perf_counter()
    if (m.NumVars, m.NumConstrs, m.NumNZs) != (n, n, 5 * n):
        sys.exit("wrong sizes: %d %d %d" % (m.NumVars, m.NumConstrs, m.NumNZs))
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print("%-7s %9d %10.3f %10.3f %10.3f %10d" % ("python", n, built - start, done - built,
                                                   done - start, peak))
    m.dispose()
    env.dispose()


if __name__ == "__main__":
    main()
