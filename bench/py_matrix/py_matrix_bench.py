"""The Python side of the matrix-constraint benchmark.

  py_matrix_bench.py write FILE N SEED [K]  the seeded N x N matrix (K entries per row,
                                             5 by default, in distinct columns) as raw CSR
                                             arrays for the C side
  py_matrix_bench.py addmconstr N SEED      addMConstr of all rows over a fresh MVar
  py_matrix_bench.py addconstr N SEED       addConstr(A @ x <= b) of the same rows
  py_matrix_bench.py geta N SEED            getA of the model holding the rows of the
                                             matrix with 10 entries per row (the fastest
                                             of five calls after a first one)

The add runs print "side n add_s update_s total_s add_cpu_s": the add call alone, the
model update that applies the rows, both, and the processor time of the add call. The
getA run prints "geta n get_s 0 get_s get_cpu_s" (the same columns, no update)."""

import struct
import sys
import time

import numpy as np
import scipy.sparse as sp

PER_ROW = 5
GETA_PER_ROW = 10


def matrix(n, seed, per_row=PER_ROW):
    # Row i holds the columns base_i + k * step_i (mod n), k = 0..per_row-1: distinct as
    # long as (per_row - 1) * step_i < n.
    rng = np.random.default_rng(seed)
    base = rng.integers(0, n, n)
    step = rng.integers(1, max(n // per_row, 2), n)
    cols = (base[:, None] + np.arange(per_row)[None, :] * step[:, None]) % n
    vals = rng.uniform(0.5, 2.0, (n, per_row)) * rng.choice([-1.0, 1.0], (n, per_row))
    indptr = np.arange(0, n * per_row + 1, per_row, dtype=np.int32)
    A = sp.csr_matrix((vals.ravel(), cols.ravel().astype(np.int32), indptr), shape=(n, n))
    rhs = rng.uniform(1.0, 10.0, n)
    return A, rhs


def write(path, n, seed, per_row=PER_ROW):
    A, rhs = matrix(n, seed, per_row)
    with open(path, "wb") as f:
        f.write(struct.pack("<qqq", n, n, A.nnz))
        f.write(A.indptr.astype(np.int32).tobytes())
        f.write(A.indices.astype(np.int32).tobytes())
        f.write(A.data.astype(np.float64).tobytes())
        f.write(rhs.astype(np.float64).tobytes())


def add(m, kind, A, x, rhs):
    if kind == "addmconstr":
        m.addMConstr(A, x, "<", rhs)
    else:
        m.addConstr(A @ x <= rhs)


def timed(kind, n, seed):
    import quorixpy
    A, rhs = matrix(n, seed)
    env = quorixpy.Env(params={"OutputFlag": 0})
    # One small call first: the first use of a NumPy or SciPy path loads and sets up
    # what it needs, which is no cost of the rows.
    small, small_rhs = matrix(10, seed)
    warm = quorixpy.Model("warm", env)
    add(warm, kind, small, warm.addMVar(10), small_rhs)
    warm.dispose()
    m = quorixpy.Model("bench", env)
    x = m.addMVar(n)
    m.update()
    cpu = time.process_time()
    start = time.perf_counter()
    add(m, kind, A, x, rhs)
    added = time.perf_counter()
    cpu_add = time.process_time() - cpu
    m.update()
    done = time.perf_counter()
    assert m.NumConstrs == n and m.NumNZs == A.nnz
    print("%-10s %8d %9.4f %9.4f %9.4f %9.4f" % (kind, n, added - start, done - added,
                                                done - start, cpu_add))


def geta(n, seed):
    import quorixpy
    A, rhs = matrix(n, seed, GETA_PER_ROW)
    env = quorixpy.Env(params={"OutputFlag": 0})
    m = quorixpy.Model("bench", env)
    m.addMConstr(A, m.addMVar(n), "<", rhs)
    m.update()
    got = m.getA()  # the first call builds the model's row copy
    best = None
    for _ in range(5):
        cpu = time.process_time()
        start = time.perf_counter()
        got = m.getA()
        took = time.perf_counter() - start
        if best is None or took < best[0]:
            best = (took, time.process_time() - cpu)
    assert got.shape == (n, n) and got.nnz == A.nnz
    # Each row comes back in column order.
    assert np.array_equal(got.indptr, A.indptr) and (got - A).count_nonzero() == 0
    print("%-10s %8d %9.4f %9.4f %9.4f %9.4f" % ("geta", n, best[0], 0.0, best[0], best[1]))


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]),
              int(sys.argv[5]) if len(sys.argv) > 5 else PER_ROW)
    elif sys.argv[1] == "geta":
        geta(int(sys.argv[2]), int(sys.argv[3]))
    else:
        timed(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
