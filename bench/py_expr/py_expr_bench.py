"""Times expression building for one size n: one line per case with the total time and
the time per term, the best of three runs in processor time (so that other work on the
machine counts as little as it can). Handles are made without a model (Var(None, k)):
building never reads the model, so the figures are those of the expression code alone."""

import sys
import time

from quorixpy import LinExpr, QuadExpr, Var, quicksum


def timed(build):
    best = None
    for _ in range(3):
        start = time.process_time()
        result = build()
        seconds = time.process_time() - start
        best = seconds if best is None else min(best, seconds)
    return best, result


def main():
    n = int(sys.argv[1])
    handles = [Var(None, k) for k in range(n)]

    def plus_equal():
        e = LinExpr()
        for v in handles:
            e += v
        return e

    def plus():
        e = LinExpr()
        for v in handles:
            e = e + v
        e.size()  # the chain is collapsed once, here
        return e

    def products():
        first = handles[0]
        q = QuadExpr()
        for v in handles:
            q += first * v
        return q

    for name, build in [("quicksum", lambda: quicksum(handles)), ("+=", plus_equal),
                        ("+", plus), ("x*y", products)]:
        seconds, result = timed(build)
        assert result.size() == n
        print("%-9s %8d %10.3f %12.1f" % (name, n, seconds, seconds / n * 1e9))


if __name__ == "__main__":
    main()
