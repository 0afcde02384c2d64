"""The Python side of the matrix-constraint benchmark.

  py_matrix_bench.py write FILE N SEED   the seeded N x N matrix (5 entries per row, in
                                          distinct columns) as raw CSR arrays for the C side
  py_matrix_bench.py addmconstr N SEED   addMConstr of all rows over a fresh MVar
  py_matrix_bench.py addconstr N SEED    addConstr(A @ x <= b) of the same rows

The timed runs print "side n add_s update_s total_s add_cpu_s": the add call alone,
the model update that applies the rows, both, and the processor time of the add call."""

import struct
import sys
import time

import numpy as np
import scipy.sparse as sp

PER_ROW = 5


def matrix(n, seed):
    # Row i holds the columns base_i + k * step_i (mod n), k = 0..4: distinct as long
    # as 4 * step_i < n.
    rng = np.random.default_rng(seed)
    base = rng.integers(0, n, n)
    step = rng.integers(1, max(n // PER_ROW, 2), n)
    cols = (base[:, None] + np.arange(PER_ROW)[None, :] * step[:, None]) % n
    vals = rng.uniform(0.5, 2.0, (n, PER_ROW)) * rng.choice([-1.0, 1.0], (n, PER_ROW))
    indptr = np.arange(0, n * PER_ROW + 1, PER_ROW, dtype=np.int32)
    A = sp.csr_matrix((vals.ravel(), cols.ravel().astype(np.int32), indptr), shape=(n, n))
    rhs = rng.uniform(1.0, 10.0, n)
    return A, rhs


def write(path, n, seed):
    A, rhs = matrix(n, seed)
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


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        timed(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
