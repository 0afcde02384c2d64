"""Times of the container queries; see the run script beside this file.

Arguments: the list sizes to time (default 100000 1000000). The pairs are (i, j) with
j below 1000, so a select on the first field returns 1000 elements and one on the second
n / 1000.
"""
import sys
import time

import quorixpy
from quorixpy import tupledict, tuplelist

WIDTH = 1000
REPEATS = 1000


def timed(action):
    start = time.perf_counter()
    result = action()
    return time.perf_counter() - start, result


def repeated(select, values):
    """Mean seconds per call over the values."""
    start = time.perf_counter()
    for value in values:
        select(value)
    return (time.perf_counter() - start) / len(values)


def row(label, n, first, later):
    print("%-34s %9d %12.4f %14.3f %16.2f" % (label, n, first, first / n * 1e9, later * 1e6))


def selects(n):
    pairs = [(i // WIDTH, i % WIDTH) for i in range(n)]
    rows = n // WIDTH
    firsts = list(range(0, rows, max(1, rows // REPEATS)))
    seconds = list(range(0, WIDTH, max(1, WIDTH // REPEATS)))

    tl = tuplelist(pairs)
    first, _ = timed(lambda: tl.select(0, "*"))
    row("tuplelist.select(i, '*')", n, first, repeated(lambda i: tl.select(i, "*"), firsts))
    first, _ = timed(lambda: tl.select("*", 0))
    row("tuplelist.select('*', j)", n, first, repeated(lambda j: tl.select("*", j), seconds))
    first, _ = timed(lambda: (0, 0) in tl)
    row("(i, j) in tuplelist", n, first, repeated(lambda i: (i, 7) in tl, firsts))

    td = tupledict(zip(pairs, range(n)))
    first, _ = timed(lambda: td.select(0, "*"))
    row("tupledict.select(i, '*')", n, first, repeated(lambda i: td.select(i, "*"), firsts))
    first, _ = timed(lambda: td.select("*", 0))
    row("tupledict.select('*', j)", n, first, repeated(lambda j: td.select("*", j), seconds))
    td.setord(list(reversed(pairs)))
    first, _ = timed(lambda: td.select(0, "*"))
    row("tupledict.select after setord", n, first, repeated(lambda i: td.select(i, "*"),
                                                            firsts))


def sums():
    rows, width = 100, 1000
    if not hasattr(quorixpy.LinExpr, "addTerms"):
        print("\ntupledict.sum: skipped, the expression types are not built yet")
        return
    td = tupledict(((i, j), quorixpy.Var(None, i * width + j))
                   for i in range(rows) for j in range(width))
    print("\ntupledict.sum over %d variables          seconds   terms" % len(td))
    for label, pattern in (("sum()", ()), ("sum(i, '*')", (3, "*")), ("sum('*', j)", ("*", 3))):
        seconds, expr = timed(lambda: td.sum(*pattern))
        print("%-34s %12.4f %7d" % (label, seconds, expr.size()))
    per_call = repeated(lambda i: td.sum(i, "*"), list(range(rows)))
    print("%-34s %12.4f   (mean of %d patterns)" % ("sum(i, '*') again", per_call, rows))


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [100000, 1000000]
    print("%-34s %9s %12s %14s %16s" % ("query", "n", "first s", "first ns/elt",
                                        "later us/call"))
    for n in sizes:
        selects(n)
    sums()


if __name__ == "__main__":
    main()
